/* A host written in C that converts a numbered series of bitmaps and a WAV
 * file through the public exports only: into AVI with sound, JEX, a numbered
 * Targa sequence and 8-bit output, with video and audio functions, an abort
 * from the progress callback and every answer of the error callback. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zelo/zelo.h"

/* Matches the 100 in the expected ffprobe line and the seq0100/seq0101 checks of the Targa
   sequence. */
#define FRAMES 100
#define WIDTH 64
/* With WIDTH, gives the "64,48" that ffprobe and identify are expected to report. */
#define HEIGHT 48
#define RATE 25.0
/* SND_RATE * SND_SECONDS is 88200 sample frames; mono 16-bit output is then 176400 bytes, the
   count piped through wc -c. */
#define SND_RATE 22050
#define SND_SECONDS 4
/* The output's expected peak is half of this, 4000 give or take 2, once audio_func halves each
   sample. */
#define SND_AMPLITUDE 8000

#include "check.h"
#include "tone_wav.h"

/* Filled by mkdtemp in main; path() puts every input and output inside it. */
static char dir[256];
static char frames[FRAMES][300];
/* Read by audio_source at conversion time, so test_failures_without_error_routine can point it at
   a missing file and restore it afterwards. */
static char wav[300];

/* --- input files ---------------------------------------------------------- */


/* A 24-bit bitmap of a square moving over a colour ramp. */
static void write_bmp(const char *name, int n) {
  /* Rows are padded to a multiple of 4 bytes: 64 * 3 = 192 is already one, so row is 192 and size
     is 54 + 192 * 48 = 9270. */
  const int row = (WIDTH * 3 + 3) & ~3;
  const int size = 54 + row * HEIGHT;
  /* calloc leaves every header field not written below at zero. */
  unsigned char *b = calloc(1, size);
  b[0] = 'B';
  b[1] = 'M';
  put32(b + 2, size);
  put32(b + 10, 54);
  put32(b + 14, 40);
  put32(b + 18, WIDTH);
  /* A positive height marks the rows as stored bottom-up, which is why y is flipped below. */
  put32(b + 22, HEIGHT);
  put16(b + 26, 1);
  put16(b + 28, 24);
  put32(b + 34, row * HEIGHT);
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++) {
      unsigned char *p = b + 54 + (HEIGHT - 1 - y) * row + x * 3;
      /* The 16 x 16 square starts at x = n % 48 in rows 16 to 31; for n = 76 it covers x 28 to 43. */
      int inSquare = x >= (n % (WIDTH - 16)) && x < (n % (WIDTH - 16)) + 16 && y >= 16 && y < 32;
      /* Bytes go blue, green, red; for n = 76 at (40,40), outside the square, that is 160, 200,
         152, read back as srgb(152,200,160). */
      p[0] = (unsigned char)(inSquare ? 20 : x * 4);
      p[1] = (unsigned char)(inSquare ? 200 : y * 5);
      p[2] = (unsigned char)(inSquare ? 240 : (n * 2) & 255);
    }
  }
  FILE *f = fopen(name, "wb");
  fwrite(b, 1, size, f);
  fclose(f);
  free(b);
}

/* Peak and sample frames of a 16-bit PCM WAV file. */
static int wav_peak(const char *name, long *sampleFrames) {
  FILE *f = fopen(name, "rb");
  *sampleFrames = -1;
  if (f == NULL) return -1;
  unsigned char h[12], c[8];
  int channels = 1, peak = 0;
  /* The 12-byte RIFF header is skipped without checking its tags. */
  if (fread(h, 1, 12, f) != 12) { fclose(f); return -1; }
  while (fread(c, 1, 8, f) == 8) {
    /* Each chunk header is a four-letter id and a little-endian 32-bit size. */
    long size = c[4] | (c[5] << 8) | (c[6] << 16) | ((long)c[7] << 24);
    if (memcmp(c, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (fread(fmt, 1, 16, f) != 16) break;
      /* Only the low byte of the channel count is read. */
      channels = fmt[2];
      /* Skips the rest of the fmt chunk plus the pad byte that follows an odd-sized chunk. */
      fseek(f, size - 16 + (size & 1), SEEK_CUR);
    } else if (memcmp(c, "data", 4) == 0) {
      *sampleFrames = size / (2 * channels);
      for (long i = 0; i < size / 2; i++) {
        unsigned char s[2];
        if (fread(s, 1, 2, f) != 2) break;
        /* Samples are signed little-endian; the peak is the largest absolute value over all
           channels. */
        int v = (short)(s[0] | (s[1] << 8));
        if (abs(v) > peak) peak = abs(v);
      }
      break;
    } else {
      /* Other chunks are skipped, again with their pad byte. */
      fseek(f, size + (size & 1), SEEK_CUR);
    }
  }
  fclose(f);
  return peak;
}

static int exists(const char *name) {
  struct stat st;
  return stat(name, &st) == 0;
}

/* Every caller passes a buffer of 300 bytes, the length written here. */
static void path(char *out, const char *name) { snprintf(out, 300, "%s/%s", dir, name); }

/* Standard output of a command, trimmed. */
static void run(const char *command, char *out, size_t size) {
  /* An empty string is the result when the command cannot be started. */
  out[0] = '\0';
  FILE *p = popen(command, "r");
  if (p == NULL) return;
  size_t n = fread(out, 1, size - 1, p);
  out[n] = '\0';
  pclose(p);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == ' ')) out[--n] = '\0';
}

/* --- callbacks --------------------------------------------------------------- */

static struct {
  /* Block numbers from the video source index this array; only the first fileCount entries are
     used. */
  const char *files[FRAMES + 4];
  int fileCount;
  int withAudio;
  int abortAt;       /* abort once this many frames are done (0: never) */
  int draw;          /* the video function marks every frame */
  int halveVolume;   /* the audio function halves every sample */
  int answer;        /* the error callback's answer */
  char repairWith[300]; /* answer 3 first copies this file over the failing one */
  /* firstState stays -1 until the first progress call records its state. */
  int progressCalls, firstState, lastState;
  int funcCalls[4];  /* video function calls by state */
  int audioCalls;
  int errorCalls;
  char errorName[300];
  ErrorInfo errorSeen;
} host;

/* Called before each conversion so counts and answers never carry over between tests. */
static void reset_host(void) { memset(&host, 0, sizeof host); host.firstState = -1; }

/* Hands out one file per block and ends the video source at block fileCount. */
static void ZELO_CALL video_source(ZeloRec *rec, int32_t block) {
  if (block < host.fileCount)
    ZeloSrcSetFile(rec, host.files[block]);
  else
    ZeloSrcFinished(rec);
}

static void ZELO_CALL audio_source(ZeloRec *rec, int32_t block) {
  if (block == 0 && host.withAudio) ZeloSrcSetFile(rec, wav);
  /* setting nothing ends the audio source */
}

/* Once done reaches abortAt the conversion is aborted; with 50, test_abort_at_50 expects 50 frames
   written and result 2. */
static void ZELO_CALL progress(ZeloRec *rec, int32_t state, int32_t done, int32_t samples) {
  (void)samples;
  if (host.firstState < 0) host.firstState = state;
  host.lastState = state;
  host.progressCalls++;
  if (host.abortAt > 0 && done >= host.abortAt) ZeloAbort(rec);
}

static void ZELO_CALL video_func(ZeloRec *rec, Qimg *img, int32_t frame) {
  (void)frame;
  int32_t state = ZeloGetStatus(rec);
  /* Counts calls by the record's state; the palette test expects FRAMES calls in state 2 and again
     in state 3. */
  if (state >= 0 && state < 4) host.funcCalls[state]++;
  /* Only 24-bit images are marked, with rows taken as resX * 3 bytes apart. */
  if (!host.draw || img->bpp != 24) return;
  /* a white 8 x 8 block in the top left corner */
  for (int y = 0; y < 8 && y < img->resY; y++)
    memset((unsigned char *)img->pixPtr + (size_t)y * img->resX * 3, 255, 8 * 3);
}

static void ZELO_CALL audio_func(ZeloRec *rec, Qsnd *snd, int32_t first) {
  (void)rec;
  (void)first;
  host.audioCalls++;
  if (!host.halveVolume || snd->format.bitsPerSample != 16) return;
  short *s = (short *)snd->SndData;
  /* Halves every value of every channel; the output peak is then checked against SND_AMPLITUDE /
     2. */
  for (int32_t i = 0; i < snd->samples * snd->format.channels; i++) s[i] = (short)(s[i] / 2);
}

static void copy_file(const char *from, const char *to) {
  FILE *a = fopen(from, "rb"), *b = fopen(to, "wb");
  char buf[4096];
  size_t n;
  while (a != NULL && b != NULL && (n = fread(buf, 1, sizeof buf, a)) > 0) fwrite(buf, 1, n, b);
  if (a) fclose(a);
  if (b) fclose(b);
}

/* Records the failing file and the error seen during the callback, checks that 1 is the answer
   offered, then replies with host.answer. */
static void ZELO_CALL error_cb(ZeloRec *rec, const char *name, int32_t *answer) {
  (void)rec;
  host.errorCalls++;
  snprintf(host.errorName, sizeof host.errorName, "%s", name);
  ZeloGetLastError(&host.errorSeen);
  CHECK_INT(*answer, 1);
  /* repairWith is cleared after one copy, so the good bitmap replaces the broken one only once per
     conversion; with answer 3 all three frames are expected. */
  if (host.answer == 3 && host.repairWith[0] != '\0') {
    copy_file(host.repairWith, name);
    host.repairWith[0] = '\0';
  }
  *answer = host.answer;
}

/* --- conversions --------------------------------------------------------------- */

static ErrorInfo lastInfo;

typedef struct {
  const char *video;  /* output names (file names inside the temporary folder) */
  const char *audio;
  int bpp;            /* 0: default */
  int dither;
  int codec;          /* format 6 or 7 codec, 0: default */
  int withFunc;
  int withError;
} Job;

/* Builds a record with the fixed size, rate and sound format, runs ZeloConvert and returns its
   result; the last error is saved in lastInfo before the record is freed. */
static int convert(const Job *job) {
  ZeloRec *rec = ZeloAlloc();
  CHECK(rec != NULL);
  /* A NULL output name becomes an empty string, so a job without sound passes "" as the audio
     file. */
  char v[300] = "", a[300] = "";
  if (job->video) path(v, job->video);
  if (job->audio) path(a, job->audio);
  ZeloSetOutputFile(rec, v, a);
  ZeloSetFrameRate(rec, RATE, ZELO_TRUE);
  ZeloSetResolution(rec, WIDTH, HEIGHT);
  ZeloSetAudioFormat(rec, SND_RATE, 1, 16);
  if (job->bpp) ZeloSetBpp(rec, job->bpp);
  ZeloEnableDithering(rec, job->dither ? ZELO_TRUE : ZELO_FALSE);
  /* The codec is set for the format the video file name selects. */
  if (job->codec) ZeloSetCodec(rec, ZeloGetFileFmtID(v), job->codec);
  ZeloSetQuality(rec, 6, 90);
  ZeloAviAddCustomInfo(rec, "ICMT", "made by the C host");
  ZeloAssignVideoSource(rec, video_source);
  ZeloAssignAudioSource(rec, audio_source);
  ZeloAssignProgress(rec, progress);
  if (job->withFunc) {
    ZeloAssignVideoFunc(rec, video_func);
    ZeloAssignAudioFunc(rec, audio_func);
  }
  if (job->withError) ZeloAssignError(rec, error_cb);
  int32_t result = ZeloConvert(rec);
  /* Must follow ZeloConvert directly: last_result and the tests read lastInfo after the record is
     gone. */
  ZeloGetLastError(&lastInfo);
  if (lastInfo.Result != result) fprintf(stderr, "returned %d, last error %d\n", result, lastInfo.Result);
  /* Results of 999 and above are printed with their text to make failures readable. */
  if (lastInfo.Result >= 999) {
    char text[1200];
    ZeloMakeErrorStr(&lastInfo, text);
    fprintf(stderr, "%s: %d (%d, %d) %s\n", job->video ? job->video : "", lastInfo.Result,
            lastInfo.Category, lastInfo.Code, text);
  }
  /* The record reports state 0 once the conversion has returned, whatever the result. */
  CHECK_INT(ZeloGetStatus(rec), 0);
  ZeloFree(rec);
  return result;
}

static void all_frames(void) {
  host.fileCount = FRAMES;
  for (int i = 0; i < FRAMES; i++) host.files[i] = frames[i];
}

/* The outcome ZeloConvert left, read before the record is released. */
static int32_t last_result(void) { return lastInfo.Result; }

static ZeloFileInfo info_of(const char *name) {
  ZeloFileInfo fi;
  char p[300];
  path(p, name);
  ZeloGetFileInfo(p, &fi, ZELO_FALSE);
  return fi;
}

static void test_avi_with_sound(void) {
  reset_host();
  all_frames();
  host.withAudio = 1;
  /* The FourCC is packed with its first letter in the lowest byte. */
  const int mjpg = 'M' | ('J' << 8) | ('P' << 16) | ('G' << 24);
  Job job = {"road.avi", "road.avi", 0, 0, mjpg, 0, 0};
  CHECK_INT(convert(&job), 0);
  CHECK_INT(last_result(), 0);
  /* Progress starts in state 1 and its last call reports state 0. */
  CHECK_INT(host.firstState, 1);
  CHECK_INT(host.lastState, 0);
  char p[300], cmd[800], out[256];
  path(p, "road.avi");
  snprintf(cmd, sizeof cmd,
           "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
           "stream=nb_read_frames,r_frame_rate,width,height -of csv=p=0 '%s'", p);
  run(cmd, out, sizeof out);
  /* The expected line is width, height, frame rate and frame count, in ffprobe's field order. */
  CHECK(strcmp(out, "64,48,25/1,100") == 0);
  if (strcmp(out, "64,48,25/1,100") != 0) fprintf(stderr, "ffprobe video: %s\n", out);
  snprintf(cmd, sizeof cmd, "ffmpeg -v error -i '%s' -map 0:a -f s16le -ac 1 - | wc -c", p);
  run(cmd, out, sizeof out);
  CHECK_INT(atol(out), SND_RATE * SND_SECONDS * 2);
  snprintf(cmd, sizeof cmd, "ffprobe -v error -show_entries format_tags=comment -of csv=p=0 '%s'", p);
  run(cmd, out, sizeof out);
  /* The comment tag comes from the ICMT entry that convert adds. */
  CHECK(strcmp(out, "made by the C host") == 0);
}

static void test_jex(void) {
  reset_host();
  all_frames();
  host.withAudio = 1;
  Job job = {"road.jex", "road.jex", 0, 0, 0, 0, 0};
  CHECK_INT(convert(&job), 0);
  CHECK_INT(last_result(), 0);
  ZeloFileInfo fi = info_of("road.jex");
  CHECK_INT(fi.frames, FRAMES);
  CHECK_INT(fi.width, WIDTH);
  CHECK_INT(fi.height, HEIGHT);
  CHECK(fabs(fi.frameRate - RATE) < 1e-6);
  CHECK_INT(fi.sampleFrames, SND_RATE * SND_SECONDS);
  CHECK_INT(fi.pcmChannels, 1);
}

static void test_tga_sequence(void) {
  reset_host();
  all_frames();
  /* The number in the first name starts the sequence, so 100 frames end at seq0100. */
  Job job = {"seq0001.tga", NULL, 0, 0, 0, 0, 0};
  CHECK_INT(convert(&job), 0);
  CHECK_INT(last_result(), 0);
  char p[300], cmd[800], out[256];
  path(p, "seq0100.tga");
  CHECK(exists(p));
  path(p, "seq0101.tga");
  CHECK(!exists(p));
  path(p, "seq0050.tga");
  snprintf(cmd, sizeof cmd, "identify -format '%%w %%h' '%s'", p);
  run(cmd, out, sizeof out);
  CHECK(strcmp(out, "64 48") == 0);
}

static void test_palette_pass(void) {
  const char *names[2] = {"pal0.jex", "pal1.jex"};
  for (int dither = 0; dither < 2; dither++) {
    reset_host();
    all_frames();
    /* An 8-bit output with the video function attached, once without and once with dithering. */
    Job job = {names[dither], NULL, 8, dither, 0, 1, 0};
    CHECK_INT(convert(&job), 0);
    CHECK_INT(last_result(), 0);
    /* the video function sees every frame in both passes */
    CHECK_INT(host.funcCalls[2], FRAMES);
    CHECK_INT(host.funcCalls[3], FRAMES);
    ZeloFileInfo fi = info_of(names[dither]);
    CHECK_INT(fi.bpp, 8);
    CHECK_INT(fi.frames, FRAMES);
  }
  /* dithering changes the pictures */
  char a[300], b[300], cmd[800], out[64];
  path(a, names[0]);
  path(b, names[1]);
  snprintf(cmd, sizeof cmd, "cmp -s '%s' '%s'; echo $?", a, b);
  run(cmd, out, sizeof out);
  /* cmp -s exits with 1 when the files differ and 0 when they match. */
  CHECK(strcmp(out, "1") == 0);
}

static void test_functions(void) {
  reset_host();
  all_frames();
  host.withAudio = 1;
  host.draw = 1;
  host.halveVolume = 1;
  /* Pictures go to a numbered bitmap series and the sound to its own WAV file. */
  Job job = {"draw0001.bmp", "volume.wav", 0, 0, 0, 1, 0};
  CHECK_INT(convert(&job), 0);
  CHECK_INT(last_result(), 0);
  CHECK_INT(host.funcCalls[3], FRAMES);
  CHECK(host.audioCalls > 0);
  char p[300], cmd[800], out[256];
  path(p, "draw0077.bmp");
  snprintf(cmd, sizeof cmd, "convert '%s' -format '%%[pixel:p{3,3}] %%[pixel:p{40,40}]' info:", p);
  run(cmd, out, sizeof out);
  /* the marked corner is white, the rest of the picture is the source's */
  CHECK(strcmp(out, "srgb(255,255,255) srgb(152,200,160)") == 0);
  long sampleFrames;
  path(p, "volume.wav");
  int peak = wav_peak(p, &sampleFrames);
  CHECK_INT(sampleFrames, SND_RATE * SND_SECONDS);
  CHECK(peak >= SND_AMPLITUDE / 2 - 2 && peak <= SND_AMPLITUDE / 2 + 2);
  long sourceFrames;
  /* The source keeps its full amplitude; only the output is halved. */
  CHECK(wav_peak(wav, &sourceFrames) >= SND_AMPLITUDE - 2);
}

static void test_abort_at_50(void) {
  reset_host();
  all_frames();
  host.abortAt = 50;
  Job job = {"abort.jex", NULL, 0, 0, 0, 0, 0};
  CHECK_INT(convert(&job), 2);
  ErrorInfo info;
  info = lastInfo;
  CHECK_INT(info.Result, 2);
  char text[1200];
  ZeloMakeErrorStr(&info, text);
  CHECK(strcmp(text, "Operation aborted by the user.") == 0);
  ZeloFileInfo fi = info_of("abort.jex");
  CHECK_INT(fi.frames, 50);
  CHECK_INT(host.lastState, 0);
}

/* Three blocks, the middle one a picture file that cannot be read. */
static void test_error_answers(void) {
  char bad[300], good[300];
  path(bad, "broken.bmp");
  path(good, "repair.bmp");
  write_bmp(good, 7);
  static const struct {
    int answer;
    int result;
    int frames;  /* -1: the output is deleted; answer 0 keeps the half-read picture */
  } cases[] = {{0, 0, 3}, {1, 0, -1}, {2, 0, 1}, {3, 0, 3}, {4, 0, 2}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    /* Answer 3 overwrote the broken file in an earlier run, so it is rebuilt each time. */
    unlink(bad);
    reset_host();
    host.files[0] = frames[0];
    host.files[1] = bad;
    host.files[2] = frames[2];
    host.fileCount = 3;
    host.answer = cases[i].answer;
    if (cases[i].answer == 3) snprintf(host.repairWith, sizeof host.repairWith, "%s", good);
    char name[32];
    snprintf(name, sizeof name, "answer%d.jex", cases[i].answer);
    Job job = {name, NULL, 0, 0, 0, 0, 1};
    /* a file that exists with a valid header but only half its pixels */
    copy_file(good, bad);
    /* 54 header bytes plus 10 of the 48 rows of 192 bytes, 1974 of the 9270 bytes. */
    CHECK(truncate(bad, 54 + 64 * 3 * 10) == 0);
    int32_t result = convert(&job);
    fprintf(stderr, "answer %d: result %d, calls %d\n", cases[i].answer, result, host.errorCalls);
    CHECK_INT(result, cases[i].result);
    CHECK(host.errorCalls >= 1);
    CHECK(strcmp(host.errorName, bad) == 0);
    /* While the callback runs, the last error reports result 1000. */
    CHECK_INT(host.errorSeen.Result, 1000);
    char p[300];
    path(p, name);
    if (cases[i].frames < 0) {
      CHECK(!exists(p));
    } else {
      ZeloFileInfo fi = info_of(name);
      CHECK_INT(fi.frames, cases[i].frames);
    }
  }
}

/* A source file that does not exist ends its block; the run goes on. */
static void test_missing_file(void) {
  char missing[300];
  path(missing, "missing.bmp");
  reset_host();
  host.files[0] = frames[0];
  host.files[1] = missing;
  host.files[2] = frames[2];
  host.fileCount = 3;
  Job job = {"missing.jex", NULL, 0, 0, 0, 0, 1};
  /* host.answer is 0 after reset_host; the missing middle block is dropped and the run still
     returns 0. */
  CHECK_INT(convert(&job), 0);
  ZeloFileInfo fi = info_of("missing.jex");
  CHECK_INT(fi.frames, 2);
}

/* Without an error routine a source that fails is no success: the run
 * writes what it can and returns 1000 with the failing source's error. */
static void test_failures_without_error_routine(void) {
  char missing[300], truncated[300], folder[300], text[1200];
  path(missing, "nothing-here.bmp");
  path(truncated, "truncated.bmp");
  path(folder, "a-folder.bmp");
  copy_file(frames[3], truncated);
  CHECK(truncate(truncated, 54 + 64 * 3 * 10) == 0);
  /* A folder given a .bmp name, to fail as a source that is not a file. */
  mkdir(folder, 0755);
  static const struct {
    const char *what;
    int source;  /* 0 missing, 1 truncated, 2 a folder */
    int category;
    const char *message;
  } cases[] = {{"missing", 0, ERR_FILE, "File not exist."},
               {"truncated", 1, 0, NULL},
               {"folder", 2, ERR_TEXT, "is a folder, not a file."}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    reset_host();
    host.files[0] = cases[i].source == 0 ? missing : cases[i].source == 1 ? truncated : folder;
    host.fileCount = 1;
    char name[32];
    snprintf(name, sizeof name, "only-%s.jex", cases[i].what);
    Job job = {name, NULL, 0, 0, 0, 0, 0};
    CHECK_INT(convert(&job), RES_ERROR);
    CHECK_INT(lastInfo.Result, RES_ERROR);
    /* A category of 0 in the table leaves the category unchecked, as for the truncated file. */
    if (cases[i].category != 0) CHECK_INT(lastInfo.Category, cases[i].category);
    CHECK(lastInfo.Category != 0 && lastInfo.Code != 0);
    ZeloMakeErrorStr(&lastInfo, text);
    if (cases[i].message != NULL && strstr(text, cases[i].message) == NULL)
      fprintf(stderr, "%s: message \"%s\"\n", cases[i].what, text), failures++;
    char p[300];
    path(p, name);
    CHECK(!exists(p)); /* nothing was written into it */
  }

  /* A sound source that is missing: the pictures are written, the run fails. */
  reset_host();
  host.files[0] = frames[0];
  host.fileCount = 1;
  host.withAudio = 1;
  char saved[300];
  /* audio_source reads the global wav, so it is pointed at a missing file and restored afterwards. */
  snprintf(saved, sizeof saved, "%s", wav);
  path(wav, "no-such-sound.wav");
  Job job = {"no-sound.avi", "no-sound.avi", 0, 0, 0, 0, 0};
  CHECK_INT(convert(&job), RES_ERROR);
  CHECK_INT(lastInfo.Category, ERR_FILE);
  CHECK_INT(lastInfo.Code, 9);
  snprintf(wav, sizeof wav, "%s", saved);
  ZeloFileInfo fi = info_of("no-sound.avi");
  CHECK_INT(fi.frames, 1);

  /* The same missing picture with an error routine: its answer decides. */
  reset_host();
  host.files[0] = missing;
  host.files[1] = frames[1];
  host.fileCount = 2;
  /* Answer 4 skips the missing picture, leaving one frame and result RES_OK. */
  host.answer = 4;
  Job skip = {"skipped.jex", NULL, 0, 0, 0, 0, 1};
  CHECK_INT(convert(&skip), RES_OK);
  CHECK_INT(host.errorCalls, 1);
  CHECK(strcmp(host.errorName, missing) == 0);
  CHECK_INT(host.errorSeen.Category, ERR_FILE);
  CHECK_INT(host.errorSeen.Code, 9);
  fi = info_of("skipped.jex");
  CHECK_INT(fi.frames, 1);
}

static void test_bad_output(void) {
  reset_host();
  all_frames();
  Job job = {"out.unknown", NULL, 0, 0, 0, 0, 0};
  /* An unknown extension fails with result 1 after just two progress calls, states 1 then 0. */
  CHECK_INT(convert(&job), 1);
  CHECK_INT(host.progressCalls, 2);
  CHECK_INT(host.firstState, 1);
  CHECK_INT(host.lastState, 0);
  ErrorInfo info;
  info = lastInfo;
  CHECK_INT(info.Result, 1);
}

int main(void) {
  /* mkdtemp replaces the XXXXXX in place. */
  snprintf(dir, sizeof dir, "/tmp/zelo-road-XXXXXX");
  if (mkdtemp(dir) == NULL) return 2;
  for (int i = 0; i < FRAMES; i++) {
    /* Files are numbered from 1, while write_bmp receives the 0-based index. */
    snprintf(frames[i], sizeof frames[i], "%s/frame%04d.bmp", dir, i + 1);
    write_bmp(frames[i], i);
  }
  path(wav, "tone.wav");
  CHECK(write_tone_wav(wav, SND_RATE, SND_RATE * SND_SECONDS, SND_AMPLITUDE, 440.0));

  /* Setting ZELO_ROAD_TRACE to a file name turns on the library's log. */
  if (getenv("ZELO_ROAD_TRACE") != NULL) ZeloLogStart(getenv("ZELO_ROAD_TRACE"), ZELO_TRUE);
  test_avi_with_sound();
  test_jex();
  test_tga_sequence();
  test_palette_pass();
  test_functions();
  test_abort_at_50();
  test_error_answers();
  test_missing_file();
  test_failures_without_error_routine();
  test_bad_output();

  /* The folder is removed only when all checks passed; otherwise it is kept for inspection. */
  if (failures == 0) {
    char cmd[300];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
    if (system(cmd) != 0) return 2;
    printf("ok\n");
  } else {
    fprintf(stderr, "%d failures; files kept in %s\n", failures, dir);
  }
  return failures == 0 ? 0 : 1;
}

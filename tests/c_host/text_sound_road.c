/* A host written in C that uses the sound and text exports inside its
 * callbacks: an audio function that halves the volume of a conversion's
 * sound through ZeloSndGetInfo, ZeloSndGetSamples and ZeloSndSetSamples
 * (measured with sox), and a video function that captions every frame with
 * ZeloTextOut (the written frames, decoded by ImageMagick, compared with
 * the captioned source). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zelo/zelo.h"

/* One second of mono 22050 Hz sound at amplitude 16000, and four captioned frames of 96 x 40
   pixels. */
#define SND_RATE 22050
#define SND_SAMPLES 22050
#define SND_AMPLITUDE 16000
#define FRAMES 4
#define WIDTH 96
#define HEIGHT 40

#include "check.h"
#include "tone_wav.h"

static char dir[256];

/* Writes at most 300 bytes; every caller passes a 300-byte buffer. */
static void path(char *out, const char *name) { snprintf(out, 300, "%s/%s", dir, name); }

static int have(const char *tool) {
  char cmd[300];
  snprintf(cmd, sizeof cmd, "command -v %s >/dev/null 2>&1", tool);
  /* The shell's command -v exits with 0 only when the tool is found. */
  return system(cmd) == 0;
}

/* Captures at most size - 1 bytes of the command's output and always terminates the string. It
   gives an empty string when the command cannot be started. */
static void run(const char *command, char *out, size_t size) {
  out[0] = '\0';
  FILE *p = popen(command, "r");
  if (p == NULL) return;
  size_t n = fread(out, 1, size - 1, p);
  out[n] = '\0';
  pclose(p);
}


/* sox's RMS amplitude of a file, or -1. */
static double rms(const char *name) {
  char cmd[400], out[4096];
  snprintf(cmd, sizeof cmd, "sox '%s' -n stat 2>&1", name);
  run(cmd, out, sizeof out);
  /* The label's spacing matches the text the check expects from sox stat. Without it the result is
     -1, which makes the volume checks fail. */
  const char *p = strstr(out, "RMS     amplitude:");
  return p != NULL ? atof(p + strlen("RMS     amplitude:")) : -1;
}

static long sox_samples(const char *name) {
  char cmd[400], out[256];
  snprintf(cmd, sizeof cmd, "soxi -s '%s' 2>/dev/null", name);
  run(cmd, out, sizeof out);
  /* If the output is empty, atol gives 0, so the length check fails. */
  return atol(out);
}

/* --- the sound: an audio function that halves every sample ----------------- */

static char wavIn[300];
static int audioCalls = 0;

static void ZELO_CALL audio_source(ZeloRec *rec, int32_t block) {
  /* Only block 0 names the WAV file; later blocks set nothing. */
  if (block == 0) ZeloSrcSetFile(rec, wavIn);
}

static void ZELO_CALL halve(ZeloRec *rec, Qsnd *snd, int32_t first) {
  (void)rec;
  (void)first;
  int32_t rate, channels, bits, size;
  void *data;
  ZeloSndGetInfo(snd, &rate, &channels, &bits, &size, &data);
  /* An empty block is skipped before any buffer is allocated. */
  if (size <= 0) return;
  unsigned char *buf = malloc((size_t)size);
  ZeloSndGetSamples(snd, buf);
  if (bits == 16) {
    /* Samples are little-endian byte pairs, and a trailing odd byte is left alone. Halving rounds
       toward zero: 16000 becomes 8000 and -3 becomes -1. */
    for (int32_t i = 0; i + 1 < size; i += 2) {
      short v = (short)(buf[i] | (buf[i + 1] << 8));
      put16(buf + i, (unsigned)(short)(v / 2) & 0xFFFF);
    }
  } else if (bits == 8) {
    /* 8-bit samples are unsigned around 128: 255 becomes 128 + 127 / 2 = 191, and 0 becomes 128 -
       64 = 64. */
    for (int32_t i = 0; i < size; i++) buf[i] = (unsigned char)(128 + (buf[i] - 128) / 2);
  }
  ZeloSndSetSamples(snd, rate, channels, bits, buf);
  free(buf);
  /* Counting calls proves the audio function ran at all. */
  audioCalls++;
}

static void test_volume(void) {
  char out[300];
  path(wavIn, "tone.wav");
  path(out, "quiet.wav");
  CHECK(write_tone_wav(wavIn, SND_RATE, SND_SAMPLES, SND_AMPLITUDE, 440.0));
  ZeloRec *rec = ZeloAlloc();
  CHECK(ZeloSetOutputFile(rec, out, out) == 0);
  CHECK(ZeloSetAudioFormat(rec, SND_RATE, 1, 16) == 0);
  ZeloAssignAudioSource(rec, audio_source);
  ZeloAssignAudioFunc(rec, halve);
  CHECK(ZeloConvert(rec) == 0);
  ZeloFree(rec);
  CHECK(audioCalls > 0);
  const double before = rms(wavIn), after = rms(out);
  fprintf(stderr, "volume: RMS %.5f -> %.5f, %ld -> %ld sample frames\n", before, after, sox_samples(wavIn),
          sox_samples(out));
  /* sox reports RMS against full scale 1. A sine of amplitude 16000 gives about 16000 / 32768 /
     1.414 = 0.345. */
  CHECK(before > 0.3);
  /* The ratio must be 0.5 within 0.005, which allows for samples rounded toward zero. */
  CHECK(fabs(after / before - 0.5) < 0.005);
  /* Halving must not change the length: 22050 sample frames come out. */
  CHECK(sox_samples(out) == SND_SAMPLES);
}

/* --- the pictures: a video function that captions every frame -------------- */

static unsigned char source[WIDTH * HEIGHT * 3];
static QTextParam *style;
static int captioned = 0;

/* Wraps the caller's bytes as a zeroed 24-bit record of 96 x 40 (11520 bytes). hostPix marks the
   pixels as the host's. */
static Qimg host_image(unsigned char *pixels) {
  Qimg img;
  memset(&img, 0, sizeof img);
  img.pixPtr = pixels;
  img.resX = WIDTH;
  img.resY = HEIGHT;
  img.bytesPP = 3;
  img.bpp = 24;
  img.pixSize = WIDTH * HEIGHT * 3;
  img.hostPix = 1;
  return img;
}

static void ZELO_CALL video_source(ZeloRec *rec, int32_t block) {
  /* Being static, the record handed to ZeloSrcSetImg stays alive after the callback returns. */
  static Qimg img;
  /* Blocks 0 to 3 each give the same source picture, and block 4 ends the video. */
  if (block < FRAMES) {
    img = host_image(source);
    ZeloSrcSetImg(rec, &img);
  } else {
    ZeloSrcFinished(rec);
  }
}

static void caption_text(char *out, int32_t frame) { snprintf(out, 32, "Frame %d", (int)frame); }

static void ZELO_CALL caption(ZeloRec *rec, Qimg *img, int32_t frame) {
  (void)rec;
  char text[32];
  caption_text(text, frame);
  /* Draws on the frame the conversion passes in, at (3, 4), with the shared style. */
  ZeloTextOut(img, style, 3, 4, text);
  captioned++;
}

static void test_captions(void) {
  char out[300], name[300], cmd[700];
  for (int i = 0; i < WIDTH * HEIGHT; i++) {
    /* Blue rises 2 per column (up to 190) and green 5 per row (up to 195). */
    source[i * 3] = (unsigned char)(i % WIDTH * 2);      /* blue */
    source[i * 3 + 1] = (unsigned char)(i / WIDTH * 5);  /* green */
    source[i * 3 + 2] = 200;                             /* red */
  }
  style = ZeloTextAlloc();
  ZeloTextSetFont(style, "Arial", 12, 1);
  ZeloTextSetColor(style, ZeloRGB(255, 255, 0), ZeloRGB(0, 0, 0), ZeloRGB(255, 255, 255), ZELO_TRUE);
  ZeloTextShadow(style, 1, 1, 1);
  /* Frames are expected to come out numbered cap0001.bmp to cap0004.bmp. */
  path(out, "cap0001.bmp");
  ZeloRec *rec = ZeloAlloc();
  CHECK(ZeloSetOutputFile(rec, out, "") == 0);
  CHECK(ZeloSetResolution(rec, WIDTH, HEIGHT) == 0);
  ZeloAssignVideoSource(rec, video_source);
  ZeloAssignVideoFunc(rec, caption);
  CHECK(ZeloConvert(rec) == 0);
  ZeloFree(rec);
  CHECK(captioned >= FRAMES);

  /* Each frame as ImageMagick reads it: the source with its own caption,
   * drawn here on a copy with the same style. */
  static unsigned char want[WIDTH * HEIGHT * 3], got[WIDTH * HEIGHT * 3];
  int framesSeen = 0, differingPairs = 0;
  static unsigned char previous[WIDTH * HEIGHT * 3];
  for (int f = 1; f <= FRAMES; f++) {
    snprintf(name, sizeof name, "%s/cap%04d.bmp", dir, f);
    /* ImageMagick writes raw 8-bit BGR rows, the same layout as source, so the bytes compare one
       to one. */
    snprintf(cmd, sizeof cmd, "convert '%s' -depth 8 bgr:- 2>/dev/null", name);
    FILE *p = popen(cmd, "r");
    size_t n = p != NULL ? fread(got, 1, sizeof got, p) : 0;
    if (p != NULL) pclose(p);
    /* A short decode counts as one failure and the frame is skipped. */
    if (n != sizeof got) {
      fprintf(stderr, "%s: %zu bytes decoded\n", name, n);
      failures++;
      continue;
    }
    framesSeen++;
    memcpy(want, source, sizeof want);
    Qimg ref = host_image(want);
    char text[32];
    caption_text(text, f - 1); /* the video function counts frames from 0 */
    /* The reference captions a fresh copy of source with the same style and text, so any
       difference comes from the written file. */
    ZeloTextOut(&ref, style, 3, 4, text);
    int changed = 0, wrong = 0;
    for (size_t i = 0; i < sizeof got; i++) {
      changed += got[i] != source[i];
      wrong += got[i] != want[i];
    }
    fprintf(stderr, "%s: %d bytes captioned, %d differ from the reference\n", name, changed, wrong);
    /* More than 100 changed bytes shows that a caption was drawn at all. */
    CHECK(changed > 100);
    CHECK(wrong == 0);
    /* Neighbouring frames differ only by their numbers, so each of the FRAMES - 1 pairs must
       differ. */
    if (f > 1 && memcmp(previous, got, sizeof got) != 0) differingPairs++;
    memcpy(previous, got, sizeof got);
  }
  CHECK(framesSeen == FRAMES);
  CHECK(differingPairs == FRAMES - 1); /* every frame carries its own number */
  ZeloTextFree(style);
}

int main(void) {
  /* Missing tools make the test pass as skipped, with exit status 0. */
  if (!have("sox") || !have("soxi") || !have("convert")) {
    printf("sox or ImageMagick missing: skipped\n");
    return 0;
  }
  snprintf(dir, sizeof dir, "%s", "/tmp/zelo-text-road-XXXXXX");
  /* mkdtemp replaces the XXXXXX with a unique suffix and creates the directory. */
  if (mkdtemp(dir) == NULL) return 1;
  test_volume();
  test_captions();
  char cmd[300];
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
  /* The directory is removed only when every check passed, so a failed run leaves its files to
     inspect. */
  if (failures == 0 && system(cmd) != 0) fprintf(stderr, "could not remove %s\n", dir);
  printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}

/* Today's movie and sound files are the library's only after the host turns
 * them on: before, a host sees the nineteen formats it was written for (no
 * writer for .mp4 or .gif, an Ogg Opus file refused by the Ogg reader);
 * after, they are found by extension and by content (an Ogg
 * file holding Opus goes to the Opus reader, Ogg Vorbis stays where it
 * was), described and converted. Needs ffmpeg to make its files. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zelo/zelo.h"

#include "check.h"
#include "tone_wav.h"

static char dir[128];

static const char *path(const char *name) {
  static char buf[4][256];
  static int next = 0;
  char *p = buf[next++ % 4];
  snprintf(p, 256, "%s/%s", dir, name);
  return p;
}

static int make(const char *args, const char *file) {
  char cmd[1024];
  snprintf(cmd, sizeof cmd, "ffmpeg -nostdin -v error -y %s '%s'", args, file);
  return system(cmd) == 0;
}

static void describe(const char *file, ZeloFileInfo *info) {
  memset(info, 0, sizeof *info);
  ZeloGetFileInfo(file, info, ZELO_FALSE);
}

static char source[256];
static void ZELO_CALL one_file(ZeloRec *rec, int32_t block) {
  if (block == 0)
    ZeloSrcSetFile(rec, source);
  else
    ZeloSrcFinished(rec);
}

int main(void) {
  snprintf(dir, sizeof dir, "/tmp/zelo-c-host-%d-media", (int)getpid());
  char cmd[1024];
  snprintf(cmd, sizeof cmd, "mkdir -p '%s'", dir);
  if (system(cmd) != 0 || system("ffmpeg -version >/dev/null 2>&1") != 0) {
    fprintf(stderr, "skipped: ffmpeg is not installed\n");
    return 77;
  }
  const char *opus = path("song.ogg"), *vorbis = path("tune.ogg"), *movie = path("clip.mp4");
  CHECK(make("-f lavfi -i sine=f=440:r=48000:d=1 -c:a libopus", opus));
  CHECK(make("-f lavfi -i sine=f=440:r=44100:d=1 -c:a libvorbis", vorbis));
  CHECK(make("-f lavfi -i testsrc2=s=64x48:r=10:d=1 -c:v libx264 -pix_fmt yuv420p", movie));

  /* Off: the nineteen formats alone. */
  ZeloFileInfo info;
  CHECK_INT(ZeloGetFileFmtID("out.mp4"), UNDEF);
  CHECK_INT(ZeloGetFileFmtID("out.gif"), UNDEF);
  CHECK_INT(ZeloGetFileFmtID("out.flac"), UNDEF);
  CHECK_INT(ZeloCodecsInit(20, 320, 240, 24), 0);
  describe(opus, &info);
  char text[1200];
  ErrorInfo error;
  ZeloGetLastError(&error);
  ZeloMakeErrorStr(&error, text);
  CHECK(info.sampleFrames == 0 && strstr(text, "only Ogg Vorbis is read") != NULL);
  ZeloClearError();
  describe(movie, &info);
  CHECK(info.frames == 0);
  ZeloClearError();

  /* On. */
  CHECK(ZeloEnableMediaFormats() == ZELO_TRUE);
  const struct {
    const char *name;
    int32_t id;
  } writers[] = {{"out.gif", 32}, {"out.mp4", 20}, {"OUT.MKV", 21}, {"out.webm", 22},
                 {"out.mp3", 31}, {"out.flac", 26}, {"out.mp2", 18}, {"out.ogg", 19}};
  for (size_t i = 0; i < sizeof writers / sizeof writers[0]; ++i) CHECK_INT(ZeloGetFileFmtID(writers[i].name), writers[i].id);
  CHECK_INT(ZeloCodecsInit(21, 320, 240, 24), 3);

  describe(opus, &info);
  CHECK(strcmp(info.description, "Opus, Opus sound") == 0);
  CHECK_INT(info.sampleFrames, 48000);
  CHECK_INT((int32_t)info.pcmRate, 48000);
  describe(vorbis, &info);
  CHECK(strcmp(info.description, "OGG, Ogg Vorbis Audio") == 0);
  CHECK_INT(info.sampleFrames, 44100);
  describe(movie, &info);
  CHECK(strcmp(info.description, "MP4/MOV, MPEG-4 / QuickTime movie") == 0);
  CHECK_INT(info.frames, 10);
  CHECK_INT(info.width, 64);
  CHECK_INT(info.height, 48);

  /* A tone through FLAC comes back sample for sample. */
  const char *wav = path("tone.wav"), *flac = path("tone.flac");
  CHECK(write_tone_wav(wav, 44100, 22050, 12000, 997));
  snprintf(source, sizeof source, "%s", wav);
  ZeloRec *rec = ZeloAlloc();
  CHECK(rec != NULL);
  if (rec != NULL) {
    CHECK_INT(ZeloSetOutputFile(rec, flac, flac), RES_OK);
    CHECK_INT(ZeloSetAudioFormat(rec, 44100, 1, 16), RES_OK);
    CHECK_INT(ZeloAssignAudioSource(rec, one_file), RES_OK);
    CHECK_INT(ZeloConvert(rec), RES_OK);
    ZeloFree(rec);
  }
  snprintf(cmd, sizeof cmd, "ffmpeg -v error -i '%s' -f s16le '%s.raw' && ffmpeg -v error -i '%s' -f s16le '%s.raw'",
           flac, flac, wav, wav);
  CHECK(system(cmd) == 0);
  snprintf(cmd, sizeof cmd, "cmp -s '%s.raw' '%s.raw'", flac, wav);
  CHECK(system(cmd) == 0);

  snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
  if (failures == 0 && system(cmd) != 0) fprintf(stderr, "could not remove %s\n", dir);
  return failures == 0 ? 0 : 1;
}

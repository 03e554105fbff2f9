/* Switches a host turns on for behaviour beyond the library's defaults:
 * without them the library keeps its own texts and ignores an Ogg Vorbis
 * quality; with them messages name the file and the quality sets the bit
 * rate. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zelo/zelo.h"

#include "check.h"
#include "tone_wav.h"

static char wav[256];

static void ZELO_CALL sound_source(ZeloRec *rec, int32_t block) {
  if (block == 0)
    ZeloSrcSetFile(rec, wav);
  else
    ZeloSrcFinished(rec);
}

/* The size of an Ogg Vorbis file written from the tone at that quality. */
static long ogg_size(const char *name, int32_t quality) {
  struct stat st;
  ZeloRec *rec = ZeloAlloc();
  CHECK(rec != NULL);
  if (rec == NULL) return -1;
  unlink(name);
  CHECK_INT(ZeloSetOutputFile(rec, name, name), RES_OK);
  CHECK_INT(ZeloSetAudioFormat(rec, 44100, 1, 16), RES_OK);
  CHECK_INT(ZeloSetQuality(rec, 19, quality), RES_OK);
  CHECK_INT(ZeloAssignAudioSource(rec, sound_source), RES_OK);
  CHECK_INT(ZeloConvert(rec), RES_OK);
  ZeloFree(rec);
  return stat(name, &st) == 0 ? (long)st.st_size : -1;
}

/* The message of the last call's outcome. */
static void last_text(char *text) {
  ErrorInfo info;
  ZeloGetLastError(&info);
  ZeloMakeErrorStr(&info, text);
}

int main(void) {
  char low[256], high[256], missing[256], text[1200], want[600];
  const int pid = (int)getpid();
  snprintf(wav, sizeof wav, "/tmp/zelo-c-host-%d-tone.wav", pid);
  snprintf(low, sizeof low, "/tmp/zelo-c-host-%d-low.ogg", pid);
  snprintf(high, sizeof high, "/tmp/zelo-c-host-%d-high.ogg", pid);
  snprintf(missing, sizeof missing, "/tmp/zelo-c-host-%d-missing.bmp", pid);
  CHECK(write_tone_wav(wav, 44100, 88200, 12000, 997));

  /* Without the switch a quality for Ogg Vorbis changes nothing. */
  long a = ogg_size(low, 0), b = ogg_size(high, 100);
  CHECK(a > 0 && a == b);
  CHECK(ZeloEnableOggQuality() == ZELO_TRUE);
  a = ogg_size(low, 0);
  b = ogg_size(high, 100);
  if (!(a > 0 && b > 2 * a)) fprintf(stderr, "quality 0: %ld bytes, quality 100: %ld bytes\n", a, b);
  CHECK(a > 0 && b > 2 * a);

  /* The library's own text, then with the file's name after it. */
  ZeloFileInfo fi;
  ZeloGetFileInfo(missing, &fi, ZELO_FALSE);
  last_text(text);
  CHECK(strcmp(text, "File not exist.") == 0);
  CHECK(ZeloEnableDetailedErrors() == ZELO_TRUE);
  ZeloGetFileInfo(missing, &fi, ZELO_FALSE);
  last_text(text);
  snprintf(want, sizeof want, "File not exist. (%s)", missing);
  if (strcmp(text, want) != 0) fprintf(stderr, "got \"%s\", want \"%s\"\n", text, want);
  CHECK(strcmp(text, want) == 0);
  /* The detail belongs to that call: after the next one the text of the
   * same numbers is the library's own again. */
  ZeloGetFileInfo(wav, &fi, ZELO_FALSE);
  {
    ErrorInfo info = {RES_ERROR, ERR_FILE, 9};
    ZeloMakeErrorStr(&info, text);
    CHECK(strcmp(text, "File not exist.") == 0);
  }

  unlink(wav);
  unlink(low);
  unlink(high);
  return failures == 0 ? 0 : 1;
}

/* The dialog exports without a display: they return at once with the
 * "not confirmed" answer and an error text, and the trace log says why. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zelo/zelo.h"

#include "check.h"

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static void expect_no_display_error(void) {
  ErrorInfo info = {0, 0, 0};
  char text[1200];
  ZeloGetLastError(&info);
  CHECK_INT(info.Result, RES_ERROR);
  CHECK_INT(info.Category, ERR_TEXT);
  ZeloMakeErrorStr(&info, text);
  if (strstr(text, "No display for the dialog") == NULL) {
    fprintf(stderr, "error text: \"%s\"\n", text);
    failures++;
  }
}

int main(void) {
  /* Without an X server to talk to, whatever the environment said. */
  unsetenv("DISPLAY");
  char log[256];
  snprintf(log, sizeof log, "/tmp/zelo-dialogs-nodisplay-%d.log", (int)getpid());
  ZeloLogStart(log, ZELO_TRUE);

  ZeloRec *rec = ZeloAlloc();
  CHECK(rec != NULL);
  CHECK_INT(ZeloSetOutputFile(rec, "/tmp/out.tga", NULL), RES_OK);
  ZeloList *list = ZeloListAlloc();
  const double t0 = now();

  CHECK_INT(ZeloOutputDlg(rec, list, "Output", ZELO_TRUE), ZELO_FALSE);
  expect_no_display_error();
  CHECK_INT(ZeloOutputDlg(rec, NULL, NULL, ZELO_FALSE), ZELO_FALSE);
  expect_no_display_error();

  /* Formats with options: every kind of dialog, AVI's compressor choice too. */
  const int32_t with_dialog[] = {1, 6, 7, 8, 9, 10, 11, 13, 14, 15};
  for (size_t i = 0; i < sizeof with_dialog / sizeof with_dialog[0]; ++i) {
    CHECK_INT(ZeloCodecDlg(rec, with_dialog[i], 320, 240, 24), ZELO_FALSE);
    expect_no_display_error();
  }
  /* Formats without options have nothing to show: confirmed, no error. */
  const int32_t without[] = {2, 3, 4, 5, 12};
  for (size_t i = 0; i < sizeof without / sizeof without[0]; ++i) {
    ErrorInfo info = {-1, -1, -1};
    CHECK_INT(ZeloCodecDlg(rec, without[i], 320, 240, 24), ZELO_TRUE);
    ZeloGetLastError(&info);
    CHECK_INT(info.Result, RES_OK);
  }
  /* None of it waited for anybody. */
  CHECK(now() - t0 < 5.0);

  ZeloListFree(list);
  ZeloFree(rec);
  ZeloLogStop();

  FILE *f = fopen(log, "r");
  CHECK(f != NULL);
  if (f != NULL) {
    char line[2048];
    int why = 0;
    while (fgets(line, sizeof line, f) != NULL)
      if (strstr(line, "No display for the dialog: DISPLAY is not set.") != NULL) why++;
    fclose(f);
    CHECK(why >= 12);
  }
  remove(log);
  return failures != 0;
}

/* A host written in C against the public header only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zelo/zelo.h"

#include "check.h"

/* Builds an ErrorInfo from the three values, has ZeloMakeErrorStr render it into a 1200-byte
   buffer, and counts a failure when the text is not exactly the expected one, printing both texts
   to stderr. */
static void check_text(int32_t result, int32_t category, int32_t code, const char *expected) {
  ErrorInfo info = {result, category, code};
  char buf[1200];
  ZeloMakeErrorStr(&info, buf);
  if (strcmp(buf, expected) != 0) {
    fprintf(stderr, "(%d, %d, %d): got \"%s\", want \"%s\"\n", result, category, code, buf, expected);
    failures++;
  }
}

int main(void) {
  /* Starting at -5 in every field shows that ZeloGetLastError wrote all three: before any failing
     call each is zero. */
  ErrorInfo info = {-5, -5, -5};
  ZeloGetLastError(&info);
  CHECK(info.Result == 0 && info.Category == 0 && info.Code == 0);

  char name[256];
  snprintf(name, sizeof name, "/tmp/zelo-c-host-%d.txt", (int)getpid());
  /* The trace goes to a file named by the process id, so parallel runs never share it; it is read
     back after ZeloLogStop. */
  ZeloLogStart(name, ZELO_TRUE);

  check_text(RES_OK, 0, 0, "Finished successfully.");
  check_text(RES_BAD_OUTPUT, 0, 0, "Invalid output file.");
  check_text(RES_ABORTED, 0, 0, "Operation aborted by the user.");
  check_text(RES_EXCEPTION, 0, 0, "Unknown error.");
  /* An unknown result such as 12345 gets the same text as RES_EXCEPTION. */
  check_text(12345, 0, 0, "Unknown error.");
  check_text(RES_ERROR, ERR_FILE, 3, "Cannot read from file.");
  check_text(RES_ERROR, ERR_IMG, 4, "Image header invalid.");
  check_text(RES_ERROR, ERR_IMG, 9, "Image data corrupted.");
  check_text(RES_ERROR, ERR_AVI, 8, "AVI audio stream not valid (decompressor not found?), ignoring audio");
  check_text(RES_ERROR, ERR_WAV, 99, "general \"WAV\" handling fault.");
  check_text(RES_ERROR, ERR_GEN, 7, "General \"GEN\" error.");
  /* Category 18 has no text of its own, so the text carries category and code as "18:5". */
  check_text(RES_ERROR, 18, 5, "Undefined error: 18:5");
  check_text(RES_ERROR, ERR_ACM, 512, "Fatal error in Audio Compression Manager: 512");
  /* Code 0 reads as no error, even under RES_ERROR. */
  check_text(RES_ERROR, ERR_FILE, 0, "No errors.");

  ZeloLogStop();

  /* The reporting exports leave the last-error record alone. */
  ZeloGetLastError(&info);
  CHECK(info.Result == 0 && info.Category == 0 && info.Code == 0);

  FILE *f = fopen(name, "r");
  CHECK(f != NULL);
  if (f != NULL) {
    char line[512];
    /* The trace opens with version, start time, OS and CPU lines in that order; only prefixes are
       compared for the last three, which differ by run and machine. */
    CHECK(fgets(line, sizeof line, f) != NULL && strcmp(line, "ZELO 2.3.4\n") == 0);
    CHECK(fgets(line, sizeof line, f) != NULL && strncmp(line, "Trace started at ", 17) == 0);
    CHECK(fgets(line, sizeof line, f) != NULL && strncmp(line, "OS: ", 4) == 0);
    CHECK(fgets(line, sizeof line, f) != NULL && strncmp(line, "CPU: ", 5) == 0);
    /* Set when the ZeloMakeErrorStr call for (RES_ERROR, ERR_IMG, 4) above shows up in the trace
       with its text. */
    int traced = 0;
    while (fgets(line, sizeof line, f) != NULL)
      if (strcmp(line, "#ZeloMakeErrorStr: Image header invalid.\n") == 0) traced = 1;
    CHECK(traced);
    fclose(f);
  }
  unlink(name);

  /* A file error names its file: with a path of 3000 characters the text
   * still fits the 1100 bytes the header promises, cut and terminated, and
   * nothing behind them is written. */
  {
    static char path[3100];
    static char out[1100 + 64];
    ErrorInfo failed;
    char head[32];
    memset(path, 'q', 3000);
    memcpy(path, "/tmp/zelo-c-host-missing-", 25);
    strcpy(path + 3000, ".bay");
    /* Bytes past the 1100 promised stay 0x5A unless the export writes beyond them. */
    memset(out, 0x5A, sizeof out);
    CHECK_INT(ZeloBayerGetHdr(path, head, (int32_t)sizeof head), 0);
    ZeloGetLastError(&failed);
    CHECK_INT(failed.Result, RES_ERROR);
    CHECK_INT(failed.Category, ERR_FILE);
    ZeloMakeErrorStr(&failed, out);
    /* 46 bytes: 18 of "Cannot open file: ", the 25-byte prefix and three 'q'. */
    CHECK(strncmp(out, "Cannot open file: /tmp/zelo-c-host-missing-qqq", 46) == 0);
    CHECK_INT(strlen(out), 1099);
    CHECK_INT(out[1099], 0);
    {
      size_t i;
      int untouched = 1;
      for (i = 1100; i < sizeof out; i++)
        if ((unsigned char)out[i] != 0x5A) untouched = 0;
      CHECK(untouched);
    }
    /* A short file error is written whole. */
    path[40] = '\0';
    CHECK_INT(ZeloBayerGetHdr(path, head, (int32_t)sizeof head), 0);
    ZeloGetLastError(&failed);
    ZeloMakeErrorStr(&failed, out);
    CHECK(strcmp(out, "Cannot open file: /tmp/zelo-c-host-missing-qqqqqqqqqqqqqqq") == 0);
  }
  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}

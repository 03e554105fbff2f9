/* Handles and values a host gets wrong: records used or released after
 * their release, addresses that name no record, handles of one kind passed
 * as another, values a record cannot hold. Every case runs in a process of
 * its own (handle_cases CASE), under valgrind memcheck where it is
 * installed: a refusal must come before any read or write of the memory
 * the host handed in. */
#define _DEFAULT_SOURCE
#include <cairo.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "zelo/zelo.h"

static ErrorInfo last(void) {
  ErrorInfo e;
  ZeloGetLastError(&e);
  return e;
}

/* The outcome of the last call: Result, and category and code for 1000. */
#define CHECK_OUTCOME(result, category, code)  \
  do {                                         \
    ErrorInfo e_ = last();                     \
    CHECK_INT(e_.Result, result);              \
    if ((result) == RES_ERROR) {               \
      CHECK_INT(e_.Category, category);        \
      CHECK_INT(e_.Code, code);                \
    }                                          \
  } while (0)

/* Memory of the host's that an export must not touch. */
static unsigned char foreign[4096];
static void fill_foreign(void) { memset(foreign, 0x5A, sizeof foreign); }
static int foreign_untouched(void) {
  size_t i;
  for (i = 0; i < sizeof foreign; ++i)
    if (foreign[i] != 0x5A) return 0;
  return 1;
}

static Qimg *image(int w, int h) {
  Qimg *img = ZeloImgAlloc();
  unsigned char *px = calloc((size_t)w * h, 3);
  int i;
  for (i = 0; i < w * h * 3; ++i) px[i] = (unsigned char)(i * 7);
  ZeloImgSetPixels(img, w, h, 24, px, NULL);
  free(px);
  return img;
}

/* --- conversion records ------------------------------------------------- */

static void rec_free_twice(void) {
  ZeloRec *rec = ZeloAlloc();
  ZeloFree(rec);
  CHECK_OUTCOME(RES_OK, 0, 0);
  ZeloFree(rec);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
}

static void rec_used_after_free(void) {
  ZeloRec *rec = ZeloAlloc();
  ZeloFree(rec);
  CHECK_INT(ZeloGetStatus(rec), 0);
  CHECK_INT(ZeloSetResolution(rec, 64, 48), RES_EXCEPTION);
  CHECK_INT(ZeloSetBpp(rec, 8), RES_EXCEPTION);
  CHECK_INT(ZeloSetOutputFile(rec, "x.bmp", NULL), RES_EXCEPTION);
  CHECK_INT(ZeloAbort(rec), RES_EXCEPTION);
  CHECK_INT(ZeloConvert(rec), RES_EXCEPTION);
  CHECK(ZeloGetElapsedTime(rec) == 0.0);
  /* a new record works, whatever address it gets */
  rec = ZeloAlloc();
  CHECK_INT(ZeloSetBpp(rec, 8), RES_OK);
  ZeloFree(rec);
}

static void rec_foreign(void) {
  ZeloRec *rec = (ZeloRec *)foreign;
  fill_foreign();
  CHECK_INT(ZeloAbort(rec), RES_EXCEPTION);
  CHECK_INT(ZeloSetResolution(rec, 64, 48), RES_EXCEPTION);
  CHECK_INT(ZeloConvert(rec), RES_EXCEPTION);
  CHECK_INT(ZeloGetStatus(rec), 0);
  ZeloFree(rec);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
  CHECK(foreign_untouched());
}

static void rec_null(void) {
  CHECK_INT(ZeloConvert(NULL), RES_EXCEPTION);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  CHECK_INT(ZeloAbort(NULL), RES_EXCEPTION);
  ZeloFree(NULL);
  CHECK_OUTCOME(RES_OK, 0, 0);
}

/* A record of one kind handed in as another is no record of that kind. */
static void wrong_kind(void) {
  Qimg *img = image(4, 4);
  QTextParam *text = ZeloTextAlloc();
  ZeloList *list = ZeloListAlloc();
  ZeloRec *rec = ZeloAlloc();
  int32_t w = 0;
  CHECK_INT(ZeloSetBpp((ZeloRec *)img, 8), RES_EXCEPTION);
  ZeloTextFree((QTextParam *)img);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
  ZeloSndFree((Qsnd *)text);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
  ZeloListFree((ZeloList *)rec);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
  ZeloImgFree((Qimg *)list);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  CHECK_INT(ZeloListGetFileCount((ZeloList *)img), 0);
  /* all of them are whole */
  ZeloImgGetInfo(img, &w, NULL, NULL, NULL, NULL, NULL);
  CHECK_INT(w, 4);
  CHECK_INT(ZeloListGetFileCount(list), 0);
  CHECK_OUTCOME(RES_OK, 0, 0);
  ZeloTextSetFont(text, "Arial", 20, 0);
  CHECK_OUTCOME(RES_OK, 0, 0);
  CHECK_INT(ZeloSetBpp(rec, 16), RES_OK);
  ZeloImgFree(img);
  ZeloTextFree(text);
  ZeloListFree(list);
  ZeloFree(rec);
  CHECK_OUTCOME(RES_OK, 0, 0);
}

/* ZeloAbort from another thread while a conversion holds the library: a
 * foreign address is refused untouched, the record's own stops the run. */
static volatile int saving;
static void ZELO_CALL endless_source(ZeloRec *rec, int32_t block) {
  unsigned char px[8 * 6 * 3];
  memset(px, block & 0xFF, sizeof px);
  ZeloSrcSetPixels(rec, px, NULL, 8, 6, 24);
}
static void ZELO_CALL note_progress(ZeloRec *rec, int32_t state, int32_t frames, int32_t samples) {
  (void)rec, (void)frames, (void)samples;
  if (state == ZELO_STATE_SAVING) saving = 1;
  usleep(1000);
}
static void *run_conversion(void *rec) {
  static int32_t result;
  result = ZeloConvert((ZeloRec *)rec);
  return &result;
}
static void abort_from_thread(void) {
  ZeloRec *rec = ZeloAlloc();
  pthread_t t;
  void *result = NULL;
  int waited = 0;
  ZeloAssignVideoSource(rec, endless_source);
  ZeloAssignProgress(rec, note_progress);
  fill_foreign();
  pthread_create(&t, NULL, run_conversion, rec);
  while (!saving && waited++ < 60000) usleep(1000);
  CHECK(saving);
  CHECK_INT(ZeloAbort((ZeloRec *)foreign), RES_EXCEPTION);
  CHECK(foreign_untouched());
  CHECK_INT(ZeloAbort(rec), RES_OK);
  pthread_join(t, &result);
  CHECK_INT(*(int32_t *)result, RES_ABORTED);
  ZeloFree(rec);
  CHECK_OUTCOME(RES_OK, 0, 0);
}

/* An image a callback allocates is the host's, also when the run fails
 * afterwards (the run's frames release only what the run allocated). */
static Qimg *kept;
static void ZELO_CALL two_blocks(ZeloRec *rec, int32_t block) {
  unsigned char px[8 * 6 * 3] = {0};
  if (block == 0)
    ZeloSrcSetPixels(rec, px, NULL, 8, 6, 24);
  else if (block == 1)
    ZeloSrcSetFile(rec, "no-such-picture.bmp");
  else
    ZeloSrcFinished(rec);
}
static void ZELO_CALL keep_image(ZeloRec *rec, Qimg *img, int32_t frame) {
  (void)rec, (void)frame;
  if (kept == NULL) {
    kept = ZeloImgAlloc();
    ZeloImgCopy(kept, img);
  }
}
static void callback_image_outlives_failed_run(void) {
  ZeloRec *rec = ZeloAlloc();
  int32_t w = 0, h = 0;
  char dir[] = "/tmp/zelo-handles-XXXXXX", name[64];
  CHECK(mkdtemp(dir) != NULL);
  snprintf(name, sizeof name, "%s/out.tga", dir);
  ZeloSetOutputFile(rec, name, NULL);
  ZeloAssignVideoSource(rec, two_blocks);
  ZeloAssignVideoFunc(rec, keep_image);
  CHECK_INT(ZeloConvert(rec), RES_ERROR);
  ZeloFree(rec);
  remove(name);
  rmdir(dir);
  CHECK(kept != NULL);
  ZeloImgGetInfo(kept, &w, &h, NULL, NULL, NULL, NULL);
  CHECK_OUTCOME(RES_OK, 0, 0);
  CHECK_INT(w, 8);
  CHECK_INT(h, 6);
  ZeloImgSharpen(kept);
  CHECK_OUTCOME(RES_OK, 0, 0);
  ZeloImgFree(kept);
  CHECK_OUTCOME(RES_OK, 0, 0);
}

/* --- images and bitmaps ---------------------------------------------------- */

static void img_free_twice(void) {
  Qimg *img = image(5, 3);
  ZeloImgFree(img);
  CHECK_OUTCOME(RES_OK, 0, 0);
  ZeloImgFree(img);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
}

static void img_used_after_free(void) {
  Qimg *img = image(5, 3);
  Qimg *live = image(2, 2);
  int32_t r = 0, g = 0, b = 0, w = -7;
  ZeloImgFree(img);
  ZeloImgSharpen(img);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  ZeloImgCopy(live, img);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  ZeloImgCopy(img, live);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  ZeloImgGetInfo(img, &w, NULL, NULL, NULL, NULL, NULL);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  CHECK_INT(w, -7);
  ZeloImgGetPixelRGB(img, 0, 0, &r, &g, &b);
  CHECK_INT(r, -1);
  ZeloImgSetPixels(img, 2, 2, 24, NULL, NULL);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  CHECK(ZeloImgToDIBWin3(img) == NULL);
  CHECK_INT(ZeloImgSave(img, "never.bmp"), RES_EXCEPTION);
  CHECK(access("never.bmp", F_OK) != 0);
  /* the live one is as it was */
  ZeloImgGetInfo(live, &w, NULL, NULL, NULL, NULL, NULL);
  CHECK_INT(w, 2);
  ZeloImgFree(live);
  CHECK_OUTCOME(RES_OK, 0, 0);
}

/* A record of the host's is emptied, as often as it is given. */
static void img_host_record(void) {
  Qimg host;
  unsigned char px[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  memset(&host, 0, sizeof host);
  ZeloImgSetPixels(&host, 2, 2, 24, px, NULL);
  CHECK(host.pixPtr != NULL);
  ZeloImgFree(&host);
  CHECK_OUTCOME(RES_OK, 0, 0);
  CHECK(host.pixPtr == NULL);
  CHECK_INT(host.resX, 0);
  ZeloImgFree(&host);
  CHECK_OUTCOME(RES_OK, 0, 0);
}

static void dib_release_twice(void) {
  Qimg *img = image(7, 5);
  Qimg *back = ZeloImgAlloc();
  cairo_surface_t *bm = ZeloImgToDIB(img);
  CHECK(bm != NULL);
  CHECK_INT(ZeloReleaseDIB(bm), 1);
  CHECK_INT(ZeloReleaseDIB(bm), 0);
  ZeloDIBToImg(back, bm);
  CHECK_OUTCOME(RES_ERROR, ERR_IMG, 2);
  CHECK(back->pixPtr == NULL);
  ZeloImgFree(back);
  ZeloImgFree(img);
}

/* A bitmap once released, an address that was never a bitmap, and a packed
 * bitmap's memory handle passed as a bitmap are refused by every export
 * that takes a bitmap: no release, no picture, no conversion source. A
 * live bitmap beside them is read as before. */
static cairo_surface_t *source_bitmap; /* what the video source hands over */
static int32_t source_result = -1;     /* what ZeloSrcSetDIB answered */
static ErrorInfo source_outcome;

static void ZELO_CALL dib_source(ZeloRec *rec, int32_t block) {
  if (block > 0) {
    ZeloSrcFinished(rec);
    return;
  }
  source_result = ZeloSrcSetDIB(rec, source_bitmap);
  source_outcome = last();
}

/* Converts one block whose source is `bm` into a BMP; ZeloSrcSetDIB's
 * answer in source_result, the picture written in *width (0: none). */
static int32_t convert_bitmap(cairo_surface_t *bm, int32_t *width) {
  char out[64];
  ZeloRec *rec = ZeloAlloc();
  ZeloFileInfo info;
  int32_t result;
  snprintf(out, sizeof out, "/tmp/zelo-dib-%d.bmp", (int)getpid());
  unlink(out);
  source_bitmap = bm;
  source_result = -1;
  ZeloSetOutputFile(rec, out, NULL);
  ZeloAssignVideoSource(rec, dib_source);
  result = ZeloConvert(rec);
  ZeloFree(rec);
  memset(&info, 0, sizeof info);
  if (access(out, F_OK) == 0) ZeloGetFileInfo(out, &info, ZELO_FALSE);
  *width = info.width;
  unlink(out);
  return result;
}

static void dib_refused_by_every_export(void) {
  Qimg *img = image(7, 5);
  Qimg *back = ZeloImgAlloc();
  cairo_surface_t *live = ZeloImgToDIB(img);
  cairo_surface_t *gone = ZeloImgToDIB(img);
  void *packed = ZeloImgToDIBWin3(img);
  cairo_surface_t *refused[3];
  int32_t width = 0;
  int i;
  CHECK(live != NULL && gone != NULL && packed != NULL);
  CHECK_INT(ZeloReleaseDIB(gone), 1);
  fill_foreign();
  refused[0] = gone;
  refused[1] = (cairo_surface_t *)foreign;
  refused[2] = (cairo_surface_t *)packed;
  for (i = 0; i < 3; ++i) {
    CHECK_INT(ZeloReleaseDIB(refused[i]), 0);
    ZeloDIBToImg(back, refused[i]);
    CHECK_OUTCOME(RES_ERROR, ERR_IMG, 2);
    CHECK(back->pixPtr == NULL);
    convert_bitmap(refused[i], &width);
    CHECK_INT(source_result, RES_ERROR);
    CHECK_INT(source_outcome.Category, ERR_IMG);
    CHECK_INT(source_outcome.Code, 2);
    CHECK_INT(width, 0);
  }
  CHECK(foreign_untouched());
  /* The live one is read by all three, and released once. */
  ZeloDIBToImg(back, live);
  CHECK_OUTCOME(RES_OK, 0, 0);
  CHECK(back->pixPtr != NULL);
  CHECK_INT(convert_bitmap(live, &width), RES_OK);
  CHECK_INT(source_result, RES_OK);
  CHECK_INT(width, 7);
  CHECK_INT(ZeloReleaseDIB(live), 1);
  /* The packed bitmap was not taken for a bitmap: it is released once. */
  CHECK_INT(ZeloReleaseDIBWin3(packed), ZELO_TRUE);
  ZeloImgFree(back);
  ZeloImgFree(img);
}

/* A surface of the host's is the host's to destroy: never released here. */
static void dib_host_surface(void) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 6, 4);
  Qimg *img = ZeloImgAlloc();
  int32_t w = 0;
  CHECK_INT(ZeloReleaseDIB(s), 0);
  ZeloDIBToImg(img, s);
  CHECK_OUTCOME(RES_OK, 0, 0);
  ZeloImgGetInfo(img, &w, NULL, NULL, NULL, NULL, NULL);
  CHECK_INT(w, 6);
  CHECK_INT(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
  ZeloImgFree(img);
}

static void dib_win3_release_twice(void) {
  Qimg *img = image(3, 3);
  void *dib = ZeloImgToDIBWin3(img);
  CHECK(dib != NULL);
  CHECK_INT(ZeloReleaseDIBWin3(dib), ZELO_TRUE);
  CHECK_INT(ZeloReleaseDIBWin3(dib), ZELO_FALSE);
  ZeloImgFree(img);
}

/* --- sounds, text styles, lists -------------------------------------------- */

static void snd_after_free(void) {
  Qsnd *snd = ZeloSndAlloc();
  int32_t rate = -7;
  ZeloSndFree(snd);
  CHECK_OUTCOME(RES_OK, 0, 0);
  ZeloSndGetInfo(snd, &rate, NULL, NULL, NULL, NULL);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  CHECK_INT(rate, -7);
  ZeloSndSetSamples(snd, 8000, 1, 8, foreign);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  /* last: a refused release leaves its error pending for the next call */
  ZeloSndFree(snd);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
}

static void text_after_free(void) {
  QTextParam *text = ZeloTextAlloc();
  Qimg *img = image(16, 16);
  ZeloTextFree(text);
  CHECK_OUTCOME(RES_OK, 0, 0);
  ZeloTextSetFont(text, "Arial", 10, 0);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  ZeloTextShadow(text, 1, 3, 3);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  ZeloTextOut(img, text, 0, 0, "x");
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  ZeloImgFree(img);
  ZeloTextFree(text);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
}

static void list_after_free(void) {
  ZeloList *list = ZeloListAlloc();
  char name[16] = "unchanged";
  ZeloListFree(list);
  CHECK_OUTCOME(RES_OK, 0, 0);
  CHECK_INT(ZeloListAdd(list, "*.bmp", 0), 0);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  ZeloListGetName(list, 0, name);
  CHECK_OUTCOME(RES_EXCEPTION, 0, 0);
  CHECK(strcmp(name, "unchanged") == 0);
  ZeloListFree(list);
  CHECK_OUTCOME(RES_ERROR, ERR_MEM, 2);
}

/* --- values a record cannot hold ------------------------------------------- */

/* Converts one 10 x 6 picture into a BMP with the record's settings and
 * reads its header: width, height and bits per pixel. */
static void ZELO_CALL one_picture(ZeloRec *rec, int32_t block) {
  unsigned char px[10 * 6 * 3];
  memset(px, 0x80, sizeof px);
  if (block == 0)
    ZeloSrcSetPixels(rec, px, NULL, 10, 6, 24);
  else
    ZeloSrcFinished(rec);
}
static void bmp_of(ZeloRec *rec, int *w, int *h, int *bits) {
  char dir[] = "/tmp/zelo-handles-XXXXXX", name[64];
  unsigned char hdr[30] = {0};
  FILE *f;
  *w = *h = *bits = -1;
  if (mkdtemp(dir) == NULL) return;
  snprintf(name, sizeof name, "%s/out.bmp", dir);
  ZeloSetOutputFile(rec, name, NULL);
  ZeloAssignVideoSource(rec, one_picture);
  CHECK_INT(ZeloConvert(rec), RES_OK);
  f = fopen(name, "rb");
  if (f != NULL) {
    if (fread(hdr, 1, sizeof hdr, f) == sizeof hdr) {
      *w = hdr[18] | hdr[19] << 8;
      *h = hdr[22] | hdr[23] << 8;
      *bits = hdr[28];
    }
    fclose(f);
  }
  remove(name);
  rmdir(dir);
}

/* As the 2.3.4 library: an unknown depth is ignored, a size clamped. */
static void values_kept_or_clamped(void) {
  ZeloRec *rec = ZeloAlloc();
  ZeloCodecInfo info;
  int w, h, bits;
  CHECK_INT(ZeloSetBpp(rec, 8), RES_OK);
  CHECK_INT(ZeloSetBpp(rec, -24), RES_OK);
  bmp_of(rec, &w, &h, &bits);
  CHECK_INT(bits, 8);
  CHECK_INT(w, 10);
  CHECK_INT(ZeloSetResolution(rec, -1, -1), RES_OK);
  bmp_of(rec, &w, &h, &bits);
  CHECK_INT(w, 4);
  CHECK_INT(h, 4);
  CHECK_INT(ZeloCodecsGetInfo(1, &info, 3), RES_OK);
  CHECK_INT(info.codec, 2);
  ZeloFree(rec);
}

/* With range checks on they are refused, and nothing is stored. */
static void values_refused(void) {
  ZeloRec *rec = ZeloAlloc();
  ZeloCodecInfo info;
  int w, h, bits;
  CHECK_INT(ZeloEnableRangeChecks(), ZELO_TRUE);
  CHECK_INT(ZeloSetBpp(rec, 8), RES_OK);
  CHECK_INT(ZeloSetBpp(rec, -24), RES_ERROR);
  CHECK_OUTCOME(RES_ERROR, ERR_GEN, 1);
  CHECK_INT(ZeloSetResolution(rec, -1, -1), RES_ERROR);
  CHECK_INT(ZeloSetResolution(rec, 64, 5000), RES_ERROR);
  CHECK_OUTCOME(RES_ERROR, ERR_GEN, 1);
  bmp_of(rec, &w, &h, &bits);
  CHECK_INT(bits, 8);
  CHECK_INT(w, 10);
  CHECK_INT(h, 6);
  CHECK_INT(ZeloSetResolution(rec, 4, 4096), RES_OK);
  memset(&info, 0x5A, sizeof info);
  CHECK_INT(ZeloCodecsGetInfo(1, &info, 3), RES_ERROR);
  CHECK_OUTCOME(RES_ERROR, ERR_GEN, 1);
  CHECK_INT(info.codec, 0);
  CHECK_INT(info.description[0], 0);
  CHECK_INT(ZeloCodecsGetInfo(1, &info, 0), RES_ERROR);
  CHECK_INT(ZeloCodecsGetInfo(99, &info, 1), RES_ERROR);
  CHECK_INT(ZeloCodecsInit(6, 64, 48, 24) > 0, 1);
  CHECK_INT(ZeloCodecsGetInfo(6, &info, 500), RES_ERROR);
  CHECK_INT(ZeloCodecsGetInfo(1, &info, 2), RES_OK);
  CHECK(strcmp(info.description, "Run length encoded (RLE)") == 0);
  ZeloFree(rec);
}

static void quick_convert_without_output(void) {
  CHECK_INT(ZeloQuickConvert(NULL, "*.bmp", NULL, UNDEF, UNDEF, UNDEF_REAL), RES_BAD_OUTPUT);
  CHECK_OUTCOME(RES_BAD_OUTPUT, 0, 0);
  CHECK_INT(ZeloQuickConvert("", "*.bmp", "", UNDEF, UNDEF, UNDEF_REAL), RES_BAD_OUTPUT);
}

#define CASE(name) {#name, name}
static const struct {
  const char *name;
  void (*run)(void);
} cases[] = {
  CASE(rec_free_twice),
  CASE(rec_used_after_free),
  CASE(rec_foreign),
  CASE(rec_null),
  CASE(wrong_kind),
  CASE(abort_from_thread),
  CASE(callback_image_outlives_failed_run),
  CASE(img_free_twice),
  CASE(img_used_after_free),
  CASE(img_host_record),
  CASE(dib_release_twice),
  CASE(dib_refused_by_every_export),
  CASE(dib_host_surface),
  CASE(dib_win3_release_twice),
  CASE(snd_after_free),
  CASE(text_after_free),
  CASE(list_after_free),
  CASE(values_kept_or_clamped),
  CASE(values_refused),
  CASE(quick_convert_without_output),
};

int main(int argc, char **argv) {
  size_t i;
  for (i = 0; argc == 2 && i < sizeof cases / sizeof cases[0]; ++i)
    if (strcmp(argv[1], cases[i].name) == 0) {
      cases[i].run();
      if (failures == 0) printf("%s: passed\n", cases[i].name);
      return failures == 0 ? 0 : 1;
    }
  fprintf(stderr, "usage: handle_cases CASE\n");
  return 2;
}

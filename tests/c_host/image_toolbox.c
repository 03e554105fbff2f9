/* A host written in C against the public header only: every image toolbox
 * export, with hostile records and handles among the calls. */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zelo/zelo.h"

#include "check.h"

/* Fills the record with zeros before asking for the pending error and returns only its Result
   field; setting ZELO_C_HOST_VERBOSE in the environment also prints the result, category and code,
   so a failing check can be traced. */
static int32_t last_result(void) {
  ErrorInfo info = {0, 0, 0};
  ZeloGetLastError(&info);
  if (getenv("ZELO_C_HOST_VERBOSE")) fprintf(stderr, "result %d (%d, %d)\n", info.Result, info.Category, info.Code);
  return info.Result;
}

/* A 6 x 4 24-bit picture: blue = x * 40, green = y * 60, red = 200. */
static void fill(uint8_t *bgr) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      /* Rows hold 6 pixels of 3 bytes each with no padding, so pixel (x, y) starts at (y * 6 + x)
         * 3; for example, (5, 3) starts at byte 69. */
      uint8_t *p = bgr + (y * 6 + x) * 3;
      p[0] = (uint8_t)(x * 40);
      p[1] = (uint8_t)(y * 60);
      p[2] = 200;
    }
}

int main(void) {
  uint8_t bgr[6 * 4 * 3];
  fill(bgr);

  Qimg *img = ZeloImgAlloc();
  CHECK(img != NULL && img->pixPtr == NULL && img->resX == 0);
  ZeloImgSetPixels(img, 6, 4, 24, bgr, NULL);
  CHECK(last_result() == RES_OK);

  int32_t w = 0, h = 0, bpp = 0, size = 0;
  void *pix = NULL, *pal = NULL;
  ZeloImgGetInfo(img, &w, &h, &bpp, &size, &pix, &pal);
  /* The size is 6 * 4 * 3 = 72, so no row padding is expected. The two pointers handed back must
     be the record's own pixel and palette fields, not copies. */
  CHECK(w == 6 && h == 4 && bpp == 24 && size == 72 && pix == img->pixPtr && pal == (void *)img->pal);

  uint8_t out[sizeof bgr];
  ZeloImgGetPixels(img, out, NULL);
  CHECK(memcmp(out, bgr, sizeof bgr) == 0);

  int32_t r, g, b;
  ZeloImgGetPixelRGB(img, 5, 3, &r, &g, &b);
  /* At (5, 3) the fill gives blue 5 * 40 = 200, green 3 * 60 = 180 and red 200. */
  CHECK(r == 200 && g == 180 && b == 200);
  ZeloImgGetPixelRGB(img, 6, 0, &r, &g, &b);
  /* x = 6 is one past the last column; all three outputs are expected to come back as -1. */
  CHECK(r == -1 && g == -1 && b == -1);

  /* Corrections: gamma 1 and brightness/contrast 0 change nothing. */
  ZeloImgGamma(img, 1.0, 1.0, 1.0);
  ZeloImgBrightness(img, 0, 0, 0);
  ZeloImgContrast(img, 0, 0, 0);
  ZeloImgGetPixels(img, out, NULL);
  CHECK(memcmp(out, bgr, sizeof bgr) == 0);
  /* Pixel (0, 0) starts at red 200, green 0, blue 0. After brightness 100 on the first argument
     only, red is expected to stop at 255 while the others stay 0. */
  ZeloImgBrightness(img, 100, 0, 0);
  ZeloImgGetPixelRGB(img, 0, 0, &r, &g, &b);
  CHECK(r == 255 && g == 0 && b == 0);

  uint8_t inv[256], same[256];
  for (int i = 0; i < 256; ++i) {
    inv[i] = (uint8_t)(255 - i);
    same[i] = (uint8_t)i;
  }
  /* The first and third tables are identity tables and the second inverts. At (0, 0) green goes
     from 0 to 255, while red 255 and blue 0 stay. */
  ZeloImgRemap(img, same, inv, same);
  ZeloImgGetPixelRGB(img, 0, 0, &r, &g, &b);
  CHECK(r == 255 && g == 255 && b == 0);
  CHECK(last_result() == RES_OK);

  ZeloImgWhiteBalance(img, 128, 128, 128);
  CHECK(last_result() == RES_OK);
  ZeloImgSoften(img);
  ZeloImgSharpen(img);
  ZeloImgEdgeEnhance(img);
  CHECK(last_result() == RES_OK);

  /* Only the dimensions are checked across the grow to 12 x 8 and the resample back to 6 x 4, plus
     the 24-bit depth. */
  ZeloImgResize(img, 12, 8);
  CHECK(img->resX == 12 && img->resY == 8);
  ZeloImgResample(img, 6, 4);
  CHECK(img->resX == 6 && img->resY == 4 && img->bpp == 24);

  /* The 6 x 4 picture becomes 10 x 10, so the first and third sizes (1 + 3) widen it and the
     second and fourth (2 + 4) heighten it. In this library's colour value the low byte is red. */
  ZeloImgBorder(img, 1, 2, 3, 4, 0x0000FF); /* red */
  CHECK(img->resX == 10 && img->resY == 10);
  ZeloImgGetPixelRGB(img, 0, 0, &r, &g, &b);
  CHECK(r == 255 && g == 0 && b == 0);

  Qimg *copy = ZeloImgAlloc();
  ZeloImgCopy(copy, img);
  /* The copy must own a separate pixel buffer. */
  CHECK(copy->resX == 10 && copy->pixPtr != img->pixPtr);
  Qimg *small = ZeloImgAlloc();
  /* No pixels are given, so the test zeroes the 2 x 2 x 3 = 12 bytes itself, making a black patch. */
  ZeloImgSetPixels(small, 2, 2, 24, NULL, NULL);
  memset(small->pixPtr, 0, 12);
  ZeloImgInsert(copy, small, 0, 0);
  ZeloImgGetPixelRGB(copy, 1, 1, &r, &g, &b);
  /* The black 2 x 2 patch inserted at (0, 0) covers pixel (1, 1) of the copy. */
  CHECK(r == 0 && g == 0 && b == 0);

  ZeloImgAverageClear();
  ZeloImgAverageAdd(img);
  ZeloImgAverageAdd(copy);
  Qimg *avg = ZeloImgAlloc();
  ZeloImgAverageGet(avg);
  CHECK(last_result() == RES_OK && avg->resX == 10);
  ZeloImgGetPixelRGB(avg, 1, 1, &r, &g, &b);
  /* At (1, 1) img is expected to hold the red border and copy the black patch, so red averages to
     255 / 2 rounded down, which is 127. */
  CHECK(r == 127 && g == 0 && b == 0);
  /* Clearing again leaves no accumulated pictures behind. */
  ZeloImgAverageClear();

  /* Files. */
  char name[256];
  /* The process id keeps the names of concurrent runs apart. */
  snprintf(name, sizeof name, "/tmp/zelo-c-image-%d.bmp", (int)getpid());
  CHECK(ZeloImgSave(img, name) == RES_OK);
  Qimg *back = ZeloImgAlloc();
  CHECK(ZeloImgLoad(back, name, 0) == RES_OK);
  /* A 10 x 10 x 3 picture is 300 bytes, all compared. */
  CHECK(back->resX == 10 && memcmp(back->pixPtr, img->pixPtr, 300) == 0);
  CHECK(ZeloImgSaveEx(img, name, UNDEF, UNDEF) == RES_OK);
  /* Index 1 asks for a second picture, and a single still has only one. */
  CHECK(ZeloImgLoad(back, name, 1) == RES_ERROR); /* a still has one picture */
  remove(name);

  uint8_t mosaic[8 * 8];
  /* The mosaic values run 0, 4, ... 252. */
  for (int i = 0; i < 64; ++i) mosaic[i] = (uint8_t)(i * 4);
  ZeloBayerToImg(back, mosaic, 8, 8, 1, 0);
  CHECK(last_result() == RES_OK && back->bpp == 8 && back->pal[255][0] == 255);
  FILE *f = fopen(name, "wb");
  fwrite(mosaic, 1, sizeof mosaic, f);
  fclose(f);
  CHECK(ZeloBayerLoad(copy, name, 8, 8, 1, 0) == RES_OK);
  /* Loading the same bytes from a raw file must give exactly the pixels of the in-memory
     conversion. */
  CHECK(copy->bpp == 8 && memcmp(copy->pixPtr, back->pixPtr, 64) == 0);
  remove(name);

  /* Drawing and bitmaps. */
  cairo_surface_t *canvas = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 20);
  cairo_t *cr = cairo_create(canvas);
  /* Cairo's RGB24 word is 0x00RRGGBB while the library's colour puts red in the low byte. So this
     library blue reads back from cairo as 0x0000FF, and the red border reads back as 0xFF0000. */
  ZeloClearCanvas(cr, 0, 0, 20, 20, 0xFF0000); /* blue */
  ZeloImgShow(img, cr, 0, 0);
  ZeloImgShowInRect(img, cr, 0, 0, 20, 20, ZELO_FALSE);
  /* Drawing must leave the record's size as it was. */
  CHECK(last_result() == RES_OK && img->resX == 10);
  cairo_surface_flush(canvas);
  const uint32_t *px = (const uint32_t *)cairo_image_surface_get_data(canvas);
  CHECK((px[0] & 0xFFFFFF) == 0xFF0000); /* red border pixel at (0, 0) */
  CHECK((px[20 * 19 + 19] & 0xFFFFFF) == 0x0000FF); /* canvas outside the centred image */
  cairo_destroy(cr);
  cairo_surface_destroy(canvas);

  cairo_surface_t *bm = ZeloImgToDIB(img);
  CHECK(bm != NULL);
  ZeloDIBToImg(back, bm);
  CHECK(last_result() == RES_OK && back->resX == 10);
  CHECK(ZeloReleaseDIB(bm) != 0);
  void *dib = ZeloImgToDIBWin3(img);
  /* The first byte is expected to be 40, the header size field of a Windows BITMAPINFOHEADER. */
  CHECK(dib != NULL && ((uint8_t *)dib)[0] == 40);
  CHECK(ZeloReleaseDIBWin3(dib) == ZELO_TRUE);

  /* Hostile records and handles. */
  uint8_t junk[512];
  /* The 0x5A filler lets the later check see that the buffer was not written. */
  memset(junk, 0x5A, sizeof junk);
  ZeloImgSharpen(NULL);
  CHECK(last_result() == RES_EXCEPTION);
  Qimg liar = *img;
  /* The copy still points at img's 300 pixel bytes but claims 100000 columns; the call is expected
     to refuse it with RES_ERROR. */
  liar.resX = 100000;
  ZeloImgGamma(&liar, 2.0, 2.0, 2.0);
  CHECK(last_result() == RES_ERROR);
  /* 65536 x 65536 pixels at 4 bytes would need 16 GiB; this is expected to fail with RES_ERROR. */
  ZeloImgSetPixels(back, 0x10000, 0x10000, 32, NULL, NULL);
  CHECK(last_result() == RES_ERROR);
  ZeloDIBToImg(back, (cairo_surface_t *)junk);
  CHECK(last_result() == RES_ERROR);
  CHECK(ZeloReleaseDIB((cairo_surface_t *)junk) == 0);
  CHECK(ZeloReleaseDIBWin3(junk) == ZELO_FALSE);
  Qimg host;
  memset(&host, 0, sizeof host);
  host.pixPtr = junk;
  /* With hostPix set, the pixels belong to the host, so freeing the record must leave junk
     untouched. */
  host.hostPix = 1;
  ZeloImgFree(&host); /* foreign record, host pixels: nothing released */
  CHECK(last_result() == RES_OK && junk[0] == 0x5A);
  ZeloImgGetInfo(NULL, &w, &h, &bpp, &size, &pix, &pal);
  CHECK(last_result() == RES_EXCEPTION);

  /* Skip is expected to succeed and leave the record without pixels. */
  CHECK(ZeloImgSkip(back) == RES_OK && back->pixPtr == NULL);
  ZeloImgFree(img);
  ZeloImgFree(copy);
  ZeloImgFree(small);
  ZeloImgFree(avg);
  ZeloImgFree(back);
  /* Freeing NULL is expected to leave RES_OK pending. */
  ZeloImgFree(NULL);
  CHECK(last_result() == RES_OK);

  /* failures counts every failed CHECK; any failure makes the exit status 1. */
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}

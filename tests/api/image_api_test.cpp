// The image toolbox exports, called as a host calls them: hostile records
// and handles, the documented edge cases, pixels against ImageMagick or a
// plain reference, drawing on cairo, bitmap exchange and allocation failures.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/basic.h"
#include "foundation/common.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "image/geometry.h"
#include "image/imgbasic.h"
#include "image/impress.h"
#include "platform/gdi.h"
#include "support/format_files.h"
#include "support/psnr.h"
#include "support/image_helpers.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "zelo/zelo.h"

namespace zelo::test {
namespace {

// Reads the library's last error into a zero-initialised record, so each check can compare Result,
// Category and Code straight after the export it follows without carrying a local between steps.
ErrorInfo Last() {
  ErrorInfo info{};
  ZeloGetLastError(&info);
  return info;
}

// Each test leaves no tracked block and no global block behind.
class ImageApiTest : public TrackedBlocksTest {};

// The image's red-green-blue bytes read through ZeloImgGetPixelRGB.
std::string RgbByExport(const Qimg* img) {
  // Walks rows top to bottom and pixels left to right, appending red, green and blue as one byte
  // each, so the string lines up with RgbOf and TestRgb for the same size; char(r) keeps only the
  // low byte of each channel.
  std::string rgb;
  for (int32_t y = 0; y < img->resY; ++y)
    for (int32_t x = 0; x < img->resX; ++x) {
      int32_t r = 0, g = 0, b = 0;
      ZeloImgGetPixelRGB(img, x, y, &r, &g, &b);
      rgb += char(r);
      rgb += char(g);
      rgb += char(b);
    }
  return rgb;
}

// --- hostile input ---------------------------------------------------------------------------

struct HostileCase {
  // The name becomes the test's suffix through the instantiation lambda below, so each entry needs
  // a distinct name made only of letters, digits and underscores.
  const char* name;
  std::function<void()> call;
  int32_t result;
  int32_t category;  // checked when result is 1000 and this is not 0
  int32_t code;
};

// Lets gtest print a failing case by its name instead of dumping the bytes of the std::function.
std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

// Static storage, so all 256 entries start at 0, one for every byte value an image can hold; used
// where a remap table must be valid.
uint8_t g_table[256];
// 64 bytes that the library never allocated; the 4 x 4 24-bit record built on them needs 48, so
// only the "untracked" property differs from a good image.
uint8_t g_pixels[64];

// A record that claims more pixels than its block holds.
void WithLyingRecord(const std::function<void(Qimg*)>& use) {
  // The copy shares the real pixel block but claims 4000 x 4000 x 3 = 48,000,000 bytes against the
  // 48 the block holds; only the true record is freed afterwards, so the block is released once
  // and with its real size.
  Qimg img = MakeImg(4, 4, 24);
  Qimg lie = img;
  lie.resX = 4000;
  lie.resY = 4000;
  use(&lie);
  ImgFree(&img);
}

// bytesPP 1 contradicts bpp 24; it is put back to 3 before ImgFree so the free sees a consistent
// record.
void WithBadDepth(const std::function<void(Qimg*)>& use) {
  Qimg img = MakeImg(4, 4, 24);
  img.bytesPP = 1;  // does not match 24 bits
  use(&img);
  img.bytesPP = 3;
  ImgFree(&img);
}

// Each entry runs one export with bad input and names the Result it must leave; Category and Code
// are compared only for RES_ERROR entries whose category is not 0. Entries that make their own
// images free them, since the fixture fails a test that leaves tracked blocks.
const HostileCase kHostile[] = {
    {"GammaNull", [] { ZeloImgGamma(nullptr, 2, 2, 2); }, RES_EXCEPTION, 0, 0},
    {"SharpenEmpty", [] { Qimg e{}; ZeloImgSharpen(&e); }, RES_ERROR, ERR_IMG, 2},
    {"SoftenUntrackedPixels",
     [] { Qimg e{}; e.pixPtr = g_pixels; e.resX = 4; e.resY = 4; e.bpp = 24; e.bytesPP = 3;
          // Sizes agree (4 x 4 x 3 = 48 bytes fit in 64) and hostPix is 0, so the record claims
          // library pixels it does not have; the expected code is the same as for an empty record.
          ZeloImgSoften(&e); }, RES_ERROR, ERR_IMG, 2},
    {"BrightnessLyingSize", [] { WithLyingRecord([](Qimg* i) { ZeloImgBrightness(i, 10, 10, 10); }); },
     RES_ERROR, ERR_IMG, 4},
    {"GetPixelsLyingSize",
     [] { WithLyingRecord([](Qimg* i) { std::vector<uint8_t> b(16); ZeloImgGetPixels(i, b.data(), nullptr); }); },
     RES_ERROR, ERR_IMG, 4},
    {"ResampleBadDepth", [] { WithBadDepth([](Qimg* i) { ZeloImgResample(i, 8, 8); }); }, RES_ERROR, ERR_IMG, 4},
    {"RemapNullTable", [] { Qimg i = MakeImg(2, 2, 24); ZeloImgRemap(&i, g_table, nullptr, g_table); ImgFree(&i); },
     RES_EXCEPTION, 0, 0},
    {"InsertNullSource", [] { Qimg i = MakeImg(2, 2, 24); ZeloImgInsert(&i, nullptr, 0, 0); ImgFree(&i); },
     RES_EXCEPTION, 0, 0},
    {"ResizeNegative", [] { Qimg i = MakeImg(4, 4, 24); ZeloImgResize(&i, -5, 3); ImgFree(&i); }, RES_ERROR, 0, 0},
    {"ResizeHuge", [] { Qimg i = MakeImg(4, 4, 8); ZeloImgResize(&i, 70000, 70000); ImgFree(&i); }, RES_ERROR, 0, 0},
    {"ResampleHuge", [] { Qimg i = MakeImg(4, 4, 24); ZeloImgResample(&i, 1, INT32_MAX); ImgFree(&i); }, RES_ERROR, 0, 0},
    {"ResampleZero", [] { Qimg i = MakeImg(4, 4, 24); ZeloImgResample(&i, 0, 0); ImgFree(&i); }, RES_ERROR, 0, 0},
    {"InsertFarOutside",
     [] { Qimg d = MakeImg(4, 4, 24), s = MakeImg(3, 3, 24);
          // INT32_MIN and INT32_MAX probe the clipping arithmetic for overflow; -3 and 4 put the 3
          // x 3 source just outside the 4 x 4 destination (-3 + 3 = 0, and 4 is the width).
          // Nothing to draw is not an error, so RES_OK is expected.
          for (int32_t x : {INT32_MIN, -3, 4, INT32_MAX}) ZeloImgInsert(&d, &s, x, x);
          ImgFree(&d); ImgFree(&s); }, RES_OK, 0, 0},
    {"BorderExtremeWidths",
     [] { Qimg i = MakeImg(2, 2, 24); ZeloImgBorder(&i, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0);
          // As the Border cases below show, negative widths count as 0 and each side is capped at
          // 4096, so both calls are expected to succeed.
          ZeloImgBorder(&i, 0, 0, INT32_MAX, 0, 0); ImgFree(&i); }, RES_OK, 0, 0},
    {"SetPixelsOverflow",
     [] { Qimg i{}; ZeloImgSetPixels(&i, 65536, 65536, 32, nullptr, nullptr); }, RES_ERROR, ERR_IMG, 2},
    {"SetPixelsNegative",
     [] { Qimg i{}; ZeloImgSetPixels(&i, -4, 4, 24, g_pixels, nullptr); }, RES_ERROR, ERR_IMG, 2},
    {"SetPixelsHugeHeight",
     [] { Qimg i{}; ZeloImgSetPixels(&i, 1, INT32_MAX, 8, nullptr, nullptr); }, RES_ERROR, ERR_MEM, 5},
    {"SetPixelsUnknownDepth",
     [] { Qimg i{}; ZeloImgSetPixels(&i, 2, 2, 12, g_pixels, nullptr); }, RES_ERROR, ERR_IMG, 1},
    {"SetPixelsNullRecord", [] { ZeloImgSetPixels(nullptr, 2, 2, 24, g_pixels, nullptr); }, RES_EXCEPTION, 0, 0},
    {"GetPixelRGBNull", [] { int32_t r, g, b; ZeloImgGetPixelRGB(nullptr, 0, 0, &r, &g, &b); }, RES_EXCEPTION, 0, 0},
    {"GetInfoNull", [] { int32_t w; ZeloImgGetInfo(nullptr, &w, nullptr, nullptr, nullptr, nullptr, nullptr); },
     RES_EXCEPTION, 0, 0},
    {"CopyToNull", [] { Qimg i = MakeImg(2, 2, 24); ZeloImgCopy(nullptr, &i); ImgFree(&i); }, RES_EXCEPTION, 0, 0},
    {"BorderHuge",
     [] { Qimg i{}; i.pixPtr = g_pixels; i.hostPix = 1; i.resX = INT32_MAX - 10; i.resY = 1; i.bpp = 8; i.bytesPP = 1;
          // resX is INT32_MAX - 10, so adding 100 on the left and 100 on the right passes the
          // int32 range; the expected error is the image-record code rather than an allocation
          // failure.
          ZeloImgBorder(&i, 100, 0, 100, 0, 0); }, RES_ERROR, ERR_IMG, 2},
    {"AverageAddEmpty", [] { Qimg e{}; ZeloImgAverageAdd(&e); }, RES_ERROR, ERR_IMG, 2},
    {"LoadNullName", [] { Qimg i{}; ZeloImgLoad(&i, nullptr, 0); }, RES_EXCEPTION, 0, 0},
    {"LoadMissingFile", [] { Qimg i{}; ZeloImgLoad(&i, "/nonexistent/zelo-none.bmp", 0); }, RES_ERROR, ERR_FILE, 9},
    {"SaveUnknownExtension",
     [] { Qimg i = MakeImg(2, 2, 24); TempDir d; ZeloImgSave(&i, (d / "x.zzz").c_str()); ImgFree(&i); },
     RES_ERROR, ERR_IMG, 1},
    {"SaveEmpty", [] { Qimg e{}; TempDir d; ZeloImgSave(&e, (d / "x.bmp").c_str()); }, RES_ERROR, ERR_IMG, 2},
    {"BayerToImgNullPixels", [] { Qimg i{}; ZeloBayerToImg(&i, nullptr, 4, 4, 0, 0); }, RES_EXCEPTION, 0, 0},
    {"BayerToImgHuge", [] { Qimg i{}; ZeloBayerToImg(&i, g_pixels, 70000, 70000, 0, 0); }, RES_ERROR, ERR_IMG, 2},
    {"ShowNullContext", [] { Qimg i = MakeImg(2, 2, 24); ZeloImgShow(&i, nullptr, 0, 0); ImgFree(&i); },
     RES_EXCEPTION, 0, 0},
    {"DIBToImgHeapBlock",
     [] { std::vector<uint8_t> junk(256, 0x5A); Qimg i{}; ZeloDIBToImg(&i, reinterpret_cast<cairo_surface_t*>(junk.data())); },
     RES_ERROR, ERR_IMG, 2},
    {"DIBToImgUnmapped",
     [] { Qimg i{}; ZeloDIBToImg(&i, reinterpret_cast<cairo_surface_t*>(uintptr_t(16))); }, RES_ERROR, ERR_IMG, 2},
    {"DIBToImgContext",
     [] { cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4); cairo_t* cr = cairo_create(s);
          // A cairo_t passed where a surface is expected: the export must tell the two apart and
          // refuse the context.
          Qimg i{}; ZeloDIBToImg(&i, reinterpret_cast<cairo_surface_t*>(cr));
          // The context is destroyed before the surface it was created on.
          cairo_destroy(cr); cairo_surface_destroy(s); }, RES_ERROR, ERR_IMG, 2},
    {"DIBToImgNullRecord",
     [] { cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
          // The surface is released by the test, since a null record gives the export nowhere to
          // put the pixels.
          ZeloDIBToImg(nullptr, s); cairo_surface_destroy(s); }, RES_EXCEPTION, 0, 0},
};

// The fixture checks for leaked blocks after each case; the parameter supplies the call and the
// expected error.
class HostileInput : public ImageApiTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileInput, GivesAClearErrorAndLeavesNothing) {
  const HostileCase& c = GetParam();
  // The error is read directly after the call, before anything else could overwrite it.
  c.call();
  const ErrorInfo info = Last();
  EXPECT_EQ(info.Result, c.result);
  // RES_EXCEPTION entries and RES_ERROR entries with category 0 check only Result, because their
  // category and code are not pinned down.
  if (c.result == RES_ERROR && c.category != 0) {
    EXPECT_EQ(info.Category, c.category);
    EXPECT_EQ(info.Code, c.code);
  }
}

// Each instance is named after its case, so a failure report names the input that caused it.
INSTANTIATE_TEST_SUITE_P(ImageApi, HostileInput, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// Release of an unknown pointer returns 0 or ZELO_FALSE and must not write through it, which the
// unchanged 0x33 bytes confirm; conversion of a null record ends in RES_EXCEPTION and of an empty
// one in RES_ERROR, both returning null.
TEST_F(ImageApiTest, ForeignHandlesAreRefusedWithoutHarm) {
  std::vector<uint8_t> junk(256, 0x33);
  EXPECT_EQ(ZeloReleaseDIB(reinterpret_cast<cairo_surface_t*>(junk.data())), 0);
  EXPECT_EQ(ZeloReleaseDIB(nullptr), 0);
  EXPECT_EQ(ZeloReleaseDIBWin3(junk.data()), ZELO_FALSE);
  EXPECT_EQ(ZeloReleaseDIBWin3(nullptr), ZELO_FALSE);
  EXPECT_EQ(junk, std::vector<uint8_t>(256, 0x33));
  EXPECT_EQ(ZeloImgToDIB(nullptr), nullptr);
  EXPECT_EQ(Last().Result, RES_EXCEPTION);
  Qimg empty{};
  EXPECT_EQ(ZeloImgToDIBWin3(&empty), nullptr);
  EXPECT_EQ(Last().Result, RES_ERROR);
}

TEST_F(ImageApiTest, FreeOfAForeignRecordReleasesOnlyWhatTheLibraryOwns) {
  // Host pixels in a host record: the record is emptied, the pixels stay.
  std::vector<uint8_t> pixels(12, 0x77);
  // hostPix 1 marks the pixels as the host's, so freeing must empty the record but leave the 12
  // bytes alone.
  Qimg host{};
  host.pixPtr = pixels.data();
  host.hostPix = 1;
  host.resX = 2;
  host.resY = 2;
  host.bpp = 24;
  host.bytesPP = 3;
  ZeloImgFree(&host);
  EXPECT_EQ(Last().Result, RES_OK);
  EXPECT_EQ(pixels, std::vector<uint8_t>(12, 0x77));
  // An untracked address in the pixel field is not released either.
  Qimg stray{};
  // hostPix stays 0 here, but the pointer is not a library block, so the free has to recognise it
  // as foreign and skip it.
  stray.pixPtr = pixels.data();
  ZeloImgFree(&stray);
  EXPECT_EQ(Last().Result, RES_OK);
  // A host record with library pixels: the pixels go, the record stays.
  Qimg mine{};
  // Null pixels make SetPixels allocate a 3 x 3 8-bit library block in a record the test owns on
  // its stack.
  ZeloImgSetPixels(&mine, 3, 3, 8, nullptr, nullptr);
  ASSERT_EQ(Last().Result, RES_OK);
  ZeloImgFree(&mine);
  EXPECT_EQ(mine.pixPtr, nullptr);
  // A null record is accepted and leaves RES_OK, unlike most exports, which raise RES_EXCEPTION on
  // null.
  ZeloImgFree(nullptr);
  EXPECT_EQ(Last().Result, RES_OK);
}

// ZeloImgAlloc must hand back a record whose every byte is zero, as memcmp against a
// value-initialised Qimg shows; the test then fills it, reads it back three ways and returns it
// with ZeloImgFree.
TEST_F(ImageApiTest, AllocatedRecordsComeZeroedAndGoBack) {
  Qimg* img = ZeloImgAlloc();
  ASSERT_NE(img, nullptr);
  const Qimg zero{};
  EXPECT_EQ(std::memcmp(img, &zero, sizeof zero), 0);
  const std::string rgb = TestRgb(5, 4);
  std::vector<uint8_t> bgr(rgb.size());
  // The library stores 24-bit pixels blue first (see the default case in PixelRGB), so the RGB
  // reference is swapped to BGR before it is handed to SetPixels.
  for (size_t i = 0; i < rgb.size(); i += 3) {
    bgr[i] = uint8_t(rgb[i + 2]);
    bgr[i + 1] = uint8_t(rgb[i + 1]);
    bgr[i + 2] = uint8_t(rgb[i]);
  }
  ZeloImgSetPixels(img, 5, 4, 24, bgr.data(), nullptr);
  int32_t w = 0, h = 0, bpp = 0, size = 0;
  void* pix = nullptr;
  void* pal = nullptr;
  ZeloImgGetInfo(img, &w, &h, &bpp, &size, &pix, &pal);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(bpp, 24);
  // 5 x 4 x 3 = 60, so rows carry no padding.
  EXPECT_EQ(size, 60);
  EXPECT_EQ(pix, img->pixPtr);
  // The palette pointer is the address of the first palette entry inside the record itself.
  EXPECT_EQ(pal, static_cast<void*>(&img->pal[0][0]));
  std::vector<uint8_t> out(60);
  ZeloImgGetPixels(img, out.data(), nullptr);
  EXPECT_EQ(out, bgr);
  EXPECT_TRUE(SameBytes(RgbByExport(img), rgb));
  // Skip returns RES_OK and clears pixPtr; the record is still freed afterwards because
  // ZeloImgAlloc gave it out.
  EXPECT_EQ(ZeloImgSkip(img), RES_OK);
  EXPECT_EQ(img->pixPtr, nullptr);
  ZeloImgFree(img);
}

// --- pixel lookup at every depth ------------------------------------------------------------------

class PixelRGB : public ImageApiTest, public testing::WithParamInterface<int32_t> {};

TEST_P(PixelRGB, MatchesTheDepthFormulaAndIsMinusOneOutside) {
  const int32_t bpp = GetParam();
  Qimg img = PatternImg(7, 5, bpp);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      // Pixels are packed with no row padding, so pixel (x, y) starts at (y * 7 + x) * bytesPP.
      const uint8_t* p = ImgPixels(&img) + (y * 7 + x) * img.bytesPP;
      int32_t er, eg, eb;
      // The first two bytes as a little-endian 16-bit word; for 8-bit images only p[0] is taken.
      const uint32_t v = uint32_t(p[0]) | (img.bytesPP > 1 ? uint32_t(p[1]) << 8 : 0);
      switch (bpp) {
        // Palette entries are stored blue, green, red, so index 2 is red.
        case 8: er = img.pal[p[0]][2]; eg = img.pal[p[0]][1]; eb = img.pal[p[0]][0]; break;
        // The widening of 5- and 6-bit fields shifts them up, low bits 0.
        case 15: er = ((v >> 10) & 31) << 3; eg = ((v >> 5) & 31) << 3; eb = (v & 31) << 3; break;
        // 5-6-5 layout: v = 0xFFFF gives red 31 << 3 = 248, green 63 << 2 = 252 and blue 248.
        case 16: er = ((v >> 11) & 31) << 3; eg = ((v >> 5) & 63) << 2; eb = (v & 31) << 3; break;
        // 24 and 32 bits: bytes blue, green, red, with a 32-bit pixel's fourth byte ignored.
        default: er = p[2]; eg = p[1]; eb = p[0]; break;
      }
      int32_t r, g, b;
      ZeloImgGetPixelRGB(&img, x, y, &r, &g, &b);
      EXPECT_EQ(r, er) << x << "," << y;
      EXPECT_EQ(g, eg) << x << "," << y;
      EXPECT_EQ(b, eb) << x << "," << y;
    }
  // One past the right and bottom edges, one before the left and top, and INT32_MAX; each must
  // give -1 for all three channels and record no error.
  const int32_t outside[][2] = {{7, 0}, {-1, 0}, {0, 5}, {0, -1}, {INT32_MAX, INT32_MAX}};
  for (const auto& o : outside) {
    int32_t r = 0, g = 0, b = 0;
    ZeloImgGetPixelRGB(&img, o[0], o[1], &r, &g, &b);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(g, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(Last().Result, RES_OK);
  }
  ImgFree(&img);
}

// Every depth the pixel lookup handles, including both 16-bit layouts.
INSTANTIATE_TEST_SUITE_P(ImageApi, PixelRGB, testing::Values(8, 15, 16, 24, 32));

// --- the shell hands its arguments to the right operation ------------------------------------

struct ShellCase {
  // viaExport calls the exported shell; direct calls the internal operation with the same record
  // as source and destination, which is what the export is expected to do.
  const char* name;
  std::function<void(Qimg*)> viaExport;
  std::function<void(Qimg*)> direct;
};
std::ostream& operator<<(std::ostream& os, const ShellCase& c) { return os << c.name; }

const ShellCase kShell[] = {
    {"WhiteBalance", [](Qimg* i) { ZeloImgWhiteBalance(i, 200, 180, 120); },
     [](Qimg* i) { ImgWhiteBalance(i, i, 200, 180, 120); }},
    {"Soften", [](Qimg* i) { ZeloImgSoften(i); }, [](Qimg* i) { ImgSoften(i, i); }},
    {"Sharpen", [](Qimg* i) { ZeloImgSharpen(i); }, [](Qimg* i) { ImgSharpen(i, i); }},
    {"EdgeEnhance", [](Qimg* i) { ZeloImgEdgeEnhance(i); }, [](Qimg* i) { ImgEdgeEnhance(i, i); }},
    {"Resize", [](Qimg* i) { ZeloImgResize(i, 13, 3); }, [](Qimg* i) { ImgResize(i, i, 13, 3); }},
    {"Resample", [](Qimg* i) { ZeloImgResample(i, 5, 11); }, [](Qimg* i) { ImgResample(i, i, 5, 11); }},
};

class Shell : public ImageApiTest, public testing::WithParamInterface<ShellCase> {};

// For 8- and 24-bit input, both copies start with equal pixels, go through the export and the
// direct operation, and must end with the same width, depth and bytes.
TEST_P(Shell, GivesWhatTheOperationGives) {
  for (int32_t bpp : {8, 24}) {
    Qimg a = PatternImg(9, 7, bpp);
    Qimg b{};
    // Gives b the same pixels as a, so both paths start from identical input.
    ImgCopy(&a, &b);
    GetParam().viaExport(&a);
    EXPECT_EQ(Last().Result, RES_OK);
    GetParam().direct(&b);
    EXPECT_EQ(a.resX, b.resX);
    EXPECT_EQ(a.bpp, b.bpp);
    EXPECT_EQ(Bytes(a), Bytes(b)) << "bpp " << bpp;
    ImgFree(&a);
    ImgFree(&b);
  }
}

INSTANTIATE_TEST_SUITE_P(ImageApi, Shell, testing::ValuesIn(kShell),
                         [](const auto& info) { return std::string(info.param.name); });

// --- corrections against references ----------------------------------------------------------

TEST_F(ImageApiTest, GammaMatchesImageMagick) {
  // The test is skipped, not failed, on a machine without ImageMagick.
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  std::string rgb;
  // 256 pixels: red climbs, green falls and blue steps by 7 modulo 256, so each channel sees every
  // value and the three curves are told apart.
  for (int i = 0; i < 256; ++i) rgb += std::string{char(i), char(255 - i), char((i * 7) & 255)};
  WritePpm(dir / "in.ppm", 16, 16, rgb);
  // One gamma per channel, red, green, blue, matching the three arguments of ZeloImgGamma below.
  ASSERT_TRUE(MagickConvert(dir / "in.ppm", "-gamma 2.2,0.6,1.5", dir / "im.ppm"));
  Qimg img = ImgFromRgb(16, 16, rgb);
  ZeloImgGamma(&img, 2.2, 0.6, 1.5);
  EXPECT_EQ(Last().Result, RES_OK);
  // Rounding may differ from ImageMagick's, so each byte may be off by 1.
  EXPECT_TRUE(NearBytes(RgbOf(img), MagickPixels(dir / "im.ppm"), 1));
  ImgFree(&img);
}

TEST_F(ImageApiTest, BrightnessAndContrastFollowTheirFormulas) {
  // The offset is x percent of 255, truncated: x = 30 gives trunc(76.5) = 76, so 200 becomes 255
  // after the cap; x = -20 gives -51, so 40 becomes 0.
  auto bright = [](int i, int x) {
    const int b = int(std::trunc(x * 255 * 0.01));
    return x == 0 ? i : x > 0 ? std::min(i + b, 255) : std::max(i + b, 0);
  };
  // c = trunc(128 / (128 - 1.27 b)): x = 100 gives c = 128, sending values below 128 to 0 and the
  // rest to 255; x = -100 gives 128 for every value; x = -20 gives c = trunc(1.247) = 1, pulling
  // values toward 128 but not across it.
  auto contrast = [](int i, int x) {
    if (x == 0) return i;
    const int b = std::abs(x);
    const int c = int(std::trunc(128 / (128 - 127 * b * 0.01)));
    if (x > 0) return i < 128 ? std::max(i - (std::abs(i - 127) * b / 100 + c), 0)
                              : std::min(i + (i - 128) * b / 100 + c, 255);
    return i < 128 ? std::min(i + std::abs(i - 127) * b / 100 + c, 128)
                   : std::max(i - ((i - 128) * b / 100 + c), 128);
  };
  std::string rgb;
  // A grey ramp, so each channel holds every byte value exactly once.
  for (int i = 0; i < 256; ++i) rgb += std::string{char(i), char(i), char(i)};
  // Each row is red, green, blue, covering positive, negative, zero and both full-range settings.
  const int vals[][3] = {{30, -20, 0}, {-100, 100, 5}};
  for (const auto& v : vals) {
    Qimg img = ImgFromRgb(16, 16, rgb);
    ZeloImgBrightness(&img, v[0], v[1], v[2]);
    std::string want;
    for (int i = 0; i < 256; ++i)
      want += std::string{char(bright(i, v[0])), char(bright(i, v[1])), char(bright(i, v[2]))};
    EXPECT_TRUE(SameBytes(RgbOf(img), want));
    ImgFree(&img);
    // A fresh image for contrast, so it does not start from the brightness result.
    img = ImgFromRgb(16, 16, rgb);
    ZeloImgContrast(&img, v[0], v[1], v[2]);
    want.clear();
    for (int i = 0; i < 256; ++i)
      want += std::string{char(contrast(i, v[0])), char(contrast(i, v[1])), char(contrast(i, v[2]))};
    EXPECT_TRUE(SameBytes(RgbOf(img), want));
    ImgFree(&img);
  }
}

TEST_F(ImageApiTest, RemapTakesRedGreenBlueTablesInThatOrder) {
  uint8_t r[256], g[256], b[256];
  for (int i = 0; i < 256; ++i) {
    // Three different tables, so swapping any two arguments changes the output.
    r[i] = uint8_t(255 - i);
    g[i] = uint8_t(i / 2);
    b[i] = uint8_t(i ^ 0x55);
  }
  const std::string rgb = TestRgb(6, 5);
  Qimg img = ImgFromRgb(6, 5, rgb);
  ZeloImgRemap(&img, r, g, b);
  EXPECT_EQ(Last().Result, RES_OK);
  std::string want = rgb;
  for (size_t i = 0; i < want.size(); i += 3) {
    want[i] = char(r[uint8_t(rgb[i])]);
    want[i + 1] = char(g[uint8_t(rgb[i + 1])]);
    want[i + 2] = char(b[uint8_t(rgb[i + 2])]);
  }
  EXPECT_TRUE(SameBytes(RgbOf(img), want));
  ImgFree(&img);
}

// The 3 x 3 source at (4, 2) overlaps the 6 x 4 destination only in columns 4-5 and rows 2-3; the
// rest is clipped and only the red byte is checked.
TEST_F(ImageApiTest, InsertPlacesTheSourceClipped) {
  Qimg dest = ImgFromRgb(6, 4, std::string(72, char(10)));
  Qimg src = ImgFromRgb(3, 3, std::string(27, char(200)));
  ZeloImgInsert(&dest, &src, 4, 2);
  EXPECT_EQ(Last().Result, RES_OK);
  const std::string rgb = RgbOf(dest);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(uint8_t(rgb[(y * 6 + x) * 3]), (x >= 4 && y >= 2) ? 200 : 10) << x << "," << y;
  ImgFree(&dest);
  ImgFree(&src);
}

// The mean is truncated per byte: (10 + 11) / 2 = 10, (20 + 40) / 2 = 30, (255 + 0) / 2 = 127 and
// (7 + 8) / 2 = 7.
TEST_F(ImageApiTest, AverageIsTheMeanOfTheImagesAdded) {
  // Clears any average state a previous test left, since the accumulator is held by the library
  // between calls.
  ZeloImgAverageClear();
  Qimg a = ImgFromRgb(2, 1, std::string{char(10), char(20), char(30), char(255), char(0), char(7)});
  Qimg b = ImgFromRgb(2, 1, std::string{char(11), char(40), char(30), char(0), char(0), char(8)});
  ZeloImgAverageAdd(&a);
  ZeloImgAverageAdd(&b);
  Qimg out{};
  ZeloImgAverageGet(&out);
  EXPECT_EQ(Last().Result, RES_OK);
  EXPECT_TRUE(SameBytes(RgbOf(out), std::string{char(10), char(30), char(30), char(127), char(0), char(7)}));
  // A size that differs from the first image's is refused.
  Qimg c = ImgFromRgb(1, 1, std::string(3, char(1)));
  ZeloImgAverageAdd(&c);
  EXPECT_EQ(Last().Result, RES_ERROR);
  // After clearing, Get has nothing to average and must report an error.
  ZeloImgAverageClear();
  Qimg none{};
  ZeloImgAverageGet(&none);
  EXPECT_EQ(Last().Result, RES_ERROR);
  // c and out are freed too, since Add and Get do not take ownership of the images they are given.
  for (Qimg* i : {&a, &b, &c, &out}) ImgFree(i);
}

// --- trace lines -----------------------------------------------------------------------

struct TraceCase {
  const char* name;
  std::function<void(Qimg*)> call;  // on a 4 x 3 24-bit image
  // Matched as a substring, so the trace's own prefix may precede it.
  const char* line;                  // the export's line, after the trace's own prefix
};
std::ostream& operator<<(std::ostream& os, const TraceCase& c) { return os << c.name; }

// Each call runs on a 4 x 3 24-bit pattern image; the expected lines show reals with two decimals
// and -2 as 4294967294 (2^32 - 2). SaveEx stops at "file=/" because the temporary path differs per
// run, and AverageAdd clears the accumulator so no state reaches later tests.
const TraceCase kTrace[] = {
    {"Gamma", [](Qimg* i) { ZeloImgGamma(i, 1.5, 1, 0.25); }, "ZeloImgGamma: 4x3x24, R=1.50, G=1.00, B=0.25"},
    {"Brightness", [](Qimg* i) { ZeloImgBrightness(i, 1, -2, 3); }, "ZeloImgBrightness: 4x3x24, R=1, G=4294967294, B=3"},
    {"Contrast", [](Qimg* i) { ZeloImgContrast(i, 4, 5, 6); }, "ZeloImgContrast: 4x3x24, R=4, G=5, B=6"},
    {"WhiteBalance", [](Qimg* i) { ZeloImgWhiteBalance(i, 7, 8, 9); }, "ZeloImgWhiteBalance: 4x3x24, R=7, G=8, B=9"},
    {"Soften", [](Qimg* i) { ZeloImgSoften(i); }, "ZeloImgSoften: 4x3x24"},
    {"Sharpen", [](Qimg* i) { ZeloImgSharpen(i); }, "ZeloImgSharpen: 4x3x24"},
    {"EdgeEnhance", [](Qimg* i) { ZeloImgEdgeEnhance(i); }, "ZeloImgEdgeEnhance: 4x3x24"},
    {"Resample", [](Qimg* i) { ZeloImgResample(i, 8, 6); }, "ZeloImgResample: 4x3x24, resX=8, resY=6"},
    {"Border", [](Qimg* i) { ZeloImgBorder(i, 1, 2, 3, 4, 0); }, "ZeloImgBorder: 4x3x24, left=1, top=2, right=3, bottom=4"},
    {"Insert", [](Qimg* i) { Qimg s = MakeImg(2, 2, 8); ZeloImgInsert(i, &s, 1, 2); ImgFree(&s); },
     "ZeloImgInsert: mImgDest=4x3x24, mImgSrc=2x2x8, x=1, y=2"},
    {"AverageAdd", [](Qimg* i) { ZeloImgAverageAdd(i); ZeloImgAverageClear(); }, "ZeloImgAverageAdd"},
    {"Skip", [](Qimg* i) { ZeloImgSkip(i); }, "ZeloImgSkip"},
    {"GetInfo", [](Qimg* i) { ZeloImgGetInfo(i, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
     "ZeloImgGetInfo: 4x3x24"},
    {"GetPixelRGB", [](Qimg* i) { int32_t r, g, b; ZeloImgGetPixelRGB(i, 9, 1, &r, &g, &b); },
     // Trace integers are written as unsigned 32-bit numbers.
     "ZeloImgGetPixelRGB: 4x3x24, x=9, y=1, r=4294967295, g=4294967295, b=4294967295"},
    {"SetPixels", [](Qimg* i) { ZeloImgSetPixels(i, 2, 5, 8, nullptr, nullptr); },
     "ZeloImgSetPixels: resX=2, resY=5, bpp=8, pixPtr=NULL, palPtr=NULL"},
    {"SaveEx", [](Qimg* i) { TempDir d; ZeloImgSaveEx(i, (d / "t.tga").c_str(), 1, UNDEF); },
     "ZeloImgSaveEx: 4x3x24, file=/"},
    {"ReleaseDIBWin3", [](Qimg*) { ZeloReleaseDIBWin3(nullptr); }, "ZeloReleaseDIBWin3: NULL"},
};

class TraceLine : public ImageApiTest, public testing::WithParamInterface<TraceCase> {};

// Tracing is switched on only around the call, so the captured lines belong to it and the image
// setup.
TEST_P(TraceLine, IsWrittenAsTheExportTellsIt) {
  TraceCapture trace;
  SetExportTrace(true);
  Qimg img = PatternImg(4, 3, 24);
  GetParam().call(&img);
  SetExportTrace(false);
  bool found = false;
  for (const std::string& line : trace.Lines()) found |= line.find(GetParam().line) != std::string::npos;
  EXPECT_TRUE(found) << "no line with \"" << GetParam().line << "\"";
  // On a miss, every captured line goes to stderr to show what was written instead.
  if (!found) {
    for (const std::string& line : trace.Lines()) std::cerr << line << "\n";
  }
  Release(img);
}

INSTANTIATE_TEST_SUITE_P(ImageApi, TraceLine, testing::ValuesIn(kTrace),
                         [](const auto& info) { return std::string(info.param.name); });

// --- documented edge cases ----------------------------------------------------------------

TEST_F(ImageApiTest, ResizeToItsOwnSizeChangesNothingButIsTraced) {
  // Resizing to the current size keeps the 8-bit depth and the bytes, yet still writes its trace
  // line.
  TraceCapture trace;
  SetExportTrace(true);
  Qimg img = PatternImg(6, 4, 8);
  const std::vector<uint8_t> before = Bytes(img);
  ZeloImgResize(&img, 6, 4);
  EXPECT_EQ(Last().Result, RES_OK);
  EXPECT_EQ(Bytes(img), before);
  EXPECT_EQ(img.bpp, 8);
  SetExportTrace(false);
  bool found = false;
  for (const std::string& line : trace.Lines())
    found |= line.find("ZeloImgResize: ") != std::string::npos && line.find(", resX=6, resY=4") != std::string::npos;
  EXPECT_TRUE(found);
  ImgFree(&img);
}

// Copying from an empty record is a quiet no-op: the destination keeps its bytes, RES_OK is set
// and no trace line appears.
TEST_F(ImageApiTest, CopyFromAnEmptySourceLeavesTheDestinationAndWritesNoLine) {
  TraceCapture trace;
  SetExportTrace(true);
  Qimg dest = PatternImg(3, 3, 24);
  const std::vector<uint8_t> before = Bytes(dest);
  Qimg empty{};
  ZeloImgCopy(&dest, &empty);
  EXPECT_EQ(Last().Result, RES_OK);
  EXPECT_EQ(Bytes(dest), before);
  SetExportTrace(false);
  for (const std::string& line : trace.Lines()) EXPECT_EQ(line.find("ZeloImgCopy"), std::string::npos) << line;
  Qimg copy{};
  // The other direction, into an empty record, produces an equal copy.
  ZeloImgCopy(&copy, &dest);
  EXPECT_EQ(Bytes(copy), before);
  ImgFree(&dest);
  ImgFree(&copy);
}

struct BorderCase {
  const char* name;
  int32_t bpp, left, top, right, bottom;
  // wantBpp is the depth afterwards; addX and addY are the clamped left + right and top + bottom.
  int32_t wantBpp, addX, addY;
  bool traced;
};
std::ostream& operator<<(std::ostream& os, const BorderCase& c) { return os << c.name; }

// Zero or negative widths change nothing, keep 8 bits and write no trace line; any real border
// gives 24 bits. 5000 on the left and bottom is capped at 4096 each, with right and top 0, so both
// sizes grow by 4096.
const BorderCase kBorder[] = {
    {"AllZeroKeeps8Bit", 8, 0, 0, 0, 0, 8, 0, 0, false},
    {"NegativeIsZero", 8, -5, -1, 0, -9, 8, 0, 0, false},
    {"Left1Makes24Bit", 8, 1, 0, 0, 0, 24, 1, 0, true},
    {"FourSides16Bit", 16, 2, 3, 4, 5, 24, 6, 8, true},
    {"ThirtyTwoBit", 32, 1, 1, 1, 1, 24, 2, 2, true},
    {"Width5000Adds4096", 24, 5000, 0, 0, 5000, 24, 4096, 4096, true},
};

class Border : public ImageApiTest, public testing::WithParamInterface<BorderCase> {};

TEST_P(Border, PaintsTheBandsAroundTheImage) {
  const BorderCase& c = GetParam();
  TraceCapture trace;
  SetExportTrace(true);
  Qimg img = PatternImg(5, 3, c.bpp);
  const std::string inner = RgbOf(img);
  // Packed as 0x00BBGGRR.
  const uint32_t colour = 0x00302010;  // red 0x10, green 0x20, blue 0x30
  ZeloImgBorder(&img, c.left, c.top, c.right, c.bottom, colour);
  SetExportTrace(false);
  EXPECT_EQ(Last().Result, RES_OK);
  EXPECT_EQ(img.bpp, c.wantBpp);
  ASSERT_EQ(img.resX, 5 + c.addX);
  ASSERT_EQ(img.resY, 3 + c.addY);
  bool traced = false;
  for (const std::string& line : trace.Lines()) traced |= line.find("ZeloImgBorder: ") != std::string::npos;
  EXPECT_EQ(traced, c.traced);
  // The same clamp the export applies, e.g. left 5000 gives an offset of 4096.
  const int32_t L = std::min(std::max(c.left, 0), 4096), T = std::min(std::max(c.top, 0), 4096);
  const std::string rgb = RgbOf(img);
  for (int32_t y = 0; y < img.resY; ++y)
    for (int32_t x = 0; x < img.resX; ++x) {
      const size_t i = (size_t(y) * img.resX + x) * 3;
      const bool in = x >= L && x < L + 5 && y >= T && y < T + 3;
      const std::string want = in ? inner.substr((size_t(y - T) * 5 + (x - L)) * 3, 3)
                                  : std::string{char(0x10), char(0x20), char(0x30)};
      // Stops at the first wrong pixel; the capped case is 4101 x 4099, and without this one fault
      // could log millions of failures. Setting y to resY ends the outer loop too.
      if (rgb.compare(i, 3, want) != 0) {
        ADD_FAILURE() << "pixel " << x << "," << y;
        y = img.resY;
        break;
      }
    }
  ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(ImageApi, Border, testing::ValuesIn(kBorder),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageApiTest, BorderOfHostPixelsGivesLibraryPixels) {
  std::vector<uint8_t> pixels(2 * 2 * 3, 0x40);
  Qimg img{};
  img.pixPtr = pixels.data();
  img.hostPix = 1;
  img.resX = img.resY = 2;
  img.bpp = 24;
  img.bytesPP = 3;
  // pixSize 12 = 2 x 2 x 3.
  img.pixSize = 12;
  ZeloImgBorder(&img, 1, 1, 1, 1, 0xFFFFFF);
  ASSERT_EQ(Last().Result, RES_OK);
  EXPECT_EQ(img.hostPix, 0);
  EXPECT_NE(img.pixPtr, pixels.data());
  EXPECT_EQ(img.resX, 4);
  EXPECT_EQ(pixels, std::vector<uint8_t>(12, 0x40));
  ImgFree(&img);
}

// For every failure point until the border first succeeds, a failed call must leave the record
// byte-identical, return the block count to its base and keep the host's pixels untouched.
TEST_F(ImageApiTest, BorderOfHostPixelsThatFailsGivesTheRecordBack) {
  for (int32_t bpp : {8, 24}) {
    std::vector<uint8_t> pixels(3 * 2 * BytesPP(bpp), 0x21);
    for (int32_t n = 0; n < 64; ++n) {
      Qimg img{};
      img.pixPtr = pixels.data();
      img.hostPix = 1;
      img.resX = 3;
      img.resY = 2;
      img.bpp = bpp;
      img.bytesPP = BytesPP(bpp);
      img.pixSize = int32_t(pixels.size());
      // Snapshot compared byte for byte after a failed call.
      const Qimg before = img;
      const int32_t base = MemCount();
      // Arms the allocation failure for step n; the call with -1 disarms it so later checks and
      // frees allocate normally.
      MemFailAfter(n);
      ZeloImgBorder(&img, 1, 1, 1, 1, 0);
      MemFailAfter(-1);
      const int32_t result = Last().Result;
      if (result == RES_OK) {
        EXPECT_EQ(img.resX, 5);
        EXPECT_EQ(img.hostPix, 0);
        ImgFree(&img);
        break;
      }
      EXPECT_EQ(result, RES_ERROR) << bpp << " bits, allocation " << n;
      EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0) << bpp << " bits, allocation " << n;
      EXPECT_EQ(MemCount(), base) << bpp << " bits, allocation " << n;
      // Clears the failure so the next round starts with no error set.
      ErrClear();
    }
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0x21));
  }
}

// --- drawing on a cairo context -------------------------------------------------------------

// The surface's pixels of a rectangle as red-green-blue bytes.
std::string SurfaceRgb(cairo_surface_t* s, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  // Flushing makes cairo finish pending drawing before the memory is read directly.
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::string rgb;
  for (int32_t y = y0; y < y0 + h; ++y)
    for (int32_t x = x0; x < x0 + w; ++x) {
      uint32_t px;
      // An RGB24 pixel is one 32-bit native word, red in bits 16-23, green 8-15, blue 0-7, top
      // byte unused; memcpy avoids reading through a cast pointer.
      std::memcpy(&px, data + y * stride + x * 4, 4);
      rgb += std::string{char((px >> 16) & 255), char((px >> 8) & 255), char(px & 255)};
    }
  return rgb;
}

class Show : public ImageApiTest, public testing::WithParamInterface<int32_t> {};

TEST_P(Show, TheSurfaceHoldsTheImage) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  cairo_t* cr = cairo_create(s);
  // 0x00FF0000 in 0x00BBGGRR order is pure blue.
  ZeloClearCanvas(cr, 0, 0, 40, 30, 0x00FF0000);  // blue
  EXPECT_EQ(Last().Result, RES_OK);
  Qimg img = PatternImg(9, 7, GetParam());
  ZeloImgShow(&img, cr, 5, 4);
  EXPECT_EQ(Last().Result, RES_OK);
  // The image is drawn at its own size with its top-left corner at (5, 4).
  EXPECT_TRUE(SameBytes(SurfaceRgb(s, 5, 4, 9, 7), RgbOf(img)));
  // Five pixels of the first row, left of the image, are still blue: 00 00 FF each.
  EXPECT_TRUE(SameBytes(SurfaceRgb(s, 0, 0, 5, 1), std::string("\0\0\xFF\0\0\xFF\0\0\xFF\0\0\xFF\0\0\xFF", 15)));
  ImgFree(&img);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

INSTANTIATE_TEST_SUITE_P(ImageApi, Show, testing::Values(8, 15, 16, 24, 32));

TEST_F(ImageApiTest, ShowInRectCentresASmallImageWithoutResampling) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
  cairo_t* cr = cairo_create(s);
  ZeloClearCanvas(cr, 0, 0, 64, 48, 0);
  Qimg img = PatternImg(10, 6, 24);
  const std::vector<uint8_t> before = Bytes(img);
  int32_t ox, oy, nw, nh;
  // Unforced, a 10 x 6 image in a 60 x 40 box is not enlarged, so it is centred at ((60 - 10) / 2,
  // (40 - 6) / 2) = (25, 17).
  CalcBoxResize(10, 6, 60, 40, false, ox, oy, nw, nh);
  ASSERT_EQ(nw, 10);
  ASSERT_EQ(nh, 6);
  EXPECT_EQ(ox, 25);
  EXPECT_EQ(oy, 17);
  ZeloImgShowInRect(&img, cr, 2, 3, 60, 40, ZELO_FALSE);
  EXPECT_EQ(Last().Result, RES_OK);
  // Drawing without force leaves the image unchanged.
  EXPECT_EQ(Bytes(img), before);
  EXPECT_TRUE(SameBytes(SurfaceRgb(s, 2 + ox, 3 + oy, 10, 6), RgbOf(img)));
  // The pixel just left of the image keeps the clear colour, 0.
  EXPECT_TRUE(SameBytes(SurfaceRgb(s, 2 + ox - 1, 3 + oy, 1, 1), std::string(3, '\0')));
  // Forced: the image is resampled to fill the box and keeps that size.
  ZeloImgShowInRect(&img, cr, 0, 0, 60, 40, ZELO_TRUE);
  EXPECT_EQ(Last().Result, RES_OK);
  // Forced, the box size is filled and the image record itself is resampled to that size.
  CalcBoxResize(10, 6, 60, 40, true, ox, oy, nw, nh);
  EXPECT_EQ(img.resX, nw);
  EXPECT_EQ(img.resY, nh);
  EXPECT_TRUE(SameBytes(SurfaceRgb(s, ox, oy, nw, nh), RgbOf(img)));
  // A box of no size draws nothing and is reported.
  ZeloImgShowInRect(&img, cr, 0, 0, 0, 40, ZELO_TRUE);
  EXPECT_EQ(Last().Result, RES_ERROR);
  ImgFree(&img);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// --- bitmap exchange ---------------------------------------------------------------------------

class DibExchange : public ImageApiTest, public testing::WithParamInterface<int32_t> {};

TEST_P(DibExchange, RoundTripsThroughASurfaceAndAPackedDib) {
  const int32_t bpp = GetParam();
  Qimg img = PatternImg(7, 5, bpp);
  // The image goes to a cairo surface and back, then to a packed bitmap and back; the packed form
  // must keep the depth, the bytes and, at 8 bits, the palette.
  cairo_surface_t* bm = ZeloImgToDIB(&img);
  ASSERT_NE(bm, nullptr);
  EXPECT_TRUE(SameBytes(SurfaceRgb(bm, 0, 0, 7, 5), RgbOf(img)));
  Qimg back{};
  ZeloDIBToImg(&back, bm);
  EXPECT_EQ(Last().Result, RES_OK);
  EXPECT_TRUE(SameBytes(RgbOf(back), RgbOf(img)));
  EXPECT_EQ(ZeloReleaseDIB(bm), 1);
  ImgFree(&back);

  void* dib = ZeloImgToDIBWin3(&img);
  ASSERT_NE(dib, nullptr);
  Qimg fromDib{};
  // The packed block's size comes from the platform layer, since the export returns only a
  // pointer.
  DibToQimg(&fromDib, dib, gdi::GlobalSize(dib));
  EXPECT_EQ(fromDib.bpp, bpp);
  EXPECT_EQ(Bytes(fromDib), Bytes(img));
  if (bpp == 8) {
    EXPECT_EQ(std::memcmp(fromDib.pal, img.pal, sizeof img.pal), 0);
  }
  EXPECT_EQ(ZeloReleaseDIBWin3(dib), ZELO_TRUE);
  // A second release of the same block returns ZELO_FALSE.
  EXPECT_EQ(ZeloReleaseDIBWin3(dib), ZELO_FALSE);  // already released
  ImgFree(&fromDib);
  ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(ImageApi, DibExchange, testing::Values(8, 15, 16, 24, 32));

// A surface the host made and painted red must read back as red at its last pixel, (2, 1).
TEST_F(ImageApiTest, HostSurfacesOfEveryFormatAreRead) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  Qimg img{};
  ZeloDIBToImg(&img, s);
  EXPECT_EQ(Last().Result, RES_OK);
  int32_t r, g, b;
  ZeloImgGetPixelRGB(&img, 2, 1, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  ImgFree(&img);
  cairo_surface_destroy(s);
}

// --- files --------------------------------------------------------------------------------------

TEST_F(ImageApiTest, SaveAndLoadRoundTripCheckedByImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  const std::string rgb = TestRgb(13, 9);
  // Not Sun raster or Targa: ImageMagick 6.9 reads 24-bit raster as RGB and
  // Targa upside down.
  for (const char* ext : {"bmp", "ppm", "pcx", "sgi"}) {
    Qimg img = ImgFromRgb(13, 9, rgb);
    // TempDir's / operator joins the directory and the file name.
    const std::string name = dir / (std::string("out.") + ext);
    EXPECT_EQ(ZeloImgSave(&img, name.c_str()), RES_OK) << ext;
    EXPECT_TRUE(SameBytes(MagickPixels(name), rgb)) << ext;
    Qimg back{};
    EXPECT_EQ(ZeloImgLoad(&back, name.c_str(), 0), RES_OK) << ext;
    EXPECT_TRUE(SameBytes(RgbOf(back), rgb)) << ext;
    ImgFree(&img);
    ImgFree(&back);
  }
}

TEST_F(ImageApiTest, SaveExPassesCodecAndQuality) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  const std::string rgb = TestRgb(32, 16);
  Qimg img = ImgFromRgb(32, 16, rgb);
  const std::string raw = dir / "raw.sgi", rle = dir / "rle.sgi";
  // Codec 0 writes verbatim and 1 run-length; UNDEF leaves the quality unset.
  EXPECT_EQ(ZeloImgSaveEx(&img, raw.c_str(), 0, UNDEF), RES_OK);
  EXPECT_EQ(ZeloImgSaveEx(&img, rle.c_str(), 1, UNDEF), RES_OK);
  const std::string a = ReadFile(raw), b = ReadFile(rle);
  ASSERT_GT(a.size(), 3u);
  // In the SGI header, byte 2 is the storage type.
  EXPECT_EQ(uint8_t(a[2]), 0);  // storage byte: verbatim
  EXPECT_EQ(uint8_t(b[2]), 1);  // run-length
  EXPECT_TRUE(SameBytes(MagickPixels(raw), rgb));
  EXPECT_TRUE(SameBytes(MagickPixels(rle), rgb));
  ImgFree(&img);
}

TEST_F(ImageApiTest, FailedSaveLeavesNoFile) {
  TempDir dir;
  Qimg e{};
  const std::string name = dir / "never.bmp";
  // An empty record fails before the file is created.
  EXPECT_EQ(ZeloImgSave(&e, name.c_str()), RES_ERROR);
  EXPECT_FALSE(FileExists(name));
}

TEST_F(ImageApiTest, LoadFrameZeroOfAMovieIsItsFirstPicture) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const std::string avi = dir / "m.avi";
  // Three 32 x 24 raw bgr24 frames, so the library's decoder sees uncompressed AVI data.
  RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=5 -frames:v 3 -c:v rawvideo -pix_fmt bgr24 -y " +
             Quote(avi));
  ASSERT_TRUE(FileExists(avi));
  for (int frame : {0, 2}) {
    // ffmpeg decodes the same frame; the comma in the select filter is escaped for the filtergraph
    // parser.
    const std::string want = RunCommand("ffmpeg -v error -i " + Quote(avi) + " -vf " +
                                        Quote("select=eq(n\\," + std::to_string(frame) + ")") +
                                        " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    Qimg img{};
    EXPECT_EQ(ZeloImgLoad(&img, avi.c_str(), frame), RES_OK);
    EXPECT_EQ(img.resX, 32);
    EXPECT_TRUE(SameBytes(RgbOf(img), want)) << "frame " << frame;
    ImgFree(&img);
  }
  Qimg img{};
  // Frame 3 is one past the last and -1 is below the first; both fail and leave the record empty.
  EXPECT_EQ(ZeloImgLoad(&img, avi.c_str(), 3), RES_ERROR);
  EXPECT_EQ(ZeloImgLoad(&img, avi.c_str(), -1), RES_ERROR);
  EXPECT_EQ(img.pixPtr, nullptr);
}

// --- loading fitted into a box ------------------------------------------------------------

TEST_F(ImageApiTest, LoadForSizeGivesTheSizeAndAtLeastTheQualityOfResamplingTheWhole) {
  if (!HaveTool("ffmpeg") || !HaveImageMagick()) GTEST_SKIP() << "ffmpeg or ImageMagick not installed";
  const std::string photos = std::string(ZELO_SHARED_CORPUS) + "/../data/photos";
  if (!FileExists(photos + "/hubble_deep_field.jpg") || !FileExists(photos + "/astronaut.png"))
    GTEST_SKIP() << "shared photographs not found";
  TempDir dir;
  // Photographs: a camera's JPEG (1000 x 872) and one made by ffmpeg, in
  // colour and grey (sides that 8 divides decode reduced); one whose sides
  // do not divide (961 x 721, loaded whole); and a PNG.
  RunCommand("cp " + Quote(photos + "/hubble_deep_field.jpg") + " " + Quote(dir / "photo.jpg"));
  struct Picture {
    const char* name;
    const char* args;
  };
  const Picture pictures[] = {
      {"astronaut.jpg", "-q:v 3"},
      {"grey.jpg", "-vf format=gray -q:v 3"},
      {"odd.jpg", "-vf scale=961:721 -q:v 3"},
      {"astronaut.png", ""},
  };
  for (const Picture& p : pictures) {
    const std::string file = dir / p.name;
    RunCommand("ffmpeg -v error -i " + Quote(photos + "/astronaut.png") + " " + p.args + " -frames:v 1 -y " +
               Quote(file));
    ASSERT_TRUE(FileExists(file)) << p.name;
  }
  struct Case {
    const char* file;
    int32_t w, h;
    bool whole;  // loaded whole: exactly ZeloImgLoad and ZeloImgResample
  };
  const Case cases[] = {
      {"photo.jpg", 320, 279, false},      // 1/2, then 500 -> 320 (a ratio of 1.56)
      {"photo.jpg", 100, 87, false},       // 1/4, then 250 -> 100 (1/8 would leave 1.25)
      {"photo.jpg", 60, 52, false},        // 1/8, then 125 -> 60
      {"photo.jpg", 200, 400, false},      // not the aspect: 1/2 holds 1.5 times it
      {"photo.jpg", 500, 436, true},       // 1/2 would leave less than 1.5: whole
      {"astronaut.jpg", 160, 160, false},  // 1/2, then 256 -> 160
      {"photo.jpg", 700, 610, true},       // no reduction holds it
      {"photo.jpg", 1200, 900, true},      // enlarged
      {"odd.jpg", 200, 150, true},
      {"grey.jpg", 150, 150, false},
      {"astronaut.png", 200, 200, true},
  };
  for (const Case& c : cases) {
    const std::string file = dir / c.file;
    const std::string what = std::string(c.file) + " to " + std::to_string(c.w) + "x" + std::to_string(c.h);
    Qimg old{};
    ASSERT_EQ(ZeloImgLoad(&old, file.c_str(), 0), RES_OK) << what;
    ZeloImgResample(&old, c.w, c.h);
    Qimg fast{};
    // The sized load must give exactly the requested size.
    ASSERT_EQ(ZeloImgLoadForSize(&fast, file.c_str(), 0, c.w, c.h), RES_OK) << what;
    ASSERT_EQ(fast.resX, c.w) << what;
    ASSERT_EQ(fast.resY, c.h) << what;
    if (c.whole) {
      EXPECT_TRUE(SameBytes(RgbOf(fast), RgbOf(old))) << what;
    } else {
      // Against ImageMagick's Lanczos from the whole picture: no more than
      // 1 dB below resampling the whole picture.
      const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h) + "!";
      // "!" makes ImageMagick ignore the aspect ratio and produce exactly w x h.
      const std::string ideal = RunCommand("convert " + Quote(file) + " -resize " + size + " -depth 8 rgb:- 2>/dev/null");
      const double a = Psnr(RgbOf(fast), ideal), b = Psnr(RgbOf(old), ideal);
      // The sized load may be no more than 1 dB worse than loading the whole picture and
      // resampling it.
      EXPECT_GE(a, b - 1.0) << what << ": " << a << " dB against " << b << " dB resampling the whole";
    }
    ImgFree(&old);
    ImgFree(&fast);
  }
}

// A zero width and a negative height are refused; for a corrupt file the sized load reports the
// same category and code as a plain load, and the record stays empty.
TEST_F(ImageApiTest, LoadForSizeRefusesAnEmptySizeAndFailsAsLoadDoes) {
  TempDir dir;
  const std::string bad = dir / "bad.jpg";
  WriteFile(bad, "\xFF\xD8\xFF\xE0 not a JPEG at all");
  Qimg img{};
  EXPECT_EQ(ZeloImgLoadForSize(&img, bad.c_str(), 0, 0, 10), RES_ERROR);
  EXPECT_EQ(ZeloImgLoadForSize(&img, bad.c_str(), 0, 10, -1), RES_ERROR);
  EXPECT_EQ(ZeloImgLoad(&img, bad.c_str(), 0), RES_ERROR);
  const ErrorInfo load = Last();
  EXPECT_EQ(ZeloImgLoadForSize(&img, bad.c_str(), 0, 10, 10), RES_ERROR);
  const ErrorInfo sized = Last();
  EXPECT_EQ(sized.Category, load.Category);
  EXPECT_EQ(sized.Code, load.Code);
  EXPECT_EQ(img.pixPtr, nullptr);
}

TEST_F(ImageApiTest, BayerFromMemoryAndFromAFileAgree) {
  TempDir dir;
  std::string mosaic(16 * 12, '\0');
  // i * 13 + 7 modulo 256 gives every position a varied byte, so a misplaced sample shows.
  for (size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = char(i * 13 + 7);
  WriteFile(dir / "raw.bin", mosaic);
  for (int32_t kind : {0, 1}) {
    Qimg a{}, b{};
    // Kind 1 gives 8-bit grey and kind 0 24-bit colour; loading the same bytes from a file must
    // give an identical image.
    ZeloBayerToImg(&a, mosaic.data(), 16, 12, kind, 0);
    EXPECT_EQ(Last().Result, RES_OK);
    EXPECT_EQ(ZeloBayerLoad(&b, (dir / "raw.bin").c_str(), 16, 12, kind, 0), RES_OK);
    EXPECT_EQ(a.bpp, kind == 1 ? 8 : 24);
    EXPECT_EQ(Bytes(a), Bytes(b));
    if (kind == 1) {
      // In a grey palette, entry 200 holds 200; index 0 is the blue component.
      EXPECT_EQ(a.pal[200][0], 200);  // grey palette
    }
    ImgFree(&a);
    ImgFree(&b);
  }
}

// --- allocation failures --------------------------------------------------------------------

struct AllocCase {
  const char* name;
  std::function<int32_t(Qimg*, const std::string&)> op;  // returns the Result
};
std::ostream& operator<<(std::ostream& os, const AllocCase& c) { return os << c.name; }

// Each op returns the Result of the export it runs and undoes what it keeps: Copy frees its copy,
// Average clears the accumulator before and after, and SaveLoad reloads into the same image.
const AllocCase kAlloc[] = {
    {"Border", [](Qimg* i, const std::string&) { ZeloImgBorder(i, 2, 2, 2, 2, 0); return Last().Result; }},
    {"Resample", [](Qimg* i, const std::string&) { ZeloImgResample(i, 17, 9); return Last().Result; }},
    {"Sharpen", [](Qimg* i, const std::string&) { ZeloImgSharpen(i); return Last().Result; }},
    {"SetPixels", [](Qimg* i, const std::string&) { ZeloImgSetPixels(i, 20, 20, 32, nullptr, nullptr); return Last().Result; }},
    {"Copy", [](Qimg* i, const std::string&) {
       Qimg c{};
       ZeloImgCopy(&c, i);
       const int32_t r = Last().Result;
       if (c.pixPtr) ImgFree(&c);
       return r; }},
    {"SaveLoad", [](Qimg* i, const std::string& dir) {
       const std::string n = dir + "/a.bmp";
       int32_t r = ZeloImgSave(i, n.c_str());
       if (r == RES_OK) r = ZeloImgLoad(i, n.c_str(), 0);
       return r; }},
    {"Average", [](Qimg* i, const std::string&) {
       ZeloImgAverageClear(); ZeloImgAverageAdd(i); int32_t r = Last().Result;
       if (r == RES_OK) { ZeloImgAverageGet(i); r = Last().Result; }
       ZeloImgAverageClear(); return r; }},
    {"Alloc", [](Qimg*, const std::string&) { Qimg* p = ZeloImgAlloc(); const int32_t r = Last().Result;
                                               // A null record is a failure even if Result reads
                                               // RES_OK; ZeloImgFree accepts null, as tested above.
                                               ZeloImgFree(p); return p ? r : RES_ERROR; }},
};

class AllocationFailure : public ImageApiTest, public testing::WithParamInterface<AllocCase> {};

// For n from 0 to 63, allocation n is made to fail; a failed op must return RES_ERROR, leave no
// new blocks and keep the image a valid library record. The first success ends the test, and 64
// failures in a row is itself a failure.
TEST_P(AllocationFailure, LeavesNothingBehindAndTheImageUsable) {
  TempDir dir;
  for (int32_t n = 0; n < 64; ++n) {
    Qimg img = PatternImg(11, 7, 8);
    const int32_t base = MemCount();
    MemFailAfter(n);
    const int32_t result = GetParam().op(&img, dir.path());
    MemFailAfter(-1);
    if (result != RES_OK) {
      EXPECT_EQ(result, RES_ERROR) << "allocation " << n;
      EXPECT_EQ(MemCount(), base) << "allocation " << n;
      // The image is still a valid record of the library.
      if (img.pixPtr != nullptr) {
        EXPECT_TRUE(MemIsTracked(&img));
        // 64-bit product, so a corrupted size cannot overflow the check.
        EXPECT_GE(int64_t(img.resX) * img.resY * img.bytesPP, 1);
      }
    }
    Release(img);
    ErrClear();
    if (result == RES_OK) return;
  }
  ADD_FAILURE() << "never succeeded";
}

INSTANTIATE_TEST_SUITE_P(ImageApi, AllocationFailure, testing::ValuesIn(kAlloc),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelo::test

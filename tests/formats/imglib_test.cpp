// TIFF, PNG, JPEG and XPM through the image library: round trips for every
// writer option, read back here and by independent tools (ImageMagick,
// tiffinfo, pngcheck, djpeg); the reader's choices for variants; hostile
// headers and cut files; the tag reader.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ff_jpg.h"
#include "formats/ff_png.h"
#include "formats/ff_tif.h"
#include "formats/ff_xpm.h"
#include "formats/ffbasic.h"
#include "foundation/trace.h"
#include "support/format_files.h"
#include "support/psnr.h"
#include "support/trace_capture.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

using test::ErrPair;
using test::kNoError;
using test::LoadWith;
using test::Psnr;
using test::RunCommand;

using Loader = void (*)(const std::string&, Qimg*);
using Saver = void (*)(const std::string&, Qimg*);

// A smooth picture with detail (what JPEG is made for), red-green-blue.
std::string Smooth(int32_t w, int32_t h) {
  // The buffer holds w x h pixels in rows from the top, three bytes each in red, green, blue
  // order; the size_t cast keeps the product from overflowing int for large pictures.
  std::string rgb(size_t(w) * h * 3, '\0');
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The byte offset of pixel (x, y): for w = 100, pixel (2, 1) starts at (1 x 100 + 2) x 3 =
      // 306.
      const size_t i = (size_t(y) * w + x) * 3;
      // Red depends on x alone and stays within 28..228, so the char conversion never wraps; one
      // period spans about 56 pixels.
      rgb[i] = char(128 + 100 * std::sin(x / 9.0));
      // Green depends on y alone, within 28..228 and with a period of about 44 rows, so columns
      // and rows carry different detail.
      rgb[i + 1] = char(128 + 100 * std::cos(y / 7.0));
      // Blue varies along the diagonal, within 38..218, so all three channels differ from each
      // other at most pixels.
      rgb[i + 2] = char(128 + 90 * std::sin((x + y) / 11.0));
    }
  return rgb;
}

// An 8-bit picture with a palette of distinct colours.
Qimg Palette8(int32_t w, int32_t h) {
  // The picture's contents and palette come from test::PatternImg at 8 bits per pixel.
  Qimg img = test::PatternImg(w, h, 8);
  return img;
}

// Runs a writer and returns the error it left.
ErrPair SaveWith(Saver save, const std::string& file, Qimg* img) {
  // The lambda captures by reference, so the writer works on the caller's picture; Attempt turns
  // whatever error the writer left into the pair the tests compare with kNoError.
  return test::Attempt([&] { save(file, img); });
}

// Shared fixture for every test here: it builds source files through ImageMagick and puts the
// library's global writer settings back after each test, so a case that changes them cannot leak
// into the next.
class ImgLibTest : public test::FormatTest {
 protected:
  // A file ImageMagick makes with these options from a smooth picture of
  // w x h (written here as a PPM).
  std::string MagickMade(const std::string& name, int32_t w, int32_t h, const char* options) {
    // The PPM source has the same name on every call, so each call overwrites the previous one.
    const std::string ppm = Path("src.ppm");
    test::WritePpm(ppm, w, h, Smooth(w, h));
    const std::string file = Path(name);
    // EXPECT rather than ASSERT lets the function still return the path; callers check
    // HasFailure() straight afterwards and stop there.
    EXPECT_TRUE(test::MagickConvert(ppm, options, file)) << name;
    return file;
  }
  // The settings are globals shared by all writers: TIFF compression none, JPEG quality 85, PNG
  // level 6, LZW and alpha switches off; they are restored before the base class's own TearDown
  // runs.
  void TearDown() override {
    TIFCompression = COMPRESSION_NONE;
    JPGQualityValue = 85;
    PNGLevelValue = 6;
    FFSetLzw(false);
    FFSetAlpha(false);
    test::FormatTest::TearDown();
  }
};

// --- TIFF ---------------------------------------------------------------------------

struct TifCase {
  // A TIFF compression code passed to TIFSetCompression.
  int32_t compression;
  // State of the FFSetLzw switch while the file is written; LZW is only stored when it is on.
  bool lzwSwitch;
  // 8 picks the palette picture, 24 the smooth colour picture.
  int32_t bpp;
  const char* tiffinfoName;  // what tiffinfo calls the stored compression
};

// Each TifCase from the instantiation below runs the round trip once with a fresh fixture.
class TifRoundTrip : public ImgLibTest, public testing::WithParamInterface<TifCase> {};

TEST_P(TifRoundTrip, ReadBackHereAndByOtherTools) {
  const TifCase c = GetParam();
  // The switch is set before the compression is chosen; with it off an LZW request is expected to
  // come out uncompressed.
  FFSetLzw(c.lzwSwitch);
  TIFSetCompression(c.compression);
  const int32_t w = 100, h = 37;
  // The palette picture checks indices and colour map; the smooth picture gives JPEG the content
  // it handles well, keeping the PSNR floors meaningful.
  Qimg src = c.bpp == 8 ? Palette8(w, h) : test::ImgFromRgb(w, h, Smooth(w, h));
  const std::string file = Path("rt.tif");
  ASSERT_EQ(SaveWith(TIFSave, file, &src), kNoError);
  Qimg back;
  ASSERT_EQ(LoadWith(TIFLoad, file, &back), kNoError);
  // JPEG is the one lossy coding in the list, so it alone gets tolerances instead of exact
  // comparisons.
  const bool jpeg = c.compression == COMPRESSION_JPEG;
  // JPEG in TIFF holds colour, never palette indices: 8-bit pictures come back at 24 bits.
  EXPECT_EQ(back.bpp, jpeg ? 24 : c.bpp);
  // Both pictures are compared as red-green-blue bytes, which makes an 8-bit source comparable
  // with a 24-bit JPEG result.
  const std::string want = test::RgbOf(src);
  const std::string got = test::RgbOf(back);
  // Floors in decibels: 24 for the palette picture, whose sharp colour edges JPEG smears, and 33
  // for the smooth one.
  if (jpeg)
    EXPECT_GT(Psnr(want, got), c.bpp == 8 ? 24 : 33);
  else
    EXPECT_TRUE(test::SameBytes(want, got));
  // ImageMagick's own decoding: for JPEG within 2 of ours per byte, as decoders may round
  // differently; lossless codings must match the source exactly.
  if (test::HaveImageMagick()) {
    const std::string magick = test::MagickPixels(file);
    if (jpeg)
      EXPECT_TRUE(test::NearBytes(magick, got, 2));
    else
      EXPECT_TRUE(test::SameBytes(magick, want));
  }
  if (test::HaveTool("tiffinfo")) {
    // Stderr is merged into the captured text so any warning tiffinfo prints is searched as well.
    const std::string info = RunCommand("tiffinfo " + test::Quote(file) + " 2>&1");
    // The stored scheme must be the one the case names, which for the fallback cases is "None".
    EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.tiffinfoName), std::string::npos) << info;
    // 300 bytes a row: 8192 div 300 rows per strip; JPEG: 8.
    EXPECT_NE(info.find(jpeg ? "Rows/Strip: 8" : c.bpp == 8 ? "Rows/Strip: 81" : "Rows/Strip: 27"),
              std::string::npos)
        << info;
    // Only uncompressed and lossless palette files keep palette colour; JPEG files and 24-bit
    // files say RGB.
    EXPECT_NE(info.find(c.bpp == 8 && !jpeg ? "Photometric Interpretation: palette color"
                                            : "Photometric Interpretation: RGB color"),
              std::string::npos)
        << info;
    // "rror" matches both "Error" and "error" in tiffinfo's output.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
  }
  // Left out for JPEG: only the lossless codings are compared sample by sample against an
  // uncompressed copy made by libtiff.
  if (test::HaveTool("tiffcmp") && test::HaveTool("tiffcp") && !jpeg) {
    // libtiff's own copy, uncompressed, holds the same samples.
    const std::string plain = Path("plain.tif");
    RunCommand("tiffcp -c none " + test::Quote(file) + " " + test::Quote(plain) + " 2>&1");
    // echo $? turns tiffcmp's exit status into the output; "0\n" means it found no difference in
    // the samples.
    EXPECT_EQ(RunCommand("tiffcmp -t " + test::Quote(file) + " " + test::Quote(plain) + " >/dev/null 2>&1; echo $?"), "0\n");
  }
  // Both pictures own pixel memory and are freed by ImgFree.
  ImgFree(&back);
  ImgFree(&src);
}

// Twelve cases: each coding at 24 and 8 bits, plus an LZW request with the switch off and an
// unknown code, both of which must fall back to no compression.
INSTANTIATE_TEST_SUITE_P(
    Options, TifRoundTrip,
    testing::Values(TifCase{COMPRESSION_NONE, false, 24, "None"}, TifCase{COMPRESSION_NONE, false, 8, "None"},
                    TifCase{COMPRESSION_PACKBITS, false, 24, "PackBits"},
                    TifCase{COMPRESSION_PACKBITS, false, 8, "PackBits"},
                    TifCase{COMPRESSION_DEFLATE, false, 24, "Deflate"},
                    TifCase{COMPRESSION_DEFLATE, false, 8, "Deflate"},
                    TifCase{COMPRESSION_JPEG, false, 24, "JPEG"}, TifCase{COMPRESSION_JPEG, false, 8, "JPEG"},
                    TifCase{COMPRESSION_LZW, true, 24, "LZW"}, TifCase{COMPRESSION_LZW, true, 8, "LZW"},
                    // Without the switch a request for LZW writes uncompressed files.
                    TifCase{COMPRESSION_LZW, false, 24, "None"},
                    // Unknown codes write uncompressed files too.
                    TifCase{4, false, 24, "None"}));

// The function divides 8192 by the row length, yet a 9000-byte row (3000 x 3) is expected to get 8
// rows rather than 0, and JPEG gets 8 whatever the row length.
TEST_F(ImgLibTest, TifRowsPerStripFollowTheRowLength) {
  EXPECT_EQ(TIFRowsPerStrip(COMPRESSION_NONE, 3000 * 3), 8);
  EXPECT_EQ(TIFRowsPerStrip(COMPRESSION_NONE, 100 * 3), 27);
  EXPECT_EQ(TIFRowsPerStrip(COMPRESSION_JPEG, 100 * 3), 8);
  if (!test::HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  // A picture 3000 pixels wide makes the rows longer than 8192 bytes in a real file.
  Qimg wide = test::ImgFromRgb(3000, 10, test::TestRgb(3000, 10));
  ASSERT_EQ(SaveWith(TIFSave, Path("wide.tif"), &wide), kNoError);
  // The "\n" after 8 keeps this from matching a longer count such as "Rows/Strip: 81".
  EXPECT_NE(RunCommand("tiffinfo " + Path("wide.tif") + " 2>&1").find("Rows/Strip: 8\n"), std::string::npos);
  ImgFree(&wide);
}

// Written by libtiff directly: two pixels of red, green, blue, alpha samples.
void WriteRgbaTiff(const std::string& file, uint16_t alphaKind, const uint8_t row[8]) {
  // The file is built through libtiff's own writer, so the reader meets samples laid out as
  // libtiff lays them.
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One extra sample of the given kind marks the fourth sample as alpha, either straight or
  // premultiplied.
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alphaKind);
  // libtiff's buffer parameter is not const, hence the cast; a return of 1 means row 0 was
  // written.
  ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(row), 0, 0), 1);
  // Closing writes the directory; until then the file cannot be read.
  TIFFClose(tif);
}

TEST_F(ImgLibTest, TifFourSamplesLoadAsBlueGreenRedAlpha) {
  // Two pixels in red, green, blue, alpha order: (10, 20, 30, 40) and (50, 60, 70, 80).
  const uint8_t straight[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  WriteRgbaTiff(Path("rgba.tif"), EXTRASAMPLE_UNASSALPHA, straight);
  Qimg img;
  ASSERT_EQ(LoadWith(TIFLoad, Path("rgba.tif"), &img), kNoError);
  EXPECT_EQ(img.bpp, 32);
  // Each pixel comes back reordered to blue, green, red, alpha, with straight alpha left as it
  // was.
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
  ImgFree(&img);
  // Premultiplied samples give their colours back (10 of 40 is 64 of 255).
  const uint8_t premultiplied[8] = {10, 20, 30, 40, 0, 0, 0, 0};
  WriteRgbaTiff(Path("assoc.tif"), EXTRASAMPLE_ASSOCALPHA, premultiplied);
  ASSERT_EQ(LoadWith(TIFLoad, Path("assoc.tif"), &img), kNoError);
  // Bytes in blue, green, red, alpha order; the pixel with zero alpha stays all zeros instead of
  // being divided by zero.
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{191, 128, 64, 40, 0, 0, 0, 0}));
  ImgFree(&img);
}

// The colour map holds values no higher than 255 rather than the usual 16-bit ones; the loader is
// expected to use them directly, not scale them down.
TEST_F(ImgLibTest, TifColourMapOfEightBitValuesIsTakenAsIs) {
  const std::string file = Path("map8.tif");
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  // Eight bits per sample need a map of 256 entries for each channel.
  uint16_t r[256] = {}, g[256] = {}, b[256] = {};
  for (int i = 0; i < 256; ++i) {
    r[i] = uint16_t(i);
    g[i] = uint16_t(255 - i);
    b[i] = uint16_t(i / 2);
  }
  // Entry i maps to red i, green 255 - i and blue i / 2, so each channel can be told apart in the
  // check below.
  TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
  // Indices at both ends of the range and one in the middle.
  uint8_t row[4] = {0, 1, 200, 255};
  ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
  TIFFClose(tif);
  Qimg img;
  ASSERT_EQ(LoadWith(TIFLoad, file, &img), kNoError);
  ASSERT_EQ(img.bpp, 8);
  // The indices come through unchanged as 8-bit pixels.
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{0, 1, 200, 255}));
  // The palette is indexed as blue, green, red: entry 200 is red 200, green 255 - 200 = 55 and
  // blue 200 / 2 = 100.
  EXPECT_EQ(img.pal[200][2], 200);
  EXPECT_EQ(img.pal[200][1], 55);
  EXPECT_EQ(img.pal[200][0], 100);
  ImgFree(&img);
}

// Variants beyond 8-bit samples in strips load as ImageMagick shows them.
struct TifVariant {
  // The name of the test case and of the file it writes.
  const char* name;
  const char* options;  // ImageMagick options that make the file
  // Bits per pixel expected after loading.
  int32_t bpp;
};

// Every variant is made by ImageMagick from the same 40 x 30 smooth picture.
class TifVariants : public ImgLibTest, public testing::WithParamInterface<TifVariant> {};

// Skipped without ImageMagick, which both makes the file and gives the reference pixels.
TEST_P(TifVariants, LoadAsImageMagickShowsThem) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const TifVariant v = GetParam();
  const std::string file = MagickMade(std::string(v.name) + ".tif", 40, 30, v.options);
  // MagickMade reports a failed conversion through EXPECT, so the test stops here before reading a
  // missing file.
  ASSERT_FALSE(HasFailure());
  Qimg img;
  ASSERT_EQ(LoadWith(TIFLoad, file, &img), kNoError) << v.name;
  EXPECT_EQ(img.bpp, v.bpp) << v.name;
  // Within 1 per byte of ImageMagick's pixels, which covers rounding of deeper samples.
  EXPECT_TRUE(test::NearBytes(test::MagickPixels(file), test::RgbOf(img), 1)) << v.name;
  QffInfo info;
  // The information reader must agree that the picture is readable and report its width.
  ASSERT_EQ(test::Attempt([&] { TIFInfo(file, &info); }), kNoError);
  EXPECT_EQ(info.media.width, 40);
  EXPECT_EQ(info.media.picturesReadable, kTrue);
  ImgFree(&img);
}

// Grey variants load as 8 bits; the 4-bit palette loads as 24-bit colour while the 8-bit palette
// stays at 8.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TifVariants,
    testing::Values(TifVariant{"bits16", "-depth 16", 24}, TifVariant{"bigendian", "-endian MSB", 24},
                    TifVariant{"bigendian16", "-endian MSB -depth 16", 24},
                    TifVariant{"planes", "-interlace Plane", 24},
                    TifVariant{"tiles", "-define tiff:tile-geometry=16x16", 24},
                    TifVariant{"grey4", "-colorspace Gray -depth 4", 8},
                    TifVariant{"grey16", "-colorspace Gray -depth 16", 8},
                    TifVariant{"bilevel", "-monochrome", 8},
                    TifVariant{"palette4", "-colors 12 -type Palette -depth 4", 24},
                    TifVariant{"ycbcr_jpeg", "-compress jpeg", 24},
                    // Deflate under its newer code (8): rows as stored, palette kept.
                    TifVariant{"deflate8_palette", "-compress zip -type Palette -depth 8", 8}),
    [](const testing::TestParamInfo<TifVariant>& i) { return std::string(i.param.name); });

// Samples of other kinds and depths, written here through libtiff: each
// sample's intensity t (0..1) is stored as an integer over the type's
// range (signed ones from their lowest value) or as t itself in floating
// point; they load as round(t x 255), within 1, and as ImageMagick shows
// them where it reads them right.
struct TifSamples {
  const char* name;
  // Bits per sample, from 10 up to 64.
  int bits;
  int format;       // SAMPLEFORMAT_
  int spp;          // samples per pixel (a fourth one is alpha)
  int photometric;
  bool planes;      // one plane per sample
  bool tiles;
  bool bigEndian;
  // A libtiff compression code.
  int compression;
  bool magick;      // ImageMagick shows these samples right
};

// gtest prints the case by its name instead of dumping the struct's bytes.
void PrintTo(const TifSamples& v, std::ostream* os) { *os << v.name; }

// Writes each sample kind with libtiff's raw scanline and tile calls, then checks the loader's
// 8-bit result against intensities computed independently.
class TifScaled : public ImgLibTest, public testing::WithParamInterface<TifSamples> {
 protected:
  // 37 is no multiple of 16 and, at 12 bits, ends rows in half a byte; 11 rows give strips of 4, 4
  // and 3 rows and tiles only partly filled.
  static constexpr int kW = 37, kH = 11;
  // Intensity of sample c at (x, y); the first pixel's samples lie outside
  // 0..1 in floating point (they clip).
  static double T(int x, int y, int c) { return double((x * 7 + y * 13 + c * 21) % 64) / 63.0; }

  // Writes the file: rows (or tiles) of packed samples.
  static void Write(const std::string& file, const TifSamples& v) {
    // "wb" writes big-endian, "wl" little-endian, so both byte orders reach the reader.
    TIFF* tif = TIFFOpen(file.c_str(), v.bigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, v.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, v.format);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, v.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, v.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, v.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, v.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // The fourth sample of an RGB picture, or the second of a grey one, is tagged as straight
    // alpha.
    if (v.spp == 4 || v.spp == 2) {
      const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Tiles are 16 x 16; strips otherwise hold 4 rows each.
    if (v.tiles) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    }
    // Samples written per pixel into each buffer: one when every sample has its own plane.
    const int perPlane = v.planes ? 1 : v.spp;
    // The packed samples of columns x0..x0+n of row y (plane s).
    auto pack = [&](int x0, int n, int y, int s) {
      std::vector<uint8_t> out;
      // Bits waiting to be output: held of them in the low end of acc; bits above those are no
      // longer needed once written.
      uint64_t acc = 0;
      int held = 0;
      for (int x = x0; x < x0 + n; ++x)
        for (int k = 0; k < perPlane; ++k) {
          const int c = v.planes ? s : k;
          double t = T(x, y, c);
          // The first pixel's float samples go outside 0..1 (-0.5 for even channels, 1.7 for odd)
          // to check that they clip.
          if (v.format == SAMPLEFORMAT_IEEEFP && x == 0 && y == 0) t = c % 2 == 0 ? -0.5 : 1.7;
          uint8_t b[8];
          // 32-bit floats hold t as a float; 64-bit ones hold it as a double.
          if (v.format == SAMPLEFORMAT_IEEEFP && v.bits == 32) {
            const float f = float(t);
            std::memcpy(b, &f, 4);
          } else if (v.format == SAMPLEFORMAT_IEEEFP) {
            std::memcpy(b, &t, 8);
          } else {
            // The largest value of the width; the 64-bit case is written apart because shifting by
            // 64 is undefined.
            const uint64_t max = v.bits == 64 ? ~uint64_t(0) : (uint64_t(1) << v.bits) - 1;
            // For 12 bits and t = 28/63, llround(0.444 x 4095) = 1820; samples wider than 52 bits
            // are scaled over a 52-bit range and shifted up, so the product stays exact in a
            // double.
            uint64_t u = uint64_t(std::llround(t * double(v.bits > 52 ? 4503599627370495.0 : double(max))));
            if (v.bits > 52) u <<= (v.bits - 52);
            // Signed samples store the unsigned value minus half the range plus one, masked to the
            // width: at 16 bits t = 0 becomes 0x8000, the lowest signed value, and t = 1 becomes
            // 0x7FFF.
            if (v.format == SAMPLEFORMAT_INT && v.bits > 8) u = (u - (max >> 1) - 1) & max;
            // Two 12-bit samples fill exactly three bytes; the continue skips the whole-byte copy
            // below.
            if (v.bits % 8 != 0) {
              acc = acc << v.bits | u;
              held += v.bits;
              while (held >= 8) {
                held -= 8;
                // Each full byte takes the top 8 of the held bits.
                out.push_back(uint8_t(acc >> held));
              }
              continue;
            }
            std::memcpy(b, &u, 8);  // the machine's order, as libtiff takes it
          }
          // The first bits / 8 bytes of the copied value form the sample.
          out.insert(out.end(), b, b + v.bits / 8);
        }
      // A partly filled byte is padded with zero bits so the next row starts on a byte boundary.
      if (held > 0) out.push_back(uint8_t(acc << (8 - held)));
      return out;
    };
    // One pass for contiguous samples, or one per sample when planes are separate.
    const int planeCount = v.planes ? v.spp : 1;
    if (v.tiles) {
      // Bytes per row of a full 16-pixel tile; each packed row is placed at that stride.
      const tmsize_t tileRow = TIFFTileRowSize(tif);
      std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
      for (int s = 0; s < planeCount; ++s)
        for (int y0 = 0; y0 < kH; y0 += 16)
          for (int x0 = 0; x0 < kW; x0 += 16) {
            // Zeroing leaves the parts of edge tiles beyond the picture at 0.
            std::fill(tile.begin(), tile.end(), 0);
            // Only rows inside the picture are packed: the 11 rows fill part of each 16-row tile.
            for (int ty = 0; ty < 16 && y0 + ty < kH; ++ty) {
              // The last tile column starts at x0 = 32 and holds 37 - 32 = 5 pixels.
              const std::vector<uint8_t> row = pack(x0, std::min(16, kW - x0), y0 + ty, s);
              std::copy(row.begin(), row.end(), tile.begin() + ty * tileRow);
            }
            // TIFFWriteTile returns -1 on failure; the last argument picks the plane.
            ASSERT_GE(TIFFWriteTile(tif, tile.data(), uint32_t(x0), uint32_t(y0), 0, uint16_t(s)), 0);
          }
    } else {
      // With separate planes, every row of plane 0 is written before any row of plane 1.
      for (int s = 0; s < planeCount; ++s)
        for (int y = 0; y < kH; ++y) {
          std::vector<uint8_t> row = pack(0, kW, y, s);
          ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(s)), 1);
        }
    }
    TIFFClose(tif);
  }
};

TEST_P(TifScaled, LoadAtEightBitsAsTheirIntensities) {
  const TifSamples v = GetParam();
  const std::string file = Path(std::string(v.name) + ".tif");
  Write(file, v);
  Qimg img;
  ASSERT_EQ(LoadWith(TIFLoad, file, &img), kNoError) << v.name;
  // Both min-is-black and min-is-white count as grey, and the greyalpha64 case with its alpha
  // sample as well.
  const bool grey = v.photometric != PHOTOMETRIC_RGB;
  // Grey loads at 8 bits whatever the depth; RGB with alpha at 32, RGB at 24.
  ASSERT_EQ(img.bpp, grey ? 8 : v.spp == 4 ? 32 : 24);
  const uint8_t* p = ImgPixels(&img);
  // The largest difference seen over all samples checked.
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < (grey ? 1 : v.spp); ++c) {
        double t = T(x, y, c);
        // The clipped first pixel is expected at the ends: 0 for even channels, 1 for odd.
        if (v.format == SAMPLEFORMAT_IEEEFP && x == 0 && y == 0) t = c % 2 == 0 ? 0 : 1;
        // For t = 28/63 the expected byte is round(113.3) = 113.
        int want = int(std::lround(t * 255));
        // Min-is-white stores darkness, so the loader must invert it.
        if (v.photometric == PHOTOMETRIC_MINISWHITE) want = 255 - want;
        // Red, green and blue swap to blue, green, red; alpha stays fourth, grey first.
        const int at = c < 3 && !grey ? 2 - c : c;  // blue, green, red, alpha
        worst = std::max(worst, std::abs(int(p[(y * kW + x) * img.bytesPP + at]) - want));
      }
  // One level covers rounding differences between t x 255 and the sample's own scale.
  EXPECT_LE(worst, 1) << v.name;
  QffInfo info;
  ASSERT_EQ(test::Attempt([&] { TIFInfo(file, &info); }), kNoError);
  EXPECT_EQ(info.media.picturesReadable, kTrue);
  // The information reader reports the same depth the loader produced.
  EXPECT_EQ(info.media.bpp, img.bpp);
  // Cases marked false are those ImageMagick does not decode correctly, so only this loader's
  // result is judged for them.
  if (v.magick && test::HaveImageMagick()) {
    std::string want = test::MagickPixels(file), got = test::RgbOf(img);
    // The clipped first pixel aside.
    want.erase(0, 3);
    got.erase(0, 3);
    EXPECT_TRUE(test::NearBytes(want, got, 1)) << v.name;
  }
  ImgFree(&img);
}

// Fifteen cases covering odd widths, both byte orders, signed, float and double samples, separate
// planes, tiles and compression.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TifScaled,
    testing::Values(
        TifSamples{"grey12", 12, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK, false, false, false, COMPRESSION_NONE, true},
        TifSamples{"grey12lzw_msb", 12, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK, false, false, true, COMPRESSION_LZW, true},
        TifSamples{"white10", 10, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISWHITE, false, false, false, COMPRESSION_NONE, false},
        TifSamples{"rgb12", 12, SAMPLEFORMAT_UINT, 3, PHOTOMETRIC_RGB, false, false, false, COMPRESSION_NONE, true},
        TifSamples{"rgb12planes", 12, SAMPLEFORMAT_UINT, 3, PHOTOMETRIC_RGB, true, false, false, COMPRESSION_NONE, true},
        TifSamples{"grey32", 32, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK, false, false, false, COMPRESSION_DEFLATE, true},
        TifSamples{"rgba32_msb", 32, SAMPLEFORMAT_UINT, 4, PHOTOMETRIC_RGB, false, false, true, COMPRESSION_NONE, false},
        TifSamples{"grey16signed", 16, SAMPLEFORMAT_INT, 1, PHOTOMETRIC_MINISBLACK, false, false, false, COMPRESSION_NONE, true},
        TifSamples{"rgb16signed_tiles", 16, SAMPLEFORMAT_INT, 3, PHOTOMETRIC_RGB, false, true, false, COMPRESSION_NONE, false},
        TifSamples{"grey32signed_msb", 32, SAMPLEFORMAT_INT, 1, PHOTOMETRIC_MINISBLACK, false, false, true, COMPRESSION_NONE, false},
        TifSamples{"greyfloat", 32, SAMPLEFORMAT_IEEEFP, 1, PHOTOMETRIC_MINISBLACK, false, false, false, COMPRESSION_NONE, true},
        TifSamples{"rgbfloat_msb", 32, SAMPLEFORMAT_IEEEFP, 3, PHOTOMETRIC_RGB, false, false, true, COMPRESSION_NONE, true},
        TifSamples{"rgbfloat_tiles_planes", 32, SAMPLEFORMAT_IEEEFP, 3, PHOTOMETRIC_RGB, true, true, false, COMPRESSION_DEFLATE, true},
        TifSamples{"greydouble", 64, SAMPLEFORMAT_IEEEFP, 1, PHOTOMETRIC_MINISBLACK, false, false, false, COMPRESSION_NONE, true},
        TifSamples{"greyalpha64", 64, SAMPLEFORMAT_UINT, 2, PHOTOMETRIC_MINISBLACK, true, false, false, COMPRESSION_NONE, false}),
    [](const testing::TestParamInfo<TifSamples>& i) { return std::string(i.param.name); });

// What is not read is refused with the kind of samples named.
TEST_F(ImgLibTest, TifOfSamplesNotReadIsRefusedNamingThem) {
  // bits, format, spp and photometric describe the file; what is the name the error message must
  // give the sample kind.
  struct Case {
    const char* name;
    int bits, format, spp, photometric;
    const char* what;
  };
  const Case cases[] = {
      {"complex", 32, SAMPLEFORMAT_COMPLEXIEEEFP, 1, PHOTOMETRIC_MINISBLACK, "TIFF of 32-bit complex or undefined samples"},
      {"cmyk16signed", 16, SAMPLEFORMAT_INT, 4, PHOTOMETRIC_SEPARATED, "TIFF of 16-bit signed CMYK samples"},
      {"palette12", 12, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_PALETTE, "TIFF of 12-bit unsigned palette samples"},
  };
  for (const Case& c : cases) {
    const std::string file = Path(std::string(c.name) + ".tif");
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A palette file needs a colour map; 12 bits need 4096 entries per channel.
    if (c.photometric == PHOTOMETRIC_PALETTE) {
      std::vector<uint16_t> map(4096, 0);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // TIFFScanlineSize gives the bytes of one row for these samples; the fill value is arbitrary.
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)), 0x11);
    for (uint32_t y = 0; y < 2; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
    Qimg img;
    // Refusals come back as a text error carrying the library's message.
    EXPECT_EQ(LoadWith(TIFLoad, file, &img), ErrPair(ERR_TEXT, MAX_CODE)) << c.name;
    // The message names the kind and the file, in this fixed wording.
    EXPECT_EQ(ErrText(ERR_TEXT, MAX_CODE), std::string("Image format not supported. ") + c.what + " is not read: " + file);
    QffInfo info;
    // Reading information does not fail; the file is marked unreadable instead.
    ASSERT_EQ(test::Attempt([&] { TIFInfo(file, &info); }), kNoError) << c.name;
    EXPECT_EQ(info.media.picturesReadable, kFalse) << c.name;
    EXPECT_EQ(info.media.unreadable, std::string(c.what) + " is not read");
  }
}

TEST_F(ImgLibTest, TifGetTagCopiesValuesInBothByteOrders) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const std::string ppm = Path("src.ppm");
  // A width of 300 fits a SHORT as well as a LONG.
  test::WritePpm(ppm, 300, 7, test::TestRgb(300, 7));
  // The same checks run on a little-endian and a big-endian file.
  for (const char* endian : {"LSB", "MSB"}) {
    const std::string file = Path(std::string(endian) + ".tif");
    // The density option makes ImageMagick write resolution tags, which tag 282 reads.
    ASSERT_TRUE(test::MagickConvert(ppm, std::string("-endian ") + endian + " -density 72", file));
    uint8_t buf[8] = {};
    // Width: a SHORT or LONG in the entry.
    const int32_t n = TIFGetTag(file, 256, buf, 8);
    ASSERT_TRUE(n == 2 || n == 4) << endian;
    // Values come back little-endian whichever byte order the file uses.
    EXPECT_EQ(buf[0] | buf[1] << 8, 300) << endian;
    // A buffer of 2 bytes gets 2 bytes.
    uint8_t two[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The count is capped at the buffer size.
    EXPECT_EQ(TIFGetTag(file, 256, two, 2), 2) << endian;
    EXPECT_EQ(two[0] | two[1] << 8, 300) << endian;
    // Bytes past the size given stay untouched.
    EXPECT_EQ(two[2], 0xEE) << endian;
    // A RATIONAL lies at its offset: 72/1 little-endian.
    uint8_t rational[8] = {};
    // Eight bytes: a numerator and a denominator of four bytes each.
    EXPECT_EQ(TIFGetTag(file, 282, rational, 8), 8) << endian;
    // Both halves read little-endian, even from the MSB file.
    EXPECT_EQ(GetLE32(rational), 72u) << endian;
    EXPECT_EQ(GetLE32(rational + 4), 1u) << endian;
    // Bits per sample of a colour picture: three SHORTs (6 bytes) lie at
    // their offset; the first value is 8.
    uint8_t bits[4] = {};
    // Though the values take 6 bytes and the buffer holds 4, the expected count is 2, holding the
    // first value.
    EXPECT_EQ(TIFGetTag(file, 258, bits, 4), 2) << endian;
    EXPECT_EQ(bits[0] | bits[1] << 8, 8) << endian;
    // Missing tags give 0.
    EXPECT_EQ(TIFGetTag(file, 40000, buf, 8), 0) << endian;
  }
}

TEST_F(ImgLibTest, TifGetTagOfLongValueWithShortBuffer) {
  const std::string file = Path("long.tif");
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // 70000 is above 65535, so libtiff must store the width as a LONG.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 70000);  // written as LONG
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // One row of 70000 grey bytes, each 7.
  std::vector<uint8_t> row(70000, 7);
  ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
  TIFFClose(tif);
  uint8_t buf[2] = {};
  EXPECT_EQ(TIFGetTag(file, 256, buf, 2), 2);
  // Cut to its low two bytes: 70000 - 65536 = 4464.
  EXPECT_EQ(buf[0] | buf[1] << 8, 70000 & 0xFFFF);
  // With no buffer the full length, 4, is returned without copying.
  EXPECT_EQ(TIFGetTag(file, 256, nullptr, 8), 4);
  // Through the export, with its trace line.
  EXPECT_EQ(ZeloTiffGetTag(file.c_str(), 256, buf, 2), 2);
  EXPECT_EQ(ZeloTiffGetTag(Path("missing.tif").c_str(), 256, buf, 2), 0);
  {
    // The capture collects trace lines written while it is in scope.
    test::TraceCapture trace;
    // Tracing is on only around this call, so the line sought comes from it.
    SetExportTrace(true);
    EXPECT_EQ(ZeloTiffGetTag(file.c_str(), 256, nullptr, 8), 4);
    SetExportTrace(false);
    // The tag is printed as eight hex digits (256 is 0x00000100), the buffer through StrPtr.
    const std::string want = "#ZeloTiffGetTag: filename=" + file + ", tag=0x00000100, buf=" + StrPtr(nullptr) +
                             ", bufSize=8";
    const std::vector<std::string> lines = trace.Lines();
    // The expected line must appear among the captured lines word for word.
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  }
}

// --- PNG ----------------------------------------------------------------------------

struct PngCase {
  // The deflate level passed to PNGLevel.
  int32_t level;
  int32_t bpp;
};

class PngRoundTrip : public ImgLibTest, public testing::WithParamInterface<PngCase> {};

TEST_P(PngRoundTrip, ReadBackHereAndByOtherTools) {
  const PngCase c = GetParam();
  // PNGLevel sets the level and returns the level now in force.
  EXPECT_EQ(PNGLevel(c.level), c.level);
  const int32_t w = 64, h = 33;
  // The palette picture, or the standard colour test picture, at 64 x 33.
  Qimg src = c.bpp == 8 ? Palette8(w, h) : test::ImgFromRgb(w, h, test::TestRgb(w, h));
  const std::string file = Path("rt.png");
  ASSERT_EQ(SaveWith(PNGSave, file, &src), kNoError);
  Qimg back;
  ASSERT_EQ(LoadWith(PNGLoad, file, &back), kNoError);
  EXPECT_EQ(back.bpp, c.bpp);
  EXPECT_TRUE(test::SameBytes(test::RgbOf(src), test::RgbOf(back)));
  // For palette pictures the indices themselves must come back unchanged as well.
  if (c.bpp == 8) {
    EXPECT_EQ(test::Bytes(src), test::Bytes(back));
  }
  if (test::HaveImageMagick()) {
    // PNG is lossless, so ImageMagick must read exactly the source colours.
    EXPECT_TRUE(test::SameBytes(test::MagickPixels(file), test::RgbOf(src)));
  }
  if (test::HaveTool("pngcheck")) {
    // -v makes pngcheck list each chunk and the colour type.
    const std::string out = RunCommand("pngcheck -v " + test::Quote(file) + " 2>&1");
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    // 8-bit pictures must be stored as palette PNGs, 24-bit ones as RGB.
    EXPECT_NE(out.find(c.bpp == 8 ? "8-bit palette" : "24-bit RGB"), std::string::npos) << out;
  }
  ImgFree(&back);
  ImgFree(&src);
}

// No compression, the default level and the highest, at each depth.
INSTANTIATE_TEST_SUITE_P(Levels, PngRoundTrip,
                         testing::Values(PngCase{0, 8}, PngCase{0, 24}, PngCase{6, 8}, PngCase{6, 24},
                                         PngCase{9, 8}, PngCase{9, 24}));

// Levels are clamped to 0..9; UNDEF changes nothing and returns the level set before, here 4.
TEST_F(ImgLibTest, PngLevelIsClampedAndUndefLeavesIt) {
  EXPECT_EQ(PNGLevel(4), 4);
  EXPECT_EQ(PNGLevel(UNDEF), 4);
  EXPECT_EQ(PNGLevel(12), 9);
  EXPECT_EQ(PNGLevel(-3), 0);
}

// Level 0 stores the data uncompressed, so it must come out larger than level 9.
TEST_F(ImgLibTest, PngLevelChangesTheStream) {
  Qimg src = test::ImgFromRgb(128, 64, test::TestRgb(128, 64));
  PNGLevel(0);
  ASSERT_EQ(SaveWith(PNGSave, Path("l0.png"), &src), kNoError);
  PNGLevel(9);
  ASSERT_EQ(SaveWith(PNGSave, Path("l9.png"), &src), kNoError);
  // Compared by the size of the whole file.
  EXPECT_GT(test::ReadFile(Path("l0.png")).size(), test::ReadFile(Path("l9.png")).size());
  ImgFree(&src);
}

// What libpng writes with its own choices at level 6 (every filter tried on
// each row, deflate's full search) for a 24-bit picture.
std::string LibpngDefault(const Qimg& img) {
  // The whole encoded PNG is collected in this string.
  std::string out;
  // No error handlers are passed, so libpng's default handling applies.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The write callback appends to the string passed as the I/O pointer; the flush callback does
  // nothing.
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep d, png_size_t n) { static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n); },
      [](png_structp) {});
  // No filter is chosen here, so libpng picks one for each row itself.
  png_set_compression_level(png, 6);
  // 8 bits per channel, colour type RGB, no interlacing: the layout the library's writer uses for
  // 24-bit pictures.
  png_set_IHDR(png, info, uint32_t(img.resX), uint32_t(img.resY), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The picture's pixels are stored blue, green, red, so libpng is told to swap them back.
  png_set_bgr(png);
  // Rows are read at ImgRowBytes apart, which allows for any padding at row ends.
  for (int32_t y = 0; y < img.resY; ++y) png_write_row(png, ImgPixels(&img) + y * ImgRowBytes(&img));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The filter byte of every row of a PNG file of 24-bit rows.
std::vector<int> RowFilters(const std::string& file, int32_t w, int32_t h) {
  std::string idat;
  // Chunks start after the 8-byte signature; each takes 4 bytes of length, 4 of type, its data and
  // 4 of CRC, so 12 + n in all.
  for (size_t at = 8; at + 12 <= file.size();) {
    // The chunk length is big-endian.
    const uint32_t n = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                       uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
    // The compressed stream may be split across several IDAT chunks, so they are joined in order.
    if (file.compare(at + 4, 4, "IDAT") == 0) idat += file.substr(at + 8, n);
    at += 12 + n;
  }
  // Each decompressed row is one filter byte plus 3 bytes a pixel: 1201 bytes for a width of 400.
  std::vector<uint8_t> raw(size_t(h) * (3 * size_t(w) + 1));
  uLongf size = uLongf(raw.size());
  // An empty list comes back if the data does not decompress to exactly the expected size, which
  // fails any comparison of filters.
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK ||
      size != raw.size())
    return {};
  std::vector<int> filters;
  // The first byte of each row is its filter type; 4 is Paeth.
  for (int32_t y = 0; y < h; ++y) filters.push_back(raw[size_t(y) * (3 * size_t(w) + 1)]);
  return filters;
}

TEST_F(ImgLibTest, PngCodesPhotographsForSpeedUpToLevel7AndKeepsTheRest) {
  // A photograph-like picture (smooth shapes and noise no predictor takes
  // away), the same too small to matter, a drawing (flat areas, lines,
  // gradients) and the photograph at another level.
  auto noisy = [](int32_t w, int32_t h) {
    std::string rgb = Smooth(w, h);
    uint32_t seed = 7;
    for (char& c : rgb) {
      // A fixed seed of 7 makes each call give the same bytes, so cases built from it hold the
      // same picture.
      seed = seed * 1103515245u + 12345u;
      // Each byte moves by -12..12, clamped to 0..255.
      c = char(std::clamp(int(uint8_t(c)) + int((seed >> 16) % 25) - 12, 0, 255));
    }
    return rgb;
  };
  // Dark areas in a photograph (a night sky): two fifths of its pixels
  // black, which the neighbours predict.
  std::string dark = noisy(400, 300);
  // Columns 0..159 of each 400-pixel row turn black: 160 of 400 is two fifths.
  for (size_t i = 0; i < dark.size(); i += 3)
    if ((i / 3) % 400 < 160) dark.replace(i, 3, 3, '\0');
  std::string drawing(size_t(400) * 300 * 3, '\0');
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 400; ++x) {
      const size_t i = (size_t(y) * 400 + x) * 3;
      // Black lines every 50 columns and every 40 rows.
      const bool line = x % 50 == 0 || y % 40 == 0;
      // Red steps by 60 every 100 columns and green every 75 rows, giving flat areas.
      drawing[i] = char(line ? 0 : (x / 100) * 60);
      drawing[i + 1] = char(line ? 0 : (y / 75) * 60);
      // Blue is flat in the top half and rises with x in the bottom half.
      drawing[i + 2] = char(line ? 0 : y < 150 ? 200 : x / 2);
    }
  struct Case {
    const char* what;
    int32_t w, h, level;
    std::string rgb;
    // Whether the writer is expected to code the picture the fast way: Paeth on every row.
    bool forSpeed;
  };
  // Big photographs at levels 6 and 7 go the fast way; the small one, the drawing and level 9 must
  // not.
  const Case cases[] = {
      {"photograph", 400, 300, 6, noisy(400, 300), true},
      {"photograph at level 7", 400, 300, 7, noisy(400, 300), true},
      {"photograph with dark areas", 400, 300, 6, dark, true},
      {"small photograph", 200, 120, 6, noisy(200, 120), false},
      {"drawing", 400, 300, 6, drawing, false},
      {"photograph at level 9", 400, 300, 9, noisy(400, 300), false},
  };
  for (const Case& c : cases) {
    // The level is set for each case; TearDown puts back the default afterwards.
    PNGLevel(c.level);
    Qimg src = test::ImgFromRgb(c.w, c.h, c.rgb);
    const std::string file = Path("p.png");
    ASSERT_EQ(SaveWith(PNGSave, file, &src), kNoError) << c.what;
    const std::string bytes = test::ReadFile(file);
    if (test::HaveImageMagick()) {
      // ImageMagick must decode the file to exactly the source bytes.
      EXPECT_TRUE(test::SameBytes(test::MagickPixels(file), c.rgb)) << c.what;
    }
    Qimg back;
    ASSERT_EQ(LoadWith(PNGLoad, file, &back), kNoError) << c.what;
    EXPECT_TRUE(test::SameBytes(test::RgbOf(back), c.rgb)) << c.what;
    if (c.forSpeed) {
      // Paeth on every row; no more than a tenth larger than libpng's choice.
      const std::vector<int> filters = RowFilters(bytes, c.w, c.h);
      EXPECT_EQ(filters, std::vector<int>(size_t(c.h), 4)) << c.what;
      // The fast coding may be at most 10% larger than libpng's own choices.
      EXPECT_LE(double(bytes.size()), 1.10 * double(LibpngDefault(src).size())) << c.what;
    } else if (c.level == 6) {
      EXPECT_EQ(bytes, LibpngDefault(src)) << c.what << ": libpng's own choices, byte for byte";
    }
    ImgFree(&back);
    ImgFree(&src);
  }
}

// Variants of the reader: what each loads as, compared with ImageMagick.
struct PngVariant {
  const char* name;
  const char* options;
  int32_t bpp;
};

class PngVariants : public ImgLibTest, public testing::WithParamInterface<PngVariant> {};

// Each file is made by ImageMagick from the smooth 45 x 31 picture.
TEST_P(PngVariants, LoadAsImageMagickShowsThem) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const PngVariant v = GetParam();
  const std::string file = MagickMade(std::string(v.name) + ".png", 45, 31, v.options);
  // Stops if ImageMagick failed to make the file.
  ASSERT_FALSE(HasFailure());
  Qimg img;
  ASSERT_EQ(LoadWith(PNGLoad, file, &img), kNoError);
  // Grey and palette files load at 8 bits; colour, alpha and 16-bit colour files at 24 without the
  // alpha switch.
  EXPECT_EQ(img.bpp, v.bpp);
  // 16-bit samples: the high byte here, rounded by ImageMagick.
  EXPECT_TRUE(test::NearBytes(test::MagickPixels(file), test::RgbOf(img), 1));
  ImgFree(&img);
}

// Nine variants: grey at 1, 2, 4 and 16 bits, RGBA, 16-bit RGB, a small palette, and interlaced
// colour and grey.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngVariants,
    testing::Values(PngVariant{"grey16", "-colorspace Gray -depth 16 -define png:color-type=0", 8},
                    PngVariant{"grey1", "-colorspace Gray -monochrome -define png:bit-depth=1", 8},
                    PngVariant{"grey2", "-colorspace Gray -depth 2 -define png:color-type=0 -define png:bit-depth=2", 8},
                    PngVariant{"grey4", "-colorspace Gray -depth 4 -define png:color-type=0 -define png:bit-depth=4", 8},
                    PngVariant{"rgba", "-alpha set -channel A -fx 'i/w' +channel PNG32:", 24},
                    PngVariant{"rgb16", "-depth 16 PNG48:", 24},
                    PngVariant{"palette4", "-colors 9 PNG8:", 8},
                    PngVariant{"interlaced", "-interlace PNG", 24},
                    PngVariant{"interlaced_grey", "-colorspace Gray -interlace PNG -define png:color-type=0", 8}),
    [](const testing::TestParamInfo<PngVariant>& i) { return std::string(i.param.name); });

// --- transparency (alpha switch) ----------------------------------------------------

// The picture's pixels as red, green, blue and alpha bytes.
std::string RgbaOf(const Qimg& img) {
  // Only for 32-bit pictures with packed rows: each pixel's blue, green, red, alpha bytes are
  // reordered to red, green, blue, alpha.
  std::string rgba(size_t(img.resX) * img.resY * 4, '\0');
  const uint8_t* p = ImgPixels(&img);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = char(p[i + 2]);
    rgba[i + 1] = char(p[i + 1]);
    rgba[i + 2] = char(p[i]);
    rgba[i + 3] = char(p[i + 3]);
  }
  return rgba;
}

struct AlphaCase {
  const char* name;
  // The alpha is set with -fx, so the opacity varies across the picture.
  const char* options;  // ImageMagick's making of the PNG
};

class PngAlpha : public ImgLibTest, public testing::WithParamInterface<AlphaCase> {};

// With the switch, PNG files with transparency load as 32 bits with their
// opacity, and the PNG and TIFF writers keep it: each file is judged by
// ImageMagick against its decoding of the source.
TEST_P(PngAlpha, LoadsAndIsWrittenWithItsOpacity) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const AlphaCase c = GetParam();
  const std::string file = MagickMade(std::string(c.name) + ".png", 45, 31, c.options);
  ASSERT_FALSE(HasFailure());
  // ImageMagick's reading of the source, with alpha, is the reference for every check below.
  const std::string want = test::MagickPixels(file, "rgba");
  Qimg img;
  ASSERT_EQ(LoadWith(PNGLoad, file, &img), kNoError);
  // Without the switch the same file must not load at 32 bits.
  EXPECT_NE(img.bpp, 32) << "without the switch the opacity is left out";
  ImgFree(&img);

  // The switch stays on for the rest of the test; TearDown turns it off.
  FFSetAlpha(true);
  ASSERT_EQ(LoadWith(PNGLoad, file, &img), kNoError);
  ASSERT_EQ(img.bpp, 32);
  // 16-bit files are compared within 1, since the loader keeps only the high byte.
  EXPECT_TRUE(test::NearBytes(want, RgbaOf(img), 1));  // 16-bit samples: the high byte
  for (const char* ext : {".png", ".tif"}) {
    const std::string out = Path(std::string("out") + ext);
    // The second character of the extension picks the writer: 'p' for PNG, otherwise TIFF.
    ASSERT_EQ(SaveWith(ext[1] == 'p' ? PNGSave : TIFSave, out, &img), kNoError) << ext;
    // Both written files must decode in ImageMagick to exactly the loaded pixels.
    EXPECT_TRUE(test::SameBytes(test::MagickPixels(out, "rgba"), RgbaOf(img))) << ext;
  }
  if (test::HaveTool("tiffinfo")) {
    const std::string info = RunCommand("tiffinfo " + test::Quote(Path("out.tif")) + " 2>&1");
    // The TIFF writer must mark its fourth sample as straight alpha.
    EXPECT_NE(info.find("unassoc-alpha"), std::string::npos) << info;
  }
  ImgFree(&img);
}

// Alpha with 8 and 16-bit samples, grey with alpha, and a palette with transparent entries.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngAlpha,
    testing::Values(AlphaCase{"rgba", "-alpha set -channel A -fx 'i/w' +channel PNG32:"},
                    AlphaCase{"rgba16", "-alpha set -channel A -fx 'j/h' +channel -depth 16 PNG64:"},
                    AlphaCase{"grey_alpha",
                              "-colorspace Gray -alpha set -channel A -fx 'i/w' +channel -define png:color-type=4"},
                    AlphaCase{"palette_trns", "-colors 9 -alpha set -channel A -fx 'i<20?0:1' +channel PNG8:"}),
    [](const testing::TestParamInfo<AlphaCase>& i) { return std::string(i.param.name); });

// A 32-bit picture whose fourth bytes are all 0 (what conversions write)
// carries no opacity: it is stored as colour alone, never as a transparent
// picture; opaque files stay 24-bit when loaded.
TEST_F(ImgLibTest, AlphaSwitchStoresPicturesWithoutOpacityAsColour) {
  FFSetAlpha(true);
  Qimg src = test::ImgFromRgb(30, 7, test::TestRgb(30, 7));
  Qimg wide{};
  // Converting to 32 bits leaves the fourth byte of every pixel at 0.
  ImgConvBpp(&src, &wide, 32);
  ASSERT_EQ(wide.bpp, 32);
  for (const char* ext : {".png", ".tif"}) {
    const std::string out = Path(std::string("opaque") + ext);
    // Written with the alpha switch on, which is the case under test.
    ASSERT_EQ(SaveWith(ext[1] == 'p' ? PNGSave : TIFSave, out, &wide), kNoError) << ext;
    Qimg back;
    ASSERT_EQ(LoadWith(ext[1] == 'p' ? PNGLoad : TIFLoad, out, &back), kNoError);
    // Loaded back at 24 bits with the source colours.
    EXPECT_EQ(back.bpp, 24) << ext;
    EXPECT_TRUE(test::SameBytes(test::RgbOf(back), test::TestRgb(30, 7))) << ext;
    if (test::HaveImageMagick()) {
      // ImageMagick's channel list for the file.
      const std::string channels = RunCommand("identify -format %[channels] " + test::Quote(out) + " 2>/dev/null");
      // rfind with position 0 tests that the text starts with "srgb"; the next check rules out
      // "srgba".
      EXPECT_EQ(channels.rfind("srgb", 0), 0u) << ext << ": " << channels;
      EXPECT_EQ(channels.find("srgba"), std::string::npos) << ext << ": " << channels;
    }
    ImgFree(&back);
  }
  ImgFree(&wide);
  ImgFree(&src);
}

// The same picture written with and without interlacing must load to the same pixels.
TEST_F(ImgLibTest, PngInterlacedDecodesAsTheSamePicture) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const std::string ppm = Path("src.ppm");
  test::WritePpm(ppm, 37, 29, test::TestRgb(37, 29));
  ASSERT_TRUE(test::MagickConvert(ppm, "-interlace PNG", Path("i.png")));
  ASSERT_TRUE(test::MagickConvert(ppm, "-interlace none", Path("n.png")));
  Qimg a, b;
  ASSERT_EQ(LoadWith(PNGLoad, Path("i.png"), &a), kNoError);
  ASSERT_EQ(LoadWith(PNGLoad, Path("n.png"), &b), kNoError);
  EXPECT_TRUE(test::SameBytes(test::RgbOf(a), test::TestRgb(37, 29)));
  // Both files give identical pixel bytes, not only the same colours.
  EXPECT_EQ(test::Bytes(a), test::Bytes(b));
  ImgFree(&a);
  ImgFree(&b);
}

TEST_F(ImgLibTest, PngGreyOfFewBitsSpansTheGreyRange) {
  // 2-bit grey written by libpng: levels 0..3 become 0, 85, 170, 255.
  const std::string file = Path("g2.png");
  FILE* fp = std::fopen(file.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, fp);
  // 4 x 1 pixels of 2-bit grey.
  png_set_IHDR(png, info, 4, 1, 2, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // 0x1B is binary 00 01 10 11: four 2-bit levels, the first pixel in the top bits.
  png_byte row[1] = {0x1B};  // 0, 1, 2, 3
  png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
  Qimg img;
  ASSERT_EQ(LoadWith(PNGLoad, file, &img), kNoError);
  ASSERT_EQ(img.bpp, 8);
  // Each level is scaled by 255 / 3 = 85.
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{0, 85, 170, 255}));
  // The picture gets a grey palette: entry 170 has 170 in its first channel.
  EXPECT_EQ(img.pal[170][0], 170);
  ImgFree(&img);
}

TEST_F(ImgLibTest, PngInfoGivesTheStoredDepth) {
  Qimg src = test::ImgFromRgb(20, 10, test::TestRgb(20, 10));
  ASSERT_EQ(SaveWith(PNGSave, Path("i.png"), &src), kNoError);
  QffInfo info;
  ASSERT_EQ(test::Attempt([&] { PNGInfo(Path("i.png"), &info); }), kNoError);
  EXPECT_EQ(info.media.width, 20);
  EXPECT_EQ(info.media.height, 10);
  EXPECT_EQ(info.media.bpp, 24);
  // The coding name the information reader reports for PNG.
  EXPECT_EQ(info.media.videoName, "Deflate compression (modified LZ77)");
  EXPECT_EQ(info.media.picturesReadable, kTrue);
  ImgFree(&src);
}

// --- JPEG ---------------------------------------------------------------------------

struct JpgCase {
  int32_t quality;
  // The lowest PSNR in decibels the decoded picture may have.
  double psnrFloor;  // against the picture saved
};

class JpgRoundTrip : public ImgLibTest, public testing::WithParamInterface<JpgCase> {};

TEST_P(JpgRoundTrip, ReadBackHereAndByOtherTools) {
  const JpgCase c = GetParam();
  // JPGQuality sets the quality and returns the value now in force.
  EXPECT_EQ(JPGQuality(c.quality), c.quality);
  const int32_t w = 96, h = 64;
  const std::string rgb = Smooth(w, h);
  Qimg src = test::ImgFromRgb(w, h, rgb);
  const std::string file = Path("rt.jpg");
  ASSERT_EQ(SaveWith(JPGSave, file, &src), kNoError);
  Qimg back;
  ASSERT_EQ(LoadWith(JPGLoad, file, &back), kNoError);
  EXPECT_EQ(back.bpp, 24);
  const std::string got = test::RgbOf(back);
  // The PSNR against the source sets the floor for each quality.
  EXPECT_GT(Psnr(rgb, got), c.psnrFloor);
  if (test::HaveTool("djpeg")) {
    // djpeg writes a binary PPM to stdout.
    const std::string ppm = RunCommand("djpeg -pnm " + test::Quote(file) + " 2>/dev/null");
    // A P6 header for 96 x 64 with a maximum of 255; the pixels follow it.
    const std::string header = "P6\n96 64\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    // libjpeg's own decoder agrees within 1 per byte.
    EXPECT_TRUE(test::NearBytes(ppm.substr(header.size()), got, 1));
  }
  if (test::HaveImageMagick()) {
    EXPECT_TRUE(test::NearBytes(test::MagickPixels(file), got, 1));
    // ImageMagick's estimate of the quality must equal the one set; for the qualities listed here
    // std::max leaves it unchanged.
    EXPECT_EQ(RunCommand("identify -format '%Q' " + test::Quote(file) + " 2>/dev/null"),
              std::to_string(std::max(c.quality, 1)));
  }
  ImgFree(&back);
  ImgFree(&src);
}

// Higher quality must meet a higher floor: 24, 33 and 40 dB.
INSTANTIATE_TEST_SUITE_P(Qualities, JpgRoundTrip,
                         testing::Values(JpgCase{10, 24}, JpgCase{85, 33}, JpgCase{100, 40}));

// Quality is clamped to 0..100; UNDEF changes nothing and returns the value before it, here 100.
TEST_F(ImgLibTest, JpgQualityIsClampedAndUndefLeavesIt) {
  EXPECT_EQ(JPGQuality(150), 100);
  EXPECT_EQ(JPGQuality(UNDEF), 100);
  EXPECT_EQ(JPGQuality(-5), 0);
  EXPECT_EQ(JPGQuality(40), 40);
}

TEST_F(ImgLibTest, JpgGreyLoadsWithGreyPaletteAndPaletteSavesInColour) {
  Qimg src = Palette8(40, 24);
  // A palette picture is written as colour and loads back at 24 bits.
  ASSERT_EQ(SaveWith(JPGSave, Path("p.jpg"), &src), kNoError);
  Qimg back;
  ASSERT_EQ(LoadWith(JPGLoad, Path("p.jpg"), &back), kNoError);
  EXPECT_EQ(back.bpp, 24);
  ImgFree(&back);
  ImgFree(&src);
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const std::string ppm = Path("src.ppm");
  test::WritePpm(ppm, 40, 24, Smooth(40, 24));
  // A grey JPEG made by ImageMagick.
  ASSERT_TRUE(test::MagickConvert(ppm, "-colorspace Gray", Path("g.jpg")));
  Qimg grey;
  ASSERT_EQ(LoadWith(JPGLoad, Path("g.jpg"), &grey), kNoError);
  // Grey JPEGs load at 8 bits with a grey palette: entry 77 holds 77.
  EXPECT_EQ(grey.bpp, 8);
  EXPECT_EQ(grey.pal[77][0], 77);
  EXPECT_TRUE(test::NearBytes(test::MagickPixels(Path("g.jpg")), test::RgbOf(grey), 1));
  ImgFree(&grey);
}

TEST_F(ImgLibTest, JpgCmykLoadsInColour) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const std::string ppm = Path("src.ppm");
  test::WritePpm(ppm, 48, 32, Smooth(48, 32));
  // Quality 95 keeps the loss small enough for the 40 dB floor.
  ASSERT_TRUE(test::MagickConvert(ppm, "-colorspace CMYK -quality 95", Path("cmyk.jpg")));
  Qimg img;
  ASSERT_EQ(LoadWith(JPGLoad, Path("cmyk.jpg"), &img), kNoError);
  EXPECT_EQ(img.bpp, 24);
  // The loader's conversion from CMYK is compared with ImageMagick's.
  EXPECT_GT(Psnr(test::MagickPixels(Path("cmyk.jpg")), test::RgbOf(img)), 40);
  ImgFree(&img);
}

// --- XPM ----------------------------------------------------------------------------

// JPEG kinds the image library does not decode are refused naming them:
// 12 and 16-bit samples (a frame header changed to say so) and lossless
// coding (made by ffmpeg). A broken 8-bit file keeps the plain error.
TEST_F(ImgLibTest, JpgKindsNotDecodedAreNamed) {
  Qimg src = test::ImgFromRgb(16, 8, Smooth(16, 8));
  const std::string plain = Path("plain.jpg");
  ASSERT_EQ(SaveWith(JPGSave, plain, &src), kNoError);
  ImgFree(&src);
  const std::string bytes = test::ReadFile(plain);
  // The first baseline frame header marker in the file the library wrote.
  const size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::vector<std::pair<std::string, std::string>> cases;  // file, what
  for (int precision : {12, 16}) {
    std::string deep = bytes;
    // Four bytes in, after the marker and the length, lies the sample precision, changed from 8 to
    // 12 or 16.
    deep[sof + 4] = char(precision);
    const std::string file = Path(std::to_string(precision) + ".jpg");
    test::WriteFile(file, deep);
    cases.emplace_back(file, std::to_string(precision) + "-bit JPEG");
  }
  // Lossless JPEG is tested only when ffmpeg is present and has made the file.
  if (test::HaveTool("ffmpeg")) {
    const std::string file = Path("lossless.jpg");
    RunCommand("ffmpeg -v quiet -f lavfi -i testsrc=size=16x8:d=1 -frames:v 1 -c:v ljpeg -pix_fmt bgr24 " +
               test::Quote(file));
    if (FileExists(file)) cases.emplace_back(file, "lossless JPEG");
  }
  // The pair stays the plain "Cannot open image file."; detailed messages
  // name the file and the kind once.
  for (const auto& [file, what] : cases) {
    Qimg img;
    // Loading gives the plain error pair for every kind.
    EXPECT_EQ(LoadWith(JPGLoad, file, &img), ErrPair(ERR_IMG, 8)) << what;
    QffInfo info;
    // Detailed messages are on only for the information call, then off again.
    ErrSetDetailed(true);
    EXPECT_EQ(test::Attempt([&] { JPGInfo(file, &info); }), ErrPair(ERR_IMG, 8)) << what;
    // The detailed text appends the file and the kind in parentheses.
    EXPECT_EQ(ErrText(ERR_IMG, 8), "Cannot open image file. (" + file + ": " + what + " is not supported)");
    ErrSetDetailed(false);
  }
  // The cut keeps the start of the frame header up to its precision byte, which is still 8.
  std::string cut = bytes.substr(0, sof + 5);
  const std::string broken = Path("broken.jpg");
  test::WriteFile(broken, cut);
  Qimg img;
  // A cut 8-bit file gives the same plain error.
  EXPECT_EQ(LoadWith(JPGLoad, broken, &img), ErrPair(ERR_IMG, 8));
}

TEST_F(ImgLibTest, XpmRoundTripHereAndByImageMagick) {
  // Both an 8-bit and a 24-bit source go through the XPM writer.
  for (int32_t bpp : {8, 24}) {
    Qimg src = bpp == 8 ? Palette8(30, 20) : test::ImgFromRgb(30, 20, test::TestRgb(30, 20));
    const std::string file = Path("rt.xpm");
    ASSERT_EQ(SaveWith(XPMSave, file, &src), kNoError);
    Qimg back;
    ASSERT_EQ(LoadWith(XPMLoad, file, &back), kNoError);
    // XPM always loads as 24 bits, even from a palette source.
    EXPECT_EQ(back.bpp, 24);
    EXPECT_TRUE(test::SameBytes(test::RgbOf(src), test::RgbOf(back))) << bpp;
    if (test::HaveImageMagick()) {
      EXPECT_TRUE(test::SameBytes(test::MagickPixels(file), test::RgbOf(src))) << bpp;
    }
    QffInfo info;
    // The information reader gives width and depth without loading pixels.
    ASSERT_EQ(test::Attempt([&] { XPMInfo(file, &info); }), kNoError);
    EXPECT_EQ(info.media.width, 30);
    EXPECT_EQ(info.media.bpp, 24);
    ImgFree(&back);
    ImgFree(&src);
  }
}

TEST_F(ImgLibTest, XpmColourNamesAndHexWidths) {
  const std::string file = Path("names.xpm");
  // The header says 4 x 1 pixels, 4 colours, 1 character each; colours are given as a name,
  // 3-digit hex, a symbolic entry with 12-digit hex, and None.
  test::WriteFile(file,
                  "/* XPM */\nstatic char *x[] = {\n\"4 1 4 1\",\n\"a c red\",\n\"b c #0f0\",\n"
                  "\"c s sym c #000011112222\",\n\"d c None\",\n\"abcd\"};\n");
  Qimg img;
  ASSERT_EQ(LoadWith(XPMLoad, file, &img), kNoError);
  // red gives FF 00 00, #0f0 gives 00 FF 00, the 12-digit value keeps the high byte of each
  // 4-digit group (00 11 22), and None comes back black.
  EXPECT_EQ(test::RgbOf(img), std::string("\xFF\x00\x00\x00\xFF\x00\x00\x11\x22\x00\x00\x00", 12));
  ImgFree(&img);
}

// Colour names mean what they mean in X11 (as ImageMagick and libXpm read
// them: green is 0,255,0, gray 190), whether or not the machine has an X11
// colour database; an unknown name gives black.
TEST_F(ImgLibTest, XpmColourNamesAreX11s) {
  const std::string file = Path("x11names.xpm");
  // Names with spaces and mixed case, as X11 writes them, and one name that does not exist.
  test::WriteFile(file,
                  "/* XPM */\nstatic char *x[] = {\n\"6 1 6 1\",\n\"a c green\",\n\"b c Dark Slate Gray\",\n"
                  "\"c c gray\",\n\"d c MediumSeaGreen\",\n\"e c web green\",\n\"f c no such colour\",\n"
                  "\"abcdef\"};\n");
  Qimg img;
  ASSERT_EQ(LoadWith(XPMLoad, file, &img), kNoError);
  // green 00 FF 00, Dark Slate Gray 2F 4F 4F, gray BE BE BE, MediumSeaGreen 3C B3 71, web green 00
  // 80 00, unknown name black.
  EXPECT_EQ(test::RgbOf(img), std::string("\x00\xFF\x00\x2F\x4F\x4F\xBE\xBE\xBE\x3C\xB3\x71\x00\x80\x00\x00\x00\x00", 18));
  ImgFree(&img);
}

// --- hostile and broken files ----------------------------------------------------------

uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only then.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  // The final inversion matches the initial value of all ones.
  return ~c;
}

// A PNG whose header claims a huge picture over a few bytes of data.
std::string HugePng(uint32_t w, uint32_t h) {
  // The 8-byte PNG signature.
  std::string s("\x89PNG\r\n\x1a\n", 8);
  // Each chunk: big-endian length, type, data, then the CRC over type and data.
  auto chunk = [&](const char* type, const std::string& data) {
    uint8_t len[4];
    PutBE32(len, uint32_t(data.size()));
    std::string c = std::string(type, 4) + data;
    uint8_t crc[4];
    PutBE32(crc, Crc32(c));
    s += std::string(reinterpret_cast<char*>(len), 4) + c + std::string(reinterpret_cast<char*>(crc), 4);
  };
  // IHDR: width, height, bit depth 8 and colour type 2 (RGB); compression, filter and interlace
  // left at 0.
  uint8_t ihdr[13] = {};
  PutBE32(ihdr, w);
  PutBE32(ihdr + 4, h);
  ihdr[8] = 8;
  ihdr[9] = 2;
  chunk("IHDR", std::string(reinterpret_cast<char*>(ihdr), 13));
  // Far too little data for the size the header claims.
  chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  // An empty IEND ends the file.
  chunk("IEND", "");
  return s;
}

// A baseline JPEG header claiming w x h, with a scan header and no data.
std::string HugeJpeg(uint16_t w, uint16_t h) {
  // Start of image, then a baseline frame header of length 17 and precision 8.
  std::string s("\xFF\xD8", 2);
  s += std::string("\xFF\xC0\x00\x11\x08", 5);
  // Height, then width, each big-endian.
  s += char(h >> 8);
  s += char(h & 0xFF);
  s += char(w >> 8);
  s += char(w & 0xFF);
  s += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
  s += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  // End of image right after the scan header: there is no coded data.
  s += std::string("\xFF\xD9", 2);
  return s;
}

TEST_F(ImgLibTest, HugeHeadersAreRefusedBeforeAllocating) {
  // Both sizes must be refused with the fixture's error pairs before pixel memory is allocated.
  ExpectRefused(PNGLoad, HugePng(60000, 60000), ErrPair(ERR_FILE, 3), "PNG 60000 x 60000");
  ExpectRefused(PNGLoad, HugePng(20000, 20000), ErrPair(ERR_FILE, 3), "PNG 20000 x 20000");
  ExpectRefused(JPGLoad, HugeJpeg(60000, 60000), ErrPair(ERR_IMG, 8), "JPEG 60000 x 60000");
  ExpectRefused(JPGLoad, HugeJpeg(20000, 20000), ErrPair(ERR_IMG, 8), "JPEG 20000 x 20000");
  // An XPM header claiming 60000 x 60000 over a single pixel.
  ExpectRefused(XPMLoad, "/* XPM */\nstatic char *x[] = {\n\"60000 60000 1 1\",\n\"a c red\",\n\"a\"};\n",
                ErrPair(ERR_IMG, 8), "XPM 60000 x 60000");
}

TEST_F(ImgLibTest, CutFilesAreRefusedWithNothingLeftOrPrinted) {
  Qimg src = test::ImgFromRgb(120, 80, Smooth(120, 80));
  // The allocation count before any load; every failed load must leave it unchanged.
  const int32_t base = MemCount();
  struct Case {
    Saver save;
    Loader load;
    const char* name;
  };
  // Each format is written whole, then cut and loaded again.
  for (const Case& c : {Case{PNGSave, PNGLoad, "cut.png"}, Case{JPGSave, JPGLoad, "cut.jpg"},
                        Case{TIFSave, TIFLoad, "cut.tif"}, Case{XPMSave, XPMLoad, "cut.xpm"}}) {
    // TIFF is written with deflate, so the cuts fall in compressed data.
    TIFSetCompression(COMPRESSION_DEFLATE);
    const std::string file = Path(c.name);
    ASSERT_EQ(SaveWith(c.save, file, &src), kNoError) << c.name;
    const std::string whole = test::ReadFile(file);
    // Cut at half, at nine tenths, and at only 20 bytes.
    for (size_t keep : {whole.size() / 2, whole.size() * 9 / 10, size_t(20)}) {
      test::WriteFile(file, whole.substr(0, keep));
      Qimg img;
      ErrPair r;
      // Anything the libraries print to stderr is captured; none is allowed.
      const std::string printed = test::CaptureStderr([&] { r = LoadWith(c.load, file, &img); });
      EXPECT_NE(r, kNoError) << c.name << " cut at " << keep;
      // A failure must be reported as an image, text or file error.
      EXPECT_TRUE(r.first == ERR_IMG || r.first == ERR_TEXT || r.first == ERR_FILE) << c.name << " " << r.first;
      // No pixel memory may be left attached to the picture.
      EXPECT_EQ(img.pixPtr, nullptr) << c.name;
      EXPECT_EQ(printed, "") << c.name;
      EXPECT_EQ(MemCount(), base) << c.name;
      // The count of open files must be back to the fixture's count.
      EXPECT_EQ(FCount(), files_) << c.name;
    }
  }
  ImgFree(&src);
}

TEST_F(ImgLibTest, LibraryMessagesBecomeTextErrors) {
  // A TIFF header pointing at a directory beyond the end: libtiff's message.
  ExpectRefused(TIFLoad, std::string("II*\0\xFF\xFF\x00\x00", 8), ErrPair(ERR_TEXT, MAX_CODE), "TIFF directory");
  // A PNG with a broken header chunk: libpng's message.
  std::string png = HugePng(16, 16);
  // IHDR data starts at 16, after the signature, length and type; 8 bytes further, past width and
  // height, is the bit depth.
  png[16 + 8] = 77;  // bit depth 77
  ExpectRefused(PNGLoad, png, ErrPair(ERR_TEXT, MAX_CODE), "PNG bit depth");
  // A file with another format's signature gets ERR_IMG 2, not a text error.
  ExpectRefused(PNGLoad, "GIF89a....", ErrPair(ERR_IMG, 2), "not a PNG");
  // Text that is not a JPEG gets the plain image error.
  ExpectRefused(JPGLoad, "not a jpeg at all", ErrPair(ERR_IMG, 8), "not a JPEG");
}

TEST_F(ImgLibTest, RefusedAllocationsLeaveNothing) {
  Qimg src = test::ImgFromRgb(20, 12, test::TestRgb(20, 12));
  // The fixture's helper is run with each format's writer and loader on the same small picture.
  ExpectRefusedAllocationsLeaveNothing(PNGSave, PNGLoad, &src);
  ExpectRefusedAllocationsLeaveNothing(TIFSave, TIFLoad, &src);
  ExpectRefusedAllocationsLeaveNothing(JPGSave, JPGLoad, &src);
  ExpectRefusedAllocationsLeaveNothing(XPMSave, XPMLoad, &src);
  ImgFree(&src);
}

}  // namespace
}  // namespace zelo

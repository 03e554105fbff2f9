/*
 * Exercises the PNM family reader PNMLoad, the header reader PNMInfo and the writer PNMSave
 * through files written into the fixture's directory. Each load goes through test::LoadWith, which
 * returns an error pair. That pair is compared with kNoError, or with the pair a broken file is
 * expected to give. Every loaded Qimg is released with ImgFree so the fixture can count leftover
 * blocks. Writer tests flip the global PNMAscii switch, and their fixture sets it back to binary
 * after each test; where ImageMagick is installed, its own decoding of the same files is the
 * reference.
 */
#include "formats/ff_pnm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "foundation/errors.h"
#include "support/format_files.h"

namespace zelo {
namespace {

using test::ErrPair;
using test::kNoError;

// Packs each int into one char, so 128 to 255 become the high bytes (255 gives 0xFF), which lets
// the tables spell sample bytes as plain numbers.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

using PnmFiles = test::FormatTest;

// The cases show samples scaled from the file's maximum to 0..255 with rounding to nearest. With
// maximum 15, sample 1 gives 17 (0x11) and 8 gives 136 (0x88). With maximum 100, 1 gives 3, 50
// gives 128 and 99 gives 252. With maximum 1023, 511 gives 127 and 512 gives 128. Sixteen-bit
// binary samples are read high byte first. In P1 and P4 a 1 is black and gives 0, while in P2 with
// maximum 1 a 1 is white.
TEST_F(PnmFiles, HeadersAndSamples) {
  const std::string rgb48 = test::TestRgb(4, 4);
  // P4 rows start on a byte boundary: with width 5 each row is one byte and only its top five bits
  // count, so 0xA8 (10101000) gives 0, 255, 0, 255, 0. P7 depth 2 is grey plus alpha and the alpha
  // is dropped, so 32 bytes of 15 at maximum 15 give 16 grey pixels of 255. Binary data cut short
  // fills the remaining pixels with 0.
  const struct {
    const char* what;
    std::string bytes;
    int32_t bpp;
    std::string pixels;  // grey levels, or red-green-blue bytes for colour
  } cases[] = {
      {"P5 maximum 15: scaled to 0..255", "P5 4 4 15\n" + std::string(14, '\x01') + "\x08\x0F", 8,
       std::string(14, '\x11') + "\x88\xFF"},
      {"P2 maximum 1: white is 255", "P2 4 4 1 0 1 0 1 1 1 1 1 0 0 0 0 1 1 1 1", 8,
       B({0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255})},
      {"P5 maximum 100", "P5 4 4 100\n" + B({0, 1, 50, 99, 100, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0}), 8,
       B({0, 3, 128, 252, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"P7 grey", "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + std::string(16, 'g'),
       8, std::string(16, 'g')},
      {"P7 grey with alpha: the grey", "P7\n# c\nWIDTH 4 HEIGHT 4\nDEPTH 2\nMAXVAL 15\nENDHDR\n" +
       std::string(32, '\x0F'), 8, std::string(16, '\xFF')},
      {"P7 black and white", "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
       std::string(8, '\0') + std::string(8, '\1'), 8, std::string(8, '\0') + std::string(8, '\xFF')},
      {"P7 colour", "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + rgb48, 24, rgb48},
      {"P2 without a final new line", "P2 4 4 255 " + std::string("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"), 8,
       B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {"comments between and inside tokens", "P5#a\n#b\r4 4#c\n  255#d\n" + std::string(16, 'z'), 8,
       std::string(16, 'z')},
      {"samples above the maximum count as the maximum", "P2 4 4 3 0 1 2 3 4 9 3 3 3 3 3 3 3 3 3 3", 8,
       B({0, 85, 170, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255})},
      {"binary data cut short: black rest", "P5 4 4 255\n" + std::string(10, '\x07'), 8,
       std::string(10, '\x07') + std::string(6, '\0')},
      {"16-bit binary, rounded to 8 bits", "P5 4 4 65535\n" + std::string(30, '\0') + "\xFF\xFF", 8,
       std::string(15, '\0') + "\xFF"},
      {"16-bit ASCII, maximum 1023", "P2 4 4 1023 0 1023 511 512 2 1 1 1 1 1 1 1 1 1 1 1", 8,
       B({0, 255, 127, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"P1 digits need no white space", "P1 4 4\n1010 0101\n# c\n11110000\n", 8,
       B({0, 255, 0, 255, 255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255})},
      {"P4 rows padded to bytes", "P4 5 4\n" + B({0xA8, 0x50, 0xF8, 0x00}), 8,
       B({0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255})},
      {"P6 in red-green-blue order", "P6 4 4 255\n" + rgb48, 24, rgb48},
  };
  // Every case reuses the same file name, so each write replaces the previous case's bytes.
  for (const auto& c : cases) {
    test::WriteFile(Path("x.pnm"), c.bytes);
    Qimg img{};
    ASSERT_EQ(test::LoadWith(PNMLoad, Path("x.pnm"), &img), kNoError) << c.what;
    EXPECT_EQ(img.bpp, c.bpp) << c.what;
    const std::vector<uint8_t> px = test::Bytes(img);
    // Colour results are compared as red-green-blue through RgbOf; grey results are compared byte
    // for byte with the expected levels.
    if (c.bpp == 24) {
      EXPECT_EQ(test::RgbOf(img), c.pixels) << c.what;
    } else {
      EXPECT_EQ(std::string(px.begin(), px.end()), c.pixels) << c.what;
      // Eight-bit results carry a grey ramp palette, checked at one entry: index 77 holds 77 in
      // channels 0 and 2.
      EXPECT_EQ(img.pal[77][0], 77) << c.what;
      EXPECT_EQ(img.pal[77][2], 77) << c.what;
    }
    ImgFree(&img);
  }
}

// Colour with alpha loads as 32 bits: blue, green, red, alpha.
TEST_F(PnmFiles, ArbitraryMapWithAlpha) {
  // Pixel i is written as red i*16, green 255-i, blue i, alpha 8*i; the expected bytes put blue
  // first and red third.
  std::string data;
  for (int i = 0; i < 16; ++i) data += B({i * 16, 255 - i, i, 8 * i});
  test::WriteFile(Path("a.pam"), "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + data);
  Qimg img{};
  ASSERT_EQ(test::LoadWith(PNMLoad, Path("a.pam"), &img), kNoError);
  ASSERT_EQ(img.bpp, 32);
  std::string expect;
  for (int i = 0; i < 16; ++i) expect += B({i, 255 - i, i * 16, 8 * i});
  const std::vector<uint8_t> px = test::Bytes(img);
  EXPECT_EQ(std::string(px.begin(), px.end()), expect);
  ImgFree(&img);
  // 16-bit samples of maximum 1000.
  std::string wide;
  // Each pixel is red 1000 (0x03E8, high byte first), green 0, blue 500 (0x01F4), alpha 0. At
  // maximum 1000, red becomes 255 and blue 500*255/1000 = 127.5 rounds to 128, hence the
  // blue-green-red-alpha bytes 128, 0, 255, 0.
  for (int i = 0; i < 16; ++i) wide += B({0x03, 0xE8, 0, 0, 0x01, 0xF4, 0, 0});
  test::WriteFile(Path("b.pam"), "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 4\nMAXVAL 1000\nENDHDR\n" + wide);
  ASSERT_EQ(test::LoadWith(PNMLoad, Path("b.pam"), &img), kNoError);
  const std::vector<uint8_t> px2 = test::Bytes(img);
  EXPECT_EQ(std::string(px2.begin(), px2.begin() + 4), B({128, 0, 255, 0}));
  ImgFree(&img);
}

// Binary data shorter than the picture: the rest is black and the file
// layer's read pair is recorded as the damage; whole data records nothing.
TEST_F(PnmFiles, ShortBinaryDataCarriesAWarning) {
  // Ten bytes cut the 16-pixel picture short and sixteen complete it; the load succeeds both
  // times, so the cut shows only in the damage record.
  for (const bool cut : {true, false}) {
    test::WriteFile(Path("s.pgm"), "P5 4 4 255\n" + std::string(cut ? 10 : 16, '\x07'));
    // Clearing and then taking the count lets each pass compare against its own start, not against
    // damage left by earlier code.
    ErrDamageClear();
    const int64_t before = ErrDamageCount();
    Qimg img{};
    ASSERT_EQ(test::LoadWith(PNMLoad, Path("s.pgm"), &img), kNoError);
    EXPECT_EQ(ErrDamageCount() != before, cut);
    if (cut) {
      EXPECT_EQ(ErrDamageCategory(), ERR_FILE);
      EXPECT_EQ(ErrDamageCode(), 3);
    }
    ImgFree(&img);
  }
  ErrDamageClear();
}

TEST_F(PnmFiles, GreyLevelsOfAnAsciiFile) {
  // The header is spread over lines and each ASCII sample is followed by white space; palette
  // entry 128 holds 128 in channel 1, the same grey ramp the table cases check.
  test::WriteFile(Path("g.pgm"), "P2\n4 4\n255\n0 128 255 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n");
  Qimg img{};
  ASSERT_EQ(test::LoadWith(PNMLoad, Path("g.pgm"), &img), kNoError);
  EXPECT_EQ(img.bpp, 8);
  const std::vector<uint8_t> px = test::Bytes(img);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 128);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(img.pal[128][1], 128);
  ImgFree(&img);
}

TEST_F(PnmFiles, ColourFileWithCommentLine) {
  std::string rgb = test::TestRgb(640, 480);
  // A full comment line between the magic and the width must be skipped.
  test::WriteFile(Path("c.ppm"), "P6\n# made by hand\n640 480\n255\n" + rgb);
  Qimg img{};
  ASSERT_EQ(test::LoadWith(PNMLoad, Path("c.ppm"), &img), kNoError);
  EXPECT_EQ(img.resX, 640);
  EXPECT_EQ(img.resY, 480);
  EXPECT_EQ(img.bpp, 24);
  EXPECT_TRUE(test::SameBytes(test::RgbOf(img), rgb));
  ImgFree(&img);
}

// Each file is handed to ExpectRefused with its expected pair. A side below 4, a width of 4097, an
// overflowing number, P7 depth 5 or a magic digit outside those read give {7, 1}. A header that
// runs out, including one ended by a comment, gives {7, 9}, as do bad ASCII or bitmap samples. A
// maximum of 0 or above 65535, a negative width, letters in a number, or a bad P7 header line give
// {7, 4}.
TEST_F(PnmFiles, BrokenFilesFailCleanly) {
  const struct {
    const char* what;
    std::string bytes;
    ErrPair error;
  } cases[] = {
      {"not P", "X6 4 4 255\n" + std::string(48, 'a'), {7, 2}},
      {"empty", "", {7, 9}},
      {"only white space", " \n\t ", {7, 9}},
      {"header cut", "P6 4 4", {7, 9}},
      {"comment to the end", "P6 4 4 # no maximum", {7, 9}},
      {"P7 header cut", "P7\nWIDTH 4\nHEIGHT 4\n", {7, 9}},
      {"P7 unknown header line", "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nSIZE 9\nMAXVAL 255\nENDHDR\n", {7, 4}},
      {"P7 without depth", "P7\nWIDTH 4\nHEIGHT 4\nMAXVAL 255\nENDHDR\n" + std::string(48, 'a'), {7, 4}},
      {"P7 maximum 0", "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 0\nENDHDR\n" + std::string(48, 'a'), {7, 4}},
      {"P7 depth 5", "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 5\nMAXVAL 255\nENDHDR\n" + std::string(80, 'a'), {7, 1}},
      {"P8", "P8 4 4 255\n", {7, 1}},
      {"P alone", "P 4 4 255\n", {7, 1}},
      {"3 x 3", "P6 3 3 255\n" + std::string(27, 'a'), {7, 1}},
      {"too wide", "P6 4097 4 255\n", {7, 1}},
      {"huge number", "P6 99999999999999999999999999 4 255\n", {7, 1}},
      {"negative width", "P6 -4 4 255\n", {7, 4}},
      {"letters in the height", "P6 4 4x 255\n", {7, 4}},
      {"maximum 0", "P6 4 4 0\n" + std::string(48, 'a'), {7, 4}},
      {"maximum above 65535", "P6 4 4 65536\n" + std::string(96, 'a'), {7, 4}},
      {"ASCII samples cut", "P2 4 4 255 1 2 3", {7, 9}},
      {"letters among ASCII samples", "P2 4 4 255 1 2 3 x 5 6 7 8 9 10 11 12 13 14 15 16", {7, 9}},
      {"bitmap digit 2", "P1 4 4 1012", {7, 9}},
  };
  for (const auto& c : cases) ExpectRefused(PNMLoad, c.bytes, c.error, c.what);
}

// PNMInfo reads only the header, so the files hold no pixel data. Bytes per pixel follow the
// channels that load: 3 for P3 and P6, 1 for P1, P5 and P7 depth 2, and 4 for P7 depth 4. A 3-wide
// picture is described but marked unreadable. An unknown magic leaves width and height 0 and no
// pictures, while the codec name still reads "Binary encoded".
TEST_F(PnmFiles, Information) {
  const struct {
    std::string bytes;
    int32_t width, bytesPP;
    const char* name;
    BOOL readable;
  } cases[] = {
      {"P3 5 4 255\n", 5, 3, "Ascii encoded", kTrue},
      {"P6 5 4 255\n", 5, 3, "Binary encoded", kTrue},
      {"P5 5 4 255\n", 5, 1, "Binary encoded", kTrue},
      {"P1 5 4\n", 5, 1, "Ascii encoded", kTrue},
      {"P6 3 4 255\n", 3, 3, "Binary encoded", kFalse},
      {"P7\nWIDTH 5\nHEIGHT 4\nDEPTH 4\nMAXVAL 255\nENDHDR\n", 5, 4, "Binary encoded", kTrue},
      {"P7\nWIDTH 5\nHEIGHT 4\nDEPTH 2\nMAXVAL 255\nENDHDR\n", 5, 1, "Binary encoded", kTrue},
      {"P8 5 4 255\n", 0, 0, "Binary encoded", kFalse},
  };
  for (const auto& c : cases) {
    test::WriteFile(Path("i.pnm"), c.bytes);
    QffInfo info;
    ASSERT_EQ(test::Attempt([&] { PNMInfo(Path("i.pnm"), &info); }), kNoError) << c.bytes;
    EXPECT_EQ(info.fileSize, int64_t(c.bytes.size()));
    EXPECT_EQ(info.media.width, c.width) << c.bytes;
    EXPECT_EQ(info.media.height, c.width ? 4 : 0) << c.bytes;
    EXPECT_EQ(info.media.bytesPP, c.bytesPP) << c.bytes;
    EXPECT_EQ(info.media.bpp, c.bytesPP * 8) << c.bytes;
    EXPECT_EQ(info.media.frames, 1);
    EXPECT_EQ(info.media.videoName, c.name) << c.bytes;
    EXPECT_EQ(info.media.hasPictures, ToBool(c.width > 0)) << c.bytes;
    EXPECT_EQ(info.media.picturesReadable, c.readable) << c.bytes;
  }
}

// --- writer ----------------------------------------------------------------------------------

class PnmWriter : public test::FormatTest {
 protected:
  // PNMAscii is a global shared by all writer tests; resetting it here keeps an ASCII run from
  // carrying into the next test.
  void TearDown() override {
    PNMAscii = false;
    FormatTest::TearDown();
  }
};

TEST_F(PnmWriter, BinaryAndAsciiLayout) {
  const std::string rgb = test::TestRgb(640, 480);
  Qimg src = test::ImgFromRgb(640, 480, rgb);
  PNMAscii = false;
  ASSERT_EQ(test::Attempt([&] { PNMSave(Path("b.ppm"), &src); }), kNoError);
  // Binary output is the header with one field per line, then the red-green-blue bytes unchanged.
  EXPECT_EQ(test::ReadFile(Path("b.ppm")), "P6\n640 480\n255\n" + rgb);
  PNMAscii = true;
  ASSERT_EQ(test::Attempt([&] { PNMSave(Path("a.ppm"), &src); }), kNoError);
  std::string expect = "P3\n640 480\n255\n";
  // ASCII output writes each sample in decimal on a line of its own.
  for (char v : rgb) expect += std::to_string(int(uint8_t(v))) + "\n";
  EXPECT_EQ(test::ReadFile(Path("a.ppm")), expect);
  ImgFree(&src);
}

class PnmRoundTrip : public PnmWriter, public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(PnmRoundTrip, GivesBackThePixelsAsTwentyFourBits) {
  // Whatever the source depth, the loader returns 24 bits equal to the source converted by As24,
  // and ImageMagick, when present, must read the same colours.
  const auto [bpp, ascii] = GetParam();
  Qimg src = test::PatternImg(37, 23, bpp);
  PNMAscii = ascii;
  ASSERT_EQ(test::Attempt([&] { PNMSave(Path("x.ppm"), &src); }), kNoError);
  EXPECT_EQ(test::ReadFile(Path("x.ppm")).substr(0, 2), ascii ? "P3" : "P6");
  Qimg back{};
  ASSERT_EQ(test::LoadWith(PNMLoad, Path("x.ppm"), &back), kNoError);
  EXPECT_EQ(back.bpp, 24);
  EXPECT_EQ(test::Bytes(back), test::As24(src));
  if (test::HaveImageMagick()) {
    EXPECT_TRUE(test::SameBytes(test::MagickPixels(Path("x.ppm")), test::RgbOf(src)));
  }
  ImgFree(&back);
  ImgFree(&src);
}

// Five depths times binary and ASCII give ten cases.
INSTANTIATE_TEST_SUITE_P(Depths, PnmRoundTrip, testing::Combine(testing::Values(8, 15, 16, 24, 32), testing::Bool()));

TEST_F(PnmWriter, EveryRefusedAllocationLeavesNothing) {
  Qimg src = test::PatternImg(21, 9, 16);
  for (bool ascii : {false, true}) {
    PNMAscii = ascii;
    // Runs save and load with allocations refused, once for each output mode.
    ExpectRefusedAllocationsLeaveNothing(PNMSave, PNMLoad, &src);
  }
  ImgFree(&src);
}

// --- files ImageMagick writes ----------------------------------------------------------------

TEST_F(PnmFiles, ReadsWhatImageMagickWrites) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  // 29 is not a multiple of 8, so the P4 output's rows end in padding bits.
  const int32_t w = 29, h = 13;
  test::WritePpm(Path("src.ppm"), w, h, test::TestRgb(w, h));
  const struct {
    const char* options;
    const char* out;
    const char* magic;
    int tolerance;
  } cases[] = {
      {"-compress None", "a.pgm", "P2", 0},  {"-compress None", "a.ppm", "P3", 0},
      {"", "b.pgm", "P5", 0},                {"", "b.ppm", "P6", 0},
      {"-compress None", "a.pbm", "P1", 0},  {"", "b.pbm", "P4", 0},
      {"-depth 16", "c.pgm", "P5", 1},        {"-depth 16", "c.ppm", "P6", 1},
      {"-depth 16 -compress None", "d.ppm", "P3", 1},
      {"-depth 4", "e.pgm", "P5", 0},         {"-depth 4 -compress None", "e.ppm", "P3", 0},
      {"-depth 2", "f.ppm", "P6", 0},         {"-depth 12", "g.pgm", "P5", 1},
      {"", "h.pam", "P7", 0},                 {"-colorspace gray", "i.pam", "P7", 0},
      {"-alpha set", "j.pam", "P7", 0},        {"-colorspace gray -alpha set", "k.pam", "P7", 0},
      {"-depth 16 -alpha set", "l.pam", "P7", 1},
  };
  for (const auto& c : cases) {
    const std::string out = Path(c.out);
    ASSERT_TRUE(test::MagickConvert(Path("src.ppm"), c.options, out)) << c.out;
    EXPECT_EQ(test::ReadFile(out).substr(0, 2), c.magic) << c.out;
    Qimg img{};
    ASSERT_EQ(test::LoadWith(PNMLoad, out, &img), kNoError) << c.out;
    // Outputs of depth 16 or 12 allow a difference of 1 per byte against ImageMagick's own
    // reading.
    EXPECT_TRUE(test::NearBytes(test::RgbOf(img), test::MagickPixels(out), c.tolerance))
        << c.options << " " << c.out;
    ImgFree(&img);
  }
}

// --- public sample files ---------------------------------------------------------------------

TEST_F(PnmFiles, SampleFilesDecodeLikeImageMagickOrAreRefused) {
  const auto files = test::CorpusFiles("pnm/valid");
  if (files.empty()) GTEST_SKIP() << "sample corpus not present";
  int decoded = 0;
  for (const auto& f : files) {
    Qimg img{};
    const ErrPair r = test::LoadWith(PNMLoad, f, &img);
    if (r != kNoError) {
      // Pictures below 4 pixels a side, and a PNG named .pbm.
      EXPECT_TRUE(r == ErrPair(7, 1) || r == ErrPair(7, 2)) << f;
      continue;
    }
    ++decoded;
    // Files whose names contain "16" get a tolerance of 1, as the 16-bit ImageMagick outputs do.
    const int tolerance = f.find("16") != std::string::npos ? 1 : 0;
    if (test::HaveImageMagick()) {
      EXPECT_TRUE(test::NearBytes(test::RgbOf(img), test::MagickPixels(f), tolerance)) << f;
    }
    ImgFree(&img);
  }
  // At least 14 corpus files must decode, so a reader that refuses every file cannot pass.
  EXPECT_GE(decoded, 14);
}

TEST_F(PnmFiles, BrokenSampleFilesFailCleanly) {
  const auto files = test::CorpusFiles("pnm/invalid");
  if (files.empty()) GTEST_SKIP() << "sample corpus not present";
  for (const auto& f : files) {
    Qimg img{};
    EXPECT_NE(test::LoadWith(PNMLoad, f, &img), kNoError) << f;
    // Besides refusing, each failure must leave the block and file counts where the fixture
    // recorded them.
    EXPECT_EQ(MemCount(), blocks_) << f;
    EXPECT_EQ(FCount(), files_) << f;
  }
}

}  // namespace
}  // namespace zelo

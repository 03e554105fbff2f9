// Targa, PCX and bitmap files: round trips through the writers and readers,
// the bytes the writers store, and the readers' answers to unusual, broken
// and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ffbasic.h"
#include "foundation/errors.h"
#include "formats/imgfile.h"
#include "support/format_files.h"

namespace zelo {
namespace {

using test::Attempt;
using test::ErrPair;
using test::kNoError;
using test::LoadWith;

using Loader = void (*)(const std::string&, Qimg*);
using Saver = void (*)(const std::string&, Qimg*);

// Takes the low 16 bits of v as two bytes, low byte first: 0x1234 gives "\x34\x12". Le32 below
// joins two of these, low half first, so Le32(54) gives the bytes 54, 0, 0, 0.
std::string Le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Fill(size_t n, int v) { return std::string(n, char(v)); }

// Builds Targa headers by hand. The defaults describe a 1x1, 24-bit, uncompressed true-colour
// picture (type 2) with no ID field and no colour map, so each test changes only the fields it is
// about.
struct Tga {
  int idLength = 0, mapType = 0, type = 2, first = 0, length = 0, entryBits = 0;
  int width = 1, height = 1, depth = 24, descriptor = 0;
  // Gives the 18-byte header. In order: ID length, map type and image type; map first index and
  // length as 16-bit values; map entry bits; four zero bytes for the x and y origin; then 16-bit
  // width and height, depth and descriptor. The ID field, map and pixel data are appended by the
  // caller.
  std::string header() const {
    return std::string{char(idLength), char(mapType), char(type)} + Le16(first) + Le16(length) +
           char(entryBits) + Le32(0) + Le16(width) + Le16(height) + char(depth) + char(descriptor);
  }
};

// Builds a whole bitmap file, with its 14-byte file header, around the palette and data it is
// given. Bit-field masks of a 40-byte header are passed as the palette argument, so they land
// right after the header.
struct Bmp {
  int32_t width = 1, height = 1;
  int bitCount = 24;
  uint32_t compression = 0;
  uint32_t headerSize = 40;
  // A negative value makes file() work the offset out. Refusal cases set it beyond the file or
  // inside the header.
  int64_t dataOffset = -1;  // default: right after the header and palette
  std::string masks;        // of headers longer than 40 bytes
  std::string file(const std::string& palette, const std::string& data) const {
    std::string info = Le32(headerSize);
    // A 12-byte core header stores width, height, planes and bit count as 16-bit values, so a
    // negative height cannot be written here.
    if (headerSize == 12) {
      info += Le16(uint32_t(width)) + Le16(uint32_t(height)) + Le16(1) + Le16(uint32_t(bitCount));
    } else {
      // The 40-byte layout is width, height, planes 1, bit count, compression, image size (the
      // data length), then 16 zero bytes. Header sizes other than 12 still get this 40-byte body:
      // a size of 16 or 8 only changes the size field.
      info += Le32(uint32_t(width)) + Le32(uint32_t(height)) + Le16(1) + Le16(uint32_t(bitCount)) +
              Le32(compression) + Le32(uint32_t(data.size())) + Fill(16, 0);
      // Longer headers: bit-field masks, then zeros.
      if (headerSize > 40) info += (masks + Fill(headerSize, 0)).substr(0, headerSize - 40);
    }
    // With the default the offset is 14 + header + palette. For a 40-byte header and a 1024-byte
    // palette that is 1078, the value the writer test expects for 8-bit files.
    const uint32_t offset = uint32_t(dataOffset >= 0 ? dataOffset : 14 + int64_t(info.size() + palette.size()));
    const std::string all = info + palette + data;
    // The file size field counts the 14-byte file header as well; the four bytes after it are
    // zero.
    return "BM" + Le32(uint32_t(14 + all.size())) + Le32(0) + Le32(offset) + all;
  }
};

// Builds the 128-byte PCX header. The defaults are a 1x1, 8-bit, single-plane, run-length-encoded
// picture whose line of 2 bytes is the 1-pixel width rounded up to even.
struct Pcx {
  int manufacturer = 10, encoding = 1, bitsPerPlane = 8, planes = 1;
  int width = 1, height = 1, lineBytes = 2;
  std::string header() const {
    // Bytes 0 to 11 hold manufacturer, version 5, encoding and bits per plane, then the window: 0,
    // 0, width - 1, height - 1. A 3x2 picture stores 2 and 1.
    std::string h = std::string{char(manufacturer), 5, char(encoding), char(bitsPerPlane)} + Le16(0) +
                    Le16(0) + Le16(uint32_t(width - 1)) + Le16(uint32_t(height - 1));
    // Zeros up to byte 65 cover the 16-colour table. Tests that need a table overwrite bytes from
    // 16 on after calling header().
    h += Fill(65 - h.size(), 0);
    h += char(planes);
    h += Le16(uint32_t(lineBytes));
    return h + Fill(128 - h.size() - 0, 0);
  }
};

// A picture with runs and noise; every depth, bit 15 clear at 15 bits.
Qimg MixedImg(int32_t w, int32_t h, int32_t bpp) {
  // Even rows are overwritten with 0x42 followed by 0x11 in the rest of each pixel, so they
  // compress to runs, and odd rows keep the pattern. At 15 bits a flat pixel is 0x1142
  // little-endian, whose bit 15 is clear.
  Qimg img = test::PatternImg(w, h, bpp);
  uint8_t* p = ImgPixels(&img);
  // Assumes the pixel buffer has no row padding: row y starts at y * w * bytesPP.
  const int32_t rowBytes = w * img.bytesPP;
  for (int32_t y = 0; y < h; y += 2)  // every other row is flat
    for (int32_t x = 0; x < rowBytes; ++x) p[y * rowBytes + x] = uint8_t(x % img.bytesPP == 0 ? 0x42 : 0x11);
  return img;
}

// Fixture for the reader and writer tests. TearDown restores Targa compression to on, because
// TGASetCompression changes a setting that outlives the test.
class ImgFileTest : public test::FormatTest {
 protected:
  void TearDown() override {
    TGASetCompression(true);
    test::FormatTest::TearDown();
  }
  // Writes bytes to a file of the folder and loads it.
  ErrPair LoadBytes(Loader loader, const std::string& bytes, Qimg* img, const std::string& ext = ".img") {
    // Every call writes the same file name, so each load sees only the bytes just written.
    const std::string file = Path("in" + ext);
    test::WriteFile(file, bytes);
    return LoadWith(loader, file, img);
  }
};

// --- round trips -------------------------------------------------------------------

struct RoundTrip {
  // Each row names one writer, the matching reader, the source depth and Targa compression, and
  // the depth the reader is expected to report.
  const char* format;
  Saver save;
  Loader load;
  int32_t bpp;     // of the source
  bool rle;        // Targa compression
  int32_t stored;  // depth read back
};

// Saves pattern pictures at every supported depth and several sizes, loads them back, and checks
// size, depth and pixels. An 8-bit file must also bring back the whole palette.
TEST_F(ImgFileTest, WrittenPicturesReadBackUnchanged) {
  // 16-bit sources come back as 24-bit in every format. PCX gives 24 bits for every depth other
  // than 8.
  const RoundTrip cases[] = {
      {"tga", TGASave_, TGALoad_, 8, false, 8},   {"tga", TGASave_, TGALoad_, 8, true, 8},
      {"tga", TGASave_, TGALoad_, 15, false, 15}, {"tga", TGASave_, TGALoad_, 15, true, 15},
      {"tga", TGASave_, TGALoad_, 24, false, 24}, {"tga", TGASave_, TGALoad_, 24, true, 24},
      {"tga", TGASave_, TGALoad_, 32, false, 32}, {"tga", TGASave_, TGALoad_, 32, true, 32},
      {"tga", TGASave_, TGALoad_, 16, true, 24},  {"pcx", PCXSave_, PCXLoad_, 8, true, 8},
      {"pcx", PCXSave_, PCXLoad_, 24, true, 24},  {"pcx", PCXSave_, PCXLoad_, 15, true, 24},
      {"pcx", PCXSave_, PCXLoad_, 16, true, 24},  {"pcx", PCXSave_, PCXLoad_, 32, true, 24},
      {"bmp", DIBSave_, DIBLoad_, 8, true, 8},    {"bmp", DIBSave_, DIBLoad_, 15, true, 15},
      {"bmp", DIBSave_, DIBLoad_, 24, true, 24},  {"bmp", DIBSave_, DIBLoad_, 32, true, 32},
      {"bmp", DIBSave_, DIBLoad_, 16, true, 24},
  };
  // Width and height pairs: 1x1, small odd widths, and widths of 130 and 301 that pass the
  // 128-pixel limit of a Targa packet.
  const int32_t sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {130, 3}, {301, 2}};
  for (const RoundTrip& c : cases) {
    for (const auto& size : sizes) {
      const std::string what = std::string(c.format) + " " + std::to_string(c.bpp) + " bits" +
                               (c.rle ? "" : " raw") + ", " + std::to_string(size[0]) + "x" +
                               std::to_string(size[1]);
      // Set before each save. The PCX and bitmap rows pass true, the value TearDown restores.
      TGASetCompression(c.rle);
      Qimg src = MixedImg(size[0], size[1], c.bpp);
      const std::string file = Path(std::string("x.") + c.format);
      ASSERT_EQ(Attempt([&] { c.save(file, &src); }), kNoError) << what;
      Qimg back;
      ASSERT_EQ(LoadWith(c.load, file, &back), kNoError) << what;
      EXPECT_EQ(back.bpp, c.stored) << what;
      EXPECT_EQ(back.resX, size[0]) << what;
      EXPECT_EQ(back.resY, size[1]) << what;
      // Same depth means the bytes must match exactly. Otherwise the file is compared with the
      // source as widened to 24 bits by test::As24.
      if (c.stored == c.bpp) {
        EXPECT_EQ(test::Bytes(back), test::Bytes(src)) << what;
        if (c.bpp == 8) {
          // The whole 256-entry table is compared, not only the colours the picture uses.
          EXPECT_EQ(std::memcmp(back.pal, src.pal, sizeof src.pal), 0) << what;
        }
      } else {
        EXPECT_EQ(test::Bytes(back), test::As24(src)) << what;
      }
      ImgFree(&back);
      ImgFree(&src);
    }
  }
}

// --- what the writers store ----------------------------------------------------------

TEST_F(ImgFileTest, TargaHeaderAndPackets) {
  // For each source depth and compression: the expected image type, map type and depth byte. 8-bit
  // gives colour-mapped types 1 and 9 with a map, 15-bit is stored with depth 16, and run-length
  // true colour is type 10.
  const struct {
    int32_t bpp;
    bool rle;
    int type, mapType, depth;
  } cases[] = {{8, true, 9, 1, 8}, {8, false, 1, 1, 8}, {15, true, 10, 0, 16}, {24, false, 2, 0, 24}, {32, true, 10, 0, 32}};
  for (const auto& c : cases) {
    TGASetCompression(c.rle);
    // 130 pixels in one row, more than one 128-pixel packet.
    Qimg img = MixedImg(130, 1, c.bpp);
    const std::string file = Path("h.tga");
    ASSERT_EQ(Attempt([&] { TGASave_(file, &img); }), kNoError);
    const std::string bytes = test::ReadFile(file);
    ASSERT_GE(bytes.size(), 18u);
    // No ID field is written.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], c.mapType) << c.bpp;
    EXPECT_EQ(bytes[2], c.type) << c.bpp;
    // Bytes 5 to 7 are map length and entry size: 256 entries of 24 bits for 8-bit pictures, zeros
    // when there is no map.
    EXPECT_EQ(bytes.substr(5, 3), c.bpp == 8 ? Le16(256) + char(24) : Fill(3, 0)) << c.bpp;
    // Bytes 12 to 15 are width 130 and height 1.
    EXPECT_EQ(bytes.substr(12, 4), Le16(130) + Le16(1));
    EXPECT_EQ(bytes[16], c.depth);
    EXPECT_EQ(bytes[17], 0);  // bottom-up, no attribute bits
    if (c.bpp == 8) {
      // The colour map follows the 18-byte header directly, as the 768 bytes of img.pal in the
      // order they are held.
      EXPECT_EQ(bytes.substr(18, 768), std::string(reinterpret_cast<const char*>(img.pal), 768));
    }
    if (c.bpp == 24 && !c.rle) {
      // Raw 24-bit output is the header plus 390 pixel bytes, with nothing else after them.
      EXPECT_EQ(bytes.size(), 18u + 130 * 3);
    }
    ImgFree(&img);
  }
  // A row of 130 equal 24-bit pixels: a 128-pixel and a 2-pixel run packet.
  TGASetCompression(true);
  // 390 bytes of 0x33 make 130 equal pixels.
  Qimg flat = test::MakeImg(130, 1, 24, std::vector<uint8_t>(390, 0x33));
  ASSERT_EQ(Attempt([&] { TGASave_(Path("flat.tga"), &flat); }), kNoError);
  // A run packet's count byte is 0x80 plus the count minus one: 0xFF for 128 pixels and 0x81 for
  // 2, each followed by one 3-byte pixel.
  EXPECT_EQ(test::ReadFile(Path("flat.tga")).substr(18), "\xFF\x33\x33\x33\x81\x33\x33\x33");
  ImgFree(&flat);
}

// A 3-pixel, 24-bit row has 9 bytes and is padded to 12, for one row and for four.
TEST_F(ImgFileTest, BitmapRowsArePaddedToFourBytes) {
  for (int32_t height : {1, 4}) {
    Qimg img = test::PatternImg(3, height, 24);
    ASSERT_EQ(Attempt([&] { DIBSave_(Path("x.bmp"), &img); }), kNoError);
    const std::string bytes = test::ReadFile(Path("x.bmp"));
    // 54 bytes of headers (14 + 40) followed by 12 bytes per row, with no palette.
    ASSERT_EQ(bytes.size(), 54u + 12 * height);
    EXPECT_EQ(bytes.substr(2, 4), Le32(54 + 12 * height));
    EXPECT_EQ(bytes.substr(10, 4), Le32(54));
    // Header size 40, width 3, a positive height (rows bottom-up), 1 plane and 24 bits.
    EXPECT_EQ(bytes.substr(14, 16), Le32(40) + Le32(3) + Le32(height) + Le16(1) + Le16(24));
    // The image size field counts the padded rows: 12 * height.
    EXPECT_EQ(bytes.substr(34, 4), Le32(12 * height));
    // Bottom row first: 9 pixel bytes and 3 zero bytes.
    const char* pixels = static_cast<const char*>(img.pixPtr);
    // The first stored row is the picture's last. pixPtr holds rows top first, so that row starts
    // at 9 * (height - 1).
    EXPECT_EQ(bytes.substr(54, 12), std::string(pixels + 9 * (height - 1), 9) + Fill(3, 0));
    ImgFree(&img);
  }
  // A 5-pixel, 8-bit row is padded to 8 bytes, after a 1024-byte table of 4-byte entries.
  Qimg img8 = test::PatternImg(5, 2, 8);
  ASSERT_EQ(Attempt([&] { DIBSave_(Path("x8.bmp"), &img8); }), kNoError);
  const std::string bytes = test::ReadFile(Path("x8.bmp"));
  ASSERT_EQ(bytes.size(), 54u + 1024 + 8 * 2);
  // Pixel data starts after 14 + 40 + 1024 bytes.
  EXPECT_EQ(bytes.substr(10, 4), Le32(1078));
  // The colours-used and colours-important fields both say 256.
  EXPECT_EQ(bytes.substr(46, 8), Le32(256) + Le32(256));
  // Entry 7 is the three palette bytes as held, followed by a zero byte.
  EXPECT_EQ(bytes.substr(54 + 4 * 7, 4), std::string(reinterpret_cast<const char*>(img8.pal[7]), 3) + '\0');
  ImgFree(&img8);
  Qimg img15 = test::PatternImg(2, 2, 15);
  ASSERT_EQ(Attempt([&] { DIBSave_(Path("x15.bmp"), &img15); }), kNoError);
  // A 15-bit picture is stored with the bit count field (offset 28) set to 16.
  EXPECT_EQ(test::ReadFile(Path("x15.bmp")).substr(28, 2), Le16(16));
  ImgFree(&img15);
}

// Checks the PCX bytes for an odd 8-bit width, for 24 bits with planes, and for a run that crosses
// planes.
TEST_F(ImgFileTest, PcxLinesOfOddWidthArePaddedPerPlane) {
  // 8 bits: each encoded row is followed by one zero byte; the palette ends the file.
  Qimg img = test::MakeImg(5, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Entry i holds i, 1, 2, so the order in which the file stores the three bytes shows up below.
  for (int i = 0; i < 256; ++i) img.pal[i][0] = uint8_t(i), img.pal[i][1] = 1, img.pal[i][2] = 2;
  ASSERT_EQ(Attempt([&] { PCXSave_(Path("x.pcx"), &img); }), kNoError);
  std::string bytes = test::ReadFile(Path("x.pcx"));
  // Header, 12 data bytes (two rows of 5 literal bytes plus a zero pad byte each, since no value
  // reaches 0xC0), then the 0x0C marker and 768 palette bytes.
  ASSERT_EQ(bytes.size(), 128u + 12 + 769);
  // Manufacturer 10, version 5, run-length encoding, 8 bits per plane.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x0A\x05\x01\x08", 4));
  // Window maximum 4 and 1 (width and height less one), then the values 5 and 2.
  EXPECT_EQ(bytes.substr(8, 8), Le16(4) + Le16(1) + Le16(5) + Le16(2));
  // One plane, and 6 bytes per line: 5 rounded up to even.
  EXPECT_EQ(bytes[65], 1);
  EXPECT_EQ(bytes.substr(66, 2), Le16(6));
  EXPECT_EQ(bytes.substr(128, 12), std::string("\1\2\3\4\5\0\6\7\x08\x09\x0A\0", 12));
  // The palette marker sits right after the data, at 128 + 12.
  EXPECT_EQ(bytes[140], 12);
  // Entry 9, held as 9, 1, 2, is stored as 2, 1, 9: the file's red comes from index 2 and its blue
  // from index 0.
  EXPECT_EQ(bytes.substr(141 + 3 * 9, 3), std::string("\2\1\x09", 3));  // red, green, blue
  ImgFree(&img);
  // 24 bits: red, green and blue planes, each padded to the even bytes per line.
  Qimg rgb = test::MakeImg(3, 1, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(Attempt([&] { PCXSave_(Path("y.pcx"), &rgb); }), kNoError);
  bytes = test::ReadFile(Path("y.pcx"));
  EXPECT_EQ(bytes[65], 3);
  EXPECT_EQ(bytes.substr(66, 2), Le16(4));
  // The red plane takes the third byte of each pixel (3, 6, 9), green the second, blue the first,
  // and each plane line ends with a zero.
  EXPECT_EQ(bytes.substr(128), std::string("\3\6\x09\0\2\5\x08\0\1\4\7\0", 12));
  ImgFree(&rgb);
  // With an even width the planes follow each other and a run goes on across them.
  Qimg grey = test::MakeImg(2, 1, 24, std::vector<uint8_t>(6, 7));
  ASSERT_EQ(Attempt([&] { PCXSave_(Path("z.pcx"), &grey); }), kNoError);
  EXPECT_EQ(test::ReadFile(Path("z.pcx")).substr(128), "\xC6\x07");
  ImgFree(&grey);
}

// Tests the shared row transfer routines directly: rows are written with fill bytes, then read
// back from whole, cut and multi-piece files.
TEST_F(ImgFileTest, RowTransfersWithFillBytes) {
  Qimg img = test::MakeImg(3, 2, 8, {1, 2, 3, 4, 5, 6});
  // Reset before use, and again before each read below, so no state carries over between
  // transfers.
  QImgFile f;
  ImgFileReset_(&f);
  ASSERT_EQ(Attempt([&] {
              FOpen(f.file, Path("rows"), FM_WRITE | FM_CREATE);
              // The fill count of 1 adds one zero byte after each row. The output holds the last
              // picture row first: 4, 5, 6, 0, then 1, 2, 3, 0.
              Mem2Dsk_(&f, &img, 1);
              FClose(f.file);
            }),
            kNoError);
  EXPECT_EQ(test::ReadFile(Path("rows")), std::string("\4\5\6\0\1\2\3\0", 8));

  // Reading them back, bottom-up, and a file one byte short.
  for (bool shortFile : {false, true}) {
    // Seven bytes lack only the final fill byte. Six bytes cut the second file row after 1, 2.
    test::WriteFile(Path("rows"), std::string("\4\5\6\0\1\2\3", shortFile ? 6 : 7));
    // 0xEE marks bytes that the read never wrote.
    std::vector<uint8_t> dest(6, 0xEE);
    const ErrPair r = Attempt([&] {
      ImgFileReset_(&f);
      ImgFileOpen_(&f, Path("rows"));
      ImgFileSetGeometry_(&f, 3, 2, 8);
      // With bottomUp the first file row fills the last picture row.
      f.bottomUp = kTrue;
      Dsk2Mem_(&f, dest.data(), 1);
      FClose(f.file);
    });
    if (shortFile) {
      // A short read gives ERR_FILE code 3.
      EXPECT_EQ(r, ErrPair(ERR_FILE, 3));
      // The whole row and what there is of the short one are kept.
      EXPECT_EQ(dest, (std::vector<uint8_t>{1, 2, 0xEE, 4, 5, 6}));
    } else {
      // The missing final fill byte does not count as a short file.
      EXPECT_EQ(r, kNoError);
      EXPECT_EQ(dest, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    }
  }
  ImgFree(&img);

  // Rows of more than one read (pieces of about 256 KB), whole and cut in
  // the second piece.
  const int32_t W = 700, H = 300, gap = 2;
  std::string file;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) file += char((x * 7 + y * 13) & 0xFF);
    file += std::string(gap, '\0');
  }
  // The first length drops only the last fill, as in the small case above. The second keeps 200
  // whole rows plus 5 bytes: 702 * 200 + 5 = 140405.
  for (size_t keep : {file.size() - gap, size_t(W + gap) * 200 + 5}) {
    test::WriteFile(Path("rows"), file.substr(0, keep));
    std::vector<uint8_t> dest(size_t(W) * H, 0xEE);
    const ErrPair r = Attempt([&] {
      ImgFileReset_(&f);
      ImgFileOpen_(&f, Path("rows"));
      ImgFileSetGeometry_(&f, W, H, 8);
      f.bottomUp = kTrue;
      Dsk2Mem_(&f, dest.data(), gap);
      FClose(f.file);
    });
    // Fill bytes are not needed after the last row, so gap is added before dividing. 140405 + 2 =
    // 140407, and 140407 / 702 = 200 rows. The whole file gives (210598 + 2) / 702 = 300.
    const int32_t whole = std::min<int32_t>(H, int32_t((keep + gap) / (W + gap)));  // complete rows
    EXPECT_EQ(r, whole == H ? kNoError : ErrPair(ERR_FILE, 3)) << keep;
    for (int32_t y = 0; y < H; ++y) {  // file row y is picture row H - 1 - y
      const uint8_t* row = dest.data() + size_t(H - 1 - y) * W;
      // Row 200 of the cut file has 140405 - 200 * 702 = 5 bytes. Later rows have none and must
      // still hold 0xEE.
      const int32_t there = y < whole ? W : y == whole ? int32_t(keep - size_t(whole) * (W + gap)) : 0;
      for (int32_t x = 0; x < W; ++x)
        ASSERT_EQ(row[x], x < there ? uint8_t((x * 7 + y * 13) & 0xFF) : 0xEE)
            << "row " << y << " byte " << x << " of " << keep;
    }
  }
}

// --- reading -----------------------------------------------------------------------------

TEST_F(ImgFileTest, TargaRowOrderAndSixteenBits) {
  // Two rows of two 24-bit pixels each.
  const std::string top = "\1\2\3\4\5\6", bottom = "\7\x08\x09\x0A\x0B\x0C";
  Tga t;
  t.width = 2;
  t.height = 2;
  std::vector<std::string> files;
  // Four files with the same picture: raw bottom-up, raw top-down (descriptor bit 0x20), and the
  // same two orders with run-length packets.
  t.descriptor = 0;  // bottom-up
  files.push_back(t.header() + bottom + top);
  t.descriptor = 0x20;  // top-down
  files.push_back(t.header() + top + bottom);
  t.type = 10;  // run-length packets of literals
  // A count byte of 1 with its top bit clear is a raw packet of 2 pixels, here one per row.
  files.push_back(t.header() + '\1' + top + '\1' + bottom);
  t.descriptor = 0;
  files.push_back(t.header() + '\1' + bottom + '\1' + top);
  for (const std::string& bytes : files) {
    Qimg img;
    ASSERT_EQ(LoadBytes(TGALoad_, bytes, &img), kNoError);
    // Every order must give the same top-first bytes.
    EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ImgFree(&img);
  }
  // Width 2, height 1, 16 bits: two little-endian words, 0x001F and 0x03E0.
  t = Tga{};
  t.width = 2;
  t.depth = 16;
  Qimg img;
  ASSERT_EQ(LoadBytes(TGALoad_, t.header() + std::string("\x1F\x00\xE0\x03", 4), &img), kNoError);
  // 16-bit Targa data loads as 15-bit, 2 bytes per pixel, with the words unchanged.
  EXPECT_EQ(img.bpp, 15);
  EXPECT_EQ(img.bytesPP, 2);
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{0x1F, 0, 0xE0, 3}));
  ImgFree(&img);
}

TEST_F(ImgFileTest, TargaColourMaps) {
  // First index 200 and 100 entries: entries 200 to 255 are filled, no more.
  Tga t;
  // Colour-mapped type 1 with a map of 100 24-bit entries, starting at index 200.
  t.mapType = 1;
  t.type = 1;
  t.first = 200;
  t.length = 100;
  t.entryBits = 24;
  t.depth = 8;
  t.width = 2;
  std::string map;
  // Entry i is the bytes i, i + 1, i + 2.
  for (int i = 0; i < 100; ++i) map += std::string{char(i), char(i + 1), char(i + 2)};
  Qimg img;
  // The 100 entries all come before the two pixel bytes 200 and 255 (0xC8 and 0xFF).
  ASSERT_EQ(LoadBytes(TGALoad_, t.header() + map + "\xC8\xFF", &img), kNoError);
  EXPECT_EQ(img.pal[200][0], 0);
  // Index 255 gets map entry 55, whose last byte is 57. Entries 56 to 99 would pass the table's
  // end.
  EXPECT_EQ(img.pal[255][2], 57);
  // Indexes below the first entry stay zero.
  EXPECT_EQ(img.pal[199][0], 0);
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{200, 255}));
  ImgFree(&img);
  // 5-5-5 entries, and 4-byte entries whose fourth byte is dropped; an ID field before them.
  t = Tga{};
  // The 3-byte ID field "abc" comes before the map and must be skipped.
  t.idLength = 3;
  t.mapType = 1;
  t.type = 9;
  t.length = 2;
  t.entryBits = 16;
  t.depth = 8;
  // Entries 0x001F and 0x7C00, then the run packet 0x80 (one pixel) of index 1.
  ASSERT_EQ(LoadBytes(TGALoad_, t.header() + "abc" + std::string("\x1F\x00\x00\x7C", 4) + "\x80\x01", &img), kNoError);
  // Full blue (31) widens to 0xF8 at index 0, and full red does so at index 2.
  EXPECT_EQ(img.pal[0][0], 0xF8);
  EXPECT_EQ(img.pal[1][2], 0xF8);
  EXPECT_EQ(test::Bytes(img), std::vector<uint8_t>{1});
  ImgFree(&img);
  t.idLength = 0;
  t.entryBits = 32;
  // Entries 1, 2, 3, 4 and 5, 6, 7, 8; the fourth byte of each is ignored.
  ASSERT_EQ(LoadBytes(TGALoad_, t.header() + "\1\2\3\4\5\6\7\x08" + "\x80\x01", &img), kNoError);
  EXPECT_EQ(img.pal[1][0], 5);
  EXPECT_EQ(img.pal[1][2], 7);
  ImgFree(&img);
}

TEST_F(ImgFileTest, BitmapVariants) {
  // A 2x2, 8-bit bitmap with 8-bit run lengths (compression 1).
  Bmp b;
  b.width = 2;
  b.height = 2;
  b.bitCount = 8;
  b.compression = 1;
  const std::string palette = Fill(1024, 9);
  Qimg img;
  // A run-length stream ending before the picture is full leaves the rest as allocated (zero).
  ASSERT_EQ(LoadBytes(DIBLoad_, b.file(palette, std::string("\2\7", 2)), &img), kNoError);
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{0, 0, 7, 7}));
  ImgFree(&img);
  // The core header: 3-byte colour entries.
  Bmp core;
  // The core header has no compression field and 3-byte palette entries.
  core.headerSize = 12;
  core.bitCount = 8;
  // A 6-byte palette gives two entries. The data is one row: index 1 and three pad bytes.
  ASSERT_EQ(LoadBytes(DIBLoad_, core.file("\1\2\3\4\5\6", std::string("\1\0\0\0", 4)), &img), kNoError);
  EXPECT_EQ(img.pal[1][0], 4);
  EXPECT_EQ(img.pal[1][2], 6);
  // Entries not in the file stay zero.
  EXPECT_EQ(img.pal[2][0], 0);
  ImgFree(&img);
  // 5-6-5 bit fields stay 16-bit; 5-5-5 ones and plain 16-bit data are 15-bit.
  const struct {
    uint32_t compression;
    std::string masks;
    int32_t bpp;
  } words[] = {{3, Le32(0xF800) + Le32(0x07E0) + Le32(0x1F), 16},
               {3, Le32(0x7C00) + Le32(0x03E0) + Le32(0x1F), 15},
               {0, "", 15}};
  // Masks of 5-6-5 keep 16 bits. 5-5-5 masks and plain 16-bit data (compression 0) give 15 bits,
  // and the word 0x1234 is kept as it is.
  for (const auto& w : words) {
    Bmp b16;
    b16.bitCount = 16;
    b16.compression = w.compression;
    ASSERT_EQ(LoadBytes(DIBLoad_, b16.file(w.masks, std::string("\x34\x12\0\0", 4)), &img), kNoError);
    EXPECT_EQ(img.bpp, w.bpp);
    EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{0x34, 0x12}));
    ImgFree(&img);
  }
}

// Bitmaps of fewer than 8 bits per pixel, run-length 4- and 24-bit data,
// top-down rows, other bit-field layouts, OS/2 2.x headers and bitmap
// arrays: the pixels each must give (colour indexes, or blue, green, red
// and alpha bytes).
// The largest picture the run-length bound lets through: every code a run of 255.
TEST_F(ImgFileTest, BitmapRunLengthsAsLongAsTheDataCanWriteLoad) {
  // A single row of 1020 pixels: four codes of 255 pixels each, with no end-of-bitmap code.
  Bmp b;
  b.width = 1020;
  b.height = 1;
  b.bitCount = 8;
  b.compression = 1;
  Qimg img;
  // Eight bytes of 0xFF are four runs of 255 pixels of index 255: 4 * 255 = 1020.
  ASSERT_EQ(LoadBytes(DIBLoad_, b.file(Fill(1024, 0), Fill(8, 0xFF)), &img), kNoError);
  ASSERT_EQ(img.resX, 1020);
  const uint8_t* p = ImgPixels(&img);
  EXPECT_TRUE(std::all_of(p, p + 1020, [](uint8_t v) { return v == 0xFF; }));
  // A width of 1021 is refused in Refusals().
  test::Release(img);
}

TEST_F(ImgFileTest, BitmapVariantsOfOtherPrograms) {
  // 16 entries of 4 bytes: i, 2i, 3i, 0.
  const std::string pal16 = [] {
    std::string p;
    for (int i = 0; i < 16; ++i) p += std::string{char(i), char(2 * i), char(3 * i), 0};
    return p;
  }();
  // Starts every case from a 3x2, 24-bit bitmap and applies only the given changes.
  auto make = [](auto change) {
    Bmp b;
    b.width = 3;
    b.height = 2;
    change(b);
    return b;
  };
  // Builds byte strings that may hold zeros, which a C string literal would end at.
  auto S = [](std::initializer_list<int> bytes) {
    std::string s;
    for (int v : bytes) s += char(v);
    return s;
  };
  // 4-4-4 masks. A nibble widens by repeating itself: 0xA becomes 0xAA.
  const std::string m444 = Le32(0xF00) + Le32(0xF0) + Le32(0xF);
  const struct {
    const char* what;
    std::string bytes;
    int32_t bpp;
    std::vector<uint8_t> pixels;  // top row first
  } cases[] = {
      {"1-bit", make([](Bmp& b) { b.bitCount = 1; }).file(Le32(0) + Le32(0xFFFFFF), S({0xA0, 0, 0, 0, 0x40, 0, 0, 0})),
       8, {0, 1, 0, 1, 0, 1}},
      {"2-bit", make([](Bmp& b) { b.bitCount = 2; }).file(pal16.substr(0, 16), S({0xE4, 0, 0, 0, 0x1B, 0, 0, 0})), 8,
       {0, 1, 2, 3, 2, 1}},
      {"4-bit", make([](Bmp& b) { b.bitCount = 4; }).file(pal16, S({0xAB, 0xC0, 0, 0, 0x12, 0x30, 0, 0})), 8,
       {1, 2, 3, 10, 11, 12}},
      {"4-bit top-down",
       make([](Bmp& b) { b.bitCount = 4, b.height = -2; }).file(pal16, S({0xAB, 0xC0, 0, 0, 0x12, 0x30, 0, 0})), 8,
       {10, 11, 12, 1, 2, 3}},
      {"4-bit run lengths: runs, literals, end of line and of bitmap",
       make([](Bmp& b) { b.bitCount = 4, b.compression = 2; })
           .file(pal16, S({3, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 1})),
       8, {10, 11, 12, 1, 2, 1}},
      {"4-bit run lengths with a move",
       make([](Bmp& b) { b.bitCount = 4, b.compression = 2; }).file(pal16, S({0, 2, 2, 1, 1, 0x77, 0, 1})), 8,
       {0, 0, 7, 0, 0, 0}},
      {"8-bit top-down", make([](Bmp& b) { b.bitCount = 8, b.height = -2; }).file(pal16, S({1, 2, 3, 0, 4, 5, 6, 0})),
       8, {1, 2, 3, 4, 5, 6}},
      {"24-bit top-down", make([](Bmp& b) { b.width = 1, b.height = -2; }).file("", S({1, 2, 3, 0, 4, 5, 6, 0})), 24,
       {1, 2, 3, 4, 5, 6}},
      {"4-4-4 bit fields: 24 bits",
       make([](Bmp& b) { b.width = 2, b.height = 1, b.bitCount = 16, b.compression = 3; })
           .file(m444, S({0x5A, 0x0F, 0xF0, 0x00})),
       24, {0xAA, 0x55, 0xFF, 0x00, 0xFF, 0x00}},
      {"alpha bit fields after a 40-byte header: 32 bits",
       make([](Bmp& b) { b.width = 1, b.height = 1, b.bitCount = 16, b.compression = 6; })
           .file(m444 + Le32(0xF000), S({0x5A, 0x8F, 0, 0})),
       32, {0xAA, 0x55, 0xFF, 0x88}},
      {"10-10-10 bit fields: the top 8 bits",
       make([](Bmp& b) { b.width = 1, b.height = 1, b.bitCount = 32, b.compression = 3; })
           .file(Le32(0x3FF00000) + Le32(0xFFC00) + Le32(0x3FF), Le32(0x3FF01004)),
       32, {0x01, 0x01, 0xFF, 0x00}},
      {"5-6-5 masks of a V4 header stay 16 bits",
       make([](Bmp& b) {
         // In a 108-byte header the masks come in the header itself, so the palette argument is
         // empty.
         b.width = 1, b.height = 1, b.bitCount = 16, b.compression = 3, b.headerSize = 108;
         // The alpha mask is zero, so 16 bits are kept.
         b.masks = Le32(0xF800) + Le32(0x07E0) + Le32(0x1F) + Le32(0);
       }).file("", S({0x34, 0x12, 0, 0})),
       16, {0x34, 0x12}},
      {"1-5-5-5 masks with alpha of a V5 header: 32 bits",
       make([](Bmp& b) {
         // For 0x801F blue is 31, which gives 0xFF, and the alpha bit is set, which gives 0xFF.
         b.width = 1, b.height = 1, b.bitCount = 16, b.compression = 3, b.headerSize = 124;
         b.masks = Le32(0x7C00) + Le32(0x03E0) + Le32(0x1F) + Le32(0x8000);
       }).file("", S({0x1F, 0x80, 0, 0})),
       32, {0xFF, 0x00, 0x00, 0xFF}},
      {"OS/2 2.x header of 16 bytes",
       make([](Bmp& b) { b.headerSize = 16, b.bitCount = 8; }).file(pal16, S({1, 2, 3, 0, 4, 5, 6, 0})), 8,
       {4, 5, 6, 1, 2, 3}},
      {"OS/2 2.x 24-bit run lengths",
       make([](Bmp& b) { b.headerSize = 64, b.width = 2, b.height = 1, b.bitCount = 24, b.compression = 4; })
           .file("", S({1, 1, 2, 3, 0, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 1})),
       24, {1, 2, 3, 4, 5, 6}},
  };
  // Every case must load with the listed depth and top-first pixels.
  for (const auto& c : cases) {
    Qimg img;
    ASSERT_EQ(LoadBytes(DIBLoad_, c.bytes, &img), kNoError) << c.what;
    EXPECT_EQ(img.bpp, c.bpp) << c.what;
    EXPECT_EQ(test::Bytes(img), c.pixels) << c.what;
    ImgFree(&img);
  }
  // A bitmap array: the first picture, with offsets from the start of the file.
  Qimg img;
  // The bitmap inside the array: 2 pixels, a core header and two 3-byte entries.
  Bmp core;
  core.headerSize = 12;
  core.bitCount = 8;
  core.width = 2;
  const std::string inner = core.file(S({1, 2, 3, 4, 5, 6}), S({1, 0, 0, 0}));
  // A 14-byte array header ("BA", size, offset of the next entry 0, two zero words) followed by
  // the whole inner bitmap file.
  std::string array = "BA" + Le32(40) + Le32(0) + Le16(0) + Le16(0) + inner;
  // The inner data offset (at 14 + 10) is counted from the start of the outer file: 14 + 14 + 12 +
  // 6 = 46.
  array.replace(14 + 10, 4, Le32(14 + 14 + 12 + 6));
  ASSERT_EQ(LoadBytes(DIBLoad_, array, &img), kNoError);
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(img.pal[1][0], 4);
  ImgFree(&img);
  // The colour table of a 1-bit picture.
  ASSERT_EQ(LoadBytes(DIBLoad_, cases[0].bytes, &img), kNoError);
  EXPECT_EQ(img.pal[1][1], 0xFF);
  EXPECT_EQ(img.pal[0][1], 0);
  ImgFree(&img);
}

// Targa grey pictures (with alpha, whose grey is kept) and rows stored
// right to left.
TEST_F(ImgFileTest, TargaGreyAndRightToLeft) {
  // Every case is a 3x2 grey picture, stored in a different order or with run lengths.
  Tga t;
  t.width = 3;
  t.height = 2;
  const struct {
    const char* what;
    int type, depth, descriptor;
    std::vector<uint8_t> data;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"grey", 3, 8, 0, {4, 5, 6, 1, 2, 3}, {1, 2, 3, 4, 5, 6}},
      {"grey top-down", 3, 8, 0x20, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"grey with alpha", 3, 16, 0x20, {1, 'a', 2, 'b', 3, 'c', 4, 'd', 5, 'e', 6, 'f'}, {1, 2, 3, 4, 5, 6}},
      {"grey with alpha, bottom-up", 3, 16, 0, {4, 'd', 5, 'e', 6, 'f', 1, 'a', 2, 'b', 3, 'c'}, {1, 2, 3, 4, 5, 6}},
      {"grey run lengths", 11, 8, 0x20, {0x82, 7, 0x82, 9}, {7, 7, 7, 9, 9, 9}},
      {"grey with alpha run lengths", 11, 16, 0, {0x82, 7, 0xFF, 2, 1, 2, 3, 4, 5, 6}, {1, 3, 5, 7, 7, 7}},
      {"right to left", 3, 8, 0x30, {3, 2, 1, 6, 5, 4}, {1, 2, 3, 4, 5, 6}},
      {"right to left, bottom-up, run lengths", 11, 8, 0x10, {2, 6, 5, 4, 2, 3, 2, 1}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    t.type = c.type;
    t.depth = c.depth;
    t.descriptor = c.descriptor;
    Qimg img;
    ASSERT_EQ(LoadBytes(TGALoad_, t.header() + std::string(c.data.begin(), c.data.end()), &img), kNoError) << c.what;
    // Grey pictures load as 8-bit indexes into a ramp where entry i is i in every colour.
    EXPECT_EQ(img.bpp, 8) << c.what;
    EXPECT_EQ(test::Bytes(img), c.pixels) << c.what;
    EXPECT_EQ(img.pal[200][0], 200) << c.what;  // a grey ramp
    EXPECT_EQ(img.pal[200][2], 200) << c.what;
    ImgFree(&img);
  }
  // True colour right to left.
  t = Tga{};
  t.width = 2;
  // Right to left at 24 bits swaps whole pixels, not bytes.
  t.descriptor = 0x10;
  Qimg img;
  ASSERT_EQ(LoadBytes(TGALoad_, t.header() + "\4\5\6\1\2\3", &img), kNoError);
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  ImgFree(&img);
  // 15-bit colour-map entries.
  t = Tga{};
  t.mapType = 1;
  t.type = 1;
  t.length = 2;
  // 15-bit entries are read like the 16-bit entries earlier: 0x001F and 0x7C00 become full blue
  // and full red.
  t.entryBits = 15;
  t.depth = 8;
  ASSERT_EQ(LoadBytes(TGALoad_, t.header() + std::string("\x1F\x00\x00\x7C\x01", 5), &img), kNoError);
  EXPECT_EQ(img.pal[0][0], 0xF8);
  EXPECT_EQ(img.pal[1][2], 0xF8);
  EXPECT_EQ(test::Bytes(img), std::vector<uint8_t>{1});
  ImgFree(&img);
}

// PCX pictures of up to 16 colours from the header's table.
TEST_F(ImgFileTest, PcxPackedBitsAndBitPlanes) {
  // Builds a 3x1 PCX with 2 bytes per plane line. The header's 16-colour table, from byte 16, is
  // replaced by the given table, and the data bytes are appended as they are.
  auto file = [](int bits, int planes, const std::string& table, std::initializer_list<int> data) {
    Pcx p;
    p.width = 3;
    p.height = 1;
    p.bitsPerPlane = bits;
    p.planes = planes;
    p.lineBytes = 2;
    std::string h = p.header();
    h.replace(16, table.size(), table);
    for (int v : data) h += char(v);
    return h;
  };
  std::string table;
  // Entry i is 10i, i, 200 in the file, so entry 9 is 90, 9, 200.
  for (int i = 0; i < 16; ++i) table += std::string{char(10 * i), char(i), char(200)};
  const struct {
    const char* what;
    std::string bytes;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"1 bit", file(1, 1, table, {0x40, 0}), {0, 1, 0}},
      {"2 bits packed", file(2, 1, table, {0x1B, 0}), {0, 1, 2}},
      {"4 bits packed", file(4, 1, table, {0x9F, 0x50}), {9, 15, 5}},
      {"2 planes of 1 bit", file(1, 2, table, {0x60, 0, 0xC1, 0xC0, 0}), {2, 3, 1}},
      {"4 planes of 1 bit, run-length encoded", file(1, 4, table, {0xC2, 0xE0, 0xC2, 0xC0, 0xC2, 0x00, 0xC2, 0x20}), {3, 3, 9}},
  };
  for (const auto& c : cases) {
    Qimg img;
    ASSERT_EQ(LoadBytes(PCXLoad_, c.bytes, &img), kNoError) << c.what;
    EXPECT_EQ(img.bpp, 8) << c.what;
    EXPECT_EQ(test::Bytes(img), c.pixels) << c.what;
    EXPECT_EQ(img.pal[9][2], 90) << c.what;  // red 90, green 9, blue 200
    EXPECT_EQ(img.pal[9][1], 9) << c.what;
    EXPECT_EQ(img.pal[9][0], 200) << c.what;
    ImgFree(&img);
  }
  // A two-colour table left black is black and white.
  Qimg img;
  // A table of all zeros is taken as black for entry 0 and white for entry 1.
  ASSERT_EQ(LoadBytes(PCXLoad_, file(1, 1, "", {0x40, 0}), &img), kNoError);
  EXPECT_EQ(img.pal[0][0], 0);
  EXPECT_EQ(img.pal[1][0], 255);
  EXPECT_EQ(img.pal[1][2], 255);
  ImgFree(&img);
}

TEST_F(ImgFileTest, PcxBytesPerLineAndShortStreams) {
  // Lines padded beyond the even width (3 pixels, 6 bytes per plane line).
  Pcx p;
  p.width = 3;
  p.height = 2;
  p.planes = 3;
  // 6 bytes per plane line, although the even width would be 4. The extra bytes must be skipped.
  p.lineBytes = 6;
  std::string data;
  for (int y = 0; y < 2; ++y)
    for (int plane = 0; plane < 3; ++plane) data += std::string{char(10 * y + plane), 1, 2, 0, 0, 0};
  Qimg img;
  ASSERT_EQ(LoadBytes(PCXLoad_, p.header() + data, &img), kNoError);
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{2, 1, 0, 1, 1, 1, 2, 2, 2,  //
                                                    12, 11, 10, 1, 1, 1, 2, 2, 2}));
  ImgFree(&img);
  // An 8-bit file whose lines are as long as the picture is wide (odd), and
  // whose data ends one line early: that line stays zero.
  p = Pcx{};
  p.width = 3;
  p.height = 2;
  // 3 bytes per line, equal to the width, with no even padding.
  p.lineBytes = 3;
  std::string palette = Fill(768, 0);
  palette[3 * 5] = 'r';
  // Only one line of data comes before the 0x0C marker and palette. The marker is not read as
  // pixels, so the second row stays zero.
  ASSERT_EQ(LoadBytes(PCXLoad_, p.header() + "\5\6\7" + '\x0C' + palette, &img), kNoError);
  EXPECT_EQ(test::Bytes(img), (std::vector<uint8_t>{5, 6, 7, 0, 0, 0}));
  // palette[15] is the first byte of entry 5, the file's red, which is held at index 2.
  EXPECT_EQ(img.pal[5][2], 'r');
  EXPECT_EQ(img.pal[5][0], 0);
  ImgFree(&img);
}

// Run-length data that ends before the picture does: the picture is
// delivered, its missing part black, and the damage is recorded as a
// warning with the decoder's pair; complete data records nothing.
TEST_F(ImgFileTest, PicturesFromDamagedFilesCarryAWarning) {
  // Each format is given one 2x2, 8-bit picture. The cases vary only the data after the header.
  Bmp b;
  b.width = 2;
  b.height = 2;
  b.bitCount = 8;
  b.compression = 1;
  Tga t;
  t.width = 2;
  t.height = 2;
  t.type = 10;
  Pcx p;
  p.width = 2;
  p.height = 2;
  // The 0x0C marker and 768-byte palette that end an 8-bit PCX file.
  const std::string tail = '\x0C' + Fill(768, 0);
  const struct {
    const char* what;
    Loader load;
    std::string bytes;
    bool damaged;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"bitmap run lengths ending early", DIBLoad_, b.file(Fill(1024, 0), std::string("\2\7", 2)), true, {0, 0, 7, 7}},
      {"bitmap run lengths to the end of the bitmap", DIBLoad_,
       b.file(Fill(1024, 0), std::string("\2\7\0\0\2\5\0\1", 8)), false, {5, 5, 7, 7}},
      {"bitmap run lengths ending with the last row", DIBLoad_,
       b.file(Fill(1024, 0), std::string("\2\7\0\0\2\5\0\0", 8)), false, {5, 5, 7, 7}},
      {"bitmap runs over the row's fill (to 4 pixels)", DIBLoad_,
       b.file(Fill(1024, 0), std::string("\4\7\0\0\2\5\0\1", 8)), false, {5, 5, 7, 7}},
      {"bitmap run past the row's fill", DIBLoad_, b.file(Fill(1024, 0), std::string("\5\7\0\0\2\5\0\1", 8)),
       true, {5, 5, 7, 7}},
      {"bitmap move out of the picture", DIBLoad_, b.file(Fill(1024, 0), std::string("\2\7\0\2\0\5\0\1", 8)),
       true, {0, 0, 7, 7}},
      {"Targa packets ending early", TGALoad_, t.header() + std::string("\x81\1\2\3", 4), true,
       {0, 0, 0, 0, 0, 0, 1, 2, 3, 1, 2, 3}},
      {"Targa packets filling the picture", TGALoad_, t.header() + std::string("\x83\1\2\3", 4), false,
       {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}},
      {"PCX data ending early", PCXLoad_, p.header() + std::string("\xC2\x09", 2) + tail, true, {9, 9, 0, 0}},
      {"PCX data filling the picture", PCXLoad_, p.header() + std::string("\xC4\x09", 2) + tail, false,
       {9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    // Cleared before each case so that any change of the count belongs to this load.
    ErrDamageClear();
    const int64_t before = ErrDamageCount();
    Qimg img;
    ASSERT_EQ(LoadBytes(c.load, c.bytes, &img), kNoError) << c.what;
    EXPECT_EQ(test::Bytes(img), c.pixels) << c.what;
    EXPECT_EQ(ErrDamageCount() != before, c.damaged) << c.what;
    if (c.damaged) {
      // Every damaged case records category ERR_IMG with code 3, while the load itself returns no
      // error.
      EXPECT_EQ(ErrDamageCategory(), ERR_IMG) << c.what;
      EXPECT_EQ(ErrDamageCode(), 3) << c.what;
    }
    ImgFree(&img);
  }
  ErrDamageClear();
}

// Files each reader must refuse, with the error it must give; nothing may be
// left allocated or open afterwards.
struct Refusal {
  const char* what;
  Loader load;
  std::string bytes;
  ErrPair error;
};

// In these cases ERR_IMG 1 is a variant the reader does not take, 2 a file that is not of the
// format, and 4 sizes the file cannot back. ERR_FILE 3 is a read cut short.
std::vector<Refusal> Refusals() {
  std::vector<Refusal> r;
  auto tga = [](auto change) {
    Tga t;
    t.width = 4;
    t.height = 4;
    change(t);
    return t.header();
  };
  // 4x4 pixels of 3 bytes: 48 bytes, the full 24-bit picture.
  const std::string pixels = Fill(48, 1);
  r.push_back({"Targa image type 4", TGALoad_, tga([](Tga& t) { t.type = 4; }) + pixels, {ERR_IMG, 2}});
  r.push_back({"Targa 24-bit grey", TGALoad_, tga([](Tga& t) { t.type = 3; }) + pixels, {ERR_IMG, 1}});
  // 16-bit grey needs 32 bytes; 31 are given.
  r.push_back({"Targa grey rows missing", TGALoad_, tga([](Tga& t) { t.type = 3, t.depth = 16; }) + Fill(31, 0),
               {ERR_FILE, 3}});
  r.push_back({"Targa 8-bit true colour", TGALoad_, tga([](Tga& t) { t.depth = 8; }) + pixels, {ERR_IMG, 1}});
  r.push_back({"Targa 12-bit", TGALoad_, tga([](Tga& t) { t.depth = 12; }) + pixels, {ERR_IMG, 1}});
  r.push_back({"Targa 48-bit", TGALoad_, tga([](Tga& t) { t.depth = 48; }) + pixels, {ERR_IMG, 1}});
  r.push_back({"Targa colour-mapped without a map", TGALoad_,
               tga([](Tga& t) { t.type = 1, t.depth = 8; }) + pixels, {ERR_IMG, 1}});
  r.push_back({"Targa map of 1-byte entries", TGALoad_,
               tga([](Tga& t) { t.type = 1, t.depth = 8, t.mapType = 1, t.length = 4, t.entryBits = 8; }) + pixels,
               {ERR_IMG, 1}});
  r.push_back({"Targa zero width", TGALoad_, tga([](Tga& t) { t.width = 0; }) + pixels, {ERR_IMG, 4}});
  // 256 entries of 3 bytes need 768 bytes; only 100 follow the header.
  r.push_back({"Targa map beyond the file", TGALoad_,
               tga([](Tga& t) { t.type = 1, t.depth = 8, t.mapType = 1, t.length = 256, t.entryBits = 24; }) +
                   Fill(100, 0),
               {ERR_IMG, 4}});
  r.push_back({"Targa rows missing", TGALoad_, tga([](Tga&) {}) + Fill(47, 0), {ERR_FILE, 3}});
  // 400 million pixels cannot come from one 5-byte packet, so the load is refused before decoding.
  r.push_back({"Targa huge picture in a small file", TGALoad_,
               tga([](Tga& t) { t.width = 20000, t.height = 20000, t.type = 10; }) + "\xFF\1\2\3\4",
               {ERR_IMG, 4}});
  // Five bytes, less than the 18-byte header.
  r.push_back({"Targa header cut", TGALoad_, std::string("\0\0\2\0\0", 5), {ERR_FILE, 3}});

  auto bmp = [](auto change) {
    Bmp b;
    b.width = 4;
    b.height = 4;
    b.bitCount = 8;
    change(b);
    return b;
  };
  // The palette and four 4-byte rows of a 4x4, 8-bit bitmap.
  const std::string palette = Fill(1024, 0), rows = Fill(16, 1);
  r.push_back({"bitmap without BM", DIBLoad_, "XY" + bmp([](Bmp&) {}).file(palette, rows).substr(2), {ERR_IMG, 2}});
  r.push_back({"bitmap 3-bit", DIBLoad_, bmp([](Bmp& b) { b.bitCount = 3; }).file(Fill(32, 0), Fill(16, 0)),
               {ERR_IMG, 1}});
  r.push_back({"bitmap 64-bit", DIBLoad_, bmp([](Bmp& b) { b.bitCount = 64; }).file("", Fill(128, 0)),
               {ERR_IMG, 1}});
  r.push_back({"bitmap 4-bit with 8-bit run lengths", DIBLoad_,
               bmp([](Bmp& b) { b.bitCount = 4, b.compression = 1; }).file(Fill(64, 0), "\0\1"), {ERR_IMG, 1}});
  // Compression 4 with a 40-byte header is refused. With a 64-byte header it is read as 24-bit run
  // lengths.
  r.push_back({"bitmap 24-bit run lengths in a Windows header", DIBLoad_,
               bmp([](Bmp& b) { b.bitCount = 24, b.compression = 4; }).file("", "\0\1"), {ERR_IMG, 1}});
  r.push_back({"bitmap empty bit fields", DIBLoad_,
               bmp([](Bmp& b) { b.bitCount = 32, b.compression = 3; }).file(Fill(12, 0), Fill(64, 0)),
               {ERR_IMG, 1}});
  r.push_back({"bitmap 1-bit rows missing", DIBLoad_,
               bmp([](Bmp& b) { b.bitCount = 1; }).file(Fill(8, 0), Fill(15, 0)), {ERR_FILE, 3}});
  r.push_back({"bitmap top-down bit-field rows missing", DIBLoad_,
               bmp([](Bmp& b) { b.bitCount = 16, b.compression = 3, b.height = -4; })
                   .file(Le32(0xF00) + Le32(0xF0) + Le32(0xF), Fill(31, 0)),
               {ERR_FILE, 3}});
  r.push_back({"bitmap JPEG contents", DIBLoad_,
               bmp([](Bmp& b) { b.bitCount = 24, b.compression = 4; }).file("", Fill(64, 0)), {ERR_IMG, 1}});
  r.push_back({"bitmap 8-byte header", DIBLoad_, bmp([](Bmp& b) { b.headerSize = 8; }).file(palette, rows),
               {ERR_IMG, 1}});
  r.push_back({"bitmap 100-byte header", DIBLoad_, bmp([](Bmp& b) { b.headerSize = 100; }).file(palette, rows),
               {ERR_IMG, 1}});
  // Width INT32_MIN, height INT32_MAX and a bit count of 0xFFFF.
  r.push_back({"bitmap sizes whose product passes 64 bits", DIBLoad_,
               bmp([](Bmp& b) { b.width = INT32_MIN, b.height = INT32_MAX, b.bitCount = 0xFFFF; }).file("", rows),
               {ERR_IMG, 1}});
  r.push_back({"bitmap zero width", DIBLoad_, bmp([](Bmp& b) { b.width = 0; }).file(palette, rows), {ERR_IMG, 4}});
  r.push_back({"bitmap huge width", DIBLoad_, bmp([](Bmp& b) { b.width = 0x7FFFFFFF; }).file(palette, rows),
               {ERR_IMG, 4}});
  r.push_back({"bitmap data offset beyond the file", DIBLoad_,
               bmp([](Bmp& b) { b.dataOffset = 0x7FFFFFF0; }).file(palette, rows), {ERR_IMG, 4}});
  r.push_back({"bitmap data offset inside the header", DIBLoad_,
               bmp([](Bmp& b) { b.dataOffset = 20; }).file(palette, rows), {ERR_IMG, 4}});
  r.push_back({"bitmap rows missing", DIBLoad_, bmp([](Bmp&) {}).file(palette, Fill(15, 0)), {ERR_FILE, 3}});
  // 40000x40000 with 16 bytes of data is expected to fail as a short read, not as a size refusal.
  r.push_back({"bitmap huge rows missing", DIBLoad_,
               bmp([](Bmp& b) { b.width = 40000, b.height = 40000; }).file(palette, rows), {ERR_FILE, 3}});
  r.push_back({"bitmap run-length without data", DIBLoad_,
               bmp([](Bmp& b) { b.compression = 1; }).file(palette, ""), {ERR_IMG, 4}});
  // Two bytes of run-length codes write at most 255 pixels.
  r.push_back({"bitmap huge picture in a small run-length file", DIBLoad_,
               bmp([](Bmp& b) { b.width = 20000, b.height = 20000, b.compression = 1; }).file(palette, std::string("\0\1", 2)),
               {ERR_IMG, 4}});
  // One run of 255 nibbles and an end code, against 600 million pixels.
  r.push_back({"bitmap 4-bit huge picture in a small run-length file", DIBLoad_,
               bmp([](Bmp& b) { b.width = 30000, b.height = 20000, b.bitCount = 4, b.compression = 2; })
                   .file(Fill(64, 0), std::string("\xFF\x11\0\1", 4)),
               {ERR_IMG, 4}});
  // Eight bytes reach at most 4 * 255 = 1020 pixels, one short of 1021.
  r.push_back({"bitmap run lengths one pixel beyond what the data can write", DIBLoad_,
               bmp([](Bmp& b) { b.width = 1021, b.height = 1, b.compression = 1; }).file(palette, Fill(8, 0xFF)),
               {ERR_IMG, 4}});
  // Twenty bytes end inside the info header, after its size field and the first bytes of the
  // width.
  r.push_back({"bitmap header cut", DIBLoad_, std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\4\0", 20),
               {ERR_FILE, 3}});

  // A 4x4, 8-bit, single-plane PCX with 4 bytes per line.
  auto pcx = [](auto change) {
    Pcx p;
    p.width = 4;
    p.height = 4;
    p.lineBytes = 4;
    change(p);
    return p.header();
  };
  // 16 data bytes: one byte per pixel, all literal.
  const std::string tail = '\x0C' + Fill(768, 0), data = Fill(16, 1);
  r.push_back({"PCX manufacturer", PCXLoad_, pcx([](Pcx& p) { p.manufacturer = 5; }) + data + tail, {ERR_IMG, 2}});
  r.push_back({"PCX 4 planes", PCXLoad_, pcx([](Pcx& p) { p.planes = 4; }) + Fill(64, 1), {ERR_IMG, 1}});
  r.push_back({"PCX 2 planes", PCXLoad_, pcx([](Pcx& p) { p.planes = 2; }) + Fill(32, 1), {ERR_IMG, 1}});
  r.push_back({"PCX 2 planes of 2 bits", PCXLoad_, pcx([](Pcx& p) { p.bitsPerPlane = 2, p.planes = 2; }) + data,
               {ERR_IMG, 1}});
  r.push_back({"PCX 5 planes of 1 bit", PCXLoad_, pcx([](Pcx& p) { p.bitsPerPlane = 1, p.planes = 5; }) + data,
               {ERR_IMG, 1}});
  // One byte per line holds only 2 of the 4 pixels at 4 bits.
  r.push_back({"PCX 4-bit lines shorter than the picture", PCXLoad_,
               pcx([](Pcx& p) { p.bitsPerPlane = 4, p.lineBytes = 1; }) + data, {ERR_IMG, 4}});
  r.push_back({"PCX not run-length encoded", PCXLoad_, pcx([](Pcx& p) { p.encoding = 0; }) + data + tail,
               {ERR_IMG, 1}});
  r.push_back({"PCX lines shorter than the picture", PCXLoad_, pcx([](Pcx& p) { p.lineBytes = 3; }) + data + tail,
               {ERR_IMG, 4}});
  // 500 bytes of 1 with no 0x0C-marked palette at the end.
  r.push_back({"PCX without room for the palette", PCXLoad_, pcx([](Pcx&) {}) + Fill(500, 1), {ERR_IMG, 4}});
  r.push_back({"PCX huge picture in a small file", PCXLoad_,
               pcx([](Pcx& p) { p.width = 10000, p.height = 10000, p.lineBytes = 10000, p.planes = 3; }) +
                   Fill(100, 0xFF),
               {ERR_IMG, 4}});
  r.push_back({"PCX header cut", PCXLoad_, std::string("\x0A\5\1\x08", 4), {ERR_FILE, 3}});
  return r;
}

TEST_F(ImgFileTest, ReadersRefuseWhatTheyCannotRead) {
  // Each refusal must leave no pixel buffer and bring the memory and file counts back to the
  // fixture's blocks_ and files_.
  for (const Refusal& c : Refusals()) {
    Qimg img;
    EXPECT_EQ(LoadBytes(c.load, c.bytes, &img), c.error) << c.what;
    EXPECT_EQ(img.pixPtr, nullptr) << c.what;
    EXPECT_EQ(MemCount(), blocks_) << c.what;
    EXPECT_EQ(FCount(), files_) << c.what;
  }
  Qimg img;
  // A file that does not exist gives ERR_FILE 1 from every reader.
  for (Loader load : {TGALoad_, PCXLoad_, DIBLoad_}) EXPECT_EQ(LoadWith(load, Path("missing"), &img), ErrPair(ERR_FILE, 1));
}

TEST_F(ImgFileTest, InformationRoutines) {
  Tga t;
  t.type = 10;
  t.width = 3;
  t.height = 2;
  t.depth = 16;
  // A header and only 10 data bytes: the information routine is expected to succeed on it.
  test::WriteFile(Path("i.tga"), t.header() + Fill(10, 0));
  Bmp b;
  b.width = 5;
  b.height = 4;
  b.bitCount = 4;
  // A 4-bit bitmap is reported as 8 bits of 1 byte. A 3-plane PCX is reported as 24 bits of 3
  // bytes.
  test::WriteFile(Path("i.bmp"), b.file(Fill(64, 0), Fill(16, 0)));
  Pcx p;
  p.width = 6;
  p.height = 7;
  p.planes = 3;
  test::WriteFile(Path("i.pcx"), p.header() + Fill(20, 0));
  const struct {
    const char* file;
    void (*info)(const std::string&, QffInfo*);
    int32_t width, height, bytesPP, bpp;
    BOOL readable;
    const char* compression;
  } cases[] = {
      {"i.tga", TGAInfo, 3, 2, 2, 15, kTrue, "Run Length Encoding (RLE)"},
      {"i.bmp", DIBInfo, 5, 4, 1, 8, kTrue, ""},
      {"i.pcx", PCXInfo, 6, 7, 3, 24, kTrue, "Run Length Encoding (RLE)"},
  };
  for (const auto& c : cases) {
    QffInfo info;
    ASSERT_EQ(Attempt([&] { c.info(Path(c.file), &info); }), kNoError) << c.file;
    // fileSize must equal the length of the file on disk.
    EXPECT_EQ(info.fileSize, int64_t(test::ReadFile(Path(c.file)).size())) << c.file;
    EXPECT_EQ(info.media.width, c.width) << c.file;
    EXPECT_EQ(info.media.height, c.height) << c.file;
    EXPECT_EQ(info.media.bytesPP, c.bytesPP) << c.file;
    EXPECT_EQ(info.media.bpp, c.bpp) << c.file;
    EXPECT_EQ(info.media.frames, 1) << c.file;
    EXPECT_EQ(info.media.hasPictures, kTrue) << c.file;
    EXPECT_EQ(info.media.picturesReadable, c.readable) << c.file;
    EXPECT_EQ(info.media.videoName, c.compression) << c.file;
  }
  QffInfo info;
  Tga bad;
  bad.type = 4;
  test::WriteFile(Path("bad.tga"), bad.header());
  // The information routine refuses image type 4 with the same error as the loader.
  EXPECT_EQ(Attempt([&] { TGAInfo(Path("bad.tga"), &info); }), ErrPair(ERR_IMG, 2));
}

TEST_F(ImgFileTest, FailingAllocationsLeaveNothingBehind) {
  Qimg src = MixedImg(9, 3, 24);
  Qimg src8 = MixedImg(9, 3, 8);
  Qimg src16 = MixedImg(9, 3, 16);
  const std::string file = Path("a");
  // For each writer, 24-, 8- and 16-bit pictures are saved while allocations fail, then the file
  // is loaded by the matching reader. test::Release is given as the loader's cleanup.
  for (Saver save : {TGASave_, PCXSave_, DIBSave_}) {
    for (Qimg* s : {&src, &src8, &src16}) {
      test::EveryAllocationFails([&] { save(file, s); }, [] {});
      Loader load = save == TGASave_ ? TGALoad_ : save == PCXSave_ ? PCXLoad_ : DIBLoad_;
      Qimg back{};
      test::EveryAllocationFails([&] { load(file, &back); }, [&] { test::Release(back); });
    }
  }
  ImgFree(&src);
  ImgFree(&src8);
  ImgFree(&src16);
}

TEST_F(ImgFileTest, WritersRefusePicturesTheirFieldsCannotHold) {
  // 65536 is one more than a 16-bit field holds.
  Qimg wide = test::MakeImg(65536, 1, 8);
  // Targa and PCX store the width in 16-bit fields and refuse it with ERR_IMG 1. The bitmap's
  // 32-bit field takes it.
  EXPECT_EQ(Attempt([&] { TGASave_(Path("w.tga"), &wide); }), ErrPair(ERR_IMG, 1));
  EXPECT_EQ(Attempt([&] { PCXSave_(Path("w.pcx"), &wide); }), ErrPair(ERR_IMG, 1));
  EXPECT_EQ(Attempt([&] { DIBSave_(Path("w.bmp"), &wide); }), kNoError);
  ImgFree(&wide);
}

}  // namespace
}  // namespace zelo

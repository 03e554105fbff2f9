/*
 * Checks the format tables and FFInit. Extensions are looked up in a read or a write table, each
 * giving a format id, capability bits and a description; FFKind, FFStoreDepth and the
 * four-character code helpers are checked on fixed cases. FFInit prepares a work image from a
 * picture: it pads the width to a multiple, stores it at the format's depth, copies only when size
 * or depth change, and refuses sizes outside the limits. The large switch raises the limit per
 * format and words its refusal, the alpha switch lets PNG and TIFF keep 32 bits, and each test
 * turns its switch off again.
 */
#include <gtest/gtest.h>

#include "formats/ffbasic.h"

namespace zelo {
namespace {

TEST(FormatTables, ExtensionLookup) {
  const struct {
    const char* name;
    int32_t table;
    int32_t id;
  } cases[] = {
      {"a/b/photo.JPEG", FF_TABLE_READ, FF_JPG},  {"photo.JPEG", FF_TABLE_WRITE, FF_JPG},
      {"x.jif", FF_TABLE_READ, FF_JPG},           {"x.jif", FF_TABLE_WRITE, UNDEF},
      {"noext", FF_TABLE_READ, UNDEF},            {"dot.", FF_TABLE_READ, UNDEF},
      {"x.J", FF_TABLE_READ, UNDEF},              {"clip.mpe", FF_TABLE_READ, FF_MPG},
      {"song.mp2", FF_TABLE_READ, FF_MPG},        {"song.mp2", FF_TABLE_WRITE, FF_MPA},
      {"song.mp3", FF_TABLE_READ, FF_MPG},        {"a.tar.gz/noext", FF_TABLE_READ, UNDEF},
      {"movie.avi", FF_TABLE_WRITE, FF_AVI},      {"pic.rgba", FF_TABLE_READ, FF_SGI},
      {"pic.rgba", FF_TABLE_WRITE, UNDEF},        {"pic.pgm", FF_TABLE_WRITE, UNDEF},
      {"x.gif", FF_TABLE_WRITE, UNDEF},           {"x.e", FF_TABLE_READ, UNDEF},
  };
  for (const auto& c : cases) EXPECT_EQ(FFGetID(c.name, c.table), c.id) << c.name;
  QffDesc mp3 = FFFindByExt("song.mp3", FF_TABLE_READ);
  EXPECT_EQ(mp3.caps, 0x14);
  EXPECT_EQ(mp3.shortName, "MPA");
  EXPECT_EQ(FFGetCaps(FF_MPG, FF_TABLE_READ), 0x1A);
  EXPECT_EQ(FFDescription(FF_MPG), "MPEG, Moving Pictures Experts Group");
  EXPECT_EQ(FFGetCaps(FF_GIF, FF_TABLE_WRITE), UNDEF);
}

TEST(FormatTables, KindsAndDepths) {
  EXPECT_EQ(FFKind(4, 1), KIND_STILL);
  EXPECT_EQ(FFKind(4, 2), KIND_MOVIE);
  EXPECT_EQ(FFKind(8, 1), KIND_STILL);
  EXPECT_EQ(FFKind(8, 5), KIND_SEQUENCE);
  EXPECT_EQ(FFKind(12, 0), KIND_MOVIE);
  EXPECT_EQ(FFKind(0, 5), KIND_NONE);
  EXPECT_EQ(FFKind(UNDEF, 5), KIND_NONE);
  EXPECT_EQ(FFKind(-3, 1), KIND_NONE);
  EXPECT_EQ(FFKind(20, 1), KIND_NONE);
  EXPECT_EQ(FFStoreDepth(FF_JEX, 15), 16);
  EXPECT_EQ(FFStoreDepth(FF_PNG, 8), 8);
  EXPECT_EQ(FFStoreDepth(FF_JPG, 8), 24);
  EXPECT_EQ(FFStoreDepth(FF_TGA, 12), 24);
  EXPECT_EQ(FFStoreDepth(FF_GIF, 8), UNDEF);
  EXPECT_TRUE(FFIsWritable(FF_MPA));
  EXPECT_FALSE(FFIsWritable(FF_BAY));
}

TEST(FormatTables, FourCC) {
  // The first character goes into the lowest byte: 'c' = 0x63 is the low byte of 0x64697663. A
  // three-letter code is padded with a space.
  EXPECT_EQ(MakeFourCC('c', 'v', 'i', 'd'), 0x64697663u);
  EXPECT_EQ(FourCCToStr(MakeFourCC("DIB")), "DIB ");
  EXPECT_EQ(FourCCToStr(0x64697663u), "cvid");
}

}  // namespace
}  // namespace zelo

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "support/image_helpers.h"

namespace zelo {
namespace {

using FFInitTest = test::TrackedBlocksTest;

TEST_F(FFInitTest, SizeMultipleAndStoredDepth) {
  Qimg img = test::PatternImg(321, 240, 24);
  QffInitData work;
  FFInit(FF_MPG, &work, &img, 16);
  ASSERT_TRUE(ErrNone());
  // A width of 321 is not a multiple of 16, so the image is copied into temp_img at 336 = 21 x 16
  // wide.
  ASSERT_EQ(work.img, &work.temp_img);
  EXPECT_EQ(work.img->resX, 336);
  EXPECT_EQ(work.img->resY, 240);
  // Rows are 336 x 3 bytes apart in the copy and 321 x 3 in the source, and row 5 of each starts
  // at 5 times that.
  const uint8_t* row = ImgPixels(work.img) + 5 * 336 * 3;
  EXPECT_EQ(std::memcmp(row, ImgPixels(&img) + 5 * 321 * 3, 321 * 3), 0);
  EXPECT_EQ(row[321 * 3], 0) << "the added columns are black";
  FFDone(&work);

  const struct {
    int32_t id, bpp, stored;
    bool copy;
  } depths[] = {{FF_JPG, 16, 24, true}, {FF_PNG, 8, 8, false}, {FF_JPG, 8, 24, true}, {FF_JEX, 15, 16, true}};
  for (const auto& d : depths) {
    Qimg src = test::PatternImg(8, 8, d.bpp);
    FFInit(d.id, &work, &src, 1);
    ASSERT_TRUE(ErrNone());
    EXPECT_EQ(work.img->bpp, d.stored);
    EXPECT_EQ(work.img == &src, !d.copy);
    FFDone(&work);
    ImgFree(&src);
  }
  ImgFree(&img);
}

TEST_F(FFInitTest, RefusesImagesOutsideTheLimits) {
  // 4097 is one past the limit on either side, and 3 is too narrow; 4096 x 4096 is accepted below.
  const int32_t sizes[][2] = {{4097, 8}, {8, 4097}, {3, 8}};
  QffInitData work;
  for (auto& s : sizes) {
    Qimg img = test::MakeImg(s[0], s[1], 8);
    ProtectedKeep([&] { FFInit(FF_PNG, &work, &img, 1); });
    EXPECT_EQ(ErrCategory(), ERR_FF);
    EXPECT_EQ(ErrCode(), 1);
    ImgFree(&img);
  }
  Qimg big = test::MakeImg(4096, 4096, 8);
  FFInit(FF_PNG, &work, &big, 1);
  EXPECT_TRUE(ErrNone());
  FFDone(&work);
  ImgFree(&big);
  Qimg none{};
  ProtectedKeep([&] { FFInit(FF_PNG, &work, &none, 1); });
  EXPECT_EQ(ErrCode(), 1);
  Qimg gif = test::MakeImg(8, 8, 8);
  ProtectedKeep([&] { FFInit(FF_GIF, &work, &gif, 1); });
  EXPECT_EQ(ErrCode(), 1) << "no writer, no depth row";
  ImgFree(&gif);
}

// The large-picture switch raises the limit to what each format holds; a
// refusal then names the size and the format's limit.
TEST_F(FFInitTest, LargeSwitchTakesPicturesUpToTheFormatsLimit) {
  struct Case {
    int32_t id, w, h, multiple;
    const char* refusal;  // "" when accepted
  };
  const Case cases[] = {
      {FF_PNG, 4097, 8, 1, ""},
      {FF_TIF, 8, 65535, 1, ""},
      {FF_PNG, 65536, 4, 1, "Invalid movie format. 65536 x 4 is larger than PNG's limit of 65535 x 65535 pixels."},
      {FF_JPG, 65500, 4, 1, ""},
      {FF_JPG, 65501, 4, 1, "Invalid movie format. 65501 x 4 is larger than JPEG's limit of 65500 x 65500 pixels."},
      {FF_MPG, 65521, 4, 16, "Invalid movie format. 65521 x 4 is larger than MPEG's limit of 65520 x 65520 pixels."},
  };
  // With the switch on, PNG takes up to 65535, JPEG up to 65500 and MPEG up to 65520, which with a
  // multiple of 16 is 4095 x 16. Refusals go to ERR_TEXT with the size and the limit.
  FFSetLarge(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h));
    Qimg img = test::MakeImg(c.w, c.h, 8);
    QffInitData work;
    ErrClear();
    ProtectedKeep([&] { FFInit(c.id, &work, &img, c.multiple); });
    if (*c.refusal == '\0') {
      EXPECT_TRUE(ErrNone());
      // An accepted image may have been widened to the multiple, so its width is at least the one
      // asked for.
      EXPECT_GE(work.img->resX, c.w);
      FFDone(&work);
    } else {
      EXPECT_EQ(ErrCategory(), ERR_TEXT);
      EXPECT_EQ(ErrText(ErrCategory(), ErrCode()), c.refusal);
    }
    ImgFree(&img);
  }
  FFSetLarge(false);
  // Off again: the 4096 limit and its plain message.
  Qimg img = test::MakeImg(4097, 8, 8);
  QffInitData work;
  ProtectedKeep([&] { FFInit(FF_PNG, &work, &img, 1); });
  EXPECT_EQ(ErrCategory(), ERR_FF);
  EXPECT_EQ(ErrText(ErrCategory(), ErrCode()), "Invalid movie format.");
  ImgFree(&img);
}

TEST(FFStoreDepth, AlphaSwitchKeepsThirtyTwoBitsForPngAndTiff) {
  // Without the switch, 32 bits are stored as 24; with it PNG and TIFF keep 32, while JPEG and BMP
  // still drop to 24.
  EXPECT_EQ(FFStoreDepth(FF_PNG, 32), 24);
  FFSetAlpha(true);
  EXPECT_EQ(FFStoreDepth(FF_PNG, 32), 32);
  EXPECT_EQ(FFStoreDepth(FF_TIF, 32), 32);
  EXPECT_EQ(FFStoreDepth(FF_JPG, 32), 24);
  EXPECT_EQ(FFStoreDepth(FF_BMP, 32), 24);
  EXPECT_EQ(FFStoreDepth(FF_PNG, 24), 24);
  FFSetAlpha(false);
  EXPECT_EQ(FFStoreDepth(FF_TIF, 32), 24);
}

}  // namespace
}  // namespace zelo

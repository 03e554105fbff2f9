// A format added as a new format is: one module file (ff_toy.cpp) and its
// line in the registry (this program's copy of formats/ffbasic.cpp has the
// line added). Everything else reaches it: file information, the extension
// search, still loading, a whole conversion through the exports, and the
// write table that leaves it out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/conform.h"
#include "formats/ffbasic.h"
#include "formats/ffinfo.h"
#include "foundation/errors.h"
#include "image/imgbasic.h"
#include "support/format_files.h"
#include "support/temp_dir.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

// A 7 x 5 picture of distinct colours, as red-green-blue bytes.
std::string ToyPixels() {
  std::string rgb;
  for (int i = 0; i < 35; ++i) rgb += {char(i * 7), char(255 - i * 5), char((i * 71) & 255)};
  return rgb;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { test::WriteFile(dir / "five.toy", "TOY 7 5\n" + ToyPixels()); }
  test::TempDir dir;
};

TEST_F(RegistryTest, TheNewFormatIsFoundListedAndNotWritten) {
  const QffDesc d = FFFindByExt("a/b/PICTURE.TOY", FF_TABLE_READ);
  EXPECT_EQ(d.id, 99);
  EXPECT_EQ(d.description, "TOY, Toy picture");
  EXPECT_EQ(FFKind(99, 1), KIND_STILL);
  EXPECT_EQ(FFKind(99, 4), KIND_SEQUENCE);
  EXPECT_FALSE(FFIsWritable(99));
  EXPECT_EQ(FFGetID("x.toy", FF_TABLE_WRITE), UNDEF);
  // The other formats keep their rows.
  EXPECT_EQ(FFGetID("x.gif", FF_TABLE_READ), FF_GIF);
  EXPECT_EQ(FFGetID("x.mp3", FF_TABLE_READ), FF_MPG);
  EXPECT_EQ(FFGetID("x.mp2", FF_TABLE_WRITE), FF_MPA);
}

// The format list hosts and the zelo program read has it, described by its
// table row alone (the record names no listing words of its own).
TEST_F(RegistryTest, HostsSeeItInTheFormatList) {
  const int32_t count = ZeloGetFormats(nullptr, 0);
  std::vector<ZeloFormatInfo> all(static_cast<size_t>(count));
  ASSERT_EQ(ZeloGetFormats(all.data(), count), count);
  const ZeloFormatInfo& toy = all.back();
  EXPECT_EQ(toy.id, 99);
  EXPECT_STREQ(toy.name, "toy");
  EXPECT_STREQ(toy.description, "Toy picture");
  EXPECT_STREQ(toy.readExtensions, ".toy");
  EXPECT_STREQ(toy.writeExtensions, "");
  EXPECT_EQ(toy.readCaps, ZELO_FORMAT_STILL | ZELO_FORMAT_PICTURES);
  EXPECT_EQ(toy.writeCaps, 0);
}

TEST_F(RegistryTest, InformationAndPicturesComeFromTheModule) {
  QffInfo info;
  ASSERT_EQ(test::Attempt([&] { FFInfo(dir / "five.toy", UNDEF, &info); }), test::kNoError);
  EXPECT_EQ(info.id, 99);
  EXPECT_EQ(info.media.width, 7);
  EXPECT_EQ(info.media.height, 5);
  EXPECT_EQ(info.media.bpp, 24);
  EXPECT_EQ(info.media.videoName, "Uncompressed, full frames");

  Qimg img{};
  ASSERT_EQ(test::Attempt([&] { ImgLoad(dir / "five.toy", &img, UNDEF); }), test::kNoError);
  EXPECT_EQ(test::RgbOf(img), ToyPixels());
  // Saving into it is refused as for any format without a writer.
  EXPECT_EQ(test::Attempt([&] { ImgSave(dir / "out.toy", &img, UNDEF); }), test::ErrPair(ERR_IMG, 2));
  ImgFree(&img);

  test::WriteFile(dir / "cut.toy", "TOY 7 5\n" + ToyPixels().substr(1));
  EXPECT_NE(test::Attempt([&] { FFInfo(dir / "cut.toy", UNDEF, &info); }), test::kNoError);
}

// A host loads a TOY file and saves it as PNG through the exports;
// ImageMagick sees the pixels of the file.
TEST_F(RegistryTest, TheExportsReadIt) {
  const std::string in = dir / "five.toy", out = dir / "five.png";
  Qimg img{};
  ASSERT_EQ(ZeloImgLoad(&img, in.c_str(), 0), RES_OK);
  ASSERT_EQ(ZeloImgSave(&img, out.c_str()), RES_OK);
  ZeloImgFree(&img);
  EXPECT_EQ(test::MagickPixels(out), ToyPixels());
}

}  // namespace
}  // namespace zelo

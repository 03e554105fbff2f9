// File lists, the quick convert and the small information exports, through
// the exports as a host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zeloapi.h"
#include "foundation/basic.h"
#include "support/process.h"
#include "support/sound_files.h"
#include "support/sound_judge.h"
#include "support/temp_dir.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

class ListTest : public testing::Test {
 protected:
  void SetUp() override { blocks_ = RunBlocks(); }
  void TearDown() override { EXPECT_EQ(RunBlocks(), blocks_) << "tracked blocks left over"; }

  // Tracked blocks, but for the AVI module's process-wide compressor list,
  // which lives until the library unloads.
  static int32_t RunBlocks() {
    int32_t n = 0;
    for (int32_t i = 0; i < MemCount(); ++i)
      if (MemEntry(i).tag.find("ff_avi.") == std::string::npos) ++n;
    return n;
  }

  // A picture of w x h at the given depth, written by ImageMagick.
  std::string Picture(const std::string& name, int w, int h, const char* type = "TrueColor") {
    const std::string path = dir_ / name;
    test::Run("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:orange -type " + type + " " +
              test::ShellQuote(path));
    return path;
  }
  // A tone of `seconds` (440 Hz, and 660 Hz on the right of a stereo file).
  std::string Sound(const std::string& name, int rate, int channels, double seconds, const char* codec = "pcm_s16le") {
    const std::string path = dir_ / name;
    const std::string expr = channels == 1 ? "0.5*sin(2*PI*440*t)" : "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)";
    test::Run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) +
              ":d=" + std::to_string(seconds) + "' -c:a " + codec + " " + test::ShellQuote(path));
    return path;
  }
  std::vector<std::string> Names(ZeloList* list) {
    std::vector<std::string> names;
    std::vector<char> buf(4097);
    for (int32_t i = 0; i < ZeloListGetFileCount(list); ++i) {
      ZeloListGetName(list, i, buf.data());
      names.push_back(buf.data());
    }
    return names;
  }

  test::TempDir dir_;
  int32_t blocks_ = 0;
};

TEST_F(ListTest, PatternsKeepTheirOrderAndEachIsSortedByName) {
  if (!test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char* n : {"b2.bmp", "b1.bmp", "a2.bmp", "a1.BMP", "c.bmp"}) Picture(n, 8, 6);
  std::filesystem::create_directory(dir_ / "b3.bmp");  // a folder is never listed
  ZeloList* list = ZeloListAlloc();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ZeloListAdd(list, (" " + dir_ / "b*.bmp ; " + dir_ / "A*.bmp;;").c_str(), 0), 4);
  EXPECT_EQ(Names(list), (std::vector<std::string>{dir_ / "b1.bmp", dir_ / "b2.bmp", dir_ / "a1.BMP", dir_ / "a2.bmp"}));
  EXPECT_EQ(ZeloListGetFrameCount(list), 4);
  // "*.*" is every file, also one without a dot; a pattern matching nothing adds nothing.
  test::WriteFile(dir_ / "README", "text");
  EXPECT_EQ(ZeloListAdd(list, (dir_ / "*.*").c_str(), LIST_ANY), 6);
  EXPECT_EQ(Names(list).back(), dir_ / "README");
  EXPECT_EQ(ZeloListAdd(list, (dir_ / "none*.bmp").c_str(), 0), 0);
  char name[8] = "x";
  ZeloListGetName(list, ZeloListGetFileCount(list), name);
  EXPECT_STREQ(name, "");
  ZeloListGetName(list, -1, name);
  EXPECT_STREQ(name, "");
  ZeloListFree(list);
}

TEST_F(ListTest, FiltersAndSums) {
  if (!test::HaveTool("convert") || !test::HaveTool("ffmpeg")) GTEST_SKIP() << "ImageMagick or ffmpeg missing";
  Picture("small.bmp", 8, 6);
  Picture("large.tga", 40, 30, "TrueColorAlpha");  // a 32-bit picture counts as 24
  Sound("s48.wav", 48000, 2, 0.5);
  Sound("s11.wav", 11025, 1, 0.5, "pcm_u8");
  test::WriteFile(dir_ / "notes.txt", "not a picture");
  const std::string all = dir_ / "*";
  const struct {
    int32_t filter;
    int32_t files, frames, width, height, bpp, samples, rate, channels, bits;
  } cases[] = {
      // every readable file: both pictures, both sounds
      {0, 4, 2, 40, 30, 24, 24000 + 5513, 44100, 2, 16},
      // pictures only; the sums of a list without sound keep their floor
      {8, 2, 2, 40, 30, 24, 0, 8000, 1, 8},
      // sound only: 48 kHz stereo 16-bit gives 44100, 2, 16; no pictures: 4 x 4 x 8
      {16, 2, 0, 4, 4, 8, 24000 + 5513, 44100, 2, 16},
      // every file without looking into it: listed, nothing summed
      {LIST_ANY, 5, 0, 4, 4, 8, 0, 8000, 1, 8},
      // by extension: every readable format's extension, then those with pictures
      {LIST_BY_EXT, 4, 0, 4, 4, 8, 0, 8000, 1, 8},
      {LIST_BY_EXT | 0x10, 2, 0, 4, 4, 8, 0, 8000, 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("filter " + std::to_string(c.filter));
    ZeloList* list = ZeloListAlloc();
    EXPECT_EQ(ZeloListAdd(list, all.c_str(), c.filter), c.files);
    EXPECT_EQ(ZeloListGetFileCount(list), c.files);
    EXPECT_EQ(ZeloListGetFrameCount(list), c.frames);
    int32_t w = 0, h = 0, bpp = 0, rate = 0, channels = 0, bits = 0;
    EXPECT_EQ(ZeloListGetMaxRes(list, &w, &h, &bpp), RES_OK);
    EXPECT_EQ(std::vector<int32_t>({w, h, bpp}), std::vector<int32_t>({c.width, c.height, c.bpp}));
    EXPECT_NEAR(ZeloListGetSampleCount(list), c.samples, 2);
    EXPECT_EQ(ZeloListGetAudioFormat(list, &rate, &channels, &bits), RES_OK);
    EXPECT_EQ(std::vector<int32_t>({rate, channels, bits}), std::vector<int32_t>({c.rate, c.channels, c.bits}));
    EXPECT_DOUBLE_EQ(api::ZeloListGetFrameRate(list), 30.0);  // no file has a rate of its own
    ZeloListFree(list);
  }
}

TEST_F(ListTest, QuickConvertPlaysEveryFileInOrder) {
  if (!test::HaveTool("convert") || !test::HaveTool("ffmpeg")) GTEST_SKIP() << "ImageMagick or ffmpeg missing";
  const std::string first = Picture("f000.bmp", 64, 48);
  for (int i = 1; i < 100; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%03d.bmp", i);
    std::filesystem::copy_file(first, dir_ / n);
  }
  // 1 s of mono 22050 Hz, then 1 s of stereo 48 kHz (440 Hz left, 660 Hz right).
  Sound("1.wav", 22050, 1, 1.0);
  Sound("2.wav", 48000, 2, 1.0);
  for (const char* ext : {"avi", "jex"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir_ / (std::string("quick.") + ext);
    ASSERT_EQ(ZeloQuickConvert(out.c_str(), (dir_ / "f*.bmp").c_str(), (dir_ / "?.wav").c_str(), UNDEF, UNDEF,
                               25.0),
              RES_OK);
    ZeloFileInfo fi{};
    ZeloGetFileInfo(out.c_str(), &fi, ZELO_FALSE);
    EXPECT_EQ(fi.frames, 100);
    EXPECT_EQ(fi.width, 64);
    EXPECT_EQ(fi.height, 48);
    EXPECT_EQ(fi.pcmRate, 44100);
    EXPECT_EQ(fi.pcmChannels, 2);
    EXPECT_NEAR(fi.sampleFrames, 88200, 2);
    if (std::string(ext) != "avi") continue;
    // What ffmpeg hears: the mono file on both sides, then the stereo one.
    const test::DecodedSound heard = test::DecodeWithFfmpeg(out);
    ASSERT_EQ(heard.channels, 2);
    const auto level = [&](int channel, double f, double from, double to) {
      return test::Db(test::ToneAmplitude(heard.channel[size_t(channel)], 44100, f, size_t(from * 44100),
                                          size_t(to * 44100)) / 0.5);
    };
    EXPECT_NEAR(level(0, 440, 0.1, 0.9), 0, 1);
    EXPECT_NEAR(level(1, 440, 0.1, 0.9), 0, 1);
    EXPECT_NEAR(level(0, 440, 1.1, 1.9), 0, 1);
    EXPECT_NEAR(level(1, 660, 1.1, 1.9), 0, 1);
    EXPECT_LT(level(1, 440, 1.1, 1.9), -40);
  }
  // Without sound patterns the output holds pictures only.
  const std::string silent = dir_ / "silent.jex";
  ASSERT_EQ(ZeloQuickConvert(silent.c_str(), (dir_ / "f00*.bmp").c_str(), "", UNDEF, UNDEF, UNDEF_REAL), RES_OK);
  ZeloFileInfo fi{};
  ZeloGetFileInfo(silent.c_str(), &fi, ZELO_FALSE);
  EXPECT_EQ(fi.frames, 10);
  EXPECT_EQ(fi.hasSound, ZELO_FALSE);
  EXPECT_DOUBLE_EQ(fi.frameRate, 30.0);
  // A failing conversion's outcome is the quick convert's.
  EXPECT_EQ(ZeloQuickConvert((dir_ / "none/x.jex").c_str(), (dir_ / "f00*.bmp").c_str(), nullptr, UNDEF, UNDEF,
                             UNDEF_REAL),
            RES_ERROR);
  ErrorInfo e;
  ZeloGetLastError(&e);
  EXPECT_EQ(e.Result, RES_ERROR);
  EXPECT_EQ(e.Category, ERR_TEXT);
}

TEST_F(ListTest, SmallInformationExports) {
  EXPECT_EQ(ZeloMakeFourCC("ab"), uint32_t('a' | 'b' << 8 | ' ' << 16 | ' ' << 24));
  EXPECT_EQ(ZeloMakeFourCC("MJPGX"), uint32_t('M' | 'J' << 8 | 'P' << 16 | 'G' << 24));
  EXPECT_EQ(ZeloRGB(255, 0, 0), 255u);
  EXPECT_EQ(ZeloRGB(0, 0, 255), 16711680u);
  EXPECT_EQ(ZeloRGB(1, 2, 3), 0x030201u);

  // 32-bit pixels packed to 24 and red and blue exchanged; other orders write nothing.
  uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[7] = {0, 0, 0, 0, 0, 0, 0xEE};
  ZeloPixelReorder(in, 32, 0, out, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{3, 2, 1, 7, 6, 5, 0xEE}));
  uint8_t untouched[3] = {9, 9, 9};
  uint8_t triple[3] = {1, 2, 3};
  ZeloPixelReorder(triple, 24, 1, untouched, 1);
  ZeloPixelReorder(triple, 16, 0, untouched, 1);
  EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 3), (std::vector<uint8_t>{9, 9, 9}));

  // The settings a format will use.
  ZeloRec* rec = ZeloAlloc();
  int32_t codec = 0, quality = 0, rate = 0, keys = 0;
  ASSERT_EQ(ZeloGetVideoFormat(rec, 7, 320, 240, 24, &codec, &quality, &rate, &keys), RES_OK);
  EXPECT_EQ(std::vector<int32_t>({codec, keys}), std::vector<int32_t>({1, 25}));  // JEX: FAST, every 25th
  ZeloSetCodec(rec, 6, int32_t(ZeloMakeFourCC("MJPG")));
  ASSERT_EQ(ZeloGetVideoFormat(rec, 6, 320, 240, 24, &codec, &quality, &rate, &keys), RES_OK);
  EXPECT_EQ(uint32_t(codec), ZeloMakeFourCC("MJPG"));  // AVI: the compressor that takes the pictures
  ZeloSetQuality(rec, 8, 70);
  ASSERT_EQ(ZeloGetVideoFormat(rec, 8, 320, 240, 24, &codec, &quality, &rate, &keys), RES_OK);
  EXPECT_EQ(quality, 70);
  ASSERT_EQ(ZeloGetVideoFormat(rec, 1, 320, 240, 24, &codec, &quality, &rate, &keys), RES_OK);
  EXPECT_EQ(quality, UNDEF);  // Targa has no quality
  ZeloFree(rec);
}

// Colour names: the X11 database's values where it and CSS differ, the CSS
// names it lacks, any case and blanks; unknown names and null pointers leave
// the colour alone.
TEST_F(ListTest, ColourNames) {
  const struct {
    const char* name;
    uint8_t r, g, b;
  } known[] = {{"green", 0, 255, 0},         {"web green", 0, 128, 0},   {"Gray", 190, 190, 190},
               {"WebGray", 128, 128, 128},   {"maroon", 176, 48, 96},    {"web maroon", 128, 0, 0},
               {"dark slate gray", 47, 79, 79}, {"DarkSlateGrey", 47, 79, 79}, {"lime", 0, 255, 0},
               {"silver", 192, 192, 192},    {"grey100", 255, 255, 255}, {"Light  Goldenrod 3", 205, 190, 112}};
  for (const auto& c : known) {
    uint32_t colour = 0xDEADBEEF;
    EXPECT_EQ(ZeloColorByName(c.name, &colour), ZELO_TRUE) << c.name;
    EXPECT_EQ(colour, ZeloRGB(c.r, c.g, c.b)) << c.name;
  }
  uint32_t colour = 7;
  for (const char* bad : {"", "greenish", "grey101", "#00ff00", "a very long name that is no colour at all"})
    EXPECT_EQ(ZeloColorByName(bad, &colour), ZELO_FALSE) << bad;
  EXPECT_EQ(ZeloColorByName(nullptr, &colour), ZELO_FALSE);
  EXPECT_EQ(ZeloColorByName("red", nullptr), ZELO_FALSE);
  EXPECT_EQ(colour, 7u);
}

TEST_F(ListTest, AviInformationChunksRespectTheHostsBuffer) {
  if (!test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string picture = Picture("p.bmp", 16, 16);
  const std::string avi = dir_ / "tagged.avi";
  ZeloRec* rec = ZeloAlloc();
  ZeloSetOutputFile(rec, avi.c_str(), "");
  ZeloAviAddCustomInfo(rec, "ICMT", "a comment of 29 characters...");
  static std::string g_picture;
  g_picture = picture;
  ZeloAssignVideoSource(rec, [](ZeloRec* r, int32_t block) {
    if (block == 0)
      ZeloSrcSetFile(r, g_picture.c_str());
    else
      ZeloSrcFinished(r);
  });
  ASSERT_EQ(ZeloConvert(rec), RES_OK);
  ZeloFree(rec);

  EXPECT_EQ(ZeloAviGetCustomInfo(avi.c_str(), "ICMT", nullptr, 0), 29);
  char buf[12];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(ZeloAviGetCustomInfo(avi.c_str(), "ICMT", buf, 8), 29);
  EXPECT_EQ(std::string(buf, 8), std::string("a comme") + '\0');
  EXPECT_EQ(buf[8], '#');  // nothing beyond the length given
  EXPECT_EQ(ZeloAviGetCustomInfo(avi.c_str(), "INAM", buf, 8), 0);
  EXPECT_EQ(ZeloAviGetCustomInfo((dir_ / "missing.avi").c_str(), "ICMT", buf, 8), 0);
  ErrorInfo e;
  ZeloGetLastError(&e);
  EXPECT_EQ(e.Result, RES_ERROR);
  // The two value helpers leave the last-error record alone.
  ZeloMakeFourCC("abcd");
  ZeloRGB(1, 2, 3);
  ErrorInfo after;
  ZeloGetLastError(&after);
  EXPECT_EQ(std::vector<int32_t>({after.Result, after.Category, after.Code}),
            std::vector<int32_t>({e.Result, e.Category, e.Code}));
}

}  // namespace
}  // namespace zelo

// Worker threads inside a conversion: whatever the thread count, a movie
// written through the movie handle is byte for byte the one a single thread
// writes, and reads back the same.
//
// The pictures are a textured scene panned a few pixels a frame with a
// still corner, so the coders meet literals, runs, unchanged stretches and
// copies as in a real movie; sound blocks come between the pictures as the
// engine interleaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "conversion/uni.h"
#include "formats/avicodecs.h"
#include "formats/ff_avi.h"
#include "formats/ff_jex.h"
#include "formats/ff_png.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "foundation/threads.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"
#include "support/format_files.h"
#include "support/image_helpers.h"
#include "support/temp_dir.h"

namespace zelo {
namespace {

using Bytes = std::vector<uint8_t>;

// A scene twice the picture's size: smooth shading, grain, flat patches.
struct Scene {
  int32_t w, h;
  Bytes rgb;  // blue, green, red
  Scene(int32_t pw, int32_t ph) : w(2 * pw), h(2 * ph), rgb(size_t(w) * h * 3) {
    // The fixed seed makes every Scene of the same size identical, so a scene rebuilt for
    // comparison matches the one the pictures were taken from.
    std::mt19937 rng(7);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        // Flat patches are 24 by 16 blocks whose block column plus block row is a multiple of 5
        // (e.g. x 0..23, y 0..15 is one); there the grain g is 0, elsewhere it runs from -4 to 4.
        const bool flat = ((x / 24) + (y / 16)) % 5 == 0;
        const int g = flat ? 0 : int(rng() % 9) - 4;
        // Blue follows a sine along x, green a cosine mostly along y, red a diagonal ramp that
        // wraps at 256; the clamp keeps each sum within a byte after the grain is added.
        p[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x * 0.05) + g), 0, 255));
        p[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(y * 0.07 + x * 0.01) + g), 0, 255));
        p[2] = uint8_t(std::clamp(int((x + 2 * y) % 256 + g), 0, 255));
      }
  }
};

// Picture t of the pan at bpp 8, 16 or 24; the top-left quarter stays still.
Qimg PanPicture(const Scene& s, int32_t pw, int32_t ph, int32_t bpp, int32_t t) {
  Qimg img = test::MakeImg(pw, ph, bpp);
  // Since the scene is twice the picture's size, ox is 3t modulo pw and oy is t modulo ph, so the
  // window wraps instead of leaving the scene; e.g. pw 160 and t 60 give ox = 180 % 160 = 20.
  const int32_t ox = (3 * t) % (s.w - pw), oy = t % (s.h - ph);
  uint8_t* out = ImgPixels(&img);
  const int32_t B = img.bytesPP;
  for (int32_t y = 0; y < ph; ++y)
    for (int32_t x = 0; x < pw; ++x) {
      // Pixels of the top-left quarter are always taken from the scene's origin, whatever t is.
      const bool still = x < pw / 4 && y < ph / 4;
      const uint8_t* p = &s.rgb[(size_t(still ? y : y + oy) * s.w + (still ? x : x + ox)) * 3];
      // Rows are indexed at pw * B bytes, with no padding between them.
      uint8_t* d = out + (size_t(y) * pw + x) * B;
      if (B == 3) {
        std::memcpy(d, p, 3);
      } else if (B == 2) {
        // 16 bits: 5 bits each, blue lowest, green in bits 5 to 9, red in bits 10 to 14, stored
        // low byte first.
        const uint16_t v = uint16_t((p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10));
        d[0] = uint8_t(v);
        d[1] = uint8_t(v >> 8);
      } else {
        // 8 bits: blue in bits 0 to 2, green in bits 3 to 5, red's top two bits in 6 and 7.
        d[0] = uint8_t((p[0] >> 5) | ((p[1] >> 5) << 3) | ((p[2] >> 6) << 6));
      }
    }
  // Each entry is i * (c + 1) plus t / 7, truncated to a byte, so pictures 0 to 6 share one
  // palette, 7 to 13 the next, and so on.
  if (B == 1)  // a palette that changes every 7 pictures
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) img.pal[i][c] = uint8_t(i * (c + 1) + t / 7);
  return img;
}

struct MovieCase {
  const char* name;
  const char* ext;  // "jex" or "avi"
  const char* fourcc;  // AVI compressor
  // fast and interval go to JEXFast and JEXKeyFrameRate; frames is the number of pictures written.
  int32_t fast, interval, bpp, w, h, frames;
  bool sound;
  bool lossless;  // the pictures come back exactly
};
void PrintTo(const MovieCase& c, std::ostream* os) { *os << c.name; }

class ThreadedMovie : public testing::TestWithParam<MovieCase> {
 protected:
  void SetUp() override {
    // Each setting is read with UNDEF and handed back in TearDown, so one case's choices do not
    // carry into the next.
    AviGetVC(&savedCodec_);
    fast_ = JEXFast(UNDEF);
    interval_ = JEXKeyFrameRate(UNDEF);
    blocks_ = MemCount();
    files_ = FCount();
  }
  void TearDown() override {
    // Zero drops the set count, so the default decides again.
    SetThreadCount(0);
    AviUseVC(&savedCodec_);
    JEXFast(fast_);
    JEXKeyFrameRate(interval_);
    EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left over";
    EXPECT_EQ(FCount(), files_) << "files left open";
    ErrClear();
  }

  // Writes the case's movie with the given thread count; its bytes.
  std::string Write(const MovieCase& c, int32_t threads, const std::string& name) {
    // The count is set before the create, so the create, every save and the close all run with it.
    SetThreadCount(threads);
    JEXFast(c.fast);
    JEXKeyFrameRate(c.interval);
    // Only the AVI cases name a compressor; the JEX cases keep the one already in use.
    if (c.fourcc != nullptr) {
      QAviCodec rec{};
      AviCodecRecord(&rec, MakeFourCC(c.fourcc));
      AviUseVC(&rec);
    }
    const Scene scene(c.w, c.h);
    Qsnd snd{};
    if (c.sound) {
      // 11025 Hz stereo 16-bit: 441 samples of 4 bytes each are 1764 bytes, one twenty-fifth of a
      // second, matching the 25 passed to MviCreate.
      WaveFormatPCM(snd.format, 11025, 2, 16);
      _sndalloc_(snd, 441 * 4, 1, "test.snd");
      snd.samples = 441;
    }
    Qmvi mvi{};
    ErrClear();
    ProtectedKeep([&] {
      MviCreate(&mvi, name, 25, c.sound ? 5 : 0, c.frames);
      for (int32_t t = 0; t < c.frames; ++t) {
        Qimg img = PanPicture(scene, c.w, c.h, c.bpp, t);
        MviImgSave(&mvi, &img);
        ImgFree(&img);
        // A block follows pictures 5, 10, 15 and so on (t = 4, 9, ...); its bytes depend on t, so
        // every block differs, e.g. 8 blocks for 40 pictures.
        if (c.sound && t % 5 == 4) {
          for (int i = 0; i < 441 * 4; ++i) snd.SndData[i] = uint8_t(i * 5 + t);
          MviSndSave(&mvi, &snd);
        }
      }
      MviClose(&mvi);
    });
    EXPECT_TRUE(ErrNone()) << "threads " << threads << ": " << ErrCategory() << "," << ErrCode();
    ErrClear();
    if (c.sound) SndFree(snd);
    // The file is read only after the close, so the comparison covers everything the close writes.
    return test::ReadFile(name);
  }

  // Reads every picture back with the given thread count.
  std::vector<Bytes> Read(const MovieCase& c, int32_t threads, const std::string& name) {
    SetThreadCount(threads);
    std::vector<Bytes> pictures;
    Qmvi mvi{};
    Qimg img{};
    ErrClear();
    ProtectedKeep([&] {
      MviOpen(&mvi, name, UNDEF);
      for (int32_t f = 1; f <= c.frames; ++f) {
        // One Qimg is reused for every load and freed once after the close.
        MviImgLoad(&mvi, &img, f, 2);
        pictures.push_back(test::Bytes(img));
      }
      MviClose(&mvi);
    });
    EXPECT_TRUE(ErrNone()) << "threads " << threads << ": " << ErrCategory() << "," << ErrCode();
    ErrClear();
    // If the open failed, img may never have been given pixels; the tracking check keeps ImgFree
    // from running on an empty record.
    if (MemIsTracked(&img.pixPtr)) ImgFree(&img);
    return pictures;
  }

  test::TempDir dir_;
  QAviCodec savedCodec_{};
  int32_t fast_ = 1, interval_ = 25, blocks_ = 0, files_ = 0;
};

TEST_P(ThreadedMovie, SameBytesAndPicturesAsOneThread) {
  const MovieCase c = GetParam();
  const std::string one = Write(c, 1, dir_ / (std::string("one.") + c.ext));
  // A file of at most 1000 bytes means the write barely produced anything, so the comparisons
  // after it would prove little.
  ASSERT_GT(one.size(), 1000u);
  // The codec list and the compression options live for the process.
  if (c.fourcc != nullptr) blocks_ = MemCount();
  for (int32_t threads : {2, 3, 8}) {
    const std::string many = Write(c, threads, dir_ / (std::string("many.") + c.ext));
    // Comparing the sizes first gives a clearer message than a failed comparison of whole files.
    ASSERT_EQ(many.size(), one.size()) << threads << " threads";
    EXPECT_TRUE(many == one) << threads << " threads: the files differ";
  }
  // Both reads use the single-thread file, so only the reader's thread count differs between back1
  // and back2.
  const std::vector<Bytes> back1 = Read(c, 1, dir_ / (std::string("one.") + c.ext));
  const std::vector<Bytes> back2 = Read(c, 2, dir_ / (std::string("one.") + c.ext));
  ASSERT_EQ(back1.size(), size_t(c.frames));
  ASSERT_EQ(back2.size(), size_t(c.frames));
  const Scene scene(c.w, c.h);
  for (int32_t t = 0; t < c.frames; ++t) {
    EXPECT_EQ(back2[size_t(t)], back1[size_t(t)]) << "picture " << t + 1;
    // The lossy Motion JPEG case is only checked for agreement between the two reads, not against
    // the source pictures.
    if (c.lossless) {
      Qimg want = PanPicture(scene, c.w, c.h, c.bpp, t);
      EXPECT_EQ(back1[size_t(t)], test::Bytes(want)) << "picture " << t + 1;
      ImgFree(&want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, ThreadedMovie,
    testing::Values(
        MovieCase{"JexFast24Interval25Sound", "jex", nullptr, 1, 25, 24, 160, 96, 40, true, true},
        MovieCase{"JexFast24EveryFrameKey", "jex", nullptr, 1, 1, 24, 96, 64, 12, false, true},
        MovieCase{"JexBestPredicted24", "jex", nullptr, 0, 10, 24, 128, 80, 24, true, true},
        MovieCase{"JexBest8Palettes", "jex", nullptr, 0, 0, 8, 120, 72, 20, false, true},
        MovieCase{"JexFast16Interval3", "jex", nullptr, 1, 3, 16, 64, 40, 15, true, true},
        MovieCase{"AviHuffyuv", "avi", "HFYU", 1, 25, 24, 96, 64, 14, true, true},
        MovieCase{"AviMotionJpeg", "avi", "MJPG", 1, 25, 24, 96, 64, 14, true, false},
        MovieCase{"AviFfv1", "avi", "FFV1", 1, 25, 24, 96, 64, 14, false, true}),
    [](const testing::TestParamInfo<MovieCase>& i) { return std::string(i.param.name); });


// A numbered still sequence coded on workers: the same files, names and
// bytes as one thread (photographs take PNG's fast path, palettes and
// small pictures libpng's own choices), and a failure stops it where one
// thread stops.
struct StillCase {
  const char* name;
  int32_t bpp, w, h, frames, level;
};
void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class ThreadedStills : public testing::TestWithParam<StillCase> {
 protected:
  void SetUp() override {
    level_ = PNGLevel(UNDEF);
    blocks_ = MemCount();
    files_ = FCount();
  }
  void TearDown() override {
    SetThreadCount(0);
    PNGLevel(level_);
    EXPECT_EQ(MemCount(), blocks_) << "tracked blocks left over";
    EXPECT_EQ(FCount(), files_) << "files left open";
    ErrClear();
  }

  // Writes the pictures into folder/pic0001.png ... with a thread count;
  // the error pair of the run ({0, 0}: none).
  std::pair<int32_t, int32_t> Write(const StillCase& c, int32_t threads, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    SetThreadCount(threads);
    PNGLevel(c.level);
    const Scene scene(c.w, c.h);
    QUni uni;
    ErrClear();
    ProtectedKeep([&] {
      // Later pictures take the following numbers, pic0002.png and so on, as the name checks below
      // expect.
      UniCreate(&uni, folder / "pic0001.png");
      SetExpectedFrames(&uni, c.frames);
    });
    // Each save has its own ProtectedKeep so the loop sees an error right away and stops at the
    // first failing picture.
    for (int32_t t = 0; t < c.frames && ErrNone(); ++t) {
      Qimg img = PanPicture(scene, c.w, c.h, c.bpp, t);
      ProtectedKeep([&] { UniImgSave(&uni, &img); });
      ImgFree(&img);
    }
    // UniFlush runs only when every save succeeded.
    if (ErrNone()) ProtectedKeep([&] { UniFlush(&uni); });
    const std::pair<int32_t, int32_t> error{ErrCategory(), ErrCode()};
    ErrClear();
    ProtectedKeep([&] { UniClose(&uni); });
    ErrClear();
    return error;
  }

  static std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Directory order is unspecified, so the names are sorted before two folders are compared.
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  int32_t level_ = 6, blocks_ = 0, files_ = 0;
};

TEST_P(ThreadedStills, SameFilesAsOneThread) {
  const StillCase c = GetParam();
  const std::filesystem::path one = dir_ / "one";
  ASSERT_EQ(Write(c, 1, one), std::make_pair(0, 0));
  const std::vector<std::string> names = Names(one);
  ASSERT_EQ(names.size(), size_t(c.frames));
  EXPECT_EQ(names.front(), "pic0001.png");
  for (int32_t threads : {2, 3, 8}) {
    const std::filesystem::path many = dir_ / ("many" + std::to_string(threads));
    ASSERT_EQ(Write(c, threads, many), std::make_pair(0, 0)) << threads << " threads";
    ASSERT_EQ(Names(many), names) << threads << " threads";
    for (const std::string& n : names)
      EXPECT_TRUE(test::SameBytes(test::ReadFile(many / n), test::ReadFile(one / n))) << threads << " threads, " << n;
  }
  // Pixel content is checked only for 24-bit cases and only when ImageMagick is present, on the
  // first and last pictures.
  if (c.bpp != 24 || !test::HaveImageMagick()) return;
  const Scene scene(c.w, c.h);
  for (int32_t t : {0, c.frames - 1}) {
    Qimg want = PanPicture(scene, c.w, c.h, c.bpp, t);
    EXPECT_TRUE(test::SameBytes(test::MagickPixels(one / names[size_t(t)]), test::RgbOf(want))) << names[size_t(t)];
    ImgFree(&want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stills, ThreadedStills,
    testing::Values(StillCase{"Photographs24", 24, 320, 224, 13, 7},
                    StillCase{"Small24Level9", 24, 96, 64, 9, 9},
                    StillCase{"Palettes8", 8, 120, 72, 7, 6}),
    [](const testing::TestParamInfo<StillCase>& i) { return std::string(i.param.name); });

// A folder named pic0004.png makes the fourth file unwritable; every thread count must report the
// same non-zero error as one thread and leave only the first three files beside that folder, with
// no later picture written even where workers could code ahead.
TEST_F(ThreadedStills, AFileThatCannotBeWrittenStopsTheSequenceThere) {
  const StillCase c{"Photographs24", 24, 320, 224, 12, 7};
  std::pair<int32_t, int32_t> first{0, 0};
  for (int32_t threads : {1, 2, 8}) {
    const std::filesystem::path folder = dir_ / ("t" + std::to_string(threads));
    std::filesystem::create_directories(folder / "pic0004.png");  // a folder where the fourth file goes
    const std::pair<int32_t, int32_t> error = Write(c, threads, folder);
    EXPECT_NE(error.first, 0) << threads << " threads";
    if (threads == 1) first = error;
    EXPECT_EQ(error, first) << threads << " threads";
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"pic0001.png", "pic0002.png", "pic0003.png", "pic0004.png"}))
        << threads << " threads";
  }
}

TEST(ThreadCount, EnvironmentDefaultAndSetter) {
  const char* had = std::getenv("ZELO_THREADS");
  const std::string saved = had != nullptr ? had : "";
  // With the set count cleared, ThreadCount falls back to ZELO_THREADS when it holds a number.
  SetThreadCount(0);
  setenv("ZELO_THREADS", "5", 1);
  EXPECT_EQ(ThreadCount(), 5);
  setenv("ZELO_THREADS", "1", 1);
  EXPECT_EQ(ThreadCount(), 1);
  setenv("ZELO_THREADS", "two", 1);  // not a number: the cores
  EXPECT_GE(ThreadCount(), 1);
  // A set count wins over the environment, and a count above kMaxThreads is capped at kMaxThreads.
  SetThreadCount(3);
  EXPECT_EQ(ThreadCount(), 3);
  SetThreadCount(1000);
  EXPECT_EQ(ThreadCount(), kMaxThreads);
  SetThreadCount(0);
  EXPECT_GE(ThreadCount(), 1);
  EXPECT_LE(ThreadCount(), kMaxThreads);
  // The variable is put back as it was, or removed if it was unset, so later tests of the process
  // see the same environment.
  if (had != nullptr) {
    setenv("ZELO_THREADS", saved.c_str(), 1);
  } else {
    unsetenv("ZELO_THREADS");
  }
}

}  // namespace
}  // namespace zelo

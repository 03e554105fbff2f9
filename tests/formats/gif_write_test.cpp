// Animated GIF writing: ffmpeg decodes what was written and every picture
// is compared with what was given (exact for pictures of 8 bits, within
// ffmpeg's own palette conversion of the same pictures for more bits).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "formats/gif_write.h"
#include "image/imgbasic.h"
#include "platform/avi_helpers.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zelo::test {
namespace {

// Every picture ffmpeg decodes from the file as 24-bit rows.
std::vector<std::vector<uint8_t>> Decode(const std::string& file, int w, int h) {
  const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) +
                                     " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
  const size_t size = size_t(w) * size_t(h) * 3;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    frames.emplace_back(raw.begin() + long(at), raw.begin() + long(at + size));
  return frames;
}

// A record over caller-owned pixels.
Qimg Picture(std::vector<uint8_t>& pixels, int w, int h, int bpp) {
  Qimg img{};
  img.pixPtr = pixels.data();
  img.resX = w;
  img.resY = h;
  img.bpp = bpp;
  img.bytesPP = (bpp + 7) / 8;
  img.pixSize = w * h * img.bytesPP;
  img.hostPix = 1;
  return img;
}

class GifWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  TempDir dir;
};

// Pictures of 8 bits come back exactly, at odd and tiny sizes and with
// noise that fills the code table many times over; a picture with another
// palette carries its own.
TEST_F(GifWriteTest, PicturesOfEightBitsExact) {
  std::mt19937 rng(3);
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{67, 45}, std::pair{301, 203}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string file = dir / "p.gif";
    GifAnimWriter gw;
    std::string error;
    ASSERT_TRUE(gw.Create(file, GifWriteSettings{}, error)) << error;
    uint8_t pal[2][256][3];
    for (auto& p : pal)
      for (auto& e : p)
        for (auto& c : e) c = uint8_t(rng());
    std::vector<std::vector<uint8_t>> want;
    for (int n = 0; n < 4; ++n) {
      std::vector<uint8_t> idx(size_t(w) * size_t(h));
      // Noise, then runs, then a picture with a moved block, then noise of few values.
      for (size_t i = 0; i < idx.size(); ++i)
        idx[i] = n == 0 ? uint8_t(rng()) : n == 1 ? uint8_t(i / 7) : n == 2 ? uint8_t(i % 5 == 0 ? 9 : i / 7) : uint8_t(rng() % 3);
      Qimg img = Picture(idx, w, h, 8);
      std::memcpy(img.pal, pal[n == 3 ? 1 : 0], sizeof img.pal);
      ASSERT_TRUE(gw.AddPicture(img, error)) << error;
      std::vector<uint8_t> rows(idx.size() * 3);
      for (size_t i = 0; i < idx.size(); ++i) std::memcpy(&rows[i * 3], img.pal[idx[i]], 3);
      want.push_back(rows);
    }
    ASSERT_TRUE(gw.Finish(error)) << error;
    const auto got = Decode(file, w, h);
    ASSERT_EQ(got.size(), want.size());
    for (size_t n = 0; n < want.size(); ++n) EXPECT_TRUE(got[n] == want[n]) << "picture " << n + 1;
  }
}

// A still picture with a small square moving over it: each later picture
// holds little more than the square, and every picture comes back exactly.
TEST_F(GifWriteTest, StillAreasCostAlmostNothing) {
  const int w = 200, h = 150, frames = 20;
  std::mt19937 rng(5);
  std::vector<uint8_t> still(size_t(w) * h);
  for (auto& v : still) v = uint8_t(rng() % 200);
  const std::string file = dir / "still.gif", one = dir / "one.gif";
  uint8_t pal[256][3];
  for (int i = 0; i < 256; ++i) pal[i][0] = pal[i][1] = pal[i][2] = uint8_t(i);
  std::vector<std::vector<uint8_t>> want;
  GifAnimWriter gw, single;
  std::string error;
  ASSERT_TRUE(gw.Create(file, GifWriteSettings{}, error)) << error;
  ASSERT_TRUE(single.Create(one, GifWriteSettings{}, error)) << error;
  for (int n = 0; n < frames; ++n) {
    std::vector<uint8_t> idx = still;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) idx[size_t(20 + n * 3 + y) * w + size_t(30 + n * 7 + x)] = 250;
    Qimg img = Picture(idx, w, h, 8);
    std::memcpy(img.pal, pal, sizeof pal);
    ASSERT_TRUE(gw.AddPicture(img, error)) << error;
    if (n == 0) {
      ASSERT_TRUE(single.AddPicture(img, error)) << error;
    }
    std::vector<uint8_t> rows(idx.size() * 3);
    for (size_t i = 0; i < idx.size(); ++i) std::memset(&rows[i * 3], idx[i], 3);
    want.push_back(rows);
  }
  ASSERT_TRUE(gw.Finish(error)) << error;
  ASSERT_TRUE(single.Finish(error)) << error;
  EXPECT_LT(ReadFile(file).size(), ReadFile(one).size() + size_t(frames) * 400);
  const auto got = Decode(file, w, h);
  ASSERT_EQ(got.size(), want.size());
  for (size_t n = 0; n < want.size(); ++n) EXPECT_TRUE(got[n] == want[n]) << "picture " << n + 1;
}

// Delays in hundredths from the rate with the rounding carried (the whole
// lasts what it should), looping forever, and pictures due less than 2
// hundredths after the last left out.
TEST_F(GifWriteTest, DelaysCarryTheirRounding) {
  struct Case {
    double rate;
    int pictures;
    int stored;
  };
  for (const Case c : {Case{30, 30, 30}, Case{29.97, 31, 31}, Case{7, 5, 5}, Case{60, 60, 40}, Case{100, 10, 5}}) {
    SCOPED_TRACE(c.rate);
    const std::string file = dir / "d.gif";
    GifAnimWriter gw;
    std::string error;
    GifWriteSettings s;
    s.rate = c.rate;
    ASSERT_TRUE(gw.Create(file, s, error)) << error;
    for (int n = 0; n < c.pictures; ++n) {
      std::vector<uint8_t> rgb(8 * 6 * 3, uint8_t(n * 8));
      Qimg img = Picture(rgb, 8, 6, 24);
      ASSERT_TRUE(gw.AddPicture(img, error)) << error;
    }
    ASSERT_TRUE(gw.Finish(error)) << error;
    EXPECT_EQ(gw.Stored(), c.stored);
    const std::string durations = RunCommand("ffprobe -v error -show_entries packet=duration -of csv=p=0 " + Quote(file));
    int total = 0, count = 0, shortest = 1 << 30;
    for (size_t at = 0; at < durations.size();) {
      const size_t end = std::min(durations.find('\n', at), durations.size());
      const int d = std::atoi(durations.substr(at, end - at).c_str());
      total += d;
      shortest = std::min(shortest, d);
      ++count;
      at = end + 1;
    }
    EXPECT_EQ(count, c.stored);
    EXPECT_EQ(total, int(std::llround(c.pictures * 100 / c.rate))) << durations;
    EXPECT_GE(shortest, 2);
    EXPECT_NE(ReadFile(file).find("NETSCAPE2.0"), std::string::npos) << "loops forever";
  }
}

// Moving pictures of a photograph: as close to what was given as ffmpeg's
// palettegen/paletteuse on the same pictures, in a file not much larger.
TEST_F(GifWriteTest, PhotographsAsWellAsFfmpegsPalettes) {
  const std::string photo = std::string(ZELO_SHARED_CORPUS) + "/../data/photos/chelsea.png";
  const std::string raw = dir / "frames.bgr";
  const int w = 160, h = 120, frames = 16;
  int rc = 0;
  test::Run("ffmpeg -nostdin -v error -y -loop 1 -i " + Quote(photo) +
          " -vf scale=480:-2,crop=160:120:60+3*n:40+n -frames:v 16 -f rawvideo -pix_fmt bgr24 " + Quote(raw),
      &rc);
  if (rc != 0) GTEST_SKIP() << "no photograph at " << photo;
  const std::string bytes = ReadFile(raw);
  ASSERT_EQ(bytes.size(), size_t(w) * h * 3 * frames);
  std::vector<std::vector<uint8_t>> given;
  for (int n = 0; n < frames; ++n)
    given.emplace_back(bytes.begin() + long(size_t(n) * w * h * 3), bytes.begin() + long(size_t(n + 1) * w * h * 3));

  const std::string ours = dir / "ours.gif", theirs = dir / "theirs.gif";
  GifAnimWriter gw;
  std::string error;
  GifWriteSettings s;
  s.rate = 25;
  ASSERT_TRUE(gw.Create(ours, s, error)) << error;
  for (auto& g : given) {
    Qimg img = Picture(g, w, h, 24);
    ASSERT_TRUE(gw.AddPicture(img, error)) << error;
  }
  ASSERT_TRUE(gw.Finish(error)) << error;
  test::Run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s 160x120 -r 25 -i " + Quote(raw) +
          " -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' " + Quote(theirs),
      &rc);
  ASSERT_EQ(rc, 0);
  auto mean = [&](const std::string& file) {
    const auto got = Decode(file, w, h);
    EXPECT_EQ(got.size(), given.size()) << file;
    double sum = 0;
    for (size_t n = 0; n < std::min(got.size(), given.size()); ++n) sum += Psnr(got[n], given[n]);
    return got.empty() ? 0 : sum / double(got.size());
  };
  const double psnrOurs = mean(ours), psnrTheirs = mean(theirs);
  const size_t sizeOurs = ReadFile(ours).size(), sizeTheirs = ReadFile(theirs).size();
  EXPECT_GE(psnrOurs, psnrTheirs - 1) << "ffmpeg: " << psnrTheirs << " dB";
  EXPECT_LE(double(sizeOurs), 1.2 * double(sizeTheirs)) << "ffmpeg: " << sizeTheirs << " bytes";
  std::printf("ours %.2f dB %zu bytes; ffmpeg %.2f dB %zu bytes\n", psnrOurs, sizeOurs, psnrTheirs, sizeTheirs);
}

}  // namespace
}  // namespace zelo::test

// GIF reader: the LZW decoder, de-interlacing, the block walk that finds the
// frames, composition with windows, transparency and disposal, direct access
// to frames, the module's scan cache and hostile input. Files are written
// here byte by byte (gif_builder.h); ImageMagick is the independent reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "conversion/conform.h"
#include "conversion/uni.h"
#include "formats/ff_gif.h"
#include "formats/ffbasic.h"
#include "formats/gif_builder.h"
#include "foundation/errors.h"
#include "support/format_files.h"

namespace zelo {
namespace {

using test::Attempt;
using test::ErrPair;
using test::GifFile;
using test::GifFrame;
using test::kNoError;

class GifTest : public test::GifFormatTest {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string file = Path(name);
    test::WriteFile(file, bytes);
    return file;
  }
};

std::vector<uint8_t> Canvas(const Qimg& img) { return test::Bytes(img); }

// ImageMagick's coalesced frames of a file, as red-green-blue-alpha bytes.
std::vector<std::string> MagickFrames(const std::string& file, int w, int h) {
  const std::string all = test::RunCommand("convert " + test::Quote(file) + " -coalesce -depth 8 rgba:- 2>/dev/null");
  std::vector<std::string> frames;
  const size_t n = size_t(w) * h * 4;
  for (size_t i = 0; n > 0 && i + n <= all.size(); i += n) frames.push_back(all.substr(i, n));
  return frames;
}

// Our canvas against a red-green-blue-alpha reference: every opaque pixel
// of the reference must match; transparent ones show whatever lies beneath.
testing::AssertionResult SameOpaque(const Qimg& img, const std::string& rgba) {
  const std::string rgb = test::RgbOf(img);
  if (rgb.size() / 3 != rgba.size() / 4)
    return testing::AssertionFailure() << "sizes differ: " << rgb.size() / 3 << " and " << rgba.size() / 4;
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    if (uint8_t(rgba[4 * i + 3]) == 0) continue;
    for (int c = 0; c < 3; ++c)
      if (rgb[3 * i + c] != rgba[4 * i + c])
        return testing::AssertionFailure() << "pixel " << i << " (" << i % img.resX << ", " << i / img.resX
                                           << ") channel " << c << ": " << int(uint8_t(rgb[3 * i + c]))
                                           << " and " << int(uint8_t(rgba[4 * i + c]));
  }
  return testing::AssertionSuccess();
}

// Indices of a picture with runs (strings that repeat, the new-code case)
// and noise.
std::vector<uint8_t> Picture(int w, int h, int colours, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = (y % 3 == 0) ? (x / 7 + y) : (y % 3 == 1 ? int(rng() % 4) : int(rng() % 256));
      px.push_back(uint8_t(v % colours));
    }
  return px;
}

// --- the decoder ---------------------------------------------------------------------

// Codes of `size` bits packed least significant bit first into one sub-block.
std::vector<uint8_t> Codes(int m, int size, const std::vector<int>& codes) {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= uint32_t(c) << bits;
    bits += size;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) bytes.push_back(uint8_t(acc));
  std::vector<uint8_t> data{uint8_t(m), uint8_t(bytes.size())};
  for (uint8_t b : bytes) data.push_back(b);
  data.push_back(0);
  return data;
}

struct Decoded {
  ErrPair err;
  int64_t count;
  std::vector<uint8_t> out;
};

Decoded Decode(std::vector<uint8_t> data, int64_t n) {
  std::vector<uint8_t> table(kGifLZWTableBytes);
  Decoded d{kNoError, -1, std::vector<uint8_t>(size_t(n) + 8, 0xEE)};
  d.err = Attempt([&] { d.count = GIFDecodeLZW_(data.data(), int64_t(data.size()), d.out.data(), n, table.data()); });
  return d;
}

TEST_F(GifTest, DecoderNewCodeCaseAndLimits) {
  // Clear, 1, then the next free code (6): "1" followed by "1" + its first byte.
  Decoded d = Decode(Codes(2, 3, {4, 1, 6, 5}), 3);
  EXPECT_EQ(d.err, kNoError);
  EXPECT_EQ(d.count, 3);
  EXPECT_EQ(std::vector<uint8_t>(d.out.begin(), d.out.begin() + 3), (std::vector<uint8_t>{1, 1, 1}));
  // Clear, 2, 1, 6 (= "21"): 2 1 2 1.
  d = Decode(Codes(2, 3, {4, 2, 1, 6}), 4);
  EXPECT_EQ(std::vector<uint8_t>(d.out.begin(), d.out.begin() + 4), (std::vector<uint8_t>{2, 1, 2, 1}));

  // A string longer than what is left of the frame is cut at its end;
  // nothing is written beyond it.
  d = Decode(Codes(2, 3, {4, 3, 6, 6, 5}), 2);
  EXPECT_EQ(d.err, kNoError);
  EXPECT_EQ(d.count, 2);
  EXPECT_EQ(std::vector<uint8_t>(d.out.begin(), d.out.end()),
            (std::vector<uint8_t>{3, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  d = Decode(Codes(2, 3, {4, 3, 6, 7, 5}), 5);  // 3, 33, 333: cut after five
  EXPECT_EQ(std::vector<uint8_t>(d.out.begin(), d.out.begin() + 6), (std::vector<uint8_t>{3, 3, 3, 3, 3, 0xEE}));

  // A code beyond the table, a first code that is no single byte, and
  // minimum code sizes the format does not have.
  EXPECT_EQ(Decode(Codes(2, 3, {4, 1, 7}), 8).err, ErrPair(ERR_IMG, 3));
  EXPECT_EQ(Decode(Codes(2, 3, {4, 6}), 8).err, ErrPair(ERR_IMG, 3));
  EXPECT_EQ(Decode(Codes(0, 1, {1}), 8).err, ErrPair(ERR_IMG, 3));
  EXPECT_EQ(Decode(Codes(12, 13, {4096}), 8).err, ErrPair(ERR_IMG, 3));

  // Sub-block lengths beyond the data: what is there is decoded.
  std::vector<uint8_t> cut = Codes(2, 3, {4, 1, 2, 3, 5});
  cut[1] = 250;
  d = Decode(cut, 8);
  EXPECT_EQ(d.err, kNoError);
  EXPECT_EQ(std::vector<uint8_t>(d.out.begin(), d.out.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
  // Data that ends early leaves the rest as it was.
  d = Decode(Codes(7, 8, {128, 1, 2}), 6);
  EXPECT_EQ(d.count, 2);
  EXPECT_EQ(d.out[2], 0xEE);
}

TEST_F(GifTest, InterlacedRowsGoToTheirPasses) {
  // Rows stored 0..4 of a 5-row frame land on rows 0, 4, 2, 1, 3.
  const std::vector<uint8_t> stored{10, 11, 12, 13, 14};
  std::vector<uint8_t> rows(5);
  GIFunInterlace_(stored.data(), rows.data(), 1, 5);
  EXPECT_EQ(rows, (std::vector<uint8_t>{10, 13, 12, 14, 11}));
  // 17 rows: passes from 0 step 8, 4 step 8, 2 step 4, 1 step 2.
  std::vector<uint8_t> s17(17), r17(17);
  for (int i = 0; i < 17; ++i) s17[size_t(i)] = uint8_t(i);
  GIFunInterlace_(s17.data(), r17.data(), 1, 17);
  const std::vector<int> order{0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(r17[size_t(order[size_t(i)])], i) << i;
}

// --- still pictures against ImageMagick ---------------------------------------------------

struct StillCase {
  int bits;        // colour table and minimum code size
  int w, h;
  int clearEvery;  // 0: plain LZW
  bool interlaced;
};

class GifStillTest : public GifTest, public testing::WithParamInterface<StillCase> {};

TEST_P(GifStillTest, DecodesAsImageMagick) {
  const StillCase c = GetParam();
  GifFrame f;
  f.width = c.w;
  f.height = c.h;
  f.codeSize = std::max(2, c.bits);
  f.clearEvery = c.clearEvery;
  f.interlaced = c.interlaced;
  const std::vector<uint8_t> picture = Picture(c.w, c.h, 1 << c.bits, uint32_t(c.w * 31 + c.bits));
  std::vector<uint8_t> stored(picture.size());
  if (c.interlaced) {
    // Stored order: the rows of each pass in turn.
    size_t i = 0;
    for (int start : {0, 4, 2, 1})
      for (int y = start; y < c.h; y += (start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2))
        std::copy_n(picture.begin() + int64_t(y) * c.w, c.w, stored.begin() + int64_t(i++) * c.w);
  } else {
    stored = picture;
  }
  f.px = stored;
  const std::string file = Write("still.gif", GifFile(c.w, c.h, {f}, c.bits));
  Qimg img{};
  ASSERT_EQ(test::LoadWith(GIFImgLoad, file, &img), kNoError);
  EXPECT_EQ(img.bpp, 8);
  EXPECT_EQ(Canvas(img), picture);
  if (test::HaveImageMagick()) {
    const std::vector<std::string> ref = MagickFrames(file, c.w, c.h);
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_TRUE(SameOpaque(img, ref[0]));
  }
  ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GifStillTest,
                         testing::Values(StillCase{1, 9, 5, 0, false}, StillCase{2, 31, 7, 0, false},
                                         StillCase{4, 64, 48, 0, false}, StillCase{8, 97, 61, 0, false},
                                         StillCase{8, 300, 200, 0, false}, StillCase{7, 40, 30, 5, false},
                                         StillCase{8, 5, 5, 0, true}, StillCase{8, 23, 17, 0, true},
                                         StillCase{3, 64, 64, 0, true}));

TEST_F(GifTest, IncompressibleOneFrameFileReadsToItsEnd) {
  // A clear code before every pixel: more than 1.5 bytes per pixel.
  GifFrame f = test::FullFrame(60, 40, [](int x, int y) { return (x * 7 + y * 13) & 0xFF; });
  f.clearEvery = 1;
  const std::string bytes = GifFile(60, 40, {f});
  ASSERT_GT(bytes.size(), 60u * 40u * 3 / 2);
  Qimg img{};
  ASSERT_EQ(test::LoadWith(GIFImgLoad, Write("big.gif", bytes), &img), kNoError);
  EXPECT_EQ(Canvas(img), f.px);
  ImgFree(&img);
}

TEST_F(GifTest, RefusedHeadersLeaveNothing) {
  GifFrame f = test::FullFrame(4, 4, [](int x, int y) { return x + y; });
  ExpectRefused(GIFImgLoad, GifFile(4, 4, {f}, 8, 0, true, "88a"), {ERR_IMG, 2}, "version 88a");
  ExpectRefused(GIFImgLoad, "GIF8", {ERR_IMG, 2}, "short header");
  std::string jif = GifFile(4, 4, {f});
  jif[0] = 'J';
  ExpectRefused(GIFImgLoad, jif, {ERR_IMG, 2}, "signature");
  // Bytes that start no block where the first frame must be.
  ExpectRefused(GIFImgLoad, GifFile(4, 4, {}, 8, 0, false) + "garbage", {ERR_IMG, 4}, "no separator");
  // A file without frames: nothing to load.
  ExpectRefused(GIFImgLoad, GifFile(4, 4, {}), {ERR_MVI, 7}, "no frames");
  // A frame cut off in its descriptor or its colour table.
  const std::string whole = GifFile(4, 4, {f});
  ExpectRefused(GIFImgLoad, whole.substr(0, 13 + 768 + 8 + 5), {ERR_IMG, 4}, "cut descriptor");
  f.localBits = 8;
  const std::string local = GifFile(4, 4, {f});
  ExpectRefused(GIFImgLoad, local.substr(0, 13 + 768 + 8 + 10 + 300), {ERR_IMG, 9}, "cut colour table");
  // A damaged frame.
  f = test::FullFrame(4, 4, [](int, int) { return 1; });
  f.data = std::string("\x08\x02\xFF\xFF\x00", 5);
  ExpectRefused(GIFImgLoad, GifFile(4, 4, {f}), {ERR_IMG, 3}, "bad code");
}

TEST_F(GifTest, RefusedAllocationsLeaveNothing) {
  GifFrame a = test::FullFrame(16, 8, [](int x, int y) { return x * y; });
  GifFrame b = a;
  b.left = 3, b.top = 2, b.width = 5, b.height = 4, b.px.assign(20, 7), b.disposal = 3, b.transparent = 7;
  const std::string file = Write("anim.gif", GifFile(16, 8, {a, b, a}));
  Qimg img{};
  test::EveryAllocationFails([&] { ImgLoad(file, &img, UNDEF); }, [&] { test::Release(img); });
  Qmvi mvi{};
  test::EveryAllocationFails(
      [&] {
        GIFFreeFPosBlk_();
        MviOpen(&mvi, file, UNDEF);
        for (int32_t n = 1; n <= 3; ++n) MviImgLoad(&mvi, &img, n, 2);
        MviClose(&mvi);
        GIFFreeFPosBlk_();
      },
      [&] {
        if (mvi.id != 0) MviClose(&mvi);
        test::Release(img);
        GIFFreeFPosBlk_();
      });
}

// --- animations --------------------------------------------------------------------------------

// Opens for animation; every test closes what it opens.
class GifAnimTest : public GifTest {
 protected:
  ErrPair Open(const std::string& file) { return Attempt([&] { GIFOpen(&gf_, file, false); }); }
  ErrPair Load(int32_t n, int32_t flags) { return Attempt([&] { GIFLoad(&gf_, &img_, n, flags); }); }
  void TearDown() override {
    Attempt([&] { GIFClose(&gf_); });
    test::Release(img_);
    GifTest::TearDown();
  }
  QGifFile gf_{};
  Qimg img_{};
};

// Five frames: one over the screen, then windows with transparency and each
// disposal method, a local colour table and an interlaced window.
std::vector<GifFrame> PartialFrames() {
  std::vector<GifFrame> v;
  GifFrame f1 = test::FullFrame(20, 12, [](int x, int y) { return (x + 2 * y) % 16; });
  f1.disposal = 1;
  v.push_back(f1);
  v.push_back(test::WindowFrame(2, 1, 6, 5, 2, [](int i) { return i % 3 == 0 ? 40 : 30 + i % 5; }));
  v.back().transparent = 40;
  v.push_back(test::WindowFrame(10, 4, 8, 7, 3, [](int i) { return 60 + i % 9; }));
  v.back().interlaced = true;
  v.push_back(test::WindowFrame(0, 6, 20, 6, 1, [](int i) { return i % 4 == 0 ? 0 : 80 + i % 7; }));
  v.back().transparent = 0;
  v.push_back(test::WindowFrame(5, 3, 4, 4, 0, [](int i) { return 100 + i; }));
  return v;
}

TEST_F(GifAnimTest, PartialFramesComposeAsImageMagick) {
  const std::string file = Write("partial.gif", GifFile(20, 12, PartialFrames()));
  ASSERT_EQ(Open(file), kNoError);
  EXPECT_EQ(gf_.frames, 5);
  EXPECT_TRUE(gf_.partial);
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const std::vector<std::string> ref = MagickFrames(file, 20, 12);
  ASSERT_EQ(ref.size(), 5u);
  for (int32_t n = 1; n <= 5; ++n) {
    ASSERT_EQ(Load(0, 0), kNoError) << n;
    EXPECT_TRUE(SameOpaque(img_, ref[size_t(n - 1)])) << "frame " << n;
  }
  // Frame 3 again without the kept canvas: composed from frame 1.
  ASSERT_EQ(Load(3, 0), kNoError);
  EXPECT_EQ(gf_.curFrame, 3);
  EXPECT_TRUE(SameOpaque(img_, ref[2]));
  // The kept canvas of the frame just decoded is not decoded again.
  ImgPixels(&img_)[0] ^= 0xFF;
  ASSERT_EQ(Load(3, 1), kNoError);
  EXPECT_FALSE(SameOpaque(img_, ref[2]));
  ImgPixels(&img_)[0] ^= 0xFF;
  // Forward from a kept canvas composes only what follows.
  ASSERT_EQ(Load(5, 1), kNoError);
  EXPECT_TRUE(SameOpaque(img_, ref[4]));
  // Backwards with the kept canvas starts again from frame 1.
  ASSERT_EQ(Load(2, 1), kNoError);
  EXPECT_TRUE(SameOpaque(img_, ref[1]));
}

TEST_F(GifAnimTest, FullScreenFramesAreReachedDirectly) {
  // Frames 1 to 4 are damaged: reaching frame 5 never decodes them.
  std::vector<GifFrame> frames;
  for (int i = 0; i < 6; ++i) {
    GifFrame f = test::FullFrame(8, 6, [i](int x, int y) { return i * 10 + x + y; });
    if (i < 4) f.data = std::string("\x08\x02\xFF\xFF\x00", 5);
    frames.push_back(f);
  }
  ASSERT_EQ(Open(Write("full.gif", GifFile(8, 6, frames))), kNoError);
  EXPECT_EQ(gf_.frames, 6);
  EXPECT_FALSE(gf_.partial);
  ASSERT_EQ(Load(5, 0), kNoError);
  EXPECT_EQ(Canvas(img_), frames[4].px);
  // A damaged frame gives its error; the frames around it stay usable.
  EXPECT_EQ(Load(2, 0), ErrPair(ERR_IMG, 3));
  EXPECT_EQ(gf_.curFrame, 1);
  ASSERT_EQ(Load(6, 0), kNoError);
  EXPECT_EQ(Canvas(img_), frames[5].px);
  ASSERT_EQ(Load(5, 0), kNoError);
  EXPECT_EQ(Canvas(img_), frames[4].px);
  // Frame numbers outside the file, and the next frame after the last.
  EXPECT_EQ(Load(7, 0), ErrPair(ERR_MVI, 1));
  EXPECT_EQ(Load(-1, 0), ErrPair(ERR_MVI, 1));
  ASSERT_EQ(Load(6, 0), kNoError);
  EXPECT_EQ(Load(0, 0), ErrPair(ERR_MVI, 7));
}

TEST_F(GifAnimTest, ExtensionsBetweenFramesAreSteppedOver) {
  // Comments, application and plain-text extensions whose data holds the
  // bytes of a control extension and an image separator.
  std::vector<GifFrame> frames;
  for (int i = 0; i < 3; ++i) {
    GifFrame f = test::FullFrame(10, 10, [i](int x, int y) { return (i * 50 + x * y) & 0xFF; });
    f.before = test::GifNoiseExtensions();
    f.delay = 5 + 5 * i;
    frames.push_back(f);
  }
  // A frame without control extension, after one that has extensions only.
  GifFrame last = test::FullFrame(10, 10, [](int x, int) { return 0x2C + x; });
  last.gce = false;
  last.before = test::GifNoiseExtensions();
  frames.push_back(last);
  const std::string file = Write("noisy.gif", GifFile(10, 10, frames) + "\x21\xFE\x01X\x00");
  ASSERT_EQ(Open(file), kNoError);
  ASSERT_EQ(gf_.frames, 4);
  EXPECT_DOUBLE_EQ(gf_.frameRate, 4 * 100.0 / 30);
  for (int32_t n = 1; n <= 4; ++n) {
    ASSERT_EQ(Load(n, 0), kNoError) << n;
    EXPECT_EQ(Canvas(img_), frames[size_t(n - 1)].px) << n;
  }
  if (test::HaveImageMagick()) {
    EXPECT_EQ(MagickFrames(file, 10, 10).size(), 4u);
  }
}

TEST_F(GifAnimTest, TransparencyFollowsItsFlag) {
  GifFrame a = test::FullFrame(6, 4, [](int x, int y) { return 1 + x + y; });
  // Index 9 is stored with the flag clear: it is painted like any colour.
  GifFrame b = test::FullFrame(6, 4, [](int x, int) { return x % 3 ? 9 : 5; });
  b.transIndexNoFlag = 9;
  // Index 20 is transparent on a frame that covers the screen: frame 2
  // shows through.
  GifFrame c = test::FullFrame(6, 4, [](int x, int) { return x % 2 ? 30 : 20; });
  c.transparent = 20;
  std::vector<uint8_t> want3 = c.px;
  for (size_t i = 0; i < want3.size(); ++i)
    if (want3[i] == 20) want3[i] = b.px[i];
  ASSERT_EQ(Open(Write("t.gif", GifFile(6, 4, {a, b, c}))), kNoError);
  EXPECT_TRUE(gf_.partial);
  ASSERT_EQ(Load(2, 0), kNoError);
  EXPECT_EQ(Canvas(img_), b.px);
  ASSERT_EQ(Load(3, 1), kNoError);
  EXPECT_EQ(Canvas(img_), want3);
  // Composed again from frame 1.
  ASSERT_EQ(Load(1, 0), kNoError);
  EXPECT_EQ(Canvas(img_), a.px);
  ASSERT_EQ(Load(3, 0), kNoError);
  EXPECT_EQ(Canvas(img_), want3);
}

TEST_F(GifAnimTest, WindowsOutsideTheScreenAreClipped) {
  GifFrame a = test::FullFrame(8, 8, [](int, int) { return 1; });
  GifFrame b;  // larger than what is left of the screen
  b.left = 5, b.top = 6, b.width = 7, b.height = 4, b.disposal = 2;
  b.px.assign(28, 2);
  GifFrame c;  // wholly outside
  c.left = 60000, c.top = 3, c.width = 3, c.height = 3, c.disposal = 3;
  c.px.assign(9, 3);
  GifFrame d;  // empty window
  d.left = 1, d.top = 1, d.width = 0, d.height = 5;
  ASSERT_EQ(Open(Write("clip.gif", GifFile(8, 8, {a, b, c, d}, 8, 7))), kNoError);
  ASSERT_EQ(gf_.frames, 4);
  ASSERT_EQ(Load(2, 0), kNoError);
  std::vector<uint8_t> want(64, 1);
  for (int y = 6; y < 8; ++y)
    for (int x = 5; x < 8; ++x) want[size_t(y * 8 + x)] = 2;
  EXPECT_EQ(Canvas(img_), want);
  ASSERT_EQ(Load(3, 1), kNoError);
  for (int y = 6; y < 8; ++y)
    for (int x = 5; x < 8; ++x) want[size_t(y * 8 + x)] = 7;  // disposed to the background
  EXPECT_EQ(Canvas(img_), want);
  ASSERT_EQ(Load(4, 1), kNoError);
  EXPECT_EQ(Canvas(img_), want);
}

TEST_F(GifAnimTest, FileWithoutTrailer) {
  GifFrame a = test::FullFrame(5, 3, [](int x, int y) { return x * 3 + y; });
  GifFrame b = test::FullFrame(5, 3, [](int x, int y) { return 100 + x * 3 + y; });
  ASSERT_EQ(Open(Write("open.gif", GifFile(5, 3, {a, b}, 8, 0, false))), kNoError);
  EXPECT_EQ(gf_.frames, 2);
  ASSERT_EQ(Load(2, 0), kNoError);
  EXPECT_EQ(Canvas(img_), b.px);
}

// How the scan ends tells a damaged file: at the trailer or at the end of
// the file (a missing trailer too) the file is whole; inside a frame it is
// cut; at bytes that start no block (a stretch overwritten with zeros and
// junk) it is damaged. Once the host asked for damage warnings the open
// says so in words; a reopening served from the cached scan says the same.
TEST_F(GifAnimTest, ScanTellsWhetherTheFileIsWhole) {
  ErrEnableMovieDamage();
  std::vector<GifFrame> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(test::FullFrame(9, 7, [i](int x, int y) { return (i * 40 + x * y) % 200; }));
  const std::string whole = GifFile(9, 7, frames);
  const std::string head = GifFile(9, 7, {frames[0]}, 8, 0, false);
  const struct {
    const char* name;
    std::string bytes;
    int32_t frames, damage;
    const char* text;
  } cases[] = {
      {"whole.gif", whole, 3, kGifWhole, ""},
      {"open.gif", GifFile(9, 7, frames, 8, 0, false), 3, kGifWhole, ""},
      {"cut.gif", whole.substr(0, whole.size() - 12), 3, kGifCut, "data end early in frame 3"},
      {"zeroed.gif", head + std::string(40, '\0') + "\x5A\x93\x11" + test::GifFrameBytes(frames[2]) + ";", 1,
       kGifDamagedAfter, "damaged data after frame 1; the rest of the file is not read"},
  };
  for (const auto& c : cases) {
    for (const char* pass : {"scanned", "cached"}) {
      const int64_t before = ErrDamageCount();
      ASSERT_EQ(Open(pass == std::string("scanned") ? Write(c.name, c.bytes) : Path(c.name)), kNoError) << c.name;
      EXPECT_EQ(gf_.frames, c.frames) << c.name;
      EXPECT_EQ(gf_.damage, c.damage) << c.name;
      EXPECT_EQ(ErrDamageCount() - before, *c.text ? 1 : 0) << c.name << " " << pass;
      if (*c.text) {
        EXPECT_EQ(ErrDamageText(), c.text) << c.name << " " << pass;
      }
      ASSERT_EQ(Attempt([&] { GIFClose(&gf_); }), kNoError);
    }
  }
  // What a cut file still holds decodes: the last frame as far as it goes.
  ASSERT_EQ(Open(Path("cut.gif")), kNoError);
  ASSERT_EQ(Load(2, 0), kNoError);
  EXPECT_EQ(Canvas(img_), frames[1].px);
}

TEST_F(GifAnimTest, FrameCountStopsAt65536) {
  GifFrame f;
  f.width = f.height = 1;
  f.gce = false;
  f.codeSize = 2;
  f.px = {1};
  std::string bytes = GifFile(1, 1, {}, 2, 0, false);
  const std::string one = test::GifFrameBytes(f);
  bytes.reserve(bytes.size() + one.size() * 65540);
  for (int i = 0; i < 65540; ++i) bytes += one;
  ASSERT_EQ(Open(Write("many.gif", bytes + ";")), kNoError);
  EXPECT_EQ(gf_.frames, kGifMaxFrames);
  ASSERT_EQ(Load(kGifMaxFrames, 0), kNoError);
  EXPECT_EQ(Canvas(img_), f.px);
}

TEST_F(GifAnimTest, ReopeningAnUnchangedFileUsesTheScan) {
  std::vector<GifFrame> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(test::FullFrame(4, 4, [i](int x, int y) { return i + x + y; }));
  const std::string bytes = GifFile(4, 4, frames);
  const std::string file = Write("cached.gif", bytes);
  ASSERT_EQ(Open(file), kNoError);
  EXPECT_EQ(gf_.frames, 3);
  ASSERT_EQ(Attempt([&] { GIFClose(&gf_); }), kNoError);

  // The same size and age but other content: the file is not scanned again.
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  std::string changed = bytes;
  changed[13 + 768 + test::GifFrameBytes(frames[0]).size()] = ';';  // the trailer after frame 1
  test::WriteFile(file, changed);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(Open(file), kNoError);
  EXPECT_EQ(gf_.frames, 3);
  ASSERT_EQ(Load(1, 0), kNoError);
  EXPECT_EQ(Canvas(img_), frames[0].px);
  ASSERT_EQ(Attempt([&] { GIFClose(&gf_); }), kNoError);

  // A new age: scanned again.
  const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  ASSERT_EQ(Open(file), kNoError);
  EXPECT_EQ(gf_.frames, 1);
}

TEST_F(GifAnimTest, HandlesKeepTheirOwnPositions) {
  std::vector<GifFrame> a, b;
  for (int i = 0; i < 3; ++i) {
    GifFrame f = test::FullFrame(6, 5, [i](int x, int y) { return 10 * i + x + y; });
    f.before = std::string("\x21\xFE\x03", 3) + std::string(size_t(3), char('a' + i)) + '\0';
    a.push_back(f);
    b.push_back(test::FullFrame(6, 5, [i](int x, int y) { return 200 + i + x * y; }));
  }
  const std::string fileA = Write("a.gif", GifFile(6, 5, a));
  const std::string fileB = Write("b.gif", GifFile(6, 5, b));
  ASSERT_EQ(Open(fileA), kNoError);
  // Another file opened for animation, and the first frame of a third.
  QGifFile other{};
  ASSERT_EQ(Attempt([&] { GIFOpen(&other, fileB, false); }), kNoError);
  Qimg still{};
  ASSERT_EQ(test::LoadWith(GIFImgLoad, fileB, &still), kNoError);
  ImgFree(&still);
  for (int32_t n : {3, 1, 2}) {
    ASSERT_EQ(Load(n, 0), kNoError);
    EXPECT_EQ(Canvas(img_), a[size_t(n - 1)].px) << n;
  }
  Qimg img{};
  ASSERT_EQ(Attempt([&] { GIFLoad(&other, &img, 3, 0); }), kNoError);
  EXPECT_EQ(Canvas(img), b[2].px);
  ImgFree(&img);
  EXPECT_EQ(Attempt([&] { GIFClose(&other); }), kNoError);
}

// --- full reading (the switch of ZeloEnableFullGIF) -------------------------------------

// Turns the full reading on (or off) for a test and back off after it.
struct FullGif {
  explicit FullGif(bool on) { GIFSetFull(on); }
  ~FullGif() { GIFSetFull(false); }
};

// 256 colours of their own per seed, none shared between seeds.
std::vector<uint8_t> OwnColours(int seed) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 256; ++i) {
    rgb.push_back(uint8_t(i));
    rgb.push_back(uint8_t(seed * 64 + i / 4));
    rgb.push_back(uint8_t((i * 7 + seed * 13) % 256));
  }
  return rgb;
}

// Frame 1 shows 128 colours of its table beside the next frame's window,
// which brings 256 others: 384 colours on the screen. Then a transparent
// window of the second table, and one on the global colours; disposal 3,
// 2 and 1 in turn.
std::vector<GifFrame> ManyColourFrames() {
  std::vector<GifFrame> v;
  GifFrame f1 = test::FullFrame(32, 16, [](int x, int y) { return (y * 32 + x) % 256; });
  f1.localBits = 8;
  f1.localRgb = OwnColours(1);
  f1.disposal = 1;
  v.push_back(f1);
  GifFrame f2 = test::WindowFrame(16, 0, 16, 16, 3, [](int i) { return i; });
  f2.localBits = 8;
  f2.localRgb = OwnColours(2);
  v.push_back(f2);
  GifFrame f3 = test::WindowFrame(4, 2, 20, 8, 2, [](int i) { return i % 5 == 0 ? 7 : 100 + i % 90; });
  f3.localBits = 8;
  f3.localRgb = OwnColours(2);
  f3.transparent = 7;
  v.push_back(f3);
  v.push_back(test::WindowFrame(10, 9, 12, 5, 1, [](int i) { return 30 + i % 20; }));
  return v;
}

TEST_F(GifAnimTest, ColoursBeyondThePaletteComposeOnA24BitCanvas) {
  const FullGif full(true);
  const std::string file = Write("many.gif", GifFile(32, 16, ManyColourFrames()));
  ASSERT_EQ(Open(file), kNoError);
  ASSERT_EQ(gf_.frames, 4);
  std::vector<std::vector<uint8_t>> seen;
  std::vector<int32_t> depth;
  for (int32_t n = 1; n <= 4; ++n) {
    ASSERT_EQ(Load(0, 1), kNoError) << n;
    seen.push_back(Canvas(img_));
    depth.push_back(img_.bpp);
  }
  // The first frame fits its palette; the second brings too many colours.
  EXPECT_EQ(depth, (std::vector<int32_t>{8, 24, 24, 24}));
  // Composing again from frame 1 starts at 8 bits, and gives the same frames.
  ASSERT_EQ(Load(1, 0), kNoError);
  EXPECT_EQ(img_.bpp, 8);
  EXPECT_EQ(Canvas(img_), seen[0]);
  ASSERT_EQ(Load(3, 0), kNoError);
  EXPECT_EQ(img_.bpp, 24);
  EXPECT_EQ(Canvas(img_), seen[2]);
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const std::vector<std::string> ref = MagickFrames(file, 32, 16);
  ASSERT_EQ(ref.size(), 4u);
  ASSERT_EQ(Load(1, 0), kNoError);
  for (int32_t n = 1; n <= 4; ++n) {
    if (n > 1) {
      ASSERT_EQ(Load(0, 1), kNoError);
    }
    EXPECT_TRUE(SameOpaque(img_, ref[size_t(n - 1)])) << "frame " << n;
  }
}

// Without the switch every frame stays an 8-bit picture (nearest colours
// for those that do not fit).
TEST_F(GifAnimTest, WithoutFullReadingFramesStayEightBit) {
  const std::string file = Write("many.gif", GifFile(32, 16, ManyColourFrames()));
  ASSERT_EQ(Open(file), kNoError);
  for (int32_t n = 1; n <= 4; ++n) {
    ASSERT_EQ(Load(0, 1), kNoError) << n;
    EXPECT_EQ(img_.bpp, 8) << n;
  }
}

// A GIF stream appended to the file, after the trailer or in place of it,
// is read on with its own global colours; composing again from frame 1
// takes the first stream's colours again.
TEST_F(GifAnimTest, AppendedStreamsAreReadOn) {
  GifFrame a = test::FullFrame(6, 4, [](int x, int y) { return x + 6 * y; });
  GifFrame b = test::WindowFrame(1, 1, 3, 2, 1, [](int i) { return 40 + i; });
  GifFrame c = test::FullFrame(6, 4, [](int x, int y) { return 100 + x * y; });
  const std::vector<uint8_t> second = OwnColours(3);
  for (const bool trailer : {true, false}) {
    SCOPED_TRACE(trailer ? "after the trailer" : "without a trailer");
    const std::string first = GifFile(6, 4, {a, b}, 8, 0, trailer);
    const std::string file = Write(trailer ? "two.gif" : "joined.gif",
                                   first + GifFile(6, 4, {c}, 8, 0, true, "87a", second));
    {
      const FullGif off(false);
      ASSERT_EQ(Open(file), kNoError);
      EXPECT_EQ(gf_.frames, 2);
      ASSERT_EQ(Attempt([&] { GIFClose(&gf_); }), kNoError);
    }
    const FullGif on(true);
    ASSERT_EQ(Open(file), kNoError);
    ASSERT_EQ(gf_.frames, 3);
    ASSERT_EQ(Load(3, 0), kNoError);
    std::string want;
    for (uint8_t i : c.px) want += std::string{char(second[3 * i]), char(second[3 * i + 1]), char(second[3 * i + 2])};
    EXPECT_TRUE(test::SameBytes(test::RgbOf(img_), want));
    // Frame 1 again: the first stream's colours.
    ASSERT_EQ(Load(1, 0), kNoError);
    const std::string table = test::GifTable(8);
    want.clear();
    for (uint8_t i : a.px) want += table.substr(3 * i, 3);
    EXPECT_TRUE(test::SameBytes(test::RgbOf(img_), want));
    ASSERT_EQ(Attempt([&] { GIFClose(&gf_); }), kNoError);
    GIFFreeFPosBlk_();
  }
}

// A file without image data: with the full reading one frame of its screen
// in the background colour (for the still-picture reader too); without
// it, no frame.
TEST_F(GifTest, FileWithoutImageData) {
  const std::string file = Write("empty.gif", GifFile(3, 2, {}, 2, 1));
  QffInfo info;
  ASSERT_EQ(Attempt([&] { GIFInfo(file, &info, 1); }), kNoError);
  EXPECT_EQ(info.media.frames, 0);
  Qimg img{};
  EXPECT_EQ(test::LoadWith(GIFImgLoad, file, &img), ErrPair(ERR_MVI, 7));
  GIFFreeFPosBlk_();
  const FullGif on(true);
  for (int32_t flags : {0, 1}) {
    ASSERT_EQ(Attempt([&] { GIFInfo(file, &info, flags); }), kNoError);
    EXPECT_EQ(info.media.frames, 1);
    EXPECT_EQ(info.media.width, 3);
  }
  ASSERT_EQ(test::LoadWith(GIFImgLoad, file, &img), kNoError);
  EXPECT_EQ(img.bpp, 8);
  const std::string table = test::GifTable(2);
  EXPECT_TRUE(test::SameBytes(test::RgbOf(img), table.substr(3, 3) + table.substr(3, 3) + table.substr(3, 3) +
                                                     table.substr(3, 3) + table.substr(3, 3) + table.substr(3, 3)));
  test::Release(img);
}

TEST_F(GifTest, InformationAndMovieInterface) {
  std::vector<GifFrame> frames;
  for (int i = 0; i < 4; ++i) {
    GifFrame f = test::FullFrame(12, 9, [i](int x, int y) { return i + x + y; });
    f.delay = 7;
    frames.push_back(f);
  }
  const std::string file = Write("info.gif", GifFile(12, 9, frames));
  QffInfo info;
  ASSERT_EQ(Attempt([&] { FFInfo(file, UNDEF, &info); }), kNoError);
  EXPECT_EQ(info.id, FF_GIF);
  EXPECT_EQ(info.media.width, 12);
  EXPECT_EQ(info.media.height, 9);
  EXPECT_EQ(info.media.bpp, 8);
  EXPECT_EQ(info.media.frames, 4);
  EXPECT_DOUBLE_EQ(info.media.frameRate, 400.0 / 28);
  EXPECT_EQ(info.media.videoName, "Variable-Length-Code LZW (Lempel-Ziv & Welch)");
  EXPECT_EQ(info.media.audioName, "PCM, uncompressed");
  EXPECT_TRUE(info.media.hasPictures && info.media.picturesReadable);
  EXPECT_EQ(info.description, "GIF, Graphics Interchange Format");
  // The first frame only: its own delay, in whole frames per second.
  ASSERT_EQ(Attempt([&] { GIFInfo(file, &info, 0); }), kNoError);
  EXPECT_EQ(info.media.frames, 1);
  EXPECT_DOUBLE_EQ(info.media.frameRate, 14.0);

  Qmvi mvi{};
  ASSERT_EQ(Attempt([&] { MviOpen(&mvi, file, UNDEF); }), kNoError);
  EXPECT_EQ(MviFrameCount(mvi), 4);
  EXPECT_FALSE(MviWriting(mvi));
  Qimg img{};
  ASSERT_EQ(Attempt([&] { MviImgLoad(&mvi, &img, 3, 2); }), kNoError);
  EXPECT_EQ(MviCurFrame(mvi), 3);
  EXPECT_EQ(Canvas(img), frames[2].px);
  EXPECT_EQ(Attempt([&] { MviImgLoad(&mvi, &img, 5, 2); }), ErrPair(ERR_MVI, 7));
  EXPECT_EQ(Attempt([&] { MviImgSave(&mvi, &img); }), ErrPair(ERR_MVI, 2));
  Qsnd snd{};
  snd.samples = 5;
  EXPECT_EQ(Attempt([&] { MviSndLoad(&mvi, &snd, 0, 1, 100); }), kNoError);
  EXPECT_EQ(snd.samples, 0);
  EXPECT_EQ(Attempt([&] { MviClose(&mvi); }), kNoError);
  ImgFree(&img);
  // Loading the animation as a still picture gives its first frame.
  ASSERT_EQ(Attempt([&] { ImgLoad(file, &img, UNDEF); }), kNoError);
  EXPECT_EQ(Canvas(img), frames[0].px);
  ImgFree(&img);
  // Not a movie to write.
  EXPECT_EQ(Attempt([&] { MviCreate(&mvi, Path("out.gif"), 10, 1, 1); }), ErrPair(ERR_MVI, 1));
}

}  // namespace
}  // namespace zelo

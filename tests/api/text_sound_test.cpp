// The sound and text exports: what they store, what they copy (never beyond
// the sample block), what they draw, and their trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/basic.h"
#include "foundation/common.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"
#include "support/trace_capture.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

// The -1 fill shows any field ZeloGetLastError leaves unwritten.
ErrorInfo LastError() {
  ErrorInfo info{-1, -1, -1};
  ZeloGetLastError(&info);
  return info;
}

// A sound of the library with `samples` frames of the given format, its
// bytes counting up from 0.
Qsnd* MakeSound(int32_t rate, int32_t channels, int32_t bits, int32_t samples) {
  Qsnd* s = ZeloSndAlloc();
  if (s == nullptr) return nullptr;
  WaveFormatPCM(s->format, rate, channels, bits);
  // The byte size is samples times channels times whole bytes per sample: 50 stereo 16-bit frames
  // give 200 bytes. Each byte holds its index modulo 256, so a test can tell which bytes a copy
  // overwrote.
  const int32_t bytes = samples * channels * (bits / 8);
  _sndalloc_(*s, bytes, 1, "test.snd");
  for (int32_t i = 0; i < bytes; ++i) s->SndData[i] = uint8_t(i);
  s->samples = samples;
  return s;
}

// --- sounds ------------------------------------------------------------------------

TEST(SoundExports, AllocGivesAZeroedRecordAndFreeReleasesIt) {
  // The record starts with no block, no samples and no channels, and freeing it returns the block
  // count to where it was.
  const int32_t before = MemCount();
  Qsnd* s = ZeloSndAlloc();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->SndData, nullptr);
  EXPECT_EQ(s->samples, 0);
  EXPECT_EQ(s->format.channels, 0);
  ZeloSndFree(s);
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_EQ(MemCount(), before);
  ZeloSndFree(nullptr);
  EXPECT_EQ(LastError().Result, 0);
}

// A record that ZeloSndAlloc did not hand out is refused with RES_ERROR instead of being released.
TEST(SoundExports, ForeignRecordIsNotReleased) {
  Qsnd local{};
  ZeloSndFree(&local);
  EXPECT_EQ(LastError().Result, RES_ERROR);
}

struct InfoCase {
  int32_t rate, channels, bits, samples, bytes;
};

class SoundInfo : public testing::TestWithParam<InfoCase> {};

// Examples of the size: 777 mono 8-bit frames give 777 bytes, and 10 mono 16-bit frames give 20.
TEST_P(SoundInfo, ByteSizeIsSamplesTimesChannelsTimesBytes) {
  const InfoCase c = GetParam();
  Qsnd* s = MakeSound(c.rate, c.channels, c.bits, c.samples);
  ASSERT_NE(s, nullptr);
  int32_t rate = 0, channels = 0, bits = 0, size = 0;
  void* data = nullptr;
  ZeloSndGetInfo(s, &rate, &channels, &bits, &size, &data);
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_EQ(rate, c.rate);
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(bits, c.bits);
  EXPECT_EQ(size, c.bytes);
  EXPECT_EQ(data, s->SndData);
  // Every output may be left out.
  ZeloSndGetInfo(s, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(LastError().Result, 0);
  ZeloSndFree(s);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundInfo,
                         testing::Values(InfoCase{44100, 2, 16, 1000, 4000}, InfoCase{8000, 2, 16, 1000, 4000},
                                         InfoCase{22050, 1, 8, 777, 777}, InfoCase{48000, 1, 16, 10, 20}));

// 50 stereo 16-bit frames are 200 bytes, so byte 200 keeps its 0xAA fill. The second half sets
// 1000000 samples, which claims 4000000 bytes, yet the copy stops at the allocated size, so the
// byte at that offset is untouched.
TEST(SoundExports, GetSamplesCopiesTheByteSize) {
  Qsnd* s = MakeSound(22050, 2, 16, 50);
  std::vector<uint8_t> buf(400, 0xAA);
  ZeloSndGetSamples(s, buf.data());
  EXPECT_EQ(LastError().Result, 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(buf[size_t(i)], uint8_t(i));
  EXPECT_EQ(buf[200], 0xAA) << "nothing beyond the byte size";
  // A record claiming more than its block holds: never read beyond the block.
  s->samples = 1000000;
  std::vector<uint8_t> big(4000000, 0xAA);
  ZeloSndGetSamples(s, big.data());
  EXPECT_EQ(big[size_t(s->allocated)], 0xAA);
  ZeloSndFree(s);
}

// The format changes in place and no new block is allocated. With the count kept at 100, 8-bit
// stereo is 200 bytes, copied into the first half of the 400-byte block, and blockAlign is 2
// channels times 1 byte.
TEST(SoundExports, SetSamplesWith8BitsOnA16BitSoundCopiesHalfAndKeepsTheCount) {
  Qsnd* s = MakeSound(22050, 2, 16, 100);  // 400 bytes
  uint8_t* block = s->SndData;
  std::vector<uint8_t> in(400, 0x7E);
  ZeloSndSetSamples(s, 11025, 2, 8, in.data());
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_EQ(s->samples, 100);
  EXPECT_EQ(s->SndData, block);
  EXPECT_EQ(s->format.formatTag, 1);
  EXPECT_EQ(s->format.samplesPerSec, 11025u);
  EXPECT_EQ(s->format.bitsPerSample, 8);
  EXPECT_EQ(s->format.blockAlign, 2);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(s->SndData[i], 0x7E);
  for (int i = 200; i < 400; ++i) ASSERT_EQ(s->SndData[i], uint8_t(i)) << "second half untouched";
  ZeloSndFree(s);
}

TEST(SoundExports, SetSamplesNeverWritesBeyondTheBlock) {
  Qsnd* s = MakeSound(22050, 1, 8, 100);  // 100 bytes
  std::vector<uint8_t> in(1000, 0x11);
  // Four times the byte size in the new format: only the block is filled.
  ZeloSndSetSamples(s, 22050, 2, 16, in.data());
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_EQ(s->samples, 100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(s->SndData[i], 0x11);
  ZeloSndFree(s);  // the block table sees intact blocks (ASan sees any overrun)
  // Without a block nothing is copied, and a null source is not read.
  Qsnd* e = ZeloSndAlloc();
  // The format is still taken from the call, even with no block to copy into.
  ZeloSndSetSamples(e, 8000, 1, 8, nullptr);
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_EQ(e->format.samplesPerSec, 8000u);
  ZeloSndFree(e);
}

TEST(SoundExports, FormatsTheRecordCannotHoldAreRefused) {
  Qsnd* s = MakeSound(22050, 1, 16, 10);
  std::vector<uint8_t> in(100, 0);
  // Sample sizes PCM does not have too: not whole bytes, or beyond 32 bits.
  for (auto f : {std::vector<int32_t>{0, 1, 16}, {22050, 0, 16}, {22050, 1, 0}, {22050, 70000, 16},
                 {22050, 40000, 16}, {-5, 1, 16}, {22050, 1, 12}, {22050, 2, 4}, {22050, 1, 1}, {22050, 1, 20},
                 {22050, 2, 33}, {22050, 1, 40}, {22050, 1, 64}}) {
    // Each refused format raises ERR_SND and leaves the record's rate and depth as they were
    // before the call.
    ZeloSndSetSamples(s, f[0], f[1], f[2], in.data());
    EXPECT_EQ(LastError().Result, RES_ERROR) << f[0] << "," << f[1] << "," << f[2];
    EXPECT_EQ(LastError().Category, ERR_SND);
    EXPECT_EQ(s->format.samplesPerSec, 22050u) << "left as it was";
    EXPECT_EQ(s->format.bitsPerSample, 16) << "left as it was";
  }
  // The whole-byte sizes are taken, and their byte size is what is copied
  // (the refusals' error dropped first: a call that only copies raises
  // nothing and would report it again).
  ZeloClearError();
  // With 10 mono frames, 8, 24 and 32 bits give 10, 30 and 40 bytes, and blockAlign equals the
  // bytes per sample.
  for (int32_t bits : {8, 24, 32}) {
    ZeloSndSetSamples(s, 8000, 1, bits, in.data());
    EXPECT_EQ(LastError().Result, 0) << bits;
    EXPECT_EQ(s->format.bitsPerSample, bits);
    EXPECT_EQ(s->format.blockAlign, bits / 8);
    int32_t bytes = 0;
    ZeloSndGetInfo(s, nullptr, nullptr, nullptr, &bytes, nullptr);
    EXPECT_EQ(bytes, 10 * bits / 8);
  }
  // A null record raises an error even though no outputs are asked for.
  ZeloSndGetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(LastError().Result, 0);
  ZeloSndFree(s);
}

// --- text --------------------------------------------------------------------------

class TextExports : public testing::Test {
 protected:
  void SetUp() override {
    p_ = ZeloTextAlloc();
    ASSERT_NE(p_, nullptr);
  }
  void TearDown() override { ZeloTextFree(p_); }
  QTextParam* p_ = nullptr;
};

TEST_F(TextExports, AllocFillsTheDefaultsWithOffsetsTwo) {
  // Unary + promotes byte-sized fields to int, so gtest prints numbers. The defaults are Arial at
  // size 12, shadow offsets 2,2, a white background, black text and transp -1.
  EXPECT_EQ(std::string(p_->name, +p_->nameLen), "Arial");
  EXPECT_EQ(+p_->size, 12);
  EXPECT_EQ(+p_->mode, 0);
  EXPECT_EQ(+p_->x, 2);
  EXPECT_EQ(+p_->y, 2);
  EXPECT_EQ(+p_->back, 0xFFFFFF);
  EXPECT_EQ(+p_->fore, 0);
  EXPECT_EQ(+p_->transp, -1);
}

TEST_F(TextExports, SetFontKeepsTheFourStyleBitsAnd32Characters) {
  // Only the low four style bits are kept: 17 gives 1 and 0xFF gives 15. A face name longer than
  // 32 characters is cut to 32, with nameLen 32.
  ZeloTextSetFont(p_, "Times New Roman", 20, 17);
  EXPECT_EQ(std::string(p_->name, +p_->nameLen), "Times New Roman");
  EXPECT_EQ(+p_->size, 20);
  EXPECT_EQ(+p_->style, 1);
  ZeloTextSetFont(p_, "A Face Name Far Longer Than Thirty-Two Characters", 9, 0xFF);
  EXPECT_EQ(+p_->nameLen, 32);
  EXPECT_EQ(std::string(p_->name, 32), "A Face Name Far Longer Than Thir");
  EXPECT_EQ(+p_->style, 15);
}

// Mode 3 is not stored, but its offsets are; mode 0 is stored.
TEST_F(TextExports, ShadowModeThreeKeepsTheModeButTakesTheOffsets) {
  ZeloTextShadow(p_, 2, 3, 4);
  EXPECT_EQ(+p_->mode, 2);
  ZeloTextShadow(p_, 3, -1, 5);
  EXPECT_EQ(+p_->mode, 2);
  EXPECT_EQ(+p_->x, -1);
  EXPECT_EQ(+p_->y, 5);
  ZeloTextShadow(p_, 0, 0, 0);
  EXPECT_EQ(+p_->mode, 0);
  ZeloTextShadow(nullptr, 1, 1, 1);  // refused, no fault
}

// Offsets up to 1024 either way are taken. A call beyond that is refused with ERR_GEN code 1 and
// stores nothing, not even its mode, so the values from the call before remain.
TEST_F(TextExports, ShadowOffsetsBeyondAnyTextEffectAreRefused) {
  ZeloTextShadow(p_, 1, 1024, -1024);  // the largest taken
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_EQ(+p_->x, 1024);
  EXPECT_EQ(+p_->y, -1024);
  ZeloTextShadow(p_, 2, 3, 4);
  for (auto o : {std::pair<int32_t, int32_t>{1025, 0}, {0, -1025}, {INT32_MIN, 0}, {5, INT32_MAX}, {100000, 100000}}) {
    ZeloTextShadow(p_, 1, o.first, o.second);
    EXPECT_EQ(LastError().Result, RES_ERROR) << o.first << "," << o.second;
    EXPECT_EQ(LastError().Category, ERR_GEN);
    EXPECT_EQ(LastError().Code, 1);
    EXPECT_EQ(+p_->mode, 2) << "nothing taken";
    EXPECT_EQ(+p_->x, 3);
    EXPECT_EQ(+p_->y, 4);
  }
}

// The transparency flag is stored as 0 for 0 and as -1 for the nonzero value tried.
TEST_F(TextExports, SetColorStoresColoursAndFlag) {
  ZeloTextSetColor(p_, 0x0000FF, 0x00FF00, 0xFF0000, 0);
  EXPECT_EQ(+p_->fore, 0x0000FF);
  EXPECT_EQ(+p_->shadow, 0x00FF00);
  EXPECT_EQ(+p_->back, 0xFF0000);
  EXPECT_EQ(+p_->transp, 0);
  ZeloTextSetColor(p_, 0, 0, 0, 7);
  EXPECT_EQ(+p_->transp, -1);
}

// The extents are also stored in the record. Doubling the text doubles the width and leaves the
// height as it was, and measuring leaves no tracked block behind.
TEST_F(TextExports, ExtentsAreTheFontsAndLeaveNoImage) {
  const int32_t before = MemCount();
  int32_t w = 0, h = 0;
  ZeloTextGetExtents(p_, "Hello", &w, &h);
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_GT(w, 20);
  EXPECT_GT(h, 12);
  EXPECT_EQ(+p_->extX, w);
  EXPECT_EQ(+p_->extY, h);
  int32_t w2 = 0, h2 = 0;
  ZeloTextGetExtents(p_, "HelloHello", &w2, &h2);
  EXPECT_EQ(w2, 2 * w);
  EXPECT_EQ(h2, h);
  EXPECT_EQ(MemCount(), before);
}

// Palette index 5 resolves to 10,20,30. After drawing, the image is 24-bit, and each of the 1200
// pixels is either black text or that resolved colour.
TEST_F(TextExports, TextOutOnAn8BitImageLeavesIt24Bit) {
  Qimg img{};
  _imgalloc_(&img, 60, 20, 8, 1, "test.img");
  std::memset(img.pixPtr, 5, size_t(img.pixSize));
  img.pal[5][0] = 10, img.pal[5][1] = 20, img.pal[5][2] = 30;
  ZeloTextOut(&img, p_, 1, 1, "Hi");
  EXPECT_EQ(LastError().Result, 0);
  EXPECT_EQ(img.bpp, 24);
  EXPECT_EQ(img.bytesPP, 3);
  const uint8_t* px = static_cast<const uint8_t*>(img.pixPtr);
  int black = 0, kept = 0;
  for (int i = 0; i < 60 * 20; ++i) {
    black += px[i * 3] == 0 && px[i * 3 + 1] == 0 && px[i * 3 + 2] == 0;
    kept += px[i * 3] == 10 && px[i * 3 + 1] == 20 && px[i * 3 + 2] == 30;
  }
  EXPECT_GT(black, 10);
  EXPECT_EQ(black + kept, 60 * 20);
  ImgFree(&img);
}

// A null image or null text record is trapped as RES_EXCEPTION. Freeing null raises nothing, while
// a record not made by ZeloTextAlloc is refused with RES_ERROR.
TEST_F(TextExports, NullArgumentsAreTrapped) {
  ZeloTextOut(nullptr, p_, 0, 0, "x");
  EXPECT_EQ(LastError().Result, RES_EXCEPTION);
  ZeloTextSetFont(nullptr, "Arial", 10, 0);
  EXPECT_EQ(LastError().Result, RES_EXCEPTION);
  ZeloTextFree(nullptr);
  EXPECT_EQ(LastError().Result, 0);
  QTextParam local{};
  ZeloTextFree(&local);
  EXPECT_EQ(LastError().Result, RES_ERROR);
}

// Colours are traced as eight hex digits and a transp of -1 as TRUE. The sound info line shows
// rate x channels x bits, then the sample count after the bar.
TEST_F(TextExports, TraceLines) {
  test::TraceCapture trace;
  SetExportTrace(true);
  ZeloTextSetFont(p_, "Arial", 14, 3);
  ZeloTextSetColor(p_, 0x123456, 0x808080, 0xFFFFFF, -1);
  ZeloTextShadow(p_, 1, 2, -3);
  int32_t w, h;
  ZeloTextGetExtents(p_, "abc", &w, &h);
  Qimg img{};
  _imgalloc_(&img, 10, 10, 24, 1, "test.img");
  ZeloTextOut(&img, p_, 4, 5, "xy");
  Qsnd* s = MakeSound(44100, 2, 16, 7);
  ZeloSndGetInfo(s, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The sound's own block serves as the source; 7 mono 8-bit frames need only 7 of its 28 bytes.
  ZeloSndSetSamples(s, 8000, 1, 8, s->SndData);
  SetExportTrace(false);
  const std::vector<std::string> lines = trace.Lines();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("#ZeloTextSetFont: name=Arial, size=14, style=3"));
  EXPECT_TRUE(has("#ZeloTextSetColor: fore=0x00123456, shadow=0x00808080, back=0x00FFFFFF, transp=TRUE"));
  EXPECT_TRUE(has("#ZeloTextShadow: mode=1, x=2, y=4294967293"));  // integers read as unsigned
  EXPECT_TRUE(has("#ZeloTextGetExtents: textStr=abc"));
  EXPECT_TRUE(has("#ZeloTextOut: textStr=xy, x=4, y=5"));
  EXPECT_TRUE(has("#ZeloSndGetInfo: 44100x2x16|7"));
  EXPECT_TRUE(has("#ZeloSndSetSamples: rate=8000, channels=1, bits=8"));
  ImgFree(&img);
  ZeloSndFree(s);
}

}  // namespace
}  // namespace zelo

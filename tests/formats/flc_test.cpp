// The FLIC module: sample files of other programs decode to the frames
// ffmpeg decodes, pixel for pixel; damaged ones fail cleanly; files written
// here are read back by ffmpeg (frames and rate) and by our reader; the
// coder's choices (FLI or FLC, speed, chunk types) are checked in the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ff_flc.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "support/format_files.h"
#include "support/sound_files.h"

namespace zelo::test {
namespace {

bool HaveFfmpeg() { return HaveTool("ffmpeg") && HaveTool("ffprobe"); }

// The picture as red, green, blue bytes through its palette.
std::string RgbThroughPalette(const Qimg& img) {
  std::string out;
  const auto* p = static_cast<const uint8_t*>(img.pixPtr);
  const int64_t n = int64_t(img.resX) * img.resY;
  out.reserve(size_t(n) * 3);
  for (int64_t i = 0; i < n; ++i) {
    out.push_back(char(img.pal[p[i]][2]));
    out.push_back(char(img.pal[p[i]][1]));
    out.push_back(char(img.pal[p[i]][0]));
  }
  return out;
}

// Every frame ffmpeg decodes, as RGB frames of width x height.
std::vector<std::string> FfmpegFrames(const std::string& file, int32_t w, int32_t h) {
  const std::string raw = RunCommand("ffmpeg -v quiet -i " + Quote(file) +
                                     " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  std::vector<std::string> frames;
  const size_t size = size_t(w) * h * 3;
  for (size_t at = 0; size > 0 && at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  return frames;
}

std::string Ffprobe(const std::string& file, const std::string& entry) {
  std::string s = RunCommand("ffprobe -v quiet -select_streams v:0 -show_entries stream=" + entry +
                             " -of default=nw=1:nk=1 " + Quote(file));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A palette of levels that a 6-bit palette keeps (c * 4 + c / 16).
void SixBitPalette(Qimg& img, uint32_t seed) {
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) {
      const int c = int((i * (k + 3) + seed * 7 + k * 11) % 64);
      img.pal[i][k] = uint8_t(c * 4 + c / 16);
    }
}

Qimg Picture8(int32_t w, int32_t h, uint32_t seed, bool noisy = false) {
  Qimg img{};
  _imgalloc_(&img, w, h, 8, 1, "test.flc.picture");
  auto* p = static_cast<uint8_t*>(img.pixPtr);
  uint32_t s = seed * 2654435761u + 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      // Flat areas, runs and some noise, moving with the seed.
      p[y * w + x] = noisy ? uint8_t(s >> 16) : uint8_t(((x + seed * 3) / 8 + (y / 6) * 5) % 200 + ((s >> 28) == 0 ? 50 : 0));
    }
  SixBitPalette(img, 0);
  return img;
}

// --- hand-made files -------------------------------------------------------------------

struct Chunk {
  uint16_t type;
  std::string data;
};

std::string U16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

std::string Frame(const std::vector<Chunk>& chunks) {
  std::string body;
  for (const Chunk& c : chunks) body += U32(uint32_t(c.data.size() + 6)) + U16(c.type) + c.data;
  return U32(uint32_t(body.size() + 16)) + U16(0xF1FA) + U16(uint32_t(chunks.size())) + std::string(8, '\0') + body;
}

std::string FlcFile(uint16_t magic, int w, int h, uint32_t speed, const std::vector<std::string>& frames) {
  std::string hdr(128, '\0');
  std::string body;
  for (const std::string& f : frames) body += f;
  const uint32_t size = uint32_t(128 + body.size());
  hdr.replace(0, 4, U32(size));
  hdr.replace(4, 2, U16(magic));
  hdr.replace(6, 2, U16(uint32_t(frames.size())));
  hdr.replace(8, 2, U16(uint32_t(w)));
  hdr.replace(10, 2, U16(uint32_t(h)));
  hdr.replace(12, 2, U16(8));
  hdr.replace(16, 4, U32(speed));
  return hdr + body;
}

// A 256-level palette chunk: index i gets (i, 255 - i, i * 7).
Chunk Palette256() {
  std::string d = U16(1) + std::string{0, 0};
  for (int i = 0; i < 256; ++i) d += std::string{char(i), char(255 - i), char(i * 7)};
  return {FLC_COLOR256, d};
}

// A byte-run picture of a constant colour.
Chunk FlatByteRun(int w, int h, uint8_t colour) {
  std::string d;
  for (int y = 0; y < h; ++y) {
    d += char(1);
    for (int left = w; left > 0; left -= 127) d += std::string{char(std::min(left, 127)), char(colour)};
  }
  return {FLC_BYTE_RUN, d};
}

// The frames of a file read in sequence by our reader (or its error), and
// the damage it reported on the way.
struct Decoded {
  std::vector<std::string> rgb;
  std::vector<std::vector<uint8_t>> pixels;
  ErrPair error = kNoError;
  ErrPair damage = kNoError;
  QFlcFile info{};
};

void DecodeFrames(const std::string& file, Decoded& d) {
  auto ff = std::make_unique<QFlcFile>();
  d.error = Attempt([&] { FLCOpen(ff.get(), file); });
  if (d.error != kNoError) return;
  std::memcpy(&d.info, ff.get(), sizeof d.info);
  Qimg img{};
  for (int32_t f = 1; f <= ff->frameCount; ++f) {
    d.error = Attempt([&] { FLCLoad(ff.get(), &img, 0, 1); });
    if (d.error != kNoError) break;
    d.rgb.push_back(RgbThroughPalette(img));
    const auto* p = static_cast<const uint8_t*>(img.pixPtr);
    d.pixels.emplace_back(p, p + img.pixSize);
  }
  Release(img);
  const ErrPair closed = Attempt([&] { FLCClose(ff.get()); });
  EXPECT_EQ(closed, kNoError);
}

Decoded DecodeAll(const std::string& file) {
  Decoded d;
  ErrDamageClear();
  const int64_t before = ErrDamageCount();
  DecodeFrames(file, d);
  if (ErrDamageCount() != before) d.damage = {ErrDamageCategory(), ErrDamageCode()};
  ErrDamageClear();
  return d;
}

// Writes pictures as a FLIC; returns the name of the file created.
std::string WriteFlic(const std::string& name, std::vector<Qimg>& pictures, double rate) {
  auto ff = std::make_unique<QFlcFile>();
  EXPECT_EQ(Attempt([&] { FLCCreate(ff.get(), name, rate); }), kNoError);
  for (Qimg& p : pictures) EXPECT_EQ(Attempt([&] { FLCSave(ff.get(), &p); }), kNoError);
  const bool fli = !pictures.empty() && pictures[0].resX == 320 && pictures[0].resY == 200;
  EXPECT_EQ(Attempt([&] { FLCClose(ff.get()); }), kNoError);
  return name.substr(0, name.find_last_of('.')) + (fli ? ".fli" : ".flc");
}

// The frames of a file as (offset, size, type) and each frame's chunks.
struct FileFrame {
  uint32_t size;
  std::vector<std::pair<uint16_t, uint32_t>> chunks;  // type, size
  size_t offset;
};

std::vector<FileFrame> WalkFrames(const std::string& bytes) {
  std::vector<FileFrame> out;
  for (size_t at = 128; at + 16 <= bytes.size();) {
    FileFrame f{Le32(bytes, at), {}, at};
    const int chunks = uint8_t(bytes[at + 6]) | (uint8_t(bytes[at + 7]) << 8);
    size_t c = at + 16;
    for (int i = 0; i < chunks && c + 6 <= bytes.size(); ++i) {
      const uint32_t cs = Le32(bytes, c);
      f.chunks.emplace_back(uint16_t(uint8_t(bytes[c + 4]) | (uint8_t(bytes[c + 5]) << 8)), cs);
      c += cs;
    }
    out.push_back(f);
    if (f.size < 16) break;
    at += f.size;
  }
  return out;
}

class FlcTest : public FormatTest {};

std::string TestName(const testing::TestParamInfo<std::string>& i) {
  std::string n = std::to_string(i.index) + "_" + std::filesystem::path(i.param).filename().string();
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// The sample files of a folder, without the notes that come with them.
std::vector<std::string> SampleFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& f : CorpusFiles(folder)) {
    const std::string name = std::filesystem::path(f).filename().string();
    if (name != "notes" && name != "reproducing" && name.find(".md") == std::string::npos &&
        name.find("LICENSE") == std::string::npos)
      out.push_back(f);
  }
  return out;
}

// --- sample files ------------------------------------------------------------------------

class FlcCorpusValid : public FlcTest, public testing::WithParamInterface<std::string> {};

TEST_P(FlcCorpusValid, DecodesToFfmpegsFrames) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const std::string file = GetParam();
  const Decoded d = DecodeAll(file);
  ASSERT_EQ(d.error, kNoError) << file;
  ASSERT_GT(d.rgb.size(), 0u);
  std::vector<std::string> ref = FfmpegFrames(file, d.info.width, d.info.height);
  if (ref.empty()) {
    // ffmpeg refuses a frame that counts a pad byte its file lacks: it
    // decodes the same file with that byte supplied.
    const std::string padded = Path("padded" + std::filesystem::path(file).extension().string());
    WriteFile(padded, ReadFile(file) + std::string(1, '\0'));
    ref = FfmpegFrames(padded, d.info.width, d.info.height);
  }
  // ffmpeg also shows a ring frame when the file has one.
  ASSERT_GE(ref.size(), d.rgb.size()) << file;
  ASSERT_LE(ref.size(), d.rgb.size() + 1) << file;
  for (size_t i = 0; i < d.rgb.size(); ++i) EXPECT_TRUE(d.rgb[i] == ref[i]) << file << " frame " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FlcCorpusValid,
                         testing::ValuesIn(SampleFiles("fli/valid")),
                         TestName);
// Without the shared sample corpus (a checkout of its own) there are no cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FlcCorpusValid);

class FlcCorpusInvalid : public FlcTest, public testing::WithParamInterface<std::string> {};

TEST_P(FlcCorpusInvalid, RefusedCleanly) {
  const std::string file = GetParam();
  const Decoded d = DecodeAll(file);
  EXPECT_NE(d.error, kNoError) << file << " decoded " << d.rgb.size() << " frames";
  EXPECT_EQ(MemCount(), blocks_);
  EXPECT_EQ(FCount(), files_);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FlcCorpusInvalid,
                         testing::ValuesIn(SampleFiles("fli/invalid")),
                         TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FlcCorpusInvalid);

// --- writing ----------------------------------------------------------------------------

TEST_F(FlcTest, Fli320x200IsWrittenAsFliWithSixBitPalette) {
  std::vector<Qimg> pics = {Picture8(320, 200, 1), Picture8(320, 200, 2), Picture8(320, 200, 3)};
  const std::string out = WriteFlic(Path("a.flc"), pics, 14.0);
  EXPECT_EQ(out, Path("a.fli"));
  EXPECT_FALSE(FileExists(Path("a.flc")));
  const std::string bytes = ReadFile(out);
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(Le32(bytes, 0), bytes.size());
  EXPECT_EQ(uint8_t(bytes[4]) | (uint8_t(bytes[5]) << 8), 0xAF11);
  EXPECT_EQ(uint8_t(bytes[6]), 3);
  EXPECT_EQ(Le32(bytes, 16), 5u);  // 70 / 14
  const std::vector<FileFrame> frames = WalkFrames(bytes);
  ASSERT_EQ(frames.size(), 4u);
  ASSERT_EQ(frames[0].chunks.size(), 2u);
  EXPECT_EQ(frames[0].chunks[0], std::make_pair(uint16_t(FLC_COLOR64), 778u));
  // The palette's components are stored divided by 4.
  const size_t pal = frames[0].offset + 16 + 10;
  EXPECT_EQ(uint8_t(bytes[pal + 0]), pics[0].pal[0][2] >> 2);
  EXPECT_EQ(uint8_t(bytes[pal + 5]), pics[0].pal[1][0] >> 2);
  EXPECT_EQ(Le32(bytes, 84), frames[1].offset);

  const Decoded d = DecodeAll(out);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.rgb.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(d.rgb[i] == RgbThroughPalette(pics[i])) << "frame " << i;
  EXPECT_NEAR(d.info.frameRate, 14.0, 1e-9);
  if (HaveFfmpeg()) {
    const std::vector<std::string> ref = FfmpegFrames(out, 320, 200);
    ASSERT_EQ(ref.size(), 4u);  // with the ring frame
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ref[i] == RgbThroughPalette(pics[i])) << "frame " << i;
    EXPECT_TRUE(ref[3] == RgbThroughPalette(pics[0]));
    EXPECT_EQ(Ffprobe(out, "r_frame_rate"), "14/1");
  }
  for (Qimg& p : pics) ImgFree(&p);
}

TEST_F(FlcTest, OtherSizesAreFlcInMilliseconds) {
  std::vector<Qimg> pics = {Picture8(640, 480, 1), Picture8(640, 480, 2)};
  // Frame 2 uses another palette order: it is mapped onto the file's one.
  std::vector<uint8_t> order(256);
  for (int i = 0; i < 256; ++i) order[size_t(i)] = uint8_t(255 - i);
  Qimg shuffled = Picture8(640, 480, 4);
  auto* sp = static_cast<uint8_t*>(shuffled.pixPtr);
  for (int32_t i = 0; i < shuffled.pixSize; ++i) sp[i] = order[sp[i]];
  for (int i = 0; i < 256; ++i) std::memcpy(shuffled.pal[order[size_t(i)]], pics[0].pal[i], 3);
  pics.push_back(shuffled);
  const std::string out = WriteFlic(Path("b.flc"), pics, 25.0);
  EXPECT_EQ(out, Path("b.flc"));
  const std::string bytes = ReadFile(out);
  EXPECT_EQ(uint8_t(bytes[4]) | (uint8_t(bytes[5]) << 8), 0xAF12);
  EXPECT_EQ(Le32(bytes, 16), 40u);
  const std::vector<FileFrame> frames = WalkFrames(bytes);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].chunks[0].first, FLC_COLOR256);
  EXPECT_EQ(frames[0].chunks[1].first, FLC_BYTE_RUN);
  EXPECT_EQ(frames[1].chunks.size(), 1u);
  EXPECT_EQ(frames[1].chunks[0].first, FLC_DELTA_FLI);

  const Decoded d = DecodeAll(out);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.rgb.size(), 3u);
  EXPECT_NEAR(d.info.frameRate, 25.0, 1e-9);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(d.rgb[i] == RgbThroughPalette(pics[i])) << "frame " << i;
  if (HaveFfmpeg()) {
    const std::vector<std::string> ref = FfmpegFrames(out, 640, 480);
    ASSERT_EQ(ref.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ref[i] == RgbThroughPalette(pics[i])) << "frame " << i;
    EXPECT_EQ(Ffprobe(out, "r_frame_rate"), "25/1");
  }
  // The same file under an FLI name reads its speed in 1/70 s.
  std::filesystem::copy_file(out, Path("b.fli"));
  const Decoded asFli = DecodeAll(Path("b.fli"));
  EXPECT_NEAR(asFli.info.frameRate, 1.8, 1e-9);
  for (Qimg& p : pics) ImgFree(&p);
}

TEST_F(FlcTest, UnchangedFrameIsAFourByteDeltaAndNoisyFirstFrameIsLiteral) {
  std::vector<Qimg> pics = {Picture8(64, 48, 1, true), Picture8(64, 48, 1, true)};
  const std::string out = WriteFlic(Path("c.flc"), pics, 10.0);
  const std::string bytes = ReadFile(out);
  const std::vector<FileFrame> frames = WalkFrames(bytes);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].chunks[1], std::make_pair(uint16_t(FLC_LITERAL), uint32_t(6 + 64 * 48)));
  EXPECT_EQ(frames[1].chunks[0], std::make_pair(uint16_t(FLC_DELTA_FLI), 10u));
  const size_t data = frames[1].offset + 16 + 6;
  EXPECT_EQ(uint8_t(bytes[data]) | (uint8_t(bytes[data + 1]) << 8), 0);  // lines to skip
  EXPECT_EQ(uint8_t(bytes[data + 2]) | (uint8_t(bytes[data + 3]) << 8), 0);
  const Decoded d = DecodeAll(out);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.rgb.size(), 2u);
  EXPECT_TRUE(d.rgb[1] == RgbThroughPalette(pics[0]));
  if (HaveFfmpeg()) {
    const std::vector<std::string> ref = FfmpegFrames(out, 64, 48);
    ASSERT_EQ(ref.size(), 3u);
    for (const std::string& r : ref) EXPECT_TRUE(r == RgbThroughPalette(pics[0]));
  }
  for (Qimg& p : pics) ImgFree(&p);
}

// A literal chunk holds width x height bytes, rows unpadded, at widths not
// divisible by 4 too (the published layout; Pillow and GIMP read such
// files so, while ffmpeg expects rows padded to 4 bytes and skips them).
TEST_F(FlcTest, LiteralChunksHoldUnpaddedRows) {
  std::vector<Qimg> pics = {Picture8(13, 7, 1, true), Picture8(13, 7, 2, true)};
  const std::string out = WriteFlic(Path("odd.flc"), pics, 10.0);
  const std::vector<FileFrame> frames = WalkFrames(ReadFile(out));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].chunks[1], std::make_pair(uint16_t(FLC_LITERAL), uint32_t(6 + 13 * 7)));
  EXPECT_EQ(frames[1].chunks[0], std::make_pair(uint16_t(FLC_LITERAL), uint32_t(6 + 13 * 7)));
  const Decoded d = DecodeAll(out);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.rgb.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(d.rgb[i] == RgbThroughPalette(pics[i])) << "frame " << i;
  for (Qimg& p : pics) ImgFree(&p);
}

// Lines whose delta needs many packets (more than a byte counts) or skips
// longer than 255 pixels are still coded so that both readers agree.
TEST_F(FlcTest, WideLinesWithManyPacketsAndLongSkips) {
  const int32_t w = 700, h = 6;
  std::vector<Qimg> pics = {Picture8(w, h, 1), Picture8(w, h, 1), Picture8(w, h, 1)};
  auto* p1 = static_cast<uint8_t*>(pics[1].pixPtr);
  for (int32_t x = 0; x < w; x += 2) p1[x] ^= 0x55;           // every other pixel: 350 packets
  auto* p2 = static_cast<uint8_t*>(pics[2].pixPtr);
  std::memcpy(p2, p1, size_t(w) * h);
  p2[2 * w + 650] ^= 0x0F;                                     // one pixel after a 650-pixel skip
  p2[4 * w + 699] ^= 0x0F;
  const std::string out = WriteFlic(Path("d.flc"), pics, 10.0);
  const std::vector<FileFrame> frames = WalkFrames(ReadFile(out));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].chunks[0].first, FLC_DELTA_FLI);
  const Decoded d = DecodeAll(out);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.rgb.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(d.rgb[i] == RgbThroughPalette(pics[i])) << "frame " << i;
  if (HaveFfmpeg()) {
    const std::vector<std::string> ref = FfmpegFrames(out, w, h);
    ASSERT_EQ(ref.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ref[i] == RgbThroughPalette(pics[i])) << "frame " << i;
    EXPECT_TRUE(ref[3] == RgbThroughPalette(pics[0]));
  }
  for (Qimg& p : pics) ImgFree(&p);
}

TEST_F(FlcTest, WriterRefusesOtherSizesAndDepthsAndMakesNoFileWithoutPictures) {
  auto ff = std::make_unique<QFlcFile>();
  ASSERT_EQ(Attempt([&] { FLCCreate(ff.get(), Path("e.flc"), 10.0); }), kNoError);
  EXPECT_EQ(Attempt([&] { FLCClose(ff.get()); }), kNoError);
  EXPECT_FALSE(FileExists(Path("e.flc")));

  Qimg a = Picture8(32, 32, 1), b = Picture8(33, 32, 1);
  Qimg c{};
  _imgalloc_(&c, 32, 32, 24, 1, "test.flc.rgb");
  ASSERT_EQ(Attempt([&] { FLCCreate(ff.get(), Path("e.flc"), 10.0); }), kNoError);
  EXPECT_EQ(Attempt([&] { FLCSave(ff.get(), &a); }), kNoError);
  EXPECT_EQ(Attempt([&] { FLCSave(ff.get(), &b); }), ErrPair(ERR_IMG, 2));
  EXPECT_EQ(Attempt([&] { FLCSave(ff.get(), &c); }), ErrPair(ERR_IMG, 2));
  EXPECT_EQ(Attempt([&] { FLCClose(ff.get()); }), kNoError);
  const Decoded d = DecodeAll(Path("e.flc"));
  EXPECT_EQ(d.error, kNoError);
  EXPECT_EQ(d.rgb.size(), 1u);
  ImgFree(&a);
  ImgFree(&b);
  ImgFree(&c);
}

// --- reading hand-made files ------------------------------------------------------------

// A byte-run line of 300 run packets whose packet count byte says 44.
TEST_F(FlcTest, ByteRunLineIsFilledRegardlessOfItsPacketCount) {
  const int w = 600, h = 2;
  std::string line = std::string{char(44)};
  for (int i = 0; i < 300; ++i) line += std::string{char(2), char(i % 2 == 0 ? 0xAA : 0xBB)};
  const std::string file = Path("brun.flc");
  WriteFile(file, FlcFile(0xAF12, w, h, 40, {Frame({Palette256(), {FLC_BYTE_RUN, line + line}})}));
  const Decoded d = DecodeAll(file);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.pixels.size(), 1u);
  for (int x = 0; x < w; ++x) {
    ASSERT_EQ(d.pixels[0][size_t(x)], (x / 2) % 2 == 0 ? 0xAA : 0xBB) << x;
    ASSERT_EQ(d.pixels[0][size_t(w + x)], (x / 2) % 2 == 0 ? 0xAA : 0xBB) << x;
  }
  EXPECT_NEAR(d.info.frameRate, 25.0, 1e-9);
  if (HaveFfmpeg()) {
    const std::vector<std::string> ref = FfmpegFrames(file, w, h);
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_TRUE(ref[0] == d.rgb[0]);
  }
}

// Word deltas, line deltas, black and literal frames, and palettes that
// change on the way, decoded as ffmpeg decodes them (64 pixels wide: ffmpeg
// puts the last-pixel word at the end of its padded row).
TEST_F(FlcTest, EveryChunkTypeAgreesWithFfmpeg) {
  const int w = 64, h = 4;
  std::string wordDelta = U16(2);  // two lines
  wordDelta += U16(0x10000 - 1);   // skip line 0
  wordDelta += U16(0x8000 | 0x33); // last pixel of line 1
  wordDelta += U16(2) + std::string{1, 1, 7, 8} + std::string{2, char(-2), 9, 10};
  wordDelta += U16(1) + std::string{0, char(-5), 4, 5};  // line 2 filled with 4 5 4 5 ...
  std::string lineDelta = U16(1) + U16(2);
  lineDelta += std::string{2, 3, 2, 11, 12, 0, char(-3), 13} + std::string{1, 0, 10} + std::string(10, char(14));
  std::string literal(w * h, '\0');
  for (int i = 0; i < w * h; ++i) literal[size_t(i)] = char(i * 3);
  std::string pal64 = U16(1) + std::string{5, 2, 63, 0, 31, 1, 2, 3};
  const std::string file = Path("types.flc");
  WriteFile(file, FlcFile(0xAF12, w, h, 100,
                          {Frame({Palette256(), FlatByteRun(w, h, 6)}), Frame({{FLC_DELTA_FLC, wordDelta}}),
                           Frame({{FLC_DELTA_FLI, lineDelta}, {FLC_COLOR64, pal64}}), Frame({{FLC_BLACK, ""}}),
                           Frame({{FLC_LITERAL, literal}, {18, "stamp"}})}));
  const Decoded d = DecodeAll(file);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.pixels.size(), 5u);
  EXPECT_EQ(d.pixels[1][size_t(w + 1)], 7);
  EXPECT_EQ(d.pixels[1][size_t(w + w - 1)], 0x33);
  EXPECT_EQ(d.pixels[1][size_t(2 * w + 9)], 5);
  if (!HaveFfmpeg()) return;
  const std::vector<std::string> ref = FfmpegFrames(file, w, h);
  ASSERT_EQ(ref.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(ref[i] == d.rgb[i]) << "frame " << i + 1;
}

// Delta packets that run past their line's end (a writer adding a pixel
// there) are cut at the line's end; the frame is shown with a damage
// warning and agrees with ffmpeg, whose padded rows take the extra pixels.
struct PastLineCase {
  const char* name;
  Chunk delta;
  std::vector<std::pair<int, uint8_t>> pixels;  // (offset, value) the delta sets
};

void PrintTo(const PastLineCase& c, std::ostream* os) { *os << c.name; }

class FlcPastLineEnd : public FlcTest, public testing::WithParamInterface<PastLineCase> {};

constexpr int kPastW = 37, kPastH = 3;

TEST_P(FlcPastLineEnd, CutAtTheLineEndWithADamageWarning) {
  const PastLineCase& c = GetParam();
  const std::string file = Path("past.flc");
  WriteFile(file, FlcFile(0xAF12, kPastW, kPastH, 40,
                          {Frame({Palette256(), FlatByteRun(kPastW, kPastH, 1)}), Frame({c.delta})}));
  const Decoded d = DecodeAll(file);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.pixels.size(), 2u);
  EXPECT_EQ(d.damage, ErrPair(ERR_IMG, 9));
  std::vector<uint8_t> want(size_t(kPastW * kPastH), 1);
  for (const auto& [at, v] : c.pixels) want[size_t(at)] = v;
  EXPECT_EQ(d.pixels[1], want);
  if (!HaveFfmpeg()) return;
  const std::vector<std::string> ref = FfmpegFrames(file, kPastW, kPastH);
  ASSERT_EQ(ref.size(), 2u);
  EXPECT_TRUE(ref[1] == d.rgb[1]);
}

std::vector<PastLineCase> PastLineCases() {
  const int w = kPastW;
  std::vector<PastLineCase> v;
  // Line delta: a copy of 8 from column 30 keeps 7.
  v.push_back({"LineCopyOnePast", {FLC_DELTA_FLI, U16(0) + U16(1) + std::string{1, 30, 8, 10, 11, 12, 13, 14, 15, 16, 17}},
               {{30, 10}, {31, 11}, {32, 12}, {33, 13}, {34, 14}, {35, 15}, {36, 16}}});
  // A run past the end, then a line below decoded as usual.
  v.push_back({"LineRunPastThenNextLine",
               {FLC_DELTA_FLI, U16(0) + U16(2) + std::string{1, 35, char(-5), 9} + std::string{1, 0, 2, 20, 21}},
               {{35, 9}, {36, 9}, {w, 20}, {w + 1, 21}}});
  // A packet that starts beyond the end writes nothing.
  v.push_back({"LineSkipBeyondEnd", {FLC_DELTA_FLI, U16(1) + U16(1) + std::string{2, 36, 1, 5, 3, 2, 6, 7}},
               {{w + 36, 5}}});
  // The last line of the picture.
  v.push_back({"LastLineCopyOnePast", {FLC_DELTA_FLI, U16(2) + U16(1) + std::string{1, 35, 3, 40, 41, 42}},
               {{2 * w + 35, 40}, {2 * w + 36, 41}}});
  // Word delta: two words from column 34 keep three bytes; a word run from
  // column 36 keeps one.
  v.push_back({"WordCopyPast", {FLC_DELTA_FLC, U16(1) + U16(1) + std::string{34, 2, 50, 51, 52, 53}},
               {{34, 50}, {35, 51}, {36, 52}}});
  v.push_back({"WordRunPast", {FLC_DELTA_FLC, U16(1) + U16(0x10000 - 1) + U16(1) + std::string{36, char(-2), 60, 61}},
               {{w + 36, 60}}});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlcPastLineEnd, testing::ValuesIn(PastLineCases()),
                         [](const testing::TestParamInfo<PastLineCase>& i) { return std::string(i.param.name); });

// A file written by GIMP 2.10: its line deltas add one pixel after every
// line whose end is unchanged. Every frame equals ffmpeg's decoding of it
// (which needs the pad byte GIMP counts in the file's last frame).
TEST_F(FlcTest, GimpFileDecodesWithAWarning) {
  const std::string file = std::string(ZELO_TEST_DATA) + "/flic/gimp-37x23.fli";
  const Decoded d = DecodeAll(file);
  ASSERT_EQ(d.error, kNoError);
  ASSERT_EQ(d.rgb.size(), 4u);
  EXPECT_EQ(d.damage, ErrPair(ERR_IMG, 9));
  if (!HaveFfmpeg()) return;
  const std::string padded = Path("gimp.fli");
  WriteFile(padded, ReadFile(file) + std::string(1, '\0'));
  const std::vector<std::string> ref = FfmpegFrames(padded, 37, 23);
  ASSERT_EQ(ref.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(ref[i] == d.rgb[i]) << "frame " << i + 1;
}

struct HostileCase {
  const char* name;
  std::string bytes;
  ErrPair error;
};

class FlcHostile : public FlcTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(FlcHostile, RefusedWithNothingLeftBehind) {
  const std::string file = Path("hostile.flc");
  WriteFile(file, GetParam().bytes);
  const Decoded d = DecodeAll(file);
  EXPECT_EQ(d.error, GetParam().error);
  EXPECT_EQ(MemCount(), blocks_);
  EXPECT_EQ(FCount(), files_);
}

std::vector<HostileCase> HostileCases() {
  const int w = 8, h = 4;
  auto withSecond = [&](const Chunk& c) {
    return FlcFile(0xAF12, w, h, 40, {Frame({Palette256(), FlatByteRun(w, h, 1)}), Frame({c})});
  };
  std::vector<HostileCase> v;
  v.push_back({"BadMagic", FlcFile(0xAF13, w, h, 40, {Frame({FlatByteRun(w, h, 1)})}), {ERR_IMG, 2}});
  v.push_back({"ShortHeader", std::string(100, '\0'), {ERR_IMG, 2}});
  v.push_back({"LineCountLeavesPicture", withSecond({FLC_DELTA_FLI, U16(3) + U16(2) + std::string{0, 0}}), {ERR_MVI, 3}});
  v.push_back({"LineCopyBeyondData", withSecond({FLC_DELTA_FLI, U16(0) + U16(1) + std::string{1, 0, 9, 1}}), {ERR_MVI, 3}});
  v.push_back({"WordSkipLeavesPicture", withSecond({FLC_DELTA_FLC, U16(1) + U16(0x10000 - 9)}), {ERR_MVI, 3}});
  v.push_back({"WordLastPixelBelowPicture", withSecond({FLC_DELTA_FLC, U16(1) + U16(0x10000 - 4) + U16(0x8001)}), {ERR_MVI, 3}});
  v.push_back({"ByteRunLeavesPicture", FlcFile(0xAF12, w, h, 40, {Frame({{FLC_BYTE_RUN, std::string(3 * 2, '\1') + std::string{1, 100, 5}}})}), {ERR_MVI, 3}});
  v.push_back({"ByteRunEndsEarly", FlcFile(0xAF12, w, h, 40, {Frame({{FLC_BYTE_RUN, std::string{1, 8, 1}}})}), {ERR_MVI, 3}});
  v.push_back({"ShortLiteral", FlcFile(0xAF12, w, h, 40, {Frame({{FLC_LITERAL, std::string(w * h - 1, '\1')}})}), {ERR_MVI, 3}});
  std::string big = FlcFile(0xAF12, w, h, 40, {Frame({FlatByteRun(w, h, 1)})});
  // A chunk whose data its frame does not hold; a frame cut by the file's end.
  std::string chunkTooBig = FlcFile(0xAF12, w, h, 40, {Frame({{FLC_BYTE_RUN, std::string{1, 8, 1, 1, 8}}}), Frame({FlatByteRun(w, h, 1)})});
  chunkTooBig.replace(128 + 16, 4, U32(30));
  v.push_back({"ChunkLargerThanFrame", chunkTooBig, {ERR_MVI, 3}});
  std::string frameTooBig = big.substr(0, big.size() - 3);
  std::string frameClaimsMore = big;
  frameClaimsMore.replace(128, 4, U32(100000));
  v.push_back({"FrameClaimsMoreThanFile", frameClaimsMore, {ERR_MVI, 3}});
  std::string chunkClaimsMore = big;
  chunkClaimsMore.replace(128 + 16, 4, U32(1000));
  v.push_back({"ChunkClaimsMoreThanFrame", chunkClaimsMore, {ERR_MVI, 3}});
  v.push_back({"FrameLargerThanFile", frameTooBig, {ERR_MVI, 3}});
  std::string tinyFrame = big;
  tinyFrame.replace(128, 4, U32(3));
  v.push_back({"FrameSmallerThanItsHeader", tinyFrame, {ERR_MVI, 3}});
  std::string prefix = big;
  prefix.insert(128, U32(100000) + U16(0xF100) + std::string(10, '\0'));
  v.push_back({"OtherChunkBeyondFile", prefix, {ERR_IMG, 2}});
  std::string hugeClaim = FlcFile(0xAF12, 0xFFFF, 0xFFFF, 40, {Frame({{FLC_BLACK, ""}})});
  v.push_back({"PictureOutOfProportion", hugeClaim, {ERR_IMG, 2}});
  std::string noFrames = FlcFile(0xAF12, w, h, 40, {});
  noFrames.replace(6, 2, U16(2));
  v.push_back({"FewerFramesThanCounted", noFrames, {ERR_MVI, 3}});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlcHostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

TEST_F(FlcTest, JumpsRewindAndEndOfMovie) {
  std::vector<Qimg> pics = {Picture8(40, 30, 1), Picture8(40, 30, 2), Picture8(40, 30, 3)};
  const std::string out = WriteFlic(Path("g.flc"), pics, 12.0);
  auto ff = std::make_unique<QFlcFile>();
  ASSERT_EQ(Attempt([&] { FLCOpen(ff.get(), out); }), kNoError);
  Qimg img{};
  EXPECT_EQ(Attempt([&] { FLCLoad(ff.get(), &img, 3, 0); }), kNoError);
  EXPECT_TRUE(RgbThroughPalette(img) == RgbThroughPalette(pics[2]));
  EXPECT_EQ(Attempt([&] { FLCLoad(ff.get(), &img, 1, 0); }), kNoError);
  EXPECT_TRUE(RgbThroughPalette(img) == RgbThroughPalette(pics[0]));
  EXPECT_EQ(Attempt([&] { FLCLoad(ff.get(), &img, 2, 1); }), kNoError);
  EXPECT_TRUE(RgbThroughPalette(img) == RgbThroughPalette(pics[1]));
  EXPECT_EQ(Attempt([&] { FLCLoad(ff.get(), &img, 4, 0); }), ErrPair(ERR_MVI, 1));
  EXPECT_EQ(Attempt([&] { FLCLoad(ff.get(), &img, 0, 1); }), kNoError);
  EXPECT_EQ(Attempt([&] { FLCLoadNext(ff.get(), &img); }), ErrPair(ERR_FLIC, 1));
  Release(img);
  EXPECT_EQ(Attempt([&] { FLCClose(ff.get()); }), kNoError);

  QffInfo info;
  EXPECT_EQ(Attempt([&] { FLCInfo(out, &info); }), kNoError);
  EXPECT_EQ(info.media.width, 40);
  EXPECT_EQ(info.media.frames, 3);
  EXPECT_NEAR(info.media.frameRate, 12.0, 1e-9);
  EXPECT_EQ(info.media.videoName, "RLE + pixel difference from previous frame");
  for (Qimg& p : pics) ImgFree(&p);
}

}  // namespace
}  // namespace zelo::test

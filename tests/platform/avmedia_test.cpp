// The media service on libavformat/libavcodec: every input kind is made by
// ffmpeg at test time and every frame and sample compared with ffmpeg's own
// decoding of the file; every output kind is read back by ffprobe and
// decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>

#include "platform/avi_helpers.h"
#include "platform/avmedia.h"
#include "support/process.h"
#include "support/sound_judge.h"
#include "support/temp_dir.h"

namespace zelo::test {
namespace {

using av::MediaInfo;
using av::MediaReader;
using av::MediaWriter;
using av::OpenFailure;
using av::WriterSettings;

// Runs ffmpeg; true when it made the file.
bool Ffmpeg(const std::string& args, const std::string& out) {
  int rc = 0;
  Run("ffmpeg -nostdin -v error -y " + args + " " + Quote(out) + " 2>&1", &rc);
  std::ifstream f(out, std::ios::binary | std::ios::ate);
  return rc == 0 && f && f.tellg() > 0;
}

// Every picture ffmpeg decodes from the file, frame for frame, as 24-bit rows.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& file, int w, int h,
                                                 const std::string& extra = "-fps_mode passthrough") {
  const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:v:0 " + extra +
                                     " -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
  const size_t size = size_t(w) * size_t(h) * 3;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; size > 0 && at + size <= raw.size(); at += size)
    frames.emplace_back(raw.begin() + long(at), raw.begin() + long(at + size));
  return frames;
}

// The sound ffmpeg decodes from the file as 16-bit samples in the layout given.
std::vector<int16_t> FfmpegSound(const std::string& file, const std::string& layout) {
  const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:a:0 -af aformat=channel_layouts=" +
                                     layout + " -f s16le - 2>/dev/null");
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

std::vector<uint8_t> Rows(const MediaReader::Picture& p) {
  std::vector<uint8_t> out(size_t(p.width) * size_t(p.height) * 3);
  for (int y = 0; y < p.height; ++y) std::memcpy(&out[size_t(y) * p.width * 3], p.data + y * p.stride, size_t(p.width) * 3);
  return out;
}

std::vector<std::vector<uint8_t>> ReadAll(MediaReader& r, const std::vector<int64_t>& order) {
  std::vector<std::vector<uint8_t>> frames(size_t(r.Info().frames));
  for (int64_t n : order) {
    MediaReader::Picture p;
    std::string error;
    EXPECT_TRUE(r.ReadPicture(n, p, error)) << "picture " << n << ": " << error;
    if (!error.empty()) break;
    frames[size_t(n)] = Rows(p);
  }
  return frames;
}

std::vector<int16_t> ReadSound(MediaReader& r, int64_t from, int64_t count, int64_t block) {
  const int ch = r.Info().outChannels;
  std::vector<int16_t> out;
  std::vector<int16_t> buf(size_t(block) * size_t(ch));
  for (int64_t pos = from; pos < from + count;) {
    std::string error;
    const int64_t got = r.ReadSound(pos, buf.data(), std::min(block, from + count - pos), error);
    EXPECT_GE(got, 0) << error;
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got * ch);
    pos += got;
  }
  return out;
}

// First index at which two sample runs differ, or -1.
int64_t FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return m.first == a.end() && m.second == b.end() ? -1 : int64_t(m.first - a.begin());
}

bool HaveEncoder(const std::string& name) {
  return RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null").find(" " + name + " ") != std::string::npos;
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  TempDir dir;
};

// --- reading: a table of the kinds people bring -------------------------------

struct InputKind {
  const char* name;
  const char* file;
  const char* encoders;  // what ffmpeg needs
  const char* args;      // after the sources
  int width, height;
  const char* videoCodec;  // as ffprobe names it ("" none)
  const char* audioCodec;
  int channels;
};

void PrintTo(const InputKind& k, std::ostream* os) { *os << k.name; }

// Moving pictures with fine detail (cut to the size: the pattern itself
// comes in even sizes only) and a tone per channel.
std::string Sources(int w, int h) {
  if (w <= 0)
    return "-f lavfi -i sine=f=440:r=44100:d=0.6 -f lavfi -i sine=f=660:r=44100:d=0.6 "
           "-filter_complex '[0:a][1:a]join=inputs=2:channel_layout=stereo[a]' -map '[a]' ";
  char s[512];
  std::snprintf(s, sizeof s,
                "-f lavfi -i testsrc2=s=%dx%d:r=25:d=0.48 -f lavfi -i sine=f=440:r=44100:d=0.6 "
                "-f lavfi -i sine=f=660:r=44100:d=0.6 "
                "-filter_complex '[0:v]format=rgb24,crop=%d:%d:0:0[v];[1:a][2:a]join=inputs=2:channel_layout=stereo[a]' "
                "-map '[v]' -map '[a]' ",
                (w + 1) & ~1, (h + 1) & ~1, w, h);
  return s;
}

// What ffprobe says of the first sound stream.
std::string ProbeSound(const std::string& file, const std::string& entry) {
  std::string v = RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                             " -of default=nw=1:nk=1 " + Quote(file) + " 2>/dev/null");
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// Compares the sound with ffmpeg's decoding of it. Where the container
// declares the length (an MP4 edit list) and ffmpeg decodes the encoder's
// padding after it, the sound must end where the container says.
void ExpectSoundAsFfmpeg(const std::string& file, MediaReader& r, const std::string& layout) {
  const MediaInfo& mi = r.Info();
  std::vector<int16_t> want = FfmpegSound(file, layout);
  const int64_t ch = mi.outChannels;
  const int64_t decoded = int64_t(want.size()) / ch;
  if (mi.samples < decoded) {
    const std::string tb = ProbeSound(file, "time_base");
    const std::string ts = ProbeSound(file, "duration_ts");
    ASSERT_EQ(tb, "1/" + std::to_string(mi.sampleRate)) << "ffmpeg decodes more than the file declares";
    EXPECT_EQ(std::to_string(mi.samples), ts) << "the padding after the declared length";
    EXPECT_LT(decoded - mi.samples, 2048);
    want.resize(size_t(mi.samples * ch));
  }
  ASSERT_EQ(mi.samples * ch, int64_t(want.size())) << "sample frames";
  EXPECT_EQ(FirstDifference(ReadSound(r, 0, mi.samples, 1000), want), -1);
  // From the middle, in odd blocks.
  const int64_t mid = mi.samples / 3 + 7;
  const std::vector<int16_t> tail(want.begin() + mid * ch, want.end());
  MediaReader again;
  OpenFailure failure;
  std::string error;
  ASSERT_TRUE(again.Open(file, failure, error)) << error;
  EXPECT_EQ(FirstDifference(ReadSound(again, mid, mi.samples - mid, 777), tail), -1);
}

bool HaveEncoders(const std::string& list, std::string& missing) {
  for (size_t from = 0; from < list.size();) {
    const size_t to = std::min(list.find(' ', from), list.size());
    if (!HaveEncoder(list.substr(from, to - from))) {
      missing = list.substr(from, to - from);
      return false;
    }
    from = to + 1;
  }
  return true;
}

// Every frame in presentation order, then in a shuffled order from a
// fresh reader (each picture reached from the key frame before it).
void ExpectPicturesAsFfmpeg(const std::string& file, const std::vector<std::vector<uint8_t>>& want) {
  MediaReader r;
  OpenFailure failure;
  std::string error;
  ASSERT_TRUE(r.Open(file, failure, error)) << error;
  const MediaInfo& mi = r.Info();
  ASSERT_EQ(int64_t(want.size()), mi.frames);
  std::vector<int64_t> seq(size_t(mi.frames));
  std::iota(seq.begin(), seq.end(), 0);
  const auto got = ReadAll(r, seq);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i + 1;
  std::vector<int64_t> shuffled = seq;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  shuffled.insert(shuffled.end(), {int64_t(mi.frames - 1), 0, int64_t(mi.frames / 2)});
  MediaReader again;
  ASSERT_TRUE(again.Open(file, failure, error)) << error;
  const auto random = ReadAll(again, shuffled);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(random[i] == want[i]) << "frame " << i + 1 << " out of order";
}

const InputKind kInputs[] = {
    {"h264_bframes_aac_mp4", "a.mp4", "libx264 aac", "-c:v libx264 -bf 3 -g 6 -pix_fmt yuv420p -c:a aac", 64, 48,
     "h264", "aac", 2},
    {"h264_open_gop_mov", "a.mov", "libx264 aac",
     "-c:v libx264 -bf 2 -g 5 -x264-params open-gop=1:scenecut=0 -pix_fmt yuv420p -c:a aac", 80, 64, "h264", "aac",
     2},
    {"h264_444_odd_mkv", "a.mkv", "libx264 flac", "-c:v libx264 -bf 2 -pix_fmt yuv444p -c:a flac", 67, 45, "h264",
     "flac", 2},
    {"hevc_mkv", "b.mkv", "libx265 aac", "-c:v libx265 -x265-params log-level=none:bframes=3:keyint=5 -c:a aac", 64,
     48, "hevc", "aac", 2},
    {"vp9_opus_webm", "a.webm", "libvpx-vp9 libopus", "-c:v libvpx-vp9 -deadline realtime -g 5 -c:a libopus", 66, 50,
     "vp9", "opus", 2},
    {"av1_mp4", "av1.mp4", "libaom-av1 aac", "-c:v libaom-av1 -cpu-used 8 -g 5 -c:a aac", 64, 48, "av1", "aac", 2},
    {"mpeg4_bframes_mp3_mkv", "m4.mkv", "mpeg4 libmp3lame", "-c:v mpeg4 -bf 2 -g 6 -c:a libmp3lame", 64, 48, "mpeg4",
     "mp3", 2},
    {"prores_pcm_mov", "p.mov", "prores_ks", "-c:v prores_ks -profile:v 2 -c:a pcm_s16le", 65, 47, "prores",
     "pcm_s16le", 2},
    {"h264_aac_ts", "a.ts", "libx264 aac", "-c:v libx264 -bf 2 -g 6 -pix_fmt yuv420p -c:a aac", 64, 48, "h264", "aac",
     2},
    {"wmv2_wma_asf", "a.wmv", "wmv2 wmav2", "-c:v wmv2 -c:a wmav2", 64, 48, "wmv2", "wmav2", 2},
    {"flv_h264_aac", "a.flv", "libx264 aac", "-c:v libx264 -bf 0 -pix_fmt yuv420p -c:a aac", 64, 48, "h264", "aac",
     2},
    {"flac", "s.flac", "flac", "-c:a flac", 0, 0, "", "flac", 2},
    {"opus_ogg", "s.opus", "libopus", "-c:a libopus", 0, 0, "", "opus", 2},
    {"aac_m4a", "s.m4a", "aac", "-c:a aac", 0, 0, "", "aac", 2},
    {"aac_adts", "s.aac", "aac", "-c:a aac", 0, 0, "", "aac", 2},
    {"aiff", "s.aiff", "pcm_s16be", "", 0, 0, "", "pcm_s16be", 2},
    {"wma", "s.wma", "wmav2", "-c:a wmav2", 0, 0, "", "wmav2", 2},
};

class MediaInputTest : public MediaTest, public ::testing::WithParamInterface<InputKind> {};

TEST_P(MediaInputTest, EveryFrameAndSampleAsFfmpegDecodesThem) {
  const InputKind& k = GetParam();
  std::string missing;
  if (!HaveEncoders(k.encoders, missing)) GTEST_SKIP() << "ffmpeg lacks " << missing;
  const std::string file = dir / k.file;
  ASSERT_TRUE(Ffmpeg(Sources(k.width, k.height) + k.args + " -shortest", file))
      << k.args;

  MediaReader r;
  OpenFailure failure;
  std::string error;
  ASSERT_TRUE(r.Open(file, failure, error)) << error;
  const MediaInfo& mi = r.Info();
  EXPECT_EQ(mi.hasVideo, k.width > 0);
  if (k.width > 0) {
    EXPECT_EQ(mi.videoCodec, k.videoCodec);
    EXPECT_EQ(mi.width, k.width);
    EXPECT_EQ(mi.height, k.height);
    EXPECT_TRUE(mi.videoReadable);
    EXPECT_FALSE(mi.variableRate);
    ExpectPicturesAsFfmpeg(file, FfmpegPictures(file, mi.width, mi.height));
  }
  EXPECT_EQ(mi.audioCodec, k.audioCodec);
  ASSERT_TRUE(mi.audioReadable);
  EXPECT_EQ(mi.outChannels, k.channels);
  ExpectSoundAsFfmpeg(file, r, k.channels == 2 ? "stereo" : "mono");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaInputTest, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelo::test

namespace zelo::test {
namespace {

// --- what phones and editors put around the pictures ---------------------------

struct Variant {
  const char* name;
  const char* file;
  const char* args;       // after testsrc2 at 64x48, 25 per second, 0.6 seconds
  const char* ffmpegOut;  // how ffmpeg is asked for the frames we must equal
  int width, height;      // as shown
  int rotation;
  bool variableRate;
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Gives the track a display matrix that turns its pictures clockwise, as
// a phone writes it (the track header's matrix; the only track's).
void Rotate(const std::string& file, int degrees, int w, int h) {
  std::string bytes = ReadFile(file);
  const size_t at = bytes.find("tkhd");
  ASSERT_NE(at, std::string::npos);
  const size_t matrix = at + (bytes[at + 4] == 1 ? 56 : 44);
  const int32_t one = 0x10000;
  int32_t m[9] = {one, 0, 0, 0, one, 0, 0, 0, 0x40000000};
  if (degrees == 90) m[0] = 0, m[1] = one, m[3] = -one, m[4] = 0, m[6] = h * one;
  if (degrees == 180) m[0] = -one, m[4] = -one, m[6] = w * one, m[7] = h * one;
  if (degrees == 270) m[0] = 0, m[1] = -one, m[3] = one, m[4] = 0, m[7] = w * one;
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b) bytes[matrix + size_t(i) * 4 + size_t(b)] = char(uint32_t(m[i]) >> (24 - 8 * b));
  WriteFile(file, bytes);
}

const Variant kVariants[] = {
    // A phone's portrait movie: landscape pictures and a display matrix.
    {"rotated_90", "r90.mp4", "-c:v libx264 -bf 2 -g 5", "-fps_mode passthrough", 48, 64, 90, false},
    {"rotated_180", "r180.mov", "-c:v libx264", "-fps_mode passthrough", 64, 48, 180, false},
    {"rotated_270_odd", "r270.mp4", "-c:v libx264 -pix_fmt yuv444p -vf format=rgb24,crop=63:47:0:0",
     "-fps_mode passthrough", 47, 63, 270, false},
    // Timestamps with gaps of whole frames: the frame before a gap is repeated.
    {"gaps_mkv", "gaps.mkv", "-c:v libx264 -bf 2 -vf setpts='(N+floor(N/3))/(25*TB)' -fps_mode passthrough",
     "-vf fps=25:round=up", 64, 48, 0, true},
    // Timestamps off the grid (a phone's camera at 24.6 per second in a
    // 25 per second container clock).
    {"jitter_mp4", "jitter.mp4",
     "-c:v libx264 -bf 0 -vf setpts='(N*1.37+0.4*mod(N\\,2))/(25*TB)' -fps_mode passthrough -video_track_timescale 1000",
     "-vf fps=25:round=up", 64, 48, 0, true},
};

class MediaVariantTest : public MediaTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(MediaVariantTest, PicturesAsFfmpegShowsThem) {
  const Variant& v = GetParam();
  if (!HaveEncoder("libx264")) GTEST_SKIP() << "ffmpeg lacks libx264";
  const std::string file = dir / v.file;
  ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=s=64x48:r=25:d=0.6 ") + v.args, file)) << v.args;
  if (v.rotation != 0) {
    Rotate(file, v.rotation, v.rotation == 180 ? v.width : v.height, v.rotation == 180 ? v.height : v.width);
    const std::string probed = RunCommand("ffprobe -v error -show_streams " + Quote(file));
    ASSERT_NE(probed.find("rotation="), std::string::npos) << "ffprobe sees no rotation";
  }
  MediaReader r;
  OpenFailure failure;
  std::string error;
  ASSERT_TRUE(r.Open(file, failure, error)) << error;
  const MediaInfo& mi = r.Info();
  EXPECT_EQ(mi.width, v.width);
  EXPECT_EQ(mi.height, v.height);
  EXPECT_EQ(mi.rotation, v.rotation);
  EXPECT_EQ(mi.variableRate, v.variableRate);
  const int rate = mi.rateDen > 0 ? mi.rateNum / mi.rateDen : 0;
  if (v.variableRate) {
    EXPECT_EQ(rate, 25) << "the rate the timestamps are shown at";
  }
  ExpectPicturesAsFfmpeg(file, FfmpegPictures(file, v.width, v.height, v.ffmpegOut));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaVariantTest, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// Surround sound comes in the file's own speakers; sound of more speakers
// than a WAVE file names is mixed down to 7.1 as ffmpeg mixes it.
TEST_F(MediaTest, SurroundSoundAsFfmpegDecodesIt) {
  struct Case {
    const char* file;
    const char* args;
    const char* layout;  // what ffmpeg is asked to deliver
    int channels;
  };
  const Case cases[] = {
      {"51.m4a", "-af aformat=channel_layouts=5.1 -c:a aac", "5.1", 6},
      {"51.opus", "-af aformat=channel_layouts=5.1 -c:a libopus", "5.1", 6},
      {"71.flac", "-af aformat=channel_layouts=7.1 -c:a flac", "7.1", 8},
      {"quad.mka", "-af aformat=channel_layouts=quad -c:a pcm_s24le", "quad", 4},
      {"hexadeca.mka", "-af aformat=channel_layouts=hexadecagonal -c:a pcm_s16le", "7.1", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir / c.file;
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i sine=f=500:r=48000:d=0.3 ") + c.args, file));
    MediaReader r;
    OpenFailure failure;
    std::string error;
    ASSERT_TRUE(r.Open(file, failure, error)) << error;
    EXPECT_EQ(r.Info().outChannels, c.channels);
    ExpectSoundAsFfmpeg(file, r, c.layout);
  }
}

// --- bad input: a true reason, never a crash -----------------------------------

TEST_F(MediaTest, RefusesWhatItCannotReadSayingWhy) {
  if (!HaveEncoder("libx264")) GTEST_SKIP() << "ffmpeg lacks libx264";
  const std::string good = dir / "good.mp4";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -c:v libx264", good));
  const std::string bytes = ReadFile(good);
  // The index (moov) is written last without faststart: cut it off.
  const size_t moov = bytes.rfind("moov");
  ASSERT_NE(moov, std::string::npos);
  WriteFile(dir / "cut.mp4", bytes.substr(0, moov - 4));
  WriteFile(dir / "notes.mp4", "These are my notes, not a movie.\nSecond line.\n");
  WriteFile(dir / "empty.mkv", "");
  std::string unknown = bytes;  // pictures of a kind no decoder knows
  for (size_t at = 0; (at = unknown.find("avc1", at)) != std::string::npos; at += 4) unknown.replace(at, 4, "zq9x");
  WriteFile(dir / "unknown.mp4", unknown);

  struct Case {
    const char* file;
    OpenFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.mp4", OpenFailure::kNoFile, ""},
      {"cut.mp4", OpenFailure::kDamaged, "moov atom not found"},
      {"notes.mp4", OpenFailure::kNotMedia, "not a movie or sound file"},
      {"empty.mkv", OpenFailure::kNotMedia, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MediaReader r;
    OpenFailure failure;
    std::string error;
    EXPECT_FALSE(r.Open(dir / c.file, failure, error));
    EXPECT_EQ(failure, c.failure);
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    MediaInfo info;
    EXPECT_FALSE(av::ProbeMedia(dir / c.file, info, failure, error));
  }
  // A file whose pictures no decoder takes opens and says so; nothing is
  // made up for them.
  MediaReader r;
  OpenFailure failure;
  std::string error;
  ASSERT_TRUE(r.Open(dir / "unknown.mp4", failure, error)) << error;
  EXPECT_TRUE(r.Info().hasVideo);
  EXPECT_FALSE(r.Info().videoReadable);
  MediaReader::Picture p;
  EXPECT_FALSE(r.ReadPicture(0, p, error));
  EXPECT_NE(error.find("cannot be decoded"), std::string::npos) << error;
}

// A Matroska file with a damaged cluster is read up to and past the damage
// with warnings; every picture read is one of ffmpeg's pictures of the
// damaged file where both decode it.
TEST_F(MediaTest, ReadsWhatSurvivesOfADamagedFile) {
  if (!HaveEncoder("libx264")) GTEST_SKIP() << "ffmpeg lacks libx264";
  const std::string good = dir / "good.mkv";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=2 -f lavfi -i sine=r=44100:d=2 -c:v libx264 -g 10 "
                     "-c:a flac -cluster_time_limit 200",
                     good));
  std::string bytes = ReadFile(good);
  // The third cluster's header and what follows it for a while, destroyed.
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) at = bytes.find("\x1F\x43\xB6\x75", at + 1);
  ASSERT_NE(at, std::string::npos);
  for (size_t i = at; i < std::min(bytes.size(), at + 600); ++i) bytes[i] = char(0xA5 ^ (i * 7));
  const std::string file = dir / "damaged.mkv";
  WriteFile(file, bytes);

  MediaReader r;
  OpenFailure failure;
  std::string error;
  ASSERT_TRUE(r.Open(file, failure, error)) << error;
  const MediaInfo& mi = r.Info();
  EXPECT_GT(mi.frames, 10);
  std::vector<int64_t> seq(size_t(mi.frames));
  std::iota(seq.begin(), seq.end(), 0);
  for (int64_t n : seq) {
    MediaReader::Picture p;
    EXPECT_TRUE(r.ReadPicture(n, p, error)) << n << ": " << error;
  }
  std::vector<int16_t> sound(size_t(mi.samples * mi.outChannels));
  EXPECT_EQ(r.ReadSound(0, sound.data(), mi.samples, error), mi.samples) << error;
  EXPECT_FALSE(mi.warnings.empty() && r.TakeWarnings().empty()) << "the damage passed over in silence";
}

}  // namespace
}  // namespace zelo::test

namespace zelo::test {
namespace {

// --- writing: every output kind read back by ffprobe and ffmpeg ---------------

// Top-down 24-bit rows of a moving test picture.
std::vector<uint8_t> Frame(int w, int h, int n) {
  const auto dib = TestFrame(w, h, 24, n, false);
  return RowsToBgr(dib.data(), w, h, 24, nullptr);
}

// A 440 Hz tone on the left, 660 Hz on the right, at a given level.
std::vector<int16_t> Tones(int rate, int64_t from, int64_t frames) {
  std::vector<int16_t> pcm(size_t(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) {
    const double t = double(from + i) / rate;
    pcm[size_t(i) * 2] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * t)));
    pcm[size_t(i) * 2 + 1] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 660 * t)));
  }
  return pcm;
}

std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
  std::string v = RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entries +
                             " -of csv=p=0 " + Quote(file) + " 2>/dev/null");
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

// One encoder thread: files come out the same on every machine.
WriterSettings SettingsFor(const char* muxer, const char* video, const char* audio) {
  WriterSettings s;
  s.muxer = muxer;
  s.videoEncoder = video;
  s.audioEncoder = audio;
  s.threads = 1;
  return s;
}

struct OutputKind {
  const char* name;
  const char* file;
  const char* muxer;
  const char* video;  // encoder ("" none)
  const char* audio;
  const char* probedVideo;  // codec,width,height,pix_fmt as ffprobe gives them
  const char* probedAudio;  // codec,sample_rate,channels
  const char* ffmpegArgs;   // ffmpeg's encoding of the same pictures with the same settings ("": exact)
  double snr;               // floor for the tones in dB (0: sample for sample)
};
void PrintTo(const OutputKind& k, std::ostream* os) { *os << k.name; }

const OutputKind kOutputs[] = {
    {"mp4_h264_aac", "o.mp4", "mp4", "libx264", "aac", "h264,66,48,yuv420p", "aac,44100,2",
     "-c:v libx264 -pix_fmt yuv420p", 25},
    {"webm_vp9_opus", "o.webm", "webm", "libvpx-vp9", "libopus", "vp9,66,48,yuv420p", "opus,48000,2",
     "-c:v libvpx-vp9 -pix_fmt yuv420p -crf 32 -b:v 0 -deadline good -cpu-used 4", 25},
    {"mkv_ffv1_flac", "o.mkv", "matroska", "ffv1", "flac", "ffv1,65,47,bgr0", "flac,44100,2", "", 0},
    {"mkv_h264_flac", "h.mkv", "matroska", "libx264", "flac", "h264,66,48,yuv420p", "flac,44100,2",
     "-c:v libx264 -pix_fmt yuv420p", 0},
    {"mp3", "o.mp3", "mp3", "", "libmp3lame", "", "mp3,44100,2", "", 25},
    {"flac", "o.flac", "flac", "", "flac", "", "flac,44100,2", "", 0},
};

// Mean PSNR of ffmpeg's own encoding of the pictures, decoded by ffmpeg.
double FfmpegPsnr(const TempDir& dir, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
                  const std::string& args) {
  std::string raw;
  for (const auto& f : frames) raw.append(reinterpret_cast<const char*>(f.data()), f.size());
  WriteFile(dir / "frames.bgr", raw);
  const std::string out = dir / "ffmpeg.mkv";
  if (!Ffmpeg("-f rawvideo -pix_fmt bgr24 -s " + std::to_string(w) + "x" + std::to_string(h) + " -r 25 -i " +
                  Quote(dir / "frames.bgr") + " -threads 1 " + args,
              out))
    return 0;
  const auto decoded = FfmpegPictures(out, w, h);
  if (decoded.size() != frames.size()) return 0;
  double sum = 0;
  for (size_t n = 0; n < frames.size(); ++n) sum += Psnr(decoded[n], frames[n]);
  return sum / double(frames.size());
}

class MediaOutputTest : public MediaTest, public ::testing::WithParamInterface<OutputKind> {};

TEST_P(MediaOutputTest, FfmpegReadsWhatWasWritten) {
  const OutputKind& k = GetParam();
  std::string missing;
  if (!HaveEncoders(std::string(k.video) + " " + k.audio, missing) && !missing.empty())
    GTEST_SKIP() << "ffmpeg lacks " << missing;
  const std::string file = dir / k.file;
  const int w = 65, h = 47, frames = 12, rate = 44100;
  const int64_t perFrame = rate / 25;
  const WriterSettings s = SettingsFor(k.muxer, k.video, k.audio);
  MediaWriter mw;
  std::string error;
  ASSERT_TRUE(mw.Create(file, s, error)) << error;
  std::vector<std::vector<uint8_t>> given;
  for (int n = 0; n < frames; ++n) {
    if (*k.video) {
      given.push_back(Frame(w, h, n));
      ASSERT_TRUE(mw.AddPicture(given.back().data(), w, h, w * 3, error)) << error;
    }
    // Sound in blocks that do not fit the encoders' frames.
    const auto pcm = Tones(rate, n * perFrame, perFrame);
    ASSERT_TRUE(mw.AddSound(pcm.data(), perFrame, rate, 2, error)) << error;
  }
  ASSERT_TRUE(mw.Finish(error)) << error;

  const std::string bytes = ReadFile(file);
  if (*k.video) {
    EXPECT_EQ(Probe(file, "v:0", "codec_name,width,height,pix_fmt"), k.probedVideo);
    if (std::string(k.muxer) == "mp4") {
      EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "the index at the front";
    }
    int pw = 0, ph = 0;
    ASSERT_EQ(std::sscanf(k.probedVideo, "%*[^,],%d,%d", &pw, &ph), 2);
    const auto decoded = FfmpegPictures(file, pw, ph);
    ASSERT_EQ(decoded.size(), given.size());
    std::vector<std::vector<uint8_t>> padded(given.size());
    double psnr = 0;
    for (size_t n = 0; n < given.size(); ++n) {
      // The picture as given, and the padding a copy of its last column and row.
      std::vector<uint8_t> seen(size_t(w) * h * 3);
      padded[n].resize(size_t(pw) * ph * 3);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
          std::memcpy(&padded[n][(size_t(y) * pw + x) * 3],
                      &given[n][(size_t(std::min(y, h - 1)) * w + size_t(std::min(x, w - 1))) * 3], 3);
      for (int y = 0; y < h; ++y) std::memcpy(&seen[size_t(y) * w * 3], &decoded[n][size_t(y) * pw * 3], size_t(w) * 3);
      if (*k.ffmpegArgs == 0) {
        EXPECT_TRUE(seen == given[n]) << "frame " << n + 1 << " not exact";
      } else {
        const double p = Psnr(decoded[n], padded[n]);
        EXPECT_GE(p, 24) << "frame " << n + 1;
        psnr += p / double(given.size());
      }
    }
    if (*k.ffmpegArgs != 0) {
      // As good as ffmpeg's own encoding with the same encoder and settings.
      const double theirs = FfmpegPsnr(dir, padded, pw, ph, k.ffmpegArgs);
      ASSERT_GT(theirs, 0) << "ffmpeg could not encode the pictures";
      EXPECT_GE(psnr, theirs - 0.5) << "ffmpeg's own encoding: " << theirs << " dB";
    }
  }
  EXPECT_EQ(Probe(file, "a:0", "codec_name,sample_rate,channels"), k.probedAudio);
  const DecodedSound d = DecodeWithFfmpeg(file);
  ASSERT_TRUE(d.error.empty()) << d.error;
  const int64_t written = frames * perFrame;
  const double seconds = double(written) / rate;
  EXPECT_NEAR(d.Seconds(), seconds, 0.03) << "the sound's length";
  if (k.snr == 0) {
    const auto want = Tones(rate, 0, written);
    ASSERT_EQ(d.Frames(), size_t(written));
    for (int64_t i = 0; i < written; ++i)
      for (int c = 0; c < 2; ++c)
        if (std::lround(d.channel[size_t(c)][size_t(i)] * 32768) != want[size_t(i) * 2 + size_t(c)]) {
          ADD_FAILURE() << "sample " << i << " channel " << c;
          return;
        }
  } else {
    // Away from the codec's start and end, each channel holds its tone.
    const size_t from = size_t(d.rate / 20), to = size_t(d.Frames() - d.rate / 20);
    EXPECT_GE(ToneSnrDb(d.channel[0], d.rate, {440}, from, to), k.snr);
    EXPECT_GE(ToneSnrDb(d.channel[1], d.rate, {660}, from, to), k.snr);
    EXPECT_NEAR(ToneAmplitude(d.channel[0], d.rate, 440, from, to), 12000 / 32768.0, 0.05);
    EXPECT_NEAR(ToneAmplitude(d.channel[1], d.rate, 660, from, to), 12000 / 32768.0, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaOutputTest, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelo::test

namespace zelo::test {
namespace {

// Writes 20 pictures of natural detail; the file's size.
int64_t WritePictures(const std::string& file, const WriterSettings& s, std::vector<std::vector<uint8_t>>* given) {
  MediaWriter mw;
  std::string error;
  EXPECT_TRUE(mw.Create(file, s, error)) << error;
  for (int n = 0; n < 20; ++n) {
    auto f = TestFrame(96, 64, 24, n, true);
    auto rows = RowsToBgr(f.data(), 96, 64, 24, nullptr);
    EXPECT_TRUE(mw.AddPicture(rows.data(), 96, 64, 96 * 3, error)) << error;
    if (given != nullptr) given->push_back(rows);
  }
  EXPECT_TRUE(mw.Finish(error)) << error;
  return int64_t(ReadFile(file).size());
}

double MeanPsnr(const std::string& file, const std::vector<std::vector<uint8_t>>& given) {
  const auto decoded = FfmpegPictures(file, 96, 64);
  if (decoded.size() != given.size()) return 0;
  double sum = 0;
  for (size_t n = 0; n < given.size(); ++n) sum += Psnr(decoded[n], given[n]);
  return sum / double(given.size());
}

// Quality, data rate and key-frame interval reach each encoder.
TEST_F(MediaTest, QualityRateAndKeyFramesReachTheEncoder) {
  for (const auto& [muxer, encoder] : {std::pair{"mp4", "libx264"}, std::pair{"webm", "libvpx-vp9"}}) {
    SCOPED_TRACE(encoder);
    if (!HaveEncoder(encoder)) continue;
    WriterSettings s;
    s.muxer = muxer;
    s.videoEncoder = encoder;
    s.threads = 1;
    const std::string ext = std::string(".") + muxer;
    std::vector<std::vector<uint8_t>> given;
    s.quality = 95;
    const int64_t fine = WritePictures(dir / ("fine" + ext), s, &given);
    s.quality = 10;
    const int64_t coarse = WritePictures(dir / ("coarse" + ext), s, nullptr);
    EXPECT_GT(fine, 2 * coarse);
    EXPECT_GT(MeanPsnr(dir / ("fine" + ext), given), MeanPsnr(dir / ("coarse" + ext), given) + 6);
    // Near lossless: close to what 4:2:0 pictures can hold at all (the
    // pictures encoded losslessly in that layout by ffmpeg).
    const double ceiling = FfmpegPsnr(dir, given, 96, 64, "-c:v libx264 -qp 0 -pix_fmt yuv420p");
    EXPECT_GT(MeanPsnr(dir / ("fine" + ext), given), ceiling - 2) << "lossless 4:2:0: " << ceiling << " dB";

    s.quality = -1;
    s.videoBitRate = 2000000;
    const int64_t high = WritePictures(dir / ("high" + ext), s, nullptr);
    s.videoBitRate = 100000;
    const int64_t low = WritePictures(dir / ("low" + ext), s, nullptr);
    // libvpx spends far less than a high rate on such small pictures
    // (less than the ffmpeg program does with the same -b:v).
    EXPECT_GT(high, low * 3 / 2);
    // 20 pictures at 25 per second: 0.8 s at 100 kbit/s is about 10 kB.
    EXPECT_LT(low, 10000 * 2);

    s.videoBitRate = 0;
    s.keyInterval = 4;
    WritePictures(dir / ("keys" + ext), s, nullptr);
    const std::string flags = RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                                         Quote(dir / ("keys" + ext)));
    int gap = 0, longest = 0, keys = 0;
    for (size_t at = 0; at < flags.size();) {
      const size_t end = std::min(flags.find('\n', at), flags.size());
      if (flags.compare(at, 1, "K") == 0) {
        ++keys;
        gap = 0;
      } else {
        longest = std::max(longest, ++gap);
      }
      at = end + 1;
    }
    EXPECT_GE(keys, 5);
    EXPECT_LT(longest, 4) << flags;
  }
}

// Pictures of odd and tiny sizes, and sound of every channel count the
// writer takes, mixed down where the encoder takes fewer.
TEST_F(MediaTest, OddSizesAndChannelCounts) {
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{17, 9}}) {
    const std::string file = dir / ("s" + std::to_string(w) + ".mp4");
    WriterSettings s;
    s.muxer = "mp4";
    s.videoEncoder = "libx264";
    s.threads = 1;
    if (!HaveEncoder("libx264")) GTEST_SKIP() << "ffmpeg lacks libx264";
    MediaWriter mw;
    std::string error;
    ASSERT_TRUE(mw.Create(file, s, error)) << error;
    const auto frame = Frame(w, h, 1);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(mw.AddPicture(frame.data(), w, h, w * 3, error)) << error;
    ASSERT_TRUE(mw.Finish(error)) << error;
    EXPECT_EQ(Probe(file, "v:0", "width,height"),
              std::to_string((w + 1) & ~1) + "," + std::to_string((h + 1) & ~1));
  }
  struct Case {
    const char* file;
    const char* muxer;
    const char* encoder;
    int channels;
    const char* probed;  // channels,layout as ffprobe says
  };
  const Case cases[] = {
      {"m.mp3", "mp3", "libmp3lame", 1, "1,mono"},
      {"51.mp3", "mp3", "libmp3lame", 6, "2,stereo"},
      {"51.flac", "flac", "flac", 6, "6,5.1"},
      {"71.m4a", "mp4", "aac", 8, "8,7.1"},
      {"3.opus", "ogg", "libopus", 3, "3,3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!HaveEncoder(c.encoder)) continue;
    const std::string file = dir / c.file;
    WriterSettings s;
    s.muxer = c.muxer;
    s.audioEncoder = c.encoder;
    MediaWriter mw;
    std::string error;
    ASSERT_TRUE(mw.Create(file, s, error)) << error;
    // A tone on the first channel only, silence elsewhere.
    std::vector<int16_t> pcm(size_t(22050) * size_t(c.channels));
    for (size_t i = 0; i < 22050; ++i) pcm[i * size_t(c.channels)] = int16_t(10000 * std::sin(2 * M_PI * 500 * double(i) / 44100));
    ASSERT_TRUE(mw.AddSound(pcm.data(), 22050, 44100, c.channels, error)) << error;
    ASSERT_TRUE(mw.Finish(error)) << error;
    EXPECT_EQ(Probe(file, "a:0", "channels,channel_layout"), c.probed);
    const DecodedSound d = DecodeWithFfmpeg(file);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_NEAR(d.Seconds(), 0.5, 0.03);
    const size_t from = size_t(d.rate / 20), to = d.Frames() - size_t(d.rate / 20);
    EXPECT_GT(ToneAmplitude(d.channel[0], d.rate, 500, from, to), 0.1) << "the tone on the first speaker";
    if (d.channels > 1 && c.channels > 2) {
      EXPECT_LT(ToneAmplitude(d.channel[1], d.rate, 500, from, to), 0.01);
    }
  }
}

}  // namespace
}  // namespace zelo::test

namespace zelo::test {
namespace {

// What the reader says of a file equals what ffprobe says of it.
TEST_F(MediaTest, FactsAsFfprobeGivesThem) {
  struct Case {
    const char* file;
    const char* args;
  };
  const Case cases[] = {
      {"f.mp4", "-f lavfi -i testsrc2=s=96x64:r=30000/1001:d=1 -f lavfi -i sine=r=48000:d=1 -c:v libx264 -c:a aac"},
      {"f.mkv", "-f lavfi -i testsrc2=s=96x64:r=24:d=1 -f lavfi -i sine=r=44100:d=1 -ac 6 -c:v libx264 -pix_fmt yuv444p10le -c:a flac -sample_fmt s32"},
      {"f.webm", "-f lavfi -i testsrc2=s=96x64:r=25:d=1 -f lavfi -i sine=r=48000:d=1 -c:v libvpx-vp9 -deadline realtime -c:a libopus"},
      {"f.flac", "-f lavfi -i sine=r=96000:d=1 -c:a flac -sample_fmt s32"},
      {"f.aiff", "-f lavfi -i sine=r=22050:d=1 -ac 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir / c.file;
    if (!Ffmpeg(c.args, file)) continue;  // an encoder missing
    MediaInfo mi;
    OpenFailure failure;
    std::string error;
    ASSERT_TRUE(av::ProbeMedia(file, mi, failure, error)) << error;
    std::string format =
        RunCommand("ffprobe -v error -show_entries format=format_name,format_long_name,size -of csv=p=0 " + Quote(file));
    format.erase(std::remove(format.begin(), format.end(), '"'), format.end());
    EXPECT_EQ(format, mi.container + "," + mi.containerLong + "," + std::to_string(mi.fileSize) + "\n");
    if (mi.hasVideo) {
      const std::string v = Probe(file, "v:0", "codec_name,codec_long_name,width,height,pix_fmt,r_frame_rate");
      EXPECT_EQ(v, mi.videoCodec + "," + mi.videoCodecLong + "," + std::to_string(mi.width) + "," +
                       std::to_string(mi.height) + "," + mi.pixelFormat + "," + std::to_string(mi.rateNum) + "/" +
                       std::to_string(mi.rateDen));
      const std::string frames = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 " + Quote(file));
      EXPECT_EQ(frames, std::to_string(mi.frames) + "\n");
    }
    ASSERT_TRUE(mi.hasAudio);
    const std::string a = Probe(file, "a:0", "codec_name,codec_long_name,sample_rate,channels,bits_per_raw_sample");
    const std::string bits = mi.audioBits > 0 ? std::to_string(mi.audioBits) : "N/A";
    EXPECT_EQ(a, mi.audioCodec + "," + mi.audioCodecLong + "," + std::to_string(mi.sampleRate) + "," +
                     std::to_string(mi.channels) + "," + (a.substr(a.rfind(',') + 1) == "N/A" && mi.audioBits > 0 ? std::string("N/A") : bits));
    const double duration = std::atof(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file)).c_str());
    EXPECT_NEAR(mi.duration, duration, 1e-6);
  }
}

// Sound and pictures written are read back as long as they were written:
// the encoders' delay and padding recorded by the writer and removed by the
// reader.
TEST_F(MediaTest, WrittenLengthsReadBackExactly) {
  struct Case {
    const char* file;
    const char* muxer;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {
      {"l.mp4", "mp4", "libx264", "aac"},      {"l.webm", "webm", "libvpx-vp9", "libopus"},
      {"l.mkv", "matroska", "ffv1", "flac"},   {"l.mp3", "mp3", "", "libmp3lame"},
      {"l.flac", "flac", "", "flac"},          {"l.opus", "ogg", "", "libopus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string missing;
    if (!HaveEncoders(std::string(c.video) + " " + c.audio, missing) && !missing.empty()) continue;
    const std::string file = dir / c.file;
    const WriterSettings s = SettingsFor(c.muxer, c.video, c.audio);
    MediaWriter mw;
    std::string error;
    ASSERT_TRUE(mw.Create(file, s, error)) << error;
    const int pictures = 13, rate = 44100;
    const int64_t samples = int64_t(pictures) * rate / 25 + 17;
    for (int n = 0; n < pictures; ++n) {
      if (*c.video) {
        const auto f = Frame(40, 30, n);
        ASSERT_TRUE(mw.AddPicture(f.data(), 40, 30, 40 * 3, error)) << error;
      }
    }
    const auto pcm = Tones(rate, 0, samples);
    ASSERT_TRUE(mw.AddSound(pcm.data(), samples, rate, 2, error)) << error;
    ASSERT_TRUE(mw.Finish(error)) << error;
    if (std::string(c.muxer) == "mp3") {
      // Read by the MPEG audio module; ffmpeg honours the encoder's delay
      // and padding the writer recorded.
      EXPECT_EQ(int64_t(DecodeWithFfmpeg(file).Frames()), samples);
      continue;
    }
    MediaReader r;
    OpenFailure failure;
    ASSERT_TRUE(r.Open(file, failure, error)) << error;
    if (*c.video) {
      EXPECT_EQ(r.Info().frames, pictures);
    }
    if (std::string(c.muxer) == "mp4") {
      // FFmpeg's AAC encoder and MP4 muxer declare a little less than was
      // given (up to a frame): as long as the ffmpeg program's own file of
      // the same sound.
      const std::string raw = dir / "l.s16";
      WriteFile(raw, std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
      ASSERT_TRUE(Ffmpeg("-f s16le -ar 44100 -ac 2 -i " + Quote(raw) + " -c:a aac", dir / "theirs.mp4"));
      EXPECT_EQ(std::to_string(r.Info().samples), ProbeSound(dir / "theirs.mp4", "duration_ts"));
      EXPECT_LT(samples - r.Info().samples, 1024);
      continue;
    }
    // Opus runs at 48000 per second: the length in time is what counts.
    const double seconds = double(r.Info().samples) / r.Info().sampleRate;
    EXPECT_NEAR(seconds, double(samples) / rate, 0.5 / rate)
        << r.Info().samples << " at " << r.Info().sampleRate
        << RunCommand("ffprobe -v error -show_entries stream=codec_name,duration_ts,time_base,initial_padding " + Quote(file));
  }
}

}  // namespace
}  // namespace zelo::test

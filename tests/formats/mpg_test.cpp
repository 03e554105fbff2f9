// The MPEG module: program and elementary streams made by ffmpeg (MPEG-1 and
// MPEG-2, with and without B-frames, open and closed groups of pictures,
// layer II and layer III sound) read to exactly what ffmpeg decodes: frame
// count, rate and size as ffprobe counts them, every picture as ffmpeg's
// decode of the same frame (also after seeks to random frames), every sample
// as ffmpeg's decode (also from random positions). The shared MPEG audio
// corpus decodes to ffmpeg's samples; its broken files fail cleanly. Files
// written here are read by ffprobe with the right streams, rates and frame
// count, and their pictures stay close to the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/ff_mpg.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"
#include "support/format_files.h"
#include "support/sound_files.h"
#include "support/sound_judge.h"

namespace zelo::test {
namespace {

namespace fs = std::filesystem;

bool HaveTools() { return HaveTool("ffmpeg") && HaveTool("ffprobe"); }

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// With count set, -count_frames makes ffprobe decode the stream so that nb_read_frames is filled
// in. nw=1:nk=1 prints the bare value without its section or key, and Trimmed drops the final
// newline so the value compares with std::to_string.
std::string ProbeVideo(const std::string& file, const std::string& entry, bool count = false) {
  return Trimmed(RunCommand(std::string("ffprobe -v quiet ") + (count ? "-count_frames " : "") +
                            "-select_streams v:0 -show_entries stream=" + entry + " -of default=nw=1:nk=1 " +
                            Quote(file)));
}

// Reads one field of the first sound stream. The output is empty when the file has no sound
// stream, which the writing test relies on.
std::string ProbeAudio(const std::string& file, const std::string& entry) {
  return Trimmed(RunCommand("ffprobe -v quiet -select_streams a:0 -show_entries stream=" + entry +
                            " -of default=nw=1:nk=1 " + Quote(file)));
}

// ffmpeg's decode of every picture, 24-bit blue-green-red, in its own order.
std::string FfmpegFrames(const std::string& file) {
  // -fps_mode passthrough passes every decoded picture through without dropping or repeating any
  // for a frame rate. The byte count divided by the size of one picture is therefore the stream's
  // picture count.
  return RunCommand("ffmpeg -v quiet -i " + Quote(file) +
                    " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
}

// Decodes the first sound stream to signed 16-bit little-endian samples, interleaved by channel.
// An odd final byte is dropped by the halving, and memcpy moves the bytes into aligned storage.
std::vector<int16_t> FfmpegSamples(const std::string& file) {
  const std::string raw =
      RunCommand("ffmpeg -v quiet -i " + Quote(file) + " -map 0:a:0 -f s16le -acodec pcm_s16le - 2>/dev/null");
  std::vector<int16_t> v(raw.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), raw.data(), v.size() * 2);
  return v;
}

// This is the peak signal-to-noise ratio in dB over n bytes. Identical data returns 99. For
// example, n = 3 with a squared error of 3 gives 10 * log10(65025) ≈ 48.1.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// mpeg2 gives the video name expected from MpgInfo. sound says whether a tone is added as a second
// input and whether the sound checks run.
struct Made {
  const char* label;
  const char* ext;
  const char* args;  // ffmpeg output options
  bool mpeg2;
  bool sound;
};

// Made with ffmpeg from a moving test picture and a tone.
const Made kMade[] = {
    {"ps_mpeg1_bframes_mp2", ".mpg", "-c:v mpeg1video -bf 2 -g 12 -b:v 800k -c:a mp2 -b:a 128k -f mpeg", false, true},
    {"ps_mpeg1_ibp_mp3", ".mpg", "-c:v mpeg1video -bf 1 -g 9 -q:v 4 -c:a libmp3lame -b:a 96k -f mpeg", false, true},
    {"es_mpeg1_no_bframes", ".m1v", "-c:v mpeg1video -bf 0 -g 10 -q:v 3 -f mpeg1video", false, false},
    {"ps_mpeg2_open_gop_mp2", ".mpg", "-c:v mpeg2video -bf 2 -g 15 -b:v 1500k -c:a mp2 -ac 1 -f vob", true, true},
    {"ps_mpeg2_no_bframes_mp3_48k", ".mpg",
     "-c:v mpeg2video -bf 0 -g 6 -q:v 4 -c:a libmp3lame -ar 48000 -b:a 128k -f vob", true, true},
    {"es_mpeg1_odd_size", ".m1v", "-vf scale=170:94 -c:v mpeg1video -bf 2 -q:v 5 -f mpeg1video", false, false},
    {"es_mpeg2_closed_gop", ".m2v", "-c:v mpeg2video -bf 2 -g 8 -flags +cgop -sc_threshold 1000000000 -q:v 5 -f mpeg2video", true, false},
};

// Each parameter makes its own file in SetUp from a 2-second moving test picture, plus a tone when
// sound is set. The test is skipped when ffmpeg cannot make that file.
class MpgReadTest : public FormatTest, public testing::WithParamInterface<Made> {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    if (!HaveTools()) GTEST_SKIP() << "no ffmpeg";
    const Made& m = GetParam();
    file_ = Path(std::string(m.label) + m.ext);
    const std::string audio = m.sound ? "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 " : "";
    const int rc = std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x128:rate=25:duration=2 " + audio +
                                m.args + " " + Quote(file_) + " 2>/dev/null")
                                   .c_str());
    if (rc != 0) GTEST_SKIP() << "ffmpeg cannot make " << m.label;
    // MPEG-2 decoding is a switch that outlives the test. It is turned on here so that the MPEG-2
    // cases can be decoded, and turned off again in TearDown.
    FFSetMpeg2(true);
  }
  void TearDown() override {
    FFSetMpeg2(false);
    FormatTest::TearDown();
  }
  std::string file_;
};

TEST_P(MpgReadTest, InformationAgreesWithFfprobe) {
  QffInfo info;
  ASSERT_EQ(Attempt([&] { MpgInfo(file_, &info); }), kNoError);
  const QffMedia& m = info.media;
  EXPECT_TRUE(m.hasPictures);
  // The frame count must equal ffprobe's count of decoded frames, not a count estimated from the
  // header.
  EXPECT_EQ(std::to_string(m.frames), ProbeVideo(file_, "nb_read_frames", true));
  EXPECT_EQ(std::to_string(m.width), ProbeVideo(file_, "width"));
  EXPECT_EQ(std::to_string(m.height), ProbeVideo(file_, "height"));
  EXPECT_DOUBLE_EQ(m.frameRate, 25.0);
  EXPECT_EQ(m.videoName, GetParam().mpeg2 ? "MPEG-2" : "MPEG-1");
  EXPECT_EQ(bool(m.hasSound), GetParam().sound);
  if (GetParam().sound) {
    // sampleFrames counts frames per channel, while FfmpegSamples returns interleaved samples,
    // hence the division by the channel count.
    EXPECT_EQ(m.sampleFrames, int32_t(FfmpegSamples(file_).size() / m.pcmFormat.channels));
    EXPECT_EQ(std::to_string(m.pcmFormat.samplesPerSec), ProbeAudio(file_, "sample_rate"));
  }
  // The second look comes from the cache and says the same.
  EXPECT_TRUE(isMPEGCached(file_));
  // A second MpgInfo on the same file must give the same frame and sample counts.
  QffInfo again;
  ASSERT_EQ(Attempt([&] { MpgInfo(file_, &again); }), kNoError);
  EXPECT_EQ(again.media.frames, m.frames);
  EXPECT_EQ(again.media.sampleFrames, m.sampleFrames);
}

TEST_P(MpgReadTest, EveryFrameAndSeeksMatchFfmpeg) {
  const std::string ref = FfmpegFrames(file_);
  auto mf = std::make_unique<QMpgFile>();
  ASSERT_EQ(Attempt([&] { MpgOpen(mf.get(), file_, 0); }), kNoError);
  // Each picture is 3 bytes per pixel.
  const size_t frameBytes = size_t(mf->width) * mf->height * 3;
  ASSERT_GT(frameBytes, 0u);
  // ffmpeg's decode must hold exactly frameCount pictures of the stream's size.
  ASSERT_EQ(ref.size() / frameBytes, size_t(mf->frameCount));
  Qimg img{};
  double worst = 99;
  for (int32_t n = 1; n <= mf->frameCount; ++n) {
    ASSERT_EQ(Attempt([&] { MpgImgLoad(mf.get(), &img, n, 1); }), kNoError) << n;
    worst = std::min(worst, Psnr(static_cast<uint8_t*>(img.pixPtr),
                                 reinterpret_cast<const uint8_t*>(ref.data()) + frameBytes * (n - 1), frameBytes));
  }
  // 60 dB over the worst picture allows almost no difference from ffmpeg's decode.
  EXPECT_GE(worst, 60.0) << "sequential read";
  // Random frames, backwards and forwards, each followed by the next frame,
  // a short step forward and the same frame again, each against the same
  // picture of ffmpeg's decode.
  std::mt19937 rng(7);
  // The fixed seed makes the random frames the same on every run.
  for (int i = 0; i < 12; ++i) {
    const int32_t first = 1 + int32_t(rng() % uint32_t(mf->frameCount));
    // first + 3 is read twice, so the second read of a frame must give the same picture as the
    // first. Frames past the last one end the group.
    for (int32_t n : {first, first + 1, first + 3, first + 3}) {
      if (n > mf->frameCount) break;
      ASSERT_EQ(Attempt([&] { MpgImgLoad(mf.get(), &img, n, 0); }), kNoError) << n;
      EXPECT_GE(Psnr(static_cast<uint8_t*>(img.pixPtr),
                     reinterpret_cast<const uint8_t*>(ref.data()) + frameBytes * (n - 1), frameBytes),
                60.0)
          << "frame " << n << " after a seek to " << first;
      // After each load, curFrame names the frame just loaded.
      EXPECT_EQ(mf->curFrame, n);
    }
  }
  // Past the last frame.
  EXPECT_EQ(Attempt([&] { MpgImgLoad(mf.get(), &img, mf->frameCount + 1, 0); }), ErrPair(12, 1));
  Release(img);
  ASSERT_EQ(Attempt([&] { MpgClose(mf.get()); }), kNoError);
}

TEST_P(MpgReadTest, SoundMatchesFfmpegFromAnyPosition) {
  if (!GetParam().sound) GTEST_SKIP() << "no sound";
  const std::vector<int16_t> ref = FfmpegSamples(file_);
  auto mf = std::make_unique<QMpgFile>();
  ASSERT_EQ(Attempt([&] { MpgOpen(mf.get(), file_, 0); }), kNoError);
  const int ch = mf->pcmFormat.channels;
  ASSERT_GT(ch, 0);
  std::vector<int16_t> all;
  Qsnd snd{};
  // Sound is read in order from sndPos, 3000 frames at a time, until a read returns nothing. The
  // guard ends the loop if that never happens.
  for (int guard = 0; guard < 10000; ++guard) {
    ASSERT_EQ(Attempt([&] { MpgSndLoad(mf.get(), &snd, mf->sndPos, 1, 3000); }), kNoError);
    if (snd.samples == 0) break;
    // samples counts frames, so each read adds samples * ch interleaved values.
    const auto* s = reinterpret_cast<const int16_t*>(snd.SndData);
    all.insert(all.end(), s, s + size_t(snd.samples) * ch);
  }
  ASSERT_EQ(all.size(), ref.size());
  // The samples may differ from ffmpeg's by at most one step.
  EXPECT_LE(MaxDifference(all, ref), 1);
  std::mt19937 rng(11);
  for (int i = 0; i < 8; ++i) {
    // pos is below the frame count minus 500, so 500 frames always remain. With 88200 frames, for
    // example, pos stays under 87700.
    const int32_t pos = int32_t(rng() % uint32_t(all.size() / ch - 500));
    ASSERT_EQ(Attempt([&] { MpgSndLoad(mf.get(), &snd, pos, 0, 500); }), kNoError);
    ASSERT_EQ(snd.samples, 500) << pos;
    // The compared length is 500 frames * ch channels * 2 bytes.
    EXPECT_EQ(std::memcmp(snd.SndData, all.data() + size_t(pos) * ch, 500 * ch * 2), 0) << "from sample " << pos;
  }
  SndFree(snd);
  ASSERT_EQ(Attempt([&] { MpgClose(mf.get()); }), kNoError);
}

// Copies cut short and with damaged bytes: whatever is read is read
// cleanly (pictures of the stream's size, fewer frames at most), or the file
// is refused; nothing is left behind.
TEST_P(MpgReadTest, DamagedCopiesReadCleanly) {
  const std::string whole = ReadFile(file_);
  // Variant 0 keeps the first half of the file. Variant 1 XORs every 997th byte starting at byte
  // 713, and variant 2 every 101st byte starting at byte 726.
  for (int variant = 0; variant < 3; ++variant) {
    std::string bytes = whole;
    if (variant == 0) bytes.resize(bytes.size() / 2);
    if (variant >= 1)
      for (size_t i = 700 + size_t(variant) * 13; i < bytes.size(); i += variant == 1 ? 997 : 101)
        bytes[i] = char(bytes[i] ^ 0x5A);
    const std::string copy = Path("damaged" + std::to_string(variant) + GetParam().ext);
    WriteFile(copy, bytes);
    auto mf = std::make_unique<QMpgFile>();
    // Refusing a damaged copy is accepted; only a copy that opens has to read without trouble.
    if (Attempt([&] { MpgOpen(mf.get(), copy, 0); }) != kNoError) continue;
    Qimg img{};
    for (int32_t n = 1; n <= mf->frameCount; ++n) {
      // Reading stops at the first error, since a damaged stream may give fewer frames than it
      // claims.
      if (Attempt([&] { MpgImgLoad(mf.get(), &img, n, 1); }) != kNoError) break;
      EXPECT_EQ(img.resX, mf->width);
      EXPECT_EQ(img.resY, mf->height);
    }
    // A seek to the middle frame, or to frame 1 when there are fewer than two frames. Its result
    // is ignored; it only has to come back through Attempt.
    Attempt([&] { MpgImgLoad(mf.get(), &img, std::max(mf->frameCount / 2, 1), 0); });
    // The picture and sound are freed only when memory was actually allocated for them, since a
    // failed or skipped read may have allocated none.
    if (MemIsTracked(&img.pixPtr)) ImgFree(&img);
    Qsnd snd{};
    for (int guard = 0; guard < 1000 && mf->audioOpen; ++guard)
      if (Attempt([&] { MpgSndLoad(mf.get(), &snd, mf->sndPos, 1, 4096); }) != kNoError || snd.samples == 0) break;
    if (MemIsTracked(&snd.SndData)) SndFree(snd);
    EXPECT_EQ(Attempt([&] { MpgClose(mf.get()); }), kNoError);
  }
}

// Each instance is named by its label.
INSTANTIATE_TEST_SUITE_P(Made, MpgReadTest, testing::ValuesIn(kMade),
                         [](const testing::TestParamInfo<Made>& i) { return std::string(i.param.label); });

class MpgTest : public FormatTest {
 protected:
  // Restores the switches these tests change: MPEG-2 off and the saving setting back to
  // MpgSetSave(1, 1125 * 1024).
  void TearDown() override {
    FFSetMpeg2(false);
    MpgSetSave(1, 1125 * 1024);
    FormatTest::TearDown();
  }
};

TEST_F(MpgTest, Mpeg2IsDescribedButNotDecodedUntilSwitchedOn) {
  if (!HaveTools()) GTEST_SKIP() << "no ffmpeg";
  const std::string file = Path("two.m2v");
  // 0.4 seconds at 25 frames a second give the 10 frames checked after opening.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -c:v mpeg2video " +
                         Quote(file))
                            .c_str()),
            0);
  // With MPEG-2 off, MpgInfo still names the stream and says it holds pictures but marks them
  // unreadable, and MpgOpen refuses the file.
  FFSetMpeg2(false);
  QffInfo info;
  ASSERT_EQ(Attempt([&] { MpgInfo(file, &info); }), kNoError);
  EXPECT_EQ(info.media.videoName, "MPEG-2");
  EXPECT_TRUE(info.media.hasPictures);
  EXPECT_FALSE(info.media.picturesReadable);
  auto mf = std::make_unique<QMpgFile>();
  EXPECT_EQ(Attempt([&] { MpgOpen(mf.get(), file, 0); }), ErrPair(12, 6));
  FFSetMpeg2(true);
  ASSERT_EQ(Attempt([&] { MpgInfo(file, &info); }), kNoError);
  EXPECT_TRUE(info.media.picturesReadable);
  ASSERT_EQ(Attempt([&] { MpgOpen(mf.get(), file, 0); }), kNoError);
  EXPECT_EQ(mf->version, 2);
  EXPECT_EQ(mf->frameCount, 10);
  ASSERT_EQ(Attempt([&] { MpgClose(mf.get()); }), kNoError);
}

TEST_F(MpgTest, FilesWithoutMpegAreRefused) {
  const std::string junk = Path("junk.mpg");
  // 5000 copies of one byte, and then an empty file, must both be refused with the same pair as
  // any other file without MPEG. A missing file need only give some error.
  WriteFile(junk, std::string(5000, '\x47'));
  auto mf = std::make_unique<QMpgFile>();
  EXPECT_EQ(Attempt([&] { MpgOpen(mf.get(), junk, 0); }), ErrPair(12, 6));
  WriteFile(junk, "");
  EXPECT_EQ(Attempt([&] { MpgOpen(mf.get(), junk, 0); }), ErrPair(12, 6));
  EXPECT_NE(Attempt([&] { MpgOpen(mf.get(), Path("missing.mpg"), 0); }), kNoError);
}

// The shared MPEG audio suites: every valid stream decodes to ffmpeg's
// samples; broken ones give ffmpeg's samples or fail cleanly.
TEST_F(MpgTest, AudioCorpusMatchesFfmpeg) {
  // A file counts as valid when its path holds a /valid/ folder; the rest are the broken files.
  const std::vector<std::string> files = CorpusFiles("mpeg");
  if (files.empty() || !HaveTools()) GTEST_SKIP() << "no corpus";
  int checked = 0;
  for (const std::string& file : files) {
    const bool valid = file.find("/valid/") != std::string::npos;
    // ffmpeg decodes nothing of some nonstandard files (free format, tags
    // only): those are refused.
    const std::vector<int16_t> ref = valid ? FfmpegSamples(file) : std::vector<int16_t>();
    auto mf = std::make_unique<QMpgFile>();
    const ErrPair r = Attempt([&] { MpgOpen(mf.get(), file, 0); });
    if (r != kNoError) {
      // A refusal passes only for a broken file, or for a valid file that ffmpeg decodes to no
      // samples.
      EXPECT_TRUE(!valid || ref.empty()) << file << " refused";
      continue;
    }
    std::vector<int16_t> all;
    Qsnd snd{};
    // The channel count is at least 1, so the sample copy below never multiplies by zero.
    const int ch = std::max<int>(mf->pcmFormat.channels, 1);
    for (int guard = 0; guard < 100000; ++guard) {
      if (Attempt([&] { MpgSndLoad(mf.get(), &snd, mf->sndPos, 1, 8192); }) != kNoError || snd.samples == 0) break;
      const auto* s = reinterpret_cast<const int16_t*>(snd.SndData);
      all.insert(all.end(), s, s + size_t(snd.samples) * ch);
    }
    if (MemIsTracked(&snd.SndData)) SndFree(snd);
    EXPECT_EQ(Attempt([&] { MpgClose(mf.get()); }), kNoError);
    // Broken files only have to open, read and close without an error; their samples are not
    // compared.
    if (!valid) continue;
    EXPECT_EQ(all.size(), ref.size()) << file;
    // Samples are compared only when the lengths agree; a length mismatch has already failed on
    // the line above.
    if (all.size() == ref.size()) {
      EXPECT_LE(MaxDifference(all, ref), 1) << file;
    }
    ++checked;
  }
  // At least one valid file must have been compared, or the corpus checked nothing.
  EXPECT_GT(checked, 0);
}

// A moving picture: a gradient with a square that moves by frame.
Qimg MovingPicture(int32_t w, int32_t h, int32_t n) {
  Qimg img{};
  _imgalloc_(&img, w, h, 24, 1, "test.picture");
  auto* p = static_cast<uint8_t*>(img.pixPtr);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* q = p + (int64_t(y) * w + x) * 3;
      // The square covers x from 10 + 3n to 39 + 3n and y from 20 to 49, so it moves 3 pixels a
      // frame. At n = 5 it covers x from 25 to 54.
      const bool square = x >= 10 + 3 * n && x < 40 + 3 * n && y >= 20 && y < 50;
      q[0] = uint8_t(square ? 30 : (x * 255) / w);
      q[1] = uint8_t(square ? 200 : (y * 255) / h);
      q[2] = uint8_t(square ? 240 : 128);
    }
  return img;
}

// Channel c plays freq * (c + 1), so 500 Hz gives 500 Hz on the left and 1000 Hz on the right, at
// amplitude 8000 of 32767.
Qsnd Tone(int32_t rate, int32_t channels, int32_t frames, double freq) {
  Qsnd snd{};
  WaveFormatPCM(snd.format, rate, channels, 16);
  _sndalloc_(snd, frames * channels * 2, 1, "test.tone");
  auto* s = reinterpret_cast<int16_t*>(snd.SndData);
  for (int32_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < channels; ++c)
      s[i * channels + c] = int16_t(8000 * std::sin(2 * M_PI * freq * (c + 1) * i / rate));
  snd.samples = frames;
  return snd;
}

// Temporary files of the writer still present.
int LeftOvers(const std::string& dir) {
  int n = 0;
  for (const std::string& d : {dir, GetTempFolder()})
    for (const auto& e : fs::directory_iterator(d)) {
      const std::string f = e.path().filename().string();
      if ((f.rfind("mpv-", 0) == 0 || f.rfind("mpa-", 0) == 0 || f.rfind("mplex-", 0) == 0) &&
          f.size() > 4 && f.substr(f.size() - 4) == ".$$$")
        ++n;
    }
  return n;
}

// rate is the rate asked for and writtenRate the rate MpgCreate returns through its reference.
// probedRate is ffprobe's r_frame_rate, and the padded sizes are what ffprobe reports as the
// picture size.
struct Written {
  const char* label;
  const char* name;
  double rate;
  double writtenRate;
  const char* probedRate;
  int32_t width, height, paddedWidth, paddedHeight;
  bool pictures, sound;
};

const Written kWritten[] = {
    {"video_15fps", "v.mpg", 15, 24000.0 / 1001, "24000/1001", 160, 112, 160, 112, true, false},
    {"video_25fps_odd_size", "v.m1v", 25, 25, "25/1", 321, 241, 336, 256, true, false},
    {"video_and_sound", "av.mpg", 25, 25, "25/1", 176, 144, 176, 144, true, true},
    {"sound_only", "a.mp2", 25, 25, "", 0, 0, 0, 0, false, true},
};

class MpgWriteTest : public MpgTest, public testing::WithParamInterface<Written> {};

TEST_P(MpgWriteTest, FfprobeReadsWhatWasWritten) {
  if (!HaveTools()) GTEST_SKIP() << "no ffmpeg";
  const Written& w = GetParam();
  const std::string file = Path(w.name);
  const int leftBefore = LeftOvers(dir_.path());
  auto mf = std::make_unique<QMpgFile>();
  double rate = w.rate;
  constexpr int32_t kFrames = 30;
  // rate is passed by reference and holds the rate actually written when MpgCreate returns.
  ASSERT_EQ(Attempt([&] { MpgCreate(mf.get(), file, rate, kFrames); }), kNoError);
  EXPECT_NEAR(rate, w.writtenRate, 1e-9);
  std::vector<Qimg> sources;
  for (int32_t n = 0; n < kFrames; ++n) {
    // With pictures, sound is saved on frames 0, 5, 10, 15, 20 and 25, which is 6 pieces of 8820
    // frames, each 0.2 seconds at 44100 Hz. Sound-only files get a piece on every one of the 30
    // frames.
    if (w.sound && (n % 5 == 0 || !w.pictures)) {
      Qsnd snd = Tone(44100, 2, 8820, 500);
      ASSERT_EQ(Attempt([&] { MpgSndSave(mf.get(), &snd); }), kNoError);
      SndFree(snd);
    }
    if (!w.pictures) continue;
    sources.push_back(MovingPicture(w.width, w.height, n));
    ASSERT_EQ(Attempt([&] { MpgImgSave(mf.get(), &sources.back()); }), kNoError) << n;
  }
  ASSERT_EQ(Attempt([&] { MpgClose(mf.get()); }), kNoError);
  // Closing must remove every temporary file the writer made.
  EXPECT_EQ(LeftOvers(dir_.path()), leftBefore) << "temporary files left";
  if (w.pictures) {
    EXPECT_EQ(ProbeVideo(file, "codec_name"), "mpeg1video");
    EXPECT_EQ(ProbeVideo(file, "r_frame_rate"), w.probedRate);
    EXPECT_EQ(ProbeVideo(file, "width"), std::to_string(w.paddedWidth));
    EXPECT_EQ(ProbeVideo(file, "height"), std::to_string(w.paddedHeight));
    EXPECT_EQ(ProbeVideo(file, "nb_read_frames", true), std::to_string(kFrames));
    // Pictures as ffmpeg decodes them, against the sources (the padding is black).
    const std::string dec = FfmpegFrames(file);
    const size_t fb = size_t(w.paddedWidth) * w.paddedHeight * 3;
    ASSERT_EQ(dec.size(), fb * kFrames);
    double worst = 99;
    for (int32_t n = 0; n < kFrames; ++n) {
      // Only the source area is compared. ffmpeg's rows are paddedWidth pixels wide, so each row
      // is copied separately.
      std::vector<uint8_t> src(size_t(w.width) * w.height * 3), got(src.size());
      for (int32_t y = 0; y < w.height; ++y) {
        std::memcpy(src.data() + size_t(y) * w.width * 3,
                    static_cast<uint8_t*>(sources[size_t(n)].pixPtr) + size_t(y) * w.width * 3, size_t(w.width) * 3);
        std::memcpy(got.data() + size_t(y) * w.width * 3, dec.data() + fb * n + size_t(y) * w.paddedWidth * 3,
                    size_t(w.width) * 3);
      }
      worst = std::min(worst, Psnr(src.data(), got.data(), src.size()));
    }
    // Measured at the default data rate: about 33 dB and more on these pictures.
    EXPECT_GE(worst, 28.0) << "picture quality";
  }
  for (Qimg& s : sources) ImgFree(&s);
  if (w.sound) {
    EXPECT_EQ(ProbeAudio(file, "codec_name"), "mp2");
    EXPECT_EQ(ProbeAudio(file, "sample_rate"), "44100");
    EXPECT_EQ(ProbeAudio(file, "channels"), "2");
    const DecodedSound d = DecodeWithFfmpeg(file);
    ASSERT_EQ(d.channels, 2);
    const size_t frames = d.Frames();
    // saved is the count of frames handed to the writer. The decode may hold more, but fewer than
    // two layer II frames of 1152 samples plus 600 more.
    const int32_t saved = w.pictures ? 6 * 8820 : kFrames * 8820;
    EXPECT_GE(int64_t(frames), saved);
    EXPECT_LT(int64_t(frames), saved + 2 * 1152 + 600);
    // 500 Hz on the left, 1000 Hz on the right (ffmpeg's own layer II
    // coding of these tones measures 99 and 25 dB).
    EXPECT_GT(ToneSnrDb(d.channel[0], d.rate, {500}, frames / 4, frames / 2), 30);
    EXPECT_GT(ToneSnrDb(d.channel[1], d.rate, {1000}, frames / 4, frames / 2), 20);
  } else {
    // A file without sound has no sound stream, so ffprobe prints nothing.
    EXPECT_EQ(ProbeAudio(file, "codec_name"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Written, MpgWriteTest, testing::ValuesIn(kWritten),
                         [](const testing::TestParamInfo<Written>& i) { return std::string(i.param.label); });

TEST_F(MpgTest, FrameRatesRoundUpToTheStandardOnes) {
  // A rate gets the code of the first standard rate at or above it: 24.5 gets 3, the code of 25,
  // and 59.95 gets 8. Rates above the highest, such as 100, stay at 8.
  const std::pair<double, int32_t> cases[] = {{15, 1}, {23.976, 1}, {24, 2}, {24.5, 3}, {25, 3},
                                              {29.97, 4}, {30, 5}, {59.95, 8}, {100, 8}};
  for (const auto& [rate, code] : cases) EXPECT_EQ(MpgRateCode(rate), code) << rate;
}

TEST_F(MpgTest, Mpeg2IsWrittenOnlyWhenSwitchedOn) {
  if (!HaveTools()) GTEST_SKIP() << "no ffmpeg";
  for (bool on : {false, true}) {
    // Both runs set MpgSetSave(2, UNDEF), so only the MPEG-2 switch decides whether ffprobe finds
    // mpeg2video or mpeg1video.
    FFSetMpeg2(on);
    MpgSetSave(2, UNDEF);
    const std::string file = Path(on ? "on.m2v" : "off.m2v");
    auto mf = std::make_unique<QMpgFile>();
    double rate = 25;
    // The file is created for 3 frames but 5 are saved, and ffprobe must count all 5.
    ASSERT_EQ(Attempt([&] { MpgCreate(mf.get(), file, rate, 3); }), kNoError);
    for (int32_t n = 0; n < 5; ++n) {
      Qimg img = MovingPicture(64, 48, n);
      ASSERT_EQ(Attempt([&] { MpgImgSave(mf.get(), &img); }), kNoError);
      ImgFree(&img);
    }
    ASSERT_EQ(Attempt([&] { MpgClose(mf.get()); }), kNoError);
    EXPECT_EQ(ProbeVideo(file, "codec_name"), on ? "mpeg2video" : "mpeg1video");
    EXPECT_EQ(ProbeVideo(file, "nb_read_frames", true), "5");
  }
}

}  // namespace
}  // namespace zelo::test

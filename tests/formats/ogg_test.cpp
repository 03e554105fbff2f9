// The Ogg Vorbis module: files made by ffmpeg and sox read to the samples
// ffmpeg decodes (count exact, values within the decoders' rounding); reads
// from any position give exactly the samples of a straight read; files
// written here are read by ffprobe/ffmpeg and sox with the right rate,
// channels and length; chained files come in the first stream's format.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/ff_ogg.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "sound/sndbasic.h"
#include "support/format_files.h"
#include "support/sound_files.h"
#include "support/sound_judge.h"

namespace zelo::test {
namespace {

bool HaveTools() { return HaveTool("ffmpeg") && HaveTool("ffprobe") && HaveTool("sox"); }

std::vector<int16_t> AsSamples(const std::string& bytes) {
  std::vector<int16_t> v(bytes.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

// ffmpeg's decode as 16-bit samples.
std::vector<int16_t> FfmpegS16(const std::string& file, int channels) {
  return AsSamples(RunCommand("ffmpeg -v quiet -i " + Quote(file) + " -f s16le -acodec pcm_s16le -ac " +
                              std::to_string(channels) + " - 2>/dev/null"));
}

std::string Probe(const std::string& file, const std::string& entry) {
  std::string s = RunCommand("ffprobe -v quiet -select_streams a:0 -show_entries stream=" + entry +
                             " -of default=nw=1:nk=1 " + Quote(file));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class OggTest : public FormatTest {
 protected:
  // Every sample of the file, read in pieces of `piece` frames.
  std::vector<int16_t> ReadAll(const std::string& file, QWaveFormat* format = nullptr, int32_t piece = 1000,
                               int32_t* total = nullptr) {
    auto of = std::make_unique<QOggFile>();
    std::string out;
    EXPECT_EQ(Attempt([&] { OggOpen(of.get(), file); }), kNoError) << file;
    if (format != nullptr) *format = of->pcmFormat;
    if (total != nullptr) *total = of->totalSamples;
    Qsnd snd{};
    for (int guard = 0; guard < 100000; ++guard) {
      const ErrPair r = Attempt([&] { OggLoad(of.get(), &snd, of->position, 1, piece); });
      EXPECT_EQ(r, kNoError) << file;
      if (r != kNoError || snd.samples == 0) break;
      out.append(reinterpret_cast<const char*>(snd.SndData), size_t(snd.samples) * snd.format.blockAlign);
    }
    if (snd.SndData != nullptr) SndFree(snd);
    EXPECT_EQ(Attempt([&] { OggClose(of.get()); }), kNoError);
    return AsSamples(out);
  }

  // `count` frames read at `position` (a fresh open, no sequence flag).
  std::vector<int16_t> ReadAt(const std::string& file, int32_t position, int32_t count) {
    auto of = std::make_unique<QOggFile>();
    EXPECT_EQ(Attempt([&] { OggOpen(of.get(), file); }), kNoError);
    Qsnd snd{};
    EXPECT_EQ(Attempt([&] { OggLoad(of.get(), &snd, position, 0, count); }), kNoError);
    std::vector<int16_t> v(size_t(snd.samples) * of->pcmFormat.channels);
    if (!v.empty()) std::memcpy(v.data(), snd.SndData, v.size() * 2);
    if (snd.SndData != nullptr) SndFree(snd);
    EXPECT_EQ(Attempt([&] { OggClose(of.get()); }), kNoError);
    return v;
  }
};

struct MadeBy {
  const char* name;
  const char* tool;  // "sox" or "ffmpeg"
  int rate;
  int channels;
};

class OggForeign : public OggTest, public testing::WithParamInterface<MadeBy> {};

// Two tones (the channels differ), 1.7 s.
std::string MakeOgg(const std::string& dir, const MadeBy& m) {
  const std::string file = dir + "/" + m.name + ".ogg";
  const std::string r = std::to_string(m.rate), c = std::to_string(m.channels);
  if (std::string(m.tool) == "sox")
    Run("sox -D -n -r " + r + " -c " + c + " " + Quote(file) + " synth 1.7 sine 440 sine 660 gain -3 2>/dev/null");
  else
    Run("ffmpeg -v quiet -f lavfi -i 'sine=f=440:r=" + r + ":d=1.7' -f lavfi -i 'sine=f=660:r=" + r +
        ":d=1.7' -filter_complex amerge=inputs=2 -ac " + c + " -c:a libvorbis -q:a 4 " + Quote(file));
  return file;
}

TEST_P(OggForeign, ReadsFfmpegsSamplesFromAnyPosition) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or sox missing";
  const MadeBy m = GetParam();
  const std::string file = MakeOgg(dir_.path(), m);
  ASSERT_TRUE(FileExists(file));
  QWaveFormat f{};
  int32_t total = 0;
  const std::vector<int16_t> ours = ReadAll(file, &f, 1000, &total);
  EXPECT_EQ(f.samplesPerSec, uint32_t(m.rate));
  EXPECT_EQ(f.channels, m.channels);
  EXPECT_EQ(f.bitsPerSample, 16);
  EXPECT_EQ(f.blockAlign, 2 * m.channels);
  // The length the stream states (its last granule position), as sox reads
  // it through libvorbisfile and ffprobe gives it: ffmpeg 5.1's decoder
  // trims the last packet differently (longer at some rates, shorter at
  // others), so its count is judged within one long block.
  const int64_t stated = std::atoll(RunCommand("sox --i -s " + Quote(file)).c_str());
  EXPECT_EQ(int64_t(ours.size()), stated * m.channels);
  EXPECT_EQ(int64_t(total) * m.channels, int64_t(ours.size()));
  EXPECT_NEAR(std::atof(RunCommand("ffprobe -v quiet -show_entries format=duration -of csv=p=0 " + Quote(file)).c_str()),
              double(total) / m.rate, 1e-3);
  const std::vector<int16_t> ref = FfmpegS16(file, m.channels);
  EXPECT_NEAR(double(ref.size()), double(ours.size()), 1024.0 * m.channels);
  // Sample for sample, from the first frame on, within the decoders' rounding.
  int worst = 0;
  for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i)
    worst = std::max(worst, std::abs(int(ours[i]) - int(ref[i])));
  EXPECT_LE(worst, 2) << "largest difference from ffmpeg's samples";

  // Reads at these positions give the samples of the straight read.
  const int32_t frames = int32_t(ours.size()) / m.channels;
  for (int32_t pos : {0, 1, 1000, 44100, frames - 1}) {
    if (pos >= frames) continue;
    const std::vector<int16_t> at = ReadAt(file, pos, 3000);
    const size_t n = size_t(std::min(3000, frames - pos)) * m.channels;
    ASSERT_EQ(at.size(), n) << "at " << pos;
    EXPECT_TRUE(std::equal(at.begin(), at.end(), ours.begin() + int64_t(pos) * m.channels)) << "at " << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Made, OggForeign,
                         testing::Values(MadeBy{"sox8kMono", "sox", 8000, 1}, MadeBy{"sox22kStereo", "sox", 22050, 2},
                                         MadeBy{"sox44kStereo", "sox", 44100, 2},
                                         MadeBy{"ffmpeg11kMono", "ffmpeg", 11025, 1},
                                         MadeBy{"ffmpeg44kStereo", "ffmpeg", 44100, 2},
                                         MadeBy{"ffmpeg48kMono", "ffmpeg", 48000, 1}),
                         [](const testing::TestParamInfo<MadeBy>& i) { return std::string(i.param.name); });

TEST_F(OggTest, SequentialLoadsReadOnAndTheEndGivesFewerSamples) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or sox missing";
  const std::string file = MakeOgg(dir_.path(), {"seq", "sox", 44100, 2});
  const std::vector<int16_t> all = ReadAll(file);
  auto of = std::make_unique<QOggFile>();
  ASSERT_EQ(Attempt([&] { OggOpen(of.get(), file); }), kNoError);
  EXPECT_EQ(of->pcmFormat.samplesPerSec, 44100u);
  EXPECT_EQ(of->pcmFormat.blockAlign, 4);
  Qsnd snd{};
  ASSERT_EQ(Attempt([&] { OggLoad(of.get(), &snd, 0, 1, 1000); }), kNoError);
  ASSERT_EQ(Attempt([&] { OggLoad(of.get(), &snd, 1000, 1, 1000); }), kNoError);
  ASSERT_EQ(snd.samples, 1000);
  EXPECT_EQ(std::memcmp(snd.SndData, all.data() + 2000, 4000), 0);
  const int32_t total = of->totalSamples;
  ASSERT_EQ(Attempt([&] { OggLoad(of.get(), &snd, total - 10, 0, 1000); }), kNoError);
  EXPECT_EQ(snd.samples, 10);
  ASSERT_EQ(Attempt([&] { OggLoad(of.get(), &snd, total, 1, 1000); }), kNoError);
  EXPECT_EQ(snd.samples, 0);
  ASSERT_EQ(Attempt([&] { OggLoad(of.get(), &snd, total + 500, 0, 1000); }), kNoError);
  EXPECT_EQ(snd.samples, 0);
  SndFree(snd);
  EXPECT_EQ(Attempt([&] { OggClose(of.get()); }), kNoError);

  QffInfo info;
  ASSERT_EQ(Attempt([&] { OggInfo(file, &info); }), kNoError);
  EXPECT_EQ(info.media.sampleFrames, total);
  EXPECT_EQ(info.media.audioName, "Ogg Vorbis audio codec");
  EXPECT_TRUE(info.media.hasSound);
  EXPECT_EQ(info.fileSize, int64_t(std::filesystem::file_size(file)));
}

// A sound of tones written here: ffprobe, ffmpeg and sox read the rate,
// channels, length and the tones.
struct Written {
  const char* name;
  int rate;
  int channels;
  int bits;
};

class OggWritten : public OggTest, public testing::WithParamInterface<Written> {};

TEST_P(OggWritten, ReadByFfmpegAndSox) {
  const Written w = GetParam();
  const int32_t frames = w.rate * 3 / 2;
  Qsnd snd{};
  WaveFormatPCM(snd.format, w.rate, w.channels, w.bits);
  _sndalloc_(snd, frames * snd.format.blockAlign, 1, "test.ogg.snd");
  snd.samples = frames;
  for (int32_t i = 0; i < frames; ++i)
    for (int c = 0; c < w.channels; ++c) {
      const double v = 0.5 * std::sin(2 * M_PI * (c == 0 ? 440.0 : 1000.0) * i / w.rate);
      if (w.bits == 16)
        PutLE16(snd.SndData + (int64_t(i) * w.channels + c) * 2, uint16_t(int16_t(std::lround(v * 32767))));
      else
        snd.SndData[int64_t(i) * w.channels + c] = uint8_t(128 + std::lround(v * 127));
    }
  const std::string file = Path(std::string(w.name) + ".ogg");
  auto of = std::make_unique<QOggFile>();
  ASSERT_EQ(Attempt([&] { OggCreate(of.get(), file); }), kNoError);
  EXPECT_FALSE(FileExists(file));
  // Saved in two pieces.
  Qsnd half = snd;
  half.samples = frames / 2;
  ASSERT_EQ(Attempt([&] { OggSave(of.get(), &half); }), kNoError);
  Qsnd rest{};
  WaveFormatPCM(rest.format, w.rate, w.channels, w.bits);
  _sndalloc_(rest, (frames - frames / 2) * snd.format.blockAlign, 1, "test.ogg.rest");
  std::memcpy(rest.SndData, snd.SndData + int64_t(frames / 2) * snd.format.blockAlign,
              size_t(frames - frames / 2) * snd.format.blockAlign);
  rest.samples = frames - frames / 2;
  ASSERT_EQ(Attempt([&] { OggSave(of.get(), &rest); }), kNoError);
  EXPECT_EQ(of->position, frames);
  ASSERT_EQ(Attempt([&] { OggClose(of.get()); }), kNoError);
  SndFree(snd);
  SndFree(rest);

  // Our reader: the length exactly.
  QWaveFormat f{};
  const std::vector<int16_t> ours = ReadAll(file, &f);
  EXPECT_EQ(f.samplesPerSec, uint32_t(w.rate));
  EXPECT_EQ(f.channels, w.channels);
  EXPECT_EQ(int64_t(ours.size()), int64_t(frames) * w.channels);
  if (!HaveTools()) return;
  EXPECT_EQ(Probe(file, "codec_name"), "vorbis");
  EXPECT_EQ(Probe(file, "sample_rate"), std::to_string(w.rate));
  EXPECT_EQ(Probe(file, "channels"), std::to_string(w.channels));
  const DecodedSound d = DecodeWithFfmpeg(file);
  ASSERT_TRUE(d.error.empty()) << d.error;
  // ffmpeg 5.1 trims the last packet its own way: within one long block.
  EXPECT_NEAR(double(d.Frames()), double(frames), 1024.0);
  EXPECT_NEAR(std::atof(RunCommand("ffprobe -v quiet -show_entries format=duration -of csv=p=0 " + Quote(file)).c_str()),
              double(frames) / w.rate, 1e-3);
  for (int c = 0; c < w.channels; ++c) {
    const double freq = c == 0 ? 440.0 : 1000.0;
    EXPECT_NEAR(ToneAmplitude(d.channel[size_t(c)], w.rate, freq, size_t(frames / 4), size_t(frames * 3 / 4)), 0.5, 0.05)
        << "channel " << c;
  }
  // sox decodes through libvorbisfile, as oggdec does.
  const std::string soxInfo = RunCommand("sox --i -s " + Quote(file));
  EXPECT_EQ(std::atoll(soxInfo.c_str()), frames);
  EXPECT_EQ(std::atoi(RunCommand("sox --i -r " + Quote(file)).c_str()), w.rate);
  EXPECT_EQ(std::atoi(RunCommand("sox --i -c " + Quote(file)).c_str()), w.channels);
}

INSTANTIATE_TEST_SUITE_P(Formats, OggWritten,
                         testing::Values(Written{"mono8k16", 8000, 1, 16}, Written{"stereo44k16", 44100, 2, 16},
                                         Written{"stereo22k8", 22050, 2, 8}, Written{"mono48k16", 48000, 1, 16}),
                         [](const testing::TestParamInfo<Written>& i) { return std::string(i.param.name); });

// Files of 3 to 8 channels, one tone per channel. Vorbis stores them in its
// own order (the centre second); read and written here they are in the
// order of WAVE files (front left, front right, centre, LFE, back ...), as
// ffmpeg decodes and codes them.
struct Layout {
  const char* name;      // ffmpeg's name of the layout
  const char* channels;  // its channels in WAVE order
};

class OggChannelOrder : public OggTest, public testing::WithParamInterface<Layout> {
 protected:
  static std::vector<std::string> Names(const Layout& l) {
    std::vector<std::string> v;
    std::string c = l.channels;
    for (size_t at = 0; at < c.size();) {
      const size_t bar = c.find('|', at);
      v.push_back(c.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      at = bar == std::string::npos ? c.size() : bar + 1;
    }
    return v;
  }
  // A different tone in each channel; the LFE channel gets a low one.
  static std::vector<double> Tones(const std::vector<std::string>& names) {
    std::vector<double> f;
    for (size_t c = 0; c < names.size(); ++c) f.push_back(names[c] == "LFE" ? 90.0 : 300.0 + 150.0 * double(c));
    return f;
  }
  // Which tone is loudest in each channel (index into tones).
  static std::vector<int> Heard(const std::vector<std::vector<float>>& channel, int rate, const std::vector<double>& tones) {
    std::vector<int> heard;
    for (const std::vector<float>& x : channel) {
      int best = -1;
      double loudest = 0.05;
      for (size_t t = 0; t < tones.size(); ++t) {
        const double a = ToneAmplitude(x, rate, tones[t], x.size() / 4, x.size() / 4 + 8192);
        if (a > loudest) loudest = a, best = int(t);
      }
      heard.push_back(best);
    }
    return heard;
  }
  static std::vector<int> InOrder(size_t n) {
    std::vector<int> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int(i);
    return v;
  }
};

TEST_P(OggChannelOrder, ReadInWaveOrder) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or sox missing";
  const std::vector<std::string> names = Names(GetParam());
  const std::vector<double> tones = Tones(names);
  const size_t n = names.size();
  std::string inputs, map;
  for (size_t c = 0; c < n; ++c) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(int(tones[c])) + ":r=44100:d=1";
    map += (c ? "|" : "") + std::to_string(c) + ".0-" + names[c];
  }
  const std::string file = Path(std::string(GetParam().name) + ".ogg");
  ASSERT_TRUE(test::Run("ffmpeg -v error" + inputs + " -filter_complex 'join=inputs=" + std::to_string(n) +
                  ":channel_layout=" + GetParam().name + ":map=" + map + "' -c:a libvorbis -q:a 4 " + Quote(file)));
  // ffmpeg's decoding hears each tone in its channel: the file is right.
  const DecodedSound ref = DecodeWithFfmpeg(file);
  ASSERT_EQ(ref.channel.size(), n);
  ASSERT_EQ(Heard(ref.channel, ref.rate, tones), InOrder(n));
  QWaveFormat f{};
  const std::vector<int16_t> ours = ReadAll(file, &f);
  ASSERT_EQ(f.channels, int(n));
  std::vector<std::vector<float>> channel(n);
  for (size_t i = 0; i < ours.size(); ++i) channel[i % n].push_back(ours[i] / 32768.0f);
  EXPECT_EQ(Heard(channel, 44100, tones), InOrder(n));
}

TEST_P(OggChannelOrder, WrittenFromWaveOrder) {
  const std::vector<std::string> names = Names(GetParam());
  const std::vector<double> tones = Tones(names);
  const int n = int(names.size()), rate = 44100, frames = rate;
  Qsnd snd{};
  WaveFormatPCM(snd.format, rate, n, 16);
  _sndalloc_(snd, frames * snd.format.blockAlign, 1, "test.ogg.snd");
  snd.samples = frames;
  for (int32_t i = 0; i < frames; ++i)
    for (int c = 0; c < n; ++c)
      PutLE16(snd.SndData + (int64_t(i) * n + c) * 2,
              uint16_t(int16_t(std::lround(0.4 * 32767 * std::sin(2 * M_PI * tones[size_t(c)] * i / rate)))));
  const std::string file = Path(std::string(GetParam().name) + "-written.ogg");
  auto of = std::make_unique<QOggFile>();
  ASSERT_EQ(Attempt([&] { OggCreate(of.get(), file); }), kNoError);
  ASSERT_EQ(Attempt([&] { OggSave(of.get(), &snd); }), kNoError);
  ASSERT_EQ(Attempt([&] { OggClose(of.get()); }), kNoError);
  SndFree(snd);
  // Read back here, the channels keep their places.
  const std::vector<int16_t> ours = ReadAll(file);
  std::vector<std::vector<float>> channel(static_cast<size_t>(n));
  for (size_t i = 0; i < ours.size(); ++i) channel[i % size_t(n)].push_back(ours[i] / 32768.0f);
  EXPECT_EQ(Heard(channel, rate, tones), InOrder(size_t(n)));
  if (!HaveTools()) return;
  const DecodedSound ref = DecodeWithFfmpeg(file);
  ASSERT_EQ(ref.channel.size(), size_t(n));
  EXPECT_EQ(Heard(ref.channel, ref.rate, tones), InOrder(size_t(n)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, OggChannelOrder,
                         testing::Values(Layout{"3.0", "FL|FR|FC"}, Layout{"quad", "FL|FR|BL|BR"},
                                         Layout{"5.0", "FL|FR|FC|BL|BR"}, Layout{"5.1", "FL|FR|FC|LFE|BL|BR"},
                                         Layout{"6.1", "FL|FR|FC|LFE|BC|SL|SR"},
                                         Layout{"7.1", "FL|FR|FC|LFE|BL|BR|SL|SR"}),
                         [](const testing::TestParamInfo<Layout>& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return "L" + n;
                         });

TEST_F(OggTest, AnOutputWithoutSoundIsNeverCreated) {
  auto of = std::make_unique<QOggFile>();
  const std::string file = Path("never.ogg");
  ASSERT_EQ(Attempt([&] { OggCreate(of.get(), file); }), kNoError);
  Qsnd empty{};
  WaveFormatPCM(empty.format, 44100, 2, 16);
  EXPECT_EQ(Attempt([&] { OggSave(of.get(), &empty); }), kNoError);
  EXPECT_EQ(Attempt([&] { OggClose(of.get()); }), kNoError);
  EXPECT_FALSE(FileExists(file));
}

TEST_F(OggTest, ChainedStreamsComeInTheFirstStreamsFormat) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or sox missing";
  const std::string a = MakeOgg(dir_.path(), {"first", "sox", 44100, 2});
  const std::string b = MakeOgg(dir_.path(), {"second", "sox", 22050, 1});
  const std::string chained = Path("chained.ogg");
  WriteFile(chained, ReadFile(a) + ReadFile(b));
  QWaveFormat f{};
  int32_t total = 0;
  const std::vector<int16_t> ours = ReadAll(chained, &f, 1000, &total);
  EXPECT_EQ(f.samplesPerSec, 44100u);
  EXPECT_EQ(f.channels, 2);
  const std::vector<int16_t> first = ReadAll(a);
  const std::vector<int16_t> second = ReadAll(b);
  // The second stream at twice its rate and in both channels.
  const int64_t expected = int64_t(first.size()) + int64_t(second.size()) * 2 * 2;
  EXPECT_NEAR(double(ours.size()), double(expected), 2 * 2 * 64.0);
  EXPECT_NEAR(double(total) * 2, double(expected), 2 * 2 * 64.0);
  ASSERT_GE(ours.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), ours.begin()));
  // The converted part is the second stream's tones, in both channels.
  std::vector<float> left, right;
  for (size_t i = first.size(); i + 1 < ours.size(); i += 2) {
    left.push_back(ours[i] / 32768.0f);
    right.push_back(ours[i + 1] / 32768.0f);
  }
  const double l = ToneAmplitude(left, 44100, 440.0, left.size() / 4, left.size() * 3 / 4);
  EXPECT_GT(l, 0.2);
  EXPECT_NEAR(ToneAmplitude(right, 44100, 440.0, right.size() / 4, right.size() * 3 / 4), l, 0.02);
}

// A chained stream in another rate is converted as one stream: its tone
// runs on in phase across the decoder's pieces, and its length is what the
// count promised.
TEST_F(OggTest, ChainedStreamsInAnotherRateJoinWithoutSeams) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or sox missing";
  const struct {
    int firstRate, secondRate, channels;
  } cases[] = {{48000, 44100, 2}, {44100, 22050, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.secondRate) + " -> " + std::to_string(c.firstRate));
    const std::string tag = std::to_string(c.secondRate), ch = std::to_string(c.channels);
    const std::string a = Path("first" + tag + ".ogg"), b = Path("second" + tag + ".ogg");
    // The first link is long enough for the decoder library to find it (it
    // starts a chained file at its second link when the first is a few KB).
    RunCommand("sox -D -n -r " + std::to_string(c.firstRate) + " -c " + ch + " " + Quote(a) +
        " synth 4 sine 440 gain -3 2>/dev/null");
    RunCommand("sox -D -n -r " + std::to_string(c.secondRate) + " -c " + ch + " -C 10 " + Quote(b) +
        " synth 3 sine 3001 gain -6 2>/dev/null");
    const std::string chained = Path("chained" + tag + ".ogg");
    WriteFile(chained, ReadFile(a) + ReadFile(b));
    int32_t total = 0;
    const std::vector<int16_t> ours = ReadAll(chained, nullptr, 1000, &total);
    const std::vector<int16_t> first = ReadAll(a), second = ReadAll(b);
    ASSERT_FALSE(second.empty());
    const int64_t secondFrames = int64_t(second.size()) / c.channels;
    const int64_t converted = (secondFrames * c.firstRate + c.secondRate - 1) / c.secondRate;
    EXPECT_EQ(int64_t(ours.size()), int64_t(first.size()) + converted * c.channels);
    EXPECT_EQ(int64_t(total) * c.channels, int64_t(ours.size()));
    ASSERT_GT(ours.size(), first.size());
    // One sine fitted to the whole converted stream, and to every short
    // window of it: a resampler restarted per piece slips its phase and
    // length at every piece, and one ended per piece mars each piece's end.
    // Both must be as clean as the link decoded alone.
    for (int k = 0; k < c.channels; ++k) {
      std::vector<float> alone, joined;
      for (size_t i = size_t(k); i < second.size(); i += size_t(c.channels)) alone.push_back(second[i] / 32768.0f);
      for (size_t i = first.size() + size_t(k); i < ours.size(); i += size_t(c.channels))
        joined.push_back(ours[i] / 32768.0f);
      const size_t edge = 4096;
      const auto worst = [edge](const std::vector<float>& x, int rate, size_t window) {
        double w = 1e9;
        for (size_t i = edge; i + window + edge < x.size(); i += window / 2)
          w = std::min(w, ToneSnrDb(x, rate, {3001}, i, i + window));
        return w;
      };
      const double before = ToneSnrDb(alone, c.secondRate, {3001}, edge, alone.size() - edge);
      const double after = ToneSnrDb(joined, c.firstRate, {3001}, edge, joined.size() - edge);
      EXPECT_GT(after, before - 1) << "channel " << k << ": " << before << " dB alone";
      const double worstBefore = worst(alone, c.secondRate, size_t(256) * c.secondRate / c.firstRate);
      const double worstAfter = worst(joined, c.firstRate, 256);
      EXPECT_GT(worstAfter, worstBefore - 3) << "channel " << k << ": worst window " << worstBefore << " dB alone";
    }
  }
}

TEST_F(OggTest, NotAnOggFileIsRefused) {
  const std::string file = Path("bad.ogg");
  WriteFile(file, std::string("OggS") + std::string(200, '\x01'));
  auto of = std::make_unique<QOggFile>();
  EXPECT_EQ(Attempt([&] { OggOpen(of.get(), file); }), ErrPair(ERR_MVI, 6));
  EXPECT_EQ(Attempt([&] { OggOpen(of.get(), Path("missing.ogg")); }), ErrPair(ERR_MVI, 6));
  QffInfo info;
  EXPECT_NE(Attempt([&] { OggInfo(file, &info); }), kNoError);
}

}  // namespace
}  // namespace zelo::test

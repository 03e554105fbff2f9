// The sound a user brings, through a whole conversion: sources of every
// rate, channel count and coding this library decodes, in WAV and AVI files,
// into JEX, AVI and WAV outputs with the default and other output sound
// formats. Each output is decoded by ffmpeg and judged by what is heard:
// duration, the tone of each channel at its level, the other channel's tone
// far below it, and the noise around the tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sound_files.h"
#include "support/sound_judge.h"
#include "support/temp_dir.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

constexpr double kSeconds = 2.0;
constexpr double kAmplitude = 0.5;  // of each source tone: -6 dB full scale
constexpr double kLeftTone = 440, kRightTone = 660;

struct Source {
  const char* name;  // file name in the fixture folder
  int rate, channels;
  const char* codec;  // ffmpeg's encoder
  double snrFloor;    // dB the coding itself allows around the tones
  const char* picture = nullptr;  // a video codec: the sound goes into an AVI beside it
};

// What users bring: plain PCM at the usual rates, other sample widths, and
// the compressed codings the readers decode.
const Source kSources[] = {
    {"p8000m.wav", 8000, 1, "pcm_s16le", 60},    {"p8000s.wav", 8000, 2, "pcm_s16le", 60},
    {"p11025m.wav", 11025, 1, "pcm_s16le", 60},  {"p11025s.wav", 11025, 2, "pcm_s16le", 60},
    {"p22050m.wav", 22050, 1, "pcm_s16le", 60},  {"p22050s.wav", 22050, 2, "pcm_s16le", 60},
    {"p32000m.wav", 32000, 1, "pcm_s16le", 60},  {"p32000s.wav", 32000, 2, "pcm_s16le", 60},
    {"p44100m.wav", 44100, 1, "pcm_s16le", 60},  {"p44100s.wav", 44100, 2, "pcm_s16le", 60},
    {"p48000m.wav", 48000, 1, "pcm_s16le", 60},  {"p48000s.wav", 48000, 2, "pcm_s16le", 60},
    {"u8.wav", 22050, 2, "pcm_u8", 35},          {"s24.wav", 44100, 2, "pcm_s24le", 60},
    {"f32.wav", 48000, 1, "pcm_f32le", 60},      {"msadpcm.wav", 22050, 2, "adpcm_ms", 20},
    {"imaadpcm.wav", 22050, 1, "adpcm_ima_wav", 20}, {"alaw.wav", 8000, 1, "pcm_alaw", 30},
    {"mulaw.wav", 11025, 2, "pcm_mulaw", 30},    {"gsm.wav", 8000, 1, "libgsm_ms", 8},
    {"mp3.wav", 44100, 2, "libmp3lame", 20},     {"mp3.avi", 44100, 2, "libmp3lame", 20, "mjpeg"},
    {"pcm.avi", 22050, 1, "pcm_s16le", 60, "mjpeg"}, {"adpcm.avi", 22050, 2, "adpcm_ima_wav", 20, "mjpeg"},
};

struct Target {
  const char* ext;
  int rate, channels, bits;  // 0: the default output sound (44100 Hz, stereo, 16 bits)
};
const Target kTargets[] = {
    {"wav", 0, 0, 0},        {"wav", 22050, 1, 16}, {"wav", 8000, 1, 8}, {"wav", 48000, 2, 16},
    {"avi", 0, 0, 0},        {"avi", 22050, 1, 16}, {"avi", 8000, 1, 8}, {"avi", 48000, 2, 16},
    {"jex", 0, 0, 0},        {"jex", 22050, 1, 16}, {"jex", 8000, 1, 8}, {"jex", 48000, 2, 16},
};

struct Case {
  Source source;
  Target target;
};
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.source.name << " -> " << c.target.ext << " " << c.target.rate << "," << c.target.channels << ","
      << c.target.bits;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string n = std::string(info.param.source.name) + "_to_" + info.param.target.ext;
  if (info.param.target.rate > 0)
    n += "_" + std::to_string(info.param.target.rate) + "_" + std::to_string(info.param.target.channels) + "_" +
         std::to_string(info.param.target.bits);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Source& s : kSources)
    for (const Target& t : kTargets) cases.push_back({s, t});
  return cases;
}

// The host's side of a run: one picture (for movie outputs), one sound file.
struct HostRun {
  std::string picture, sound;
};
HostRun* g_run = nullptr;

void ZELO_CALL VideoSource(ZeloRec* rec, int32_t block) {
  if (block == 0 && !g_run->picture.empty())
    ZeloSrcSetFile(rec, g_run->picture.c_str());
  else
    ZeloSrcFinished(rec);
}
void ZELO_CALL AudioSource(ZeloRec* rec, int32_t block) {
  if (block == 0)
    ZeloSrcSetFile(rec, g_run->sound.c_str());
  else
    ZeloSrcFinished(rec);
}

// Converts `sound` (with `picture` as the video when given) into `output`;
// the run's result, and its message when it failed.
int32_t Convert(const std::string& picture, const std::string& sound, const std::string& output, int rate,
                int channels, int bits, std::string* message) {
  HostRun run{picture, sound};
  g_run = &run;
  ZeloRec* rec = ZeloAlloc();
  ZeloSetOutputFile(rec, output.c_str(), output.c_str());
  ZeloSetFrameRate(rec, 10, ZELO_TRUE);
  if (rate > 0) ZeloSetAudioFormat(rec, rate, channels, bits);
  if (!picture.empty()) ZeloAssignVideoSource(rec, VideoSource);
  ZeloAssignAudioSource(rec, AudioSource);
  const int32_t result = ZeloConvert(rec);
  ErrorInfo e;
  ZeloGetLastError(&e);
  char text[1200];
  ZeloMakeErrorStr(&e, text);
  if (message != nullptr) *message = text;
  ZeloFree(rec);
  g_run = nullptr;
  return result;
}

// The sources are made with ffmpeg when a test first needs them (ctest
// runs every case in a process of its own), into one folder per process.
struct Fixtures {
  test::TempDir dir;
  std::map<std::string, double> decodedFrames;  // 0: this ffmpeg cannot write it
  std::string picture;
};
Fixtures* Folder() {
  static Fixtures* made = [] {
    if (!test::HaveTool("ffmpeg") || !test::HaveTool("ffprobe")) return static_cast<Fixtures*>(nullptr);
    auto* f = new Fixtures;
    f->picture = f->dir / "picture.bmp";
    test::Run("ffmpeg -v error -y -f lavfi -i 'testsrc=size=64x48:duration=1' -frames:v 1 " +
              test::ShellQuote(f->picture));
    return f;
  }();
  return made;
}

// Makes the source (a 440 Hz left / 660 Hz right tone, or 440 Hz mono) and
// returns how many sample frames ffmpeg decodes from it: coded blocks and
// MPEG frames pad the end, and a reader delivers what the stream holds.
double MakeSource(Fixtures* f, const Source& s) {
  if (auto it = f->decodedFrames.find(s.name); it != f->decodedFrames.end()) return it->second;
  const std::string expr = s.channels == 1 ? "0.5*sin(2*PI*440*t)" : "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(s.rate) +
                    ":d=" + std::to_string(kSeconds) + "'";
  if (s.picture != nullptr)
    cmd += " -f lavfi -i 'testsrc=size=64x48:rate=10:duration=" + std::to_string(kSeconds) +
           "' -map 1:v -map 0:a -c:v " + s.picture;
  cmd += " -c:a " + std::string(s.codec);
  if (std::string(s.codec) == "libmp3lame") cmd += " -b:a 128k";
  cmd += " " + test::ShellQuote(f->dir / s.name);
  const double frames = test::Run(cmd) ? double(test::DecodeWithFfmpeg(f->dir / s.name).Frames()) : 0;
  f->decodedFrames[s.name] = frames;
  return frames;
}

// The source of a test, or why it is skipped.
#define ZELO_SOURCE_OR_SKIP(s)                                                           \
  Fixtures* made = Folder();                                                             \
  if (made == nullptr) GTEST_SKIP() << "ffmpeg is not installed";                       \
  const double sourceFrames = MakeSource(made, s);                                       \
  if (sourceFrames <= 0) GTEST_SKIP() << "this ffmpeg cannot write " << s.codec

class SoundRoad : public testing::TestWithParam<Case> {};
class SoundSource : public testing::TestWithParam<Source> {};

// The output's sound as ffmpeg hears it. ffmpeg does not read JEX: a JEX
// output's sound is first copied unchanged into a WAV file by this library
// (same format in and out, so no conversion takes place).
test::DecodedSound Hear(const std::string& output, const std::string& folder) {
  if (output.size() < 4 || output.substr(output.size() - 4) != ".jex") return test::DecodeWithFfmpeg(output);
  ZeloFileInfo fi{};
  ZeloGetFileInfo(output.c_str(), &fi, ZELO_FALSE);
  test::DecodedSound none;
  if (fi.sampleFrames <= 0 || fi.pcmRate <= 0) {
    none.error = "the JEX output holds no sound";
    return none;
  }
  const std::string wav = folder + "/jex-sound.wav";
  std::string message;
  if (Convert("", output, wav, int(fi.pcmRate), fi.pcmChannels, fi.pcmBits, &message) != 0) {
    none.error = "copying the JEX sound failed: " + message;
    return none;
  }
  return test::DecodeWithFfmpeg(wav);
}

TEST_P(SoundRoad, OutputSoundsLikeTheSource) {
  const Source& s = GetParam().source;
  const Target& t = GetParam().target;
  ZELO_SOURCE_OR_SKIP(s);

  test::TempDir out;
  const std::string output = out / (std::string("out.") + t.ext);
  const bool movie = std::string(t.ext) != "wav";
  std::string message;
  ASSERT_EQ(Convert(movie ? made->picture : "", made->dir / s.name, output, t.rate, t.channels, t.bits, &message), 0)
      << message;

  const int rate = t.rate > 0 ? t.rate : 44100, channels = t.rate > 0 ? t.channels : 2,
            bits = t.rate > 0 ? t.bits : 16;
  const test::DecodedSound heard = Hear(output, out.path());
  ASSERT_TRUE(heard.error.empty()) << heard.error;
  EXPECT_EQ(heard.rate, rate);
  ASSERT_EQ(heard.channels, channels);
  const double expected = sourceFrames * rate / s.rate;
  EXPECT_NEAR(double(heard.Frames()), expected, 0.01 * expected) << "sample frames";
  EXPECT_EQ(heard.sampleFormat, bits == 8 ? "u8" : "s16") << "bits per sample";

  // Judge the middle, away from coder delays and the filters' edges.
  const size_t from = size_t(0.2 * rate), to = size_t(1.8 * rate);
  for (int c = 0; c < channels; ++c) {
    const std::vector<float>& x = heard.channel[size_t(c)];
    SCOPED_TRACE("channel " + std::to_string(c));
    std::vector<double> tones;  // expected in this channel
    double level = kAmplitude;
    if (s.channels == 1) {
      tones = {kLeftTone};  // mono copied to every channel
    } else if (channels == 1) {
      tones = {kLeftTone, kRightTone};  // both sides, mixed down by half
      level = kAmplitude / 2;
    } else {
      tones = {c == 0 ? kLeftTone : kRightTone};
      const double other = test::ToneAmplitude(x, rate, c == 0 ? kRightTone : kLeftTone, from, to);
      EXPECT_LT(test::Db(other / kAmplitude), -40) << "the other channel's tone is heard";
    }
    for (double f : tones)
      EXPECT_NEAR(test::Db(test::ToneAmplitude(x, rate, f, from, to) / level), 0, 1.0) << f << " Hz level";
    const double snrFloor = std::min(s.snrFloor, bits == 8 ? 35.0 : 400.0);
    EXPECT_GE(test::ToneSnrDb(x, rate, tones, from, to), snrFloor) << "noise around the tones";
  }
}

// What a source is said to hold is what it decodes to: readers count the
// sample frames of compressed sound (MPEG audio in AVI among them) from the
// stream itself.
TEST_P(SoundSource, DescribedLengthIsTheDecodedLength) {
  const Source& s = GetParam();
  ZELO_SOURCE_OR_SKIP(s);
  ZeloFileInfo fi{};
  ZeloGetFileInfo((made->dir / s.name).c_str(), &fi, ZELO_FALSE);
  EXPECT_EQ(fi.pcmRate, s.rate);
  EXPECT_EQ(fi.pcmChannels, s.channels);
  EXPECT_NEAR(fi.sampleFrames, sourceFrames, 0.01 * sourceFrames);
}

INSTANTIATE_TEST_SUITE_P(Matrix, SoundRoad, testing::ValuesIn(AllCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Sources, SoundSource, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace zelo

// zelo convert: pictures, movies and sound into one output.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "caption.h"
#include "common.h"
#include "picture.h"

namespace zelo_cli {
namespace {

// One source block handed to the engine: a file and what of it is used.
struct Block {
  std::string file;
  SourceTime start, length;
  bool reverse = false;
};

// One INPUT of the command line with its trimming options.
struct Input {
  std::string name;
  SourceTime start, length;
  bool reverse = false;
  int32_t repeat = 1;
};

struct Options {
  std::string output, audioOut, trace, codecText, onError = "stop", audioFormat, size, fit, pad;
  std::vector<std::string> inputs, audio, tags, starts, lengths, repeats;
  bool overwrite = false, noOverwrite = false, sequence = false, noKeepDuration = false, dither = false;
  bool compat = false, quiet = false, progress = false, strict = false, noAudio = false, noAutoOrient = false;
  int reverses = 0;
  bool dialog = false;
  int32_t threads = 0;  // 0: the library's default (the machine's cores)
  double rate = 0;
  int32_t depth = 0, quality = -1, keyFrames = -1, dataRate = -1;
  // Where the per-input options and the inputs stand on the command line.
  CLI::App* cmd = nullptr;
  CLI::Option *inputsOpt = nullptr, *startOpt = nullptr, *lengthOpt = nullptr, *reverseOpt = nullptr,
              *repeatOpt = nullptr;
};

Options o;


struct Run {
  std::vector<Block> video;
  std::vector<Block> audio;
  int32_t answer = ZELO_ANSWER_STOP;
  bool progress = false;
  int64_t totalFrames = 0;
  int64_t totalSamples = 0;
  int failedSources = 0;
  int damagedSources = 0;  // sources read from damaged files
  std::vector<std::string> warned;  // "FILE: message" of each warning printed
  bool strict = false;     // --strict: a damaged file fails like an unreadable one
  bool stopped = false;
  int lastWidth = 0;
  std::vector<std::string> temporaries;  // silent sound files made for the run
  // What the program does to each picture before the library writes it.
  size_t videoBlock = 0;                 // the block the pictures come from
  std::map<std::string, int> orientation;  // EXIF orientation by file (turned upright)
  bool fit = false;
  FitBox box;                            // --fit; a free side is fixed by the first picture
  uint32_t pad = 0;
  bool frameFailed = false;
};

Run g_run;

// Describes block `block` of `blocks` to the engine, or ends the source.
void Describe(ZeloRec* rec, const std::vector<Block>& blocks, int32_t block) {
  if (Interrupted()) ZeloAbort(rec);
  if (block < 0 || static_cast<size_t>(block) >= blocks.size()) {
    ZeloSrcFinished(rec);
    return;
  }
  const Block& b = blocks[static_cast<size_t>(block)];
  ZeloSrcSetFile(rec, b.file.c_str());
  if (b.start.set) b.start.frames ? ZeloSrcSetStart(rec, b.start.frame) : ZeloSrcSetStartTime(rec, b.start.seconds);
  if (b.length.set)
    b.length.frames ? ZeloSrcSetLen(rec, b.length.frame) : ZeloSrcSetLenTime(rec, b.length.seconds);
  if (b.reverse) ZeloSrcSetDirection(rec, -1);
}

void ZELO_CALL VideoSource(ZeloRec* rec, int32_t block) {
  g_run.videoBlock = size_t(block);
  Describe(rec, g_run.video, block);
}

void ClearProgressLine();

// Every picture on its way to the output: a JPEG photograph turned upright,
// fitted into the --fit box on a canvas of the pad colour, then the caption.
void ZELO_CALL VideoFrame(ZeloRec* rec, Qimg* img, int32_t frame) {
  if (g_run.frameFailed) return;
  bool ok = true;
  if (g_run.videoBlock < g_run.video.size()) {
    const auto it = g_run.orientation.find(g_run.video[g_run.videoBlock].file);
    if (it != g_run.orientation.end()) ok = OrientPicture(img, it->second);
  }
  if (ok && g_run.fit) {
    if (g_run.box.width == 0 || g_run.box.height == 0) {
      // One side free: the first picture's fitted size fixes the movie's.
      int32_t w = 0, h = 0, fw = 0, fh = 0;
      ZeloImgGetInfo(img, &w, &h, nullptr, nullptr, nullptr, nullptr);
      FitSize(g_run.box, w, h, fw, fh);
      g_run.box.width = fw;
      g_run.box.height = fh;
    }
    ok = FitPicture(img, g_run.box, &g_run.pad);
  }
  if (!ok) {
    // The library's message says why.
    ClearProgressLine();
    Fail("picture %s: %s", std::to_string(frame), LastMessage());
  } else if (caption::Wanted()) {
    ok = caption::DrawOn(img, frame);  // says why itself
  }
  if (!ok) {
    // The run stops and fails.
    g_run.frameFailed = true;
    ZeloAbort(rec);
  }
}
void ZELO_CALL AudioSource(ZeloRec* rec, int32_t block) { Describe(rec, g_run.audio, block); }

void ClearProgressLine() {
  if (g_run.lastWidth > 0) std::fprintf(stderr, "\r%*s\r", g_run.lastWidth, "");
  g_run.lastWidth = 0;
}

void ZELO_CALL Progress(ZeloRec* rec, int32_t state, int32_t frames, int32_t samples) {
  if (Interrupted()) {
    ZeloAbort(rec);
    return;
  }
  if (!g_run.progress || (state != ZELO_STATE_PALETTE && state != ZELO_STATE_SAVING)) return;
  const double elapsed = ZeloGetElapsedTime(rec);
  double fraction = 0;
  if (g_run.totalFrames > 0)
    fraction = static_cast<double>(frames) / static_cast<double>(g_run.totalFrames);
  else if (g_run.totalSamples > 0)
    fraction = static_cast<double>(samples) / static_cast<double>(g_run.totalSamples);
  if (fraction > 1) fraction = 1;
  const int bar = 24, filled = static_cast<int>(fraction * bar);
  std::string line = state == ZELO_STATE_PALETTE ? "palette " : "";
  line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '-') + "] ";
  char part[160];
  std::snprintf(part, sizeof part, "%d/%lld frames", frames, static_cast<long long>(g_run.totalFrames));
  line += part;
  if (g_run.totalSamples > 0) {
    std::snprintf(part, sizeof part, ", %d/%lld samples", samples, static_cast<long long>(g_run.totalSamples));
    line += part;
  }
  line += ", " + TimeText(elapsed) + " elapsed";
  if (fraction > 0.001) line += ", " + TimeText(elapsed * (1 - fraction) / fraction) + " left";
  std::fprintf(stderr, "\r%s", line.c_str());
  if (static_cast<int>(line.size()) < g_run.lastWidth)
    std::fprintf(stderr, "%*s", g_run.lastWidth - static_cast<int>(line.size()), "");
  g_run.lastWidth = static_cast<int>(line.size());
  std::fflush(stderr);
}

void ZELO_CALL SourceError(ZeloRec*, const char* fileName, int32_t* answer) {
  ClearProgressLine();
  ErrorInfo e;
  const std::string message = LastMessage(&e);
  // A picture or sound read from a damaged file: the call succeeded and
  // tells why. A movie's pictures and its sound tell the same once.
  if (e.Result == RES_OK) {
    const std::string warning = std::string(fileName) + ": " + About(fileName, message);
    if (std::find(g_run.warned.begin(), g_run.warned.end(), warning) != g_run.warned.end()) {
      *answer = g_run.strict ? g_run.answer : ZELO_ANSWER_CONTINUE;
      return;
    }
    std::fprintf(stderr, "%s: warning: %s\n", g_program, warning.c_str());
    g_run.warned.push_back(warning);
    g_run.damagedSources++;
    if (!g_run.strict) {
      *answer = ZELO_ANSWER_CONTINUE;
      return;
    }
  }
  static const char* kWhat[] = {"going on", "stopping", "stopping", "retrying", "skipped"};
  std::fprintf(stderr, "%s: cannot read %s: %s (%s)\n", g_program, fileName, About(fileName, message).c_str(),
               kWhat[g_run.answer]);
  g_run.failedSources++;
  if (g_run.answer == ZELO_ANSWER_STOP || g_run.answer == ZELO_ANSWER_ABORT) g_run.stopped = true;
  *answer = g_run.answer;
}

// A compressor that cannot take the pictures' size (Cinepak: multiples of
// 4, MPEG-4: even sizes) leaves the frames to another one, uncompressed at
// the last: the written file tells which, and the user hears of it.
void WarnOtherCodec(const std::string& output, int32_t asked) {
  ZeloFileInfo info{};
  ZeloGetFileInfo(output.c_str(), &info, ZELO_FALSE);
  const std::string used = info.videoCompression;  // "(cvid) Cinepak (libavcodec)"
  const std::string code = used.size() > 6 && used[0] == '(' && used[5] == ')' ? used.substr(1, 4) : "DIB ";
  if (!info.hasPictures || Lower(code) == Lower(FourCCText(asked))) return;
  auto trim = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  const std::string what = used.size() > 7 && used[0] == '(' ? used.substr(7) : used;
  std::fprintf(stderr,
               "%s: warning: %s: %s cannot code %d x %d pictures; they were written with %s (%s) instead "
               "(--compat gives sizes the compressors take)\n",
               g_program, output.c_str(), trim(FourCCText(asked)).c_str(), info.width, info.height,
               trim(code).c_str(), what.c_str());
}

enum class Holds { Pictures, Sound, Either };

// Describes a source before the run; false (with the message printed) when
// it cannot be read or does not hold what it must.
bool DescribeSource(const std::string& file, ZeloFileInfo& fi, Holds what) {
  if (const std::string missing = Missing(file); !missing.empty()) {
    Fail("%s", missing);
    return false;
  }
  ZeloGetFileInfo(file.c_str(), &fi, ZELO_FALSE);
  ErrorInfo e;
  const std::string message = LastMessage(&e);
  if (e.Result != RES_OK) {
    Fail("%s: %s", file, About(file, message));
    return false;
  }
  const bool ok = what == Holds::Pictures ? fi.hasPictures != 0
                  : what == Holds::Sound  ? fi.hasSound != 0
                                          : fi.hasPictures || fi.hasSound;
  if (!ok) {
    Fail("%s: holds no %s", file,
         what == Holds::Pictures ? "pictures" : what == Holds::Sound ? "sound" : "pictures and no sound");
    return false;
  }
  return true;
}

// The output rate a movie asks for: its own, or for frames that carry their
// own times (an animated GIF whose delays differ) the rate at which every
// frame's time is a whole number of output frames, up to 50 a second.
double TimedRate(const std::string& file, const ZeloFileInfo& fi) {
  // The record is packed: its doubles are read by value, never bound to a reference.
  const double rate = fi.frameRate;
  std::vector<double> times(static_cast<size_t>(std::max<int32_t>(fi.frames, 0)));
  const int32_t n = ZeloGetFrameTimes(file.c_str(), times.data(), static_cast<int32_t>(times.size()));
  if (n <= 0) return rate;
  long long step = 0;  // the times' greatest common divisor, in 1/100 s
  for (int32_t i = 0; i < std::min<int32_t>(n, static_cast<int32_t>(times.size())); ++i)
    step = std::gcd(step, std::llround(times[static_cast<size_t>(i)] * 100));
  if (step <= 0) return rate;
  return std::max(rate, std::min(50.0, 100.0 / static_cast<double>(step)));
}

// The inputs with the trimming options that go with them: each applies to
// the INPUT that follows it, or to the last INPUT when none follows.
bool GatherInputs(std::vector<Input>& inputs) {
  Input pending;
  bool havePending = false;
  std::map<const CLI::Option*, size_t> used;
  auto next = [&](const CLI::Option* op) -> std::string {
    const size_t i = used[op]++;
    return i < op->results().size() ? op->results()[i] : std::string();
  };
  for (const CLI::Option* op : o.cmd->parse_order()) {
    if (op == o.inputsOpt) {
      pending.name = next(op);
      inputs.push_back(pending);
      pending = Input{};
      havePending = false;
    } else if (op == o.startOpt) {
      ParseSourceTime(next(op), pending.start), havePending = true;
    } else if (op == o.lengthOpt) {
      ParseSourceTime(next(op), pending.length), havePending = true;
    } else if (op == o.reverseOpt) {
      pending.reverse = true, havePending = true;
    } else if (op == o.repeatOpt) {
      ParseInt(next(op).c_str(), pending.repeat), havePending = true;
    }
  }
  if (havePending) {
    if (inputs.empty()) {
      Fail("--start, --length, --reverse and --repeat trim an INPUT, and there is none");
      return false;
    }
    Input& last = inputs.back();
    if (pending.start.set) last.start = pending.start;
    if (pending.length.set) last.length = pending.length;
    last.reverse |= pending.reverse;
    if (pending.repeat != 1) last.repeat = pending.repeat;
  }
  return true;
}

// Writes a silent PCM WAV file of the given length (44100 Hz, mono, 16 bits)
// in the temporary folder; its name, or "" when it could not be written.
std::string SilentWav(double seconds) {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder ? folder : "/tmp") + "/zelo-silence-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) return "";
  name = buf.data();
  const std::string wav = name + ".wav";
  close(fd);
  std::remove(name.c_str());
  std::FILE* f = std::fopen(wav.c_str(), "wb");
  if (f == nullptr) return "";
  const uint32_t frames = static_cast<uint32_t>(std::max(0.0, std::round(seconds * 44100)));
  const uint32_t bytes = frames * 2;
  auto u32 = [&](uint32_t v) {
    const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto u16 = [&](uint16_t v) {
    const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16), u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
  std::fwrite("data", 1, 4, f);
  u32(bytes);
  const std::vector<char> zeros(65536, 0);
  for (uint32_t left = bytes; left > 0;) {
    const size_t n = std::min<size_t>(left, zeros.size());
    std::fwrite(zeros.data(), 1, n, f);
    left -= static_cast<uint32_t>(n);
  }
  const bool written = !std::ferror(f);
  const bool ok = std::fclose(f) == 0 && written;
  if (!ok) {
    std::remove(wav.c_str());
    return "";
  }
  g_run.temporaries.push_back(wav);
  return wav;
}

// Seconds a point or span of a source stands for at its frame rate.
double Seconds(const SourceTime& t, double fps) {
  if (!t.frames) return t.seconds;
  return fps > 0 ? t.frame / fps : 0;
}

// The frames of a sequence of still pictures that a trim selects, at the
// output's frame rate.
void TrimSequence(std::vector<std::string>& files, const Input& in, double fps) {
  auto frames = [&](const SourceTime& t) {
    return t.frames ? static_cast<double>(t.frame) : std::floor(t.seconds * fps + 1e-9);
  };
  const size_t start = in.start.set ? static_cast<size_t>(std::min<double>(frames(in.start), files.size())) : 0;
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(start));
  if (in.length.set) files.resize(static_cast<size_t>(std::min<double>(frames(in.length), files.size())));
  if (in.reverse) std::reverse(files.begin(), files.end());
}

int Convert(const std::vector<Input>& inputs) {
  // The silent sound files made for the run go with it, however it ends.
  struct RemoveTemporaries {
    ~RemoveTemporaries() {
      for (const std::string& f : g_run.temporaries) std::remove(f.c_str());
    }
  } removeTemporaries;
  if (inputs.empty() && o.audio.empty()) {
    Fail("no input files; see zelo help convert");
    return kExitUsage;
  }
  if (o.noAudio && !o.audio.empty()) {
    Fail("--no-audio and --audio contradict each other");
    return kExitUsage;
  }
  g_run.strict = o.strict;
  const std::map<std::string, int32_t> answers = {{"stop", ZELO_ANSWER_STOP},
                                                  {"keep", ZELO_ANSWER_ABORT},
                                                  {"skip", ZELO_ANSWER_SKIP},
                                                  {"continue", ZELO_ANSWER_CONTINUE}};
  g_run.answer = answers.at(o.onError);
  std::string output = o.output;
  const int32_t format = ZeloGetFileFmtID(output.c_str());
  if (format == UNDEF) {
    Fail("%s: no writable format has this extension (see zelo formats)", output);
    return kExitFailed;
  }
  const Format* outFormat = FormatById(format);
  const bool outputTakesSound = !o.audioOut.empty() || (outFormat != nullptr && outFormat->sound);
  // Sound files (WAV, MP2, Ogg, FLAC, MP3) take the sound of every input, no pictures.
  const bool soundOnlyOutput = outFormat != nullptr && outFormat->soundOnly;
  if (!o.audio.empty() && !outputTakesSound) {
    Fail("%s takes no sound: name a sound file with --audio-out", output);
    return kExitUsage;
  }
  int32_t codec = 0;
  const std::string& codecText = o.codecText;
  if (!codecText.empty() && !ParseCodec(format, codecText, codec)) {
    Fail("unknown codec %s for %s; accepted: %s (see zelo codecs %s)", codecText, output, AcceptedCodecs(format),
         outFormat != nullptr ? outFormat->name : "");
    return kExitUsage;
  }
  // AVI: a fast codec that every player reads, unless the user chose one.
  const bool setCodec = !codecText.empty() || (format == 6 && DefaultCodec(format, codec));
  // An option the writer would ignore is refused; a quality not given is
  // the codec's own default, as zelo codecs lists it.
  const std::string refused = RefusedOption(format, codec, o.quality >= 0, o.keyFrames >= 0, o.dataRate >= 0);
  if (!refused.empty()) {
    Fail("%s", refused);
    return kExitUsage;
  }
  if (!o.tags.empty() && format != 6) {
    Fail("--tag: only AVI outputs hold information chunks, not %s", output);
    return kExitUsage;
  }
  const WriterOptions writer = OptionsOf(format, codec);
  const int32_t quality = o.quality >= 0 ? o.quality : writer.quality && o.dataRate < 0 ? writer.qualityDefault : -1;
  int32_t width = 0, height = 0, aRate = 0, aChannels = 0, aBits = 0;  // 0: not chosen yet
  if (!o.size.empty()) ParseSize(o.size.c_str(), width, height);
  if (!o.audioFormat.empty()) ParseAudioFormat(o.audioFormat.c_str(), aRate, aChannels, aBits);

  if (o.noOverwrite)
    for (const std::string& name : {output, o.audioOut})
      if (!name.empty() && Exists(name)) {
        Fail("%s exists; not replaced (-n)", name);
        return kExitFailed;
      }

  // Every source must be readable before anything is written; their sizes
  // give the progress its totals, the first movie its frame rate.
  struct Source {
    Input in;
    std::vector<std::string> files;
    ZeloFileInfo fi;
  };
  std::vector<Source> sources;     // inputs with pictures
  std::vector<Source> soundInputs;  // inputs that hold sound only: sound sources
  double firstRate = 0;
  bool anySound = false;
  for (const Input& in : inputs) {
    Source s{in, o.sequence ? SequenceFiles(in.name) : std::vector<std::string>{in.name}, {}};
    for (size_t k = 0; k < s.files.size(); ++k) {
      ZeloFileInfo fi;
      if (!DescribeSource(s.files[k], fi, o.sequence ? Holds::Pictures : Holds::Either)) return kExitFailed;
      if (k == 0) s.fi = fi;
    }
    if (!s.fi.hasPictures) {
      if (in.reverse) {
        Fail("%s holds sound only, which is not played backwards (--reverse)", in.name);
        return kExitUsage;
      }
      soundInputs.push_back(s);
      continue;
    }
    if (!o.sequence && firstRate <= 0 && s.fi.frames > 1 && s.fi.frameRate > 0) firstRate = TimedRate(in.name, s.fi);
    anySound |= !o.sequence && s.fi.hasSound;
    sources.push_back(s);
  }
  if (soundOnlyOutput && !anySound && o.audio.empty() && soundInputs.empty()) {
    Fail("%s takes sound only, and no input holds sound", output);
    return kExitFailed;
  }
  if (soundOnlyOutput && o.noAudio) {
    Fail("%s takes sound only: --no-audio leaves nothing to write", output);
    return kExitUsage;
  }
  const double outRate = o.rate > 0 ? o.rate : firstRate > 0 ? firstRate : 30.0;
  // PNG and TIFF outputs keep transparency: pictures travel at 32 bits when
  // an input may carry an alpha channel (a 32-bit picture, or a PNG with a
  // transparent colour); the writers leave out a fourth byte that holds none.
  int32_t depth = o.depth;
  if (depth == 0 && (format == 9 || format == 10))
    for (const Source& s : sources)
      if (s.fi.bpp == 32 || ZeloGetFileFmtID(s.files[0].c_str()) == 9) depth = 32;
  // The sound of the movies goes with their pictures unless --audio (or an
  // input of sound only) names the sound or --no-audio drops it; an input
  // without sound, or played backwards, is silent for its length.
  const bool movieSound = o.audio.empty() && soundInputs.empty() && !o.noAudio && outputTakesSound && anySound;
  for (const Source& s : sources) {
    std::vector<std::string> files = s.files;
    if (o.sequence) TrimSequence(files, s.in, outRate);
    const double fps = s.fi.frameRate > 0 ? s.fi.frameRate : outRate;
    int64_t frames = static_cast<int64_t>(files.size());
    if (!o.sequence) {
      frames = s.fi.frames;
      const double startFrames = s.in.start.set ? Seconds(s.in.start, fps) * fps : 0;
      frames = std::max<int64_t>(0, frames - static_cast<int64_t>(std::llround(startFrames)));
      if (s.in.length.set) frames = std::min<int64_t>(frames, std::llround(Seconds(s.in.length, fps) * fps));
    }
    for (int32_t r = 0; r < std::max<int32_t>(1, s.in.repeat); ++r) {
      if (!soundOnlyOutput) {
        g_run.totalFrames += frames;
        if (o.sequence)
          for (const std::string& f : files) g_run.video.push_back(Block{f, {}, {}, false});
        else
          g_run.video.push_back(Block{s.in.name, s.in.start, s.in.length, s.in.reverse});
      }
      if (!movieSound || o.sequence) continue;
      const double seconds = s.fi.frames > 1 ? frames / fps : 1.0 / outRate;
      if (s.fi.hasSound && !s.in.reverse) {
        Block b{s.in.name, {}, {}, false};
        if (s.in.start.set) b.start = SourceTime{true, false, Seconds(s.in.start, fps), 0};
        if (s.in.length.set) b.length = SourceTime{true, false, seconds, 0};
        g_run.audio.push_back(b);
      } else {
        const std::string silence = SilentWav(seconds);
        if (silence.empty()) {
          Fail("cannot write a silent sound file in the temporary folder: %s", std::strerror(errno));
          return kExitFailed;
        }
        g_run.audio.push_back(Block{silence, {}, {}, false});
      }
    }
  }
  // The output's sound format follows the first sound source unless
  // --audio-format names one. WAV and AVI keep 24 and 32-bit samples; the
  // other outputs store 8 or 16 bits, and a wider source is said to lose its
  // width.
  const int32_t soundFormat = o.audioOut.empty() ? format : ZeloGetFileFmtID(o.audioOut.c_str());
  const bool wideSound = soundFormat == 12 || soundFormat == 6;
  auto soundFormatFrom = [&](const ZeloFileInfo& fi) {
    if (!o.audioFormat.empty() || aRate > 0 || fi.pcmRate < 1000 || fi.pcmRate > 192000 || fi.pcmChannels < 1 ||
        fi.pcmChannels > 8)
      return;
    aRate = static_cast<int32_t>(std::lround(fi.pcmRate));
    aChannels = fi.pcmChannels;
    const bool wide = fi.pcmBits == 24 || fi.pcmBits == 32;
    aBits = fi.pcmBits == 8 ? 8 : wide && wideSound ? fi.pcmBits : 16;
    if (wide && aBits == 16 && !o.quiet)
      std::fprintf(stderr, "%s: note: %s: %d-bit sound is written at 16 bits (%s stores 8 or 16-bit sound)\n",
                   g_program, fi.fileName, fi.pcmBits, (o.audioOut.empty() ? output : o.audioOut).c_str());
  };
  if (movieSound)
    for (const Source& s : sources)
      if (s.fi.hasSound) {
        soundFormatFrom(s.fi);
        g_run.totalSamples += s.fi.sampleFrames;
        break;
      }
  for (const std::string& f : o.audio) {
    ZeloFileInfo fi;
    if (!DescribeSource(f, fi, Holds::Sound)) return kExitFailed;
    soundFormatFrom(fi);
    g_run.totalSamples += fi.sampleFrames;
    g_run.audio.push_back(Block{f, {}, {}, false});
  }
  // Sound-only inputs with their trims (a frame number counts output frames).
  for (const Source& s : soundInputs) {
    soundFormatFrom(s.fi);
    Block b{s.in.name, {}, {}, false};
    if (s.in.start.set) b.start = SourceTime{true, false, Seconds(s.in.start, outRate), 0};
    if (s.in.length.set) b.length = SourceTime{true, false, Seconds(s.in.length, outRate), 0};
    for (int32_t r = 0; r < std::max<int32_t>(1, s.in.repeat); ++r) {
      g_run.totalSamples += s.fi.sampleFrames;
      g_run.audio.push_back(b);
    }
  }
  if (!outputTakesSound && !g_run.audio.empty()) {
    Fail("%s takes no sound: name a sound file with --audio-out", output);
    return kExitUsage;
  }
  if (g_run.video.empty() && g_run.audio.empty()) {
    Fail("nothing to convert");
    return kExitUsage;
  }
  if (!o.audioOut.empty() && g_run.audio.empty()) {
    Fail("--audio-out: no input has sound (give --audio FILE)");
    return kExitUsage;
  }

  // The library reads its thread count from the environment when it needs it.
  if (o.threads > 0) setenv("ZELO_THREADS", std::to_string(o.threads).c_str(), 1);
  if (!o.trace.empty()) ZeloLogStart(AbsolutePath(o.trace).c_str(), ZELO_TRUE);
  ZeloRec* rec = ZeloAlloc();
  if (rec == nullptr) {
    Fail("%s", LastMessage());
    return kExitFailed;
  }
  // Every setter reports its outcome; the first failure ends the run.
  auto check = [&](int32_t result, const char* what) {
    if (result == RES_OK) return true;
    Fail("%s: %s", what, LastMessage());
    return false;
  };
  // The outputs are written in private folders until the run has succeeded.
  CatchInterrupts();
  SafeOutput video, sound;
  std::string why;
  if (!video.Start(output, why) || (!o.audioOut.empty() && !sound.Start(o.audioOut, why))) {
    Fail("%s", why);
    ZeloFree(rec);
    return kExitFailed;
  }
  const std::string soundTarget = o.audioOut.empty() ? (g_run.audio.empty() ? "" : video.Path()) : sound.Path();
  bool ok = check(ZeloSetOutputFile(rec, video.Path().c_str(), soundTarget.c_str()), "output file");
  if (ok) ok = check(ZeloSetFrameRate(rec, outRate, o.noKeepDuration ? ZELO_FALSE : ZELO_TRUE), "frame rate");
  if (ok && width > 0) ok = check(ZeloSetResolution(rec, width, height), "size");
  if (ok && depth > 0) ok = check(ZeloSetBpp(rec, depth), "depth");
  if (ok && o.dither) ok = check(ZeloEnableDithering(rec, ZELO_TRUE), "dithering");
  if (ok && o.compat) ok = check(ZeloForceCompatibility(rec, ZELO_TRUE), "compatibility");
  if (ok && aRate > 0) ok = check(ZeloSetAudioFormat(rec, aRate, aChannels, aBits), "audio format");
  if (ok && setCodec) ok = check(ZeloSetCodec(rec, format, codec), "codec");
  if (ok && quality >= 0) ok = check(ZeloSetQuality(rec, format, quality), "quality");
  if (ok && o.keyFrames >= 0) ok = check(ZeloSetKeyFrameRate(rec, format, o.keyFrames), "key frames");
  if (ok && o.dataRate >= 0) ok = check(ZeloSetDataRate(rec, format, o.dataRate), "data rate");
  for (const std::string& t : o.tags)
    if (ok) ok = check(ZeloAviAddCustomInfo(rec, t.substr(0, 4).c_str(), t.substr(5).c_str()), "tag");
  // --dialog: a person checks the settings on the record before the run;
  // the preview shows the picture inputs.
  if (ok && o.dialog) {
    ZeloList* list = ZeloListAlloc();
    std::vector<std::string> shown;
    for (const Block& b : g_run.video)
      if (list != nullptr && std::find(shown.begin(), shown.end(), b.file) == shown.end()) {
        ZeloListAdd(list, b.file.c_str(), LIST_ANY);
        shown.push_back(b.file);
      }
    // A picture the preview cannot list is no failure of the dialog.
    ZeloClearError();
    const bool confirmed = ZeloOutputDlg(rec, list, "zelo convert: output settings", ZELO_TRUE) != ZELO_FALSE;
    ErrorInfo e;
    const std::string why = LastMessage(&e);
    if (list != nullptr) ZeloListFree(list);
    if (!confirmed) {
      if (e.Result != RES_OK)
        Fail("--dialog: %s", why);
      else
        Fail("--dialog: cancelled; nothing written");
      ok = false;
    }
  }
  if (ok && !g_run.video.empty()) ok = check(ZeloAssignVideoSource(rec, VideoSource), "video source");
  if (ok && !g_run.audio.empty()) ok = check(ZeloAssignAudioSource(rec, AudioSource), "audio source");
  if (ok) ok = check(ZeloAssignProgress(rec, Progress), "progress");
  if (ok) ok = check(ZeloAssignError(rec, SourceError), "error routine");
  if (ok && !o.fit.empty()) {
    g_run.fit = ParseFitBox(o.fit, g_run.box);
    if (!o.pad.empty()) caption::ParseColour(o.pad, g_run.pad);
  }
  if (!o.noAutoOrient)
    for (const Block& b : g_run.video)
      if (g_run.orientation.count(b.file) == 0) {
        const int orientation = ExifOrientation(b.file);
        if (orientation > 1) g_run.orientation[b.file] = orientation;
      }
  if (ok && (caption::Wanted() || g_run.fit || !g_run.orientation.empty()))
    ok = check(ZeloAssignVideoFunc(rec, VideoFrame), "picture function");
  if (!ok) {
    caption::Done();
    ZeloFree(rec);
    return kExitFailed;
  }

  g_run.progress = !o.quiet && (o.progress || isatty(STDERR_FILENO));

  const int32_t result = ZeloConvert(rec);
  ErrorInfo outcome;
  const std::string message = LastMessage(&outcome);
  const double seconds = ZeloGetElapsedTime(rec);
  ZeloFree(rec);
  caption::Done();
  if (!o.trace.empty()) ZeloLogStop();
  ClearProgressLine();

  if (g_run.frameFailed) {
    video.Discard();
    sound.Discard();
    return kExitFailed;
  }
  if (result == RES_ABORTED || Interrupted()) {
    // What was written stays beside the output; an existing file of its
    // name stays as it was.
    std::string kept;
    for (SafeOutput* out : {&video, &sound}) {
      const std::string part = out->Keep();
      if (!part.empty()) kept += (kept.empty() ? "" : " and ") + part;
    }
    Fail("interrupted; %s", kept.empty() ? std::string("nothing was written") : "what was written is in " + kept);
    return kExitInterrupted;
  }
  if (result != RES_OK || g_run.stopped) {
    // "keep": the run stopped at a failed source and keeps what it wrote.
    const bool keep = result == RES_OK && g_run.answer == ZELO_ANSWER_ABORT;
    for (SafeOutput* out : {&video, &sound}) keep ? (void)out->Commit(o.noOverwrite, why) : out->Discard();
    if (result != RES_OK) {
      // The message names the file it is about: the sound output's own
      // failures name it.
      const std::string text = video.Tell(sound.Tell(message));
      const bool aboutSound = sound.Started() && message.find(sound.Path()) != std::string::npos;
      Fail("%s: %s", aboutSound ? o.audioOut : output, text);
    } else {
      Fail("stopped at a source that could not be read%s",
           g_run.answer == ZELO_ANSWER_STOP ? "; nothing written" : "");
    }
    return kExitFailed;
  }
  if (g_run.strict && g_run.damagedSources > 0) {
    // A failed run: an existing file of the output's name stays as it was.
    Fail("%s: %s damaged (--strict)", output,
         g_run.damagedSources == 1 ? std::string("a source was")
                                   : std::to_string(g_run.damagedSources) + " sources were");
    return kExitFailed;
  }
  if (!video.Commit(o.noOverwrite, why) || !sound.Commit(o.noOverwrite, why)) {
    Fail("%s", why);
    return kExitFailed;
  }
  // Only a file that is there afterwards was written.
  if (video.Written().empty()) {
    Fail("%s: nothing was written", output);
    return kExitFailed;
  }
  if (!o.audioOut.empty() && sound.Written().empty()) {
    Fail("%s: no sound was written", o.audioOut);
    return kExitFailed;
  }
  if (format == 6 && !codecText.empty()) WarnOtherCodec(output, codec);
  if (!o.quiet) {
    std::fprintf(stderr, "%s: wrote %s in %s", g_program, WrittenText(video.Written()).c_str(),
                 TimeText(seconds).c_str());
    if (!o.audioOut.empty()) std::fprintf(stderr, " and %s", WrittenText(sound.Written()).c_str());
    if (g_run.failedSources > 0) std::fprintf(stderr, " (%d sources could not be read)", g_run.failedSources);
    std::fputc('\n', stderr);
  }
  NoteOlderSequence(video.Written());
  return kExitOk;
}

bool IsConvertSize(const std::string& v) {
  int32_t w, h;
  return ParseSize(v.c_str(), w, h) && w >= 1 && h >= 1 && w <= 65535 && h <= 65535;
}
bool IsColour(const std::string& v) {
  uint32_t colour;
  return caption::ParseColour(v, colour);
}
bool IsAudioFormat(const std::string& v) {
  int32_t r, c, b;
  return ParseAudioFormat(v.c_str(), r, c, b);
}
bool IsTag(const std::string& v) { return v.size() > 5 && v[4] == '='; }
bool IsSourceTime(const std::string& v) {
  SourceTime t;
  return ParseSourceTime(v, t);
}
bool IsRepeat(const std::string& v) {
  int32_t n;
  return ParseInt(v.c_str(), n) && n >= 1 && n <= 100000;
}

}  // namespace

void SetupConvert(CLI::App& cmd) {
  o.cmd = &cmd;
  cmd.footer(
      "Each INPUT is a still picture, a movie, a sound file (a sound source), or with\n"
      "--sequence the first file of a numbered sequence (frame0001.bmp, ...). The\n"
      "OUTPUT's extension chooses its format (see zelo formats); a still-picture OUTPUT\n"
      "whose name holds a number (out0001.tga) becomes a numbered sequence of files.\n"
      "\n"
      "Defaults follow the inputs: the output's frame rate is the first movie's (else\n"
      "30), its sound format the first sound source's. Unless --audio or an INPUT of\n"
      "sound only names the sound, or --no-audio drops it, every movie's sound goes\n"
      "into the output with its pictures (silence where an INPUT has none or plays\n"
      "backwards). A sound file OUTPUT (WAV, Ogg, MP2, FLAC, MP3) takes the sound of\n"
      "the inputs only.\n"
      "AVI outputs use Motion JPEG unless --codec says otherwise.\n"
      "\n"
      "--start, --length, --reverse and --repeat apply to the INPUT that follows them\n"
      "(or to the last INPUT when none follows). TIME is seconds (2.5), a clock time\n"
      "(1:02.5, 00:01:02.500) or a frame number (120f).\n"
      "\n"
      "The output is written in a private folder beside it and moves into place when\n"
      "the run succeeded, so a failed run leaves an existing file of that name (or of\n"
      "a numbered sequence's names) as it was; an existing file is replaced (as cp,\n"
      "sox and ImageMagick do) unless -n, keeping its permission bits, and a symbolic\n"
      "link keeps pointing at its target, which takes the output. Ctrl-C stops the\n"
      "conversion and keeps what was written beside the output (out.avi: out.part.avi;\n"
      "a numbered sequence: a folder out0001.png.part).\n"
      "Exit status: 0 done, 1 failed, 2 bad usage, 130 interrupted.");
  o.inputsOpt = cmd.add_option("INPUT", o.inputs, "pictures, movies or sound to convert")->type_name("FILE");
  cmd.add_option("-o,--output", o.output, "the output file")->required()->type_name("FILE");
  cmd.add_option("--audio", o.audio, "a sound source (repeatable; played one after another) instead of the movies' own sound")
      ->type_name("FILE")
      ->allow_extra_args(false);
  cmd.add_flag("--no-audio", o.noAudio, "leave the movies' sound out");
  cmd.add_option("--audio-out", o.audioOut, "write the sound to its own file instead of OUTPUT")->type_name("FILE");
  auto* y = cmd.add_flag("-y,--overwrite", o.overwrite, "replace an existing OUTPUT (the default)");
  auto* n = cmd.add_flag("-n,--no-overwrite", o.noOverwrite, "refuse to replace an existing OUTPUT");
  y->excludes(n);
  cmd.add_flag("--sequence", o.sequence, "each INPUT starts a numbered sequence");
  o.startOpt = cmd.add_option("--start", o.starts, "TIME: where the next INPUT starts")
                   ->check(Check("seconds, hh:mm:ss.ms or a frame number such as 120f", IsSourceTime))
                   ->type_name("TIME")
      ->allow_extra_args(false);
  o.lengthOpt = cmd.add_option("--length", o.lengths, "TIME: how much of the next INPUT is used")
                    ->check(Check("seconds, hh:mm:ss.ms or a frame number such as 120f", IsSourceTime))
                    ->type_name("TIME")
      ->allow_extra_args(false);
  o.reverseOpt = cmd.add_flag("--reverse", o.reverses, "play the next INPUT's pictures backwards (its sound is silent)");
  o.repeatOpt = cmd.add_option("--repeat", o.repeats, "play the next INPUT N times")
                    ->check(Check("1 to 100000", IsRepeat))
                    ->type_name("N")
      ->allow_extra_args(false);
  cmd.add_option("-r,--rate", o.rate, "output frames per second (default: the first movie's, else 30)")
      ->check(Check("above 0, at most 1000", IsRate))
      ->type_name("FPS");
  cmd.add_flag("--no-keep-duration", o.noKeepDuration, "write every source picture once, whatever its rate");
  auto* size = cmd.add_option("-s,--size", o.size,
                              "output size: every picture is stretched to it (default: the first picture's size)")
                   ->check(Check("WIDTHxHEIGHT, 1 to 65535 each", IsConvertSize))
                   ->type_name("WxH");
  cmd.add_option("--fit", o.fit,
                 "fit every picture into a W x H box keeping its aspect ratio, on a canvas of the box's size (Wx or "
                 "xH: the other side is the first picture's; with '>' only larger pictures shrink)")
      ->check(Check("WIDTHxHEIGHT, WIDTHx or xHEIGHT, 1 to 65535, and '>'", IsFitBox))
      ->excludes(size)
      ->type_name("WxH[>]");
  cmd.add_option("--pad", o.pad, "the canvas colour of --fit (a name or #RRGGBB; default black)")
      ->check(Check("a colour name (black, white, gray ...) or #RRGGBB", IsColour))
      ->type_name("COLOR");
  cmd.add_flag("--no-auto-orient", o.noAutoOrient,
               "keep JPEG photographs as stored (without it, their EXIF orientation turns them upright)");
  cmd.add_option("-d,--depth", o.depth, "bits per pixel (default 24; 8 builds an optimised palette)")
      ->check(CLI::IsMember({8, 15, 16, 24, 32}))
      ->type_name("BITS");
  cmd.add_flag("--dither", o.dither, "dither when reducing to 8 bits");
  cmd.add_flag("--compat", o.compat, "sizes to multiples of 16 and a depth the codec takes");
  cmd.add_option("-c,--codec", o.codecText,
                 "the output's codec: a number, an AVI four-character code (MJPG, cvid, FFV1 ...) or a name "
                 "(JEX best|fast, TGA/SGI/RAS rle|none, PNM binary|ascii, TIFF none|lzw|jpeg|packbits|deflate, "
                 "PNG 0-9 (compression level), MPEG mpeg1|mpeg2); see zelo codecs FORMAT");
  cmd.add_option("-q,--quality", o.quality,
                 "quality 0-100 of AVI compressors that take one (cvid, MJPG, FMP4), JPEG and Ogg Vorbis; "
                 "default: the codec's own (zelo codecs lists it)")
      ->check(CLI::Range(0, 100))
      ->type_name("0-100");
  cmd.add_option("-k,--key-frames", o.keyFrames, "every N-th frame a key frame (JEX, AVI compressors with key frames)")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  cmd.add_option("--data-rate", o.dataRate,
                 "kilobytes per second of an MPEG output, or of the AVI compressors MJPG and FMP4 instead of a quality")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  cmd.add_option("--audio-format", o.audioFormat,
                 "output sound: rate, channels (1-8), 8, 16, 24 or 32 bits (default: the first sound source's; "
                 "24 and 32 bits in WAV and AVI outputs, else 16)")
      ->check(Check("RATE,CHANNELS,BITS such as 44100,2,16 (BITS 8, 16, 24 or 32)", IsAudioFormat))
      ->type_name("R,C,B");
  cmd.add_option("--tag", o.tags, "an AVI information chunk (ICMT=..., INAM=...; up to 16)")
      ->allow_extra_args(false)
      ->check(Check("a four-character id, = and a text, such as ICMT=hello", IsTag))
      ->type_name("ID=TEXT");
  cmd.add_option("--on-error", o.onError,
                 "a source that fails to read: stop (delete the output, the default), keep (stop, keep what "
                 "was written), skip (go on with the next source), continue")
      ->check(CLI::IsMember({"stop", "keep", "skip", "continue"}))
      ->type_name("MODE");
  cmd.add_flag("--strict", o.strict,
               "a damaged source (data ending early) fails like one that cannot be read; without it a warning "
               "is printed and the run goes on");
  cmd.add_flag("--progress", o.progress, "show progress even when stderr is not a terminal");
  cmd.add_flag("--quiet", o.quiet, "no progress and no summary");
  cmd.add_option("--threads", o.threads,
                 "threads that code the output (JEX frames, AVI compressors) while the next pictures are read; "
                 "default: the machine's cores (or ZELO_THREADS); the file is the same whatever the number")
      ->check(CLI::Range(1, 64))
      ->type_name("N");
  cmd.add_flag("--dialog", o.dialog,
               "show the output settings dialog on the settings given before the run (needs a display)");
  cmd.add_option("--trace", o.trace, "write the library's trace log to FILE")->type_name("FILE");
  caption::AddOptions(cmd, nullptr);
}

int RunConvert() {
  std::vector<Input> inputs;
  if (!GatherInputs(inputs)) return kExitUsage;
  return Convert(inputs);
}

int ConvertLists(const ListRun& run) {
  o.output = run.output;
  std::vector<Input> inputs;
  for (const std::string& f : run.pictures) inputs.push_back(Input{f, {}, {}, false, 1});
  // The sound comes from the sound files alone, not from the movies.
  o.audio = run.sounds;
  o.noAudio = run.sounds.empty();
  o.size = std::to_string(run.width) + "x" + std::to_string(run.height);
  o.depth = run.depth;
  o.rate = run.rate;
  o.compat = true;
  if (!run.sounds.empty())
    o.audioFormat = std::to_string(run.soundRate) + "," + std::to_string(run.channels) + "," + std::to_string(run.bits);
  o.quiet = run.quiet;
  return Convert(inputs);
}

}  // namespace zelo_cli

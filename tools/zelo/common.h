// What the commands of the zelo program share: the formats it knows by
// name, messages, value parsers, safe output names and numbered sequences.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "zelo/zelo.h"

namespace zelo_cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// --- formats, as the library lists them (ZeloGetFormats) ---

struct Format {
  int32_t id;
  std::string name;
  std::string readExts;  // what the library reads, blank-separated
  std::string writeExt;  // the extension that selects its writer, or ""
  bool sound;            // the output can take sound
  bool soundOnly;        // the output takes sound only
  std::string what;
};

const std::vector<Format>& Formats();
const Format* FormatById(int32_t id);
// A format by name, extension (with or without the dot) or number.
const Format* FormatByWord(const std::string& word);

// --- messages ---

extern const char* g_program;

// Prints "zelo: " and the message; every %s of fmt takes one text argument.
template <class... Texts>
void Fail(const char* fmt, const Texts&... texts) {
  std::fprintf(stderr, "%s: ", g_program);
  std::fprintf(stderr, fmt, std::string(texts).c_str()...);
  std::fputc('\n', stderr);
}

// The library's message for the outcome of its last call.
std::string LastMessage(ErrorInfo* out = nullptr);
// Reports the outcome of the last library call; true when it succeeded.
// Read it right after the call: an error stays pending until a later call
// completes work of the library, and a call that raises nothing of its own
// reports it again. Go on after a failure only after ZeloClearError().
bool LibraryOk(const char* what);
// A library message about `file`, for a line that names the file first: the
// file's name is not said again in the details.
std::string About(const std::string& file, std::string message);
// "FILE: does not exist" when there is no such file (or folder), else "".
std::string Missing(const std::string& file);
std::string TimeText(double seconds);
std::string Lower(std::string s);
std::string Upper(std::string s);

// --- values ---

bool ParseInt(const char* text, int32_t& value);
bool ParseReal(const char* text, double& value);
bool ParseSize(const char* text, int32_t& w, int32_t& h);
// "22050,1,16" or "22050:1:16".
bool ParseAudioFormat(const char* text, int32_t& rate, int32_t& channels, int32_t& bits);

// A point or span of a source: seconds ("2.5"), a clock time ("1:02.5",
// "00:01:02.500") or a frame number ("120f").
struct SourceTime {
  bool set = false;
  bool frames = false;
  double seconds = 0;
  int32_t frame = 0;
};
bool ParseSourceTime(const std::string& text, SourceTime& t);

// Checks of option values: a size WIDTHxHEIGHT of at most 32768 on a side,
// a frame rate above 0 and at most 1000.
bool IsSize(const std::string& v);
bool IsRate(const std::string& v);

// A CLI11 check built on one of the parsers above: its message names what
// is accepted.
CLI::Validator Check(const char* accepted, bool (*ok)(const std::string&));

// --- codecs ---

std::string FourCCText(int32_t code);
// The installed AVI compressors' four-character codes.
std::vector<int32_t> AviCodecs();
// What --codec accepts for a format, for the usage message.
std::string AcceptedCodecs(int32_t format);
// The name --codec knows a codec of an output format by ("" for none).
std::string CodecWord(int32_t format, int32_t codec);
// A codec by name or number for an output format.
bool ParseCodec(int32_t format, const std::string& text, int32_t& codec);
// The codec an output format is written with when --codec is not given
// (AVI: Motion JPEG); false for formats without a codec choice.
bool DefaultCodec(int32_t format, int32_t& codec);

// What an output format's writer takes besides its codec, for the codec
// chosen (AVI: the compressor's four-character code).
struct WriterOptions {
  bool quality = false;  // -q 0..100
  int32_t qualityDefault = 0;
  bool keyFrames = false;  // -k N
  int32_t keyFramesDefault = 0;
  bool dataRate = false;  // --data-rate
  const char* dataRateWhat = "";
};
WriterOptions OptionsOf(int32_t format, int32_t codec);
// "" when the writer takes every option given, else why not (for a usage
// message): "-q: TIFF takes no quality ...".
std::string RefusedOption(int32_t format, int32_t codec, bool quality, bool keyFrames, bool dataRate);

// --- files ---

// A name relative to the current folder made absolute.
std::string AbsolutePath(const std::string& name);
bool Exists(const std::string& name);

// An output written in a private folder beside it, under its own name, and
// moved into place when the run succeeded: a failed run leaves an existing
// file of that name as it was. Whatever the writer made there moves: one
// file, a numbered sequence (out0001.png ...) or a FLIC whose extension the
// writer chose. A file replaced keeps its permission bits; a name that is a
// symbolic link has its target replaced, as cp does.
class SafeOutput {
 public:
  SafeOutput() = default;
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;
  ~SafeOutput() { Discard(); }
  // Makes the private folder; false with the reason when it cannot be made.
  bool Start(const std::string& name, std::string& why);
  // The name the writer is given ("" before Start or for no output).
  const std::string& Path() const { return path_; }
  bool Started() const { return !folder_.empty(); }
  // Moves what was written into place; false with the reason (and what was
  // written left in a .part name, as Keep) when a file cannot be moved, or,
  // with noReplace, when one would replace a file.
  bool Commit(bool noReplace, std::string& why);
  // The files Commit put in place, in order.
  const std::vector<std::string>& Written() const { return written_; }
  // Removes the private folder and all it holds.
  void Discard();
  // Keeps what was written beside the output: out.part.avi, or a folder
  // out0001.png.part when the writer made several files; returns that name,
  // "" when nothing was written.
  std::string Keep();
  // A message of the library names the file the user gave.
  std::string Tell(std::string text) const;

 private:
  std::vector<std::string> Made() const;
  std::string name_, dir_, folder_, path_;  // dir_: the name's folder with '/' or ""
  std::vector<std::string> written_;
};

// Keeps Ctrl-C and termination from ending the program at once: they set
// Interrupted(), and the run stops at its next step.
void CatchInterrupts();
bool Interrupted();

// The files of a numbered sequence, starting with the one given: the last
// run of digits in the file name counts up while the files exist.
std::vector<std::string> SequenceFiles(const std::string& first);
// "out.avi", or "out0001.png .. out0020.png (20 files)".
std::string WrittenText(const std::vector<std::string>& files);
// After a numbered sequence is written: a note when files that go on
// counting after its last one are still there from before.
void NoteOlderSequence(const std::vector<std::string>& files);

// --- commands ---

// Each command registers its options on its subcommand and runs after a
// successful parse.
void SetupConvert(CLI::App& cmd);
int RunConvert();
void SetupInfo(CLI::App& cmd);
int RunInfo();
void SetupFormats(CLI::App& cmd);
int RunFormats();
void SetupCodecs(CLI::App& cmd);
int RunCodecs();
void SetupList(CLI::App& cmd);
int RunList();
void SetupQuick(CLI::App& cmd);
int RunQuick();
void SetupImage(CLI::App& cmd);
int RunImage();
void SetupBatch(CLI::App& cmd);
int RunBatch();
// The command after "--" of zelo batch (taken out before the parse).
void SetBatchCommand(const std::vector<std::string>& command);

// zelo quick: the files of a picture list and a sound list into one output,
// run as zelo convert runs (its codecs, defaults, safe writes and Ctrl-C).
struct ListRun {
  std::string output;
  std::vector<std::string> pictures, sounds;
  int32_t width = 0, height = 0, depth = 0;  // the pictures' size and depth
  double rate = 0;                           // frames per second
  int32_t soundRate = 0, channels = 0, bits = 0;
  bool quiet = false;
};
int ConvertLists(const ListRun& run);

}  // namespace zelo_cli

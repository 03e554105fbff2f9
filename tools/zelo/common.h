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

// --- formats the program knows by name ---

struct Format {
  int32_t id;
  const char* name;
  const char* readExts;  // what the library reads
  const char* writeExt;  // the extension that selects its writer, or ""
  bool sound;            // the output can take sound
  const char* what;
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
std::string TimeText(double seconds);
std::string Lower(std::string s);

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

// A CLI11 check built on one of the parsers above: its message names what
// is accepted.
CLI::Validator Check(const char* accepted, bool (*ok)(const std::string&));

// --- codecs ---

std::string FourCCText(int32_t code);
// The installed AVI compressors' four-character codes.
std::vector<int32_t> AviCodecs();
// What --codec accepts for a format, for the usage message.
std::string AcceptedCodecs(int32_t format);
// A codec by name or number for an output format.
bool ParseCodec(int32_t format, const std::string& text, int32_t& codec);

// Ctrl-C and SIGTERM call the handler (which sets a flag) instead of ending
// the program, which then stops cleanly.
void CatchInterrupts(void (*handler)(int));

// --- files ---

// A name relative to the current folder made absolute.
std::string AbsolutePath(const std::string& name);
bool Exists(const std::string& name);

// An output written under a temporary name in its own folder and renamed to
// its name when the run succeeded, so that a failed run never destroys a
// file of that name. Numbered still pictures (out0001.tga ...) are written
// in place: their names are made as the files are written.
struct SafeOutput {
  std::string name, temp;
  void Start(const std::string& finalName, bool inPlace);
  bool Commit() const;
  void Discard() const;
  // A message of the library names the file the user gave.
  std::string Tell(std::string text) const;
};
// True when the file name itself (not its folder) holds a digit: a still
// output of such a name is written as a numbered sequence.
bool HasNumber(const std::string& name);

// The files of a numbered sequence, starting with the one given: the last
// run of digits in the file name counts up while the files exist.
std::vector<std::string> SequenceFiles(const std::string& first);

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

}  // namespace zelo_cli

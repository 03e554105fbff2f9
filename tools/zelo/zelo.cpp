// zelo: converts pictures, movies and sound from the command line, and
// describes files, formats and codecs. Built on the library's public
// exports only.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cairo.h>

#include "caption.h"
#include "zelo/zelo.h"

namespace {

// Exit statuses that every subcommand returns through main; 130 is 128 plus SIGINT's number 2, the
// status a shell reports for a process ended by Ctrl-C, and Convert returns it however the run was
// interrupted.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// --- formats the program knows by name ------------------------------------------

struct Format {
  // The library's format number: ZeloGetFileFmtID results and the format arguments of the codec
  // setters are compared with it, and the codec table below uses the same numbers.
  int32_t id;
  const char* name;
  const char* readExts;   // what the library reads
  const char* writeExt;   // the extension that selects its writer, or ""
  bool sound;             // the output can take sound
  // One-line description printed by zelo formats after the extensions.
  const char* what;
};

// Order matters to FormatByWord: names and writer extensions are tried over the whole table before
// any read list, so ".mp2" finds the mp2 entry through its writer extension although the mpeg
// entry also reads .mp2. An empty writeExt makes Formats and Codecs treat the entry as unwritable,
// and an empty readExts makes Formats report it as unread.
const Format kFormats[] = {
    {1, "tga", ".tga", ".tga", false, "Truevision Targa"},
    {2, "pcx", ".pcx", ".pcx", false, "Zsoft Paintbrush"},
    {3, "bmp", ".bmp .dib .rle", ".bmp", false, "Windows bitmap"},
    {4, "gif", ".gif .giff", "", false, "Graphics Interchange Format (pictures and animations)"},
    {5, "flic", ".flc .fli", ".flc", false, "Autodesk FLIC animation"},
    {6, "avi", ".avi", ".avi", true, "Audio Video Interleaved movie"},
    {7, "jex", ".jex", ".jex", true, "Joint Encoding Exchange movie (lossless)"},
    {8, "jpeg", ".jpg .jpeg .jif .jfif .jpe", ".jpg", false, "JPEG picture"},
    {9, "png", ".png", ".png", false, "Portable Network Graphics"},
    {10, "tiff", ".tif .tiff", ".tif", false, "Tagged Image File Format"},
    {11, "mpeg", ".mpg .mpeg .m1v .m2v .mpe .mp3 .mpa .mp2", ".mpg", true, "MPEG video and audio"},
    {12, "wav", ".wav", ".wav", true, "Wave sound"},
    {13, "sgi", ".rgb .rgba .bw .sgi", ".sgi", false, "Silicon Graphics image"},
    {14, "ras", ".ras .sun .im1", ".ras", false, "Sun raster image"},
    {15, "pnm", ".pnm .ppm .pgm .pbm .pam", ".ppm", false, "Portable anymap"},
    {16, "bay", ".bay", "", false, "Bayer raw camera image"},
    {17, "xpm", ".xpm", ".xpm", false, "X PixMap"},
    {18, "mp2", "", ".mp2", true, "MPEG audio layer II"},
    {19, "ogg", ".ogg", ".ogg", true, "Ogg Vorbis sound"},
};

// Linear search over the table; any id the table lacks gives nullptr, and callers check for it
// before dereferencing.
const Format* FormatById(int32_t id) {
  for (const Format& f : kFormats)
    if (f.id == id) return &f;
  return nullptr;
}

std::string Lower(std::string s) {
  // The unsigned char cast keeps bytes above 127 from reaching tolower as negative values, which
  // the C library does not accept.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A format by name, extension (with or without the dot) or number.
const Format* FormatByWord(const std::string& word) {
  // The word is lowercased once so that "TGA", "Tga" and ".TGA" all match the lowercase table.
  const std::string w = Lower(word);
  char* end = nullptr;
  // strtol stops at the first character that is not a digit; only when it consumed the whole word
  // is the word an id, so "12" gives wav while "12a" falls through to the name search.
  const long n = std::strtol(w.c_str(), &end, 10);
  // The emptiness test comes first because strtol also leaves end at the terminator for an empty
  // word; an empty word then finds nothing, since its extension is a lone "." and the padded
  // search below looks for " . ".
  if (!w.empty() && *end == '\0') return FormatById(static_cast<int32_t>(n));
  // A missing dot is added, so "tga" and ".tga" are compared as the same extension.
  const std::string ext = w[0] == '.' ? w : "." + w;
  for (const Format& f : kFormats)
    if (w == f.name || ext == f.writeExt) return &f;
  for (const Format& f : kFormats) {
    // Blanks are put around the list and the wanted extension so only whole entries match: ".mp"
    // is searched as " .mp " and is not found inside " .mpg .mpeg ...".
    const std::string exts = std::string(" ") + f.readExts + " ";
    if (exts.find(" " + ext + " ") != std::string::npos) return &f;
  }
  return nullptr;
}

// --- messages ---------------------------------------------------------------------

const char* g_program = "zelo";

// Prints "zelo: " and the message; every %s of fmt takes one text argument.
template <class... Texts>
void Fail(const char* fmt, const Texts&... texts) {
  // Every message starts with the program name, as in "zelo: bad size: 10x".
  std::fprintf(stderr, "%s: ", g_program);
  // Each text is turned into a std::string whose temporary lives to the end of this statement, so
  // its c_str stays valid for the call; an argument that does not convert to std::string fails to
  // compile, which is why numbers are passed through std::to_string.
  std::fprintf(stderr, fmt, std::string(texts).c_str()...);
  std::fputc('\n', stderr);
}

// The library's message for the outcome of its last call.
std::string LastMessage(ErrorInfo* out = nullptr) {
  // The library's last-error record is read once; callers that need the result code ask for a copy
  // through out and test its Result themselves.
  ErrorInfo info;
  ZeloGetLastError(&info);
  if (out != nullptr) *out = info;
  char text[1200];
  // ZeloMakeErrorStr writes the message into the caller's buffer, and the std::string copy made on
  // return outlives that buffer.
  ZeloMakeErrorStr(&info, text);
  return text;
}

std::string TimeText(double seconds) {
  char text[32];
  // Negative times are clamped to zero before formatting.
  ZeloMakeTimeStr(seconds < 0 ? 0 : seconds, text);
  return text;
}

// --- argument helpers -----------------------------------------------------------------

bool ParseInt(const char* text, int32_t& value) {
  // A null or empty text is rejected before strtoll, which would otherwise report success with
  // zero characters consumed.
  if (text == nullptr || *text == '\0') return false;
  // errno is cleared so that an ERANGE set by strtoll for this text can be told apart from an
  // older one.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes C prefixes: "0x10" gives 16 and "010" gives 8.
  const long long v = std::strtoll(text, &end, 0);
  // Trailing characters ("12px"), overflow and values outside int32_t are all rejected; value is
  // written only when every test passes.
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseReal(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // value is written even when the parse fails, so callers must rely only on the returned flag.
  value = std::strtod(text, &end);
  // isfinite rejects "inf", "nan" and overflowing numbers that strtod turns into infinity.
  return *end == '\0' && std::isfinite(value);
}

bool ParseSize(const char* text, int32_t& w, int32_t& h) {
  if (text == nullptr) return false;
  // Splits at the first x or X: "640x480" gives 640 and 480, while "x480" fails because the left
  // part is empty.
  const char* x = std::strpbrk(text, "xX");
  if (x == nullptr) return false;
  // Both sides must be positive whole numbers; w can already have been written when h fails.
  return ParseInt(std::string(text, x).c_str(), w) && ParseInt(x + 1, h) && w > 0 && h > 0;
}

// "22050,1,16" or "22050:1:16".
bool ParseAudioFormat(const char* text, int32_t& rate, int32_t& channels, int32_t& bits) {
  std::string s = text == nullptr ? "" : text;
  // Colons become commas, so "22050:1:16" is parsed the same way as "22050,1,16".
  for (char& c : s)
    if (c == ':') c = ',';
  // a and b are the first two commas, 5 and 7 in "22050,1,16"; without a first comma the second
  // search starts at npos and also gives npos, which the next test rejects.
  const size_t a = s.find(','), b = s.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  // A third comma lands in the bits text and fails ParseInt, so "1,2,3,4" is refused; the limits
  // are 1 to 8 channels and 8 or 16 bits.
  return ParseInt(s.substr(0, a).c_str(), rate) && ParseInt(s.substr(a + 1, b - a - 1).c_str(), channels) &&
         ParseInt(s.substr(b + 1).c_str(), bits) && rate > 0 && channels > 0 && channels <= 8 &&
         (bits == 8 || bits == 16);
}

// The codec names of an output format other than AVI.
struct CodecName {
  // Output format id, the same numbers as kFormats: 7 jex, 1 tga, 13 sgi, 14 ras, 15 pnm, 10 tiff,
  // 11 mpeg.
  int32_t format;
  const char* name;
  // The number handed to ZeloSetCodec for this name; ParseCodec also accepts it typed as a number.
  int32_t codec;
};
constexpr CodecName kCodecNames[] = {
    {7, "best", 0},    {7, "fast", 1},    {1, "none", 0},     {1, "rle", 1},        {13, "none", 0},
    {13, "rle", 1},    {14, "none", 0},   {14, "rle", 1},     {15, "binary", 0},    {15, "ascii", 1},
    {10, "none", 1},   {10, "lzw", 5},    {10, "jpeg", 7},    {10, "packbits", 32773}, {10, "deflate", 32946},
    {11, "mpeg1", 1},  {11, "mpeg2", 2}};

std::string FourCCText(int32_t code) {
  std::string text;
  // The lowest byte becomes the first character, so the bytes of an AVI compressor code read in
  // the order they are printed.
  for (int b = 0; b < 4; ++b) text += static_cast<char>((static_cast<uint32_t>(code) >> (8 * b)) & 255);
  return text;
}

// The installed AVI compressors' four-character codes.
std::vector<int32_t> AviCodecs() {
  std::vector<int32_t> codes;
  // Format 6 is AVI; the compressors are always asked for at 320x240 and 24 bits, whatever size a
  // conversion run uses.
  const int32_t count = ZeloCodecsInit(6, 320, 240, 24);
  // Entries are numbered from 1 up to the count ZeloCodecsInit returned; an entry whose details
  // cannot be read is left out rather than ending the list.
  for (int32_t i = 1; i <= count; ++i) {
    ZeloCodecInfo c;
    if (ZeloCodecsGetInfo(6, &c, i) == RES_OK) codes.push_back(c.codec);
  }
  return codes;
}

// What --codec accepts for a format, for the usage message.
std::string AcceptedCodecs(int32_t format) {
  std::string list;
  // Joins names with ", " and puts no separator before the first.
  auto add = [&](const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
  if (format == 6) {
    for (int32_t code : AviCodecs()) {
      std::string text = FourCCText(code);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      add(text);
    }
  } else {
    for (const CodecName& n : kCodecNames)
      if (n.format == format) add(n.name);
  }
  // Formats with no entry in kCodecNames and AVI with no installed compressor both get the same
  // explanatory text.
  return list.empty() ? "none: this format has no codec choice" : list;
}

// A codec by name or number. AVI compressors go by their four-character
// code, matched against the installed ones without regard to case or the
// trailing blanks of short codes ("DIB" is "DIB ").
bool ParseCodec(int32_t format, const std::string& text, int32_t& codec) {
  if (format == 6) {
    std::string want = Lower(text);
    while (!want.empty() && want.back() == ' ') want.pop_back();
    // After trimming, only 1 to 4 characters can be a four-character code, so "" and "abcde" fail
    // before the compressors are queried.
    if (want.empty() || want.size() > 4) return false;
    const std::vector<int32_t> codes = AviCodecs();
    // An exact match first: codes that differ only in case are different compressors.
    for (int32_t code : codes)
      if (FourCCText(code) == text + std::string(4 - std::min<size_t>(4, text.size()), ' ')) {
        codec = code;
        return true;
      }
    // Second pass without regard to case: "dib" reaches here when only "DIB " is installed and
    // matches it after both sides are lowercased and trimmed.
    for (int32_t code : codes) {
      std::string have = Lower(FourCCText(code));
      while (!have.empty() && have.back() == ' ') have.pop_back();
      if (have == want) {
        codec = code;
        return true;
      }
    }
    return false;
  }
  // Names are compared in lowercase, so "RLE" and "rle" both select codec 1 for TGA.
  const std::string t = Lower(text);
  for (const CodecName& n : kCodecNames)
    if (n.format == format && (t == n.name || (ParseInt(text.c_str(), codec) && codec == n.codec))) {
      codec = n.codec;
      return true;
    }
  // Formats without table entries, such as PNG, accept no codec at all.
  return false;
}

// A name relative to the current folder made absolute.
std::string AbsolutePath(const std::string& name) {
  // Absolute names and the empty name pass through unchanged; "." and ".." parts are kept as
  // written.
  if (name.empty() || name[0] == '/') return name;
  std::vector<char> cwd(PATH_MAX + 1);
  // When the current folder cannot be read, the name stays relative.
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return name;
  return std::string(cwd.data()) + "/" + name;
}

bool Exists(const std::string& name) {
  struct stat st;
  // Only regular files count: a directory of that name, a missing file or a failed stat all give
  // false.
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An output written under a temporary name in its own folder and renamed to
// its name when the run succeeded, so that a failed run never destroys a
// file of that name. Numbered still pictures (out0001.tga ...) are written
// in place: their names are made as the files are written.
struct SafeOutput {
  // name is the file the user asked for, temp the one the library writes; they are equal for
  // in-place outputs and when no name was given.
  std::string name, temp;
  void Start(const std::string& finalName, bool inPlace) {
    name = finalName;
    temp = finalName;
    if (inPlace || finalName.empty()) return;
    const size_t slash = finalName.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : finalName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
    // The temporary stays in the output's folder so the final rename never crosses file systems,
    // and the process id keeps two runs apart: "out/movie.avi" written by process 4242 becomes
    // "out/.zelo-4242-movie.avi".
    temp = folder + ".zelo-" + std::to_string(getpid()) + "-" + base;
  }
  // True when written in place, when nothing was written under the temporary name (Convert then
  // checks that the output exists), or when the rename succeeds; on POSIX the rename replaces an
  // existing file of the final name.
  bool Commit() const { return temp == name || !Exists(temp) || std::rename(temp.c_str(), name.c_str()) == 0; }
  void Discard() const {
    // In-place outputs are never removed, so a failed run leaves whatever the library wrote under
    // the final name.
    if (temp != name) std::remove(temp.c_str());
  }
  // A message of the library names the file the user gave.
  std::string Tell(std::string text) const {
    // Every occurrence is replaced; the temp != name test also keeps the loop from running
    // forever, because replacing a name with itself would be found again at once.
    for (size_t at; temp != name && (at = text.find(temp)) != std::string::npos;) text.replace(at, temp.size(), name);
    return text;
  }
};

// The files of a numbered sequence, starting with the one given: the last
// run of digits in the file name counts up while the files exist.
std::vector<std::string> SequenceFiles(const std::string& first) {
  // The given file always heads the list; its existence was not checked here, as DescribeSource
  // reads it afterwards.
  std::vector<std::string> files{first};
  const size_t slash = first.rfind('/');
  // base is where the file name starts, so digits in folder names never count: "take2/frame.bmp"
  // has no number.
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t end = first.size();
  while (end > base && !std::isdigit(static_cast<unsigned char>(first[end - 1]))) --end;
  size_t start = end;
  while (start > base && std::isdigit(static_cast<unsigned char>(first[start - 1]))) --start;
  // No digits means a single file; more than 9 digits are not counted, which keeps the counter
  // below 10^9 so it fits a long even where long is 32 bits.
  if (start == end || end - start > 9) return files;
  const std::string prefix = first.substr(0, start), suffix = first.substr(end);
  const int width = static_cast<int>(end - start);
  // The counter starts at the given file's number: "0009" gives 9.
  long n = std::strtol(first.substr(start, end - start).c_str(), nullptr, 10);
  for (;;) {
    char digits[32];
    // The number keeps the original width with zero padding, 9 becoming "0010"; past the width it
    // grows, so "9999" is followed by "10000".
    std::snprintf(digits, sizeof digits, "%0*ld", width, ++n);
    const std::string name = prefix + digits + suffix;
    // The first missing number ends the sequence, so a gap in the numbering stops the list there.
    if (!Exists(name)) break;
    files.push_back(name);
  }
  return files;
}

// --- convert ------------------------------------------------------------------------------

volatile sig_atomic_t g_interrupted = 0;
// The handler only sets a flag of type sig_atomic_t, which is all a signal handler may do
// portably; the library callbacks poll the flag and call ZeloAbort.
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// State shared between Convert and the library callbacks, which receive only the record and a
// block number.
struct Run {
  std::vector<std::string> video;  // one file per block
  std::vector<std::string> audio;
  // Returned by SourceError for a source that cannot be read; --on-error chooses it and it starts
  // as STOP.
  int32_t answer = ZELO_ANSWER_STOP;
  bool progress = false;
  // Sums of the sources' frame and sample counts, filled in by Convert before the run and used as
  // the denominators of the progress bar.
  int64_t totalFrames = 0;
  int64_t totalSamples = 0;
  double audioRate = 0;
  int failedSources = 0;
  int damagedSources = 0;  // pictures read from damaged files
  bool strict = false;     // --strict: a damaged file fails like an unreadable one
  // Set by SourceError when a failed source ends the run; Convert then treats the run as failed
  // even if the library reports success.
  bool stopped = false;
  // Length of the progress line last printed, so that it can be blanked out or overwritten
  // cleanly.
  int lastWidth = 0;
};

// A single global instance, because the callbacks have no other way to reach the run's settings.
Run g_run;

// The library asks for block numbers in turn; block n gets the n-th video file, and any number
// outside the list tells it the sources are finished.
void ZELO_CALL VideoSource(ZeloRec* rec, int32_t block) {
  // Each request first polls the interrupt flag, so a Ctrl-C is noticed at the next source at the
  // latest.
  if (g_interrupted) ZeloAbort(rec);
  if (block >= 0 && static_cast<size_t>(block) < g_run.video.size())
    ZeloSrcSetFile(rec, g_run.video[static_cast<size_t>(block)].c_str());
  else
    ZeloSrcFinished(rec);
}

void ZELO_CALL AudioSource(ZeloRec* rec, int32_t block) {
  if (g_interrupted) ZeloAbort(rec);
  if (block >= 0 && static_cast<size_t>(block) < g_run.audio.size())
    ZeloSrcSetFile(rec, g_run.audio[static_cast<size_t>(block)].c_str());
  else
    ZeloSrcFinished(rec);
}

void ClearProgressLine() {
  // Blanks the whole width of the last line and returns to column 0, so the next message starts on
  // a clean line; it does nothing when no progress line was printed.
  if (g_run.lastWidth > 0) std::fprintf(stderr, "\r%*s\r", g_run.lastWidth, "");
  g_run.lastWidth = 0;
}

void ZELO_CALL Progress(ZeloRec* rec, int32_t state, int32_t frames, int32_t samples) {
  // Progress is polled often, so this is where an interrupt usually reaches the library.
  if (g_interrupted) {
    ZeloAbort(rec);
    return;
  }
  // Only the palette pass (for 8-bit output) and the saving pass are drawn; other states and
  // disabled progress print nothing.
  if (!g_run.progress || (state != ZELO_STATE_PALETTE && state != ZELO_STATE_SAVING)) return;
  const double elapsed = ZeloGetElapsedTime(rec);
  double fraction = 0;
  // Frames measure progress whenever there are video frames; a sound-only run falls back to
  // samples, and with neither total the fraction stays 0.
  if (g_run.totalFrames > 0)
    fraction = static_cast<double>(frames) / static_cast<double>(g_run.totalFrames);
  else if (g_run.totalSamples > 0)
    fraction = static_cast<double>(samples) / static_cast<double>(g_run.totalSamples);
  // The fraction is clamped so the bar never overfills when the counts pass the totals measured
  // before the run.
  if (fraction > 1) fraction = 1;
  // A 24-cell bar: at fraction 0.5, 12 cells are '#' and 12 are '-'.
  const int bar = 24, filled = static_cast<int>(fraction * bar);
  std::string line = state == ZELO_STATE_PALETTE ? "palette " : "";
  line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '-') + "] ";
  char part[160];
  std::snprintf(part, sizeof part, "%d/%lld frames", frames, static_cast<long long>(g_run.totalFrames));
  line += part;
  if (g_run.totalSamples > 0) {
    std::snprintf(part, sizeof part, ", %d/%lld samples", samples,
                  static_cast<long long>(g_run.totalSamples));
    line += part;
  }
  line += ", " + TimeText(elapsed) + " elapsed";
  // The remaining time scales the elapsed time by the part still to do: 10 s elapsed at 0.25 gives
  // 10 * 0.75 / 0.25 = 30 s; below 0.001 the estimate is left out, which also avoids a division by
  // zero.
  if (fraction > 0.001) line += ", " + TimeText(elapsed * (1 - fraction) / fraction) + " left";
  // The line starts with a carriage return so that each update overwrites the previous one on a
  // terminal.
  std::fprintf(stderr, "\r%s", line.c_str());
  // A shorter line is padded with blanks so the tail of a longer previous line does not remain
  // visible.
  if (static_cast<int>(line.size()) < g_run.lastWidth)
    std::fprintf(stderr, "%*s", g_run.lastWidth - static_cast<int>(line.size()), "");
  g_run.lastWidth = static_cast<int>(line.size());
  std::fflush(stderr);
}

void ZELO_CALL SourceError(ZeloRec*, const char* fileName, int32_t* answer) {
  // The progress line is cleared first so the warning or error starts on its own line.
  ClearProgressLine();
  ErrorInfo e;
  const std::string message = LastMessage(&e);
  // A picture read from a damaged file: the call succeeded and tells why.
  if (e.Result == RES_OK) {
    std::fprintf(stderr, "%s: warning: %s: %s\n", g_program, fileName, message.c_str());
    g_run.damagedSources++;
    if (!g_run.strict) {
      *answer = ZELO_ANSWER_CONTINUE;
      return;
    }
  }
  // The label is picked by using the answer value as an index, so the order of these texts must
  // follow the values of the ZELO_ANSWER_* constants.
  static const char* kWhat[] = {"going on", "stopping", "stopping", "retrying", "skipped"};
  std::fprintf(stderr, "%s: cannot read %s: %s (%s)\n", g_program, fileName, message.c_str(),
               kWhat[g_run.answer]);
  g_run.failedSources++;
  // Both stop and keep mark the run as stopped; Convert later tells them apart by the answer value
  // to decide whether the output is kept.
  if (g_run.answer == ZELO_ANSWER_STOP || g_run.answer == ZELO_ANSWER_ABORT) g_run.stopped = true;
  *answer = g_run.answer;
}

// Describes a source before the run; false (with the message printed) when
// it cannot be read or holds no pictures (video) or no sound (audio).
bool DescribeSource(const std::string& file, ZeloFileInfo& fi, bool video) {
  // The third argument is false so that each file is described alone; Convert expands numbered
  // sequences itself through SequenceFiles.
  ZeloGetFileInfo(file.c_str(), &fi, ZELO_FALSE);
  ErrorInfo e;
  const std::string message = LastMessage(&e);
  // The outcome is read from the library's last-error record rather than from a return value.
  if (e.Result != RES_OK) {
    Fail("%s: %s", file, message);
    return false;
  }
  if (video ? !fi.hasPictures : !fi.hasSound) {
    Fail("%s: holds no %s", file, video ? "pictures" : "sound");
    return false;
  }
  return true;
}

// Convert's --help splits this text at the "  -h, --help" line to insert the caption options, so
// that line must stay in the text.
const char kConvertHelp[] =
    "usage: zelo convert [options] -o OUTPUT INPUT...\n"
    "\n"
    "Converts pictures, movies and sound. Each INPUT is one video source: a still\n"
    "picture, a movie, or with --sequence the first file of a numbered sequence\n"
    "(frame0001.bmp, frame0002.bmp, ...). The OUTPUT's extension chooses its format\n"
    "(see zelo formats); a still-picture OUTPUT whose name holds a number\n"
    "(out0001.tga) becomes a numbered sequence of files.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE       the output file (required)\n"
    "      --audio FILE        a sound source (repeatable; played one after another)\n"
    "      --audio-out FILE    write the sound to its own file instead of OUTPUT\n"
    "  -y, --overwrite         replace an existing OUTPUT (the default, as cp, sox and\n"
    "                          ImageMagick do); it is replaced only when the run succeeds,\n"
    "                          or by what was written when it is interrupted (Ctrl-C)\n"
    "  -n, --no-overwrite      refuse to replace an existing OUTPUT\n"
    "      --sequence          each INPUT starts a numbered sequence\n"
    "  -r, --rate FPS          output frames per second (default 30)\n"
    "      --no-keep-duration  write every source picture once, whatever its rate\n"
    "  -s, --size WxH          output size (default: each picture keeps its own)\n"
    "  -d, --depth BITS        8, 15, 16, 24 or 32 bits per pixel (default 24;\n"
    "                          8 builds an optimised palette in a first pass)\n"
    "      --dither            dither when reducing to 8 bits\n"
    "      --compat            sizes to multiples of 16 and a depth the codec takes\n"
    "  -c, --codec CODEC       the output's codec: a number, an AVI four-character\n"
    "                          code (MJPG, cvid, FFV1 ...) or a name (JEX best|fast,\n"
    "                          TGA/SGI/RAS rle|none, PNM binary|ascii, TIFF\n"
    "                          none|lzw|jpeg|packbits|deflate, MPEG mpeg1|mpeg2);\n"
    "                          see zelo codecs FORMAT\n"
    "  -q, --quality N         codec quality 0..100 (AVI, JPEG)\n"
    "  -k, --key-frames N      every N-th frame a key frame (AVI, JEX)\n"
    "      --data-rate N       AVI: kilobytes per second; MPEG: kilobits per second / 8\n"
    "      --audio-format R,C,B  output sound: rate, channels, 8 or 16 bits\n"
    "                          (default 44100,2,16)\n"
    "      --tag ID=TEXT       an AVI information chunk (ICMT=..., INAM=...; up to 16)\n"
    "      --on-error MODE     a source that fails to read: stop (delete the output,\n"
    "                          the default), keep (stop, keep what was written),\n"
    "                          skip (go on with the next source), continue\n"
    "      --strict            a damaged source (data ending early) fails like one\n"
    "                          that cannot be read (see --on-error); without it a\n"
    "                          warning is printed and the run goes on\n"
    "      --progress          show progress even when stderr is not a terminal\n"
    "      --quiet             no progress and no summary\n"
    "      --trace FILE        write the library's trace log\n"
    "  -h, --help              this help\n"
    "\n"
    "Ctrl-C stops the conversion and keeps what was written.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage, 130 interrupted.\n";

// Parses the options, checks every source and setting before anything is written, configures one
// conversion record, runs it with temporary outputs, and then renames, keeps or deletes the
// outputs according to how the run ended.
int Convert(int argc, char** argv) {
  std::string output, audioOut, trace;
  // -y and -n may both appear; the last one given wins.
  int overwrite = 1;  // 1 overwrite (-y, the default), 0 refuse (-n)
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, std::string>> tags;
  bool sequence = false, keepDuration = true, dither = false, compat = false, quiet = false;
  bool forceProgress = false;
  // Zero means no --rate; the -1 values mean the option was not given, and aRate 0 leaves the
  // library's sound format in place.
  double rate = 0;
  int32_t width = 0, height = 0, depth = 0, quality = -1, keyFrames = -1, dataRate = -1;
  int32_t aRate = 0, aChannels = 0, aBits = 0;
  std::string codecText;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as the option's value and advances i past it; at the end of argv
    // it prints the message and returns nullptr, which callers turn into a usage exit.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Fail("option %s needs a value", a);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "-h" || a == "--help") {
      // The caption's options go before the help line.
      const char* helpLine = std::strstr(kConvertHelp, "  -h, --help");
      // Prints everything before the help line, then the caption options, then the help line and
      // the rest.
      std::fwrite(kConvertHelp, 1, size_t(helpLine - kConvertHelp), stdout);
      std::fputs(caption::kHelp, stdout);
      std::fputs(helpLine, stdout);
      return kExitOk;
    } else if (a == "-o" || a == "--output") {
      if (!(v = value())) return kExitUsage;
      output = v;
    } else if (a == "--audio") {
      if (!(v = value())) return kExitUsage;
      g_run.audio.push_back(v);
    } else if (a == "--audio-out") {
      if (!(v = value())) return kExitUsage;
      audioOut = v;
    } else if (a == "--sequence") {
      sequence = true;
    } else if (a == "-r" || a == "--rate") {
      if (!(v = value())) return kExitUsage;
      // Rates must lie in (0, 1000]; "0" and "-5" are refused here, before any file is touched.
      if (!ParseReal(v, rate) || rate <= 0 || rate > 1000) {
        Fail("bad frame rate: %s", v);
        return kExitUsage;
      }
    } else if (a == "--no-keep-duration") {
      keepDuration = false;
    } else if (a == "-s" || a == "--size") {
      if (!(v = value())) return kExitUsage;
      // Each side must be 4 to 4096 pixels.
      if (!ParseSize(v, width, height) || width < 4 || height < 4 || width > 4096 || height > 4096) {
        Fail("bad size: %s (WIDTHxHEIGHT, 4 to 4096 each)", v);
        return kExitUsage;
      }
    } else if (a == "-d" || a == "--depth") {
      if (!(v = value())) return kExitUsage;
      if (!ParseInt(v, depth) || (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)) {
        Fail("bad depth: %s (8, 15, 16, 24 or 32)", v);
        return kExitUsage;
      }
    } else if (a == "--dither") {
      dither = true;
    } else if (a == "--compat") {
      compat = true;
    } else if (a == "-c" || a == "--codec") {
      if (!(v = value())) return kExitUsage;
      codecText = v;
    } else if (a == "-q" || a == "--quality" || a == "-k" || a == "--key-frames" || a == "--data-rate") {
      if (!(v = value())) return kExitUsage;
      int32_t n;
      const bool isQuality = a == "-q" || a == "--quality";
      if (!ParseInt(v, n) || n < 0 || (isQuality && n > 100)) {
        Fail("bad value for %s: %s (%s)", a, v, isQuality ? "0 to 100" : "0 or more");
        return kExitUsage;
      }
      (a == "-q" || a == "--quality" ? quality : a == "--data-rate" ? dataRate : keyFrames) = n;
    } else if (a == "--audio-format") {
      if (!(v = value())) return kExitUsage;
      if (!ParseAudioFormat(v, aRate, aChannels, aBits)) {
        Fail("bad audio format: %s (RATE,CHANNELS,BITS such as 44100,2,16)", v);
        return kExitUsage;
      }
    } else if (a == "--tag") {
      if (!(v = value())) return kExitUsage;
      const char* eq = std::strchr(v, '=');
      // The id must be exactly four characters before the '=', and the text after it must not be
      // empty: "ICMT=hello" passes, "ICM=x" and "ICMT=" do not.
      if (eq == nullptr || eq - v != 4 || eq[1] == '\0') {
        Fail("bad tag: %s (a four-character id, = and a text, such as ICMT=hello)", v);
        return kExitUsage;
      }
      tags.emplace_back(std::string(v, 4), eq + 1);
    } else if (a == "--on-error") {
      if (!(v = value())) return kExitUsage;
      const std::string m = v;
      if (m == "stop") g_run.answer = ZELO_ANSWER_STOP;
      else if (m == "keep") g_run.answer = ZELO_ANSWER_ABORT;
      else if (m == "skip") g_run.answer = ZELO_ANSWER_SKIP;
      else if (m == "continue") g_run.answer = ZELO_ANSWER_CONTINUE;
      else {
        Fail("bad --on-error mode: %s (stop, keep, skip or continue)", v);
        return kExitUsage;
      }
    } else if (a == "-y" || a == "--overwrite") {
      overwrite = 1;
    } else if (a == "-n" || a == "--no-overwrite") {
      overwrite = 0;
    } else if (a == "--progress") {
      forceProgress = true;
    } else if (a == "--strict") {
      g_run.strict = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--trace") {
      if (!(v = value())) return kExitUsage;
      trace = AbsolutePath(v);  // the library puts relative names beside itself
    } else if (caption::Takes(a)) {
      if (!(v = value()) || !caption::Set(a, v)) return kExitUsage;
    } else if (a.size() > 1 && a[0] == '-') {
      Fail("unknown option: %s (see zelo convert --help)", a);
      return kExitUsage;
    } else {
      inputs.push_back(a);
    }
  }
  if (output.empty()) {
    Fail("no output file (-o OUTPUT); see zelo convert --help");
    return kExitUsage;
  }
  if (inputs.empty() && g_run.audio.empty()) {
    Fail("no input files; see zelo convert --help");
    return kExitUsage;
  }
  // The output's format is whatever the library derives from the name; the table is consulted
  // afterwards only for its sound flag and name.
  const int32_t format = ZeloGetFileFmtID(output.c_str());
  if (format == UNDEF) {
    Fail("%s: no writable format has this extension (see zelo formats)", output);
    return kExitFailed;
  }
  const Format* outFormat = FormatById(format);
  std::string audioName;
  // Sound goes to --audio-out when given, otherwise into the output itself if its format can hold
  // sound; any other combination is a usage error.
  if (!g_run.audio.empty()) {
    if (!audioOut.empty()) {
      audioName = audioOut;
    } else if (outFormat != nullptr && outFormat->sound) {
      audioName = output;  // the sound goes into the output file
    } else {
      Fail("%s takes no sound: name a sound file with --audio-out", output);
      return kExitUsage;
    }
  }
  if (!audioOut.empty() && g_run.audio.empty()) {
    Fail("--audio-out without --audio");
    return kExitUsage;
  }
  int32_t codec = 0;
  // The codec text is checked against the output format before any source is read.
  if (!codecText.empty() && !ParseCodec(format, codecText, codec)) {
    Fail("unknown codec %s for %s; accepted: %s (see zelo codecs %s)", codecText, output, AcceptedCodecs(format),
         outFormat != nullptr ? outFormat->name : "");
    return kExitUsage;
  }

  // With -n both the output and the separate sound file are checked; an empty --audio-out is
  // skipped.
  if (overwrite == 0)
    for (const std::string& name : {output, audioOut})
      if (!name.empty() && Exists(name)) {
        Fail("%s exists; not replaced (-n)", name);
        return kExitFailed;
      }

  // Every source must be readable before anything is written; their sizes
  // give the progress its totals.
  for (const std::string& in : inputs) {
    // With --sequence one INPUT can stand for many files, each described and queued as its own
    // block.
    const std::vector<std::string> files = sequence ? SequenceFiles(in) : std::vector<std::string>{in};
    for (const std::string& f : files) {
      ZeloFileInfo fi;
      if (!DescribeSource(f, fi, true)) return kExitFailed;
      // The frame counts add up to the denominator that the progress bar uses.
      g_run.totalFrames += fi.frames;
      g_run.video.push_back(f);
    }
  }
  for (const std::string& f : g_run.audio) {
    ZeloFileInfo fi;
    if (!DescribeSource(f, fi, false)) return kExitFailed;
    // Sound sources are not queued here; g_run.audio already holds them from parsing.
    g_run.totalSamples += fi.sampleFrames;
  }

  // The trace log is started before the record is allocated and stopped only after it is freed, so
  // the whole run is logged.
  if (!trace.empty()) ZeloLogStart(trace.c_str(), ZELO_TRUE);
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
  // Outputs go to temporary names until the run has succeeded.
  const bool still = outFormat != nullptr && !outFormat->sound && format != 5;
  SafeOutput video, sound;
  // Numbered stills make their names as they are written, and a FLIC
  // writer picks its own extension by the picture size: both in place.
  video.Start(output, (still && std::any_of(output.begin(), output.end(), ::isdigit)) || format == 5);
  sound.Start(audioOut, false);
  // Sound written into the output itself goes to the video's temporary name, a separate sound file
  // to its own, and no sound to "".
  const std::string soundTarget = audioOut.empty() ? (audioName.empty() ? "" : video.temp) : sound.temp;
  bool ok = check(ZeloSetOutputFile(rec, video.temp.c_str(), soundTarget.c_str()), "output file");
  // An explicit rate also carries the keep-duration choice; with no --rate but --no-keep-duration,
  // 30 fps is set so the flag still reaches the library, and with neither the library's own
  // default stays.
  if (ok && rate > 0) ok = check(ZeloSetFrameRate(rec, rate, keepDuration ? ZELO_TRUE : ZELO_FALSE), "frame rate");
  if (ok && rate <= 0 && !keepDuration) ok = check(ZeloSetFrameRate(rec, 30.0, ZELO_FALSE), "frame rate");
  if (ok && width > 0) ok = check(ZeloSetResolution(rec, width, height), "size");
  if (ok && depth > 0) ok = check(ZeloSetBpp(rec, depth), "depth");
  if (ok && dither) ok = check(ZeloEnableDithering(rec, ZELO_TRUE), "dithering");
  if (ok && compat) ok = check(ZeloForceCompatibility(rec, ZELO_TRUE), "compatibility");
  if (ok && aRate > 0) ok = check(ZeloSetAudioFormat(rec, aRate, aChannels, aBits), "audio format");
  if (ok && !codecText.empty()) {
    // MPEG-2 has to be enabled before the codec is set, otherwise selecting codec 2 for MPEG would
    // fail.
    if (format == 11 && codec == 2) ZeloEnableMPEG2();
    ok = check(ZeloSetCodec(rec, format, codec), "codec");
  }
  if (ok && quality >= 0) ok = check(ZeloSetQuality(rec, format, quality), "quality");
  if (ok && keyFrames >= 0) ok = check(ZeloSetKeyFrameRate(rec, format, keyFrames), "key frames");
  if (ok && dataRate >= 0) ok = check(ZeloSetDataRate(rec, format, dataRate), "data rate");
  for (const auto& t : tags)
    if (ok) ok = check(ZeloAviAddCustomInfo(rec, t.first.c_str(), t.second.c_str()), "tag");
  // Sources are assigned only when there are files for them, so a sound-only run has no video
  // source and the reverse.
  if (ok && !g_run.video.empty()) ok = check(ZeloAssignVideoSource(rec, VideoSource), "video source");
  if (ok && !g_run.audio.empty()) ok = check(ZeloAssignAudioSource(rec, AudioSource), "audio source");
  if (ok) ok = check(ZeloAssignProgress(rec, Progress), "progress");
  if (ok) ok = check(ZeloAssignError(rec, SourceError), "error routine");
  if (ok && caption::Wanted()) ok = caption::Assign(rec);
  // On any setup failure the caption state is released and the record freed before returning.
  if (!ok) {
    caption::Done();
    ZeloFree(rec);
    return kExitFailed;
  }

  // Progress appears on a terminal or with --progress, never with --quiet.
  g_run.progress = !quiet && (forceProgress || isatty(STDERR_FILENO));
  struct sigaction sa;
  // The handler is installed only now, so during parsing and source checks Ctrl-C still ends the
  // process the default way; no SA_RESTART is set.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const int32_t result = ZeloConvert(rec);
  ErrorInfo outcome;
  // The message is read at once, before ZeloFree and the other calls that follow can replace the
  // last error.
  const std::string message = LastMessage(&outcome);
  // The elapsed time is read while the record still exists, for the summary line.
  const double seconds = ZeloGetElapsedTime(rec);
  ZeloFree(rec);
  caption::Done();
  if (!trace.empty()) ZeloLogStop();
  ClearProgressLine();

  // An interrupted run keeps what was written under the final names, replacing any earlier file of
  // those names.
  if (result == RES_ABORTED || g_interrupted) {
    // What was written stays, under the name asked for.
    video.Commit();
    sound.Commit();
    Fail("interrupted; %s keeps what was written", output);
    return kExitInterrupted;
  }
  if (result != RES_OK || g_run.stopped) {
    // "keep": the run stopped at a failed source and keeps what it wrote.
    const bool keep = result == RES_OK && g_run.answer == ZELO_ANSWER_ABORT;
    // The conditional needs both branches to have type void, hence the cast around Commit.
    for (const SafeOutput* o : {&video, &sound}) keep ? (void)o->Commit() : o->Discard();
    if (result != RES_OK)
      Fail("%s: %s", output, video.Tell(sound.Tell(message)));
    else
      Fail("stopped at a source that could not be read%s",
           g_run.answer == ZELO_ANSWER_STOP ? "; nothing written" : "");
    return kExitFailed;
  }
  // Reached only with --on-error skip or continue, because with --strict a damaged source under
  // stop or keep already ended the run in the branch above.
  if (g_run.strict && g_run.damagedSources > 0) {
    // A failed run: an existing file of the output's name stays as it was.
    video.Discard();
    sound.Discard();
    Fail("%s: %s damaged (--strict)", output,
         g_run.damagedSources == 1 ? std::string("a source was") : std::to_string(g_run.damagedSources) + " sources were");
    return kExitFailed;
  }
  // errno still holds the reason for the failed rename when strerror reads it.
  if (!video.Commit() || !sound.Commit()) {
    Fail("%s: cannot rename the finished output into place: %s", output, std::strerror(errno));
    video.Discard();
    sound.Discard();
    return kExitFailed;
  }
  // A FLIC is written as .fli at 320 x 200 and as .flc at other sizes,
  // whichever extension the name had.
  if (format == 5 && !Exists(output)) {
    const std::string base = output.substr(0, output.find_last_of('.'));
    for (const char* ext : {".fli", ".flc"})
      if (Exists(base + ext)) output = base + ext;
  }
  // Only a file that is there afterwards was written.
  if (!Exists(output)) {
    Fail("%s: nothing was written", output);
    return kExitFailed;
  }
  if (!audioOut.empty() && !Exists(audioOut)) {
    Fail("%s: no sound was written", audioOut);
    return kExitFailed;
  }
  if (!quiet) {
    std::fprintf(stderr, "%s: wrote %s in %s", g_program, output.c_str(), TimeText(seconds).c_str());
    if (!audioOut.empty()) std::fprintf(stderr, " and %s", audioOut.c_str());
    // Sources skipped or passed over under skip or continue are counted in the summary.
    if (g_run.failedSources > 0) std::fprintf(stderr, " (%d sources could not be read)", g_run.failedSources);
    std::fputc('\n', stderr);
  }
  return kExitOk;
}

// --- info ---------------------------------------------------------------------------------

std::string JsonText(const char* s) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", *p);
      out += buf;
    } else {
      // Bytes from 0x80 upward pass through unchanged, so the output is valid JSON only when the
      // text is valid UTF-8.
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

std::string Real(double v, int decimals) {
  char buf[64];
  // Fixed decimals: Real(29.97, 3) gives "29.970" and Real(22050.0, 0) gives "22050".
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

const char kInfoHelp[] =
    "usage: zelo info [--json] [--sequence] FILE...\n"
    "\n"
    "Describes each FILE: format, frames, size, depth, frame rate, compression,\n"
    "sound and duration, as `key: value` lines (a blank line between files), or\n"
    "with --json as one JSON object per file (an array for more than one file).\n"
    "--sequence sums up the numbered sequence that starts with each FILE.\n"
    "Exit status: 0 all described, 1 some file could not be described, 2 bad usage.\n";

// Describes each file in order; a file that cannot be described is reported and skipped, and the
// others are still printed.
int Info(int argc, char** argv) {
  bool json = false, sequence = false;
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kInfoHelp, stdout);
      return kExitOk;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--sequence") {
      sequence = true;
    } else if (a.size() > 1 && a[0] == '-') {
      Fail("unknown option: %s (see zelo info --help)", a);
      return kExitUsage;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    Fail("no files; see zelo info --help");
    return kExitUsage;
  }
  int status = kExitOk;
  std::vector<std::string> objects;
  bool first = true;
  for (const std::string& f : files) {
    ZeloFileInfo fi;
    // --sequence asks the library to describe the numbered sequence that starts with the file,
    // rather than the file alone.
    ZeloGetFileInfo(f.c_str(), &fi, sequence ? ZELO_TRUE : ZELO_FALSE);
    ErrorInfo e;
    const std::string message = LastMessage(&e);
    if (e.Result != RES_OK) {
      Fail("%s: %s", f, message);
      status = kExitFailed;
      continue;
    }
    // Copies: the record is packed, its doubles may be misaligned for a reference.
    const double videoDuration = fi.videoDuration, soundDuration = fi.soundDuration;
    // The duration reported is the longer of the picture and sound parts.
    const double duration = std::max(videoDuration, soundDuration);
    // number marks values written bare in JSON; the others are quoted and escaped through
    // JsonText.
    const struct {
      const char* key;
      std::string text;
      bool number;
    } rows[] = {
        {"file", f, false},
        {"format", fi.description, false},
        {"frames", std::to_string(fi.frames), true},
        {"width", std::to_string(fi.width), true},
        {"height", std::to_string(fi.height), true},
        {"bits per pixel", std::to_string(fi.bpp), true},
        {"frame rate", Real(fi.frameRate, 3), true},
        {"video compression", fi.hasPictures ? fi.videoCompression : "", false},
        {"sample frames", std::to_string(fi.sampleFrames), true},
        {"sample rate", Real(fi.pcmRate, 0), true},
        {"channels", std::to_string(fi.pcmChannels), true},
        {"bits per sample", std::to_string(fi.pcmBits), true},
        {"audio compression", fi.hasSound ? fi.audioCompression : "", false},
        {"duration", Real(duration, 3), true},
        {"size", Real(fi.totalSize, 0), true},
    };
    if (json) {
      std::string o = "{";
      for (const auto& r : rows) {
        if (o.size() > 1) o += ", ";
        std::string key = r.key;
        for (char& c : key)
          if (c == ' ') c = '_';
        o += "\"" + key + "\": " + (r.number ? r.text : JsonText(r.text.c_str()));
      }
      objects.push_back(o + "}");
    } else {
      // A blank line separates files in text mode; because first is set only after a file
      // succeeds, a failed first file does not cause a leading blank line.
      if (!first) std::fputc('\n', stdout);
      for (const auto& r : rows) std::printf("%s: %s\n", r.key, r.text.c_str());
    }
    first = false;
  }
  if (json && !objects.empty()) {
    // A single file on the command line prints a bare object; several print an array, even when
    // only one of them could be described.
    if (files.size() == 1) {
      std::printf("%s\n", objects[0].c_str());
    } else {
      std::printf("[\n");
      for (size_t i = 0; i < objects.size(); ++i)
        std::printf("  %s%s\n", objects[i].c_str(), i + 1 < objects.size() ? "," : "");
      std::printf("]\n");
    }
  }
  return status;
}

// --- formats and codecs -------------------------------------------------------------------

int Formats(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    // The first argument decides: help prints the usage, anything else is a usage error.
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs("usage: zelo formats\n\nLists the file formats: id, name, whether the library "
                 "reads and writes them,\nthe extensions it reads and the one that selects the "
                 "writer.\n", stdout);
      return kExitOk;
    }
    Fail("unexpected argument: %s (see zelo formats --help)", argv[i]);
    return kExitUsage;
  }
  // Column headings matching the widths of the rows printed below.
  std::printf("%-3s %-5s %-4s %-5s %-7s %s\n", "id", "name", "read", "write", "writes", "reads");
  for (const Format& f : kFormats) {
    // The writer is the library's answer for the extension, not this table's.
    const bool writes = f.writeExt[0] != '\0' &&
                        ZeloGetFileFmtID((std::string("x") + f.writeExt).c_str()) == f.id;
    const bool reads = f.readExts[0] != '\0';
    std::printf("%-3d %-5s %-4s %-5s %-7s %s  (%s)\n", f.id, f.name, reads ? "yes" : "no", writes ? "yes" : "no",
                writes ? f.writeExt : "-", reads ? f.readExts : "-", f.what);
  }
  return kExitOk;
}

void PrintCodecs(const Format& f, int32_t width, int32_t height, int32_t depth) {
  // The picture size and depth matter for AVI, where they limit which installed compressors are
  // listed.
  const int32_t count = ZeloCodecsInit(f.id, width, height, depth);
  std::printf("%s (%d):\n", f.name, f.id);
  if (count <= 0) {
    std::printf("  no codec choice\n");
    return;
  }
  for (int32_t i = 1; i <= count; ++i) {
    ZeloCodecInfo c;
    if (ZeloCodecsGetInfo(f.id, &c, i) != RES_OK) continue;
    std::string code;
    // AVI compressors are shown by their four-character code, the others by the number --codec
    // accepts.
    if (f.id == 6) {
      for (int b = 0; b < 4; ++b) code += static_cast<char>((static_cast<uint32_t>(c.codec) >> (8 * b)) & 255);
    } else {
      code = std::to_string(c.codec);
    }
    std::printf("  %-6s %s", code.c_str(), c.description);
    // Each adjustable setting is printed with the range and default the library reports for it.
    if (c.qualityAdjustable) std::printf("; quality %d..%d (default %d)", c.qualityMin, c.qualityMax, c.qualityDefault);
    if (c.keyFrameRateAdjustable) std::printf("; key frames every %d", c.keyFrameRateDefault);
    if (c.dataRateAdjustable) std::printf("; data rate %d..%d (default %d)", c.dataRateMin, c.dataRateMax, c.dataRateDefault);
    if (c.levelMax > 0) std::printf("; levels %d..%d", c.levelMin, c.levelMax);
    std::printf("\n");
  }
}

int Codecs(int argc, char** argv) {
  // The defaults match the size and depth used by AviCodecs, so the codes listed here are the ones
  // convert accepts.
  int32_t width = 320, height = 240, depth = 24;
  std::vector<const Format*> formats;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs("usage: zelo codecs [--size WxH] [--depth BITS] [FORMAT...]\n\n"
                 "Lists the codecs each output FORMAT (name, extension or id; all writable\n"
                 "formats when none is named) offers, with their number or four-character\n"
                 "code for zelo convert --codec. AVI lists the installed compressors that\n"
                 "take pictures of the given size and depth (default 320x240, 24 bits).\n", stdout);
      return kExitOk;
    } else if (a == "-s" || a == "--size") {
      if (i + 1 >= argc || !ParseSize(argv[++i], width, height)) {
        Fail("bad size (WIDTHxHEIGHT)");
        return kExitUsage;
      }
    } else if (a == "-d" || a == "--depth") {
      // Any whole number is accepted as the depth; the library decides which compressors take it.
      if (i + 1 >= argc || !ParseInt(argv[++i], depth)) {
        Fail("bad depth");
        return kExitUsage;
      }
    } else {
      // Every remaining argument names a format; one unknown word ends the command with a usage
      // error.
      const Format* f = FormatByWord(a);
      if (f == nullptr) {
        Fail("unknown format: %s (see zelo formats)", a);
        return kExitUsage;
      }
      formats.push_back(f);
    }
  }
  // With no format named, every table entry with a writer extension is listed.
  if (formats.empty())
    for (const Format& f : kFormats)
      if (f.writeExt[0] != '\0') formats.push_back(&f);
  for (const Format* f : formats) PrintCodecs(*f, width, height, depth);
  return kExitOk;
}

// --- file lists and quick convert ----------------------------------------------------

const char kListHelp[] =
    "usage: zelo list [--pictures|--sound|--any] [--json] PATTERN...\n"
    "\n"
    "Lists the files that wildcard PATTERNs name (\"frames/*.bmp\"; several patterns\n"
    "in one argument are separated by \";\"), each pattern's files sorted by name,\n"
    "then what they hold together: frames, largest picture and depth, highest\n"
    "frame rate, sample frames and the richest sound format. By default every\n"
    "file the library can read is listed; --pictures keeps files with pictures,\n"
    "--sound files with sound, --any every file without looking into it.\n"
    "Quote the patterns so that the shell leaves them alone.\n";

int List(int argc, char** argv) {
  // The filter passed to ZeloListAdd for every pattern; 0 unless an option is given, and the last
  // such option wins.
  int32_t filter = 0;
  bool json = false;
  std::vector<std::string> patterns;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kListHelp, stdout);
      return kExitOk;
    } else if (a == "--pictures") {
      filter = 8;
    } else if (a == "--sound") {
      filter = 16;
    } else if (a == "--any") {
      filter = LIST_ANY;
    } else if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      Fail("unknown option: %s (see zelo list --help)", a);
      return kExitUsage;
    } else {
      patterns.push_back(a);
    }
  }
  if (patterns.empty()) {
    Fail("no patterns; see zelo list --help");
    return kExitUsage;
  }
  ZeloList* list = ZeloListAlloc();
  if (list == nullptr) {
    Fail("%s", LastMessage());
    return kExitFailed;
  }
  // Every pattern is added with the same filter, so the file list and the totals cover all
  // patterns together.
  for (const std::string& p : patterns) ZeloListAdd(list, p.c_str(), filter);
  const int32_t count = ZeloListGetFileCount(list);
  int32_t width = 0, height = 0, bpp = 0, rate = 0, channels = 0, bits = 0;
  // The totals are read from the list before it is freed below.
  ZeloListGetMaxRes(list, &width, &height, &bpp);
  ZeloListGetAudioFormat(list, &rate, &channels, &bits);
  const int32_t frames = ZeloListGetFrameCount(list), samples = ZeloListGetSampleCount(list);
  std::vector<std::string> names;
  // Each name is read into a buffer of PATH_MAX + 1 bytes and copied into names before the next
  // one is read.
  std::vector<char> name(PATH_MAX + 1);
  for (int32_t i = 0; i < count; ++i) {
    ZeloListGetName(list, i, name.data());
    names.push_back(name.data());
  }
  // The list is freed before printing, since everything needed has been copied.
  ZeloListFree(list);
  if (json) {
    std::printf("{\"files\": [");
    for (size_t i = 0; i < names.size(); ++i) std::printf("%s%s", i ? ", " : "", JsonText(names[i].c_str()).c_str());
    // The JSON keys follow the same underscore spelling that Info uses.
    std::printf("], \"frames\": %d, \"width\": %d, \"height\": %d, \"bits_per_pixel\": %d, "
                "\"sample_frames\": %d, \"sample_rate\": %d, \"channels\": %d, \"bits_per_sample\": %d}\n",
                frames, width, height, bpp, samples, rate, channels, bits);
  } else {
    for (const std::string& n : names) std::printf("%s\n", n.c_str());
    std::printf("files: %d\nframes: %d\nlargest picture: %dx%d\nbits per pixel: %d\nsample frames: %d\n"
                "sound: %d Hz, %d channels, %d bits\n",
                count, frames, width, height, bpp, samples, rate, channels, bits);
  }
  return kExitOk;
}

const char kQuickHelp[] =
    "usage: zelo quick -o OUTPUT [--size WxH] [--rate FPS] [--pictures PATTERNS]\n"
    "                  [--sound PATTERNS]\n"
    "\n"
    "Converts every picture or movie file the PATTERNS name (\";\"-separated\n"
    "wildcards, each sorted by name) into OUTPUT, one after another, and plays\n"
    "every sound file the sound PATTERNS name into it. Size and rate default to\n"
    "the largest picture and the highest frame rate (30 when none has one); the\n"
    "sound format is the richest of the sound files (up to 44100 Hz, stereo,\n"
    "16 bits). Sizes are raised to multiples of 16.\n";

int Quick(int argc, char** argv) {
  std::string output, pictures, sounds;
  // UNDEF and UNDEF_REAL mean not given; ZeloQuickConvert then chooses the size and rate, as the
  // help text describes.
  int32_t width = UNDEF, height = UNDEF;
  double rate = UNDEF_REAL;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 < argc) return argv[++i];
      Fail("option %s needs a value", a);
      return nullptr;
    };
    const char* v = nullptr;
    if (a == "-h" || a == "--help") {
      std::fputs(kQuickHelp, stdout);
      return kExitOk;
    } else if (a == "-o" || a == "--output") {
      if (!(v = value())) return kExitUsage;
      output = v;
    } else if (a == "--pictures") {
      if (!(v = value())) return kExitUsage;
      pictures += (pictures.empty() ? "" : ";") + std::string(v);
    } else if (a == "--sound") {
      if (!(v = value())) return kExitUsage;
      sounds += (sounds.empty() ? "" : ";") + std::string(v);
    } else if (a == "-s" || a == "--size") {
      if (!(v = value())) return kExitUsage;
      // Sizes up to 32768 per side are accepted here.
      if (!ParseSize(v, width, height) || width > 32768 || height > 32768) {
        Fail("bad size: %s (WIDTHxHEIGHT)", v);
        return kExitUsage;
      }
    } else if (a == "-r" || a == "--rate") {
      if (!(v = value())) return kExitUsage;
      if (!ParseReal(v, rate) || rate <= 0 || rate > 1000) {
        Fail("bad frame rate: %s (above 0, at most 1000)", v);
        return kExitUsage;
      }
    } else {
      Fail("unknown argument: %s (see zelo quick --help)", a);
      return kExitUsage;
    }
  }
  if (output.empty()) {
    Fail("no output file (-o OUTPUT); see zelo quick --help");
    return kExitUsage;
  }
  if (pictures.empty() && sounds.empty()) {
    Fail("nothing to convert: give --pictures or --sound patterns");
    return kExitUsage;
  }
  if (ZeloGetFileFmtID(output.c_str()) == UNDEF) {
    Fail("%s: no writable format has this extension (see zelo formats)", output);
    return kExitFailed;
  }
  // An empty pattern string is passed as nullptr, so a picture-only or sound-only run passes
  // nothing for the other kind.
  const int32_t result = ZeloQuickConvert(output.c_str(), pictures.empty() ? nullptr : pictures.c_str(),
                                          sounds.empty() ? nullptr : sounds.c_str(), width, height, rate);
  const std::string message = LastMessage();
  if (result != RES_OK) {
    Fail("%s: %s", output, message);
    return kExitFailed;
  }
  // Success without an output file usually means no pattern matched a file, as the message
  // suggests.
  if (!Exists(output)) {
    Fail("%s: nothing was written (no file matched the patterns?)", output);
    return kExitFailed;
  }
  std::fprintf(stderr, "%s: wrote %s\n", g_program, output.c_str());
  return kExitOk;
}

// --- image: the image toolbox ---------------------------------------------------------

const char kImageHelp[] =
    "usage: zelo image INPUT -o OUTPUT [operations...]\n"
    "\n"
    "Loads one picture, applies the operations in the order given and saves the\n"
    "result in the format the output's extension selects.\n"
    "\n"
    "input:\n"
    "  --frame N             picture N (from 0) of a movie or animation (default 0)\n"
    "  --bayer WxH:ORDER[:mono]  INPUT is a raw Bayer mosaic of W x H bytes; ORDER is\n"
    "                        the colour order (0-3); mono gives 8-bit grey\n"
    "operations:\n"
    "  --gamma R[,G,B]       gamma per channel (1.0 = none; one value for all)\n"
    "  --brightness R[,G,B]  brightness per channel, -100 to 100\n"
    "  --contrast R[,G,B]    contrast per channel, -100 to 100\n"
    "  --white-balance R,G,B make this colour (0-255 each) neutral grey\n"
    "  --soften              3 x 3 smoothing\n"
    "  --sharpen             3 x 3 sharpening\n"
    "  --edge                edge enhancement\n"
    "  --resize WxH          nearest-pixel scaling to exactly W x H\n"
    "  --resample WxH        filtered scaling to exactly W x H (24 bits)\n"
    "  --fit WxH[>]          filtered scaling into a W x H box keeping the aspect\n"
    "                        ratio; with '>' only pictures larger than the box shrink\n"
    "  --border L,T,R,B[:COLOR]  borders in pixels (0-4096 each); COLOR is a name\n"
    "                        (black, white, red, green, blue, gray, yellow, cyan,\n"
    "                        magenta) or #RRGGBB; default black\n"
    "  --average FILE...     average the picture with the same frame of each FILE\n"
    "                        (same size); the list ends at the next option\n"
    "  --info                print WIDTHxHEIGHT and depth of the picture at this point\n"
    "  --text TEXT           draw TEXT here (%n: the --frame number); --font,\n"
    "                        --text-at, --text-color and --text-shadow describe it\n"
    "                        as in zelo convert --help, wherever they stand\n"
    "output:\n"
    "  -o, --output FILE     output picture (may be left out when --info is given)\n"
    "  --depth 8|15|16|24|32 bits per pixel the output is written with (the\n"
    "                        conversion runs after every operation)\n"
    "  --dither              dither when --depth reduces the colours\n"
    "  --codec NAME|NUMBER   the output format's codec (see zelo codecs)\n"
    "  --quality N           the output format's quality, 0 to 100\n"
    "\n"
    "Errors print the library's message and exit 1; bad usage exits 2.\n";

// "1.2" or "1.2,0.8,1" (three values; one value is used for all three).
bool ParseTriple(const char* text, double (&v)[3], bool allowOne) {
  std::string s = text == nullptr ? "" : text;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = s.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(s.substr(start, comma - start));
  parts.push_back(s.substr(start));
  if (parts.size() == 1 && allowOne) parts.assign(3, parts[0]);
  if (parts.size() != 3) return false;
  // v can be partly written when a later part fails to parse.
  for (int i = 0; i < 3; ++i)
    if (!ParseReal(parts[size_t(i)].c_str(), v[i])) return false;
  return true;
}

bool ParseTripleInt(const char* text, int32_t (&v)[3], bool allowOne, int32_t low, int32_t high) {
  double d[3];
  if (!ParseTriple(text, d, allowOne)) return false;
  for (int i = 0; i < 3; ++i) {
    // Values must be whole and within [low, high]: "1.5" fails and "-100" passes for brightness.
    if (d[i] != std::floor(d[i]) || d[i] < low || d[i] > high) return false;
    v[i] = static_cast<int32_t>(d[i]);
  }
  return true;
}

// A colour as 0x00BBGGRR.
bool ParseColour(const std::string& text, uint32_t& colour) {
  // Names are written as 0xRRGGBB and reordered below like a "#" colour.
  static const struct {
    const char* name;
    uint32_t rgb;
  } kNames[] = {{"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x00FF00},
                {"blue", 0x0000FF},  {"gray", 0x808080},  {"grey", 0x808080}, {"yellow", 0xFFFF00},
                {"cyan", 0x00FFFF},  {"magenta", 0xFF00FF}};
  uint32_t rgb = 0;
  bool found = false;
  const std::string t = Lower(text);
  for (const auto& n : kNames)
    if (t == n.name) rgb = n.rgb, found = true;
  if (!found) {
    // After lowercasing, "#" must be followed by exactly six hex digits, so "#FF8000" is accepted
    // and "#f80" is not.
    if (t.size() != 7 || t[0] != '#' || t.find_first_not_of("0123456789abcdef", 1) != std::string::npos)
      return false;
    rgb = static_cast<uint32_t>(std::strtoul(t.c_str() + 1, nullptr, 16));
  }
  // Red and blue swap places: "#FF8000" gives 0xFF8000 as read and 0x0080FF as returned.
  colour = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  return true;
}

// "L,T,R,B" or "L,T,R,B:COLOR", widths 0 to 4096; the colour defaults to black.
bool ParseBorder(const char* text, int32_t (&widths)[4], uint32_t& colour) {
  const std::string s = text == nullptr ? "" : text;
  const size_t colon = s.find(':');
  // The default 0 is black in either byte order.
  colour = 0;
  // Everything after the first colon is the colour, so "1,1,1,1:red" splits into the widths and
  // "red".
  if (colon != std::string::npos && !ParseColour(s.substr(colon + 1), colour)) return false;
  const std::string list = s.substr(0, colon);
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    const size_t comma = list.find(',', start);
    // Exactly three commas are required: the first three parts must end at a comma and the fourth
    // must not, so "1,2,3" and "1,2,3,4,5" both fail.
    if ((comma == std::string::npos) != (k == 3)) return false;
    const std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!ParseInt(part.c_str(), widths[k]) || widths[k] < 0 || widths[k] > 4096) return false;
    // After the fourth part start wraps round to zero, but the loop has ended and it is not used
    // again.
    start = comma + 1;
  }
  return true;
}

// Reports the outcome of the last library call; true when it succeeded.
bool LibraryOk(const char* what) {
  // Like LastMessage, this reads the error record of the library's most recent call, so it must
  // come straight after the call being checked.
  ErrorInfo info;
  const std::string message = LastMessage(&info);
  if (info.Result == RES_OK) return true;
  Fail("%s: %s", what, message);
  return false;
}

// The picture that one image run works on: released on every way out.
struct ImageHolder {
  // The picture is allocated when the holder is made and freed when it goes out of scope, which
  // covers every early return in Image; img is nullptr when allocation failed, and callers check
  // it.
  Qimg* img = ZeloImgAlloc();
  ~ImageHolder() { ZeloImgFree(img); }
};

// Writes the picture through a conversion run when a depth is asked for
// (depth reduction, palettes and dithering are the engine's work).
const Qimg* g_imageToWrite = nullptr;
// Block 0 supplies the single picture and every later request ends the run, so the conversion
// writes exactly one frame.
void ZELO_CALL ImageSource(ZeloRec* rec, int32_t block) {
  if (block == 0)
    ZeloSrcSetImg(rec, g_imageToWrite);
  else
    ZeloSrcFinished(rec);
}

bool WriteImageAtDepth(const Qimg* img, const std::string& output, int32_t format, int32_t depth,
                       bool dither, bool haveCodec, int32_t codec, int32_t quality) {
  // A separate conversion record per write; it is freed on every path below.
  ZeloRec* rec = ZeloAlloc();
  if (rec == nullptr) return LibraryOk("cannot start the conversion");
  // The resolution is the picture's own, so the run changes only the depth; the chain stops at the
  // first failing setter, and the codec and quality calls are made only when asked for.
  bool ok = ZeloSetOutputFile(rec, output.c_str(), "") == RES_OK &&
            ZeloSetResolution(rec, img->resX, img->resY) == RES_OK && ZeloSetBpp(rec, depth) == RES_OK &&
            ZeloEnableDithering(rec, dither ? ZELO_TRUE : ZELO_FALSE) == RES_OK &&
            (!haveCodec || ZeloSetCodec(rec, format, codec) == RES_OK) &&
            (quality < 0 || ZeloSetQuality(rec, format, quality) == RES_OK) &&
            ZeloAssignVideoSource(rec, ImageSource) == RES_OK;
  if (ok) {
    // The global is set only for the length of ZeloConvert, the only time ImageSource reads it.
    g_imageToWrite = img;
    const int32_t result = ZeloConvert(rec);
    g_imageToWrite = nullptr;
    ok = result == RES_OK;
    // A bad-output result gets its own message naming the depth; other failures print the
    // library's message.
    if (result == RES_BAD_OUTPUT) Fail("%s: this format cannot store %s-bit pictures", output, std::to_string(depth));
    else if (!ok) LibraryOk(output.c_str());
  } else {
    LibraryOk(output.c_str());
  }
  ZeloFree(rec);
  return ok;
}

// Parses the options, checks every operation's value, loads the picture, applies the operations in
// the order given and writes the result, so a bad value never leaves a half-written output.
int Image(int argc, char** argv) {
  std::string input, output;
  int32_t frame = 0, depth = 0, quality = -1;
  bool dither = false, haveBayer = false, bayerMono = false;
  int32_t bayerW = 0, bayerH = 0, bayerOrder = 0;
  std::string codecText;
  // Operations in the order given: the option and its value(s).
  struct Op {
    // The option as typed, which the apply loop compares again.
    std::string name;
    std::vector<std::string> values;
  };
  std::vector<Op> ops;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Fail("option %s needs a value", a);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "-h" || a == "--help") {
      std::fputs(kImageHelp, stdout);
      return kExitOk;
    } else if (a == "-o" || a == "--output") {
      if (!(v = value())) return kExitUsage;
      output = v;
    } else if (a == "--frame") {
      if (!(v = value())) return kExitUsage;
      if (!ParseInt(v, frame) || frame < 0) {
        Fail("bad frame: %s (0 or more)", v);
        return kExitUsage;
      }
    } else if (a == "--bayer") {
      if (!(v = value())) return kExitUsage;
      std::string s = v;
      const size_t colon = s.find(':');
      // "640x480:2:mono" gives the size "640x480", rest "2" and mode "mono"; "640x480:2" leaves
      // the mode empty, which means colour.
      std::string rest = colon == std::string::npos ? "" : s.substr(colon + 1);
      const size_t colon2 = rest.find(':');
      const std::string mode = colon2 == std::string::npos ? "" : Lower(rest.substr(colon2 + 1));
      if (colon2 != std::string::npos) rest = rest.substr(0, colon2);
      if (colon == std::string::npos || !ParseSize(s.substr(0, colon).c_str(), bayerW, bayerH) ||
          !ParseInt(rest.c_str(), bayerOrder) || bayerOrder < 0 || bayerOrder > 3 ||
          (mode != "" && mode != "mono" && mode != "color" && mode != "colour")) {
        Fail("bad Bayer geometry: %s (WxH:ORDER[:mono], ORDER 0 to 3)", v);
        return kExitUsage;
      }
      haveBayer = true;
      // "color" and "colour" are accepted but have the same effect as leaving the mode out.
      bayerMono = mode == "mono";
    } else if (a == "--depth") {
      if (!(v = value())) return kExitUsage;
      if (!ParseInt(v, depth) || (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)) {
        Fail("bad depth: %s (8, 15, 16, 24 or 32)", v);
        return kExitUsage;
      }
    } else if (a == "--dither") {
      dither = true;
    } else if (a == "--codec") {
      if (!(v = value())) return kExitUsage;
      codecText = v;
    } else if (a == "--quality") {
      if (!(v = value())) return kExitUsage;
      if (!ParseInt(v, quality) || quality < 0 || quality > 100) {
        Fail("bad quality: %s (0 to 100)", v);
        return kExitUsage;
      }
    } else if (a == "--soften" || a == "--sharpen" || a == "--edge" || a == "--info") {
      ops.push_back({a, {}});
    } else if (a == "--gamma" || a == "--brightness" || a == "--contrast" || a == "--white-balance" ||
               a == "--resize" || a == "--resample" || a == "--fit" || a == "--border") {
      if (!(v = value())) return kExitUsage;
      ops.push_back({a, {v}});
    } else if (a == "--average") {
      Op op{a, {}};
      while (i + 1 < argc && argv[i + 1][0] != '-') op.values.push_back(argv[++i]);
      if (op.values.empty()) {
        Fail("option --average needs at least one file");
        return kExitUsage;
      }
      ops.push_back(op);
    } else if (caption::Takes(a)) {
      // The text is drawn where --text stands; the other caption options
      // describe it wherever they stand.
      if (!(v = value()) || !caption::Set(a, v)) return kExitUsage;
      // Only --text records a step; the other caption options change the caption state once at
      // parse time.
      if (a == "--text") ops.push_back({a, {v}});
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      Fail("unknown option: %s (zelo image --help lists them)", a);
      return kExitUsage;
    } else if (input.empty()) {
      input = a;
    } else {
      Fail("more than one input: %s and %s", input, a);
      return kExitUsage;
    }
  }
  if (input.empty()) {
    Fail("no input (zelo image INPUT -o OUTPUT [operations...])");
    return kExitUsage;
  }
  bool wantsInfo = false;
  // --info anywhere makes the output optional.
  for (const Op& op : ops) wantsInfo |= op.name == "--info";
  if (output.empty() && !wantsInfo) {
    Fail("no output (-o FILE)");
    return kExitUsage;
  }
  int32_t format = UNDEF, codec = UNDEF;
  if (!output.empty()) {
    format = ZeloGetFileFmtID(output.c_str());
    const Format* f = FormatById(format);
    // Formats the table marks as taking sound, and ids the table lacks, are refused, so AVI or
    // MPEG outputs are usage errors here.
    if (format == UNDEF || f == nullptr || f->sound) {
      Fail("%s: no still picture format writes this extension (zelo formats lists them)", output);
      return kExitUsage;
    }
    if (!codecText.empty() && !ParseCodec(format, codecText, codec)) {
      Fail("%s: unknown codec for %s; accepted: %s", codecText, f->name, AcceptedCodecs(format));
      return kExitUsage;
    }
  }
  // Check every operation's value before any work is done.
  for (const Op& op : ops) {
    const char* v = op.values.empty() ? nullptr : op.values[0].c_str();
    double d[3];
    int32_t n[3], w, h;
    bool ok = true;
    // Gamma values must lie in (0, 100], given as one value or three.
    if (op.name == "--gamma") ok = ParseTriple(v, d, true) && d[0] > 0 && d[1] > 0 && d[2] > 0 &&
                                    d[0] <= 100 && d[1] <= 100 && d[2] <= 100;
    else if (op.name == "--brightness" || op.name == "--contrast") ok = ParseTripleInt(v, n, true, -100, 100);
    else if (op.name == "--white-balance") ok = ParseTripleInt(v, n, false, 0, 255);
    else if (op.name == "--resize" || op.name == "--resample")
      ok = ParseSize(v, w, h) && w <= 32767 && h <= 32767;
    else if (op.name == "--fit") {
      std::string s = v;
      // A trailing '>' (shrink only) is stripped before the size is parsed.
      if (!s.empty() && s.back() == '>') s.pop_back();
      ok = ParseSize(s.c_str(), w, h) && w <= 32767 && h <= 32767;
    } else if (op.name == "--border") {
      int32_t b[4];
      uint32_t colour;
      ok = ParseBorder(v, b, colour);
    }
    if (!ok) {
      Fail("bad value for %s: %s (zelo image --help)", op.name, v ? v : "");
      return kExitUsage;
    }
  }

  ImageHolder holder;
  Qimg* img = holder.img;
  if (img == nullptr) {
    LibraryOk("cannot allocate the picture");
    return kExitFailed;
  }
  // The Bayer path ignores --frame; the mono flag goes to the library as 1 or 0.
  if (haveBayer)
    ZeloBayerLoad(img, input.c_str(), bayerW, bayerH, bayerMono ? 1 : 0, bayerOrder);
  else
    ZeloImgLoad(img, input.c_str(), frame);
  // Load failures are found through the last-error record, as the load calls return nothing.
  if (!LibraryOk(input.c_str())) return kExitFailed;

  for (const Op& op : ops) {
    const char* v = op.values.empty() ? nullptr : op.values[0].c_str();
    double d[3];
    int32_t n[3], w = 0, h = 0;
    if (op.name == "--text") {
      // The caption state is given this step's text again, so each --text draws the text written
      // at its own position rather than the last one parsed.
      caption::Set("--text", v);  // each --text draws its own text
      // The --frame number is passed for the %n of the text.
      const bool drawn = caption::DrawOn(img, frame);
      caption::Done();
      if (!drawn) return kExitFailed;
    } else if (op.name == "--gamma") {
      // The values were checked before loading, so the results of these parses are not tested
      // again.
      ParseTriple(v, d, true);
      ZeloImgGamma(img, d[0], d[1], d[2]);
    } else if (op.name == "--brightness") {
      ParseTripleInt(v, n, true, -100, 100);
      ZeloImgBrightness(img, n[0], n[1], n[2]);
    } else if (op.name == "--contrast") {
      ParseTripleInt(v, n, true, -100, 100);
      ZeloImgContrast(img, n[0], n[1], n[2]);
    } else if (op.name == "--white-balance") {
      ParseTripleInt(v, n, false, 0, 255);
      ZeloImgWhiteBalance(img, n[0], n[1], n[2]);
    } else if (op.name == "--soften") {
      ZeloImgSoften(img);
    } else if (op.name == "--sharpen") {
      ZeloImgSharpen(img);
    } else if (op.name == "--edge") {
      ZeloImgEdgeEnhance(img);
    } else if (op.name == "--resize") {
      ParseSize(v, w, h);
      ZeloImgResize(img, w, h);
    } else if (op.name == "--resample") {
      ParseSize(v, w, h);
      ZeloImgResample(img, w, h);
    } else if (op.name == "--fit") {
      std::string s = v;
      const bool shrinkOnly = !s.empty() && s.back() == '>';
      if (shrinkOnly) s.pop_back();
      ParseSize(s.c_str(), w, h);
      // Showing the picture in a box of that size fits it there (a larger
      // picture always shrinks; force also enlarges a smaller one). The
      // drawing itself goes to a one-pixel surface and is not kept.
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
      // The cairo context is destroyed before its surface, in reverse order of creation.
      cairo_t* cr = cairo_create(surface);
      ZeloImgShowInRect(img, cr, 0, 0, w, h, shrinkOnly ? ZELO_FALSE : ZELO_TRUE);
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    } else if (op.name == "--border") {
      int32_t b[4];
      uint32_t colour = 0;
      ParseBorder(v, b, colour);
      ZeloImgBorder(img, b[0], b[1], b[2], b[3], colour);
    } else if (op.name == "--average") {
      // The accumulator is emptied first so that nothing from an earlier --average is counted, and
      // then the current picture is added.
      ZeloImgAverageClear();
      ZeloImgAverageAdd(img);
      if (!LibraryOk("--average")) return kExitFailed;
      for (const std::string& file : op.values) {
        ImageHolder other;
        // Each file is loaded the same way as the input, with the same Bayer geometry or the same
        // frame number.
        if (haveBayer)
          ZeloBayerLoad(other.img, file.c_str(), bayerW, bayerH, bayerMono ? 1 : 0, bayerOrder);
        else
          ZeloImgLoad(other.img, file.c_str(), frame);
        if (!LibraryOk(file.c_str())) {
          // The accumulator is emptied on every way out of this step.
          ZeloImgAverageClear();
          return kExitFailed;
        }
        ZeloImgAverageAdd(other.img);
        if (!LibraryOk(file.c_str())) {
          ZeloImgAverageClear();
          return kExitFailed;
        }
      }
      // The average replaces the working picture, so later operations work on it.
      ZeloImgAverageGet(img);
      const bool ok = LibraryOk("--average");
      ZeloImgAverageClear();
      if (!ok) return kExitFailed;
      // The step has been checked already, so the shared check at the end of the loop is skipped.
      continue;
    } else if (op.name == "--info") {
      int32_t width = 0, height = 0, bpp = 0;
      // nullptr marks the details that are not wanted.
      ZeloImgGetInfo(img, &width, &height, &bpp, nullptr, nullptr, nullptr);
      if (!LibraryOk("--info")) return kExitFailed;
      std::printf("%s: %dx%d %d-bit\n", input.c_str(), width, height, bpp);
      // Flushed at once so the line appears before any later message on stderr.
      std::fflush(stdout);
      continue;
    }
    // One check for every step that did not report its own result.
    if (!LibraryOk(op.name.c_str())) return kExitFailed;
  }

  // An --info-only run ends here without writing.
  if (output.empty()) return kExitOk;
  // A depth goes through a conversion run; otherwise codec or quality use the extended save with
  // UNDEF for whatever was not given, and a plain save writes with the format's defaults.
  if (depth != 0) {
    if (!WriteImageAtDepth(img, output, format, depth, dither, codec != UNDEF, codec, quality))
      return kExitFailed;
  } else if (codec != UNDEF || quality >= 0) {
    ZeloImgSaveEx(img, output.c_str(), codec, quality >= 0 ? quality : UNDEF);
    if (!LibraryOk(output.c_str())) return kExitFailed;
  } else {
    ZeloImgSave(img, output.c_str());
    if (!LibraryOk(output.c_str())) return kExitFailed;
  }
  return kExitOk;
}

const char kHelp[] =
    "usage: zelo COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  convert   convert pictures, movies and sound (zelo convert -o OUT IN...)\n"
    "  info      describe files\n"
    "  formats   list the file formats\n"
    "  codecs    list the codecs of the output formats\n"
    "  image     change one picture (zelo image IN -o OUT [operations...])\n"
    "  list      list the files that wildcard patterns name, and their media\n"
    "  quick     convert the files that patterns name into one output\n"
    "\n"
    "zelo COMMAND --help tells more.\n";

}  // namespace

// The first argument picks the command, which receives only the arguments after it: "zelo info
// a.avi" calls Info with argc 1 and argv pointing at "a.avi".
int main(int argc, char** argv) {
  if (argc < 2) {
    // With no command the help goes to stderr with status 2, because this is a usage error rather
    // than a request for help.
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (command == "convert") return Convert(argc - 2, argv + 2);
  if (command == "info") return Info(argc - 2, argv + 2);
  if (command == "image") return Image(argc - 2, argv + 2);
  if (command == "formats") return Formats(argc - 2, argv + 2);
  if (command == "codecs") return Codecs(argc - 2, argv + 2);
  if (command == "list") return List(argc - 2, argv + 2);
  if (command == "quick") return Quick(argc - 2, argv + 2);
  // An unknown command prints both the error and the command list to stderr.
  Fail("unknown command: %s", command);
  std::fputs(kHelp, stderr);
  return kExitUsage;
}

// What the commands of the zelo program share.
#include "common.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zelo_cli {

// Shared helpers for the zelo commands. They read the library's format list once, shape library
// error messages, and parse numbers, sizes, audio formats and source times. Codec tables map names
// to codec numbers and record which of quality, key frames and data rate each writer takes.
// SafeOutput stages output: Start makes a hidden folder beside the target and writers write to the
// path it gives, then Commit moves every file made into place, or Keep leaves the leftovers under
// .part names, and Discard deletes them. Interrupts only set a flag that Interrupted reports.
const char* g_program = "zelo";

// --- formats ---

// The library's formats, taken once: the switches that add formats are on
// before the first use (main turns them on before it reads the arguments).
const std::vector<Format>& Formats() {
  // The first call with no buffer gives the count. The second fills the buffer, and its result is
  // clamped to [0, size] so a changed or negative answer cannot read past the vector.
  static const std::vector<Format> formats = [] {
    std::vector<ZeloFormatInfo> infos(size_t(std::max(0, ZeloGetFormats(nullptr, 0))));
    infos.resize(size_t(std::clamp(ZeloGetFormats(infos.data(), int32_t(infos.size())), 0, int32_t(infos.size()))));
    std::vector<Format> list;
    for (const ZeloFormatInfo& i : infos) {
      const std::string writes = i.writeExtensions;
      // Only the first word of the write extensions is kept; it serves as the format's primary
      // extension.
      list.push_back({i.id, i.name, i.readExtensions, writes.substr(0, writes.find(' ')),
                      (i.writeCaps & ZELO_FORMAT_SOUND) != 0, (i.writeCaps & ZELO_FORMAT_SOUND_ONLY) != 0,
                      i.description});
    }
    return list;
  }();
  return formats;
}

const Format* FormatById(int32_t id) {
  for (const Format& f : Formats())
    if (f.id == id) return &f;
  return nullptr;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const Format* FormatByWord(const std::string& word) {
  const std::string w = Lower(word);
  if (w.empty()) return nullptr;
  char* end = nullptr;
  const long n = std::strtol(w.c_str(), &end, 10);
  // A word that is entirely a number is taken as a format id. "12abc" has trailing text and falls
  // through to the name and extension checks.
  if (*end == '\0') return FormatById(static_cast<int32_t>(n));
  const std::string ext = w[0] == '.' ? w : "." + w;
  for (const Format& f : Formats())
    if (w == f.name || ext == f.writeExt) return &f;
  for (const Format& f : Formats()) {
    // Padding with spaces makes only whole words match: ".jpg" finds " .jpg .jpeg " but not ".jp".
    const std::string exts = " " + f.readExts + " ";
    if (exts.find(" " + ext + " ") != std::string::npos) return &f;
  }
  return nullptr;
}

// --- messages ---

std::string LastMessage(ErrorInfo* out) {
  ErrorInfo info;
  ZeloGetLastError(&info);
  if (out != nullptr) *out = info;
  char text[1200];
  ZeloMakeErrorStr(&info, text);
  return text;
}

bool LibraryOk(const char* what) {
  ErrorInfo info;
  const std::string message = LastMessage(&info);
  // Every failure is reported through Fail, with the option or file named by `what` stripped from
  // the message by About.
  if (info.Result == RES_OK) return true;
  Fail("%s: %s", what, About(what, message));
  return false;
}

std::string About(const std::string& file, std::string message) {
  if (file.empty()) return message;
  // " (file)" is deleted and " (file: " becomes " (". For file "out.avi", "bad header (out.avi:
  // truncated)" becomes "bad header (truncated)". Only the first occurrence of each form is
  // changed.
  for (const std::string& said : {" (" + file + ")", " (" + file + ": "}) {
    const size_t at = message.find(said);
    if (at == std::string::npos) continue;
    message.replace(at, said.size(), said.back() == ')' ? "" : " (");
  }
  return message;
}

std::string Missing(const std::string& file) {
  struct stat st;
  // An existing file, or a stat error other than a missing path, yields "". Only a name that truly
  // does not exist is reported.
  if (lstat(file.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return "";
  return file + ": does not exist";
}

std::string TimeText(double seconds) {
  char text[32];
  // Negative times are shown as zero.
  ZeloMakeTimeStr(seconds < 0 ? 0 : seconds, text);
  return text;
}

// --- values ---

bool ParseInt(const char* text, int32_t& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts 0x hex and leading-zero octal, so "010" is 8. The long long result is
  // range-checked against int32 before narrowing.
  const long long v = std::strtoll(text, &end, 0);
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseReal(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtod(text, &end);
  // Trailing text, infinities and NaN are refused.
  return *end == '\0' && std::isfinite(value);
}

bool ParseSize(const char* text, int32_t& w, int32_t& h) {
  if (text == nullptr) return false;
  const char* x = std::strpbrk(text, "xX");
  if (x == nullptr) return false;
  // Splits at the first x or X, so "640x480" gives 640 by 480; both sides must be positive.
  return ParseInt(std::string(text, x).c_str(), w) && ParseInt(x + 1, h) && w > 0 && h > 0;
}

// "22050,1,16" or "22050:1:16".
bool ParseAudioFormat(const char* text, int32_t& rate, int32_t& channels, int32_t& bits) {
  std::string s = text == nullptr ? "" : text;
  for (char& c : s)
    if (c == ':') c = ',';
  // A third comma stays inside the bits text, so "22050,1,16,5" fails ParseInt and is refused.
  const size_t a = s.find(','), b = s.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  return ParseInt(s.substr(0, a).c_str(), rate) && ParseInt(s.substr(a + 1, b - a - 1).c_str(), channels) &&
         ParseInt(s.substr(b + 1).c_str(), bits) && rate > 0 && channels > 0 && channels <= 8 &&
         (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

bool ParseSourceTime(const std::string& text, SourceTime& t) {
  if (text.empty()) return false;
  // A trailing f or F marks a frame count. "120f" is stored with the second flag set and 120 in
  // the last field, rather than as seconds.
  if (text.back() == 'f' || text.back() == 'F') {
    int32_t n = 0;
    if (!ParseInt(text.substr(0, text.size() - 1).c_str(), n) || n < 0) return false;
    t = SourceTime{true, true, 0, n};
    return true;
  }
  // [[hh:]mm:]ss[.fraction]
  double seconds = 0;
  size_t start = 0;
  int fields = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    double v = 0;
    if (part.empty() || part[0] == '-' || part[0] == '+' || !ParseReal(part.c_str(), v) || v < 0) return false;
    // Every field before the last must be whole, so "1.5:00" is refused while "1:00.5" is
    // accepted.
    if (colon != std::string::npos && (v != std::floor(v))) return false;  // only seconds have a fraction
    // Only the first field may reach 60 or more, so "90:00" is ninety minutes and "1:75" is
    // refused. For example, "1:02:03.5" gives (1*60+2)*60+3.5 = 3723.5 seconds.
    if (fields > 0 && v >= 60) return false;
    seconds = seconds * 60 + v;
    if (++fields > 3) return false;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // Caps source times at ten million seconds.
  if (seconds > 1e7) return false;
  t = SourceTime{true, false, seconds, 0};
  return true;
}

bool IsSize(const std::string& v) {
  int32_t w, h;
  return ParseSize(v.c_str(), w, h) && w <= 32768 && h <= 32768;
}

bool IsRate(const std::string& v) {
  double r;
  return ParseReal(v.c_str(), r) && r > 0 && r <= 1000;
}

CLI::Validator Check(const char* accepted, bool (*ok)(const std::string&)) {
  const std::string what = accepted;
  return CLI::Validator(
      [what, ok](std::string& value) -> std::string {
        // CLI11 treats an empty string as valid and any other text as the error message.
        return ok(value) ? std::string() : "bad value " + value + " (" + what + ")";
      },
      "");
}

// --- codecs ---

// The codec names of an output format other than AVI.
struct CodecName {
  int32_t format;
  const char* name;
  int32_t codec;
};
// Each row is a format id, a codec name and the codec number that name selects. A format can have
// several names for one number.
constexpr CodecName kCodecNames[] = {
    {7, "best", 0},    {7, "fast", 1},    {1, "none", 0},     {1, "rle", 1},        {13, "none", 0},
    {13, "rle", 1},    {14, "none", 0},   {14, "rle", 1},     {15, "binary", 0},    {15, "ascii", 1},
    {10, "none", 1},   {10, "lzw", 5},    {10, "jpeg", 7},    {10, "packbits", 32773}, {10, "deflate", 32946},
    {11, "mpeg1", 1},  {11, "mpeg2", 2},  {9, "0", 0},        {9, "1", 1},          {9, "2", 2},
    {9, "3", 3},       {9, "4", 4},       {9, "5", 5},        {9, "6", 6},          {9, "7", 7},
    {9, "8", 8},       {9, "9", 9},
    {20, "libx264", 0}, {22, "libvpx-vp9", 0}, {21, "ffv1", 0}, {21, "libx264", 1}, {21, "libvpx-vp9", 2}};

// The codec each format is written with unless --codec names another (the
// library's defaults, but Motion JPEG for AVI).
constexpr CodecName kDefaultCodecs[] = {{1, "rle", 1},  {7, "fast", 1},   {9, "7", 7},  {10, "none", 1},
                                        {11, "mpeg1", 1}, {13, "rle", 1}, {14, "rle", 1}, {15, "binary", 0},
                                        {20, "libx264", 0}, {21, "ffv1", 0}, {22, "libvpx-vp9", 0}};

std::string FourCCText(int32_t code) {
  std::string text;
  // The low byte becomes the first character, so 0x20424944 reads "DIB ".
  for (int b = 0; b < 4; ++b) text += static_cast<char>((static_cast<uint32_t>(code) >> (8 * b)) & 255);
  return text;
}

// The installed AVI compressors that take 320 x 240 pictures of the depth.
std::vector<ZeloCodecInfo> AviCodecInfos(int32_t depth) {
  std::vector<ZeloCodecInfo> infos;
  // Returns the count of installed compressors, which are then fetched by 1-based index. Entries
  // whose lookup fails are skipped.
  const int32_t count = ZeloCodecsInit(6, 320, 240, depth);
  for (int32_t i = 1; i <= count; ++i) {
    ZeloCodecInfo c;
    if (ZeloCodecsGetInfo(6, &c, i) == RES_OK) infos.push_back(c);
  }
  return infos;
}

// The installed AVI compressors' four-character codes.
std::vector<int32_t> AviCodecs() {
  std::vector<int32_t> codes;
  for (const ZeloCodecInfo& c : AviCodecInfos(24)) codes.push_back(c.codec);
  return codes;
}

// What --codec accepts for a format, for the usage message.
std::string AcceptedCodecs(int32_t format) {
  std::string list;
  auto add = [&](const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
  if (format == 9)
    return "a compression level, 0 (fastest) to 9 (smallest); photographs (24-bit, 65,536 pixels or more) "
           "give the same file at 1 to 7, coded for speed";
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
  // Formats absent from kCodecNames get the "none" text.
  return list.empty() ? "none: this format has no codec choice" : list;
}

std::string CodecWord(int32_t format, int32_t codec) {
  for (const CodecName& n : kCodecNames)
    if (n.format == format && n.codec == codec) return n.name;
  // Returns the first matching row, or "" when none matches. AVI has no rows here.
  return "";
}

// A codec by name or number. AVI compressors go by their four-character
// code, matched against the installed ones without regard to case or the
// trailing blanks of short codes ("DIB" is "DIB ").
bool ParseCodec(int32_t format, const std::string& text, int32_t& codec) {
  if (format == 6) {
    std::string want = Lower(text);
    while (!want.empty() && want.back() == ' ') want.pop_back();
    if (want.empty() || want.size() > 4) return false;
    const std::vector<int32_t> codes = AviCodecs();
    // An exact match first: codes that differ only in case are different compressors.
    for (int32_t code : codes)
      if (FourCCText(code) == text + std::string(4 - std::min<size_t>(4, text.size()), ' ')) {
        codec = code;
        return true;
      }
    for (int32_t code : codes) {
      // Second pass: trimmed, case-insensitive. "dib" finds "DIB ".
      std::string have = Lower(FourCCText(code));
      while (!have.empty() && have.back() == ' ') have.pop_back();
      if (have == want) {
        codec = code;
        return true;
      }
    }
    return false;
  }
  const std::string t = Lower(text);
  for (const CodecName& n : kCodecNames)
    if (n.format == format && (t == n.name || (ParseInt(text.c_str(), codec) && codec == n.codec))) {
      codec = n.codec;
      return true;
    }
  return false;
}

bool DefaultCodec(int32_t format, int32_t& codec) {
  if (format == 6) {
    // AVI has a default only when an MJPG compressor is installed.
    for (int32_t code : AviCodecs())
      if (FourCCText(code) == "MJPG") {
        codec = code;
        return true;
      }
    return false;
  }
  for (const CodecName& n : kDefaultCodecs)
    if (n.format == format) {
      codec = n.codec;
      return true;
    }
  return false;
}

WriterOptions OptionsOf(int32_t format, int32_t codec) {
  WriterOptions w;
  switch (format) {
    case 6: {
      // A compressor takes a quality and key frames as the library describes
      // it; a data rate only those with rate control of their own.
      for (int32_t depth : {24, 16, 8})
        for (const ZeloCodecInfo& c : AviCodecInfos(depth))
          if (c.codec == codec) {
            w.quality = c.qualityAdjustable != 0;
            w.qualityDefault = c.qualityDefault;
            w.keyFrames = c.keyFrameRateAdjustable != 0;
            w.keyFramesDefault = c.keyFrameRateDefault;
            const std::string code = FourCCText(codec);
            w.dataRate = code == "MJPG" || code == "FMP4" || code == "XVID";
            w.dataRateWhat = "kilobytes per second (instead of a quality)";
            return w;
          }
      return w;
    }
    case 7:
      w.keyFrames = true;
      w.keyFramesDefault = 25;
      return w;
    case 8:
      w.quality = true;
      w.qualityDefault = 85;
      return w;
    case 11:
      w.dataRate = true;
      w.dataRateWhat = "kilobytes per second (default 1125 kilobits per second)";
      return w;
    case 19:
      w.quality = true;
      w.qualityDefault = 40;
      return w;
    case 20:
    case 21:
    case 22:
      // H.264 and VP9 take all three (quality onto CRF: 55 is x264's 23,
      // 49 VP9's 32); FFV1 is lossless and takes none.
      if (format == 21 && codec == 0) return w;
      w.quality = true;
      // Format 22, or codec 2 of format 21 (libvpx-vp9 in the table), gets 49 and 128. The others
      // here get 55 and 250.
      w.qualityDefault = format == 22 || (format == 21 && codec == 2) ? 49 : 55;
      w.keyFrames = true;
      w.keyFramesDefault = format == 22 || (format == 21 && codec == 2) ? 128 : 250;
      w.dataRate = true;
      w.dataRateWhat = "kilobytes per second (instead of a quality)";
      return w;
    case 31:
      w.quality = true;
      w.qualityDefault = 55;  // lame -V 4
      return w;
    default:
      return w;
  }
}

std::string RefusedOption(int32_t format, int32_t codec, bool quality, bool keyFrames, bool dataRate) {
  const WriterOptions w = OptionsOf(format, codec);
  const Format* f = FormatById(format);
  const std::string name = f != nullptr ? f->name : std::to_string(format);
  std::string what = Upper(name) + " outputs take";
  if (format == 6) {
    std::string code = FourCCText(codec);
    while (!code.empty() && code.back() == ' ') code.pop_back();
    what = "the AVI compressor " + code + " takes";
  }
  const std::string see = " (see zelo codecs " + name + ")";
  // Reports only the first refused option, checked in the order quality, key frames, data rate; ""
  // means all are accepted.
  if (quality && !w.quality) return "--quality: " + what + " no quality" + see;
  if (keyFrames && !w.keyFrames) {
    // Replaces the trailing "takes": "the AVI compressor DIB takes" becomes "the AVI compressor
    // DIB codes every frame as a key frame".
    if (format == 6) what.replace(what.size() - 5, 5, "codes every frame as a key frame");
    else what += " no key frame rate";
    return "--key-frames: " + what + see;
  }
  if (dataRate && !w.dataRate) return "--data-rate: " + what + " no data rate" + see;
  return "";
}

// --- files ---

// A name relative to the current folder made absolute.
std::string AbsolutePath(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  std::vector<char> cwd(PATH_MAX + 1);
  // If the current folder cannot be read, the name is returned unchanged.
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return name;
  return std::string(cwd.data()) + "/" + name;
}

bool Exists(const std::string& name) {
  struct stat st;
  // stat follows links; only a regular file counts.
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

volatile sig_atomic_t g_interrupted = 0;
// Only sets the flag; work in progress polls Interrupted.
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// The file a name stands for: the final target of a symbolic link (which
// may not exist yet), else the name itself.
std::string LinkTarget(std::string name) {
  // Stops after 40 hops to end link loops. A link whose target does not exist yet stops at lstat
  // and returns that target.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    std::vector<char> buf(PATH_MAX + 1);
    // readlink does not add a terminator, so the string is built from the returned length.
    const ssize_t n = readlink(name.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return name;
    std::string to(buf.data(), size_t(n));
    const size_t slash = name.rfind('/');
    // A relative target is resolved against the folder holding the link.
    if (to[0] != '/' && slash != std::string::npos) to = name.substr(0, slash + 1) + to;
    name = to;
  }
  return name;
}

// A name beside `name` that no file has yet, marked as a part and keeping
// the extension, so that readers and players still take it: out.part.avi,
// out.part1.avi, ... (a folder: out0001.png.part, out0001.png.part1, ...).
std::string FreePartName(const std::string& name, bool folder) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // dot > slash + 1 keeps a leading dot, as in ".x", from counting as an extension. Folders always
  // get ".part" at the end.
  const bool ext = !folder && dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = ext ? name.substr(0, dot) : name, tail = ext ? name.substr(dot) : "";
  std::string part = stem + ".part" + tail;
  struct stat st;
  // Uses lstat so a dangling link still counts as taken: "out.part.avi", then "out.part1.avi", and
  // so on.
  for (int n = 1; lstat(part.c_str(), &st) == 0; ++n) part = stem + ".part" + std::to_string(n) + tail;
  return part;
}

// Moves `from` to `to` (a file, never a folder); the mode of a file it
// replaces stays. Another file system: copied beside `to`, then renamed.
bool MoveInto(const std::string& from, const std::string& to, bool noReplace, std::string& why) {
  struct stat old;
  const bool replacing = stat(to.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) {
    why = to + " is a folder";
    return false;
  }
  if (replacing && noReplace) {
    why = to + " exists; not replaced (-n)";
    return false;
  }
  // Giving the new file the old file's mode bits before the rename keeps permissions.
  if (replacing) chmod(from.c_str(), old.st_mode & 07777);
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    why = "cannot write " + to + ": " + std::strerror(errno);
    return false;
  }
  // rename cannot cross file systems, so the data is copied to a name beside the target and then
  // renamed there. The target is never half-written.
  const std::string beside = to + ".zelo-" + std::to_string(getpid());
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = in != nullptr ? std::fopen(beside.c_str(), "wb") : nullptr;
  bool ok = out != nullptr;
  std::vector<char> buf(1 << 16);
  for (size_t n; ok && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;) ok = std::fwrite(buf.data(), 1, n, out) == n;
  ok = ok && !std::ferror(in);
  // errno is saved before fclose so a read or write error is not reported as fclose's.
  const int saved = errno;
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (in != nullptr) std::fclose(in);
  if (ok && replacing) chmod(beside.c_str(), old.st_mode & 07777);
  if (ok && std::rename(beside.c_str(), to.c_str()) == 0) {
    std::remove(from.c_str());
    return true;
  }
  why = "cannot write " + to + ": " + std::strerror(ok ? errno : saved);
  // On any failure the copy is removed and `from` is kept.
  std::remove(beside.c_str());
  return false;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction sa;
  // Zeroed flags leave SA_RESTART off, so blocking calls during an interrupt may fail with EINTR.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

bool SafeOutput::Start(const std::string& name, std::string& why) {
  Discard();
  name_ = name;
  const size_t slash = name.rfind('/');
  // dir_ keeps its trailing slash, or is empty, so dir_ + name is the path beside the target.
  dir_ = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  struct stat st;
  if (stat(LinkTarget(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    why = name + " is a folder";
    return false;
  }
  // The staging folder sits in the target's own folder, keeping the final rename on the same file
  // system where possible.
  std::string pattern = dir_ + ".zelo-" + base + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    why = std::string("cannot create ") + name + ": " + std::strerror(errno);
    return false;
  }
  folder_ = buf.data();
  // Writers write here; a sequence writer may put several files in the folder.
  path_ = folder_ + "/" + base;
  return true;
}

std::vector<std::string> SafeOutput::Made() const {
  std::vector<std::string> files;
  if (DIR* d = opendir(folder_.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) files.push_back(e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool SafeOutput::Commit(bool noReplace, std::string& why) {
  written_.clear();
  for (const std::string& f : Made()) {
    // The target is followed through links, so a link at the output name keeps pointing at the
    // replaced file.
    if (!MoveInto(folder_ + "/" + f, LinkTarget(dir_ + f), noReplace, why)) {
      // Files moved before the failure stay moved and are listed in written_; the rest are kept as
      // .part.
      const std::string part = Keep();
      if (!part.empty()) why += "; what was not moved is in " + part;
      return false;
    }
    written_.push_back(dir_ + f);
  }
  Discard();
  return true;
}

void SafeOutput::Discard() {
  // Returns at once when no staging folder exists, so it is safe to call repeatedly.
  if (folder_.empty()) return;
  for (const std::string& f : Made()) std::remove((folder_ + "/" + f).c_str());
  rmdir(folder_.c_str());
  folder_.clear();
  path_.clear();
}

std::string SafeOutput::Keep() {
  const std::vector<std::string> made = Made();
  std::string part;
  // One file is renamed beside its target under a free .part name. Several files keep their
  // folder, which is renamed to a .part name of the output. On a rename failure part is cleared
  // and Discard deletes them.
  if (made.size() == 1) {
    part = FreePartName(dir_ + made[0], false);
    if (std::rename((folder_ + "/" + made[0]).c_str(), part.c_str()) != 0) part.clear();
  } else if (made.size() > 1) {
    part = FreePartName(name_, true);
    // Clearing folder_ stops the Discard below from deleting the renamed folder.
    if (std::rename(folder_.c_str(), part.c_str()) == 0) folder_.clear();
    else part.clear();
  }
  Discard();
  return part;
}

std::string SafeOutput::Tell(std::string text) const {
  const std::string from = folder_ + "/";
  // Rewrites staging paths to final ones: "v/.zelo-out.avi-Ab12Cd/out.avi: x" becomes "v/out.avi:
  // x".
  for (size_t at; !folder_.empty() && (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), dir_);
  return text;
}

// The files of a numbered sequence, starting with the one given: the last
// run of digits in the file name counts up while the files exist.
std::vector<std::string> SequenceFiles(const std::string& first) {
  std::vector<std::string> files{first};
  const size_t slash = first.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t end = first.size();
  while (end > base && !std::isdigit(static_cast<unsigned char>(first[end - 1]))) --end;
  size_t start = end;
  while (start > base && std::isdigit(static_cast<unsigned char>(first[start - 1]))) --start;
  // No digits, or more than nine, means a single file.
  if (start == end || end - start > 9) return files;
  const std::string prefix = first.substr(0, start), suffix = first.substr(end);
  const int width = static_cast<int>(end - start);
  long n = std::strtol(first.substr(start, end - start).c_str(), nullptr, 10);
  for (;;) {
    char digits[32];
    // Keeps the zero-padding width: "shot0009.png" is followed by "shot0010.png". It stops at the
    // first number with no existing file.
    std::snprintf(digits, sizeof digits, "%0*ld", width, ++n);
    const std::string name = prefix + digits + suffix;
    if (!Exists(name)) break;
    files.push_back(name);
  }
  return files;
}

std::string WrittenText(const std::vector<std::string>& files) {
  if (files.empty()) return "";
  if (files.size() == 1) return files[0];
  // "a .. b (N files)" for a sequence.
  return files.front() + " .. " + files.back() + " (" + std::to_string(files.size()) + " files)";
}

void NoteOlderSequence(const std::vector<std::string>& files) {
  if (files.size() < 2) return;
  // after[0] is the last new file. Anything further shows that numbered files from an earlier run
  // continue the sequence.
  const std::vector<std::string> after = SequenceFiles(files.back());
  if (after.size() < 2) return;
  // Uses "follows" for a single older file and "follow" for a range.
  std::fprintf(stderr, "%s: note: %s%s from before this run follow%s the new pictures; left as they were\n",
               g_program, after[1].c_str(),
               after.size() > 2 ? (" .. " + after.back()).c_str() : "", after.size() > 2 ? "" : "s");
}

}  // namespace zelo_cli

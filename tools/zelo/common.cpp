// What the commands of the zelo program share.
#include "common.h"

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

const char* g_program = "zelo";

// --- formats ---

const std::vector<Format> kFormats = {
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

const std::vector<Format>& Formats() { return kFormats; }

const Format* FormatById(int32_t id) {
  for (const Format& f : kFormats)
    if (f.id == id) return &f;
  return nullptr;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const Format* FormatByWord(const std::string& word) {
  const std::string w = Lower(word);
  if (w.empty()) return nullptr;
  char* end = nullptr;
  const long n = std::strtol(w.c_str(), &end, 10);
  if (*end == '\0') return FormatById(static_cast<int32_t>(n));
  const std::string ext = w[0] == '.' ? w : "." + w;
  for (const Format& f : kFormats)
    if (w == f.name || ext == f.writeExt) return &f;
  for (const Format& f : kFormats) {
    const std::string exts = std::string(" ") + f.readExts + " ";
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
  if (info.Result == RES_OK) return true;
  Fail("%s: %s", what, message);
  return false;
}

std::string TimeText(double seconds) {
  char text[32];
  ZeloMakeTimeStr(seconds < 0 ? 0 : seconds, text);
  return text;
}

// --- values ---

bool ParseInt(const char* text, int32_t& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 0);
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseReal(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return *end == '\0' && std::isfinite(value);
}

bool ParseSize(const char* text, int32_t& w, int32_t& h) {
  if (text == nullptr) return false;
  const char* x = std::strpbrk(text, "xX");
  if (x == nullptr) return false;
  return ParseInt(std::string(text, x).c_str(), w) && ParseInt(x + 1, h) && w > 0 && h > 0;
}

// "22050,1,16" or "22050:1:16".
bool ParseAudioFormat(const char* text, int32_t& rate, int32_t& channels, int32_t& bits) {
  std::string s = text == nullptr ? "" : text;
  for (char& c : s)
    if (c == ':') c = ',';
  const size_t a = s.find(','), b = s.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  return ParseInt(s.substr(0, a).c_str(), rate) && ParseInt(s.substr(a + 1, b - a - 1).c_str(), channels) &&
         ParseInt(s.substr(b + 1).c_str(), bits) && rate > 0 && channels > 0 && channels <= 8 &&
         (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

bool ParseSourceTime(const std::string& text, SourceTime& t) {
  if (text.empty()) return false;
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
    if (colon != std::string::npos && (v != std::floor(v))) return false;  // only seconds have a fraction
    if (fields > 0 && v >= 60) return false;
    seconds = seconds * 60 + v;
    if (++fields > 3) return false;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (seconds > 1e7) return false;
  t = SourceTime{true, false, seconds, 0};
  return true;
}

CLI::Validator Check(const char* accepted, bool (*ok)(const std::string&)) {
  const std::string what = accepted;
  return CLI::Validator(
      [what, ok](std::string& value) -> std::string {
        return ok(value) ? std::string() : "bad value " + value + " (" + what + ")";
      },
      "");
}

// --- codecs ---

constexpr int32_t kPngFormat = 9;

// The codec names of an output format other than AVI.
struct CodecName {
  int32_t format;
  const char* name;
  int32_t codec;
};
constexpr CodecName kCodecNames[] = {
    {7, "best", 0},    {7, "fast", 1},    {1, "none", 0},     {1, "rle", 1},        {13, "none", 0},
    {13, "rle", 1},    {14, "none", 0},   {14, "rle", 1},     {15, "binary", 0},    {15, "ascii", 1},
    {10, "none", 1},   {10, "lzw", 5},    {10, "jpeg", 7},    {10, "packbits", 32773}, {10, "deflate", 32946},
    {11, "mpeg1", 1},  {11, "mpeg2", 2}};

std::string FourCCText(int32_t code) {
  std::string text;
  for (int b = 0; b < 4; ++b) text += static_cast<char>((static_cast<uint32_t>(code) >> (8 * b)) & 255);
  return text;
}

// The installed AVI compressors' four-character codes.
std::vector<int32_t> AviCodecs() {
  std::vector<int32_t> codes;
  const int32_t count = ZeloCodecsInit(6, 320, 240, 24);
  for (int32_t i = 1; i <= count; ++i) {
    ZeloCodecInfo c;
    if (ZeloCodecsGetInfo(6, &c, i) == RES_OK) codes.push_back(c.codec);
  }
  return codes;
}

// What --codec accepts for a format, for the usage message.
std::string AcceptedCodecs(int32_t format) {
  std::string list;
  auto add = [&](const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
  if (format == kPngFormat) return "a compression level, 0 (fastest) to 9 (smallest)";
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
  return list.empty() ? "none: this format has no codec choice" : list;
}

// A codec by name or number. AVI compressors go by their four-character
// code, matched against the installed ones without regard to case or the
// trailing blanks of short codes ("DIB" is "DIB ").
bool ParseCodec(int32_t format, const std::string& text, int32_t& codec) {
  // A PNG picture's codec is its compression level.
  if (format == kPngFormat) return ParseInt(text.c_str(), codec) && codec >= 0 && codec <= 9;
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

void CatchInterrupts(void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// --- files ---

// A name relative to the current folder made absolute.
std::string AbsolutePath(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  std::vector<char> cwd(PATH_MAX + 1);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return name;
  return std::string(cwd.data()) + "/" + name;
}

bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SafeOutput::Start(const std::string& finalName, bool inPlace) {
  name = finalName;
  temp = finalName;
  if (inPlace || finalName.empty()) return;
  const size_t slash = finalName.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : finalName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
  // The library writes a still picture whose name holds a number as a
  // numbered sequence (the last number counts up per frame), so the
  // temporary name carries the process id in letters: "out.bmp" stays one
  // picture, rewritten until the last frame, under any process id.
  std::string id;
  for (unsigned long n = static_cast<unsigned long>(getpid()); id.empty() || n > 0; n /= 26)
    id += static_cast<char>('a' + n % 26);
  temp = folder + ".zelo-" + id + "-" + base;
}

bool HasNumber(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return std::any_of(name.begin() + static_cast<std::ptrdiff_t>(start), name.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool SafeOutput::Commit() const {
  return temp == name || !Exists(temp) || std::rename(temp.c_str(), name.c_str()) == 0;
}

void SafeOutput::Discard() const {
  if (temp != name) std::remove(temp.c_str());
}

std::string SafeOutput::Tell(std::string text) const {
  for (size_t at; temp != name && (at = text.find(temp)) != std::string::npos;) text.replace(at, temp.size(), name);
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
  if (start == end || end - start > 9) return files;
  const std::string prefix = first.substr(0, start), suffix = first.substr(end);
  const int width = static_cast<int>(end - start);
  long n = std::strtol(first.substr(start, end - start).c_str(), nullptr, 10);
  for (;;) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*ld", width, ++n);
    const std::string name = prefix + digits + suffix;
    if (!Exists(name)) break;
    files.push_back(name);
  }
  return files;
}

}  // namespace zelo_cli

// zelo info, formats, codecs and list: what files, formats and codecs
// hold, and what the files of wildcard patterns hold together.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.h"

namespace zelo_cli {
namespace {

using nlohmann::ordered_json;

// Fixed decimals, e.g. Real(29.97, 3) gives "29.970" and Real(44100.0, 0) gives "44100".
std::string Real(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// --- JSON text ---

// Names that are not UTF-8 travel through the JSON library with each byte
// that does not decode as U+0001 and two hex digits (a U+0001 of the name
// itself as U+0001 "zz"); after the dump these become "\udcXX", the
// convention (surrogate escapes) by which Python's os.fsencode gives the
// bytes back, and "\u0001".
std::string MarkUndecodable(const std::string& s) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // True for a continuation byte (bits 10xxxxxx) that still lies inside the name.
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 0;
    // A real 0x01 byte becomes 0x01 followed by "zz", so Dump can tell it from a marked byte,
    // which is always followed by two hex digits.
    if (c == 0x01) {
      out += "\x01zz";
      ++i;
      continue;
    }
    // Accepts only well-formed UTF-8. Two-byte leads start at C2, which excludes overlong C0 and
    // C1. Three-byte values must be at least 0x800 and not surrogates, and four-byte values must
    // lie between 0x10000 and 0x10FFFF.
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) len = 2;
    else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      const unsigned v = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) len = 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      const unsigned v = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                         (p[i + 3] & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) len = 4;
    }
    // Each rejected byte is marked alone. For example, a cut-short sequence E2 82 becomes 0x01
    // "e2" then 0x01 "82", because 82 on its own is no lead byte.
    if (len == 0) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", c);
      out += '\x01';
      out += hex;
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

std::string Dump(const ordered_json& j) {
  std::string text = j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 6, "\\u0001") == 0 && i + 8 <= text.size()) {
      const std::string code = text.substr(i + 6, 2);
      out += code == "zz" ? "\\u0001" : "\\udc" + code;
      i += 8;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The record is packed: its fields are copied out, never bound to a reference.
template <class T>
T Copy(T value) {
  // The parameter is taken by value, so the caller's packed field is read into a copy instead of
  // being bound by reference.
  return value;
}

// --- streams ---

// "(MJPG) Motion JPEG (libavcodec)" or "(#85) MPEG Layer-3": the code in
// front and the description after it.
void SplitCompression(const std::string& text, std::string& code, std::string& description) {
  // For example, "(MJPG) Motion JPEG" gives code "MJPG" and description "Motion JPEG". Text not
  // starting with '(' or lacking ')' leaves the code empty and the description whole.
  code.clear();
  description = text;
  if (text.size() > 2 && text[0] == '(') {
    const size_t close = text.find(')');
    if (close != std::string::npos) {
      // The code is everything between the opening parenthesis and the first ')'; the leading
      // spaces of the rest are dropped below.
      code = text.substr(1, close - 1);
      description = text.substr(close + 1);
      while (!description.empty() && description[0] == ' ') description.erase(0, 1);
    }
  }
}

// Short codec names (as ffprobe gives them) for the codes the library reads.
std::string CodecName(const std::string& code) {
  static const struct {
    const char* code;
    const char* name;
  } kVideo[] = {{"MJPG", "mjpeg"}, {"cvid", "cinepak"}, {"HFYU", "huffyuv"}, {"FFVH", "ffvhuff"},
                {"FFV1", "ffv1"},  {"ULRG", "utvideo"}, {"FMP4", "mpeg4"},   {"XVID", "mpeg4"},
                {"DIVX", "mpeg4"}, {"ZMBV", "zmbv"},    {"MPNG", "png"},     {"DIB", "rawvideo"},
                {"MSVC", "msvideo1"}, {"CRAM", "msvideo1"}, {"mrle", "msrle"},
                {"RLE", "msrle"}, {"IV32", "indeo3"},   {"IV50", "indeo5"},  {"H264", "h264"}};
  // Trailing spaces are trimmed, so a padded code such as "DIB " matches the table. Unknown codes
  // come back lowercased, e.g. "WMV3" gives "wmv3".
  std::string c = code;
  while (!c.empty() && c.back() == ' ') c.pop_back();
  for (const auto& v : kVideo)
    if (c == v.code) return v.name;
  return Lower(c);
}

// The bits each stored sample takes: for integer and float PCM the
// container (24 bits stored in 4 bytes take 32), as ffprobe counts them;
// for other codecs what the format says.
int StoredBits(const ZeloStoredSound& st) {
  // The sub-format is preferred when set. For tags 1 (integer) and 3 (float) the width is the
  // container size: 24-bit stereo with a block of 8 bytes gives 8 / 2 * 8 = 32. With zero
  // channels, or a block that does not divide evenly, the stored bits per sample are returned.
  const int tag = st.subFormat != 0 ? st.subFormat : st.formatTag;
  if ((tag == 1 || tag == 3) && st.channels > 0 && st.blockAlign % st.channels == 0)
    return st.blockAlign / st.channels * 8;
  return st.bitsPerSample;
}

// The sound's codec as ffprobe names it: from the stored format, else (MPEG
// audio, Ogg Vorbis) from the compression's name.
std::string SoundCodec(const ZeloStoredSound& st, const std::string& what) {
  // A zero tag means no stored format, so the name comes from the text. "Layer-III" is tested
  // before "Layer-II" and "Layer-I" because each shorter text is contained in the longer ones.
  if (st.formatTag == 0) {
    if (what.find("Layer-III") != std::string::npos) return "mp3";
    if (what.find("Layer-II") != std::string::npos) return "mp2";
    if (what.find("Layer-I") != std::string::npos) return "mp1";
    if (what.find("Vorbis") != std::string::npos) return "vorbis";
    return Lower(what);
  }
  const int tag = st.subFormat != 0 ? st.subFormat : st.formatTag;
  if (tag == 1) {
    // Integer PCM is named by stored width; 8 bits is the unsigned form, and any other width is
    // plain "pcm".
    switch (StoredBits(st)) {
      case 8: return "pcm_u8";
      case 16: return "pcm_s16le";
      case 24: return "pcm_s24le";
      case 32: return "pcm_s32le";
      default: return "pcm";
    }
  }
  // Float PCM: 64 bits gives the double form, and every other width gives the 32-bit name.
  if (tag == 3) return StoredBits(st) == 64 ? "pcm_f64le" : "pcm_f32le";
  static const struct {
    int tag;
    const char* name;
  } kAudio[] = {{2, "adpcm_ms"}, {6, "pcm_alaw"}, {7, "pcm_mulaw"}, {0x11, "adpcm_ima_wav"}, {0x31, "gsm_ms"},
                {0x50, "mp2"}, {0x55, "mp3"}, {0x2000, "ac3"}, {0x674f, "vorbis"}};
  for (const auto& a : kAudio)
    if (a.tag == tag) return a.name;
  // A tag not in the table is printed in hex, e.g. 0x1234 gives "0x1234".
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", tag);
  return text;
}

// The codec of a format that names no code of its own, as ffprobe names it.
std::string FormatCodec(const std::string& format, const std::string& compression) {
  static const struct {
    const char* prefix;
    const char* name;
  } kNames[] = {{"jex", "jex"},   {"flic", "flic"}, {"gif", "gif"},   {"jpeg", "mjpeg"}, {"jpg", "mjpeg"},
                {"png", "png"},   {"rgb", "sgi"},   {"sgi", "sgi"},   {"tga", "targa"},  {"targa", "targa"},
                {"bmp", "bmp"},   {"pcx", "pcx"},   {"ras", "sunrast"}, {"sun", "sunrast"}, {"pnm", "pnm"},
                {"ppm", "ppm"},   {"pgm", "pgm"},   {"pbm", "pbm"},   {"pam", "pam"},    {"tif", "tiff"},
                {"xpm", "xpm"},   {"bay", "bayer"}, {"mpeg", "mpeg1video"}, {"avi", "rawvideo"}};
  // The MPEG-2 case is tested before the table, whose "mpeg" row would otherwise give the MPEG-1
  // name.
  if (format == "mpeg" && compression == "MPEG-2") return "mpeg2video";
  // Matched as a prefix, with the first row that fits winning; "tiff" matches "tif". A format no
  // row matches gets its compression text lowercased.
  for (const auto& n : kNames)
    if (format.rfind(n.prefix, 0) == 0) return n.name;
  return Lower(compression);
}

ordered_json FileJson(const std::string& file, const ZeloFileInfo& fi, const ZeloStoredSound& st, bool sequence) {
  ordered_json j;
  j["file"] = MarkUndecodable(file);
  const std::string description = fi.description;
  const size_t comma = description.find(',');
  // The format's short name as zelo formats lists it ("BMP/DIB, Windows ..." is bmp).
  std::string word = Lower(description.substr(0, std::min(comma, description.find('/'))));
  if (const Format* f = FormatByWord(word)) word = f->name;
  j["format"] = MarkUndecodable(word);
  j["format_description"] = MarkUndecodable(description);
  // The total size is a double and is rounded to a whole number of bytes.
  j["size"] = static_cast<int64_t>(std::llround(fi.totalSize));
  // Copies: the record is packed, its doubles may be misaligned for a reference.
  const double videoDuration = fi.videoDuration, soundDuration = fi.soundDuration;
  // The file's duration is the longer of the picture and sound durations.
  j["duration"] = std::max(videoDuration, soundDuration);
  ordered_json streams = ordered_json::array();
  std::string code, what;
  if (fi.hasPictures) {
    SplitCompression(fi.videoCompression, code, what);
    const bool fourcc = !code.empty();
    if (!fourcc) code = what;  // formats that name their compression only (JEX: BEST, FAST)
    ordered_json s;
    s["kind"] = "video";
    // A four-character code is named through the codec table; a compression with only a name is
    // named from the format word.
    s["codec"] = fourcc ? CodecName(code) : FormatCodec(word, what);
    // An empty string when the format names no four-character code.
    s["fourcc"] = fourcc ? MarkUndecodable(code) : std::string();
    s["codec_description"] = MarkUndecodable(what);
    s["readable"] = fi.picturesReadable != 0;
    s["width"] = Copy(fi.width);
    s["height"] = Copy(fi.height);
    s["bits_per_pixel"] = Copy(fi.bpp);
    s["frame_rate"] = Copy(fi.frameRate);
    s["frames"] = Copy(fi.frames);
    s["duration"] = videoDuration;
    streams.push_back(s);
  }
  if (fi.hasSound) {
    SplitCompression(fi.audioCompression, code, what);
    ordered_json s;
    s["kind"] = "audio";
    s["codec"] = SoundCodec(st, what);
    s["format_tag"] = st.formatTag;
    s["codec_description"] = MarkUndecodable(what);
    s["readable"] = fi.soundReadable != 0;
    s["sample_rate"] = static_cast<int64_t>(std::llround(fi.pcmRate));
    s["channels"] = Copy(fi.pcmChannels);
    s["bits_per_sample"] = StoredBits(st);
    s["decoded_bits_per_sample"] = Copy(fi.pcmBits);
    s["sample_frames"] = Copy(fi.sampleFrames);
    s["duration"] = soundDuration;
    streams.push_back(s);
  }
  j["streams"] = streams;
  // The information chunks of an AVI file.
  ordered_json tags = ordered_json::object();
  // Read only for a single AVI file, not for a numbered sequence.
  if (!sequence && word == "avi") {
    static const char* kIds[] = {"IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM", "IDPI",
                                 "IENG", "IGNR", "IKEY", "ILGT", "IMED", "INAM", "IPLT", "IPRD", "ISBJ",
                                 "ISFT", "ISHP", "ISRC", "ISRF", "ITCH", "ISMP", "IDIT"};
    // One read per tag; a text longer than the buffer is read again whole.
    std::vector<char> buf(1024);
    for (const char* id : kIds) {
      // A length of zero or less means the tag is absent. A length at least the buffer's size did
      // not fit with its terminator, so the buffer grows to length + 1 and the tag is read again.
      // The buffer stays grown for the later tags.
      int32_t length = ZeloAviGetCustomInfo(file.c_str(), id, buf.data(), static_cast<int32_t>(buf.size()));
      if (length <= 0) continue;
      if (static_cast<size_t>(length) >= buf.size()) {
        buf.resize(static_cast<size_t>(length) + 1);
        length = ZeloAviGetCustomInfo(file.c_str(), id, buf.data(), static_cast<int32_t>(buf.size()));
      }
      tags[id] = MarkUndecodable(buf.data());
    }
  }
  j["tags"] = tags;
  return j;
}

struct InfoOptions {
  // Set by --json and --sequence; files keeps the order given, which is also the order of the
  // output.
  bool json = false, sequence = false;
  std::vector<std::string> files;
} info;

struct CodecsOptions {
  // Kept as text and split by ParseSize in RunCodecs; it passed IsSize at parse time.
  std::string size = "320x240";
  int32_t depth = 24;
  std::vector<std::string> formats;
} codecs;

struct ListOptions {
  // At most one of the three filters can be set, since SetupList makes the flags exclude each
  // other.
  bool pictures = false, sound = false, any = false, json = false;
  std::vector<std::string> patterns;
} list;

bool IsFormatWord(const std::string& v) { return FormatByWord(v) != nullptr; }

// The options of zelo convert that a writer takes, as the line of a codec says them.
std::string OptionsText(const WriterOptions& w) {
  // Empty when the writer takes none of the options. For example, a writer with quality defaulting
  // to 75 gives "; -q 0..100 (default 75)".
  std::string text;
  if (w.quality) text += "; -q 0..100 (default " + std::to_string(w.qualityDefault) + ")";
  if (w.keyFrames) text += "; -k key frame every N (default " + std::to_string(w.keyFramesDefault) + ")";
  if (w.dataRate) text += std::string("; --data-rate in ") + w.dataRateWhat;
  return text;
}

// One line per value --codec takes (its name, number and the library's
// description), the default marked, with the other options the writer
// takes with it. Formats without a choice get one line.
void PrintCodecs(const Format& f, int32_t width, int32_t height, int32_t depth) {
  // Counts the codecs that take pictures of this size and depth; the indexes that
  // ZeloCodecsGetInfo reads below run from 1 to this count.
  const int32_t count = ZeloCodecsInit(f.id, width, height, depth);
  int32_t fallback = UNDEF;
  // Tells whether --codec has a choice for this format, and gives the value used without it.
  const bool choice = DefaultCodec(f.id, fallback);
  std::printf("%s (%d):\n", f.name.c_str(), f.id);
  if (f.id == 9) {  // the compression levels
    ZeloCodecInfo c;
    // The level range is read from entry 1 of this format.
    ZeloCodecsGetInfo(9, &c, 1);
    std::printf("  %d..%d   %s: -c sets the compression level (default %d; photographs give the same file at 1 to 7, "
                "coded for speed, and the smallest at 8 and 9)\n", c.levelMin, c.levelMax,
                c.description, fallback);
    return;
  }
  if (!choice) {
    ZeloCodecInfo c;
    const bool described = count > 0 && ZeloCodecsGetInfo(f.id, &c, 1) == RES_OK;
    // Formats 19 and 12 get fixed wording. The others use the library's description when one can
    // be read, else the format's own text.
    std::string what = f.id == 19 ? "Vorbis" : described ? c.description : f.what;
    if (f.id == 12) what = "PCM, uncompressed";
    std::printf("  %s; no -c choice%s\n", what.c_str(), OptionsText(OptionsOf(f.id, UNDEF)).c_str());
    return;
  }
  // A format with a choice but no codec for this size and depth gets one line saying so.
  if (count <= 0) {
    std::printf("  no compressor takes %dx%d pictures at %d bits\n", width, height, depth);
    return;
  }
  // Entries are numbered from 1. A failed entry prints its message and the list goes on.
  for (int32_t i = 1; i <= count; ++i) {
    ZeloCodecInfo c;
    if (ZeloCodecsGetInfo(f.id, &c, i) != RES_OK) {
      std::printf("  (codec %d: %s)\n", i, LastMessage().c_str());
      // Going on: the next description must not report this failure again.
      ZeloClearError();
      continue;
    }
    // MPEG counts its formats from 1.
    const int32_t value = f.id == 11 ? i : c.codec;
    std::string names;
    // Format 6 shows its codes as four-character text; the others show a word and the number.
    if (f.id == 6) {
      names = FourCCText(value);
    } else {
      names = CodecWord(f.id, value) + " " + std::to_string(value);
    }
    // The entry equal to the value used without --codec is marked as the default.
    std::printf("  %-14s %s%s%s\n", names.c_str(), c.description, value == fallback ? " (default)" : "",
                OptionsText(OptionsOf(f.id, value)).c_str());
  }
}

}  // namespace

// --- info ---

void SetupInfo(CLI::App& cmd) {
  cmd.footer(
      "Without --json: `key: value` lines per file, a blank line between files.\n"
      "With --json: always an array with one object per FILE, in the order given:\n"
      "  {\"file\", \"format\", \"format_description\", \"size\", \"duration\",\n"
      "   \"streams\": [{\"kind\": \"video\", \"codec\", \"fourcc\", \"codec_description\",\n"
      "                \"readable\", \"width\", \"height\", \"bits_per_pixel\", \"frame_rate\",\n"
      "                \"frames\", \"duration\"},\n"
      "               {\"kind\": \"audio\", \"codec\", \"format_tag\", \"codec_description\",\n"
      "                \"readable\", \"sample_rate\", \"channels\", \"bits_per_sample\",\n"
      "                \"decoded_bits_per_sample\", \"sample_frames\", \"duration\"}],\n"
      "   \"tags\": {\"INAM\": ..., the information chunks of an AVI file},\n"
      "   \"warning\": what a damaged file lost (only then)}\n"
      "Codecs are named as ffprobe names them. bits_per_sample is the width of each\n"
      "stored sample (0 for compressed sound without one: MP3, Vorbis), and\n"
      "decoded_bits_per_sample the width of the PCM the sound is read as. A file\n"
      "that cannot be described gets {\"file\", \"error\"}. Bytes of a name that\n"
      "are not UTF-8 appear as \\udcXX (Python: os.fsencode gives the bytes back).\n"
      "Exit status: 0 all described, 1 some file could not be described, 2 bad usage.");
  cmd.add_option("FILE", info.files, "files to describe")->required();
  cmd.add_flag("--json", info.json, "one JSON array of objects, one per FILE");
  cmd.add_flag("--sequence", info.sequence, "sum up the numbered sequence that starts with each FILE");
}

// Describes each file in turn. A failure does not stop the loop but makes the exit status 1. In
// JSON mode the objects are collected and printed as one array at the end, so the array is whole
// even when some files fail.
int RunInfo() {
  int status = kExitOk;
  ordered_json all = ordered_json::array();
  bool first = true;
  for (const std::string& f : info.files) {
    ZeloFileInfo fi;
    ZeloGetFileInfo(f.c_str(), &fi, info.sequence ? ZELO_TRUE : ZELO_FALSE);
    ErrorInfo e;
    std::string message = LastMessage(&e);
    // A missing file reports "does not exist" instead of the library's message.
    if (const std::string missing = Missing(f); !missing.empty()) message = "does not exist";
    if (e.Result != RES_OK) {
      message = About(f, message);
      Fail("%s: %s", f, message);
      ZeloClearError();  // the next file's calls report only their own outcome
      status = kExitFailed;
      if (info.json) all.push_back({{"file", MarkUndecodable(f)}, {"error", MarkUndecodable(message)}});
      continue;
    }
    // Described, but damaged: what the reader found missing.
    const bool damaged = e.Category != 0 && e.Code != 0;
    if (damaged) std::fprintf(stderr, "%s: warning: %s: %s\n", g_program, f.c_str(), message.c_str());
    ZeloStoredSound st{};
    // Read only when the file holds sound. Otherwise the record stays zeroed, and StoredBits then
    // gives its zero bits per sample.
    if (fi.hasSound) ZeloGetStoredSound(f.c_str(), &st);
    if (info.json) {
      all.push_back(FileJson(f, fi, st, info.sequence));
      if (damaged) all.back()["warning"] = MarkUndecodable(message);
      continue;
    }
    const double videoDuration = fi.videoDuration, soundDuration = fi.soundDuration;
    const double duration = std::max(videoDuration, soundDuration);
    // The width of the stored samples, and what they are read as when that differs.
    std::string bits = std::to_string(fi.pcmBits) + " (decoded)";
    if (StoredBits(st) > 0 && st.formatTag != 0)
      bits = std::to_string(StoredBits(st)) +
             (StoredBits(st) != fi.pcmBits ? " (decoded to " + std::to_string(fi.pcmBits) + ")" : "");
    struct Row {
      const char* key;
      std::string text;
    };
    // Only what the file holds: no picture lines for sound, no sound lines for pictures.
    std::vector<Row> rows = {{"file", f}, {"format", fi.description}};
    if (fi.hasPictures) {
      rows.insert(rows.end(), {{"frames", std::to_string(fi.frames)},
                               {"width", std::to_string(fi.width)},
                               {"height", std::to_string(fi.height)},
                               {"bits per pixel", std::to_string(fi.bpp)},
                               {"frame rate", Real(fi.frameRate, 3)},
                               {"video compression", fi.videoCompression}});
    }
    if (fi.hasSound) {
      rows.insert(rows.end(), {{"sample frames", std::to_string(fi.sampleFrames)},
                               {"sample rate", Real(fi.pcmRate, 0)},
                               {"channels", std::to_string(fi.pcmChannels)},
                               {"bits per sample", bits},
                               {"audio compression", fi.audioCompression}});
    }
    rows.insert(rows.end(), {{"duration", Real(duration, 3)}, {"size", Real(fi.totalSize, 0)}});
    if (damaged) rows.push_back({"warning", message});
    // A blank line separates files but does not precede the first.
    if (!first) std::fputc('\n', stdout);
    for (const auto& r : rows) std::printf("%s: %s\n", r.key, r.text.c_str());
    first = false;
  }
  // Printed once, after every file, as one array.
  if (info.json) std::printf("%s\n", Dump(all).c_str());
  return status;
}

// --- formats and codecs ---

void SetupFormats(CLI::App& cmd) {
  cmd.footer("Lists the file formats: id, name, whether the library reads and writes them,\n"
             "the extension that selects the writer and the extensions it reads.");
}

int RunFormats() {
  // The name column as wide as the longest name ("animgif").
  int nameWidth = 5;
  // The width starts at the header's 5 and grows to the longest name.
  for (const Format& f : Formats()) nameWidth = std::max(nameWidth, int(f.name.size()));
  std::printf("%-3s %-*s %-4s %-5s %-7s %s\n", "id", nameWidth, "name", "read", "write", "writes", "reads");
  for (const Format& f : Formats()) {
    // A format with no write extension is shown as not written, and one with no read extensions as
    // not read.
    const bool writes = !f.writeExt.empty(), reads = !f.readExts.empty();
    std::printf("%-3d %-*s %-4s %-5s %-7s %s  (%s)\n", f.id, nameWidth, f.name.c_str(), reads ? "yes" : "no",
                writes ? "yes" : "no", writes ? f.writeExt.c_str() : "-", reads ? f.readExts.c_str() : "-",
                f.what.c_str());
  }
  return kExitOk;
}

void SetupCodecs(CLI::App& cmd) {
  // The names of the output formats, as the library lists them, in lines.
  std::string names = "Output formats:", line;
  for (const Format& f : Formats()) {
    if (f.writeExt.empty()) continue;
    // The line wraps before it would pass 76 characters; each new line starts with a space, so the
    // names line up.
    if (line.size() + f.name.size() + 1 > 76) {
      names += line + "\n ";
      line.clear();
    }
    line += " " + f.name;
  }
  cmd.footer("Lists what each output FORMAT (name, extension or id; all writable formats\n"
             "when none is named) is written with: the names and numbers --codec takes\n"
             "(AVI: the four-character codes of the installed compressors that take\n"
             "pictures of the given size and depth), the one used without --codec, and\n"
             "which of -q, -k and --data-rate each takes, with their defaults. An option\n"
             "a format does not take is refused.\n" +
             names + line + ".");
  // Each word passed IsFormatWord, so FormatByWord never gives null in RunCodecs.
  cmd.add_option("FORMAT", codecs.formats, "output formats (see zelo formats)")
      ->check(Check("a format name, extension or id; see zelo formats", IsFormatWord));
  cmd.add_option("-s,--size", codecs.size, "picture size the codecs must take (default 320x240)")
      ->check(Check("WIDTHxHEIGHT", IsSize))
      ->type_name("WxH");
  cmd.add_option("-d,--depth", codecs.depth, "bits per pixel (default 24)")
      ->check(CLI::IsMember({8, 15, 16, 24, 32}))
      ->type_name("BITS");
}

int RunCodecs() {
  int32_t width = 320, height = 240;
  // The size passed IsSize at parse time; the 320x240 defaults stay if parsing changes nothing.
  ParseSize(codecs.size.c_str(), width, height);
  std::vector<const Format*> formats;
  for (const std::string& w : codecs.formats) formats.push_back(FormatByWord(w));
  // With no format named, every format that has a write extension is listed.
  if (formats.empty())
    for (const Format& f : Formats())
      if (!f.writeExt.empty()) formats.push_back(&f);
  for (const Format* f : formats) PrintCodecs(*f, width, height, codecs.depth);
  return kExitOk;
}

// --- file lists ---

void SetupList(CLI::App& cmd) {
  cmd.footer("Lists the files that wildcard PATTERNs name (\"frames/*.bmp\"; several patterns\n"
             "in one argument are separated by \";\"), each pattern's files sorted by name,\n"
             "then what they hold together: frames, largest picture and depth, sample\n"
             "frames and the richest sound format (the picture and sound lines only when\n"
             "some file holds pictures or sound). By default every\n"
             "file the library can read is listed. Quote the patterns so that the shell\n"
             "leaves them alone.");
  cmd.add_option("PATTERN", list.patterns, "wildcard patterns")->required();
  auto* p = cmd.add_flag("--pictures", list.pictures, "keep files with pictures");
  auto* s = cmd.add_flag("--sound", list.sound, "keep files with sound");
  auto* a = cmd.add_flag("--any", list.any, "every file, without looking into it");
  p->excludes(s)->excludes(a);
  s->excludes(a);
  cmd.add_flag("--json", list.json, "one JSON object");
}

int RunList() {
  // 8 keeps files with pictures, 16 files with sound, and LIST_ANY every file without looking
  // inside. 0 is the default that, per the footer, lists every readable file.
  const int32_t filter = list.pictures ? 8 : list.sound ? 16 : list.any ? LIST_ANY : 0;
  ZeloList* zlist = ZeloListAlloc();
  if (zlist == nullptr) {
    Fail("%s", LastMessage());
    return kExitFailed;
  }
  for (const std::string& p : list.patterns) ZeloListAdd(zlist, p.c_str(), filter);
  // The count and the sums are all read before the list is freed below.
  const int32_t count = ZeloListGetFileCount(zlist);
  int32_t width = 0, height = 0, bpp = 0, rate = 0, channels = 0, bits = 0;
  ZeloListGetMaxRes(zlist, &width, &height, &bpp);
  ZeloListGetAudioFormat(zlist, &rate, &channels, &bits);
  const int32_t frames = ZeloListGetFrameCount(zlist), samples = ZeloListGetSampleCount(zlist);
  std::vector<std::string> names;
  // One buffer of PATH_MAX + 1 bytes is reused for each name, and each name is copied into names.
  std::vector<char> name(PATH_MAX + 1);
  for (int32_t i = 0; i < count; ++i) {
    ZeloListGetName(zlist, i, name.data());
    names.push_back(name.data());
  }
  ZeloListFree(zlist);
  // The library's sums start from a picture of 4 x 4 and sound of 8000 Hz
  // mono 8 bits: what no file holds is left out.
  const bool pictures = frames > 0, sound = samples > 0;
  if (list.json) {
    ordered_json j;
    ordered_json files = ordered_json::array();
    for (const std::string& n : names) files.push_back(MarkUndecodable(n));
    j["files"] = files;
    j["frames"] = frames;
    if (pictures) {
      j["width"] = width;
      j["height"] = height;
      j["bits_per_pixel"] = bpp;
    }
    j["sample_frames"] = samples;
    if (sound) {
      j["sample_rate"] = rate;
      j["channels"] = channels;
      j["bits_per_sample"] = bits;
    }
    std::printf("%s\n", Dump(j).c_str());
  } else {
    for (const std::string& n : names) std::printf("%s\n", n.c_str());
    // The file, frame and sample counts are always printed; the picture and sound lines only when
    // there is something to describe.
    std::printf("files: %d\nframes: %d\n", count, frames);
    if (pictures) std::printf("largest picture: %dx%d\nbits per pixel: %d\n", width, height, bpp);
    std::printf("sample frames: %d\n", samples);
    // For example, 2 channels print as "2 channels" and 1 as "1 channel".
    if (sound) std::printf("sound: %d Hz, %d channel%s, %d bits\n", rate, channels, channels == 1 ? "" : "s", bits);
  }
  return kExitOk;
}

}  // namespace zelo_cli

// The whole-file XPM helpers: libXpm parses, the text written is our own.
// Files pass through the file layer and libXpm works on memory only (its
// file functions would run external decompressors). libXpm allocates the
// whole index array as soon as it has read the values line, so that line is
// checked against the file first.
#include <X11/xpm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/basic.h"
#include "foundation/colournames.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "platform/imagelib.h"

namespace zelo {
namespace {

// Characters of the pixel codes written (no quote, no backslash).
constexpr char kCodeChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.#";
constexpr int32_t kCodeBase = 64;

// Width, height, colours and characters per pixel of the values line: the
// first quoted string (XPM 3) or the line after "! XPM2". Only these two
// layouts are handed to the parser: it takes others (XPM 1's #define lines)
// whose sizes this check would not see.
bool ValuesLine(const std::vector<uint8_t>& text, int64_t v[4]) {
  const char* s = reinterpret_cast<const char*>(text.data());
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (std::strncmp(s, "/* XPM */", 9) != 0 && std::strncmp(s, "! XPM2", 6) != 0) return false;
  const char* start = nullptr;
  if (std::strncmp(s, "! XPM2", 6) == 0) {
    start = std::strchr(s, '\n');
  } else {
    // Skip comments: a quote inside one is not the values line.
    for (const char* p = s; *p != '\0'; ++p) {
      if (p[0] == '/' && p[1] == '*') {
        const char* end = std::strstr(p + 2, "*/");
        if (end == nullptr) return false;
        p = end + 1;
      } else if (*p == '"') {
        start = p + 1;
        break;
      }
    }
  }
  if (start == nullptr) return false;
  const char* p = start;
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      n = n * 10 + (*p++ - '0');
      if (n > INT32_MAX) return false;
    }
    v[i] = n;
  }
  return true;
}

// A colour specification as 0xRRGGBB; "None" (transparent) and unknown
// names give black.
uint32_t ParseColour(const char* spec) {
  if (spec == nullptr) return 0;
  std::string s(spec);
  if (!s.empty() && s[0] == '#') {
    const std::string hex = s.substr(1);
    const size_t n = hex.size() / 3;
    if (n < 1 || n > 4 || hex.size() % 3 != 0 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return 0;
    const uint32_t max = (1u << (4 * n)) - 1;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = uint32_t(std::strtoul(hex.substr(c * n, n).c_str(), nullptr, 16));
      out = out << 8 | ((v * 255 + max / 2) / max);
    }
    return out;
  }
  uint8_t r = 0, g = 0, b = 0;
  if (!ColourByName(s, r, g, b)) return 0;
  return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

const char* ColourSpec(const XpmColor& c) {
  for (const char* s : {c.c_color, c.g_color, c.g4_color, c.m_color})
    if (s != nullptr) return s;
  return nullptr;
}

}  // namespace

int ReadXpm(const char* name, QXpmData* data, int64_t capacity) {
  data->reserved = 0;
  std::vector<uint8_t> text;
  std::string reason;
  if (!ImgLibReadFile(name, text, 1, reason)) return XpmOpenFailed;  // zero-terminated
  int64_t v[4];
  if (!ValuesLine(text, v)) return XpmFileInvalid;
  const int64_t fileSize = int64_t(text.size()) - 1;
  // Every pixel takes cpp characters of the file, every colour line more.
  if (v[0] <= 0 || v[1] <= 0 || v[2] <= 0 || v[3] <= 0 || v[3] > 32 ||
      !ImgGeometryValid(v[0], v[1], 24) || v[0] * v[1] * v[3] > fileSize || v[2] * v[3] > fileSize)
    return XpmFileInvalid;
  if (data->pixels == nullptr) {
    data->width = int32_t(v[0]);
    data->height = int32_t(v[1]);
    return XpmSuccess;
  }
  XpmImage image;
  XpmInfo info;
  std::memset(&image, 0, sizeof image);
  std::memset(&info, 0, sizeof info);
  const int r = XpmCreateXpmImageFromBuffer(reinterpret_cast<char*>(text.data()), &image, &info);
  if (r != XpmSuccess) return r < 0 ? r : XpmFileInvalid;
  int result = XpmSuccess;
  const int64_t w = image.width, h = image.height;
  if (w != data->width || h != data->height || w * h * 3 > capacity) {
    result = XpmFileInvalid;
  } else {
    std::vector<uint32_t> colours(image.ncolors);
    for (unsigned int i = 0; i < image.ncolors; ++i) colours[i] = ParseColour(ColourSpec(image.colorTable[i]));
    uint8_t* out = data->pixels;
    for (int64_t i = 0; i < w * h; ++i, out += 3) {
      const unsigned int index = image.data[i];
      const uint32_t c = index < image.ncolors ? colours[index] : 0;
      out[0] = uint8_t(c);
      out[1] = uint8_t(c >> 8);
      out[2] = uint8_t(c >> 16);
    }
  }
  XpmFreeXpmImage(&image);
  XpmFreeXpmInfo(&info);
  return result;
}

int WriteXpm(const char* name, const QXpmData* data) {
  const int64_t w = data->width, h = data->height;
  if (w <= 0 || h <= 0 || data->pixels == nullptr) return XpmFileInvalid;
  const int64_t count = w * h;
  // Colour table in order of first appearance; pixel indices.
  std::unordered_map<uint32_t, uint32_t> index;
  std::vector<uint32_t> table;
  std::vector<unsigned int> indices(static_cast<size_t>(count));
  const uint8_t* p = data->pixels;
  for (int64_t i = 0; i < count; ++i, p += 3) {
    const uint32_t c = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    auto [it, added] = index.emplace(c, uint32_t(table.size()));
    if (added) table.push_back(c);
    indices[size_t(i)] = it->second;
  }
  int32_t cpp = 1;
  for (uint64_t codes = kCodeBase; codes < table.size(); codes *= kCodeBase) ++cpp;
  std::vector<std::string> codes(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    size_t n = i;
    for (int32_t k = 0; k < cpp; ++k, n /= kCodeBase) codes[i] += kCodeChars[n % kCodeBase];
  }
  // The XPM 3 text as libXpm writes it (its buffer writer refuses to work
  // here, and its file writer would bypass the file layer).
  std::string out = "/* XPM */\nstatic char *image[] = {\n/* columns rows colors chars-per-pixel */\n\"" +
                    std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(table.size()) + " " +
                    std::to_string(cpp) + " \",\n";
  for (size_t i = 0; i < table.size(); ++i) {
    char spec[8];
    std::snprintf(spec, sizeof spec, "#%06X", table[i]);
    out += "\"" + codes[i] + " c " + spec + "\",\n";
  }
  out += "/* pixels */\n";
  out.reserve(out.size() + size_t(h) * (size_t(w) * size_t(cpp) + 4));
  for (int64_t y = 0; y < h; ++y) {
    out += '"';
    for (int64_t x = 0; x < w; ++x) out += codes[indices[size_t(y * w + x)]];
    out += y + 1 < h ? "\",\n" : "\"\n};\n";
  }
  std::string reason;
  const bool written = ImgLibWriteFile(name, out.data(), out.size(), reason);
  return written ? XpmSuccess : XpmOpenFailed;
}

}  // namespace zelo

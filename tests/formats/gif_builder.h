// GIF files written byte by byte for the reader's tests: a plain LZW
// encoder, frames with their control extensions, and any extension block
// between them. Independent of the reader (ImageMagick checks the files).
// Also the tests' fixture.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formats/ff_gif.h"
#include "support/format_files.h"

namespace zelo::test {

// The module's cached scan outlives a handle on purpose: it is released
// around each test so that the block counts compare.
class GifFormatTest : public FormatTest {
 protected:
  void SetUp() override {
    GIFFreeFPosBlk_();
    FormatTest::SetUp();
  }
  void TearDown() override {
    GIFFreeFPosBlk_();
    FormatTest::TearDown();
  }
};

// LZW codes of GIF, least significant bit first, as sub-blocks (without the
// minimum code size byte). clearEvery > 0 puts a clear code before every
// clearEvery-th pixel (data that hardly compresses).
inline std::string GifLzw(const std::vector<uint8_t>& px, int m, int clearEvery = 0) {
  const int clear = 1 << m, eoi = clear + 1;
  int next = clear + 2, size = m + 1;
  std::string bytes;
  uint32_t acc = 0;
  int bits = 0;
  auto emit = [&](int code) {
    acc |= uint32_t(code) << bits;
    bits += size;
    while (bits >= 8) {
      bytes += char(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  auto reset = [&] {
    next = clear + 2;
    size = m + 1;
  };
  std::map<std::pair<int, int>, int> dict;
  emit(clear);
  if (!px.empty()) {
    int cur = px[0];
    for (size_t i = 1; i < px.size(); ++i) {
      const int k = px[i];
      if (clearEvery > 0 && i % size_t(clearEvery) == 0) {
        emit(cur);
        // The reader enters a string for this code too: its code size may grow.
        if (next < 4096 && ++next > (1 << size) && size < 12) ++size;
        emit(clear);
        dict.clear();
        reset();
        cur = k;
        continue;
      }
      auto it = dict.find({cur, k});
      if (it != dict.end()) {
        cur = it->second;
        continue;
      }
      emit(cur);
      if (next < 4096) {
        dict[{cur, k}] = next++;
        if (next > (1 << size) && size < 12) ++size;
      } else {
        emit(clear);
        dict.clear();
        reset();
      }
      cur = k;
    }
    emit(cur);
  }
  emit(eoi);
  if (bits > 0) bytes += char(acc & 0xFF);
  std::string blocks;
  for (size_t i = 0; i < bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - i);
    blocks += char(n);
    blocks += bytes.substr(i, n);
  }
  return blocks + '\0';
}

inline std::string Le16(int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// A colour table of 2^bits entries: entry i is (i * 37, 255 - i * 11, i * 5)
// modulo 256, unless colours are given (red, green, blue triples).
inline std::string GifTable(int bits, const std::vector<uint8_t>& rgb = {}) {
  std::string t;
  for (int i = 0; i < (1 << bits); ++i) {
    if (size_t(3 * i + 2) < rgb.size()) {
      t += char(rgb[3 * i]);
      t += char(rgb[3 * i + 1]);
      t += char(rgb[3 * i + 2]);
    } else {
      t += char(i * 37);
      t += char(255 - i * 11);
      t += char(i * 5);
    }
  }
  return t;
}

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> px;  // width x height indices, rows top first (stored order when interlaced)
  int disposal = 0;
  int delay = 10;
  int transparent = -1;      // index with the transparency flag, -1 none
  int transIndexNoFlag = 0;  // index stored when the flag is clear
  bool gce = true;
  bool interlaced = false;
  int localBits = 0;         // local colour table of 2^localBits entries, 0 none
  std::vector<uint8_t> localRgb;  // its colours (red, green, blue), GifTable's when empty
  int codeSize = 8;
  int clearEvery = 0;
  std::string before;        // blocks written before the frame's headers
  std::string data;          // replaces the encoded data when not empty
};

inline std::string GifFrameBytes(const GifFrame& f) {
  std::string s = f.before;
  if (f.gce) {
    const int packed = (f.disposal << 2) | (f.transparent >= 0 ? 1 : 0);
    s += std::string("\x21\xF9\x04", 3) + char(packed) + Le16(f.delay) +
         char(f.transparent >= 0 ? f.transparent : f.transIndexNoFlag) + '\0';
  }
  s += '\x2C' + Le16(f.left) + Le16(f.top) + Le16(f.width) + Le16(f.height);
  s += char((f.localBits > 0 ? 0x80 | (f.localBits - 1) : 0) | (f.interlaced ? 0x40 : 0));
  if (f.localBits > 0) s += GifTable(f.localBits, f.localRgb);
  if (!f.data.empty()) return s + f.data;
  return s + char(f.codeSize) + GifLzw(f.px, f.codeSize, f.clearEvery);
}

// A whole file: header, global table of 2^globalBits entries (none for 0),
// the frames, the trailer unless left out.
inline std::string GifFile(int w, int h, const std::vector<GifFrame>& frames, int globalBits = 8,
                           int background = 0, bool trailer = true, const char* version = "89a",
                           const std::vector<uint8_t>& globalRgb = {}) {
  std::string s = std::string("GIF") + version + Le16(w) + Le16(h);
  s += char(globalBits > 0 ? 0x80 | 0x70 | (globalBits - 1) : 0);
  s += char(background);
  s += '\0';
  if (globalBits > 0) s += GifTable(globalBits, globalRgb);
  for (const GifFrame& f : frames) s += GifFrameBytes(f);
  if (trailer) s += ';';
  return s;
}

// A window at (left, top) with pixels from a function of their number.
template <class Pixel>
GifFrame WindowFrame(int left, int top, int w, int h, int disposal, Pixel pixel) {
  GifFrame f;
  f.left = left, f.top = top, f.width = w, f.height = h, f.disposal = disposal;
  for (int i = 0; i < w * h; ++i) f.px.push_back(uint8_t(pixel(i)));
  return f;
}

// A frame covering the screen with pixels from a function of (x, y).
template <class Pixel>
GifFrame FullFrame(int w, int h, Pixel pixel) {
  GifFrame f;
  f.width = w;
  f.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.px.push_back(uint8_t(pixel(x, y)));
  return f;
}

// Extension blocks: a comment, an application extension and a plain-text
// extension, each with sub-blocks that hold the bytes of frame headers.
inline std::string GifNoiseExtensions() {
  const std::string tricky = std::string("\x21\xF9\x04\x01\x0A\x00\x05\x00\x2C\x00\x00", 11);
  std::string s = std::string("\x21\xFE", 2) + char(tricky.size()) + tricky + '\0';
  s += std::string("\x21\xFF\x0B", 3) + "NETSCAPE2.0" + std::string("\x03\x01\x00\x00\x00", 5);
  s += std::string("\x21\x01\x0C", 3) + std::string(12, '\x2C') + char(tricky.size()) + tricky + '\0';
  return s;
}

}  // namespace zelo::test

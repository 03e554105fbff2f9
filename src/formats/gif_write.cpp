#include "formats/gif_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "image/palopt.h"

namespace zelo {
namespace {

constexpr int32_t kMaxSide = 65535;
// The optimiser makes 255 entries for pictures of more bits, so that one
// index is left for the transparent pixels.
constexpr int32_t kOwnColours = 255;
constexpr int kTransparent = 255;

inline int32_t Cell(int32_t r, int32_t g, int32_t b) { return (r >> 2) | ((g >> 2) << 6) | ((b >> 2) << 12); }

// Squared distance of two colours.
inline int64_t Distance(const uint8_t* a, const uint8_t* b) {
  const int64_t db = a[0] - b[0], dg = a[1] - b[1], dr = a[2] - b[2];
  return db * db + dg * dg + dr * dr;
}

// Maps pixels (3 or 4 bytes, blue first) onto the first `colours` entries
// by the nearest colour, each 6-bit cell of the cube searched once (for its
// centre); the weighted squared error of the result.
int64_t MapNearest(const uint8_t* src, size_t count, int bpp, const uint8_t (*pal)[3], int32_t colours,
                   std::vector<int16_t>& cache, uint8_t* out) {
  int64_t error = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = src + i * size_t(bpp);
    int16_t& near = cache[size_t(Cell(p[2], p[1], p[0]))];
    if (near < 0) {
      const uint8_t centre[3] = {uint8_t((p[0] & 0xFC) | 2), uint8_t((p[1] & 0xFC) | 2), uint8_t((p[2] & 0xFC) | 2)};
      int64_t best = INT64_MAX;
      for (int32_t k = 0; k < colours; ++k) {
        const int64_t d = Distance(centre, pal[k]);
        if (d < best) {
          best = d;
          near = int16_t(k);
        }
      }
    }
    out[i] = uint8_t(near);
    error += Distance(p, pal[out[i]]);
  }
  return error;
}

// Moves each entry to the mean of the pixels mapped to it (at full
// precision, where the optimiser counted 6-bit cells).
void Refine(const uint8_t* src, size_t count, int bpp, const uint8_t* idx, uint8_t (*pal)[3], int32_t colours) {
  std::vector<int64_t> sum(size_t(colours) * 4, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = src + i * size_t(bpp);
    int64_t* e = &sum[size_t(idx[i]) * 4];
    e[0] += p[0];
    e[1] += p[1];
    e[2] += p[2];
    ++e[3];
  }
  for (int32_t k = 0; k < colours; ++k) {
    const int64_t* e = &sum[size_t(k) * 4];
    if (e[3] == 0) continue;
    for (int c = 0; c < 3; ++c) pal[k][c] = uint8_t((e[c] + e[3] / 2) / e[3]);
  }
}

void Le16(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t((v >> 8) & 0xFF));
}

void Table(std::vector<uint8_t>& out, const uint8_t (*pal)[3], int bits) {
  for (int i = 0; i < (1 << bits); ++i) {
    out.push_back(pal[i][2]);
    out.push_back(pal[i][1]);
    out.push_back(pal[i][0]);
  }
}

}  // namespace

std::vector<uint8_t> GifEncodeLZW(const uint8_t* indices, size_t n, int bits) {
  bits = std::clamp(bits, 2, 8);
  const int clear = 1 << bits, end = clear + 1;
  std::vector<uint8_t> packed;
  uint32_t acc = 0;
  int accBits = 0;
  int size = bits + 1;
  auto emit = [&](int code) {
    acc |= uint32_t(code) << accBits;
    accBits += size;
    while (accBits >= 8) {
      packed.push_back(uint8_t(acc & 0xFF));
      acc >>= 8;
      accBits -= 8;
    }
  };
  // Strings as (prefix code, next index) -> code, in an open hash table.
  constexpr int kHash = 8192;
  std::vector<int32_t> keys(kHash, -1);
  std::vector<int16_t> codes(kHash, 0);
  int next = clear + 2;
  auto reset = [&] {
    std::fill(keys.begin(), keys.end(), -1);
    next = clear + 2;
    size = bits + 1;
  };
  emit(clear);
  if (n > 0) {
    int prefix = indices[0] & (clear - 1);
    for (size_t i = 1; i < n; ++i) {
      const int c = indices[i] & (clear - 1);
      const int32_t key = (prefix << 8) | c;
      int h = int((uint32_t(key) * 2654435761u) >> 19) & (kHash - 1);
      while (keys[size_t(h)] != -1 && keys[size_t(h)] != key) h = (h + 1) & (kHash - 1);
      if (keys[size_t(h)] == key) {
        prefix = codes[size_t(h)];
        continue;
      }
      emit(prefix);
      if (next < 4096) {
        keys[size_t(h)] = key;
        codes[size_t(h)] = int16_t(next);
        // The decoder widens its codes when its table reaches the next
        // power of two, one code later than the encoder adds it.
        if (next == (1 << size) && size < 12) ++size;
        ++next;
      } else {
        emit(clear);
        reset();
      }
      prefix = c;
    }
    emit(prefix);
  }
  emit(end);
  if (accBits > 0) packed.push_back(uint8_t(acc & 0xFF));
  // Sub-blocks of at most 255 bytes.
  std::vector<uint8_t> out;
  out.reserve(packed.size() + packed.size() / 255 + 2);
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t len = std::min<size_t>(255, packed.size() - at);
    out.push_back(uint8_t(len));
    out.insert(out.end(), packed.begin() + long(at), packed.begin() + long(at + len));
  }
  return out;
}

// A picture encoded and waiting for its delay (known when the next one
// comes or the animation ends).
struct GifAnimWriter::Pending {
  std::vector<uint8_t> body;  // descriptor, local table, code size, data, terminator
  bool transparent = false;
};

GifAnimWriter::GifAnimWriter() = default;

GifAnimWriter::~GifAnimWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool GifAnimWriter::Create(const std::string& name, const GifWriteSettings& settings, std::string& error) {
  name_ = name;
  s_ = settings;
  if (!(s_.rate > 0) || s_.rate > 1000) {
    error = "an impossible picture rate";
    failed_ = true;
    return false;
  }
  return true;
}

bool GifAnimWriter::Put(const void* data, size_t size, std::string& error) {
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
    error = "cannot write to the file";
    failed_ = true;
    return false;
  }
  return true;
}

bool GifAnimWriter::Open(int32_t width, int32_t height, const uint8_t* pal, int32_t colours, std::string& error) {
  file_ = std::fopen(name_.c_str(), "wb");
  if (file_ == nullptr) {
    error = "cannot create the file";
    failed_ = true;
    return false;
  }
  created_ = true;
  width_ = width;
  height_ = height;
  std::memcpy(global_, pal, 256 * 3);
  globalColours_ = colours;
  nearest_.assign(size_t(1) << 18, -1);
  shown_.assign(size_t(width) * size_t(height) * 3, 0);
  std::vector<uint8_t> head = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(head, width);
  Le16(head, height);
  const int bits = 8;
  head.push_back(uint8_t(0x80 | ((bits - 1) << 4) | (bits - 1)));
  head.push_back(0);  // background
  head.push_back(0);  // square pixels
  Table(head, global_, bits);
  if (s_.loops >= 0) {
    const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
    head.insert(head.end(), std::begin(loop), std::end(loop));
    Le16(head, std::min(s_.loops, 65535));
    head.push_back(0);
  }
  return Put(head.data(), head.size(), error);
}

bool GifAnimWriter::WritePending(int32_t delay, std::string& error) {
  if (!pending_) return true;
  const uint8_t gce[] = {0x21,
                         0xF9,
                         0x04,
                         uint8_t((1 << 2) | (pending_->transparent ? 1 : 0)),  // kept on screen
                         uint8_t(delay & 0xFF),
                         uint8_t((delay >> 8) & 0xFF),
                         uint8_t(pending_->transparent ? kTransparent : 0),
                         0x00};
  if (!Put(gce, sizeof gce, error) || !Put(pending_->body.data(), pending_->body.size(), error)) return false;
  pending_.reset();
  ++stored_;
  return true;
}

bool GifAnimWriter::AddPicture(const Qimg& img, std::string& error) {
  if (failed_) {
    error = "the file could not be written";
    return false;
  }
  const int32_t w = img.resX, h = img.resY;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || img.pixPtr == nullptr ||
      (img.bpp != 8 && img.bpp != 24 && img.bpp != 32)) {
    error = "a picture GIF cannot hold";
    failed_ = true;
    return false;
  }
  if (created_ && (w != width_ || h != height_)) {
    error = "the pictures change their size";
    failed_ = true;
    return false;
  }
  // Hundredths of a second at which the picture is due; a picture due too
  // soon after the last one stored is left out.
  const auto due = [&](int64_t n) { return int64_t(std::llround(double(n) * 100.0 / s_.rate)); };
  const int64_t start = due(given_);
  ++given_;
  if (pending_ && start - pendingStart_ < 2) return true;

  // The picture as indices and a palette.
  const size_t count = size_t(w) * size_t(h);
  std::vector<uint8_t> idx(count);
  uint8_t pal[256][3] = {};
  int32_t colours = 256;
  int64_t errOwn = 0;
  bool own = true;  // the picture's palette is not the file's table
  if (img.bpp == 8) {
    std::memcpy(idx.data(), img.pixPtr, count);
    std::memcpy(pal, img.pal, sizeof pal);
  } else {
    // The optimiser's palette; without dithering each pixel then takes the
    // nearest entry (the optimiser's own map gives a cell its box's entry,
    // which is not always the nearest).
    Qimg q{};
    ProtectedKeep([&] {
      PalInit();
      PalCountColors(&img);
      PalReduce(kOwnColours);
      std::memcpy(pal, PalWorkBlock()->pal, sizeof pal);
      if (s_.dither != 0) PalRemap(const_cast<Qimg*>(&img), &q, s_.dither);
      PalDone();
    });
    if (!ErrNone()) {
      ErrClear();
      if (ImgHasPixels(&q)) ImgFree(&q);
      error = "cannot reduce the picture's colours";
      failed_ = true;
      return false;
    }
    if (s_.dither != 0) {
      std::memcpy(idx.data(), q.pixPtr, count);
      std::memcpy(pal, q.pal, sizeof pal);
      ImgFree(&q);
    } else {
      const auto* px = static_cast<const uint8_t*>(img.pixPtr);
      const int step = img.bpp == 32 ? 4 : 3;
      std::vector<int16_t> cache(size_t(1) << 18, -1);
      MapNearest(px, count, step, pal, kOwnColours, cache, idx.data());
      Refine(px, count, step, idx.data(), pal, kOwnColours);
      std::fill(cache.begin(), cache.end(), -1);
      errOwn = MapNearest(px, count, step, pal, kOwnColours, cache, idx.data());
    }
    colours = kOwnColours;
  }
  if (!created_ && !Open(w, h, &pal[0][0], colours, error)) return false;
  own = std::memcmp(pal, global_, sizeof pal) != 0;

  const int bpp = img.bpp == 32 ? 4 : 3;
  const uint8_t* src = static_cast<const uint8_t*>(img.pixPtr);
  if (own && img.bpp != 8 && s_.dither == 0) {
    // The file's table instead, when it shows the picture nearly as well.
    std::vector<uint8_t> alt(count);
    const int64_t errGlobal = MapNearest(src, count, bpp, global_, globalColours_, nearest_, alt.data());
    // Within about half a decibel.
    if (errGlobal <= errOwn + errOwn / 8) {
      idx.swap(alt);
      std::memcpy(pal, global_, sizeof pal);
      own = false;
    }
  }

  // What changed on the screen; unchanged pixels become transparent when
  // the picture leaves an index free for them.
  const bool first = stored_ == 0 && !pending_;
  const bool canHide = !first && std::find(idx.begin(), idx.end(), uint8_t(kTransparent)) == idx.end();
  int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  std::vector<uint8_t> same(count, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      const uint8_t* c = pal[idx[i]];
      uint8_t* s = &shown_[i * 3];
      if (!first && s[0] == c[0] && s[1] == c[1] && s[2] == c[2]) {
        same[i] = 1;
        continue;
      }
      std::memcpy(s, c, 3);
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) x0 = y0 = x1 = y1 = 0;  // nothing changed: one transparent pixel
  const int32_t fw = x1 - x0 + 1, fh = y1 - y0 + 1;
  std::vector<uint8_t> window(size_t(fw) * size_t(fh));
  bool hides = false;
  for (int32_t y = 0; y < fh; ++y)
    for (int32_t x = 0; x < fw; ++x) {
      const size_t i = size_t(y0 + y) * size_t(w) + size_t(x0 + x);
      uint8_t v = idx[i];
      if (canHide && same[i]) {
        v = kTransparent;
        hides = true;
      }
      window[size_t(y) * size_t(fw) + size_t(x)] = v;
    }
  if (x1 == 0 && y1 == 0 && same[0] && !canHide) window[0] = idx[0];

  auto next = std::make_unique<Pending>();
  std::vector<uint8_t>& b = next->body;
  b.push_back(0x2C);
  Le16(b, x0);
  Le16(b, y0);
  Le16(b, fw);
  Le16(b, fh);
  const int bits = 8;
  b.push_back(own ? uint8_t(0x80 | (bits - 1)) : 0);
  if (own) Table(b, pal, bits);
  b.push_back(uint8_t(bits));
  const std::vector<uint8_t> data = GifEncodeLZW(window.data(), window.size(), bits);
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0);
  next->transparent = hides;

  if (pending_ && !WritePending(int32_t(std::min<int64_t>(start - pendingStart_, 65535)), error)) return false;
  pending_ = std::move(next);
  pendingStart_ = start;
  return true;
}

bool GifAnimWriter::Finish(std::string& error) {
  if (failed_) {
    error = "the file could not be written";
    return false;
  }
  if (!created_ || file_ == nullptr) {
    error = created_ ? "the file could not be written" : "no pictures were given";
    failed_ = true;
    return false;
  }
  const int64_t end = int64_t(std::llround(double(given_) * 100.0 / s_.rate));
  const int64_t last = std::clamp<int64_t>(end - pendingStart_, 2, 65535);
  const uint8_t trailer = 0x3B;
  if (!WritePending(int32_t(last), error) || !Put(&trailer, 1, error)) return false;
  const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  if (std::fclose(file_) != 0 || !ok) {
    file_ = nullptr;
    error = "cannot write to the file";
    failed_ = true;
    return false;
  }
  file_ = nullptr;
  return true;
}

}  // namespace zelo

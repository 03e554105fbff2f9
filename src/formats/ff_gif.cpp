// GIF files, still and animated: the scan that finds the frames, the LZW
// decoder, de-interlacing and the composition of frames on the canvas.
//
// Frames are found by walking the blocks of the file (introducer, label,
// sub-blocks), never by searching for byte values, so that comments,
// application and plain-text extensions between frames, and image data that
// happens to hold the bytes of a header, are stepped over as the format
// defines them.
#include "formats/format.h"
#include "formats/ff_gif.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "foundation/threads.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 4800;  // raise sites of this unit: kLoc + n
constexpr int32_t kHdrBufSize = 1024;
constexpr const char* kLZWName = "Variable-Length-Code LZW (Lempel-Ziv & Welch)";

// --- the module's cached scan ------------------------------------------------------

// The scan of the last file opened for animation: its key, the handle's
// values after the scan, and the frame positions in blocks of 256. It
// outlives the handles (reopening an unchanged file does not scan it again),
// so it is the module's, behind its own lock; a handle works on its own
// copy of the positions.
// What tells a file and its version apart.
struct GifFileKey_ {
  std::string name;  // absolute file name
  int64_t size = 0;
  int64_t age = 0;   // modification time in nanoseconds
  uint64_t device = 0, inode = 0;
  bool full = false;  // scanned with the full reading
  bool operator==(const GifFileKey_&) const = default;
};

struct QGifCache {
  int32_t* ImgFPosBlk[kGifMaxFrames / kGifPosBlockEntries] = {};
  int32_t blocks = 0;
  GifFileKey_ key;
  bool valid = false;
  QGifFile gf{};     // without file, positions or saved window
};

QGifCache GIFCached;
std::mutex g_cacheLock;  // guards GIFCached

ModuleSetting<bool> g_full = false;  // files read as other decoders read them (see ff_gif.h)

// Identity and age of a file; false when it cannot be examined.
bool FileKey_(const std::string& name, GifFileKey_* key) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(name, ec);
  key->name = ec ? name : p.lexically_normal().string();
  key->size = int64_t(st.st_size);
  key->age = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  key->device = uint64_t(st.st_dev);
  key->inode = uint64_t(st.st_ino);
  key->full = g_full;
  return true;
}

// A cached block is usable only while it is still the tracked block of its
// variable (an unwinding frame may have released it).
bool CacheBlockAlive_(int32_t* const* var) {
  return *var != nullptr && MemFind(reinterpret_cast<void* const*>(var), 3) != UNDEF;
}

// Makes sure the cache block of frame index i exists (cache lock held).
void GIFChk4ImgFPos_(int32_t i) {
  const int32_t blk = i / kGifPosBlockEntries;
  int32_t** var = &GIFCached.ImgFPosBlk[blk];
  if (CacheBlockAlive_(var)) return;
  *var = nullptr;
  _memalloc_(var, kGifPosBlockEntries * 4, kLoc + 1, MEM_BLOCK,
             "FF_GIF.GIFChk4ImgFPos_.GIFCached.ImgFPosBlk[requested_blk]");
  GIFCached.blocks = std::max(GIFCached.blocks, blk + 1);
}

// --- reading the file ----------------------------------------------------------------

// Buffered reading from a file position on.
struct GifReader_ {
  int32_t handle;
  uint8_t* buf;
  int32_t cap;
  int32_t len = 0;
  int32_t pos = 0;
  int64_t base = 0;  // file position of buf[0]

  int64_t Tell() const { return base + pos; }
  void SeekTo(int64_t p) {
    if (p >= base && p <= base + len) {
      pos = int32_t(p - base);
      return;
    }
    FSeek(handle, p);
    base = p;
    len = pos = 0;
  }
  bool Fill() {
    base += len;
    pos = 0;
    int64_t done = 0;
    FReadSome(handle, buf, cap, done);
    len = int32_t(done);
    return len > 0;
  }
  int Next() {
    if (pos >= len && !Fill()) return -1;
    return buf[pos++];
  }
  bool Read(uint8_t* dst, int32_t n) {
    while (n > 0) {
      if (pos >= len && !Fill()) return false;
      const int32_t k = std::min(n, len - pos);
      std::memcpy(dst, buf + pos, size_t(k));
      pos += k;
      dst += k;
      n -= k;
    }
    return true;
  }
  void Skip(int32_t n) { SeekTo(Tell() + n); }
  // Steps over sub-blocks up to and including the zero length; false when
  // the file ends first.
  bool SkipSubBlocks() {
    for (;;) {
      const int n = Next();
      if (n < 0) return false;
      if (n == 0) return true;
      Skip(n);
    }
  }
};

// The values of a frame's headers.
struct GifFrameHdr_ {
  int64_t pos;       // position of the frame (control extension or descriptor)
  int32_t left, top, width, height;
  bool localTable, interlaced;
  int32_t tableSize;  // bytes of the local colour table
  int32_t disposal;
  bool transparent;
  int32_t transIndex;
  int32_t delay;     // 1/100 s
  bool garbage = false;  // no frame found: bytes that start no block stand where one must
};

// Finds the next frame's headers from the reader's position on: steps over
// extensions (keeping the last graphic control extension), returns true at
// an image descriptor, false at the trailer, at the end of the file or (for
// a frame after the first) at bytes that start no block. Leaves the reader
// just after the descriptor, or at the trailer or the byte that starts no
// block.
bool GIFGetImgHdr_(GifReader_& r, int32_t index, GifFrameHdr_* h) {
  uint8_t gce[8] = {};
  int64_t gcePos = -1;
  for (;;) {
    const int64_t start = r.Tell();
    const int c = r.Next();
    if (c < 0) return false;
    if (c == 0x3B) {
      r.SeekTo(start);
      return false;
    }
    if (c == 0x2C) {
      uint8_t desc[10];
      desc[0] = 0x2C;
      if (!r.Read(desc + 1, 9)) {
        if (index == 0) ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 11);
        return false;
      }
      h->pos = gcePos >= 0 ? gcePos : start;
      h->left = GetLE16(desc + 1);
      h->top = GetLE16(desc + 3);
      h->width = GetLE16(desc + 5);
      h->height = GetLE16(desc + 7);
      h->localTable = (desc[9] & 0x80) != 0;
      h->interlaced = (desc[9] & 0x40) != 0;
      h->tableSize = h->localTable ? 3 << ((desc[9] & 7) + 1) : 0;
      h->disposal = (gce[3] >> 2) & 7;
      h->transparent = (gce[3] & 1) != 0;
      h->transIndex = gce[6];
      h->delay = GetLE16(gce + 4);
      return true;
    }
    if (c == 0x21) {
      const int label = r.Next();
      if (label < 0) return false;
      if (label == 0xF9) {
        const int n = r.Next();
        if (n < 0) return false;
        if (n >= 4) {
          gce[0] = 0x21;
          gce[1] = 0xF9;
          gce[2] = 0x04;
          if (!r.Read(gce + 3, 4)) return false;
          gce[7] = 0;
          gcePos = start;
          r.Skip(n - 4);
        } else {
          r.Skip(n);
        }
        if (n > 0 && !r.SkipSubBlocks()) return false;
      } else if (!r.SkipSubBlocks()) {
        return false;
      }
      continue;
    }
    // A stray block terminator between blocks is stepped over.
    if (c == 0) continue;
    if (index == 0) ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 10);
    h->garbage = true;
    r.SeekTo(start);
    return false;
  }
}

// At the reader's position (the trailer, or where a block should start): a
// GIF stream appended to the file. Records it (its first frame is the next
// one found) and steps over its header and global colour table; false when
// no stream starts there.
bool GifAppended_(GifReader_& r, QGifFile* gf) {
  if (gf->streams <= 0 || gf->streams >= kGifMaxStreams) return false;
  const int64_t at = r.Tell();
  if (r.Next() != 0x3B) r.SeekTo(at);
  uint8_t h[13];
  if (!r.Read(h, 13) || std::memcmp(h, "GIF", 3) != 0 ||
      (std::memcmp(h + 3, "87a", 3) != 0 && std::memcmp(h + 3, "89a", 3) != 0))
    return false;
  QGifStream& s = gf->stream[gf->streams];
  s.firstFrame = gf->frames;
  s.tablePos = -1;
  s.tableBytes = 0;
  s.bgIndex = -1;
  if ((h[10] & 0x80) != 0) {
    s.tablePos = int32_t(r.Tell());
    s.tableBytes = 3 << ((h[10] & 7) + 1);
    s.bgIndex = h[11];
    r.Skip(s.tableBytes);
  }
  ++gf->streams;
  return true;
}

// The next frame's headers, in this stream or (full reading) in streams
// appended to it. *trailer tells whether the search ended at a trailer.
bool GifNextFrame_(GifReader_& r, QGifFile* gf, GifFrameHdr_* h, bool* trailer) {
  for (;;) {
    if (GIFGetImgHdr_(r, gf->frames, h)) return true;
    const int64_t at = r.Tell();
    *trailer = r.Next() == 0x3B;
    r.SeekTo(at);
    if (!g_full || !GifAppended_(r, gf)) return false;
    // What followed the last frame was another stream, not damage.
    h->garbage = false;
  }
}

// --- windows on the canvas ---------------------------------------------------------------

// The part of a window that lies on the canvas.
struct GifClip_ {
  int32_t x0, y0, x1, y1;  // canvas coordinates, end exclusive
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

GifClip_ Clip_(int32_t resX, int32_t resY, int32_t left, int32_t top, int32_t width, int32_t height) {
  GifClip_ c;
  c.x0 = std::min(left, resX);
  c.y0 = std::min(top, resY);
  c.x1 = int32_t(std::min<int64_t>(int64_t(left) + width, resX));
  c.y1 = int32_t(std::min<int64_t>(int64_t(top) + height, resY));
  return c;
}

bool FullScreen_(const QGifFile* gf, const GifFrameHdr_& h) {
  return h.left == 0 && h.top == 0 && h.width == gf->resX && h.height == gf->resY;
}

// The scan's test: a frame whose window differs from the screen.
bool PartialWindow_(const QGifFile* gf, const GifFrameHdr_& h) {
  return (h.left > 0 && h.left < gf->resX) || (h.top > 0 && h.top < gf->resY) || h.width < gf->resX ||
         h.height < gf->resY;
}

}  // namespace

// Fills the window (clipped to the canvas) with a value.
void FillWin_(uint8_t* pix, int32_t resX, int32_t resY, int32_t left, int32_t top, int32_t width,
              int32_t height, uint8_t value) {
  const GifClip_ c = Clip_(resX, resY, left, top, width, height);
  if (c.Empty()) return;
  for (int32_t y = c.y0; y < c.y1; ++y) std::memset(pix + int64_t(y) * resX + c.x0, value, size_t(c.x1 - c.x0));
}

// Copies the window (width x height bytes; rows and columns outside the
// canvas are left alone) into the canvas.
void InsertWin_(uint8_t* pix, int32_t resX, int32_t resY, int32_t left, int32_t top, int32_t width,
                int32_t height, const uint8_t* win) {
  const GifClip_ c = Clip_(resX, resY, left, top, width, height);
  if (c.Empty()) return;
  for (int32_t y = c.y0; y < c.y1; ++y)
    std::memcpy(pix + int64_t(y) * resX + c.x0, win + int64_t(y - top) * width + (c.x0 - left),
                size_t(c.x1 - c.x0));
}

// Copies the canvas under the window into win (width x height bytes; parts
// outside the canvas become 0).
void ExtractWin_(const uint8_t* pix, int32_t resX, int32_t resY, int32_t left, int32_t top,
                 int32_t width, int32_t height, uint8_t* win) {
  const GifClip_ c = Clip_(resX, resY, left, top, width, height);
  if (c.Empty() || c.x1 - c.x0 < width || c.y1 - c.y0 < height)
    std::memset(win, 0, size_t(int64_t(width) * height));
  if (c.Empty()) return;
  for (int32_t y = c.y0; y < c.y1; ++y)
    std::memcpy(win + int64_t(y - top) * width + (c.x0 - left), pix + int64_t(y) * resX + c.x0,
                size_t(c.x1 - c.x0));
}

namespace {

// Row of the picture that stored row i of an interlaced frame goes to.
int32_t InterlacedRow_(int32_t i, int32_t height) {
  const int32_t p1 = (height + 7) / 8;
  if (i < p1) return i * 8;
  i -= p1;
  const int32_t p2 = (height + 3) / 8;
  if (i < p2) return 4 + i * 8;
  i -= p2;
  const int32_t p3 = (height + 1) / 4;
  if (i < p3) return 2 + i * 4;
  i -= p3;
  return 1 + i * 2;
}

// Colours for a frame whose palette differs from the canvas's: each colour
// the frame uses keeps its index where the canvas pixels that stay visible
// do not use that index with another colour, else takes an entry that holds
// the same colour or that no visible pixel uses; only when the 256 entries
// are all taken (more than 256 colours on the screen) does a colour fall
// back to the nearest one (*approximate is then set). pal: the frame's
// palette in, the merged palette out; map: frame index to canvas index.
bool MergePalette_(const uint8_t* canvas, int32_t resX, int32_t resY, const uint8_t (*canvasPal)[3],
                   const uint8_t* frame, const GifFrameHdr_& h, int64_t got, bool interlaced, int32_t key,
                   uint8_t (*pal)[3], uint8_t* map, bool* approximate) {
  auto same = [](const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
  bool usedC[256] = {}, usedF[256] = {}, taken[256];
  for (int64_t i = 0; i < got; ++i) usedF[frame[i]] = true;
  if (key >= 0) usedF[key] = false;
  // Every colour the frame uses already stands at its index: nothing to map.
  bool agree = true;
  for (int32_t j = 0; j < 256 && agree; ++j) agree = !usedF[j] || same(canvasPal[j], pal[j]);
  if (agree) {
    std::memcpy(pal, canvasPal, 768);
    return false;
  }
  // Stored row of each window row.
  std::vector<int32_t> stored(size_t(h.height));
  for (int32_t s = 0; s < h.height; ++s) stored[size_t(interlaced ? InterlacedRow_(s, h.height) : s)] = s;
  const int32_t x0 = std::min(h.left, resX);
  const int32_t x1 = int32_t(std::min<int64_t>(int64_t(h.left) + h.width, resX));
  for (int32_t y = 0; y < resY; ++y) {
    const uint8_t* row = canvas + int64_t(y) * resX;
    if (y < h.top || y - h.top >= h.height || x0 >= x1) {
      for (int32_t x = 0; x < resX; ++x) usedC[row[x]] = true;
      continue;
    }
    for (int32_t x = 0; x < x0; ++x) usedC[row[x]] = true;
    for (int32_t x = x1; x < resX; ++x) usedC[row[x]] = true;
    // Inside the window: what the frame leaves uncovered or transparent.
    const int64_t base = int64_t(stored[size_t(y - h.top)]) * h.width - h.left;
    for (int32_t x = x0; x < x1; ++x) {
      const int64_t i = base + x;
      if (i >= got || frame[i] == key) usedC[row[x]] = true;
    }
  }
  uint8_t merged[256][3];
  std::memcpy(merged, canvasPal, sizeof merged);
  std::memcpy(taken, usedC, sizeof taken);
  bool pending[256] = {};
  for (int32_t j = 0; j < 256; ++j) {
    if (!usedF[j]) continue;
    if (!usedC[j] || same(merged[j], pal[j])) {
      std::memcpy(merged[j], pal[j], 3);
      taken[j] = true;
      map[j] = uint8_t(j);
    } else {
      pending[j] = true;
    }
  }
  for (int32_t j = 0; j < 256; ++j) {
    if (!pending[j]) continue;
    int32_t k = -1;
    for (int32_t e = 0; e < 256 && k < 0; ++e)
      if (taken[e] && same(merged[e], pal[j])) k = e;
    for (int32_t e = 0; e < 256 && k < 0; ++e)
      if (!taken[e]) {
        k = e;
        std::memcpy(merged[k], pal[j], 3);
        taken[k] = true;
      }
    if (k < 0) {
      *approximate = true;
      int32_t best = INT32_MAX;
      for (int32_t e = 0; e < 256; ++e) {
        const int32_t d0 = merged[e][0] - pal[j][0], d1 = merged[e][1] - pal[j][1], d2 = merged[e][2] - pal[j][2];
        const int32_t d = d0 * d0 + d1 * d1 + d2 * d2;
        if (d < best) best = d, k = e;
      }
    }
    map[j] = uint8_t(k);
  }
  std::memcpy(pal, merged, sizeof merged);
  return true;
}

// Copies count bytes except those equal to key, eight at a time: a byte
// whose difference from the key is zero keeps the destination's byte.
void CopyKeyed_(uint8_t* dst, const uint8_t* src, int32_t count, uint8_t key) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  const uint64_t keys = uint64_t(key) * 0x0101010101010101ull;
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    uint64_t s, d;
    std::memcpy(&s, src + x, 8);
    std::memcpy(&d, dst + x, 8);
    const uint64_t diff = s ^ keys;
    const uint64_t nonzero = ((diff & kLow7) + kLow7) | diff;  // high bit set where diff != 0
    const uint64_t keep = ((~nonzero & kHigh) >> 7) * 0xFF;    // 0xFF where the byte is the key
    const uint64_t r = (s & ~keep) | (d & keep);
    std::memcpy(dst + x, &r, 8);
  }
  for (; x < count; ++x)
    if (src[x] != key) dst[x] = src[x];
}

// Puts the decoded pixels of a frame (the first `got` of its window, rows in
// stored order, interlaced or not) on the canvas, clipped to the screen,
// leaving out the transparent colour key (-1: none), through map when given;
// on a 24-bit canvas (pal given) in the colours of the frame's palette.
void Compose_(uint8_t* canvas, int32_t resX, int32_t resY, const uint8_t* win, const GifFrameHdr_& h, int64_t got,
              bool interlaced, int32_t key, const uint8_t* map, const uint8_t (*pal)[3] = nullptr) {
  if (h.left >= resX || h.top >= resY) return;
  const int32_t w = h.width;
  for (int32_t s = 0; s < h.height; ++s) {
    const int64_t start = int64_t(s) * w;
    if (start >= got) break;
    const int32_t y = h.top + (interlaced ? InterlacedRow_(s, h.height) : s);
    if (y >= resY) continue;
    const int32_t count = int32_t(std::min<int64_t>({int64_t(w), got - start, int64_t(resX - h.left)}));
    const uint8_t* src = win + start;
    if (pal != nullptr) {
      uint8_t* dst = canvas + (int64_t(y) * resX + h.left) * 3;
      for (int32_t x = 0; x < count; ++x)
        if (src[x] != key) std::memcpy(dst + 3 * x, pal[src[x]], 3);
      continue;
    }
    uint8_t* dst = canvas + int64_t(y) * resX + h.left;
    if (key < 0 && map == nullptr) {
      std::memcpy(dst, src, size_t(count));
    } else if (map == nullptr) {
      CopyKeyed_(dst, src, count, uint8_t(key));
    } else {
      for (int32_t x = 0; x < count; ++x)
        if (src[x] != key) dst[x] = map[src[x]];
    }
  }
}

// 8-bit pixels turned into their colours (blue, green, red) in place: the
// block holds 3 x count bytes; it is filled from its end so that no index is
// overwritten before it is read.
void Expand24_(uint8_t* p, int64_t count, const uint8_t (*pal)[3]) {
  for (int64_t i = count - 1; i >= 0; --i) {
    const uint8_t* c = pal[p[i]];
    const uint8_t b = c[0], g = c[1], r = c[2];
    p[3 * i] = b;
    p[3 * i + 1] = g;
    p[3 * i + 2] = r;
  }
}

// Fills the window (clipped to the canvas) of a 24-bit canvas with a colour.
void FillWin24_(uint8_t* pix, int32_t resX, int32_t resY, int32_t left, int32_t top, int32_t width,
                int32_t height, const uint8_t* colour) {
  const GifClip_ c = Clip_(resX, resY, left, top, width, height);
  for (int32_t y = c.y0; y < c.y1; ++y)
    for (int32_t x = c.x0; x < c.x1; ++x) std::memcpy(pix + (int64_t(y) * resX + x) * 3, colour, 3);
}

}  // namespace

void GIFunInterlace_(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  for (int32_t i = 0; i < height; ++i)
    std::memcpy(dst + int64_t(InterlacedRow_(i, height)) * width, src + int64_t(i) * width, size_t(width));
}

// --- LZW --------------------------------------------------------------------------------

// The data is taken as the minimum code size byte followed by sub-blocks;
// the sub-blocks are first joined in place (data is the decoder's own
// buffer). Each string is written backwards from its end with the stored
// lengths: one table step per output byte. A code beyond the table, or a
// minimum code size the format does not allow, raises (7, 3); a string
// longer than what is left of the frame is cut at the frame's end.
int64_t GIFDecodeLZW_(uint8_t* data, int64_t size, uint8_t* out, int64_t n, uint8_t* table) {
  if (size < 1 || n <= 0) return 0;
  const int32_t m = data[0];
  if (m < 1 || m > 11) {
    ErrRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 20);
    return 0;
  }
  // Join the sub-blocks.
  int64_t w = 1, r = 1;
  while (r < size) {
    const int32_t len = data[r++];
    if (len == 0) break;
    const int64_t k = std::min<int64_t>(len, size - r);
    std::memmove(data + w, data + r, size_t(k));
    w += k;
    r += k;
  }
  const uint8_t* in = data + 1;
  const uint8_t* const inEnd = data + w;

  uint16_t* const prefix = reinterpret_cast<uint16_t*>(table);
  uint8_t* const suffix = table + 8192;
  uint16_t* const length = reinterpret_cast<uint16_t*>(table + 12288);
  const int32_t clear = 1 << m;
  const int32_t eoi = clear + 1;
  for (int32_t i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = uint8_t(i);
    length[i] = 1;
  }
  int32_t next = clear + 2;
  int32_t codeSize = m + 1;
  int32_t mask = (1 << codeSize) - 1;
  int32_t old = -1;
  uint64_t acc = 0;
  int32_t bits = 0;
  int64_t p = 0;

  while (p < n) {
    if (bits < codeSize) {
      if (inEnd - in >= 8) {
        // Eight bytes at once; the bits beyond those counted are the
        // stream's next ones, so loading them again later changes nothing.
        uint64_t v;
        std::memcpy(&v, in, 8);
        acc |= v << bits;
        in += (63 - bits) >> 3;
        bits |= 56;
      } else {
        while (bits <= 56 && in < inEnd) {
          acc |= uint64_t(*in++) << bits;
          bits += 8;
        }
        if (bits < codeSize) break;  // the data ends
      }
    }
    const int32_t code = int32_t(acc & uint32_t(mask));
    acc >>= codeSize;
    bits -= codeSize;
    if (code == clear) {
      next = clear + 2;
      codeSize = m + 1;
      mask = (1 << codeSize) - 1;
      old = -1;
      continue;
    }
    if (code == eoi) break;
    if (old < 0) {
      // The first code after a clear stands for one byte.
      if (code >= clear) {
        ErrRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 21);
        return p;
      }
      out[p++] = uint8_t(code);
      old = code;
      continue;
    }
    int32_t c;        // the string written, without the extra byte of the new-code case
    int64_t len;      // bytes of the whole string
    if (code < next) {
      c = code;
      len = length[code];
    } else if (code == next) {
      c = old;
      len = int64_t(length[old]) + 1;
    } else {
      ErrRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 22);
      return p;
    }
    const int64_t left = n - p;
    if (len > left) {
      // Only the beginning of the string fits: step over its tail.
      int64_t skip = len - left;
      if (code == next) --skip;  // the extra byte is the string's last
      for (; skip > 0; --skip) c = prefix[c];
      for (int64_t q = n - 1; q >= p; --q) {
        out[q] = suffix[c];
        c = prefix[c];
      }
      p = n;
      break;
    }
    {
      uint8_t* const stop = out + p;
      uint8_t* q = stop + length[c] - 1;
      uint32_t cc = uint32_t(c);
      while (q >= stop) {
        *q-- = suffix[cc];
        cc = prefix[cc];
      }
    }
    const uint8_t first = out[p];
    if (code == next) out[p + len - 1] = first;
    p += len;
    if (next <= 4095) {
      prefix[next] = uint16_t(old);
      suffix[next] = first;
      length[next] = uint16_t(length[old] + 1);
      ++next;
      if (next > mask && codeSize < 12) {
        ++codeSize;
        mask = (1 << codeSize) - 1;
      }
    }
    old = code;
  }
  return p;
}

// --- open --------------------------------------------------------------------------------

namespace {

// Makes room in the handle's own position table for frame index i.
void GifKeepPos_(QGifFile* gf, int32_t i, int64_t pos, int32_t* capacity) {
  if (i >= *capacity) {
    const int32_t cap = std::min(kGifMaxFrames, std::max(64, *capacity * 2));
    _memalloc_(&gf->fpos, cap * 4, kLoc + 30, MEM_BLOCK, "FF_GIF.GIFOpen.gf.fpos");
    *capacity = cap;
  }
  gf->fpos[i] = int32_t(pos);
}

// The time a frame of this delay stands on screen, in 1/100 s.
int32_t ShownDelay_(int32_t delay) { return delay < 2 ? 10 : delay; }

// A file whose scan ended at a cut frame or at damaged data says so.
void GifTellDamage_(const QGifFile* gf) {
  if (gf->damage == kGifCut)
    ErrDamageMsg("data end early in frame " + std::to_string(gf->frames), kLoc + 33);
  else if (gf->damage == kGifDamagedAfter)
    ErrDamageMsg("damaged data after frame " + std::to_string(gf->frames) + "; the rest of the file is not read",
                 kLoc + 34);
}

// The header, the global colour table and the handle's first values.
void GifReadHeader_(QGifFile* gf, const std::string& name) {
  FOpen(gf->handle, name, FM_READ);
  gf->fileOpen = kTrue;
  uint8_t h[13];
  int64_t done = 0;
  FReadSome(gf->handle, h, 13, done);
  if (done < 13 || std::memcmp(h, "GIF", 3) != 0 ||
      (std::memcmp(h + 3, "87a", 3) != 0 && std::memcmp(h + 3, "89a", 3) != 0))
    return ErrRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 31);
  const int64_t size = FSize(gf->handle);
  // Positions are kept in 32 bits.
  if (size > INT32_MAX) return ErrRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 32);
  gf->fileSize = int32_t(size);
  gf->resX = GetLE16(h + 6);
  gf->resY = GetLE16(h + 8);
  gf->bytesPP = 1;
  gf->bpp = 8;
  if ((h[10] & 0x80) != 0) {
    const int32_t bytes = 3 << ((h[10] & 7) + 1);
    uint8_t rgb[768] = {};
    FReadSome(gf->handle, rgb, bytes, done);
    // Entries the file does not hold stay black.
    std::memset(gf->globalPal, 0, sizeof gf->globalPal);
    CopyTriples_(true, 3, bytes / 3, gf->globalPal, rgb);
    gf->bgIndex = h[11];
    gf->stream[0] = QGifStream{0, 13, bytes, gf->bgIndex};
  } else {
    gf->bgIndex = -1;
    gf->stream[0] = QGifStream{0, -1, 0, -1};
  }
  gf->streams = 1;
  gf->curStream = 0;
}

// Full reading: a file without image data (that ends at its trailer, not
// cut short) gives one frame of the screen in its background.
void GifEmpty_(QGifFile* gf, bool trailer, int64_t dataStart, int32_t* capacity) {
  if (!g_full || !trailer || gf->frames > 0 || gf->resX <= 0 || gf->resY <= 0 ||
      int64_t(gf->resX) * gf->resY > kGifMaxPixels)
    return;
  GifKeepPos_(gf, 0, dataStart, capacity);
  gf->frames = 1;
  gf->empty = kTrue;
}

}  // namespace

// The tracked blocks of a routine are held by variables outside its
// protected frame: an unwinding frame clears their owners after the work's
// own stack is gone.

void GIFOpen(QGifFile* gf, const std::string& name, bool firstOnly) {
  uint8_t* GIFCmpsBuf = nullptr;
  Routine("FF_GIF.GIFOpen", [&] {
    CheckPtr(gf);
    *gf = QGifFile{};
    gf->handle = UNDEF;
    // A failed open leaves a closed handle (the frame closes the file and
    // releases the blocks).
    MonSetCleanup([gf] {
      gf->fileOpen = kFalse;
      gf->handle = UNDEF;
      gf->fpos = nullptr;
      gf->frames = 0;
    });
    GifReadHeader_(gf, name);
    const int64_t dataStart = FPos(gf->handle);
    int32_t capacity = 0;

    if (firstOnly) {
      uint8_t small[kHdrBufSize];
      GifReader_ r{gf->handle, small, kHdrBufSize};
      r.SeekTo(dataStart);
      GifFrameHdr_ h;
      bool trailer = false;
      if (!GifNextFrame_(r, gf, &h, &trailer)) return GifEmpty_(gf, trailer, dataStart, &capacity);
      GifKeepPos_(gf, 0, h.pos, &capacity);
      gf->frames = 1;
      gf->frameRate = h.delay > 0 ? double(100 / h.delay) : 0.0;
      return;
    }

    GifFileKey_ key;
    const bool keyed = FileKey_(name, &key);
    const std::lock_guard<std::mutex> lock(g_cacheLock);
    QGifCache& C = GIFCached;
    if (keyed && C.valid && C.key == key) {
      bool alive = true;
      for (int32_t b = 0; b * kGifPosBlockEntries < C.gf.frames; ++b) alive = alive && CacheBlockAlive_(&C.ImgFPosBlk[b]);
      if (alive) {
        const int32_t handle = gf->handle;
        *gf = C.gf;
        gf->handle = handle;
        gf->fileOpen = kTrue;
        if (gf->frames > 0) {
          _memalloc_(&gf->fpos, gf->frames * 4, kLoc + 40, MEM_BLOCK, "FF_GIF.GIFOpen.gf.fpos");
          for (int32_t i = 0; i < gf->frames; ++i)
            gf->fpos[i] = C.ImgFPosBlk[i / kGifPosBlockEntries][i % kGifPosBlockEntries];
        }
        GifTellDamage_(gf);
        return;
      }
    }
    C.valid = false;

    _memalloc_(&GIFCmpsBuf, kGifScanBufSize, kLoc + 41, MEM_BLOCK, "FF_GIF.GIFOpen.GIFCmpsBuf");
    GifReader_ r{gf->handle, GIFCmpsBuf, kGifScanBufSize};
    r.SeekTo(dataStart);
    double d = 0;
    GifFrameHdr_ h;
    bool trailer = false;
    bool whole = true;
    int32_t firstDelay = -1;
    while (gf->frames < kGifMaxFrames && GifNextFrame_(r, gf, &h, &trailer)) {
      if (h.localTable) r.Skip(h.tableSize);
      // A frame needs its minimum code size byte and its sub-blocks.
      // A frame cut short by the end of the file is kept (it decodes as far
      // as its data goes) and ends the scan.
      whole = r.Next() >= 0 && r.SkipSubBlocks();
      GifKeepPos_(gf, gf->frames, h.pos, &capacity);
      d += h.delay;
      if (firstDelay < 0) firstDelay = ShownDelay_(h.delay);
      if (ShownDelay_(h.delay) != firstDelay) gf->timed = kTrue;
      if (!gf->partial && gf->frames > 0 && (PartialWindow_(gf, h) || !FullScreen_(gf, h) || h.transparent))
        gf->partial = kTrue;
      ++gf->frames;
      if (!whole) break;
    }
    MemFree(&GIFCmpsBuf);
    gf->frameRate = d > 0 ? gf->frames * 100.0 / d : 0.0;
    gf->damage = !whole ? kGifCut : h.garbage && gf->frames > 0 ? kGifDamagedAfter : kGifWhole;
    GifEmpty_(gf, trailer, dataStart, &capacity);
    GifTellDamage_(gf);

    if (!keyed) return;
    // The cache's blocks are reused; those it no longer needs are released.
    for (int32_t i = 0; i < gf->frames; ++i) {
      GIFChk4ImgFPos_(i);
      C.ImgFPosBlk[i / kGifPosBlockEntries][i % kGifPosBlockEntries] = gf->fpos[i];
    }
    const int32_t needed = (gf->frames + kGifPosBlockEntries - 1) / kGifPosBlockEntries;
    for (int32_t b = needed; b < kGifMaxFrames / kGifPosBlockEntries; ++b) {
      if (CacheBlockAlive_(&C.ImgFPosBlk[b])) MemFree(&C.ImgFPosBlk[b]);
      C.ImgFPosBlk[b] = nullptr;
    }
    C.blocks = needed;
    C.gf = *gf;
    C.gf.handle = UNDEF;
    C.gf.fileOpen = kFalse;
    C.gf.fpos = nullptr;
    C.gf.PrevImg = nullptr;
    C.key = key;
    C.valid = true;
  });
}

void GIFSetFull(bool on) { g_full = on; }
bool GIFFull() { return g_full; }

int32_t GIFFrameDelay(QGifFile* gf, int32_t n) {
  int32_t delay = 0;
  Routine("FF_GIF.GIFFrameDelay", [&] {
    CheckPtr(gf);
    if (!gf->timed || gf->fpos == nullptr || n < 1 || n > gf->frames) return;
    uint8_t small[kHdrBufSize];
    GifReader_ r{gf->handle, small, kHdrBufSize};
    r.SeekTo(gf->fpos[n - 1]);
    GifFrameHdr_ h;
    if (GIFGetImgHdr_(r, 0, &h)) delay = ShownDelay_(h.delay);
  });
  return delay;
}

void GIFFreeFPosBlk_() {
  const std::lock_guard<std::mutex> lock(g_cacheLock);
  for (int32_t*& b : GIFCached.ImgFPosBlk) {
    if (CacheBlockAlive_(&b)) MemFree(&b);
    b = nullptr;
  }
  GIFCached.blocks = 0;
  GIFCached.valid = false;
}

// --- frames --------------------------------------------------------------------------------

namespace {

// Makes the global colours and the background those of the stream the
// next frame belongs to.
void GifUseStream_(QGifFile* gf) {
  int32_t s = 0;
  while (s + 1 < gf->streams && gf->stream[s + 1].firstFrame <= gf->curFrame) ++s;
  if (s == gf->curStream) return;
  const QGifStream& st = gf->stream[s];
  uint8_t rgb[768] = {};
  std::memset(gf->globalPal, 0, sizeof gf->globalPal);
  if (st.tablePos >= 0) {
    FSeek(gf->handle, st.tablePos);
    int64_t done = 0;
    FReadSome(gf->handle, rgb, st.tableBytes, done);
    CopyTriples_(true, 3, st.tableBytes / 3, gf->globalPal, rgb);
  }
  gf->bgIndex = st.bgIndex;
  gf->curStream = s;
}

// The canvas (and the window kept for disposal 3, saved pixels) turned into
// 24 bits in the colours they show.
void GifToTrueColour_(QGifFile* gf, Qimg* img, int64_t saved) {
  uint8_t shown[256][3];
  std::memcpy(shown, img->pal, sizeof shown);
  const uint8_t* bg = gf->bgIndex >= 0 ? gf->globalPal + 3 * gf->bgIndex : shown[0xFF];
  std::memcpy(gf->bgColour, bg, 3);
  _imgalloc_(img, gf->resX, gf->resY, 24, kLoc + 65, "FF_GIF.GIFLoadNext.ih");
  std::memcpy(img->pal, shown, sizeof shown);
  Expand24_(ImgPixels(img), int64_t(gf->resX) * gf->resY, shown);
  if (saved > 0 && gf->PrevImg != nullptr) {
    _memalloc_(&gf->PrevImg, int32_t(saved * 3), kLoc + 66, MEM_BLOCK, "FF_GIF.GIFLoadNext.gf.PrevImg");
    Expand24_(gf->PrevImg, saved, shown);
  }
  gf->trueColour = kTrue;
}

}  // namespace

void GIFLoadNext(QGifFile* gf, Qimg* img) {
  uint8_t* GIFCmpsBuf = nullptr;
  uint8_t* GIFLZWChBuf = nullptr;
  Qimg temp{}, sprite{};
  Routine("FF_GIF.GIFLoadNext", [&] {
    CheckPtr(gf);
    CheckPtr(img);
    // A file without frames, and a request beyond the last frame.
    if (gf->frames <= 0 || gf->curFrame >= gf->frames || gf->fpos == nullptr)
      return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 50);
    const int32_t resX = gf->resX, resY = gf->resY;
    if (resX <= 0 || resY <= 0 || int64_t(resX) * resY > kGifMaxPixels)
      return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 51);
    // Composing from the first frame starts on an 8-bit canvas, with the
    // first stream's colours.
    if (gf->curFrame == 0) gf->trueColour = kFalse;
    GifUseStream_(gf);
    const int32_t depth = gf->trueColour ? 24 : 8;
    const bool sameCanvas = ImgHasPixels(img) && img->resX == resX && img->resY == resY && img->bpp == depth;
    if (!sameCanvas) _imgalloc_(img, resX, resY, depth, kLoc + 52, "FF_GIF.GIFLoadNext.ih");
    uint8_t* canvas = ImgPixels(img);
    const uint8_t bg = gf->bgIndex < 0 ? 0xFF : uint8_t(gf->bgIndex);
    // A new picture holds no screen yet: it starts as the background with
    // the global colours, never as what the heap left in it.
    if (!sameCanvas && gf->trueColour) {
      FillWin24_(canvas, resX, resY, 0, 0, resX, resY, gf->bgColour);
    } else if (!sameCanvas) {
      FillBytes(bg, int64_t(resX) * resY, canvas);
      std::memcpy(img->pal, gf->globalPal, sizeof img->pal);
    }
    if (gf->empty) {
      // No image data: the screen in its background.
      FillBytes(bg, int64_t(resX) * resY, canvas);
      std::memcpy(img->pal, gf->globalPal, sizeof img->pal);
      ++gf->curFrame;
      return ErrRaise(ERR_IMG, 0, kLoc + 64);
    }

    // Composing from the first frame starts on an empty screen.
    if (gf->curFrame == 0) gf->disposal = 0;
    // Dispose of the previous frame (a 24-bit canvas is handled as bytes,
    // three per pixel).
    const int32_t k = gf->trueColour ? 3 : 1;
    if (gf->disposal == 2 && gf->trueColour) {
      FillWin24_(canvas, resX, resY, gf->prevLeft, gf->prevTop, gf->prevWidth, gf->prevHeight, gf->bgColour);
    } else if (gf->disposal == 2) {
      FillWin_(canvas, resX, resY, gf->prevLeft, gf->prevTop, gf->prevWidth, gf->prevHeight, bg);
    } else if (gf->disposal == 3 && gf->PrevImg != nullptr) {
      InsertWin_(canvas, resX * k, resY, gf->prevLeft * k, gf->prevTop, gf->prevWidth * k, gf->prevHeight,
                 gf->PrevImg);
    }
    MemFree(&gf->PrevImg);

    // The frame's headers.
    const int64_t pos = gf->fpos[gf->curFrame];
    uint8_t small[kHdrBufSize];
    GifReader_ r{gf->handle, small, kHdrBufSize};
    r.SeekTo(pos);
    GifFrameHdr_ h;
    if (!GIFGetImgHdr_(r, 0, &h)) return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 53);
    // Rows below the screen are never shown: a frame that is not interlaced
    // is decoded down to the screen's last row only.
    const int32_t rowsVis = h.top >= resY ? 0 : std::min(h.height, resY - h.top);
    const int32_t rowsDec = h.interlaced ? h.height : rowsVis;
    const int64_t nDec = int64_t(h.width) * rowsDec;
    if (nDec > kGifMaxPixels) return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 54);
    const bool full = FullScreen_(gf, h);
    const bool transparent = h.transparent;
    // A transparent colour lets the frames before show through, on a frame
    // that covers the screen too.
    const bool inPlace = full && !h.interlaced && !transparent;

    // Palette.
    uint8_t pal[256][3];
    if (nDec == 0) {
      // A window that is empty or wholly below the screen draws nothing,
      // whatever its colour table.
      std::memcpy(pal, gf->curFrame > 0 ? &img->pal[0][0] : gf->globalPal, sizeof pal);
    } else if (h.localTable) {
      uint8_t rgb[768];
      if (!r.Read(rgb, h.tableSize)) return ErrRaise(ERR_IMG, errc::img::kDataCorrupted, kLoc + 55);
      std::memset(pal, 0, sizeof pal);
      CopyTriples_(true, 3, h.tableSize / 3, &pal[0][0], rgb);
      gf->palChanged = kTrue;
      gf->localPal = kTrue;
    } else {
      std::memcpy(pal, gf->globalPal, sizeof pal);
      gf->palChanged = ToBool(gf->curFrame == 1 || gf->localPal != 0);
      gf->localPal = kFalse;
    }
    if (gf->curFrame == 0) FillBytes(bg, int64_t(resX) * resY, canvas);
    const int64_t dataPos = r.Tell();

    // Disposal of this frame, applied before the next.
    // Disposal of this frame, for its window's part on the screen.
    gf->disposal = h.disposal;
    const GifClip_ win = Clip_(resX, resY, h.left, h.top, h.width, h.height);
    const int64_t winPixels = win.Empty() ? 0 : int64_t(win.x1 - win.x0) * (win.y1 - win.y0);
    if (h.disposal == 2 || h.disposal == 3) {
      gf->prevLeft = win.x0;
      gf->prevTop = win.y0;
      gf->prevWidth = win.Empty() ? 0 : win.x1 - win.x0;
      gf->prevHeight = win.Empty() ? 0 : win.y1 - win.y0;
    }
    if (h.disposal == 3 && winPixels > 0) {
      _memalloc_(&gf->PrevImg, int32_t(winPixels * k), kLoc + 56, MEM_BLOCK, "FF_GIF.GIFLoadNext.gf.PrevImg");
      ExtractWin_(canvas, resX * k, resY, gf->prevLeft * k, gf->prevTop, gf->prevWidth * k, gf->prevHeight,
                  gf->PrevImg);
    }

    if (nDec > 0) {
      // The compressed data: up to the next frame, or for the last frame the
      // sub-blocks as far as they go.
      int64_t have = 0;
      FSeek(gf->handle, dataPos);
      if (gf->curFrame + 1 < gf->frames && gf->fpos[gf->curFrame + 1] > dataPos) {
        const int64_t s = gf->fpos[gf->curFrame + 1] - dataPos;
        _memalloc_(&GIFCmpsBuf, int32_t(s), kLoc + 57, MEM_BLOCK, "FF_GIF.GIFLoadNext.GIFCmpsBuf");
        FReadSome(gf->handle, GIFCmpsBuf, s, have);
      } else {
        // Read in pieces until the zero-length sub-block or the end of the file.
        int64_t cap = 0, walk = 1;  // walk: offset of the next length byte
        for (;;) {
          if (have + kGifScanBufSize > cap) {
            cap = std::min<int64_t>(std::max<int64_t>(cap * 2, kGifScanBufSize), INT32_MAX / 2);
            if (have + kGifScanBufSize > cap) break;
            _memalloc_(&GIFCmpsBuf, int32_t(cap), kLoc + 58, MEM_BLOCK, "FF_GIF.GIFLoadNext.GIFCmpsBuf");
          }
          int64_t got = 0;
          FReadSome(gf->handle, GIFCmpsBuf + have, kGifScanBufSize, got);
          have += got;
          while (walk < have && GIFCmpsBuf[walk] != 0) walk += 1 + GIFCmpsBuf[walk];
          if (got == 0 || walk < have) break;
        }
      }
      if (have == 0) {
        MemFree(&GIFCmpsBuf);
        return ErrRaise(ERR_IMG, errc::img::kDataCorrupted, kLoc + 59);
      }
      _memalloc_(&GIFLZWChBuf, kGifLZWTableBytes, kLoc + 60, MEM_BLOCK, "FF_GIF.GIFLoadNext.GIFLZWChBuf");

      if (inPlace && !gf->trueColour) {
        GIFDecodeLZW_(GIFCmpsBuf, have, canvas, nDec, GIFLZWChBuf);
      } else {
        // The window is decoded apart and put on the canvas: only what the
        // data covers, without the transparent colour, clipped to the screen.
        _imgalloc_(&temp, h.width, rowsDec, 8, kLoc + 61, "FF_GIF.GIFLoadNext.ih_temp");
        const int64_t got = GIFDecodeLZW_(GIFCmpsBuf, have, ImgPixels(&temp), nDec, GIFLZWChBuf);
        const int32_t key = transparent ? h.transIndex : -1;
        uint8_t map[256];
        for (int32_t i = 0; i < 256; ++i) map[i] = uint8_t(i);
        bool identity = true;
        // The frames before keep their colours under a frame of other colours.
        if (!gf->trueColour && gf->curFrame > 0 && std::memcmp(pal, img->pal, sizeof pal) != 0) {
          uint8_t framePal[256][3];
          std::memcpy(framePal, pal, sizeof framePal);
          bool approximate = false;
          identity = !MergePalette_(canvas, resX, resY, img->pal, ImgPixels(&temp), h, got, h.interlaced, key, pal,
                                    map, &approximate);
          if (!identity) gf->palChanged = kTrue;
          if (approximate && g_full) {
            // More colours on the screen than 256 entries hold.
            GifToTrueColour_(gf, img, h.disposal == 3 ? winPixels : 0);
            canvas = ImgPixels(img);
            std::memcpy(pal, framePal, sizeof pal);
          }
        }
        bool interlacedRows = h.interlaced;
        if (h.interlaced && got == nDec) {
          _imgalloc_(&sprite, h.width, h.height, 8, kLoc + 62, "FF_GIF.GIFLoadNext.ih_sprite");
          GIFunInterlace_(ImgPixels(&temp), ImgPixels(&sprite), h.width, h.height);
          ImgXchg(&sprite, &temp);
          ImgFree(&sprite);
          interlacedRows = false;
        }
        Compose_(canvas, resX, resY, ImgPixels(&temp), h, got, interlacedRows, key, identity ? nullptr : map,
                 gf->trueColour ? pal : nullptr);
        ImgFree(&temp);
      }
      MemFree(&GIFLZWChBuf);
      MemFree(&GIFCmpsBuf);
    }
    std::memcpy(img->pal, pal, sizeof pal);
    ++gf->curFrame;
    ErrRaise(ERR_IMG, 0, kLoc + 63);
  });
}

void GIFLoad(QGifFile* gf, Qimg* img, int32_t n, int32_t flags) {
  Routine("FF_GIF.GIFLoad", [&] {
    CheckPtr(gf);
    if (n < 0 || n > gf->frames) return ErrRaise(ERR_MVI, errc::mvi::kInvalidFormat, kLoc + 70);
    if (n == 0 || n == gf->curFrame + 1) return GIFLoadNext(gf, img);
    const bool kept = (flags & 1) != 0;
    if (kept && n == gf->curFrame) return;
    if (!gf->partial)
      gf->curFrame = n - 1;  // every frame stands on its own
    else if (!kept || gf->curFrame >= n)
      gf->curFrame = 0;  // compose again from frame 1
    while (gf->curFrame < n) GIFLoadNext(gf, img);
  });
}

void GIFClose(QGifFile* gf) {
  Routine("FF_GIF.GIFClose", [&] {
    CheckPtr(gf);
    MemFree(&gf->PrevImg);
    MemFree(&gf->fpos);
    if (gf->fileOpen) FClose(gf->handle);
    gf->fileOpen = kFalse;
    gf->handle = UNDEF;
  });
}

void GIFInfo(const std::string& name, QffInfo* info, int32_t flags) {
  QGifFile gf{};
  Routine("FF_GIF.GIFInfo", [&] {
    CheckPtr(info);
    GIFOpen(&gf, name, flags == 0);
    info->fileSize = gf.fileSize;
    QffMedia& m = info->media;
    m.width = gf.resX;
    m.height = gf.resY;
    m.bytesPP = 1;
    m.bpp = 8;
    m.frames = gf.frames;
    m.frameRate = gf.frameRate;
    m.videoName = kLZWName;
    m.hasPictures = ToBool(gf.resX > 0);
    m.picturesReadable = m.hasPictures;
    GIFClose(&gf);
  });
}

void GIFImgLoad(const std::string& name, Qimg* img) {
  // A failing frame releases the file and the handle's blocks with this
  // routine's frame.
  QGifFile gf{};
  Routine("FF_GIF.GIFImgLoad", [&] {
    CheckPtr(img);
    GIFOpen(&gf, name, true);
    GIFLoadNext(&gf, img);
    GIFClose(&gf);
  });
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffRow kGifRow = {4, 0x0B, ".gif.giff", "GIF", "Graphics Interchange Format", "GIF, Graphics Interchange Format"};
constexpr QffMovieModule kGifModule = {
    .recordSize = int32_t(sizeof(QGifFile)),
    .slot = [](Qmvi* m) { return reinterpret_cast<void**>(&m->mf.GIF); },
    .openTag = "ConForm.MviOpen.mf.GIF",
    .createTag = "ConForm.MviCreate.mf.GIF",
    .open = [](void* r, const std::string& name) { GIFOpen(static_cast<QGifFile*>(r), name, false); },
    .imgLoad = [](void* r, Qimg* img, int32_t frame, int32_t flags) { GIFLoad(static_cast<QGifFile*>(r), img, frame, flags); },
    .imgSaveRefused = true,
    .close = [](void* r) { GIFClose(static_cast<QGifFile*>(r)); },
    .views =
        [](Qmvi* m, void* r) {
          const QGifFile* gf = static_cast<const QGifFile*>(r);
          m->frameCount = &gf->frames;
          m->curFrame = &gf->curFrame;
          m->writing = &gf->writing;
          m->palChanged = &gf->palChanged;
        },
    .frameSeconds = [](void* r, int32_t frame) { return GIFFrameDelay(static_cast<QGifFile*>(r), frame) / 100.0; },
};
}  // namespace

extern const QffFormat kFormatGif;
const QffFormat kFormatGif = {
    .id = FF_GIF,
    .read = &kGifRow,
    .kind = QffKind::StillOrMovie,
    .info = [](const std::string& name, QffInfo* info) { GIFInfo(name, info, 1); },  // all frames counted
    .load = GIFImgLoad,  // the first frame
    .movie = &kGifModule,
    .keepsPicture = true,
    .codecCount = [](int32_t, int32_t, int32_t) { return 1; },
    .describeCodec = [](ZeloCodecInfo* info, int32_t) {
          SetCodecText(info, "Variable-Length-Code LZW (Lempel-Ziv & Welch)");
        },
    .name = "gif",
    .summary = "Graphics Interchange Format (pictures and animations)",
};

}  // namespace zelo

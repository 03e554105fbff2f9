// Unit FF_FLC: reading and writing FLIC animations (see ff_flc.h).
#include "formats/format.h"
#include "formats/ff_flc.h"

#include <algorithm>
#include <string>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 47100;  // raise sites of this unit: kLoc + n

// A picture may be this many times larger than its file (a black frame or
// long runs code a large picture in a few bytes); beyond it the header lies.
constexpr int64_t kMaxFrameRatio = 4096;

constexpr int64_t kFlcPad = 1;

constexpr int32_t kPalChunkSize = kFlcChunkHeaderSize + 2 + 2 + 256 * 3;  // 778

// The work area of the coders and decoders, set up by each load or save
// call and live only within it: one per thread.
struct IMGvarsT {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t lineLength;
  int32_t pixelCount;
  uint8_t* cmpsdata;
  int32_t cmpsUsed;
  bool palRead;
  int32_t fh;
};
thread_local IMGvarsT IMGvars{};

void Undecodable_(int32_t location) { ErrRaise(ERR_MVI, errc::mvi::kCannotDecompress, location); }
void BadFormat_(int32_t location) { ErrRaise(ERR_IMG, errc::img::kInvalidFormat, location); }

// Counts the frames the file holds whole, from its first frame on: each
// frame's header, and its chunks' headers within it, as the loader reads
// them. Fewer than the header's count means damage: the file ends inside a
// frame (cut), or a header is not what a frame or chunk can be (damaged).
struct FlcScan_ {
  int32_t frames = 0;
  bool cut = false, damaged = false;
};
FlcScan_ FLCScanFrames_(QFlcFile* ff) {
  FlcScan_ r;
  const int64_t size = ff->fileSize;
  int64_t pos = kFlcHeaderSize;
  uint8_t h[kFlcFrameHeaderSize];
  while (r.frames < ff->frameCount) {
    if (pos + kFlcFrameHeaderSize > size) {
      r.cut = true;
      break;
    }
    FSeek(ff->fh, pos);
    FRead(ff->fh, h, kFlcFrameHeaderSize);
    const int64_t length = GetLE32(h);
    const bool frame = GetLE16(h + 4) == kFlcFrameType;
    if (length < kFlcFrameHeaderSize) {
      r.damaged = true;
      break;
    }
    if (pos + length > size + kFlcPad) {
      // A frame that runs past the end is cut; anything else that does is no chunk.
      (frame ? r.cut : r.damaged) = true;
      break;
    }
    if (frame) {
      const int64_t end = std::min(pos + length, size);
      int64_t at = pos + kFlcFrameHeaderSize;
      bool whole = true;
      for (int32_t c = 0, chunks = GetLE16(h + 6); c < chunks && at + kFlcChunkHeaderSize <= end; ++c) {
        uint8_t ch[kFlcChunkHeaderSize];
        FSeek(ff->fh, at);
        FRead(ff->fh, ch, kFlcChunkHeaderSize);
        const int64_t csize = GetLE32(ch);
        if (csize < kFlcChunkHeaderSize || at + csize > end + kFlcPad) {
          whole = false;
          break;
        }
        at += csize;
      }
      if (!whole) {
        r.damaged = true;
        break;
      }
      ++r.frames;
    }
    pos += length;
  }
  FSeek(ff->fh, kFlcHeaderSize);
  return r;
}

uint16_t HdrGet16(const QFlcFile* ff, int32_t at) { return GetLE16(ff->header + at); }
uint32_t HdrGet32(const QFlcFile* ff, int32_t at) { return GetLE32(ff->header + at); }

// 6-bit palette levels widened to 8 bits (63 gives 255).
uint8_t Widen6(uint8_t c) { return uint8_t((c << 2) | ((c >> 4) & 3)); }

// --- decoders ------------------------------------------------------------------------

// Byte run (first frames): every line is filled packet by packet; the
// packet count byte is not relied on (wide lines need more than 255). A run
// that passes the line's end spills into the next line, which that line's
// own packets cover again; one that passes the picture's end is a fault.
bool DecodeByteRun_(const uint8_t* p, const uint8_t* end, uint8_t* pixels, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    if (p >= end) return false;
    ++p;  // packet count
    uint8_t* line = pixels + int64_t(y) * w;
    const int64_t room = int64_t(h - y) * w;  // pixels from the line's start to the picture's end
    int64_t x = 0;
    while (x < w) {
      if (p >= end) return false;
      const int32_t n = int8_t(*p++);
      if (n > 0) {
        if (p >= end || x + n > room) return false;
        std::memset(line + x, *p++, size_t(n));
        x += n;
      } else if (n < 0) {
        if (end - p < -n || x - n > room) return false;
        std::memcpy(line + x, p, size_t(-n));
        p += -n;
        x += -n;
      }
    }
  }
  return true;
}

// Pixels of a packet of n at column x that lie on a line of width w; a
// packet running past the line's end is cut there (clipped is set).
int64_t OnLine_(int64_t x, int64_t n, int32_t w, bool& clipped) {
  const int64_t room = std::clamp<int64_t>(w - x, 0, n);
  if (room < n) clipped = true;
  return room;
}

// Line delta of FLI files: lines to skip, line count, then per line a packet
// count and packets (column skip, signed size).
bool DecodeDeltaFli_(const uint8_t* p, const uint8_t* end, uint8_t* pixels, int32_t w, int32_t h, bool& clipped) {
  if (end - p < 4) return false;
  int64_t y = GetLE16(p);
  const int32_t lines = GetLE16(p + 2);
  p += 4;
  for (int32_t l = 0; l < lines; ++l, ++y) {
    if (p >= end) break;  // the data end at a line's end
    if (y >= h) return false;
    const int32_t packets = *p++;
    uint8_t* line = pixels + y * w;
    int64_t x = 0;
    for (int32_t k = 0; k < packets; ++k) {
      if (end - p < 2) return false;
      x += *p++;
      const int32_t n = int8_t(*p++);
      if (n >= 0) {
        if (end - p < n) return false;
        if (const int64_t k = OnLine_(x, n, w, clipped)) std::memcpy(line + x, p, size_t(k));
        p += n;
        x += n;
      } else {
        if (p >= end) return false;
        if (const int64_t k = OnLine_(x, -n, w, clipped)) std::memset(line + x, *p, size_t(k));
        ++p;
        x -= n;
      }
    }
  }
  return true;
}

// Word delta of FLC files: line count, then per line opcode words (skip
// lines, last pixel of the line, packet count) and word packets.
bool DecodeDeltaFlc_(const uint8_t* p, const uint8_t* end, uint8_t* pixels, int32_t w, int32_t h, bool& clipped) {
  if (end - p < 2) return false;
  int32_t lines = GetLE16(p);
  p += 2;
  int64_t y = 0;
  while (lines > 0) {
    if (end - p < 2) break;  // the data end at a line's end
    const uint16_t word = GetLE16(p);
    p += 2;
    switch (word & 0xC000) {
      case 0xC000:
        y += 0x10000 - word;
        if (y > h) return false;
        continue;
      case 0x8000:
        if (y >= h) return false;
        pixels[y * w + w - 1] = uint8_t(word & 0xFF);
        continue;
      case 0x4000:
        return false;
      default:
        break;
    }
    if (y >= h) return false;
    uint8_t* line = pixels + y * w;
    int64_t x = 0;
    for (int32_t k = 0; k < word; ++k) {
      if (end - p < 2) return false;
      x += *p++;
      const int32_t n = int8_t(*p++);
      if (n >= 0) {
        if (end - p < 2 * n) return false;
        if (const int64_t k = OnLine_(x, 2 * n, w, clipped)) std::memcpy(line + x, p, size_t(k));
        p += 2 * n;
        x += 2 * n;
      } else {
        if (end - p < 2) return false;
        const int64_t room = OnLine_(x, -2 * n, w, clipped);
        for (int64_t i = 0; i < room; ++i) line[x + i] = p[i & 1];
        p += 2;
        x -= 2 * n;
      }
    }
    ++y;
    --lines;
  }
  return true;
}

// Reads a palette chunk's data into the picture's palette (blue, green,
// red); 64-level components are widened to 8 bits. Packets whose colours
// are missing end the chunk.
void FLCGetPal_(Qimg* img, const uint8_t* p, const uint8_t* end, uint16_t type) {
  PathScope path("FF_FLC.FLCGetPal_");
  if (end - p < 2) return;
  const int32_t packets = GetLE16(p);
  p += 2;
  int32_t index = 0;
  for (int32_t k = 0; k < packets; ++k) {
    if (end - p < 2) break;
    index += p[0];
    const int32_t count = p[1] == 0 ? 256 : p[1];
    p += 2;
    if (end - p < 3 * count) break;
    for (int32_t i = 0; i < count; ++i, p += 3) {
      index &= 0xFF;
      uint8_t r = p[0], g = p[1], b = p[2];
      if (type == FLC_COLOR64) {
        r = Widen6(r);
        g = Widen6(g);
        b = Widen6(b);
      }
      img->pal[index][0] = b;
      img->pal[index][1] = g;
      img->pal[index][2] = r;
      ++index;
    }
  }
  IMGvars.palRead = true;
}

// Decodes the delta or byte-run chunk held in cmpsdata; a fault raises
// (12, 3). Packets cut at a line's end leave the picture shown with a
// damage warning (7, 9).
void FLCunCmps_(QFlcFile* ff, uint16_t type) {
  PathScope path("FF_FLC.FLCunCmps_");
  bool clipped = false;
  if (!FLCDecodeChunk(type, IMGvars.cmpsdata, IMGvars.cmpsUsed, IMGvars.pixels, ff->width, ff->height, &clipped))
    return Undecodable_(kLoc + 1);
  if (clipped) ErrDamage(ERR_IMG, errc::img::kDataCorrupted, kLoc + 2);
}

// --- coders --------------------------------------------------------------------------

// Room for the coded data: the picture plus what the last line may add
// before the 95 % rule is looked at again (packet headers at worst half a
// byte per pixel, the packet count byte).
int32_t CodeRoom_(int32_t w, int32_t h) { return w * h + 2 * w + 64; }

int32_t LiteralLimit_(int32_t w, int32_t h) { return int32_t(std::lround(double(w) * h * 0.95)); }

// Writes the picture as a literal chunk's data.
void FLC2Dsk_() {
  PathScope path("FF_FLC.FLC2Dsk_");
  FWrite(IMGvars.fh, IMGvars.pixels, IMGvars.pixelCount);
}

// Byte-run coding of the first frame; returns the chunk type written (15,
// or 16 when the runs would not save 5 %).
uint16_t FLCCmpsRLE_(QFlcFile* ff, int32_t& frameSize, int32_t& chunkSize) {
  PathScope path("FF_FLC.FLCCmpsRLE_");
  const int32_t w = IMGvars.width, h = IMGvars.height;
  _memalloc_(&IMGvars.cmpsdata, CodeRoom_(w, h), kLoc + 20, MEM_BLOCK, "FF_FLC.FLCCmpsRLE_.IMGvars.cmpsdata");
  uint8_t* d = IMGvars.cmpsdata;
  const int32_t limit = LiteralLimit_(w, h);
  int32_t o = 0;
  bool literal = false;
  for (int32_t y = 0; y < h && !literal; ++y) {
    const uint8_t* line = IMGvars.pixels + int64_t(y) * w;
    const int32_t countAt = o++;
    int32_t packets = 0;
    int32_t x = 0;
    while (x < w) {
      int32_t run = 1;
      while (x + run < w && run < 127 && line[x + run] == line[x]) ++run;
      if (run >= 2) {
        d[o++] = uint8_t(run);
        d[o++] = line[x];
        x += run;
      } else {
        const int32_t sizeAt = o++;
        int32_t n = 0;
        while (x < w && n < 127 && !(x + 1 < w && line[x + 1] == line[x])) d[o++] = line[x++], ++n;
        d[sizeAt] = uint8_t(-n);
      }
      ++packets;
    }
    d[countAt] = uint8_t(packets & 0xFF);
    literal = o > limit;
  }
  uint16_t type = FLC_BYTE_RUN;
  if (literal) {
    FLC2Dsk_();
    type = FLC_LITERAL;
    chunkSize += IMGvars.pixelCount;
  } else {
    FWrite(IMGvars.fh, d, o);
    chunkSize += o;
  }
  frameSize += chunkSize;
  PutLE32(ff->header + 84, uint32_t(FPos(IMGvars.fh)));
  MemFree(&IMGvars.cmpsdata);
  return type;
}

// Line-delta coding against the previous picture; returns the chunk type
// written (12, or 16 when the delta would not save 5 %).
uint16_t FLICmpsDiff_(QFlcFile* ff, int32_t& frameSize, int32_t& chunkSize) {
  PathScope path("FF_FLC.FLICmpsDiff_");
  const int32_t w = IMGvars.width, h = IMGvars.height;
  _memalloc_(&IMGvars.cmpsdata, CodeRoom_(w, h), kLoc + 21, MEM_BLOCK, "FF_FLC.FLICmpsDiff_.IMGvars.cmpsdata");
  uint8_t* d = IMGvars.cmpsdata;
  const int32_t limit = LiteralLimit_(w, h);
  int32_t o = 4;
  int32_t skipLines = 0, first = -1, last = -1;
  bool literal = false;
  for (int32_t y = 0; y < h && !literal; ++y) {
    const uint8_t* cur = IMGvars.pixels + int64_t(y) * w;
    const uint8_t* prev = ff->previmg + int64_t(y) * w;
    if (std::memcmp(cur, prev, size_t(w)) == 0) {
      if (first < 0)
        ++skipLines;
      else
        d[o++] = 0;
      literal = o > limit;
      continue;
    }
    if (first < 0) first = y;
    last = y;
    const int32_t countAt = o++;
    int32_t packets = 0;
    int32_t skip = 0;
    int32_t sizeAt = -1;  // the size byte of the literal packet in progress
    int32_t x = 0;
    while (x < w) {
      const int32_t remain = w - x;
      if (cur[x] == prev[x] && remain >= 3) {
        // A skip already pending (255 reached) goes out as an empty packet:
        // a second skip must add to it, not replace it.
        if (skip > 0) {
          d[o++] = uint8_t(skip);
          d[o++] = 0;
          ++packets;
        }
        int32_t s = 1;
        while (s < 255 && x + s < w - 1 && cur[x + s] == prev[x + s]) ++s;
        skip = s;
        x += s;
        sizeAt = -1;
        continue;
      }
      if (remain >= 3 && cur[x + 1] == cur[x]) {
        int32_t n = 2;
        while (n < 127 && x + n < w && cur[x + n] == cur[x]) ++n;
        d[o++] = uint8_t(skip);
        d[o++] = uint8_t(-n);
        d[o++] = cur[x];
        ++packets;
        skip = 0;
        sizeAt = -1;
        x += n;
        continue;
      }
      if (sizeAt < 0 || d[sizeAt] == 127) {
        d[o++] = uint8_t(skip);
        sizeAt = o;
        d[o++] = 0;
        ++packets;
        skip = 0;
      }
      d[o++] = cur[x++];
      ++d[sizeAt];
    }
    // The packet count is a byte: a line that needs more goes literal.
    d[countAt] = uint8_t(packets);
    literal = packets > 255 || o > limit;
  }
  uint16_t type = FLC_DELTA_FLI;
  if (literal) {
    FLC2Dsk_();
    type = FLC_LITERAL;
    chunkSize += IMGvars.pixelCount;
  } else {
    const int32_t lines = first < 0 ? 0 : last - first + 1;
    // An unchanged frame: nothing to skip, no lines (ffmpeg refuses a skip
    // that reaches the picture's end).
    if (first < 0) {
      skipLines = 0;
      o = 4;
    }
    PutLE16(d, uint32_t(skipLines));
    PutLE16(d + 2, uint32_t(lines));
    FWrite(IMGvars.fh, d, o);
    chunkSize += o;
  }
  frameSize += chunkSize;
  MemFree(&IMGvars.cmpsdata);
  return type;
}

// Later pictures must use the file's one palette: a picture with another
// palette is mapped onto it (nearest colour).
void MapToPalette_(const Qimg* first, const Qimg* img, uint8_t* out, int32_t count) {
  const auto* src = static_cast<const uint8_t*>(img->pixPtr);
  if (std::memcmp(first->pal, img->pal, sizeof first->pal) == 0) {
    std::memcpy(out, src, size_t(count));
    return;
  }
  uint8_t map[256];
  for (int32_t i = 0; i < 256; ++i) {
    int32_t best = 0;
    int64_t bestD = INT64_MAX;
    for (int32_t j = 0; j < 256 && bestD != 0; ++j) {
      const int64_t db = int32_t(img->pal[i][0]) - first->pal[j][0];
      const int64_t dg = int32_t(img->pal[i][1]) - first->pal[j][1];
      const int64_t dr = int32_t(img->pal[i][2]) - first->pal[j][2];
      const int64_t dist = db * db + dg * dg + dr * dr;
      if (dist < bestD) bestD = dist, best = j;
    }
    map[i] = uint8_t(best);
  }
  for (int32_t i = 0; i < count; ++i) out[i] = map[src[i]];
}

void WriteFrameHeader_(int32_t fh, int64_t at, int32_t size, int32_t chunks) {
  uint8_t fhdr[kFlcFrameHeaderSize] = {};
  PutLE32(fhdr, uint32_t(size));
  PutLE16(fhdr + 4, kFlcFrameType);
  PutLE16(fhdr + 6, uint32_t(chunks));
  FSeek(fh, at);
  FWrite(fh, fhdr, sizeof fhdr);
}

std::string LowerExt_(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

bool FLCDecodeChunk(uint16_t type, const uint8_t* data, int64_t size, uint8_t* pixels, int32_t width,
                    int32_t height, bool* clipped) {
  if (data == nullptr || size < 0 || pixels == nullptr || width <= 0 || height <= 0) return false;
  const uint8_t* end = data + size;
  bool cut = false;
  bool ok = false;
  switch (type) {
    case FLC_DELTA_FLC:
      ok = DecodeDeltaFlc_(data, end, pixels, width, height, cut);
      break;
    case FLC_DELTA_FLI:
      ok = DecodeDeltaFli_(data, end, pixels, width, height, cut);
      break;
    case FLC_BYTE_RUN:
      ok = DecodeByteRun_(data, end, pixels, width, height);
      break;
    default:
      return false;
  }
  if (clipped != nullptr) *clipped = cut;
  return ok;
}

// --- reading ------------------------------------------------------------------------

void FLCOpen(QFlcFile* ff, const std::string& name) {
  Routine("FF_FLC.FLCOpen", [&] {
    CheckPtr(ff);
    std::memset(ff, 0, sizeof *ff);
    FOpen(ff->fh, name, FM_READ);
    ff->fileOpen = kTrue;
    MonSetCleanup([ff] {
      FClose(ff->fh);
      std::memset(ff, 0, sizeof *ff);
    });
    ff->fileSize = FSize(ff->fh);
    if (ff->fileSize < kFlcHeaderSize) return BadFormat_(kLoc + 30);
    FRead(ff->fh, ff->header, kFlcHeaderSize);
    const uint16_t magic = HdrGet16(ff, 4);
    if (magic != kFliMagic && magic != kFlcMagic) return BadFormat_(kLoc + 31);
    ff->width = HdrGet16(ff, 8);
    ff->height = HdrGet16(ff, 10);
    ff->frameCount = HdrGet16(ff, 6);
    if (ff->width == 0 || ff->height == 0 || !ImgGeometryValid(ff->width, ff->height, 8) ||
        int64_t(ff->width) * ff->height > ff->fileSize * kMaxFrameRatio)
      return BadFormat_(kLoc + 32);
    ff->bytesPP = 1;
    ff->bpp = 8;
    const uint32_t speed = HdrGet32(ff, 16);
    if (speed == 0)
      ff->frameRate = 0;
    else if (LowerExt_(name) == ".fli")
      ff->frameRate = double(std::lround(700.0 / speed)) * 0.1;
    else
      ff->frameRate = double(std::lround(10000.0 / speed)) * 0.1;
    // A damaged file fails at its first broken frame, unless the host
    // asked for damage warnings: then it is read as far as its frames are
    // whole, and says so.
    const FlcScan_ scan = FLCScanFrames_(ff);
    if (scan.frames < ff->frameCount) {
      const std::string of = std::to_string(scan.frames) + " of " + std::to_string(ff->frameCount);
      ErrDamageMsg(scan.cut ? "data end early at frame " + of
                            : "damaged data after frame " + of + "; the rest of the file is not read",
                   kLoc + 34);
      if (ErrMovieDamageOn()) ff->frameCount = scan.frames;
    }
    MonSetCleanup(nullptr);
    ErrRaise(ERR_MVI, 0, kLoc + 33);
  });
}

void FLCRewind(QFlcFile* ff) {
  PathScope path("FF_FLC.FLCRewind");
  FSeek(CheckPtr(ff)->fh, kFlcHeaderSize);
  ff->curFrame = 0;
}

void FLCLoadNext(QFlcFile* ff, Qimg* img) {
  Routine("FF_FLC.FLCLoadNext", [&] {
    CheckPtr(ff);
    CheckPtr(img);
    if (ff->writing || !ff->fileOpen) MonFail();
    ff->palChanged = kFalse;
    if (ff->frameCount < ff->curFrame + 1) return ErrRaise(ERR_FLIC, errc::flic::kEndOfMovie, kLoc + 40);
    const int32_t w = ff->width, h = ff->height;
    const int32_t pixelCount = w * h;
    // A picture new to this movie, and every first frame, starts black with
    // a black palette: deltas of a damaged file must not show old memory.
    const bool fresh = !MemIsTracked(&img->pixPtr) || img->pixSize != pixelCount || img->resX != w ||
                       img->resY != h || img->bpp != 8;
    _imgalloc_(img, w, h, 8, kLoc + 41, "FF_FLC.FLCLoadNext.ih");
    ImgSetGeometry(img, w, h, 8);
    if (fresh || ff->curFrame == 0) {
      FillBytes(0, pixelCount, img->pixPtr);
      std::memset(img->pal, 0, sizeof img->pal);
    }

    // The next frame: other frame-level chunks are passed over.
    int64_t start = FPos(ff->fh);
    uint8_t fhdr[kFlcFrameHeaderSize];
    uint32_t size = 0;
    for (;;) {
      if (start + kFlcFrameHeaderSize > ff->fileSize) return Undecodable_(kLoc + 42);
      FRead(ff->fh, fhdr, kFlcFrameHeaderSize);
      size = GetLE32(fhdr);
      const bool frame = GetLE16(fhdr + 4) == kFlcFrameType;
      if (size < kFlcFrameHeaderSize) return Undecodable_(kLoc + 43);
      if (frame) break;
      if (start + size > ff->fileSize) return BadFormat_(kLoc + 45);
      start += size;
      FSeek(ff->fh, start);
    }
    // Some writers count a pad byte in a frame or chunk that its file or
    // frame does not hold; one byte is let pass, more is a damaged file.
    if (start + size > ff->fileSize + kFlcPad) return Undecodable_(kLoc + 44);
    const int64_t frameEnd = std::min<int64_t>(start + size, ff->fileSize);
    const int32_t chunks = GetLE16(fhdr + 6);

    IMGvars = IMGvarsT{};
    IMGvars.pixels = static_cast<uint8_t*>(img->pixPtr);
    IMGvars.width = w;
    IMGvars.height = h;
    IMGvars.lineLength = w;
    IMGvars.pixelCount = pixelCount;
    IMGvars.fh = ff->fh;
    // The chunk buffer starts small and grows to the largest chunk read (a
    // delta frame is a few bytes; the header's size is no reason to hold more).
    int32_t room = 4096;
    _memalloc_(&IMGvars.cmpsdata, room, kLoc + 46, MEM_BLOCK, "FF_FLC.FLCLoadNext.IMGvars.cmpsdata");

    int64_t at = start + kFlcFrameHeaderSize;
    for (int32_t c = 0; c < chunks; ++c) {
      if (at + kFlcChunkHeaderSize > frameEnd) break;  // the frame's data are used up
      FSeek(ff->fh, at);
      uint8_t chdr[kFlcChunkHeaderSize];
      FRead(ff->fh, chdr, kFlcChunkHeaderSize);
      const int64_t csize = GetLE32(chdr);
      const uint16_t type = GetLE16(chdr + 4);
      if (csize < kFlcChunkHeaderSize || at + csize > frameEnd + kFlcPad) return Undecodable_(kLoc + 47);
      const int32_t dataSize = int32_t(std::min<int64_t>(csize, frameEnd - at) - kFlcChunkHeaderSize);
      switch (type) {
        case FLC_COLOR256:
        case FLC_COLOR64:
        case FLC_DELTA_FLC:
        case FLC_DELTA_FLI:
        case FLC_BYTE_RUN: {
          // A foreign file may code a chunk larger than the usual buffer:
          // the frame (within the file) bounds it.
          if (dataSize > room) {
            room = dataSize;
            _memalloc_(&IMGvars.cmpsdata, room, kLoc + 48, MEM_BLOCK, "FF_FLC.FLCLoadNext.IMGvars.cmpsdata");
          }
          FRead(ff->fh, IMGvars.cmpsdata, dataSize);
          IMGvars.cmpsUsed = dataSize;
          if (type == FLC_COLOR256 || type == FLC_COLOR64) {
            FLCGetPal_(img, IMGvars.cmpsdata, IMGvars.cmpsdata + dataSize, type);
            ff->palChanged = kTrue;
          } else {
            FLCunCmps_(ff, type);
          }
          break;
        }
        case FLC_BLACK:
          FillBytes(0, pixelCount, IMGvars.pixels);
          break;
        case FLC_LITERAL:
          if (dataSize < pixelCount) return Undecodable_(kLoc + 49);
          FRead(ff->fh, IMGvars.pixels, pixelCount);
          break;
        default:
          break;
      }
      at += csize;
    }
    ff->palChunk = ToBool(IMGvars.palRead);
    MemFree(&IMGvars.cmpsdata);
    IMGvars = IMGvarsT{};
    FSeek(ff->fh, frameEnd);
    ff->curFrame += 1;
    ImgSetGeometry(img, w, h, 8);
    ErrRaise(ERR_MVI, 0, kLoc + 50);
  });
}

void FLCLoad(QFlcFile* ff, Qimg* img, int32_t frame, int32_t flags) {
  Routine("FF_FLC.FLCLoad", [&] {
    CheckPtr(ff);
    if (frame < 0 || frame > ff->frameCount) return ErrRaise(ERR_MVI, errc::mvi::kInvalidFormat, kLoc + 60);
    if (frame == 0 || frame == ff->curFrame + 1) return FLCLoadNext(ff, img);
    if ((flags & 1) != 0 && frame == ff->curFrame) MonFail();
    if ((flags & 1) == 0 || ff->curFrame >= frame) FLCRewind(ff);
    while (ff->curFrame < frame) FLCLoadNext(ff, img);
    ErrRaise(ERR_MVI, 0, kLoc + 61);
  });
}

// --- writing ------------------------------------------------------------------------

void FLCCreate(QFlcFile* ff, const std::string& name, double frameRate) {
  Routine("FF_FLC.FLCCreate", [&] {
    CheckPtr(ff);
    std::memset(ff, 0, sizeof *ff);
    if (name.empty() || name.size() >= size_t(kFlcMaxName))
      return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 70);
    if (FileExists(name)) FDelete(name);
    std::string base = name;
    if (!LowerExt_(name).empty()) base = name.substr(0, name.find_last_of('.'));
    std::memcpy(ff->outName, base.c_str(), base.size() + 1);
    PutLE16(ff->header + 12, 8);
    PutLE16(ff->header + 14, 3);
    PutLE16(ff->header + 38, 1);
    PutLE16(ff->header + 40, 1);
    PutLE32(ff->header + 80, kFlcHeaderSize);
    ff->bytesPP = 1;
    ff->bpp = 8;
    ff->writing = kTrue;
    ff->frameRate = frameRate;
    ErrRaise(ERR_MVI, 0, kLoc + 71);
  });
}

void FLCSave(QFlcFile* ff, Qimg* img) {
  Routine("FF_FLC.FLCSave", [&] {
    CheckPtr(ff);
    CheckPtr(img);
    if (!ff->writing) MonFail();
    if (!ff->started) {
      if (img->resX <= 0 || img->resY <= 0) return BadFormat_(kLoc + 80);
      if (img->resX > 0xFFFF || img->resY > 0xFFFF)
        return FFRaiseTooLarge("FLIC", img->resX, img->resY, {0xFFFF, 0xFFFF}, ERR_IMG, errc::img::kInvalidFormat,
                               kLoc + 80);
      ff->width = img->resX;
      ff->height = img->resY;
      ff->fli = ToBool(ff->width == 320 && ff->height == 200);
      const double rate = ff->frameRate;
      const double unit = ff->fli ? 70.0 : 1000.0;
      const uint32_t speed = rate > 0 ? uint32_t(std::clamp<double>(std::lround(unit / rate), 0, 0xFFFFFFFF)) : 0;
      PutLE16(ff->header + 4, ff->fli ? kFliMagic : kFlcMagic);
      PutLE16(ff->header + 8, uint32_t(ff->width));
      PutLE16(ff->header + 10, uint32_t(ff->height));
      PutLE32(ff->header + 16, speed);
      const std::string name = std::string(ff->outName) + (ff->fli ? ".fli" : ".flc");
      if (FileExists(name)) FDelete(name);
      FOpen(ff->fh, name, FM_CREATE);
      ff->fileOpen = kTrue;
      FWrite(ff->fh, ff->header, kFlcHeaderSize);
      ff->started = kTrue;
    }
    if (img->resX != ff->width || img->resY != ff->height || img->bpp != 8 || img->pixPtr == nullptr)
      return BadFormat_(kLoc + 81);
    const int32_t w = ff->width, h = ff->height;
    // The header counts frames in 16 bits (the ring frame is not counted).
    if (ff->frameCount >= 0xFFFF && img != &ff->FirstFrame)
      return ErrRaise(ERR_MVI, errc::mvi::kCannotCompress, kLoc + 87);
    ff->frameCount += 1;
    const int64_t frameStart = FPos(ff->fh);
    uint8_t zero[kFlcFrameHeaderSize] = {};
    FWrite(ff->fh, zero, kFlcFrameHeaderSize);
    int32_t frameSize = kFlcFrameHeaderSize;
    int32_t chunks = 1;
    const bool firstFrame = ff->curFrame == 0;
    if (firstFrame) {
      chunks = 2;
      uint8_t pal[kPalChunkSize] = {};
      PutLE32(pal, kPalChunkSize);
      PutLE16(pal + 4, ff->fli ? FLC_COLOR64 : FLC_COLOR256);
      PutLE16(pal + 6, 1);
      for (int32_t i = 0; i < 256; ++i)
        for (int32_t k = 0; k < 3; ++k) {
          const uint8_t v = img->pal[i][2 - k];
          pal[10 + 3 * i + k] = ff->fli ? uint8_t(v >> 2) : v;
        }
      FWrite(ff->fh, pal, kPalChunkSize);
      frameSize += kPalChunkSize;
    }
    const int64_t chunkStart = FPos(ff->fh);
    FWrite(ff->fh, zero, kFlcChunkHeaderSize);
    int32_t chunkSize = kFlcChunkHeaderSize;

    // The pixels to code: the picture's, on the file's palette.
    uint8_t* pixels = nullptr;
    _memalloc_(&pixels, w * h, kLoc + 82, MEM_BLOCK, "FF_FLC.FLCSave.pixels");
    if (firstFrame)
      std::memcpy(pixels, img->pixPtr, size_t(w) * h);
    else
      MapToPalette_(&ff->FirstFrame, img, pixels, w * h);

    IMGvars = IMGvarsT{};
    IMGvars.pixels = pixels;
    IMGvars.width = w;
    IMGvars.height = h;
    IMGvars.lineLength = w;
    IMGvars.pixelCount = w * h;
    IMGvars.fh = ff->fh;
    uint16_t type = 0;
    if (firstFrame) {
      type = FLCCmpsRLE_(ff, frameSize, chunkSize);
      _imgalloc_(&ff->FirstFrame, w, h, 8, kLoc + 83, "FF_FLC.FLCSave.ff.FirstFrame");
      std::memcpy(ff->FirstFrame.pixPtr, pixels, size_t(w) * h);
      std::memcpy(ff->FirstFrame.pal, img->pal, sizeof img->pal);
      _memalloc_(&ff->previmg, w * h, kLoc + 84, MEM_BLOCK, "FF_FLC.FLCSave.ff.previmg");
    } else {
      type = FLICmpsDiff_(ff, frameSize, chunkSize);
    }
    IMGvars = IMGvarsT{};
    if (type == 0) return ErrRaise(ERR_MVI, errc::mvi::kCannotCompress, kLoc + 85);
    std::memcpy(ff->previmg, pixels, size_t(w) * h);
    MemFree(&pixels);
    const int64_t end = FPos(ff->fh);
    uint8_t chdr[kFlcChunkHeaderSize];
    PutLE32(chdr, uint32_t(chunkSize));
    PutLE16(chdr + 4, type);
    FSeek(ff->fh, chunkStart);
    FWrite(ff->fh, chdr, kFlcChunkHeaderSize);
    WriteFrameHeader_(ff->fh, frameStart, frameSize, chunks);
    FSeek(ff->fh, end);
    ff->curFrame += 1;
    ErrRaise(ERR_MVI, 0, kLoc + 86);
  });
}

void FLCClose(QFlcFile* ff) {
  Routine("FF_FLC.FLCClose", [&] {
    CheckPtr(ff);
    MonSetCleanup([ff] {
      if (ff->fileOpen) FClose(ff->fh);
      ImgFree(&ff->FirstFrame);
      MemFree(&ff->previmg);
      std::memset(ff, 0, sizeof *ff);
    });
    if (ff->writing && ff->started) {
      // The ring frame leads from the last picture back to the first.
      FLCSave(ff, &ff->FirstFrame);
      ff->frameCount -= 1;
      PutLE16(ff->header + 6, uint32_t(ff->frameCount));
      PutLE32(ff->header + 0, uint32_t(FSize(ff->fh)));
      FSeek(ff->fh, 0);
      FWrite(ff->fh, ff->header, kFlcHeaderSize);
    }
    MonSetCleanup(nullptr);
    if (ff->fileOpen) FClose(ff->fh);
    ImgFree(&ff->FirstFrame);
    MemFree(&ff->previmg);
    std::memset(ff, 0, sizeof *ff);
    ErrRaise(ERR_MVI, 0, kLoc + 90);
  });
}

void FLCInfo(const std::string& name, QffInfo* info) {
  Routine("FF_FLC.FLCInfo", [&] {
    CheckPtr(info);
    auto ff = std::make_unique<QFlcFile>();
    FLCOpen(ff.get(), name);
    info->fileSize = ff->fileSize;
    QffMedia& m = info->media;
    m.width = ff->width;
    m.height = ff->height;
    m.bytesPP = 1;
    m.bpp = 8;
    m.frames = ff->frameCount;
    m.frameRate = ff->frameRate;
    m.videoName = "RLE + pixel difference from previous frame";
    m.hasPictures = ToBool(ff->width > 0);
    m.picturesReadable = m.hasPictures;
    FLCClose(ff.get());
    ErrRaise(ERR_MVI, 0, kLoc + 91);
  });
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffRow kFlcRow = {5, 0x0A, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"};
constexpr QffMovieModule kFlcModule = {
    .recordSize = int32_t(sizeof(QFlcFile)),
    .slot = [](Qmvi* m) { return reinterpret_cast<void**>(&m->mf.FLC); },
    .openTag = "ConForm.MviOpen.mf.FLC",
    .createTag = "ConForm.MviCreate.mf.FLC",
    .open = [](void* r, const std::string& name) { FLCOpen(static_cast<QFlcFile*>(r), name); },
    .imgLoad = [](void* r, Qimg* img, int32_t frame, int32_t flags) { FLCLoad(static_cast<QFlcFile*>(r), img, frame, flags); },
    .create = [](void* r, const std::string& name, double rate, int32_t interleave, int32_t expected) {
      FLCCreate(static_cast<QFlcFile*>(r), name, rate); (void)interleave; (void)expected;
    },
    .imgSave = [](void* r, Qimg* img) { FLCSave(static_cast<QFlcFile*>(r), img); },
    .close = [](void* r) { FLCClose(static_cast<QFlcFile*>(r)); },
    .views =
        [](Qmvi* m, void* r) {
          const QFlcFile* ff = static_cast<const QFlcFile*>(r);
          m->frameCount = &ff->frameCount;
          m->curFrame = &ff->curFrame;
          m->sndPos = &ff->sndPos;
          m->writing = &ff->writing;
          m->palChanged = &ff->palChanged;
        },
};
}  // namespace

extern const QffFormat kFormatFlc;
const QffFormat kFormatFlc = {
    .id = FF_FLC,
    .read = &kFlcRow,
    .write = &kFlcRow,
    .storedDepth = {8, 8, 8, 8, 8, 8},
    .kind = QffKind::Movie,
    .info = FLCInfo,
    .movie = &kFlcModule,
    .keepsPicture = true,
    .codecName = [](const QffSave&) -> std::string { return "RLE + pixel difference from previous frame"; },
    .codecCount = [](int32_t, int32_t, int32_t) { return 1; },
    .describeCodec = [](ZeloCodecInfo* info, int32_t) {
          SetCodecText(info, "RLE + pixel difference from previous frame");
        },
    .name = "flic",
    .summary = "Autodesk FLIC animation",
    .limitName = "FLIC",
};

}  // namespace zelo

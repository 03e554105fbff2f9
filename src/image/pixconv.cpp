// Depth conversions between the five pixel formats, and the pixel routines
// shared by the file formats.
#include <cstring>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "image/palopt.h"

namespace zelo {
namespace {

// Converts pixel buffers between 8-bit palette, 15-bit, 16-bit, 24-bit and 32-bit pixels, with
// blue, green, red byte order in 24- and 32-bit pixels and little-endian 16-bit words.
// ImgConvBppEx checks both depths, allocates the target, and hands the pixels to one helper per
// pair of depths. When source and destination are the same image, it builds a temporary and
// exchanges it in at the end. Reductions to 8 bits go to the palette optimiser or the grey ramp,
// and every widening to 24 or 32 bits passes through PixelsToBGR_.
inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Keeps the top five bits of each channel, red in bits 10 to 14: r 255, g 128, b 8 give (31 << 10)
// | (16 << 5) | 1 = 0x7E01.
inline uint32_t Pack15(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(r >> 3) << 10) | (uint32_t(g >> 3) << 5) | (b >> 3);
}
// Green keeps six bits in bits 5 to 10, and red moves up to bits 11 to 15.
inline uint32_t Pack16(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(r >> 3) << 11) | (uint32_t(g >> 2) << 5) | (b >> 3);
}

// Packs each of the 256 palette entries once, so each pixel costs one table read. Entries are
// stored blue, green, red, so e[2] is red.
void Conv8To16_(const Qimg* src, uint8_t* d, int64_t count, bool to15) {
  uint16_t words[256];
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = src->pal[i];
    words[i] = static_cast<uint16_t>(to15 ? Pack15(e[2], e[1], e[0]) : Pack16(e[2], e[1], e[0]));
  }
  const uint8_t* s = ImgPixels(src);
  for (int64_t i = 0; i < count; ++i) Store16(d + 2 * i, words[s[i]]);
}

void Conv8To24_(const uint8_t (*pal)[3], const uint8_t* s, uint8_t* d, int64_t count,
                int stride) {
  for (int64_t i = 0; i < count; ++i, d += stride) {
    const uint8_t* e = pal[s[i]];
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
    if (stride == 4) d[3] = 0;
  }
}

// Moves red and green up one bit and leaves bit 5 at 0, so a 5-bit green v becomes the 6-bit green
// 2v. Bit 15 of the input is dropped.
void Conv15To16_(const uint8_t* s, uint8_t* d, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    uint32_t w = Load16(s + 2 * i);
    Store16(d + 2 * i, ((w & 0x7C00) << 1) | ((w & 0x03E0) << 1) | (w & 0x1F));
  }
}

// Shifting right by one drops the lowest of the six green bits and brings red down to bits 10 to
// 14. Blue is kept as it is.
void Conv16To15_(const uint8_t* s, uint8_t* d, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    uint32_t w = Load16(s + 2 * i);
    Store16(d + 2 * i, ((w >> 1) & 0x7C00) | ((w >> 1) & 0x03E0) | (w & 0x1F));
  }
}

// 15 or 16 bits to 24 (stride 3) or 32 (stride 4).
void ConvWordTo24_(const uint8_t* s, uint8_t* d, int64_t count, bool from15, int stride) {
  for (int64_t i = 0; i < count; ++i, d += stride) {
    WordToBGR(Load16(s + 2 * i), from15, d);
    if (stride == 4) d[3] = 0;
  }
}

// The source stride is 3 for 24-bit and 4 for 32-bit pixels. The fourth byte is never read.
void Conv24ToWord_(const uint8_t* s, uint8_t* d, int64_t count, int stride, bool to15) {
  for (int64_t i = 0; i < count; ++i, s += stride)
    Store16(d + 2 * i, to15 ? Pack15(s[2], s[1], s[0]) : Pack16(s[2], s[1], s[0]));
}

// 24 bits (stride 3) or 32 bits (stride 4) to 32 with the fourth byte 0.
void Conv24To32_(const uint8_t* s, uint8_t* d, int64_t count, int stride) {
  for (int64_t i = 0; i < count; ++i, s += stride, d += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 0;
  }
}


// Grey levels without the palette optimiser: (B + G + R) div 3 of the
// channels widened to 8 bits, 15- and 16-bit channels towards the middle of
// the values they stand for.
void ConvToGrey_(const Qimg* src, Qimg* dst, int64_t count) {
  const uint8_t* s = ImgPixels(src);
  uint8_t* d = ImgPixels(dst);
  for (int64_t i = 0; i < count; ++i) {
    uint32_t b, g, r;
    switch (src->bpp) {
      case 15:
      case 16: {
        uint8_t bgr[3];
        WordToBGR(Load16(s + 2 * i), src->bpp == 15, bgr);
        b = bgr[0] | 7u;
        g = bgr[1] | (src->bpp == 15 ? 14u : 6u);
        r = bgr[2] | 7u;
        break;
      }
      case 8: {
        const uint8_t* e = src->pal[s[i]];
        b = e[0], g = e[1], r = e[2];
        break;
      }
      default: {
        const uint8_t* p = s + i * src->bytesPP;
        b = p[0], g = p[1], r = p[2];
        break;
      }
    }
    // The sum is at most 765, so the mean fits a byte. It truncates: 255 + 255 + 254 = 764 gives
    // 254.
    d[i] = uint8_t((b + g + r) / 3);
  }
  // Index i then shows grey level i, so the stored means read directly as greys.
  GreyPalette_(&dst->pal[0][0]);
}

// Reduces to 8 bits: modes 0-2 through the palette optimiser, 3 grey.
void ConvTo8_(Qimg* src, Qimg* dst, int64_t count, int32_t mode) {
  if (mode == 3) {
    ConvToGrey_(src, dst, count);
    return;
  }
  // Reorders the caller's modes to PalRemap's: caller 1 is error diffusion (PalRemap 2) and caller
  // 2 is ordered dither (PalRemap 1). Any mode outside 0 to 2 maps plainly.
  static const int32_t remapMode[3] = {0, 2, 1};  // plain, heavy, lite
  ConvTo8bit(src, dst, remapMode[(mode >= 0 && mode <= 2) ? mode : 0]);
}

}  // namespace

void ImgConvBppEx(Qimg* src, Qimg* dst, int32_t bpp, int32_t mode) {
  Routine("ImgBasic.ImgConvBppEx", [&] {
    CheckPtr(src);
    CheckPtr(dst);
    Qimg temp{};
    Qimg* target = dst;
    // Same image at the same depth: nothing to do. Otherwise the result is built in temp, because
    // the source pixels are still being read.
    if (src == dst) {
      if (src->bpp == bpp) return;
      target = &temp;
    } else if (src->bpp == bpp) {
      ImgCopy(src, dst);
      return;
    }
    // Refuse what cannot be converted before the target is touched: a frame
    // that fails later would release the target's new buffer under it.
    if (!ImgKnownDepth(src->bpp) || !ImgKnownDepth(bpp)) {
      ErrRaise(ERR_IMG, errc::img::kInvalidFormat, 2122);
      return;
    }
    const int64_t count = int64_t(src->resX) * src->resY;
    if (count > 0) CheckPtr(src->pixPtr);
    if (bpp == 8) {
      // The optimiser (or the grey ramp) allocates the target itself.
      if (mode != 3) {
        ConvTo8_(src, target, count, mode);
      } else {
        _imgalloc_(target, src->resX, src->resY, 8, 2120,
                   src == dst ? "ImgBasic.ImgConvBppEx.ih_temp" : "ImgBasic.ImgConvBppEx.dest");
        ConvTo8_(src, target, count, mode);
      }
    } else {
      _imgalloc_(target, src->resX, src->resY, bpp, 2121,
                 src == dst ? "ImgBasic.ImgConvBppEx.ih_temp" : "ImgBasic.ImgConvBppEx.dest");
      ImgSetGeometry(target, src->resX, src->resY, bpp);
      const uint8_t* s = ImgPixels(src);
      uint8_t* d = ImgPixels(target);
      const int32_t from = src->bpp;
      // Any depth widens to 24 or 32 through PixelsToBGR_. The rest target 15 or 16 bits: from a
      // palette, 15 to 16, 16 to 15, or packed from 24 or 32 bits.
      if (bpp == 24 || bpp == 32)
        PixelsToBGR_(src, s, d, count, bpp == 24 ? 3 : 4);
      else if (from == 8)
        Conv8To16_(src, d, count, bpp == 15);
      else if (from == 15)
        Conv15To16_(s, d, count);
      else if (from == 16)
        Conv16To15_(s, d, count);
      else
        Conv24ToWord_(s, d, count, from == 24 ? 3 : 4, bpp == 15);
    }
    if (src == dst) {
      // The converted pixels move into src, and temp now holds the old buffer, which is freed.
      ImgXchg(src, &temp);
      ImgFree(&temp);
    }
    ErrRaise(ERR_IMG, 0, 2123);
  });
}

void ImgConvBpp(Qimg* src, Qimg* dst, int32_t bpp) {
  PathScope path("ImgBasic.ImgConvBpp");
  // Mode 0 maps to the nearest palette entry without dithering when the target has 8 bits.
  ImgConvBppEx(src, dst, bpp, 0);
}

// Returns false for an unknown depth without writing anything. An empty count returns true before
// s is checked.
bool PixelsToBGR_(const Qimg* img, const uint8_t* s, uint8_t* d, int64_t count, int32_t stride) {
  if (count <= 0) return true;
  CheckPtr(s);
  switch (img->bpp) {
    case 8:
      Conv8To24_(img->pal, s, d, count, stride);
      return true;
    case 15:
    case 16:
      ConvWordTo24_(s, d, count, img->bpp == 15, stride);
      return true;
    case 24:
      if (stride == 3)
        std::memcpy(d, s, static_cast<size_t>(count * 3));
      else
        Conv24To32_(s, d, count, 3);
      return true;
    case 32:
      // 32 to 24 packs the triples, and 32 to 32 copies with the fourth byte set to 0.
      if (stride == 3)
        Conv32To24_(s, d, count);
      else
        Conv24To32_(s, d, count, 4);
      return true;
    default:
      return false;
  }
}

// A stride below 3 reads 15-bit words, and any other stride reads the first three bytes. When swap
// is true, the first and third bytes are exchanged, turning blue, green, red into red, green,
// blue.
void CopyTriples_(bool swap, int32_t stride, int32_t count, uint8_t* dest, const uint8_t* source) {
  for (int32_t i = 0; i < count; ++i, dest += 3, source += stride) {
    uint8_t bgr[3];
    if (stride < 3)
      WordToBGR(Load16(source), true, bgr);
    else
      std::memcpy(bgr, source, 3);
    dest[0] = swap ? bgr[2] : bgr[0];
    dest[1] = bgr[1];
    dest[2] = swap ? bgr[0] : bgr[2];
  }
}

void GreyPalette_(uint8_t* palette) {
  for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
}

void GreyPaletteInv_(uint8_t* palette) {
  // A falling ramp: entry 0 is white and entry 254 is level 1.
  for (int i = 0; i < 255; ++i)
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(255 - i);
}

void SwapRB_(int32_t count, uint8_t* triples) {
  // Exchanges the first and third byte of each triple in place, so calling it twice restores the
  // buffer.
  for (int32_t i = 0; i < count; ++i, triples += 3) std::swap(triples[0], triples[2]);
}

void CopySwapRB_(int32_t count, uint8_t* dest, const uint8_t* source) {
  // Writes the swapped triples into a separate buffer and leaves the source as it was.
  for (int32_t i = 0; i < count; ++i, dest += 3, source += 3) {
    dest[0] = source[2];
    dest[1] = source[1];
    dest[2] = source[0];
  }
}

// Packs 32-bit pixels into triples; d may be s (the triples never overtake
// the pixels still to be read).
void Conv32To24_(const uint8_t* s, uint8_t* d, int64_t count) {
  for (int64_t i = 0; i < count; ++i, s += 4, d += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

}  // namespace zelo

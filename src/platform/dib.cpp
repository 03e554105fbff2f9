/*
 * Parses a format block's BITMAPINFOHEADER into a bounded DibFormat and names its FFmpeg pixel
 * layout. It also builds packed DIBs and presents DIB rows as FFmpeg planes. ParseDibFormat gives
 * the width, height, depth, orientation, row size and palette. DibToPlanes and AsPicture then turn
 * rows in memory into an av::Picture whose padded flag stays false. The av helpers therefore copy
 * that picture into a frame before swscale sees it.
 */
#include "platform/dib.h"

#include <algorithm>
#include <cstring>

#include "foundation/basic.h"

namespace zelo::vfw {

// BI_RGB and BI_BITFIELDS always count. Any other code counts unless it is RLE8 or RLE4 and
// IsUncompressedFourCC accepts it.
bool IsUncompressedDib(const BITMAPINFOHEADER& h) {
  return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS ||
         (h.biCompression != BI_RLE8 && h.biCompression != BI_RLE4 &&
          IsUncompressedFourCC(h.biCompression));
}

AVPixelFormat DibFormat::PixFmt() const {
  switch (bits) {
    case 8:
      return AV_PIX_FMT_PAL8;
    case 16:
      // Plain 16-bit is 555. With bit fields the masks must match 555 or 565 exactly.
      if (compression != BI_BITFIELDS || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x1F))
        return AV_PIX_FMT_RGB555LE;
      if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x1F) return AV_PIX_FMT_RGB565LE;
      return AV_PIX_FMT_NONE;
    case 24:
      return AV_PIX_FMT_BGR24;
    case 32:
      // 32-bit with bit fields is accepted only for the 0xFF0000, 0xFF00, 0xFF masks.
      if (compression != BI_BITFIELDS ||
          (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF))
        return AV_PIX_FMT_BGR0;
      return AV_PIX_FMT_NONE;
    default:
      return AV_PIX_FMT_NONE;
  }
}

bool ParseDibFormat(const uint8_t* format, size_t size, DibFormat& out) {
  // Reset first, so a failed parse leaves defaults.
  out = DibFormat{};
  if (format == nullptr || size < size_t(kInfoHeaderSize)) return false;
  BITMAPINFOHEADER h = GetInfoHeader(format);
  // 64 bits, so negating a height of INT32_MIN cannot overflow.
  int64_t w = h.biWidth, hgt = h.biHeight;
  if (hgt < 0) {
    out.topDown = true;
    hgt = -hgt;
  }
  if (w < 1 || w > kMaxDibSide || hgt < 1 || hgt > kMaxDibSide) return false;
  out.width = int32_t(w);
  out.height = int32_t(hgt);
  out.bits = h.biBitCount;
  // Uncompressed codes other than BI_BITFIELDS become BI_RGB; compressed codes are kept.
  out.compression = IsUncompressedDib(h) && h.biCompression != BI_BITFIELDS ? BI_RGB : h.biCompression;
  // The header may be longer than 40 bytes (V4/V5 headers); what follows it
  // is the colour table or the masks.
  size_t headerSize = std::clamp<size_t>(h.biSize, size_t(kInfoHeaderSize), size);
  if (out.compression == BI_BITFIELDS) {
    // The three masks are read straight after the 40-byte header, so at least 52 bytes are needed.
    if (size < size_t(kInfoHeaderSize) + 12) return false;
    for (int i = 0; i < 3; ++i) out.masks[i] = GetLE32(format + kInfoHeaderSize + 4 * i);
  }
  if (out.bits >= 1 && out.bits <= 8) {
    // biClrUsed is capped at 256; 0 means the full table, for example 16 entries at 4 bits.
    int wanted = h.biClrUsed > 0 ? int(std::min<uint32_t>(h.biClrUsed, 256)) : (1 << out.bits);
    // Limited to the bytes after the header: 100 bytes there give 25 entries.
    int present = int(std::min<size_t>(size_t(wanted), (size - headerSize) / 4));
    out.colors = present;
    std::memcpy(out.palette, format + headerSize, size_t(present) * 4);
    // The fourth byte of every entry is cleared.
    for (int i = 0; i < 256; ++i) out.palette[4 * i + 3] = 0;
  }
  bool uncompressed = out.compression == BI_RGB || out.compression == BI_BITFIELDS;
  if (uncompressed) {
    switch (out.bits) {
      case 1: case 4: case 8: case 16: case 24: case 32: break;
      default: return false;
    }
  } else if (out.bits > 64) {
    return false;
  }
  // A depth of 0 still gives a row size, counted as 1 bit.
  out.rowBytes = DibRowBytes(out.width, std::max(out.bits, 1));
  out.imageBytes = out.rowBytes * out.height;
  // Sides of at most 32768 keep this product in range; the image must not exceed 1 GiB.
  return out.imageBytes <= kMaxDibBytes;
}

uint8_t* MakePackedDib(std::vector<uint8_t>& dib, int32_t width, int32_t height, int bits,
                       const uint8_t* palette) {
  int64_t row = DibRowBytes(width, bits);
  // Only 8-bit gets a table: 256 four-byte entries.
  size_t table = bits == 8 ? 1024 : 0;
  // assign zero-fills, so rows start black, and so does the table when palette is null.
  dib.assign(size_t(kInfoHeaderSize) + table + size_t(row * height), 0);
  BITMAPINFOHEADER h{};
  h.biSize = kInfoHeaderSize;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = uint16_t(bits);
  h.biCompression = BI_RGB;
  h.biSizeImage = uint32_t(row * height);
  h.biClrUsed = bits == 8 ? 256 : 0;
  PutInfoHeader(dib.data(), h);
  if (table && palette) std::memcpy(dib.data() + kInfoHeaderSize, palette, table);
  return dib.data() + kInfoHeaderSize + table;
}

void DibToPlanes(uint8_t* rows, int64_t rowBytes, int32_t height, bool topDown,
                 const uint8_t* dibPalette, int colors, DibPlanes& out) {
  out = DibPlanes{};
  if (topDown) {
    out.data[0] = rows;
    out.linesize[0] = int(rowBytes);
  } else {
    // Bottom-up rows start at the last row in memory: rowBytes 12 and height 3 put data[0] at
    // offset 24, stepping back 12 per line.
    out.data[0] = rows + rowBytes * (height - 1);
    out.linesize[0] = -int(rowBytes);
  }
  if (dibPalette != nullptr) {
    for (int i = 0; i < colors && i < 256; ++i) {
      const uint8_t* c = dibPalette + 4 * i;
      // A blue, green, red quad becomes 0xFFRRGGBB with full alpha.
      out.pal[i] = 0xFF000000u | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
    }
    out.data[1] = reinterpret_cast<uint8_t*>(out.pal);
    // The palette plane has no lines, so its line size is 0.
    out.linesize[1] = 0;
  }
}

// padded stays false, so Scaler::Convert copies these planes before converting.
av::Picture DibPlanes::AsPicture(AVPixelFormat format, int32_t width, int32_t height) const {
  av::Picture p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = data[i];
    p.linesize[i] = linesize[i];
  }
  p.format = format;
  p.width = width;
  p.height = height;
  return p;
}

}  // namespace zelo::vfw

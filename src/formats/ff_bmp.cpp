// Windows bitmaps: 1-, 2-, 4- and 8-bit pictures with a colour table (raw,
// or 4- and 8-bit run-length encoded), 16- and 32-bit pictures with any
// bit-field masks, 24-bit pictures (raw or run-length encoded), rows bottom
// row first or top row first and padded to 4 bytes. Core (OS/2 1.x), OS/2
// 2.x and Windows information headers of every size; of a bitmap array the
// first picture.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "formats/format.h"
#include "formats/ffbasic.h"
#include "formats/imgfile.h"
#include "image/imgbasic.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 41300;  // raise sites of this file: kLoc + n
constexpr int32_t kFileHeader = 14;
constexpr int32_t kInfoHeader = 40;
constexpr int32_t kCoreHeader = 12;
constexpr int32_t kOs2Header = 64;
constexpr int32_t kMaxHeader = 124;

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_RLE24 = 4, BI_ALPHABITFIELDS = 6 };

inline int32_t RowGap(int64_t rowBytes) { return int32_t((4 - rowBytes % 4) % 4); }

// What the headers say beyond the record: the stored pixel layout.
struct DibLayout {
  int32_t storedBits = 0;   // bits of a stored pixel: 1, 2, 4, 8, 16, 24 or 32
  int32_t rle = 0;          // run-length encoded pixels of 4, 8 or 24 bits; 0 when raw
  uint32_t masks[4] = {};   // red, green, blue and alpha bit fields (16 and 32 bits)
  bool topDown = false;     // the first stored row is the top row
  bool native = false;      // raw rows the image holds as they are
  int64_t storedRow = 0;    // bytes of a stored row with its fill
  int64_t declaredSize = 0; // the file header's size of the file
};

// The depth of a bit-field bitmap whose masks the image model holds as
// they are (5-5-5 and 5-6-5 words, blue-green-red-unused double words); 0
// for any other masks.
int32_t BitFieldDepth(int32_t bitCount, const uint32_t* m) {
  if (m[3] != 0 && !(bitCount == 32 && m[3] == 0xFF000000u)) return 0;
  if (bitCount == 16 && m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F) return 15;
  if (bitCount == 16 && m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) return 16;
  if (bitCount == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF) return 32;
  return 0;
}

// One channel of a bit-field pixel scaled to 0..255 (0 when the mask is empty).
class Channel {
 public:
  explicit Channel(uint32_t mask) {
    if (mask == 0) return;
    shift_ = __builtin_ctz(mask);
    const uint32_t field = mask >> shift_;
    bits_ = 32 - __builtin_clz(field);
    // Masks with holes are read by their lowest run of ones.
    max_ = bits_ >= 32 ? 0xFFFFFFFFu : (1u << bits_) - 1;
  }
  // Fields of 8 bits and more give their top 8 bits; shorter ones are
  // scaled so that their maximum is 255.
  uint8_t operator()(uint32_t v) const {
    if (bits_ == 0) return 0;
    const uint64_t x = (v >> shift_) & max_;
    if (bits_ >= 8) return uint8_t(x >> (bits_ - 8));
    return uint8_t((x * 255 + max_ / 2) / max_);
  }
  bool present() const { return bits_ != 0; }

 private:
  int32_t shift_ = 0, bits_ = 0;
  uint32_t max_ = 1;
};

// Converts one stored row into image pixels of dstBytes bytes.
void ConvertRow(const DibLayout& l, const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstBytes) {
  if (l.storedBits <= 8) return UnpackBits(src, l.storedBits, width, dst);
  if (l.storedBits == 24) {
    std::memcpy(dst, src, size_t(width) * 3);
    return;
  }
  const Channel r(l.masks[0]), g(l.masks[1]), b(l.masks[2]), a(l.masks[3]);
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = l.storedBits == 16 ? GetLE16(src + 2 * x) : GetLE32(src + 4 * x);
    uint8_t* d = dst + int64_t(x) * dstBytes;
    d[0] = b(v);
    d[1] = g(v);
    d[2] = r(v);
    if (dstBytes == 4) d[3] = a(v);
  }
}

// Reads the headers into the record and the layout. Offsets of a bitmap
// array are counted from the start of the file, as are those of its first
// picture.
void OpenDib(QImgFile* f, const std::string& name, DibLayout* l) {
  ImgFileReset_(f);
  ImgFileOpen_(f, name);
  uint8_t h[kFileHeader + kMaxHeader + 16] = {};
  ImgFileReadAt_(f, 0, h, 2);
  int64_t base = 0;
  if (h[0] == 'B' && h[1] == 'A' && f->fileSize >= kFileHeader + kFileHeader + 4) base = kFileHeader;
  ImgFileReadAt_(f, base, h, kFileHeader + 4);
  if (h[0] != 'B' || h[1] != 'M') return ErrRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 1);
  const uint32_t headerSize = GetLE32(h + 14);
  int64_t width, height;
  int32_t bitCount;
  uint32_t compression = BI_RGB;
  bool supported = true;
  if (headerSize == uint32_t(kCoreHeader)) {
    ImgFileReadAt_(f, base + kFileHeader + 4, h + 18, 8);
    f->coreHeader = kTrue;
    width = GetLE16(h + 18);
    height = GetLE16(h + 20);
    bitCount = GetLE16(h + 24);
  } else {
    // Longer headers begin as the 40-byte one; OS/2 2.x headers may stop
    // after any field from the bit count on, the rest counting as 0.
    const int64_t readable = std::min<int64_t>(headerSize, kMaxHeader);
    if (headerSize < 16) supported = false;
    ImgFileReadAt_(f, base + kFileHeader + 4, h + 18, std::max<int64_t>(readable, 16) - 4);
    width = int32_t(GetLE32(h + 18));
    height = int32_t(GetLE32(h + 22));
    bitCount = GetLE16(h + 28);
    if (headerSize >= 20) compression = GetLE32(h + 30);
  }
  // OS/2 2.x headers (any size but the Windows ones) number their
  // compressions otherwise: 3 is Huffman coding, 4 24-bit run lengths.
  const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
                       headerSize == 124;
  const bool os2 = !windows && headerSize > uint32_t(kCoreHeader) && headerSize <= uint32_t(kOs2Header);
  if (!windows && !os2 && headerSize != uint32_t(kCoreHeader)) supported = false;
  l->storedBits = bitCount;
  int64_t masksAt = 0;  // bytes of bit-field masks that follow the header
  if (bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8) {
    if (compression == BI_RLE8 && bitCount == 8) l->rle = 8;
    else if (compression == BI_RLE4 && bitCount == 4) l->rle = 4;
    else if (compression != BI_RGB) supported = false;
  } else if (bitCount == 24) {
    if (compression == BI_RLE24 && os2) l->rle = 24;
    else if (compression != BI_RGB) supported = false;
  } else if (bitCount == 16 || bitCount == 32) {
    if (compression == BI_RGB) {
      l->masks[0] = bitCount == 16 ? 0x7C00 : 0xFF0000;
      l->masks[1] = bitCount == 16 ? 0x03E0 : 0xFF00;
      l->masks[2] = bitCount == 16 ? 0x001F : 0xFF;
      // The fourth byte of a plain 32-bit pixel stays as it is stored.
      if (bitCount == 32) l->masks[3] = 0xFF000000u;
    } else if (windows && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS)) {
      // Masks follow a 40-byte header (three, or four with alpha) or are
      // part of a longer one (with alpha from 56 bytes on).
      const int32_t count = headerSize > 40 ? (headerSize >= 56 ? 4 : 3) : compression == BI_ALPHABITFIELDS ? 4 : 3;
      if (headerSize == 40) {
        ImgFileReadAt_(f, base + kFileHeader + kInfoHeader, h + kFileHeader + kInfoHeader, 4 * count);
        masksAt = 4 * count;
      }
      for (int32_t i = 0; i < count; ++i) l->masks[i] = GetLE32(h + kFileHeader + kInfoHeader + 4 * i);
      if (bitCount == 16)
        for (uint32_t& m : l->masks) m &= 0xFFFF;
      if ((l->masks[0] | l->masks[1] | l->masks[2]) == 0) supported = false;
    } else {
      supported = false;  // JPEG or PNG contents, Huffman coding and the like
    }
  } else {
    supported = false;
  }
  // The picture: colour indexes as 8 bits; bit fields as the image model
  // holds them where it can, else as 24 bits, or 32 with alpha.
  int32_t bits = 8;
  if (bitCount == 24) {
    bits = 24;
  } else if (bitCount == 16 || bitCount == 32) {
    bits = BitFieldDepth(bitCount, l->masks);
    if (bits == 0) bits = l->masks[3] != 0 || bitCount == 32 ? 32 : 24;
  } else if (bitCount > 8 || bitCount < 1) {
    bits = bitCount == 16 ? 15 : bitCount;
  }
  if (height < 0) {
    height = -height;
    l->topDown = true;
  }
  f->compressed = ToBool(l->rle != 0);
  f->supported = ToBool(supported);
  f->bottomUp = ToBool(!l->topDown);
  ImgFileSetGeometry_(f, width, height, bits);
  l->native = !f->compressed && (bitCount == 8 || bitCount == 24 ||
                                 ((bitCount == 16 || bitCount == 32) && BitFieldDepth(bitCount, l->masks) != 0));
  l->storedRow = (int64_t(f->width) * std::max(bitCount, 1) + 31) / 32 * 4;
  f->palOffset = base + kFileHeader + int64_t(headerSize) + masksAt;
  const int64_t dataField = GetLE32(h + 10);
  l->declaredSize = base + int64_t(GetLE32(h + 2));
  const int64_t limit = f->coreHeader ? 768 : 1024;
  f->palSize = int32_t(std::clamp<int64_t>(dataField - f->palOffset, 0, limit));
  f->dataOffset = dataField;
}

}  // namespace

void DIBOpen_(QImgFile* f, const std::string& name) {
  Routine("ConForm.DIBOpen_", [&] {
    DibLayout layout;
    OpenDib(f, name, &layout);
    ErrRaise(ERR_IMG, 0, kLoc + 2);
  });
}

void DIBInfo(const std::string& name, QffInfo* info) {
  Routine("ConForm.DIBInfo", [&] {
    QImgFile f;
    DIBOpen_(&f, name);
    FClose(f.file);
    ImgFileInfo_(&f, info, f.width > 0 && f.height > 0, f.compressed ? "Run Length Encoding (RLE)" : "");
    ErrRaise(ERR_IMG, 0, kLoc + 3);
  });
}

void DIBLoad_(const std::string& name, Qimg* img) {
  Routine("ConForm.DIBLoad_", [&] {
    CheckPtr(img);
    QImgFile f;
    DibLayout l;
    OpenDib(&f, name, &l);
    if (!f.supported) return ErrRaise(ERR_IMG, errc::img::kNotSupported, kLoc + 10);
    ImgFileCheckGeometry_(&f, kLoc + 11);
    // Pixel data starts after the headers and inside the file.
    if (f.dataOffset < f.palOffset || f.dataOffset > f.fileSize)
      return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 12);
    const int32_t gap = RowGap(f.rowBytes);
    if (l.native) ImgFileCheckRows_(&f, gap, kLoc + 13);
    if (!f.compressed && !l.native) {
      QImgFile stored = f;
      stored.rowBytes = l.storedRow;
      ImgFileCheckRows_(&stored, 0, kLoc + 13);
    }
    if (f.compressed) {
      // A code of two bytes writes at most 255 pixels (moves and the ends of
      // lines and of the picture write none): refuse pictures the data could
      // never fill before allocating them.
      const int64_t codes = (f.fileSize - f.dataOffset) / 2;
      if (int64_t(f.width) * f.height > codes * 255) return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 18);
    }
    ImgFileAlloc_(&f, img, kLoc + 14, "ConForm.DIBLoad_.ih");
    if (f.bpp == 8 && f.palSize > 0) {
      uint8_t table[1024];
      const int32_t entry = f.coreHeader ? 3 : 4;
      ImgFileReadAt_(&f, f.palOffset, table, f.palSize);
      ImportPalette_(img, 0, table, f.palSize / entry, entry, false);
    }
    uint8_t* pixels = ImgPixels(img);
    if (f.compressed) {
      GetCmpsData_(&f);
      // Data that ends before the picture does leaves the rest at index 0
      // (or black), and the picture is marked as damaged.
      const bool complete = DIBDecodeRLE_(f.CmpsData, f.cmpsSize, pixels, f.imageBytes, f.width, l.rle);
      MemFree(&f.CmpsData);
      if (!complete) ErrDamage(ERR_IMG, errc::img::kCannotDecompress, kLoc + 16);
      if (!l.topDown) ImgFlipV(img, img);
    } else if (l.native) {
      Dsk2Mem_(&f, pixels, gap);
    } else {
      std::vector<uint8_t> row(size_t(l.storedRow));
      for (int32_t y = 0; y < f.height; ++y) {
        ImgFileReadAt_(&f, f.dataOffset + int64_t(y) * l.storedRow, row.data(), l.storedRow);
        const int32_t to = l.topDown ? y : f.height - 1 - y;
        ConvertRow(l, row.data(), pixels + int64_t(to) * f.rowBytes, f.width, f.bytesPP);
      }
    }
    // A file shorter than its header says lost its end.
    if (l.declaredSize > f.fileSize) ErrDamage(ERR_FILE, errc::file::kCannotRead, kLoc + 17);
    FClose(f.file);
    ErrRaise(ERR_IMG, 0, kLoc + 15);
  });
}

void DIBSave_(const std::string& name, Qimg* img) {
  Routine("ConForm.DIBSave_", [&] {
    CheckPtr(img);
    Qimg converted{};
    Qimg* src = ImgFileStoreDepth_(FF_BMP, img, &converted) ? &converted : img;
    const int64_t rowBytes = int64_t(src->resX) * src->bytesPP;
    const int32_t gap = RowGap(rowBytes);
    const int64_t palSize = src->bpp == 8 ? 1024 : 0;
    const int64_t imageSize = (rowBytes + gap) * src->resY;
    const int64_t fileSize = kFileHeader + kInfoHeader + palSize + imageSize;
    if (src->resX < 1 || src->resY < 1 || fileSize > UINT32_MAX)
      return ErrRaise(ERR_IMG, errc::img::kNotSupported, kLoc + 20);
    uint8_t h[kFileHeader + kInfoHeader] = {'B', 'M'};
    PutLE32(h + 2, uint32_t(fileSize));
    PutLE32(h + 10, uint32_t(kFileHeader + kInfoHeader + palSize));
    PutLE32(h + 14, kInfoHeader);
    PutLE32(h + 18, uint32_t(src->resX));
    PutLE32(h + 22, uint32_t(src->resY));
    PutLE16(h + 26, 1);
    PutLE16(h + 28, uint32_t(src->bytesPP * 8));
    PutLE32(h + 34, uint32_t(imageSize));
    PutLE32(h + 46, uint32_t(palSize / 4));
    PutLE32(h + 50, uint32_t(palSize / 4));
    FDelete(name);
    QImgFile f;
    ImgFileReset_(&f);
    FOpen(f.file, name, FM_WRITE | FM_CREATE);
    FWrite(f.file, h, sizeof h);
    if (palSize > 0) {
      uint8_t table[1024];
      for (int i = 0; i < 256; ++i) {
        std::memcpy(table + 4 * i, src->pal[i], 3);
        table[4 * i + 3] = 0;
      }
      FWrite(f.file, table, sizeof table);
    }
    Mem2Dsk_(&f, src, gap);
    FClose(f.file);
    if (src == &converted) ImgFree(&converted);
    ErrRaise(ERR_IMG, 0, kLoc + 21);
  });
}

void DIBDecodeRLE8_(const uint8_t* src, int64_t srcSize, uint8_t* dest, int64_t destSize, int32_t width) {
  DIBDecodeRLE_(src, srcSize, dest, destSize, width, 8);
}

bool DIBDecodeRLE_(const uint8_t* src, int64_t srcSize, uint8_t* dest, int64_t destSize, int32_t width,
                   int32_t bits) {
  if (width < 1 || (bits != 4 && bits != 8 && bits != 24)) return false;
  const int32_t p = bits == 24 ? 3 : 1;  // bytes of a decoded pixel
  const int64_t rows = destSize / (int64_t(width) * p);
  // Codes may cover the fill of a stored row (to 4 bytes), no more: pixels
  // beyond it, or moves out of the picture, mark the data as corrupt (the
  // picture is decoded all the same).
  const int64_t stored = (int64_t(width) * (bits == 24 ? 24 : bits) + 31) / 32 * 32 / (bits == 24 ? 24 : bits);
  bool sound = true;
  int64_t in = 0, x = 0, y = 0;
  // Pixels of a row that fall beyond its width (encoders code the row's fill
  // too) are dropped; each line goes on at the start of the next row. A run
  // of 4-bit pixels alternates the two nibbles of its byte.
  auto put = [&](const uint8_t* bytes, int64_t n, bool repeat) {
    const int64_t k = x < width ? std::min<int64_t>(n, width - x) : 0;
    for (int64_t i = 0; i < k; ++i) {
      uint8_t* d = dest + (y * width + x + i) * p;
      const int64_t at = repeat ? 0 : bits == 4 ? i / 2 : i * p;
      if (bits == 4)
        *d = (i & 1) ? (bytes[at] & 15) : (bytes[at] >> 4);
      else
        std::memcpy(d, bytes + at, size_t(p));
    }
    x += n;
    if (x > stored) sound = false;
  };
  while (y < rows) {
    if (srcSize - in < 2) return false;
    const uint8_t n = src[in], b = src[in + 1];
    if (n > 0) {
      if (bits == 24) {
        if (srcSize - in < 4) return false;
        put(src + in + 1, n, true);
        in += 4;
      } else {
        put(src + in + 1, n, true);
        in += 2;
      }
      continue;
    }
    in += 2;
    if (b == 0) {  // end of line
      x = 0;
      ++y;
    } else if (b == 1) {  // end of bitmap
      return sound;
    } else if (b == 2) {  // move right and up
      if (srcSize - in < 2) return false;
      x += src[in];
      y += src[in + 1];
      in += 2;
      if (x > stored || y > rows || (y == rows && x > 0)) sound = false;
    } else {  // b pixels as they are, padded to a 16-bit boundary
      const int64_t bytes = bits == 4 ? (b + 1) / 2 : int64_t(b) * p;
      const int64_t take = std::min<int64_t>(bytes, srcSize - in);
      put(src + in, bits == 4 ? std::min<int64_t>(b, take * 2) : take / p, false);
      in += bytes + (bytes & 1);
      if (take < bytes) return false;
    }
  }
  return sound;
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffRow kBmpRead = {3, 0x09, ".bmp.dib.rle", "BMP", "Windows Device Independent Bitmap", "BMP/DIB, Windows Device Independent Bitmap"};
constexpr QffRow kBmpWrite = {3, 0x09, ".bmp.dib", "BMP", "Windows Device Independent Bitmap", "BMP/DIB, Windows Device Independent Bitmap"};
}  // namespace

extern const QffFormat kFormatBmp;
const QffFormat kFormatBmp = {
    .id = FF_BMP,
    .read = &kBmpRead,
    .write = &kBmpWrite,
    .storedDepth = {8, 15, 24, 24, 24, 24},
    .kind = QffKind::Still,
    .info = DIBInfo,
    .load = DIBLoad_,
    .save = DIBSave_,
    .name = "bmp",
    .summary = "Windows bitmap",
    .limitName = "BMP",
};

}  // namespace zelo

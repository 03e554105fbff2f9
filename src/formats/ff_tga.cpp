// Truevision Targa: colour-mapped, true-colour and grey pictures (grey with
// alpha keeps the grey), raw or run-length encoded, rows stored top or
// bottom row first and left to right or right to left.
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
#include "foundation/threads.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 41100;  // raise sites of this file: kLoc + n
constexpr int32_t kHeaderSize = 18;
constexpr const char* kRLE = "Run Length Encoding (RLE)";

// The writer's option, on by default: TGASave_ reads it once at its start to choose run-length
// encoded types (9, 10) over raw types (1, 2).
ModuleSetting<bool> g_compression = true;

// Types 3 (raw) and 11 (run-length encoded) hold grey pixels; every type from 9 up is encoded.
bool Grey(int32_t type) { return type == 3 || type == 11; }

// Reverses the pixels of every row (rows stored right to left).
void MirrorRows(Qimg* img) {
  // Swaps whole pixels from both ends toward the middle. With a width of 3 and 3 bytes per pixel,
  // a = 0 and b = 6 are swapped, then a = b = 3 stops the loop, so the middle pixel of an odd
  // width stays put.
  const int32_t p = img->bytesPP;
  const int64_t rowBytes = int64_t(img->resX) * p;
  uint8_t* row = ImgPixels(img);
  for (int32_t y = 0; y < img->resY; ++y, row += rowBytes)
    for (int64_t a = 0, b = rowBytes - p; a < b; a += p, b -= p)
      for (int32_t k = 0; k < p; ++k) std::swap(row[a + k], row[b + k]);
}

}  // namespace

void TGASetCompression(bool on) { g_compression = on; }
bool TGACompression() { return g_compression; }

void TGAOpen_(QImgFile* f, const std::string& name) {
  Routine("ConForm.TGAOpen_", [&] {
    // Resets the record before opening so that no field of an earlier file survives; every value
    // below comes from the 18-byte header only.
    ImgFileReset_(f);
    ImgFileOpen_(f, name);
    uint8_t h[kHeaderSize];
    ImgFileReadAt_(f, 0, h, kHeaderSize);
    const int32_t type = h[2];
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
      return ErrRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 1);
    const int32_t depth = h[16];
    // Grey pixels of 16 bits carry alpha in their second byte.
    const int32_t bits = Grey(type) && depth == 16 ? 8 : depth == 16 ? 15 : depth;
    ImgFileSetGeometry_(f, GetLE16(h + 12), GetLE16(h + 14), bits);
    f->compressed = ToBool(type >= 9);
    // Bit 0x20 of the descriptor byte set means the top row is stored first; clear means the
    // bottom row is.
    f->bottomUp = ToBool((h[17] & 0x20) == 0);
    // Without a colour map (type 0) the entry fields mean nothing, and the
    // bytes after the ID field are pixels.
    const bool hasMap = h[1] != 0;
    // Entry bits are rounded up to whole bytes: 15 or 16 bits give 2, 24 give 3, 32 give 4.
    f->palEntrySize = hasMap ? (h[7] + 7) / 8 : 0;
    f->palFirst = GetLE16(h + 3);
    f->palSize = GetLE16(h + 5) * f->palEntrySize;
    // The colour map follows the header and an ID field whose length is the header's first byte.
    f->palOffset = kHeaderSize + h[0];
    f->dataOffset = f->palOffset + f->palSize;
    // Colour-mapped pictures need 8-bit indices and a table of 5-5-5 words
    // or blue-green-red entries; true-colour pictures one of the image depths.
    const bool mapped = type == 1 || type == 9;
    const bool entryOk = f->palEntrySize >= 2 && f->palEntrySize <= 4;
    if (Grey(type))
      f->supported = ToBool(depth == 8 || depth == 16);
    else
      f->supported = ToBool(mapped ? bits == 8 && entryOk : (bits == 15 || bits == 24 || bits == 32));
    ErrRaise(ERR_IMG, 0, kLoc + 2);
  });
}

void TGAInfo(const std::string& name, QffInfo* info) {
  Routine("ConForm.TGAInfo", [&] {
    QImgFile f;
    TGAOpen_(&f, name);
    FClose(f.file);
    // The file is closed before the description is built, because the description needs only the
    // header fields TGAOpen_ stored.
    ImgFileInfo_(&f, info, f.bpp >= 1 && f.bpp <= 32, f.compressed ? kRLE : "");
    ErrRaise(ERR_IMG, 0, kLoc + 3);
  });
}

void TGALoad_(const std::string& name, Qimg* img) {
  Routine("ConForm.TGALoad_", [&] {
    CheckPtr(img);
    QImgFile f;
    TGAOpen_(&f, name);
    if (!f.supported) return ErrRaise(ERR_IMG, errc::img::kNotSupported, kLoc + 10);
    ImgFileCheckGeometry_(&f, kLoc + 11);
    // The stored data must begin inside the file before any size check below relies on dataOffset.
    if (f.dataOffset > f.fileSize) return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 12);
    uint8_t h[kHeaderSize];
    ImgFileReadAt_(&f, 0, h, kHeaderSize);
    const bool grey = Grey(h[2]);
    const bool rightToLeft = (h[17] & 0x10) != 0;
    // Stored pixels: grey with alpha has two bytes for the image's one.
    const int32_t p = grey && h[16] == 16 ? 2 : f.bytesPP;
    if (f.compressed) {
      // A packet of at least 1 + p bytes gives at most 128 pixels: refuse
      // pictures the file could never fill before allocating them.
      const int64_t packets = (f.fileSize - f.dataOffset) / (1 + p);
      if (int64_t(f.width) * f.height > packets * 128) return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 13);
    } else {
      // A copy carries the stored row size, so the rows are checked at 2 bytes per grey-with-alpha
      // pixel while f keeps the image's size for allocation.
      QImgFile stored = f;
      stored.rowBytes = int64_t(f.width) * p;
      ImgFileCheckRows_(&stored, 0, kLoc + 14);
    }
    ImgFileAlloc_(&f, img, kLoc + 15, "ConForm.TGALoad_.ih");
    if (grey) GreyPalette_(&img->pal[0][0]);
    if (f.palEntrySize != 0 && f.palFirst < 256) {
      // Entries before the start index are never written, and the count is cut so the table ends
      // at entry 255: a first index of 200 with 100 entries loads 56 of them.
      const int32_t count = std::min(f.palSize / f.palEntrySize, 256 - f.palFirst);
      // Room for 256 entries of up to 4 bytes, the largest entry size the open step supports.
      uint8_t table[256 * 4];
      ImgFileReadAt_(&f, f.palOffset, table, int64_t(count) * f.palEntrySize);
      ImportPalette_(img, f.palFirst, table, count, f.palEntrySize, false);
    }
    if (p != f.bytesPP) {
      // Grey with alpha: all pixels in stored order, then the grey bytes.
      const int64_t pixels = int64_t(f.width) * f.height;
      std::vector<uint8_t> stored(size_t(pixels * p));
      if (f.compressed) {
        GetCmpsData_(&f);
        if (TGADecode_(f.CmpsData, f.cmpsSize, stored.data(), int64_t(stored.size()), p) < int64_t(stored.size()))
          ErrDamage(ERR_IMG, errc::img::kCannotDecompress, kLoc + 17);
        MemFree(&f.CmpsData);
      } else {
        ImgFileReadAt_(&f, f.dataOffset, stored.data(), int64_t(stored.size()));
      }
      uint8_t* px = ImgPixels(img);
      // Only the first byte of each stored pixel, the grey value, is kept; the alpha byte is
      // dropped. With p = 2, pixel i takes stored[2i].
      for (int64_t i = 0; i < pixels; ++i) px[i] = stored[size_t(i * p)];
      // Decoding writes rows in stored order, so a bottom-up picture is flipped afterwards;
      // mirroring then follows for files stored right to left.
      if (f.bottomUp) ImgFlipV(img, img);
    } else if (f.compressed) {
      GetCmpsData_(&f);
      // Packets that end before the picture does leave the rest black, and
      // the picture is marked as damaged.
      if (TGADecode_(f.CmpsData, f.cmpsSize, ImgPixels(img), f.imageBytes, f.bytesPP) < f.imageBytes)
        ErrDamage(ERR_IMG, errc::img::kCannotDecompress, kLoc + 17);
      MemFree(&f.CmpsData);
      if (f.bottomUp) ImgFlipV(img, img);
    } else {
      Dsk2Mem_(&f, ImgPixels(img), 0);
    }
    if (rightToLeft) MirrorRows(img);
    FClose(f.file);
    ErrRaise(ERR_IMG, 0, kLoc + 16);
  });
}

void TGASave_(const std::string& name, Qimg* img) {
  Routine("ConForm.TGASave_", [&] {
    CheckPtr(img);
    Qimg converted{};
    // When the image must be converted to a depth this format stores, the copy is written and
    // freed at the end; the caller's image is not changed.
    Qimg* src = ImgFileStoreDepth_(FF_TGA, img, &converted) ? &converted : img;
    // Width and height are 16-bit fields.
    if (src->resX < 1 || src->resY < 1) return ErrRaise(ERR_IMG, errc::img::kNotSupported, kLoc + 20);
    if (src->resX > 0xFFFF || src->resY > 0xFFFF)
      return FFRaiseTooLarge("Targa", src->resX, src->resY, {0xFFFF, 0xFFFF}, ERR_IMG, errc::img::kNotSupported,
                             kLoc + 20);
    const bool indexed = src->bpp == 8;
    const bool compress = g_compression;
    uint8_t h[kHeaderSize] = {};
    h[1] = indexed ? 1 : 0;
    // Type 1 or 2 plus 8 for encoding gives 9 or 10; a 256-entry map of 24-bit entries is declared
    // for indexed pictures.
    h[2] = uint8_t((indexed ? 1 : 2) + (compress ? 8 : 0));
    if (indexed) {
      PutLE16(h + 5, 256);
      h[7] = 24;
    }
    PutLE16(h + 12, uint32_t(src->resX));
    PutLE16(h + 14, uint32_t(src->resY));
    // The descriptor byte stays 0, so readers take the rows as bottom first, which is why the
    // encoded loop below writes the last image row first.
    h[16] = uint8_t(src->bytesPP * 8);
    FDelete(name);
    QImgFile f;
    ImgFileReset_(&f);
    FOpen(f.file, name, FM_WRITE | FM_CREATE);
    FWrite(f.file, h, kHeaderSize);
    if (indexed) FWrite(f.file, src->pal, sizeof src->pal);
    if (compress) {
      const int32_t p = src->bytesPP;
      const int64_t rowBytes = int64_t(src->resX) * p;
      // Twice the row size is enough for the encoder here: its worst case is one header byte per
      // pixel, at most as many bytes as a pixel, so a 1-byte, 1-pixel row needs 2 bytes.
      _memalloc_(&f.CmpsData, int32_t(2 * rowBytes), kLoc + 21, MEM_BLOCK, "ConForm.TGASave_.imgf.CmpsData");
      for (int32_t row = src->resY - 1; row >= 0; --row) {
        const int64_t n = TGAEncodeRow_(ImgPixels(src) + row * rowBytes, src->resX, p, f.CmpsData, 2 * rowBytes);
        if (n < 0) return ErrRaise(ERR_IMG, errc::img::kCannotCompress, kLoc + 22);
        FWrite(f.file, f.CmpsData, n);
      }
      MemFree(&f.CmpsData);
    } else {
      Mem2Dsk_(&f, src, 0);
    }
    FClose(f.file);
    if (src == &converted) ImgFree(&converted);
    ErrRaise(ERR_IMG, 0, kLoc + 23);
  });
}

int64_t TGADecode_(const uint8_t* src, int64_t srcSize, uint8_t* dest, int64_t destSize, int32_t p) {
  // Packets beginning 128 or above repeat one pixel (header minus 127) times; lower headers start
  // a literal of (header plus 1) pixels. For example 0x82 followed by one pixel writes it three
  // times. Decoding stops when dest is full or input runs out, and the return value is the number
  // of bytes written, so a short result marks a damaged stream.
  if (p < 1 || p > 4) return 0;
  int64_t in = 0, out = 0;
  while (in < srcSize && out + p <= destSize) {
    const int32_t h = src[in++];
    if (h >= 128) {
      // A run header without a whole pixel after it ends the data.
      if (srcSize - in < p) break;
      const uint8_t* value = src + in;
      in += p;
      for (int32_t n = h - 127; n > 0 && out + p <= destSize; --n, out += p) std::memcpy(dest + out, value, size_t(p));
    } else {
      for (int32_t n = h + 1; n > 0 && out + p <= destSize; --n, in += p, out += p) {
        if (srcSize - in < p) return out;
        std::memcpy(dest + out, src + in, size_t(p));
      }
    }
  }
  return out;
}

int64_t TGAEncodeRow_(const uint8_t* row, int32_t pixels, int32_t p, uint8_t* dest, int64_t destSize) {
  // r counts repeats of cur after its first copy, so a run packet covers r + 1 pixels and its
  // header 0x80 + r tops out at 0xFF for 128 pixels; l counts pixels in the open literal packet,
  // whose header byte holds l - 1.
  if (p < 1 || p > 4 || pixels < 1) return -1;
  int64_t out = 0;
  bool fits = true;
  auto put = [&](const uint8_t* bytes, int64_t n) {
    // Once one write would pass destSize, every later one is skipped too and the row is reported
    // as -1.
    if (!fits || out + n > destSize) {
      fits = false;
      return;
    }
    std::memcpy(dest + out, bytes, size_t(n));
    out += n;
  };
  auto putRun = [&](int32_t r, const uint8_t* pixel) {
    const uint8_t h = uint8_t(0x80 + r);
    put(&h, 1);
    put(pixel, p);
  };
  int32_t r = 0, l = 0;
  int64_t header = 0;
  // Appends the current pixel to the open literal packet (opening one when none is).
  auto putLiteral = [&](const uint8_t* pixel) {
    if (l == 0) {
      header = out;
      const uint8_t zero = 0;
      put(&zero, 1);
    }
    // The header byte is rewritten with each added pixel; it exists only if its own write fitted.
    if (fits) dest[header] = uint8_t(l);
    put(pixel, p);
    // A literal packet holds at most 128 pixels; the next pixel opens a new one.
    if (++l == 128) l = 0;
  };
  const uint8_t* cur = row;
  // Each step settles the pending pixel cur against the next. For A A B: A equals A so r = 1; B
  // differs, so 0x81 A is written; after the loop B is left and goes out as literal 0x00 B.
  for (int32_t i = 1; i < pixels; ++i) {
    const uint8_t* next = row + int64_t(i) * p;
    if (std::memcmp(next, cur, size_t(p)) == 0) {
      // A repeat closes any open literal packet, so the pending pixel starts a run instead.
      l = 0;
      if (r < 127) {
        ++r;
        continue;
      }
      putRun(r, cur);
      r = 0;
    } else if (r > 0) {
      putRun(r, cur);
      r = 0;
    } else {
      putLiteral(cur);
    }
    cur = next;
  }
  if (r > 0)
    putRun(r, cur);
  else
    putLiteral(cur);
  return fits ? out : -1;
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffOptions kTgaOptions = {
    .setCodec = [](QffSave* s, int32_t v) { s->tgaCompression = v; },
    .prepare = [](QffSave* s, int32_t, int32_t, int32_t, int32_t stored) { s->codec = s->tgaCompression; return stored; },
    .handOver = [](const QffSave& s) { if (s.codec != UNDEF) TGASetCompression(s.codec != 0); },
};
std::string TgaCodecName(const QffSave& s) {
  // Any nonzero choice stored by setCodec names the encoded form.
  return s.tgaCompression != 0 ? "Run Length Encoding (RLE)" : "Uncompressed, full frames";
}
}  // namespace

namespace {
constexpr QffRow kTgaRead = {1, 0x09, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"};
constexpr QffRow kTgaWrite = {1, 0x09, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"};
}  // namespace

extern const QffFormat kFormatTga;
const QffFormat kFormatTga = {
    .id = FF_TGA,
    .read = &kTgaRead,
    .write = &kTgaWrite,
    .storedDepth = {8, 15, 24, 24, 24, 24},
    .kind = QffKind::Still,
    .info = TGAInfo,
    .load = TGALoad_,
    .save = TGASave_,
    .options = &kTgaOptions,
    .codecName = TgaCodecName,
    .codecCount = [](int32_t, int32_t, int32_t) { return 2; },
    .describeCodec = [](ZeloCodecInfo* info, int32_t) { info->hasCodecs = ZELO_TRUE; },
    .name = "tga",
    .summary = "Truevision Targa",
    .limitName = "Targa",
};

}  // namespace zelo

// TIFF files through libtiff. Pictures of 8-bit samples stored in strips
// (grey, palette, RGB, RGB with alpha, and JPEG-compressed YCbCr) are read
// row by row as stored; grey and RGB pictures of signed or floating-point
// samples or of unsigned samples of other depths than 1, 2, 4, 8 and 16 bits
// are read sample by sample and scaled to 8 bits; everything else libtiff
// can decode (1, 2, 4 or 16 bits, separate planes, tiles, CMYK, other YCbCr
// ...) comes through its RGBA reading. Written: 8-bit palette or 24-bit RGB
// pictures in strips (with the alpha switch, 32-bit pictures with alpha as
// RGBA).
#include "formats/format.h"
#include "formats/ff_tif.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/extmsg.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "platform/imagelib.h"

namespace zelo {

ModuleSetting<int32_t> TIFCompression = COMPRESSION_NONE;

namespace {

constexpr int32_t kLoc = 4700;  // raise sites of this unit: kLoc + n

// Decoded pictures up to this size are taken from any file; larger ones
// must be in proportion to the file (no codec of TIFF packs more than about
// two thousand bytes into one).
constexpr int64_t kFreeBytes = 256 << 20;
constexpr int64_t kMaxRatio = 2048;

bool WritableCompression(int32_t code) {
  return code == COMPRESSION_NONE || code == COMPRESSION_LZW || code == COMPRESSION_JPEG ||
         code == COMPRESSION_PACKBITS || code == COMPRESSION_DEFLATE;
}

// The closing of an open TIFF on every way out of a routine.
struct TifGuard {
  QTifFile* f;
  ~TifGuard() { TIFClose_(f); }
};

// checkpal_: a colour map whose values all stay below 256 holds 8-bit values.
bool Palette16(const uint16_t* r, const uint16_t* g, const uint16_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256) return true;
  return false;
}

void ReadColourMap(QTifFile* f, Qimg* img) {
  uint16_t* r = nullptr;
  uint16_t* g = nullptr;
  uint16_t* b = nullptr;
  if (!TIFFGetField(f->tif, TIFFTAG_COLORMAP, &r, &g, &b)) return;
  const int32_t n = std::min(1 << std::min<int32_t>(f->bitsPerSample, 8), 256);
  const bool wide = Palette16(r, g, b, n);
  for (int32_t i = 0; i < n; ++i) {
    img->pal[i][2] = uint8_t(wide ? r[i] >> 8 : r[i]);
    img->pal[i][1] = uint8_t(wide ? g[i] >> 8 : g[i]);
    img->pal[i][0] = uint8_t(wide ? b[i] >> 8 : b[i]);
  }
}

uint32_t Unpremultiply(uint32_t c, uint32_t a) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); }

// Rows as stored: 8-bit samples, one to four per pixel, in strips. Four
// samples become blue, green, red, alpha; associated (premultiplied) alpha
// is taken out of the colours.
void LoadRows(QTifFile* f, Qimg* img) {
  uint8_t* pixels = ImgPixels(img);
  const int64_t rowBytes = ImgRowBytes(img);
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(f->tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const bool associated = extraCount > 0 && extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  for (int32_t y = 0; y < f->height; ++y) {
    uint8_t* row = pixels + y * rowBytes;
    if (TIFFReadScanline(f->tif, row, uint32_t(y), 0) < 0 || ExtMsgPending())
      return ExtMsgRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 1);
    if (img->bpp == 24) {
      SwapRB_(img->resX, row);
    } else if (img->bpp == 32) {
      for (uint8_t* p = row; p < row + rowBytes; p += 4) {
        std::swap(p[0], p[2]);
        if (associated && p[3] != 0 && p[3] != 255) {
          p[0] = uint8_t(Unpremultiply(p[0], p[3]));
          p[1] = uint8_t(Unpremultiply(p[1], p[3]));
          p[2] = uint8_t(Unpremultiply(p[2], p[3]));
        }
      }
    }
  }
}

// Everything else through libtiff's RGBA reading (top row first).
void LoadRGBA(QTifFile* f, Qimg* img) {
  uint32_t* raster = nullptr;
  _memalloc_(&raster, int32_t(int64_t(f->width) * f->height * 4), kLoc + 2, MEM_BLOCK,
             "FF_TIF.TIFLoad.raster");
  // Rows in stored order, as the strips are read: the file's own orientation
  // is asked for, so that libtiff flips nothing.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(f->tif, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  if (TIFFReadRGBAImageOriented(f->tif, uint32_t(f->width), uint32_t(f->height), raster, orientation, 1) != 1 ||
      ExtMsgPending())
    return ExtMsgRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 3);
  uint8_t* out = ImgPixels(img);
  const int64_t count = int64_t(f->width) * f->height;
  const int32_t bytes = img->bytesPP;
  for (int64_t i = 0; i < count; ++i, out += bytes) {
    const uint32_t p = raster[i];
    uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
    const uint32_t a = TIFFGetA(p);
    if (bytes == 1) {
      out[0] = uint8_t(r);
      continue;
    }
    // libtiff hands alpha premultiplied; pictures hold the colours themselves.
    if (bytes == 4 && a != 0 && a != 255) {
      r = Unpremultiply(r, a);
      g = Unpremultiply(g, a);
      b = Unpremultiply(b, a);
    }
    out[0] = uint8_t(b);
    out[1] = uint8_t(g);
    out[2] = uint8_t(r);
    if (bytes == 4) out[3] = uint8_t(a);
  }
  MemFree(&raster);
}

// One sample of a decoded row or tile row (libtiff hands 16, 24, 32 and
// 64-bit samples in the machine's byte order, other depths as a bit stream,
// first bit highest) scaled to 8 bits: unsigned integers over their range,
// signed ones of more than 8 bits over theirs, floating point from 0 to 1.
struct SampleScaler {
  int32_t bits;
  int32_t format;

  uint64_t Raw(const uint8_t* row, int64_t i) const {
    switch (bits) {
      case 8: return row[i];
      case 16: { uint16_t v; std::memcpy(&v, row + 2 * i, 2); return v; }
      case 32: { uint32_t v; std::memcpy(&v, row + 4 * i, 4); return v; }
      case 64: { uint64_t v; std::memcpy(&v, row + 8 * i, 8); return v; }
      case 24: {
        const uint8_t* p = row + 3 * i;
        // libtiff leaves 24-bit samples in the machine's order.
        uint8_t b[4] = {p[0], p[1], p[2], 0};
        uint32_t v;
        std::memcpy(&v, b, 4);
        return v;
      }
      default: {
        uint64_t v = 0;
        int64_t bit = i * bits;
        for (int32_t k = 0; k < bits; ++k, ++bit) v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
        return v;
      }
    }
  }

  uint8_t operator()(const uint8_t* row, int64_t i) const {
    const uint64_t v = Raw(row, i);
    if (format == SAMPLEFORMAT_IEEEFP) {
      double x = 0;
      if (bits == 64) {
        std::memcpy(&x, &v, 8);
      } else if (bits == 32) {
        float f;
        const uint32_t u = uint32_t(v);
        std::memcpy(&f, &u, 4);
        x = f;
      } else {
        x = Half(uint16_t(v));
      }
      if (!(x > 0)) return 0;  // NaN too
      return x >= 1 ? 255 : uint8_t(x * 255 + 0.5);
    }
    const uint64_t max = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint64_t u = v & max;
    // Signed samples of more than 8 bits: the lowest value black (as
    // ImageMagick shows signed 16-bit grey). 8-bit ones are taken as
    // stored, as other readers take them (files written so hold unsigned
    // bytes).
    if (format == SAMPLEFORMAT_INT && bits > 8) u = (u + (max >> 1) + 1) & max;
    if (bits > 32) return uint8_t(u >> (bits - 8));
    return uint8_t((u * 255 + max / 2) / max);
  }

  static double Half(uint16_t h) {
    const int32_t e = (h >> 10) & 31, m = h & 1023;
    const double sign = (h & 0x8000) != 0 ? -1 : 1;
    if (e == 0) return sign * std::ldexp(m, -24);
    if (e == 31) return m != 0 ? std::nan("") : sign * INFINITY;
    return sign * std::ldexp(m + 1024, e - 25);
  }
};

// Grey and RGB pictures of other samples: each sample scaled to 8 bits
// (SampleScaler), from strips or tiles, contiguous or in planes. Grey loads
// as 8-bit grey shown as stored (white-is-zero inverted), RGB as 24 bits or,
// with alpha, 32 (associated alpha taken out of the colours).
void LoadScaled(QTifFile* f, Qimg* img) {
  TIFF* tif = f->tif;
  const SampleScaler scale{f->bitsPerSample, f->sampleFormat};
  const int32_t spp = f->samples;
  const bool planes = f->planar == PLANARCONFIG_SEPARATE && spp > 1;
  const int32_t perPlane = planes ? 1 : spp;
  const int32_t out = img->bytesPP;
  // Where sample c of a pixel goes (-1: dropped).
  int32_t to[32];
  for (int32_t c = 0; c < 32; ++c) to[c] = -1;
  if (out == 1) {
    to[0] = 0;
  } else {
    to[0] = 2;
    to[1] = 1;
    to[2] = 0;
    if (out == 4) to[3] = 3;
  }
  uint8_t* pixels = ImgPixels(img);
  const int64_t rowBytes = ImgRowBytes(img);
  // Puts n pixels of one decoded row (of a plane, or of all samples) at
  // (x, y) of the picture.
  auto put = [&](const uint8_t* row, int32_t plane, int32_t x, int32_t y, int32_t n) {
    uint8_t* dst = pixels + y * rowBytes + int64_t(x) * out;
    for (int32_t i = 0; i < n; ++i, dst += out)
      for (int32_t c = 0; c < perPlane; ++c) {
        const int32_t sample = planes ? plane : c;
        if (sample < 32 && to[sample] >= 0) dst[to[sample]] = scale(row, int64_t(i) * perPlane + c);
      }
  };
  uint8_t* buf = nullptr;
  const int32_t planeCount = planes ? spp : 1;
  // Planes of samples that are dropped are not read.
  auto used = [&](int32_t plane) { return !planes || (plane < 32 && to[plane] >= 0); };
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tileBytes = TIFFTileSize(tif);
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    if (tw == 0 || th == 0 || tileBytes <= 0 || tileRow <= 0 || tileBytes > INT32_MAX / 2)
      return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 4);
    _memalloc_(&buf, int32_t(tileBytes), kLoc + 5, MEM_BLOCK, "FF_TIF.TIFLoad.tile");
    for (uint32_t y0 = 0; y0 < uint32_t(f->height); y0 += th)
      for (int32_t s = 0; s < planeCount; ++s)
        for (uint32_t x0 = 0; x0 < uint32_t(f->width) && used(s); x0 += tw) {
          if (TIFFReadTile(tif, buf, x0, y0, 0, uint16_t(s)) < 0 || ExtMsgPending())
            return ExtMsgRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 6);
          const int32_t n = int32_t(std::min<uint32_t>(tw, uint32_t(f->width) - x0));
          for (uint32_t ty = 0; ty < th && y0 + ty < uint32_t(f->height); ++ty)
            put(buf + int64_t(ty) * tileRow, s, int32_t(x0), int32_t(y0 + ty), n);
        }
  } else {
    const tmsize_t line = TIFFScanlineSize(tif);
    if (line <= 0 || line > INT32_MAX / 2) return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 7);
    _memalloc_(&buf, int32_t(line), kLoc + 8, MEM_BLOCK, "FF_TIF.TIFLoad.line");
    // Planes are stored one after the other: each is read top to bottom.
    for (int32_t s = 0; s < planeCount; ++s)
      for (int32_t y = 0; y < f->height && used(s); ++y) {
        if (TIFFReadScanline(tif, buf, uint32_t(y), uint16_t(s)) < 0 || ExtMsgPending())
          return ExtMsgRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 9);
        put(buf, s, 0, y, f->width);
      }
  }
  MemFree(&buf);
  const int64_t count = int64_t(f->width) * f->height;
  if (out == 1 && f->photometric == PHOTOMETRIC_MINISWHITE)
    for (int64_t i = 0; i < count; ++i) pixels[i] = uint8_t(255 - pixels[i]);
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (out == 4 && extraCount > 0 && extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA)
    for (uint8_t* p = pixels; p < pixels + count * 4; p += 4)
      if (p[3] != 0 && p[3] != 255)
        for (int32_t c = 0; c < 3; ++c) p[c] = uint8_t(Unpremultiply(p[c], p[3]));
}

// What the scaled reading takes: grey or RGB (with extra samples), integer
// samples of 1 to 64 bits or floating-point ones of 16, 32 or 64 bits.
bool ScaledLayout(uint16_t photometric, int32_t samples, int32_t extra, int32_t bits, int32_t format) {
  const int32_t colour = samples - extra;
  const bool layout = ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && colour == 1) ||
                      (photometric == PHOTOMETRIC_RGB && colour == 3);
  const bool depth = format == SAMPLEFORMAT_IEEEFP ? (bits == 16 || bits == 32 || bits == 64)
                                                   : (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT) &&
                                                         bits >= 1 && bits <= 64;
  return layout && depth && samples <= 32;
}

// The kind of samples in words: "12-bit unsigned", "32-bit floating-point" ...
std::string SampleWords(int32_t bits, int32_t format) {
  const char* kind = format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                     : format == SAMPLEFORMAT_INT  ? "signed"
                     : format == SAMPLEFORMAT_UINT ? "unsigned"
                                                   : "complex or undefined";
  return std::to_string(bits) + "-bit " + kind;
}

std::string PhotometricWords(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return "grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "mask";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "Lab";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "photometric " + std::to_string(photometric);
  }
}

}  // namespace

void TIFClose_(QTifFile* file) {
  if (file != nullptr && file->tif != nullptr) {
    TIFFClose(file->tif);
    file->tif = nullptr;
  }
}

void TIFSetCompression(int32_t code) { TIFCompression = code; }

int32_t TIFRowsPerStrip(int32_t compression, int64_t rowBytes) {
  if (compression == COMPRESSION_JPEG || rowBytes > 8192 || rowBytes <= 0) return 8;
  return int32_t(8192 / rowBytes);
}

void TIFOpen_(QTifFile* file, const std::string& name) {
  Routine("FF_TIF.TIFOpen_", [&] {
    CheckPtr(file);
    *file = QTifFile{};
    ExtMsgRegister();
    file->tif = ImgLibTIFFOpen(name.c_str(), "r");
    if (file->tif == nullptr) return ExtMsgRaise(ERR_IMG, errc::img::kCannotOpen, kLoc + 10);
    {
      int32_t handle = UNDEF;
      FOpen(handle, name, FM_READ);
      file->fileSize = FSize(handle);
      FClose(handle);
    }
    TIFF* tif = file->tif;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = 0xFFFF;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
      photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // JPEG-compressed YCbCr is delivered as RGB by libtiff's JPEG codec.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    file->width = int32_t(std::min<uint32_t>(width, INT32_MAX));
    file->height = int32_t(std::min<uint32_t>(height, INT32_MAX));
    file->bitsPerSample = int16_t(bits);
    file->samples = int16_t(samples);
    file->extraSamples = int16_t(extraCount);
    file->compression = int16_t(compression);
    file->photometric = int16_t(photometric);
    const tmsize_t scanline = TIFFScanlineSize(tif);
    file->scanlineSize = int32_t(std::clamp<tmsize_t>(scanline, 0, INT32_MAX));
    file->bytesPP = int16_t(file->width > 0 ? std::min<int64_t>(file->scanlineSize / file->width, 32767) : 0);

    // Deflate under its newer code (8) is the same codec.
    const bool listed = WritableCompression(compression) || compression == COMPRESSION_ADOBE_DEFLATE;
    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    const bool layout =
        ((grey || photometric == PHOTOMETRIC_PALETTE) && samples == 1) ||
        (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) ||
        (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && samples == 3);
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    const bool rowsAsStored = bits == 8 && listed && layout && !TIFFIsTiled(tif) &&
                              (planar == PLANARCONFIG_CONTIG || samples == 1) &&
                              int64_t(file->scanlineSize) == int64_t(file->width) * samples;
    file->supported = ToBool(rowsAsStored);
    file->sampleFormat = int16_t(format);
    file->planar = int16_t(planar);
    // Signed and floating-point samples, and unsigned ones of depths libtiff's
    // RGBA reading does not take, are scaled here.
    const bool rgbaDepth = format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP &&
                           (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
    const bool scaled = !rowsAsStored && !rgbaDepth && ScaledLayout(photometric, samples, extraCount, bits, format) &&
                        TIFFIsCODECConfigured(compression);
    file->scaled = ToBool(scaled);
    char message[1024] = "";
    file->readable = ToBool(rowsAsStored || scaled || (rgbaDepth && TIFFRGBAImageOK(tif, message)));
    if (!file->readable) {
      // What is not read, in words.
      std::string why;
      const std::string codec = TIFCompressionName(compression);
      if (!TIFFIsCODECConfigured(compression))
        why = "TIFF compressed with " + (codec.empty() ? "method " + std::to_string(compression) : codec);
      else if (!rgbaDepth && format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP)
        why = "TIFF of " + SampleWords(bits, format) + " samples";
      else if (!rgbaDepth)
        why = "TIFF of " + SampleWords(bits, format) + " " + PhotometricWords(photometric) + " samples";
      else if (message[0] != '\0')
        why = "TIFF: " + std::string(message);
      else
        why = "TIFF of " + PhotometricWords(photometric) + " samples";
      std::snprintf(file->refusal, sizeof file->refusal, "%s", why.c_str());
    }
    if (rowsAsStored)
      file->loadedBpp = samples * 8;
    else if (grey && samples - extraCount <= 1)
      file->loadedBpp = 8;  // grey of other depths: 8-bit grey
    else
      file->loadedBpp = extraCount > 0 ? 32 : 24;
    // What libtiff's checks report while deciding is not the caller's error.
    ExtMsgRegister();
  });
}

void TIFLoad(const std::string& name, Qimg* img) {
  Routine("FF_TIF.TIFLoad", [&] {
    CheckPtr(img);
    QTifFile f;
    TifGuard guard{&f};
    TIFOpen_(&f, name);
    if (!f.readable)
      return ErrRaiseMsg(
          ERR_TEXT, ErrText(ERR_IMG, errc::img::kNotSupported) + " " + f.refusal + " is not read: " + name, kLoc + 20);
    const int32_t bpp = f.loadedBpp;
    if (!ImgGeometryValid(f.width, f.height, bpp) || (!f.supported && !ImgGeometryValid(f.width, f.height, 32)))
      return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 21);
    // The file must be able to hold what the header claims before anything
    // is allocated.
    // The RGBA path also holds a raster of four bytes per pixel.
    const int64_t decoded = int64_t(f.width) * f.height * (BytesPP(bpp) + (f.supported || f.scaled ? 0 : 4));
    const int64_t stored = int64_t(TIFFScanlineSize64(f.tif)) * f.height;
    if (f.compression == COMPRESSION_NONE ? stored > f.fileSize
                                          : decoded > kFreeBytes && decoded / kMaxRatio > f.fileSize)
      return ErrRaise(ERR_FILE, errc::file::kCannotRead, kLoc + 22);

    Qimg& loaded = *img;  // a failure releases its pixels and clears the pointer
    _imgalloc_(&loaded, f.width, f.height, bpp, kLoc + 23, "FF_TIF.TIFLoad.img");
    ImgSetGeometry(&loaded, f.width, f.height, bpp);
    std::memset(loaded.pal, 0, sizeof loaded.pal);
    if (bpp == 8) {
      if (f.photometric == PHOTOMETRIC_MINISWHITE)
        GreyPaletteInv_(&loaded.pal[0][0]);
      else if (f.photometric == PHOTOMETRIC_PALETTE)
        ReadColourMap(&f, &loaded);
      else
        GreyPalette_(&loaded.pal[0][0]);
    }
    // libtiff's RGBA reading brings white-is-zero grey out as shown.
    if (!f.supported && bpp == 8) GreyPalette_(&loaded.pal[0][0]);
    if (f.supported)
      LoadRows(&f, &loaded);
    else if (f.scaled)
      LoadScaled(&f, &loaded);
    else
      LoadRGBA(&f, &loaded);
    ErrRaise(ERR_IMG, 0, kLoc + 24);
  });
}

void TIFSave(const std::string& name, Qimg* img) {
  Routine("FF_TIF.TIFSave", [&] {
    QffInitData work;
    FFInit(FF_TIF, &work, img, 1);
    int32_t compression = TIFCompression;
    if (compression == COMPRESSION_LZW && !FFLzwEnabled()) compression = COMPRESSION_NONE;
    if (!WritableCompression(compression)) compression = COMPRESSION_NONE;
    Qimg* src = work.img;
    // JPEG in TIFF codes colour or grey samples, never palette indices.
    Qimg colour{};
    if (compression == COMPRESSION_JPEG && src->bpp == 8) {
      ImgConvBpp(src, &colour, 24);
      src = &colour;
    }
    const int32_t w = src->resX;
    const int32_t h = src->resY;
    const int32_t bytes = src->bytesPP;
    const int64_t rowBytes = int64_t(w) * bytes;
    // A 32-bit picture (alpha switch) is stored with its opacity, or as RGB
    // when its fourth byte carries none; JPEG codes no alpha.
    const bool alpha = bytes == 4 && compression != COMPRESSION_JPEG && ImgHasAlpha(src);
    const int32_t samples = bytes == 4 && !alpha ? 3 : bytes;
    const int64_t lineBytes = int64_t(w) * samples;

    QTifFile f{};
    TifGuard guard{&f};
    ExtMsgRegister();
    f.tif = ImgLibTIFFOpen(name.c_str(), "w");
    if (f.tif == nullptr) return ExtMsgRaise(ERR_IMG, errc::img::kCannotCreate, kLoc + 30);
    TIFF* tif = f.tif;
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(TIFRowsPerStrip(compression, lineBytes)));
    if (alpha) {
      const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    int32_t photometric = PHOTOMETRIC_RGB;
    if (bytes == 1) {
      uint16_t map[3][256];
      for (int i = 0; i < 256; ++i) {
        // v x 257: the byte in the high half (what this reader takes) and
        // repeated in the low half, so that readers scaling by 65535 see v.
        map[0][i] = uint16_t(src->pal[i][2] * 257);
        map[1][i] = uint16_t(src->pal[i][1] * 257);
        map[2][i] = uint16_t(src->pal[i][0] * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
      photometric = PHOTOMETRIC_PALETTE;
    }
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (ExtMsgPending()) return ExtMsgRaise(ERR_IMG, errc::img::kCannotCreate, kLoc + 31);

    uint8_t* tempLine = nullptr;
    if (bytes >= 3) _memalloc_(&tempLine, int32_t(lineBytes), kLoc + 32, MEM_BLOCK, "FF_TIF.TIFSave.tempLine");
    const uint8_t* pixels = ImgPixels(src);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = const_cast<uint8_t*>(pixels + y * rowBytes);
      if (bytes == 3) {
        CopySwapRB_(w, tempLine, row);
        row = tempLine;
      } else if (bytes == 4) {
        // Blue, green, red, opacity to red, green, blue (and alpha).
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = row + 4 * int64_t(x);
          uint8_t* q = tempLine + samples * int64_t(x);
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
          if (alpha) q[3] = p[3];
        }
        row = tempLine;
      }
      if (TIFFWriteScanline(tif, row, uint32_t(y), 0) < 0)
        return ExtMsgRaise(ERR_IMG, errc::img::kCannotCompress, kLoc + 33);
    }
    if (TIFFFlush(tif) != 1) return ExtMsgRaise(ERR_IMG, errc::img::kCannotCompress, kLoc + 34);
    TIFClose_(&f);
    if (ExtMsgPending()) return ExtMsgRaise(ERR_IMG, errc::img::kCannotCompress, kLoc + 35);
    MemFree(&tempLine);
    if (colour.pixPtr != nullptr) ImgFree(&colour);
    FFDone(&work);
    ErrRaise(ERR_IMG, 0, kLoc + 36);
  });
}

std::string TIFCompressionName(int32_t code) {
  switch (code) {
    case 1: return "Uncompressed";
    case 2: return "CCITT modified Huffman RLE";
    case 3: return "CCITT Group 3 fax encoding";
    case 4: return "CCITT Group 4 fax encoding";
    case 5: return "Variable-Length-Code LZW (Lempel-Ziv & Welch)";
    case 6: return "JPEG 6.0";
    case 7: return "JPEG DCT compression";
    case 32766: return "NeXT 2-bit RLE";
    case 32771: return "#1 w/ word alignment";
    case 32773: return "Macintosh RLE (PackBits)";
    case 32809: return "ThunderScan RLE";
    case 32895: return "IT8 CT w/padding";
    case 32896: return "IT8 Linework RLE";
    case 32897: return "IT8 Monochrome picture";
    case 32898: return "IT8 Binary line art";
    case 32908: return "Pixar companded 10bit LZW";
    case 32909: return "Pixar companded 11bit ZIP";
    case 32946: return "Deflate compression (modified LZ77)";
    case 32947: return "Kodak DCS encoding";
    case 34661: return "ISO JBIG";
    case 34676: return "SGI Log Luminance RLE";
    case 34677: return "SGI Log 24-bit packed";
    default: return "";
  }
}

void TIFInfo(const std::string& name, QffInfo* info) {
  Routine("FF_TIF.TIFInfo", [&] {
    CheckPtr(info);
    QTifFile f;
    TifGuard guard{&f};
    TIFOpen_(&f, name);
    // Pictures read as stored report the stored depth; the rest the depth
    // they load at.
    const int32_t bpp = f.supported ? f.bitsPerSample * f.bytesPP : f.loadedBpp;
    SetStillInfo(info, f.fileSize, f.width, f.height, (bpp + 7) / 8, bpp,
                 TIFCompressionName(uint16_t(f.compression)), f.readable);
    if (!f.readable) info->media.unreadable = std::string(f.refusal) + " is not read";
  });
}

namespace {

// Bytes of one value of a TIFF field type (0 for unknown types).
int32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

// Turns one big-endian value into little-endian order in place (rationals
// are two 32-bit halves).
void ToLittleEndian(uint8_t* value, uint16_t type, int32_t size) {
  if (size <= 1) return;
  if (type == 5 || type == 10) {
    std::reverse(value, value + 4);
    std::reverse(value + 4, value + 8);
  } else {
    std::reverse(value, value + size);
  }
}

constexpr uint16_t kBlobTag = 34071;

}  // namespace

int32_t TIFGetTag(const std::string& name, int32_t tag, void* buf, int32_t size) {
  int32_t result = 0;
  Routine("FF_TIF.TIFGetTag", [&] {
    int32_t handle = UNDEF;
    FOpen(handle, name, FM_READ);
    uint8_t header[8];
    FRead(handle, header, 8);
    const bool big = header[0] == 'M' && header[1] == 'M';
    auto u16 = [big](const uint8_t* p) { return big ? GetBE16(p) : GetLE16(p); };
    auto u32 = [big](const uint8_t* p) { return big ? GetBE32(p) : GetLE32(p); };
    FSeek(handle, u32(header + 4));
    uint8_t countBytes[2];
    FRead(handle, countBytes, 2);
    const int32_t entries = u16(countBytes);
    const int32_t room = std::max(size, 0);
    for (int32_t i = 0; i < entries; ++i) {
      uint8_t e[12];
      FRead(handle, e, 12);
      const uint16_t entryTag = u16(e);
      if (entryTag != uint16_t(tag)) continue;
      const uint16_t type = u16(e + 2);
      const uint32_t count = u32(e + 4);
      const int32_t one = TypeSize(type);
      if (entryTag == kBlobTag) {
        // The whole value as bytes: in the entry when it fits four bytes,
        // else at its offset.
        const int64_t total = int64_t(count) * std::max(one, 1);
        result = int32_t(std::min<int64_t>(total, room));
        if (buf != nullptr && result > 0) {
          if (total <= 4) {
            std::memcpy(buf, e + 8, size_t(std::min(result, 4)));
          } else {
            FSeek(handle, u32(e + 8));
            FRead(handle, buf, result);
          }
        }
      } else {
        // The first value: in the entry when all the values fit its four
        // bytes, else at their offset (three 16-bit samples lie there too).
        uint8_t value[8] = {};
        if (int64_t(count) * one > 4) {
          FSeek(handle, u32(e + 8));
          FRead(handle, value, one);
        } else {
          std::memcpy(value, e + 8, 4);
        }
        if (big) ToLittleEndian(value, type, one);
        result = std::min(one, room);
        if (buf != nullptr && result > 0) std::memcpy(buf, value, size_t(result));
      }
      break;
    }
    FClose(handle);
  });
  return result;
}


// --- the format ---------------------------------------------------------------------

namespace {
void DescribeTifCodec(ZeloCodecInfo* info, int32_t index) {
  static const struct {
    int32_t codec;
    const char* text;
  } kTiff[] = {{1, "Uncompressed"},
               {7, "JPEG DCT compression"},
               {32773, "PackBits (Macintosh RLE)"},
               {32946, "Deflate compression (ZIP)"},
               {5, "Variable-Length-Code LZW"}};
  const int32_t count = FFLzwEnabled() ? 5 : 4;
  if (index >= 1 && index <= count) {
    info->codec = kTiff[index - 1].codec;
    SetCodecText(info, kTiff[index - 1].text);
  }
}

constexpr QffOptions kTifOptions = {
    .setCodec = [](QffSave* s, int32_t v) { s->tifCompression = v; },
    .prepare = [](QffSave* s, int32_t, int32_t, int32_t, int32_t stored) { s->codec = s->tifCompression; return stored; },
    .handOver = [](const QffSave& s) { if (s.codec != UNDEF) TIFSetCompression(s.codec); },
};
std::string TifCodecName(const QffSave& s) {
  switch (s.tifCompression) {
    case 5:
      return "Variable-Length-Code LZW";
    case 7:
      return "JPEG DCT compression";
    case 32773:
      return "PackBits (Macintosh RLE)";
    case 32946:
      return "Deflate compression (ZIP)";
    default:
      return "Uncompressed, full frames";
  }
}
}  // namespace

namespace {
constexpr QffRow kTifRead = {10, 0x09, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"};
constexpr QffRow kTifWrite = {10, 0x09, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"};
}  // namespace

extern const QffFormat kFormatTif;
const QffFormat kFormatTif = {
    .id = FF_TIF,
    .read = &kTifRead,
    .write = &kTifWrite,
    .storedDepth = {8, 24, 24, 24, 24, 24},
    .kind = QffKind::Still,
    .info = TIFInfo,
    .load = TIFLoad,
    .save = TIFSave,
    .options = &kTifOptions,
    .codecName = TifCodecName,
    .codecCount = [](int32_t, int32_t, int32_t) { return FFLzwEnabled() ? 5 : 4; },
    .describeCodec = DescribeTifCodec,
    .storesAlpha = true,
    .name = "tiff",
    .summary = "Tagged Image File Format",
    .limitName = "TIFF",
};

}  // namespace zelo

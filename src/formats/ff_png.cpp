// PNG files through libpng: read as 8-bit samples without alpha in
// blue-green-red order (grey and palette pictures as 8-bit images),
// interlaced files included; written as 8-bit palette or 24-bit pictures.
// With the alpha switch, files with transparency load as 32-bit pictures
// (blue, green, red, opacity) and 32-bit pictures with alpha are written as
// RGBA.
// libpng reports errors by jumping back, so its calls run in plain steps
// (ImgLibPngRun) and its read and write functions never raise.
#include "formats/format.h"
#include "formats/ff_png.h"

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "formats/extmsg.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "platform/imagelib.h"

namespace zelo {

ModuleSetting<int32_t> PNGLevelValue = 6;

namespace {

constexpr int32_t kLoc = 4750;  // raise sites of this unit: kLoc + n
// Deflate packs at most 1032 bytes into one.
constexpr int64_t kDeflateRatio = 1032;

// The file being written, reached by libpng's write function.
struct PngIo {
  int32_t file;
  int32_t errorCategory;  // a file-layer error met while writing
  int32_t errorCode;
};

// Reads from the open record the reading was set up with.
void ReadData(png_structp png, png_bytep data, size_t length) {
  const QPngFile* f = static_cast<const QPngFile*>(png_get_io_ptr(png));
  int64_t done = 0;
  FReadSome(f->file, data, int64_t(length), done);
  if (done != int64_t(length)) png_error(png, "Read Error: the file ends early");
}

void WriteData(png_structp png, png_bytep data, size_t length) {
  PngIo* io = static_cast<PngIo*>(png_get_io_ptr(png));
  bool failed = false;
  ProtectedKeep([&] { FWrite(io->file, data, int64_t(length)); });
  if (!ErrNone()) {
    io->errorCategory = ErrCategory();
    io->errorCode = ErrCode();
    ErrClear();
    failed = true;
  }
  if (failed) png_error(png, "Write Error");
}

void FlushData(png_structp) {}

struct PngGuard {
  QPngFile* f;
  ~PngGuard() { PNGClose_(f); }
};

// --- steps run with libpng's jump buffer set (plain data only) ----------------------

void StepReadInfo(png_structp png, void* context) { png_read_info(png, static_cast<png_infop>(context)); }

// Whether a file's pictures are read with their transparency: an alpha
// channel or a transparent colour (tRNS), when the alpha switch is on.
bool KeepsAlpha(png_structp png, png_infop info) {
  return FFAlphaEnabled() && ((png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                              png_get_valid(png, info, PNG_INFO_tRNS) != 0);
}

void StepTransform(png_structp png, void* context) {
  png_infop info = static_cast<png_infop>(context);
  png_set_strip_16(png);
  if (KeepsAlpha(png, info)) {
    // Blue, green, red and opacity: palette and grey pictures are expanded,
    // a transparent colour becomes an alpha channel.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  } else {
    png_set_strip_alpha(png);
  }
  png_set_packing(png);
  // Grey of 1, 2 or 4 bits spans the whole grey range.
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  png_set_bgr(png);
  // Interlaced files are brought together by libpng.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

struct ReadImage {
  png_infop info;
  png_bytepp rows;
};

void StepReadImage(png_structp png, void* context) {
  ReadImage* r = static_cast<ReadImage*>(context);
  png_read_image(png, r->rows);
  png_read_end(png, nullptr);
}

struct WriteImage {
  png_infop info;
  png_bytepp rows;
  uint32_t width;
  uint32_t height;
  int level;
  bool palette;
  bool four;   // rows of 4 bytes per pixel
  bool alpha;  // ... whose fourth byte is the opacity
  bool photographic;  // coded for speed: Paeth rows, run-length deflate
  png_color colours[256];
};

// Whether a 24-bit picture looks like a photograph: in every fourth row,
// fewer than half of the pixels are what their left, upper and upper-left
// neighbours predict (left + upper - upper-left, which also covers a pixel
// repeating its left neighbour in a flat area; dark frames of a night sky
// and enlarged photographs have a third to a half so predicted, drawings,
// gradients and screens far more). Photographs carry noise that no
// predictor takes away: their rows after the Paeth filter hold few repeats
// beyond the next byte, so deflate matching only runs (Z_RLE) gives files
// within a few per cent of the full search's (mostly smaller; up to 7 %
// larger for dark frames) in a quarter to a tenth of the time. Drawings, gradients, text and screens
// repeat whole stretches and keep the full search. Small pictures too: they
// cost little either way.
bool Photographic(const Qimg* img) {
  const int32_t w = img->resX, h = img->resY;
  if (int64_t(w) * h < 65536) return false;
  const uint8_t* pixels = ImgPixels(img);
  const int64_t rowBytes = ImgRowBytes(img);
  int64_t predicted = 0, total = 0;
  for (int32_t y = 1; y < h; y += 4) {
    const uint8_t* p = pixels + y * rowBytes + 3;
    const uint8_t* u = p - rowBytes;
    for (int32_t x = 1; x < w; ++x, p += 3, u += 3) {
      bool all = true;
      for (int c = 0; c < 3; ++c) all = all && p[c] == uint8_t(p[c - 3] + u[c] - u[c - 3]);
      predicted += all;
    }
    total += w - 1;
  }
  return total > 0 && 2 * predicted < total;
}

void StepWrite(png_structp png, void* context) {
  WriteImage* w = static_cast<WriteImage*>(context);
  png_set_compression_level(png, w->level);
  if (w->photographic) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(png, Z_RLE);
  }
  const int type = w->palette ? PNG_COLOR_TYPE_PALETTE : w->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, w->info, w->width, w->height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (w->palette) png_set_PLTE(png, w->info, w->colours, 256);
  png_write_info(png, w->info);
  png_set_bgr(png);
  // A fourth byte that is no opacity is left out.
  if (w->four && !w->alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, w->rows);
  png_write_end(png, w->info);
}

// How a prepared picture is written at a compression level.
WriteImage Planned(const Qimg* src, int32_t level, png_infop info) {
  WriteImage w{};
  w.info = info;
  w.width = uint32_t(src->resX);
  w.height = uint32_t(src->resY);
  w.level = level;
  w.palette = src->bpp == 8;
  w.four = src->bpp == 32;
  w.alpha = w.four && ImgHasAlpha(src);
  // 24-bit photographs are coded for speed at levels 1 to 7 (the defaults
  // are 6 here and 7 in the output settings); 8 and 9 ask for the smallest
  // file, 0 for none.
  w.photographic = src->bpp == 24 && w.level >= 1 && w.level <= 7 && Photographic(src);
  for (int i = 0; i < 256; ++i) w.colours[i] = png_color{src->pal[i][2], src->pal[i][1], src->pal[i][0]};
  return w;
}

// Row pointers into a picture (tracked block).
void RowPointers(png_bytepp* rows, const Qimg* img, int32_t location, const char* tag) {
  if (int64_t(img->resY) * int64_t(sizeof(png_bytep)) > INT32_MAX)
    return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, location);
  _memalloc_(rows, int32_t(img->resY * sizeof(png_bytep)), location, MEM_BLOCK, tag);
  uint8_t* pixels = ImgPixels(img);
  const int64_t rowBytes = ImgRowBytes(img);
  for (int32_t y = 0; y < img->resY; ++y) (*rows)[y] = pixels + y * rowBytes;
}


// The file of a prepared picture into memory, on any thread: the same
// libpng calls as PNGSave, with no tracked block, file or error state of
// the library; a failure is described as PNGSave would raise it.
void AppendData(png_structp png, png_bytep data, size_t length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    bytes->insert(bytes->end(), data, data + length);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "Out of memory");
}

void PNGCode_(const Qimg& src, int32_t level, QffCoded& out) {
  out = QffCoded{};
  out.category = ERR_IMG;
  out.code = 7;  // no structure: as PNGSave
  ImgLibPngMessages said;
  png_structp png = ImgLibPngCreateWriteKeeping(&said);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  struct Guard {
    png_structp* png;
    png_infop* info;
    ~Guard() { png_destroy_write_struct(png, *info != nullptr ? info : nullptr); }
  } guard{&png, &info};
  if (info == nullptr) return;
  std::vector<png_bytep> rows;
  try {
    out.bytes.reserve(size_t(src.pixSize) / 2);
    rows.resize(size_t(src.resY));
  } catch (...) {
    out.code = 1;
    out.category = ERR_MEM;
    return;
  }
  for (int32_t y = 0; y < src.resY; ++y) rows[size_t(y)] = ImgPixels(&src) + int64_t(y) * ImgRowBytes(&src);
  png_set_write_fn(png, &out.bytes, AppendData, FlushData);
  WriteImage w = Planned(&src, level, info);
  w.rows = rows.data();
  out.ok = ImgLibPngRun(png, StepWrite, &w);
  out.warnings = std::move(said.warnings);
  if (out.ok) {
    out.category = out.code = 0;
  } else {
    // PNGSave raises libpng's first text, or its own words for the code.
    out.code = 5;
    if (said.failed) {
      out.text = said.error.empty() ? ErrText(ERR_IMG, 5) : said.error;
      out.category = ERR_TEXT;
    }
  }
}

}  // namespace

int32_t PNGLevel(int32_t value) {
  if (value != UNDEF) PNGLevelValue = ClampInt(value, 0, 9);
  return PNGLevelValue;
}

void PNGClose_(QPngFile* file) {
  if (file == nullptr) return;
  if (file->png != nullptr) png_destroy_read_struct(&file->png, file->info != nullptr ? &file->info : nullptr, nullptr);
  file->png = nullptr;
  file->info = nullptr;
  if (file->file != UNDEF) FClose(file->file);
  file->file = UNDEF;
}

void PNGOpen_(QPngFile* file, const std::string& name) {
  Routine("FF_PNG.PNGOpen_", [&] {
    CheckPtr(file);
    *file = QPngFile{};
    file->file = UNDEF;
    FOpen(file->file, name, FM_READ);
    file->fileSize = FSize(file->file);
    uint8_t signature[4];
    FRead(file->file, signature, 4);
    if (png_sig_cmp(signature, 0, 4) != 0) return ErrRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 1);
    FSeek(file->file, 0);
    ExtMsgRegister();
    file->png = ImgLibPngCreateRead();
    if (file->png == nullptr) return ErrRaise(ERR_IMG, errc::img::kCannotInitCompression, kLoc + 2);
    file->info = png_create_info_struct(file->png);
    if (file->info == nullptr) return ErrRaise(ERR_IMG, errc::img::kCannotInitCompression, kLoc + 3);
    png_set_read_fn(file->png, file, ReadData);
    if (!ImgLibPngRun(file->png, StepReadInfo, file->info))
      return ExtMsgRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 4);
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(file->png, file->info, &width, &height, &file->bitDepth, &file->colorType, &file->interlace,
                 &file->compression, &file->filter);
    file->width = width;
    file->height = height;
    file->channels = png_get_channels(file->png, file->info);
  });
}

void PNGLoad(const std::string& name, Qimg* img) {
  Routine("FF_PNG.PNGLoad", [&] {
    CheckPtr(img);
    QPngFile f;
    PngGuard guard{&f};
    PNGOpen_(&f, name);
    // The file must be able to hold the claimed rows (filter bytes included)
    // before anything is allocated.
    const int64_t storedRow = (int64_t(f.width) * f.bitDepth * f.channels + 7) / 8 + 1;
    if (storedRow * f.height / kDeflateRatio > f.fileSize)
      return ErrRaise(ERR_FILE, errc::file::kCannotRead, kLoc + 10);
    if (!ImgLibPngRun(f.png, StepTransform, f.info))
      return ExtMsgRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 11);
    const int32_t channels = png_get_channels(f.png, f.info);
    const int32_t w = int32_t(f.width);
    const int32_t h = int32_t(f.height);
    if ((channels != 1 && channels != 3 && channels != 4) || !ImgGeometryValid(f.width, f.height, channels * 8) ||
        png_get_rowbytes(f.png, f.info) != size_t(w) * size_t(channels))
      return ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 12);

    Qimg& loaded = *img;  // a failure releases its pixels and clears the pointer
    _imgalloc_(&loaded, w, h, channels * 8, kLoc + 13, "FF_PNG.PNGLoad.img");
    ImgSetGeometry(&loaded, w, h, channels * 8);
    std::memset(loaded.pal, 0, sizeof loaded.pal);
    ReadImage r{f.info, nullptr};
    RowPointers(&r.rows, &loaded, kLoc + 14, "FF_PNG.PNGLoad.row_pointers");
    if (!ImgLibPngRun(f.png, StepReadImage, &r)) return ExtMsgRaise(ERR_IMG, errc::img::kCannotDecompress, kLoc + 15);
    if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp palette = nullptr;
      int count = 0;
      if (png_get_PLTE(f.png, f.info, &palette, &count) != 0 && palette != nullptr)
        CopyTriples_(true, 3, std::min(count, 256), &loaded.pal[0][0], reinterpret_cast<const uint8_t*>(palette));
    } else if (channels == 1) {
      GreyPalette_(&loaded.pal[0][0]);
    }
    MemFree(&r.rows);
    ErrRaise(ERR_IMG, 0, kLoc + 16);
  });
}

void PNGSave(const std::string& name, Qimg* img) {
  Routine("FF_PNG.PNGSave", [&] {
    FDelete(name);
    QffInitData work;
    FFInit(FF_PNG, &work, img, 1);
    const Qimg* src = work.img;
    int32_t handle = UNDEF;
    FOpen(handle, name, FM_WRITE | FM_CREATE);
    PngIo io{handle, 0, 0};
    ExtMsgRegister();
    png_structp png = ImgLibPngCreateWrite();
    if (png == nullptr) return ErrRaise(ERR_IMG, errc::img::kCannotInitCompression, kLoc + 20);
    png_infop info = png_create_info_struct(png);
    struct WriteGuard {
      png_structp* png;
      png_infop* info;
      ~WriteGuard() { png_destroy_write_struct(png, *info != nullptr ? info : nullptr); }
    } guard{&png, &info};
    if (info == nullptr) return ErrRaise(ERR_IMG, errc::img::kCannotInitCompression, kLoc + 21);
    png_set_write_fn(png, &io, WriteData, FlushData);
    WriteImage w = Planned(src, PNGLevelValue, info);
    RowPointers(&w.rows, src, kLoc + 22, "FF_PNG.PNGSave.row_pointers");
    if (!ImgLibPngRun(png, StepWrite, &w)) {
      if (io.errorCategory != 0) return ErrRaise(io.errorCategory, io.errorCode, kLoc + 23);
      return ExtMsgRaise(ERR_IMG, errc::img::kCannotCompress, kLoc + 24);
    }
    MemFree(&w.rows);
    FClose(handle);
    FFDone(&work);
    ErrRaise(ERR_IMG, 0, kLoc + 25);
  });
}

void PNGInfo(const std::string& name, QffInfo* info) {
  Routine("FF_PNG.PNGInfo", [&] {
    CheckPtr(info);
    QPngFile f;
    PngGuard guard{&f};
    PNGOpen_(&f, name);
    const int32_t bits = f.bitDepth * f.channels;
    SetStillInfo(info, f.fileSize, int32_t(f.width), int32_t(f.height), (bits + 7) / 8, bits,
                 "Deflate compression (modified LZ77)", f.width > 0 ? kTrue : kFalse);
  });
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffOptions kPngOptions = {
    .setCodec = [](QffSave* s, int32_t v) { s->pngLevel = v; },
    .prepare = [](QffSave* s, int32_t, int32_t, int32_t, int32_t stored) { s->codec = s->pngLevel; return stored; },
    .handOver = [](const QffSave& s) { if (s.codec != UNDEF) PNGLevel(s.codec); },
};
std::string PngCodecName(const QffSave& s) {
  return "PNG compression level: " + std::to_string(s.pngLevel) + " of 9";
}
}  // namespace

namespace {
constexpr QffRow kPngRead = {9, 0x09, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"};
constexpr QffRow kPngWrite = {9, 0x09, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"};
}  // namespace

extern const QffFormat kFormatPng;
const QffFormat kFormatPng = {
    .id = FF_PNG,
    .read = &kPngRead,
    .write = &kPngWrite,
    .storedDepth = {8, 24, 24, 24, 24, 24},
    .kind = QffKind::Still,
    .info = PNGInfo,
    .load = PNGLoad,
    .save = PNGSave,
    .options = &kPngOptions,
    .codecName = PngCodecName,
    .codecCount = [](int32_t, int32_t, int32_t) { return 1; },
    .describeCodec = [](ZeloCodecInfo* info, int32_t) {
          info->hasCodecs = ZELO_TRUE;
          info->levelMin = 0;
          info->levelMax = 9;
          SetCodecText(info, "Deflate compression (modified LZ77)");
        },
    .storesAlpha = true,
    .name = "png",
    .summary = "Portable Network Graphics",
    .limitName = "PNG",
    .stillCoder = [] {
          const int32_t level = PNGLevelValue;
          return QffStillCoder([level](const Qimg& img, QffCoded& out) { PNGCode_(img, level, out); });
        },
};

}  // namespace zelo

// The image toolbox: records, pixels, enhancement, geometry, files, Bayer
// raw data, drawing on a device context and exchange with platform bitmaps.
// Every export is a thin shell around one image operation; the shell checks
// what the host hands in, so that a record whose fields do not describe its
// pixels is refused before an operation reads or writes through it.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "api/frame.h"
#include "api/handles.h"
#include "api/zeloapi.h"
#include "conversion/ffsave.h"
#include "conversion/uni.h"
#include "formats/module_services.h"
#include "foundation/basic.h"
#include "foundation/common.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "image/geometry.h"
#include "image/imgbasic.h"
#include "image/impress.h"
#include "platform/gdi.h"

using namespace zelo;

namespace {

constexpr int32_t kMaxBorder = 4096;

// Raises an error of the shell's own checks and leaves the export's work
// (inside a host callback's frame the raise itself already unwinds).
[[noreturn]] void Refuse(int32_t category, int32_t code, int32_t location) {
  ErrRaise(category, code, location);
  throw EMon();
}

// Runs an export's work like a protected routine: an error left pending by
// an earlier call is cleared first (so it is not reported as this call's),
// and whatever the work allocated before an error is released again. The
// error itself goes on to the export's trap, which reports a raised error as
// Result 1000 and a fault as Result 999.
template <class Work>
void Unwinding(Work&& work) {
  ErrClear();
  const int32_t base = MemCount();
  try {
    work();
  } catch (...) {
    MemFreeFrom(base, true);
    throw;
  }
}

// Bytes of the tracked block the image's pixels live in, 0 when untracked.
int64_t TrackedBytes(const Qimg* img) {
  const int32_t pos = MemFind(&img->pixPtr, 1);
  return pos == UNDEF ? 0 : MemEntry(pos).size;
}

// An image whose pixels an operation may read and write: a known depth, a
// geometry whose buffer fits 31 bits, fields that agree with each other and,
// for library pixels, a block large enough for them. Raises otherwise.
const Qimg* CheckedImg(const Qimg* img) {
  api::CheckImg(img);
  if (!ImgHasPixels(img)) {
    Refuse(ERR_IMG, errc::img::kInvalidFormat, 6501);  // no pixels to work on
  }
  const bool fieldsAgree = ImgKnownDepth(img->bpp) && img->bytesPP == BytesPP(img->bpp) &&
                           img->resX > 0 && img->resY > 0 &&
                           ImgGeometryValid(img->resX, img->resY, img->bpp);
  if (!fieldsAgree) {
    Refuse(ERR_IMG, errc::img::kHeaderInvalid, 6502);
  }
  const int64_t bytes = int64_t(img->resX) * img->resY * img->bytesPP;
  if (img->hostPix == 0 && TrackedBytes(img) < bytes) {
    Refuse(ERR_IMG, errc::img::kHeaderInvalid, 6503);
  }
  if (img->hostPix != 0) CheckPtr(img->pixPtr);
  return img;
}
Qimg* CheckedImg(Qimg* img) {
  CheckedImg(static_cast<const Qimg*>(img));
  return img;
}

template <class Work>
int32_t ImgExport(const char* name, Work&& work) {
  return api::FramedStatus(name, [&] { Unwinding(work); });
}

template <class R, class Work>
R ImgExportValue(const char* name, R failure, Work&& work) {
  return api::Framed(name, failure, [&] {
    R value = failure;
    Unwinding([&] { value = work(); });
    return value;
  });
}

std::string RGBList(const std::string& r, const std::string& g, const std::string& b) {
  return ", R=" + r + ", G=" + g + ", B=" + b;
}

std::string Handle(const void* h) {
  return StrInt(static_cast<int64_t>(reinterpret_cast<uintptr_t>(h)));
}

// The error an inner export left in the last-error record, raised again in
// the caller's frame.
void ReraiseLast() {
  ErrorInfo info{};
  ZeloGetLastError(&info);
  if (info.Result == RES_ERROR) Refuse(info.Category, info.Code, 6504);
  if (info.Result == RES_EXCEPTION) ThrowFault("Image resampling failed.");
}

// Releases what a failed load or save still holds without losing its error:
// the release routines end with a raise of their own that would clear it.
template <class Cleanup>
void KeepingError(Cleanup&& cleanup) {
  const int32_t category = ErrCategory(), code = ErrCode();
  try {
    cleanup();
  } catch (...) {
  }
  ErrSetPrimary(category, code);
}

// Describes, opens and loads picture index (from 0) of a file into img.
// width, height: the size to bring the picture to (see ZeloImgLoadForSize;
// 0, 0: the picture as it is).
void LoadPicture(Qimg* img, const std::string& name, int32_t index, int32_t width = 0,
                 int32_t height = 0) {
  QUniInfo ui;
  if (!UniInfo(name, &ui, 1, false) || ui.kind == UNI_NONE) {
    ErrRaiseWarning(ERR_FILE, errc::file::kNotFound, 6505);
    throw EMon();
  }
  if (index < 0 || (ui.media.frames > 0 && index >= ui.media.frames)) {
    Refuse(ERR_GEN, errc::gen::kOutOfRange, 6506);  // no such picture in the file
  }
  const bool sized = width > 0 && height > 0;
  const int32_t nw = sized ? width : 0, nh = sized ? height : 0;
  QUni uni;
  UniOpen(&uni, &ui);
  try {
    const JPGShrinkScope shrink(nw, nh);
    UniImgLoad(&uni, img, index + 1, 0);
  } catch (...) {
    KeepingError([&] { UniClose(&uni); });
    throw;
  }
  UniClose(&uni);
  if (!sized || (img->resX == nw && img->resY == nh)) return;
  // A picture the decoder already shrank is averaged over exact areas the
  // rest of the way (box steps of mixed sizes would show at ratios below 2);
  // a whole one is resampled as ZeloImgResample does.
  if (img->resX < ui.media.width && img->bpp == 24 && nw <= img->resX && nh <= img->resY) {
    Qimg shrunk{};
    try {
      ImgShrinkArea(img, &shrunk, nw, nh);  // raises on failure
      ImgXchg(img, &shrunk);
    } catch (...) {
      ImgFree(&shrunk);
      throw;
    }
    ImgFree(&shrunk);
  } else {
    ImgResample(img, img, nw, nh);
  }
}

// Writes img to name in the format its extension selects; prepare may adjust
// the settings before the file is created. A file that the failed save
// created is removed again.
template <class Prepare>
void SavePicture(Qimg* img, const std::string& name, Prepare&& prepare) {
  CheckedImg(img);
  const int32_t id = api::OutputFormatID(name);
  if (id == UNDEF) {
    Refuse(ERR_IMG, errc::img::kNotSupported, 6507);  // no writer for this extension
  }
  QffSave settings;
  ResetQffSave(&settings);
  SetFormat(&settings, id);
  prepare(settings);
  const bool existed = FileExists(name);
  QUni uni;
  UniCreate(&uni, name);
  try {
    SetFrameRate(&uni, 30.0);
    SetSaveSettings(&uni, settings);
    UniImgSave(&uni, img);
  } catch (...) {
    KeepingError([&] {
      UniClose(&uni);
      if (!existed && FileExists(name)) FDelete(name);
    });
    throw;
  }
  UniClose(&uni);
}

void PixelRGB(const Qimg* img, int32_t x, int32_t y, int32_t& r, int32_t& g, int32_t& b) {
  r = g = b = -1;
  api::CheckImg(img);
  if (x < 0 || y < 0 || x >= img->resX || y >= img->resY) return;
  CheckedImg(img);
  uint8_t bgr[3];
  const uint8_t* p = ImgPixels(img) + (int64_t(y) * img->resX + x) * img->bytesPP;
  PixelsToBGR_(img, p, bgr, 1, 3);
  r = bgr[2];
  g = bgr[1];
  b = bgr[0];
}

void Border(Qimg* img, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
  api::CheckImg(img);
  left = ClampInt(left, 0, kMaxBorder);
  top = ClampInt(top, 0, kMaxBorder);
  right = ClampInt(right, 0, kMaxBorder);
  bottom = ClampInt(bottom, 0, kMaxBorder);
  const int64_t w2 = int64_t(left) + img->resX + right;
  const int64_t h2 = int64_t(top) + img->resY + bottom;
  if (w2 <= img->resX && h2 <= img->resY) return;
  CheckedImg(img);
  api::TraceCall([&] {
    return "ZeloImgBorder: " + StrImg(img) + ", left=" + StrInt(left) + ", top=" + StrInt(top) +
           ", right=" + StrInt(right) + ", bottom=" + StrInt(bottom);
  });
  if (!ImgGeometryValid(w2, h2, 24)) {
    Refuse(ERR_IMG, errc::img::kInvalidFormat, 6508);
  }
  // A step that fails gives a host's record back as it was (its pixels are
  // the host's); the library's own records are kept whole by the operations.
  const Qimg before = *img;
  try {
    if (img->bpp != 24) ImgConvBpp(img, img, 24);
    const int32_t width = img->resX, height = img->resY;
    const int32_t W = int32_t(w2), H = int32_t(h2);
    Qimg newImg{};
    _imgalloc_(&newImg, W, H, img->bpp, 6509, "zelomain.ZeloImgBorder.newImg");
    if (top > 0) FillColor(&newImg, 0, top * W, colour);
    if (bottom > 0) FillColor(&newImg, (H - bottom) * W, bottom * W, colour);
    for (int32_t r = 0; r < height; ++r) {
      if (left > 0) FillColor(&newImg, (top + r) * W, left, colour);
      if (right > 0) FillColor(&newImg, (top + r) * W + left + width, right, colour);
    }
    ImgInsert(img, &newImg, left, top);
    if (img->hostPix != 0) {
      ImgFree(img);
      ImgCopy(&newImg, img);
    } else {
      ImgXchg(img, &newImg);
    }
    ImgFree(&newImg);
  } catch (...) {
    if (before.hostPix != 0) *img = before;
    throw;
  }
}

}  // namespace

extern "C" {

// --- enhancement and geometry ---------------------------------------------------------

ZELO_API void ZELO_CALL ZeloImgGamma(Qimg* img, double red, double green, double blue) {
  ImgExport("zelomain.ZeloImgGamma", [&] {
    api::TraceCall([&] {
      return "ZeloImgGamma: " + StrImg(img) + RGBList(StrReal(red), StrReal(green), StrReal(blue));
    });
    ImgGamma(CheckedImg(img), img, red, green, blue);
  });
}

ZELO_API void ZELO_CALL ZeloImgBrightness(Qimg* img, int32_t red, int32_t green, int32_t blue) {
  ImgExport("zelomain.ZeloImgBrightness", [&] {
    api::TraceCall([&] {
      return "ZeloImgBrightness: " + StrImg(img) + RGBList(StrInt(red), StrInt(green), StrInt(blue));
    });
    ImgBrightness(CheckedImg(img), img, red, green, blue);
  });
}

ZELO_API void ZELO_CALL ZeloImgContrast(Qimg* img, int32_t red, int32_t green, int32_t blue) {
  ImgExport("zelomain.ZeloImgContrast", [&] {
    api::TraceCall([&] {
      return "ZeloImgContrast: " + StrImg(img) + RGBList(StrInt(red), StrInt(green), StrInt(blue));
    });
    ImgContrast(CheckedImg(img), img, red, green, blue);
  });
}

ZELO_API void ZELO_CALL ZeloImgWhiteBalance(Qimg* img, int32_t red, int32_t green, int32_t blue) {
  ImgExport("zelomain.ZeloImgWhiteBalance", [&] {
    api::TraceCall([&] {
      return "ZeloImgWhiteBalance: " + StrImg(img) + RGBList(StrInt(red), StrInt(green), StrInt(blue));
    });
    ImgWhiteBalance(CheckedImg(img), img, red, green, blue);
  });
}

ZELO_API void ZELO_CALL ZeloImgSoften(Qimg* img) {
  ImgExport("zelomain.ZeloImgSoften", [&] {
    api::TraceCall([&] { return "ZeloImgSoften: " + StrImg(img); });
    ImgSoften(CheckedImg(img), img);
  });
}

ZELO_API void ZELO_CALL ZeloImgSharpen(Qimg* img) {
  ImgExport("zelomain.ZeloImgSharpen", [&] {
    api::TraceCall([&] { return "ZeloImgSharpen: " + StrImg(img); });
    ImgSharpen(CheckedImg(img), img);
  });
}

ZELO_API void ZELO_CALL ZeloImgEdgeEnhance(Qimg* img) {
  ImgExport("zelomain.ZeloImgEdgeEnhance", [&] {
    api::TraceCall([&] { return "ZeloImgEdgeEnhance: " + StrImg(img); });
    ImgEdgeEnhance(CheckedImg(img), img);
  });
}

ZELO_API void ZELO_CALL ZeloImgResize(Qimg* img, int32_t width, int32_t height) {
  ImgExport("zelomain.ZeloImgResize", [&] {
    api::TraceCall([&] {
      return "ZeloImgResize: " + StrImg(img) + ", resX=" + StrInt(width) + ", resY=" + StrInt(height);
    });
    api::CheckImg(img);
    if (width == img->resX && height == img->resY) return;
    ImgResize(CheckedImg(img), img, width, height);
  });
}

ZELO_API void ZELO_CALL ZeloImgResample(Qimg* img, int32_t width, int32_t height) {
  ImgExport("zelomain.ZeloImgResample", [&] {
    api::TraceCall([&] {
      return "ZeloImgResample: " + StrImg(img) + ", resX=" + StrInt(width) + ", resY=" + StrInt(height);
    });
    api::CheckImg(img);
    if (width == img->resX && height == img->resY) return;
    ImgResample(CheckedImg(img), img, width, height);
  });
}

// Runs the frame without a call-path entry of its own.
ZELO_API void ZELO_CALL ZeloImgRemap(Qimg* img, const uint8_t* redP, const uint8_t* greenP,
                                     const uint8_t* blueP) {
  std::lock_guard<std::recursive_mutex> lock(ApiMutex());
  ResetResult();
  try {
    api::RunExport([&] {
      Unwinding([&] {
        api::TraceCall([&] {
          return "ZeloImgRemap: " + StrImg(img) + ", redP=" + StrPtr(redP) + ", greenP=" +
                 StrPtr(greenP) + ", blueP=" + StrPtr(blueP);
        });
        uint8_t table[768];
        std::memcpy(table, CheckPtr(redP), 256);
        std::memcpy(table + 256, CheckPtr(greenP), 256);
        std::memcpy(table + 512, CheckPtr(blueP), 256);
        ImgRemap(CheckedImg(img), img, table);
      });
    });
  } catch (...) {
    OnApiException();
  }
  FinishApiCall();
}

ZELO_API void ZELO_CALL ZeloImgInsert(Qimg* dest, Qimg* src, int32_t x, int32_t y) {
  ImgExport("zelomain.ZeloImgInsert", [&] {
    api::TraceCall([&] {
      return "ZeloImgInsert: mImgDest=" + StrImg(dest) + ", mImgSrc=" + StrImg(src) + ", x=" +
             StrInt(x) + ", y=" + StrInt(y);
    });
    ImgInsert(CheckedImg(src), CheckedImg(dest), x, y);
  });
}

ZELO_API void ZELO_CALL ZeloImgBorder(Qimg* img, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom, uint32_t colour) {
  ImgExport("zelomain.ZeloImgBorder", [&] { Border(img, left, top, right, bottom, colour); });
}

// --- averaging ---------------------------------------------------------------------------

ZELO_API void ZELO_CALL ZeloImgAverageClear(void) {
  ImgExport("zelomain.ZeloImgAverageClear", [&] {
    api::TraceCall([] { return std::string("ZeloImgAverageClear"); });
    ImgAverageClear();
  });
}

ZELO_API void ZELO_CALL ZeloImgAverageAdd(Qimg* img) {
  ImgExport("zelomain.ZeloImgAverageAdd", [&] {
    api::TraceCall([] { return std::string("ZeloImgAverageAdd"); });
    ImgAverage(CheckedImg(img));
  });
}

ZELO_API void ZELO_CALL ZeloImgAverageGet(Qimg* img) {
  ImgExport("zelomain.ZeloImgAverageGet", [&] {
    api::TraceCall([] { return std::string("ZeloImgAverageGet"); });
    ImgAverageGet(api::CheckImg(img));
  });
}

// --- records and pixels ------------------------------------------------------------------

ZELO_API Qimg* ZELO_CALL ZeloImgAlloc(void) {
  return ImgExportValue("zelomain.ZeloImgAlloc", static_cast<Qimg*>(nullptr), [&] {
    auto* imgP = static_cast<Qimg*>(
        api::HandleAlloc(api::HandleKind::Img, sizeof(Qimg), 6510, MEM_NEW, "zelomain.ZeloImgAlloc.imgP"));
    if (imgP == nullptr) return static_cast<Qimg*>(nullptr);
    api::TraceCall([&] { return "ZeloImgAlloc: " + StrPtr(imgP); });
    return imgP;
  });
}

ZELO_API void ZELO_CALL ZeloImgFree(Qimg* img) {
  ImgExport("zelomain.ZeloImgFree", [&] {
    if (img == nullptr) return;
    // A record given back already is refused as the other ...Free exports
    // refuse it, before anything reads or writes it.
    if (api::HandleReleased(api::HandleKind::Img, img)) Refuse(ERR_MEM, errc::mem::kManager, 6518);
    api::CheckImg(img);
    api::TraceCall([&] { return "ZeloImgFree: " + StrPtr(img) + ", " + StrImg(img); });
    ImgFree(img);  // host pixels and untracked addresses stay where they are
    api::HandleFree(api::HandleKind::Img, img);  // a record the library did not allocate stays
  });
}

ZELO_API int32_t ZELO_CALL ZeloImgSkip(Qimg* img) {
  return ImgExport("zelomain.ZeloImgSkip", [&] {
    api::TraceCall([] { return std::string("ZeloImgSkip"); });
    ImgFree(api::CheckImg(img));
  });
}

ZELO_API void ZELO_CALL ZeloImgCopy(Qimg* dest, const Qimg* src) {
  ImgExport("zelomain.ZeloImgCopy", [&] {
    if (src == nullptr || !ImgHasPixels(api::CheckImg(src))) return;
    api::TraceCall([&] { return "ZeloImgCopy: " + StrImg(src); });
    ImgCopy(CheckedImg(src), api::CheckImg(dest));
  });
}

ZELO_API void ZELO_CALL ZeloImgGetInfo(const Qimg* img, int32_t* width, int32_t* height,
                                       int32_t* bpp, int32_t* size, void** pixels,
                                       void** palette) {
  // Read inside the trap as well: a null or unreadable record is reported,
  // not a fault in the host.
  ImgExport("zelomain.ZeloImgGetInfo", [&] {
    api::TraceCall([&] { return "ZeloImgGetInfo: " + StrImg(img); });
    api::CheckImg(img);
    const int64_t bytes = int64_t(img->resX) * img->resY * img->bytesPP;
    if (width != nullptr) *width = img->resX;
    if (height != nullptr) *height = img->resY;
    if (bpp != nullptr) *bpp = img->bpp;
    if (size != nullptr) *size = bytes >= 0 && bytes <= INT32_MAX ? int32_t(bytes) : UNDEF;
    if (pixels != nullptr) *pixels = img->pixPtr;
    if (palette != nullptr) *palette = const_cast<uint8_t*>(&img->pal[0][0]);
  });
}

ZELO_API void ZELO_CALL ZeloImgGetPixels(const Qimg* img, void* pixels, void* palette) {
  ImgExport("zelomain.ZeloImgGetPixels", [&] {
    api::TraceCall([&] { return "ZeloImgGetPixels: " + StrImg(img); });
    api::CheckImg(img);
    if (pixels != nullptr)
      std::memcpy(pixels, ImgPixels(CheckedImg(img)), size_t(img->resX) * img->resY * img->bytesPP);
    if (palette != nullptr) std::memcpy(palette, img->pal, sizeof img->pal);
  });
}

ZELO_API void ZELO_CALL ZeloImgSetPixels(Qimg* img, int32_t width, int32_t height, int32_t bpp,
                                         const void* pixels, const void* palette) {
  ImgExport("zelomain.ZeloImgSetPixels", [&] {
    api::TraceCall([&] {
      return "ZeloImgSetPixels: resX=" + StrInt(width) + ", resY=" + StrInt(height) + ", bpp=" +
             StrInt(bpp) + ", pixPtr=" + StrPtr(pixels) + ", palPtr=" + StrPtr(palette);
    });
    api::CheckImg(img);
    if (!ImgKnownDepth(bpp)) {
      Refuse(ERR_IMG, errc::img::kNotSupported, 6511);
    }
    if (width <= 0 || height <= 0 || !ImgGeometryValid(width, height, bpp)) {
      Refuse(ERR_IMG, errc::img::kInvalidFormat, 6512);
    }
    _imgalloc_(img, width, height, bpp, 6513, "zelomain.ZeloImgSetPixels.imgP^");
    if (pixels != nullptr) std::memcpy(img->pixPtr, pixels, size_t(img->pixSize));
    if (palette != nullptr) std::memcpy(img->pal, palette, sizeof img->pal);
  });
}

ZELO_API void ZELO_CALL ZeloImgGetPixelRGB(const Qimg* img, int32_t x, int32_t y, int32_t* r,
                                           int32_t* g, int32_t* b) {
  ImgExport("zelomain.ZeloImgGetPixelRGB", [&] {
    int32_t red = -1, green = -1, blue = -1;
    try {
      PixelRGB(img, x, y, red, green, blue);
    } catch (...) {
      if (r != nullptr) *r = -1;
      if (g != nullptr) *g = -1;
      if (b != nullptr) *b = -1;
      throw;
    }
    if (r != nullptr) *r = red;
    if (g != nullptr) *g = green;
    if (b != nullptr) *b = blue;
    api::TraceCall([&] {
      return "ZeloImgGetPixelRGB: " + StrImg(img) + ", x=" + StrInt(x) + ", y=" + StrInt(y) +
             ", r=" + StrInt(red) + ", g=" + StrInt(green) + ", b=" + StrInt(blue);
    });
  });
}

// --- files ---------------------------------------------------------------------------------

ZELO_API int32_t ZELO_CALL ZeloImgLoad(Qimg* img, const char* fileName, int32_t frame) {
  return ImgExport("zelomain.ZeloImgLoad", [&] {
    api::TraceCall([&] { return "ZeloImgLoad (init): " + StrText(fileName); });
    api::CheckImg(img);
    LoadPicture(img, CheckPtr(fileName), frame);
    api::TraceCall([&] { return "ZeloImgLoad (done): " + StrImg(img); });
  });
}

ZELO_API int32_t ZELO_CALL ZeloImgLoadForSize(Qimg* img, const char* fileName, int32_t frame,
                                              int32_t width, int32_t height) {
  return ImgExport("zelomain.ZeloImgLoadForSize", [&] {
    api::TraceCall([&] {
      return "ZeloImgLoadForSize (init): " + StrText(fileName) + ", resX=" + StrInt(width) + ", resY=" + StrInt(height);
    });
    CheckPtr(img);
    if (width <= 0 || height <= 0) Refuse(ERR_GEN, errc::gen::kOutOfRange, 6519);
    LoadPicture(img, CheckPtr(fileName), frame, width, height);
    api::TraceCall([&] { return "ZeloImgLoadForSize (done): " + StrImg(img); });
  });
}

ZELO_API int32_t ZELO_CALL ZeloImgSave(Qimg* img, const char* fileName) {
  return ImgExport("zelomain.ZeloImgSave", [&] {
    api::TraceCall([&] { return "ZeloImgSave: " + StrImg(img) + ", file=" + StrText(fileName); });
    SavePicture(img, CheckPtr(fileName), [](QffSave&) {});
  });
}

ZELO_API int32_t ZELO_CALL ZeloImgSaveEx(Qimg* img, const char* fileName, int32_t codec,
                                         int32_t quality) {
  return ImgExport("zelomain.ZeloImgSaveEx", [&] {
    api::TraceCall([&] {
      return "ZeloImgSaveEx: " + StrImg(img) + ", file=" + StrText(fileName) + ", codec=" +
             StrHex(uint32_t(codec)) + ", quality=" + StrInt(quality);
    });
    SavePicture(img, CheckPtr(fileName), [&](QffSave& settings) {
      if (codec != UNDEF) FFSaveSetCodec(&settings, codec);
      if (quality != UNDEF) FFSaveSetQuality(&settings, quality);
      FFSavePrepare(&settings, img->resX, img->resY, img->bpp);
    });
  });
}

ZELO_API int32_t ZELO_CALL ZeloBayerLoad(Qimg* img, const char* fileName, int32_t width,
                                         int32_t height, int32_t colorOrMono, int32_t colorOrder) {
  return ImgExport("zelomain.ZeloBayerLoad", [&] {
    api::TraceCall([&] {
      return "ZeloBayerLoad (init): " + StrText(fileName) + ", resX=" + StrInt(width) + ", resY=" +
             StrInt(height) + ", colorOrMono=" + StrInt(colorOrMono) + ", colorOrder=" +
             StrInt(colorOrder);
    });
    BayLoadCustom(CheckPtr(fileName), api::CheckImg(img), width, colorOrder, colorOrMono, height);
    api::TraceCall([&] { return "ZeloBayerLoad (done): " + StrImg(img); });
  });
}

ZELO_API void ZELO_CALL ZeloBayerToImg(Qimg* img, const void* pixels, int32_t width, int32_t height,
                                       int32_t colorOrMono, int32_t colorOrder) {
  ImgExport("zelomain.ZeloBayerToImg", [&] {
    api::TraceCall([&] {
      return "ZeloBayerToImg (init): pixPtr=" + StrPtr(pixels) + ", resX=" + StrInt(width) +
             ", resY=" + StrInt(height) + ", colorOrMono=" + StrInt(colorOrMono) + ", colorOrder=" +
             StrInt(colorOrder);
    });
    api::CheckImg(img);
    CheckPtr(pixels);
    const int32_t bpp = colorOrMono == kBayMono ? 8 : 24;
    if (width <= 0 || height <= 0 || !ImgGeometryValid(width, height, bpp)) {
      Refuse(ERR_IMG, errc::img::kInvalidFormat, 6514);
    }
    _imgalloc_(img, width, height, bpp, 6515, "zelomain.ZeloBayerToImg.imgP^");
    BayerToImg_(static_cast<const uint8_t*>(pixels), ImgPixels(img), width, colorOrder, colorOrMono,
                height);
    if (bpp == 8) GreyPalette_(&img->pal[0][0]);
    api::TraceCall([&] { return "ZeloBayerToImg (done): " + StrImg(img); });
  });
}

// --- display and platform bitmaps ------------------------------------------------------------

ZELO_API void ZELO_CALL ZeloClearCanvas(struct _cairo* dc, int32_t x, int32_t y, int32_t width,
                                        int32_t height, uint32_t colour) {
  ImgExport("zelomain.ZeloClearCanvas", [&] {
    api::TraceCall([&] { return "ZeloClearCanvas: dc=" + Handle(dc); });
    gdi::FillRect(CheckPtr(dc), x, y, width, height, colour);
  });
}

ZELO_API void ZELO_CALL ZeloImgShow(Qimg* img, cairo_t* dc, int32_t x, int32_t y) {
  ImgExport("zelomain.ZeloImgShow", [&] {
    api::TraceCall([&] { return "ZeloImgShow: " + StrImg(img); });
    CheckedImg(img);
    PalPut(&img->pal[0][0], CheckPtr(dc));
    ImgPut(img, dc, x, y);
  });
}

ZELO_API void ZELO_CALL ZeloImgShowInRect(Qimg* img, cairo_t* dc, int32_t x, int32_t y,
                                          int32_t boxWidth, int32_t boxHeight, ZeloBool force) {
  ImgExport("zelomain.ZeloImgShowInRect", [&] {
    api::TraceCall([&] { return "ZeloImgShowInRect: " + StrImg(img); });
    CheckedImg(img);
    CheckPtr(dc);
    // A box of no size has nothing to draw into.
    if (boxWidth <= 0 || boxHeight <= 0) Refuse(ERR_GEN, errc::gen::kOutOfRange, 6517);
    int32_t ox = 0, oy = 0, nw = 0, nh = 0;
    CalcBoxResize(img->resX, img->resY, boxWidth, boxHeight, force != 0, ox, oy, nw, nh);
    if (nw != img->resX || nh != img->resY) {
      ZeloImgResample(img, nw, nh);
      ReraiseLast();
    }
    PalPut(&img->pal[0][0], dc);
    ImgPut(img, dc, x + ox, y + oy);
  });
}

ZELO_API cairo_surface_t* ZELO_CALL ZeloImgToDIB(const Qimg* img) {
  return ImgExportValue("zelomain.ZeloImgToDIB", static_cast<gdi::HBITMAP>(nullptr), [&] {
    api::TraceCall([&] { return "ZeloImgToDIB (init): " + StrImg(img); });
    gdi::HBITMAP bm = nullptr;
    if (!QimgToHBitmap(CheckedImg(img), &bm)) bm = nullptr;
    api::TraceCall([&] { return "ZeloImgToDIB (done): " + Handle(bm); });
    return bm;
  });
}

ZELO_API int32_t ZELO_CALL ZeloReleaseDIB(cairo_surface_t* bitmap) {
  return ImgExportValue("zelomain.ZeloReleaseDIB", 0, [&] {
    api::TraceCall([&] { return "ZeloReleaseDIB: " + Handle(bitmap); });
    return gdi::DeleteObject(bitmap) ? 1 : 0;
  });
}

ZELO_API void* ZELO_CALL ZeloImgToDIBWin3(const Qimg* img) {
  return ImgExportValue("zelomain.ZeloImgToDIBWin3", static_cast<gdi::HGLOBAL>(nullptr), [&] {
    api::TraceCall([&] { return "ZeloImgToDIBWin3 (init): " + StrImg(img); });
    gdi::HGLOBAL dib = nullptr;
    if (!QimgToDIBWin3(CheckedImg(img), &dib)) dib = nullptr;
    api::TraceCall([&] { return "ZeloImgToDIBWin3 (done): " + StrPtr(dib); });
    return dib;
  });
}

ZELO_API ZeloBool ZELO_CALL ZeloReleaseDIBWin3(void* dib) {
  return ImgExportValue("zelomain.ZeloReleaseDIBWin3", ZeloBool(ZELO_FALSE), [&] {
    api::TraceCall([&] { return "ZeloReleaseDIBWin3: " + StrPtr(dib); });
    return gdi::GlobalFree(dib) ? ZeloBool(ZELO_TRUE) : ZeloBool(ZELO_FALSE);
  });
}

ZELO_API void ZELO_CALL ZeloDIBToImg(Qimg* img, cairo_surface_t* bitmap) {
  ImgExport("zelomain.ZeloDIBToImg", [&] {
    api::TraceCall([&] { return "ZeloDIBToImg (init): " + Handle(bitmap); });
    api::CheckImg(img);
    // A handle that is not a readable image surface leaves the image alone
    // and is reported.
    if (HBitmapToQimg(bitmap, img) == 0) {
      if (ErrNone()) Refuse(ERR_IMG, errc::img::kInvalidFormat, 6516);
    }
    api::TraceCall([&] { return "ZeloDIBToImg (done): " + StrImg(img); });
  });
}

}  // extern "C"

// Message routing of the image library, and its libtiff and libpng entry points.
#include "platform/imagelib.h"

#include <cstdarg>
#include <cstdio>
#include <functional>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo {
namespace {

ExternMsgProc g_errorProc = nullptr;
ExternMsgProc g_warningProc = nullptr;

// libtiff refuses single allocations above this (its default is 256 MiB,
// which a picture of 2 GiB in one strip would pass by its own checks anyway).
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(1) << 31;
constexpr png_alloc_size_t kPngChunkMax = 8 << 20;
constexpr png_uint_32 kPngChunkCount = 1000;

void Send(ExternMsgProc proc, const char* text) {
  if (proc != nullptr) proc(text != nullptr ? text : "");
}

int TiffMessage(ExternMsgProc proc, const char* module, const char* fmt, va_list ap) {
  char text[512];
  int n = 0;
  if (module != nullptr && *module != '\0') n = std::snprintf(text, sizeof text, "%s: ", module);
  if (n < 0 || n >= int(sizeof text)) n = 0;
  std::vsnprintf(text + n, sizeof text - size_t(n), fmt, ap);
  Send(proc, text);
  return 1;  // handled: libtiff's global handlers are not called
}

int TiffError(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
  return TiffMessage(g_errorProc, module, fmt, ap);
}

int TiffWarning(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
  return TiffMessage(g_warningProc, module, fmt, ap);
}

void PngError(png_structp png, png_const_charp text) {
  Send(g_errorProc, text);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp text) { Send(g_warningProc, text); }

// The handlers of a structure that keeps its messages in the record its
// error pointer names: nothing shared is touched.
void PngErrorKept(png_structp png, png_const_charp text) {
  auto* kept = static_cast<ImgLibPngMessages*>(png_get_error_ptr(png));
  if (kept != nullptr && !kept->failed) {
    kept->failed = true;
    try {
      kept->error = text != nullptr ? text : "";
    } catch (...) {
    }
  }
  png_longjmp(png, 1);
}

void PngWarningKept(png_structp png, png_const_charp text) {
  auto* kept = static_cast<ImgLibPngMessages*>(png_get_error_ptr(png));
  try {
    if (kept != nullptr) kept->warnings.emplace_back(text != nullptr ? text : "");
  } catch (...) {
  }
}

// The file layer's error of a step as a reason; false when there was one.
bool FileStep(const std::function<void()>& step, std::string& error) {
  ProtectedKeep(step);
  if (ErrNone()) return true;
  error = ErrText(ErrCategory(), ErrCode());
  ErrClear();
  return false;
}

}  // namespace

bool ImgLibReadFile(const char* name, std::vector<uint8_t>& bytes, size_t padding, std::string& error) {
  bytes.clear();
  const bool read = FileStep(
      [&] {
        int32_t handle = UNDEF;
        FOpen(handle, name, FM_READ);
        const int64_t size = FSize(handle);
        if (size > 0 && size <= INT32_MAX) {
          bytes.assign(size_t(size) + padding, 0);
          FRead(handle, bytes.data(), size);
        }
        FClose(handle);
      },
      error);
  if (read && bytes.empty()) error = "Empty or oversized file";
  if (!read) bytes.clear();
  return !bytes.empty();
}

bool ImgLibWriteFile(const char* name, const void* bytes, size_t count, std::string& error) {
  return FileStep(
      [&] {
        int32_t handle = UNDEF;
        FOpen(handle, name, FM_WRITE | FM_CREATE);
        FWrite(handle, bytes, int64_t(count));
        FClose(handle);
      },
      error);
}

void ExternErrorSet(ExternMsgProc proc) { g_errorProc = proc; }
void ExternWarningSet(ExternMsgProc proc) { g_warningProc = proc; }

TIFF* ImgLibTIFFOpen(const char* name, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAlloc);
  TIFF* tif = TIFFOpenExt(name, mode, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

png_structp ImgLibPngCreateRead() {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png != nullptr) {
    // Bounds on what ancillary chunks may cost: no text or profile above
    // 8 MB decompressed, no more than 1000 of them.
    png_set_chunk_malloc_max(png, kPngChunkMax);
    png_set_chunk_cache_max(png, kPngChunkCount);
  }
  return png;
}

png_structp ImgLibPngCreateWrite() {
  return png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
}

png_structp ImgLibPngCreateWriteKeeping(ImgLibPngMessages* messages) {
  return png_create_write_struct(PNG_LIBPNG_VER_STRING, messages, PngErrorKept, PngWarningKept);
}

bool ImgLibPngRun(png_structp png, PngStep step, void* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  step(png, context);
  return true;
}

}  // namespace zelo

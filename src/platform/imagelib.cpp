// Message routing of the image library, and its libtiff and libpng entry points.
#include "platform/imagelib.h"

#include <cstdarg>
#include <cstdio>

namespace zelo {
namespace {

ExternMsgProc g_errorProc = nullptr;
ExternMsgProc g_warningProc = nullptr;

// libtiff refuses single allocations above this (its default is 256 MiB,
// which a picture of 2 GiB in one strip would pass by its own checks anyway).
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(1) << 31;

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

}  // namespace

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
  return png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
}

png_structp ImgLibPngCreateWrite() {
  return png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
}

bool ImgLibPngRun(png_structp png, PngStep step, void* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  step(png, context);
  return true;
}

}  // namespace zelo

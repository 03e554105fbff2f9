// The image library: TIFF, PNG, JPEG and XPM coding on libtiff, libpng,
// libjpeg-turbo and libXpm. Nothing here prints to the terminal, exits or
// jumps over a C++ destructor: the libraries' messages go to the functions
// registered with ExternErrorSet and ExternWarningSet, and every libpng and
// libjpeg call that may jump back on an error runs in a plain frame of its own.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>

namespace zelo {

// --- messages -------------------------------------------------------------------
// Called with the library's text when its TIFF or PNG code fails or warns.
// The functions must return (they run inside the C libraries).
using ExternMsgProc = void (*)(const char* text) noexcept;
void ExternErrorSet(ExternMsgProc proc);
void ExternWarningSet(ExternMsgProc proc);

// --- files ----------------------------------------------------------------------
// The whole file through the file layer, followed by `padding` zero bytes.
// False, with the reason in `error`, when it cannot be read or is empty.
bool ImgLibReadFile(const char* name, std::vector<uint8_t>& bytes, size_t padding, std::string& error);
// Writes the bytes as the whole file through the file layer; false, with
// the reason in `error`, on failure.
bool ImgLibWriteFile(const char* name, const void* bytes, size_t count, std::string& error);

// --- TIFF -----------------------------------------------------------------------
// TIFFOpen with this library's own per-handle message handlers (a host that
// uses libtiff keeps its global ones) and a cap on single allocations.
TIFF* ImgLibTIFFOpen(const char* name, const char* mode);

// --- PNG ------------------------------------------------------------------------
// Read and write structures whose errors and warnings go to the registered
// functions; nullptr when libpng cannot make one.
png_structp ImgLibPngCreateRead();
png_structp ImgLibPngCreateWrite();
// What libpng said to a structure made for any thread: whether its error
// function ran (with the first text) and the warnings, in order.
struct ImgLibPngMessages {
  bool failed = false;
  std::string error;
  std::vector<std::string> warnings;
};
// A write structure for any thread: its messages go to *messages (no
// registered function is called).
png_structp ImgLibPngCreateWriteKeeping(ImgLibPngMessages* messages);
// Runs step(png, context) with the structure's jump buffer set. False when
// libpng reported an error, which ended the step. The step and any callback
// it reaches must hold nothing that needs destroying.
using PngStep = void (*)(png_structp png, void* context);
bool ImgLibPngRun(png_structp png, PngStep step, void* context);

// --- JPEG -----------------------------------------------------------------------
// The whole-file JPEG helpers; 0 on success, otherwise the library's message
// is in ImgLibJpegMessage(). Pixels are packed top-down rows of components
// bytes; three-component pixels blue, green, red. Colour spaces other than
// grey come out as three components (CMYK and YCCK converted).
// info_JPEG_file also gives the file's size in bytes (from the one read).
int info_JPEG_file(const char* name, int32_t* width, int32_t* height, int32_t* components, int64_t* fileSize);
// capacity: bytes the buffer holds; a picture that does not fit is refused.
int read_JPEG_file(const char* name, uint8_t* pixels, int64_t capacity, int32_t* width,
                   int32_t* height, int32_t* components);
// One read of the file for size and pixels: once the picture's size is
// known, allocate(context, width, height, components, &capacity) gives the
// buffer for its rows, or null to give up (it must not throw). Where
// atLeastWidth and atLeastHeight are above 0, the picture is decoded at 1/2,
// 1/4 or 1/8 of its size in libjpeg's scaled inverse DCT (far less work)
// when that divides both sides and leaves at least that large; the sizes
// given are the decoded ones.
using JpegAllocate = uint8_t* (*)(void* context, int32_t width, int32_t height, int32_t components,
                                  int64_t* capacity);
int load_JPEG_file(const char* name, int32_t atLeastWidth, int32_t atLeastHeight,
                   JpegAllocate allocate, void* context, int32_t* width, int32_t* height,
                   int32_t* components);
int write_JPEG_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t quality);
const char* ImgLibJpegMessage();

// --- XPM ------------------------------------------------------------------------
struct QXpmData {
  int32_t width;
  int32_t height;
  int32_t unused;     // not set by the library
  uint8_t* pixels;    // 24-bit packed top-down rows, blue, green, red
  int32_t reserved;   // 0 before every call
};
static_assert(sizeof(void*) != 4 || sizeof(QXpmData) == 20, "QXpmData layout");
// With pixels null only width and height are filled; otherwise the pixels
// (capacity: bytes the buffer holds). 0 on success.
int ReadXpm(const char* name, QXpmData* data, int64_t capacity);
int WriteXpm(const char* name, const QXpmData* data);

}  // namespace zelo

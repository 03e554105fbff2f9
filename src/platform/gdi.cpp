// Graphics device services on cairo.
#include "platform/gdi.h"

#include <cairo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "foundation/basic.h"

namespace zelo::gdi {
namespace {

bool ContextUsable(HDC dc) { return dc != nullptr && cairo_status(dc) == CAIRO_STATUS_SUCCESS; }

// A finished surface keeps its status and may still name its old bits; only
// a context made on it tells.
bool SurfaceFinished(HBITMAP bm) {
  cairo_t* probe = cairo_create(bm);
  const bool finished = cairo_status(probe) == CAIRO_STATUS_SURFACE_FINISHED;
  cairo_destroy(probe);
  return finished;
}

// Bits per pixel as the library counts them, and the bytes a pixel takes.
bool FormatDepth(cairo_format_t format, int32_t& bits, int32_t& bytes) {
  switch (format) {
    case CAIRO_FORMAT_RGB24:
      bits = 24, bytes = 4;
      return true;
    case CAIRO_FORMAT_ARGB32:
      bits = 32, bytes = 4;
      return true;
    case CAIRO_FORMAT_RGB16_565:
      bits = 16, bytes = 2;
      return true;
    case CAIRO_FORMAT_A8:
      bits = 8, bytes = 1;
      return true;
    default:
      return false;
  }
}

// The handles this layer gives out, in one table: blocks of global memory
// (with their sizes) and bitmaps. A handle is acted on only while the table
// holds it live and of the kind asked for; a released one, or one of the
// other kind, is refused without being touched.
//
// A released bitmap is finished (its pixels are freed) but its surface is
// kept a while: a handle the host still holds then names a finished
// surface, which stays in the table as released, instead of memory cairo
// gave to something else.
constexpr size_t kKeptBitmaps = 256;
enum class Kind { Global, Bitmap };
struct Entry {
  Kind kind;
  bool live;
  int64_t size;  // of a global block
};
struct HandleTable {
  std::mutex lock;
  std::unordered_map<const void*, Entry> entries;
  std::deque<HBITMAP> released;  // released bitmaps kept, oldest first
  int32_t failAfter = -1;        // global blocks still granted (-1: all)
};

HandleTable& Handles() {
  static auto* t = new HandleTable;  // never destroyed: hosts may release late
  return *t;
}

// The live entry of the kind for h, or null (lock held).
Entry* LiveEntry(HandleTable& t, const void* h, Kind kind) {
  const auto it = t.entries.find(h);
  return it != t.entries.end() && it->second.kind == kind && it->second.live ? &it->second : nullptr;
}

// 1 live bitmap of this layer, 0 a handle of this layer that is no live
// bitmap (released, or a global block), -1 one the layer never gave out.
int32_t BitmapState(HBITMAP bm) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.entries.find(bm) == t.entries.end()) return -1;
  return LiveEntry(t, bm, Kind::Bitmap) != nullptr ? 1 : 0;
}

}  // namespace

int32_t GetDeviceCaps(HDC dc, int32_t index) {
  if (!ContextUsable(dc)) return 0;
  switch (index) {
    case RASTERCAPS:
      return RC_BITBLT | RC_DI_BITMAP;  // never palette based
    case BITSPIXEL: {
      cairo_surface_t* target = cairo_get_target(dc);
      if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return 32;
      switch (cairo_image_surface_get_format(target)) {
        case CAIRO_FORMAT_RGB16_565:
          return 16;
        case CAIRO_FORMAT_A8:
          return 8;
        case CAIRO_FORMAT_A1:
          return 1;
        default:
          return 32;
      }
    }
    case LOGPIXELSY:
      return 96;
    default:
      return 0;
  }
}

void PutInfoHeader(uint8_t* p, const BITMAPINFOHEADER& h) {
  PutLE32(p, h.biSize);
  PutLE32(p + 4, uint32_t(h.biWidth));
  PutLE32(p + 8, uint32_t(h.biHeight));
  PutLE16(p + 12, h.biPlanes);
  PutLE16(p + 14, h.biBitCount);
  PutLE32(p + 16, h.biCompression);
  PutLE32(p + 20, h.biSizeImage);
  PutLE32(p + 24, uint32_t(h.biXPelsPerMeter));
  PutLE32(p + 28, uint32_t(h.biYPelsPerMeter));
  PutLE32(p + 32, h.biClrUsed);
  PutLE32(p + 36, h.biClrImportant);
}

BITMAPINFOHEADER GetInfoHeader(const uint8_t* p) {
  BITMAPINFOHEADER h;
  h.biSize = GetLE32(p);
  h.biWidth = int32_t(GetLE32(p + 4));
  h.biHeight = int32_t(GetLE32(p + 8));
  h.biPlanes = GetLE16(p + 12);
  h.biBitCount = GetLE16(p + 14);
  h.biCompression = GetLE32(p + 16);
  h.biSizeImage = GetLE32(p + 20);
  h.biXPelsPerMeter = int32_t(GetLE32(p + 24));
  h.biYPelsPerMeter = int32_t(GetLE32(p + 28));
  h.biClrUsed = GetLE32(p + 32);
  h.biClrImportant = GetLE32(p + 36);
  return h;
}

bool IsImageSurface(HBITMAP bm) {
  if (bm == nullptr) return false;
  switch (BitmapState(bm)) {
    case 1:
      return true;
    case 0:
      return false;
    default:
      break;  // the host's own: looked at below
  }
  // Every cairo surface starts with the address of its backend; image
  // surfaces share one. The handle's first word is read through the kernel,
  // so an address that is not mapped gives an error instead of a fault.
  static const void* const imageBackend = [] {
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    const void* backend = nullptr;
    if (cairo_surface_status(probe) == CAIRO_STATUS_SUCCESS)
      std::memcpy(&backend, static_cast<const void*>(probe), sizeof backend);
    cairo_surface_destroy(probe);
    return backend;
  }();
  const void* first = nullptr;
  iovec local{&first, sizeof first};
  iovec remote{static_cast<void*>(bm), sizeof first};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof first))
    return false;
  return imageBackend != nullptr && first == imageBackend;
}

int32_t GetObject(HBITMAP bm, BITMAP* out) {
  if (!IsImageSurface(bm) || out == nullptr || cairo_surface_status(bm) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(bm) != CAIRO_SURFACE_TYPE_IMAGE)
    return 0;
  int32_t bits = 0, bytes = 0;
  if (!FormatDepth(cairo_image_surface_get_format(bm), bits, bytes) || SurfaceFinished(bm))
    return 0;
  cairo_surface_flush(bm);  // pending drawing reaches the bits
  uint8_t* data = cairo_image_surface_get_data(bm);
  int32_t width = cairo_image_surface_get_width(bm);
  int32_t height = cairo_image_surface_get_height(bm);
  if (data == nullptr || width <= 0 || height <= 0) return 0;
  out->bmWidth = width;
  out->bmHeight = -height;
  out->bmWidthBytes = cairo_image_surface_get_stride(bm);
  out->bmBitsPixel = bits;
  out->bmPixelBytes = bytes;
  out->bmBits = data;
  return int32_t(sizeof(BITMAP));
}

int32_t GetDIBColorTable(HBITMAP bm, uint8_t* quads) {
  BITMAP info;
  if (GetObject(bm, &info) == 0 || info.bmBitsPixel != 8 || quads == nullptr) return 0;
  for (int i = 0; i < 256; ++i) {
    uint8_t* q = quads + kRgbQuadSize * i;
    q[0] = q[1] = q[2] = uint8_t(i);
    q[3] = 0;
  }
  return 256;
}

HBITMAP CreateDIBSection(int32_t width, int32_t height, uint8_t** bits, int32_t* stride) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    t.entries[s] = Entry{Kind::Bitmap, true, 0};
  }
  if (bits != nullptr) *bits = cairo_image_surface_get_data(s);
  if (stride != nullptr) *stride = cairo_image_surface_get_stride(s);
  return s;
}

void BitmapBitsChanged(HBITMAP bm) {
  if (bm != nullptr) cairo_surface_mark_dirty(bm);
}

bool DeleteObject(HBITMAP bm) {
  // Only a live bitmap of this layer: a second release, or a surface of the
  // host's (which the host destroys itself), is refused untouched.
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  Entry* e = LiveEntry(t, bm, Kind::Bitmap);
  if (bm == nullptr || e == nullptr) return false;
  cairo_surface_finish(bm);
  e->live = false;
  t.released.push_back(bm);
  if (t.released.size() > kKeptBitmaps) {
    HBITMAP oldest = t.released.front();
    t.released.pop_front();
    t.entries.erase(oldest);
    cairo_surface_destroy(oldest);
  }
  return true;
}

bool SetDIBitsToDevice(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height,
                       const uint8_t* bits, int32_t stride) {
  // cairo reads stride x height bytes: rows at least as long as its own.
  if (!ContextUsable(dc) || bits == nullptr || width <= 0 || height <= 0 ||
      width > kMaxBitmapSide || height > kMaxBitmapSide || stride % 4 != 0 ||
      stride < cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width))
    return false;
  // cairo only reads the rows: the surface is finished before this returns,
  // so no snapshot of the caller's memory outlives the call.
  cairo_surface_t* src = cairo_image_surface_create_for_data(
      const_cast<uint8_t*>(bits), CAIRO_FORMAT_RGB24, width, height, stride);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return false;
  }
  cairo_save(dc);
  cairo_set_operator(dc, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(dc, src, x, y);
  cairo_pattern_set_filter(cairo_get_source(dc), CAIRO_FILTER_NEAREST);
  cairo_rectangle(dc, x, y, width, height);
  cairo_fill(dc);
  cairo_restore(dc);
  cairo_surface_finish(src);
  cairo_surface_destroy(src);
  return cairo_status(dc) == CAIRO_STATUS_SUCCESS;
}

void FillRect(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
  if (!ContextUsable(dc) || width <= 0 || height <= 0) return;
  cairo_save(dc);
  cairo_set_operator(dc, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(dc, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                       ((colour >> 16) & 0xFF) / 255.0);
  cairo_rectangle(dc, x, y, width, height);
  cairo_fill(dc);
  cairo_restore(dc);
}

HGLOBAL GlobalAlloc(uint32_t /*flags: every block is fixed*/, int64_t bytes) {
  // The header of a packed bitmap counts its sizes in 32 bits.
  if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.failAfter == 0) return nullptr;
  if (t.failAfter > 0) --t.failAfter;
  void* p = std::malloc(static_cast<size_t>(bytes));
  if (p != nullptr) t.entries[p] = Entry{Kind::Global, true, bytes};
  return p;
}

void* GlobalLock(HGLOBAL h) { return GlobalSize(h) > 0 ? h : nullptr; }

bool GlobalUnlock(HGLOBAL h) { return GlobalSize(h) > 0; }

bool GlobalFree(HGLOBAL h) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  if (h == nullptr || LiveEntry(t, h, Kind::Global) == nullptr) return false;
  // The address goes back to the heap: whatever it names next is not ours.
  t.entries.erase(h);
  std::free(h);
  return true;
}

int64_t GlobalSize(HGLOBAL h) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  const Entry* e = LiveEntry(t, h, Kind::Global);
  return e == nullptr ? 0 : e->size;
}

void GlobalFailAfter(int32_t n) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  t.failAfter = n;
}

}  // namespace zelo::gdi

#include "picture.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common.h"

namespace zelo_cli {

bool ParseFitBox(const std::string& text, FitBox& box) {
  std::string s = text;
  box = FitBox{};
  if (!s.empty() && s.back() == '>') {
    box.shrinkOnly = true;
    s.pop_back();
  }
  const size_t x = s.find_first_of("xX");
  if (x == std::string::npos) return false;
  const std::string w = s.substr(0, x), h = s.substr(x + 1);
  if (w.empty() && h.empty()) return false;
  auto side = [](const std::string& t, int32_t& v) {
    return t.empty() || (ParseInt(t.c_str(), v) && v >= 1 && v <= 65535);
  };
  return side(w, box.width) && side(h, box.height);
}

bool IsFitBox(const std::string& text) {
  FitBox box;
  return ParseFitBox(text, box);
}

void FitSize(const FitBox& box, int32_t width, int32_t height, int32_t& fitWidth, int32_t& fitHeight) {
  const int64_t w = std::max(width, 1), h = std::max(height, 1), bw = box.width, bh = box.height;
  int64_t nw = w, nh = h;
  const bool fits = (bw == 0 || w <= bw) && (bh == 0 || h <= bh);
  if (!(box.shrinkOnly && fits)) {
    // The side whose ratio is the smaller one fills the box; the other
    // follows, rounded down (exact integers, no floating error).
    if (bh == 0 || (bw > 0 && bw * h < bh * w)) {
      nw = bw;
      nh = h * bw / w;
    } else {
      nh = bh;
      nw = w * bh / h;
    }
  }
  fitWidth = int32_t(std::clamp<int64_t>(nw, 1, 65535));
  fitHeight = int32_t(std::clamp<int64_t>(nh, 1, 65535));
}

bool FitPicture(Qimg* img, const FitBox& box, const uint32_t* pad) {
  int32_t w = 0, h = 0, bpp = 0;
  ZeloImgGetInfo(img, &w, &h, &bpp, nullptr, nullptr, nullptr);
  ErrorInfo e;
  ZeloGetLastError(&e);
  if (e.Result != RES_OK) return false;
  int32_t nw = w, nh = h;
  FitSize(box, w, h, nw, nh);
  if (nw != w || nh != h) {
    ZeloImgResample(img, nw, nh);
    ZeloGetLastError(&e);
    if (e.Result != RES_OK) return false;
  }
  if (pad == nullptr) return true;
  const int32_t cw = box.width > 0 ? box.width : nw, ch = box.height > 0 ? box.height : nh;
  if (cw == nw && ch == nh) return true;
  // The canvas: a picture of the box's size in the pad colour, the fitted
  // picture in its middle.
  Qimg* canvas = ZeloImgAlloc();
  if (canvas == nullptr) return false;
  ZeloImgSetPixels(canvas, cw, ch, 24, nullptr, nullptr);
  void* pixels = nullptr;
  ZeloImgGetInfo(canvas, nullptr, nullptr, nullptr, nullptr, &pixels, nullptr);
  ZeloGetLastError(&e);
  bool ok = e.Result == RES_OK && pixels != nullptr;
  if (ok) {
    const uint8_t bgr[3] = {uint8_t(*pad >> 16), uint8_t(*pad >> 8), uint8_t(*pad)};
    auto* p = static_cast<uint8_t*>(pixels);
    for (int64_t i = 0; i < int64_t(cw) * ch; ++i, p += 3) std::memcpy(p, bgr, 3);
    ZeloImgInsert(canvas, img, (cw - nw) / 2, (ch - nh) / 2);
    ZeloGetLastError(&e);
    ok = e.Result == RES_OK;
  }
  if (ok) {
    ZeloImgCopy(img, canvas);
    ZeloGetLastError(&e);
    ok = e.Result == RES_OK;
  }
  ZeloImgFree(canvas);
  return ok;
}

int ExifOrientation(const std::string& file) {
  // Only JPEG files, whatever their names (they start with a marker). The
  // EXIF block is an APP1 segment near the start, at most 64 KiB long:
  // one read of the head of the file holds it.
  std::vector<unsigned char> head(1 << 17);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return 1;
  const size_t got = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  if (got < 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return 1;
  ExifData* data = exif_data_new_from_data(head.data(), static_cast<unsigned int>(got));
  if (data == nullptr) return 1;
  int orientation = 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data != nullptr &&
      entry->size >= 2)
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
  exif_data_unref(data);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool OrientPicture(Qimg* img, int orientation) {
  if (orientation < 2 || orientation > 8) return true;
  int32_t w = 0, h = 0, bpp = 0;
  void* pixels = nullptr;
  void* palette = nullptr;
  ZeloImgGetInfo(img, &w, &h, &bpp, nullptr, &pixels, &palette);
  ErrorInfo e;
  ZeloGetLastError(&e);
  if (e.Result != RES_OK || pixels == nullptr) return false;
  const size_t bytes = size_t(bpp + 7) / 8;
  const bool turned = orientation >= 5;  // width and height change places
  const int64_t ow = turned ? h : w, oh = turned ? w : h;
  std::vector<uint8_t> out(size_t(ow) * size_t(oh) * bytes);
  uint8_t pal[768];
  std::memcpy(pal, palette, sizeof pal);
  const auto* in = static_cast<const uint8_t*>(pixels);
  for (int64_t y = 0; y < oh; ++y) {
    uint8_t* row = out.data() + size_t(y * ow) * bytes;
    for (int64_t x = 0; x < ow; ++x) {
      // Where the pixel shown at (x, y) is stored (the EXIF orientations).
      int64_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                    // mirrored
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;    // upside down
        case 4: sy = h - 1 - y; break;                    // mirrored upside down
        case 5: sx = y, sy = x; break;                    // transposed
        case 6: sx = y, sy = h - 1 - x; break;            // shown turned 90 degrees clockwise
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;    // transversed
        case 8: sx = w - 1 - y, sy = x; break;            // shown turned 90 degrees anticlockwise
      }
      std::memcpy(row + size_t(x) * bytes, in + size_t(sy * w + sx) * bytes, bytes);
    }
  }
  ZeloImgSetPixels(img, int32_t(ow), int32_t(oh), bpp, out.data(), pal);
  ZeloGetLastError(&e);
  return e.Result == RES_OK;
}

}  // namespace zelo_cli

// Unit textgen: text sprites and their placing on images.
#include "image/textgen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "foundation/trace.h"
#include "image/geometry.h"
#include "image/imgbasic.h"
#include "platform/gdi_text.h"

namespace zelo {

namespace {

// The palette entries and pixel values hold one byte: an index the host put
// out of range is taken modulo 256 everywhere, so pixels and palette agree.
uint8_t Idx(int32_t index) { return static_cast<uint8_t>(index); }

// a x b / c rounded to the nearest integer, halves away from zero.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c) {
  // Adding or subtracting half of c before the truncating division rounds halves away from zero.
  // For example, a = 12, b = 96, c = 72 gives n = 1152 and (1152 + 36) / 72 = 16. The one caller
  // passes c = 72.
  const int64_t n = a * b;
  return (n >= 0 ? n + c / 2 : n - c / 2) / c;
}

// A null text counts as empty. The length is capped at INT32_MAX so that it fits the platform's
// 32-bit character count.
int32_t TextLen(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX));
}

// The platform objects of one rendering, released on every way out.
struct TextRender {
  // Each handle stays null until its object is made, so the destructor releases only what exists.
  // oldFont and oldBitmap hold what SelectObject displaced.
  gdi::HTEXTDC dc = nullptr;
  gdi::HFONT font = nullptr;
  gdi::HFONT oldFont = nullptr;
  gdi::HMONOBITMAP bitmap = nullptr;
  gdi::HMONOBITMAP oldBitmap = nullptr;
  // The displaced objects are selected back before the font and bitmap are deleted, so neither is
  // still selected when it goes. The DC is deleted last.
  ~TextRender() {
    if (dc != nullptr) {
      if (font != nullptr) gdi::SelectObject(dc, oldFont);
      if (bitmap != nullptr) gdi::SelectObject(dc, oldBitmap);
    }
    if (font != nullptr) gdi::DeleteObject(font);
    if (bitmap != nullptr) gdi::DeleteObject(bitmap);
    if (dc != nullptr) gdi::DeleteDC(dc);
  }
};

// A new 8-bit image of width x height, every pixel backIdx.
void AllocBack(Qimg* dst, int64_t width, int64_t height, const QTextParam* p, int32_t location,
               const char* tag) {
  // The sizes come in as 64-bit sums of a sprite side and offsets. A side beyond 32 bits raises an
  // image error and leaves dst unallocated.
  if (width > INT32_MAX || height > INT32_MAX) {
    ErrRaise(ERR_IMG, errc::img::kInvalidFormat, location);
    return;
  }
  _imgalloc_(dst, static_cast<int32_t>(width), static_cast<int32_t>(height), 8, location, tag);
  ImgSetGeometry(dst, static_cast<int32_t>(width), static_cast<int32_t>(height), 8);
  // The pixel count is formed in 64 bits, so a large width x height does not wrap.
  FillBytes(Idx(p->backIdx), int64_t(dst->resX) * dst->resY, dst->pixPtr);
}

// Frees an image record of _AllocImgPtr with its pixels.
void FreeImgPtr(Qimg*& img) {
  // A null record is accepted, so callers can free without checking.
  if (img == nullptr) return;
  ImgFree(img);
  MemFree(&img);
}

}  // namespace

std::string TextParamName(const QTextParam* p) {
  // nameLen is a byte that may exceed the field, so at most kTextNameMax bytes are read. The
  // length, not a terminating zero, decides where the name ends.
  const int32_t n = std::min<int32_t>(p->nameLen, kTextNameMax);
  return std::string(p->name, static_cast<size_t>(n));
}

void TextParamSetName(QTextParam* p, const char* name) {
  // strnlen stops at kTextNameMax, so a longer name is cut to 32 bytes and then has no terminating
  // zero. Clearing the field first leaves every byte past the name zero.
  const size_t n = name == nullptr ? 0 : strnlen(name, kTextNameMax);
  std::memset(p->name, 0, sizeof p->name);
  if (n > 0) std::memcpy(p->name, name, n);
  p->nameLen = static_cast<uint8_t>(n);
}

void TextParamInit(QTextParam* p) {
  PathScope path("textgen.TextParamInit");
  CheckPtr(p);
  // Clearing the whole record first makes the fields not set below start at zero, among them extX,
  // extY, resX and resY.
  std::memset(p, 0, sizeof *p);
  TextParamSetName(p, "Arial");
  p->size = 12;
  p->style = 0;
  p->x = 1;
  p->y = 1;
  p->backIdx = 0;
  p->foreIdx = 1;
  p->shadowIdx = 2;
  p->charSet = 0;
  p->mode = TEXT_PLAIN;
  // The colours are 0xBBGGRR, as Text_SetPal unpacks them: white background, black text and grey
  // shadow, with the three indices 0, 1 and 2 kept distinct.
  p->back = 0xFFFFFF;
  p->fore = 0;
  p->shadow = 0x808080;
  p->transp = kTrue;
}

// Only the three entries named by the record are written; every other palette entry keeps its
// value. If two indices coincide, the later write wins: the shadow colour over the text colour
// over the background.
void Text_SetPal(Qimg* img, const QTextParam* p) {
  PathScope path("textgen.Text_SetPal");
  CheckPtr(img);
  CheckPtr(p);
  auto put = [&](int32_t index, int32_t color) {
    uint8_t* e = img->pal[Idx(index)];
    e[0] = static_cast<uint8_t>(color >> 16);  // blue
    e[1] = static_cast<uint8_t>(color >> 8);   // green
    e[2] = static_cast<uint8_t>(color);        // red
  };
  put(p->backIdx, p->back);
  put(p->foreIdx, p->fore);
  put(p->shadowIdx, p->shadow);
}

void CreateTextImg(Qimg* img, int32_t width, int32_t height, const QTextParam* p, const uint8_t* bits,
                   int32_t bpp) {
  Routine("textgen.CreateTextImg", [&] {
    CheckPtr(img);
    CheckPtr(p);
    // The palette is cleared before any pixels are filled. For a bpp other than 1 the call ends
    // here with no pixels written.
    _imgalloc_(img, width, height, 8, 2601, "textgen.CreateTextImg.img");
    ImgSetGeometry(img, width, height, 8);
    std::memset(img->pal, 0, sizeof img->pal);
    if (bpp != 1) return;
    CheckPtr(bits);
    // Source rows are padded to whole 4-byte words. For example, width 13 needs 2 bytes, padded to
    // 4, and width 40 needs 5 bytes, padded to 8.
    const int64_t rowBytes = ((int64_t(width) + 7) / 8 + 3) / 4 * 4;
    const uint8_t fore = Idx(p->foreIdx), back = Idx(p->backIdx);
    uint8_t* d = ImgPixels(img);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = bits + y * rowBytes;
      // Bit x sits in byte x >> 3, most significant bit first. For x = 10 that is byte 1 with mask
      // 0x80 >> 2 = 0x20. The destination is written as width contiguous bytes per row.
      for (int32_t x = 0; x < width; ++x)
        *d++ = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? fore : back;
    }
  });
}

void Text_MakeSprite(Qimg* img, const char* text, QTextParam* p) {
  Routine("textgen.Text_MakeSprite", [&] {
    CheckPtr(img);
    CheckPtr(p);
    const int32_t len = TextLen(text);
    // An empty text returns before img or the extents are touched.
    if (len == 0) return;
    TextRender r;
    r.dc = gdi::CreateTextDC();
    // From here on, every early return leaves img without pixels, and TextRender releases whatever
    // platform objects were made.
    if (r.dc == nullptr) return;
    // White text on an opaque black background makes the text's pixels the set bits of the one-bit
    // bitmap.
    gdi::SetTextColor(r.dc, gdi::kWhite);
    gdi::SetBkMode(r.dc, gdi::OPAQUE);
    gdi::SetBkColor(r.dc, gdi::kBlack);

    // Points become pixels at the DC's vertical resolution, negated so that the platform matches
    // the character height rather than the cell height. For example, 12 pt at 96 dpi gives -16.
    const int64_t pixels = -MulDiv64(p->size, gdi::GetDeviceCaps(r.dc, gdi::LOGPIXELSY), 72);
    const int32_t height = static_cast<int32_t>(std::clamp<int64_t>(pixels, -gdi::kMaxBitmapSide,
                                                                     gdi::kMaxBitmapSide));
    char* fontName = nullptr;
    _memalloc_(&fontName, kTextNameMax, 2602, MEM_BLOCK, "textgen.Text_MakeSprite.fontName");
    // The platform's face names hold 31 characters and a terminating zero.
    std::memset(fontName, 0, kTextNameMax);
    const std::string name = TextParamName(p);
    // At most 31 bytes are copied into the cleared buffer, so the face name stays zero-terminated.
    std::memcpy(fontName, name.data(), std::min<size_t>(name.size(), kTextNameMax - 1));
    r.font = gdi::CreateFont(height, 0, 0, 0, HasFlag(p->style, TEXT_BOLD) ? gdi::FW_BOLD : gdi::FW_NORMAL,
                             HasFlag(p->style, TEXT_ITALIC), HasFlag(p->style, TEXT_UNDERLINE),
                             HasFlag(p->style, TEXT_STRIKEOUT), static_cast<uint32_t>(p->charSet),
                             gdi::OUT_TT_PRECIS, gdi::CLIP_DEFAULT_PRECIS, gdi::DRAFT_QUALITY,
                             gdi::DEFAULT_PITCH | gdi::FF_DONTCARE, fontName);
    // The buffer is freed before the font is checked, so it is released on both paths.
    MemFree(&fontName);
    if (r.font == nullptr) return;
    r.oldFont = gdi::SelectObject(r.dc, r.font);

    gdi::SIZE extent{};
    if (!gdi::GetTextExtentPoint32(r.dc, text, len, &extent)) return;
    // The extents are stored before any later step can fail; TextGetExtents relies on them even
    // when no sprite is made.
    p->extX = extent.cx;
    p->extY = extent.cy;

    // Rows of whole 32-bit words.
    const int64_t width = ((int64_t(extent.cx) + 7) / 8 + 3) / 4 * 4 * 8;
    // For example, cx = 50 needs 7 bytes, padded to 8 bytes, which is 64 pixels. A width past the
    // platform's limit returns with the extents already set.
    if (width > gdi::kMaxBitmapSide) return;
    r.bitmap = gdi::CreateCompatibleBitmap(r.dc, static_cast<int32_t>(width), extent.cy);
    if (r.bitmap == nullptr) return;
    r.oldBitmap = gdi::SelectObject(r.dc, r.bitmap);
    // The black fill keeps the padding columns past cx as clear bits, which become background.
    gdi::FillRect(r.dc, gdi::RECT{0, 0, static_cast<int32_t>(width), extent.cy}, gdi::BLACK_BRUSH);
    gdi::TextOut(r.dc, 0, 0, text, len);

    gdi::BITMAP bm{};
    if (gdi::GetObject(r.bitmap, &bm) == 0) return;
    uint8_t* bmpInfoP = nullptr;
    _memalloc_(&bmpInfoP, 1064, 2603, MEM_BLOCK, "textgen.Text_MakeSprite.bmpInfoP");
    if (bm.bmBitsPixel == 1) {
      // The bitmap width is a multiple of 32 here, so the division by 8 is exact.
      const int32_t rowBytes = (bm.bmWidth / 8 + 3) / 4 * 4;
      uint8_t* bmpBitsP = nullptr;
      _memalloc_(&bmpBitsP, rowBytes * bm.bmHeight, 2604, MEM_BLOCK, "textgen.Text_MakeSprite.bmpBitsP");
      // Zeroing first means that any bytes GetBitmapBits does not fill read as background.
      std::memset(bmpBitsP, 0, size_t(rowBytes) * bm.bmHeight);
      gdi::GetBitmapBits(r.bitmap, rowBytes * bm.bmHeight, bmpBitsP);
      // CreateTextImg clears the palette, so Text_SetPal must come after it to put the three
      // colours in.
      CreateTextImg(img, bm.bmWidth, bm.bmHeight, p, bmpBitsP, 1);
      MemFree(&bmpBitsP);
      Text_SetPal(img, p);
    } else {
      // A DC that is not one bit deep is only traced, and img is left without pixels.
      TraceLine(std::to_string(bm.bmBitsPixel) + "-bit DC");
    }
    MemFree(&bmpInfoP);
  });
}

void _Text_AddShadow(Qimg* dst, Qimg* src, const QTextParam* p) {
  Routine("textgen._Text_AddShadow", [&] {
    CheckPtr(dst);
    CheckPtr(src);
    CheckPtr(p);
    // dst grows by |x| and |y|. The shadow is laid at (max(x, 0), max(y, 0)) and the text at the
    // opposite corner. For example, x = -2 and y = 3 put the shadow at (0, 3) and the text at (2,
    // 0).
    const int64_t ax = std::abs(int64_t(p->x)), ay = std::abs(int64_t(p->y));
    AllocBack(dst, ax + src->resX, ay + src->resY, p, 2605, "textgen._Text_AddShadow.imgDest");
    const int64_t ox = std::max<int64_t>(p->x, 0), oy = std::max<int64_t>(p->y, 0);
    const uint8_t fore = Idx(p->foreIdx), shade = Idx(p->shadowIdx);
    const uint8_t* s = ImgPixels(src);
    uint8_t* d = ImgPixels(dst);
    for (int64_t y = 0; y < src->resY && y + oy < dst->resY; ++y)
      for (int64_t x = 0; x < src->resX && x + ox < dst->resX; ++x)
        if (s[y * src->resX + x] == fore) d[(y + oy) * dst->resX + x + ox] = shade;
    const int32_t px = p->x < 0 ? static_cast<int32_t>(ax) : 0;
    const int32_t py = p->y < 0 ? static_cast<int32_t>(ay) : 0;
    // Keying on backIdx copies only src's non-background pixels, so the text covers the shadow
    // without erasing it.
    ImgSprite(src, dst, px, Idx(p->backIdx), py);
  });
}

void _Text_AddBorder(Qimg* dst, Qimg* src, const QTextParam* p) {
  Routine("textgen._Text_AddBorder", [&] {
    CheckPtr(dst);
    CheckPtr(src);
    CheckPtr(p);
    const int64_t a = std::abs(int64_t(p->x)), b = std::abs(int64_t(p->y));
    AllocBack(dst, src->resX + 2 * a, src->resY + 2 * b, p, 2606, "textgen._Text_AddBorder.imgDest");
    // Stamping the shape at every offset (j, i), 0 <= j <= 2a, 0 <= i <= 2b,
    // is a dilation by a (2a + 1) x (2b + 1) box: done as a horizontal then a
    // vertical pass over running counts, in time proportional to the area.
    const int64_t sw = src->resX, sh = src->resY, dw = dst->resX, dh = dst->resY;
    const uint8_t fore = Idx(p->foreIdx), shade = Idx(p->shadowIdx);
    const uint8_t* s = ImgPixels(src);
    // wide holds 0/1 flags of dw x sh. Flag (x, y) is set when any text pixel of src row y lies in
    // columns x - 2a through x.
    std::vector<uint8_t> wide(size_t(dw * sh), 0);
    for (int64_t y = 0; y < sh; ++y) {
      const uint8_t* row = s + y * sw;
      uint8_t* out = wide.data() + y * dw;
      int64_t count = 0;
      for (int64_t x = 0; x < dw; ++x) {
        if (x < sw && row[x] == fore) ++count;
        // The pixel that has just left the window of width 2a + 1 is subtracted. For example, with
        // a = 1 a text pixel at column 5 sets wide columns 5, 6 and 7.
        if (x - 2 * a - 1 >= 0 && x - 2 * a - 1 < sw && row[x - 2 * a - 1] == fore) --count;
        out[x] = count > 0;
      }
    }
    uint8_t* d = ImgPixels(dst);
    for (int64_t x = 0; x < dw; ++x) {
      int64_t count = 0;
      for (int64_t y = 0; y < dh; ++y) {
        if (y < sh && wide[size_t(y * dw + x)]) ++count;
        // The same running count works down each column over a window of 2b + 1 rows and writes
        // the shadow colour, so the outline spans the whole dilated area.
        if (y - 2 * b - 1 >= 0 && y - 2 * b - 1 < sh && wide[size_t((y - 2 * b - 1) * dw + x)]) --count;
        if (count > 0) d[y * dw + x] = shade;
      }
    }
    // The text goes in at (a, b), the centre of the box, keyed on backIdx, so only its own pixels
    // overwrite the shadow.
    ImgSprite(src, dst, static_cast<int32_t>(a), Idx(p->backIdx), static_cast<int32_t>(b));
  });
}

Qimg* _AllocImgPtr() {
  PathScope path("textgen._AllocImgPtr");
  Qimg* result = nullptr;
  // A nonzero result from _memalloc_ is a failure and yields null.
  if (_memalloc_(&result, sizeof(Qimg), 2607, MEM_BLOCK, "textgen._AllocImgPtr.result") != 0) return nullptr;
  std::memset(result, 0, sizeof(Qimg));
  return result;
}

void Text_MakeImg(Qimg* out, const char* text, QTextParam* p) {
  Routine("textgen.Text_MakeImg", [&] {
    CheckPtr(out);
    CheckPtr(p);
    // The size is reset first, so an empty or unrenderable text reports 0 x 0.
    p->resX = 0;
    p->resY = 0;
    if (TextLen(text) == 0) return;
    if (p->transp != 0) {
      // With a transparent background, backIdx becomes the smallest index that equals neither
      // foreIdx nor shadowIdx. For example, fore 0 and shadow 1 give 2. This keeps the
      // transparency key from matching text or shadow.
      p->backIdx = 0;
      while (p->backIdx == p->foreIdx || p->backIdx == p->shadowIdx) ++p->backIdx;
    }
    Qimg* sprite = _AllocImgPtr();
    Text_MakeSprite(sprite, text, p);
    // A text that could not be rendered stays empty: no shadow of nothing.
    if ((p->mode == TEXT_SHADOW || p->mode == TEXT_OUTLINE) && ImgHasPixels(sprite)) {
      Qimg* shaped = _AllocImgPtr();
      if (p->mode == TEXT_SHADOW)
        _Text_AddShadow(shaped, sprite, p);
      else
        _Text_AddBorder(shaped, sprite, p);
      // The plain sprite is freed and replaced by the shaped one.
      FreeImgPtr(sprite);
      sprite = shaped;
    }
    p->resX = sprite->resX;
    p->resY = sprite->resY;
    // The sprite's pixels go to out (a block of out's own, so that the
    // block table names out's field as its owner).
    ImgFree(out);
    if (ImgHasPixels(sprite)) {
      _imgalloc_(out, sprite->resX, sprite->resY, 8, 2608, "textgen.Text_MakeImg.out");
      MoveBytes(sprite->pixSize, out->pixPtr, sprite->pixPtr);
    }
    // A sprite that was never rendered has a zeroed palette, so Text_SetPal fills in the three
    // colours whether or not there are pixels.
    std::memcpy(out->pal, sprite->pal, sizeof out->pal);
    Text_SetPal(out, p);
    FreeImgPtr(sprite);
  });
}

void TextOutImg(Qimg* target, const char* text, int32_t x, QTextParam* p, int32_t y) {
  Routine("textgen.TextOutImg", [&] {
    CheckPtr(target);
    CheckPtr(p);
    Qimg sprite{};
    Text_MakeImg(&sprite, text, p);
    // A sprite without size or pixels has nothing to draw and is only freed.
    if (sprite.resX == 0 || sprite.resY == 0 || !ImgHasPixels(&sprite)) {
      ImgFree(&sprite);
      return;
    }
    if (p->transp == 0) {
      // Opaque mode inserts the whole rectangle, background included.
      ImgInsert(&sprite, target, x, y);
    } else {
      // On an 8-bit target the key is the sprite's background index.
      uint32_t key = Idx(p->backIdx);
      if (target->bpp != 8) {
        // Other targets get a 24-bit sprite keyed on a real colour. The background steps 0, 64,
        // 128 and so on until it differs from the text and shadow colours; for example, fore 0
        // gives 64. The caller's record keeps the changed back value.
        p->back = 0;
        while (p->back == p->fore || p->back == p->shadow) p->back += 64;
        Text_SetPal(&sprite, p);
        ImgConvBpp(&sprite, &sprite, 24);
        key = SwapRGB(static_cast<uint32_t>(p->back)) & 0xFFFFFFu;
      }
      ImgSprite(&sprite, target, x, key, y);
    }
    ImgFree(&sprite);
  });
}

// The sprite is rendered only to measure it and is freed at once. If rendering fails before
// measuring, the record's earlier extents are returned.
void TextGetExtents(const char* text, QTextParam* p, int32_t* width, int32_t* height) {
  Routine("textgen.TextGetExtents", [&] {
    CheckPtr(p);
    // An empty text measures nothing: its extent is 0 x 0, not the last one.
    if (TextLen(text) == 0) p->extX = p->extY = 0;
    Qimg* temp = _AllocImgPtr();
    Text_MakeSprite(temp, text, p);
    FreeImgPtr(temp);
    if (width != nullptr) *width = p->extX;
    if (height != nullptr) *height = p->extY;
  });
}

}  // namespace zelo

// Text rasterising on fontconfig and FreeType.
#include "platform/gdi_text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace zelo::gdi {

// Holds one opened face and its pixel metrics. ascent and descent are whole pixels taken from the
// face's size metrics in CreateFont, with descent positive below the baseline. The face is opened
// by CreateFont and closed only by DeleteObject, under the services lock.
struct Font {
  FT_Face face = nullptr;
  std::string file;
  int32_t ascent = 0;
  int32_t descent = 0;
  bool underline = false;
  bool strikeOut = false;
  bool embolden = false;  // no bold face: thicken the outlines
  bool oblique = false;   // no italic face: slant the outlines
  uint32_t charSet = ANSI_CHARSET;
};

// Rows are rowBytes apart, top row first, padded to 16 bits, and the most significant bit is the
// leftmost pixel. bits is the context's depth when the bitmap was made. SetPixel and TextOut draw
// only when it is 1.
struct MonoBitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 1;
  int32_t rowBytes = 0;
  std::vector<uint8_t> data;
};

// Starts as black text on a white, opaque background. font and bitmap are only selected, never
// owned: DeleteDC frees neither.
struct TextDC {
  uint32_t textColor = kBlack;
  uint32_t bkColor = kWhite;
  int32_t bkMode = OPAQUE;
  int32_t depth = 1;
  HFONT font = nullptr;
  HMONOBITMAP bitmap = nullptr;
};

namespace {

// Read once by CreateTextDC, so a change reaches only contexts made afterwards.
std::atomic<int32_t> gTextBitmapDepth{1};

// One FreeType library and one cache of font matches for the process;
// callers are serialised by the library's own lock, this one guards the
// tables against tests that call in directly.
struct FontServices {
  std::mutex lock;
  FT_Library library = nullptr;
  bool ready = false;
  // (name, bold, italic) -> (file, index, embolden, oblique)
  std::map<std::tuple<std::string, bool, bool>, std::tuple<std::string, int, bool, bool>> matches;
};

FontServices& Services() {
  static auto* s = new FontServices;  // never destroyed: fonts may outlive static teardown
  return *s;
}

// Call with s.lock held. If FcInit succeeds but FreeType fails, ready stays false and the next
// call tries both again.
bool EnsureReady(FontServices& s) {
  if (s.ready) return true;
  if (!FcInit()) return false;
  if (FT_Init_FreeType(&s.library) != 0) return false;
  s.ready = true;
  return true;
}

// When the library unloads, FreeType and fontconfig's configuration go back
// (fontconfig keeps its configuration otherwise). No font outlives a call,
// so nothing refers to them by then.
__attribute__((destructor)) void TextServicesDone() {
  FontServices& s = Services();
  std::lock_guard<std::mutex> guard(s.lock);
  // Nothing was initialised, so there is nothing to release.
  if (!s.ready) return;
  FT_Done_FreeType(s.library);
  s.library = nullptr;
  s.matches.clear();
  FcFini();
  s.ready = false;
}

// fontconfig's best face for the name and style, with its own substitution
// rules (a metric-compatible face for the common proprietary names).
bool MatchFace(const std::string& name, bool bold, bool italic, std::string& file, int& index,
               bool& embolden, bool& oblique) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Only outline faces are asked for, so any pixel size can be set later.
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // The configuration's rules run first, then the defaults; fontconfig needs both before
  // FcFontMatch.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* path = nullptr;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr;
  if (ok) {
    file = reinterpret_cast<const char*>(path);
    // Files holding a single face report no index, so 0 is used.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    // Synthetic bold is used only when bold was asked for and the matched face is lighter than
    // demibold. For example, a regular face (weight 80 < 180) gets thickened outlines.
    embolden = bold && weight < FC_WEIGHT_DEMIBOLD;
    // An italic or oblique face is used as it is; only an upright match gets slanted.
    oblique = italic && slant == FC_SLANT_ROMAN;
  }
  FcPatternDestroy(match);
  return ok;
}

// Converts font units to pixels by ppem / units per em. For example, 205 units at 16 ppem in a
// 2048-unit em gives 1.6, which rounds to 2.
int32_t Scale(FT_Face face, int32_t units) {
  return static_cast<int32_t>(std::lround(double(units) * face->size->metrics.y_ppem / face->units_per_EM));
}

// --- texts ------------------------------------------------------------------------

bool ValidUtf8WithHighBytes(const uint8_t* s, int32_t n) {
  // True only when the text is well-formed UTF-8 and has a byte above 0x7F. Pure ASCII gives false
  // and goes through the code page.
  bool high = false;
  for (int32_t i = 0; i < n;) {
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    high = true;
    int32_t more = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) more = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) more = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) more = 3, cp = c & 0x07;
    else return false;
    // The last continuation byte would sit at index i + more, which must be below n.
    if (i + more >= n) return false;
    for (int32_t k = 1; k <= more; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and
    // surrogates.
    if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return high;
}

// Checks nothing. It relies on ValidUtf8WithHighBytes having accepted the same bytes, since a
// cut-off sequence would be read past n.
std::u32string DecodeUtf8(const uint8_t* s, int32_t n) {
  std::u32string out;
  for (int32_t i = 0; i < n;) {
    const uint8_t c = s[i];
    int32_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    uint32_t cp = more == 0 ? c : more == 1 ? (c & 0x1F) : more == 2 ? (c & 0x0F) : (c & 0x07);
    for (int32_t k = 1; k <= more; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += more + 1;
  }
  return out;
}

// Returns iconv encoding names. ANSI, DEFAULT, SYMBOL and any unlisted set fall back to CP1252.
const char* CodePage(uint32_t charSet) {
  switch (charSet) {
    case SHIFTJIS_CHARSET: return "CP932";
    case HANGUL_CHARSET: return "CP949";
    case GB2312_CHARSET: return "GBK";
    case CHINESEBIG5_CHARSET: return "BIG5";
    case GREEK_CHARSET: return "CP1253";
    case TURKISH_CHARSET: return "CP1254";
    case HEBREW_CHARSET: return "CP1255";
    case ARABIC_CHARSET: return "CP1256";
    case BALTIC_CHARSET: return "CP1257";
    case RUSSIAN_CHARSET: return "CP1251";
    case THAI_CHARSET: return "CP874";
    case EASTEUROPE_CHARSET: return "CP1250";
    case OEM_CHARSET: return "CP437";
    default: return "CP1252";
  }
}

std::u32string DecodeText(const char* text, int32_t count, uint32_t charSet) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  if (ValidUtf8WithHighBytes(s, count)) return DecodeUtf8(s, count);
  std::u32string out;
  iconv_t cd = iconv_open("UTF-32LE", CodePage(charSet));
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    // Four output bytes per input byte, plus slack.
    std::vector<char> buf(size_t(count) * 4 + 16);
    char* in = const_cast<char*>(text);
    size_t inLeft = size_t(count);
    char* o = buf.data();
    size_t outLeft = buf.size();
    while (inLeft > 0) {
      // A successful return means all input was converted.
      if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
      // When the output is full, the loop stops and keeps what was converted. Any other error
      // skips one byte below.
      if (errno == E2BIG) break;
      // A byte the code page leaves undefined: take it as Latin-1.
      const uint32_t cp = static_cast<uint8_t>(*in);
      if (outLeft < 4) break;
      std::memcpy(o, &cp, 4);
      o += 4, outLeft -= 4, ++in, --inLeft;
    }
    iconv_close(cd);
    // Only whole 4-byte code points written so far are read back.
    const size_t chars = size_t(o - buf.data()) / 4;
    for (size_t i = 0; i < chars; ++i) {
      uint32_t cp;
      std::memcpy(&cp, buf.data() + i * 4, 4);
      out.push_back(cp);
    }
    return out;
  }
  // iconv cannot open the code page, so each byte becomes the code point of the same value.
  for (int32_t i = 0; i < count; ++i) out.push_back(s[i]);  // Latin-1
  return out;
}

// Loads the glyph of a character in the monochrome hinting the text is drawn
// with, synthetic bold and slant applied; false when the face cannot.
bool LoadGlyph(const Font& f, uint32_t cp, bool render) {
  // A character the face lacks maps to glyph 0, which still loads and advances the pen.
  FT_UInt glyph = FT_Get_Char_Index(f.face, cp);
  if (FT_Load_Glyph(f.face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return false;
  FT_GlyphSlot slot = f.face->glyph;
  // Emboldening and slanting apply only to outline glyphs; bitmap strikes load unchanged. Both
  // happen before rendering, so advances include the bold widening.
  if (f.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(slot);
  if (f.oblique && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(slot);
  // With render false only the metrics are loaded, as GetTextExtentPoint32 needs.
  if (render && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return false;
  return true;
}

// Light when the channel sum is at least 384. For example, 0x808080 sums to 384 and is light,
// while 0x7F7F7F sums to 381 and is dark.
bool Light(uint32_t color) {
  const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return r + g + b >= 3 * 128;
}

// Points outside the bitmap, and bitmaps deeper than one bit, are left alone. For example, x = 10
// touches byte 1 of the row with mask 0x80 >> 2 = 0x20.
void SetPixel(MonoBitmap& bm, int32_t x, int32_t y, bool on) {
  if (x < 0 || y < 0 || x >= bm.width || y >= bm.height || bm.bits != 1) return;
  uint8_t& byte = bm.data[size_t(y) * bm.rowBytes + size_t(x >> 3)];
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
  byte = on ? (byte | mask) : (byte & ~mask);
}

// right and bottom are excluded, and the rectangle is clipped to the bitmap. When right <= left
// the call does nothing.
void FillBits(MonoBitmap& bm, int32_t left, int32_t top, int32_t right, int32_t bottom, bool on) {
  for (int32_t y = std::max(top, 0); y < std::min(bottom, bm.height); ++y)
    for (int32_t x = std::max(left, 0); x < std::min(right, bm.width); ++x) SetPixel(bm, x, y, on);
}

}  // namespace

// --- memory context ---------------------------------------------------------------

HTEXTDC CreateTextDC() {
  // nothrow, so the result is nullptr when memory runs out.
  auto* dc = new (std::nothrow) TextDC;
  if (dc != nullptr) dc->depth = gTextBitmapDepth.load();
  return dc;
}

void DeleteDC(HTEXTDC dc) { delete dc; }

// Only LOGPIXELSY and BITSPIXEL are answered. Other indices and a null context give 0.
int32_t GetDeviceCaps(HTEXTDC dc, int32_t index) {
  if (dc == nullptr) return 0;
  if (index == LOGPIXELSY) return kScreenPixelsPerInch;
  if (index == BITSPIXEL) return dc->depth;
  return 0;
}

uint32_t SetTextColor(HTEXTDC dc, uint32_t color) {
  if (dc == nullptr) return 0;
  return std::exchange(dc->textColor, color);
}

uint32_t SetBkColor(HTEXTDC dc, uint32_t color) {
  if (dc == nullptr) return 0;
  return std::exchange(dc->bkColor, color);
}

int32_t SetBkMode(HTEXTDC dc, int32_t mode) {
  if (dc == nullptr) return 0;
  return std::exchange(dc->bkMode, mode);
}

// --- fonts -------------------------------------------------------------------------

HFONT CreateFont(int32_t height, int32_t /*width*/, int32_t /*escapement*/, int32_t /*orientation*/,
                 int32_t weight, uint32_t italic, uint32_t underline, uint32_t strikeOut,
                 uint32_t charSet, uint32_t /*outPrecision*/, uint32_t /*clipPrecision*/,
                 uint32_t /*quality*/, uint32_t /*pitchAndFamily*/, const char* faceName) {
  FontServices& s = Services();
  // The lock is held through matching and opening, since both touch the shared library and cache.
  std::lock_guard<std::mutex> guard(s.lock);
  if (!EnsureReady(s)) return nullptr;
  // A null or empty name asks fontconfig for its sans-serif face.
  const std::string name = faceName != nullptr && faceName[0] != 0 ? faceName : "sans-serif";
  // Weights from 600 up count as bold, so semibold and FW_BOLD (700) both do.
  const bool bold = weight >= 600;
  // The height is not part of the key, so one match serves every size of a name and style.
  const auto key = std::make_tuple(name, bold, italic != 0);
  auto it = s.matches.find(key);
  if (it == s.matches.end()) {
    std::string file;
    int index = 0;
    bool embolden = false, oblique = false;
    if (!MatchFace(name, bold, italic != 0, file, index, embolden, oblique)) return nullptr;
    // Only successful matches are cached; a failed name is matched again next time.
    it = s.matches.emplace(key, std::make_tuple(file, index, embolden, oblique)).first;
  }
  auto font = std::make_unique<Font>();
  font->file = std::get<0>(it->second);
  font->embolden = std::get<2>(it->second);
  font->oblique = std::get<3>(it->second);
  // If opening fails, unique_ptr frees the Font and no face needs closing.
  if (FT_New_Face(s.library, font->file.c_str(), std::get<1>(it->second), &font->face) != 0) return nullptr;
  // The Unicode charmap lets code points from DecodeText index glyphs. If it fails, the face keeps
  // its default charmap.
  FT_Select_Charmap(font->face, FT_ENCODING_UNICODE);
  // 0 becomes an em of 16 pixels.
  if (height == 0) height = -16;
  int32_t em = height < 0 ? -height : height;
  // Clamped, so a glyph is never taller than a bitmap may be.
  if (em > kMaxBitmapSide) em = kMaxBitmapSide;
  if (FT_Set_Pixel_Sizes(font->face, 0, FT_UInt(em)) != 0) {
    FT_Done_Face(font->face);
    return nullptr;
  }
  if (height > 0 && FT_IS_SCALABLE(font->face)) {
    // A cell height: choose the em size whose ascent + descent fits it.
    const double cell = double(font->face->ascender - font->face->descender) / font->face->units_per_EM;
    // For example, ascender 1854 and descender -434 in a 2048-unit em give a cell of 1.117 em. A
    // height of 20 then gives em floor(17.9) = 17. Non-scalable faces keep em = height.
    em = std::max(1, static_cast<int32_t>(std::floor(height / cell)));
    FT_Set_Pixel_Sizes(font->face, 0, FT_UInt(em));
  }
  // The metrics are 26.6 fixed point; >> 6 floors them to whole pixels.
  font->ascent = static_cast<int32_t>(font->face->size->metrics.ascender >> 6);
  font->descent = static_cast<int32_t>(-(font->face->size->metrics.descender >> 6));
  font->underline = underline != 0;
  font->strikeOut = strikeOut != 0;
  font->charSet = charSet;
  // The caller owns the font and frees it with DeleteObject.
  return font.release();
}

std::string FontFile(HFONT font) { return font != nullptr ? font->file : std::string(); }

// Closing a face touches the FreeType library, so the lock is taken as for every other face call.
bool DeleteObject(HFONT font) {
  if (font == nullptr) return false;
  std::lock_guard<std::mutex> guard(Services().lock);
  FT_Done_Face(font->face);
  delete font;
  return true;
}

// --- one-bit bitmaps ----------------------------------------------------------------

HMONOBITMAP CreateCompatibleBitmap(HTEXTDC dc, int32_t width, int32_t height) {
  if (dc == nullptr || width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
    return nullptr;
  auto* bm = new (std::nothrow) MonoBitmap;
  if (bm == nullptr) return nullptr;
  bm->width = width;
  bm->height = height;
  bm->bits = dc->depth;
  // Bits per row are rounded up to 16 and turned into bytes. For example, width 10 at one bit
  // gives 2 bytes, width 17 gives 4, and width 10 at 24 bits gives 30.
  bm->rowBytes = static_cast<int32_t>((int64_t(width) * bm->bits + 15) / 16 * 2);
  bm->data.assign(size_t(bm->rowBytes) * size_t(height), 0);
  return bm;
}

int32_t GetObject(HMONOBITMAP bm, BITMAP* out) {
  if (bm == nullptr || out == nullptr) return 0;
  out->bmWidth = bm->width;
  out->bmHeight = bm->height;
  out->bmWidthBytes = bm->rowBytes;
  out->bmBitsPixel = bm->bits;
  // Rounds up, so a one-bit bitmap reports 1.
  out->bmPixelBytes = (bm->bits + 7) / 8;
  out->bmBits = nullptr;
  return 1;
}

int32_t GetBitmapBits(HMONOBITMAP bm, int32_t count, void* bits) {
  if (bm == nullptr || bits == nullptr || count <= 0) return 0;
  // Copies no more than the bitmap holds, whatever count says.
  const size_t n = std::min(size_t(count), bm->data.size());
  std::memcpy(bits, bm->data.data(), n);
  return static_cast<int32_t>(n);
}

bool DeleteObject(HMONOBITMAP bm) {
  if (bm == nullptr) return false;
  delete bm;
  return true;
}

// The caller keeps ownership of both the new and the returned font.
HFONT SelectObject(HTEXTDC dc, HFONT font) {
  if (dc == nullptr) return nullptr;
  return std::exchange(dc->font, font);
}

HMONOBITMAP SelectObject(HTEXTDC dc, HMONOBITMAP bm) {
  if (dc == nullptr) return nullptr;
  return std::exchange(dc->bitmap, bm);
}

// --- drawing --------------------------------------------------------------------------

bool FillRect(HTEXTDC dc, const RECT& rect, int32_t stockBrush) {
  if (dc == nullptr || dc->bitmap == nullptr) return false;
  // WHITE_BRUSH sets the bits; any other brush clears them.
  FillBits(*dc->bitmap, rect.left, rect.top, rect.right, rect.bottom, stockBrush == WHITE_BRUSH);
  return true;
}

bool GetTextExtentPoint32(HTEXTDC dc, const char* text, int32_t count, SIZE* size) {
  // An empty text may be null; it measures 0 wide.
  if (dc == nullptr || dc->font == nullptr || size == nullptr || count < 0 || (text == nullptr && count > 0))
    return false;
  // FreeType loads into the face's single glyph slot, so measuring must not overlap drawing.
  std::lock_guard<std::mutex> guard(Services().lock);
  const Font& f = *dc->font;
  int64_t width = 0;
  for (char32_t cp : DecodeText(text, count, f.charSet)) {
    if (!LoadGlyph(f, cp, false)) continue;
    // Each advance is truncated to whole pixels before it is summed, just as TextOut moves its
    // pen, so the extent matches the drawn width.
    width += f.face->glyph->advance.x >> 6;
  }
  size->cx = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
  // The height is the same for every text, including an empty one.
  size->cy = f.ascent + f.descent;
  return true;
}

namespace {

// Row r (counted from the top) of a glyph bitmap. A negative pitch means
// rows stored bottom-up: `buffer` is the lowest address either way, so the
// top row is then the last in memory.
const uint8_t* GlyphRow(const FT_Bitmap& b, unsigned r) {
  const int64_t pitch = b.pitch;
  // For example, with 10 rows and pitch -2, row 0 starts at buffer + 18.
  return pitch >= 0 ? b.buffer + int64_t(r) * pitch : b.buffer + (int64_t(b.rows) - 1 - r) * -pitch;
}

}  // namespace

bool TextOut(HTEXTDC dc, int32_t x, int32_t y, const char* text, int32_t count) {
  if (dc == nullptr || dc->font == nullptr || dc->bitmap == nullptr) return false;
  SIZE extent{};
  // Also checks text and count. It takes and releases the services lock itself, so the lock below
  // is taken only afterwards: std::mutex is not recursive.
  if (!GetTextExtentPoint32(dc, text, count, &extent)) return false;
  MonoBitmap& bm = *dc->bitmap;
  // Deeper bitmaps report success with nothing drawn.
  if (bm.bits != 1) return true;  // only the one-bit text bitmaps are drawn into
  const Font& f = *dc->font;
  const bool on = Light(dc->textColor);
  // The background is filled before the glyphs, so glyph bits overwrite it.
  if (dc->bkMode == OPAQUE) FillBits(bm, x, y, x + extent.cx, y + extent.cy, Light(dc->bkColor));
  std::lock_guard<std::mutex> guard(Services().lock);
  const int32_t baseline = y + f.ascent;
  // 64-bit, so long texts cannot overflow the pen.
  int64_t pen = x;
  for (char32_t cp : DecodeText(text, count, f.charSet)) {
    if (!LoadGlyph(f, cp, true)) continue;
    const FT_GlyphSlot slot = f.face->glyph;
    const FT_Bitmap& g = slot->bitmap;
    // Only one-bit glyph bitmaps whose rows cover their width are copied. Other glyphs are not
    // drawn, but the pen still advances.
    if (g.pixel_mode == FT_PIXEL_MODE_MONO && g.buffer != nullptr &&
        std::abs(int64_t(g.pitch)) >= (int64_t(g.width) + 7) / 8) {
      for (unsigned r = 0; r < g.rows; ++r) {
        const uint8_t* row = GlyphRow(g, r);
        for (unsigned c = 0; c < g.width; ++c)
          if (row[c >> 3] & (0x80 >> (c & 7)))
            SetPixel(bm, static_cast<int32_t>(pen + slot->bitmap_left + c),
                     baseline - slot->bitmap_top + static_cast<int32_t>(r), on);
      }
    }
    pen += slot->advance.x >> 6;
  }
  // Lines across the whole text, from the face's own metrics.
  auto line = [&](int32_t center, int32_t thick) {
    thick = std::max(1, thick);
    // The line is centred on center. For example, center 20 and thickness 3 give rows 19 to 21.
    const int32_t top = center - thick / 2;
    FillBits(bm, x, top, x + extent.cx, top + thick, on);
  };
  if (f.underline) {
    const int32_t thick = Scale(f.face, f.face->underline_thickness);
    // underline_position is negative below the baseline, so subtracting it moves the line down.
    line(baseline - Scale(f.face, f.face->underline_position), thick);
  }
  if (f.strikeOut) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
    // FreeType marks an absent OS/2 table with version 0xFFFF. yStrikeoutPosition is the top of
    // the stroke above the baseline, so adding half the size gives its centre.
    if (os2 != nullptr && os2->version != 0xFFFF && os2->yStrikeoutSize > 0)
      line(baseline - Scale(f.face, os2->yStrikeoutPosition) + Scale(f.face, os2->yStrikeoutSize) / 2,
           Scale(f.face, os2->yStrikeoutSize));
    else
      line(baseline - f.ascent / 3, Scale(f.face, f.face->underline_thickness));
  }
  return true;
}

// Zero or negative depths become 1.
void SetTextBitmapDepth(int32_t bits) { gTextBitmapDepth.store(bits > 0 ? bits : 1); }

}  // namespace zelo::gdi

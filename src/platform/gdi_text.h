// Text rasterising of the graphics device services: a memory context of the
// screen's kind (96 pixels per inch, one bit per pixel), fonts found by name
// through fontconfig's substitution and drawn by FreeType without
// antialiasing, the extent of a text, and one-bit bitmaps whose bits can be
// read back.
//
// Texts are 8-bit strings. A text that is well-formed UTF-8 and holds at
// least one byte above 0x7F is read as UTF-8; any other text is read in the
// code page of the font's character set (ANSI and DEFAULT: Windows-1252, a
// superset of Latin-1; the other Windows character sets: their code pages).
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"

namespace zelo::gdi {

struct TextDC;
struct Font;
struct MonoBitmap;
using HTEXTDC = TextDC*;
using HFONT = Font*;
using HMONOBITMAP = MonoBitmap*;

struct SIZE {
  int32_t cx;
  int32_t cy;
};
struct RECT {
  int32_t left, top, right, bottom;
};

// Resolution of the screen the memory contexts are compatible with.
constexpr int32_t kScreenPixelsPerInch = 96;

enum : int32_t { FW_NORMAL = 400, FW_BOLD = 700 };
enum : uint32_t {
  ANSI_CHARSET = 0,
  DEFAULT_CHARSET = 1,
  SYMBOL_CHARSET = 2,
  SHIFTJIS_CHARSET = 128,
  HANGUL_CHARSET = 129,
  GB2312_CHARSET = 134,
  CHINESEBIG5_CHARSET = 136,
  GREEK_CHARSET = 161,
  TURKISH_CHARSET = 162,
  HEBREW_CHARSET = 177,
  ARABIC_CHARSET = 178,
  BALTIC_CHARSET = 186,
  RUSSIAN_CHARSET = 204,
  THAI_CHARSET = 222,
  EASTEUROPE_CHARSET = 238,
  OEM_CHARSET = 255,
};
enum : uint32_t { OUT_DEFAULT_PRECIS = 0, OUT_TT_PRECIS = 4 };
enum : uint32_t { CLIP_DEFAULT_PRECIS = 0 };
enum : uint32_t { DEFAULT_QUALITY = 0, DRAFT_QUALITY = 1 };
enum : uint32_t { DEFAULT_PITCH = 0, FF_DONTCARE = 0 };
enum : int32_t { TRANSPARENT = 1, OPAQUE = 2 };
enum : int32_t { WHITE_BRUSH = 0, BLACK_BRUSH = 4 };
// Colour values: red in the low byte.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

// --- memory context -------------------------------------------------------------
// nullptr when it cannot be made.
HTEXTDC CreateTextDC();
void DeleteDC(HTEXTDC dc);
// LOGPIXELSY: 96; BITSPIXEL: the depth of its compatible bitmaps; else 0.
int32_t GetDeviceCaps(HTEXTDC dc, int32_t index);
// Each returns the previous value.
uint32_t SetTextColor(HTEXTDC dc, uint32_t color);
uint32_t SetBkColor(HTEXTDC dc, uint32_t color);
int32_t SetBkMode(HTEXTDC dc, int32_t mode);

// --- fonts ----------------------------------------------------------------------------
// height < 0: the character height (em) in pixels; > 0: the cell height
// (ascent + descent); 0: 16 pixels. width, escapement, orientation, the
// precisions, quality and pitch are accepted and ignored: text is always
// drawn upright, at its natural width, without antialiasing. nullptr when
// no face can be found or opened.
HFONT CreateFont(int32_t height, int32_t width, int32_t escapement, int32_t orientation,
                 int32_t weight, uint32_t italic, uint32_t underline, uint32_t strikeOut,
                 uint32_t charSet, uint32_t outPrecision, uint32_t clipPrecision, uint32_t quality,
                 uint32_t pitchAndFamily, const char* faceName);
// The file of the face a font was found in (tests and diagnosis).
std::string FontFile(HFONT font);
bool DeleteObject(HFONT font);

// --- one-bit bitmaps ----------------------------------------------------------------------
// A bitmap of the context's depth (one bit per pixel unless a test made the
// context deeper), cleared to 0; nullptr for sizes outside 1..kMaxBitmapSide.
HMONOBITMAP CreateCompatibleBitmap(HTEXTDC dc, int32_t width, int32_t height);
// bmBits is nullptr (the bits are read with GetBitmapBits); bmWidthBytes is
// the row length GetBitmapBits uses (rows padded to 16 bits).
int32_t GetObject(HMONOBITMAP bm, BITMAP* out);
// Copies up to count bytes of the rows, top row first, most significant bit
// leftmost; returns the bytes copied.
int32_t GetBitmapBits(HMONOBITMAP bm, int32_t count, void* bits);
bool DeleteObject(HMONOBITMAP bm);

// Each returns the object selected before (nullptr at first).
HFONT SelectObject(HTEXTDC dc, HFONT font);
HMONOBITMAP SelectObject(HTEXTDC dc, HMONOBITMAP bm);

// --- drawing -------------------------------------------------------------------------------
// Fills the rectangle (right and bottom excluded) of the selected bitmap
// with a stock brush.
bool FillRect(HTEXTDC dc, const RECT& rect, int32_t stockBrush);
// Width (sum of the glyph advances) and height (ascent + descent) of the
// first count bytes of text in the selected font.
bool GetTextExtentPoint32(HTEXTDC dc, const char* text, int32_t count, SIZE* size);
// Draws the text with its cell's top-left corner at (x, y): in opaque mode
// the cell is filled with the background colour first. A pixel is set when
// its colour is light (white text gives set bits).
bool TextOut(HTEXTDC dc, int32_t x, int32_t y, const char* text, int32_t count);

// Test hook: compatible bitmaps of new contexts get this depth (1 restores
// the screen's one-bit text bitmaps).
void SetTextBitmapDepth(int32_t bits);

}  // namespace zelo::gdi

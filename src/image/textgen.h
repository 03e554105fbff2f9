// Unit textgen: a line of text drawn onto an image. The text is rasterised
// into a one-bit bitmap, turned into an 8-bit sprite whose palette holds the
// background, text and shadow colours, optionally given a drop shadow or an
// outline, and put onto the target opaque or with its background left out.
#pragma once

#include <cstdint>
#include <string>

#include "zelo/zelo.h"

namespace zelo {

enum : int32_t { TEXT_BOLD = 1, TEXT_ITALIC = 2, TEXT_UNDERLINE = 4, TEXT_STRIKEOUT = 8 };
enum : int32_t { TEXT_PLAIN = 0, TEXT_SHADOW = 1, TEXT_OUTLINE = 2 };
// The largest shadow offset or outline thickness the text exports take, in pixels.
constexpr int32_t kTextMaxOffset = 1024;
constexpr int32_t kTextNameMax = 32;

// The face name of the record (length byte clamped to the field).
std::string TextParamName(const QTextParam* p);
void TextParamSetName(QTextParam* p, const char* name);

void TextParamInit(QTextParam* p);
// The plain sprite of the text; sets extX and extY. Platform failures leave
// the image without pixels and raise nothing.
void Text_MakeSprite(Qimg* img, const char* text, QTextParam* p);
// width x height 8-bit sprite from a one-bit bitmap (rows padded to 4 bytes,
// most significant bit leftmost): set bits give foreIdx, clear ones backIdx.
void CreateTextImg(Qimg* img, int32_t width, int32_t height, const QTextParam* p, const uint8_t* bits,
                   int32_t bpp);
void _Text_AddShadow(Qimg* dst, Qimg* src, const QTextParam* p);
void _Text_AddBorder(Qimg* dst, Qimg* src, const QTextParam* p);
// A new zero-filled image record (a tracked block).
Qimg* _AllocImgPtr();
// The finished sprite (plain, shadowed or outlined) in out; sets resX, resY.
void Text_MakeImg(Qimg* out, const char* text, QTextParam* p);
// Puts the text on the target with its top-left corner at (x, y).
void TextOutImg(Qimg* target, const char* text, int32_t x, QTextParam* p, int32_t y);
void TextGetExtents(const char* text, QTextParam* p, int32_t* width, int32_t* height);
void Text_SetPal(Qimg* img, const QTextParam* p);

}  // namespace zelo

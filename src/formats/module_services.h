// The few services of single format modules that exports offer by name
// (the Bayer and TIFF helpers, AVI information chunks, the GIF switch, the
// JPEG shrink on load):
// the only way past a format's record into its module, so the exports need
// no module header.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/types.h"

namespace zelo {

// GIF: the full reading of GIF files (off by default), and the release of
// the module's cached scan (library unload; tests).
void GIFSetFull(bool on);
void GIFFreeFPosBlk_();

// Bayer: the colour-or-mono argument: 1 monochrome (8 bits), anything
// else colour.
constexpr int32_t kBayMono = 1;
// Bayer: a raw mosaic of width x height bytes from the start of any file,
// and up to size bytes of the trailer of a 512 x 384 file (returns the count
// copied).
void BayLoadCustom(const std::string& name, Qimg* img, int32_t width, int32_t order, int32_t kind,
                   int32_t height);
int32_t BayGetHdr(const std::string& name, void* buf, int32_t size);
// A mosaic in memory into the pixels of an image the caller prepared
// (width x height, 8 bits for kind kBayMono, else 24). An odd last column
// or row has no block of its own and is written black.
void BayerToImg_(const uint8_t* mosaic, uint8_t* pixels, int32_t width, int32_t order, int32_t kind,
                 int32_t height);

// TIFF: copies the value of a tag of the first directory; returns the byte
// count.
int32_t TIFGetTag(const std::string& name, int32_t tag, void* buf, int32_t size);

// AVI: the text of an information chunk of a file ("" when it has none);
// raises what opening or reading the file raised.
void AviFileCustomInfo(const std::string& name, const std::string& key, std::string& text);

// JPEG: while one lives, loading a JPEG on its thread may decode the picture
// at 1/2, 1/4 or 1/8 of its size in the inverse DCT (far less work), never
// below one and a half times width x height (both above 0, else the whole
// picture): for a caller that shrinks the picture to that size anyway.
class JPGShrinkScope {
 public:
  JPGShrinkScope(int32_t width, int32_t height);
  ~JPGShrinkScope();
  JPGShrinkScope(const JPGShrinkScope&) = delete;
  JPGShrinkScope& operator=(const JPGShrinkScope&) = delete;

 private:
  int32_t width_, height_;
};

}  // namespace zelo

// What the program does to photographs as it loads them: turning a JPEG
// upright by its EXIF orientation, and fitting pictures into a box.
#pragma once

#include <cstdint>
#include <string>

#include "zelo/zelo.h"

namespace zelo_cli {

// A box for --fit: WxH, Wx (the height follows) or xH (the width follows),
// with '>' only pictures larger than the box shrink.
struct FitBox {
  int32_t width = 0;  // 0: free
  int32_t height = 0;
  bool shrinkOnly = false;
};
bool ParseFitBox(const std::string& text, FitBox& box);
bool IsFitBox(const std::string& text);

// The size a width x height picture takes in the box, keeping its aspect
// ratio (each side at least 1).
void FitSize(const FitBox& box, int32_t width, int32_t height, int32_t& fitWidth, int32_t& fitHeight);

// Scales the picture into the box (filtered, 24 bits). With a pad colour
// (0x00BBGGRR, red in the low byte) the picture is centred on a canvas of
// the box's size filled with it (a free side takes the fitted size). The
// library's message is left for the caller; false on failure.
bool FitPicture(Qimg* img, const FitBox& box, const uint32_t* pad);

// The EXIF orientation (1 to 8) a JPEG file records; 1 for any other file
// and when it records none.
int ExifOrientation(const std::string& file);

// Turns a picture stored in an EXIF orientation (2 to 8) the way it is
// meant to be seen; 1 leaves it alone. False on failure.
bool OrientPicture(Qimg* img, int orientation);

}  // namespace zelo_cli

// Writing animated GIF files.
//
// Pictures of 8 bits keep their palette (a conversion to 8 bits has already
// chosen one for the whole animation: it becomes the file's colour table,
// and a picture with another palette gets a table of its own). Pictures of
// more bits are reduced by the palette optimiser picture by picture; the
// first picture's palette is the file's table, and a later picture uses it
// too when it shows that picture almost as well as its own palette would
// (then no table of its own is stored), else its own.
//
// What did not change since the picture before is left transparent and the
// picture cropped to the rectangle that changed, so that still areas cost
// almost nothing. Delays are in hundredths of a second from the rate, the
// rounding error carried from picture to picture so that the whole lasts
// what it should; a picture due less than 2 hundredths after the one before
// (rates above 50 per second) is left out, since players stretch shorter
// delays to a tenth of a second. The animation loops forever unless asked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zelo/zelo.h"

namespace zelo {

struct GifWriteSettings {
  double rate = 10;  // pictures per second
  int32_t loops = 0;  // 0: forever; n: played n + 1 times; -1: once, no loop block
  int32_t dither = 0;  // for pictures of more than 8 bits: 0 none, 1 lite, 2 heavy
};

class GifAnimWriter {
 public:
  GifAnimWriter();
  ~GifAnimWriter();
  GifAnimWriter(const GifAnimWriter&) = delete;
  GifAnimWriter& operator=(const GifAnimWriter&) = delete;

  // Prepares the output; the file is created with the first picture.
  bool Create(const std::string& name, const GifWriteSettings& settings, std::string& error);
  // A picture of 8, 24 or 32 bits; every picture takes the first one's size.
  bool AddPicture(const Qimg& img, std::string& error);
  // Writes the last picture and the trailer and closes the file.
  bool Finish(std::string& error);
  // Pictures given and pictures stored (fewer at rates above 50 per second).
  int64_t Given() const { return given_; }
  int64_t Stored() const { return stored_; }
  // True once the file exists on disk.
  bool Started() const { return created_; }

 private:
  struct Pending;
  bool Open(int32_t width, int32_t height, const uint8_t* pal, int32_t colours, std::string& error);
  bool WritePending(int32_t delay, std::string& error);
  bool Put(const void* data, size_t size, std::string& error);

  std::string name_;
  GifWriteSettings s_;
  std::FILE* file_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  uint8_t global_[256][3] = {};  // blue, green, red
  int32_t globalColours_ = 0;
  std::vector<uint8_t> shown_;   // the screen as a viewer shows it: blue, green, red
  std::vector<int16_t> nearest_;  // colour cell -> entry of the file's table (-1 unknown)
  std::unique_ptr<Pending> pending_;
  int64_t given_ = 0, stored_ = 0;
  int64_t pendingStart_ = 0;  // hundredths of a second
  bool failed_ = false;
  bool created_ = false;
};

// GIF's variable-length-code LZW of `n` indices of `bits` (2..8) bits, as
// sub-blocks (without the leading code size byte and the terminator).
std::vector<uint8_t> GifEncodeLZW(const uint8_t* indices, size_t n, int bits);

}  // namespace zelo

// A read-only still format made for the registry's test, written the way a
// new format module is: its routines and its record in one file. A TOY file
// is the text "TOY W H" and a line end, then W x H pixels of red, green and
// blue bytes, top row first.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/format.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace zelo {
namespace {

constexpr int32_t kToyId = 99;
constexpr int32_t kLoc = 99000;

struct ToyFile {
  int32_t width = 0, height = 0;
  std::string bytes;  // the whole file
  size_t pixels = 0;  // where the pixels start
};

// Reads the file and checks its header against its size; raises (7, 2) for
// anything that is not a whole TOY file.
ToyFile ToyRead(const std::string& name) {
  ToyFile t;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) ErrRaise(ERR_FILE, 1, kLoc + 1);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) t.bytes.append(buf, n);
  std::fclose(f);
  int consumed = 0;
  if (std::sscanf(t.bytes.c_str(), "TOY %d %d\n%n", &t.width, &t.height, &consumed) != 2 || consumed == 0 ||
      !ImgGeometryValid(t.width, t.height, 24) ||
      t.bytes.size() - size_t(consumed) != size_t(t.width) * size_t(t.height) * 3)
    ErrRaise(ERR_IMG, 2, kLoc + 2);
  t.pixels = size_t(consumed);
  return t;
}

void ToyInfo(const std::string& name, QffInfo* info) {
  const ToyFile t = ToyRead(name);
  SetStillInfo(info, int64_t(t.bytes.size()), t.width, t.height, 3, 24, "", kTrue);
}

void ToyLoad(const std::string& name, Qimg* img) {
  const ToyFile t = ToyRead(name);
  _imgalloc_(img, t.width, t.height, 24, kLoc + 3, "FF_TOY.ToyLoad.img");
  const auto* s = reinterpret_cast<const uint8_t*>(t.bytes.data() + t.pixels);
  uint8_t* d = ImgPixels(img);
  for (int64_t i = 0; i < int64_t(t.width) * t.height; ++i, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
}

constexpr QffRow kToyRow = {kToyId, FFC_STILL | FFC_PICTURES, ".toy", "TOY", "Toy picture", "TOY, Toy picture"};

}  // namespace

extern const QffFormat kFormatToy;
const QffFormat kFormatToy = {.id = kToyId, .read = &kToyRow, .info = ToyInfo, .load = ToyLoad};

}  // namespace zelo

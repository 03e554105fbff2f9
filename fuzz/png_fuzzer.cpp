// Fuzz target of the PNG reader (and its writer, on what it reads).
#include "formats/ff_png.h"
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The writer's level comes from the input's last byte.
  zelo::PNGLevel(size > 0 ? data[size - 1] % 10 : 6);
  zelo::fuzz::RunReader(data, size, ".png", zelo::PNGInfo, zelo::PNGLoad, zelo::PNGSave);
  return 0;
}

// Fuzz target of the JPEG reader (its writer is lossy: no round trip).
#include "formats/ff_jpg.h"
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelo::fuzz::RunReader(data, size, ".jpg", zelo::JPGInfo, zelo::JPGLoad, nullptr);
  return 0;
}

// Fuzz target of the XPM reader (and its writer, on what it reads).
#include "formats/ff_xpm.h"
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelo::fuzz::RunReader(data, size, ".xpm", zelo::XPMInfo, zelo::XPMLoad, zelo::XPMSave);
  return 0;
}

// libXpm 3.5.12 leaks on some of its own error paths (the strings of a
// colour line it gives up on, buffers of a broken pixel row); the library
// cannot reach those blocks to free them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libXpm.so\n"; }

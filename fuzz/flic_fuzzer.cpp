// Fuzzes the FLIC reader. The input is a FLIC file: it is opened, its frames
// decoded in sequence, then by jumps (back to the first, to the last, one
// beyond), and its information taken. Whatever the file holds, every step
// ends with success or an error, and nothing stays allocated or open.
#include <cstdint>
#include <string>

#include "api/library.h"
#include "fuzz_common.h"
#include "formats/ff_flc.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace {

using namespace zelo;
using fuzz::Succeeds;

// Frames decoded per input at most.
constexpr int32_t kFrameBudget = 64;

void Read(QFlcFile* ff) {
  Qimg img{};
  for (int32_t f = 0; f < kFrameBudget; ++f)
    if (!Succeeds([&] { FLCLoad(ff, &img, 0, 1); })) break;
  const int32_t last = ff->frameCount < kFrameBudget ? ff->frameCount : kFrameBudget;
  Succeeds([&] { FLCLoad(ff, &img, 1, 0); });
  Succeeds([&] { FLCLoad(ff, &img, last, 1); });
  Succeeds([&] { FLCLoad(ff, &img, ff->frameCount + 1, 0); });
  if (MemIsTracked(&img.pixPtr)) ImgFree(&img);
}

}  // namespace

ZELO_FUZZ_LIBRARY_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunFileReader<QFlcFile>(data, size, fuzz::InputName(".flc"), FLCOpen, Read, FLCClose, FLCInfo);
}

// Fuzzes the Ogg Vorbis reader. The input is an Ogg file: it is opened, its
// sound read in pieces, then by seeks (into the middle, to the last frame,
// past the end, back to the start), and its information taken. Whatever the
// file holds, every step ends with success or an error, and nothing stays
// allocated or open.
#include <cstdint>
#include <string>

#include "api/library.h"
#include "fuzz_common.h"
#include "formats/ff_ogg.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "sound/sndbasic.h"

namespace {

using namespace zelo;
using fuzz::Check;
using fuzz::Succeeds;

// Sample frames decoded per input at most.
constexpr int32_t kSampleBudget = 1 << 18;

void Read(QOggFile* of) {
  Qsnd snd{};
  while (of->position < kSampleBudget) {
    if (!Succeeds([&] { OggLoad(of, &snd, of->position, 1, 4096); }) || snd.samples <= 0) break;
    Check(snd.format.blockAlign == of->pcmFormat.blockAlign, "sound delivered in another format");
  }
  const int32_t total = of->totalSamples;
  Succeeds([&] { OggLoad(of, &snd, total / 2 + 1, 0, 1000); });
  Succeeds([&] { OggLoad(of, &snd, total > 0 ? total - 1 : 0, 0, 1000); });
  Succeeds([&] { OggLoad(of, &snd, total + 5000, 0, 1000); });
  Succeeds([&] { OggLoad(of, &snd, 0, 1, 1000); });
  if (MemIsTracked(&snd.SndData)) SndFree(snd);
}

}  // namespace

ZELO_FUZZ_LIBRARY_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunFileReader<QOggFile>(data, size, fuzz::InputName(".ogg"), OggOpen, Read, OggClose, OggInfo);
}

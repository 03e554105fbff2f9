// Fuzzes the MPEG reader. The input is an MPEG file (program stream,
// elementary video or MPEG audio): its information is taken, it is opened,
// its pictures read in order and by seeks (back to the start, into the
// middle, past the end), its sound read in pieces and from other positions.
// Whatever the file holds, every step ends with success or an error, and
// nothing stays allocated or open.
#include <cstdint>
#include <string>

#include "api/library.h"
#include "formats/ff_mpg.h"
#include "formats/ffbasic.h"
#include "fuzz_common.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"

namespace {

using namespace zelo;
using fuzz::Check;
using fuzz::Succeeds;

// Work per input at most.
constexpr int32_t kFrameBudget = 64;
constexpr int32_t kSampleBudget = 1 << 18;

void Read(QMpgFile* mf) {
  Qimg img{};
  for (int32_t n = 1; n <= mf->frameCount && n <= kFrameBudget; ++n) {
    if (!Succeeds([&] { MpgImgLoad(mf, &img, 0, 1); })) break;
    Check(img.bpp == 24 && img.resX == mf->width && img.resY == mf->height, "picture of another geometry");
  }
  const int32_t frames = mf->frameCount;
  Succeeds([&] { MpgImgLoad(mf, &img, frames / 2 + 1, 0); });
  Succeeds([&] { MpgImgLoad(mf, &img, 1, 0); });
  Succeeds([&] { MpgImgLoad(mf, &img, frames, 0); });
  Succeeds([&] { MpgImgLoad(mf, &img, frames + 1, 0); });
  if (MemIsTracked(&img.pixPtr)) ImgFree(&img);

  Qsnd snd{};
  while (mf->audioOpen && mf->sndPos < kSampleBudget) {
    if (!Succeeds([&] { MpgSndLoad(mf, &snd, mf->sndPos, 1, 4096); }) || snd.samples <= 0) break;
    Check(snd.format.blockAlign == mf->bytesPerFrame, "sound delivered in another format");
  }
  Succeeds([&] { MpgSndLoad(mf, &snd, 1000, 0, 1000); });
  Succeeds([&] { MpgSndLoad(mf, &snd, mf->sndPos + 5000, 0, 1000); });
  Succeeds([&] { MpgSndLoad(mf, &snd, 0, 0, 100); });
  if (MemIsTracked(&snd.SndData)) SndFree(snd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LibraryInit();
  FFSetMpeg2(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunFileReader<QMpgFile>(
      data, size, fuzz::InputName(".mpg"), [](QMpgFile* mf, const std::string& name) { MpgOpen(mf, name, 0); }, Read, MpgClose,
      MpgInfo);
}

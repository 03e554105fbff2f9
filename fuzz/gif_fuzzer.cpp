// Fuzzes the GIF reader. The input is a GIF file: its first frame is loaded
// as a still picture; then it is opened for animation (a full scan), every
// frame decoded in order, some reached directly and composed again, and the
// handle closed; it is opened again (from the module's cached scan, which
// must agree with the scan), and its information taken both ways. Whatever
// the file holds, every step ends with success or an error, a decoded
// canvas is the logical screen at 8 bits, and nothing stays allocated or
// open once the cached scan is released.
#include <cstdint>
#include <cstdio>
#include <string>

#include "api/library.h"
#include "formats/ff_gif.h"
#include "fuzz_common.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace {

using namespace zelo;
using fuzz::Check;
using fuzz::Succeeds;

// Canvases above this size are scanned but not decoded, to keep pace.
constexpr int64_t kMaxFuzzPixels = 4 << 20;
// Frames decoded in order at most.
constexpr int32_t kFrameBudget = 256;

volatile uint32_t g_sink = 0;

void CheckCanvas(const QGifFile& gf, const Qimg& img) {
  Check(img.pixPtr != nullptr && MemIsTracked(&img.pixPtr), "pixels of a decoded canvas");
  Check(img.resX == gf.resX && img.resY == gf.resY && img.bpp == 8 && img.bytesPP == 1 &&
            img.pixSize == img.resX * img.resY,
        "a canvas is the logical screen at 8 bits");
  // Both ends of the block, for the sanitizers (reading all of every canvas
  // would cost more than decoding it).
  const uint8_t* p = ImgPixels(&img);
  g_sink = uint32_t(p[0]) + p[img.pixSize - 1];
}

void ReleaseImg(Qimg& img) {
  if (MemFind(&img.pixPtr, 3) != UNDEF)
    ImgFree(&img);
  else
    img = Qimg{};
}

void Animate(QGifFile* gf) {
  if (int64_t(gf->resX) * gf->resY > kMaxFuzzPixels) return;
  Qimg img{};
  for (int32_t n = 0; n < gf->frames && n < kFrameBudget; ++n) {
    const int32_t before = gf->curFrame;
    if (Succeeds([&] { GIFLoad(gf, &img, 0, 1); }))
      CheckCanvas(*gf, img);
    else
      Check(gf->curFrame == before, "a failed frame leaves the frame counter");
  }
  const int32_t f = gf->frames;
  for (int32_t n : {f, f / 2 + 1, 1, f, 2}) {
    if (n < 1 || n > f) continue;
    if (Succeeds([&] { GIFLoad(gf, &img, n, 0); })) {
      CheckCanvas(*gf, img);
      Check(gf->curFrame == n, "the frame asked for is the frame decoded");
    }
  }
  // Beyond the last frame.
  Check(!Succeeds([&] { GIFLoad(gf, &img, f + 1, 0); }), "a frame beyond the file is refused");
  ReleaseImg(img);
}

}  // namespace

ZELO_FUZZ_LIBRARY_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& name = fuzz::InputName(".gif");
  fuzz::WriteInput(name, data, size);
  GIFFreeFPosBlk_();
  const int32_t blocks = MemCount(), files = FCount();

  // The first frame as a still picture.
  QffInfo first;
  const bool firstOk = Succeeds([&] { GIFInfo(name, &first, 0); });
  if (!firstOk || int64_t(first.media.width) * first.media.height <= kMaxFuzzPixels) {
    Qimg img{};
    if (Succeeds([&] { GIFImgLoad(name, &img); })) {
      Check(img.bpp == 8 && img.resX == first.media.width && img.resY == first.media.height,
            "the still picture is the logical screen");
      ReleaseImg(img);
    } else {
      Check(img.pixPtr == nullptr, "no pixels after a failed load");
    }
    Check(MemCount() == blocks && FCount() == files, "the still picture leaves nothing behind");
  }

  // The animation, then again from the cached scan.
  int32_t frames = -1;
  for (int pass = 0; pass < 2; ++pass) {
    QGifFile gf{};
    if (Succeeds([&] { GIFOpen(&gf, name, false); })) {
      Check(gf.frames >= 0 && gf.frames <= kGifMaxFrames, "frame count");
      if (pass == 1) Check(gf.frames == frames, "the cached scan agrees with the scan");
      frames = gf.frames;
      if (pass == 0) Animate(&gf);
      Check(Succeeds([&] { GIFClose(&gf); }), "closing a file opened for reading failed");
    } else {
      Check(pass == 0 || frames < 0, "a file scanned once opens again");
    }
  }
  QffInfo all;
  if (Succeeds([&] { GIFInfo(name, &all, 1); }))
    Check(frames < 0 || all.media.frames == frames, "information counts the frames of the scan");

  GIFFreeFPosBlk_();
  Check(MemCount() == blocks, "tracked blocks left over");
  Check(FCount() == files, "files left open");
  std::remove(name.c_str());
  return 0;
}

// Writes a movie of a given size through the AVI module (uncompressed 24-bit
// pictures and 16-bit stereo sound after every picture), then reads it back
// through the module: frame count, chosen pictures against what was
// written, and the whole sound. Run by bench/avi_large.sh with "module".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/avicodecs.h"
#include "formats/ff_avi.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"

using namespace zelo;
using Clock = std::chrono::steady_clock;

namespace {

// Each picture is 1280 by 720 at 3 bytes a pixel, so 1280*3*720 = 2764800 bytes, the size checked
// against img.pixSize at 100.
constexpr int32_t W = 1280, H = 720;
constexpr int kRate = 25, kSampleRate = 48000, kAlign = 4;
// There are 48000 / 25 = 1920 sample frames of sound per picture, and each is kAlign = 4 bytes
// (two 16-bit channels), so each picture carries 7680 bytes of sound.
constexpr int kSamplesPerFrame = kSampleRate / kRate;

// Picture n: every row a different shade, the frame number in the first pixels.
void Picture(int64_t n, uint8_t* pixels) {
  const int64_t row = int64_t(W) * 3;
  for (int32_t y = 0; y < H; ++y) std::memset(pixels + row * y, int((y + n) & 0xFF), size_t(row));
  // The frame number goes into the first 8 bytes, lowest byte first, because the row shade (y + n)
  // & 0xFF repeats every 256 frames; for example, frames 44 and 300 have the same rows and differ
  // only here.
  for (int i = 0; i < 8; ++i) pixels[i] = uint8_t(n >> (8 * i));
}

// pos is a byte offset in the whole sound stream: n is the picture whose 7680-byte block holds it
// and k is the offset inside that block. For example, pos 7681 gives n = 1, k = 1 and byte 8.
// Writer (79) and reader (113) both call it, so they agree.
uint8_t SoundByte(int64_t pos) {
  const int64_t n = pos / (kSamplesPerFrame * kAlign), k = pos % (kSamplesPerFrame * kAlign);
  return uint8_t(n * 7 + k);
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

bool Ok(const char* what) {
  // Reads the module's error state after a ProtectedKeep call; on error it prints the category and
  // code under the given step name.
  if (ErrNone()) return true;
  std::fprintf(stderr, "%s failed: (%d, %d)\n", what, ErrCategory(), ErrCode());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: avi_large_module file gibibytes\n");
    return 2;
  }
  const std::string name = argv[1];
  // The size is given in gibibytes and may be fractional; for example, "1.5" gives 1610612736
  // bytes.
  const int64_t target = int64_t(std::atof(argv[2]) * double(int64_t(1) << 30));
  const int64_t frameBytes = int64_t(W) * 3 * H;
  // Each frame is budgeted as its picture, its sound and 32 more bytes. The +1 means at least one
  // frame is written. For example, for 1 GiB: 1073741824 / 2772512 = 387, so 388 frames.
  const int64_t frames = target / (frameBytes + kSamplesPerFrame * kAlign + 32) + 1;

  QAviCodec dib{};
  // The "DIB " codec record is filled and handed to AviUseVC before AviCreate runs.
  AviCodecRecord(&dib, MakeFourCC("DIB "));
  AviUseVC(&dib);
  auto af = std::make_unique<QAviFile>();
  Qimg img{};
  Qsnd snd{};
  auto t0 = Clock::now();
  // The whole write runs inside one ProtectedKeep, and the error state is checked only afterwards
  // at 84, so any failure in the loop is reported once as "writing".
  ProtectedKeep([&] {
    _imgalloc_(&img, W, H, 24, 1, "bench.img");
    WaveFormatPCM(snd.format, kSampleRate, 2, 16);
    _sndalloc_(snd, kSamplesPerFrame * kAlign, 2, "bench.snd");
    // The sound block is sized for 7680 bytes, and samples is set to one picture's 1920 sample
    // frames, so each AviSndSave at 80 writes exactly that much.
    snd.samples = kSamplesPerFrame;
    AviCreate(af.get(), name, 1, kRate);
    for (int64_t n = 0; n < frames; ++n) {
      Picture(n, ImgPixels(&img));
      AviImgSave(af.get(), &img);
      // The byte offset continues across pictures (n * 7680 + i), so the reader can check the
      // sound without knowing where the chunks were split.
      for (int i = 0; i < kSamplesPerFrame * kAlign; ++i) snd.SndData[i] = SoundByte(n * kSamplesPerFrame * kAlign + i);
      AviSndSave(af.get(), &snd);
    }
    AviClose(af.get());
  });
  if (!Ok("writing")) return 1;
  const double writeTime = Seconds(t0);
  // The GiB figure counts pictures and sound but not the 32 bytes per frame; the MiB/s rate counts
  // picture bytes only.
  std::printf("written: %lld frames, %.2f GiB in %.1f s (%.0f MiB/s)\n", (long long)frames,
              double(frames * (frameBytes + kSamplesPerFrame * kAlign)) / double(1 << 30), writeTime,
              double(frames * frameBytes) / double(1 << 20) / writeTime);

  int bad = 0;
  auto t1 = Clock::now();
  // The same QAviFile object is reused, now opened for reading the file just closed.
  ProtectedKeep([&] { AviOpen(af.get(), name); });
  if (!Ok("opening")) return 1;
  std::printf("read back: %d frames (opened in %.3f s)\n", af->frameCount, Seconds(t1));
  if (af->frameCount != frames) ++bad;
  std::vector<uint8_t> want(static_cast<size_t>(frameBytes));
  for (int64_t n : {int64_t(0), int64_t(1), frames / 3, frames / 2, frames - 2, frames - 1}) {
    // Asks for number n + 1 and compares it with picture n built at 99.
    ProtectedKeep([&] { AviImgLoad(af.get(), &img, int32_t(n + 1), 2); });
    Picture(n, want.data());
    // The check fails on an error, on a picture size other than 2764800 bytes, or on any differing
    // byte.
    if (!Ok("loading a picture") || img.pixSize != frameBytes || std::memcmp(img.pixPtr, want.data(), want.size()) != 0) {
      std::printf("picture %lld differs\n", (long long)n);
      ++bad;
    }
  }
  int64_t samples = 0;
  for (bool more = true; more;) {
    // Asks for sound starting at sample frame `samples`; the last argument is 48000 * 4.
    ProtectedKeep([&] { AviSndLoad(af.get(), &snd, int32_t(samples), 1, kSampleRate * 4); });
    // An error or an empty answer ends the reading; ErrClear drops that error so it does not reach
    // the later calls.
    if (!ErrNone() || snd.samples == 0) {
      ErrClear();
      break;
    }
    // snd.samples counts 4-byte sample frames, so this compares samples * 4 bytes. The first
    // mismatch stops both loops, through `more`.
    for (int64_t i = 0; i < int64_t(snd.samples) * kAlign; ++i) {
      if (snd.SndData[i] != SoundByte(samples * kAlign + i)) {
        std::printf("sound differs at byte %lld\n", (long long)(samples * kAlign + i));
        ++bad;
        more = false;
        break;
      }
    }
    // The count is advanced even after a mismatch, so the total at 122 includes the block that
    // differed.
    samples += snd.samples;
  }
  std::printf("sound: %lld sample frames of %lld\n", (long long)samples, (long long)(frames * kSamplesPerFrame));
  if (samples != frames * kSamplesPerFrame) ++bad;
  ProtectedKeep([&] { AviClose(af.get()); });
  ImgFree(&img);
  SndFree(snd);
  std::printf("%s\n", bad ? "FAILED" : "ok");
  return bad ? 1 : 0;
}

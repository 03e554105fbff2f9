// MPEG-1 encoding with sound: 300 pictures of 640 x 480 at 25 frames per
// second with 12 s of 44100 Hz stereo sound, written as a program stream
// through the MPEG module (movie interface: pictures, sound, multiplexing at
// close) and by the ffmpeg command line with the same settings (mpeg1video
// at 1152 kbit/s, two B-frames, groups of 15, layer II at 160 kbit/s, one
// thread), timed in the same run; the best of a few rounds of each, and the
// ratio. The pictures are 30 frames moving over a photograph, used ten times
// (ffmpeg loops the same raw file).
// usage: mpeg_bench [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/library.h"
#include "conversion/uni.h"
#include "formats/ff_mpg.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "run_program.h"
#include "timing.h"
#include "sound/sndbasic.h"

using namespace zelo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t W = 640, H = 480, kDistinct = 30, kFrames = 300, kRate = 25, kSampleRate = 44100;
constexpr int32_t kSamplesPerPicture = kSampleRate / kRate;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

bool EncodeWithModule(const std::string& out, const std::vector<Qimg>& pictures, const std::vector<int16_t>& sound) {
  Qmvi mvi{};
  ProtectedKeep([&] {
    MviCreate(&mvi, out, kRate, 1, kFrames);
    Qsnd snd{};
    WaveFormatPCM(snd.format, kSampleRate, 2, 16);
    _sndalloc_(snd, kSamplesPerPicture * 4, 1, "bench.snd");
    for (int32_t n = 0; n < kFrames; ++n) {
      MviImgSave(&mvi, const_cast<Qimg*>(&pictures[size_t(n % kDistinct)]));
      std::memcpy(snd.SndData, sound.data() + size_t(n) * kSamplesPerPicture * 2, size_t(kSamplesPerPicture) * 4);
      snd.samples = kSamplesPerPicture;
      MviSndSave(&mvi, &snd);
    }
    SndFree(snd);
    MviClose(&mvi);
  });
  if (!ErrNone()) {
    std::fprintf(stderr, "module failed: (%d, %d)\n", ErrCategory(), ErrCode());
    ErrClear();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  LibraryInit();
  char tmpl[] = "/tmp/zelo-mpeg-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string raw = dir + "/frames.bgr", pcm = dir + "/sound.s16";
  const std::string photo = bench::FirstPhoto(ZELO_PHOTOS);
  if (photo.empty()) {
    std::fprintf(stderr, "no photograph in %s\n", ZELO_PHOTOS);
    return 1;
  }
  // 30 pictures moving over the photograph.
  if (!bench::RunProgram({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", photo, "-vf",
                          "scale=1280:-2,crop=640:480:10*n:5*n,format=bgr24", "-frames:v",
                          std::to_string(kDistinct), "-f", "rawvideo", raw})) {
    std::fprintf(stderr, "ffmpeg cannot make the pictures\n");
    return 1;
  }
  std::vector<Qimg> pictures(kDistinct);
  {
    FILE* f = std::fopen(raw.c_str(), "rb");
    for (Qimg& p : pictures) {
      _imgalloc_(&p, W, H, 24, 1, "bench.picture");
      if (f == nullptr || std::fread(p.pixPtr, 1, size_t(p.pixSize), f) != size_t(p.pixSize)) return 1;
    }
    std::fclose(f);
  }
  std::vector<int16_t> sound(size_t(kFrames) * kSamplesPerPicture * 2);
  for (size_t i = 0; i < sound.size() / 2; ++i) {
    sound[2 * i] = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / kSampleRate));
    sound[2 * i + 1] = int16_t(9000 * std::sin(2 * M_PI * 660 * double(i) / kSampleRate));
  }
  if (FILE* f = std::fopen(pcm.c_str(), "wb")) {
    std::fwrite(sound.data(), 2, sound.size(), f);
    std::fclose(f);
  }
  const std::vector<std::string> ffmpeg = {
      "ffmpeg", "-v", "error", "-y", "-threads", "1", "-stream_loop", "9", "-f", "rawvideo", "-pix_fmt", "bgr24",
      "-s", "640x480", "-r", "25", "-i", raw, "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", pcm,
      "-frames:v", "300", "-c:v", "mpeg1video", "-b:v", "1152000", "-bf", "2", "-g", "15", "-c:a", "mp2", "-b:a",
      "160k", "-threads", "1", "-filter_threads", "1", "-f", "mpeg", dir + "/ffmpeg.mpg"};
  double best[2] = {1e9, 1e9};
  std::printf("load average at start: %.2f\n", bench::LoadAverage());
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    if (!EncodeWithModule(dir + "/zelo.mpg", pictures, sound)) return 1;
    best[0] = std::min(best[0], Seconds(t));
    t = Clock::now();
    if (!bench::RunProgram(ffmpeg)) {
      std::fprintf(stderr, "ffmpeg failed\n");
      return 1;
    }
    best[1] = std::min(best[1], Seconds(t));
  }
  struct stat a {}, b {};
  stat((dir + "/zelo.mpg").c_str(), &a);
  stat((dir + "/ffmpeg.mpg").c_str(), &b);
  std::printf("MPEG-1 + layer II, %d x %d, %d frames, 12 s stereo sound; best of %d rounds; load average now %.2f\n", W,
              H, kFrames, rounds, bench::LoadAverage());
  std::printf("%-28s %9s %9s %11s\n", "", "seconds", "frames/s", "bytes");
  std::printf("%-28s %9.3f %9.1f %11lld\n", "zelo (MPEG module)", best[0], kFrames / best[0], (long long)a.st_size);
  std::printf("%-28s %9.3f %9.1f %11lld\n", "ffmpeg -threads 1", best[1], kFrames / best[1], (long long)b.st_size);
  std::printf("ratio zelo / ffmpeg time: %.2f\n", best[0] / best[1]);
  for (Qimg& p : pictures) ImgFree(&p);
  std::filesystem::remove_all(dir);
  return 0;
}

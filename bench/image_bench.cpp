// Image operations against ImageMagick and libvips doing the comparable jobs
// on the same 1920x1080 photograph, measured in one run and in one process:
// the picture is handed to every library as pixels in memory, so no file is
// decoded or written while timing. Best of several runs each; the peers use
// their default threads (both use the two cores here), ZELO one thread. On a
// shared machine the wall times of a one-thread job suffer most from other
// work, so ZELO's thread CPU time is shown beside them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/library.h"
#include "image/geometry.h"
#include "image/imgbasic.h"
#include "image/impress.h"
#include "image/palopt.h"
#include "peers/peers.h"
#include "platform/ui.h"
#include "run_program.h"
#include "timing.h"

extern char** environ;

namespace peers {

// Returns the smallest wall time in milliseconds over the runs; with no runs it returns 1e30.
double BestMs(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

#ifndef ZELO_BENCH_MAGICK
// Without ZELO_BENCH_MAGICK, loading reports false and every timing returns -1; main turns these
// into "-" cells via ifIm and Cell.
bool MagickLoad(const uint8_t*, int, int) { return false; }
double MagickSample(int, int, int) { return -1; }
double MagickScale(int, int, int) { return -1; }
double MagickConvolve(const double*, int) { return -1; }
double MagickQuantize(int, int) { return -1; }
void MagickUnload() {}
#endif
#ifndef ZELO_BENCH_VIPS
// Without ZELO_BENCH_VIPS, libvips answers the same way: false to load, -1 for each timing.
bool VipsLoad(const uint8_t*, int, int) { return false; }
double VipsResize(double, double, bool, int) { return -1; }
double VipsShrink(double, double, int) { return -1; }
double VipsConvolve(const double*, double, int) { return -1; }
void VipsUnload() {}
#endif

}  // namespace peers

namespace {

using namespace zelo;
using peers::BestMs;
using bench::Timing;
// BestTiming returns a Timing whose wall and cpu fields main reads separately.
constexpr auto BestOf = bench::BestTiming;

constexpr int kW = 1920, kH = 1080;

// Scales the photograph to kW x kH packed BGR bytes with ffmpeg.
bool PreparePicture(const std::string& photo, const std::string& raw) {
  // bgr24 rawvideo writes exactly kW*kH*3 packed blue-green-red bytes with no header, which 614
  // reads straight into the 24-bit picture.
  const std::vector<std::string> args = {"ffmpeg", "-y", "-v", "error", "-i", photo, "-vf",
                                         "scale=" + std::to_string(kW) + ":" + std::to_string(kH) + ":flags=bicubic",
                                         "-pix_fmt", "bgr24", "-f", "rawvideo", raw};
  return bench::RunProgram(args);
}

// One table line: ZELO's timing and each peer's name and milliseconds, where -1 means no result.
struct Row {
  std::string op;
  Timing ours;
  std::string imName;
  double im;
  std::string vipsName;
  double vips;
};

// A negative time prints "-"; otherwise two decimals, so 3.456 becomes "3.46".
std::string Cell(double ms) {
  char b[32];
  if (ms < 0) return "-";
  std::snprintf(b, sizeof b, "%.2f", ms);
  return b;
}

// The peer's time over ours, one decimal: 12.0 against 4.0 gives "3.0x". A missing peer (-1) gives
// "-".
std::string Ratio(double peer, double ours) {
  char b[32];
  if (peer < 0) return "-";
  std::snprintf(b, sizeof b, "%.1fx", peer / ours);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  LibraryInit();
  // The handler ignores every message box, so the library's messages never stop the run.
  ui::SetMessageBoxHandler([](const std::string&, const std::string&, ui::Icon) {});
  // Defaults to 9 runs; any argument below 1 becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

  // The photographs sit beside the repository; ZELO_PHOTOS names another folder.
  const char* photos = std::getenv("ZELO_PHOTOS");
  // The environment variable wins over the folder fixed at build time.
  const std::string photo = std::string(photos != nullptr ? photos : ZELO_PHOTOS) + "/coffee.png";
  const std::string raw = (std::filesystem::temp_directory_path() / "zelo-bench-1080p.bgr").string();
  if (!PreparePicture(photo, raw)) {
    std::fprintf(stderr, "cannot scale %s with ffmpeg (set ZELO_PHOTOS)\n", photo.c_str());
    return 1;
  }
  Qimg src{};
  _imgalloc_(&src, kW, kH, 24, 1, "bench.src");
  {
    std::ifstream in(raw, std::ios::binary);
    // Reads pixSize bytes of the raw file into the picture's pixels.
    in.read(static_cast<char*>(src.pixPtr), src.pixSize);
  }
  // The raw file is deleted once read, so only the copy in memory remains.
  std::filesystem::remove(raw);
  const auto* pixels = static_cast<const uint8_t*>(src.pixPtr);
  // Every peer gets the same pixel block. A false result turns that peer's columns into "-"
  // through ifIm and ifVips.
  const bool im = peers::MagickLoad(pixels, kW, kH);
  const bool vips = peers::VipsLoad(pixels, kW, kH);
  auto ifIm = [&](double t) { return im ? t : -1; };
  auto ifVips = [&](double t) { return vips ? t : -1; };

  Qimg dst{};
  std::vector<Row> rows;
  struct SizeCase {
    const char* name;
    int w, h;
    bool shrink;
  };
  // The factors are 1920/960 = 2, 1920/519 ≈ 3.7 and 3840/1920 = 2 upward.
  const SizeCase sizes[] = {{"shrink 2", 960, 540, true}, {"shrink 3.7", 519, 292, true}, {"enlarge 2", 3840, 2160, false}};
  for (const auto& s : sizes) {
    // hs and vs are the output sizes over the input's. For "shrink 3.7", hs = 519/1920 ≈ 0.270,
    // and VipsShrink at 642 takes the inverse, ≈ 3.70.
    const double hs = double(s.w) / kW, vs = double(s.h) / kH;
    // ImgResize is set against the peers' nearest-pixel sampling.
    rows.push_back({std::string("resize ") + s.name, BestOf(runs, [&] { ImgResize(&src, &dst, s.w, s.h); }),
                    "SampleImage", ifIm(peers::MagickSample(s.w, s.h, runs)), "resize nearest",
                    ifVips(peers::VipsResize(hs, vs, true, runs))});
  }
  for (const auto& s : sizes) {
    const double hs = double(s.w) / kW, vs = double(s.h) / kH;
    // ImgResample is set against ScaleImage, and for libvips against box shrinking when reducing
    // and linear resizing when enlarging.
    rows.push_back({std::string("resample ") + s.name, BestOf(runs, [&] { ImgResample(&src, &dst, s.w, s.h); }),
                    "ScaleImage", ifIm(peers::MagickScale(s.w, s.h, runs)),
                    s.shrink ? "shrink (box)" : "resize linear",
                    ifVips(s.shrink ? peers::VipsShrink(1 / hs, 1 / vs, runs) : peers::VipsResize(hs, vs, false, runs))});
  }
  struct Filter {
    const char* name;
    void (*op)(Qimg*, Qimg*);
    double kernel[9];
    double scale;
  };
  // Each scale is the sum of its kernel's weights: 8×1+8 = 16, 8−4×1 = 4 and 16−4×1−4×2 = 4. Only
  // the libvips call receives it.
  const Filter filters[] = {{"soften 3x3", ImgSoften, {1, 1, 1, 1, 8, 1, 1, 1, 1}, 16},
                            {"sharpen 3x3", ImgSharpen, {0, -1, 0, -1, 8, -1, 0, -1, 0}, 4},
                            {"edge 3x3", ImgEdgeEnhance, {-1, -2, -1, -2, 16, -2, -1, -2, -1}, 4}};
  for (const auto& f : filters)
    rows.push_back({f.name, BestOf(runs, [&] { f.op(&src, &dst); }), "ConvolveImage",
                    ifIm(peers::MagickConvolve(f.kernel, runs)), "conv integer",
                    ifVips(peers::VipsConvolve(f.kernel, f.scale, runs))});
  const char* names[] = {"palette 256 plain", "palette 256 lite dither", "palette 256 heavy dither"};
  const char* imNames[] = {"QuantizeImage no dither", "QuantizeImage Riemersma", "QuantizeImage Floyd-Steinberg"};
  const int imDither[] = {0, 1, 2};
  // The three modes 0, 1 and 2 go to ConvTo8bit and to the matching ImageMagick dither; libvips
  // has no entry here.
  for (int mode = 0; mode < 3; ++mode)
    rows.push_back({names[mode], BestOf(runs, [&] { ConvTo8bit(&src, &dst, mode); }), imNames[mode],
                    ifIm(peers::MagickQuantize(imDither[mode], runs)), "", -1});

  // The parts of one reduction: histogram (with the work block cleared),
  // split and palette, and each mapper.
  PalInit();
  const double tCount = BestOf(runs, [&] {
    // The counts are cleared in every run, so each histogram starts empty.
    PalClearVars();
    PalCountColors(&src);
  }).cpu;
  // Reduction time is the best CPU time of clear + count + reduce, minus the best count-only time.
  const double tReduce = BestOf(runs, [&] {
    PalClearVars();
    PalCountColors(&src);
    PalReduce(256);
  }).cpu - tCount;
  double tMap[3];
  // Each mapper is timed after the reduction runs above and before PalDone.
  for (int mode = 0; mode < 3; ++mode) tMap[mode] = BestOf(runs, [&] { PalRemap(&src, &dst, mode); }).cpu;
  PalDone();
  double load[3] = {};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    // A short read marks the first load average as -1; if the file is missing it stays 0.
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }

  std::printf("ZELO image operations on a %dx%d photograph (coffee.png scaled), best of %d runs\n", kW, kH,
              runs);
  std::printf("all in one process, pictures in memory; load average %.2f; ratio = peer wall time / ZELO "
              "wall time\n\n",
              load[0]);
  std::printf("%-25s %8s %8s | %-30s %8s %7s | %-14s %8s %7s\n", "operation", "ZELO ms", "(cpu)",
              "ImageMagick 6", "ms", "ratio", "libvips", "ms", "ratio");
  for (const auto& r : rows)
    std::printf("%-25s %8.2f %8.2f | %-30s %8s %7s | %-14s %8s %7s\n", r.op.c_str(), r.ours.wall, r.ours.cpu,
                r.imName.c_str(), Cell(r.im).c_str(), Ratio(r.im, r.ours.wall).c_str(), r.vipsName.c_str(),
                Cell(r.vips).c_str(), Ratio(r.vips, r.ours.wall).c_str());
  std::printf("\npalette parts (cpu): histogram %.2f ms, split + palette %.2f ms, map plain %.2f / lite %.2f "
              "/ heavy %.2f ms\n",
              tCount, tReduce, tMap[0], tMap[1], tMap[2]);
  // The peers are unloaded before the pictures are freed.
  peers::MagickUnload();
  peers::VipsUnload();
  ImgFree(&src);
  ImgFree(&dst);
  return 0;
}

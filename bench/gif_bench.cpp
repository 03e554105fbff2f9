// Decoding every frame of a large GIF animation (300 frames of 640x480 made
// by ffmpeg's palettegen and paletteuse from a shared photograph, panned
// across) with this library, with FFmpeg's GIF decoder (libavformat and
// libavcodec in this process) and with ImageMagick (`convert -coalesce`, a
// process of its own), in frames per second, measured in the same run. Every
// decoder composes each frame on the whole screen. Also: opening the same
// unchanged animation again, which must not scan it again.
//
// usage: gif_bench [runs]   (the animation is made once in /tmp)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "api/library.h"
#include "formats/ff_gif.h"
#include "timing.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "run_program.h"

namespace {

using namespace zelo;

const char* const kAnim = "/tmp/zelo-bench-anim-640x480x300.gif";
constexpr int kFrames = 300;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// This thread's CPU time plus that of the programs waited for.
double CpuMs() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  const double children = (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
                          (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
  return bench::ThreadCpuMs() + children;
}

using bench::RunProgram;

bool MakeAnimation() {
  if (std::filesystem::exists(kAnim)) return true;
  const std::string photo = std::string(ZELO_PHOTOS) + "/astronaut.png";
  // 12 s at 25 frames per second, the photograph scaled up and panned.
  const std::string filter =
      "scale=1280:960,crop=640:480:'min(t*50,640)':'min(t*35,480)',fps=25,"
      "split[a][b];[a]palettegen[p];[b][p]paletteuse";
  return RunProgram({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-t", "12", "-i", photo, "-vf", filter, "-frames:v",
              std::to_string(kFrames), kAnim});
}

// ImageMagick's default resource policy here (256 MiB of memory, 1 GiB of
// disk) cannot hold 300 coalesced frames; a policy of its own lifts it.
void MagickPolicy() {
  const std::string dir = "/tmp/zelo-bench-im-policy";
  std::filesystem::create_directories(dir);
  if (FILE* f = std::fopen((dir + "/policy.xml").c_str(), "w")) {
    std::fputs(
        "<policymap>\n"
        "  <policy domain=\"resource\" name=\"memory\" value=\"4GiB\"/>\n"
        "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
        "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
        "  <policy domain=\"resource\" name=\"disk\" value=\"8GiB\"/>\n"
        "</policymap>\n",
        f);
    std::fclose(f);
  }
  setenv("MAGICK_CONFIGURE_PATH", dir.c_str(), 1);
}

// ZELO: open (scan), every frame in order, close. Returns frames decoded.
int ZeloDecodeAll() {
  QGifFile gf{};
  Qimg img{};
  int n = 0;
  ProtectedKeep([&] {
    GIFOpen(&gf, kAnim, false);
    for (; n < gf.frames; ++n) GIFLoadNext(&gf, &img);
    GIFClose(&gf);
  });
  if (!ErrNone()) std::fprintf(stderr, "zelo: %s\n", ErrText(ErrCategory(), ErrCode()).c_str());
  ErrClear();
  ImgFree(&img);
  return n;
}

// FFmpeg's demuxer and decoder, every frame received.
int FfmpegDecodeAll() {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, kAnim, nullptr, nullptr) != 0) return -1;
  avformat_find_stream_info(fmt, nullptr);
  const AVStream* st = fmt->streams[0];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, st->codecpar);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int n = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) ++n;
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (avcodec_send_packet(ctx, pkt) == 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return n;
}

struct Result {
  double wall = 1e30, cpu = 1e30;
  int frames = 0;
};

Result Best(int runs, const std::function<int()>& fn) {
  Result r;
  for (int i = 0; i < runs; ++i) {
    const double c0 = CpuMs(), t0 = NowMs();
    r.frames = fn();
    r.wall = std::min(r.wall, NowMs() - t0);
    r.cpu = std::min(r.cpu, CpuMs() - c0);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  LibraryInit();
  av_log_set_level(AV_LOG_QUIET);
  if (!MakeAnimation()) {
    std::fprintf(stderr, "cannot make %s with ffmpeg\n", kAnim);
    return 1;
  }
  std::printf("animation: %s, %lld bytes\n", kAnim, (long long)std::filesystem::file_size(kAnim));

  // The first open scans the file; later opens of the unchanged file take
  // the cached scan.
  GIFFreeFPosBlk_();
  auto openClose = [] {
    QGifFile gf{};
    ProtectedKeep([&] {
      GIFOpen(&gf, kAnim, false);
      GIFClose(&gf);
    });
    ErrClear();
    return gf.frames;
  };
  const double s0 = NowMs();
  const int scanned = openClose();
  const double scanMs = NowMs() - s0;
  const Result reopen = Best(runs * 5, openClose);

  const Result zelo = Best(runs, ZeloDecodeAll);
  const Result ff = Best(runs, FfmpegDecodeAll);
  MagickPolicy();
  const Result im = Best(runs, [] {
    return RunProgram({"convert", kAnim, "-coalesce", "null:"}) ? kFrames : -1;
  });

  // On a shared machine wall times suffer from other work; CPU times (of
  // this thread, or of the peer's process and its threads) are shown beside.
  auto fps = [](const Result& r) { return r.frames > 0 ? r.frames / (r.wall / 1000.0) : 0.0; };
  std::printf("\nopen with scan: %.2f ms (%d frames); open again (cached): %.3f ms\n\n", scanMs, scanned,
              reopen.wall);
  std::printf("%-34s %6s %9s %9s %9s %9s %9s\n", "decoder (best of runs)", "frames", "wall ms", "frames/s",
              "CPU ms", "wall x", "CPU x");
  auto row = [&](const char* name, const Result& r) {
    std::printf("%-34s %6d %9.1f %9.1f %9.1f %8.2fx %8.2fx\n", name, r.frames, r.wall, fps(r), r.cpu,
                r.frames > 0 ? r.wall / zelo.wall : 0.0, r.frames > 0 ? r.cpu / zelo.cpu : 0.0);
  };
  row("ZELO", zelo);
  row("FFmpeg gif decoder (in process)", ff);
  row("ImageMagick convert -coalesce", im);
  std::printf("(x: the peer's time over ZELO's)\n");
  GIFFreeFPosBlk_();
  return 0;
}

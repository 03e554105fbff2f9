// The media reader and writer against the ffmpeg command line, timed in the
// same run (best of a few rounds each, and the ratios):
//  - reading a 1080p H.264 file end to end (every picture delivered as
//    24-bit rows) against `ffmpeg -i f.mp4 -f null -` and against ffmpeg
//    delivering the same 24-bit rows (`-pix_fmt bgr24 -f null -`);
//  - writing MP4 (libx264, its default quality, yuv420p) from 24-bit
//    pictures in memory against ffmpeg encoding the same pictures from a
//    raw file with the same encoder settings;
//  - memory: the most resident while reading a movie and one four times as
//    long (flat when the second is close to the first).
// The pictures move over a photograph (ffmpeg's zoompan).
// usage: media_bench [rounds] [seconds of movie]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/avmedia.h"
#include "run_program.h"
#include "timing.h"

using Clock = std::chrono::steady_clock;
using namespace zelo;

namespace {

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// The most resident memory of this process in kB since the last reset.
long PeakResident() {
  long kb = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
  }
  return kb;
}

void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

bool MakeMovie(const std::string& photo, const std::string& out, int seconds) {
  return bench::RunProgram({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", photo, "-vf",
                            "scale=3840:-2,zoompan=z='1.2+0.1*sin(on/40)':x='iw/4+on*2':y='ih/4':d=1:s=1920x1080:fps=25",
                            "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "fast", "-bf", "3",
                            "-pix_fmt", "yuv420p", out});
}

// Every picture of the file; the pictures read, or -1.
int64_t ReadAll(const std::string& file) {
  av::MediaReader r;
  av::OpenFailure failure;
  std::string error;
  if (!r.Open(file, failure, error)) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
    return -1;
  }
  for (int64_t n = 0; n < r.Info().frames; ++n) {
    av::MediaReader::Picture p;
    if (!r.ReadPicture(n, p, error)) {
      std::fprintf(stderr, "%s: picture %lld: %s\n", file.c_str(), (long long)n, error.c_str());
      return -1;
    }
  }
  return r.Info().frames;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  char tmpl[] = "/tmp/zelo-media-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string photo = bench::FirstPhoto(ZELO_PHOTOS);
  const std::string movie = dir + "/movie.mp4", longer = dir + "/longer.mp4";
  if (photo.empty() || !MakeMovie(photo, movie, seconds) || !MakeMovie(photo, longer, 4 * seconds)) {
    std::fprintf(stderr, "cannot make the movies (photographs in %s, ffmpeg with libx264)\n", ZELO_PHOTOS);
    return 1;
  }
  std::printf("load average at start: %.2f\n", bench::LoadAverage());

  // Reading.
  double read[3] = {1e9, 1e9, 1e9};
  int64_t frames = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    frames = ReadAll(movie);
    if (frames < 0) return 1;
    read[0] = std::min(read[0], Seconds(t));
    t = Clock::now();
    if (!bench::RunProgram({"ffmpeg", "-v", "error", "-i", movie, "-f", "null", "-"})) return 1;
    read[1] = std::min(read[1], Seconds(t));
    t = Clock::now();
    if (!bench::RunProgram({"ffmpeg", "-v", "error", "-i", movie, "-pix_fmt", "bgr24", "-f", "null", "-"})) return 1;
    read[2] = std::min(read[2], Seconds(t));
  }
  std::printf("\nreading 1920 x 1080 H.264, %lld frames; best of %d rounds\n", (long long)frames, rounds);
  std::printf("%-44s %9s %9s\n", "", "seconds", "frames/s");
  std::printf("%-44s %9.3f %9.1f\n", "zelo (24-bit rows)", read[0], frames / read[0]);
  std::printf("%-44s %9.3f %9.1f\n", "ffmpeg -f null", read[1], frames / read[1]);
  std::printf("%-44s %9.3f %9.1f\n", "ffmpeg -pix_fmt bgr24 -f null", read[2], frames / read[2]);
  std::printf("speed zelo / ffmpeg -f null: %.2f; / ffmpeg to 24-bit rows: %.2f\n", read[1] / read[0],
              read[2] / read[0]);

  // Writing: the first 100 pictures as 24-bit rows, in memory for zelo, in a
  // raw file for ffmpeg.
  const std::string raw = dir + "/frames.bgr";
  if (!bench::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", movie, "-frames:v", "100", "-pix_fmt", "bgr24", "-f",
                          "rawvideo", raw}))
    return 1;
  const size_t size = size_t(1920) * 1080 * 3;
  std::vector<uint8_t> pictures(std::filesystem::file_size(raw));
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    if (std::fread(pictures.data(), 1, pictures.size(), f) != pictures.size()) return 1;
    std::fclose(f);
  }
  const int count = int(pictures.size() / size);
  double write[2] = {1e9, 1e9};
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    av::MediaWriter w;
    av::WriterSettings s;
    s.muxer = "mp4";
    s.videoEncoder = "libx264";
    std::string error;
    if (!w.Create(dir + "/zelo.mp4", s, error)) return 1;
    for (int n = 0; n < count; ++n)
      if (!w.AddPicture(pictures.data() + size * size_t(n), 1920, 1080, 1920 * 3, error)) return 1;
    if (!w.Finish(error)) return 1;
    write[0] = std::min(write[0], Seconds(t));
    t = Clock::now();
    if (!bench::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "1920x1080",
                            "-r", "25", "-i", raw, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                            dir + "/ffmpeg.mp4"}))
      return 1;
    write[1] = std::min(write[1], Seconds(t));
  }
  std::printf("\nwriting MP4 (libx264, default quality) from %d pictures of 1920 x 1080; best of %d rounds\n", count,
              rounds);
  std::printf("%-44s %9.3f %9.1f %11lld\n", "zelo (MP4 writer)", write[0], count / write[0],
              (long long)std::filesystem::file_size(dir + "/zelo.mp4"));
  std::printf("%-44s %9.3f %9.1f %11lld\n", "ffmpeg (raw 24-bit input)", write[1], count / write[1],
              (long long)std::filesystem::file_size(dir + "/ffmpeg.mp4"));
  std::printf("speed zelo / ffmpeg: %.2f\n", write[1] / write[0]);

  // Memory: the most resident while reading a movie and one four times as long.
  pictures.clear();
  pictures.shrink_to_fit();
  ResetPeak();
  if (ReadAll(movie) < 0) return 1;
  const long shortPeak = PeakResident();
  ResetPeak();
  if (ReadAll(longer) < 0) return 1;
  const long longPeak = PeakResident();
  std::printf("\nmost resident memory: %ld kB reading %d s, %ld kB reading %d s (ratio %.2f); load average now %.2f\n",
              shortPeak, seconds, longPeak, 4 * seconds, double(longPeak) / double(shortPeak), bench::LoadAverage());
  std::filesystem::remove_all(dir);
  return 0;
}

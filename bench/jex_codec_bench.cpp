// JEX FAST, BEST and BEST with prediction against the lossless video coders
// of libavcodec (ffv1, ffvhuff, huffyuv, utvideo, png), on one core, on the
// same frame sequences: synthetic (testsrc2), screen-like and a pan and zoom
// over a photograph, at 640x480 and 1280x720.
//
//   jex_codec_bench [--frames N] [--repeat N] [--data DIR] [--only NAME] [--photo FILE]
//                   [--peers 0] [--threads N]
//
// Frames are cut into strips and coded the way JEX movies are written: key
// frame every 25 frames, skips against the previous frame's coder input,
// prediction per strip, a strip that does not compress stored raw. Every JEX
// frame is checked to decode exactly. Times are the best of --repeat runs;
// the pixel format conversion of the peers is not timed. Times are the
// processor time of the benchmark's one thread; the threaded column (JEX,
// --threads, default the cores) is the wall time of coding the frames on
// that many threads at once, and needs a quiet machine to mean anything.
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "api/library.h"
#include "formats/jex_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
  int frames = 60;
  int repeat = 2;
  std::string data = "bench-data";
  std::string only;
  bool peers = true;
  // Photograph for the pan and zoom sequence; --photo replaces it.
  std::string photo = std::string(ZELO_PHOTOS) + "/astronaut.png";
};

// One test clip of W*H pixels, three bytes each, so FrameBytes is both the record size of the
// cached raw files and the size of one JEX input frame.
struct Sequence {
  std::string name;
  int W = 0, H = 0;
  std::vector<Bytes> frames;  // bgr24, rows top first
  size_t FrameBytes() const { return size_t(W) * H * 3; }
  // Example: 640x480 is 921600 bytes a frame, so 60 frames are 55.3 MB; every MB/s figure divides
  // this by the best seconds.
  double RawMB() const { return double(FrameBytes()) * frames.size() / 1e6; }
};

// Threads for the threaded JEX column. --threads replaces it. RunJex and PrintTable only use it
// above 1, so a count of 1, or a hardware_concurrency of 0, leaves the column out.
int g_threads = int(std::thread::hardware_concurrency());

struct Result {
  std::string coder;
  // Printed as a percentage, so 0.25 shows as 25.0%.
  double sizeShare = 0;  // compressed / raw
  double encMBs = 0, decMBs = 0;
  double encThreadedMBs = 0;  // JEX: wall time with g_threads threads
  // Cleared when a decode fails or differs from the source, when threaded streams differ, or for
  // peers when packet or frame counts are wrong; printed as FAILED.
  bool ok = true;
};

// Processor time of this thread: the machine may be shared, and every coder
// here runs on the calling thread.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Best time of `repeat` runs of work.
double BestOf(int repeat, const std::function<void()>& work) {
  // Starts above any real time so the first run always replaces it; main clamps --repeat to at
  // least 1 so the loop runs.
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    const double t0 = ThreadSeconds();
    work();
    best = std::min(best, ThreadSeconds() - t0);
  }
  return best;
}

// --- content ------------------------------------------------------------------

bool ReadRaw(const std::string& path, Sequence& seq, int frames) {
  // Needs exactly `frames` whole frames; a missing or short file returns false, and callers then
  // clear the partial frames so main reports the sequence as empty.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (int f = 0; f < frames; ++f) {
    Bytes b(seq.FrameBytes());
    if (!in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()))) return false;
    seq.frames.push_back(std::move(b));
  }
  return true;
}

bool Ffmpeg(const std::string& args, const std::string& out) {
  // The output path is single quoted for the shell; only an exit status of 0 counts as success,
  // and the raw bgr24 output is what ReadRaw reads.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args +
                    " -pix_fmt bgr24 -f rawvideo '" + out + "'";
  return std::system(cmd.c_str()) == 0;
}

Sequence Synthetic(const Options& o, int W, int H) {
  Sequence s{"synthetic", W, H, {}};
  std::string path = o.data + "/testsrc2_" + std::to_string(W) + "x" + std::to_string(H) + ".bgr";
  // The file is generated only when missing, so a cached file made with fewer frames than a later
  // --frames fails ReadRaw and yields an empty sequence.
  if (!std::filesystem::exists(path))
    Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(W) + "x" + std::to_string(H) +
               ":rate=30 -frames:v " + std::to_string(o.frames),
           path);
  // Ffmpeg's result is not checked here; a failed run shows up as a missing or short file.
  if (!ReadRaw(path, s, o.frames)) s.frames.clear();
  return s;
}

Sequence Photographic(const Options& o, int W, int H) {
  Sequence s{"photo", W, H, {}};
  std::string path = o.data + "/photo_" + std::to_string(W) + "x" + std::to_string(H) + ".bgr";
  if (!std::filesystem::exists(path)) {
    // Cut the photograph to the frame's aspect, enlarge it, then zoom in
    // slowly while panning from left to right.
    const std::string w = std::to_string(W), h = std::to_string(H), n = std::to_string(o.frames);
    // Example at 640x480: the crop keeps the full width at height iw*480/640, scaling doubles it
    // to 1280x960, the zoom grows from 1.3 by 0.004 each output frame, and x walks to (iw-iw/zoom)
    // over n frames.
    Ffmpeg("-loop 1 -i '" + o.photo + "' -vf \"crop=iw:iw*" + h + "/" + w + ",scale=" + w +
               "*2:" + h + "*2:flags=lanczos,zoompan=z='1.3+0.004*on':x='(iw-iw/zoom)*on/" + n +
               "':y='(ih-ih/zoom)/3':d=1:s=" + w + "x" + h + ":fps=30\" -frames:v " + n,
           path);
  }
  if (!ReadRaw(path, s, o.frames)) s.frames.clear();
  return s;
}

// A desktop: flat background, a task bar, three windows with anti-aliased
// text that move, one scrolling, one with a growing progress bar, and a
// mouse pointer.
Sequence Screen(const Options& o, int W, int H) {
  Sequence s{"screen", W, H, {}};
  static const char* kWords[] = {"frame",    "codec", "strip", "window", "buffer", "render", "the",
                                 "movie",    "image", "pixel", "sound",  "file",   "open",   "and",
                                 "lossless", "table", "index", "header", "row",    "copy",   "of"};
  // Fixed seed, so the text lines, and with them every screen frame and JEX checksum, are the same
  // in every run.
  std::mt19937 rng(1);
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    std::string l;
    int words = 3 + int(rng() % 8);
    for (int k = 0; k < words; ++k) l += std::string(kWords[rng() % 21]) + " ";
    lines.push_back(l);
  }
  // The RGB24 surface keeps 32-bit pixels with one unused byte; they are repacked to three bytes
  // below.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(surface);
  // Window size relative to the frame: 288x240 at 640x480.
  const double ww = W * 0.45, wh = H * 0.5;
  for (int f = 0; f < o.frames; ++f) {
    // Everything is repainted each frame, so nothing of the previous frame survives.
    cairo_set_source_rgb(cr, 0.16, 0.33, 0.52);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_rectangle(cr, 0, H - 30, W, 30);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 10, H - 10);
    cairo_show_text(cr, "Start   Editor   Terminal   Movie converter      12:04");
    // Each row is start x, start y, x step and y step per frame. The third window at 640 wide
    // starts at x 128 and moves 2 px a frame, so it sits at 148 in frame 10; rounding keeps the
    // edges on whole pixels.
    const double pos[3][4] = {
        {20, 20, 1.0, 0.5}, {W * 0.4, H * 0.15, -0.5, 1.0}, {W * 0.2, H * 0.4, 2.0, -0.7}};
    for (int k = 0; k < 3; ++k) {
      double x = std::round(pos[k][0] + pos[k][2] * f), y = std::round(pos[k][1] + pos[k][3] * f);
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
      cairo_rectangle(cr, x - 1, y - 1, ww + 2, wh + 2);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, k == 2 ? 0.1 : 0.2, k == 2 ? 0.3 : 0.4, 0.7);
      cairo_rectangle(cr, x, y, ww, 22);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, k == 1 ? 0.12 : 1, k == 1 ? 0.12 : 1, k == 1 ? 0.14 : 1);
      cairo_rectangle(cr, x, y + 22, ww, wh - 22);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_move_to(cr, x + 8, y + 16);
      cairo_show_text(cr, k == 0   ? "notes.txt - Editor"
                          : k == 1 ? "Terminal"
                                   : "Converting movie.jex");
      // The clip keeps text and progress bar inside the window body; restore drops the clip again
      // before the next window.
      cairo_save(cr);
      cairo_rectangle(cr, x, y + 22, ww, wh - 22);
      cairo_clip(cr);
      if (k == 1) {
        cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_source_rgb(cr, 0.7, 0.9, 0.7);
      } else {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      }
      // The k*50 offset shows different text per window, wrapping modulo the 200 lines.
      const int first = k == 1 ? f / 2 : 0;  // the terminal scrolls
      // Lines are 16 px apart while they fit above the bottom margin: with wh 240, i runs 0 to 13,
      // 14 lines.
      for (int i = 0; i * 16 < wh - 30; ++i) {
        cairo_move_to(cr, x + 8, y + 40 + i * 16);
        cairo_show_text(cr, lines[size_t(first + i + k * 50) % lines.size()].c_str());
      }
      if (k == 2) {
        cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
        cairo_rectangle(cr, x + 10, y + wh - 30, ww - 20, 14);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.2, 0.7, 0.3);
        // Example: at 640 wide the track is 268 px; with 60 frames, frame 29 fills 134 px and the
        // last frame the whole track.
        cairo_rectangle(cr, x + 10, y + wh - 30, (ww - 20) * (f + 1) / o.frames, 14);
        cairo_fill(cr);
      }
      cairo_restore(cr);
      // Resets the font because the terminal switched to the monospaced face.
      cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    // Pointer.
    double px = W * 0.6 + 5 * f, py = H * 0.3 + 3 * f;
    // The pointer's outline starts at (px, py), which moves 5 px right and 3 px down each frame.
    cairo_move_to(cr, px, py);
    cairo_line_to(cr, px, py + 18);
    cairo_line_to(cr, px + 5, py + 14);
    cairo_line_to(cr, px + 12, py + 13);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The path is kept after filling so the same shape gets the black outline.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Flush before reading the pixel memory directly, so all drawing has landed there.
    cairo_surface_flush(surface);
    const uint8_t* px0 = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Bytes b(s.FrameBytes());
    // Cairo stores each 32-bit pixel in native byte order, so on a little-endian machine its first
    // three bytes are blue, green, red, which is bgr24. Rows are addressed by stride, which may
    // exceed 4*W.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        std::memcpy(&b[(size_t(y) * W + x) * 3], px0 + size_t(y) * stride + size_t(x) * 4, 3);
    s.frames.push_back(std::move(b));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return s;
}

// --- JEX, coded the way the container writes and reads movies ------------------

enum class Jex { Fast, Best, BestPredicted };

struct JexStrip {
  // Offset in bytes into the frame, whole rows, and coded size set by the encoder.
  int32_t offset, rows, size;  // size 0: stored raw
};

// Strips of a frame: one strip for frames above 65520 bytes, else strips of
// as many whole rows as fit in 65520 bytes.
std::vector<JexStrip> CutStrips(int W, int H) {
  // Example: 640x480 gives L 1920 and frame 921600, above 65520, so there is one strip of 480 rows
  // at offset 0.
  const int32_t L = W * 3, frame = L * H;
  const int32_t stripBytes = frame <= 65520 ? (65520 / L) * L : frame;
  std::vector<JexStrip> strips;
  for (int32_t s = 0; s < frame; s += stripBytes)
    strips.push_back({s, std::min(stripBytes, frame - s) / L, 0});
  return strips;
}

// Per frame the strips and the output buffer they are written to (frame
// bytes + 8192 as in the container), allocated once before timing.
struct JexMovie {
  std::vector<std::vector<JexStrip>> strips;
  // Output buffers are allocated in the constructor and reused by every timed run, so allocation
  // is not timed.
  std::vector<Bytes> data;
  std::vector<size_t> used;  // bytes of data holding the strips
  // RunJex folds the streams into this after encoding; it uses the same seed as StreamSum and
  // main's total.
  uint64_t checksum = 1469598103934665603ull;
  size_t bytes = 0;

  explicit JexMovie(const Sequence& seq)
      : strips(seq.frames.size()),
        data(seq.frames.size(), Bytes(seq.FrameBytes() + zelo::kJXDCOutSlack)),
        used(seq.frames.size()) {}
};

// Frames 0, 25, 50 and so on are coded without reference to the previous frame.
constexpr int kKeyInterval = 25;

// Folds each byte in by xor and then multiply, so the result depends on byte order as well as
// values; n of 0 leaves h unchanged.
void Mix(uint64_t& h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
}

void JexEncode(const Sequence& seq, Jex kind, JexMovie& m) {
  // Reset because the same movie is encoded again on every repeat.
  m.bytes = 0;
  const int32_t frame = int32_t(seq.FrameBytes());
  // prev holds the previous frame's coder input: the source for FAST and BEST, the residual for
  // BEST-P. Key frames do not read it, so its zero start is never used.
  Bytes prev(static_cast<size_t>(frame)), predicted(static_cast<size_t>(frame));
  for (size_t f = 0; f < seq.frames.size(); ++f) {
    const bool usePrev = f > 0 && f % kKeyInterval != 0;
    const uint8_t* source = seq.frames[f].data();
    std::vector<JexStrip> strips = CutStrips(seq.W, seq.H);
    // A strip that does not compress is copied raw.
    Bytes& data = m.data[f];
    size_t used = 0;
    for (JexStrip& s : strips) {
      if (kind == Jex::BestPredicted) {
        // Turns the strip's pixels into residuals in `predicted` at the same offset; those
        // residuals, not the pixels, are what gets coded.
        zelo::PredictDiff(s.rows * seq.W, predicted.data() + s.offset, source + s.offset);
      }
      const uint8_t* src = (kind == Jex::BestPredicted ? predicted.data() : source) + s.offset;
      uint8_t* out = data.data() + used;
      // The coder returns its byte count, or 0 when the strip does not compress. Output starts at
      // `used`, so strips pack back to back in the frame's buffer.
      const int32_t n =
          kind == Jex::Fast
              ? zelo::JXDCFast(src, out, prev.data() + s.offset, usePrev, 3, s.rows, seq.W)
              : zelo::JXDCBest(src, out, prev.data() + s.offset, usePrev, 3, s.rows, seq.W);
      s.size = n;
      const size_t raw = size_t(s.rows) * seq.W * 3;
      // A raw strip is the coder input itself, residuals for BEST-P, which is what JexDecode
      // copies back before undoing the prediction.
      if (n == 0) std::memcpy(out, src, raw);
      used += n > 0 ? size_t(n) : raw;
    }
    // The whole input becomes the next frame's reference, matching what the decoder's buffer holds
    // after this frame.
    std::memcpy(prev.data(), kind == Jex::BestPredicted ? predicted.data() : source, size_t(frame));
    m.used[f] = used;
    m.bytes += used;
    m.strips[f] = std::move(strips);
  }
}

// The same streams with frames coded on `threads` threads at once, as the
// container's workers do: a frame's skips look at the previous frame's
// coder input, which every thread can form itself.
void JexEncodeThreaded(const Sequence& seq, Jex kind, JexMovie& m, int threads) {
  const int32_t frame = int32_t(seq.FrameBytes());
  // The atomic post-increment hands each frame index to exactly one thread; a thread stops once
  // the index passes the last frame.
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each thread owns its prediction buffers, so threads share no scratch memory.
    Bytes predicted(static_cast<size_t>(frame)), prevPredicted(static_cast<size_t>(frame));
    for (size_t f = next++; f < seq.frames.size(); f = next++) {
      const bool usePrev = f > 0 && f % kKeyInterval != 0;
      const uint8_t* source = seq.frames[f].data();
      // The reference is read straight from the previous source frame rather than from a shared
      // buffer, so no thread waits for another; for BEST-P the thread predicts that frame again
      // itself.
      const uint8_t* prev = f > 0 ? seq.frames[f - 1].data() : nullptr;
      if (kind == Jex::BestPredicted) {
        // The whole frame is predicted at once: frame / 3 pixels, 307200 at 640x480.
        zelo::PredictDiff(frame / 3, predicted.data(), source);
        source = predicted.data();
        if (prev != nullptr) {
          zelo::PredictDiff(frame / 3, prevPredicted.data(), prev);
          prev = prevPredicted.data();
        }
      }
      std::vector<JexStrip> strips = CutStrips(seq.W, seq.H);
      Bytes& data = m.data[f];
      size_t used = 0;
      for (JexStrip& s : strips) {
        uint8_t* out = data.data() + used;
        // The first argument chooses FAST; BEST and BEST-P take the BEST path, BEST-P with the
        // residuals as input.
        const int32_t n = zelo::JXDCEncodeStrip(kind == Jex::Fast, source + s.offset, out,
                                                prev != nullptr ? prev + s.offset : nullptr,
                                                usePrev, 3, s.rows, seq.W);
        s.size = n;
        const size_t raw = size_t(s.rows) * seq.W * 3;
        if (n == 0) std::memcpy(out, source + s.offset, raw);
        used += n > 0 ? size_t(n) : raw;
      }
      // Each thread writes only the slots of its own frame index, so the vectors need no lock.
      m.used[f] = used;
      m.strips[f] = std::move(strips);
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  // Totalled after join, when every frame's `used` is final.
  m.bytes = 0;
  for (size_t u : m.used) m.bytes += u;
}

// The same fingerprint that RunJex builds into movie.checksum: four size bytes per strip, low byte
// first, then the frame's used bytes. Equal sums stand for equal strip sizes and stream bytes.
uint64_t StreamSum(const JexMovie& movie) {
  uint64_t sum = 1469598103934665603ull;
  for (size_t f = 0; f < movie.data.size(); ++f) {
    for (const JexStrip& s : movie.strips[f]) {
      const uint8_t len[4] = {uint8_t(s.size), uint8_t(s.size >> 8), uint8_t(s.size >> 16),
                              uint8_t(s.size >> 24)};
      Mix(sum, len, 4);
    }
    Mix(sum, movie.data[f].data(), movie.used[f]);
  }
  return sum;
}

// Wall time for the threaded column, because the calling thread's processor time would not count
// the workers.
double WallSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Decodes every frame into one image (delta frames build on it); when
// `check` is set each frame is compared with the source.
bool JexDecode(const Sequence& seq, const JexMovie& m, Jex kind, bool check) {
  // image lives across frames, so strips that refer to the previous frame decode on top of it. For
  // BEST-P, predicted keeps the previous residuals, as the encoder's reference does.
  const size_t frame = seq.FrameBytes();
  Bytes image(frame), predicted(frame);
  for (size_t f = 0; f < m.data.size(); ++f) {
    const uint8_t* in = m.data[f].data();
    for (const JexStrip& s : m.strips[f]) {
      uint8_t* dest = (kind == Jex::BestPredicted ? predicted.data() : image.data()) + s.offset;
      const int32_t raw = s.rows * seq.W * 3;
      // A raw strip is copied as is, and the input advances by its raw size, matching how the
      // encoder packed it.
      if (s.size == 0) {
        std::memcpy(dest, in, size_t(raw));
        in += raw;
      } else {
        // Any decode failure stops the whole movie with false.
        const bool ok = kind == Jex::Fast
                            ? zelo::JXDCFastDecode(in, s.size, dest, seq.W, 3, s.rows)
                            : zelo::JXDCBestDecode(in, s.size, dest, seq.W, 3, s.rows);
        if (!ok) return false;
        in += s.size;
      }
      // Turns the strip's residuals back into pixels in image, which the check below compares.
      if (kind == Jex::BestPredicted)
        zelo::PredictSum(s.rows * seq.W, image.data() + s.offset, predicted.data() + s.offset);
    }
    if (check && std::memcmp(image.data(), seq.frames[f].data(), frame) != 0) return false;
  }
  return true;
}

Result RunJex(const Sequence& seq, Jex kind, int repeat, uint64_t& checksum) {
  // Indexed by the enum's order.
  static const char* kNames[] = {"JEX FAST", "JEX BEST", "JEX BEST-P"};
  Result r{kNames[int(kind)]};
  JexMovie movie(seq);
  // Only the last run's streams remain in movie; they feed the checksum, the check and the timed
  // decodes.
  const double enc = BestOf(repeat, [&] { JexEncode(seq, kind, movie); });
  // The fingerprint of the streams: strip sizes (0: raw) and bytes.
  for (size_t f = 0; f < movie.data.size(); ++f) {
    for (const JexStrip& s : movie.strips[f]) {
      const uint8_t len[4] = {uint8_t(s.size), uint8_t(s.size >> 8), uint8_t(s.size >> 16),
                              uint8_t(s.size >> 24)};
      Mix(movie.checksum, len, 4);
    }
    Mix(movie.checksum, movie.data[f].data(), movie.used[f]);
  }
  // The exact-decode check runs once, outside the timing.
  r.ok = JexDecode(seq, movie, kind, true);
  if (g_threads > 1) {
    // Wall time with the threads; the streams must be the same.
    JexMovie threaded(seq);
    // Wall time for each repeat; every run overwrites the same threaded movie.
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
      const double t0 = WallSeconds();
      JexEncodeThreaded(seq, kind, threaded, g_threads);
      best = std::min(best, WallSeconds() - t0);
    }
    r.encThreadedMBs = seq.RawMB() / best;
    // The threaded streams must match the single-thread streams byte for byte.
    if (StreamSum(threaded) != StreamSum(movie)) r.ok = false;
  }
  // Decoding is timed over one run more than encoding, with checking off so the comparison is not
  // timed.
  const double dec = BestOf(repeat + 1, [&] { JexDecode(seq, movie, kind, false); });
  r.sizeShare = double(movie.bytes) / (double(seq.FrameBytes()) * seq.frames.size());
  r.encMBs = seq.RawMB() / enc;
  r.decMBs = seq.RawMB() / dec;
  checksum = movie.checksum;
  return r;
}

// --- libavcodec peers -----------------------------------------------------------

struct Peer {
  const char* name;
  AVPixelFormat format;
};

// Each peer with the pixel format it is fed; bgr24 frames are converted to it before timing.
const Peer kPeers[] = {{"ffv1", AV_PIX_FMT_BGR0},
                       {"ffvhuff", AV_PIX_FMT_RGB24},
                       {"huffyuv", AV_PIX_FMT_RGB24},
                       {"utvideo", AV_PIX_FMT_GBRP},
                       {"png", AV_PIX_FMT_RGB24}};

Result RunPeer(const Sequence& seq, const Peer& peer, int repeat) {
  Result r{peer.name};
  // Starts failed; without an encoder the row reports zero size and speeds.
  r.ok = false;
  const AVCodec* encoder = avcodec_find_encoder_by_name(peer.name);
  if (!encoder) return r;
  // Frames in the peer's pixel format, converted before timing.
  std::vector<AVFrame*> frames;
  // Same size on both sides, so only the pixel layout changes; point sampling does no filtering.
  SwsContext* sws = sws_getContext(seq.W, seq.H, AV_PIX_FMT_BGR24, seq.W, seq.H, peer.format,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  for (const Bytes& b : seq.frames) {
    AVFrame* fr = av_frame_alloc();
    fr->format = peer.format;
    fr->width = seq.W;
    fr->height = seq.H;
    av_frame_get_buffer(fr, 0);
    const uint8_t* srcData[1] = {b.data()};
    const int srcStride[1] = {seq.W * 3};
    sws_scale(sws, srcData, srcStride, 0, seq.H, fr->data, fr->linesize);
    frames.push_back(fr);
  }
  sws_freeContext(sws);

  std::vector<AVPacket*> packets;
  Bytes extradata;
  unsigned tag = 0;  // utvideo's decoder learns the format from the FourCC
  int bitsPerSample = 0;
  auto encode = [&] {
    // Packets of the previous run are freed, so only the last run's remain for sizing and
    // decoding.
    for (AVPacket* p : packets) av_packet_free(&p);
    packets.clear();
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    c->width = seq.W;
    c->height = seq.H;
    c->pix_fmt = peer.format;
    c->time_base = AVRational{1, 30};
    // A single thread keeps the peer on one core like JEX.
    c->thread_count = 1;
    if (avcodec_open2(c, encoder, nullptr) < 0) {
      avcodec_free_context(&c);
      return;
    }
    // Read after open, where the encoder fills them; the decoder context needs the same values.
    extradata.assign(c->extradata, c->extradata + c->extradata_size);
    tag = c->codec_tag;
    bitsPerSample = c->bits_per_coded_sample;
    // One pass past the end sends nullptr to flush; the inner loop drains packets until receive
    // reports none are ready.
    for (size_t i = 0; i <= frames.size(); ++i) {
      if (i < frames.size()) frames[i]->pts = int64_t(i);
      avcodec_send_frame(c, i < frames.size() ? frames[i] : nullptr);
      for (;;) {
        AVPacket* p = av_packet_alloc();
        if (avcodec_receive_packet(c, p) < 0) {
          av_packet_free(&p);
          break;
        }
        packets.push_back(p);
      }
    }
    avcodec_free_context(&c);
  };
  const double enc = BestOf(repeat, encode);
  size_t bytes = 0;
  // Compressed size of the last encode run.
  for (AVPacket* p : packets) bytes += size_t(p->size);

  const AVCodec* decoder = avcodec_find_decoder(encoder->id);
  size_t decoded = 0;
  auto decode = [&] {
    decoded = 0;
    AVCodecContext* c = avcodec_alloc_context3(decoder);
    c->width = seq.W;
    c->height = seq.H;
    c->thread_count = 1;
    c->codec_tag = tag;
    c->bits_per_coded_sample = bitsPerSample;
    // Copied with AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after it, the padding libavcodec
    // expects on extradata.
    if (!extradata.empty()) {
      c->extradata =
          static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(c->extradata, extradata.data(), extradata.size());
      c->extradata_size = int(extradata.size());
    }
    if (avcodec_open2(c, decoder, nullptr) < 0) {
      avcodec_free_context(&c);
      return;
    }
    AVFrame* fr = av_frame_alloc();
    // The final nullptr flushes frames the decoder still holds.
    for (size_t i = 0; i <= packets.size(); ++i) {
      avcodec_send_packet(c, i < packets.size() ? packets[i] : nullptr);
      while (avcodec_receive_frame(c, fr) >= 0) ++decoded;
    }
    av_frame_free(&fr);
    avcodec_free_context(&c);
  };
  const double dec = BestOf(repeat + 1, decode);
  // Ok needs exactly one packet per frame and every frame decoded back.
  r.ok = decoded == frames.size() && packets.size() == frames.size();
  r.sizeShare = double(bytes) / (double(seq.FrameBytes()) * seq.frames.size());
  r.encMBs = seq.RawMB() / enc;
  r.decMBs = seq.RawMB() / dec;
  for (AVPacket* p : packets) av_packet_free(&p);
  for (AVFrame* f : frames) av_frame_free(&f);
  return r;
}

// --- report ---------------------------------------------------------------------

void PrintTable(const Sequence& seq, const std::vector<Result>& results) {
  std::printf("\n%s %dx%d, %zu frames (%.1f MB raw)\n", seq.name.c_str(), seq.W, seq.H,
              seq.frames.size(), seq.RawMB());
  // The threaded heading appears only when g_threads is above 1.
  std::printf("  %-11s %8s %10s %10s %12s\n", "coder", "size", "enc MB/s", "dec MB/s",
              g_threads > 1 ? ("enc " + std::to_string(g_threads) + " thr").c_str() : "");
  for (const Result& r : results) {
    std::printf("  %-11s %7.1f%% %10.1f %10.1f", r.coder.c_str(), 100 * r.sizeShare, r.encMBs,
                r.decMBs);
    // Only JEX rows set the threaded speed; peers leave 0 and print nothing there.
    if (r.encThreadedMBs > 0) std::printf(" %12.1f", r.encThreadedMBs);
    std::printf("%s\n", r.ok ? "" : "  FAILED");
  }
  // The first three results are the JEX rows, as main adds them first. A JEX encode of 300 MB/s
  // against a peer's 100 prints 3.00; a size ratio below 1 means JEX is smaller.
  std::printf("  JEX against each peer (speed: JEX / peer, size: JEX / peer)\n");
  std::printf("  %-11s", "peer");
  for (size_t j = 0; j < 3; ++j) std::printf(" | %-10s enc   dec  size", results[j].coder.c_str());
  std::printf("\n");
  for (size_t i = 3; i < results.size(); ++i) {
    std::printf("  %-11s", results[i].coder.c_str());
    for (size_t j = 0; j < 3; ++j)
      std::printf(" | %10s %5.2f %5.2f %5.2f", "", results[j].encMBs / results[i].encMBs,
                  results[j].decMBs / results[i].decMBs,
                  results[j].sizeShare / results[i].sizeShare);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  zelo::LibraryInit();
  av_log_set_level(AV_LOG_QUIET);
  Options o;
  // Arguments are read as name and value pairs; unknown names are skipped with their value, and a
  // final name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--frames") {
      o.frames = std::atoi(v);
    } else if (a == "--repeat") {
      o.repeat = std::max(1, std::atoi(v));
    } else if (a == "--data") {
      o.data = v;
    } else if (a == "--only") {
      o.only = v;
    } else if (a == "--photo") {
      o.photo = v;
    } else if (a == "--peers") {
      o.peers = std::atoi(v) != 0;
    } else if (a == "--threads") {
      g_threads = std::max(1, std::atoi(v));
    }
  }
  // The cache directory must exist before ffmpeg writes raw files into it.
  std::filesystem::create_directories(o.data);
  std::printf("JEX codec benchmark: one thread, best of %d runs (decode %d)\n", o.repeat,
              o.repeat + 1);
  // Total over all contents and sizes, so one line shows whether any JEX stream changed.
  uint64_t all = 1469598103934665603ull;
  const std::pair<const char*, Sequence (*)(const Options&, int, int)> kinds[] = {
      {"synthetic", Synthetic}, {"screen", Screen}, {"photo", Photographic}};
  for (auto [name, make] : kinds) {
    // --only keeps just the content with that name.
    if (!o.only.empty() && o.only != name) continue;
    for (auto [W, H] : {std::pair{640, 480}, std::pair{1280, 720}}) {
      Sequence seq = make(o, W, H);
      if (seq.frames.empty()) {
        std::printf("\n%s %dx%d: no frames (ffmpeg missing?)\n", name, W, H);
        continue;
      }
      std::vector<Result> results;
      // Indexed by the Jex enum, as RunJex fills them.
      uint64_t sums[3];
      for (Jex kind : {Jex::Fast, Jex::Best, Jex::BestPredicted})
        results.push_back(RunJex(seq, kind, o.repeat, sums[int(kind)]));
      // With --peers 0 only the JEX rows remain, and the comparison table has no peer rows.
      if (o.peers)
        for (const Peer& p : kPeers) results.push_back(RunPeer(seq, p, o.repeat));
      PrintTable(seq, results);
      std::printf("  JEX stream checksums: FAST %016llx BEST %016llx BEST-P %016llx\n",
                  (unsigned long long)sums[0], (unsigned long long)sums[1],
                  (unsigned long long)sums[2]);
      // Each 8-byte sum is folded in using its in-memory byte order.
      for (uint64_t s : sums) Mix(all, reinterpret_cast<const uint8_t*>(&s), 8);
    }
  }
  std::printf("\nAll JEX streams: %016llx\n", (unsigned long long)all);
  return 0;
}

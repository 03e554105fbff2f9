// Round trips through the public interface, made to run under valgrind
// memcheck (memcheck.sh): the libraries the library hands buffers to
// (FFmpeg, libpng, libjpeg, libtiff, libXpm, libvorbis, cairo, FreeType) are
// not built with the sanitizers, so a write past a buffer we gave them shows
// only here.
//
// Every group writes pictures (or sound) at odd and small sizes and at each
// depth its format stores, reads them back through the library and through
// ffmpeg, and compares what a person would see: the frame count, exact
// colours for lossless formats (at the source's own precision), a PSNR floor
// for lossy ones, and the library's decode against ffmpeg's.
//
//   media_matrix [--full] [--tiny] GROUP...
//
// Groups: "avi:FOURCC", a still or movie format by extension with an
// optional codec ("tga:rle", "tif:lzw", "flc", "mpg"), "ffavi:CODEC" (AVI
// files ffmpeg writes, read by the library), "sound:EXT" (wav, ogg, mp2),
// "gdi" (bitmaps and text on cairo and FreeType) and "corpus:FOLDER" (every
// sample file below it opened, described and decoded).
//
// Without --full (or ZELO_VALGRIND_FULL=1) each group runs its reduced set:
// the sizes that once broke and one depth, a sample of a corpus; with it,
// every size and depth and every corpus file. --tiny turns on pictures
// smaller than 4 x 4 and runs the picture groups at 1 x 1, 2 x 3 and 3 x 1
// (each depth with --full).
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "zelo/zelo.h"

namespace {

namespace fs = std::filesystem;
using zelo::test::RunCommand;

struct Size {
  int w, h;
};
const std::vector<Size> kAllSizes = {{4, 4},   {5, 5},   {8, 6},    {13, 7},   {17, 17},
                                     {31, 33}, {100, 75}, {101, 77}, {639, 479}};

// Pictures below the interface's 4 x 4 (the host turns them on).
const std::vector<Size> kTinySizes = {{1, 1}, {2, 3}, {3, 1}};

bool g_full = false;
bool g_tiny = false;
int g_failures = 0;
std::string g_dir;  // the run's private folder

std::string SizeText(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string LastError() {
  ErrorInfo e{};
  ZeloGetLastError(&e);
  char text[512] = "";
  ZeloMakeErrorStr(&e, text);
  return std::to_string(e.Result) + " (" + std::to_string(e.Category) + ", " + std::to_string(e.Code) + ") " + text;
}

std::string g_caseFile;  // the file the current case wrote

// Reports a failing case; with ZELO_MATRIX_KEEP naming a folder, the case's
// file is kept there for a closer look.
void Fail(const std::string& what, const std::string& why) {
  ++g_failures;
  std::printf("FAIL %s: %s\n", what.c_str(), why.c_str());
  std::fflush(stdout);
  const char* keep = std::getenv("ZELO_MATRIX_KEEP");
  if (keep != nullptr && *keep != '\0' && !g_caseFile.empty() && fs::exists(g_caseFile)) {
    std::string name = what;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
    std::error_code ec;
    fs::copy_file(g_caseFile, fs::path(keep) / (name + fs::path(g_caseFile).extension().string()),
                  fs::copy_options::overwrite_existing, ec);
  }
}

// --- pictures ------------------------------------------------------------------

// What a person sees: top-down red, green, blue.
struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

uint8_t Expand5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }
uint8_t Expand6(unsigned v) { return uint8_t((v << 2) | (v >> 4)); }

// The colours of a picture in the library's layout (top row first).
Rgb ToRgb(int w, int h, int bpp, const uint8_t* pixels, const uint8_t* palette) {
  Rgb out{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  const int bytes = (bpp + 7) / 8;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t* s = pixels + i * bytes;
    uint8_t* d = &out.px[i * 3];
    if (bpp == 8) {
      const uint8_t* c = palette + 3 * s[0];
      d[0] = c[2], d[1] = c[1], d[2] = c[0];
    } else if (bpp == 15 || bpp == 16) {
      const unsigned v = s[0] | (s[1] << 8);
      if (bpp == 15)
        d[0] = Expand5((v >> 10) & 31), d[1] = Expand5((v >> 5) & 31), d[2] = Expand5(v & 31);
      else
        d[0] = Expand5((v >> 11) & 31), d[1] = Expand6((v >> 5) & 63), d[2] = Expand5(v & 31);
    } else {
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  }
  return out;
}

Rgb ImgToRgb(const Qimg* img) {
  int32_t w = 0, h = 0, bpp = 0, size = 0;
  void* pixels = nullptr;
  void* palette = nullptr;
  ZeloImgGetInfo(img, &w, &h, &bpp, &size, &pixels, &palette);
  if (pixels == nullptr || w <= 0 || h <= 0) return {};
  return ToRgb(w, h, bpp, static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(palette));
}

// A picture at the precision of a depth: 15- and 16-bit pictures keep 5 or
// 6 bits of each colour, whatever rule a reader widens them with; 8-bit
// outputs get a palette made at 6 bits a colour.
int Precision(int depth, int channel) {
  if (depth == 15) return 5;
  if (depth == 16) return channel == 1 ? 6 : 5;
  if (depth == 8) return 6;
  return 8;
}

struct Difference {
  int largest = 0;     // at the depth's precision
  double psnr = 99.0;  // over 8-bit colours (99: equal)
  double luma = 99.0;  // of the brightness alone: what lossy coders keep best,
                       // since they halve the colour resolution by design
};

double Psnr(double squares, size_t count) {
  return squares > 0 ? std::min(99.0, 10 * std::log10(255.0 * 255.0 * double(count) / squares)) : 99.0;
}

Difference Compare(const Rgb& a, const Rgb& b, int depth) {
  Difference d;
  if (a.px.size() != b.px.size() || a.px.empty()) return {255, 0.0, 0.0};
  double sum = 0, lumaSum = 0;
  for (size_t i = 0; i < a.px.size(); i += 3) {
    double y = 0;
    for (int c = 0; c < 3; ++c) {
      const int shift = 8 - Precision(depth, c);
      d.largest = std::max(d.largest, std::abs((a.px[i + c] >> shift) - (b.px[i + c] >> shift)));
      const double e = double(a.px[i + c]) - b.px[i + c];
      sum += e * e;
      y += e * (c == 0 ? 0.299 : c == 1 ? 0.587 : 0.114);
    }
    lumaSum += y * y;
  }
  d.psnr = Psnr(sum, a.px.size());
  d.luma = Psnr(lumaSum, a.px.size() / 3);
  return d;
}

// The test picture: smooth ramps a lossy coder keeps, a moving square with
// sharp edges, and a colour for every pixel of the smallest sizes.
struct Source {
  std::vector<uint8_t> pixels;
  uint8_t palette[768] = {};
};

void Ideal(int w, int h, int frame, int x, int y, uint8_t rgb[3]) {
  const int side = std::max(1, std::min(w, h) / 3);
  const int sx = (frame * std::max(1, w / 5)) % std::max(1, w - side + 1);
  const int sy = std::max(0, h / 2 - side / 2);
  if (x >= sx && x < sx + side && y >= sy && y < sy + side) {
    rgb[0] = 230, rgb[1] = 40, rgb[2] = 60;
    return;
  }
  rgb[0] = uint8_t(w > 1 ? 255 * x / (w - 1) : 128);
  rgb[1] = uint8_t(h > 1 ? 255 * y / (h - 1) : 128);
  const int t = (x * 3 + y * 5 + frame * 20) % 510;
  rgb[2] = uint8_t(t < 256 ? t : 509 - t);
}

Source MakeSource(int w, int h, int depth, int frame) {
  Source s;
  const int bytes = (depth + 7) / 8;
  s.pixels.resize(size_t(w) * h * bytes);
  for (int i = 0; i < 256; ++i) {  // blue, green, red
    s.palette[3 * i + 2] = uint8_t(i);
    s.palette[3 * i + 1] = uint8_t(255 - i);
    s.palette[3 * i + 0] = uint8_t(i < 128 ? 2 * i : 511 - 2 * i);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &s.pixels[(size_t(y) * w + x) * bytes];
      uint8_t c[3];
      Ideal(w, h, frame, x, y, c);
      if (depth == 8) {
        const bool square = c[0] == 230 && c[1] == 40 && c[2] == 60;
        p[0] = square ? 0 : uint8_t((x * 200 / w + y * 55 / h + frame * 10) % 256);
      } else if (depth == 15 || depth == 16) {
        const unsigned v = depth == 15 ? ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3)
                                       : ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3);
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
      } else {
        p[0] = c[2], p[1] = c[1], p[2] = c[0];
        if (depth == 32) p[3] = 255;
      }
    }
  return s;
}

Rgb SourceRgb(int w, int h, int depth, int frame) {
  Source s = MakeSource(w, h, depth, frame);
  return ToRgb(w, h, depth, s.pixels.data(), s.palette);
}

// --- writing through a conversion ---------------------------------------------------

struct Write {
  std::vector<Qimg*> frames;
};
Write* g_write = nullptr;

void ZELO_CALL VideoSource(ZeloRec* rec, int32_t block) {
  if (block < int32_t(g_write->frames.size()))
    ZeloSrcSetImg(rec, g_write->frames[size_t(block)]);
  else
    ZeloSrcFinished(rec);
}

struct Output {
  int32_t format = 0;  // format id
  int32_t codec = -1;  // -1: the format's default
  int depth = 24;
  double rate = 10;
};

// Writes `count` frames of the test picture; "" or the failure.
std::string WritePictures(const std::string& name, Size size, int depth, int count, const Output& out) {
  Write w;
  for (int i = 0; i < count; ++i) {
    Source s = MakeSource(size.w, size.h, depth, i);
    Qimg* img = ZeloImgAlloc();
    ZeloImgSetPixels(img, size.w, size.h, depth, s.pixels.data(), s.palette);
    w.frames.push_back(img);
  }
  g_write = &w;
  ZeloRec* rec = ZeloAlloc();
  std::string why;
  if (ZeloSetOutputFile(rec, name.c_str(), "") != RES_OK || ZeloSetFrameRate(rec, out.rate, ZELO_FALSE) != RES_OK ||
      ZeloSetBpp(rec, out.depth) != RES_OK || (out.codec >= 0 && ZeloSetCodec(rec, out.format, out.codec) != RES_OK) ||
      ZeloAssignVideoSource(rec, VideoSource) != RES_OK)
    why = "settings: " + LastError();
  else if (ZeloConvert(rec) != RES_OK)
    why = "conversion: " + LastError();
  ZeloFree(rec);
  for (Qimg* img : w.frames) ZeloImgFree(img);
  g_write = nullptr;
  return why;
}

// The library's decode of every frame.
std::vector<Rgb> LibraryFrames(const std::string& name, ZeloFileInfo& info, std::string& why, int limit = 1 << 30) {
  std::vector<Rgb> frames;
  std::memset(&info, 0, sizeof info);
  ZeloGetFileInfo(name.c_str(), &info, ZELO_FALSE);
  if (info.frames <= 0) {
    why = "no pictures: " + LastError();
    return frames;
  }
  Qimg* img = ZeloImgAlloc();
  for (int i = 0; i < info.frames && i < limit; ++i) {
    if (ZeloImgLoad(img, name.c_str(), i) != RES_OK) {
      why = "frame " + std::to_string(i) + ": " + LastError();
      break;
    }
    frames.push_back(ImgToRgb(img));
  }
  ZeloImgFree(img);
  return frames;
}

// Frames of top-down rows from a reader's output, as red, green, blue.
std::vector<Rgb> SplitFrames(const std::string& raw, Size size, bool bgr) {
  const size_t bytes = size_t(size.w) * size.h * 3;
  std::vector<Rgb> frames;
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
    Rgb r{size.w, size.h, std::vector<uint8_t>(raw.begin() + long(at), raw.begin() + long(at + bytes))};
    if (bgr)
      for (size_t i = 0; i < bytes; i += 3) std::swap(r.px[i], r.px[i + 2]);
    frames.push_back(std::move(r));
  }
  return frames;
}

// ffmpeg's decode of the first video stream (a still: its one picture). In
// blue-green-red, as the library converts: swscale's paths to the two
// orders round differently at odd heights.
std::vector<Rgb> FfmpegFrames(const std::string& name, Size size, std::string& why) {
  const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + Quote(name) +
                                     " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
  if (raw.empty() || raw.size() % (size_t(size.w) * size.h * 3) != 0) {
    why = "ffmpeg decodes " + std::to_string(raw.size()) + " bytes, not whole " + SizeText(size) + " frames";
    return {};
  }
  return SplitFrames(raw, size, true);
}

std::string Db(double v) {
  char t[32];
  std::snprintf(t, sizeof t, v >= 99 ? "equal" : "%.1f dB", v);
  return t;
}

// --- picture groups ----------------------------------------------------------------

struct Codec {
  const char* name;  // as the group names it
  int32_t code;      // -1: the format's default
  double floor;      // PSNR against the source; 0: lossless
  double ffFloor;    // library against ffmpeg; 0: equal
};

// The independent reader of a format.
enum class Reader { None, Ffmpeg, Magick };

struct Format {
  const char* ext;
  int32_t id;
  bool movie;
  std::vector<int> depths;  // what the format stores
  std::vector<Codec> codecs;
  Reader reader;
  std::vector<Size> quick;       // the reduced set's sizes
  std::vector<int> quickDepths;  // and depths
  int multiple = 1;              // the writer pads the sizes to multiples of this
  int ringFrame = 0;             // 1: a last frame leads back to the first
  int64_t readerPixels = 0;      // the independent reader's largest picture (0: any)
  int readerWidths = 1;          // and the widths it reads: multiples of this
};

int32_t FourCC(const char* s) { return int32_t(ZeloMakeFourCC(s)); }

std::vector<Format> Formats() {
  const std::vector<int> rgb = {24};
  const Reader ff = Reader::Ffmpeg;
  return {
      {"tga", 1, false, {8, 15, 24, 32}, {{"none", 0, 0, 0}, {"rle", 1, 0, 0}}, ff, {{13, 7}}, {15}},
      {"pcx", 2, false, {8, 24}, {{"rle", -1, 0, 0}}, ff, {{13, 7}}, rgb},
      {"bmp", 3, false, {8, 15, 24, 32}, {{"", -1, 0, 0}}, ff, {{13, 7}}, {15}},
      // The ring frame (the last picture back to the first, for looping)
      // is a frame to ffmpeg. ffmpeg's FLIC decoder takes the rows of a
      // literal (copy) chunk as padded to 4 bytes: it is held to widths
      // that need no padding.
      {"flc", 5, true, {8}, {{"", -1, 0, 0}}, ff, {{13, 7}, {8, 6}}, {8}, 1, 1, 0, 4},
      {"jex", 7, true, {8, 16, 24}, {{"best", 0, 0, 0}, {"fast", 1, 0, 0}}, Reader::None, {{13, 7}}, rgb},
      // ImageMagick decodes JPEG with libjpeg as the library does; ffmpeg's
      // decoder widens colour differently at a few pixels.
      {"jpg", 8, false, rgb, {{"", -1, 26, 45}}, Reader::Magick, {{17, 17}, {13, 7}}, rgb},
      {"png", 9, false, {8, 24}, {{"", -1, 0, 0}}, ff, {{13, 7}, {5, 5}}, {8, 24}},
      // ffmpeg's TIFF decoder takes JPEG-coded RGB strips for YCbCr.
      {"tif",
       10,
       false,
       {8, 24},
       {{"none", 1, 0, 0}, {"lzw", 5, 0, 0}, {"jpeg", 7, 24, 40}, {"packbits", 32773, 0, 0}, {"deflate", 32946, 0, 0}},
       Reader::Magick,
       {{13, 7}},
       {8, 24}},
      {"mpg", 11, true, rgb, {{"mpeg1", -1, 22, 35}}, ff, {{17, 17}}, rgb, 16},
      {"sgi", 13, false, {24}, {{"none", 0, 0, 0}, {"rle", 1, 0, 0}}, ff, {{13, 7}}, rgb},
      {"ras", 14, false, {8, 24}, {{"none", 0, 0, 0}, {"rle", 1, 0, 0}}, ff, {{13, 7}}, {8}},
      {"ppm", 15, false, {24}, {{"binary", 0, 0, 0}, {"ascii", 1, 0, 0}}, ff, {{13, 7}}, rgb},
      // Pictures of many colours take 4 characters a pixel: ffmpeg's decoder
      // cannot allocate its table for them and ImageMagick 6 refuses them.
      {"xpm", 17, false, {8, 24}, {{"", -1, 0, 0}}, ff, {{5, 5}}, {8}, 1, 0, 100000},
      // The AVI codecs the program lists; the lossy ones with floors for the
      // test picture (4:2:0 chroma at a few pixels costs much).
      {"avi",
       6,
       true,
       {8, 15, 24, 32},
       {{"MJPG", FourCC("MJPG"), 20, 45},
        {"cvid", FourCC("cvid"), 16, 45},
        {"FMP4", FourCC("FMP4"), 20, 45},
        {"HFYU", FourCC("HFYU"), 0, 0},
        {"FFVH", FourCC("FFVH"), 0, 0},
        {"FFV1", FourCC("FFV1"), 0, 0},
        {"ULRG", FourCC("ULRG"), 0, 0},
        {"ZMBV", FourCC("ZMBV"), 0, 0},
        {"MPNG", FourCC("MPNG"), 0, 0},
        {"DIB", FourCC("DIB "), 0, 0}},
       ff,
       {{4, 4}, {8, 6}, {17, 17}, {100, 75}},
       {24}},
  };
}

// The top-left w x h of a picture.
Rgb Crop(const Rgb& r, int w, int h) {
  if (r.w == w && r.h == h) return r;
  Rgb out{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h && y < r.h; ++y)
    std::memcpy(&out.px[size_t(y) * w * 3], &r.px[size_t(y) * r.w * 3], size_t(std::min(w, r.w)) * 3);
  return out;
}

// ImageMagick's decode of every picture of a file.
std::vector<Rgb> MagickFrames(const std::string& name, Size size, std::string& why) {
  const std::string raw = RunCommand("convert " + Quote(name) + " -depth 8 rgb:- 2>/dev/null");
  if (raw.empty() || raw.size() % (size_t(size.w) * size.h * 3) != 0) {
    why = "ImageMagick decodes " + std::to_string(raw.size()) + " bytes, not whole " + SizeText(size) + " frames";
    return {};
  }
  return SplitFrames(raw, size, false);
}

// One case: write, read back twice, compare.
void RunPictureCase(const Format& f, const Codec& c, Size size, int depth, int threads) {
  const std::string what = std::string(f.ext) + (c.name[0] ? std::string(":") + c.name : "") + " " + SizeText(size) +
                           " " + std::to_string(depth) + " bits" + (f.movie ? ", " + std::to_string(threads) + " threads" : "");
  const int count = f.movie ? 3 : 1;
  const std::string name = g_caseFile = g_dir + "/case." + f.ext;
  fs::remove(name);
  setenv("ZELO_THREADS", std::to_string(threads).c_str(), 1);
  Output out;
  out.format = f.id;
  out.codec = c.code;
  out.depth = depth;
  std::string why = WritePictures(name, size, depth, count, out);
  if (!why.empty()) return Fail(what, why);

  ZeloFileInfo info;
  std::vector<Rgb> lib = LibraryFrames(name, info, why);
  if (!why.empty()) return Fail(what, "library read: " + why);
  const Size stored{(size.w + f.multiple - 1) / f.multiple * f.multiple,
                    (size.h + f.multiple - 1) / f.multiple * f.multiple};
  if (info.width != stored.w || info.height != stored.h)
    return Fail(what, "library reads " + std::to_string(info.width) + "x" + std::to_string(info.height));
  if (int(lib.size()) != count)
    return Fail(what, "library reads " + std::to_string(lib.size()) + " frames of " + std::to_string(count));
  // A codec that cannot take the size leaves uncompressed frames (the
  // program warns of it): they are held to the lossless rule.
  const bool lossless = c.floor == 0 || std::strstr(info.videoCompression, "uncompressed") != nullptr;
  // A picture of a few pixels is nearly all edge: lossy coders are held to
  // a floor 3 dB lower there.
  const double floor = c.floor - (g_tiny ? 3.0 : 0.0);
  double worst = 99;
  for (int i = 0; i < count; ++i) {
    const Difference d = Compare(SourceRgb(size.w, size.h, depth, i), Crop(lib[size_t(i)], size.w, size.h), depth);
    worst = std::min(worst, lossless ? d.psnr : d.luma);
    if (lossless && d.largest != 0)
      return Fail(what, "frame " + std::to_string(i) + " differs from its source by " + std::to_string(d.largest) +
                            " (" + Db(d.psnr) + ")");
    if (!lossless && d.luma < floor)
      return Fail(what, "frame " + std::to_string(i) + " at " + Db(d.luma) + " (brightness) from its source, below " +
                            Db(floor));
  }
  std::string note = "library " + Db(worst) + (lossless ? "" : " (brightness)");
  if (f.reader != Reader::None && (f.readerPixels == 0 || int64_t(size.w) * size.h <= f.readerPixels) &&
      size.w % f.readerWidths == 0) {
    std::vector<Rgb> other = f.reader == Reader::Ffmpeg ? FfmpegFrames(name, stored, why) : MagickFrames(name, stored, why);
    const std::string reader = f.reader == Reader::Ffmpeg ? "ffmpeg" : "ImageMagick";
    if (!why.empty()) return Fail(what, why);
    if (other.size() != lib.size() + size_t(f.ringFrame))
      return Fail(what, reader + " reads " + std::to_string(other.size()) + " frames, the library " +
                            std::to_string(lib.size()));
    if (f.ringFrame && Compare(other.back(), other.front(), depth).largest != 0)
      return Fail(what, reader + "'s last frame is not the first");
    other.resize(lib.size());
    double otherWorst = 99;
    for (size_t i = 0; i < other.size(); ++i) {
      const Difference d = Compare(other[i], lib[i], depth);
      otherWorst = std::min(otherWorst, d.psnr);
      if (lossless && d.largest != 0)
        return Fail(what, reader + "'s frame " + std::to_string(i) + " differs from the library's by " +
                              std::to_string(d.largest));
      if (!lossless && d.psnr < c.ffFloor)
        return Fail(what, reader + "'s frame " + std::to_string(i) + " at " + Db(d.psnr) + " from the library's");
    }
    note += ", " + reader + " " + Db(otherWorst);
  }
  std::printf("ok   %s: %s\n", what.c_str(), note.c_str());
  std::fflush(stdout);
}

bool RunPictureGroup(const std::string& ext, const std::string& codec) {
  for (const Format& f : Formats()) {
    if (ext != f.ext) continue;
    bool any = false;
    for (const Codec& c : f.codecs) {
      if (!codec.empty() && codec != c.name) continue;
      any = true;
      const std::vector<Size>& sizes = g_tiny ? kTinySizes : g_full ? kAllSizes : f.quick;
      const std::vector<int>& depths = g_full ? f.depths : f.quickDepths;
      int n = 0;
      for (Size s : sizes)
        for (int d : depths) RunPictureCase(f, c, s, d, f.movie ? 1 + (n++ % 2) : 1);
    }
    return any;
  }
  return false;
}

// --- AVI files from ffmpeg ------------------------------------------------------------

struct FfCodec {
  const char* name;
  const char* args;
  double floor;  // library against ffmpeg; 0: equal
  int multiple;
};

const FfCodec kFfCodecs[] = {
    {"mjpeg", "-c:v mjpeg -pix_fmt yuvj420p", 45, 1},
    {"mjpeg444", "-c:v mjpeg -pix_fmt yuvj444p", 45, 1},
    {"mpeg4", "-c:v mpeg4 -vtag FMP4 -bf 2 -g 3", 45, 2},
    {"huffyuv", "-c:v huffyuv -pix_fmt yuv422p", 45, 2},
    {"ffv1", "-c:v ffv1 -pix_fmt yuv420p", 45, 1},
    {"cinepak", "-c:v cinepak", 45, 4},
    {"msvideo1", "-c:v msvideo1", 45, 4},
    {"png", "-c:v png", 0, 1},
    {"zmbv", "-c:v zmbv -pix_fmt bgr0", 0, 1},
    {"utvideo", "-c:v utvideo -pix_fmt yuv420p", 45, 2},
    {"rawvideo", "-c:v rawvideo -pix_fmt bgr24", 0, 1},
    {"rawpal8", "-c:v rawvideo -pix_fmt pal8", 0, 1},
};

bool RunFfAvi(const std::string& which) {
  const std::vector<Size> quick = {{8, 6}, {100, 75}};
  bool any = false;
  for (const FfCodec& c : kFfCodecs) {
    if (which != c.name) continue;
    any = true;
    for (Size s : g_full ? kAllSizes : quick) {
      const std::string what = std::string("ffavi:") + c.name + " " + SizeText(s);
      if (s.w % c.multiple || s.h % c.multiple) continue;  // ffmpeg's encoder refuses the size
      const std::string src = g_dir + "/src.rgb", name = g_caseFile = g_dir + "/ff.avi";
      {
        std::ofstream o(src, std::ios::binary);
        for (int i = 0; i < 3; ++i) {
          Rgb r = SourceRgb(s.w, s.h, 24, i);
          o.write(reinterpret_cast<const char*>(r.px.data()), std::streamsize(r.px.size()));
        }
      }
      fs::remove(name);
      RunCommand("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s " + SizeText(s) + " -r 10 -i " +
                 Quote(src) + " " + c.args + " " + Quote(name) + " 2>&1");
      if (!fs::exists(name)) {
        std::printf("skip %s: ffmpeg writes no such file\n", what.c_str());
        continue;
      }
      std::string why;
      std::vector<Rgb> ff = FfmpegFrames(name, s, why);
      if (!why.empty()) {
        Fail(what, why);
        continue;
      }
      ZeloFileInfo info;
      std::vector<Rgb> lib = LibraryFrames(name, info, why);
      if (!why.empty() || lib.size() != ff.size()) {
        Fail(what, "library reads " + std::to_string(lib.size()) + " frames, ffmpeg " + std::to_string(ff.size()) +
                       (why.empty() ? "" : ": " + why));
        continue;
      }
      double worst = 99;
      int largest = 0;
      for (size_t i = 0; i < ff.size(); ++i) {
        const Difference d = Compare(ff[i], lib[i], 24);
        worst = std::min(worst, d.psnr);
        largest = std::max(largest, d.largest);
      }
      if ((c.floor == 0 && largest != 0) || worst < c.floor)
        Fail(what, "the library's frames differ from ffmpeg's: " + Db(worst) + ", by up to " + std::to_string(largest));
      else
        std::printf("ok   %s: ffmpeg %s\n", what.c_str(), Db(worst).c_str());
    }
  }
  return any;
}

// --- sound ------------------------------------------------------------------------------

void Put16(std::string& s, unsigned v) { s += char(v & 255), s += char((v >> 8) & 255); }
void Put32(std::string& s, unsigned v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// A WAV file of a tone (a different pitch per channel).
std::vector<int16_t> WriteTone(const std::string& name, int rate, int channels, int bits, int frames) {
  std::vector<int16_t> samples;
  std::string data;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double v = 0.5 * std::sin(2 * M_PI * (440.0 * (c + 1)) * i / rate);
      const int16_t s = int16_t(std::lround(v * 32767));
      samples.push_back(bits == 8 ? int16_t((s >> 8) << 8) : s);
      if (bits == 8)
        data += char(uint8_t((s >> 8) + 128));
      else
        Put16(data, uint16_t(s));
    }
  std::string f = "RIFF";
  Put32(f, unsigned(36 + data.size()));
  f += "WAVEfmt ";
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, unsigned(channels));
  Put32(f, unsigned(rate));
  Put32(f, unsigned(rate * channels * bits / 8));
  Put16(f, unsigned(channels * bits / 8));
  Put16(f, unsigned(bits));
  f += "data";
  Put32(f, unsigned(data.size()));
  f += data;
  std::ofstream(name, std::ios::binary) << f;
  return samples;
}

std::string g_soundSource;
void ZELO_CALL AudioSource(ZeloRec* rec, int32_t block) {
  if (block == 0) ZeloSrcSetFile(rec, g_soundSource.c_str());
}

// Converts the sound of a file (into the given format when rate is above 0).
std::string ConvertSound(const std::string& from, const std::string& to, int rate = 0, int channels = 0,
                         int bits = 16) {
  g_soundSource = from;
  fs::remove(to);
  ZeloRec* rec = ZeloAlloc();
  std::string why;
  if (ZeloSetOutputFile(rec, "", to.c_str()) != RES_OK || ZeloAssignAudioSource(rec, AudioSource) != RES_OK ||
      (rate > 0 && ZeloSetAudioFormat(rec, rate, channels, bits) != RES_OK))
    why = "settings: " + LastError();
  else if (ZeloConvert(rec) != RES_OK)
    why = "conversion: " + LastError();
  ZeloFree(rec);
  return why;
}

// 16-bit samples as ffmpeg decodes a file (channels as given).
std::vector<int16_t> FfmpegSamples(const std::string& name, int channels) {
  const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + Quote(name) + " -f s16le -ac " +
                                     std::to_string(channels) + " - 2>/dev/null");
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

std::vector<int16_t> WavSamples(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 12;
  int bits = 16;
  while (at + 8 <= b.size()) {
    const uint32_t size = uint8_t(b[at + 4]) | uint8_t(b[at + 5]) << 8 | uint8_t(b[at + 6]) << 16 | uint32_t(uint8_t(b[at + 7])) << 24;
    if (b.compare(at, 4, "fmt ") == 0 && at + 24 <= b.size()) bits = uint8_t(b[at + 22]);
    if (b.compare(at, 4, "data") == 0) {
      std::vector<int16_t> s;
      const size_t end = std::min(b.size(), at + 8 + size);
      for (size_t i = at + 8; i + (bits == 8 ? 1 : 2) <= end; i += bits == 8 ? 1 : 2)
        s.push_back(bits == 8 ? int16_t((uint8_t(b[i]) - 128) << 8) : int16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8));
      return s;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

bool RunSound(const std::string& ext) {
  if (ext != "wav" && ext != "ogg" && ext != "mp2") return false;
  struct Form {
    int rate, channels, bits, frames;
  };
  // Lengths of a few samples up to more than a coder's block.
  std::vector<Form> forms = {{22050, 1, 16, 7}, {44100, 2, 16, 4097}};
  if (g_full)
    forms = {{8000, 1, 8, 1},      {11025, 2, 8, 333},   {22050, 1, 16, 7},    {32000, 2, 16, 1153},
             {44100, 2, 16, 4097}, {48000, 1, 16, 22051}, {44100, 6, 16, 2049}, {22050, 8, 16, 513}};
  const bool lossless = ext == "wav";
  for (const Form& f : forms) {
    if (ext == "mp2" && f.channels > 2) continue;
    const std::string what = "sound:" + ext + " " + std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) +
                             " channels, " + std::to_string(f.bits) + " bits, " + std::to_string(f.frames) + " frames";
    const std::string src = g_dir + "/source.wav", out = g_caseFile = g_dir + "/tone." + ext, back = g_dir + "/back.wav";
    const std::vector<int16_t> tone = WriteTone(src, f.rate, f.channels, f.bits, f.frames);
    // An MP2 file of a single audio frame is read neither by the library
    // nor by ffmpeg.
    if (ext == "mp2" && f.frames < 1152) continue;
    std::string why = ConvertSound(src, out, f.rate, f.channels, f.bits);
    if (!why.empty()) {
      Fail(what, "write: " + why);
      continue;
    }
    why = ConvertSound(out, back, f.rate, f.channels);
    if (!why.empty()) {
      Fail(what, "read: " + why);
      continue;
    }
    std::vector<int16_t> lib = WavSamples(back);
    std::vector<int16_t> ff = FfmpegSamples(out, f.channels);
    if (lossless) {
      if (lib != tone || ff != tone) {
        Fail(what, "the samples differ (library " + std::to_string(lib.size()) + ", ffmpeg " +
                       std::to_string(ff.size()) + ", written " + std::to_string(tone.size()) + ")");
        continue;
      }
      std::printf("ok   %s: equal\n", what.c_str());
      continue;
    }
    // Coded sound: as long as the source (a coder's block more at most), as
    // loud as the source where it is long enough to tell.
    const double libFrames = double(lib.size()) / f.channels, ffFrames = double(ff.size()) / f.channels;
    if (std::abs(libFrames - f.frames) > 1152 + 64) {
      Fail(what, "the library reads " + std::to_string(libFrames) + " sample frames");
      continue;
    }
    if (f.frames >= 4096) {
      const double level = 20 * std::log10(std::max(1.0, Rms(lib)) / Rms(tone));
      if (std::abs(level) > 1.5 || std::abs(libFrames - ffFrames) > 1152 + 64) {
        Fail(what, "level " + std::to_string(level) + " dB, ffmpeg reads " + std::to_string(ffFrames) + " sample frames");
        continue;
      }
    }
    std::printf("ok   %s: %g sample frames (ffmpeg %g)\n", what.c_str(), libFrames, ffFrames);
  }
  return true;
}

// --- bitmaps and text --------------------------------------------------------------

void RunGdi() {
  const std::vector<Size> quick = {{5, 5}, {13, 7}, {101, 77}};
  for (Size s : g_full ? kAllSizes : quick)
    for (int depth : {8, 15, 16, 24, 32}) {
      if (!g_full && depth != 8 && depth != 24) continue;
      const std::string what = "gdi " + SizeText(s) + " " + std::to_string(depth) + " bits";
      Source src = MakeSource(s.w, s.h, depth, 1);
      Qimg* img = ZeloImgAlloc();
      ZeloImgSetPixels(img, s.w, s.h, depth, src.pixels.data(), src.palette);
      const Rgb want = ImgToRgb(img);
      // Through a platform bitmap (a cairo image surface) and back.
      cairo_surface_t* dib = ZeloImgToDIB(img);
      Qimg* back = ZeloImgAlloc();
      if (dib != nullptr) ZeloDIBToImg(back, dib);
      const Difference d = Compare(want, ImgToRgb(back), depth);
      if (dib == nullptr || d.largest != 0) Fail(what, "bitmap round trip: " + (dib ? Db(d.psnr) : LastError()));
      if (dib != nullptr) ZeloReleaseDIB(dib);
      void* win3 = ZeloImgToDIBWin3(img);
      if (win3 == nullptr) Fail(what, "packed DIB: " + LastError());
      ZeloReleaseDIBWin3(win3);
      // Drawn on a cairo context of another odd size, clipped at its edges.
      cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.w + 3, s.h + 1);
      cairo_t* dc = cairo_create(canvas);
      ZeloImgShow(img, dc, -1, 2);
      ZeloImgShowInRect(img, dc, 1, 0, s.w / 2 + 1, s.h / 2 + 1, ZELO_TRUE);
      cairo_destroy(dc);
      cairo_surface_destroy(canvas);
      // Text running over every edge, in each style and with a shadow.
      QTextParam* text = ZeloTextAlloc();
      for (int style : {0, ZELO_TEXT_BOLD | ZELO_TEXT_ITALIC, ZELO_TEXT_UNDERLINE | ZELO_TEXT_STRIKEOUT}) {
        ZeloTextSetFont(text, "Arial", 7 + s.h / 4, style);
        ZeloTextShadow(text, style == 0 ? 1 : 2, 2, 2);
        ZeloTextOut(img, text, -3, -2, "Wg\xe9 %n 0123456789 the quick brown fox");
        ZeloTextOut(img, text, s.w - 2, s.h - 3, "Qj");
      }
      ZeloTextFree(text);
      ZeloImgFree(back);
      ZeloImgFree(img);
      std::printf("ok   %s\n", what.c_str());
    }
}

// --- sample corpora ------------------------------------------------------------------

// Every file below the folder (every fourth without --full): described, its
// pictures decoded (the first and last; with --full every one, up to 300)
// and its sound converted, whatever the outcome: only memory errors
// (valgrind's) and crashes fail here.
bool RunCorpus(const std::string& folder) {
  if (!fs::exists(folder)) {
    std::printf("skip corpus %s: absent\n", folder.c_str());
    return true;
  }
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  const size_t step = g_full ? 1 : 4;
  int tried = 0, opened = 0, decoded = 0;
  for (size_t i = 0; i < files.size(); i += step) {
    const std::string& name = files[i];
    ++tried;
    ZeloFileInfo info;
    std::memset(&info, 0, sizeof info);
    ZeloGetFileInfo(name.c_str(), &info, ZELO_FALSE);
    if (info.hasPictures || info.hasSound) ++opened;
    if (info.hasPictures && info.frames > 0) {
      Qimg* img = ZeloImgAlloc();
      if (ZeloImgLoad(img, name.c_str(), 0) == RES_OK) ++decoded;
      if (g_full)
        for (int32_t n = 1; n < info.frames && n < 300; ++n) ZeloImgLoad(img, name.c_str(), n);
      else if (info.frames > 1)
        ZeloImgLoad(img, name.c_str(), info.frames - 1);
      ZeloImgFree(img);
    }
    if (info.hasSound && info.soundReadable) ConvertSound(name, g_dir + "/corpus.wav");
  }
  std::printf("ok   corpus %s: %d files, %d opened, %d decoded\n", folder.c_str(), tried, opened, decoded);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> groups;
  const char* env = std::getenv("ZELO_VALGRIND_FULL");
  g_full = env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0)
      g_full = true;
    else if (std::strcmp(argv[i], "--tiny") == 0)
      g_tiny = true;
    else
      groups.push_back(argv[i]);
  }
  if (groups.empty()) {
    std::fprintf(stderr, "usage: media_matrix [--full] GROUP...\n");
    return 2;
  }
  if (!zelo::test::HaveTool("ffmpeg")) {
    std::printf("skip: ffmpeg is not installed\n");
    return 77;
  }
  if (g_tiny) ZeloEnableSmallPictures();
  zelo::test::TempDir dir;
  g_dir = dir.path();
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& g : groups) {
    const size_t colon = g.find(':');
    const std::string kind = g.substr(0, colon), arg = colon == std::string::npos ? "" : g.substr(colon + 1);
    bool known = true;
    if (kind == "ffavi")
      known = RunFfAvi(arg);
    else if (kind == "sound")
      known = RunSound(arg);
    else if (kind == "gdi")
      RunGdi();
    else if (kind == "corpus")
      known = RunCorpus(arg);
    else
      known = RunPictureGroup(kind, arg);
    if (!known) {
      std::fprintf(stderr, "media_matrix: unknown group %s\n", g.c_str());
      return 2;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %d failures, %.0f s\n", g_failures ? "FAILED" : "passed", g_failures, seconds);
  return g_failures ? 1 : 0;
}

// JPEG and PNG through the library against the codecs driven directly and
// against their command-line tools, ImageMagick and libvips, in one run on
// the shared photographs (and a 24-megapixel JPEG made from one of them).
// The in-process peers do the same work as the library: file in, packed
// blue-green-red rows out (and back). The command-line peers include their
// start-up and their own file formats; they are there for scale.
// Best of several runs each; ratio = library time / peer time. The library
// and the in-process peers are compared on thread CPU time (both run one
// thread; on a shared machine wall time mostly measures the neighbours),
// the tools on wall time (their CPU time is in other processes).
#include <time.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/ff_jpg.h"
#include "timing.h"
#include "formats/ff_png.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

// Returns the smallest wall time in milliseconds; the command-line tools are timed this way.
double BestMs(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Returns the smallest CPU time of this thread, used for the library and the in-process codecs.
double BestCpuMs(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double t0 = bench::ThreadCpuMs();
    fn();
    best = std::min(best, bench::ThreadCpuMs() - t0);
  }
  return best;
}

bool Have(const char* tool) {
  // Asks the shell's `command -v`; exit status 0 means the tool is on the path.
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A failing command is reported, but its time still counts in the best.
double ToolMs(int runs, const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  return BestMs(runs, [&] {
    if (std::system(quiet.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

// Returns an empty vector if the file will not open or reads short; the size comes from seeking to
// the end.
std::vector<uint8_t> ReadAll(const std::string& name) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::fseek(f, 0, SEEK_END);
  bytes.resize(size_t(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  std::fclose(f);
  return bytes;
}

// --- libjpeg-turbo driven directly -------------------------------------------------

// Decodes into a new block, as a reader that hands out pictures must.
void DirectJpegDecode(const std::string& name, std::unique_ptr<uint8_t[]>& out) {
  // The file is read into memory inside the timed call, so file input is part of the time, as it
  // is for the library's loader.
  const std::vector<uint8_t> data = ReadAll(name);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), data.size());
  jpeg_read_header(&cinfo, TRUE);
  // JCS_EXT_BGR makes libjpeg-turbo write blue-green-red bytes, the library's pixel order.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const size_t row = size_t(cinfo.output_width) * 3;
  out.reset(new uint8_t[row * cinfo.output_height]);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are width*3 bytes with no padding, filled one scanline per call.
    JSAMPROW r = out.get() + row * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void DirectJpegEncode(const std::string& name, const Qimg& img, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates mem as it grows; it is written to the file and released with free at
  // 838.
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = JDIMENSION(img.resX);
  cinfo.image_height = JDIMENSION(img.resY);
  cinfo.input_components = 3;
  // The input rows are blue-green-red and resX*3 bytes each, the layout of a 24-bit Qimg.
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const uint8_t* pixels = static_cast<const uint8_t*>(img.pixPtr);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines takes non-const rows; the pixels are only read.
    JSAMPROW r = const_cast<JSAMPROW>(pixels + size_t(img.resX) * 3 * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(mem, 1, size, f);
  std::fclose(f);
  std::free(mem);
}

// --- libpng driven directly ------------------------------------------------------------

void DirectPngDecode(const std::string& name, std::unique_ptr<uint8_t[]>& out) {
  FILE* f = std::fopen(name.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  // These transforms reduce any input to 8 bits per channel, without alpha, one byte per value, in
  // BGR order, deinterlaced by png_read_image.
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_packing(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Runs after the transforms so that png_get_rowbytes reports the transformed row size.
  png_read_update_info(png, info);
  const size_t row = png_get_rowbytes(png, info);
  const uint32_t h = png_get_image_height(png, info);
  out.reset(new uint8_t[row * h]);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = out.get() + row * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
}

void DirectPngEncode(const std::string& name, const Qimg& img, int level) {
  FILE* f = std::fopen(name.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // This is zlib's compression level, 6 in main.
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, uint32_t(img.resX), uint32_t(img.resY), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Set after png_write_info and before the rows, so the BGR rows are stored as RGB.
  png_set_bgr(png);
  std::vector<png_bytep> rows(size_t(img.resY));
  for (int32_t y = 0; y < img.resY; ++y) rows[size_t(y)] = static_cast<uint8_t*>(img.pixPtr) + size_t(img.resX) * 3 * y;
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// --- the library -------------------------------------------------------------------------

void Check(const char* what) {
  // Any error ends the program with its text, so no timing is printed for a failed step.
  if (!ErrNone()) {
    std::fprintf(stderr, "%s failed: %s\n", what, ErrText(ErrCategory(), ErrCode()).c_str());
    std::exit(1);
  }
}

// Returns the picture by value; the caller frees it with ImgFree.
Qimg Load(void (*load)(const std::string&, Qimg*), const std::string& name) {
  Qimg img{};
  ProtectedKeep([&] { load(name, &img); });
  Check(name.c_str());
  return img;
}

void Row(const char* job, const std::string& picture, double ours, const char* peer, double theirs) {
  // A negative peer time prints no line. The ratio is ours over theirs: 20 ms against 10 ms gives
  // 2.00.
  if (theirs < 0) return;
  std::printf("| %s | %s | %.1f | %s | %.1f | %.2f |\n", job, picture.c_str(), ours, peer, theirs, ours / theirs);
}

}  // namespace

int main() {
  const fs::path photos = ZELO_PHOTOS;
  const fs::path dir = fs::temp_directory_path() / "zelo-imglib-bench";
  fs::create_directories(dir);
  // Each tool is looked up once; a missing one drops its lines.
  const bool djpeg = Have("djpeg"), cjpeg = Have("cjpeg"), magick = Have("convert"), vips = Have("vips");

  // The pictures: each photograph as PNG (as shared) and as a JPEG of quality
  // 85 (the shared JPEG as it is), and a 24-megapixel JPEG made from one.
  struct Picture {
    std::string name, png, jpg, ppm;
  };
  std::vector<Picture> pictures;
  for (const char* p : {"astronaut", "chelsea", "coffee", "hubble_deep_field"}) {
    Picture pic{p, (dir / (std::string(p) + ".png")).string(), (dir / (std::string(p) + ".jpg")).string(),
                (dir / (std::string(p) + ".ppm")).string()};
    const fs::path png = photos / (std::string(p) + ".png");
    const fs::path jpg = photos / (std::string(p) + ".jpg");
    // A PNG source is preferred. When neither file exists, the photograph is skipped.
    const std::string src = fs::exists(png) ? png.string() : jpg.string();
    if (!fs::exists(src)) continue;
    // -strip drops the metadata from the PNG copy.
    std::system(("convert '" + src + "' -strip '" + pic.png + "'").c_str());
    // The shared JPEG is copied as it is; otherwise cjpeg makes one at quality 85, with convert as
    // the fallback.
    if (fs::exists(jpg))
      fs::copy_file(jpg, pic.jpg, fs::copy_options::overwrite_existing);
    else
      std::system(("cjpeg -quality 85 -outfile '" + pic.jpg + "' '" + src + "' 2>/dev/null || convert '" + src +
                   "' -quality 85 '" + pic.jpg + "'").c_str());
    // The PPM copy feeds the command-line encoders at 981–983 and 1003–1004.
    std::system(("convert '" + src + "' '" + pic.ppm + "'").c_str());
    pictures.push_back(pic);
  }
  {
    Picture big{"24MP 6000x4000", (dir / "big.png").string(), (dir / "big.jpg").string(),
                (dir / "big.ppm").string()};
    // The "!" forces exactly 6000x4000, ignoring the aspect ratio.
    std::system(("convert '" + (photos / "coffee.png").string() + "' -resize 6000x4000! '" + big.ppm + "'").c_str());
    std::system(("cjpeg -quality 90 -outfile '" + big.jpg + "' '" + big.ppm + "'").c_str());
    std::system(("convert '" + big.ppm + "' '" + big.png + "'").c_str());
    pictures.push_back(big);
  }

  std::printf("| job | picture | ZELO ms | peer | peer ms | ratio |\n|---|---|---|---|---|---|\n");
  for (const Picture& pic : pictures) {
    // rfind with position 0 tests only whether the name starts with "24MP".
    const bool large = pic.name.rfind("24MP", 0) == 0;
    // The 24-megapixel picture gets 5 runs, the others 15.
    const int runs = large ? 5 : 15;
    const std::string out = (dir / "out").string();
    std::unique_ptr<uint8_t[]> buffer;

    // JPEG decode.
    const bench::Timing ours = bench::BestTiming(runs, [&] {
      Qimg img = Load(JPGLoad, pic.jpg);
      ImgFree(&img);
    });
    // The library and libjpeg-turbo are compared on CPU time; the tools at 960–962 on wall time.
    Row("JPEG decode", pic.name, ours.cpu, "libjpeg-turbo API (CPU)", BestCpuMs(runs, [&] {
      DirectJpegDecode(pic.jpg, buffer);
      buffer.reset();
    }));
    if (djpeg) Row("JPEG decode", pic.name, ours.wall, "djpeg (tool)", ToolMs(runs, "djpeg -outfile /dev/null '" + pic.jpg + "'"));
    if (magick) Row("JPEG decode", pic.name, ours.wall, "ImageMagick (tool)", ToolMs(runs, "convert '" + pic.jpg + "' -depth 8 rgb:/dev/null"));
    // vips avg has to decode the whole picture to average it.
    if (vips) Row("JPEG decode", pic.name, ours.wall, "libvips (tool)", ToolMs(runs, "vips avg '" + pic.jpg + "'"));

    // Writers take pictures of up to 4096 pixels a side (the preparation
    // every writer shares): the 24-megapixel picture is only decoded.
    if (large) continue;
    // JPEG encode at quality 85, from the picture in memory.
    Qimg src = Load(JPGLoad, pic.jpg);
    // A loader result that is not 24-bit is converted, and the original is freed before src takes
    // the converted picture.
    if (src.bpp != 24) {
      Qimg c{};
      ImgConvBpp(&src, &c, 24);
      ImgFree(&src);
      src = c;
    }
    // The quality is set once, before the timed saves.
    JPGQuality(85);
    const bench::Timing oursEnc = bench::BestTiming(runs, [&] {
      ProtectedKeep([&] { JPGSave(out + ".jpg", &src); });
      Check("JPGSave");
    });
    Row("JPEG encode q85", pic.name, oursEnc.cpu, "libjpeg-turbo API (CPU)", BestCpuMs(runs, [&] { DirectJpegEncode(out + "2.jpg", src, 85); }));
    // The tools start from the PPM, so their reading of it counts in their time.
    if (cjpeg) Row("JPEG encode q85", pic.name, oursEnc.wall, "cjpeg (tool, from PPM)", ToolMs(runs, "cjpeg -quality 85 -outfile '" + out + "3.jpg' '" + pic.ppm + "'"));
    if (magick) Row("JPEG encode q85", pic.name, oursEnc.wall, "ImageMagick (tool, from PPM)", ToolMs(runs, "convert '" + pic.ppm + "' -quality 85 '" + out + "4.jpg'"));
    if (vips) Row("JPEG encode q85", pic.name, oursEnc.wall, "libvips (tool, from PPM)", ToolMs(runs, "vips copy '" + pic.ppm + "' '" + out + "5.jpg[Q=85]'"));

    // PNG decode and encode at level 6.
    const bench::Timing oursPng = bench::BestTiming(runs, [&] {
      Qimg img = Load(PNGLoad, pic.png);
      ImgFree(&img);
    });
    Row("PNG decode", pic.name, oursPng.cpu, "libpng API (CPU)", BestCpuMs(runs, [&] {
      DirectPngDecode(pic.png, buffer);
      buffer.reset();
    }));
    if (magick) Row("PNG decode", pic.name, oursPng.wall, "ImageMagick (tool)", ToolMs(runs, "convert '" + pic.png + "' -depth 8 rgb:/dev/null"));
    if (vips) Row("PNG decode", pic.name, oursPng.wall, "libvips (tool)", ToolMs(runs, "vips avg '" + pic.png + "'"));
    PNGLevel(6);
    // PNG encoding gets 5 runs whatever the picture size.
    const int pngRuns = 5;
    const bench::Timing oursPngEnc = bench::BestTiming(pngRuns, [&] {
      ProtectedKeep([&] { PNGSave(out + ".png", &src); });
      Check("PNGSave");
    });
    Row("PNG encode level 6", pic.name, oursPngEnc.cpu, "libpng API (CPU)", BestCpuMs(pngRuns, [&] { DirectPngEncode(out + "2.png", src, 6); }));
    if (magick) Row("PNG encode level 6", pic.name, oursPngEnc.wall, "ImageMagick (tool, from PPM)", ToolMs(pngRuns, "convert '" + pic.ppm + "' -define png:compression-level=6 '" + out + "4.png'"));
    if (vips) Row("PNG encode level 6", pic.name, oursPngEnc.wall, "libvips (tool, from PPM)", ToolMs(pngRuns, "vips copy '" + pic.ppm + "' '" + out + "5.png[compression=6]'"));
    ImgFree(&src);
    // Flushing after each picture shows the table as it grows.
    std::fflush(stdout);
  }
  // Every prepared picture and output file goes with the folder.
  fs::remove_all(dir);
  return 0;
}

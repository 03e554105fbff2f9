// PNG, TIFF, JPEG and XPM files made by other programs (the shared sample
// corpus): valid files load and match ImageMagick's decoding (JPEG: djpeg's,
// within 1 per sample); invalid ones are refused with an error; nothing is
// left allocated or open and nothing is printed either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "formats/ff_jpg.h"
#include "formats/ff_png.h"
#include "formats/ff_tif.h"
#include "formats/ff_xpm.h"
#include "support/format_files.h"

namespace zelo {
namespace {

using test::ErrPair;
using test::kNoError;
using test::LoadWith;

using Loader = void (*)(const std::string&, Qimg*);


// Valid files this reader refuses, with the reason.
const std::map<std::string, const char*> kRefused = {
    {"12-bit.jpg", "12-bit samples: the installed libjpeg-turbo decodes 8-bit JPEG only"},
    {"12-bit-progressive.jpg", "12-bit samples: the installed libjpeg-turbo decodes 8-bit JPEG only"},
};

// Valid files whose decoding differs from the oracle's, with the reason.
const std::map<std::string, const char*> kDiffers = {
    // Samples without a range that shows them: ImageMagick cannot read the
    // floating-point phases (-pi..pi; 0..1 is black to white here) and
    // shows the 32-bit signed values 0..65535 black (the lowest value is
    // black here, 0 mid grey).
    {"10ct_32bit_128.tiff", "floating-point phases"},
    {"16_bit_binary_pgm.tiff", "32-bit signed samples"},
    // ImageMagick 6.9.11 shows 2- and 4-bit white-is-zero grey uninverted;
    // ffmpeg and libtiff's tiff2rgba show it as this reader does.
    {"hopper2I.tif", "white-is-zero 2-bit grey"},
    {"hopper2IR.tif", "white-is-zero 2-bit grey"},
    {"hopper4I.tif", "white-is-zero 4-bit grey"},
    {"hopper4IR.tif", "white-is-zero 4-bit grey"},
    // ImageMagick 6.9.11 cannot read it ("Can not read scanlines from a
    // tiled image"); this reader shows the picture through libtiff.
    {"tiff_tiled_cmyk_jpeg.tif", "tiled JPEG-compressed CMYK"},
    // Colour conversions where libtiff and ImageMagick differ.
    {"hopper.Lab.tif", "CIE L*a*b*: libtiff's conversion to RGB"},
    {"lab.tif", "CIE L*a*b*: libtiff's conversion to RGB"},
    {"ycbcr_lzw_bt709.tif", "subsampled YCbCr: libtiff repeats the chroma samples"},
    {"tiff_16bit_RGBa.tiff", "16-bit premultiplied alpha: libtiff's 8-bit premultiplied samples"},
    // Files the suites call invalid: ImageMagick refuses this one (libtiff
    // reports the unknown tag as an error; the rows read whole, as tiffinfo
    // -d shows them) and fills the cut JPEG strip of the other its own way.
    {"invalid_tag.tiff", "unknown tag"},
    {"clusterfuzz-testcase-minimized-fuzzer_script_tiff-5026894169374720.tif", "cut JPEG strip"},
};

// Files the suites call invalid that libtiff and libjpeg decode with
// warnings only (ImageMagick decodes them too): they load, as ImageMagick
// shows them.
const std::map<std::string, const char*> kDecodable = {
    {"multipage-lastframe.tif", "the first directory is whole; only the last frame is broken"},
    {"tiff_wrong_bits_per_sample.tiff", "libtiff ignores the bogus strip byte counts"},
    {"tiff_wrong_bits_per_sample_2.tiff", "a consistent 8-bit RGB picture for libtiff"},
    {"tiff_wrong_bits_per_sample_3.tiff", "libtiff takes the fourth sample as an extra sample"},
    {"clusterfuzz-testcase-minimized-fuzzer_script_tiff-5026894169374720.tif",
     "libtiff's JPEG codec fills the short strip; warnings only"},
    {"cmyk_u8_trunc_case.tif", "one CMYK pixel, whole"},
    {"hopper_unknown_pixel_mode.tif", "32-bit unsigned RGB, whole: Pillow has no mode for it"},
    {"invalid_tag.tiff", "unsorted directory and an unknown tag: warnings only"},
    {"truncated_app14.jpg", "only an application segment is cut; the picture data is whole"},
};

// The oracle's red-green-blue rows: djpeg for JPEG (ImageMagick for CMYK,
// which djpeg does not turn into colour), else ImageMagick's first frame.
std::string Reference(const std::string& file, bool jpeg) {
  if (jpeg && test::HaveTool("djpeg")) {
    const std::string ppm = test::RunCommand("djpeg -pnm " + test::Quote(file) + " 2>/dev/null");
    if (ppm.rfind("P6", 0) == 0 || ppm.rfind("P5", 0) == 0) {
      // Skip the three header lines.
      size_t pos = 0;
      for (int lines = 0; lines < 3 && pos != std::string::npos; ++lines) pos = ppm.find('\n', pos) + 1;
      std::string data = ppm.substr(pos);
      if (ppm[1] == '5') {  // grey: widened to red-green-blue
        std::string rgb;
        for (char c : data) rgb.append(3, c);
        return rgb;
      }
      return data;
    }
  }
  // PNG samples as stored: ImageMagick would apply a gAMA chunk of 1.0.
  const std::string raw = file.find(".png") != std::string::npos ? " -set colorspace sRGB" : "";
  return test::RunCommand("convert " + test::Quote(file + "[0]") + raw + " -alpha off -depth 8 rgb:- 2>/dev/null");
}


struct CorpusSet {
  const char* folder;
  Loader load;
  bool valid;
  bool jpeg;
};

constexpr CorpusSet kSets[] = {
    {"png/valid", PNGLoad, true, false},   {"png/invalid", PNGLoad, false, false},
    {"tiff/valid", TIFLoad, true, false},  {"tiff/invalid", TIFLoad, false, false},
    {"jpeg/valid", JPGLoad, true, true},   {"jpeg/invalid", JPGLoad, false, true},
    {"xpm/valid", XPMLoad, true, false},
};

bool Skipped(const std::string& file) {
  const std::string name = test::FileName(file);
  const std::string ext = std::filesystem::path(file).extension().string();
  return name == "LICENSE" || ext == ".txt" || ext == ".md" || name.rfind("LICENSE", 0) == 0;
}

class ImgLibCorpusTest : public test::FormatTest {};

TEST_F(ImgLibCorpusTest, SampleFilesLoadAsTheOraclesShowThemOrAreRefusedCleanly) {
  if (!std::filesystem::exists(ZELO_SHARED_CORPUS)) GTEST_SKIP() << "corpus missing";
  const bool magick = test::HaveImageMagick();
  for (const CorpusSet& set : kSets) {
    int loaded = 0, matched = 0, refused = 0, files = 0;
    for (const std::string& file : test::CorpusFiles(set.folder)) {
      if (Skipped(file)) continue;
      ++files;
      Qimg img;
      ErrPair r;
      // The libraries' messages go to the error state, never to the terminal.
      EXPECT_EQ(test::CaptureStderr([&] { r = LoadWith(set.load, file, &img); }), "") << file;
      EXPECT_EQ(FCount(), files_) << file;
      const std::string name = test::FileName(file);
      if (r != kNoError) {
        ++refused;
        EXPECT_TRUE(r.first == ERR_IMG || r.first == ERR_TEXT || r.first == ERR_FILE)
            << file << ": (" << r.first << ", " << r.second << ")";
        EXPECT_EQ(img.pixPtr, nullptr) << file;
        EXPECT_FALSE(kDecodable.count(name)) << "listed as decodable but refused: " << file;
        if (set.valid) {
          EXPECT_TRUE(kRefused.count(name)) << "valid file refused: " << file << " (" << r.first << ", " << r.second << ")";
        }
      } else {
        ++loaded;
        EXPECT_TRUE(test::ConsistentImage(img)) << file;
        if (set.valid) {
          EXPECT_FALSE(kRefused.count(name)) << "listed as refused but loads: " << file;
        } else {
          EXPECT_TRUE(kDecodable.count(name)) << "invalid file loads: " << file;
        }
        if ((set.valid || kDecodable.count(name)) && magick && !kDiffers.count(name)) {
          // JPEG: within 1 of djpeg; 16-bit samples are cut here and rounded there.
          const bool near = test::NearBytes(Reference(file, set.jpeg), test::RgbOf(img), 1);
          EXPECT_TRUE(near) << file;
          matched += near;
        }
        ImgFree(&img);
      }
      EXPECT_EQ(MemCount(), blocks_) << file;
    }
    std::printf("%s: %d files, %d loaded, %d matched the oracle, %d refused\n", set.folder, files, loaded,
                matched, refused);

  }
}

}  // namespace
}  // namespace zelo

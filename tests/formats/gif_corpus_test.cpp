// GIF files made by other programs (the shared sample corpus): every frame
// of a valid file, composed, equals the suite's expected rendering (pygif's
// configuration files, peterdn's frames) or ImageMagick's coalesced frame on
// every opaque pixel; broken files are refused with an error or deliver the
// frames before the damage; nothing is left allocated or open.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ff_gif.h"
#include "formats/gif_builder.h"
#include "support/format_files.h"

namespace zelo {
namespace {

namespace fs = std::filesystem;
using test::Attempt;
using test::ErrPair;
using test::kNoError;

using GifCorpusTest = test::GifFormatTest;

std::string Rgba(const std::string& file) {
  return test::RunCommand("convert " + test::Quote(file) + " -depth 8 rgba:- 2>/dev/null");
}

// The expected frames of a file as red-green-blue-alpha bytes; `known` is
// false when no reference is at hand.
struct Expected {
  bool known = false;
  std::vector<std::string> frames;
  std::string source;
};

// pygif: "frames = frame0,frame1" and per frame "pixels = x.rgba" or "image = x.png".
Expected FromPygifConf(const fs::path& gif) {
  Expected e;
  fs::path conf = gif;
  conf.replace_extension(".conf");
  std::ifstream in(conf);
  if (!in) return e;
  e.known = true;
  e.source = "pygif";
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    const fs::path ref = gif.parent_path() / value;
    if (key == "pixels")
      e.frames.push_back(test::ReadFile(ref.string()));
    else if (key == "image")
      e.frames.push_back(Rgba(ref.string()));
  }
  return e;
}

// peterdn: reference/.../frames/<name>-<n>.png.
Expected FromPeterdn(const fs::path& gif) {
  Expected e;
  const fs::path dir = fs::path(ZELO_SHARED_CORPUS) / "gif/reference/peterdn-gif-test-suite/frames";
  for (int n = 0;; ++n) {
    const fs::path png = dir / (gif.stem().string() + "-" + std::to_string(n) + ".png");
    if (!fs::exists(png)) break;
    e.frames.push_back(Rgba(png.string()));
  }
  e.known = !e.frames.empty();
  e.source = "peterdn";
  return e;
}

Expected FromMagick(const fs::path& gif, int w, int h) {
  Expected e;
  const std::string all =
      test::RunCommand("convert " + test::Quote(gif.string()) + " -coalesce -depth 8 rgba:- 2>/dev/null");
  const size_t n = size_t(w) * h * 4;
  for (size_t i = 0; n > 0 && i + n <= all.size(); i += n) e.frames.push_back(all.substr(i, n));
  e.known = true;
  e.source = "ImageMagick";
  return e;
}

// Opaque pixels of the reference that differ from our canvas.
int64_t OpaqueDifferences(const Qimg& img, const std::string& rgba) {
  const std::string rgb = test::RgbOf(img);
  if (rgb.size() / 3 != rgba.size() / 4) return -1;
  int64_t bad = 0;
  for (size_t i = 0; i < rgb.size() / 3; ++i)
    if (uint8_t(rgba[4 * i + 3]) != 0 && rgb.compare(3 * i, 3, rgba, 4 * i, 3) != 0) ++bad;
  return bad;
}

// Distinct colours of the opaque pixels.
int Colours(const std::string& rgba) {
  std::vector<bool> seen(1 << 24);
  int n = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (uint8_t(rgba[i + 3]) == 0) continue;
    const uint32_t c = uint32_t(uint8_t(rgba[i])) << 16 | uint32_t(uint8_t(rgba[i + 1])) << 8 | uint8_t(rgba[i + 2]);
    if (!seen[c]) seen[c] = true, ++n;
  }
  return n;
}

// Peak signal-to-noise ratio over the opaque pixels, in dB.
double Psnr(const Qimg& img, const std::string& rgba) {
  const std::string rgb = test::RgbOf(img);
  double sum = 0;
  int64_t count = 0;
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    if (uint8_t(rgba[4 * i + 3]) == 0) continue;
    for (int c = 0; c < 3; ++c) {
      const double d = double(uint8_t(rgb[3 * i + c])) - double(uint8_t(rgba[4 * i + c]));
      sum += d * d;
      ++count;
    }
  }
  return count == 0 || sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

// Files where we differ from the reference on purpose, and why (full: with
// the full reading).
const std::map<std::string, std::string>& KnownDifferences(bool full) {
  static const std::map<std::string, std::string> known = {
      // A second GIF file follows the first frame, header and all, without a
      // trailer between: ImageMagick reads its frame on; without the full
      // reading the file ends at the foreign header.
      {"test_extents_transparency.gif", "a second file appended"},
      // Four windows of 256 colours each without a global colour table: 1024
      // colours on the screen, and a background ImageMagick paints opaque.
      {"high-color.gif", "1024 colours"},
  };
  // The full reading shows the 1024 colours; the screen the first windows
  // leave uncovered is ImageMagick's opaque background, here the
  // background index's colour.
  static const std::map<std::string, std::string> knownFull = {
      {"high-color.gif", "the uncovered screen"},
  };
  return full ? knownFull : known;
}

struct Outcome {
  int files = 0, frames = 0, compared = 0, refused = 0;
  std::vector<std::string> disagreements;
  std::vector<std::string> regrouped;  // pygif files compared with ImageMagick
  std::vector<std::string> approximate;
  int trueColour = 0;                  // frames delivered at 24 bits
};

// A delivered frame: depth, pixels and palette.
struct Shown {
  int32_t bpp;
  std::vector<uint8_t> pixels;
  std::string pal;
  bool operator==(const Shown&) const = default;
};
using ShownFrames = std::map<std::string, std::vector<Shown>>;

// Decodes every frame of a file in order; compares with the reference when
// there is one. Without the full reading the frames are kept in `eight`;
// with it, every frame that stays at 8 bits must be the same as there.
void Check(const std::string& file, bool valid, bool magick, bool full, ShownFrames* eight, Outcome* o,
           int32_t blocks, int32_t files) {
  const fs::path p(file);
  const std::string name = p.filename().string();
  const std::map<std::string, std::string>& knownDifferences = KnownDifferences(full);
  std::vector<Shown>& plain = (*eight)[file];
  ++o->files;
  QGifFile gf{};
  const ErrPair opened = Attempt([&] { GIFOpen(&gf, file, false); });
  if (opened != kNoError) {
    ++o->refused;
    EXPECT_FALSE(valid) << file << ": (" << opened.first << ", " << opened.second << ")";
    EXPECT_EQ(opened.first, ERR_IMG) << file;
    EXPECT_EQ(MemCount(), blocks) << file;
    EXPECT_EQ(FCount(), files) << file;
    return;
  }
  Expected ref;
  if (valid && magick) {
    if (file.find("pygif") != std::string::npos)
      ref = FromPygifConf(p);
    else if (file.find("peterdn") != std::string::npos)
      ref = FromPeterdn(p);
    // pygif counts images without a control extension as part of the frame
    // that follows (every image is a frame here, as for ImageMagick and
    // FFmpeg): such files are compared with ImageMagick.
    if (!ref.known || ref.frames.size() != size_t(gf.frames)) {
      if (ref.known) o->regrouped.push_back(name);
      ref = FromMagick(p, gf.resX, gf.resY);
    }
    if (knownDifferences.count(name) == 0) {
      EXPECT_EQ(size_t(gf.frames), ref.frames.size()) << file << " against " << ref.source;
    }
  }
  Qimg img{};
  bool failed = false;
  for (int32_t n = 1; n <= gf.frames; ++n) {
    const ErrPair r = Attempt([&] { GIFLoad(&gf, &img, 0, 1); });
    if (r != kNoError) {
      // A damaged frame: the frames before it were delivered.
      EXPECT_FALSE(valid) << file << " frame " << n << ": (" << r.first << ", " << r.second << ")";
      EXPECT_EQ(r.first, ERR_IMG) << file;
      failed = true;
      break;
    }
    ++o->frames;
    const Shown shown{img.bpp, test::Bytes(img), std::string(reinterpret_cast<const char*>(img.pal), sizeof img.pal)};
    if (!full) {
      plain.push_back(shown);
    } else if (img.bpp == 24) {
      ++o->trueColour;
    } else if (size_t(n) <= plain.size()) {
      EXPECT_TRUE(shown == plain[size_t(n - 1)]) << file << " frame " << n << " differs from the 8-bit reading";
    }
    if (ref.known && size_t(n) <= ref.frames.size()) {
      const std::string& want = ref.frames[size_t(n - 1)];
      const int64_t bad = OpaqueDifferences(img, want);
      ++o->compared;
      const int colours = Colours(want);
      if (bad != 0 && colours > 256 && !full) {
        // More colours on the screen than an 8-bit canvas holds: the nearest
        // colours stand in for the rest.
        const double psnr = Psnr(img, want);
        o->approximate.push_back(name + " frame " + std::to_string(n) + ": " + std::to_string(colours) +
                                 " colours, PSNR " + std::to_string(int(psnr)) + " dB");
        if (knownDifferences.count(name) == 0) {
          EXPECT_GT(psnr, 30.0) << file << " frame " << n;
        }
      } else if (bad != 0) {
        const std::string what = name + " frame " + std::to_string(n) + ": " +
                                 (bad < 0 ? std::string("size differs") : std::to_string(bad) + " pixels") +
                                 " differ from " + ref.source;
        o->disagreements.push_back(what);
        if (knownDifferences.count(name) == 0) ADD_FAILURE() << what;
      }
    }
  }
  if (failed) ++o->refused;
  test::Release(img);
  EXPECT_EQ(Attempt([&] { GIFClose(&gf); }), kNoError) << file;
  // The first frame as a still picture agrees with the animation's outcome.
  Qimg still{};
  const ErrPair s = test::LoadWith(GIFImgLoad, file, &still);
  if (s == kNoError) {
    EXPECT_EQ(still.resX, gf.resX) << file;
    test::Release(still);
  } else {
    EXPECT_TRUE(!valid || gf.frames == 0) << file << ": (" << s.first << ", " << s.second << ")";
  }
  GIFFreeFPosBlk_();
  EXPECT_EQ(MemCount(), blocks) << file;
  EXPECT_EQ(FCount(), files) << file;
}

// Every sample file without the full reading, then with it: the frames
// that stay at 8 bits must not change, those with more than 256 colours on
// the screen match their references exactly.
TEST_F(GifCorpusTest, SampleFilesDecodeAsTheirReferences) {
  if (!fs::exists(fs::path(ZELO_SHARED_CORPUS) / "gif")) GTEST_SKIP() << "corpus missing";
  const bool magick = test::HaveImageMagick();
  ShownFrames eight;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full reading" : "8-bit reading");
    GIFSetFull(full);
    Outcome valid, invalid;
    for (const std::string& file : test::CorpusFiles("gif/valid"))
      if (fs::path(file).extension() == ".gif") Check(file, true, magick, full, &eight, &valid, blocks_, files_);
    for (const std::string& file : test::CorpusFiles("gif/invalid"))
      if (fs::path(file).extension() == ".gif") Check(file, false, magick, full, &eight, &invalid, blocks_, files_);
    GIFSetFull(false);
    std::cout << (full ? "full reading" : "8-bit reading") << "\nvalid: " << valid.files << " files, "
              << valid.frames << " frames (" << valid.trueColour << " at 24 bits), " << valid.compared
              << " compared, " << valid.disagreements.size() << " disagreements\n";
    std::cout << "pygif files with other frame grouping, compared with ImageMagick:";
    for (const std::string& r : valid.regrouped) std::cout << " " << r;
    std::cout << "\n";
    for (const std::string& d : valid.disagreements)
      std::cout << "  " << d << (KnownDifferences(full).count(d.substr(0, d.find(' '))) ? " (known)" : "") << "\n";
    std::cout << "approximate (more than 256 colours on the screen): " << valid.approximate.size() << " frames\n";
    for (const std::string& a : valid.approximate) std::cout << "  " << a << "\n";
    std::cout << "invalid: " << invalid.files << " files, " << invalid.refused << " refused, " << invalid.frames
              << " frames delivered\n";
    EXPECT_GT(valid.files, 100);
    if (magick) {
      EXPECT_GT(valid.compared, 150);
    }
    if (full) {
      EXPECT_TRUE(valid.approximate.empty());
      EXPECT_GT(valid.trueColour, 0);
    }
  }
}

}  // namespace
}  // namespace zelo

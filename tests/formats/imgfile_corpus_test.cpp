// Targa, PCX and bitmap files made by other programs (the shared sample
// corpus): valid files decode as the suites' reference pictures or
// ImageMagick show them, or are refused with an image error; broken files
// are refused, or (truncated streams) leave what they hold; nothing is
// left allocated or open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/imgfile.h"
#include "foundation/errors.h"
#include "support/format_files.h"

namespace zelo {
namespace {

using test::ErrPair;
using test::kNoError;
using test::LoadWith;

using Loader = void (*)(const std::string&, Qimg*);

class CorpusTest : public test::FormatTest {};


// Pictures where we differ from every reference on purpose, or where the
// references do not agree.
bool KnownDifference(const std::string& file) {
  const std::string name = test::FileName(file);
  // Grey with alpha: ImageMagick and ffmpeg read these 16-bit pixels as
  // other layouts (the 200x32_la files with their GIMP renderings check it).
  if (name == "la.tga") return true;
  // bmpsuite renders pixels of some of its alpha files that are fully
  // transparent (or meant to look so) without their colour.
  if (name.rfind("rgba16-", 0) == 0 || name == "rgb16faketrns.bmp" || name == "rgba32-1010102.bmp") return true;
  // Indices beyond the colour table: readers choose their own colour.
  return name == "pal8badindex.bmp";
}

// The reference picture of a file, as red-green-blue rows: the suite's own
// rendering where there is one that ImageMagick gets wrong, else ImageMagick's.
std::string Reference(const std::string& file) {
  namespace fs = std::filesystem;
  const std::string name = test::FileName(file);
  fs::path png;
  if (file.find("image-rs-tga-testsuite") != std::string::npos)
    png = fs::path(ZELO_SHARED_CORPUS) / "tga/reference/image-rs-tga-testsuite" / (name + ".png");
  // ImageMagick misreads OS/2 version 2 bitmaps and refuses colour tables of
  // more than 256 entries; bmpsuite renders these as pal8.bmp.
  if (name.rfind("pal8os2v2", 0) == 0 || name == "pal8oversizepal.bmp")
    png = fs::path(ZELO_SHARED_CORPUS) / "bmp/reference/bmpsuite/pal8.png";
  // image-rs gives its own renderings of its bitmaps (ImageMagick reads
  // some bit-field layouts and 24-bit run lengths otherwise or not at all).
  const fs::path rs = fs::path(ZELO_SHARED_CORPUS) / "bmp/reference/image-rs" / (name + ".png");
  if (file.find("bmp/valid/") != std::string::npos && fs::exists(rs)) png = rs;
  // GIMP's renderings of the pillow-tga-common files (ImageMagick reads
  // 16-bit grey with alpha as another layout).
  if (file.find("pillow-tga-common") != std::string::npos)
    png = fs::path(ZELO_SHARED_CORPUS) / "tga/reference/pillow-tga-common" /
          (name.substr(0, name.find('_', name.find('_') + 1)) + ".png");
  // bmpsuite's own renderings of its questionable files.
  const fs::path suite = fs::path(ZELO_SHARED_CORPUS) / "bmp/reference/bmpsuite" / fs::path(name).replace_extension(".png");
  if (file.find("bmp/valid/questionable/") != std::string::npos && fs::exists(suite)) png = suite;
  // A bitmap array holding bmpsuite's pal8 picture.
  if (name == "ba-bm.bmp") png = fs::path(ZELO_SHARED_CORPUS) / "bmp/reference/bmpsuite/pal8.png";
  // Run-length pictures that leave pixels out: this reader leaves them at
  // colour index 0, one of the renderings bmpsuite accepts.
  for (const char* cut : {"pal4rlecut", "pal4rletrns", "pal8rlecut", "pal8rletrns"})
    if (name == std::string(cut) + ".bmp") png = fs::path(ZELO_SHARED_CORPUS) / "bmp/reference/bmpsuite" / (std::string(cut) + "-0.png");
  // One-bit PCX: ImageMagick swaps the header table's two colours; ffmpeg
  // (and the table) give index 1 its colour.
  if (file.find(".pcx") != std::string::npos && test::ReadFile(file).substr(3, 1) == "\x01" &&
      test::ReadFile(file).substr(65, 1) == "\x01")
    return test::RunCommand("ffmpeg -v error -i " + test::Quote(file) + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  const std::string source = fs::exists(png) ? png.string() : file;
  return test::RunCommand("convert " + test::Quote(source) + " -auto-orient -depth 8 rgb:- 2>/dev/null");
}

// 5-bit channels (15- and 16-bit pixels or colour-table entries) are widened
// by shifting here and by scaling elsewhere.
int Tolerance(const std::string& file, const Qimg& img) {
  const std::string h = test::ReadFile(file).substr(0, 18);
  const bool words = file.find(".tga") != std::string::npos && h.size() == 18 &&
                     (h[16] == 15 || h[16] == 16 || h[7] == 15 || h[7] == 16);
  if (words || img.bpp == 15 || img.bpp == 16) return 7;
  // Bit fields of other layouts than the image holds: bmpsuite's renderings
  // of its questionable files round some levels the other way.
  const std::string b = test::ReadFile(file).substr(0, 34);
  if (file.find("/questionable/") != std::string::npos && b.size() == 34 && b[28] >= 16 && (b[30] == 3 || b[30] == 6))
    return 1;
  return 0;
}


// The errors a refusal may carry: image errors, or a short read.
bool CleanRefusal(const ErrPair& r) { return r.first == ERR_IMG || r == ErrPair(ERR_FILE, 3); }

struct CorpusSet {
  const char* folder;
  Loader load;
  bool valid;
};

constexpr CorpusSet kSets[] = {
    {"tga/valid", TGALoad_, true},  {"tga/invalid", TGALoad_, false}, {"bmp/valid", DIBLoad_, true},
    {"bmp/invalid", DIBLoad_, false}, {"pcx/valid", PCXLoad_, true},  {"pcx/invalid", PCXLoad_, false},
};

TEST_F(CorpusTest, SampleFilesDecodeOrAreRefusedCleanly) {
  if (!std::filesystem::exists(ZELO_SHARED_CORPUS)) GTEST_SKIP() << "corpus missing";
  const bool magick = test::HaveImageMagick();
  int decoded = 0, compared = 0;
  for (const CorpusSet& set : kSets) {
    for (const std::string& file : test::CorpusFiles(set.folder)) {
      if (test::FileName(file) == "LICENSE") continue;
      Qimg img;
      const ErrPair r = LoadWith(set.load, file, &img);
      EXPECT_EQ(FCount(), files_) << file;
      if (r != kNoError) {
        EXPECT_TRUE(CleanRefusal(r)) << file << ": (" << r.first << ", " << r.second << ")";
        EXPECT_EQ(img.pixPtr, nullptr) << file;
      } else {
        ++decoded;
        EXPECT_TRUE(test::ConsistentImage(img)) << file;
        if (set.valid && magick && !KnownDifference(file)) {
          EXPECT_TRUE(test::NearBytes(Reference(file), test::RgbOf(img), Tolerance(file, img))) << file;
          ++compared;
        }
        ImgFree(&img);
      }
      EXPECT_EQ(MemCount(), blocks_) << file;
    }
  }
  EXPECT_GT(decoded, 80);
  if (magick) {
    EXPECT_GT(compared, 70);
  }
}

// Folders of files that readers may take in different ways.
bool Questionable(const std::string& file) {
  for (const char* part : {"/questionable/", "/nonstandard/", "/odd-metadata/"})
    if (file.find(part) != std::string::npos) return true;
  return false;
}

// Broken files that still give a picture say so: every truncated file of
// the invalid folders is refused or loads with a damage warning.
TEST_F(CorpusTest, TruncatedFilesAreRefusedOrWarned) {
  if (!std::filesystem::exists(ZELO_SHARED_CORPUS)) GTEST_SKIP() << "corpus missing";
  int truncated = 0;
  for (const CorpusSet& set : kSets) {
    if (set.valid) continue;
    for (const std::string& file : test::CorpusFiles(set.folder)) {
      const std::string name = test::FileName(file);
      bool cut = false;
      for (const char* mark : {"short", "trunc", "cut", "overrun", "mmap_error"})
        cut = cut || name.find(mark) != std::string::npos;
      if (!cut) continue;
      ++truncated;
      ErrDamageClear();
      const int64_t before = ErrDamageCount();
      Qimg img;
      if (LoadWith(set.load, file, &img) == kNoError) {
        EXPECT_NE(ErrDamageCount(), before) << file << " loads without a warning";
        ImgFree(&img);
      }
    }
  }
  ErrDamageClear();
  EXPECT_GT(truncated, 5);
}

// Each valid file cut in half: refused, a picture with a damage warning,
// or the whole picture (the half kept all pixels, such as Targa files whose
// second half is their extension area).
TEST_F(CorpusTest, ValidFilesCutInHalfAreRefusedOrWarned) {
  if (!std::filesystem::exists(ZELO_SHARED_CORPUS)) GTEST_SKIP() << "corpus missing";
  const std::string half = Path("half");
  for (const CorpusSet& set : kSets) {
    if (!set.valid) continue;
    for (const std::string& file : test::CorpusFiles(set.folder)) {
      if (test::FileName(file) == "LICENSE" || Questionable(file)) continue;
      const std::string bytes = test::ReadFile(file);
      test::WriteFile(half, bytes.substr(0, bytes.size() / 2));
      Qimg whole;
      ASSERT_EQ(LoadWith(set.load, file, &whole), kNoError) << file;
      ErrDamageClear();
      const int64_t before = ErrDamageCount();
      Qimg img;
      if (LoadWith(set.load, half, &img) == kNoError) {
        if (test::Bytes(img) != test::Bytes(whole)) {
          EXPECT_NE(ErrDamageCount(), before) << file << " cut in half loads without a warning";
        }
        ImgFree(&img);
      }
      ImgFree(&whole);
      EXPECT_EQ(MemCount(), blocks_) << file;
      EXPECT_EQ(FCount(), files_) << file;
    }
  }
  ErrDamageClear();
}

// Every valid file outside the questionable folders loads and shows the
// reference picture.
TEST_F(CorpusTest, EveryValidFileLoadsAsTheReferenceShowsIt) {
  if (!std::filesystem::exists(ZELO_SHARED_CORPUS)) GTEST_SKIP() << "corpus missing";
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  for (const CorpusSet& set : kSets) {
    if (!set.valid) continue;
    for (const std::string& file : test::CorpusFiles(set.folder)) {
      if (test::FileName(file) == "LICENSE" || Questionable(file)) continue;
      Qimg img;
      const int64_t damage = ErrDamageCount();
      const ErrPair r = LoadWith(set.load, file, &img);
      EXPECT_EQ(r, kNoError) << file;
      if (r != kNoError) continue;
      // Sound files carry no damage warning.
      if (test::FileName(file) != "imagemagick_invalid_run_length_issue_2321.bmp") {
        EXPECT_EQ(ErrDamageCount(), damage) << file << " gives a damage warning";
      }
      if (!KnownDifference(file)) {
        EXPECT_TRUE(test::NearBytes(Reference(file), test::RgbOf(img), Tolerance(file, img))) << file;
      }
      ImgFree(&img);
    }
  }
}

}  // namespace
}  // namespace zelo

// The movie handle and the universal source: sequence names, descriptions of
// still images, numbered sequences, movies and sound files, and reading them
// all through the same calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion/conform.h"
#include "conversion/uni.h"
#include "formats/ffbasic.h"
#include "formats/ff_jex.h"
#include "formats/ff_wav.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"
#include "support/format_files.h"
#include "support/sound_files.h"

namespace zelo {
namespace {

using test::Attempt;
using test::ErrPair;
using test::kNoError;

// --- sequence names -------------------------------------------------------------

struct Split {
  // One expected split. When no number is found, the prefix runs up to the extension after the
  // last slash, as in dir.7/name or 99999999999.bmp, and number and digits are 0.
  const char* name;
  bool allowMinus;
  bool found;
  const char* prefix;
  // digits counts the digit characters with their leading zeros but not the minus: shot-007 gives
  // number -7 and 3 digits.
  int32_t number, digits;
  const char* suffix;
};

// Each case is split and, when a number is found, rebuilt with SeqName at frame 1 from a QSeq
// whose first number is the one found, so a correct split must reproduce the exact name.
TEST(SeqSplitTest, FindsTheLastNumberOfTheName) {
  const Split cases[] = {
      {"clip12a.bmp", false, true, "clip", 12, 2, "a.bmp"},
      {"shot-007.tga", true, true, "shot", -7, 3, ".tga"},
      {"shot-007.tga", false, true, "shot-", 7, 3, ".tga"},
      {"/data/run.3/img0001.bmp", false, true, "/data/run.3/img", 1, 4, ".bmp"},
      {"/data/run.3/frame.bmp", false, false, "/data/run.3/frame", 0, 0, ".bmp"},
      {"dir.7/name", false, false, "dir.7/name", 0, 0, ""},
      {"000123", false, true, "", 123, 6, ""},
      {"-5.bmp", true, true, "", -5, 1, ".bmp"},
      {"img9.bmp", false, true, "img", 9, 1, ".bmp"},
      // The minus counts only right before the digits, so the name can be
      // built again from its parts.
      {"a7-b.tga", true, true, "a", 7, 1, "-b.tga"},
      {"a1-2.tga", true, true, "a1", -2, 1, ".tga"},
      // A number past int32 cannot be counted on.
      {"99999999999.bmp", false, false, "99999999999", 0, 0, ".bmp"},
  };
  for (const Split& c : cases) {
    // The outputs start as sentinels, so a call that leaves any of them unwritten fails the
    // comparisons, even when nothing is found.
    std::string prefix = "?", suffix = "?";
    int32_t digits = -1, number = -1;
    EXPECT_EQ(SeqSplit(c.name, c.allowMinus, prefix, digits, number, suffix), c.found) << c.name;
    EXPECT_EQ(prefix, c.prefix) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(digits, c.digits) << c.name;
    EXPECT_EQ(suffix, c.suffix) << c.name;
    if (c.found) {
      // Frame 1 names the first number, so shot, -7, 3 digits and .tga give shot-007.tga again.
      QSeq seq{prefix, suffix, number, 1, digits};
      EXPECT_EQ(SeqName(seq, 1), c.name) << "the name is built again from its parts";
    }
  }
}

// Frame n names number first + n - 1, zero-padded to at least digits. The minus is written before
// the padding and is not counted in it: first -2 with 3 digits gives shot-002 for frame 1, shot000
// for frame 3 (number 0) and shot001 for frame 4.
TEST(SeqNameTest, PadsToTheDigitsAndWritesLongerNumbersWhole) {
  const QSeq img{"d/img", ".bmp", 1, 0, 4};
  EXPECT_EQ(SeqName(img, 1), "d/img0001.bmp");
  EXPECT_EQ(SeqName(img, 3), "d/img0003.bmp");
  EXPECT_EQ(SeqName(img, 12345), "d/img12345.bmp");
  const QSeq nine{"img", ".bmp", 9, 0, 1};
  // Frame 2 of a run starting at 9 is number 10, written with two digits although digits is 1.
  EXPECT_EQ(SeqName(nine, 2), "img10.bmp");
  const QSeq minus{"shot", ".tga", -2, 0, 3};
  EXPECT_EQ(SeqName(minus, 1), "shot-002.tga");
  EXPECT_EQ(SeqName(minus, 3), "shot000.tga");
  EXPECT_EQ(SeqName(minus, 4), "shot001.tga");
}

// --- sources ------------------------------------------------------------------------

class UniTest : public test::FormatTest {
 protected:
  // A 24-bit picture whose first pixel carries the value.
  void SavePicture(const std::string& file, int32_t value, int32_t w = 8, int32_t h = 6, int32_t bpp = 24) {
    // The value's three low bytes go into the first pixel's three bytes, so values up to 2^24 - 1
    // survive a lossless save.
    Qimg img = test::MakeImg(w, h, bpp);
    static_cast<uint8_t*>(img.pixPtr)[0] = uint8_t(value);
    static_cast<uint8_t*>(img.pixPtr)[1] = uint8_t(value >> 8);
    static_cast<uint8_t*>(img.pixPtr)[2] = uint8_t(value >> 16);
    EXPECT_EQ(Attempt([&] { ImgSave(file, &img, UNDEF); }), kNoError) << file;
    ImgFree(&img);
  }
  // The value SavePicture put in the picture.
  static int32_t ValueOf(const Qimg& img) {
    const uint8_t* p = static_cast<const uint8_t*>(img.pixPtr);
    // Inverse of SavePicture: bytes 0x39, 0x30, 0x00 give 0x3039 = 12345.
    return p[0] | p[1] << 8 | p[2] << 16;
  }
  // Expects UniInfo to succeed with no error pending. With maxFiles 1 a numbered name is described
  // as a still image, as a test below shows.
  QUniInfo Describe(const std::string& file, int32_t maxFiles = 1000, bool allowMinus = false) {
    QUniInfo info;
    EXPECT_TRUE(UniInfo(file, &info, maxFiles, allowMinus)) << file;
    EXPECT_TRUE(ErrNone());
    return info;
  }
  // Opens the description, loads the pictures asked for and returns their
  // values; the handle is closed again.
  std::vector<int32_t> Load(const QUniInfo& info, const std::vector<int32_t>& frames) {
    // img is reused across loads, so each UniImgLoad receives the previous picture. A load that
    // leaves no tracked pixel block is recorded as -1 instead of being read.
    QUni uni;
    Qimg img{};
    std::vector<int32_t> values;
    EXPECT_EQ(Attempt([&] { UniOpen(&uni, &info); }), kNoError);
    for (int32_t n : frames) {
      EXPECT_EQ(Attempt([&] { UniImgLoad(&uni, &img, n, 2); }), kNoError) << n;
      values.push_back(MemIsTracked(&img.pixPtr) ? ValueOf(img) : -1);
    }
    // Frees the last picture only if one was loaded.
    if (MemIsTracked(&img.pixPtr)) ImgFree(&img);
    EXPECT_EQ(Attempt([&] { UniClose(&uni); }), kNoError);
    // Closing must put the handle back to UNI_NONE.
    EXPECT_EQ(uni.kind, UNI_NONE);
    return values;
  }
  // The file for number n is frame 1 of a sequence starting at n: frame, 7, 3 digits and .bmp give
  // frame007.bmp under Path.
  std::string Name(const char* prefix, int32_t n, int32_t digits, const char* suffix) {
    QSeq seq{Path(prefix), suffix, n, 0, digits};
    return SeqName(seq, 1);
  }
};

// One run of numbered pictures: numbers from first onward, count of them, with gapAt skipped, and
// the frame count the description should find.
struct Sequence {
  int32_t digits;
  int32_t first;
  int32_t count;  // files written
  int32_t gapAt;  // a number left out (-1: none)
  int32_t expectFrames;
};

class UniSequenceTest : public UniTest, public testing::WithParamInterface<Sequence> {};

// Writes each picture with its own number as the value, describes the run from its first name,
// then reads frames back and checks which number each holds.
TEST_P(UniSequenceTest, IsDescribedAndReadAsOneSource) {
  const Sequence& s = GetParam();
  for (int32_t n = s.first; n < s.first + s.count; ++n)
    if (n != s.gapAt) SavePicture(Name("frame", n, s.digits, ".bmp"), n);
  const QUniInfo info = Describe(Name("frame", s.first, s.digits, ".bmp"));
  EXPECT_EQ(info.id, FF_BMP);
  // A single gathered file is a still image; more than one is a sequence.
  EXPECT_EQ(info.kind, s.expectFrames > 1 ? UNI_SEQUENCE : UNI_STILL);
  EXPECT_EQ(info.media.frames, s.expectFrames);
  EXPECT_EQ(info.seq.first, s.first);
  EXPECT_EQ(info.seq.digits, s.digits);
  EXPECT_EQ(info.seq.files, s.expectFrames);
  // Each 8x6 24-bit BMP is a 54-byte header plus 144 pixel bytes (rows of 24 bytes need no
  // padding): 120 frames total 120 * 198 = 23760 bytes.
  EXPECT_EQ(info.totalSize, int64_t(s.expectFrames) * (54 + 8 * 6 * 3));
  EXPECT_DOUBLE_EQ(info.media.pictureSize, double(8 * 6 * 3) * s.expectFrames);
  // Pictures by number, out of order too.
  const std::vector<int32_t> frames = {1, s.expectFrames, (s.expectFrames + 1) / 2, 1};
  std::vector<int32_t> want;
  // Frame n holds number first + n - 1, so the gap case (first 1, 6 frames) gives 1, 6, 3, 1. A
  // still gives its one picture for every number.
  for (int32_t n : frames) want.push_back(s.expectFrames > 1 ? s.first + n - 1 : s.first);
  EXPECT_EQ(Load(info, frames), want);
}

// The last case goes from five digits to six within the run and is still one sequence of 4 frames
// with 5 digits.
INSTANTIATE_TEST_SUITE_P(Numbers, UniSequenceTest,
                         testing::Values(Sequence{4, 1, 120, -1, 120},   // frame0001 .. frame0120
                                         Sequence{1, 0, 12, -1, 12},     // 0 .. 11: digits 1, 10 written whole
                                         Sequence{6, 0, 5, -1, 5},       // 000000 .. 000004
                                         Sequence{3, 1, 10, 7, 6},       // stops before the gap at 7
                                         Sequence{2, 5, 1, -1, 1},       // one file: a still image
                                         Sequence{5, 99998, 4, -1, 4}));  // 99998 .. 100001

// maxFiles caps the gathering: 1000 finds all three files, 1 gives a still. Starting from img0002
// only 0002 and 0003 are counted.
TEST_F(UniTest, AMaximumOfOneFileDescribesOneStillImage) {
  for (int n = 1; n <= 3; ++n) SavePicture(Name("img", n, 4, ".bmp"), n);
  const QUniInfo many = Describe(Path("img0001.bmp"), 1000);
  EXPECT_EQ(many.kind, UNI_SEQUENCE);
  EXPECT_EQ(many.media.frames, 3);
  EXPECT_EQ(many.seq.first, 1);
  EXPECT_EQ(many.seq.digits, 4);
  const QUniInfo one = Describe(Path("img0001.bmp"), 1);
  EXPECT_EQ(one.kind, UNI_STILL);
  EXPECT_EQ(one.media.frames, 1);
  const QUniInfo two = Describe(Path("img0002.bmp"), 1000);
  EXPECT_EQ(two.media.frames, 2) << "a sequence counts from the named file on";
}

// A picture is read once for its description however often it is
// described, but never described from an older read: a file written again,
// replaced or removed since is read again (or refused).
TEST_F(UniTest, APictureChangedSinceItsDescriptionIsDescribedAnew) {
  const std::string file = Path("again.png");
  SavePicture(file, 1, 8, 6);
  // Describing the same unchanged file twice must give the same width both times.
  EXPECT_EQ(Describe(file, 1).media.width, 8);
  EXPECT_EQ(Describe(file, 1).media.width, 8);
  SavePicture(file, 2, 16, 4);  // written again in place
  const QUniInfo rewritten = Describe(file, 1);
  EXPECT_EQ(rewritten.media.width, 16);
  EXPECT_EQ(rewritten.media.height, 4);
  // The total size of a still image is its file's size on disk.
  EXPECT_EQ(rewritten.totalSize, int64_t(std::filesystem::file_size(file)));
  SavePicture(Path("other.png"), 3, 5, 7);
  // The renamed file is a different file with the same name and must be described with its own
  // width of 5.
  std::filesystem::rename(Path("other.png"), file);  // replaced by another file
  EXPECT_EQ(Describe(file, 1).media.width, 5);
  std::filesystem::remove(file);
  QUniInfo gone;
  // A removed file cannot be described. Whatever error and warning this leaves are cleared so
  // later checks start empty.
  EXPECT_FALSE(UniInfo(file, &gone, 1, false));
  ErrClear();
  ErrWarnClear();
}

// Digits 1 is only a minimum width, so img10.bmp follows img9.bmp as frame 2 and loads as value
// 10.
TEST_F(UniTest, ImgNineThenImgTenIsOneSequence) {
  SavePicture(Path("img9.bmp"), 9);
  SavePicture(Path("img10.bmp"), 10);
  const QUniInfo info = Describe(Path("img9.bmp"));
  EXPECT_EQ(info.kind, UNI_SEQUENCE);
  EXPECT_EQ(info.media.frames, 2);
  EXPECT_EQ(info.seq.digits, 1);
  EXPECT_EQ(Load(info, {1, 2}), (std::vector<int32_t>{9, 10}));
}

// A sequence keeps the first file's size and depth. s3 is 9 wide, so s1 gathers only two frames.
// d2 is 8-bit, so d1 stays a still image.
TEST_F(UniTest, ASequenceStopsAtADifferentSizeOrDepth) {
  SavePicture(Path("s1.bmp"), 1);
  SavePicture(Path("s2.bmp"), 2);
  SavePicture(Path("s3.bmp"), 3, 9, 6);
  EXPECT_EQ(Describe(Path("s1.bmp")).media.frames, 2);
  SavePicture(Path("d1.bmp"), 1);
  SavePicture(Path("d2.bmp"), 2, 8, 6, 8);
  EXPECT_EQ(Describe(Path("d1.bmp")).kind, UNI_STILL);
}

TEST_F(UniTest, ASequenceWrittenByImageMagickIsRead) {
  // The test needs the convert tool and is skipped without it.
  if (!test::HaveImageMagick()) GTEST_SKIP();
  const std::string pattern = Path("im%03d.bmp");
  test::RunCommand("convert -size 16x12 xc:red xc:green xc:blue xc:white -type TrueColor " + test::Quote(pattern) +
                   " 2>/dev/null");
  // The %03d pattern makes convert write im000.bmp to im003.bmp, one file per xc colour, so the
  // run starts at 0 with 3 digits.
  const QUniInfo info = Describe(Path("im000.bmp"));
  ASSERT_EQ(info.kind, UNI_SEQUENCE);
  EXPECT_EQ(info.media.frames, 4);
  EXPECT_EQ(info.seq.first, 0);
  EXPECT_EQ(info.seq.digits, 3);
  QUni uni;
  Qimg img{};
  ASSERT_EQ(Attempt([&] { UniOpen(&uni, &info); }), kNoError);
  for (int32_t n = 1; n <= 4; ++n) {
    ASSERT_EQ(Attempt([&] { UniImgLoad(&uni, &img, n, 2); }), kNoError);
    // Each frame is compared with ImageMagick's own reading of the same file.
    EXPECT_EQ(test::RgbOf(img), test::MagickPixels(SeqName(info.seq, n))) << n;
    EXPECT_EQ(uni.curFrame, n);
    EXPECT_TRUE(uni.palChanged);
  }
  ImgFree(&img);
  EXPECT_EQ(Attempt([&] { UniClose(&uni); }), kNoError);
}

// A still answers any frame number, even 1000, with its one picture.
TEST_F(UniTest, AStillImageGivesItsPictureForEveryFrameNumber) {
  SavePicture(Path("still.bmp"), 77);
  const QUniInfo info = Describe(Path("still.bmp"));
  EXPECT_EQ(info.kind, UNI_STILL);
  EXPECT_EQ(info.media.frames, 1);
  EXPECT_EQ(Load(info, {1, 2, 50, 1000}), (std::vector<int32_t>(4, 77)));
}

// BMP bytes are copied under other extensions. Where the extension's reader exists but cannot read
// them, the description must still find BMP and load the value.
TEST_F(UniTest, TheFallbackFindsTheFormatBehindAWrongExtension) {
  SavePicture(Path("bmp.bmp"), 5);
  for (const char* name : {"really_bmp.pcx", "really_bmp.jpg", "really_bmp.ras"}) {
    const std::string file = Path(name);
    test::WriteFile(file, test::ReadFile(Path("bmp.bmp")));
    // Without a reader for the extension's format there is nothing to fall back from.
    QffInfo probe;
    if (Attempt([&] { FFInfo(file, UNDEF, &probe); }) == ErrPair(ERR_FF, 2)) continue;
    const QUniInfo info = Describe(file, 1);
    EXPECT_EQ(info.id, FF_BMP) << name;
    EXPECT_EQ(info.kind, UNI_STILL) << name;
    EXPECT_EQ(Load(info, {1}), std::vector<int32_t>{5}) << name;
  }
}

// The warning says why: not there, a folder, the reader's own complaint,
// or no reader for the kind of file.
TEST_F(UniTest, NamesThatDescribeNothingLeaveTheWarning) {
  // text.bmp has a picture extension but text contents; notes.qqq has an extension no reader
  // knows.
  test::WriteFile(Path("text.bmp"), "not a picture at all");
  test::WriteFile(Path("notes.qqq"), "not a picture at all");
  std::filesystem::create_directory(Path("folder.bmp"));
  const ErrPair kText{ERR_TEXT, MAX_CODE};
  const struct {
    std::string name;
    ErrPair warning;
    std::string text;  // of a text warning
  } cases[] = {
      {Path("missing.bmp"), {ERR_FILE, 9}, ""},
      {Path("nothing.qqq"), {ERR_FILE, 9}, ""},
      {Path("no_extension"), {ERR_FILE, 9}, ""},
      {"12345", {ERR_FILE, 9}, ""},
      {Path("text.bmp"), {ERR_IMG, 2}, ""},  // what the bitmap reader found
      {Path("notes.qqq"), kText, "No reader for this kind of file: " + Path("notes.qqq")},
      {Path("folder.bmp"), kText, Path("folder.bmp") + " is a folder, not a file."},
      {std::string(5000, 'a') + "1.bmp", kText, "File name too long"},
  };
  // Each failing description must leave no error, only a warning, and give back every memory block
  // and file handle it took, compared with the fixture's counts.
  for (const auto& c : cases) {
    QUniInfo info;
    // Names are cut to 80 characters in messages because one case is over 5000 characters long.
    // Minus signs are allowed here, so 12345 is also a numbered name.
    EXPECT_FALSE(UniInfo(c.name, &info, 1000, true)) << c.name.substr(0, 80);
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(ErrPair(ErrWarnCategory(), ErrWarnCode()), c.warning) << c.name.substr(0, 80);
    if (c.warning == kText) {
      EXPECT_THAT(ErrWarnTextStored(), testing::HasSubstr(c.text));
    }
    ErrWarnClear();
    EXPECT_EQ(MemCount(), blocks_);
    EXPECT_EQ(FCount(), files_);
  }
  // The warning ERR_FILE 9 carries this fixed text.
  EXPECT_EQ(ErrText(ERR_FILE, 9), "File not exist.");
}

// --- movies and sound through the same calls ---------------------------------------

class UniMovieTest : public UniTest {
 protected:
  // A JEX movie of `frames` pictures carrying their numbers, and sound.
  std::string WriteJex(int32_t frames) {
    // Each frame's first byte is its number. 320 samples at 8000 Hz last 0.04 s, one frame at 25
    // per second, so sound and pictures have the same length.
    const std::string file = Path("movie.jex");
    Qmvi mvi{};
    Qimg img = test::MakeImg(16, 8, 24);
    Qsnd snd{};
    QWaveFormat f{};
    WaveFormatPCM(f, 8000, 1, 16);
    SndMakeSilence(snd, 320, f);
    EXPECT_EQ(Attempt([&] { MviCreate(&mvi, file, 25.0, 1, frames); }), kNoError);
    EXPECT_TRUE(MviWriting(mvi));
    for (int32_t n = 1; n <= frames; ++n) {
      static_cast<uint8_t*>(img.pixPtr)[0] = uint8_t(n);
      EXPECT_EQ(Attempt([&] { MviImgSave(&mvi, &img); MviSndSave(&mvi, &snd); }), kNoError);
    }
    EXPECT_EQ(MviCurFrame(mvi), frames);
    // Setting AVI info on a JEX movie must not fail.
    EXPECT_EQ(Attempt([&] { MviSetAviCustomInfo(&mvi, "ICMT", "ignored by JEX"); }), kNoError);
    EXPECT_EQ(Attempt([&] { MviClose(&mvi); }), kNoError);
    // A closed movie handle has id 0.
    EXPECT_EQ(mvi.id, 0);
    ImgFree(&img);
    SndFree(snd);
    return file;
  }
  // A WAV file of a ramp written through the movie handle.
  std::string WriteWav(int32_t frames, std::string* samples) {
    const std::string file = Path("sound.wav");
    Qmvi mvi{};
    Qsnd snd{};
    QWaveFormat f{};
    WaveFormatPCM(f, 11025, 2, 16);
    SndMakeSilence(snd, frames, f);
    // Stereo 16-bit takes 4 bytes per sample frame. The i/7 term keeps the byte ramp from
    // repeating every 256 bytes, so a misplaced piece of data would show when the bytes are
    // compared.
    for (int32_t i = 0; i < frames * 4; ++i) snd.SndData[i] = uint8_t(i * 3 + i / 7);
    samples->assign(reinterpret_cast<char*>(snd.SndData), size_t(frames) * 4);
    // A sound file is created with no pictures expected.
    EXPECT_EQ(Attempt([&] { MviCreate(&mvi, file, 25.0, 1, 0); MviSndSave(&mvi, &snd); }), kNoError);
    // The position counts sample frames written, 3000 here.
    EXPECT_EQ(MviSndPos(mvi), frames);
    Qimg img = test::MakeImg(4, 4, 24);
    EXPECT_EQ(Attempt([&] { MviImgSave(&mvi, &img); }), kNoError) << "pictures to a sound file are dropped";
    ImgFree(&img);
    EXPECT_EQ(Attempt([&] { MviClose(&mvi); }), kNoError);
    SndFree(snd);
    return file;
  }
};

// 5 frames at 25 per second last 0.2 s. 1600 samples at 8000 Hz also last 0.2 s and take 1600 * 2
// = 3200 bytes.
TEST_F(UniMovieTest, AJexMovieIsReadAsKindThree) {
  const std::string file = WriteJex(5);
  const QUniInfo info = Describe(file);
  EXPECT_EQ(info.id, FF_JEX);
  EXPECT_EQ(info.kind, UNI_MOVIE);
  EXPECT_EQ(info.media.frames, 5);
  EXPECT_EQ(info.media.sampleFrames, 5 * 320);
  EXPECT_DOUBLE_EQ(info.media.duration, 5 / 25.0);
  EXPECT_DOUBLE_EQ(info.media.soundDuration, 5 * 320 / 8000.0);
  EXPECT_DOUBLE_EQ(info.media.pcmSize, 5 * 320 * 2.0);
  EXPECT_EQ(info.media.pcmBits, 16);
  QUni uni;
  Qimg img{};
  Qsnd snd{};
  ASSERT_EQ(Attempt([&] { UniOpen(&uni, &info); }), kNoError);
  // Frames are loaded out of order, stepping back to 2. picTime is (n - 1) / 25, so frame 4 starts
  // at 0.12 s.
  for (int32_t n : {1, 4, 5, 2}) {
    ASSERT_EQ(Attempt([&] { UniImgLoad(&uni, &img, n, 2); }), kNoError);
    EXPECT_EQ(static_cast<uint8_t*>(img.pixPtr)[0], n);
    EXPECT_EQ(uni.curFrame, n);
    EXPECT_DOUBLE_EQ(uni.picTime, (n - 1) / 25.0);
  }
  // Frame 6 lies past the end of a 5-frame movie.
  EXPECT_EQ(Attempt([&] { UniImgLoad(&uni, &img, 6, 2); }), ErrPair(ERR_MVI, 7));
  // 1000 samples from position 0. sndTime becomes 1000 / 8000 = 0.125 s.
  ASSERT_EQ(Attempt([&] { UniSndLoad(&uni, &snd, 0, 1, 1000); }), kNoError);
  EXPECT_EQ(snd.samples, 1000);
  EXPECT_EQ(uni.sndPos, 1000);
  EXPECT_DOUBLE_EQ(uni.sndTime, 1000 / 8000.0);
  ImgFree(&img);
  SndFree(snd);
  EXPECT_EQ(Attempt([&] { UniClose(&uni); }), kNoError);
}

// 3000 sample frames at 11025 Hz, stereo 16-bit: a block align of 2 channels * 2 bytes = 4.
TEST_F(UniMovieTest, AWavFileIsReadAsKindThreeWithoutPictures) {
  std::string samples;
  const std::string file = WriteWav(3000, &samples);
  const QUniInfo info = Describe(file);
  EXPECT_EQ(info.id, FF_WAV);
  EXPECT_EQ(info.kind, UNI_MOVIE);
  EXPECT_FALSE(info.media.hasPictures);
  EXPECT_TRUE(info.media.soundReadable);
  EXPECT_EQ(info.media.sampleFrames, 3000);
  EXPECT_EQ(info.media.pcmRate, 11025);
  EXPECT_EQ(info.media.pcmChannels, 2);
  EXPECT_EQ(info.media.pcmBlockAlign, 4);
  EXPECT_EQ(info.description, "WAV, Windows Wave Sound");
  QUni uni;
  Qimg img{};
  Qsnd snd{};
  ASSERT_EQ(Attempt([&] { UniOpen(&uni, &info); }), kNoError);
  EXPECT_EQ(MviFrameCount(uni.mvi), 0);
  // Through the source, a movie without pictures refuses a picture load with ERR_MVI 5.
  EXPECT_EQ(Attempt([&] { UniImgLoad(&uni, &img, 1, 2); }), ErrPair(ERR_MVI, 5));
  std::string got;
  // Reads ask for up to 1100 samples. The loop moves on by however many came back, so the pieces
  // join into the whole ramp even when a read is short.
  for (int32_t pos = 0; pos < 3000;) {
    ASSERT_EQ(Attempt([&] { UniSndLoad(&uni, &snd, pos, 1, 1100); }), kNoError);
    ASSERT_GT(snd.samples, 0);
    got.append(reinterpret_cast<char*>(snd.SndData), size_t(snd.samples) * 4);
    pos += snd.samples;
    EXPECT_EQ(uni.sndPos, pos);
  }
  EXPECT_EQ(got, samples);
  // Through the movie handle directly: a picture load does nothing.
  for (int32_t n : {1, 2, 100}) EXPECT_EQ(Attempt([&] { MviImgLoad(&uni.mvi, &img, n, 2); }), kNoError);
  // img was never filled, so its pixel pointer stays null.
  EXPECT_EQ(img.pixPtr, nullptr);
  SndFree(snd);
  EXPECT_EQ(Attempt([&] { UniClose(&uni); }), kNoError);
}

TEST_F(UniMovieTest, MovieHandleRefusals) {
  const std::string jex = WriteJex(2);
  Qmvi mvi{};
  Qimg img{};
  // Formats without a module for the direction.
  for (const char* name : {"x.gif", "x.png", "x.bmp", "x.qqq"}) {
    EXPECT_EQ(Attempt([&] { MviCreate(&mvi, Path(name), 25.0, 1, 1); }), ErrPair(ERR_MVI, 1)) << name;
    EXPECT_EQ(mvi.id, 0) << name;
  }
  // Opening with an explicit id that has no movie reader, including 0 and 99, gives ERR_MVI 1.
  for (int32_t id : std::vector<int32_t>{FF_BMP, 0, 99})
    EXPECT_EQ(Attempt([&] { MviOpen(&mvi, jex, id); }), ErrPair(ERR_MVI, 1)) << id;
  // A JEX file named as GIF, FLIC, Ogg or MPEG: those modules refuse it themselves.
  EXPECT_EQ(Attempt([&] { MviOpen(&mvi, jex, FF_MPG); }), ErrPair(ERR_MVI, 6));
  // After refusing, the MPEG module leaves its state pointer null, as does the Ogg one below.
  EXPECT_EQ(mvi.mf.MPG, nullptr);
  EXPECT_EQ(Attempt([&] { MviOpen(&mvi, jex, FF_GIF); }), ErrPair(ERR_IMG, 2));
  EXPECT_EQ(Attempt([&] { MviOpen(&mvi, jex, FF_FLC); }), ErrPair(ERR_IMG, 2));
  EXPECT_EQ(Attempt([&] { MviOpen(&mvi, jex, FF_OGG); }), ErrPair(ERR_MVI, 6));
  EXPECT_EQ(mvi.mf.OGG, nullptr);
  // The refusals above give back all memory they took.
  EXPECT_EQ(MemCount(), blocks_);
  // A movie that cannot be opened leaves a closed handle.
  EXPECT_NE(Attempt([&] { MviOpen(&mvi, Path("missing.jex"), UNDEF); }), kNoError);
  EXPECT_EQ(mvi.mf.JEX, nullptr);
  EXPECT_EQ(MemCount(), blocks_);
  EXPECT_EQ(FCount(), files_);
  // Reading: the last frame loads, the next is the end; writing is refused.
  ASSERT_EQ(Attempt([&] { MviOpen(&mvi, jex, UNDEF); }), kNoError);
  EXPECT_EQ(MviFrameCount(mvi), 2);
  EXPECT_EQ(Attempt([&] { MviImgLoad(&mvi, &img, 2, 2); }), kNoError);
  EXPECT_EQ(Attempt([&] { MviImgLoad(&mvi, &img, 3, 2); }), ErrPair(ERR_MVI, 7));
  EXPECT_EQ(Attempt([&] { MviImgSave(&mvi, &img); }), ErrPair(ERR_MVI, 2));
  ImgFree(&img);
  EXPECT_EQ(Attempt([&] { MviClose(&mvi); }), kNoError);
  EXPECT_EQ(mvi.mf.JEX, nullptr);
  // A closed handle: closing again and loading sound do nothing.
  Qsnd snd{};
  // A nonzero count shows that a load on a closed handle still sets it to 0.
  snd.samples = 5;
  EXPECT_EQ(Attempt([&] { MviSndLoad(&mvi, &snd, 0, 1, 10); MviClose(&mvi); }), kNoError);
  EXPECT_EQ(snd.samples, 0);
}

// A still image has no readable sound, so UniSndLoad gives ERR_MVI 5. Forcing soundReadable on
// gets past that check and reaches the kind check, which rejects a still with ERR_UNI 1.
TEST_F(UniMovieTest, SourceProtocolFaults) {
  SavePicture(Path("still.bmp"), 1);
  QUniInfo info = Describe(Path("still.bmp"));
  QUni uni;
  Qsnd snd{};
  ASSERT_EQ(Attempt([&] { UniOpen(&uni, &info); }), kNoError);
  EXPECT_EQ(Attempt([&] { UniSndLoad(&uni, &snd, 0, 1, 10); }), ErrPair(ERR_MVI, 5));
  uni.media.soundReadable = kTrue;  // sound from a still image
  EXPECT_EQ(Attempt([&] { UniSndLoad(&uni, &snd, 0, 1, 10); }), ErrPair(ERR_UNI, 1));
  // 7 is none of the kinds, so picture loads are refused.
  uni.kind = 7;
  Qimg img{};
  EXPECT_EQ(Attempt([&] { UniImgLoad(&uni, &img, 1, 2); }), ErrPair(ERR_UNI, 1));
  // An unknown kind is refused but the handle is still emptied.
  QWaveFormat f{};
  WaveFormatPCM(f, 8000, 1, 8);
  // A live sound buffer in the handle shows that the refused close still frees it.
  SndMakeSilence(uni.sndBuf, 100, f);
  EXPECT_EQ(Attempt([&] { UniClose(&uni); }), ErrPair(ERR_UNI, 1));
  EXPECT_EQ(uni.kind, UNI_NONE);
  EXPECT_EQ(uni.sndBuf.SndData, nullptr);
  // A description with an unknown kind is refused when it is opened.
  info.kind = 9;
  EXPECT_EQ(Attempt([&] { UniOpen(&uni, &info); }), ErrPair(ERR_UNI, 1));
}

}  // namespace
}  // namespace zelo

// The output sink and the save settings: numbered still outputs, pictures
// brought to the sink's geometry, the setters, and the options handed to the
// format modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conversion/conform.h"
#include "conversion/ffsave.h"
#include "conversion/uni.h"
#include "formats/avicodecs.h"
#include "formats/ff_jex.h"
#include "formats/ff_mpg.h"
#include "formats/ff_pnm.h"
#include "formats/ff_ras.h"
#include "formats/ff_sgi.h"
#include "formats/ffbasic.h"
#include "formats/imgfile.h"
#include "sound/sndbasic.h"
#include "support/format_files.h"

namespace zelo {
namespace {

using test::Attempt;
using test::ErrPair;
using test::kNoError;

class UniSinkTest : public test::FormatTest {
 protected:
  // The save options below are module-wide and are changed through sinks by these tests. They are
  // set back to these values so one test does not affect the next.
  void TearDown() override {
    TGASetCompression(true);
    SGIRle = true;
    RASRle = true;
    PNMAscii = false;
    JEXFast(1);
    JEXKeyFrameRate(25);
    test::FormatTest::TearDown();
  }

  // Settings are reset and then set for the format id. Every test's setters start from here.
  static QffSave Settings(int32_t id) {
    QffSave s;
    ResetQffSave(&s);
    SetFormat(&s, id);
    return s;
  }

  // A sink for the name with the settings of its format.
  static void Create(QUni* sink, const std::string& name, int32_t expected, const QffSave* s = nullptr) {
    // Without explicit settings, the sink takes those of the format found from the name's
    // extension in the write table.
    UniCreate(sink, name);
    SetSaveSettings(sink, s ? *s : Settings(FFGetID(name, FF_TABLE_WRITE)));
    // The expected frame count decides between a single file and a numbered run, as the next test
    // shows.
    SetExpectedFrames(sink, expected);
  }

  // Saves a pattern picture and returns the error pair. The picture is freed whether or not the
  // save failed.
  static ErrPair Save(QUni* sink, int32_t w, int32_t h, int32_t bpp) {
    Qimg img = test::PatternImg(w, h, bpp);
    const ErrPair r = Attempt([&] { UniImgSave(sink, &img); });
    ImgFree(&img);
    return r;
  }

  static QffMedia InfoOf(const std::string& file) {
    QffInfo info;
    EXPECT_EQ(Attempt([&] { FFInfo(file, UNDEF, &info); }), kNoError) << file;
    return info.media;
  }
};

// A name without a number and more than one expected frame gets enough digits for the count: 250
// frames need three, clip000 to clip249. A name with a number keeps its width and counts on from
// it, so shot7 writes 7, 8 and 9. One expected frame and no number writes the name itself.
TEST_F(UniSinkTest, StillOutputsBecomeOneFileOrANumberedSequence) {
  const struct {
    const char* name;
    int32_t expected;
    int32_t saves;
    const char* first;   // the sink's name after the first save
    const char* last;    // the last file written
    const char* absent;  // a name that must not be written
  } cases[] = {
      {"clip.bmp", 250, 250, "clip000.bmp", "clip249.bmp", "clip.bmp"},
      {"clip0001.bmp", 1, 1, "clip0001.bmp", "clip0001.bmp", "clip0002.bmp"},
      {"one.bmp", 1, 1, "one.bmp", "one.bmp", "one0.bmp"},
      {"shot7.tga", 3, 3, "shot7.tga", "shot9.tga", "shot10.tga"},
  };
  for (const auto& c : cases) {
    QUni sink;
    Create(&sink, Path(c.name), c.expected);
    for (int32_t i = 0; i < c.saves; ++i) ASSERT_EQ(Save(&sink, 4, 4, 8), kNoError) << c.name << " " << i;
    EXPECT_EQ(sink.fileName, Path(c.first)) << c.name;
    EXPECT_EQ(sink.curFrame, c.saves) << c.name;
    EXPECT_TRUE(FileExists(Path(c.first))) << c.name;
    EXPECT_TRUE(FileExists(Path(c.last))) << c.name;
    EXPECT_FALSE(FileExists(Path(c.absent))) << c.name;
    ASSERT_EQ(Attempt([&] { UniClose(&sink); }), kNoError);
  }
  // The 250 files of the first case plus clip0001.bmp of the second make 251; clip.bmp must not be
  // among them.
  int32_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    files += e.path().filename().string().rfind("clip", 0) == 0 ? 1 : 0;
  EXPECT_EQ(files, 251);
}

// The first picture sets 320x240 at 24 bits. The 16-bit picture and the 640x480 one must both be
// brought to that.
TEST_F(UniSinkTest, LaterPicturesTakeTheFirstPicturesDepthAndSize) {
  QUni sink;
  Create(&sink, Path("fit0001.bmp"), 3);
  ASSERT_EQ(Save(&sink, 320, 240, 24), kNoError);
  ASSERT_EQ(Save(&sink, 320, 240, 16), kNoError);
  ASSERT_EQ(Save(&sink, 640, 480, 16), kNoError);
  ASSERT_EQ(Attempt([&] { UniClose(&sink); }), kNoError);
  for (const char* name : {"fit0001.bmp", "fit0002.bmp", "fit0003.bmp"}) {
    const QffMedia m = InfoOf(Path(name));
    EXPECT_EQ(m.width, 320) << name;
    EXPECT_EQ(m.height, 240) << name;
    EXPECT_EQ(m.bpp, 24) << name;
  }
  // The converted picture holds the 16-bit picture's colours.
  Qimg src = test::PatternImg(320, 240, 16), want{}, got{};
  // The expected bytes are the same pattern put through ImgConvBpp, so the sink's depth change
  // must match it byte for byte.
  ImgConvBpp(&src, &want, 24);
  ASSERT_EQ(Attempt([&] { ImgLoad(Path("fit0002.bmp"), &got, UNDEF); }), kNoError);
  EXPECT_EQ(test::Bytes(got), test::Bytes(want));
  ImgFree(&src);
  ImgFree(&want);
  ImgFree(&got);
}

TEST_F(UniSinkTest, SettersChangeOnlyWhatTheFormatHas) {
  QffSave mpg = Settings(FF_MPG);
  // The data rate is given in kilobytes and stored in kilobits: 150 * 8 = 1200.
  FFSaveSetDataRate(&mpg, 150);
  EXPECT_EQ(mpg.mpgDataRate, 1200);
  FFSaveSetCodec(&mpg, 2);
  EXPECT_EQ(mpg.mpgFormat, 2);

  const QffSave tgaBefore = Settings(FF_TGA);
  QffSave tga = tgaBefore;
  FFSaveSetQuality(&tga, 10);
  FFSaveSetKeyFrameRate(&tga, 10);
  FFSaveSetDataRate(&tga, 10);
  // TGA has no quality, key frame rate or data rate, so these setters leave every byte of the
  // settings unchanged.
  EXPECT_EQ(std::memcmp(&tga, &tgaBefore, sizeof tga), 0);
  FFSaveSetCodec(&tga, 0);
  EXPECT_EQ(tga.tgaCompression, 0);

  QffSave jex = Settings(FF_JEX);
  FFSaveSetCodec(&jex, 0);
  FFSaveSetKeyFrameRate(&jex, 5);
  EXPECT_EQ(jex.jexCodec, 0);
  EXPECT_EQ(jex.jexKeyFrameRate, 5);
  QffSave jpg = Settings(FF_JPG);
  FFSaveSetQuality(&jpg, 40);
  EXPECT_EQ(jpg.jpgQuality, 40);

  // Which formats have options of their own.
  for (int32_t id = 1; id <= 19; ++id) {
    // Ten of the nineteen ids report settings of their own.
    const bool has = id == 1 || (id >= 6 && id <= 11) || (id >= 13 && id <= 15);
    EXPECT_EQ(Settings(id).hasSettings != 0, has) << id;
  }
}

// FFSavePrepare copies each format's own options into the common codec, quality, dataRate and
// keyFrameRate fields, with UNDEF where the format has none. It returns the depth FFStoreDepth
// gives for a 16-bit picture.
TEST_F(UniSinkTest, PrepareFillsTheValuesInEffect) {
  const struct {
    int32_t id;
    void (*change)(QffSave*);
    int32_t codec, quality, dataRate, keyFrameRate;
  } cases[] = {
      {FF_TGA, [](QffSave* s) { FFSaveSetCodec(s, 0); }, 0, UNDEF, UNDEF, UNDEF},
      {FF_JEX, [](QffSave* s) { FFSaveSetKeyFrameRate(s, 7); }, 1, UNDEF, UNDEF, 7},
      {FF_JPG, [](QffSave* s) { FFSaveSetQuality(s, 60); }, UNDEF, 60, UNDEF, UNDEF},
      {FF_PNG, [](QffSave* s) { FFSaveSetCodec(s, 3); }, 3, UNDEF, UNDEF, UNDEF},
      {FF_MPG, [](QffSave* s) { FFSaveSetDataRate(s, 100); }, 1, UNDEF, 800, UNDEF},
      {FF_PNM, [](QffSave* s) { FFSaveSetCodec(s, 1); }, 1, UNDEF, UNDEF, UNDEF},
  };
  for (const auto& c : cases) {
    QffSave s = Settings(c.id);
    c.change(&s);
    EXPECT_EQ(FFSavePrepare(&s, 64, 48, 16), FFStoreDepth(c.id, 16)) << c.id;
    EXPECT_EQ(s.codec, c.codec) << c.id;
    EXPECT_EQ(s.quality, c.quality) << c.id;
    EXPECT_EQ(s.dataRate, c.dataRate) << c.id;
    EXPECT_EQ(s.keyFrameRate, c.keyFrameRate) << c.id;
  }
}

TEST_F(UniSinkTest, AviSettingsGoThroughTheCompressor) {
  // The codec list and the compression options live for the process.
  QffSave warm = Settings(FF_AVI);
  // Preparing once first makes the process-wide codec list exist before blocks_ is taken, so it
  // counts as already there.
  FFSavePrepare(&warm, 320, 240, 24);
  blocks_ = MemCount();
  // The setters tune the process-wide list entries: put them back afterwards.
  QAviCodec mjpg{}, cvid{};
  // The two codecs' entries as they are now, used at the end to put their quality and key frame
  // rate back.
  AviCodecRecord(&mjpg, MakeFourCC("MJPG"));
  AviCodecRecord(&cvid, MakeFourCC("cvid"));
  QffSave s = Settings(FF_AVI);
  FFSaveSetQuality(&s, 70);
  FFSaveSetKeyFrameRate(&s, 12);
  EXPECT_EQ(s.avi.quality, 70);
  EXPECT_EQ(s.avi.keyFrameRate, 12);
  // Another compressor keeps the tuning of the one it replaces.
  FFSaveSetCodec(&s, int32_t(MakeFourCC("MJPG")));
  EXPECT_EQ(s.avi.fourcc, MakeFourCC("MJPG"));
  EXPECT_EQ(s.avi.quality, 70);
  EXPECT_EQ(s.avi.keyFrameRate, 12);
  FFSaveSetCodec(&s, int32_t(MakeFourCC("cvid")));
  // Prepare returns the compressor's depth, AviVCBpp, and codec becomes the chosen FourCC.
  const int32_t depth = FFSavePrepare(&s, 320, 240, 24);
  EXPECT_TRUE(ErrNone());
  EXPECT_EQ(depth, AviVCBpp());
  EXPECT_EQ(s.codec, int32_t(s.avi.fourcc));
  EXPECT_NE(depth, UNDEF);
  // The setters changed process-wide entries; the recorded values are written back into them.
  for (QAviCodec* c : {&mjpg, &cvid}) {
    QAviCodec now{};
    AviCodecRecord(&now, c->fourcc);
    AviSetQuality(&now, c->quality);
    AviSetKeyFrameRate(&now, c->keyFrameRate);
  }
}

TEST_F(UniSinkTest, TheFirstSaveHandsTheSettingsToTheFormatModule) {
  const struct {
    const char* name;
    int32_t codec;
    bool (*read)();
    bool want;
  } cases[] = {
      {"a.tga", 0, [] { return TGACompression(); }, false},
      {"a.sgi", 0, []() -> bool { return SGIRle; }, false},
      {"a.ras", 0, []() -> bool { return RASRle; }, false},
      {"a.ppm", 1, []() -> bool { return PNMAscii; }, true},
  };
  for (const auto& c : cases) {
    // With useSettings off, the module's option must keep the value it had before the save; with
    // it on, the option must take the settings' value.
    for (const bool use : {false, true}) {
      QffSave s = Settings(FFGetID(c.name, FF_TABLE_WRITE));
      FFSaveSetCodec(&s, c.codec);
      FFSavePrepare(&s, 4, 4, 8);
      s.useSettings = use ? kTrue : kFalse;
      const bool before = c.read();
      QUni sink;
      Create(&sink, Path(c.name), 1, &s);
      ASSERT_EQ(Save(&sink, 4, 4, 8), kNoError) << c.name;
      EXPECT_EQ(c.read(), use ? c.want : before) << c.name << " use=" << use;
      ASSERT_EQ(Attempt([&] { UniClose(&sink); }), kNoError);
    }
  }
  // JEX: codec and key frame rate; out-of-range values leave the module's own.
  QffSave s = Settings(FF_JEX);
  FFSaveSetCodec(&s, 0);
  FFSaveSetKeyFrameRate(&s, 3);
  FFSavePrepare(&s, 8, 8, 24);
  QUni sink;
  Create(&sink, Path("a.jex"), 1, &s);
  ASSERT_EQ(Save(&sink, 8, 8, 24), kNoError);
  // Passing UNDEF reads the value without changing it. Codec 0 gives fast 0, and the key frame
  // rate is 3.
  EXPECT_EQ(JEXFast(UNDEF), 0);
  EXPECT_EQ(JEXKeyFrameRate(UNDEF), 3);
  ASSERT_EQ(Attempt([&] { UniClose(&sink); }), kNoError);
  // Codec 5 and key frame rate -2 are out of range, so 0 and 3 from a.jex remain.
  s.codec = 5;
  s.keyFrameRate = -2;
  Create(&sink, Path("b.jex"), 1, &s);
  ASSERT_EQ(Save(&sink, 8, 8, 24), kNoError);
  EXPECT_EQ(JEXFast(UNDEF), 0);
  EXPECT_EQ(JEXKeyFrameRate(UNDEF), 3);
  ASSERT_EQ(Attempt([&] { UniClose(&sink); }), kNoError);
}

// An MPEG sink: the module takes the data rate of the settings, the sink
// takes the standard rate the file is written at, and ffprobe sees the
// first picture's size padded to multiples of 16.
TEST_F(UniSinkTest, MpegSinkTakesTheStandardRateAndTheDataRate) {
  QffSave s = Settings(FF_MPG);
  FFSaveSetDataRate(&s, 100);  // kilobytes: 800 kilobits per second
  FFSavePrepare(&s, 321, 241, 24);
  s.useSettings = kTrue;
  QUni sink;
  Create(&sink, Path("a.mpg"), 4, &s);
  // 15 is asked for, but after saving the sink reports 24000/1001, the rate the file is written
  // at.
  SetFrameRate(&sink, 15);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Save(&sink, 321, 241, 24), kNoError);
  EXPECT_DOUBLE_EQ(sink.frameRate, 24000.0 / 1001);
  // 800 kilobits multiplied by 1024 gives 819200 bits per second.
  EXPECT_EQ(MpgDataRate(), 800 * 1024);
  ASSERT_EQ(Attempt([&] { UniClose(&sink); }), kNoError);
  // Sets the module's save values to 1 and 1125 * 1024 for later tests.
  MpgSetSave(1, 1125 * 1024);
  if (!test::HaveTool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  // 321x241 is padded to 336x256, and all 4 frames are read at 24000/1001.
  EXPECT_EQ(test::RunCommand("ffprobe -v quiet -count_frames -show_entries stream=width,height,r_frame_rate,"
                             "nb_read_frames -of csv=p=0 " + test::Quote(Path("a.mpg"))),
            "336,256,24000/1001,4\n");
}

TEST_F(UniSinkTest, RefusesWhatTheFormatCannotTake) {
  // A sound-only output says so, and is not created.
  QUni wav;
  Create(&wav, Path("s.wav"), 1);
  // A picture sent to a WAV sink is refused with a text warning that names the file.
  EXPECT_EQ(Save(&wav, 4, 4, 24), ErrPair(ERR_TEXT, MAX_CODE));
  EXPECT_THAT(ErrText(ERR_TEXT, MAX_CODE), testing::HasSubstr("s.wav holds sound only"));
  ASSERT_EQ(Attempt([&] { UniClose(&wav); }), kNoError);
  EXPECT_FALSE(FileExists(Path("s.wav")));

  // An output folder that is not there: the system's reason, before any writer runs.
  for (const char* name : {"none/x.jex", "none/x.avi", "none/x0001.bmp"}) {
    QUni missing;
    Create(&missing, Path(name), 1);
    EXPECT_EQ(Save(&missing, 4, 4, 24), ErrPair(ERR_TEXT, MAX_CODE)) << name;
    EXPECT_EQ(ErrText(ERR_TEXT, MAX_CODE), "Cannot create file: " + Path(name) + " (No such file or directory)");
    ASSERT_EQ(Attempt([&] { UniClose(&missing); }), kNoError);
  }

  QUni bmp;
  Create(&bmp, Path("p.bmp"), 1);
  Qsnd snd{};
  QWaveFormat f{};
  WaveFormatPCM(f, 8000, 1, 8);
  SndMakeSilence(snd, 100, f);
  // Sound sent to a BMP sink is refused before any file is made, so p.bmp does not exist after the
  // close.
  EXPECT_EQ(Attempt([&] { UniSndSave(&bmp, &snd); }), ErrPair(12, 5));
  SndFree(snd);
  ASSERT_EQ(Attempt([&] { UniClose(&bmp); }), kNoError);
  EXPECT_FALSE(FileExists(Path("p.bmp")));

  QUni none;
  Create(&none, Path("x.unknown"), 1);
  // An extension no format knows is refused on the first save, and the sink is never set up.
  EXPECT_EQ(Save(&none, 4, 4, 24), ErrPair(16, 1));
  EXPECT_FALSE(none.setUp);
}

TEST_F(UniSinkTest, SixteenCustomEntriesAreKept) {
  QUni sink;
  UniCreate(&sink, Path("a.avi"));
  // Keys are cut to four characters, so ICMT-long becomes ICMT. Entries past sixteen are dropped,
  // so the seventeenth is lost.
  for (int32_t i = 0; i < 17; ++i) AddCustomInfo(&sink, "ICMT-long", "text " + std::to_string(i));
  EXPECT_EQ(sink.customCount, 16);
  EXPECT_EQ(sink.custom[0].key, "ICMT");
  EXPECT_EQ(sink.custom[15].text, "text 15");
}

// Each side rounds up to the next multiple of 16: 321 becomes 336, 17 becomes 32 and 1 becomes 16.
// Exact multiples and 0 stay as they are.
TEST(MakeCompatibleRes, RoundsUpToMultiplesOf16) {
  const struct {
    int32_t w, h, wantW, wantH;
  } cases[] = {{321, 240, 336, 240}, {320, 240, 320, 240}, {1, 17, 16, 32}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    int32_t w = c.w, h = c.h;
    MakeCompatibleRes(w, h);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
  }
}

}  // namespace
}  // namespace zelo

// The conversion record and the output configuration exports: defaults,
// clamping, ignored values and their trace lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "api/zelorec.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/common.h"
#include "support/trace_capture.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

// The -1 fill marks any field the call leaves unwritten, so a check against 0 or RES_OK cannot
// pass on a struct that was never filled in.
ErrorInfo LastError() {
  ErrorInfo info{-1, -1, -1};
  ZeloGetLastError(&info);
  return info;
}

// A fresh record per test, released afterwards.
class RecordTest : public testing::Test {
 protected:
  // ASSERT_NE stops the test before its body runs if ZeloAlloc returns null, so no test body
  // touches a null record.
  void SetUp() override { rec_ = ZeloAlloc(); ASSERT_NE(rec_, nullptr); }
  void TearDown() override {
    // State is forced back to 0 because ZeloFree leaves a record with State 3 allocated (see
    // FreeReleasesIdleRecordsOnly), and a test here sets State 2; without this reset that record's
    // tracked block would stay in the table.
    rec_->State = 0;
    ZeloFree(rec_);
  }
  ZeloRec* rec_ = nullptr;
};

// Pins what ZeloAlloc fills in: 320x240 at 24 bits with AutoRes on, 30 frames per second keeping
// the duration, and PCM audio whose blockAlign 4 is 2 channels times 2 bytes.
TEST_F(RecordTest, NewRecordHasItsDefaults) {
  EXPECT_EQ(ZeloGetStatus(rec_), 0);
  EXPECT_EQ(rec_->ExpectedFrames, 1);
  EXPECT_EQ(rec_->VideoFormat, UNDEF);
  EXPECT_EQ(rec_->AudioFormat, UNDEF);
  EXPECT_TRUE(rec_->VideoFile.Empty());
  EXPECT_EQ(rec_->Width, 320);
  EXPECT_EQ(rec_->Height, 240);
  EXPECT_EQ(rec_->AutoRes, kTrue);
  EXPECT_EQ(rec_->Bpp, 24);
  EXPECT_EQ(rec_->Dither, kFalse);
  EXPECT_DOUBLE_EQ(rec_->FrameRate, 30.0);
  EXPECT_EQ(rec_->KeepDuration, kTrue);
  EXPECT_EQ(rec_->Direction, 1);
  EXPECT_EQ(rec_->CodecSettings.id, UNDEF);
  EXPECT_EQ(rec_->AudioFmt.formatTag, 1);
  EXPECT_EQ(rec_->AudioFmt.channels, 2);
  EXPECT_EQ(rec_->AudioFmt.samplesPerSec, 44100u);
  EXPECT_EQ(rec_->AudioFmt.bitsPerSample, 16);
  EXPECT_EQ(rec_->AudioFmt.blockAlign, 4);
  EXPECT_EQ(rec_->AviInfoCount, 0);
  EXPECT_EQ(rec_->VideoSourceCB, nullptr);
  EXPECT_EQ(ZeloGetElapsedTime(rec_), 0.0);
  // The record is a tracked block with its tag.
  void* p = rec_;
  // MemFind is asked about this one pointer; a result other than UNDEF is passed to MemEntry,
  // whose tag must name the allocating site.
  const int32_t at = MemFind(&p, 1);
  ASSERT_NE(at, UNDEF);
  EXPECT_NE(MemEntry(at).tag.find("zelomain.ZeloAlloc.dataP"), std::string::npos);
}

// Each record adds one tracked block. With State 3, ZeloFree returns without releasing it, so the
// count stays at before + 1 until State is back at 0. Freeing null then leaves Result at RES_OK.
TEST(RecordLifetime, FreeReleasesIdleRecordsOnly) {
  const int32_t before = MemCount();
  ZeloRec* rec = ZeloAlloc();
  EXPECT_EQ(MemCount(), before + 1);
  rec->State = 3;  // converting: left alone
  ZeloFree(rec);
  EXPECT_EQ(MemCount(), before + 1);
  rec->State = 0;
  ZeloFree(rec);
  EXPECT_EQ(MemCount(), before);

  ZeloFree(nullptr);
  EXPECT_EQ(LastError().Result, RES_OK);
}

// A status query on a fresh record returns 0 and does not overwrite the pending RES_EXCEPTION, so
// it cannot be used to clear an error.
TEST(RecordLifetime, StatusOfNullIsZeroAndLeavesTheLastError) {
  ZeloRec* rec = ZeloAlloc();
  ZeloSetBpp(nullptr, 8);  // a fault: Result 999
  ASSERT_EQ(LastError().Result, RES_EXCEPTION);
  EXPECT_EQ(ZeloGetStatus(rec), 0);
  EXPECT_EQ(LastError().Result, RES_EXCEPTION);
  ZeloFree(rec);
}

// An error stays pending until a later call completes work of the library:
// exports that raise nothing of their own report it again; ZeloClearError
// drops it, and a call that does work reports its own outcome.
TEST(PendingErrors, SettersReportAnEarlierFailureUntilItIsCleared) {
  ZeloRec* rec = ZeloAlloc();
  Qimg* img = ZeloImgAlloc();
  QTextParam* text = ZeloTextAlloc();
  // Loading a missing file raises a fresh RES_ERROR, whose Category and Code are returned so each
  // pass can compare them with what the quiet call reports.
  const auto fail = [&] {
    ZeloImgLoad(img, "/nonexistent/zelo/missing.bmp", 0);
    const ErrorInfo e = LastError();
    EXPECT_EQ(e.Result, RES_ERROR);
    return e;
  };
  // Each entry is an export that raises nothing of its own. ZeloTextShadow returns nothing, so its
  // lambda reads the outcome from LastError.
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } quiet[] = {
      {"ZeloSetBpp", [&] { return ZeloSetBpp(rec, 24); }},
      {"ZeloSetResolution", [&] { return ZeloSetResolution(rec, 64, 48); }},
      {"ZeloTextShadow", [&] { ZeloTextShadow(text, 1, 2, 2); return LastError().Result; }},
  };
  for (const auto& c : quiet) {
    const ErrorInfo failed = fail();
    // The call does its work yet returns the earlier failure, with the same Category and Code,
    // rather than RES_OK.
    EXPECT_EQ(c.call(), RES_ERROR) << c.what << ": the earlier failure, still pending";
    EXPECT_EQ(LastError().Category, failed.Category) << c.what;
    EXPECT_EQ(LastError().Code, failed.Code) << c.what;
    // A second failure is raised so that ZeloClearError is seen dropping a pending error, after
    // which the same call returns RES_OK.
    fail();
    ZeloClearError();
    EXPECT_EQ(LastError().Result, RES_OK);
    EXPECT_EQ(LastError().Category, 0);
    EXPECT_EQ(c.call(), RES_OK) << c.what << ": only its own outcome";
  }
  // Work of the library reports its own outcome, pending error or not.
  fail();
  // ZeloImgAlloc does work of the library, so it replaces the pending failure with its own RES_OK.
  Qimg* other = ZeloImgAlloc();
  EXPECT_EQ(LastError().Result, RES_OK);
  ZeloImgFree(other);
  ZeloTextFree(text);
  ZeloImgFree(img);
  ZeloFree(rec);
}

// Hours are not wrapped at 24 and may take more than two digits: 360000 s gives 100:00:00.
// Fractions are cut off: 3725.5 s is 1 h, 2 min, 5.5 s and gives 01:02:05, and 59.999 stays at 59
// seconds.
TEST(TimeText, HoursMinutesSecondsAlways) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{3725.5, "01:02:05"}, {59, "00:00:59"}, {0, "00:00:00"},
               {36000, "10:00:00"}, {59.999, "00:00:59"}, {360000, "100:00:00"}};
  for (const auto& c : cases) {
    char buf[32] = {};
    ZeloMakeTimeStr(c.seconds, buf);
    EXPECT_STREQ(buf, c.text) << c.seconds;
  }
}

// The buffer has no length: whatever the value, nothing goes beyond the 16
// bytes the header asks for. Values that are no time are refused with an
// empty text.
TEST(TimeText, SixteenBytesHoldEveryAnswer) {
  // 3.5999e12 s is 999972222 h plus 800 s, which is 13:20. That makes 15 characters, and with the
  // terminator it fills exactly 16 bytes. 3.6e12 s is 1000000000 h, which would need 17 bytes, so
  // it is refused.
  const struct {
    double seconds;
    const char* text;
    int32_t result;
  } cases[] = {{3.5999e12, "999972222:13:20", RES_OK},
               {3.6e12, "", RES_ERROR},
               {1e300, "", RES_ERROR},
               {-5, "", RES_ERROR},
               {-0.5, "", RES_ERROR},
               {std::numeric_limits<double>::quiet_NaN(), "", RES_ERROR},
               {std::numeric_limits<double>::infinity(), "", RES_ERROR},
               {-std::numeric_limits<double>::infinity(), "", RES_ERROR}};
  for (const auto& c : cases) {
    // 48 guard bytes of 0x5A follow the 16 the export may use. Any write past byte 15 changes one
    // of them and fails the loop at the end of the case.
    char buf[16 + 48];
    std::memset(buf, 0x5A, sizeof buf);
    ZeloMakeTimeStr(c.seconds, buf);
    EXPECT_STREQ(buf, c.text) << c.seconds;
    const ErrorInfo e = LastError();
    EXPECT_EQ(e.Result, c.result) << c.seconds;
    // Each refusal in this table is reported as ERR_GEN code 1, and the buffer holds an empty text
    // rather than the guard fill.
    if (c.result == RES_ERROR) {
      EXPECT_EQ(e.Category, ERR_GEN);
      EXPECT_EQ(e.Code, 1);
    }
    for (size_t i = 16; i < sizeof buf; ++i) EXPECT_EQ(uint8_t(buf[i]), 0x5A) << c.seconds << " byte " << i;
  }
}

// Each axis is clamped on its own to 4..4096: 2 and -5 become 4, while 5000 and 4097 become 4096.
// Every call here also turns AutoRes off, which is why AutoRes is set back on before each case.
TEST_F(RecordTest, ResolutionIsClampedAndSwitchesAutoResOff) {
  const struct {
    int32_t w, h, ew, eh;
  } cases[] = {{2, 5000, 4, 4096}, {100, 200, 100, 200}, {-5, 4096, 4, 4096}, {4097, 3, 4096, 4}};
  for (const auto& c : cases) {
    rec_->AutoRes = kTrue;
    EXPECT_EQ(ZeloSetResolution(rec_, c.w, c.h), RES_OK);
    EXPECT_EQ(rec_->Width, c.ew);
    EXPECT_EQ(rec_->Height, c.eh);
    EXPECT_EQ(rec_->AutoRes, kFalse);
  }
}

// With the large-picture switch on, the upper limit is 65535, so 70000 is clamped to it. The lower
// limit stays 4: a height of 2 still becomes 4.
TEST_F(RecordTest, LargePictureSwitchRaisesTheClamp) {
  EXPECT_EQ(ZeloEnableLargePictures(), ZELO_TRUE);
  const struct {
    int32_t w, h, ew, eh;
  } cases[] = {{6000, 4000, 6000, 4000}, {16384, 64, 16384, 64}, {70000, 2, 65535, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZeloSetResolution(rec_, c.w, c.h), RES_OK);
    EXPECT_EQ(rec_->Width, c.ew);
    EXPECT_EQ(rec_->Height, c.eh);
  }
  FFSetLarge(false);  // the switch is process-wide: other tests want it off
}

TEST_F(RecordTest, SmallPictureSwitchLowersTheClamp) {
  // Off, 4 x 4 is the least; on, a single pixel.
  EXPECT_EQ(ZeloSetResolution(rec_, 1, 3), RES_OK);
  EXPECT_EQ(rec_->Width, 4);
  EXPECT_EQ(rec_->Height, 4);
  // The switch lowers only the lower limit: 0 and -5 become 1, while 5000 is still clamped to
  // 4096.
  EXPECT_EQ(ZeloEnableSmallPictures(), ZELO_TRUE);
  const struct {
    int32_t w, h, ew, eh;
  } cases[] = {{1, 1, 1, 1}, {3, 2, 3, 2}, {0, -5, 1, 1}, {5000, 2, 4096, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZeloSetResolution(rec_, c.w, c.h), RES_OK);
    EXPECT_EQ(rec_->Width, c.ew);
    EXPECT_EQ(rec_->Height, c.eh);
  }
  FFSetSmall(false);  // the switch is process-wide: other tests want it off
}

// Only 8, 15, 16, 24 and 32 are stored. Other values map onto one of them as shown case by case:
// 12 to 8, 0 to 16, 64 to 24, and -8 to 32.
TEST_F(RecordTest, DepthTakesOnlyTheFiveFormats) {
  const struct {
    int32_t bpp, expected;
  } cases[] = {{8, 8}, {12, 8}, {15, 15}, {16, 16}, {0, 16}, {24, 24}, {64, 24}, {32, 32}, {-8, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZeloSetBpp(rec_, c.bpp), RES_OK);
    EXPECT_EQ(rec_->Bpp, c.expected) << c.bpp;
  }
}

// With State 2, both setters leave width, depth and AutoRes at their defaults. Their return values
// are not checked here.
TEST_F(RecordTest, SizeAndDepthStayWhileConverting) {
  rec_->State = 2;
  ZeloSetResolution(rec_, 64, 48);
  ZeloSetBpp(rec_, 8);
  EXPECT_EQ(rec_->Width, 320);
  EXPECT_EQ(rec_->Bpp, 24);
  EXPECT_EQ(rec_->AutoRes, kTrue);
}

// The format id follows the extension with case ignored ("OUT.JEX" gives 7), and the dot in a
// folder name is passed over ("a/b.c/frame0001.tga" gives 1). An unknown or missing extension
// gives UNDEF, yet the call still returns RES_OK and stores the name. ZeloGetFileFmtID must agree
// with the setter for every case.
TEST_F(RecordTest, OutputFileFindsTheWritableFormat) {
  const struct {
    const char* name;
    int32_t id;
  } cases[] = {{"out.avi", 6},  {"OUT.JEX", 7},   {"a/b.c/frame0001.tga", 1}, {"x.mp3", UNDEF},
               {"x.mpg", 11},   {"x.wav", 12},    {"noextension", UNDEF},     {"x.gif", UNDEF},
               {"x.xyz", UNDEF}, {"", UNDEF}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZeloSetOutputFile(rec_, c.name, c.name), RES_OK);
    EXPECT_EQ(rec_->VideoFormat, c.id) << c.name;
    EXPECT_EQ(rec_->AudioFormat, c.id) << c.name;
    EXPECT_EQ(rec_->VideoFile.Get(), c.name);
    EXPECT_EQ(ZeloGetFileFmtID(c.name), c.id) << c.name;
  }
  // Null names clear the stored file and reset the format to UNDEF without raising an error.
  ZeloSetOutputFile(rec_, nullptr, nullptr);
  EXPECT_TRUE(rec_->VideoFile.Empty());
  EXPECT_EQ(rec_->VideoFormat, UNDEF);
  EXPECT_EQ(LastError().Result, RES_OK);
  // Names are kept to their first 255 characters.
  const std::string longName = std::string(300, 'a') + ".avi";
  // The 304-character name is cut to its first 255 characters; the empty audio name has no effect
  // on VideoFile.
  ZeloSetOutputFile(rec_, longName.c_str(), "");
  EXPECT_EQ(rec_->VideoFile.Get(), longName.substr(0, 255));
}

// Only the first and third calls add an entry. "INA" is too short, and an empty or null value or a
// null id is dropped, while "ISFTWR" is stored as its first four characters, "ISFT".
TEST_F(RecordTest, AviInformationEntries) {
  EXPECT_EQ(ZeloAviAddCustomInfo(rec_, "ICMT", "a comment"), RES_OK);
  ZeloAviAddCustomInfo(rec_, "INA", "three characters");
  ZeloAviAddCustomInfo(rec_, "ISFTWR", "six characters");
  ZeloAviAddCustomInfo(rec_, "ICOP", "");
  ZeloAviAddCustomInfo(rec_, nullptr, "x");
  ZeloAviAddCustomInfo(rec_, "ICOP", nullptr);
  ASSERT_EQ(rec_->AviInfoCount, 2);
  EXPECT_EQ(std::string(rec_->AviInfo[0].id, 4), "ICMT");
  EXPECT_EQ(rec_->AviInfo[0].value.Get(), "a comment");
  EXPECT_EQ(std::string(rec_->AviInfo[1].id, 4), "ISFT");
  // Adding 18 more would give 20 entries, but the table stops at 16: values 2 to 15 fill slots 2
  // to 15, later ones are dropped, and Result stays RES_OK.
  for (int i = 2; i < 20; ++i) ZeloAviAddCustomInfo(rec_, "IKEY", std::to_string(i).c_str());
  EXPECT_EQ(rec_->AviInfoCount, 16);
  EXPECT_EQ(rec_->AviInfo[15].value.Get(), "15");
  EXPECT_EQ(LastError().Result, RES_OK);
  EXPECT_EQ(ZeloAviClearCustomInfo(rec_), RES_OK);
  EXPECT_EQ(rec_->AviInfoCount, 0);
  // Clearing also empties the stored values, not just the count.
  EXPECT_EQ(rec_->AviInfo[0].value.length, 0);
}

TEST_F(RecordTest, AudioFormatIsPcmFromItsThreeNumbers) {
  // For 22050 Hz, 1 channel and 8 bits, blockAlign is 1 channel times 1 byte, and avgBytesPerSec
  // is 22050 times 1.
  ZeloSetAudioFormat(rec_, 22050, 1, 8);
  EXPECT_EQ(rec_->AudioFmt.formatTag, 1);
  EXPECT_EQ(rec_->AudioFmt.blockAlign, 1);
  EXPECT_EQ(rec_->AudioFmt.avgBytesPerSec, 22050u);
  ZeloSetFrameRate(rec_, 12.5, ZELO_FALSE);
  EXPECT_DOUBLE_EQ(rec_->FrameRate, 12.5);
  EXPECT_EQ(rec_->KeepDuration, kFalse);
  // Nonzero arguments count as true here: 7 turns dithering on, and 1 forces compatibility.
  ZeloEnableDithering(rec_, 7);
  ZeloForceCompatibility(rec_, 1);
  EXPECT_EQ(rec_->Dither, kTrue);
  EXPECT_EQ(rec_->ForceCompat, kTrue);
}

TEST_F(RecordTest, CallbacksAreStoredAndNullUnregisters) {
  // A captureless lambda converts to the ZeloSourceCB function pointer. The same function may
  // serve as both video and audio source, and null removes it.
  auto source = [](ZeloRec*, int32_t) {};
  ZeloAssignVideoSource(rec_, source);
  ZeloAssignAudioSource(rec_, source);
  EXPECT_EQ(rec_->VideoSourceCB, static_cast<ZeloSourceCB>(source));
  EXPECT_EQ(rec_->AudioSourceCB, static_cast<ZeloSourceCB>(source));
  ZeloAssignVideoSource(rec_, nullptr);
  EXPECT_EQ(rec_->VideoSourceCB, nullptr);
}

TEST_F(RecordTest, SourceSettersOutsideACallbackDoNothing) {
  // Outside a source callback these calls return RES_OK, leave SrcRequest null and raise nothing.
  EXPECT_EQ(ZeloSrcSetFile(rec_, "a.bmp"), RES_OK);
  EXPECT_EQ(ZeloSrcSetStart(rec_, 5), RES_OK);
  EXPECT_EQ(ZeloSrcFinished(rec_), RES_OK);
  EXPECT_EQ(rec_->SrcRequest, nullptr);
  EXPECT_EQ(LastError().Result, RES_OK);
}

// Only lines starting with '#' are export trace lines, and the '#' is stripped before comparing.
// Lines are compared in call order. Frame rate and length show two decimals, depth 12 is traced as
// requested, the null audio name shows as NULL, the codec shows as eight hex digits, and -1 shows
// as Backwards.
TEST_F(RecordTest, ExportTraceLines) {
  test::TraceCapture trace;
  SetExportTrace(true);
  ZeloSetFrameRate(rec_, 25, ZELO_TRUE);
  ZeloSetFrameRate(rec_, 29.97, ZELO_FALSE);
  ZeloSetResolution(rec_, 640, 480);
  ZeloSetBpp(rec_, 12);
  ZeloEnableDithering(rec_, ZELO_TRUE);
  ZeloForceCompatibility(rec_, ZELO_FALSE);
  ZeloSetAudioFormat(rec_, 22050, 1, 8);
  ZeloSetOutputFile(rec_, "a.avi", nullptr);
  ZeloSetCodec(rec_, 6, 0x64697663);
  ZeloSetQuality(rec_, 8, 90);
  ZeloSetDataRate(rec_, 11, 150);
  ZeloSetKeyFrameRate(rec_, 7, 10);
  ZeloAviClearCustomInfo(rec_);
  ZeloAviAddCustomInfo(rec_, "ICMT", "x");
  ZeloAssignProgress(rec_, nullptr);
  ZeloSrcSetDirection(rec_, -1);
  ZeloSrcSetLenTime(rec_, 1.5);
  ZeloSrcFinished(rec_);
  ZeloGetStatus(rec_);
  ZeloAbort(rec_);
  char buf[32];
  ZeloMakeTimeStr(61, buf);
  SetExportTrace(false);
  std::vector<std::string> lines;
  for (const std::string& l : trace.Lines())
    if (!l.empty() && l[0] == '#') lines.push_back(l.substr(1));
  const std::vector<std::string> expected = {
      "ZeloSetFrameRate: 25.00, keep duration",
      "ZeloSetFrameRate: 29.97",
      "ZeloSetResolution: 640x480",
      "ZeloSetBpp: 12",
      "ZeloEnableDithering: TRUE",
      "ZeloForceCompatibility: FALSE",
      "ZeloSetAudioFormat: rate=22050, chan=1, bits=8",
      "ZeloSetOutputFile: vid=a.avi, aud=NULL",
      "ZeloSetCodec: fmt=6, codec=0x64697663",
      "ZeloSetQuality: fmt=8, quality=90",
      "ZeloSetDataRate: fmt=11, rate=150",
      "ZeloSetKeyFrameRate: fmt=7, rate=10",
      "ZeloAviClearCustomInfo",
      "ZeloAviAddCustomInfo",
      "ZeloAssignProgress NULL",
      "ZeloSrcSetDirection: Backwards",
      "ZeloSrcSetLenTime: 1.50",
      "ZeloSrcFinished",
      "ZeloGetStatus: 0",
      "ZeloAbort",
      "ZeloMakeTimeStr: 00:01:01",
  };
  EXPECT_EQ(lines, expected);
}

// Before ZeloEnableMPEG2, a .M2V name selects format 11, which lists one codec. Afterwards it
// lists two, and only one of the two later output-file calls traces a choice of codec 2.
TEST(Switches, M2vSelectsMpeg2OnlyOnceTheSwitchIsOn) {
  ZeloRec* rec = ZeloAlloc();
  test::TraceCapture trace;
  SetExportTrace(true);
  ZeloSetOutputFile(rec, "clip.M2V", "");
  EXPECT_EQ(rec->VideoFormat, 11);
  EXPECT_EQ(ZeloCodecsInit(11, 0, 0, 0), 1);
  EXPECT_EQ(ZeloEnableMPEG2(), ZELO_TRUE);
  ZeloSetOutputFile(rec, "clip.M2V", "");
  ZeloSetOutputFile(rec, "clip.mpg", "");
  EXPECT_EQ(ZeloCodecsInit(11, 0, 0, 0), 2);
  SetExportTrace(false);
  int codecLines = 0;
  for (const std::string& l : trace.Lines())
    if (l == "#ZeloSetCodec: fmt=11, codec=0x00000002") ++codecLines;
  EXPECT_EQ(codecLines, 1);
  ZeloFree(rec);
}

TEST(Switches, LzwAddsTheFifthTiffCodec) {
  ZeloCodecInfo info;
  // Another test in this process may already have turned LZW on. Format 10 then lists five codecs
  // and this block is skipped; either way, the fifth entry must end up as LZW with codec 5.
  if (ZeloCodecsInit(10, 0, 0, 0) == 4) {
    ZeloCodecsGetInfo(10, &info, 5);
    EXPECT_STREQ(info.description, "Uncompressed, full frames");
    EXPECT_EQ(ZeloEnableLZW(), ZELO_TRUE);
  }
  EXPECT_EQ(ZeloCodecsInit(10, 0, 0, 0), 5);
  ZeloCodecsGetInfo(10, &info, 5);
  EXPECT_EQ(info.codec, 5);
  EXPECT_STREQ(info.description, "Variable-Length-Code LZW");
}

TEST(Codecs, CountsByFormat) {
  const struct {
    int32_t format, count;
  } cases[] = {{0, 0},  {1, 2},  {2, 1},  {3, 0},  {4, 1},  {5, 1},  {7, 2},  {8, 1},
               {9, 1},  {12, 1}, {13, 2}, {14, 2}, {15, 2}, {16, 0}, {17, 1}, {18, 1},
               {19, 0}, {-3, 0}, {1000, 0}};
  // A format with no writable codecs, or an id outside the table such as -3 or 1000, counts 0.
  for (const auto& c : cases) EXPECT_EQ(ZeloCodecsInit(c.format, 320, 240, 24), c.count) << c.format;
}

TEST(Codecs, Descriptions) {
  const struct {
    int32_t format, index, codec;
    const char* text;
    ZeloBool flag;
  } cases[] = {
      {1, 1, 0, "Uncompressed, full frames", ZELO_TRUE},
      {1, 2, 1, "Run length encoded (RLE)", ZELO_TRUE},
      {2, 1, 0, "Run length encoded (RLE)", 0},
      {7, 1, 1, "JEX-FAST compression", ZELO_TRUE},
      {7, 2, 0, "JEX-BEST compression", ZELO_TRUE},
      {8, 1, 0, "ISO/IEC IS 10918-1, ITU-T T.81", 0},
      {9, 1, 0, "Deflate compression (modified LZ77)", ZELO_TRUE},
      {10, 2, 7, "JPEG DCT compression", 0},
      {10, 4, 32946, "Deflate compression (ZIP)", 0},
      {12, 1, 0, "PCM, uncompressed", 0},
      {15, 2, 1, "ASCII encoded", ZELO_TRUE},
      {18, 1, 0, "MPEG audio compression", 0},
      {3, 2, 1, "Run length encoded (RLE)", 0},
  };
  for (const auto& c : cases) {
    ZeloCodecInfo info;
    // The 0x55 fill means each field compared afterwards must have been written by the call
    // itself.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(ZeloCodecsGetInfo(c.format, &info, c.index), RES_OK);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.codec, c.codec) << c.format << "/" << c.index;
    EXPECT_STREQ(info.description, c.text);
    EXPECT_EQ(info.hasCodecs, c.flag);
  }
  ZeloCodecInfo info;
  ZeloCodecsGetInfo(8, &info, 1);
  EXPECT_EQ(info.qualityAdjustable, ZELO_TRUE);
  EXPECT_EQ(info.qualityDefault, 85);
  EXPECT_EQ(info.qualityMax, 100);
  ZeloCodecsGetInfo(11, &info, 1);
  EXPECT_STREQ(info.description, "MPEG-1 format");
  EXPECT_EQ(info.dataRateDefault, 610);
  EXPECT_EQ(info.dataRateMax, 12800);
  ZeloCodecsGetInfo(7, &info, 1);
  EXPECT_EQ(info.keyFrameRateDefault, 25);
  EXPECT_EQ(info.keyFrameRateMax, INT32_MAX);
  // A null info pointer is trapped as RES_EXCEPTION.
  EXPECT_EQ(ZeloCodecsGetInfo(7, nullptr, 1), RES_EXCEPTION);
}

// The lock is held on this thread while ZeloAbort runs on another. If the abort waited for that
// lock, the future would not be ready within 10 seconds and the ASSERT would fail. The abort flag
// is set all the same.
TEST(Abort, FromAnotherThreadDoesNotWaitForTheLock) {
  ZeloRec* rec = ZeloAlloc();
  std::future<int32_t> result;
  {
    // A conversion on this thread holds the library's lock.
    std::lock_guard<std::recursive_mutex> busy(ApiMutex());
    result = std::async(std::launch::async, [rec] { return ZeloAbort(rec); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(result.get(), RES_OK);
  EXPECT_EQ(rec->Abort, kTrue);
  EXPECT_EQ(ZeloAbort(nullptr), RES_EXCEPTION);
  ZeloFree(rec);
}

}  // namespace
}  // namespace zelo

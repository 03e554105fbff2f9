// The AVI compression dialog's rules over the installed compressors
// (libavcodec's): the filter, the information labels, the enabled states of
// quality, key frames and data rate, what OK makes current and what Cancel
// leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dialogs/codecoptions.h"
#include "dialogs/avi_dialog_model.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "platform/ui.h"
#include "platform/vcm.h"
#include "platform/vfw_types.h"

namespace zelo {
namespace {

// Reads the current codec into a zeroed record, so fields that AviGetVC leaves untouched compare
// as 0.
QAviCodec Current() {
  QAviCodec c{};
  AviGetVC(&c);
  return c;
}

// The fixture keeps every test independent of the others. SetUp clears errors, initialises the
// compressor list, saves the current codec and captures each message box text into boxes_.
// TearDown swaps in a handler that does not capture this before the fixture goes away, then
// restores the saved codec, undoing whatever a test's ReadControls made current.
class AviDialogModel : public testing::Test {
 protected:
  void SetUp() override {
    ErrClear();
    AviCodecsInit();
    saved_ = Current();
    ui::SetMessageBoxHandler([this](const std::string& text, const std::string&, ui::Icon) { boxes_.push_back(text); });
  }
  void TearDown() override {
    ui::SetMessageBoxHandler([](const std::string&, const std::string&, ui::Icon) {});
    AviUseVC(&saved_);
    ErrClear();
  }
  // Selects the row of the codec; false when it is not listed.
  static bool Select(TfrmDlgAVIModel& m, const char* fourcc) {
    // Each candidate row becomes lstCodecsIndex before SelectedEntry is asked, so the entry
    // compared is that row's. Both four-character codes are lowercased, so "cvid" also matches
    // "CVID". On a match, lstCodecsClick refreshes the labels and enabled states as a click would.
    for (int32_t row = 0; row < int32_t(m.lstCodecs.size()); ++row) {
      m.lstCodecsIndex = row;
      if (vfw::FourCCLower(m.SelectedEntry()->fourcc) == vfw::FourCCLower(MakeFourCC(fourcc))) {
        m.lstCodecsClick(row);
        return true;
      }
    }
    return false;
  }
  static bool Listed(const TfrmDlgAVIModel& m, const char* fourcc) {
    // Unlike Select, this leaves the selection alone: rowMap turns a visible row into its place in
    // the full list, which is read directly.
    for (int32_t row = 0; row < int32_t(m.lstCodecs.size()); ++row)
      if (vfw::FourCCLower(m.pData->list[m.pData->rowMap[row]]->fourcc) == vfw::FourCCLower(MakeFourCC(fourcc)))
        return true;
    return false;
  }
  QAviCodec saved_{};
  std::vector<std::string> boxes_;
};

// At 24 bits the list holds compatible entries only; lstWhatChange(2) also shows the others, which
// are added after them, ending with the uncompressed entry.
TEST_F(AviDialogModel, FilterListsWhatTakesThePictureFormat) {
  TfrmDlgAVIModel m(320, 240, 24);
  m.FormActivate();
  // MS Video 1 takes 16-bit pictures only.
  EXPECT_FALSE(Listed(m, "MSVC"));
  EXPECT_TRUE(Listed(m, "cvid"));
  EXPECT_TRUE(Listed(m, "DIB "));
  for (int32_t row = 0; row < int32_t(m.lstCodecs.size()); ++row)
    EXPECT_TRUE(m.pData->list[m.pData->rowMap[row]]->compatible) << m.lstCodecs[size_t(row)];
  const size_t compatible = m.lstCodecs.size();
  m.lstWhatChange(2);
  EXPECT_TRUE(Listed(m, "MSVC"));
  EXPECT_GT(m.lstCodecs.size(), compatible);
  EXPECT_EQ(m.lstCodecs.back(), "Full Frames, Uncompressed");
  // At 16 bits MS Video 1 is compatible.
  TfrmDlgAVIModel m16(320, 240, 15);
  m16.FormActivate();
  EXPECT_TRUE(Listed(m16, "MSVC"));
  // Filtering and rebuilding the list raise no message box.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(AviDialogModel, InformationLabels) {
  TfrmDlgAVIModel m(320, 240, 24);
  m.FormActivate();
  ASSERT_TRUE(Select(m, "DIB "));
  // The code appears as text and then as hex, read as a little-endian 32-bit value: 'D' 44, 'I'
  // 49, 'B' 42 and ' ' 20 give 20424944h.
  EXPECT_EQ(m.labFCC, "DIB ,  20424944h");
  EXPECT_EQ(m.labEncode, "Yes");
  EXPECT_EQ(m.labInRes, "320x240, 24-bit");
  EXPECT_EQ(m.labOutRes, "320x240, 24-bit");
  // The output format equals the input, so the label stays plain.
  EXPECT_FALSE(m.labOutResBold);
  ASSERT_TRUE(Select(m, "cvid"));
  EXPECT_EQ(m.labFCC, "cvid,  64697663h");
  // Cinepak writes 24 bits from an 8-bit picture: the output label is bold.
  TfrmDlgAVIModel m8(320, 240, 8);
  m8.FormActivate();
  ASSERT_TRUE(Select(m8, "cvid"));
  EXPECT_EQ(m8.labInRes, "320x240, 8-bit");
  EXPECT_EQ(m8.labOutRes, "320x240, 24-bit");
  EXPECT_TRUE(m8.labOutResBold);
}

// With all compressors shown, each case selects a codec and checks the derived states. Without
// quality, the slider's maximum and position are 0. The key frame edit is enabled only when its
// check is and the current keyFrameRate is above 0. The quality label is the position followed by
// "%".
TEST_F(AviDialogModel, EnabledStatesFollowTheCodec) {
  TfrmDlgAVIModel m(320, 240, 24);
  m.FormActivate();
  m.lstWhatChange(2);
  struct Case {
    const char* fourcc;
    bool quality, keyFrames, dataRate;
  };
  for (const Case& c : {Case{"cvid", true, true, true}, Case{"HFYU", false, false, false},
                        Case{"MJPG", true, false, true}, Case{"DIB ", false, false, false}}) {
    ASSERT_TRUE(Select(m, c.fourcc)) << c.fourcc;
    EXPECT_EQ(m.qualityEnabled, c.quality) << c.fourcc;
    EXPECT_EQ(m.barQualityMax, c.quality ? 100 : 0) << c.fourcc;
    EXPECT_EQ(m.chkKFMEnabled, c.keyFrames) << c.fourcc;
    EXPECT_EQ(m.chkDataRateEnabled, c.dataRate) << c.fourcc;
    EXPECT_EQ(m.edKFMEnabled, c.keyFrames && m.Current()->keyFrameRate > 0) << c.fourcc;
    EXPECT_EQ(m.labQuality, std::to_string(m.barQualityPos) + "%");
    if (!c.quality) {
      EXPECT_EQ(m.barQualityPos, 0);
    }
  }
}

// Each block ends by destroying the dialog, so Current() afterwards shows only what ReadControls
// stored.
TEST_F(AviDialogModel, OkMakesTheChoiceCurrentWithTheControlsValues) {
  {
    TfrmDlgAVIModel m(320, 240, 24);
    m.FormActivate();
    ASSERT_TRUE(Select(m, "cvid"));
    m.barQualityChange(37);
    m.chkKFMClick(true);
    m.edKFM = "12";
    m.chkDataRateClick(true);
    m.edDataRate = "150";
    m.ReadControls();
  }
  QAviCodec c = Current();
  EXPECT_EQ(c.fourcc, MakeFourCC("cvid"));
  EXPECT_EQ(c.quality, 37);
  EXPECT_EQ(c.keyFrameRate, 12);
  EXPECT_EQ(c.dataRate, 150);
  // Unchecked key frames store 0; checked with an empty edit, 0 as well; a
  // codec without quality stores quality 0.
  {
    TfrmDlgAVIModel m(320, 240, 24);
    m.FormActivate();
    // A second dialog opens at the stored codec with the stored 37 and "12", showing that
    // FormActivate loads the controls from the current codec.
    EXPECT_EQ(m.SelectedEntry()->fourcc, MakeFourCC("cvid")) << "opens at the current codec";
    EXPECT_EQ(m.barQualityPos, 37);
    EXPECT_EQ(m.edKFM, "12");
    // With the check cleared, 0 is stored even though the edit still reads "12".
    m.chkKFMClick(false);
    m.edDataRate = "";
    m.ReadControls();
  }
  c = Current();
  EXPECT_EQ(c.keyFrameRate, 0);
  EXPECT_EQ(c.dataRate, 0);
  {
    TfrmDlgAVIModel m(320, 240, 24);
    m.FormActivate();
    m.lstWhatChange(2);
    ASSERT_TRUE(Select(m, "HFYU"));
    m.ReadControls();
  }
  c = Current();
  EXPECT_EQ(c.fourcc, MakeFourCC("HFYU"));
  EXPECT_EQ(c.quality, 0);
}

// Without ReadControls nothing becomes current. Blocks tagged "wDlgAvi." are counted before (0),
// while open (2) and after destruction (none), so the dialog frees both.
TEST_F(AviDialogModel, CancelLeavesTheCurrentCodecAndTheBlocksAreReleased) {
  const QAviCodec before = Current();
  int32_t blocks = 0;
  for (int32_t i = 0; i < MemCount(); ++i)
    if (MemEntry(i).tag.find("wDlgAvi.") != std::string::npos) ++blocks;
  EXPECT_EQ(blocks, 0);
  {
    TfrmDlgAVIModel m(320, 240, 24);
    m.FormActivate();
    m.lstWhatChange(2);
    ASSERT_TRUE(Select(m, "HFYU"));
    m.barQualityChange(3);
    int32_t live = 0;
    for (int32_t i = 0; i < MemCount(); ++i)
      if (MemEntry(i).tag.find("wDlgAvi.") != std::string::npos) ++live;
    EXPECT_EQ(live, 2);  // the dialog data and the codec being edited
  }
  const QAviCodec after = Current();
  EXPECT_EQ(after.fourcc, before.fourcc);
  EXPECT_EQ(after.quality, before.quality);
  EXPECT_EQ(after.keyFrameRate, before.keyFrameRate);
  for (int32_t i = 0; i < MemCount(); ++i)
    EXPECT_EQ(MemEntry(i).tag.find("wDlgAvi."), std::string::npos) << MemEntry(i).tag;
}

// XXXX is in no row, so the first list entry is selected, but the stored 7, 55 and 100 carry over
// to it.
TEST_F(AviDialogModel, AnUnknownCurrentCodecSelectsTheFirstEntryWithItsSettings) {
  QAviCodec odd{};
  odd.fourcc = MakeFourCC("XXXX");
  odd.keyFrameRate = 7;
  odd.quality = 55;
  odd.dataRate = 100;
  AviUseVC(&odd);
  TfrmDlgAVIModel m(320, 240, 24);
  m.FormActivate();
  EXPECT_EQ(m.Current()->fourcc, m.pData->list[0]->fourcc);
  EXPECT_EQ(m.Current()->keyFrameRate, 7);
  EXPECT_EQ(m.Current()->quality, 55);
  EXPECT_EQ(m.Current()->dataRate, 100);
}

// Emptying lstCodecs and setting the index to -1 leaves ShowSelected no row. With true, it raises
// exactly one box and changes no label.
TEST_F(AviDialogModel, NoRowToSelectShowsTheErrorBox) {
  TfrmDlgAVIModel m(320, 240, 24);
  m.FormActivate();
  m.lstCodecs.clear();
  m.lstCodecsIndex = -1;
  const std::string fcc = m.labFCC;
  m.ShowSelected(true);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "No compatible codec can be found.");
  EXPECT_EQ(m.labFCC, fcc) << "the controls keep their state";
}

// The first dialog stores quality 11. Button1Click reloads each codec's own defaults, so cvid goes
// from 11 back to 75, which ReadControls then stores.
TEST_F(AviDialogModel, SystemDefaultsReloadEveryCodec) {
  {
    TfrmDlgAVIModel m(320, 240, 24);
    m.FormActivate();
    ASSERT_TRUE(Select(m, "cvid"));
    m.barQualityChange(11);
    m.ReadControls();
  }
  EXPECT_EQ(Current().quality, 11);
  TfrmDlgAVIModel m(320, 240, 24);
  m.FormActivate();
  EXPECT_EQ(m.barQualityPos, 11);
  m.Button1Click();
  EXPECT_EQ(m.barQualityPos, 75) << "Cinepak's own default";
  m.ReadControls();
  EXPECT_EQ(Current().quality, 75);
}

}  // namespace
}  // namespace zelo

namespace zelo {
namespace {

// Linear search by option name; returns nullptr when absent, which callers check with ASSERT_NE
// before use.
const CodecOptionRow* Row(const CodecOptionsModel& m, const std::string& name) {
  for (const CodecOptionRow& r : m.rows)
    if (r.option.name == name) return &r;
  return nullptr;
}

TEST(CodecOptionsForm, RowsFromTheEncoderAndWhatOkKeeps) {
  // Without an installed cvid compressor there are no rows to check, so the test is skipped.
  if (!vfw::VideoCompressorExists(MakeFourCC("cvid"))) GTEST_SKIP();
  // From "max_strips=2:bogus" only max_strips gets a value; Compose writes back that pair alone.
  CodecOptionsModel m(MakeFourCC("cvid"), "max_strips=2:bogus");
  const CodecOptionRow* strips = Row(m, "max_strips");
  ASSERT_NE(strips, nullptr);
  EXPECT_EQ(strips->value, "2");
  EXPECT_EQ(strips->option.fallback, "3");
  EXPECT_EQ(strips->option.minimum, 1);
  EXPECT_EQ(strips->option.maximum, 32);
  EXPECT_EQ(strips->option.type, "int");
  ASSERT_NE(Row(m, "skip_empty_cb"), nullptr);
  EXPECT_EQ(Row(m, "skip_empty_cb")->option.type, "bool");
  EXPECT_EQ(m.Compose(), "max_strips=2");
  // Out of range: refused with a reason, the options stay.
  std::string options = "max_strips=2";
  for (CodecOptionRow& r : m.rows)
    if (r.option.name == "max_strips") r.value = "40";
  // 40 is above the maximum of 32, so Ok returns a non-empty reason and leaves options as they
  // were; valid values return "" and are written.
  EXPECT_NE(m.Ok(options), "");
  EXPECT_EQ(options, "max_strips=2");
  for (CodecOptionRow& r : m.rows) {
    if (r.option.name == "max_strips") r.value = "1";
    if (r.option.name == "min_strips") r.value = "1";  // the default: not written
  }
  EXPECT_EQ(m.Ok(options), "");
  EXPECT_EQ(options, "max_strips=1");
  // Named values of an option come with it.
  if (vfw::VideoCompressorExists(MakeFourCC("FFV1"))) {
    CodecOptionsModel f(MakeFourCC("FFV1"), "");
    ASSERT_NE(Row(f, "coder"), nullptr);
    const auto& choices = Row(f, "coder")->option.choices;
    EXPECT_NE(std::find(choices.begin(), choices.end(), "rice"), choices.end());
  }
  // A compressor without options of its own has no rows.
  EXPECT_TRUE(CodecOptionsModel(MakeFourCC("MSVC"), "").rows.empty());
  // The text splits into four pieces at the colons, and only two of them come back.
  EXPECT_EQ(SplitCodecOptions("a=1:b=:=3:c").size(), 2u);
}

}  // namespace
}  // namespace zelo

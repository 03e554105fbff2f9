// The format option dialogs' rules, run through their models by stand-in
// runners that act as a person would (pick an item, move the slider, type
// into an edit, press OK or Cancel).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dialogs/dlgdata.h"
#include "dialogs/ffdlg.h"
#include "formats/ffbasic.h"
#include "foundation/errors.h"

namespace zelo {
namespace {

// What the stand-in runners saw and what they do.
struct Person {
  QDlgChooseData choose;
  QDlgData one;
  QDlgJEXData jex;
  QDlgMPGData mpg;
  int calls = 0;
  bool confirm = true;
  std::function<void(ChooseModel&)> onChoose = [](ChooseModel&) {};
  std::function<void(OneModel&)> onOne = [](OneModel&) {};
  std::function<void(JEXModel&)> onJex = [](JEXModel&) {};
  std::function<void(MPGModel&)> onMpg = [](MPGModel&) {};
};
Person* g_person = nullptr;

template <class Model, class Data>
BOOL Act(Data& data, Data& seen, std::function<void(Model&)>& act) {
  ++g_person->calls;
  seen = data;
  Model m(data);
  act(m);
  if (!g_person->confirm) return kFalse;
  m.Ok();
  return kTrue;
}

const DialogRunners kStandIns{
    [](QDlgChooseData& d) { return Act<ChooseModel>(d, g_person->choose, g_person->onChoose); },
    [](QDlgData& d) { return Act<OneModel>(d, g_person->one, g_person->onOne); },
    [](QDlgJEXData& d) { return Act<JEXModel>(d, g_person->jex, g_person->onJex); },
    [](QDlgMPGData& d) {
      ++g_person->calls;
      g_person->mpg = d;
      MPGModel m(d, FFMpeg2Enabled());
      g_person->onMpg(m);
      if (!g_person->confirm) return kFalse;
      m.Ok();
      return kTrue;
    },
};

class FormatDialogs : public testing::Test {
 protected:
  void SetUp() override {
    g_person = &person;
    old_ = SetDialogRunners(kStandIns);
    ErrClear();
  }
  void TearDown() override {
    SetDialogRunners(old_);
    g_person = nullptr;
  }
  Person person;
  DialogRunners old_{};
};

TEST_F(FormatDialogs, ChoiceCountsSelectionAndLayout) {
  QDlgChooseData d;
  d.count = 9;
  for (int i = 0; i < 6; ++i) d.values[i] = 10 + i;
  d.value = 14;
  ChooseModel m(d);
  EXPECT_EQ(m.Count(), 5);
  EXPECT_EQ(m.selected, 4);
  d.count = 0;
  d.value = 99;  // no item carries it
  ChooseModel m0(d);
  EXPECT_EQ(m0.Count(), 1);
  EXPECT_EQ(m0.selected, 0);
  m0.selected = 3;  // out of range: clamped on OK
  m0.Ok();
  EXPECT_EQ(d.value, 10);

  // Two items keep the designed height; five make radOpt 126 high and the
  // form grows by the same amount. The width follows the widest text.
  ChooseLayout two = ChooseModel::Layout(2, 120, 150, 66, 260, 96);
  EXPECT_EQ(two.radHeight, 66);
  EXPECT_EQ(two.clientHeight, 96);
  EXPECT_EQ(two.radWidth, 170);
  EXPECT_EQ(two.buttonShift, 20);
  EXPECT_EQ(two.clientWidth, 280);
  ChooseLayout five = ChooseModel::Layout(5, 60, 150, 66, 260, 96);
  EXPECT_EQ(five.radHeight, 126);
  EXPECT_EQ(five.clientHeight, 156);
  EXPECT_EQ(five.radWidth, 110);
  EXPECT_EQ(five.clientWidth, 220);
}

TEST_F(FormatDialogs, TiffItemsFollowTheLzwSwitch) {
  ASSERT_FALSE(FFLzwEnabled()) << "this test needs the switch off at first";
  int32_t field = 5;  // LZW, not offered while the switch is off
  person.onChoose = [](ChooseModel& m) { EXPECT_EQ(m.selected, 0); };
  EXPECT_EQ(FFDlgTIFF(field), kTrue);
  EXPECT_EQ(person.choose.caption, "TIFF Compression");
  ASSERT_EQ(person.choose.count, 4);
  EXPECT_EQ(person.choose.items[0], "PackBits (Macintosh RLE)");
  EXPECT_EQ(person.choose.items[3], "Uncompressed");
  EXPECT_EQ(field, 32773);  // confirming shows and stores PackBits

  FFSetLzw(true);
  field = 5;
  person.onChoose = [](ChooseModel& m) { EXPECT_EQ(m.selected, 3); };
  EXPECT_EQ(FFDlgTIFF(field), kTrue);
  ASSERT_EQ(person.choose.count, 5);
  EXPECT_EQ(person.choose.items[3], "LZW Compressed");
  EXPECT_EQ(person.choose.items[4], "Uncompressed");
  EXPECT_EQ(person.choose.values[4], 1);
  EXPECT_EQ(field, 5);
}

TEST_F(FormatDialogs, EachFormatRoutineWritesItsOwnField) {
  // The person picks the last item, moves the slider to its second position,
  // chooses BEST with 12 key frames, and types 64 kilobytes/sec.
  person.onChoose = [](ChooseModel& m) { m.selected = m.Count() - 1; };
  person.onOne = [](OneModel& m) { m.Change(2, true); };
  person.onJex = [](JEXModel& m) {
    m.selected = 1;
    m.edKFM = "12";
  };
  person.onMpg = [](MPGModel& m) {
    m.edBytes = "64";
    m.BytesExit();
  };
  struct Case {
    int32_t id;
    int32_t QffSave::*field;
    int32_t expected;
    const char* caption;
  };
  const Case cases[] = {
      {FF_TGA, &QffSave::tgaCompression, 0, "TGA Compression"},
      {FF_SGI, &QffSave::sgiCompression, 0, "SGI Compression"},
      {FF_RAS, &QffSave::rasCompression, 0, "RAS Compression"},
      {FF_PNM, &QffSave::pnmEncoding, 1, "PNM Format"},
      {FF_JPG, &QffSave::jpgQuality, 2, "JPEG Quality"},
      {FF_PNG, &QffSave::pngLevel, 2, "PNG Compression Level"},
      {FF_JEX, &QffSave::jexCodec, 0, "JEX Settings"},
      {FF_MPG, &QffSave::mpgDataRate, 512, "MPEG Compression"},
  };
  for (const Case& c : cases) {
    QffSave s;
    ResetQffSave(&s);
    SetFormat(&s, c.id);
    QffSave before = s;
    EXPECT_EQ(FFSaveDlg(&s, 320, 240, 24), kTrue) << c.caption;
    EXPECT_EQ(s.*c.field, c.expected) << c.caption;
    const std::string caption = c.id == FF_JPG || c.id == FF_PNG ? person.one.caption
                                : c.id == FF_JEX                 ? person.jex.caption
                                : c.id == FF_MPG                 ? person.mpg.caption
                                                                 : person.choose.caption;
    EXPECT_EQ(caption, c.caption);
    // Nothing else changed.
    before.*c.field = c.expected;
    if (c.id == FF_JEX) before.jexKeyFrameRate = 12;
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << c.caption;
  }
  // Cancel leaves every field as it was.
  person.confirm = false;
  for (const Case& c : cases) {
    QffSave s;
    ResetQffSave(&s);
    SetFormat(&s, c.id);
    const QffSave before = s;
    EXPECT_EQ(FFSaveDlg(&s, 320, 240, 24), kFalse) << c.caption;
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << c.caption;
  }
  // Formats without options need no dialog.
  const int calls = person.calls;
  for (int32_t id : {FF_PCX, FF_BMP, FF_GIF, FF_FLC, FF_WAV}) {
    QffSave s;
    ResetQffSave(&s);
    SetFormat(&s, id);
    EXPECT_EQ(FFSaveDlg(&s, 320, 240, 24), kTrue) << id;
  }
  EXPECT_EQ(person.calls, calls);
}

TEST_F(FormatDialogs, SliderDialogsOpenAtTheFieldAndRoundBack) {
  int32_t quality = 85;
  person.onOne = [](OneModel& m) {
    EXPECT_EQ(m.slider.barPos, 85);
    EXPECT_EQ(m.slider.edText, "85");
    m.Change(40, true);
  };
  EXPECT_EQ(FFDlgJPEG(quality), kTrue);
  EXPECT_EQ(quality, 40);
  EXPECT_EQ(person.one.maximum, 100);
  EXPECT_EQ(person.one.page, 10);
  EXPECT_TRUE(person.one.groupCaption.empty());
  // A stored level beyond the range opens at the end and stores it there.
  int32_t level = 42;
  person.onOne = [](OneModel& m) { EXPECT_EQ(m.slider.edText, "9"); };
  EXPECT_EQ(FFDlgPNG(level), kTrue);
  EXPECT_EQ(level, 9);
}

TEST_F(FormatDialogs, JexKeyFrameEdit) {
  struct Case {
    const char* typed;
    int32_t stored;
  };
  const Case cases[] = {{"-5", 0}, {"not a number", 25}, {"", 25}, {" 7 ", 7},
                        {"99999999999", 2147483647}, {"3.5", 25}};
  for (const Case& c : cases) {
    int32_t codec = 1, keyFrames = 25;
    person.onJex = [&c](JEXModel& m) {
      EXPECT_EQ(m.selected, 0);  // FAST is the first item
      EXPECT_EQ(m.edKFM, "25");
      m.edKFM = c.typed;
    };
    EXPECT_EQ(FFDlgJEX(codec, keyFrames), kTrue);
    EXPECT_EQ(keyFrames, c.stored) << c.typed;
    EXPECT_EQ(codec, 1);
  }
  // A codec value no item carries selects the first item.
  QDlgJEXData d;
  d.values[0] = 1;
  d.values[1] = 0;
  d.codec = 7;
  EXPECT_EQ(JEXModel(d).selected, 0);
  d.codec = 0;
  EXPECT_EQ(JEXModel(d).selected, 1);
}

TEST_F(FormatDialogs, MpegRatesPresetsAndTheMpeg2Switch) {
  ASSERT_FALSE(FFMpeg2Enabled()) << "this test needs the switch off at first";
  QDlgMPGData d;
  d.format = 2;
  d.bitRate = 1125;
  MPGModel m(d, false);
  EXPECT_TRUE(m.radMpeg1);
  EXPECT_FALSE(m.radMpeg2Enabled);
  EXPECT_EQ(m.radMpeg2Caption, "MPEG-2 not enabled (see documentation)");
  EXPECT_EQ(m.preset, -1);
  m.edBytes = "100";
  m.BytesExit();
  EXPECT_EQ(m.edBits, "800");
  EXPECT_EQ(m.edBytes, "100");
  m.edBits = "200000";
  m.BitsExit();
  EXPECT_EQ(m.edBits, "102400");
  EXPECT_EQ(m.edBytes, "12800");
  m.edBytes = "999999999";  // times 8 beyond 32 bits
  m.BytesExit();
  EXPECT_EQ(m.edBits, "102400");
  m.edBits = "junk";
  m.BitsExit();
  EXPECT_EQ(m.edBits, "1125");
  m.PresetChange(0);
  EXPECT_EQ(m.edBits, "1125");
  EXPECT_EQ(m.edBytes, "140");
  EXPECT_FALSE(m.editsEnabled);
  m.PresetChange(5);
  EXPECT_EQ(m.edBits, "9600");
  EXPECT_EQ(d.bitRate, 1125) << "the record changes on OK alone";
  m.PresetChange(6);  // Custom
  EXPECT_TRUE(m.editsEnabled);
  EXPECT_EQ(m.edBits, "9600");
  m.edBits = "0";
  m.Ok();
  EXPECT_EQ(d.format, 1);
  EXPECT_EQ(d.bitRate, 1);

  // Through the format routine: a stored MPEG-2 is shown and confirmed as 1.
  int32_t format = 2, rate = 4882;
  EXPECT_EQ(FFDlgMPEG(format, rate), kTrue);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(rate, 4882);
  EXPECT_EQ(person.mpg.minimum, 1);
  EXPECT_EQ(person.mpg.maximum, 102400);

  FFSetMpeg2(true);
  format = 2;
  person.onMpg = [](MPGModel& mm) {
    EXPECT_FALSE(mm.radMpeg1);
    EXPECT_TRUE(mm.radMpeg2Enabled);
    EXPECT_EQ(mm.radMpeg2Caption, "MPEG-2");
  };
  EXPECT_EQ(FFDlgMPEG(format, rate), kTrue);
  EXPECT_EQ(format, 2);
}

}  // namespace
}  // namespace zelo

// The dialog controls' rules: the slider's positions and clamping, and the
// keyed value list behind the combo boxes.
#include <gtest/gtest.h>

#include "dialogs/ctlslider.h"
#include "dialogs/valuelist.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo {
namespace {

QSlider Prepared(int32_t decimals, double page, double step, double maximum, double minimum) {
  QSlider s;
  Slider_Init(s, true);
  Slider_Prepare(s, decimals, page, step, maximum, minimum);
  return s;
}

TEST(SliderTest, PositionsMapOntoTheRangeAndValuesClamp) {
  QSlider s = Prepared(0, 1, 1, 9, 0);
  EXPECT_EQ(s.positions, 9);
  EXPECT_EQ(s.barMax, 9);
  EXPECT_TRUE(s.barEnabled);
  Slider_OnChange(s, 4, true);
  EXPECT_EQ(Slider_GetFloat(s), 4);
  EXPECT_EQ(s.edText, "4");
  Slider_SetValue(s, 12);
  EXPECT_EQ(Slider_GetFloat(s), 9);
  EXPECT_EQ(s.edText, "9");
  EXPECT_EQ(s.barPos, 9);
  Slider_SetValue(s, -3);
  EXPECT_EQ(s.edText, "0");
  EXPECT_EQ(s.barPos, 0);
}

TEST(SliderTest, RangesAndStepsAsTheDialogsUseThem) {
  struct Case {
    double minimum, maximum, step, page;
    int32_t decimals;
    int32_t position;
    int32_t positions, largeChange;
    const char* shown;
  };
  const Case cases[] = {
      {0, 100, 1, 10, 0, 85, 100, 10, "85"},  // JPEG quality
      {0, 9, 1, 1, 0, 7, 9, 1, "7"},          // PNG level
      {0, 1, 0.01, 0.1, 2, 33, 100, 10, "0.33"},
      {-50, 50, 5, 10, 0, 3, 20, 2, "-35"},
      {0, 10, 3, 3, 0, 3, 3, 1, "10"},  // the last position reaches the maximum
  };
  for (const Case& c : cases) {
    QSlider s = Prepared(c.decimals, c.page, c.step, c.maximum, c.minimum);
    EXPECT_EQ(s.positions, c.positions) << c.shown;
    EXPECT_EQ(s.largeChange, c.largeChange) << c.shown;
    Slider_OnChange(s, c.position, true);
    EXPECT_EQ(s.edText, c.shown);
  }
}

TEST(SliderTest, DegenerateRanges) {
  // minimum = maximum: disabled, shows the minimum.
  QSlider s = Prepared(0, 1, 1, 5, 5);
  EXPECT_FALSE(s.barEnabled);
  EXPECT_EQ(s.smallChange, 1);
  EXPECT_EQ(s.largeChange, 1);
  EXPECT_EQ(s.edText, "5");
  Slider_SetValue(s, 80);
  EXPECT_EQ(s.edText, "5");
  // A maximum below the minimum becomes the minimum.
  s = Prepared(0, 1, 1, 2, 8);
  EXPECT_EQ(s.maximum, 8);
  EXPECT_FALSE(s.barEnabled);
  // Step 0: no positions, a change gives 0 clamped into the range.
  s = Prepared(0, 1, 0, 10, 2);
  EXPECT_EQ(s.positions, 0);
  Slider_OnChange(s, 5, true);
  EXPECT_EQ(Slider_GetFloat(s), 2);
  // A range far beyond the scroll bar's is cut, not wrapped.
  s = Prepared(0, 1, 1e-9, 1e9, 0);
  EXPECT_EQ(s.positions, 2147483631);
}

TEST(SliderTest, ChangesWhileUpdatingAreIgnoredAndTheReleaseIsRemembered) {
  QSlider s = Prepared(0, 1, 1, 9, 0);
  Slider_OnChange(s, 3, false);
  EXPECT_FALSE(s.released);
  Slider_OnChange(s, 3, true);
  EXPECT_TRUE(s.released);
  Slider_Done(s);
  Slider_OnChange(s, 8, true);
  EXPECT_EQ(Slider_GetFloat(s), 3);
}

int32_t Blocks(const char* tag) {
  int32_t n = 0;
  for (int32_t i = 0; i < MemCount(); ++i)
    if (MemEntry(i).tag.find(tag) != std::string::npos) ++n;
  return n;
}

TEST(ValueListTest, RowsFieldsDefaultsAndTypeErrors) {
  QVList* list = VList_Prepare2();
  EXPECT_EQ(VList_Add2(list, "24-bit", 24), 0);
  EXPECT_EQ(VList_Add2(list, "8-bit", 8), 1);
  EXPECT_EQ(VList_GetCount(list), 2);
  EXPECT_EQ(Blocks("ValueList.VList_SetStr.valueP^.vStrP"), 2);
  std::string text;
  VList_GetStr(list, 1, 0, text, "none");
  EXPECT_EQ(text, "8-bit");
  EXPECT_EQ(VList_GetInt(list, 1, 1, -1), 8);
  // Missing rows and fields give the default.
  EXPECT_EQ(VList_GetInt(list, 7, 1, -77), -77);
  EXPECT_EQ(VList_GetInt(list, -1, 1, -77), -77);
  VList_GetStr(list, 0, 9, text, "dflt");
  EXPECT_EQ(text, "dflt");
  EXPECT_EQ(VList_FindInt(list, 1, 8, -1), 1);
  EXPECT_EQ(VList_FindInt(list, 1, 15, -1), -1);
  // A new row's integer slot starts as UNDEF.
  const int32_t r = VList_Append(list);
  EXPECT_EQ(VList_GetInt(list, r, 1, 0), int32_t(UNDEF));

  // Reading an integer field as text, a second field with the same id.
  for (auto bad : {+[](QVList* l) { std::string t; VList_GetStr(l, 0, 1, t, ""); },
                   +[](QVList* l) { VList_SetInt(l, 0, 0, 3); },
                   +[](QVList* l) { VList_AddField(l, 1, VL_INT); }}) {
    ErrClear();
    ProtectedKeep([&] { bad(list); });
    EXPECT_EQ(ErrCategory(), 4);
    EXPECT_EQ(ErrCode(), 3);
    EXPECT_EQ(ErrText(4, 3), "Invalid variable type.");
  }
  ErrClear();
  // A 17th field is ignored.
  for (int32_t id = 2; id < 20; ++id) VList_AddField(list, id, VL_REAL);
  EXPECT_EQ(list->fieldCount, 16);
  EXPECT_EQ(VList_FindFieldByID(list, 16), -1);
  VList_Free(&list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(Blocks("ValueList."), 0);
}

}  // namespace
}  // namespace zelo

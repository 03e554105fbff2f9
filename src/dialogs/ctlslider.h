// The slider: a scroll bar whose positions map onto a real range, with an
// edit that shows the value. The record holds the scroll bar's own state
// (range, position, enabled, changes) so the rules run without a window.
#pragma once

#include <cstdint>
#include <string>

namespace zelo {

struct QSlider {
  // scroll bar
  int32_t barMin = 0;
  int32_t barMax = 100;
  int32_t barPos = 0;
  bool barEnabled = true;
  int32_t smallChange = 1;
  int32_t largeChange = 1;
  // the edit showing the value (empty when the slider has none)
  bool hasEdit = true;
  std::string edText;
  double value = 0, minimum = 0, maximum = 100, step = 1, page = 1;
  int32_t decimals = 0;
  int32_t positions = 100;
  bool released = true;  // of the last change
  bool updating = false;
};

void Slider_Init(QSlider& s, bool hasEdit);
void Slider_Prepare(QSlider& s, int32_t decimals, double page, double step, double maximum,
                    double minimum);
void Slider_SetValue(QSlider& s, double value);
double Slider_GetFloat(const QSlider& s);
// The scroll bar moved to `position`; `released` is its released flag.
void Slider_OnChange(QSlider& s, int32_t position, bool released);
void Slider_Done(QSlider& s);
void _EdShowValue(QSlider& s);

}  // namespace zelo

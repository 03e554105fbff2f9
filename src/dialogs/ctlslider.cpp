/*
 * Keeps a slider's value and its scroll bar state in one record. Prepare sets the range and the
 * number of bar positions, SetValue moves the bar to a value, and OnChange turns a bar position
 * back into a value rounded to the set decimals; each refreshes the edit text. Done sets the
 * updating flag so later bar events are ignored.
 */
#include "dialogs/ctlslider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/miscprocs.h"
#include "foundation/monitor.h"

namespace zelo {

namespace {
int32_t RoundPos(double v) { return static_cast<int32_t>(std::lround(v)); }
}  // namespace

void Slider_Init(QSlider& s, bool hasEdit) {
  PathScope path("CtlSlider.Slider_Init");
  s = QSlider{};
  s.hasEdit = hasEdit;
}

void Slider_Prepare(QSlider& s, int32_t decimals, double page, double step, double maximum,
                    double minimum) {
  PathScope path("CtlSlider.Slider_Prepare");
  s.minimum = minimum;
  s.maximum = std::max(maximum, minimum);
  s.value = s.minimum;
  s.step = step;
  s.page = page;
  s.decimals = std::clamp(decimals, 0, 15);
  if (step == 0) {
    s.positions = 0;
  } else {
    // A range of 0 to 10 in steps of 0.5 gives 20 positions.
    const double n = std::trunc((s.maximum - s.minimum) / step);
    // A negative step or a huge range must not wrap the scroll bar.
    s.positions = static_cast<int32_t>(std::clamp(n, 0.0, 2147483631.0));
  }
  s.barMin = 0;
  s.barMax = s.positions;
  s.barPos = 0;
  if (s.maximum == s.minimum) {
    s.barEnabled = false;
    s.smallChange = 1;
    s.largeChange = 1;
  } else {
    s.barEnabled = true;
    s.smallChange = 1;
    // The page is converted to positions: with 20 positions over a range of 10, a page of 2
    // becomes 4 positions.
    s.largeChange = RoundPos(page * s.positions / (s.maximum - s.minimum));
  }
  _EdShowValue(s);
}

void Slider_SetValue(QSlider& s, double value) {
  PathScope path("CtlSlider.Slider_SetValue");
  s.value = std::clamp(value, s.minimum, s.maximum);
  if (s.barEnabled && s.maximum > s.minimum) {
    // The flag keeps OnChange from taking this move for a user change.
    s.updating = true;
    s.barPos = RoundPos((s.value - s.minimum) * s.positions / (s.maximum - s.minimum));
    s.updating = false;
  }
  _EdShowValue(s);
}

double Slider_GetFloat(const QSlider& s) { return s.value; }

void Slider_OnChange(QSlider& s, int32_t position, bool released) {
  if (s.updating) return;
  PathScope path("CtlSlider.Slider_OnChange");
  s.barPos = std::clamp(position, s.barMin, s.barMax);
  double v = s.positions > 0 ? s.minimum + (s.maximum - s.minimum) * s.barPos / s.positions : 0;
  // With 20 positions over 0 to 10, bar position 7 gives 3.5, then rounded to the slider's
  // decimals.
  v = RoundEx(s.decimals, v);
  s.value = std::clamp(v, s.minimum, s.maximum);
  s.released = released;
  _EdShowValue(s);
}

void Slider_Done(QSlider& s) { s.updating = true; }

void _EdShowValue(QSlider& s) {
  if (!s.hasEdit) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", s.decimals, s.value);
  s.edText = buf;
}

}  // namespace zelo

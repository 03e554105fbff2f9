// Records of the four generic option dialogs (choice, slider, JEX, MPEG) and
// the models that hold their rules: what the controls start with, how they
// react, and what OK writes back. The FLTK forms only show these.
#pragma once

#include <cstdint>
#include <string>

#include "dialogs/ctlslider.h"
#include "foundation/types.h"

namespace zelo {

struct QDlgChooseData {
  std::string caption;
  int32_t count = 0;
  std::string items[6];
  int32_t values[6] = {};
  int32_t value = 0;
};

struct QDlgData {
  std::string caption;
  std::string groupCaption;
  std::string text3;  // not read by the slider dialog
  double minimum = 0, maximum = 0, step = 0, page = 0;
  int32_t decimals = 0;
  double value = 0;
  uint8_t reserved[16] = {};
};

struct QDlgJEXData {
  std::string caption;
  std::string items[2];
  int32_t values[2] = {};
  int32_t codec = 0;
  int32_t keyFrames = 0;
};

struct QDlgMPGData {
  std::string caption;
  int32_t format = 1;  // 1 MPEG-1, 2 MPEG-2
  int32_t minimum = 1;
  int32_t maximum = 102400;
  int32_t bitRate = 1125;  // kilobits per second
};

struct QMPGPresetItem {
  const char* text;
  int32_t bitRate;  // kilobits per second; UNDEF: custom
};
constexpr int32_t kMPGPresetCount = 7;
extern const QMPGPresetItem kMPGPresets[kMPGPresetCount];

// Parses the whole text as a decimal integer (blanks around allowed); false
// when it holds no number. Values beyond 32 bits are clamped.
bool TextToInt(const std::string& text, int32_t& value);

// --- choice dialog -------------------------------------------------------------
struct ChooseLayout {
  int32_t radWidth, radHeight, clientWidth, clientHeight, buttonShift;
};
class ChooseModel {
 public:
  explicit ChooseModel(QDlgChooseData& data);
  int32_t Count() const { return count_; }
  int32_t selected = 0;
  // Designed sizes in, new sizes out; `widest` is the widest item text.
  static ChooseLayout Layout(int32_t count, int32_t widest, int32_t radWidth, int32_t radHeight,
                             int32_t clientWidth, int32_t clientHeight);
  void Ok();

 private:
  QDlgChooseData& data_;
  int32_t count_;
};

// --- slider dialog -------------------------------------------------------------
class OneModel {
 public:
  explicit OneModel(QDlgData& data);
  QSlider slider;
  void Change(int32_t position, bool released) { Slider_OnChange(slider, position, released); }
  void Ok();
  void Done() { Slider_Done(slider); }

 private:
  QDlgData& data_;
};

// --- JEX dialog ----------------------------------------------------------------
class JEXModel {
 public:
  explicit JEXModel(QDlgJEXData& data);
  int32_t selected = 0;
  std::string edKFM;
  void Ok();

 private:
  QDlgJEXData& data_;
};

// --- MPEG dialog ---------------------------------------------------------------
class MPGModel {
 public:
  MPGModel(QDlgMPGData& data, bool mpeg2Enabled);
  bool radMpeg1 = true;  // checked; radMpeg2 is the other
  bool radMpeg2Enabled = true;
  std::string radMpeg2Caption = "MPEG-2";
  bool widenMpeg2 = false;
  int32_t preset = -1;  // lstPresets selection
  bool editsEnabled = true;
  std::string edBits, edBytes;
  int32_t shownRate = 0;  // the rate the edits show

  void PresetChange(int32_t row);
  void BitsExit();
  void BytesExit();
  void Ok();

 private:
  void ShowRate(int32_t rate);
  QDlgMPGData& data_;
};

}  // namespace zelo

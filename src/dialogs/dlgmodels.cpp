/*
 * Holds the rules of the choice, slider, JEX and MPEG dialogs. Each model reads its record when
 * built and writes it back only in Ok. Alongside them are a strict integer parser the models share
 * and the MPEG bit-rate presets.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "dialogs/dlgdata.h"
#include "foundation/miscprocs.h"

namespace zelo {

// Rates are in kilobits per second. The UNDEF row stands for custom entry, which PresetChange
// answers by enabling the edits.
const QMPGPresetItem kMPGPresets[kMPGPresetCount] = {
    {"MPEG-1 Standard", 1125},
    {"MPEG-2 Standard", 4882},
    {"28 kilobits/sec (modem)", 28},
    {"300 kilobytes/sec (CDROM x 2)", 2400},
    {"600 kilobytes/sec (CDROM x 4)", 4800},
    {"1200 kilobytes/sec (CDROM x 8)", 9600},
    {"Custom", UNDEF},
};

bool TextToInt(const std::string& text, int32_t& value) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  if (a == b) return false;
  const std::string t = text.substr(a, b - a);
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  // Any character left after the number rejects the whole text. For example, " 42 " parses as 42,
  // "42x" fails, and 99999999999 becomes INT32_MAX.
  if (end == t.c_str() || *end != '\0') return false;
  value = int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
  return true;
}

// --- choice ----------------------------------------------------------------------

ChooseModel::ChooseModel(QDlgChooseData& data) : data_(data) {
  // At most five items are used, and the clamped count is written back to the record. The first
  // item whose value matches the record's value is selected, else the first item.
  count_ = std::clamp(data.count, 1, 5);
  data_.count = count_;
  selected = 0;
  for (int32_t i = 0; i < count_; ++i)
    if (data.values[i] == data.value) {
      selected = i;
      break;
    }
}

ChooseLayout ChooseModel::Layout(int32_t count, int32_t widest, int32_t radWidth, int32_t radHeight,
                                 int32_t clientWidth, int32_t clientHeight) {
  ChooseLayout l{};
  // Worked example: widest 120 with a designed radio width of 150 and client width of 260 gives
  // width 170, a shift of 20 and client width 280. With 3 items the radio height becomes 86 and
  // the client height 116.
  const int32_t width = widest + 50;
  l.buttonShift = width - radWidth;
  l.clientWidth = clientWidth + l.buttonShift;
  l.radWidth = width;
  l.radHeight = radHeight;
  l.clientHeight = clientHeight;
  if (count > 2) {
    l.radHeight = count * 20 + 26;
    l.clientHeight = clientHeight + (l.radHeight - radHeight);
  }
  return l;
}

void ChooseModel::Ok() { data_.value = data_.values[std::clamp(selected, 0, count_ - 1)]; }

// --- slider ----------------------------------------------------------------------

OneModel::OneModel(QDlgData& data) : data_(data) {
  Slider_Init(slider, true);
  Slider_Prepare(slider, data.decimals, data.page, data.step, data.maximum, data.minimum);
  Slider_SetValue(slider, data.value);
}

void OneModel::Ok() { data_.value = Slider_GetFloat(slider); }

// --- JEX -------------------------------------------------------------------------

JEXModel::JEXModel(QDlgJEXData& data) : data_(data) {
  // The second item is chosen only when it alone matches the codec; when both match, the first
  // wins.
  selected = data.values[1] == data.codec && data.values[0] != data.codec ? 1 : 0;
  edKFM = std::to_string(data.keyFrames);
}

void JEXModel::Ok() {
  data_.codec = data_.values[std::clamp(selected, 0, 1)];
  int32_t n = 0;
  // Unparsable text keeps the record's key-frame count, and a negative number is stored as 0.
  if (TextToInt(edKFM, n)) data_.keyFrames = std::max(n, 0);
}

// --- MPEG ------------------------------------------------------------------------

MPGModel::MPGModel(QDlgMPGData& data, bool mpeg2Enabled) : data_(data) {
  // With MPEG-2 unavailable the record is forced to MPEG-1, and the second button gets the longer
  // caption and is disabled.
  if (!mpeg2Enabled) {
    data_.format = 1;
    radMpeg2Caption = "MPEG-2 not enabled (see documentation)";
    widenMpeg2 = true;
    radMpeg2Enabled = false;
  }
  radMpeg1 = data_.format == 1;
  // A range given upside down still clamps into something sensible.
  if (data_.maximum < data_.minimum) data_.maximum = data_.minimum;
  data_.bitRate = std::clamp(data_.bitRate, data_.minimum, data_.maximum);
  ShowRate(data_.bitRate);
}

void MPGModel::ShowRate(int32_t rate) {
  shownRate = rate;
  edBits = std::to_string(rate);
  // The byte rate truncates: 1125 kbit/s shows 140 kB/s.
  edBytes = std::to_string(rate / 8);
}

void MPGModel::PresetChange(int32_t row) {
  preset = row;
  if (row >= 0 && row < kMPGPresetCount && kMPGPresets[row].bitRate != UNDEF) {
    // Only shown: the record changes on OK alone.
    ShowRate(std::clamp(kMPGPresets[row].bitRate, data_.minimum, data_.maximum));
    editsEnabled = false;
  } else {
    editsEnabled = true;
  }
}

void MPGModel::BitsExit() {
  int32_t n = 0;
  // Unparsable text falls back to the record's rate, and any number is clamped into the record's
  // range.
  if (!TextToInt(edBits, n)) n = data_.bitRate;
  ShowRate(std::clamp(n, data_.minimum, data_.maximum));
}

void MPGModel::BytesExit() {
  int32_t n = 0;
  if (!TextToInt(edBytes, n)) n = data_.bitRate / 8;
  // In 64 bits: a byte rate near the 32-bit limit must not wrap when doubled up.
  const int64_t bits = int64_t(n) * 8;
  ShowRate(int32_t(std::clamp<int64_t>(bits, data_.minimum, data_.maximum)));
}

void MPGModel::Ok() {
  data_.format = radMpeg1 ? 1 : 2;
  int32_t n = 0;
  if (!TextToInt(edBits, n)) n = data_.bitRate;
  // Only the bit edit is read here; a byte rate counts once BytesExit has turned it into edBits.
  data_.bitRate = std::clamp(n, data_.minimum, data_.maximum);
}

}  // namespace zelo

// Unit wDlgAVI: the AVI compression dialog's model (form TfrmDlgAVI): the
// codec list with its filter and row map, the codec being edited, and the
// quality, key-frame and data-rate controls with their enabled states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/avicodec.h"

namespace zelo {

struct QAviDlgData {
  QAviCodec** list;
  int32_t count;
  QAviCodec* pCurCodec;
  int32_t rowMap[256];
  int32_t width, height, depth;
};

class TfrmDlgAVIModel {
 public:
  TfrmDlgAVIModel(int32_t width, int32_t height, int32_t depth);
  ~TfrmDlgAVIModel();
  TfrmDlgAVIModel(const TfrmDlgAVIModel&) = delete;
  TfrmDlgAVIModel& operator=(const TfrmDlgAVIModel&) = delete;

  QAviDlgData* pData = nullptr;
  bool activated = false;

  // control values
  std::vector<std::string> lstCodecs;
  int32_t lstCodecsIndex = -1;
  static const char* const kFilters[3];
  int32_t lstWhatIndex = 0;
  bool qualityEnabled = false;  // labQualTitle, barQuality, labQuality
  int32_t barQualityMax = 100, barQualityPos = 0;
  std::string labQuality;
  bool chkKFMEnabled = false, chkKFM = false, edKFMEnabled = false;
  std::string edKFM;
  bool chkDataRateEnabled = false, chkDataRate = false, edDataRateEnabled = false;
  std::string edDataRate;
  bool btnConfigEnabled = false, btnAboutEnabled = false;
  std::string labFCC, labEncode, labInRes, labOutRes;
  bool labOutResBold = false;
  std::string lastErrorBox;  // the last error box shown

  // The form becoming active: fill everything, show the selection.
  void FormActivate();
  void InitControls();
  void FillControls();
  void FillList();
  void ShowSelected(bool take);
  // Events.
  void lstWhatChange(int32_t index);
  void lstCodecsClick(int32_t row);
  void barQualityChange(int32_t position);
  void chkKFMClick(bool checked);
  void chkDataRateClick(bool checked);
  void btnConfigClick();
  void btnAboutClick();
  // System defaults, after the person said yes.
  void Button1Click();
  // OK.
  void ReadControls();
  void DoneControls();

  const QAviCodec* Current() const { return pData ? pData->pCurCodec : nullptr; }
  const QAviCodec* SelectedEntry() const;

 private:
  int32_t FindEntry_(uint32_t fourcc) const;
  void FillQuality_();
  void FillKeyFrames_();
  void FillDataRate_();
  void ErrorBox_(const std::string& text);
};

}  // namespace zelo

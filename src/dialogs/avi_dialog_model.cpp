// Unit wDlgAVI: the AVI compression dialog's model (avi_dialog_model.h).
#include "dialogs/avi_dialog_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dialogs/dlgdata.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "platform/vfw_types.h"

namespace zelo {

namespace {
constexpr int32_t kLoc = 7300;

// Any zero dimension or depth reads as unsupported; otherwise 640, 480 and 24 give "640x480,
// 24-bit".
std::string ResText(int32_t w, int32_t h, int32_t bits) {
  if (w == 0 || h == 0 || bits == 0) return "not supported";
  return std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(bits) + "-bit";
}

// Non-negative number of an edit; 0 when it holds none.
int32_t EditNumber(const std::string& text) {
  // Text that does not parse gives 0, and a negative number such as "-5" is raised to 0, so the
  // result is never below 0.
  int32_t n = 0;
  if (!TextToInt(text, n)) return 0;
  return std::max(n, 0);
}
}  // namespace

const char* const TfrmDlgAVIModel::kFilters[3] = {"Codecs compatible with current settings",
                                                   "All compression capable codecs",
                                                   "All installed codecs"};

// The block is zeroed, so list, count and pCurCodec stay null or 0 until InitControls fills them.
TfrmDlgAVIModel::TfrmDlgAVIModel(int32_t width, int32_t height, int32_t depth) {
  _memalloc_(&pData, sizeof(QAviDlgData), kLoc + 1, MEM_BLOCK, "wDlgAvi.DlgAVI.pData");
  std::memset(pData, 0, sizeof *pData);
  pData->width = width;
  pData->height = height;
  pData->depth = depth;
}

TfrmDlgAVIModel::~TfrmDlgAVIModel() { DoneControls(); }

void TfrmDlgAVIModel::ErrorBox_(const std::string& text) {
  lastErrorBox = text;
  ShowErrorBox(text);
}

// FourCCs are compared lowercased, so codes that differ only in letter case match. The search
// stops at count or at the first null entry, and -1 means no match.
int32_t TfrmDlgAVIModel::FindEntry_(uint32_t fourcc) const {
  const uint32_t want = vfw::FourCCLower(fourcc);
  for (int32_t i = 0; i < pData->count && pData->list[i] != nullptr; ++i)
    if (vfw::FourCCLower(pData->list[i]->fourcc) == want) return i;
  return -1;
}

// activated stays false while the controls are filled, so the list events ignore the changes
// filling makes. ShowSelected(false) then shows the selection without copying it over the current
// codec.
void TfrmDlgAVIModel::FormActivate() {
  activated = false;
  InitControls();
  FillControls();
  activated = true;
  ShowSelected(false);
}

void TfrmDlgAVIModel::InitControls() {
  Routine("wDlgAvi.InitControls", [&] {
    lstCodecs = {"", "   Retrieving codec info, please wait..."};
    lstWhatIndex = 0;
    labFCC.clear();
    labEncode.clear();
    labInRes.clear();
    labOutRes.clear();
    // The placeholder rows show until FillList replaces them.
    pData->count = AviCodecList(&pData->list, pData->width, pData->height, pData->depth);
    // The current codec record is allocated only once, so later calls reuse it.
    if (pData->pCurCodec == nullptr)
      _memalloc_(&pData->pCurCodec, sizeof(QAviCodec), kLoc + 2, MEM_BLOCK,
                 "wDlgAvi.InitControls.pData^.pCurCodec");
    QAviCodec* cur = pData->pCurCodec;
    AviGetVC(cur);
    int32_t idx = FindEntry_(cur->fourcc);
    if (idx < 0) idx = 0;
    // The key-frame rate, data rate and quality read by AviGetVC are saved before the list entry
    // is copied over the record, then set back, so the copy does not lose them.
    const int32_t kf = cur->keyFrameRate, dr = cur->dataRate, q = cur->quality;
    if (pData->count > 0 && pData->list[idx] != nullptr) *cur = *pData->list[idx];
    AviSetKeyFrameRate(cur, kf);
    AviSetQuality(cur, q);
    AviSetDataRate(cur, dr);
  });
}

void TfrmDlgAVIModel::FillControls() {
  FillList();
  FillQuality_();
  FillKeyFrames_();
  FillDataRate_();
}

// Filter 0 keeps compatible codecs, 1 keeps encoders and 2 keeps all. rowMap maps each shown row
// to its list index. For example, if entry 1 of entries 0 to 3 is incompatible, filter 0 gives
// rowMap 0, 2, 3, and a current entry of 2 selects row 1.
void TfrmDlgAVIModel::FillList() {
  lstCodecs.clear();
  int32_t rows = 0;
  const int32_t curEntry = pData->pCurCodec ? FindEntry_(pData->pCurCodec->fourcc) : -1;
  int32_t select = 0;
  // The loop stops at 256, the size of rowMap, or at a null entry or one whose position is not
  // above 0.
  for (int32_t i = 0; i < 256 && pData->list != nullptr && pData->list[i] != nullptr &&
                      pData->list[i]->position > 0;
       ++i) {
    const QAviCodec& e = *pData->list[i];
    const bool pass = lstWhatIndex == 0 ? e.compatible != 0 : lstWhatIndex == 1 ? e.isEncoder != 0 : true;
    if (!pass) continue;
    if (i == curEntry) select = rows;
    lstCodecs.push_back(AviCodecText(e.description));
    pData->rowMap[rows++] = i;
  }
  lstCodecsIndex = rows > 0 ? select : -1;
}

// Null when no row is selected, as after FillList finds no rows and sets the index to -1.
const QAviCodec* TfrmDlgAVIModel::SelectedEntry() const {
  if (lstCodecsIndex < 0 || lstCodecsIndex >= int32_t(lstCodecs.size())) return nullptr;
  return pData->list[pData->rowMap[lstCodecsIndex]];
}

// With take set, the entry replaces the current codec, including its quality, key-frame and
// data-rate values. Without it, the edited values stay as they are.
void TfrmDlgAVIModel::ShowSelected(bool take) {
  const QAviCodec* e = SelectedEntry();
  if (e == nullptr) {
    ErrorBox_("No compatible codec can be found.");
    return;
  }
  btnConfigEnabled = e->hasConfig != 0;
  btnAboutEnabled = e->hasAbout != 0;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", e->fourcc);
  labFCC = FourCCToStr(e->fourcc) + ",  " + hex + "h";
  labEncode = e->isEncoder ? "Yes" : "No";
  labInRes = ResText(pData->width, pData->height, pData->depth);
  labOutRes = ResText(e->outWidth, e->outHeight, e->outBits);
  // The output resolution is shown bold when it differs from the input in width, height or depth.
  labOutResBold = e->outWidth != pData->width || e->outHeight != pData->height ||
                  e->outBits != pData->depth;
  if (take) *pData->pCurCodec = *e;
  FillQuality_();
  FillKeyFrames_();
  FillDataRate_();
}

// When quality is unsupported the maximum is 0, so the bar position is clamped to 0. A quality of
// 150 shows as 100.
void TfrmDlgAVIModel::FillQuality_() {
  const QAviCodec* c = pData->pCurCodec;
  qualityEnabled = c != nullptr && c->supportsQuality != 0;
  barQualityMax = qualityEnabled ? 100 : 0;
  barQualityChange(qualityEnabled ? std::clamp(c->quality, 0, 100) : 0);
}

// A rate of 0 means off: the box is unchecked and the edit is disabled, though it still shows "0".
void TfrmDlgAVIModel::FillKeyFrames_() {
  const QAviCodec* c = pData->pCurCodec;
  const int32_t rate = c ? c->keyFrameRate : 0;
  chkKFMEnabled = c != nullptr && c->supportsKeyFrames != 0;
  chkKFM = rate > 0;
  edKFM = std::to_string(rate);
  edKFMEnabled = rate > 0 && chkKFMEnabled;
}

void TfrmDlgAVIModel::FillDataRate_() {
  const QAviCodec* c = pData->pCurCodec;
  const int32_t rate = c ? c->dataRate : 0;
  chkDataRateEnabled = c != nullptr && c->supportsDataRate != 0;
  chkDataRate = rate > 0;
  edDataRate = std::to_string(rate);
  edDataRateEnabled = rate > 0 && chkDataRateEnabled;
}

void TfrmDlgAVIModel::lstWhatChange(int32_t index) {
  if (!activated) return;
  // The index is clamped to the three kFilters choices.
  lstWhatIndex = std::clamp(index, 0, 2);
  FillList();
  ShowSelected(true);
}

void TfrmDlgAVIModel::lstCodecsClick(int32_t row) {
  if (!activated) return;
  // A row out of range keeps the old selection, but that entry is still taken again.
  if (row >= 0 && row < int32_t(lstCodecs.size())) lstCodecsIndex = row;
  ShowSelected(true);
}

void TfrmDlgAVIModel::barQualityChange(int32_t position) {
  barQualityPos = std::clamp(position, 0, barQualityMax);
  labQuality = std::to_string(barQualityPos) + "%";
}

void TfrmDlgAVIModel::chkKFMClick(bool checked) {
  chkKFM = checked;
  edKFMEnabled = checked;
}

void TfrmDlgAVIModel::chkDataRateClick(bool checked) {
  chkDataRate = checked;
  edDataRateEnabled = checked;
}

void TfrmDlgAVIModel::btnConfigClick() {
  if (pData->pCurCodec) AviCodecConfigure(pData->pCurCodec);
}

void TfrmDlgAVIModel::btnAboutClick() {
  if (pData->pCurCodec) AviCodecAbout(pData->pCurCodec->fourcc);
}

void TfrmDlgAVIModel::Button1Click() {
  AviCodecsInit();
  // The selected row is looked up through the rowMap of the last FillList.
  pData->count = AviCodecList(&pData->list, pData->width, pData->height, pData->depth);
  ShowSelected(true);
}

void TfrmDlgAVIModel::ReadControls() {
  Routine("wDlgAvi.ReadControls", [&] {
    QAviCodec* cur = CheckPtr(pData->pCurCodec);
    // An unchecked box, or an edit that does not parse, writes 0, meaning off. AviUseVC applies
    // the settings only after all three are set.
    const int32_t kf = chkKFM ? EditNumber(edKFM) : 0;
    const int32_t dr = chkDataRate ? EditNumber(edDataRate) : 0;
    AviSetQuality(cur, barQualityPos);
    AviSetKeyFrameRate(cur, kf);
    AviSetDataRate(cur, dr);
    AviUseVC(cur);
  });
}

void TfrmDlgAVIModel::DoneControls() {
  if (pData == nullptr) return;
  PathScope path("wDlgAvi.DoneControls");
  // The state block belongs to the list entry the record was copied from.
  MemFree(&pData->pCurCodec);
  MemFree(&pData);
}

}  // namespace zelo

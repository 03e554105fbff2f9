// Unit wSettings: the output settings dialog's model (settings_model.h).
#include "dialogs/settings_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "api/dialog_services.h"
#include "dialogs/dlgdata.h"
#include "dialogs/ffdlg.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/geometry.h"
#include "image/imgbasic.h"

namespace zelo {

namespace {
constexpr int32_t kLoc = 7200;

struct DepthItem {
  const char* text;
  int32_t depth;
};
// This is the order of the depth list. A row appears only if the format stores that depth
// unchanged.
constexpr DepthItem kDepths[] = {{"24-bit  (16M colors)", 24},
                                 {"16-bit  (65k colors)", 16},
                                 {"15-bit  (32k colors)", 15},
                                 {"8-bit  (256 colors)", 8}};

// Raw memory comes from the tracked allocator and a value-initialized ZeloRec is built in it.
// FreeRec undoes this by destroying and then freeing.
ZeloRec* NewRec(const char* tag) {
  ZeloRec* p = nullptr;
  _memalloc_(&p, sizeof(ZeloRec), kLoc + 1, MEM_NEW, tag);
  new (p) ZeloRec{};
  return p;
}

void FreeRec(ZeloRec** p) {
  // A null pointer is left as it is, so freeing twice is harmless.
  if (*p == nullptr) return;
  (*p)->~ZeloRec();
  MemFree(p);
}

// |n| clamped to 4..4096; an edit without a number keeps the current size.
int32_t SizeFromText(const std::string& text, int32_t current) {
  // Examples: "-5000" gives 5000, which becomes 4096; "2" becomes 4; "abc" with a current size of
  // 640 stays 640. The 64-bit absolute value also holds for the most negative int32.
  int32_t n = 0;
  if (!TextToInt(text, n)) n = current;
  const int64_t a = n < 0 ? -int64_t(n) : int64_t(n);
  return int32_t(a < 4 ? 4 : a > 4096 ? 4096 : a);
}
}  // namespace

void CopyZeloRec(ZeloRec* dst, const ZeloRec* src) {
  // Copying a record onto itself does nothing.
  if (dst == src) return;
  // Field by field: the abort flag is an atomic, read and stored as one.
  dst->ExpectedFrames = src->ExpectedFrames;
  dst->VideoFormat = src->VideoFormat;
  dst->VideoFile = src->VideoFile;
  dst->Width = src->Width;
  dst->Height = src->Height;
  dst->AutoRes = src->AutoRes;
  dst->Bpp = src->Bpp;
  dst->Dither = src->Dither;
  dst->FrameRate = src->FrameRate;
  dst->KeepDuration = src->KeepDuration;
  dst->Direction = src->Direction;
  dst->ForceCompat = src->ForceCompat;
  dst->CodecSettings = src->CodecSettings;
  dst->AudioFormat = src->AudioFormat;
  dst->AudioFile = src->AudioFile;
  dst->AudioFmt = src->AudioFmt;
  dst->VideoSourceCB = src->VideoSourceCB;
  dst->VideoFuncCB = src->VideoFuncCB;
  dst->AudioSourceCB = src->AudioSourceCB;
  dst->AudioFuncCB = src->AudioFuncCB;
  dst->ProgressCB = src->ProgressCB;
  dst->ErrorCB = src->ErrorCB;
  dst->RequestKind = src->RequestKind;
  dst->SrcRequest = src->SrcRequest;
  dst->FuncRequest = src->FuncRequest;
  dst->CurFrame = src->CurFrame;
  dst->CurSample = src->CurSample;
  dst->PalPass = src->PalPass;
  dst->Abort.store(src->Abort.load());
  dst->Timer = src->Timer;
  dst->State = src->State;
  dst->Elapsed = src->Elapsed;
  dst->DoneFrames = src->DoneFrames;
  dst->DoneSamples = src->DoneSamples;
  std::copy(std::begin(src->AviInfo), std::end(src->AviInfo), std::begin(dst->AviInfo));
  dst->AviInfoCount = src->AviInfoCount;
}

// This single last position is shared by every model and every run of the dialog. It starts at -1,
// so the first release always loads.
int32_t& TfrmSetModel::LastPosition() {
  static int32_t last = -1;
  return last;
}

// The caller's record is copied into dataP and is not kept. backupP is filled later, by
// InitControls.
TfrmSetModel::TfrmSetModel(const ZeloRec* rec, std::vector<std::string> files, bool editable)
    : files_(std::move(files)), editable_(editable) {
  dataP = NewRec("wSettings.DlgSettings.frmSet.dataP");
  backupP = NewRec("wSettings.DlgSettings.frmSet.backupP");
  CopyZeloRec(dataP, CheckPtr(rec));
}

TfrmSetModel::~TfrmSetModel() {
  // Controls are released here even if the caller did not call DoneControls.
  DoneControls();
  FreeRec(&dataP);
  FreeRec(&backupP);
}

void TfrmSetModel::InitControls() {
  PathScope path("wSettings.InitControls");
  // This stays set until WriteControls clears it, so frame and size events are ignored while the
  // lists are built.
  updating_ = true;
  Preview_Init(preview, kPanelW, kPanelH, 1);
  hasPictures_ = !files_.empty();
  // The size is made compatible before the backup is taken, so Revert returns to the adjusted
  // size.
  if (dataP->ForceCompat) api::CompatibleSize(dataP->Width, dataP->Height);
  CopyZeloRec(backupP, dataP);
  SetFormat(&dataP->CodecSettings, dataP->VideoFormat);
  lstBPP.clear();
  VList_Free(&depths_);
  depths_ = VList_Prepare2();
  for (const DepthItem& d : kDepths)
    if (FFStoreDepth(dataP->VideoFormat, d.depth) == d.depth) VList_Add2(depths_, d.text, d.depth);
  for (int32_t r = 0; r < VList_GetCount(depths_); ++r) {
    std::string text;
    VList_GetStr(depths_, r, 0, text, "");
    lstBPP.push_back(text);
  }
  barMin = 0;
  // For example, 10 files give positions 0 to 9; with no files the bar stays at 0 and is disabled.
  barMax = std::max<int32_t>(int32_t(files_.size()) - 1, 0);
  barPos = 0;
  barEnabled = hasPictures_;
  groupsEnabled = editable_;
}

void TfrmSetModel::WriteControls() {
  PathScope path("wSettings.WriteControls");
  updating_ = true;
  edResX = std::to_string(dataP->Width);
  edResY = std::to_string(dataP->Height);
  edName = dataP->VideoFile.Get();
  WriteCodecName();
  WriteBPP();
  chkDither = dataP->Dither != 0;
  // updating_ is cleared first, otherwise EvFrameChanged would return at once and load nothing.
  updating_ = false;
  EvFrameChanged();
}

void TfrmSetModel::WriteCodecName() {
  PathScope path("wSettings.WriteCodecName");
  btnCodecEnabled = dataP->CodecSettings.hasSettings != 0;
  edCodec = api::SaveCodecName(dataP->CodecSettings, dataP->VideoFile.Get());
}

void TfrmSetModel::WriteBPP() {
  PathScope path("wSettings.WriteBPP");
  // If no depth applies, the list shows nothing, dithering is disabled and 24 is assumed.
  int32_t shown = 24;
  if (VList_GetCount(depths_) == 0) {
    lstBPPIndex = -1;
  } else {
    lstBPPIndex = VList_FindInt(depths_, 1, dataP->Bpp, 0);
    shown = VList_GetInt(depths_, lstBPPIndex, 1, 24);
  }
  // Dithering can be chosen only for 8-bit output.
  chkDitherEnabled = shown == 8;
}

void TfrmSetModel::ReadBPP() {
  PathScope path("wSettings.ReadBPP");
  // With no row selected, the record keeps its current depth.
  if (VList_GetCount(depths_) > 0 && lstBPPIndex >= 0)
    dataP->Bpp = VList_GetInt(depths_, lstBPPIndex, 1, dataP->Bpp);
}

void TfrmSetModel::ReadControls() {
  PathScope path("wSettings.ReadControls");
  dataP->Width = SizeFromText(edResX, dataP->Width);
  dataP->Height = SizeFromText(edResY, dataP->Height);
  // Once the controls are read, the size counts as chosen by hand.
  dataP->AutoRes = kFalse;
  ReadBPP();
  dataP->Dither = ToBool(chkDither);
}

std::string TfrmSetModel::GetFileName(int32_t index) const {
  const int32_t n = int32_t(files_.size());
  if (index < 0 || index >= n) return {};
  // Direction 1 takes the files in order; any other value reverses them. With 3 files, index 0
  // gives the third file.
  return dataP->Direction == 1 ? files_[size_t(index)] : files_[size_t(n - 1 - index)];
}

void TfrmSetModel::ShowCurPos(int32_t position) {
  // Position 2 of 10 files shows "3 / 10".
  edFrame = std::to_string(position + 1) + " / " + std::to_string(files_.size());
  edFilename = GetFileName(position);
}

void TfrmSetModel::EvFrameChanged() {
  // busy_ stops a second load from starting while one is running, for example when events are
  // handled during a load.
  if (updating_ || busy_) return;
  PathScope path("wSettings.EvFrameChanged");
  busy_ = true;
  ProtectedKeep([&] {
    if (files_.empty()) return;
    ShowCurPos(barPos);
    // Loaded into a picture of its own: a file that fails leaves the
    // previous picture (and its preview) as they were.
    Qimg pic{};
    {
      PathScope load("wSettings.LoadFirstFrame");
      // The cleanup frees the picture if loading fails.
      api::LoadFirstPicture(GetFileName(barPos), &pic, [&pic] { ImgFree(&pic); });
    }
    // Once loading is done, the cleanup is dropped so it cannot free pic later.
    MonSetCleanup(nullptr);
    ++loads;
    // Only after a successful load does loaded change and the loads counter grow.
    ImgCopy(&pic, &loaded);
    ImgFree(&pic);
    MakePreview();
  });
  busy_ = false;
}

void TfrmSetModel::MakePreview() {
  PathScope path("wSettings.MakePreview");
  // Nothing happens without files or a loaded picture, leaving the current preview.
  if (!hasPictures_ || !IsImgValid(&loaded)) return;
  Qimg tmp{};
  ProtectedKeep([&] {
    MonSetCleanup([&tmp] { ImgFree(&tmp); });
    // The picture is resized to the output size, so the preview shows what will be written.
    ImgResize(&loaded, &tmp, dataP->Width, dataP->Height);
    Preview_Show(preview, &tmp);
  });
  ImgFree(&tmp);
}

void TfrmSetModel::barFrameChange(int32_t position, bool released) {
  // The position is clamped to the bar's range.
  barPos = std::clamp(position, barMin, barMax);
  // A picture loads only on release at a position other than the last loaded one; otherwise only
  // the counter text changes.
  if (released && barPos != LastPosition()) {
    EvFrameChanged();
    LastPosition() = barPos;
  } else {
    ShowCurPos(barPos);
  }
}

void TfrmSetModel::EvResChanged() {
  if (updating_) return;
  // The typed sizes are clamped, and the depth and dither are also taken into the record.
  ReadControls();
  // The edits show the size that will be used.
  edResX = std::to_string(dataP->Width);
  edResY = std::to_string(dataP->Height);
  MakePreview();
}

void TfrmSetModel::lstBPPChange(int32_t index) {
  lstBPPIndex = index;
  ReadBPP();
  // The depth is rewritten so the dither box is enabled only for 8-bit.
  WriteBPP();
}

void TfrmSetModel::EvChangeCodec() {
  PathScope path("wSettings.EvChangeCodec");
  // The record's depth goes to the format dialog. The codec name is rewritten only when FFSaveDlg
  // returns true.
  if (FFSaveDlg(&dataP->CodecSettings, dataP->Width, dataP->Height, dataP->Bpp)) WriteCodecName();
}

void TfrmSetModel::EvUndoChanges() {
  PathScope path("wSettings.EvUndoChanges");
  // The backup from InitControls replaces every field, and the controls are rewritten from it.
  CopyZeloRec(dataP, backupP);
  WriteControls();
}

void TfrmSetModel::Confirm(ZeloRec* rec) {
  // The controls are read first so the caller gets the sizes and depth as clamped.
  ReadControls();
  CopyZeloRec(CheckPtr(rec), dataP);
}

void TfrmSetModel::DoneControls() {
  PathScope path("wSettings.DoneControls");
  // Setting updating_ keeps later events from using the freed picture or list.
  updating_ = true;
  ImgFree(&loaded);
  Preview_Done(preview);
  VList_Free(&depths_);
}

}  // namespace zelo

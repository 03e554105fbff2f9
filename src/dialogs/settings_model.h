// Unit wSettings: the output settings dialog's model (form TfrmSet): a working
// copy of the conversion record with a backup for Revert, the control values,
// the frame bar over the host's file list and the preview of the output size.
// The FLTK form shows these values and forwards its events here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/zelorec.h"
#include "dialogs/ctlpreview.h"
#include "dialogs/valuelist.h"

namespace zelo {

class TfrmSetModel {
 public:
  // Copies the caller's record into a tracked working copy.
  TfrmSetModel(const ZeloRec* rec, std::vector<std::string> files, bool editable);
  ~TfrmSetModel();
  TfrmSetModel(const TfrmSetModel&) = delete;
  TfrmSetModel& operator=(const TfrmSetModel&) = delete;

  ZeloRec* dataP = nullptr;    // working copy
  ZeloRec* backupP = nullptr;  // what Revert returns to

  // control values
  std::string edResX, edResY, edName, edCodec, edFrame, edFilename;
  std::vector<std::string> lstBPP;
  int32_t lstBPPIndex = -1;
  bool chkDither = false, chkDitherEnabled = false;
  bool btnCodecEnabled = false;
  bool groupsEnabled = false;  // boxFormat, boxSize and btnUndo (the edit switch)
  int32_t barMin = 0, barMax = 0, barPos = 0;
  bool barEnabled = false;
  QPreview preview;
  Qimg loaded{};
  int32_t loads = 0;  // pictures loaded (each LoadFirstFrame)

  static constexpr int32_t kPanelW = 322, kPanelH = 242;

  void InitControls();
  void WriteControls();
  void ReadControls();
  void WriteBPP();
  void ReadBPP();
  void WriteCodecName();
  std::string GetFileName(int32_t index) const;
  void ShowCurPos(int32_t position);
  void EvFrameChanged();
  void MakePreview();
  // Events.
  void barFrameChange(int32_t position, bool released);
  void EvResChanged();
  void lstBPPChange(int32_t index);
  void EvChangeCodec();
  // Revert after the person said yes.
  void EvUndoChanges();
  // OK: the controls into the working copy, the copy over the caller's record.
  void Confirm(ZeloRec* rec);
  void DoneControls();

  // The bar position last acted on after a release (process-wide).
  static int32_t& LastPosition();

 private:
  std::vector<std::string> files_;
  bool editable_;
  bool hasPictures_ = false;
  bool updating_ = false;
  bool busy_ = false;
  QVList* depths_ = nullptr;
};

void CopyZeloRec(ZeloRec* dst, const ZeloRec* src);

}  // namespace zelo

// Unit wSettings: the output settings dialog's form (TfrmSet) over its model:
// size, depth, codec, the frame bar over the host's files and the preview.
#include "dialogs/form_kit.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "api/zelorec.h"
#include "dialogs/ffdlg.h"
#include "dialogs/settings_model.h"
#include "formats/ffbasic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"

namespace zelo {

using namespace forms;

// --- output settings dialog -------------------------------------------------------------

namespace {
// This form holds raw pointers to its widgets and to the model. Every handler reads the edits into
// the model, calls one model event and then syncs all widgets back.
struct SetForm : TFormDialog {
  SetForm() : TFormDialog(624, 323, "TfrmSet") {}
  TfrmSetModel* m = nullptr;
  TDisplayControl* panView = nullptr;
  QTrackBar2* barFrame = nullptr;
  Fl_Output *edFrame = nullptr, *edFilename = nullptr, *edName = nullptr, *edCodec = nullptr;
  Fl_Group *boxFormat = nullptr, *boxSize = nullptr;
  Fl_Button *btnCodec = nullptr, *btnUndo = nullptr;
  Fl_Int_Input *edResX = nullptr, *edResY = nullptr;
  Fl_Choice* lstBPP = nullptr;
  Fl_Check_Button* chkDither = nullptr;
  // The depth list is cleared and filled again on every sync, so rows always match the model's
  // lstBPP.
  void Sync() {
    edResX->value(m->edResX.c_str());
    edResY->value(m->edResY.c_str());
    edName->value(m->edName.c_str());
    edCodec->value(m->edCodec.c_str());
    edFrame->value(m->edFrame.c_str());
    edFilename->value(m->edFilename.c_str());
    lstBPP->clear();
    for (const std::string& t : m->lstBPP) AddRow(lstBPP, t);
    lstBPP->value(m->lstBPPIndex);
    chkDither->value(m->chkDither);
    SetEnabled(chkDither, m->chkDitherEnabled);
    SetEnabled(btnCodec, m->btnCodecEnabled);
    SetEnabled(boxFormat, m->groupsEnabled);
    SetEnabled(boxSize, m->groupsEnabled);
    SetEnabled(btnUndo, m->groupsEnabled);
    barFrame->bounds(m->barMin, m->barMax);
    barFrame->value(m->barPos);
    SetEnabled(barFrame, m->barEnabled);
    redraw();
  }
  // The size edits and the dither box are copied into the model before each event, so the model
  // works on what is on screen.
  void ReadEdits() {
    m->edResX = edResX->value();
    m->edResY = edResY->value();
    m->chkDither = chkDither->value() != 0;
  }
};
}  // namespace

BOOL DlgSettings(ZeloRec* rec, const std::vector<std::string>& files, const std::string& caption,
                 BOOL editable) {
  PathScope path("wSettings.DlgSettings");
  CheckPtr(rec);
  if (!DialogDisplayReady()) return kFalse;
  // The result stays kFalse unless the dialog closes with OK.
  BOOL result = kFalse;
  ProtectedKeep([&] {
    // The model is declared before the form, so the form is destroyed first. The display control
    // holds a reference to model.preview and must never outlive it.
    TfrmSetModel model(rec, files, editable != 0);
    SetForm f;
    f.m = &model;
    f.copy_label(caption.c_str());
    f.panView = f.Add("panView", new TDisplayControl(8, 8, TfrmSetModel::kPanelW, TfrmSetModel::kPanelH, model.preview));
    f.barFrame = f.Add("barFrame", new QTrackBar2(8, 256, 322, 22));
    // A step of 1 keeps the frame positions whole numbers.
    f.barFrame->type(FL_HOR_NICE_SLIDER);
    f.barFrame->step(1);
    f.edFrame = f.Add("edFrame", new Fl_Output(8, 286, 80, 24));
    f.edFilename = f.Add("edFilename", new Fl_Output(94, 286, 236, 24));
    f.boxFormat = f.Add("boxFormat", new Fl_Group(340, 22, 276, 104, "Output File"));
    f.boxFormat->box(FL_ENGRAVED_BOX);
    f.boxFormat->align(FL_ALIGN_TOP_LEFT);
    Label(346, 30, 50, 24, "Name:");
    f.edName = f.Add("edName", new Fl_Output(400, 30, 208, 24));
    Label(346, 58, 50, 24, "Codec:");
    f.edCodec = f.Add("edCodec", new Fl_Output(400, 58, 208, 24));
    f.btnCodec = f.Add("btnCodec", new Fl_Button(400, 90, 150, 26, "&Codec Settings..."));
    f.boxFormat->end();
    f.boxSize = f.Add("boxSize", new Fl_Group(340, 148, 276, 120, "Resolution and Color Depth"));
    f.boxSize->box(FL_ENGRAVED_BOX);
    f.boxSize->align(FL_ALIGN_TOP_LEFT);
    Label(350, 154, 60, 20, "Width");
    Label(440, 154, 60, 20, "Height");
    f.edResX = f.Add("edResX", new Fl_Int_Input(350, 176, 70, 24));
    Label(424, 176, 14, 24, "X");
    f.edResY = f.Add("edResY", new Fl_Int_Input(440, 176, 70, 24));
    Label(350, 206, 120, 20, "Bits per pixel");
    f.lstBPP = f.Add("lstBPP", new Fl_Choice(350, 228, 160, 24));
    f.chkDither = f.Add("chkDither", new Fl_Check_Button(516, 228, 96, 24, "Dithering"));
    f.boxSize->end();
    OkButton(f, 362, 286);
    CancelButton(f, 448, 286);
    f.btnUndo = f.Add("btnUndo", new Fl_Button(534, 286, 82, 26, "Revert..."));
    f.end();
    f.barFrame->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<SetForm*>(p);
      auto* bar = static_cast<QTrackBar2*>(w);
      form->ReadEdits();
      // Pending events and redraws are handled before the model may load a picture.
      Fl::check();
      // While dragging, only the frame counter and file name change. The release event loads and
      // previews the picture.
      form->m->barFrameChange(int32_t(bar->value()), bar->released);
      form->Sync();
    }, &f);
    // Both size edits share one handler: the model clamps the sizes, rewrites the edits and
    // rebuilds the preview.
    for (Fl_Int_Input* ed : {f.edResX, f.edResY}) {
      ed->when(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);
      ed->callback([](Fl_Widget*, void* p) {
        auto* form = static_cast<SetForm*>(p);
        form->ReadEdits();
        form->m->EvResChanged();
        form->Sync();
      }, &f);
    }
    f.lstBPP->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<SetForm*>(p);
      form->ReadEdits();
      form->m->lstBPPChange(static_cast<Fl_Choice*>(w)->value());
      form->Sync();
    }, &f);
    // The dither box only stores its state; no rule depends on it while the dialog is open.
    f.chkDither->callback([](Fl_Widget*, void* p) { static_cast<SetForm*>(p)->ReadEdits(); }, &f);
    f.btnCodec->callback([](Fl_Widget*, void* p) {
      auto* form = static_cast<SetForm*>(p);
      form->ReadEdits();
      form->m->EvChangeCodec();
      form->Sync();
    }, &f);
    f.btnUndo->callback([](Fl_Widget*, void* p) {
      auto* form = static_cast<SetForm*>(p);
      // Sync runs even when the answer is No, which costs nothing since the model did not change.
      if (YesNo("Undo all changes made in this dialog?", 1) == 'Y') form->m->EvUndoChanges();
      form->Sync();
    }, &f);
    // Order matters here. InitControls builds the depth list and backup while updating_ suppresses
    // events. WriteControls fills the texts and loads the first picture. Sync then shows it all.
    model.InitControls();
    model.WriteControls();
    f.Sync();
    const int r = RunModal(f);
    if (r == 1) {
      // The edits are read once more before confirming, in case a change never fired its callback.
      f.ReadEdits();
      model.Confirm(rec);
      result = kTrue;
    }
    // The model's resources are released whether or not the dialog was confirmed.
    model.DoneControls();
  });
  return result;
}


}  // namespace zelo

// Unit wDlgAvi: the AVI compression dialog's form over its model, an AVI
// compressor's configuration and about boxes, and their hooks into the AVI
// module.
#include "dialogs/form_kit.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dialogs/avi_dialog_model.h"
#include "dialogs/codecoptions.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"

namespace zelo {

using namespace forms;

// --- AVI compression dialog ---------------------------------------------------------

namespace {
// Holds a pointer to its model and one pointer per control it refreshes. Sync copies the whole
// model into those controls, so every handler that changes the model calls it afterwards.
struct AVIForm : TFormDialog {
  AVIForm() : TFormDialog(560, 330, "TfrmDlgAVI") {}
  TfrmDlgAVIModel* m = nullptr;
  Fl_Hold_Browser* lstCodecs = nullptr;
  Fl_Choice* lstWhat = nullptr;
  Fl_Box *labQualTitle = nullptr, *labQuality = nullptr, *labKFM = nullptr, *labDataRate = nullptr;
  QScrollbar2* barQuality = nullptr;
  Fl_Check_Button *chkKFM = nullptr, *chkDataRate = nullptr;
  Fl_Int_Input *edKFM = nullptr, *edDataRate = nullptr;
  Fl_Button *btnConfig = nullptr, *btnAbout = nullptr;
  Fl_Box *labFCC = nullptr, *labEncode = nullptr, *labInRes = nullptr, *labOutRes = nullptr;
  void Sync() {
    lstCodecs->clear();
    // The browser is cleared first and refilled row by row, so each line stands for the model row
    // at the same index; an empty model row is added as a single blank.
    for (const std::string& row : m->lstCodecs) lstCodecs->add(row.empty() ? " " : row.c_str());
    // Browser lines count from 1, hence the +1: model index 0 selects the first line, and -1 gives
    // 0, which selects no line.
    lstCodecs->value(m->lstCodecsIndex + 1);
    lstWhat->value(m->lstWhatIndex);
    for (Fl_Widget* w : {static_cast<Fl_Widget*>(labQualTitle), static_cast<Fl_Widget*>(labQuality),
                         static_cast<Fl_Widget*>(barQuality)})
      SetEnabled(w, m->qualityEnabled);
    // With a window size of 1 and a total of barQualityMax + 1, the scroll bar runs from 0 to
    // barQualityMax; a maximum of 100 gives 101 positions, 0 to 100.
    barQuality->value(m->barQualityPos, 1, 0, m->barQualityMax + 1);
    labQuality->copy_label(m->labQuality.c_str());
    chkKFM->value(m->chkKFM);
    SetEnabled(chkKFM, m->chkKFMEnabled);
    SetEnabled(labKFM, m->chkKFMEnabled);
    edKFM->value(m->edKFM.c_str());
    SetEnabled(edKFM, m->edKFMEnabled);
    chkDataRate->value(m->chkDataRate);
    SetEnabled(chkDataRate, m->chkDataRateEnabled);
    SetEnabled(labDataRate, m->chkDataRateEnabled);
    edDataRate->value(m->edDataRate.c_str());
    SetEnabled(edDataRate, m->edDataRateEnabled);
    SetEnabled(btnConfig, m->btnConfigEnabled);
    SetEnabled(btnAbout, m->btnAboutEnabled);
    labFCC->copy_label(m->labFCC.c_str());
    labEncode->copy_label(m->labEncode.c_str());
    labInRes->copy_label(m->labInRes.c_str());
    labOutRes->copy_label(m->labOutRes.c_str());
    labOutRes->labelfont(m->labOutResBold ? FL_HELVETICA_BOLD : FL_HELVETICA);
    redraw();
  }
};

}  // namespace

// Returns true only when the user pressed OK and no error is pending afterwards. Without a display
// it returns false at once, after DialogDisplayReady has raised its error.
BOOL DlgAVI(int32_t width, int32_t height, int32_t depth) {
  PathScope path("wDlgAvi.DlgAVI");
  if (!DialogDisplayReady()) return kFalse;
  // Declared outside the kept block so the modal result is still readable for the return value.
  int r = 0;
  ProtectedKeep([&] {
    // The model is declared before the form, so the form, whose handlers reach the model through
    // f.m, is destroyed first.
    TfrmDlgAVIModel model(width, height, depth);
    AVIForm f;
    f.m = &model;
    f.label("Select AVI Video Format");
    Label(10, 6, 200, 20, "&Compressor:");
    f.lstCodecs = f.Add("lstCodecs", new Fl_Hold_Browser(10, 26, 320, 150));
    Label(10, 184, 60, 24, "&Show:");
    f.lstWhat = f.Add("lstWhat", new Fl_Choice(70, 184, 260, 24));
    for (const char* t : TfrmDlgAVIModel::kFilters) AddRow(f.lstWhat, t);
    f.labQualTitle = f.Add("labQualTitle", Label(10, 216, 200, 20, "Compression &Quality:"));
    f.barQuality = f.Add("barQuality", new QScrollbar2(10, 238, 270, 18));
    f.barQuality->type(FL_HORIZONTAL);
    f.barQuality->linesize(1);
    f.labQuality = f.Add("labQuality", Label(286, 236, 44, 22, ""));
    f.chkKFM = f.Add("chkKFM", new Fl_Check_Button(10, 266, 150, 24, "&Key Frame Every"));
    f.edKFM = f.Add("edKFM", new Fl_Int_Input(170, 266, 60, 24));
    f.labKFM = f.Add("labKFM", Label(236, 266, 60, 24, "frames"));
    f.chkDataRate = f.Add("chkDataRate", new Fl_Check_Button(10, 296, 150, 24, "&Data Rate"));
    f.edDataRate = f.Add("edDataRate", new Fl_Int_Input(170, 296, 60, 24));
    f.labDataRate = f.Add("labDataRate", Label(236, 296, 60, 24, "kB/sec"));
    f.btnConfig = f.Add("btnConfig", new Fl_Button(340, 26, 100, 26, "Con&figure..."));
    f.btnAbout = f.Add("btnAbout", new Fl_Button(450, 26, 100, 26, "&About..."));
    auto* info = f.Add("boxCodecInfo", new Fl_Group(340, 80, 210, 130, "Codec Information"));
    info->box(FL_ENGRAVED_BOX);
    info->align(FL_ALIGN_TOP_LEFT);
    Label(346, 86, 60, 20, "FourCC:");
    f.labFCC = f.Add("labFCC", Label(410, 86, 136, 20, ""));
    Label(346, 108, 60, 20, "Encoder:");
    f.labEncode = f.Add("labEncode", Label(410, 108, 136, 20, ""));
    Label(346, 130, 200, 20, "Image Resolution:");
    Label(346, 152, 60, 20, "Before:");
    f.labInRes = f.Add("labInRes", Label(410, 152, 136, 20, ""));
    Label(346, 174, 60, 20, "After:");
    f.labOutRes = f.Add("labOutRes", Label(410, 174, 136, 20, ""));
    info->end();
    f.Add("Button1", new Fl_Button(340, 226, 150, 26, "System Defaults..."))
        ->callback([](Fl_Widget*, void* p) {
          auto* form = static_cast<AVIForm*>(p);
          // The prompt's default answer is No (0); the form is synced whether or not the defaults
          // were reloaded.
          if (YesNo("Do you want to reload system default settings? This will affect all AVI codecs.", 0) == 'Y')
            form->m->Button1Click();
          form->Sync();
        }, &f);
    OkButton(f, 380, 294);
    CancelButton(f, 470, 294);
    f.end();
    f.lstCodecs->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      form->m->lstCodecsClick(static_cast<Fl_Hold_Browser*>(w)->value() - 1);
      form->Sync();
    }, &f);
    f.lstWhat->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      form->m->lstWhatChange(static_cast<Fl_Choice*>(w)->value());
      form->Sync();
    }, &f);
    // Only the quality label follows the bar, so scrolling does not rebuild the codec list; the
    // drag-end variant calls this once more on release.
    f.barQuality->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      form->m->barQualityChange(static_cast<QScrollbar2*>(w)->value());
      form->labQuality->copy_label(form->m->labQuality.c_str());
      form->redraw();
    }, &f);
    f.chkKFM->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      // Typed text is copied into the model first because Sync rewrites both edits from the model;
      // without this, toggling a check box would throw away what the user typed.
      form->m->edKFM = form->edKFM->value();
      form->m->edDataRate = form->edDataRate->value();
      form->m->chkKFMClick(static_cast<Fl_Check_Button*>(w)->value() != 0);
      form->Sync();
    }, &f);
    f.chkDataRate->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      form->m->edKFM = form->edKFM->value();
      form->m->edDataRate = form->edDataRate->value();
      form->m->chkDataRateClick(static_cast<Fl_Check_Button*>(w)->value() != 0);
      form->Sync();
    }, &f);
    // These two buttons hand straight to the model and do not sync the form afterwards.
    f.btnConfig->callback([](Fl_Widget*, void* p) {
      static_cast<AVIForm*>(p)->m->btnConfigClick();
    }, &f);
    f.btnAbout->callback([](Fl_Widget*, void* p) {
      static_cast<AVIForm*>(p)->m->btnAboutClick();
    }, &f);
    // FormActivate fills the model before the first Sync shows it.
    model.FormActivate();
    f.Sync();
    r = RunModal(f);
    // Only OK reads the controls back. The edits' text and both check boxes are copied into the
    // model before ReadControls uses them.
    if (r == 1) {
      model.edKFM = f.edKFM->value();
      model.edDataRate = f.edDataRate->value();
      model.chkKFM = f.chkKFM->value() != 0;
      model.chkDataRate = f.chkDataRate->value() != 0;
      model.ReadControls();
    }
    // DoneControls runs after OK and Cancel alike.
    model.DoneControls();
  });
  // An error raised while the dialog ran turns an OK into false.
  return ToBool(r == 1 && ErrNone());
}


// --- an AVI compressor's configuration and about boxes ---------------------------

BOOL DlgCodecOptions(uint32_t fcc, std::string& options) {
  PathScope path("wDlgAvi.DlgCodecOptions");
  if (!DialogDisplayReady()) return kFalse;
  CodecOptionsModel model(fcc, options);
  const int rows = int(model.rows.size());
  // Each option row takes 28 pixels, plus an 8-pixel margin, capped at 420 so long lists scroll.
  // For example, 5 rows give 148, while 20 rows would need 568 and get 420.
  const int listH = std::min(rows * 28 + 8, 420);
  TFormDialog f(520, listH + 56, "TfrmCodecOptions");
  const std::string caption = FourCCToStr(fcc) + " Options";
  f.copy_label(caption.c_str());
  auto* scroll = f.Add("lstOptions", new Fl_Scroll(8, 8, 504, listH));
  scroll->type(Fl_Scroll::VERTICAL);
  std::vector<Fl_Input*> edits;
  for (int i = 0; i < rows; ++i) {
    const CodecOptionRow& r = model.rows[size_t(i)];
    Fl_Box* name = Label(14, 12 + i * 28, 230, 24, r.option.name.c_str());
    // For an int option with help "Speed", range 0 to 8, default 4 and no choices, the tooltip
    // reads "Speed (int, 0 to 8, default 4)". Choices add a second line starting "Values: ".
    std::string tip = r.option.help + " (" + r.option.type;
    if (r.option.type == "int" || r.option.type == "float") {
      char range[96];
      std::snprintf(range, sizeof range, ", %g to %g", r.option.minimum, r.option.maximum);
      tip += range;
    }
    tip += ", default " + r.option.fallback + ")";
    for (size_t c = 0; c < r.option.choices.size(); ++c) tip += (c ? ", " : "\nValues: ") + r.option.choices[c];
    name->copy_tooltip(tip.c_str());
    // Each edit is registered as "ed_" plus the option name, and its text starts from the row's
    // value.
    auto* ed = f.Add(("ed_" + r.option.name).c_str(), new Fl_Input(250, 12 + i * 28, 240, 24));
    ed->value(r.value.c_str());
    ed->copy_tooltip(tip.c_str());
    edits.push_back(ed);
  }
  scroll->end();
  OkButton(f, 340, listH + 20);
  CancelButton(f, 430, listH + 20);
  f.end();
  // Cancel returns false and leaves options untouched.
  const int r = RunModal(f);
  if (r != 1) return kFalse;
  // The edits were pushed in row order, so index i of edits belongs to row i.
  for (int i = 0; i < rows; ++i) model.rows[size_t(i)].value = edits[size_t(i)]->value();
  // Ok stores the composed text in options only when the compressor accepts it; otherwise options
  // stays as it was, the reason is shown, and the result is false.
  const std::string why = model.Ok(options);
  if (!why.empty()) {
    ShowErrorBox(why);
    return kFalse;
  }
  return kTrue;
}

// Points the AVI module at DlgAVI for choosing a compressor. It also gives the VCM layer its two
// boxes: the about text, shown under an "About <FourCC>" title, and DlgCodecOptions for
// configuration, whose BOOL becomes bool.
void InstallAviDialog() {
  AviSetSelectDialog(DlgAVI);
  vfw::SetVcmBoxHandlers(
      [](uint32_t fcc, const std::string& text) {
        ui::MessageBox(text, "About " + FourCCToStr(fcc), ui::Icon::Information);
      },
      [](uint32_t fcc, std::string& options) { return DlgCodecOptions(fcc, options) != 0; });
}


}  // namespace zelo

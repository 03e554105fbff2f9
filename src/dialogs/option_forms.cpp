// Units wDlgChoose, wDlgOne, wDlgJEX and wDlgMPG: the forms of the four
// generic option dialogs (a choice, a slider, JEX codec and key frames, MPEG
// format and data rate) over their models.
#include "dialogs/form_kit.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dialogs/dlgdata.h"
#include "formats/ffbasic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"

namespace zelo {

using namespace forms;

namespace {

// --- choice dialog ------------------------------------------------------------------

struct ChooseForm : TFormDialog {
  // Built at its designed size of 260 by 96; DlgChoose resizes it afterwards from the measured
  // item texts.
  ChooseForm() : TFormDialog(260, 96, "TfrmDlgSelect") {}
  Fl_Group* radOpt = nullptr;
  std::vector<Fl_Round_Button*> items;
};

}  // namespace

// Measures every item text, sizes the group and form from the model's layout, and creates one
// radio button per item. On OK, the index of the set button goes into model.selected and
// model.Ok() runs. On Cancel or close, the model is left untouched and false is returned.
BOOL DlgChoose(QDlgChooseData& data) {
  return DialogFrame("wDlgChoose.DlgChoose", [&] {
    ChooseModel model(data);
    ChooseForm f;
    f.copy_label(data.caption.c_str());
    f.radOpt = f.Add("radOpt", new Fl_Group(10, 10, 150, 66));
    f.radOpt->box(FL_ENGRAVED_BOX);
    int widest = 0;
    // fl_measure measures with the current font, so the font is set first; w comes back as the
    // text's width in pixels.
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    for (int32_t i = 0; i < model.Count(); ++i) {
      int w = 0, h = 0;
      fl_measure(data.items[i].c_str(), w, h, 0);
      widest = std::max(widest, w);
    }
    // The designed sizes of the group (150 by 66) and the form (260 by 96) go in with the item
    // count and the widest text. The result gives the new sizes and how far right the buttons
    // move.
    const ChooseLayout l = ChooseModel::Layout(model.Count(), widest, 150, 66, 260, 96);
    f.radOpt->size(l.radWidth, l.radHeight);
    for (int32_t i = 0; i < model.Count(); ++i) {
      // Each button is created while radOpt is the open group, so it becomes a child of radOpt and
      // the radio type keeps one set among them. Rows are 20 pixels apart: the third item (i = 2)
      // sits at y 56.
      auto* b = new Fl_Round_Button(18, 16 + i * 20, l.radWidth - 16, 20);
      b->type(FL_RADIO_BUTTON);
      b->copy_label(data.items[i].c_str());
      b->value(i == model.selected);
      f.items.push_back(b);
    }
    f.radOpt->end();
    OkButton(f, 170 + l.buttonShift, 10);
    CancelButton(f, 170 + l.buttonShift, 42);
    // Resizing happens after end(), so the children keep the positions they were given above.
    f.end();
    f.size(l.clientWidth, l.clientHeight);
    f.SetLimits(l.clientWidth, l.clientHeight, l.clientWidth, l.clientHeight);
    const int r = RunModal(f);
    // RunModal gives 1 for OK and 2 for Cancel or a closed window.
    if (r != 1) return false;
    // Radio buttons in one group leave a single one set, so this finds the chosen index.
    for (size_t i = 0; i < f.items.size(); ++i)
      if (f.items[i]->value()) model.selected = int32_t(i);
    model.Ok();
    return true;
  });
}

// --- slider dialog ------------------------------------------------------------------

BOOL DlgOne(QDlgData& data) {
  // The form copies the model's slider state into the bar and the edit. Each bar event goes to
  // model.Change and the form syncs again. Ok runs only on OK, and Done runs either way.
  return DialogFrame("wDlgOne.DlgOne", [&] {
    OneModel model(data);
    TFormDialog f(300, 110, "TfrmDlgOne");
    f.copy_label(data.caption.c_str());
    auto* box = f.Add("GroupBox1", new Fl_Group(10, 20, 190, 70));
    box->box(FL_ENGRAVED_BOX);
    box->copy_label(data.groupCaption.c_str());
    box->align(FL_ALIGN_TOP_LEFT);
    auto* ed = f.Add("edValue", new Fl_Output(20, 30, 170, 24));
    auto* bar = f.Add("ScrollBar1", new QScrollbar2(20, 60, 170, 18));
    box->end();
    OkButton(f, 210, 20);
    CancelButton(f, 210, 52);
    f.end();
    bar->type(FL_HORIZONTAL);
    auto sync = [&] {
      const QSlider& s = model.slider;
      // This is a scrollbar window of size 1 over a total of barMax + 1 starting at barMin. With
      // barMin 0 the last reachable position is barMax, so barMax 100 gives positions 0 to 100.
      bar->value(s.barPos, 1, s.barMin, s.barMax + 1);
      bar->linesize(s.smallChange);
      SetEnabled(bar, s.barEnabled);
      ed->value(s.edText.c_str());
    };
    struct Ctx {
      OneModel* m;
      QScrollbar2* bar;
      std::function<void()>* sync;
    };
    // The sync lambda is wrapped in a std::function so the plain callback can reach it through
    // Ctx. Ctx and syncFn live on this frame and outlast the modal run.
    std::function<void()> syncFn = sync;
    Ctx ctx{&model, bar, &syncFn};
    bar->callback(
        [](Fl_Widget*, void* p) {
          auto* c = static_cast<Ctx*>(p);
          // While the mouse is held, released is false. Letting go calls this once more with
          // released true.
          c->m->Change(c->bar->value(), c->bar->released);
          (*c->sync)();
        },
        &ctx);
    // This fills the widgets before the form is shown.
    sync();
    const int r = RunModal(f);
    if (r == 1) model.Ok();
    model.Done();
    return r == 1;
  });
}

// --- JEX dialog ---------------------------------------------------------------------

BOOL DlgJEX(QDlgJEXData& data) {
  return DialogFrame("wDlgJEX.DlgJEX", [&] {
    JEXModel model(data);
    TFormDialog f(330, 150, "TfrmDlgJEX");
    f.copy_label(data.caption.c_str());
    auto* kf = f.Add("boxKeyFrames", new Fl_Group(10, 10, 220, 44));
    kf->box(FL_ENGRAVED_BOX);
    Label(16, 20, 100, 24, "Key frame every");
    auto* ed = f.Add("edKFM", new Fl_Input(118, 20, 50, 24));
    Label(172, 20, 56, 24, "frame(s)");
    kf->end();
    auto* rad = f.Add("radCompr", new Fl_Group(10, 78, 220, 62, "Compression Method"));
    rad->box(FL_ENGRAVED_BOX);
    rad->align(FL_ALIGN_TOP_LEFT);
    // The two method buttons are children of radCompr but are not registered by name.
    Fl_Round_Button* items[2];
    for (int i = 0; i < 2; ++i) {
      items[i] = new Fl_Round_Button(18, 84 + i * 24, 200, 22);
      items[i]->type(FL_RADIO_BUTTON);
      items[i]->copy_label(data.items[i].c_str());
      items[i]->value(i == model.selected);
    }
    rad->end();
    OkButton(f, 240, 10);
    CancelButton(f, 240, 42);
    f.end();
    ed->value(model.edKFM.c_str());
    const int r = RunModal(f);
    if (r != 1) return false;
    // Any state other than the second button being set counts as the first method.
    model.selected = items[1]->value() ? 1 : 0;
    model.edKFM = ed->value();
    model.Ok();
    return true;
  });
}

// --- MPEG dialog --------------------------------------------------------------------

namespace {
struct MPGForm : TFormDialog {
  MPGForm() : TFormDialog(550, 200, "TfrmDlgMPG") {}
  MPGModel* m = nullptr;
  Fl_Round_Button *radMpeg1 = nullptr, *radMpeg2 = nullptr;
  Fl_Int_Input *edBits = nullptr, *edBytes = nullptr;
  Fl_Choice* lstPresets = nullptr;
  void Sync() {
    radMpeg1->value(m->radMpeg1);
    // MPEG-2 shows as set whenever the model does not have MPEG-1.
    radMpeg2->value(!m->radMpeg1);
    radMpeg2->copy_label(m->radMpeg2Caption.c_str());
    SetEnabled(radMpeg2, m->radMpeg2Enabled);
    edBits->value(m->edBits.c_str());
    edBytes->value(m->edBytes.c_str());
    SetEnabled(edBits, m->editsEnabled);
    SetEnabled(edBytes, m->editsEnabled);
    lstPresets->value(m->preset);
    redraw();
  }
};
}  // namespace

BOOL DlgMPG(QDlgMPGData& data) {
  return DialogFrame("wDlgMPG.DlgMPG", [&] {
    MPGModel model(data, FFMpeg2Enabled());
    MPGForm f;
    f.m = &model;
    f.copy_label(data.caption.c_str());
    auto* fmt = f.Add("boxFormat", new Fl_Group(10, 20, 440, 50, "Format"));
    fmt->box(FL_ENGRAVED_BOX);
    fmt->align(FL_ALIGN_TOP_LEFT);
    f.radMpeg1 = f.Add("radMpeg1", new Fl_Round_Button(18, 26, 80, 22, "MPEG-1"));
    f.radMpeg2 = f.Add("radMpeg2", new Fl_Round_Button(110, 26, 80, 22, "MPEG-2"));
    f.radMpeg1->type(FL_RADIO_BUTTON);
    f.radMpeg2->type(FL_RADIO_BUTTON);
    // The button is stretched to 16 pixels short of the group's right edge: 440 - (110 - 10) - 16
    // = 324 pixels wide.
    if (model.widenMpeg2) f.radMpeg2->size(fmt->w() - (f.radMpeg2->x() - fmt->x()) - 16, 22);
    fmt->end();
    auto* dr = f.Add("boxDataRate", new Fl_Group(10, 92, 440, 98, "Data Rate"));
    dr->box(FL_ENGRAVED_BOX);
    dr->align(FL_ALIGN_TOP_LEFT);
    Label(18, 100, 70, 24, "Bit Rate");
    f.edBits = f.Add("edBits", new Fl_Int_Input(90, 100, 80, 24));
    Label(174, 100, 90, 24, "kilobits/sec");
    Label(18, 128, 70, 24, "Byte Rate");
    f.edBytes = f.Add("edBytes", new Fl_Int_Input(90, 128, 80, 24));
    Label(174, 128, 90, 24, "kilobytes/sec");
    Label(18, 156, 70, 24, "Presets");
    f.lstPresets = f.Add("lstPresets", new Fl_Choice(90, 156, 220, 24));
    // AddRow escapes '/', so a preset text containing a slash stays one row instead of becoming a
    // submenu.
    for (const QMPGPresetItem& p : kMPGPresets) AddRow(f.lstPresets, p.text);
    dr->end();
    OkButton(f, 460, 20);
    CancelButton(f, 460, 52);
    f.end();
    // The edits report when they lose focus or when Enter is pressed, not on each keystroke.
    f.edBits->when(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);
    f.edBytes->when(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);
    // The form is the callback data, so each handler reaches the model through form->m. Each
    // handler writes the model, runs its exit rule and syncs.
    f.edBits->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->edBits = static_cast<Fl_Input*>(w)->value();
      form->m->BitsExit();
      form->Sync();
    }, &f);
    f.edBytes->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->edBytes = static_cast<Fl_Input*>(w)->value();
      form->m->BytesExit();
      form->Sync();
    }, &f);
    f.lstPresets->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->PresetChange(static_cast<Fl_Choice*>(w)->value());
      form->Sync();
    }, &f);
    // A radio click only records the flag; nothing else depends on it until OK.
    auto radio = [](Fl_Widget*, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->radMpeg1 = form->radMpeg1->value() != 0;
    };
    f.radMpeg1->callback(radio, &f);
    f.radMpeg2->callback(radio, &f);
    f.Sync();
    const int r = RunModal(f);
    if (r != 1) return false;
    // MPEG-1 is also taken when the MPEG-2 button is disabled, whatever the buttons show.
    model.radMpeg1 = f.radMpeg1->value() != 0 || !f.radMpeg2->active();
    // The bit rate text is read once more, since it may have been typed without the edit losing
    // focus.
    model.edBits = f.edBits->value();
    model.Ok();
    return true;
  });
}


}  // namespace zelo

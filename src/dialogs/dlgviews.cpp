// FLTK forms over the dialog models. A form copies its model's values into
// its widgets (Sync), hands each event to the model and syncs again; no rule
// lives here.
#include "dialogs/dlgviews.h"

// Ours first: the X11 headers FLTK pulls in define macros such as None.
#include "platform/ui.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Slider.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <memory>
#include <vector>

#include "api/zelorec.h"
#include "dialogs/codecoptions.h"
#include "dialogs/ffdlg.h"
#include "dialogs/wdlgavi.h"
#include "dialogs/wsettings.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "foundation/trace.h"
#include "image/imgbasic.h"

namespace zelo {

namespace {
// Base of the location number passed with raised errors; the display check raises at kLoc + 1.
constexpr int32_t kLoc = 7400;

// Created on first use and never deleted, so the hook stays reachable even while other statics are
// being destroyed. An empty hook means none is set.
DialogShownHook& ShownHook() {
  static DialogShownHook* h = new DialogShownHook;
  return *h;
}

// Same lifetime as the shown hook; when set, YesNo answers through it instead of asking.
std::function<char(const std::string&, int32_t)>& YesNoHandler() {
  static auto* h = new std::function<char(const std::string&, int32_t)>;
  return *h;
}

// --- form bases and controls ------------------------------------------------------

// A form with size limits (0 = none) and its controls by name.
class TFormBasic : public Fl_Double_Window {
 public:
  // Each form records its class name and window in its DialogForm, which is what the shown hook
  // receives. The close button's callback sets the modal result to 2 instead of hiding the window,
  // so RunModal sees a cancel and hides the window itself.
  TFormBasic(int w, int h, const char* className)
      : Fl_Double_Window(w, h), designedW(w), designedH(h) {
    form.className = className;
    form.window = this;
    callback([](Fl_Widget* w, void*) { static_cast<TFormBasic*>(w)->modalResult = 2; });
  }
  // Zero minima go to FLTK as 1, while zero maxima pass through as 0, which FLTK takes as no upper
  // limit.
  void SetLimits(int minW, int minH, int maxW, int maxH) {
    minWidth = minW, minHeight = minH, maxWidth = maxW, maxHeight = maxH;
    size_range(minW > 0 ? minW : 1, minH > 0 ? minH : 1, maxW, maxH);
  }
  // Only names the widget for DialogForm::Control; the widget joins the form because it was
  // created while the form's group was open. A second Add with the same name replaces the first
  // entry.
  template <class W>
  W* Add(const char* name, W* widget) {
    form.controls[name] = widget;
    return widget;
  }
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  int designedW, designedH;
  // 0 while the form runs, 1 after OK, and 2 after Cancel or closing.
  int modalResult = 0;
  DialogForm form;
};

// A dialog form: fixed size, centred on the screen.
class TFormDialog : public TFormBasic {
 public:
  // Equal minimum and maximum sizes keep the dialog from being resized.
  TFormDialog(int w, int h, const char* className) : TFormBasic(w, h, className) {
    SetLimits(w, h, w, h);
  }
};

// Drag-end variants: the released flag is clear while a mouse button is held
// on the control; the release calls the change handler once more.
template <class Base>
class Released : public Base {
 public:
  using Base::Base;
  bool released = true;
  // On a push the flag clears before the base control handles it, so callbacks fired during the
  // drag see released false. On release the base runs first, then the flag is set and the callback
  // is called once more, even if the value did not change, so the handler always sees the final
  // position with released true.
  int handle(int event) override {
    if (event == FL_PUSH) {
      released = false;
      return Base::handle(event);
    }
    if (event == FL_RELEASE) {
      const int r = Base::handle(event);
      released = true;
      this->do_callback();
      return r;
    }
    return Base::handle(event);
  }
};
using QScrollbar2 = Released<Fl_Scrollbar>;
using QTrackBar2 = Released<Fl_Slider>;

// Adds a row to a drop-down list; '/' is taken as text, not as the menu's
// submenu mark.
void AddRow(Fl_Menu_* menu, const std::string& text) {
  // Each '/' or '\' gets a backslash before it, so "a/b" is added as "a\/b" and shows as one row
  // reading a/b.
  std::string t;
  for (char c : text) {
    if (c == '/' || c == '\\') t += '\\';
    t += c;
  }
  // Rows carry no shortcut and no callback of their own, so a choice reaches the owning
  // Fl_Choice's callback.
  menu->add(t.c_str(), 0, nullptr, nullptr, 0);
}

void SetEnabled(Fl_Widget* w, bool on) {
  if (on)
    w->activate();
  else
    w->deactivate();
}

// A return button, so the Enter key presses it too. The callback finds its form through window(),
// which works from inside a group as well.
Fl_Button* OkButton(TFormBasic& f, int x, int y) {
  auto* b = f.Add("btnOK", new Fl_Return_Button(x, y, 80, 26, "OK"));
  b->callback([](Fl_Widget* w, void*) { static_cast<TFormBasic*>(w->window())->modalResult = 1; });
  return b;
}

Fl_Button* CancelButton(TFormBasic& f, int x, int y) {
  auto* b = f.Add("btnCancel", new Fl_Button(x, y, 80, 26, "Cancel"));
  b->callback([](Fl_Widget* w, void*) { static_cast<TFormBasic*>(w->window())->modalResult = 2; });
  return b;
}

// A label: '&' underlines the next character as on buttons.
class TLabel : public Fl_Box {
 public:
  TLabel(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { set_flag(SHORTCUT_LABEL); }
};

// The label is only placed in the open group; callers that need to find it later pass it to Add.
Fl_Box* Label(int x, int y, int w, int h, const char* text) {
  auto* b = new TLabel(x, y, w, h);
  b->copy_label(text);
  b->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  return b;
}

// Shows the form modally; returns its modal result (2 when it was closed).
int RunModal(TFormBasic& f) {
  // Centres the form on the screen. The wait for expose and the flush let the shown hook see the
  // form already drawn.
  f.position((Fl::w() - f.w()) / 2, (Fl::h() - f.h()) / 2);
  f.set_modal();
  f.show();
  f.wait_for_expose();
  Fl::flush();
  // The hook receives the form's class name, window and named controls once the form is visible.
  if (ShownHook()) ShownHook()(f.form);
  while (f.shown() && f.modalResult == 0) Fl::wait(0.05);
  // The loop above polls every 50 ms until a button sets the result or the window is hidden some
  // other way; a result still 0 then counts as 2.
  f.hide();
  Fl::flush();
  return f.modalResult == 0 ? 2 : f.modalResult;
}

// Pictures of the record in the RGB order FLTK draws, widened to 8 bits a
// channel as every depth conversion widens them.
std::vector<unsigned char> ToRGB(const Qimg& img) {
  // Three bytes a pixel, so a 4x2 picture takes 24 bytes.
  std::vector<unsigned char> out(size_t(img.resX) * size_t(img.resY) * 3);
  const int64_t row = int64_t(img.resX) * 3;
  for (int32_t y = 0; y < img.resY; ++y) {
    uint8_t* d = out.data() + y * row;
    // Each row is converted from the record's pixel layout to 8-bit BGR, then red and blue are
    // swapped in place.
    PixelsToBGR_(&img, ImgPixels(&img) + int64_t(y) * ImgRowBytes(&img), d, img.resX, 3);
    SwapRB_(img.resX, d);
  }
  return out;
}

// The picture display: shows the preview's fitted picture at its position,
// the panel's colour elsewhere.
class TDisplayControl : public Fl_Box {
 public:
  // Keeps a reference to the preview, not a copy, so it draws whatever Preview_Show last stored;
  // the preview must outlive the control.
  TDisplayControl(int x, int y, int w, int h, const QPreview& p) : Fl_Box(FL_DOWN_BOX, x, y, w, h, nullptr), p_(p) {}
  void draw() override {
    Fl_Box::draw();
    // Clip and fill stay inside the box's one-pixel frame. The picture is drawn at the preview's
    // offset, which already includes that pixel.
    fl_push_clip(x() + 1, y() + 1, w() - 2, h() - 2);
    fl_color(FL_BLACK);
    fl_rectf(x() + 1, y() + 1, w() - 2, h() - 2);
    if (IsImgValid(&p_.shown)) {
      // The picture is converted again on every redraw.
      const std::vector<unsigned char> rgb = ToRGB(p_.shown);
      fl_draw_image(rgb.data(), x() + p_.x, y() + p_.y, p_.shown.resX, p_.shown.resY, 3);
    }
    fl_pop_clip();
  }

 private:
  const QPreview& p_;
};

// --- choice dialog ------------------------------------------------------------------

struct ChooseForm : TFormDialog {
  // The designed 260x96 size is the one DlgChoose passes to ChooseModel::Layout.
  ChooseForm() : TFormDialog(260, 96, "TfrmDlgSelect") {}
  Fl_Group* radOpt = nullptr;
  std::vector<Fl_Round_Button*> items;
};

}  // namespace

Fl_Widget* DialogForm::Control(const std::string& name) const {
  // Returns nullptr for a name that was never added.
  auto it = controls.find(name);
  return it == controls.end() ? nullptr : it->second;
}

// Setting an empty function removes the hook.
void SetDialogShownHook(DialogShownHook hook) { ShownHook() = std::move(hook); }
void SetYesNoHandler(std::function<char(const std::string&, int32_t)> handler) {
  YesNoHandler() = std::move(handler);
}

std::string _GetAppTitle() { return ui::HostTitle(); }

char YesNo(const std::string& message, int32_t def) {
  // A set handler answers every question, and no box is shown.
  if (YesNoHandler()) return YesNoHandler()(message, def);
  // Without a display the default answer stands: 'Y' when def is 1, 'N' otherwise.
  if (!ui::DisplayAvailable()) return def == 1 ? 'Y' : 'N';
  fl_message_title(_GetAppTitle().c_str());
  // fl_choice: 0 the first (left) button, 1 the second; the second is the default.
  const int r = def == 1 ? fl_choice("%s", "No", "Yes", nullptr, message.c_str())
                         : fl_choice("%s", "Yes", "No", nullptr, message.c_str());
  // For def 1, "Yes" is the second button, so r == 1 means yes; otherwise "Yes" is first and r ==
  // 0 means yes.
  const bool yes = def == 1 ? r == 1 : r == 0;
  return yes ? 'Y' : 'N';
}

bool DialogDisplayReady() {
  // On failure the text names the DISPLAY value, or says it is unset. It is traced and raised as
  // ERR_TEXT at kLoc + 1, and the caller gets false.
  if (ui::OpenToolkitDisplay()) return true;
  const char* d = std::getenv("DISPLAY");
  const std::string why = d == nullptr || *d == '\0'
                              ? "No display for the dialog: DISPLAY is not set."
                              : std::string("No display for the dialog: cannot open display \"") + d + "\".";
  TraceText(why);
  ErrRaiseMsg(ERR_TEXT, why, kLoc + 1);
  return false;
}

// Generic dialog frame: a keeping frame around fill, modal run and read.
template <class Work>
BOOL DialogFrame(const char* name, Work&& work) {
  // The display check runs before the keeping frame, so a missing display returns false without
  // running work. The result becomes true only when work returns true.
  PathScope path(name);
  BOOL result = kFalse;
  if (!DialogDisplayReady()) return kFalse;
  ProtectedKeep([&] { result = work() ? kTrue : kFalse; });
  return result;
}

BOOL DlgChoose(QDlgChooseData& data) {
  return DialogFrame("wDlgChoose.DlgChoose", [&] {
    // Model before form: the form is destroyed first.
    ChooseModel model(data);
    ChooseForm f;
    f.copy_label(data.caption.c_str());
    f.radOpt = f.Add("radOpt", new Fl_Group(10, 10, 150, 66));
    f.radOpt->box(FL_ENGRAVED_BOX);
    int widest = 0;
    // The font is set before measuring, so the widths match the default label font the radio
    // buttons draw with.
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    for (int32_t i = 0; i < model.Count(); ++i) {
      int w = 0, h = 0;
      fl_measure(data.items[i].c_str(), w, h, 0);
      widest = std::max(widest, w);
    }
    // The designed sizes passed are the form's 260x96 and the group's 150x66. The results widen
    // the group, shift the buttons right and grow the group for more than two items.
    const ChooseLayout l = ChooseModel::Layout(model.Count(), widest, 150, 66, 260, 96);
    f.radOpt->size(l.radWidth, l.radHeight);
    for (int32_t i = 0; i < model.Count(); ++i) {
      // Rows are 20 pixels apart from y 16, as Layout's group height of count * 20 + 26 allows
      // for.
      auto* b = new Fl_Round_Button(18, 16 + i * 20, l.radWidth - 16, 20);
      // Radio buttons in one group are exclusive, so checking one clears the others.
      b->type(FL_RADIO_BUTTON);
      b->copy_label(data.items[i].c_str());
      b->value(i == model.selected);
      f.items.push_back(b);
    }
    f.radOpt->end();
    OkButton(f, 170 + l.buttonShift, 10);
    CancelButton(f, 170 + l.buttonShift, 42);
    f.end();
    // The form is resized after end(), and its limits are pinned to the new size.
    f.size(l.clientWidth, l.clientHeight);
    f.SetLimits(l.clientWidth, l.clientHeight, l.clientWidth, l.clientHeight);
    const int r = RunModal(f);
    if (r != 1) return false;
    // The last checked button wins; if none is checked, the model keeps its starting selection.
    for (size_t i = 0; i < f.items.size(); ++i)
      if (f.items[i]->value()) model.selected = int32_t(i);
    model.Ok();
    return true;
  });
}

// --- slider dialog ------------------------------------------------------------------

BOOL DlgOne(QDlgData& data) {
  return DialogFrame("wDlgOne.DlgOne", [&] {
    OneModel model(data);
    TFormDialog f(300, 110, "TfrmDlgOne");
    f.copy_label(data.caption.c_str());
    auto* box = f.Add("GroupBox1", new Fl_Group(10, 20, 190, 70));
    box->box(FL_ENGRAVED_BOX);
    box->copy_label(data.groupCaption.c_str());
    box->align(FL_ALIGN_TOP_LEFT);
    // A read-only output, so the value changes only through the bar.
    auto* ed = f.Add("edValue", new Fl_Output(20, 30, 170, 24));
    auto* bar = f.Add("ScrollBar1", new QScrollbar2(20, 60, 170, 18));
    box->end();
    OkButton(f, 210, 20);
    CancelButton(f, 210, 52);
    f.end();
    bar->type(FL_HORIZONTAL);
    auto sync = [&] {
      const QSlider& s = model.slider;
      // Window size 1 and total barMax + 1 make the bar's positions run from barMin to barMax, the
      // same range the slider record uses.
      bar->value(s.barPos, 1, s.barMin, s.barMax + 1);
      bar->linesize(s.smallChange);
      SetEnabled(bar, s.barEnabled);
      ed->value(s.edText.c_str());
    };
    // The callback's user data carries one pointer, so the model, bar and sync function are
    // gathered in a struct on the stack. It lives until the dialog returns, beyond RunModal.
    struct Ctx {
      OneModel* m;
      QScrollbar2* bar;
      std::function<void()>* sync;
    };
    std::function<void()> syncFn = sync;
    Ctx ctx{&model, bar, &syncFn};
    bar->callback(
        [](Fl_Widget*, void* p) {
          auto* c = static_cast<Ctx*>(p);
          // released comes from the drag-end variant: false during a drag, and true on the extra
          // call at release.
          c->m->Change(c->bar->value(), c->bar->released);
          (*c->sync)();
        },
        &ctx);
    sync();
    const int r = RunModal(f);
    if (r == 1) model.Ok();
    // Done sets the slider's updating flag after OK or Cancel.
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
    // A plain input accepts any text; JEXModel::Ok keeps the old count when the text does not
    // parse.
    auto* ed = f.Add("edKFM", new Fl_Input(118, 20, 50, 24));
    Label(172, 20, 56, 24, "frame(s)");
    kf->end();
    auto* rad = f.Add("radCompr", new Fl_Group(10, 78, 220, 62, "Compression Method"));
    rad->box(FL_ENGRAVED_BOX);
    rad->align(FL_ALIGN_TOP_LEFT);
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
    // Only the second button is read; anything else means the first item.
    model.selected = items[1]->value() ? 1 : 0;
    model.edKFM = ed->value();
    model.Ok();
    return true;
  });
}

// --- MPEG dialog --------------------------------------------------------------------

namespace {
// The MPEG form keeps pointers to the controls its Sync refreshes. Events write into the model,
// and Sync copies the model back into the buttons, both rate edits and the preset list.
struct MPGForm : TFormDialog {
  MPGForm() : TFormDialog(550, 200, "TfrmDlgMPG") {}
  MPGModel* m = nullptr;
  Fl_Round_Button *radMpeg1 = nullptr, *radMpeg2 = nullptr;
  Fl_Int_Input *edBits = nullptr, *edBytes = nullptr;
  Fl_Choice* lstPresets = nullptr;
  void Sync() {
    radMpeg1->value(m->radMpeg1);
    // The model stores only the MPEG-1 state, and the second button shows its opposite.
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
    // With MPEG-2 unavailable, the longer caption gets the rest of the group's width less 16: 440
    // - (110 - 10) - 16 = 324 pixels.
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
    for (const QMPGPresetItem& p : kMPGPresets) AddRow(f.lstPresets, p.text);
    dr->end();
    OkButton(f, 460, 20);
    CancelButton(f, 460, 52);
    f.end();
    // Release on an input fires when it loses focus; with Enter added, each rate edit is checked
    // on leaving it or pressing Enter.
    f.edBits->when(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);
    f.edBytes->when(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);
    f.edBits->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->edBits = static_cast<Fl_Input*>(w)->value();
      form->m->BitsExit();
      // Sync rewrites both edits, so the clamped bit rate and its byte rate show together.
      form->Sync();
    }, &f);
    f.edBytes->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->edBytes = static_cast<Fl_Input*>(w)->value();
      form->m->BytesExit();
      // For example, a byte rate of 300 shows 2400 in the bit edit after this sync.
      form->Sync();
    }, &f);
    f.lstPresets->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->PresetChange(static_cast<Fl_Choice*>(w)->value());
      form->Sync();
    }, &f);
    // Radio changes are only recorded; nothing depends on the format until OK.
    auto radio = [](Fl_Widget*, void* p) {
      auto* form = static_cast<MPGForm*>(p);
      form->m->radMpeg1 = form->radMpeg1->value() != 0;
    };
    f.radMpeg1->callback(radio, &f);
    f.radMpeg2->callback(radio, &f);
    f.Sync();
    const int r = RunModal(f);
    if (r != 1) return false;
    // A disabled MPEG-2 button forces MPEG-1 even when neither button is checked.
    model.radMpeg1 = f.radMpeg1->value() != 0 || !f.radMpeg2->active();
    // Only the bit edit is read, so a byte rate typed but never left or confirmed with Enter does
    // not count.
    model.edBits = f.edBits->value();
    model.Ok();
    return true;
  });
}

// --- AVI compression dialog ---------------------------------------------------------

namespace {
// Holds the model pointer and the controls Sync refreshes, so handlers change the model and then
// re-show all of it.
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
    // The list is rebuilt on each Sync; a blank stands in for an empty row so lines and model rows
    // stay one-to-one.
    for (const std::string& row : m->lstCodecs) lstCodecs->add(row.empty() ? " " : row.c_str());
    // Lines are 1-based, so model index -1 clears the selection.
    lstCodecs->value(m->lstCodecsIndex + 1);
    lstWhat->value(m->lstWhatIndex);
    for (Fl_Widget* w : {static_cast<Fl_Widget*>(labQualTitle), static_cast<Fl_Widget*>(labQuality),
                         static_cast<Fl_Widget*>(barQuality)})
      SetEnabled(w, m->qualityEnabled);
    // Total barQualityMax + 1 with a window of 1: positions 0 to barQualityMax.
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

// True only after OK with no error pending; without a display it is false at once.
BOOL DlgAVI(int32_t width, int32_t height, int32_t depth) {
  PathScope path("wDlgAvi.DlgAVI");
  if (!DialogDisplayReady()) return kFalse;
  // Outside the kept block so the return statement can read it.
  int r = 0;
  ProtectedKeep([&] {
    // Declared before the form so the form, which points at it, is destroyed first.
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
          // Default answer No; the form resyncs either way.
          if (YesNo("Do you want to reload system default settings? This will affect all AVI codecs.", 0) == 'Y')
            form->m->Button1Click();
          form->Sync();
        }, &f);
    OkButton(f, 380, 294);
    CancelButton(f, 470, 294);
    f.end();
    f.lstCodecs->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      // Back from a 1-based line to a model index; no line gives -1.
      form->m->lstCodecsClick(static_cast<Fl_Hold_Browser*>(w)->value() - 1);
      form->Sync();
    }, &f);
    f.lstWhat->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      form->m->lstWhatChange(static_cast<Fl_Choice*>(w)->value());
      form->Sync();
    }, &f);
    // Updates just the label while scrolling; the release adds one more call.
    f.barQuality->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      form->m->barQualityChange(static_cast<QScrollbar2*>(w)->value());
      form->labQuality->copy_label(form->m->labQuality.c_str());
      form->redraw();
    }, &f);
    f.chkKFM->callback([](Fl_Widget* w, void* p) {
      auto* form = static_cast<AVIForm*>(p);
      // Both edits go into the model before the click, because the Sync that follows writes them
      // back from the model.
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
    // Configure and About go straight to the model without a resync.
    f.btnConfig->callback([](Fl_Widget*, void* p) {
      static_cast<AVIForm*>(p)->m->btnConfigClick();
    }, &f);
    f.btnAbout->callback([](Fl_Widget*, void* p) {
      static_cast<AVIForm*>(p)->m->btnAboutClick();
    }, &f);
    // The model is filled before the first Sync.
    model.FormActivate();
    f.Sync();
    r = RunModal(f);
    // The edits and check boxes are read back only on OK, before ReadControls.
    if (r == 1) {
      model.edKFM = f.edKFM->value();
      model.edDataRate = f.edDataRate->value();
      model.chkKFM = f.chkKFM->value() != 0;
      model.chkDataRate = f.chkDataRate->value() != 0;
      model.ReadControls();
    }
    // Runs whether the dialog was confirmed or cancelled.
    model.DoneControls();
  });
  // An error left by the dialog makes an OK count as false.
  return ToBool(r == 1 && ErrNone());
}

// --- output settings dialog -------------------------------------------------------------

namespace {
// The settings form keeps pointers to every control Sync fills from its model; ReadEdits goes the
// other way for the controls the user edits directly.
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
  void Sync() {
    edResX->value(m->edResX.c_str());
    edResY->value(m->edResY.c_str());
    edName->value(m->edName.c_str());
    edCodec->value(m->edCodec.c_str());
    edFrame->value(m->edFrame.c_str());
    edFilename->value(m->edFilename.c_str());
    // The bits-per-pixel list is rebuilt on each Sync, since the model may offer different depths.
    lstBPP->clear();
    for (const std::string& t : m->lstBPP) AddRow(lstBPP, t);
    lstBPP->value(m->lstBPPIndex);
    chkDither->value(m->chkDither);
    SetEnabled(chkDither, m->chkDitherEnabled);
    SetEnabled(btnCodec, m->btnCodecEnabled);
    // One model flag enables the output-file group, the size group and the revert button together.
    SetEnabled(boxFormat, m->groupsEnabled);
    SetEnabled(boxSize, m->groupsEnabled);
    SetEnabled(btnUndo, m->groupsEnabled);
    // Bounds are set before the value, so the value is placed within the new range.
    barFrame->bounds(m->barMin, m->barMax);
    barFrame->value(m->barPos);
    SetEnabled(barFrame, m->barEnabled);
    redraw();
  }
  // Copies the freely edited controls into the model; handlers call it before any model event so
  // the Sync that follows does not overwrite typed text.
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
  // The record pointer is checked before the display check.
  CheckPtr(rec);
  if (!DialogDisplayReady()) return kFalse;
  BOOL result = kFalse;
  ProtectedKeep([&] {
    // Declared before the form: the display control keeps a reference to model.preview, so the
    // form must be destroyed first.
    TfrmSetModel model(rec, files, editable != 0);
    SetForm f;
    f.m = &model;
    f.copy_label(caption.c_str());
    // The panel takes the model's panel size, the area its preview fits pictures into.
    f.panView = f.Add("panView", new TDisplayControl(8, 8, TfrmSetModel::kPanelW, TfrmSetModel::kPanelH, model.preview));
    f.barFrame = f.Add("barFrame", new QTrackBar2(8, 256, 322, 22));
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
      // Lets FLTK process pending events and redraws before the model's frame change runs.
      Fl::check();
      // released is false while the slider is dragged and true on the extra call at release.
      form->m->barFrameChange(int32_t(bar->value()), bar->released);
      form->Sync();
    }, &f);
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
    // The dither box is only recorded; no model event follows.
    f.chkDither->callback([](Fl_Widget*, void* p) { static_cast<SetForm*>(p)->ReadEdits(); }, &f);
    f.btnCodec->callback([](Fl_Widget*, void* p) {
      auto* form = static_cast<SetForm*>(p);
      form->ReadEdits();
      form->m->EvChangeCodec();
      form->Sync();
    }, &f);
    f.btnUndo->callback([](Fl_Widget*, void* p) {
      auto* form = static_cast<SetForm*>(p);
      // The prompt's default answer is Yes (1); the form resyncs even if the user declines.
      if (YesNo("Undo all changes made in this dialog?", 1) == 'Y') form->m->EvUndoChanges();
      form->Sync();
    }, &f);
    // InitControls and WriteControls fill the model before the first Sync shows it.
    model.InitControls();
    model.WriteControls();
    f.Sync();
    const int r = RunModal(f);
    if (r == 1) {
      // ReadEdits picks up text in an edit the user has not left yet, before Confirm writes to the
      // record.
      f.ReadEdits();
      model.Confirm(rec);
      result = kTrue;
    }
    // DoneControls runs whether the dialog was confirmed or not.
    model.DoneControls();
  });
  return result;
}

// --- an AVI compressor's configuration and about boxes ---------------------------

BOOL DlgCodecOptions(uint32_t fcc, std::string& options) {
  PathScope path("wDlgAvi.DlgCodecOptions");
  if (!DialogDisplayReady()) return kFalse;
  CodecOptionsModel model(fcc, options);
  const int rows = int(model.rows.size());
  // 28 pixels a row plus 8, capped at 420: 5 rows give 148, and 20 rows are cut to 420 and scroll.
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
    // The tooltip reads, for example, "Speed (int, 0 to 8, default 4)", with a "Values: " line
    // added when the option lists choices.
    std::string tip = r.option.help + " (" + r.option.type;
    if (r.option.type == "int" || r.option.type == "float") {
      char range[96];
      std::snprintf(range, sizeof range, ", %g to %g", r.option.minimum, r.option.maximum);
      tip += range;
    }
    tip += ", default " + r.option.fallback + ")";
    for (size_t c = 0; c < r.option.choices.size(); ++c) tip += (c ? ", " : "\nValues: ") + r.option.choices[c];
    name->copy_tooltip(tip.c_str());
    auto* ed = f.Add(("ed_" + r.option.name).c_str(), new Fl_Input(250, 12 + i * 28, 240, 24));
    ed->value(r.value.c_str());
    ed->copy_tooltip(tip.c_str());
    edits.push_back(ed);
  }
  scroll->end();
  OkButton(f, 340, listH + 20);
  CancelButton(f, 430, listH + 20);
  f.end();
  const int r = RunModal(f);
  if (r != 1) return kFalse;
  // edits and rows share indexes because edits were pushed in row order.
  for (int i = 0; i < rows; ++i) model.rows[size_t(i)].value = edits[size_t(i)]->value();
  // On rejection options is left unchanged, the reason is shown, and the result is false.
  const std::string why = model.Ok(options);
  if (!why.empty()) {
    ShowErrorBox(why);
    return kFalse;
  }
  return kTrue;
}

// Registers DlgAVI as the AVI compressor dialog, and gives the VCM layer an about box titled
// "About <FourCC>" and DlgCodecOptions for configuration.
void InstallAviDialog() {
  AviSetSelectDialog(DlgAVI);
  vfw::SetVcmBoxHandlers(
      [](uint32_t fcc, const std::string& text) {
        ui::MessageBox(text, "About " + FourCCToStr(fcc), ui::Icon::Information);
      },
      [](uint32_t fcc, std::string& options) { return DlgCodecOptions(fcc, options) != 0; });
}

}  // namespace zelo

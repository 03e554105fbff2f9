// Unit DlgViews: what the FLTK forms of the option dialogs are made of (form
// bases, controls, the modal run, the picture display and the dialog frame).
// A form copies its model's values into its widgets (Sync), hands each event
// to the model and syncs again; no rule lives in a form.
#pragma once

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

#include <string>
#include <vector>

#include "dialogs/ctlpreview.h"
#include "dialogs/forms.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace zelo::forms {

// A form with size limits (0 = none) and its controls by name.
class TFormBasic : public Fl_Double_Window {
 public:
  TFormBasic(int w, int h, const char* className)
      : Fl_Double_Window(w, h), designedW(w), designedH(h) {
    form.className = className;
    form.window = this;
    callback([](Fl_Widget* w, void*) { static_cast<TFormBasic*>(w)->modalResult = 2; });
  }
  void SetLimits(int minW, int minH, int maxW, int maxH) {
    minWidth = minW, minHeight = minH, maxWidth = maxW, maxHeight = maxH;
    size_range(minW > 0 ? minW : 1, minH > 0 ? minH : 1, maxW, maxH);
  }
  template <class W>
  W* Add(const char* name, W* widget) {
    form.controls[name] = widget;
    return widget;
  }
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  int designedW, designedH;
  int modalResult = 0;
  DialogForm form;
};

// A dialog form: fixed size, centred on the screen.
class TFormDialog : public TFormBasic {
 public:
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
void AddRow(Fl_Menu_* menu, const std::string& text);
void SetEnabled(Fl_Widget* w, bool on);
Fl_Button* OkButton(TFormBasic& f, int x, int y);
Fl_Button* CancelButton(TFormBasic& f, int x, int y);

// A label: '&' underlines the next character as on buttons.
class TLabel : public Fl_Box {
 public:
  TLabel(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { set_flag(SHORTCUT_LABEL); }
};
Fl_Box* Label(int x, int y, int w, int h, const char* text);

// Shows the form modally; returns its modal result (2 when it was closed).
int RunModal(TFormBasic& f);

// The picture display: shows the preview's fitted picture at its position,
// the panel's colour elsewhere.
class TDisplayControl : public Fl_Box {
 public:
  TDisplayControl(int x, int y, int w, int h, const QPreview& p) : Fl_Box(FL_DOWN_BOX, x, y, w, h, nullptr), p_(p) {}
  void draw() override;

 private:
  const QPreview& p_;
};


// Generic dialog frame: a keeping frame around fill, modal run and read.
template <class Work>
BOOL DialogFrame(const char* name, Work&& work) {
  PathScope path(name);
  BOOL result = kFalse;
  if (!DialogDisplayReady()) return kFalse;
  ProtectedKeep([&] { result = work() ? kTrue : kFalse; });
  return result;
}

}  // namespace zelo::forms

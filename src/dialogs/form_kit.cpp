// Unit DlgViews: the form bases and controls (form_kit.h), the shown-form
// hook, the Yes/No question and the display check.
#include "dialogs/form_kit.h"

#include <cstdlib>
#include <functional>

#include "foundation/errors.h"
#include "foundation/trace.h"

namespace zelo {

namespace {
constexpr int32_t kLoc = 7400;

DialogShownHook& ShownHook() {
  static DialogShownHook* h = new DialogShownHook;
  return *h;
}

std::function<char(const std::string&, int32_t)>& YesNoHandler() {
  static auto* h = new std::function<char(const std::string&, int32_t)>;
  return *h;
}

}  // namespace

namespace forms {

// Adds a row to a drop-down list; '/' is taken as text, not as the menu's
// submenu mark.
void AddRow(Fl_Menu_* menu, const std::string& text) {
  std::string t;
  for (char c : text) {
    if (c == '/' || c == '\\') t += '\\';
    t += c;
  }
  menu->add(t.c_str(), 0, nullptr, nullptr, 0);
}

void SetEnabled(Fl_Widget* w, bool on) {
  if (on)
    w->activate();
  else
    w->deactivate();
}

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


Fl_Box* Label(int x, int y, int w, int h, const char* text) {
  auto* b = new TLabel(x, y, w, h);
  b->copy_label(text);
  b->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  return b;
}

// Shows the form modally; returns its modal result (2 when it was closed).
int RunModal(TFormBasic& f) {
  f.position((Fl::w() - f.w()) / 2, (Fl::h() - f.h()) / 2);
  f.set_modal();
  f.show();
  f.wait_for_expose();
  Fl::flush();
  if (ShownHook()) ShownHook()(f.form);
  while (f.shown() && f.modalResult == 0) Fl::wait(0.05);
  f.hide();
  Fl::flush();
  return f.modalResult == 0 ? 2 : f.modalResult;
}

// Pictures of the record in the RGB order FLTK draws, widened to 8 bits a
// channel as every depth conversion widens them.
std::vector<unsigned char> ToRGB(const Qimg& img) {
  std::vector<unsigned char> out(size_t(img.resX) * size_t(img.resY) * 3);
  const int64_t row = int64_t(img.resX) * 3;
  for (int32_t y = 0; y < img.resY; ++y) {
    uint8_t* d = out.data() + y * row;
    PixelsToBGR_(&img, ImgPixels(&img) + int64_t(y) * ImgRowBytes(&img), d, img.resX, 3);
    SwapRB_(img.resX, d);
  }
  return out;
}

void TDisplayControl::draw() {
  Fl_Box::draw();
  fl_push_clip(x() + 1, y() + 1, w() - 2, h() - 2);
  fl_color(FL_BLACK);
  fl_rectf(x() + 1, y() + 1, w() - 2, h() - 2);
  if (IsImgValid(&p_.shown)) {
    const std::vector<unsigned char> rgb = ToRGB(p_.shown);
    fl_draw_image(rgb.data(), x() + p_.x, y() + p_.y, p_.shown.resX, p_.shown.resY, 3);
  }
  fl_pop_clip();
}

}  // namespace forms

Fl_Widget* DialogForm::Control(const std::string& name) const {
  auto it = controls.find(name);
  return it == controls.end() ? nullptr : it->second;
}

void SetDialogShownHook(DialogShownHook hook) { ShownHook() = std::move(hook); }
void SetYesNoHandler(std::function<char(const std::string&, int32_t)> handler) {
  YesNoHandler() = std::move(handler);
}

std::string _GetAppTitle() { return ui::HostTitle(); }

char YesNo(const std::string& message, int32_t def) {
  if (YesNoHandler()) return YesNoHandler()(message, def);
  if (!ui::DisplayAvailable()) return def == 1 ? 'Y' : 'N';
  fl_message_title(_GetAppTitle().c_str());
  // fl_choice: 0 the first (left) button, 1 the second; the second is the default.
  const int r = def == 1 ? fl_choice("%s", "No", "Yes", nullptr, message.c_str())
                         : fl_choice("%s", "Yes", "No", nullptr, message.c_str());
  const bool yes = def == 1 ? r == 1 : r == 0;
  return yes ? 'Y' : 'N';
}

bool DialogDisplayReady() {
  if (ui::OpenToolkitDisplay()) return true;
  const char* d = std::getenv("DISPLAY");
  const std::string why = d == nullptr || *d == '\0'
                              ? "No display for the dialog: DISPLAY is not set."
                              : std::string("No display for the dialog: cannot open display \"") + d + "\".";
  TraceText(why);
  ErrRaiseMsg(ERR_TEXT, why, kLoc + 1);
  return false;
}

}  // namespace zelo

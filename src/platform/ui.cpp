#include "platform/ui.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "foundation/miscprocs.h"
#include "foundation/trace.h"

namespace zelo::ui {
namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler* h = new MessageBoxHandler;
  return *h;
}

void DefaultBox(const std::string& text, const std::string& caption, Icon icon) {
  if (OpenToolkitDisplay()) {
    fl_message_title(caption.c_str());
    if (icon == Icon::Error || icon == Icon::Warning)
      fl_alert("%s", text.c_str());
    else
      fl_message("%s", text.c_str());
    return;
  }
  // No display: nothing may block or write to the host's terminal; the
  // message goes to the trace log, where the host can find it.
  TraceText(caption + ": " + text);
}

}  // namespace

void MessageBox(const std::string& text, const std::string& caption, Icon icon) {
  if (Handler())
    Handler()(text, caption, icon);
  else
    DefaultBox(text, caption, icon);
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

namespace {
// The foundation's error boxes are these message boxes, from the moment the
// library is loaded.
const bool kErrorBoxesInstalled = [] {
  SetErrorBoxService({[] { return ForegroundWindow(); },
                      [](const std::string& message) { MessageBox(message, "Error", Icon::Error); }});
  return true;
}();
}  // namespace

bool DisplayAvailable() {
  static int state = -1;  // asked once: opening a display is slow
  if (state < 0) {
    const char* name = std::getenv("DISPLAY");
    state = 0;
    if (name != nullptr && *name != '\0') {
      if (Display* d = XOpenDisplay(name)) {
        XCloseDisplay(d);
        state = 1;
      }
    }
  }
  return state == 1;
}

bool OpenToolkitDisplay() {
  if (fl_display != nullptr) return true;
  if (!DisplayAvailable()) return false;
  // The connection is opened here and handed over. A server may refuse
  // connections for a moment while it resets after its last client left
  // (the probe's own), so a refusal is tried again shortly.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (Display* d = XOpenDisplay(std::getenv("DISPLAY"))) {
      fl_open_display(d);
      return true;
    }
    usleep(50000);
  }
  return false;
}

void* ForegroundWindow() { return nullptr; }

std::string HostTitle() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "ZELO";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

}  // namespace zelo::ui

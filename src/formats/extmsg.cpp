#include "formats/extmsg.h"

#include <string>

#include "foundation/errors.h"
#include "platform/imagelib.h"

namespace zelo {
namespace {

// The image library calls back on the thread of the open, load or save
// that registered: the message belongs to that thread's call.
thread_local std::string g_text;
thread_local bool g_pending = false;

void OnError(const char* text) noexcept {
  if (g_pending) return;  // the first message names the cause
  try {
    g_text = text;
    g_pending = true;
  } catch (...) {
    g_pending = true;
  }
}

void OnWarning(const char* text) noexcept {
  try {
    ErrWarnMsg(ERR_TEXT, text, 4990);
  } catch (...) {
  }
}

}  // namespace

void ExtMsgRegister() {
  g_text.clear();
  g_pending = false;
  ExternErrorSet(OnError);
  ExternWarningSet(OnWarning);
}

bool ExtMsgPending() { return g_pending; }

void ExtMsgRaise(int32_t category, int32_t code, int32_t location) {
  if (!g_pending) return ErrRaise(category, code, location);
  g_pending = false;
  const std::string text = g_text.empty() ? ErrText(category, code) : g_text;
  ErrRaiseMsg(ERR_TEXT, text, location);
}

}  // namespace zelo

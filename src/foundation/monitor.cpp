/*
 * Protected frames for the library's routines. Opening a frame records how many tracked blocks and
 * open files exist. A raise inside it (MonRaised) runs the frame's clean-up, frees the blocks and
 * closes the files acquired since those marks, then throws EMon. MonHandle, called from a catch,
 * turns a foreign exception into the pending error the same way. MonClose pops the frame, sets its
 * pair as the pending error and, unless the frame keeps it, hands the pair to the enclosing frame
 * and throws again. A separate stack of routine names feeds PathText for the trace.
 */
#include "foundation/monitor.h"

#include <array>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/trace.h"

namespace zelo {
namespace {

// The marks are table counts taken at open. raised stops a second release and throw for one frame.
// keep makes MonClose leave the error pending instead of passing it upward.
struct Frame {
  int32_t blockMark = 0;
  int32_t fileMark = 0;
  bool raised = false;
  bool keep = false;
  int32_t category = 0;
  int32_t code = 0;
  std::function<void()> cleanup;
};

// Holds pointers only, so the pushed names must outlive their entries.
std::array<const char*, kPathMax> g_path{};
int g_pathDepth = 0;

// Never destroyed, and made on first use: the library's load and unload
// hooks may run before or after static objects.
std::array<Frame, kFrameMax>& Frames() {
  static auto* frames = new std::array<Frame, kFrameMax>;
  return *frames;
}
int g_depth = 0;
int g_handlers = 0;
bool g_suspended = false;
bool g_keepNext = false;

Frame* Top() { return g_depth > 0 ? &Frames()[g_depth - 1] : nullptr; }

// Works only inside a catch handler: the rethrow with no active exception would call
// std::terminate.
std::string ExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// Releases what the top frame acquired: its clean-up routine once, then
// every tracked block and open file from the frame's marks upwards.
void MonRelease(Frame& f) {
  // Suspension keeps anything the clean-up does (opening frames, raising) from touching the frame
  // stack. The raise lock drops errors from freeing and closing. The clean-up is moved out first
  // so it runs at most once, and caught exceptions cannot stop the release halfway.
  bool wasSuspended = g_suspended;
  bool wasLocked = ErrLocked();
  g_suspended = true;
  if (f.cleanup) {
    auto cleanup = std::move(f.cleanup);
    f.cleanup = nullptr;
    try {
      cleanup();
    } catch (...) {
    }
  }
  ErrSetLocked(true);
  try {
    MemFreeFrom(f.blockMark, true);
  } catch (...) {
  }
  try {
    FCloseFrom(f.fileMark);
  } catch (...) {
  }
  ErrSetLocked(wasLocked);
  g_suspended = wasSuspended;
}

// A frame is ignored while a release runs. g_handlers restarts with each outermost frame. Errors
// are cleared so each frame starts without an earlier one's.
void OpenFrame(bool keep) {
  if (g_suspended) return;
  if (g_depth >= kFrameMax) {
    // Too deeply nested: refuse the frame with an error instead of ending
    // the host process. The error unwinds the frames that are open.
    g_keepNext = false;
    // Raised while the full stack is still open, so it unwinds the current top frame.
    ErrRaise(ERR_GEN, errc::gen::kOutOfRange, 1401);
    return;
  }
  if (g_depth == 0) g_handlers = 0;
  Frame& f = Frames()[g_depth];
  f = Frame{};
  f.blockMark = MemCount();
  f.fileMark = FCount();
  f.keep = keep || g_keepNext;
  ++g_depth;
  ErrClear();
  ErrWarnClear();
  g_keepNext = false;
}

}  // namespace

void ThrowFault(const char* message) { throw EFault(message); }

// Records names only while tracing is active, and at most kPathMax of them.
bool PathPush(const char* name) {
  if (!TraceActive()) return false;
  if (g_pathDepth >= kPathMax) return false;
  g_path[g_pathDepth++] = name;
  return true;
}

void PathPop() {
  if (TraceActive() && g_pathDepth > 0) --g_pathDepth;
}

void PathClear() { g_pathDepth = 0; }
int PathDepth() { return g_pathDepth; }

// Pushes of "A" then "B" give "A:B".
std::string PathText() {
  std::string s;
  for (int i = 0; i < g_pathDepth; ++i) {
    if (i) s += ':';
    s += g_path[i];
  }
  return s;
}

void MonOpen() { OpenFrame(false); }
void MonOpenKeep() { OpenFrame(true); }
// Applies only to the next frame opened, and is cleared even when that frame is refused.
void MonKeepNext() { g_keepNext = true; }

void MonSetCleanup(std::function<void()> cleanup) {
  if (Frame* f = Top()) f->cleanup = std::move(cleanup);
}

// A zero pair or a suspension does nothing. The resources are released before the throw, so the
// catching code already sees them freed.
void MonRaised(int32_t category, int32_t code) {
  if (g_suspended || category == 0 || code == 0) return;
  Frame* f = Top();
  if (f == nullptr || f->raised) return;
  f->category = category;
  f->code = code;
  MonRelease(*f);
  f->raised = true;
  throw EMon(ErrText(category, code));
}

// Marks the frame raised but records no pair, so MonClose neither releases nor hands anything on.
void MonFail() {
  if (!g_suspended) {
    if (Frame* f = Top(); f != nullptr && !f->raised) f->raised = true;
  }
  throw EMon();
}

// Every call is counted for MonClose. When an error is already pending or the frame was already
// unwound, counting is all it does. Otherwise the exception's text, cut to 1024 bytes, becomes an
// ERR_EXCEPT pair, and it is traced under the lock so that tracing cannot raise.
void MonHandle() {
  if (g_suspended) return;
  ++g_handlers;
  Frame* f = Top();
  if (f == nullptr || !ErrNone() || f->raised) return;
  std::string message = ExceptionMessage();
  if (message.size() > 1024) message.resize(1024);
  MonRelease(*f);
  ErrSetPrimaryText(message);
  ErrSetPrimary(ERR_EXCEPT, MAX_CODE);
  f->category = ERR_EXCEPT;
  f->code = MAX_CODE;
  f->raised = true;
  bool wasLocked = ErrLocked();
  ErrSetLocked(true);
  TraceError('!', ERR_EXCEPT, MAX_CODE, 0, message);
  ErrSetLocked(wasLocked);
}

// More than one handler since the last close means inner frames were left by an exception without
// closing. Example: depth 3 with 3 handlers gives abandoned = 2; the top pair is copied to index 0
// and the depth falls to 1.
void MonClose() {
  if (g_suspended || g_depth == 0) return;
  if (g_handlers > 1) {
    int abandoned = g_handlers - 1;
    if (abandoned > g_depth - 1) abandoned = g_depth - 1;
    Frame& top = Frames()[g_depth - 1];
    Frame& own = Frames()[g_depth - 1 - abandoned];
    own.category = top.category;
    own.code = top.code;
    for (int i = 0; i < abandoned; ++i) Frames()[g_depth - 1 - i] = Frame{};
    g_depth -= abandoned;
  }
  Frame dropped = std::move(Frames()[g_depth - 1]);
  // Releasing again frees what was acquired after the raise; a clean-up that was already used does
  // not run again.
  if (dropped.category != 0 && dropped.code != 0) MonRelease(dropped);
  Frames()[g_depth - 1] = Frame{};
  --g_depth;
  g_handlers = 0;
  // A zero pair clears the pending error.
  ErrSetPrimary(dropped.category, dropped.code);
  if (!dropped.keep) {
    // A frame left through MonFail carries no error: its caller goes on and
    // must still unwind on its own later errors, so it takes nothing over.
    bool carries = dropped.category != 0 && dropped.code != 0;
    if (Frame* next = Top(); next != nullptr && carries) {
      next->category = dropped.category;
      next->code = dropped.code;
      next->raised = dropped.raised;
    }
    // Throws again so that the enclosing frame unwinds too. A keep frame stops here and leaves its
    // error pending.
    if (carries && dropped.raised) throw EMon(ErrText(dropped.category, dropped.code));
  }
}

void MonSuspend() { g_suspended = true; }
void MonResume() { g_suspended = false; }
int MonDepth() { return g_depth; }

int32_t MonBlockMark(int level) { return Frames()[level].blockMark; }

// Keeps the marks in step after DropEntry removes an entry: marks 3 and 5 with position 4 dropped
// become 3 and 4.
void MonLowerBlockMarks(int32_t position) {
  for (int level = 0; level < g_depth; ++level)
    if (Frames()[level].blockMark > position) --Frames()[level].blockMark;
}

// Frames still open when the report runs are traced as hanging.
void MonReport() {
  if (g_depth > 0)
    TraceText("Monitoring failure: " + FmtInt(0, g_depth) + " hanging processes.");
}

void MonInit() {
  for (auto& f : Frames()) f = Frame{};
  g_depth = 0;
  g_handlers = 0;
  g_suspended = false;
  g_keepNext = false;
  g_pathDepth = 0;
}

}  // namespace zelo

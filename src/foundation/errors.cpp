/*
 * Holds the process-wide error state: a primary pair for raised errors, a secondary pair for
 * warnings, a damage record with a count, and a short list of detail texts. It also turns a
 * category and code into message text. Raises go through RaiseImpl, which stores and traces the
 * pair, updates the details, then calls MonRaised; while the lock flag is set, raises and ErrClear
 * do nothing. A detail is armed with ErrDetailNext before its pair is raised, and ErrText appends
 * it when detailed mode is on. Warnings and damage only store and trace; ErrRaiseWarning turns the
 * stored warning into a raise.
 */
#include "foundation/errors.h"

#include <algorithm>
#include <vector>

#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "foundation/trace.h"


namespace zelo {
namespace {

// Cap on the details list; when it is full, the oldest entry is dropped to make room.
constexpr size_t kDetailsKept = 8;

struct ErrState {
  int32_t category = 0;
  int32_t code = 0;
  std::string text;
};

// Process-wide state; never destroyed, so that the unload report can still
// use it whatever order the run-time tears things down in.
struct ErrGlobals {
  // The raised error; a raise without text keeps the text of an earlier one.
  ErrState primary;
  ErrState secondary;
  ErrState damage;            // the last picture delivered from a damaged file
  int64_t damageCount = 0;    // damage warnings recorded so far
  bool movieDamage = false;   // movie and sound readers report damage to the host
  // Set while a raise is being stored; raises and ErrClear return at once while it is on, so a
  // raise made from inside the tracing of another returns without recursing.
  bool lock = false;
  std::string lastFileName;
  // The details of the pairs last raised with one (a few: a failure tried
  // by several readers raises several), and the one armed for the next
  // raise of its pair.
  std::vector<ErrState> details;
  ErrState nextDetail;
  bool detailed = false;
  bool reraising = false;  // a recorded pair raised again keeps its detail
  int keeping = 0;         // ErrDetailsKept scopes open
};
ErrGlobals& G() {
  static ErrGlobals* g = new ErrGlobals;
  return *g;
}

struct Table {
  const char* const* texts;  // texts[0] is the line for unlisted codes
  int32_t count;             // listed codes 1 .. count
};

constexpr const char* kGen[] = {"General \"GEN\" error.", "Out of range.", "Not supported.",
                                "Invalid variable type."};
constexpr const char* kMem[] = {"General memory fault.",         "Memory allocation fault.",
                                "Memory manager fault.",         "Memory reallocation fault.",
                                "Memory could not be deallocated.", "Invalid memory request.",
                                "Fatal memory manager error."};
constexpr const char* kFile[] = {"General file handling fault.", "Cannot open file: ",
                                 "Cannot create file: ",         "Cannot read from file.",
                                 "Cannot write to file.",        "Cannot seek in file.",
                                 "Cannot delete file: ",         "Cannot append to file: ",
                                 "Cannot close file.",           "File not exist.",
                                 "File name change failed.",     "Fatal file manager fault."};
constexpr const char* kImg[] = {"General image handling fault.",
                                "Image format not supported.",
                                "Invalid image format.",
                                "Cannot decompress image data.",
                                "Image header invalid.",
                                "Cannot compress image data.",
                                "Cannot initialize image function.",
                                "Cannot initialize image compression data.",
                                "Cannot open image file.",
                                "Image data corrupted.",
                                "Cannot realize palette.",
                                "Cannot create image file."};
constexpr const char* kSnd[] = {"General audio handling fault.", "Audio conversion error.",
                                "Audio conversion error (ACM).", "Audio conversion error (WAVE).",
                                "Invalid audio format."};
constexpr const char* kAvi[] = {"General AVI handling fault.",
                                "Cannot read from AVI file.",
                                "Cannot write to AVI file.",
                                "Cannot read audio data from AVI file.",
                                "Cannot write audio data to AVI file.",
                                "Cannot open AVI file.",
                                "Cannot create AVI file.",
                                "Cannot initialize AVI codec.",
                                "AVI audio stream not valid (decompressor not found?), ignoring audio"};
constexpr const char* kMvi[] = {"General \"MVI\" handling fault.",
                                "Invalid movie format.",
                                "Cannot write to movie file.",
                                "Cannot decompress movie image data.",
                                "Cannot compress movie image data.",
                                "Movie format not supported.",
                                "Cannot open movie file.",
                                "End of movie reached.",
                                "Cannot create movie file."};
constexpr const char* kWav[] = {"general \"WAV\" handling fault.", "Cannot open WAV file.",
                                "Cannot create WAV file.",         "Cannot read from WAV file.",
                                "Cannot write to WAV file.",       "Cannot seek in WAV file."};
constexpr const char* kJex[] = {"General \"JEX\" handling fault.", "End of JEX movie reached."};
constexpr const char* kFlic[] = {"General \"FLIC\" handling fault.", "End of FLIC movie reached."};
constexpr const char* kUni[] = {"General \"UNI\" handling fault.", "UNI protocol fault."};

template <size_t N>
constexpr Table MakeTable(const char* const (&t)[N]) {
  // Entry 0 is the general line, so N-1 codes are listed.
  return Table{t, static_cast<int32_t>(N - 1)};
}

// Codes outside 1..count, negatives included, give the general line.
std::string FromTable(const Table& t, int32_t code) {
  if (code >= 1 && code <= t.count) return t.texts[code];
  return t.texts[0];
}

// Text is overwritten only when given, so a call without text keeps the last stored text. Warnings
// ('?') of text categories trace the secondary's own text, because ErrText reads only the primary
// text for those categories; raises ('!') use ErrText, which gives that same primary text plus any
// detail.
void StoreAndTrace(ErrState& s, int32_t category, int32_t code, const std::string& text,
                   bool hasText, char marker, int32_t location) {
  s.category = category;
  s.code = code;
  if (hasText) s.text = text;
  std::string message;
  if (marker == '!')
    message = ErrText(category, code);
  else if (ErrIsText(category))
    message = s.text;
  else
    message = ErrText(category, code);
  TraceError(marker, category, code, location, message);
}

// A pair with a zero part clears the primary error instead of storing it; MonRaised is called in
// both cases, after the lock is released, but not when the lock was already set on entry.
void RaiseImpl(int32_t category, int32_t code, const std::string* text, int32_t location) {
  if (G().lock) return;
  G().lock = true;
  if (category != 0 && code != 0) {
    // A pair raised anew drops its old detail (it is not about this
    // raise), unless a recorded pair is raised again.
    ErrState& next = G().nextDetail;
    std::vector<ErrState>& details = G().details;
    const bool fresh = next.category == category && next.code == code;
    auto same = [&](const ErrState& d) { return d.category == category && d.code == code; };
    // Inside an ErrDetailsKept scope the first explanation of a pair stays.
    const bool explained = G().keeping > 0 && std::any_of(details.begin(), details.end(), same);
    // Example: ErrDetailNext(ERR_IMG, 9, "x") then ErrRaise(ERR_IMG, 9) replaces any old detail of
    // that pair with "x"; a later unarmed ErrRaise(ERR_IMG, 9) erases it, unless it comes through
    // ErrRaiseAs or a keep scope already holds it. Erasing before the push keeps at most one entry
    // per pair.
    if (fresh && !explained) {
      std::erase_if(details, same);
      if (details.size() >= kDetailsKept) details.erase(details.begin());
      details.push_back(next);
    } else if (!fresh && !explained && !G().reraising) {
      std::erase_if(details, same);
    }
    // The armed detail is used up by its raise even when an explained pair kept its older text.
    if (fresh) next = ErrState{};
    StoreAndTrace(G().primary, category, code, text ? *text : std::string(), text != nullptr, '!',
                  location);
    PathClear();
  } else {
    G().primary.category = 0;
    G().primary.code = 0;
  }
  G().lock = false;
  MonRaised(category, code);
}

// Unlike raises, warnings ignore the lock, leave the details alone and do not call MonRaised; a
// zero part clears the warning.
void WarnImpl(int32_t category, int32_t code, const std::string* text, int32_t location) {
  if (category != 0 && code != 0)
    StoreAndTrace(G().secondary, category, code, text ? *text : std::string(), text != nullptr, '?',
                  location);
  else
    ErrWarnClear();
}

}  // namespace

// Only a later raise of exactly this pair takes the detail; raising another pair leaves it armed.
void ErrDetailNext(int32_t category, int32_t code, const std::string& detail) {
  G().nextDetail = ErrState{category, code, detail};
}

void ErrSetDetailed(bool on) { G().detailed = on; }

void ErrDetailsClear() {
  G().details.clear();
  G().nextDetail = ErrState{};
}

// Scopes nest by counting; while any is open, a pair already in the details keeps its first
// explanation.
ErrDetailsKept::ErrDetailsKept() { ++G().keeping; }
ErrDetailsKept::~ErrDetailsKept() { --G().keeping; }
bool ErrDetailed() { return G().detailed; }

bool ErrIsText(int32_t category) { return category >= ERR_TEXT && category <= ERR_EXCEPT; }

// The Done guard resets reraising on every exit, an exception from the raise included; text
// categories go through ErrRaiseText so their text is kept.
void ErrRaiseAs(int32_t category, int32_t code, const std::string& text, int32_t location) {
  // A pair recorded earlier keeps what was known of it.
  G().reraising = true;
  struct Done {
    ~Done() { G().reraising = false; }
  } done;
  if (ErrIsText(category))
    ErrRaiseText(category, code, text, location);
  else
    ErrRaise(category, code, location);
}

// With no stored warning the fallback pair is raised; otherwise the warning's pair and text are
// raised through ErrRaiseAs.
void ErrRaiseWarning(int32_t fallbackCategory, int32_t fallbackCode, int32_t location) {
  const ErrState w = G().secondary;  // a copy: raising may trace and store
  if (w.category == 0 || w.code == 0) return ErrRaise(fallbackCategory, fallbackCode, location);
  ErrRaiseAs(w.category, w.code, w.text, location);
}

void ErrRaise(int32_t category, int32_t code, int32_t location) {
  RaiseImpl(category, code, nullptr, location);
}

// Empty text is passed as none, so the earlier stored text stays.
void ErrRaiseText(int32_t category, int32_t code, const std::string& text, int32_t location) {
  RaiseImpl(category, code, text.empty() ? nullptr : &text, location);
}

// Message-only errors carry MAX_CODE so that the pair is non-zero and counts as an error.
void ErrRaiseMsg(int32_t category, const std::string& text, int32_t location) {
  ErrRaiseText(category, MAX_CODE, text, location);
}

void ErrWarn(int32_t category, int32_t code, int32_t location) {
  WarnImpl(category, code, nullptr, location);
}

void ErrWarnText(int32_t category, int32_t code, const std::string& text, int32_t location) {
  WarnImpl(category, code, text.empty() ? nullptr : &text, location);
}

void ErrWarnMsg(int32_t category, const std::string& text, int32_t location) {
  ErrWarnText(category, MAX_CODE, text, location);
}

// Damage is also recorded as a warning; a zero part records nothing. Each call adds one to the
// count.
void ErrDamage(int32_t category, int32_t code, int32_t location) {
  if (category == 0 || code == 0) return;
  ErrWarn(category, code, location);
  G().damage.category = category;
  G().damage.code = code;
  ++G().damageCount;
}

// Always a warning, but recorded as damage only once movie damage is enabled; it is then stored as
// ERR_TEXT with MAX_CODE and the text.
void ErrDamageMsg(const std::string& text, int32_t location) {
  if (text.empty()) return;
  ErrWarnMsg(ERR_TEXT, text, location);
  if (!G().movieDamage) return;
  G().damage.category = ERR_TEXT;
  G().damage.code = MAX_CODE;
  G().damage.text = text;
  ++G().damageCount;
}

void ErrEnableMovieDamage() { G().movieDamage = true; }
bool ErrMovieDamageOn() { return G().movieDamage; }
const std::string& ErrDamageText() { return G().damage.text; }

// Only the pair is cleared; the text and the count stay, so ErrDamageCount keeps growing.
void ErrDamageClear() {
  G().damage.category = 0;
  G().damage.code = 0;
}

bool ErrDamageNone() { return G().damage.category == 0 && G().damage.code == 0; }
int32_t ErrDamageCategory() { return G().damage.category; }
int32_t ErrDamageCode() { return G().damage.code; }
int64_t ErrDamageCount() { return G().damageCount; }

// Does nothing while a raise holds the lock; ErrWarnClear has no such check.
void ErrClear() {
  if (G().lock) return;
  G().primary.category = 0;
  G().primary.code = 0;
}

void ErrWarnClear() {
  G().secondary.category = 0;
  G().secondary.code = 0;
}

bool ErrNone() { return G().primary.category == 0 && G().primary.code == 0; }
bool ErrWarnNone() { return G().secondary.category == 0 && G().secondary.code == 0; }
int32_t ErrCategory() { return G().primary.category; }
int32_t ErrCode() { return G().primary.code; }
int32_t ErrWarnCategory() { return G().secondary.category; }
int32_t ErrWarnCode() { return G().secondary.code; }
const std::string& ErrWarnTextStored() { return G().secondary.text; }

namespace {

std::string TableText(int32_t category, int32_t code);

}  // namespace

// Detailed mode appends the pair's detail in brackets, as in "Image data corrupted. (x)"; the
// details hold at most one per pair.
std::string ErrText(int32_t category, int32_t code) {
  std::string text = TableText(category, code);
  if (G().detailed && category != 0 && code != 0)
    for (const ErrState& d : G().details)
      if (d.category == category && d.code == code && !d.text.empty()) text += " (" + d.text + ")";
  return text;
}

namespace {

// A zero category or code reads as no error. Text categories return the primary text whatever the
// code.
std::string TableText(int32_t category, int32_t code) {
  if (category == 0 || code == 0) return "No errors.";
  switch (category) {
    case ERR_TEXT:
    case ERR_TEXT2:
    case ERR_EXCEPT:
      return G().primary.text;
    case ERR_GEN:
      return FromTable(MakeTable(kGen), code);
    case ERR_MEM:
      return FromTable(MakeTable(kMem), code);
    case ERR_FILE: {
      std::string s = FromTable(MakeTable(kFile), code);
      // These four messages end in ": " and take the last file name, so code 1 gives "Cannot open
      // file: " followed by it.
      if (code == 1 || code == 2 || code == 6 || code == 7) s += G().lastFileName;
      return s;
    }
    case ERR_IMG:
      return FromTable(MakeTable(kImg), code);
    case ERR_SND:
      return FromTable(MakeTable(kSnd), code);
    case ERR_AVI:
      return FromTable(MakeTable(kAvi), code);
    case ERR_AVIFILE:
      // Service codes print as bare numbers through FmtInt, so a negative 32-bit code shows
      // unsigned.
      return "AVI subsystem malfunction: " + FmtInt(0, code);
    case ERR_VFW:
      return "Video For Windows malfunction: " + FmtInt(0, code);
    case ERR_MVI:
    case ERR_FF:
      return FromTable(MakeTable(kMvi), code);
    case ERR_WAV:
      return FromTable(MakeTable(kWav), code);
    case ERR_JEX:
      return FromTable(MakeTable(kJex), code);
    case ERR_UNI:
      return FromTable(MakeTable(kUni), code);
    case ERR_FLIC:
      return FromTable(MakeTable(kFlic), code);
    case ERR_ACM:
      return "Fatal error in Audio Compression Manager: " + FmtInt(0, code);
    case ERR_MM:
      return "Fatal error in Win-MM: " + FmtInt(0, code);
    default:
      // Unknown categories show both numbers, as in "Undefined error: 99:1".
      return "Undefined error: " + FmtInt(0, category) + ":" + FmtInt(0, code);
  }
}

}  // namespace

std::string& LastFileName() { return G().lastFileName; }

bool ErrLocked() { return G().lock; }
void ErrSetLocked(bool locked) { G().lock = locked; }

// Sets the pair directly: no trace, no details update, no MonRaised, and the lock is not checked.
void ErrSetPrimary(int32_t category, int32_t code) {
  G().primary.category = category;
  G().primary.code = code;
}

void ErrSetPrimaryText(const std::string& text) { G().primary.text = text; }

// Resets primary, secondary, lock, file name and details; the damage record and its count, the
// movie-damage and detailed switches, and the keep-scope count are left as they are.
void ErrInit() {
  G().primary = ErrState{};
  G().secondary = ErrState{};
  G().lock = false;
  G().lastFileName.clear();
  G().details.clear();
  G().nextDetail = ErrState{};
}

}  // namespace zelo

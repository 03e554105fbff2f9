// Error pairs (category, code), the pending and secondary error state and
// the message texts.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_codes.h"
#include "foundation/types.h"

namespace zelo {

// Raises the outcome of a routine: a non-zero pair becomes the pending error
// (and unwinds the current protected frame), a zero code clears it.
void ErrRaise(int32_t category, int32_t code, int32_t location);
void ErrRaiseText(int32_t category, int32_t code, const std::string& text, int32_t location);
void ErrRaiseMsg(int32_t category, const std::string& text, int32_t location);

// Secondary error: recorded and traced, never unwinds anything.
void ErrWarn(int32_t category, int32_t code, int32_t location);
void ErrWarnText(int32_t category, int32_t code, const std::string& text, int32_t location);
void ErrWarnMsg(int32_t category, const std::string& text, int32_t location);

// A reader that delivers a picture from a damaged file (data ending early,
// rows missing) records why: a warning that stays until it is cleared, for
// the outcome of the export that loaded the picture. The count tells a
// caller whether a load added one.
void ErrDamage(int32_t category, int32_t code, int32_t location);
// A movie or sound reader that delivers less than its file promises (the
// data end early, a stretch of damaged data is stepped over) says so in
// its own words. The host sees it as damage only once it asked for these
// warnings (ErrEnableMovieDamage); otherwise it is a warning of the trace.
void ErrDamageMsg(const std::string& text, int32_t location);
void ErrEnableMovieDamage();
bool ErrMovieDamageOn();
// The text of the last damage that carries one.
const std::string& ErrDamageText();
void ErrDamageClear();
bool ErrDamageNone();
int32_t ErrDamageCategory();
int32_t ErrDamageCode();
int64_t ErrDamageCount();

// What is known beyond a message's text (the file, the outside library's
// reason) for the next raise of that pair; any other raise drops it.
// With detailed messages on, ErrText adds it to that pair's text:
// "File not exist. (a.bmp)". Off by default.
void ErrDetailNext(int32_t category, int32_t code, const std::string& detail);
void ErrSetDetailed(bool on);
bool ErrDetailed();
// Forgets every detail (each export starts without the last one's).
void ErrDetailsClear();
// While one is open, a pair that has a detail keeps it whatever raises it
// again (further attempts at a failure that is already explained).
struct ErrDetailsKept {
  ErrDetailsKept();
  ~ErrDetailsKept();
  ErrDetailsKept(const ErrDetailsKept&) = delete;
  ErrDetailsKept& operator=(const ErrDetailsKept&) = delete;
};

// True for the categories whose errors carry their own text.
bool ErrIsText(int32_t category);
// Raises a pair, with its text when the category carries one.
void ErrRaiseAs(int32_t category, int32_t code, const std::string& text, int32_t location);
// Raises the recorded warning as the pending error, or the fallback pair
// when no warning was recorded.
void ErrRaiseWarning(int32_t fallbackCategory, int32_t fallbackCode, int32_t location);

void ErrClear();
void ErrWarnClear();
bool ErrNone();
bool ErrWarnNone();
int32_t ErrCategory();
int32_t ErrCode();
int32_t ErrWarnCategory();
int32_t ErrWarnCode();
const std::string& ErrWarnTextStored();

// Message text of a pair; category 0 or code 0 gives "No errors.".
std::string ErrText(int32_t category, int32_t code);

// Name of the last file opened, created, deleted or renamed.
std::string& LastFileName();

// The raise lock: while set, raises are dropped (used while the trace log
// writes, and while a frame releases its resources).
bool ErrLocked();
void ErrSetLocked(bool locked);

// Sets the pending pair directly, without tracing or unwinding (the
// monitor's bookkeeping when frames close).
void ErrSetPrimary(int32_t category, int32_t code);
void ErrSetPrimaryText(const std::string& text);

// Resets the whole error state (library load).
void ErrInit();

}  // namespace zelo

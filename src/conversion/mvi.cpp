// Movie file interface: one handle for every file that holds more than one
// picture, or sound, dispatched by format id to the format modules.
//
// Each module is a QffMovieModule of its format's record (formats/format.h):
// its record, the tags of that record, and the routines it provides (null
// where it has none); the routines below never name a format.
#include <cstring>

#include "conversion/uni.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 52000;  // raise sites of this file: kLoc + n

using MviModule = QffMovieModule;

// The movie module of a format id, or null.
const MviModule* FindModule(int32_t id) {
  const QffFormat* f = FFFormat(id);
  return f != nullptr ? f->movie : nullptr;
}

// The open record of the handle, or nullptr for a closed handle.
void* Record(const MviModule* m, Qmvi* mvi) { return m == nullptr ? nullptr : *m->slot(mvi); }

// Allocates the zero-filled record of the module in its mf field.
void* NewRecord(const MviModule& m, Qmvi* mvi, const char* tag, int32_t location) {
  void** slot = m.slot(mvi);
  _memalloc_(slot, m.recordSize, location, MEM_BLOCK, tag);
  std::memset(*slot, 0, size_t(m.recordSize));
  return *slot;
}

}  // namespace

void MviOpen(Qmvi* mvi, const std::string& name, int32_t id) {
  Routine("ConForm.MviOpen", [&] {
    CheckPtr(mvi);
    *mvi = Qmvi{};
    if (id == UNDEF) id = FFGetID(name, FF_TABLE_READ);
    const MviModule* m = FindModule(id);
    if (m == nullptr || m->open == nullptr) return ErrRaise(ERR_MVI, errc::mvi::kInvalidFormat, kLoc + 1);
    mvi->id = id;
    void* rec = NewRecord(*m, mvi, m->openTag, kLoc + 2);
    // On failure the frame releases the record and clears the mf field.
    MonSetCleanup([mvi] { *mvi = Qmvi{}; });
    m->open(rec, name);
    MonSetCleanup(nullptr);
    m->views(mvi, rec);
    ErrRaise(ERR_MVI, 0, kLoc + 3);
  });
}

void MviImgLoad(Qmvi* mvi, Qimg* img, int32_t frame, int32_t flags) {
  Routine("ConForm.MviImgLoad", [&] {
    CheckPtr(mvi);
    if (MviWriting(*mvi)) return;
    const MviModule* m = FindModule(mvi->id);
    void* rec = Record(m, mvi);
    // A sound file has no pictures to run out of: its loads do nothing.
    if (rec == nullptr || m->imgLoad == nullptr) return;
    if (MviFrameCount(*mvi) < frame) return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 10);
    m->imgLoad(rec, img, frame, flags);
    ErrRaise(ERR_MVI, 0, kLoc + 11);
  });
}

double MviFrameSeconds(Qmvi* mvi, int32_t frame) {
  PathScope path("ConForm.MviFrameSeconds");
  CheckPtr(mvi);
  const MviModule* m = FindModule(mvi->id);
  void* rec = Record(m, mvi);
  if (rec == nullptr || m->frameSeconds == nullptr || MviWriting(*mvi)) return 0;
  return m->frameSeconds(rec, frame);
}

void MviSndLoad(Qmvi* mvi, Qsnd* snd, int32_t position, int32_t flags, int32_t count) {
  PathScope path("ConForm.MviSndLoad");
  CheckPtr(mvi);
  CheckPtr(snd);
  const MviModule* m = FindModule(mvi->id);
  void* rec = Record(m, mvi);
  if (rec != nullptr && m->sndLoad != nullptr && !MviWriting(*mvi))
    m->sndLoad(rec, snd, position, flags, count);
  else
    snd->samples = 0;
}

void MviCreate(Qmvi* mvi, const std::string& name, double frameRate, int32_t interleave,
               int32_t expectedFrames) {
  Routine("ConForm.MviCreate", [&] {
    CheckPtr(mvi);
    *mvi = Qmvi{};
    const int32_t id = FFGetID(name, FF_TABLE_WRITE);
    const MviModule* m = FindModule(id);
    if (m == nullptr || m->create == nullptr) return ErrRaise(ERR_MVI, errc::mvi::kInvalidFormat, kLoc + 20);
    mvi->id = id;
    void* rec = NewRecord(*m, mvi, m->createTag, kLoc + 21);
    MonSetCleanup([mvi] { *mvi = Qmvi{}; });
    m->create(rec, name, frameRate, interleave, expectedFrames);
    MonSetCleanup(nullptr);
    m->views(mvi, rec);
    ErrRaise(ERR_MVI, 0, kLoc + 22);
  });
}

void MviSetAviCustomInfo(Qmvi* mvi, const std::string& key, const std::string& text) {
  Routine("ConForm.MviSetAviCustomInfo", [&] {
    CheckPtr(mvi);
    const MviModule* m = FindModule(mvi->id);
    void* rec = Record(m, mvi);
    if (rec != nullptr && m->customInfo != nullptr && MviWriting(*mvi)) m->customInfo(rec, key, text);
    ErrRaise(ERR_MVI, 0, kLoc + 30);
  });
}

void MviImgSave(Qmvi* mvi, Qimg* img) {
  PathScope path("ConForm.MviImgSave");
  CheckPtr(mvi);
  if (!MviWriting(*mvi)) return ErrRaise(ERR_MVI, errc::mvi::kCannotWrite, kLoc + 40);
  const MviModule* m = FindModule(mvi->id);
  void* rec = Record(m, mvi);
  if (m == nullptr || m->imgSaveRefused) return ErrRaise(ERR_MVI, errc::mvi::kInvalidFormat, kLoc + 41);
  if (rec != nullptr && m->imgSave != nullptr) m->imgSave(rec, img);
}

void MviSndSave(Qmvi* mvi, Qsnd* snd) {
  PathScope path("ConForm.MviSndSave");
  CheckPtr(mvi);
  const MviModule* m = FindModule(mvi->id);
  void* rec = Record(m, mvi);
  if (rec != nullptr && m->sndSave != nullptr) m->sndSave(rec, snd);
}

void MviClose(Qmvi* mvi) {
  PathScope path("ConForm.MviClose");
  CheckPtr(mvi);
  const MviModule* m = FindModule(mvi->id);
  void* rec = Record(m, mvi);
  // The record is freed and the handle zeroed even when the module's close
  // fails: its error goes on to the caller, nothing stays behind.
  struct Release {
    Qmvi* mvi;
    const MviModule* m;
    ~Release() {
      if (m != nullptr) MemFree(m->slot(mvi));
      *mvi = Qmvi{};
    }
  } release{mvi, m};
  if (rec != nullptr && m->close != nullptr) m->close(rec);
}

}  // namespace zelo

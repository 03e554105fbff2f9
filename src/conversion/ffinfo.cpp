// File information: one information routine per readable format, reached by
// format id.
#include "conversion/conform.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 51000;  // raise sites of this file: kLoc + n

using FFInfoProc = void (*)(const std::string& name, QffInfo* info);

// The information routine of a format id, or null.
FFInfoProc InfoRoutine(int32_t id) {
  const QffFormat* f = FFFormat(id);
  return f != nullptr ? f->info : nullptr;
}

}  // namespace

void FFInfo(const std::string& name, int32_t id, QffInfo* info) {
  Routine("ConForm.FFInfo", [&] {
    CheckPtr(info);
    *info = QffInfo{};
    // The content claims of FFGetID read the file: only when no id is given.
    if (id == UNDEF) id = FFGetID(name, FF_TABLE_READ);
    // The id and the description stand even when no routine can read the file.
    info->id = id;
    info->description = FFDescription(id);
    FFInfoProc routine = InfoRoutine(id);
    if (routine == nullptr) return ErrRaise(ERR_FF, errc::mvi::kCannotWrite, kLoc + 1);
    routine(name, info);
    info->id = id;
    info->description = FFDescription(id);
    if (info->media.videoName.empty()) info->media.videoName = "Uncompressed, full frames";
    if (info->media.audioName.empty()) info->media.audioName = "PCM, uncompressed";
    ErrRaise(ERR_FF, 0, kLoc + 2);
  });
}

}  // namespace zelo

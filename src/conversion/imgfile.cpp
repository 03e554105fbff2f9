// Image file dispatch: the one way still-image files are loaded and saved,
// by format id or, for UNDEF, by the file name's extension.
#include "conversion/conform.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 51100;  // raise sites of this file: kLoc + n

using ImgFileProc = void (*)(const std::string& name, Qimg* img);

// The still-picture reader or writer of a format id, or null.
ImgFileProc Reader(int32_t id) {
  const QffFormat* f = FFFormat(id);
  return f != nullptr ? f->load : nullptr;
}
ImgFileProc Writer(int32_t id) {
  const QffFormat* f = FFFormat(id);
  return f != nullptr ? f->save : nullptr;
}

}  // namespace

void ImgLoad(const std::string& name, Qimg* img, int32_t id) {
  PathScope path("ConForm.ImgLoad");
  if (id == UNDEF) id = FFGetID(name, FF_TABLE_READ);
  ImgFileProc reader = Reader(id);
  if (reader == nullptr) return ErrRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 1);
  reader(name, img);
}

void ImgSave(const std::string& name, Qimg* img, int32_t id) {
  PathScope path("ConForm.ImgSave");
  ErrClear();
  if (!ImgHasPixels(img)) return ErrRaise(ERR_IMG, errc::img::kDataCorrupted, kLoc + 2);
  if (id == UNDEF) id = FFGetID(name, FF_TABLE_WRITE);
  ImgFileProc writer = Writer(id);
  if (writer == nullptr) return ErrRaise(ERR_IMG, errc::img::kInvalidFormat, kLoc + 3);
  writer(name, img);
}

}  // namespace zelo

// The output format's save settings: choosing the format, the per-format
// setters and the preparation of the in-effect values for a run.
#include "conversion/ffsave.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo {

namespace {
// The options of the settings' format, or null when it has none.
const QffOptions* Options(const QffSave* s) {
  const QffFormat* f = FFFormat(CheckPtr(s)->id);
  return f != nullptr ? f->options : nullptr;
}
}  // namespace

void SetFormat(QffSave* s, int32_t id) {
  CheckPtr(s);
  s->id = id;
  const QffFormat* f = FFFormat(id);
  s->hasSettings = f != nullptr && f->options != nullptr && !f->options->hidden ? kTrue : kFalse;
}

void FFSaveSetCodec(QffSave* s, int32_t value) {
  PathScope path("ConForm.FFSaveSetCodec");
  if (const QffOptions* o = Options(s); o != nullptr && o->setCodec != nullptr) o->setCodec(s, value);
}

void FFSaveSetQuality(QffSave* s, int32_t value) {
  PathScope path("ConForm.FFSaveSetQuality");
  if (const QffOptions* o = Options(s); o != nullptr && o->setQuality != nullptr) o->setQuality(s, value);
}

void FFSaveSetKeyFrameRate(QffSave* s, int32_t value) {
  PathScope path("ConForm.FFSaveSetKeyFrameRate");
  if (const QffOptions* o = Options(s); o != nullptr && o->setKeyFrameRate != nullptr) o->setKeyFrameRate(s, value);
}

void FFSaveSetDataRate(QffSave* s, int32_t value) {
  PathScope path("ConForm.FFSaveSetDataRate");
  if (const QffOptions* o = Options(s); o != nullptr && o->setDataRate != nullptr) o->setDataRate(s, value);
}

int32_t FFSavePrepare(QffSave* s, int32_t width, int32_t height, int32_t depth) {
  PathScope path("ConForm.FFSavePrepare");
  const int32_t stored = FFStoreDepth(CheckPtr(s)->id, depth);
  const QffOptions* o = Options(s);
  return o != nullptr && o->prepare != nullptr ? o->prepare(s, width, height, depth, stored) : stored;
}

}  // namespace zelo

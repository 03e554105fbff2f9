/*
 * Loads the first picture of a named file for the option dialogs, and passes the compatible-size
 * and codec-text requests through to the conversion layer. While the file is open, the frame's
 * clean-up closes it before running the caller's own.
 */
#include "api/dialog_services.h"

#include "conversion/conform.h"
#include "conversion/uni.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"

namespace zelo::api {

namespace {
constexpr int32_t kLoc = 7200;  // the settings dialog's raise sites
}  // namespace

void LoadFirstPicture(const std::string& name, Qimg* pic, const std::function<void()>& cleanup) {
  QUni uni;
  MonSetCleanup([&uni, cleanup] {
    UniClose(&uni);
    if (cleanup) cleanup();
  });
  QUniInfo info;
  if (!UniInfo(name, &info, 1, false)) {
    if (ErrNone()) ErrRaiseMsg(ERR_TEXT, "Cannot read " + name, kLoc + 2);
    MonFail();
  }
  UniOpen(&uni, &info);
  UniImgLoad(&uni, pic, 1, 2);
  UniClose(&uni);
  // The file is already closed here, so the frame's clean-up goes back to the caller's routine
  // alone.
  MonSetCleanup(cleanup);
}

void CompatibleSize(int32_t& width, int32_t& height) { MakeCompatibleRes(width, height); }

std::string SaveCodecName(const QffSave& settings, const std::string& fileName) {
  std::string text;
  FFSaveCodecName(settings, fileName, text);
  return text;
}

}  // namespace zelo::api

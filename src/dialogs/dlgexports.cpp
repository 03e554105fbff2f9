// The dialog exports: the output settings dialog and the codec options
// dialog of a format.
#include "api/frame.h"
#include "api/handles.h"
#include "api/zeloapi.h"
#include "api/zelorec.h"
#include "dialogs/forms.h"
#include "dialogs/ffdlg.h"
#include "foundation/basic.h"
#include "foundation/errors.h"

using namespace zelo;

extern "C" {

ZELO_API ZeloBool ZELO_CALL ZeloCodecDlg(ZeloRec* rec, int32_t format, int32_t width, int32_t height,
                                         int32_t depth) {
  return api::Framed("zelomain.ZeloCodecDlg", ZeloBool(ZELO_FALSE), [&]() -> ZeloBool {
    api::TraceCall([&] {
      return "ZeloCodecDlg: fmt=" + StrInt(format) + ", " + StrInt(width) + "x" + StrInt(height) +
             "x" + StrInt(depth);
    });
    api::CheckRec(rec);
    // What an earlier call left pending is not this dialog's outcome.
    ErrRaise(ERR_GEN, 0, 6201);
    SetFormat(&rec->CodecSettings, format);
    const QffSave& s = rec->CodecSettings;
    // Without a display nothing is shown and nothing waits.
    if (s.hasSettings && FFSaveHasDlg(s.id) && !DialogDisplayReady()) return ZELO_FALSE;
    InstallAviDialog();
    return FFSaveDlg(&rec->CodecSettings, width, height, depth) ? ZELO_TRUE : ZELO_FALSE;
  });
}

ZELO_API ZeloBool ZELO_CALL ZeloOutputDlg(ZeloRec* rec, ZeloList* list, const char* caption,
                                          ZeloBool editable) {
  return api::Framed("zelomain.ZeloOutputDlg", ZeloBool(ZELO_FALSE), [&]() -> ZeloBool {
    api::CheckRec(rec);
    if (list != nullptr) api::CheckList(list);
    ErrRaise(ERR_GEN, 0, 6202);
    if (!DialogDisplayReady()) return ZELO_FALSE;
    InstallAviDialog();
    return DlgSettings(rec, api::ZeloListNames(list), caption ? caption : "", editable)
               ? ZELO_TRUE
               : ZELO_FALSE;
  });
}

}  // extern "C"

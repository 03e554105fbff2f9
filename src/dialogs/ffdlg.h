// Format option dialogs: one routine per writable format with options fills
// a generic dialog's record, runs it and writes the result back; FFSaveDlg
// picks the routine by format id. The generic dialogs are reached through a
// runner table so the routines' rules can be checked without a display.
#pragma once

#include <cstdint>

#include "api/zelorec.h"  // QffSave: the save settings a record holds
#include "dialogs/dlgdata.h"
#include "foundation/types.h"

namespace zelo {

struct DialogRunners {
  BOOL (*choose)(QDlgChooseData& data);
  BOOL (*one)(QDlgData& data);
  BOOL (*jex)(QDlgJEXData& data);
  BOOL (*mpg)(QDlgMPGData& data);
};
// The runners in use (the FLTK forms unless replaced); returns the old ones.
DialogRunners SetDialogRunners(const DialogRunners& runners);
const DialogRunners& CurrentDialogRunners();

BOOL FFDlgTGA(int32_t& compression);
BOOL FFDlgTIFF(int32_t& compression);
BOOL FFDlgSGI(int32_t& compression);
BOOL FFDlgRAS(int32_t& compression);
BOOL FFDlgPNM(int32_t& encoding);
BOOL FFDlgJPEG(int32_t& quality);
BOOL FFDlgPNG(int32_t& level);
BOOL FFDlgJEX(int32_t& codec, int32_t& keyFrames);
BOOL FFDlgMPEG(int32_t& format, int32_t& bitRate);

// Shows the option dialog of the settings' format on its field(s); true
// without a dialog for formats that have no options. AVI runs the
// compressor choice for pictures of the given size and depth.
BOOL FFSaveDlg(QffSave* settings, int32_t width, int32_t height, int32_t depth);
// True when FFSaveDlg has a dialog for the format id.
bool FFSaveHasDlg(int32_t id);

}  // namespace zelo

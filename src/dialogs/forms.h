// Unit DlgViews: the FLTK forms of the option dialogs. Each runs modally on
// the caller's thread over its model; without a display they raise a text
// error and return false at once. Their parts: form_kit (bases, controls),
// option_forms, avi_forms, settings_form.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dialogs/dlgdata.h"
#include "foundation/types.h"

struct ZeloRec;
class Fl_Widget;
class Fl_Double_Window;

namespace zelo {

BOOL DlgChoose(QDlgChooseData& data);
BOOL DlgOne(QDlgData& data);
BOOL DlgJEX(QDlgJEXData& data);
BOOL DlgMPG(QDlgMPGData& data);
BOOL DlgAVI(int32_t width, int32_t height, int32_t depth);
BOOL DlgSettings(ZeloRec* rec, const std::vector<std::string>& files, const std::string& caption,
                 BOOL editable);

// True when a dialog can be shown; otherwise raises a text error saying why
// (and the trace log has it).
bool DialogDisplayReady();

// A shown form: its window and its controls by name (btnOK, lstCodecs ...).
struct DialogForm {
  std::string className;  // TfrmSet, TfrmDlgAVI ...
  Fl_Double_Window* window = nullptr;
  std::map<std::string, Fl_Widget*> controls;
  Fl_Widget* Control(const std::string& name) const;
};
// Called once each form is on the screen (tests drive the forms from it).
using DialogShownHook = std::function<void(DialogForm& form)>;
void SetDialogShownHook(DialogShownHook hook);

// Text of the caller's title for message boxes.
std::string _GetAppTitle();
// A Yes/No question; def 1 makes Yes the default. 'Y' or 'N'.
char YesNo(const std::string& message, int32_t def);
// Replaces how YesNo asks (tests); an empty function restores the box.
void SetYesNoHandler(std::function<char(const std::string&, int32_t)> handler);

// An AVI compressor's own options (the encoder's private options) as a form;
// true when confirmed and the compressor takes them (then in `options`).
BOOL DlgCodecOptions(uint32_t fcc, std::string& options);
// Hooks the compression dialog into the AVI module, and the about and
// configuration boxes into the compressors.
void InstallAviDialog();

}  // namespace zelo

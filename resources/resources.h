// The program's resources: the four dialog templates and the icon.
//
// The instance handle of the program names this module, so that
//   ui::dialog_box(&resources::travkit_module, "TRAVKIT1DLG", owner, proc)
// finds its template.  The templates carry no texts: every caption and
// control text is set at run time from the text catalogue.
#pragma once

#include <array>
#include <string_view>

#include "ui/dialog.h"

namespace resources {

extern const ui::Module travkit_module;  // module name "TRAVKITW"

extern const ui::DialogTemplate kSetupDialog;     // TRAVKIT1DLG
extern const ui::DialogTemplate kProgressDialog;  // TRAVKIT2DLG
extern const ui::DialogTemplate kFinalDialog;     // TRAVKIT3DLG
extern const ui::DialogTemplate kHelpDialog;      // TRAVKITHLPDLG

// TRAVKIT_ICON: a 16 x 16 picture, one character a pixel ('#' ink, '.'
// paper), row by row from the top.
extern const std::array<std::string_view, 16> kTravkitIcon;

}  // namespace resources

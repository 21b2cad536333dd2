// Whether the terminal can show the dialogs at all.  Internal to
// ui/ (the terminal front end).
#pragma once

#include <string>

namespace ui {

// Why the terminal of standard output cannot show the dialogs ("" when it
// can): TERM is not set or not known, or the terminal cannot place the
// cursor (TERM=dumb, a printing terminal).  Looks at the terminal
// description only; writes nothing to the terminal.
std::string terminal_unfit_reason();

}  // namespace ui

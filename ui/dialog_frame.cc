// The shaded frame control of the dialogs' look: a raised or grooved panel
// behind other controls.  It keeps a text (never shown) and takes no input.
#include "ui/dialog_internal.h"

namespace ui {

LRESULT frame_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return static_proc(w, msg, wp, lp);
}

}  // namespace ui

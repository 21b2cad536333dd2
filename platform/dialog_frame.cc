// The shaded frame control of the dialogs' look: a raised or grooved panel
// behind other controls.  It keeps a text (never shown) and takes no input.
#include "platform/dialog_internal.h"

namespace platform {

LRESULT frame_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  bool handled = false;
  const LRESULT r = control_text_message(w, msg, wp, lp, &handled);
  return handled ? r : 0;
}

}  // namespace platform

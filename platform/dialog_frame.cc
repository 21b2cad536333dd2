// The shaded frame control of the dialogs' look: a raised or grooved panel
// behind other controls.  It keeps a text (never shown) and takes no input.
#include "platform/dialog_internal.h"

namespace platform {

LRESULT frame_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return static_proc(w, msg, wp, lp);
}

}  // namespace platform

// Push buttons and default push buttons.  A press (Space on the button,
// Enter through the dialog manager, BM_CLICK, a script's click) sends
// WM_COMMAND with BN_CLICKED to the dialog.
#include "ui/dialog_internal.h"

namespace ui {

void press_button(HWND button) {
  if (!really_visible(button) || !really_enabled(button)) return;
  notify_parent(button, BN_CLICKED);
}

LRESULT button_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  bool handled = false;
  const LRESULT r = control_text_message(w, msg, wp, lp, &handled);
  if (handled) return r;
  switch (msg) {
    case BM_CLICK:
      press_button(w);
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_SPACE) press_button(w);
      return 0;
    default:
      return 0;
  }
}

}  // namespace ui

// Static text controls (left-aligned or centred): a text and nothing else.
#include "ui/dialog_internal.h"

namespace ui {

LRESULT static_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  bool handled = false;
  const LRESULT r = control_text_message(w, msg, wp, lp, &handled);
  return handled ? r : 0;
}

}  // namespace ui

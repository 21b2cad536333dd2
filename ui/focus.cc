// Keyboard focus of the window table: one window of the process has it.  A
// dialog remembers which of its controls had it last, so that the focus can
// go back there when the dialog becomes active again.
#include "ui/dialog_internal.h"

namespace ui {
namespace {
HWND g_focus = 0;
}  // namespace

HWND set_focus_raw(HWND window) {
  const HWND previous = is_window(g_focus) ? g_focus : 0;
  if (previous == window) return previous;
  g_focus = window;
  if (previous) send_message(previous, WM_KILLFOCUS, window, 0);
  if (window && is_window(window)) {
    if (const HWND dlg = dialog_of(window); dlg && dlg != window) window_ref(dlg).focus = window;
    send_message(window, WM_SETFOCUS, previous, 0);
  }
  return previous;
}

HWND get_focus() {
  if (!is_window(g_focus)) g_focus = 0;
  return g_focus;
}

HWND set_focus(HWND window) {
  if (window && !is_window(window)) return 0;
  return set_focus_raw(window);
}

}  // namespace ui

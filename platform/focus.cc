// Keyboard focus while no window layer tracks it: one remembered handle.
// The dialog layer replaces this file with the focus of its window table.
#include "platform/msgbox.h"

namespace platform {
namespace {
HWND g_focus = 0;
}  // namespace

HWND get_focus() {
  return g_focus;
}

HWND set_focus(HWND window) {
  const HWND previous = g_focus;
  g_focus = window;
  return previous;
}

}  // namespace platform

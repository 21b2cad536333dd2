// Windows, messages and the virtual screen.
//
// The program is written against a small window system in the manner of the
// one it was designed for: windows are named by handles, everything happens
// through messages sent or posted to window procedures, and positions are in
// pixels of a virtual screen (the --screen size, or the terminal's size at 8
// pixels a column and 16 a row).  This header holds the shared types and
// constants, the window class and window table, and the rectangle calls.
// Dialogs are in ui/dialog.h, the message queue and its loops in
// ui/message.h.
//
// A window procedure:
//   LRESULT MAINWNDPROC(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
//     if (msg == WM_DESTROY) { post_quit_message(0); return 0; }
//     return def_window_proc(w, msg, wp, lp);
//   }
// WM_COMMAND carries the control id in the low word of the word parameter,
// the notification code in its high word and the control's handle in the
// long parameter (LOWORD(wp), HIWORD(wp), (HWND)lp).
#pragma once

#include <cstdint>
#include <span>

#include "ui/msgbox.h"

namespace ui {

// --- Types ---------------------------------------------------------------

using UINT = unsigned;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct Module;                    // a program's resources (ui/dialog.h)
using HINSTANCE = const Module*;  // the instance handle names its resources

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);  // dialog procedures and hooks

struct POINT {
  int x;
  int y;
};
struct RECT {
  int left;
  int top;
  int right;
  int bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

constexpr uint16_t LOWORD(uintptr_t v) {
  return static_cast<uint16_t>(v & 0xFFFF);
}
constexpr uint16_t HIWORD(uintptr_t v) {
  return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) {
  return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
// A control id as the low word of WM_COMMAND gives it (-1 comes back as -1).
constexpr int command_id(WPARAM wp) {
  return static_cast<int16_t>(LOWORD(wp));
}
constexpr int command_notify(WPARAM wp) {
  return HIWORD(wp);
}

// --- Messages ------------------------------------------------------------

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;

// Keys (the word parameter of WM_KEYDOWN).  The long parameter carries the
// character the key makes (Windows-1252, 0 for none) in its low byte and the
// modifiers below from bit 24.
constexpr unsigned VK_BACK = 0x08;
constexpr unsigned VK_TAB = 0x09;
constexpr unsigned VK_RETURN = 0x0D;
constexpr unsigned VK_ESCAPE = 0x1B;
constexpr unsigned VK_SPACE = 0x20;
constexpr unsigned VK_PRIOR = 0x21;
constexpr unsigned VK_NEXT = 0x22;
constexpr unsigned VK_END = 0x23;
constexpr unsigned VK_HOME = 0x24;
constexpr unsigned VK_LEFT = 0x25;
constexpr unsigned VK_UP = 0x26;
constexpr unsigned VK_RIGHT = 0x27;
constexpr unsigned VK_DOWN = 0x28;
constexpr unsigned VK_DELETE = 0x2E;
constexpr unsigned VK_F1 = 0x70;
constexpr unsigned VK_F4 = 0x73;
constexpr unsigned KEYMOD_SHIFT = 1;
constexpr unsigned KEYMOD_ALT = 2;
constexpr unsigned KEYMOD_CTRL = 4;
constexpr LPARAM key_lparam(unsigned ch, unsigned mods) {
  return static_cast<LPARAM>((ch & 0xFF) | (mods << 24));
}
constexpr unsigned key_char(LPARAM lp) {
  return static_cast<unsigned>(lp) & 0xFF;
}
constexpr unsigned key_mods(LPARAM lp) {
  return (static_cast<unsigned>(lp) >> 24) & 0xFF;
}

// --- Styles --------------------------------------------------------------

constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

constexpr uint32_t DS_MODALFRAME = 0x0080;

constexpr uint32_t SS_LEFT = 0x0000;
constexpr uint32_t SS_CENTER = 0x0001;
constexpr uint32_t SS_TYPEMASK = 0x000F;

constexpr uint32_t ES_LEFT = 0x0000;
constexpr uint32_t ES_UPPERCASE = 0x0008;
constexpr uint32_t ES_LOWERCASE = 0x0010;
constexpr uint32_t ES_AUTOHSCROLL = 0x0080;

constexpr uint32_t BS_PUSHBUTTON = 0x0000;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;
constexpr uint32_t BS_TYPEMASK = 0x000F;

constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
constexpr uint32_t CBS_SORT = 0x0100;

constexpr uint32_t LBS_NOTIFY = 0x0001;
constexpr uint32_t LBS_SORT = 0x0002;

// The shaded frame control of the dialogs' look ("BorShade").
constexpr uint32_t SHADE_GROUP = 0x0001;

// --- Classes and windows -------------------------------------------------

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  uintptr_t hIcon;
  uintptr_t hCursor;
  uintptr_t hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

// Registers a window class for this process.  Returns its atom, or 0 when
// the class is registered already (or the request is unusable).
ATOM register_class(const WNDCLASS* wc);
bool is_class_registered(const char* class_name);

// Stand-ins for the stock objects a class names; any value is accepted.
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uintptr_t GRAY_BRUSH = 2;
uintptr_t load_icon(HINSTANCE instance, const char* name);    // 0 when the module has none
uintptr_t load_cursor(HINSTANCE instance, uintptr_t cursor);  // the cursor's number
uintptr_t get_stock_object(int object);

// Creates a window of a registered class (or of a control class:
// "static", "edit", "button", "combobox", "listbox", "BorShade"); WM_CREATE
// is sent to its procedure.  Positions of top-level windows are screen
// pixels, of child windows pixels of the parent's client area.  Returns 0
// when the class is unknown.
HWND create_window(const char* class_name, const char* title, uint32_t style, int x, int y,
                   int width, int height, HWND parent, uintptr_t menu, HINSTANCE instance,
                   void* param);

// Destroys the window, its children and the windows it owns, sending each
// WM_DESTROY.  A modeless dialog's end is written to the transcript.
BOOL destroy_window(HWND window);
bool is_window(HWND window);

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
// Returns whether the window was visible before.
BOOL show_window(HWND window, int command);
BOOL update_window(HWND window);  // the front end redraws when it next waits
bool is_window_visible(HWND window);
// Returns whether the window was disabled before.
BOOL enable_window(HWND window, bool enable);
bool is_window_enabled(HWND window);

BOOL set_window_text(HWND window, const char* text);
int get_window_text(HWND window, char* buffer, int size);  // characters copied
int get_window_text_length(HWND window);

HWND get_parent(HWND window);  // the parent of a child, the owner of a popup
int get_dlg_ctrl_id(HWND window);
uint32_t get_window_style(HWND window);
// The children of a window, in creation (tab) order.
int get_child_windows(HWND parent, HWND* out, int max);

LRESULT def_window_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp);

// --- Rectangles and the screen -------------------------------------------

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
int get_system_metrics(int index);

// The height of a caption row, in pixels.
constexpr int kCaptionHeight = 16;

BOOL get_window_rect(HWND window, RECT* rect);  // screen pixels
BOOL get_client_rect(HWND window, RECT* rect);  // 0,0 to the client size
BOOL client_to_screen(HWND window, POINT* point);
BOOL screen_to_client(HWND window, POINT* point);
// Moves a window: screen pixels for top-level windows, the parent's client
// pixels for children.
BOOL move_window(HWND window, int x, int y, int width, int height, bool repaint);

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
BOOL set_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height,
                    UINT flags);

}  // namespace ui

// Dialogs: templates in dialog units, dialog items, focus and tab order, the
// default button, modal and modeless dialogs.
//
// A dialog is built from a template of the program's resources (a Module,
// named by the instance handle) and run by a dialog procedure, which answers
// each message with TRUE when it handled it and FALSE to leave it to the
// dialog's own processing:
//
//   BOOL EXAMPLEDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
//     switch (msg) {
//       case WM_INITDIALOG:
//         set_dlg_item_text(dlg, 500, "Name:");
//         return TRUE;                  // TRUE: focus on the first tab stop
//       case WM_COMMAND:
//         if (command_id(wp) == IDOK) { end_dialog(dlg, 1); return TRUE; }
//         if (command_id(wp) == IDCANCEL) { end_dialog(dlg, 2); return TRUE; }
//         return FALSE;
//     }
//     return FALSE;
//   }
//
//   DLGPROC proc = make_proc_instance(EXAMPLEDLGPROC, instance);
//   int result = dialog_box(instance, "EXAMPLEDLG", owner, proc);   // modal
//   free_proc_instance(proc);
//
//   HWND progress = create_dialog(instance, "PROGRESSDLG", owner, proc);  // modeless
//   ... main loop: if (!is_dialog_message(progress, &msg)) { translate...; dispatch...; }
//   destroy_window(progress);
//
// One dialog unit is two pixels across and down; a dialog with a caption
// has a caption row of kCaptionHeight pixels above its client area.
#pragma once

#include <cstdint>
#include <span>

#include "ui/window.h"

namespace ui {

// --- Templates -----------------------------------------------------------

struct DialogItemTemplate {
  int id;                      // -1 for items the procedure never names
  const char* class_name;      // "static", "edit", "button", "combobox", "listbox", "BorShade"
  uint32_t style;              // WS_CHILD | WS_VISIBLE are implied
  int x, y, cx, cy;            // dialog units, relative to the client area
  const char* text = nullptr;  // the item's text in the template, if any
};

struct DialogTemplate {
  const char* name;        // "TRAVKIT1DLG"
  uint32_t style;          // WS_POPUP | WS_CAPTION | ...
  int x, y, cx, cy;        // dialog units
  const char* class_name;  // the dialog class ("bordlg"), or null for the standard one
  const char* caption;     // the template's own caption text (may be empty)
  std::span<const DialogItemTemplate> items;
};

// The resources of a program: what an instance handle names.
struct Module {
  const char* name;  // module name
  std::span<const DialogTemplate* const> dialogs;
  std::span<const char* const> icons;  // names of the icons it carries
};

// The template of that name in the module (the name compared without regard
// to case), or null.
const DialogTemplate* find_dialog_template(HINSTANCE instance, const char* name);

constexpr int kPixelsPerDialogUnit = 2;

// --- Running dialogs -----------------------------------------------------

// Makes the shaded dialog look and its frame control available (always
// there in this layer); returns 1.
int register_custom_controls();

// Procedure instances: the procedure itself in this layer.
DLGPROC make_proc_instance(DLGPROC proc, HINSTANCE instance);
void free_proc_instance(DLGPROC proc);

// Runs a modal dialog owned by `owner` (disabled while it runs) and returns
// the value given to end_dialog, or -1 when the template is not found.
// `param` reaches WM_INITDIALOG as its long parameter.
intptr_t dialog_box(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc,
                    LPARAM param = 0);
intptr_t dialog_box_indirect(const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                             LPARAM param = 0);

// Creates a modeless dialog; it is shown when its template says WS_VISIBLE.
// Returns 0 when the template is not found.
HWND create_dialog(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc,
                   LPARAM param = 0);
HWND create_dialog_indirect(const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param = 0);

// Ends a modal dialog with the result (its loop returns once the current
// message is handled).  A modeless dialog is hidden.
BOOL end_dialog(HWND dialog, intptr_t result);

// The dialog's template name, upper-cased ("" for other windows).
const char* get_dialog_name(HWND dialog);

// --- Dialog items --------------------------------------------------------

HWND get_dlg_item(HWND dialog, int id);
BOOL set_dlg_item_text(HWND dialog, int id, const char* text);
int get_dlg_item_text(HWND dialog, int id, char* buffer, int size);
LRESULT send_dlg_item_message(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp);
// The next (or previous) visible, enabled tab stop after `control`.
HWND get_next_dlg_tab_item(HWND dialog, HWND control, bool previous);
// The id of the button that F1 presses in every dialog that has one (0,
// the default: none).
void set_help_button(int id);

constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr int DC_HASDEFID = 0x534B;

// --- Control messages and notifications ---------------------------------

constexpr int BN_CLICKED = 0;
constexpr UINT BM_CLICK = 0x00F5;

constexpr int EN_CHANGE = 0x0300;
constexpr int EN_UPDATE = 0x0400;
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;  // wp start, lp end (-1: to the end)
constexpr UINT EM_LIMITTEXT = 0x00C5;

constexpr int CB_ERR = -1;
constexpr int CBN_SELCHANGE = 1;
constexpr int CBN_DBLCLK = 2;
constexpr int CBN_DROPDOWN = 7;
constexpr int CBN_CLOSEUP = 8;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;  // wp: index to search after (-1: from the start)
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;

constexpr int LB_ERR = -1;
constexpr int LBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_SELECTSTRING = 0x018C;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;

}  // namespace ui

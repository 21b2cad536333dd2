// Drop-down-list combo boxes: a closed field that shows the selected item
// and a list that opens below it.  Sorted boxes keep their items in the
// order of the upper-cased texts.  The window text is the selected item's.
//
// Keys, closed: Up, Down, Home, End, Page Up/Down and a letter change the
// selection (CBN_SELCHANGE); Alt-Down or F4 opens the list (CBN_DROPDOWN).
// Keys, open: the same movement keys; Enter, Esc, Alt-Up, F4 and losing the
// focus close it (CBN_CLOSEUP).
#include "ui/dialog_items.h"

namespace ui {
namespace {

constexpr int kPage = 5;

constexpr ItemMessage kComboMessages[] = {
    {CB_ADDSTRING, ItemOp::add},
    {CB_INSERTSTRING, ItemOp::insert},
    {CB_DELETESTRING, ItemOp::remove},
    {CB_RESETCONTENT, ItemOp::reset},
    {CB_GETCOUNT, ItemOp::count},
    {CB_GETCURSEL, ItemOp::get_cursel},
    {CB_SETCURSEL, ItemOp::set_cursel},
    {CB_GETLBTEXT, ItemOp::get_text},
    {CB_GETLBTEXTLEN, ItemOp::get_text_len},
    {CB_SELECTSTRING, ItemOp::select_string},
    {CB_FINDSTRING, ItemOp::find_string},
    {CB_FINDSTRINGEXACT, ItemOp::find_exact},
};

void open_list(HWND handle, bool open) {
  Window& w = window_ref(handle);
  if (w.dropped == open) return;
  w.dropped = open;
  notify_parent(handle, open ? CBN_DROPDOWN : CBN_CLOSEUP);
}

void select_by_user(HWND handle, int index) {
  if (index < 0) return;
  window_ref(handle).cursel = index;
  notify_parent(handle, CBN_SELCHANGE);
}

}  // namespace

void combo_user_select(HWND combo, int index) {
  window_ref(combo).cursel = index;
  notify_parent(combo, CBN_SELCHANGE);
  if (!is_window(combo)) return;
  window_ref(combo).dropped = false;  // a list opened before closes with the choice
  notify_parent(combo, CBN_CLOSEUP);
}

LRESULT combo_proc(HWND handle, UINT msg, WPARAM wp, LPARAM lp) {
  Window& w = window_ref(handle);
  if (LRESULT r = 0;
      item_message(handle, kComboMessages, msg, wp, lp, (w.style & CBS_SORT) != 0, &r)) {
    return r;
  }
  switch (msg) {
    case WM_GETTEXT:
      return copy_out(w.cursel >= 0 ? w.items[w.cursel] : std::string(),
                      reinterpret_cast<char*>(lp), static_cast<int>(wp));
    case WM_GETTEXTLENGTH:
      return w.cursel >= 0 ? static_cast<LRESULT>(w.items[w.cursel].size()) : 0;
    case WM_SETTEXT:
      return FALSE;  // a drop-down list has no text of its own
    case CB_SHOWDROPDOWN:
      open_list(handle, wp != 0);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return w.dropped;
    case WM_KILLFOCUS:
      open_list(handle, false);
      return 0;
    case WM_KEYDOWN: {
      const bool alt = (key_mods(lp) & KEYMOD_ALT) != 0;
      if (wp == VK_F4 || (alt && (wp == VK_DOWN || wp == VK_UP))) {
        open_list(handle, !w.dropped);
        return 0;
      }
      if (w.dropped && (wp == VK_RETURN || wp == VK_ESCAPE)) {
        open_list(handle, false);
        return 0;
      }
      select_by_user(handle, moved_selection(w, static_cast<unsigned>(wp), kPage));
      return 0;
    }
    case WM_CHAR:
      select_by_user(handle, letter_selection(w, static_cast<unsigned>(wp) & 0xFF));
      return 0;
    default:
      return 0;
  }
}

}  // namespace ui

// List boxes: a scrolling list with one selected item.  Sorted boxes keep
// their items in the order of the upper-cased texts.  Up, Down, Home, End,
// Page Up/Down and a letter move the selection and, with the notify style,
// send LBN_SELCHANGE; a double-click (a script's dblclick) sends LBN_DBLCLK.
#include "ui/dialog_items.h"

namespace ui {
namespace {

constexpr ItemMessage kListMessages[] = {
    {LB_ADDSTRING, ItemOp::add},           {LB_INSERTSTRING, ItemOp::insert},
    {LB_DELETESTRING, ItemOp::remove},     {LB_RESETCONTENT, ItemOp::reset},
    {LB_GETCOUNT, ItemOp::count},          {LB_GETCURSEL, ItemOp::get_cursel},
    {LB_SETCURSEL, ItemOp::set_cursel},    {LB_GETTEXT, ItemOp::get_text},
    {LB_GETTEXTLEN, ItemOp::get_text_len}, {LB_SELECTSTRING, ItemOp::select_string},
    {LB_FINDSTRING, ItemOp::find_string},  {LB_FINDSTRINGEXACT, ItemOp::find_exact},
};

// Items in view, for the page keys: the box's height in rows.
int page_of(const Window& w) {
  return w.h / 16 > 1 ? w.h / 16 : 1;
}

void select_by_user(HWND handle, int index) {
  if (index < 0) return;
  Window& w = window_ref(handle);
  w.cursel = index;
  if (w.style & LBS_NOTIFY) notify_parent(handle, LBN_SELCHANGE);
}

}  // namespace

void list_user_select(HWND list, int index) {
  window_ref(list).cursel = -1;
  select_by_user(list, index);
}

LRESULT list_proc(HWND handle, UINT msg, WPARAM wp, LPARAM lp) {
  Window& w = window_ref(handle);
  if (LRESULT r = 0;
      item_message(handle, kListMessages, msg, wp, lp, (w.style & LBS_SORT) != 0, &r)) {
    return r;
  }
  switch (msg) {
    case WM_KEYDOWN:
      select_by_user(handle, moved_selection(w, static_cast<unsigned>(wp), page_of(w)));
      return 0;
    case WM_CHAR:
      select_by_user(handle, letter_selection(w, static_cast<unsigned>(wp) & 0xFF));
      return 0;
    default: {
      bool handled = false;
      const LRESULT r = control_text_message(handle, msg, wp, lp, &handled);
      return handled ? r : 0;
    }
  }
}

}  // namespace ui

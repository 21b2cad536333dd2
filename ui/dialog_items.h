// The item list that combo boxes and list boxes share.  Internal to
// ui/: each of the two controls maps its own messages onto ItemOp.
#pragma once

#include <span>

#include "ui/dialog_internal.h"

namespace ui {

enum class ItemOp {
  add,            // lp text; sorted lists insert by upper-cased text
  insert,         // wp index (-1: at the end), lp text
  remove,         // wp index
  reset,          //
  count,          //
  get_cursel,     //
  set_cursel,     // wp index (-1: none); no notification
  get_text,       // wp index, lp buffer (large enough: see get_text_len)
  get_text_len,   // wp index
  select_string,  // wp index to search after (-1: from the start), lp prefix
  find_string,    // as select_string, without selecting
  find_exact,     // whole text, without regard to case
};

LRESULT item_list_message(HWND handle, ItemOp op, WPARAM wp, LPARAM lp, bool sorted);

// A control's own message numbers for the item operations.
struct ItemMessage {
  UINT msg;
  ItemOp op;
};
// Answers the message into *result when the table maps it to an operation.
bool item_message(HWND handle, std::span<const ItemMessage> table, UINT msg, WPARAM wp, LPARAM lp,
                  bool sorted, LRESULT* result);

// The selection a movement key gives (page: items in view), or -1 when it
// does not change.
int moved_selection(const Window& w, unsigned vk, int page);
// The next item after the selection that begins with the letter, or -1.
int letter_selection(const Window& w, unsigned ch);

}  // namespace ui

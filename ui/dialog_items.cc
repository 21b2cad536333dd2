// The item list that combo boxes and list boxes share: the messages that
// add, find, select and read items, and the keys that move the selection.
#include "ui/dialog_items.h"

#include <algorithm>

namespace ui {

LRESULT item_list_message(HWND handle, ItemOp op, WPARAM wp, LPARAM lp, bool sorted) {
  Window& w = window_ref(handle);
  auto& items = w.items;
  const int n = static_cast<int>(items.size());
  const int index = static_cast<int>(static_cast<intptr_t>(wp));
  const char* text = reinterpret_cast<const char*>(lp);
  switch (op) {
    case ItemOp::add: {
      const std::string s = text ? text : "";
      const int at = sorted ? sorted_insert_index(items, s) : n;
      items.insert(items.begin() + at, s);
      if (w.cursel >= at) ++w.cursel;
      return at;
    }
    case ItemOp::insert: {
      const int at = (index < 0 || index > n) ? n : index;
      items.insert(items.begin() + at, text ? text : "");
      if (w.cursel >= at) ++w.cursel;
      return at;
    }
    case ItemOp::remove:
      if (index < 0 || index >= n) return -1;
      items.erase(items.begin() + index);
      if (w.cursel == index) {
        w.cursel = -1;
      } else if (w.cursel > index) {
        --w.cursel;
      }
      return n - 1;
    case ItemOp::reset:
      items.clear();
      w.cursel = -1;
      w.top = 0;
      return 0;
    case ItemOp::count:
      return n;
    case ItemOp::get_cursel:
      return w.cursel;
    case ItemOp::set_cursel:
      if (index < 0 || index >= n) {
        w.cursel = -1;
        return -1;
      }
      w.cursel = index;
      return index;
    case ItemOp::get_text:
      if (index < 0 || index >= n) return -1;
      return copy_out(items[index], reinterpret_cast<char*>(lp),
                      static_cast<int>(items[index].size()) + 1);
    case ItemOp::get_text_len:
      if (index < 0 || index >= n) return -1;
      return static_cast<LRESULT>(items[index].size());
    case ItemOp::select_string: {
      const int found = find_prefix(items, index + 1, text ? text : "");
      if (found >= 0) w.cursel = found;
      return found;
    }
    case ItemOp::find_string:
      return find_prefix(items, index + 1, text ? text : "");
    case ItemOp::find_exact:
      return find_exact(items, index + 1, text ? text : "", true);
  }
  return -1;
}

bool item_message(HWND handle, std::span<const ItemMessage> table, UINT msg, WPARAM wp, LPARAM lp,
                  bool sorted, LRESULT* result) {
  for (const ItemMessage& m : table) {
    if (m.msg != msg) continue;
    *result = item_list_message(handle, m.op, wp, lp, sorted);
    return true;
  }
  return false;
}

int moved_selection(const Window& w, unsigned vk, int page) {
  const int n = static_cast<int>(w.items.size());
  if (n == 0) return -1;
  const int cur = w.cursel;
  int next = cur;
  switch (vk) {
    case VK_UP:
      next = cur < 0 ? 0 : cur - 1;
      break;
    case VK_DOWN:
      next = cur < 0 ? 0 : cur + 1;
      break;
    case VK_HOME:
      next = 0;
      break;
    case VK_END:
      next = n - 1;
      break;
    case VK_PRIOR:
      next = cur < 0 ? 0 : cur - std::max(1, page);
      break;
    case VK_NEXT:
      next = cur < 0 ? 0 : cur + std::max(1, page);
      break;
    default:
      return -1;
  }
  next = std::clamp(next, 0, n - 1);
  return next == cur ? -1 : next;
}

int letter_selection(const Window& w, unsigned ch) {
  if (ch < 0x20 || w.items.empty()) return -1;
  const char prefix[2] = {static_cast<char>(ch), '\0'};
  const int found = find_prefix(w.items, w.cursel + 1, prefix);
  return found == w.cursel ? -1 : found;
}

}  // namespace ui

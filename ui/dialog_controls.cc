// What the control kinds share: Windows-1252 case mapping, the item lists of
// combo and list boxes (sorted insertion, search by prefix or whole text),
// text copies into callers' buffers, and notifications to the parent.
#include <algorithm>
#include <cstring>

#include "ui/dialog_internal.h"

namespace ui {
namespace {

unsigned char upper_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  switch (c) {
    case 0x9A:
      return 0x8A;
    case 0x9C:
      return 0x8C;
    case 0x9E:
      return 0x8E;
    case 0xFF:
      return 0x9F;
    default:
      return c;
  }
}

unsigned char lower_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  switch (c) {
    case 0x8A:
      return 0x9A;
    case 0x8C:
      return 0x9C;
    case 0x8E:
      return 0x9E;
    case 0x9F:
      return 0xFF;
    default:
      return c;
  }
}

}  // namespace

std::string upper_1252(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upper_char(static_cast<unsigned char>(c)));
  return out;
}

std::string lower_1252(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(lower_char(static_cast<unsigned char>(c)));
  return out;
}

int sorted_insert_index(const std::vector<std::string>& items, std::string_view text) {
  const std::string key = upper_1252(text);
  auto it = std::upper_bound(items.begin(), items.end(), key,
                             [](const std::string& k, const std::string& item) {
                               return k < upper_1252(item);  // std::string compares bytes unsigned
                             });
  return static_cast<int>(it - items.begin());
}

int find_prefix(const std::vector<std::string>& items, int from, std::string_view prefix) {
  const int n = static_cast<int>(items.size());
  if (n == 0) return -1;
  const std::string p = upper_1252(prefix);
  if (from < 0 || from >= n) from = 0;
  for (int k = 0; k < n; ++k) {
    const int i = (from + k) % n;
    if (upper_1252(items[i]).compare(0, p.size(), p) == 0) return i;
  }
  return -1;
}

int find_exact(const std::vector<std::string>& items, int from, std::string_view text,
               bool ignore_case) {
  const int n = static_cast<int>(items.size());
  if (n == 0) return -1;
  if (from < 0 || from >= n) from = 0;
  const std::string t = ignore_case ? upper_1252(text) : std::string(text);
  for (int k = 0; k < n; ++k) {
    const int i = (from + k) % n;
    if ((ignore_case ? upper_1252(items[i]) : items[i]) == t) return i;
  }
  return -1;
}

LRESULT copy_out(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<LRESULT>(n);
}

void notify_parent(HWND control, int code) {
  const Window* w = window_ptr(control);
  if (!w || !w->parent) return;
  send_message(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(w->id), code),
               static_cast<LPARAM>(control));
}

}  // namespace ui

namespace ui {

LRESULT control_text_message(HWND handle, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  Window& w = window_ref(handle);
  *handled = true;
  switch (msg) {
    case WM_SETTEXT:
      w.text = lp ? reinterpret_cast<const char*>(lp) : "";
      trace_item(handle);
      return TRUE;
    case WM_GETTEXT:
      return copy_out(w.text, reinterpret_cast<char*>(lp), static_cast<int>(wp));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w.text.size());
    default:
      *handled = false;
      return 0;
  }
}

}  // namespace ui

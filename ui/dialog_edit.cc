// Single-line edit controls, with the border and upper-case styles.
//
// The text has a selection (start and end; the caret is at the end).  A
// typed character replaces the selection; every change of the text, by the
// user or by WM_SETTEXT, sends EN_UPDATE and then EN_CHANGE to the dialog.
// A notification is never sent again while the dialog is still answering
// one for the same control, so that a procedure that sets the text in
// answer to EN_UPDATE does not recurse.
#include <algorithm>

#include "ui/dialog_internal.h"

namespace ui {
namespace {

std::string styled(const Window& w, std::string text) {
  if (w.style & ES_UPPERCASE) return upper_1252(text);
  if (w.style & ES_LOWERCASE) return lower_1252(text);
  return text;
}

void send_change(HWND handle) {
  Window* w = window_ptr(handle);
  if (!w || w->notifying) return;
  w->notifying = true;
  notify_parent(handle, EN_UPDATE);
  if (Window* again = window_ptr(handle)) {
    notify_parent(handle, EN_CHANGE);
    if ((again = window_ptr(handle))) again->notifying = false;
  }
}

size_t sel_low(const Window& w) {
  return std::min(w.sel_start, w.sel_end);
}
size_t sel_high(const Window& w) {
  return std::max(w.sel_start, w.sel_end);
}

void replace_selection(Window& w, const std::string& with) {
  const size_t lo = sel_low(w), hi = sel_high(w);
  std::string text = w.text.substr(0, lo) + with + w.text.substr(hi);
  if (text.size() > w.limit) return;
  w.text = std::move(text);
  w.sel_start = w.sel_end = lo + with.size();
}

// Key bindings: each moves the caret or edits around it.
struct EditKey {
  unsigned vk;
  bool edits;
  void (*action)(Window& w, bool extend);
};

void caret_to(Window& w, size_t pos, bool extend) {
  w.sel_end = std::min(pos, w.text.size());
  if (!extend) w.sel_start = w.sel_end;
}

constexpr EditKey kEditKeys[] = {
    {VK_LEFT, false,
     [](Window& w, bool extend) { caret_to(w, w.sel_end == 0 ? 0 : w.sel_end - 1, extend); }},
    {VK_RIGHT, false, [](Window& w, bool extend) { caret_to(w, w.sel_end + 1, extend); }},
    {VK_HOME, false, [](Window& w, bool extend) { caret_to(w, 0, extend); }},
    {VK_END, false, [](Window& w, bool extend) { caret_to(w, w.text.size(), extend); }},
    {VK_BACK, true,
     [](Window& w, bool) {
       if (w.sel_start == w.sel_end && w.sel_end > 0) --w.sel_start;
       replace_selection(w, "");
     }},
    {VK_DELETE, true,
     [](Window& w, bool) {
       if (w.sel_start == w.sel_end && w.sel_end < w.text.size()) ++w.sel_end;
       replace_selection(w, "");
     }},
};

}  // namespace

void edit_replace_text(HWND edit, const std::string& text) {
  Window& w = window_ref(edit);
  w.text = styled(w, text.substr(0, w.limit));
  w.sel_start = w.sel_end = w.text.size();
  send_change(edit);
}

LRESULT edit_proc(HWND handle, UINT msg, WPARAM wp, LPARAM lp) {
  Window& w = window_ref(handle);
  switch (msg) {
    case WM_SETTEXT: {
      bool handled = false;
      const std::string text = lp ? reinterpret_cast<const char*>(lp) : "";
      std::string shown = styled(w, text.substr(0, w.limit));
      control_text_message(handle, msg, wp, reinterpret_cast<LPARAM>(shown.c_str()), &handled);
      window_ref(handle).sel_start = window_ref(handle).sel_end = 0;
      send_change(handle);
      return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      bool handled = false;
      return control_text_message(handle, msg, wp, lp, &handled);
    }
    case EM_SETSEL: {
      const size_t n = w.text.size();
      const intptr_t start = static_cast<intptr_t>(wp), end = lp;
      w.sel_start = start < 0 ? n : std::min(static_cast<size_t>(start), n);
      w.sel_end = end < 0 ? n : std::min(static_cast<size_t>(end), n);
      return TRUE;
    }
    case EM_GETSEL:
      return static_cast<LRESULT>((sel_low(w) & 0xFFFF) | ((sel_high(w) & 0xFFFF) << 16));
    case EM_LIMITTEXT:
      w.limit = wp == 0 ? 30000 : static_cast<size_t>(wp);
      return 0;
    case WM_KEYDOWN:
      for (const EditKey& k : kEditKeys) {
        if (k.vk != wp) continue;
        const std::string before = w.text;
        k.action(w, (key_mods(lp) & KEYMOD_SHIFT) != 0);
        if (k.edits && w.text != before) send_change(handle);
        return 0;
      }
      return 0;
    case WM_CHAR: {
      const unsigned ch = static_cast<unsigned>(wp) & 0xFF;
      if (ch < 0x20 || ch == 0x7F) return 0;
      const std::string before = w.text;
      replace_selection(w, styled(w, std::string(1, static_cast<char>(ch))));
      if (w.text != before) send_change(handle);
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace ui

// The message queue, the dialog-message filter, and the point where the
// program waits: when nothing is queued and no dialog waits for WM_PAINT,
// the front end gives the next input and the layer applies it to the
// active dialog as the messages a user's input would make.
#include "ui/message.h"

#include <deque>

#include "ui/dialog_internal.h"

namespace ui {
namespace {

// One first-in, first-out queue for every window. Paints are not stored here: a dialog only
// carries a paint_pending flag, so several requests before the next paint merge into one.
std::deque<MSG>& queue() {
  static std::deque<MSG> q;
  return q;
}

HWND dialog_waiting_for_paint() {
  for (HWND top : top_level_windows()) {
    const Window& w = window_ref(top);
    if (w.kind == WindowKind::dialog && w.paint_pending && w.visible) return top;
  }
  return 0;
}

std::string dialog_label(HWND dlg) {
  const std::string& name = window_ref(dlg).name;
  return name.empty() ? std::string("the dialog") : name;
}

// The control a command names, or why it cannot be used.
HWND checked_control(HWND dlg, int id, std::initializer_list<WindowKind> kinds,
                     const char* kind_name, std::string* why) {
  // The order of the checks decides which reason is given: missing, then hidden, then disabled,
  // then of the wrong kind. `why` is written only when 0 is returned.
  const HWND c = get_dlg_item(dlg, id);
  const std::string which = "control " + std::to_string(id) + " of " + dialog_label(dlg);
  if (!c) {
    *why = dialog_label(dlg) + " has no control " + std::to_string(id);
    return 0;
  }
  if (!really_visible(c)) {
    *why = which + " is hidden";
    return 0;
  }
  if (!really_enabled(c)) {
    *why = which + " is disabled";
    return 0;
  }
  for (WindowKind k : kinds) {
    if (window_ref(c).kind == k) return c;
  }
  *why = which + " is not " + kind_name;
  return 0;
}

void focus_for_input(HWND control) {
  // A control that already has the focus is left alone, so the caret and selection of an edit
  // survive. An edit that gains it has its whole text selected, so that typing replaces the text.
  if (get_focus() != control) {
    set_focus_raw(control);
    if (window_ref(control).kind == WindowKind::edit) send_message(control, EM_SETSEL, 0, -1);
  }
}

void wait_for_input() {
  const HWND active = active_dialog();
  const Input input = frontend().next_input(active);
  const std::string why = apply_input(active, input);
  if (!why.empty()) frontend().input_failed(why);
  // The dialog is looked up again because the input may have destroyed it. The mark makes the loop
  // paint once more before it asks for further input.
  if (Window* a = window_ptr(active)) a->paint_pending = true;
}

}  // namespace

// Returns an empty string when the input was applied, else the reason it was not. Keys are posted
// and go through the message loop; the other kinds take effect before this returns.
std::string apply_input(HWND active, const Input& in) {
  using K = Input::Kind;
  if (in.kind == K::key) {
    HWND target = get_focus();
    // The focus may lie in another window, such as a modeless dialog behind a modal one; the key
    // then goes to the active dialog itself.
    if (active && !is_descendant(active, target)) target = active;
    if (!target) return "no dialog is up to take the key";
    post_message(target, WM_KEYDOWN, in.vk, key_lparam(in.ch, in.mods));
    return "";
  }
  if (!active) return "no dialog is up";
  std::string why;
  switch (in.kind) {
    case K::set: {
      const HWND c = checked_control(active, in.id, {WindowKind::edit}, "an edit field", &why);
      if (!c) return why;
      focus_for_input(c);
      edit_replace_text(c, in.text);
      return "";
    }
    case K::select:
    case K::dblclick: {
      const HWND c = checked_control(active, in.id, {WindowKind::combo, WindowKind::list},
                                     "a combo box or list box", &why);
      if (!c) return why;
      const std::vector<std::string>& items = window_ref(c).items;
      // A negative index means the item is named by its text. Otherwise the index must lie inside
      // the list: with four items, 3 is accepted and 4 becomes -1, the same result as a text that
      // is not found.
      const int index = in.index < 0 ? find_exact(items, 0, in.text, false)
                        : in.index < static_cast<int>(items.size()) ? in.index
                                                                    : -1;
      if (index < 0) {
        return "\"" + in.text + "\" is not in the list of control " + std::to_string(in.id) +
               " of " + dialog_label(active);
      }
      focus_for_input(c);
      // Read before the selection is made, since the program's answer to the notification may
      // destroy the control. The is_window check below guards the double click for the same
      // reason.
      const bool combo = window_ref(c).kind == WindowKind::combo;
      // The second click of a double click on an item: the first selected it.
      const bool selected =
          in.kind == K::dblclick && in.index >= 0 && window_ref(c).cursel == index;
      if (combo) {
        combo_user_select(c, index);
      } else if (!selected) {
        list_user_select(c, index);
      }
      if (in.kind == K::dblclick && is_window(c)) {
        if (combo) {
          notify_parent(c, CBN_DBLCLK);
        } else if (window_ref(c).style & LBS_NOTIFY) {
          notify_parent(c, LBN_DBLCLK);
        }
      }
      return "";
    }
    case K::click: {
      const HWND c = checked_control(active, in.id, {WindowKind::button}, "a button", &why);
      if (!c) return why;
      focus_for_input(c);
      press_button(c);
      return "";
    }
    case K::focus: {
      const HWND c = checked_control(
          active, in.id,
          {WindowKind::edit, WindowKind::combo, WindowKind::list, WindowKind::button},
          "a control that takes the focus", &why);
      if (!c) return why;
      focus_for_input(c);
      if (in.index >= 0 && window_ref(c).kind == WindowKind::edit) {
        // Start and end are equal, which places the caret without selecting. It has to follow
        // focus_for_input, which may just have selected the whole text.
        send_message(c, EM_SETSEL, static_cast<WPARAM>(in.index), in.index);
      }
      return "";
    }
    case K::command: {
      // As Enter and Esc do: a button that cannot be pressed is not.
      const HWND b = get_dlg_item(active, in.id);
      // A dialog without such a control still gets the command, with 0 as the control handle; only
      // an existing button that is hidden or disabled holds it back.
      if (b && (!really_visible(b) || !really_enabled(b))) return "";
      send_message(active, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(in.id), BN_CLICKED),
                   static_cast<LPARAM>(b));
      return "";
    }
    case K::end_dialog:
      end_dialog(active, in.result);
      return "";
    case K::key:
      break;
  }
  return "";
}

BOOL post_message(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  // Window 0 is accepted, but dispatch_message drops such a message. A window destroyed after the
  // post does no harm, as send_message returns 0 for a handle it cannot find.
  if (window && !is_window(window)) return FALSE;
  queue().push_back(MSG{window, msg, wp, lp});
  return TRUE;
}

LRESULT send_message(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window_ptr(window);
  if (!w) return 0;
  switch (w->kind) {
    case WindowKind::generic:
      return w->proc ? w->proc(window, msg, wp, lp) : def_window_proc(window, msg, wp, lp);
    case WindowKind::dialog:
      return dialog_window_proc(window, msg, wp, lp);
    case WindowKind::static_text:
      return static_proc(window, msg, wp, lp);
    case WindowKind::edit:
      return edit_proc(window, msg, wp, lp);
    case WindowKind::button:
      return button_proc(window, msg, wp, lp);
    case WindowKind::combo:
      return combo_proc(window, msg, wp, lp);
    case WindowKind::list:
      return list_proc(window, msg, wp, lp);
    case WindowKind::frame:
      return frame_proc(window, msg, wp, lp);
  }
  return 0;
}

void post_quit_message(int exit_code) {
  // Queued like any other message: what was posted earlier is still delivered first, and what is
  // posted later stays behind it.
  queue().push_back(MSG{0, WM_QUIT, static_cast<WPARAM>(exit_code), 0});
}

// Queued messages go first, then paints, and only then is input requested, so the program has
// handled everything that follows from one input before the next is read.
BOOL get_message(MSG* msg, HWND, UINT, UINT) {
  for (;;) {
    host::host_poll_signal();
    if (!queue().empty()) {
      *msg = queue().front();
      queue().pop_front();
      // The message is filled in for WM_QUIT too, so the caller finds the exit code in wParam
      // after the loop has ended.
      return msg->message != WM_QUIT;
    }
    if (const HWND dlg = dialog_waiting_for_paint()) {
      // Cleared before the message is handed out; otherwise the same dialog would be painted again
      // on every turn and the loop would never get to the input.
      window_ref(dlg).paint_pending = false;
      *msg = MSG{dlg, WM_PAINT, 0, 0};
      return TRUE;
    }
    wait_for_input();
  }
}

BOOL peek_message(MSG* msg, HWND, UINT, UINT, UINT remove) {
  // Looks at the queue alone: it does not report a dialog that waits for its paint, and it does
  // not wait for input.
  if (queue().empty()) return FALSE;
  if (msg) *msg = queue().front();
  if (remove & PM_REMOVE) queue().pop_front();
  return TRUE;
}

BOOL translate_message(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  const unsigned ch = key_char(msg->lParam);
  // Keys without a character and combinations with Alt or Ctrl yield no WM_CHAR. The character and
  // the modifiers travel in lParam, where apply_input packed them.
  if (ch == 0 || (key_mods(msg->lParam) & (KEYMOD_ALT | KEYMOD_CTRL))) return FALSE;
  post_message(msg->hwnd, WM_CHAR, ch, 0);
  return TRUE;
}

LRESULT dispatch_message(const MSG* msg) {
  if (!msg || msg->hwnd == 0) return 0;
  return send_message(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// True means the message has been dealt with completely, including plain messages that are only
// dispatched here, so the caller must not dispatch it again. False means it belongs to a window
// outside this dialog.
BOOL is_dialog_message(HWND dialog, MSG* msg) {
  if (!msg || !is_window(dialog) || !is_descendant(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    const Window* f = window_ptr(msg->hwnd);
    const bool dropped = f && f->kind == WindowKind::combo && f->dropped;
    const bool on_button = f && f->kind == WindowKind::button;
    const unsigned mods = key_mods(msg->lParam);
    // An open combo box list keeps its keys: neither dialog_key nor the Enter and Esc handling
    // below sees them, so they reach the combo box itself.
    if (!dropped && dialog_key(dialog, msg->hwnd, static_cast<unsigned>(msg->wParam),
                               key_char(msg->lParam), mods)) {
      return TRUE;
    }
    switch (msg->wParam) {
      case VK_TAB:
        if (mods & KEYMOD_ALT) break;
        if (const HWND next = get_next_dlg_tab_item(dialog, msg->hwnd == dialog ? 0 : msg->hwnd,
                                                    (mods & KEYMOD_SHIFT) != 0)) {
          focus_for_input(next);
        }
        return TRUE;
      case VK_RETURN: {
        if (dropped) break;
        if (on_button) {
          press_button(msg->hwnd);
          return TRUE;
        }
        const int id = default_button_id(dialog);
        const HWND b = get_dlg_item(dialog, id);
        // A default button that is hidden or disabled swallows Enter. Without any control of that
        // id the command is still sent.
        if (b && (!really_visible(b) || !really_enabled(b))) return TRUE;
        send_message(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
                     static_cast<LPARAM>(b));
        return TRUE;
      }
      case VK_ESCAPE: {
        if (dropped) break;
        // The dialog needs no Cancel button for Esc to work: b is then 0 and IDCANCEL is sent all
        // the same. A disabled button blocks it.
        const HWND b = get_dlg_item(dialog, IDCANCEL);
        if (b && !really_enabled(b)) return TRUE;
        send_message(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), static_cast<LPARAM>(b));
        return TRUE;
      }
      // Only a button treats Space as a press. In an edit it falls through to translate_message
      // and arrives as a character.
      case VK_SPACE:
        if (on_button) {
          press_button(msg->hwnd);
          return TRUE;
        }
        break;
      default:
        break;
    }
  }
  // WM_CHAR is only posted here, while the key itself is dispatched at once, so the control sees
  // WM_KEYDOWN before the character.
  translate_message(msg);
  dispatch_message(msg);
  return TRUE;
}

}  // namespace ui

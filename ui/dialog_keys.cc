// The dialog manager's keys beyond Tab, Enter and Esc, as Windows 3.x
// dialogs and the terminal's dialog utilities have them:
//   F1            presses the dialog's Help button (the id the program names
//                 with set_help_button)
//   Alt+letter    the control whose underlined letter it is: a push button
//                 is pressed, a label gives the focus to the field it names;
//                 with the focus on a push button the letter alone does it
//   arrows        with the focus on a push button, move it to the previous
//                 or next push button (wrapping)
// Mnemonics are given, not written into the texts (the catalogue's texts
// carry no markers): each push button, then each label (a static text that
// a field follows), takes the first letter or digit of its text that no
// control before it took, without regard to case.  The focused push button
// is the one Enter presses, so it is shown as the default.
#include "ui/dialog_internal.h"

namespace ui {
namespace {

int g_help_button = 0;

bool is_push_button(const Window& w) {
  const uint32_t type = w.style & BS_TYPEMASK;
  return w.kind == WindowKind::button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool usable(const Window& w) {
  return w.visible && w.enabled;
}

char upper_ascii(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : static_cast<char>(c);
}

bool is_letter_or_digit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The field a label names: the first control after it that is neither a
// static text nor a frame, when that one takes input.
HWND labelled_field(const Window& dialog, size_t label) {
  for (size_t k = label + 1; k < dialog.children.size(); ++k) {
    const Window& w = window_ref(dialog.children[k]);
    if (w.kind == WindowKind::static_text || w.kind == WindowKind::frame) continue;
    const bool field =
        w.kind == WindowKind::edit || w.kind == WindowKind::combo || w.kind == WindowKind::list;
    return field && usable(w) ? dialog.children[k] : 0;
  }
  return 0;
}

struct Mnemonic {
  HWND control;
  size_t at;    // its letter's place in the control's text
  HWND target;  // what the letter acts on: the button, or the labelled field
  char letter;  // upper-cased
};

std::vector<Mnemonic> mnemonics_of(HWND dialog) {
  std::vector<Mnemonic> out;
  const Window* d = window_ptr(dialog);
  if (!d) return out;
  std::string taken;
  const auto pick = [&](HWND control, HWND target) {
    const std::string& text = window_ref(control).text;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!is_letter_or_digit(c) || taken.find(upper_ascii(c)) != std::string::npos) continue;
      taken.push_back(upper_ascii(c));
      out.push_back({control, i, target, upper_ascii(c)});
      return;
    }
  };
  for (HWND c : d->children) {
    if (const Window& w = window_ref(c); is_push_button(w) && usable(w)) pick(c, c);
  }
  for (size_t k = 0; k < d->children.size(); ++k) {
    const Window& w = window_ref(d->children[k]);
    if (w.kind != WindowKind::static_text || !w.visible || w.text.empty()) continue;
    if (const HWND field = labelled_field(*d, k)) pick(d->children[k], field);
  }
  return out;
}

// Gives the focus to the mnemonic's target and presses it if it is a button.
void act_on(const Mnemonic& m) {
  set_focus_raw(m.target);
  Window& t = window_ref(m.target);
  if (t.kind == WindowKind::edit) send_message(m.target, EM_SETSEL, 0, -1);
  if (t.kind == WindowKind::button) press_button(m.target);
}

}  // namespace

void set_help_button(int id) {
  g_help_button = id;
}

int mnemonic_index(HWND control) {
  for (const Mnemonic& m : mnemonics_of(dialog_of(control))) {
    if (m.control == control) return static_cast<int>(m.at);
  }
  return -1;
}

int shown_default_button(HWND dialog) {
  const Window* f = window_ptr(get_focus());
  if (f && is_push_button(*f) && f->parent == dialog) return f->id;
  return default_button_id(dialog);
}

bool dialog_key(HWND dialog, HWND focus, unsigned vk, unsigned ch, unsigned mods) {
  const Window* f = window_ptr(focus);
  const bool on_button = f && is_push_button(*f) && focus != dialog;
  if (vk == VK_F1 && mods == 0) {
    const HWND help = g_help_button ? get_dlg_item(dialog, g_help_button) : 0;
    if (help && really_visible(help) && really_enabled(help)) {
      send_message(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(g_help_button), BN_CLICKED),
                   static_cast<LPARAM>(help));
    }
    return true;
  }
  const bool alt = (mods & KEYMOD_ALT) != 0;
  if (ch != 0 && (alt || (on_button && mods == 0)) && is_letter_or_digit(ch)) {
    for (const Mnemonic& m : mnemonics_of(dialog)) {
      if (m.letter != upper_ascii(static_cast<unsigned char>(ch))) continue;
      act_on(m);
      return true;
    }
    return alt;  // an Alt+letter that names nothing does nothing
  }
  if (on_button && mods == 0 && (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN)) {
    std::vector<HWND> buttons;
    for (HWND c : window_ref(dialog).children) {
      const Window& w = window_ref(c);
      if (is_push_button(w) && usable(w) && (w.style & WS_TABSTOP)) buttons.push_back(c);
    }
    const auto n = static_cast<int>(buttons.size());
    for (int i = 0; i < n; ++i) {
      if (buttons[i] != focus) continue;
      const bool back = vk == VK_LEFT || vk == VK_UP;
      set_focus_raw(buttons[(i + (back ? n - 1 : 1)) % n]);
      return true;
    }
  }
  return false;
}

}  // namespace ui

// Dialogs built from templates: creation, WM_INITDIALOG and the first
// focus, the modal loop, modeless dialogs, the end, the dialog's own
// processing, the default button, tab order, and the transcript's dialog,
// item and end events.
#include "ui/dialog.h"

#include <strings.h>

#include "host/transcript.h"
#include "ui/dialog_internal.h"

namespace ui {
namespace {

int px(int dialog_units) {
  return dialog_units * kPixelsPerDialogUnit;
}

bool has_caption(uint32_t style) {
  return (style & WS_CAPTION) == WS_CAPTION;
}

HWND build_dialog(const DialogTemplate* t, HWND owner, DLGPROC proc, bool modal) {
  Window d;
  d.kind = WindowKind::dialog;
  d.name = upper_1252(t->name ? t->name : "");
  d.style = t->style;
  d.text = t->caption ? t->caption : "";
  d.owner = is_window(owner) ? owner : 0;
  d.dlgproc = proc;
  d.modal = modal;
  d.w = px(t->cx);
  d.h = px(t->cy) + (has_caption(t->style) ? kCaptionHeight : 0);
  POINT origin{0, 0};
  if (d.owner) client_to_screen(d.owner, &origin);
  d.x = origin.x + px(t->x);
  d.y = origin.y + px(t->y);
  const HWND dlg = new_window(std::move(d));
  for (const DialogItemTemplate& item : t->items) {
    Window c;
    bool known = false;
    c.kind = kind_of_class(item.class_name, &known);
    if (!known) c.kind = WindowKind::static_text;
    c.parent = dlg;
    c.id = item.id;
    c.style = item.style | WS_CHILD | WS_VISIBLE;
    c.visible = true;
    c.enabled = (item.style & WS_DISABLED) == 0;
    c.x = px(item.x);
    c.y = px(item.y);
    c.w = px(item.cx);
    c.h = px(item.cy);
    c.text = item.text ? item.text : "";
    new_window(std::move(c));
  }
  return dlg;
}

// Focus on a control as the dialog manager gives it: an edit's whole text
// is selected.
void focus_control(HWND control) {
  set_focus_raw(control);
  if (Window* w = window_ptr(control); w && w->kind == WindowKind::edit) {
    send_message(control, EM_SETSEL, 0, -1);
  }
}

void send_paint(HWND dlg) {
  if (Window* d = window_ptr(dlg)) {
    d->paint_pending = false;
    send_message(dlg, WM_PAINT, 0, 0);
  }
}

// WM_INITDIALOG, the first focus, showing, the first WM_PAINT and the
// transcript's dialog event.  Returns false when the dialog is gone.
bool start_dialog(HWND dlg, LPARAM param, bool show) {
  const HWND first = get_next_dlg_tab_item(dlg, 0, false);
  const BOOL default_focus = send_message(dlg, WM_INITDIALOG, first, param);
  if (!is_window(dlg)) return false;
  if (default_focus && !is_descendant(dlg, get_focus())) {
    if (const HWND f = get_next_dlg_tab_item(dlg, 0, false)) focus_control(f);
  }
  Window& d = window_ref(dlg);
  d.up = !d.ended;
  if (show && !d.visible && !d.ended) {
    d.visible = true;
    send_paint(dlg);
    if (!is_window(dlg)) return false;
  }
  trace_dialog(dlg);
  d.traced = true;
  return true;
}

}  // namespace

const DialogTemplate* find_dialog_template(HINSTANCE instance, const char* name) {
  if (!instance || !name) return nullptr;
  for (const DialogTemplate* t : instance->dialogs) {
    if (t && t->name && strcasecmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

int register_custom_controls() {
  return 1;
}

DLGPROC make_proc_instance(DLGPROC proc, HINSTANCE) {
  return proc;
}
void free_proc_instance(DLGPROC) {}

intptr_t dialog_box(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc,
                    LPARAM param) {
  return dialog_box_indirect(find_dialog_template(instance, template_name), owner, proc, param);
}

intptr_t dialog_box_indirect(const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  if (!tmpl) return -1;
  const HWND previous_focus = get_focus();
  const HWND dlg = build_dialog(tmpl, owner, proc, true);
  const HWND real_owner = window_ref(dlg).owner;
  const bool owner_was_enabled = real_owner && is_window_enabled(real_owner);
  if (owner_was_enabled) enable_window(real_owner, false);
  const std::string name = window_ref(dlg).name;

  if (start_dialog(dlg, param, true)) {
    while (is_window(dlg) && !window_ref(dlg).ended) {
      MSG msg{};
      if (!get_message(&msg, 0, 0, 0)) {
        post_quit_message(static_cast<int>(msg.wParam));  // the caller's loop sees it too
        break;
      }
      if (!is_dialog_message(dlg, &msg)) {
        translate_message(&msg);
        dispatch_message(&msg);
      }
    }
  }
  intptr_t result = 0;
  if (Window* d = window_ptr(dlg)) {
    result = d->result;
    d->up = false;
  }
  if (owner_was_enabled && is_window(real_owner)) enable_window(real_owner, true);
  if (transcript_on()) host::transcript_end(name.c_str(), result);
  if (is_window(dlg)) destroy_window(dlg);
  if (is_window(previous_focus) && really_visible(previous_focus)) set_focus_raw(previous_focus);
  return result;
}

HWND create_dialog(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc,
                   LPARAM param) {
  return create_dialog_indirect(find_dialog_template(instance, template_name), owner, proc, param);
}

HWND create_dialog_indirect(const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  if (!tmpl) return 0;
  const HWND dlg = build_dialog(tmpl, owner, proc, false);
  if (!start_dialog(dlg, param, (tmpl->style & WS_VISIBLE) != 0)) return 0;
  return dlg;
}

BOOL end_dialog(HWND dialog, intptr_t result) {
  Window* d = window_ptr(dialog);
  if (!d || d->kind != WindowKind::dialog) return FALSE;
  d->ended = true;
  d->up = false;
  d->result = result;
  if (!d->modal) show_window(dialog, SW_HIDE);
  return TRUE;
}

const char* get_dialog_name(HWND dialog) {
  const Window* d = window_ptr(dialog);
  return d && d->kind == WindowKind::dialog ? d->name.c_str() : "";
}

// --- Items -----------------------------------------------------------------

HWND get_dlg_item(HWND dialog, int id) {
  const Window* d = window_ptr(dialog);
  if (!d) return 0;
  for (HWND c : d->children) {
    if (window_ref(c).id == id) return c;
  }
  return 0;
}

BOOL set_dlg_item_text(HWND dialog, int id, const char* text) {
  return set_window_text(get_dlg_item(dialog, id), text);
}

int get_dlg_item_text(HWND dialog, int id, char* buffer, int size) {
  return get_window_text(get_dlg_item(dialog, id), buffer, size);
}

LRESULT send_dlg_item_message(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp) {
  const HWND item = get_dlg_item(dialog, id);
  return item ? send_message(item, msg, wp, lp) : 0;
}

HWND get_next_dlg_tab_item(HWND dialog, HWND control, bool previous) {
  const Window* d = window_ptr(dialog);
  if (!d) return 0;
  std::vector<HWND> stops;
  for (HWND c : d->children) {
    const Window& w = window_ref(c);
    if ((w.style & WS_TABSTOP) && w.visible && w.enabled) stops.push_back(c);
  }
  if (stops.empty()) return 0;
  const auto n = static_cast<int>(stops.size());
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (stops[i] == control) at = i;
  }
  if (at < 0) return previous ? stops[n - 1] : stops[0];
  return stops[(at + (previous ? n - 1 : 1)) % n];
}

int default_button_id(HWND dialog) {
  const Window* d = window_ptr(dialog);
  if (!d) return IDOK;
  if (d->def_id) return d->def_id;
  for (HWND c : d->children) {
    const Window& w = window_ref(c);
    if (w.kind == WindowKind::button && (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return w.id;
  }
  return IDOK;
}

// --- The dialog's own processing -------------------------------------

LRESULT dialog_window_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  Window* d = window_ptr(dlg);
  if (!d) return 0;
  if (d->dlgproc) {
    const BOOL handled = d->dlgproc(dlg, msg, wp, lp);
    if (msg == WM_INITDIALOG) return handled;
    if (handled) return handled;
    if (!(d = window_ptr(dlg))) return 0;
  }
  switch (msg) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return def_window_proc(dlg, msg, wp, lp);
    case WM_CLOSE:
      send_message(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   static_cast<LPARAM>(get_dlg_item(dlg, IDCANCEL)));
      return 0;
    case WM_SETFOCUS: {
      HWND to = is_descendant(dlg, d->focus) ? d->focus : get_next_dlg_tab_item(dlg, 0, false);
      if (to) set_focus_raw(to);
      return 0;
    }
    case DM_GETDEFID:
      return MAKEWPARAM(static_cast<unsigned>(default_button_id(dlg)), DC_HASDEFID);
    case DM_SETDEFID:
      d->def_id = static_cast<int>(wp);
      return TRUE;
    case WM_PAINT:
      d->paint_pending = false;
      return 0;
    default:
      return 0;
  }
}

// --- Transcript ------------------------------------------------------------

void trace_dialog(HWND dlg) {
  if (!transcript_on()) return;
  const Window& d = window_ref(dlg);
  std::vector<host::TranscriptItem> items;
  std::vector<std::vector<const char*>> lists;
  lists.reserve(d.children.size());
  for (HWND c : d.children) {
    const Window& w = window_ref(c);
    if (w.id == -1) continue;
    host::TranscriptItem item;
    item.id = w.id;
    if (w.kind == WindowKind::combo || w.kind == WindowKind::list) {
      auto& list = lists.emplace_back();
      for (const std::string& s : w.items) list.push_back(s.c_str());
      item.is_list = true;
      item.selected = w.cursel >= 0 ? w.items[w.cursel].c_str() : nullptr;
      item.list = list;
    } else {
      item.text = w.text.c_str();
    }
    items.push_back(item);
  }
  RECT r{};
  get_window_rect(dlg, &r);
  const HWND focus = get_focus();
  const int focus_id = focus && focus != dlg && is_descendant(dlg, focus)
                           ? get_dlg_ctrl_id(focus)
                           : host::TRANSCRIPT_NO_FOCUS;
  host::transcript_dialog(d.name.c_str(), d.text.c_str(), r.left, r.top, r.right - r.left,
                          r.bottom - r.top, focus_id, items);
}

void trace_item(HWND control) {
  const Window* w = window_ptr(control);
  if (!w || w->id == -1) return;
  const Window* d = window_ptr(dialog_of(control));
  if (!d || !d->up) return;
  frontend().text_changed(control);
  if (!transcript_on() || !d->traced) return;
  host::transcript_item(d->name.c_str(), w->id, w->text.c_str());
}

}  // namespace ui

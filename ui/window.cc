// The window table, window classes, visibility, texts and rectangles.
#include "ui/window.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "host/transcript.h"
#include "ui/dialog_internal.h"

namespace ui {
namespace {

// Keeps all windows in one table and carries out the calls that create, find, show, move and
// destroy them. A handle is the slot number plus one; a destroyed window leaves its slot empty and
// handles are not reused, so a stale handle finds null. Changes of text, visibility and enabling
// send messages, and a window procedure may destroy windows while it handles one. Code after such
// a call must therefore start again from the handle, not from an older Window pointer.
std::vector<std::unique_ptr<Window>>& table() {
  static std::vector<std::unique_ptr<Window>> windows;
  return windows;
}

// The entry owns its name, so that wc.lpszClassName need not point into the caller's memory.
struct ClassEntry {
  WNDCLASS wc;
  std::string name;
};

// Makes names that differ only in case the same key, matching the strcasecmp in kind_of_class.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::map<std::string, ClassEntry, NoCase>& classes() {
  static std::map<std::string, ClassEntry, NoCase> map;
  return map;
}

// The main window's title and visibility are part of the transcript.
void trace_window(const Window& w) {
  // Owned windows have parent 0 as well, so a generic popup is traced too; dialogs and controls
  // are not.
  if (w.kind == WindowKind::generic && w.parent == 0 && transcript_on()) {
    host::transcript_window(w.text.c_str(), w.visible);
  }
}

// Where the client area of a window starts, in screen pixels.
POINT client_origin(HWND handle) {
  POINT p{0, 0};
  // Adds up positions outwards to the top-level window. For a captioned dialog at 100,50 and a
  // child without caption at 10,20 the result is 110,86: 50 + 16 + 20 down.
  for (Window* w = window_ptr(handle); w; w = window_ptr(w->parent)) {
    p.x += w->x;
    p.y += w->y;
    // Both bits of WS_CAPTION must be set: WS_BORDER is one of them, and a border alone has no
    // caption row.
    if ((w->style & WS_CAPTION) == WS_CAPTION) p.y += kCaptionHeight;
    if (w->parent == 0) break;
  }
  return p;
}

}  // namespace

// --- Table -----------------------------------------------------------------

Window* window_ptr(HWND handle) {
  auto& t = table();
  // Handle 1 is slot 0. A handle in range can still give null, when its window was destroyed.
  if (handle == 0 || handle > t.size()) return nullptr;
  return t[handle - 1].get();
}

// Only for a handle known to be live; there is no check for null here.
Window& window_ref(HWND handle) {
  return *window_ptr(handle);
}

HWND new_window(Window&& w) {
  auto& t = table();
  // Each window has its own allocation, so Window pointers stay valid when the table grows.
  t.push_back(std::make_unique<Window>(std::move(w)));
  const HWND handle = t.size();
  t.back()->handle = handle;
  // Needs w.parent set before the call; appending keeps the children in creation order.
  if (Window* parent = window_ptr(t.back()->parent)) parent->children.push_back(handle);
  return handle;
}

void delete_window_entry(HWND handle) {
  Window* w = window_ptr(handle);
  if (!w) return;
  if (Window* parent = window_ptr(w->parent)) {
    std::erase(parent->children, handle);
  }
  // The slot is emptied, not erased, because erasing would shift the handles of all later windows.
  // Children are not touched; destroy_window removes them first.
  table()[handle - 1].reset();
}

// Returns a copy of the handles, so the caller may destroy windows while going through it. Owned
// popups are included.
std::vector<HWND> top_level_windows() {
  std::vector<HWND> out;
  for (auto& w : table()) {
    if (w && w->parent == 0) out.push_back(w->handle);
  }
  return out;
}

// A window counts as its own descendant, and window 0 is nobody's, so callers can pass get_focus()
// unchecked.
bool is_descendant(HWND ancestor, HWND window) {
  for (Window* w = window_ptr(window); w; w = window_ptr(w->parent)) {
    if (w->handle == ancestor) return true;
  }
  return false;
}

HWND dialog_of(HWND window) {
  for (Window* w = window_ptr(window); w; w = window_ptr(w->parent)) {
    if (w->kind == WindowKind::dialog) return w->handle;
  }
  return 0;
}

HWND active_dialog() {
  auto& t = table();
  // Newest first: of two usable dialogs the one created later wins, and a disabled, hidden or
  // ended one is passed over.
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    const Window* w = it->get();
    if (w && w->kind == WindowKind::dialog && w->parent == 0 && w->visible && w->enabled &&
        !w->ended) {
      return w->handle;
    }
  }
  return 0;
}

bool really_visible(HWND window) {
  const Window* w = window_ptr(window);
  for (; w; w = window_ptr(w->parent)) {
    if (!w->visible) return false;
  }
  // The loop does not run for a dead handle, so this tells that case from a chain that is visible
  // throughout.
  return window_ptr(window) != nullptr;
}

bool really_enabled(HWND window) {
  const Window* w = window_ptr(window);
  for (; w; w = window_ptr(w->parent)) {
    if (!w->enabled) return false;
  }
  return window_ptr(window) != nullptr;
}

// --- Classes ---------------------------------------------------------------

ATOM register_class(const WNDCLASS* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) return 0;
  auto& map = classes();
  if (map.count(wc->lpszClassName)) return 0;
  // create_window asks kind_of_class first, so a class registered under a control's name could
  // never be reached.
  bool builtin = false;
  kind_of_class(wc->lpszClassName, &builtin);
  if (builtin) return 0;
  map[wc->lpszClassName] = ClassEntry{*wc, wc->lpszClassName};
  // The copied struct still points to the caller's string. Map nodes do not move, so the entry's
  // own string can be pointed to for good.
  map[wc->lpszClassName].wc.lpszClassName = map[wc->lpszClassName].name.c_str();
  // Counted after the insertion, so the first class gets 0xC001. Classes are never removed, which
  // keeps the atoms distinct.
  return static_cast<ATOM>(0xC000 + map.size());
}

bool is_class_registered(const char* class_name) {
  return class_name && classes().count(class_name) != 0;
}

uintptr_t load_icon(HINSTANCE instance, const char* name) {
  if (!instance || !name) return 0;
  for (size_t i = 0; i < instance->icons.size(); ++i) {
    // One more than the index, because 0 means that there is no such icon.
    if (strcasecmp(instance->icons[i], name) == 0) return i + 1;
  }
  return 0;
}

uintptr_t load_cursor(HINSTANCE, uintptr_t cursor) {
  return cursor;
}
uintptr_t get_stock_object(int object) {
  return static_cast<uintptr_t>(object) + 1;
}

// Writes known in every case, so it must not be null. A null class name gives generic and false.
WindowKind kind_of_class(const char* class_name, bool* known) {
  static constexpr struct {
    const char* name;
    WindowKind kind;
  } kBuiltin[] = {
      {"static", WindowKind::static_text}, {"edit", WindowKind::edit},
      {"button", WindowKind::button},      {"combobox", WindowKind::combo},
      {"listbox", WindowKind::list},       {"BorShade", WindowKind::frame},
  };
  for (const auto& b : kBuiltin) {
    if (class_name && strcasecmp(class_name, b.name) == 0) {
      *known = true;
      return b.kind;
    }
  }
  *known = false;
  return WindowKind::generic;
}

// --- Windows ---------------------------------------------------------------

HWND create_window(const char* class_name, const char* title, uint32_t style, int x, int y,
                   int width, int height, HWND parent, uintptr_t, HINSTANCE, void* param) {
  bool builtin = false;
  Window w;
  w.kind = kind_of_class(class_name, &builtin);
  if (!builtin) {
    // A null name becomes "", which register_class refuses, so the search fails and 0 is returned.
    auto it = classes().find(class_name ? class_name : "");
    if (it == classes().end()) return 0;
    w.proc = it->second.wc.lpfnWndProc;
  }
  if (parent && !window_ptr(parent)) return 0;
  w.style = style;
  w.text = title ? title : "";
  w.x = x;
  w.y = y;
  w.w = width;
  w.h = height;
  w.visible = (style & WS_VISIBLE) != 0;
  w.enabled = (style & WS_DISABLED) == 0;
  // Only a WS_CHILD window joins the parent's tree. Otherwise the given handle becomes the owner
  // and parent stays 0, so the position is in screen pixels.
  if (style & WS_CHILD) {
    w.parent = parent;
  } else {
    w.owner = parent;
  }
  const HWND handle = new_window(std::move(w));
  // Sent once the window is in the table, so that its procedure can already use the handle. The
  // procedure may also destroy the window, hence the check before tracing.
  send_message(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param));
  if (is_window(handle) && window_ref(handle).visible) trace_window(window_ref(handle));
  return handle;
}

BOOL destroy_window(HWND window) {
  Window* w = window_ptr(window);
  if (!w) return FALSE;
  // Owned popups go first, then the window itself with its children.
  for (HWND top : top_level_windows()) {
    // Destroying one popup can take others in the copied list with it, so each handle is looked up
    // again.
    if (Window* o = window_ptr(top); o && o->owner == window) destroy_window(top);
  }
  // Done while the parent links still stand, as is_descendant follows them.
  if (is_descendant(window, get_focus())) set_focus_raw(0);
  w = window_ptr(window);
  // Kind and name are saved now because the window may be gone after WM_DESTROY, and the
  // transcript needs them at the end.
  const bool was_modeless_dialog = w->kind == WindowKind::dialog && !w->modal;
  const std::string name = w->name;
  w->up = false;
  send_message(window, WM_DESTROY, 0, 0);
  if (!window_ptr(window)) return TRUE;
  // A copy, since each destroyed child erases itself from the parent's list during the loop.
  std::vector<HWND> children = window_ref(window).children;
  for (HWND c : children) destroy_window(c);
  if (was_modeless_dialog && transcript_on()) host::transcript_destroy(name.c_str());
  delete_window_entry(window);
  return TRUE;
}

bool is_window(HWND window) {
  return window_ptr(window) != nullptr;
}

BOOL show_window(HWND window, int command) {
  Window* w = window_ptr(window);
  if (!w) return FALSE;
  const bool was = w->visible;
  const bool now = command != SW_HIDE;
  // No change means no message, no trace and no effect on the focus.
  if (was == now) return was;
  w->visible = now;
  if (!now && is_descendant(window, get_focus())) set_focus_raw(0);
  // Set before the message, after which w may no longer be valid.
  if (w->kind == WindowKind::dialog && now) w->paint_pending = true;
  send_message(window, WM_SHOWWINDOW, now, 0);
  if (now && is_window(window)) trace_window(window_ref(window));
  return was;
}

BOOL update_window(HWND window) {
  return is_window(window);
}

bool is_window_visible(HWND window) {
  return really_visible(window);
}

BOOL enable_window(HWND window, bool enable) {
  Window* w = window_ptr(window);
  if (!w) return FALSE;
  const bool was_disabled = !w->enabled;
  if (w->enabled == enable) return was_disabled;
  w->enabled = enable;
  // The focus may not stay on a disabled window or on anything inside it.
  if (!enable && is_descendant(window, get_focus())) set_focus_raw(0);
  send_message(window, WM_ENABLE, enable, 0);
  return was_disabled;
}

// Looks at the window's own flag only: a control in a disabled dialog still answers true, where
// really_enabled says false.
bool is_window_enabled(HWND window) {
  const Window* w = window_ptr(window);
  return w && w->enabled;
}

BOOL set_window_text(HWND window, const char* text) {
  if (!is_window(window)) return FALSE;
  send_message(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
  return TRUE;
}

int get_window_text(HWND window, char* buffer, int size) {
  if (!is_window(window)) {
    // Leaves an empty string, so that the caller can read the buffer even for a dead handle.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<int>(send_message(window, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buffer)));
}

int get_window_text_length(HWND window) {
  if (!is_window(window)) return 0;
  return static_cast<int>(send_message(window, WM_GETTEXTLENGTH, 0, 0));
}

HWND get_parent(HWND window) {
  const Window* w = window_ptr(window);
  if (!w) return 0;
  // create_window sets at most one of the two, so the order hides nothing for its windows.
  return w->parent ? w->parent : w->owner;
}

int get_dlg_ctrl_id(HWND window) {
  const Window* w = window_ptr(window);
  return w ? w->id : 0;
}

uint32_t get_window_style(HWND window) {
  const Window* w = window_ptr(window);
  return w ? w->style : 0;
}

int get_child_windows(HWND parent, HWND* out, int max) {
  const Window* w = window_ptr(parent);
  if (!w) return 0;
  int n = 0;
  for (HWND c : w->children) {
    // Counting goes on past max: with 5 children and max 3, three handles are stored and 5 is
    // returned. A null out just counts.
    if (n < max && out) out[n] = c;
    ++n;
  }
  return n;
}

LRESULT def_window_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = window_ptr(window);
  if (!w) return 0;
  switch (msg) {
    case WM_SETTEXT: {
      const std::string text = lp ? reinterpret_cast<const char*>(lp) : "";
      // Setting the same text again writes nothing to the transcript.
      if (text == w->text) return TRUE;
      w->text = text;
      trace_window(*w);
      return TRUE;
    }
    case WM_GETTEXT:
      return copy_out(w->text, reinterpret_cast<char*>(lp), static_cast<int>(wp));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE:
      // w is dangling after this, so nothing below may use it.
      destroy_window(window);
      return 0;
    default:
      return 0;
  }
}

// --- Screen and rectangles ---------------------------------------------

int get_system_metrics(int index) {
  int width = 640, height = 480;
  host::host_screen_size(&width, &height);
  switch (index) {
    case SM_CXSCREEN:
      return width;
    case SM_CYSCREEN:
      return height;
    case SM_CYCAPTION:
      return kCaptionHeight;
    default:
      return 0;
  }
}

BOOL get_window_rect(HWND window, RECT* rect) {
  const Window* w = window_ptr(window);
  if (!w || !rect) return FALSE;
  POINT origin{0, 0};
  // Starts from the parent's client origin, because the window's own origin would include its own
  // caption row.
  if (w->parent) origin = client_origin(w->parent);
  rect->left = origin.x + w->x;
  rect->top = origin.y + w->y;
  rect->right = rect->left + w->w;
  rect->bottom = rect->top + w->h;
  return TRUE;
}

BOOL get_client_rect(HWND window, RECT* rect) {
  const Window* w = window_ptr(window);
  if (!w || !rect) return FALSE;
  // A captioned window 100 high has a client height of 84; one lower than 16 gets 0, not a
  // negative height.
  const int caption = (w->style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
  *rect = RECT{0, 0, w->w, std::max(0, w->h - caption)};
  return TRUE;
}

BOOL client_to_screen(HWND window, POINT* point) {
  if (!is_window(window) || !point) return FALSE;
  // Includes the window's own caption: for a captioned top-level window at 100,50 the client point
  // 0,0 becomes 100,66.
  const POINT o = client_origin(window);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL screen_to_client(HWND window, POINT* point) {
  if (!is_window(window) || !point) return FALSE;
  const POINT o = client_origin(window);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

BOOL move_window(HWND window, int x, int y, int width, int height, bool) {
  Window* w = window_ptr(window);
  if (!w) return FALSE;
  w->x = x;
  w->y = y;
  // Negative sizes become 0. No message is sent for a move or a new size.
  w->w = std::max(0, width);
  w->h = std::max(0, height);
  return TRUE;
}

BOOL set_window_pos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  Window* w = window_ptr(window);
  if (!w) return FALSE;
  if (!(flags & SWP_NOMOVE)) {
    w->x = x;
    w->y = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    w->w = std::max(0, width);
    w->h = std::max(0, height);
  }
  // Shown only after the new place and size are stored, so a WM_SHOWWINDOW handler sees them. With
  // both flags set the window ends up hidden.
  if (flags & SWP_SHOWWINDOW) show_window(window, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) show_window(window, SW_HIDE);
  return TRUE;
}

}  // namespace ui

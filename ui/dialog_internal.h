// The window table and the front-end interface, shared by the files of the
// window and dialog layer.  Internal to ui/.
//
// Every window is one Window in a table indexed by its handle (handles are
// never reused within a process).  Controls are windows of a built-in kind;
// each kind has its own file (dialog_static.cc, dialog_edit.cc, ...) with its
// window procedure and its table of key bindings.  A front end only draws the
// table and produces Input; the layer applies the input as messages.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "ui/dialog.h"
#include "ui/message.h"

namespace ui {

enum class WindowKind { generic, dialog, static_text, edit, button, combo, list, frame };

struct Window {
  HWND handle = 0;
  HWND parent = 0;  // children: the dialog or window they sit in
  HWND owner = 0;   // top-level windows: their owner
  WindowKind kind = WindowKind::generic;
  int id = -1;
  uint32_t style = 0;
  int x = 0, y = 0, w = 0, h = 0;  // pixels: screen for top-level, parent client for children
  std::string text;
  bool visible = false;
  bool enabled = true;
  WNDPROC proc = nullptr;  // generic windows: the class procedure
  std::vector<HWND> children;

  // Dialogs.
  DLGPROC dlgproc = nullptr;
  std::string name;  // template name, upper-cased
  bool modal = false;
  bool up = false;      // initialised and not yet ended: program changes are transcribed
  bool traced = false;  // its dialog event written: a text set before it is in that event
  bool ended = false;
  intptr_t result = 0;
  HWND focus = 0;  // the control that had the focus last
  int def_id = 0;  // DM_SETDEFID; 0: the template's default push button
  bool paint_pending = false;
  int batch_presses = 0;  // batch front end: how often it answered this dialog

  // Controls.
  std::vector<std::string> items;
  int cursel = -1;
  int top = 0;  // first item shown
  bool dropped = false;
  size_t sel_start = 0, sel_end = 0;  // edit selection; the caret is at sel_end
  size_t limit = 30000;
  bool notifying = false;  // an edit notification is being sent
};

Window* window_ptr(HWND handle);  // null when there is no such window
Window& window_ref(HWND handle);  // the window must exist
HWND new_window(Window&& w);
void delete_window_entry(HWND handle);
// Top-level windows (no parent) in creation order.
std::vector<HWND> top_level_windows();
bool is_descendant(HWND ancestor, HWND window);
// The dialog a control or dialog belongs to, or 0.
HWND dialog_of(HWND window);
// The dialog that input goes to: the last visible, enabled dialog that has
// not ended, or 0.
HWND active_dialog();
// Whether the window and every parent of it are visible / enabled.
bool really_visible(HWND window);
bool really_enabled(HWND window);

// Sends WM_COMMAND with the control's id and the notification to its parent.
void notify_parent(HWND control, int code);
// Presses a push button: WM_COMMAND with BN_CLICKED to its dialog.
void press_button(HWND button);
// The dialog's default button id (DM_SETDEFID, the default push button, or IDOK).
int default_button_id(HWND dialog);
// Sets the focus without any checks; the previous focus loses it.
HWND set_focus_raw(HWND window);

// Keys of the dialog manager (dialog_keys.cc): F1, mnemonics, arrows between
// push buttons.  True when the key was the dialog's.
bool dialog_key(HWND dialog, HWND focus, unsigned vk, unsigned ch, unsigned mods);
// The place in the control's text of its underlined letter, or -1.
int mnemonic_index(HWND control);
// The button shown as the default: the focused push button, else the
// dialog's default button.
int shown_default_button(HWND dialog);

// Window procedures of the built-in kinds.
LRESULT static_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT edit_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT button_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT combo_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT list_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT frame_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT dialog_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
WindowKind kind_of_class(const char* class_name, bool* known);

// Text helpers of the controls.
std::string upper_1252(std::string_view s);
std::string lower_1252(std::string_view s);
// Index where a sorted list inserts the text: after every item whose
// upper-cased text is not greater (equal items keep insertion order).
int sorted_insert_index(const std::vector<std::string>& items, std::string_view text);
// The first item at or after `from` (wrapping) whose text begins with the
// prefix without regard to case, or -1.
int find_prefix(const std::vector<std::string>& items, int from, std::string_view prefix);
int find_exact(const std::vector<std::string>& items, int from, std::string_view text,
               bool ignore_case);
LRESULT copy_out(const std::string& text, char* buffer, int size);  // characters copied

// Edit control changes made by the layer on a user's behalf (the script's
// `set`): text replaced, EN_UPDATE and EN_CHANGE sent.
void edit_replace_text(HWND edit, const std::string& text);
// Combo and list box selection on a user's behalf, with the notifications.
void combo_user_select(HWND combo, int index);
void list_user_select(HWND list, int index);

// --- Transcript ----------------------------------------------------------

bool transcript_on();  // batch and script front ends write the transcript
void trace_dialog(HWND dialog);
void trace_item(HWND control);

// --- Front ends ----------------------------------------------------------

struct Input {
  enum class Kind { key, set, select, dblclick, click, focus, command, end_dialog };
  Kind kind = Kind::key;
  unsigned vk = 0;
  unsigned ch = 0;  // Windows-1252 character the key makes
  unsigned mods = 0;
  int id = 0;
  std::string text;     // Windows-1252
  intptr_t result = 0;  // end_dialog
  // select, dblclick: the item by its place (a click on it), else -1 and the
  // item is the first whose text equals `text` (a double click by place on
  // the selected item does not select it again); focus on an edit field: the
  // caret's place (a click in it), else -1 and the whole text is selected
  int index = -1;
  // command: WM_COMMAND with id and BN_CLICKED, as a press of that button
  // focus: control id takes the focus, as a click on it gives it
};

struct BoxRequest {
  HWND owner;
  std::string text;
  std::string caption;
  unsigned style;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual host::HostUi kind() const = 0;
  // The next input for the active dialog (0 when none is up).
  virtual Input next_input(HWND active) = 0;
  // The input could not be applied: a script ends the run here.
  virtual void input_failed(const std::string& why) = 0;
  virtual int message_box(const BoxRequest& box) = 0;
  // The program set a control's text while its dialog is up (a modeless
  // dialog's texts change while the program works without waiting).
  virtual void text_changed(HWND /*control*/) {}
  // The program has ended: report what is left, restore the terminal.
  virtual void finish() {}
};

Frontend& frontend();
std::unique_ptr<Frontend> make_batch_frontend();
std::unique_ptr<Frontend> make_script_frontend(std::string script, std::string source_name);
// Null when the terminal cannot be used, with the reason in *why.
std::unique_ptr<Frontend> make_tui_frontend(std::string* why = nullptr);

// Applies an input to the active dialog; returns why it does not fit, or "".
std::string apply_input(HWND active, const Input& input);

// Names used by the batch box answers (ui/msgbox.cc).
int batch_message_box(HWND owner, const char* text, const char* caption, unsigned style);
const char* message_box_buttons_name(unsigned style);
const char* message_box_icon_name(unsigned style);
const char* message_box_answer_name(int answer);

}  // namespace ui

namespace ui {
// WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH for controls that keep a text;
// sets *handled.  A text set while the dialog is up is transcribed.
LRESULT control_text_message(HWND w, UINT msg, WPARAM wp, LPARAM lp, bool* handled);
}  // namespace ui

// The terminal front end (ncurses, wide characters).
//
// Each time the program waits for input, and each time it sets the text of
// a visible control while its dialog is up (a modeless dialog reporting
// progress), the whole state is drawn again: the main window as a backdrop
// with its title when it is shown, then every visible dialog in creation
// order (the active one last), each with a caption row above its client
// area, then an open combo box list and a message box on top.  One column is 8 pixels and one row
// 16 (4 and 8 dialog units).  Texts are Windows-1252, shown in the terminal's encoding; lines use
// the terminal's own line characters.
//
// Keys: Tab and Shift-Tab move the focus, arrows move in lists, Alt-Down or
// F4 opens a combo box's list, Enter presses the focused push button or the
// default one, Space presses a focused button, Esc sends Cancel.  In a
// message box Tab and the arrows choose a button, Enter presses it, a
// button's first letter presses that one, and Esc answers Cancel or No.
//
// A terminal smaller than the active dialog gets a notice on its last row
// and a view that keeps the focused control on screen, until it is resized.
// A terminal that goes away (standard input closed) ends the run with
// status 3.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/cp1252.h"
#include "platform/dialog_internal.h"

// After the layer's headers: curses defines TRUE and FALSE as macros.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

constexpr int kColumnPixels = 8;
constexpr int kRowPixels = 16;
constexpr int kPollMilliseconds = 200;

int floor_div(int v, int d) {
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

struct CellRect {
  int row, col, rows, cols;
};

// A window's cells: top-level windows from their screen pixels; children
// from their dialog's cells, so that a control keeps its place in it.
CellRect cells_of(HWND handle, bool clip = true) {
  const Window& w = window_ref(handle);
  if (w.parent == 0) {
    const int col = floor_div(w.x, kColumnPixels), row = floor_div(w.y, kRowPixels);
    return {row, col, std::max(1, floor_div(w.y + w.h, kRowPixels) - row),
            std::max(1, floor_div(w.x + w.w, kColumnPixels) - col)};
  }
  const CellRect p = cells_of(w.parent);
  const Window& parent = window_ref(w.parent);
  const int caption = (parent.style & WS_CAPTION) == WS_CAPTION ? 1 : 0;
  const int col = floor_div(w.x, kColumnPixels), row = floor_div(w.y, kRowPixels);
  // A child reaches to the cell its bottom or right edge falls in.
  CellRect r{p.row + caption + row, p.col + col,
             std::max(1, -floor_div(-(w.y + w.h), kRowPixels) - row),
             std::max(1, -floor_div(-(w.x + w.w), kColumnPixels) - col)};
  if (!clip) return r;
  // Clipped to the parent's client area.
  const int top = p.row + caption, bottom = p.row + p.rows, right = p.col + p.cols;
  if (r.row < top) {
    r.rows -= top - r.row;
    r.row = top;
  }
  if (r.col < p.col) {
    r.cols -= p.col - r.col;
    r.col = p.col;
  }
  r.rows = std::max(0, std::min(r.rows, bottom - r.row));
  r.cols = std::max(0, std::min(r.cols, right - r.col));
  return r;
}

struct ButtonName {
  int answer;
  const char* label;
};

std::vector<ButtonName> buttons_of(unsigned style) {
  switch (style & 0x000F) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case 2:
      return {{3, "Abort"}, {IDRETRY, "Retry"}, {5, "Ignore"}};
    case 3:
      return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default:
      return {{IDOK, "OK"}};
  }
}

// Lines of at most `width` characters, broken at blanks where possible.
std::vector<std::string> wrap(const std::string& text, int width) {
  std::vector<std::string> out;
  if (width < 1) return out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string para =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    do {
      if (static_cast<int>(para.size()) <= width) {
        out.push_back(para);
        break;
      }
      size_t cut = para.rfind(' ', width);
      if (cut == std::string::npos || cut == 0) cut = width;
      out.push_back(para.substr(0, cut));
      para = para.substr(cut + (para[cut] == ' ' ? 1 : 0));
    } while (true);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class TuiFrontend final : public Frontend {
 public:
  bool start() {
    std::setlocale(LC_ALL, "");
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) return false;
    set_term(screen_);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(60);
    wtimeout(stdscr, kPollMilliseconds);
    for (int code = KEY_MAX; code < KEY_MAX + 1024; ++code) {
      const char* name = keyname(code);
      if (name && std::strcmp(name, "kDN3") == 0) alt_down_ = code;
      if (name && std::strcmp(name, "kUP3") == 0) alt_up_ = code;
    }
    host_set_terminal_cells(COLS, LINES);
    g_active = this;
    host_at_unwind(restore_terminal);
    return true;
  }

  ~TuiFrontend() override {
    restore_terminal();
    if (g_active == this) g_active = nullptr;
  }

  HostUi kind() const override { return HostUi::tui; }

  Input next_input(HWND active) override {
    for (;;) {
      draw(active, nullptr, 0);
      Input in;
      if (read_key(&in)) return in;
    }
  }

  void input_failed(const std::string& why) override {
    restore_terminal();
    std::fprintf(stderr, "travkit: %s\n", utf8_from_1252(why).c_str());
    std::fflush(stderr);
    host_exit(3);
  }

  int message_box(const BoxRequest& box) override {
    const std::vector<ButtonName> buttons = buttons_of(box.style);
    int focus = 0;
    for (;;) {
      draw(active_dialog(), &box, focus);
      Input in;
      if (!read_key(&in)) continue;
      const int n = static_cast<int>(buttons.size());
      if (in.vk == VK_TAB || in.vk == VK_RIGHT || in.vk == VK_DOWN) {
        focus = (focus + ((in.mods & KEYMOD_SHIFT) ? n - 1 : 1)) % n;
      } else if (in.vk == VK_LEFT || in.vk == VK_UP) {
        focus = (focus + n - 1) % n;
      } else if (in.vk == VK_RETURN || in.vk == VK_SPACE) {
        return buttons[focus].answer;
      } else if (in.vk == VK_ESCAPE) {
        for (const ButtonName& b : buttons) {
          if (b.answer == IDCANCEL || b.answer == IDNO) return b.answer;
        }
        if (n == 1) return buttons[0].answer;
      } else if (in.ch) {
        for (const ButtonName& b : buttons) {
          if (upper_1252(std::string(1, static_cast<char>(in.ch)))[0] == b.label[0])
            return b.answer;
        }
      }
    }
  }

  // Shown at once: the progress dialog names each file while the program
  // copies it, without waiting for input in between.
  void text_changed(HWND control) override {
    if (screen_ && !ended_ && really_visible(control)) draw(active_dialog(), nullptr, 0);
  }

  void finish() override { restore_terminal(); }

 private:
  static void restore_terminal() {
    if (g_active && g_active->screen_ && !g_active->ended_) {
      g_active->ended_ = true;
      endwin();
      delscreen(g_active->screen_);
      g_active->screen_ = nullptr;
    }
    host_cancel_unwind(restore_terminal);
  }

  // One key as input; false when there was none (a timeout, a resize, a key
  // without meaning here).
  bool read_key(Input* in) {
    wint_t ch = 0;
    const int r = wget_wch(stdscr, &ch);
    host_poll_signal();
    if (r == ERR) {
      check_terminal();
      return false;
    }
    gone_checks_ = 0;
    in->kind = Input::Kind::key;
    if (r == KEY_CODE_YES) {
      static constexpr struct {
        int code;
        unsigned vk, mods;
      } kKeys[] = {
          {KEY_UP, VK_UP, 0},          {KEY_DOWN, VK_DOWN, 0},           {KEY_LEFT, VK_LEFT, 0},
          {KEY_RIGHT, VK_RIGHT, 0},    {KEY_HOME, VK_HOME, 0},           {KEY_END, VK_END, 0},
          {KEY_PPAGE, VK_PRIOR, 0},    {KEY_NPAGE, VK_NEXT, 0},          {KEY_DC, VK_DELETE, 0},
          {KEY_BACKSPACE, VK_BACK, 0}, {KEY_BTAB, VK_TAB, KEYMOD_SHIFT}, {KEY_ENTER, VK_RETURN, 0},
          {KEY_F(4), VK_F4, 0},
      };
      if (static_cast<int>(ch) == KEY_RESIZE) {
        host_set_terminal_cells(COLS, LINES);
        return false;
      }
      if (alt_down_ && static_cast<int>(ch) == alt_down_) {
        in->vk = VK_DOWN;
        in->mods = KEYMOD_ALT;
        return true;
      }
      if (alt_up_ && static_cast<int>(ch) == alt_up_) {
        in->vk = VK_UP;
        in->mods = KEYMOD_ALT;
        return true;
      }
      for (const auto& k : kKeys) {
        if (k.code == static_cast<int>(ch)) {
          in->vk = k.vk;
          in->mods = k.mods;
          return true;
        }
      }
      return false;
    }
    switch (ch) {
      case 9:
        in->vk = VK_TAB;
        return true;
      case 10:
      case 13:
        in->vk = VK_RETURN;
        return true;
      case 27:
        return read_escape(in);
      case 8:
      case 127:
        in->vk = VK_BACK;
        return true;
      case ' ':
        in->vk = VK_SPACE;
        in->ch = ' ';
        return true;
      default:
        break;
    }
    const int ansi = unicode_to_cp1252(static_cast<char32_t>(ch));
    if (ansi < 0x20 || ansi == 0x7F) return false;
    in->ch = static_cast<unsigned>(ansi);
    return true;
  }

  // Esc alone, or the start of Alt with a key the terminal did not name.
  bool read_escape(Input* in) {
    wtimeout(stdscr, 0);
    wint_t next = 0;
    const int r = wget_wch(stdscr, &next);
    wtimeout(stdscr, kPollMilliseconds);
    if (r == ERR) {
      in->vk = VK_ESCAPE;
      return true;
    }
    if (r == KEY_CODE_YES && (next == KEY_DOWN || next == KEY_UP)) {
      in->vk = next == KEY_DOWN ? VK_DOWN : VK_UP;
      in->mods = KEYMOD_ALT;
      return true;
    }
    return false;  // Alt with a letter: nothing in these dialogs
  }

  // After a read that gave nothing: has the terminal gone away?
  void check_terminal() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int n = poll(&p, 1, 0);
    const bool hung = n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    // Readable, yet the read gave nothing: end of input.
    if (hung || (n > 0 && (p.revents & POLLIN) && ++gone_checks_ >= 3)) {
      input_failed("the terminal went away (standard input closed)");
    }
  }

  // --- Drawing -----------------------------------------------------------

  void put_cell(int row, int col, const cchar_t* c) {
    row -= off_row_;
    col -= off_col_;
    if (row < 0 || col < 0 || row >= LINES || col >= COLS) return;
    mvwadd_wch(stdscr, row, col, c);
  }

  void put_char(int row, int col, char32_t code, attr_t attr) {
    wchar_t w[2] = {static_cast<wchar_t>(code), L'\0'};
    cchar_t c;
    setcchar(&c, w, attr, 0, nullptr);
    put_cell(row, col, &c);
  }

  // Writes the text into `width` cells from col (padding with blanks).
  void put_text(int row, int col, std::string_view ansi, int width, attr_t attr) {
    for (int i = 0; i < width; ++i) {
      const unsigned char b = i < static_cast<int>(ansi.size()) ? ansi[i] : ' ';
      put_char(row, col + i, b < 0x20 ? U' ' : cp1252_to_unicode(b), attr);
    }
  }

  void put_line_char(int row, int col, const cchar_t* c) { put_cell(row, col, c); }

  void draw_box(int row, int col, int rows, int cols) {
    if (rows < 2 || cols < 2) return;
    for (int c = 1; c < cols - 1; ++c) {
      put_line_char(row, col + c, WACS_HLINE);
      put_line_char(row + rows - 1, col + c, WACS_HLINE);
    }
    for (int r = 1; r < rows - 1; ++r) {
      put_line_char(row + r, col, WACS_VLINE);
      put_line_char(row + r, col + cols - 1, WACS_VLINE);
    }
    put_line_char(row, col, WACS_ULCORNER);
    put_line_char(row, col + cols - 1, WACS_URCORNER);
    put_line_char(row + rows - 1, col, WACS_LLCORNER);
    put_line_char(row + rows - 1, col + cols - 1, WACS_LRCORNER);
  }

  void fill(int row, int col, int rows, int cols, attr_t attr) {
    for (int r = 0; r < rows; ++r) put_text(row + r, col, "", cols, attr);
  }

  void draw_window_frame(HWND handle, bool active) {
    const Window& w = window_ref(handle);
    const CellRect r = cells_of(handle);
    fill(r.row, r.col, r.rows, r.cols, A_NORMAL);
    if ((w.style & WS_CAPTION) == WS_CAPTION) {
      const attr_t a = active ? A_REVERSE | A_BOLD : A_REVERSE;
      const int len = static_cast<int>(std::min<size_t>(w.text.size(), std::max(0, r.cols - 2)));
      const int lead = std::max(0, (r.cols - len) / 2);
      put_text(r.row, r.col, "", r.cols, a);
      put_text(r.row, r.col + lead, w.text.substr(0, len), len, a);
    }
  }

  void draw_control(HWND handle, HWND focus, HWND* open_combo) {
    const Window& w = window_ref(handle);
    if (!w.visible) return;
    const CellRect r = cells_of(handle);
    const bool focused = handle == focus;
    const attr_t dim = w.enabled ? A_NORMAL : A_DIM;
    switch (w.kind) {
      case WindowKind::frame:
        if (r.rows >= 3 && r.cols >= 3) draw_box(r.row, r.col, r.rows, r.cols);
        break;
      case WindowKind::static_text: {
        const std::vector<std::string> lines = wrap(w.text, r.cols);
        for (int i = 0; i < r.rows && i < static_cast<int>(lines.size()); ++i) {
          const std::string& line = lines[i];
          const int lead = (w.style & SS_TYPEMASK) == SS_CENTER
                               ? std::max(0, (r.cols - static_cast<int>(line.size())) / 2)
                               : 0;
          put_text(r.row + i, r.col + lead, line, static_cast<int>(line.size()), dim);
        }
        break;
      }
      case WindowKind::edit: {
        const int width = r.cols;
        const size_t caret = std::min(w.sel_end, w.text.size());
        const size_t first = caret >= static_cast<size_t>(width) ? caret - width + 1 : 0;
        const size_t lo = std::min(w.sel_start, w.sel_end), hi = std::max(w.sel_start, w.sel_end);
        for (int i = 0; i < width; ++i) {
          const size_t at = first + i;
          const unsigned char b = at < w.text.size() ? w.text[at] : ' ';
          attr_t a = A_UNDERLINE | dim;
          if (focused && at >= lo && at < hi) a |= A_REVERSE;
          put_char(r.row, r.col + i, b < 0x20 ? U' ' : cp1252_to_unicode(b), a);
        }
        if (focused) {
          cursor_row_ = r.row;
          cursor_col_ = r.col + static_cast<int>(caret - first);
        }
        break;
      }
      case WindowKind::button: {
        const bool is_default = (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        std::string label = (is_default ? "[" : "<") + w.text + (is_default ? "]" : ">");
        // A text that fits only without the brackets is shown whole without
        // them; the attributes still mark the focused and the default button.
        if (static_cast<int>(label.size()) > r.cols) label = w.text;
        if (static_cast<int>(label.size()) > r.cols) label = label.substr(0, r.cols);
        const int lead = (r.cols - static_cast<int>(label.size())) / 2;
        const attr_t a = (focused ? A_REVERSE : A_NORMAL) | (is_default ? A_BOLD : A_NORMAL) | dim;
        put_text(r.row, r.col + lead, label, static_cast<int>(label.size()), a);
        break;
      }
      case WindowKind::combo: {
        const std::string shown = w.cursel >= 0 ? w.items[w.cursel] : "";
        const attr_t a = (focused ? A_REVERSE : A_UNDERLINE) | dim;
        put_text(r.row, r.col, shown, std::max(0, r.cols - 1), a);
        put_char(r.row, r.col + r.cols - 1, U'\u25BC', a);
        if (w.dropped) *open_combo = handle;
        break;
      }
      case WindowKind::list:
        draw_items(handle, r.row, r.col, r.rows, r.cols, focused);
        break;
      case WindowKind::generic:
      case WindowKind::dialog:
        break;
    }
  }

  void draw_items(HWND handle, int row, int col, int rows, int cols, bool focused) {
    Window& w = window_ref(handle);
    if (w.cursel >= 0) {
      if (w.cursel < w.top) w.top = w.cursel;
      if (w.cursel >= w.top + rows) w.top = w.cursel - rows + 1;
    }
    w.top = std::clamp(w.top, 0, std::max(0, static_cast<int>(w.items.size()) - 1));
    for (int i = 0; i < rows; ++i) {
      const int item = w.top + i;
      const bool has = item < static_cast<int>(w.items.size());
      attr_t a = A_NORMAL;
      if (has && item == w.cursel) a = focused ? A_REVERSE : A_STANDOUT | A_DIM;
      put_text(row + i, col, has ? w.items[item] : "", cols, a);
    }
  }

  void draw_box_request(const BoxRequest& box, int focus) {
    const std::vector<ButtonName> buttons = buttons_of(box.style);
    const int width = std::clamp(static_cast<int>(box.text.size()) + 4, 30, std::max(30, COLS - 4));
    const std::vector<std::string> lines = wrap(box.text, width - 4);
    const int rows = static_cast<int>(lines.size()) + 5;
    const int row = off_row_ + std::max(0, (LINES - rows) / 2);
    const int col = off_col_ + std::max(0, (COLS - width) / 2);
    fill(row, col, rows, width, A_NORMAL);
    draw_box(row, col, rows, width);
    const std::string caption = " " + box.caption + " ";
    if (!box.caption.empty() && box.caption.size() + 4 <= static_cast<size_t>(width)) {
      put_text(row, col + (width - static_cast<int>(caption.size())) / 2, caption,
               static_cast<int>(caption.size()), A_BOLD);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      put_text(row + 2 + static_cast<int>(i), col + 2, lines[i], static_cast<int>(lines[i].size()),
               A_NORMAL);
    }
    int total = 0;
    for (const ButtonName& b : buttons) total += static_cast<int>(std::strlen(b.label)) + 4;
    int at = col + std::max(1, (width - total) / 2);
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
      const std::string label = std::string("<") + buttons[i].label + ">";
      put_text(row + rows - 2, at, label, static_cast<int>(label.size()),
               i == focus ? A_REVERSE | A_BOLD : A_NORMAL);
      at += static_cast<int>(label.size()) + 2;
    }
  }

  // Keeps the active dialog, or at least its focused control, on screen.
  void choose_view(HWND active, HWND focus) {
    off_row_ = off_col_ = 0;
    too_small_.clear();
    if (!active) return;
    const CellRect r = cells_of(active);
    // A dialog that fits is shifted into view; one that does not starts at
    // its corner and follows the focus.
    auto fit = [](int start, int size, int screen) {
      if (start < 0) return start;
      if (start + size > screen) return start + size - screen;
      return 0;
    };
    off_row_ = r.rows <= LINES ? fit(r.row, r.rows, LINES) : r.row;
    off_col_ = r.cols <= COLS ? fit(r.col, r.cols, COLS) : r.col;
    if (r.rows <= LINES && r.cols <= COLS) return;
    if (focus && is_descendant(active, focus)) {
      const CellRect f = cells_of(focus);
      // Buttons, edit fields and closed combo boxes are drawn on their
      // first row only; the rows below them stay free for the dialog's top.
      const WindowKind kind = window_ref(focus).kind;
      const int rows = kind == WindowKind::button || kind == WindowKind::edit ||
                               (kind == WindowKind::combo && !window_ref(focus).dropped)
                           ? 1
                           : f.rows;
      if (f.row + rows > off_row_ + LINES - 1) off_row_ = f.row + rows - (LINES - 1);
      if (f.col + f.cols > off_col_ + COLS) off_col_ = f.col + f.cols - COLS;
    }
    char text[160];
    std::snprintf(text, sizeof text, "Terminal %dx%d too small for this dialog (%dx%d)", COLS,
                  LINES, r.cols, r.rows);
    too_small_ = text;
  }

  void draw(HWND active, const BoxRequest* box, int box_focus) {
    const HWND focus = get_focus();
    choose_view(active, focus);
    werase(stdscr);
    cursor_row_ = cursor_col_ = -1;
    HWND open_combo = 0;
    for (HWND top : top_level_windows()) {
      const Window& w = window_ref(top);
      if (!w.visible) continue;
      if (w.kind == WindowKind::generic) {
        const CellRect r = cells_of(top);
        draw_window_frame(top, false);
        draw_box(r.row + 1, r.col, r.rows - 1, r.cols);
        continue;
      }
      if (w.kind != WindowKind::dialog) continue;
      draw_window_frame(top, top == active);
      if (w.style & DS_MODALFRAME) {
        const CellRect r = cells_of(top);
        const int caption = (w.style & WS_CAPTION) == WS_CAPTION ? 1 : 0;
        draw_box(r.row + caption, r.col, r.rows - caption, r.cols);
      }
      for (HWND c : w.children) draw_control(c, top == active ? focus : 0, &open_combo);
    }
    if (open_combo) {
      const Window& w = window_ref(open_combo);
      const CellRect r = cells_of(open_combo, false);  // the list may leave the dialog
      const int rows = std::clamp(static_cast<int>(w.items.size()), 1, std::max(1, r.rows - 1));
      draw_items(open_combo, r.row + 1, r.col, rows, r.cols, true);
    }
    if (box) {
      draw_box_request(*box, box_focus);
      cursor_row_ = -1;
    }
    if (!too_small_.empty()) {
      const int keep_row = off_row_, keep_col = off_col_;
      off_row_ = off_col_ = 0;
      put_text(LINES - 1, 0, too_small_, COLS, A_REVERSE);
      off_row_ = keep_row;
      off_col_ = keep_col;
    }
    const int row = cursor_row_ - off_row_, col = cursor_col_ - off_col_;
    if (cursor_row_ >= 0 && row >= 0 && row < LINES && col >= 0 && col < COLS) {
      curs_set(1);
      wmove(stdscr, row, col);
    } else {
      curs_set(0);
    }
    wrefresh(stdscr);
  }

  static TuiFrontend* g_active;
  SCREEN* screen_ = nullptr;
  bool ended_ = false;
  int alt_down_ = 0, alt_up_ = 0;
  int gone_checks_ = 0;
  int off_row_ = 0, off_col_ = 0;
  int cursor_row_ = -1, cursor_col_ = -1;
  std::string too_small_;
};

TuiFrontend* TuiFrontend::g_active = nullptr;

}  // namespace

std::unique_ptr<Frontend> make_tui_frontend() {
  auto tui = std::make_unique<TuiFrontend>();
  if (!tui->start()) return nullptr;
  return tui;
}

}  // namespace platform

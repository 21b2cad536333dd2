// The terminal front end (ncurses, wide characters).
//
// Each time the program waits for input, and each time it sets the text of
// a visible control while its dialog is up (a modeless dialog reporting
// progress), the whole state is drawn again: the backdrop, the main window
// on it with its title when it is shown, then every visible dialog in
// creation order (the active one last), each with a caption row above its
// client area and, in colour, a shadow, then an open combo box list in its
// own border and a message box on top.  One column is 8 pixels and one row
// 16 (4 and 8 dialog units).  Texts are Windows-1252, shown in the
// terminal's encoding; lines use the terminal's own line characters.  The
// colours, and the attributes without them, are in tui_look.cc.
//
// Keys: Tab and Shift-Tab move the focus, arrows move in lists and between
// push buttons, Alt-Down or F4 opens a combo box's list, Enter presses the
// focused push button or the default one (the focused push button is shown
// as the default), Space presses a focused button, Esc sends Cancel, F1
// presses Help, Alt with a control's underlined letter presses that button
// or focuses that label's field (dialog_keys.cc).  A list with more items
// than rows has a scroll bar; marks the terminal's encoding cannot show
// (not UTF-8) have ASCII stand-ins.  In a
// message box Tab and the arrows choose a button, Enter presses it, a
// button's first letter presses that one, and Esc answers Cancel or No.
//
// Mouse (left button): a click on a button focuses and presses it; on an
// edit field focuses it with the caret there; on a list item selects it, a
// double click is a double click; on a closed combo box focuses it and opens
// or closes its list; on an item of the open list selects it and closes the
// list; anywhere else while a list is open closes it.  A click on a message
// box button answers with it.  Each becomes the input a user's keys (or a
// script's commands) would make, so the dialogs cannot tell the difference.
//
// A terminal smaller than the active dialog gets a notice on its last row
// and a view that keeps the focused control on screen, until it is resized.
// Every error box shown is also written, once the terminal is given back,
// as the line batch mode writes on standard error ("travkit: TEXT:
// DETAIL"), so that what the screen said and what it was about stay
// readable after the run.  A terminal that goes away (standard input
// closed) ends the run with status 3.  A terminal that cannot place the
// cursor (TERM=dumb) is not used: make_tui_frontend says why and the run
// ends with status 3.
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "host/cp1252.h"
#include "ui/dialog_internal.h"
#include "ui/msgbox.h"

// After the layer's headers: curses defines TRUE and FALSE as macros.
#include "ui/tui_look.h"
#include "ui/tui_terminal.h"

namespace ui {
namespace {

constexpr int kColumnPixels = 8;
constexpr int kRowPixels = 16;
constexpr int kPollMilliseconds = 200;
constexpr std::chrono::milliseconds kDoubleClick{400};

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

// Where a click lands: a rectangle of cells (before the view's offset) and
// what a click there means.  Drawn last is looked at first.
struct Hit {
  enum class What { control, items, field, edit, menu, box_button };
  What what;
  CellRect cells;
  HWND control;    // control, items, field, edit
  int first = 0;   // items: the item on the first row; edit: the first character shown
  int answer = 0;  // box_button
};

class TuiFrontend final : public Frontend {
 public:
  bool start() {
    std::setlocale(LC_ALL, "");
    // Marks that only UTF-8 terminals can show have ASCII stand-ins.
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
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
    look_start();
    // Presses only, and no waiting for more of them: ncurses would hold a
    // click back to see whether another follows, and lose a key typed then.
    mousemask(BUTTON1_PRESSED, nullptr);
    mouseinterval(0);
    for (int code = KEY_MAX; code < KEY_MAX + 1024; ++code) {
      const char* name = keyname(code);
      if (name && std::strcmp(name, "kDN3") == 0) alt_down_ = code;
      if (name && std::strcmp(name, "kUP3") == 0) alt_up_ = code;
    }
    host::host_set_terminal_cells(COLS, LINES);
    g_active = this;
    host::host_at_unwind(restore_terminal);
    return true;
  }

  ~TuiFrontend() override {
    restore_terminal();
    if (g_active == this) g_active = nullptr;
  }

  host::HostUi kind() const override { return host::HostUi::tui; }

  Input next_input(HWND active) override {
    for (;;) {
      draw(active, nullptr, 0);
      if (!pending_.empty()) {
        Input in = pending_.front();
        pending_.pop_front();
        return in;
      }
      Input in;
      MEVENT click{};
      switch (read_input(&in, &click)) {
        case Read::key:
          return in;
        case Read::click:
          if (clicked(active, click)) continue;  // what it meant is pending
          break;
        case Read::nothing:
          break;
      }
    }
  }

  void input_failed(const std::string& why) override {
    restore_terminal();
    std::fprintf(stderr, "travkit: %s\n", host::utf8_from_1252(why).c_str());
    std::fflush(stderr);
    host::host_exit(3);
  }

  int message_box(const BoxRequest& box) override {
    // Taken now: the box forgets its detail once answered.
    if (error_box_detail(box.style)) said_.push_back(error_box_line(box.text.c_str()));
    const std::vector<ButtonName> buttons = buttons_of(box.style);
    int focus = 0;
    for (;;) {
      draw(active_dialog(), &box, focus);
      Input in;
      MEVENT click{};
      const Read got = read_input(&in, &click);
      if (got == Read::click) {
        if (const Hit* h = hit_at(click); h && h->what == Hit::What::box_button) return h->answer;
        continue;
      }
      if (got != Read::key) continue;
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
  enum class Read { nothing, key, click };

  static void restore_terminal() {
    if (g_active && g_active->screen_ && !g_active->ended_) {
      g_active->ended_ = true;
      mousemask(0, nullptr);
      endwin();
      delscreen(g_active->screen_);
      g_active->screen_ = nullptr;
      for (const std::string& line : g_active->said_) write_error_line(line);
      g_active->said_.clear();
    }
    host::host_cancel_unwind(restore_terminal);
  }

  // One key as input, or a click; nothing on a timeout, a resize, or a key
  // without meaning here.
  Read read_input(Input* in, MEVENT* click) {
    if (clicks_.empty()) {
      wint_t ch = 0;
      const int r = wget_wch(stdscr, &ch);
      host::host_poll_signal();
      if (r == ERR) {
        check_terminal();
        return Read::nothing;
      }
      gone_checks_ = 0;
      if (r != KEY_CODE_YES || static_cast<int>(ch) != KEY_MOUSE) {
        return read_key(r, ch, in) ? Read::key : Read::nothing;
      }
      // Presses that came in together are reported at once: each is taken
      // in turn.
      for (MEVENT e{}; getmouse(&e) == OK;) {
        if (e.bstate & BUTTON1_PRESSED) clicks_.push_back(e);
      }
      if (clicks_.empty()) return Read::nothing;
    }
    {
      *click = clicks_.front();
      clicks_.pop_front();
      // A second press on the same cell soon after the first is a double click.
      const auto now = std::chrono::steady_clock::now();
      const bool twice = click->x == last_click_.x && click->y == last_click_.y &&
                         now - last_click_at_ <= kDoubleClick && !last_was_double_;
      last_click_ = *click;
      last_click_at_ = now;
      last_was_double_ = twice;
      click->bstate = twice ? BUTTON1_DOUBLE_CLICKED : BUTTON1_CLICKED;
      return Read::click;
    }
  }

  bool read_key(int r, wint_t ch, Input* in) {
    in->kind = Input::Kind::key;
    if (r == KEY_CODE_YES) {
      static constexpr struct {
        int code;
        unsigned vk, mods;
      } kKeys[] = {
          {KEY_UP, VK_UP, 0},
          {KEY_DOWN, VK_DOWN, 0},
          {KEY_LEFT, VK_LEFT, 0},
          {KEY_RIGHT, VK_RIGHT, 0},
          {KEY_HOME, VK_HOME, 0},
          {KEY_END, VK_END, 0},
          {KEY_PPAGE, VK_PRIOR, 0},
          {KEY_NPAGE, VK_NEXT, 0},
          {KEY_DC, VK_DELETE, 0},
          {KEY_BACKSPACE, VK_BACK, 0},
          {KEY_BTAB, VK_TAB, KEYMOD_SHIFT},
          {KEY_ENTER, VK_RETURN, 0},
          {KEY_F(4), VK_F4, 0},
          {KEY_F(1), VK_F1, 0},
      };
      if (static_cast<int>(ch) == KEY_RESIZE) {
        host::host_set_terminal_cells(COLS, LINES);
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
    const int ansi = host::unicode_to_cp1252(static_cast<char32_t>(ch));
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
    // Alt with a letter or digit: the control whose underlined letter it is.
    if (r == OK && next < 0x80 && std::isalnum(static_cast<int>(next))) {
      in->ch = static_cast<unsigned>(next);
      in->vk = static_cast<unsigned>(std::toupper(static_cast<int>(next)));
      in->mods = KEYMOD_ALT;
      return true;
    }
    return false;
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

  // --- The mouse ---------------------------------------------------------

  // The topmost place drawn under a click, or null.
  const Hit* hit_at(const MEVENT& click) const {
    const int row = click.y + off_row_, col = click.x + off_col_;
    for (auto h = hits_.rbegin(); h != hits_.rend(); ++h) {
      const CellRect& c = h->cells;
      if (row >= c.row && row < c.row + c.rows && col >= c.col && col < c.col + c.cols) return &*h;
    }
    return nullptr;
  }

  // Turns a click in the active dialog into the input it means, queued in
  // pending_; false when it means nothing.
  bool clicked(HWND active, const MEVENT& click) {
    const Hit* h = hit_at(click);
    const HWND focus = get_focus();
    const Window* f = window_ptr(focus);
    const bool list_open = f && f->kind == WindowKind::combo && f->dropped;
    if (!active || !h || h->what == Hit::What::box_button) {
      if (list_open) pending_.push_back(key_input(VK_ESCAPE, 0));  // closes the list
      return list_open;
    }
    const bool twice = (click.bstate & BUTTON1_DOUBLE_CLICKED) != 0;
    const int row = click.y + off_row_ - h->cells.row, col = click.x + off_col_ - h->cells.col;
    Input in;
    in.id = window_ref(h->control).id;
    // The layer names controls by id: one it would not find is left alone.
    if (in.id == -1 || get_dlg_item(active, in.id) != h->control) return false;
    switch (h->what) {
      case Hit::What::control:  // a button
        in.kind = Input::Kind::click;
        break;
      case Hit::What::edit:
        in.kind = Input::Kind::focus;
        in.index = h->first + col;
        break;
      case Hit::What::field:
        if (h->control != focus) {
          in.kind = Input::Kind::focus;
          pending_.push_back(in);
        }
        pending_.push_back(key_input(VK_DOWN, KEYMOD_ALT));  // opens or closes the list
        return true;
      case Hit::What::items: {
        const Window& w = window_ref(h->control);
        in.index = h->first + row;
        if (in.index >= static_cast<int>(w.items.size())) {
          // Below the last item: the list only takes the focus.
          if (w.kind == WindowKind::combo || h->control == focus) return false;
          in.kind = Input::Kind::focus;
          in.index = -1;
          break;
        }
        // In an open drop-down list a double click is one more click.
        in.kind = twice && w.kind == WindowKind::list ? Input::Kind::dblclick : Input::Kind::select;
        in.text = w.items[in.index];
        break;
      }
      case Hit::What::menu:  // the open list's border
        return false;
      case Hit::What::box_button:
        return false;
    }
    pending_.push_back(in);
    return true;
  }

  static Input key_input(unsigned vk, unsigned mods) {
    Input in;
    in.kind = Input::Kind::key;
    in.vk = vk;
    in.mods = mods;
    return in;
  }

  // --- Drawing -----------------------------------------------------------

  void put_cell(int row, int col, const cchar_t* c) {
    row -= off_row_;
    col -= off_col_;
    if (row < 0 || col < 0 || row >= LINES || col >= COLS) return;
    mvwadd_wch(stdscr, row, col, c);
  }

  static void make_cell(cchar_t* c, const wchar_t* w, attr_t attr) {
    setcchar(c, w, attr & ~A_COLOR, static_cast<short>(PAIR_NUMBER(static_cast<int>(attr))),
             nullptr);
  }

  void put_char(int row, int col, char32_t code, attr_t attr) {
    wchar_t w[2] = {static_cast<wchar_t>(code), L'\0'};
    cchar_t c;
    make_cell(&c, w, attr);
    put_cell(row, col, &c);
  }

  // Writes the text into `width` cells from col (padding with blanks).
  void put_text(int row, int col, std::string_view ansi, int width, attr_t attr) {
    for (int i = 0; i < width; ++i) {
      const unsigned char b = i < static_cast<int>(ansi.size()) ? ansi[i] : ' ';
      put_char(row, col + i, b < 0x20 ? U' ' : host::cp1252_to_unicode(b), attr);
    }
  }

  // A line character of the terminal in the look's attributes.
  void put_line_char(int row, int col, const cchar_t* line, Look look) {
    wchar_t w[CCHARW_MAX + 1] = {};
    attr_t a = 0;
    short pair = 0;
    getcchar(line, w, &a, &pair, nullptr);
    cchar_t c;
    make_cell(&c, w, (a & A_ALTCHARSET) | look_attr(look));
    put_cell(row, col, &c);
  }

  // A frame: lines above and left in one look, below and right in another
  // (raised, in colour).
  void draw_box(int row, int col, int rows, int cols, Look light = Look::light_line,
                Look dark = Look::dark_line) {
    if (rows < 2 || cols < 2) return;
    for (int c = 1; c < cols - 1; ++c) {
      put_line_char(row, col + c, WACS_HLINE, light);
      put_line_char(row + rows - 1, col + c, WACS_HLINE, dark);
    }
    for (int r = 1; r < rows - 1; ++r) {
      put_line_char(row + r, col, WACS_VLINE, light);
      put_line_char(row + r, col + cols - 1, WACS_VLINE, dark);
    }
    put_line_char(row, col, WACS_ULCORNER, light);
    put_line_char(row, col + cols - 1, WACS_URCORNER, dark);
    put_line_char(row + rows - 1, col, WACS_LLCORNER, light);
    put_line_char(row + rows - 1, col + cols - 1, WACS_LRCORNER, dark);
  }

  void fill(int row, int col, int rows, int cols, attr_t attr) {
    for (int r = 0; r < rows; ++r) put_text(row + r, col, "", cols, attr);
  }

  // In colour, the cells below and right of a rectangle keep their
  // characters in the shadow's look: two columns on the right (as wide as
  // a row is high), one row below.
  void draw_shadow(const CellRect& r) {
    if (!look_in_colour()) return;
    auto shade = [this](int row, int col) {
      row -= off_row_;
      col -= off_col_;
      if (row < 0 || col < 0 || row >= LINES || col >= COLS) return;
      cchar_t c;
      if (mvwin_wch(stdscr, row, col, &c) == ERR) return;
      wchar_t w[CCHARW_MAX + 1] = {};
      attr_t a = 0;
      short pair = 0;
      getcchar(&c, w, &a, &pair, nullptr);
      cchar_t shaded;
      make_cell(&shaded, w, (a & A_ALTCHARSET) | look_attr(Look::shadow));
      mvwadd_wch(stdscr, row, col, &shaded);
    };
    for (int row = r.row + 1; row <= r.row + r.rows; ++row) {
      shade(row, r.col + r.cols);
      shade(row, r.col + r.cols + 1);
    }
    for (int col = r.col + 2; col < r.col + r.cols; ++col) shade(r.row + r.rows, col);
  }

  void draw_window_frame(HWND handle, bool active, bool backdrop) {
    const Window& w = window_ref(handle);
    const CellRect r = cells_of(handle);
    fill(r.row, r.col, r.rows, r.cols, look_attr(backdrop ? Look::backdrop : Look::dialog));
    if ((w.style & WS_CAPTION) == WS_CAPTION) {
      const Look bar = backdrop ? Look::backtitle : active ? Look::caption_active : Look::caption;
      const Look title = backdrop ? Look::backtitle : active ? Look::title_active : Look::title;
      const int len = static_cast<int>(std::min<size_t>(w.text.size(), std::max(0, r.cols - 2)));
      const int lead = std::max(0, (r.cols - len) / 2);
      put_text(r.row, r.col, "", r.cols, look_attr(bar));
      put_text(r.row, r.col + lead, w.text.substr(0, len), len, look_attr(title));
    }
  }

  void draw_control(HWND handle, HWND focus, bool active, HWND* open_combo) {
    const Window& w = window_ref(handle);
    if (!w.visible) return;
    const CellRect r = cells_of(handle);
    const bool focused = handle == focus;
    const bool usable = active && w.enabled;
    const attr_t dim = w.enabled ? A_NORMAL : A_DIM;
    const attr_t mark = look_attr(Look::mark);
    switch (w.kind) {
      case WindowKind::frame:
        if (r.rows >= 3 && r.cols >= 3) draw_box(r.row, r.col, r.rows, r.cols);
        break;
      case WindowKind::static_text: {
        const CellRect t = inside_frame(w.parent, r);
        const std::vector<std::string> lines = wrap(w.text, t.cols);
        for (int i = 0; i < t.rows && i < static_cast<int>(lines.size()); ++i) {
          const std::string& line = lines[i];
          const int lead = (w.style & SS_TYPEMASK) == SS_CENTER
                               ? std::max(0, (t.cols - static_cast<int>(line.size())) / 2)
                               : 0;
          put_text(t.row + i, t.col + lead, line, static_cast<int>(line.size()),
                   look_attr(Look::dialog) | dim);
          if (i == 0) {
            underline_mnemonic(handle, t.row, t.col + lead, line.size(),
                               look_attr(Look::dialog) | dim);
          }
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
          const attr_t a =
              focused && at >= lo && at < hi ? mark | A_UNDERLINE : look_attr(Look::field) | dim;
          put_char(r.row, r.col + i, b < 0x20 ? U' ' : host::cp1252_to_unicode(b), a);
        }
        if (focused) {
          cursor_row_ = r.row;
          cursor_col_ = r.col + static_cast<int>(caret - first);
        }
        if (usable)
          hits_.push_back(
              {Hit::What::edit, {r.row, r.col, 1, r.cols}, handle, static_cast<int>(first)});
        break;
      }
      case WindowKind::button: {
        // The default is the focused push button, or else the dialog's own.
        const bool push =
            (w.style & BS_TYPEMASK) == BS_PUSHBUTTON || (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        const bool is_default = push && (active ? shown_default_button(w.parent) == w.id
                                                : (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        std::string label = (is_default ? "[" : "<") + w.text + (is_default ? "]" : ">");
        int shift = 1;  // the text's place in the label
        // The brackets may stand one column beyond each side of the button
        // (there is room between buttons); a text that fits only without
        // them is shown whole without; the attributes still mark the
        // focused and the default button.
        if (static_cast<int>(label.size()) > r.cols + 2) {
          label = w.text;
          shift = 0;
        }
        if (shift == 0 && static_cast<int>(label.size()) > r.cols) label = label.substr(0, r.cols);
        const int lead = floor_div(r.cols - static_cast<int>(label.size()), 2);
        attr_t a = (focused ? mark : look_attr(Look::button)) | dim;
        if (is_default && !look_in_colour()) a |= A_BOLD;
        put_text(r.row, r.col + lead, label, static_cast<int>(label.size()), a);
        underline_mnemonic(handle, r.row, r.col + lead + shift, label.size() - shift, a);
        if (usable) hits_.push_back({Hit::What::control, {r.row, r.col, 1, r.cols}, handle});
        break;
      }
      case WindowKind::combo: {
        const std::string shown = w.cursel >= 0 ? w.items[w.cursel] : "";
        const attr_t a = (focused ? mark : look_attr(Look::field)) | dim;
        put_text(r.row, r.col, shown, std::max(0, r.cols - 1), a);
        put_char(r.row, r.col + r.cols - 1, utf8_ ? U'\u25BC' : U'v', a);
        if (w.dropped) *open_combo = handle;
        if (usable) hits_.push_back({Hit::What::field, {r.row, r.col, 1, r.cols}, handle});
        break;
      }
      case WindowKind::list:
        draw_items(handle, r.row, r.col, r.rows, r.cols, focused, Look::item);
        if (focused) {  // the cursor on the item the keys move from
          const Window& l = window_ref(handle);
          cursor_row_ = r.row + std::max(0, l.cursel - l.top);
          cursor_col_ = r.col;
        }
        if (usable) hits_.push_back({Hit::What::items, r, handle, window_ref(handle).top});
        break;
      case WindowKind::generic:
      case WindowKind::dialog:
        break;
    }
  }

  // A list's items from its top one; a list with more items than rows has
  // a scroll bar in its last column (the thumb where the rows shown stand
  // in the whole list).  A focused list with nothing selected underlines
  // the item the keys start from.
  void draw_items(HWND handle, int row, int col, int rows, int cols, bool focused, Look look) {
    Window& w = window_ref(handle);
    const int n = static_cast<int>(w.items.size());
    if (w.cursel >= 0) {
      if (w.cursel < w.top) w.top = w.cursel;
      if (w.cursel >= w.top + rows) w.top = w.cursel - rows + 1;
    }
    w.top = std::clamp(w.top, 0, std::max(0, n - std::max(1, rows)));
    const bool scrolls = n > rows && rows > 0 && cols > 1;
    const int text_cols = scrolls ? cols - 1 : cols;
    for (int i = 0; i < rows; ++i) {
      const int item = w.top + i;
      const bool has = item < n;
      attr_t a = look_attr(look);
      if (has && item == w.cursel) a = look_attr(focused ? Look::mark : Look::item_selected);
      if (has && focused && w.cursel < 0 && item == w.top) a |= A_UNDERLINE;
      put_text(row + i, col, has ? w.items[item] : "", text_cols, a);
    }
    if (!scrolls) return;
    const int thumb = rows == 1 ? 0 : (rows - 1) * w.top / std::max(1, n - rows);
    for (int i = 0; i < rows; ++i) {
      const bool on = i == thumb;
      put_char(row + i, col + cols - 1, utf8_ ? (on ? U'\u2588' : U'\u2591') : (on ? U'#' : U'|'),
               look_attr(look));
    }
  }

  // Underlines the control's mnemonic letter where its text was drawn
  // (from col, `shown` characters of it).
  void underline_mnemonic(HWND control, int row, int col, size_t shown, attr_t a) {
    const int at = mnemonic_index(control);
    if (at < 0 || static_cast<size_t>(at) >= shown) return;
    const unsigned char c = static_cast<unsigned char>(window_ref(control).text[at]);
    put_char(row, col + at, host::cp1252_to_unicode(c), a | A_UNDERLINE);
  }

  // The cells of a dialog's control that lie inside the dialog's frame: a
  // text at the dialog's edge is drawn within the border, not over it.
  static CellRect inside_frame(HWND dialog, CellRect r) {
    const Window& d = window_ref(dialog);
    if (!(d.style & DS_MODALFRAME)) return r;
    const CellRect p = cells_of(dialog);
    const int caption = (d.style & WS_CAPTION) == WS_CAPTION ? 1 : 0;
    const int top = p.row + caption + 1, bottom = p.row + p.rows - 1;
    const int left = p.col + 1, right = p.col + p.cols - 1;
    const int row = std::max(r.row, top), col = std::max(r.col, left);
    return {row, col, std::max(0, std::min(r.row + r.rows, bottom) - row),
            std::max(0, std::min(r.col + r.cols, right) - col)};
  }

  // An open combo box list in its own border, drawn over whatever is below
  // the field: below it, or above it where the screen ends first.
  void draw_drop_down(HWND combo) {
    const Window& w = window_ref(combo);
    const CellRect r = cells_of(combo, false);  // the list may leave the dialog
    const int rows = std::clamp(static_cast<int>(w.items.size()), 1, std::max(1, r.rows - 1));
    CellRect box{r.row + 1, r.col - 1, rows + 2, r.cols + 2};
    if (box.row + box.rows > off_row_ + LINES && r.row - box.rows >= off_row_) {
      box.row = r.row - box.rows;
    }
    fill(box.row, box.col, box.rows, box.cols, look_attr(Look::menu));
    draw_box(box.row, box.col, box.rows, box.cols, Look::menu, Look::menu);
    draw_items(combo, box.row + 1, box.col + 1, rows, r.cols, true, Look::menu);
    hits_.push_back({Hit::What::menu, box, combo});
    hits_.push_back(
        {Hit::What::items, {box.row + 1, box.col + 1, rows, r.cols}, combo, window_ref(combo).top});
  }

  void draw_box_request(const BoxRequest& box, int focus) {
    const std::vector<ButtonName> buttons = buttons_of(box.style);
    const int width = std::clamp(static_cast<int>(box.text.size()) + 4, 30, std::max(30, COLS - 4));
    const std::vector<std::string> lines = wrap(box.text, width - 4);
    const int rows = static_cast<int>(lines.size()) + 5;
    const int row = off_row_ + std::max(0, (LINES - rows) / 2);
    const int col = off_col_ + std::max(0, (COLS - width) / 2);
    fill(row, col, rows, width, look_attr(Look::dialog));
    draw_box(row, col, rows, width);
    draw_shadow({row, col, rows, width});
    const std::string caption = " " + box.caption + " ";
    if (!box.caption.empty() && box.caption.size() + 4 <= static_cast<size_t>(width)) {
      put_text(row, col + (width - static_cast<int>(caption.size())) / 2, caption,
               static_cast<int>(caption.size()), look_attr(Look::box_title));
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      put_text(row + 2 + static_cast<int>(i), col + 2, lines[i], static_cast<int>(lines[i].size()),
               look_attr(Look::dialog));
    }
    int total = 0;
    for (const ButtonName& b : buttons) total += static_cast<int>(std::strlen(b.label)) + 4;
    int at = col + std::max(1, (width - total) / 2);
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
      const std::string label = std::string("<") + buttons[i].label + ">";
      const int n = static_cast<int>(label.size());
      const bool chosen = i == focus;
      put_text(row + rows - 2, at, label, n, look_attr(chosen ? Look::box_mark : Look::button));
      // The letter that presses it.
      put_text(row + rows - 2, at + 1, label.substr(1, 1), 1,
               look_attr(chosen ? Look::key_chosen : Look::key));
      hits_.push_back({Hit::What::box_button, {row + rows - 2, at, 1, n}, 0, 0, buttons[i].answer});
      at += n + 2;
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
    hits_.clear();
    werase(stdscr);
    fill(off_row_, off_col_, LINES, COLS, look_attr(Look::backdrop));
    cursor_row_ = cursor_col_ = -1;
    HWND open_combo = 0;
    for (HWND top : top_level_windows()) {
      const Window& w = window_ref(top);
      if (!w.visible) continue;
      if (w.kind == WindowKind::generic) {
        const CellRect r = cells_of(top);
        draw_window_frame(top, false, true);
        draw_box(r.row + 1, r.col, r.rows - 1, r.cols, Look::backdrop, Look::backdrop);
        continue;
      }
      if (w.kind != WindowKind::dialog) continue;
      const CellRect r = cells_of(top);
      draw_window_frame(top, top == active, false);
      if (w.style & DS_MODALFRAME) {
        const int caption = (w.style & WS_CAPTION) == WS_CAPTION ? 1 : 0;
        draw_box(r.row + caption, r.col, r.rows - caption, r.cols);
      }
      for (HWND c : w.children) {
        draw_control(c, top == active ? focus : 0, top == active && !box, &open_combo);
      }
      draw_shadow(r);
    }
    if (open_combo) draw_drop_down(open_combo);
    if (box) {
      hits_.clear();  // the box takes every click while it is up
      draw_box_request(*box, box_focus);
      cursor_row_ = -1;
    }
    if (!too_small_.empty()) {
      const int keep_row = off_row_, keep_col = off_col_;
      off_row_ = off_col_ = 0;
      put_text(LINES - 1, 0, too_small_, COLS, look_attr(Look::notice));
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
  bool utf8_ = true;
  int alt_down_ = 0, alt_up_ = 0;
  int gone_checks_ = 0;
  int off_row_ = 0, off_col_ = 0;
  int cursor_row_ = -1, cursor_col_ = -1;
  std::string too_small_;
  MEVENT last_click_{-1, -1, -1, -1, 0};
  std::chrono::steady_clock::time_point last_click_at_;
  bool last_was_double_ = false;   // a third press starts again
  std::deque<MEVENT> clicks_;      // presses read, not yet taken
  std::vector<Hit> hits_;          // where the last drawing put what
  std::deque<Input> pending_;      // what a click meant, not yet given to the layer
  std::vector<std::string> said_;  // error boxes' lines, for standard error at the end
};

TuiFrontend* TuiFrontend::g_active = nullptr;

}  // namespace

std::unique_ptr<Frontend> make_tui_frontend(std::string* why) {
  if (std::string unfit = terminal_unfit_reason(); !unfit.empty()) {
    if (why) *why = unfit;
    return nullptr;
  }
  auto tui = std::make_unique<TuiFrontend>();
  if (!tui->start()) {
    if (why) *why = "the terminal cannot be set up";
    return nullptr;
  }
  return tui;
}

}  // namespace ui

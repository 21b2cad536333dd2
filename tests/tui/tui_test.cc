// The terminal front end in a real terminal: tmux runs a small program of
// the dialog layer (this test binary, started with TRAVKIT_TUI_DEMO set),
// keys and mouse clicks are sent to it, and the pane's contents are read
// back, as text and with their colours and attributes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "tests/tui/tmux_helpers.h"
#include "ui/dialog.h"
#include "ui/frontend.h"
#include "ui/message.h"

namespace {

using namespace ui;
using tmux_test::shell;
using tmux_test::shows;

// --- The program that runs inside tmux -----------------------------------

int g_answer = 0;
char g_selected[16] = "";

BOOL DEMODLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) {
    RECT r{};
    get_window_rect(dlg, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    set_window_pos(dlg, 0, (get_system_metrics(SM_CXSCREEN) - w) / 2,
                   (get_system_metrics(SM_CYSCREEN) - h) / 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    set_window_text(dlg, "Portable Setup");
    const struct {
      int id;
      const char* text;
    } texts[] = {{500, "Target directory:"},
                 {501, "C:\\PORT"},
                 {502, "Workstation:"},
                 {504, "Screen:"},
                 {1, "OK"},
                 {2, "Cancel"},
                 {10, "Help"},
                 {30, "Browse"},
                 {506, "D\xE9mo Setup 1.0 for Windows"},
                 {510, "Release 22.12.2026"}};
    for (const auto& t : texts) set_dlg_item_text(dlg, t.id, t.text);
    for (const char* s : {"GAMMA", "ALPHA", "BETA"}) {
      send_dlg_item_message(dlg, 503, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    send_dlg_item_message(dlg, 505, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(MSWIN)"));
    send_dlg_item_message(dlg, 503, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>("AL"));
    send_dlg_item_message(dlg, 505, CB_SETCURSEL, 0, 0);
    return TRUE;
  }
  if (msg == WM_COMMAND && command_id(wp) == IDOK) {
    get_dlg_item_text(dlg, 503, g_selected, sizeof g_selected);
    const std::string question = std::string("Use workstation ") + g_selected + "?";
    g_answer = message_box(dlg, question.c_str(), "Question", MB_YESNO | MB_ICONQUESTION);
    if (g_answer == IDYES) end_dialog(dlg, 1);
    return TRUE;
  }
  if (msg == WM_COMMAND && command_id(wp) == IDCANCEL) {
    end_dialog(dlg, 2);
    return TRUE;
  }
  if (msg == WM_COMMAND && command_id(wp) == 10) {  // Help
    end_dialog(dlg, 10);
    return TRUE;
  }
  return FALSE;
}

// A dialog with a list box: the list reports each selection change, and a
// double click ends the dialog with 10 + the item's index.
int g_selchanges = 0;

constexpr DialogItemTemplate kListItems[] = {
    {100, "listbox", LBS_NOTIFY | WS_BORDER | WS_TABSTOP, 10, 10, 80, 48},
    {IDOK, "button", BS_DEFPUSHBUTTON | WS_TABSTOP, 100, 10, 40, 14, "OK"},
    {IDCANCEL, "button", BS_PUSHBUTTON | WS_TABSTOP, 100, 30, 40, 14, "Cancel"},
};
constexpr DialogTemplate kListDialog{
    "LISTDLG", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 40, 40, 150, 80, nullptr, "Pick one",
    kListItems};

BOOL LISTDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) {
    for (const char* s : {"one", "two", "three", "four", "five"}) {
      send_dlg_item_message(dlg, 100, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    // A list longer than its box: it scrolls.
    for (int i = 6; getenv("TRAVKIT_TUI_DEMO_LONG") && i <= 30; ++i) {
      const std::string item = "item " + std::to_string(i);
      send_dlg_item_message(dlg, 100, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  if (command_id(wp) == 100 && command_notify(wp) == LBN_SELCHANGE) ++g_selchanges;
  if (command_id(wp) == 100 && command_notify(wp) == LBN_DBLCLK) {
    end_dialog(dlg, 10 + send_dlg_item_message(dlg, 100, LB_GETCURSEL, 0, 0));
  }
  if (command_id(wp) == IDOK || command_id(wp) == IDCANCEL) end_dialog(dlg, command_id(wp));
  return TRUE;
}

int demo_main(const char* result_path) {
  if (start_tui_ui() != 0) return 3;
  set_help_button(10);
  const bool list = getenv("TRAVKIT_TUI_DEMO_LIST") != nullptr;
  const intptr_t result =
      list ? dialog_box_indirect(&kListDialog, 0, LISTDLGPROC)
           : dialog_box(&resources::travkit_module, "TRAVKIT1DLG", 0, DEMODLGPROC);
  const int status = finish_ui(0);
  std::ofstream out(result_path);
  out << "result=" << result;
  if (list) {
    out << " selchanges=" << g_selchanges << "\n";
  } else {
    out << " answer=" << g_answer << " selected=" << g_selected << "\n";
  }
  return status;
}

struct Demo {
  Demo() {
    if (const char* path = getenv("TRAVKIT_TUI_DEMO")) std::exit(demo_main(path));
  }
} g_demo;

// --- The test ------------------------------------------------------------

constexpr int kColumns = 100, kRows = 30;

class TuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tuitestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_TRUE(tmux_test::have_tmux()) << "tmux is needed (scripts/deps.sh)";
  }
  void TearDown() override {
    pane_.stop();
    shell("rm -rf '" + dir_ + "'");
  }

  std::vector<std::string> pane() { return pane_.lines(); }

  // Waits (a bounded poll) until the pane satisfies `ok`.
  template <typename F>
  bool wait_for(F ok) {
    return pane_.wait_for(ok);
  }

  // Starts the demo in a pane of that size; returns its result file.
  // `env` is put before the program: settings of the environment, each
  // followed by a blank.
  std::string start(int columns, int rows, const std::string& tail, const std::string& env = "") {
    const std::string result = dir_ + "/result";
    const std::string self = shell("readlink /proc/" + std::to_string(getpid()) + "/exe");
    const std::string command = "env -u NO_COLOR TRAVKIT_TUI_DEMO=" + result + " LANG=C.UTF-8 " +
                                env + self.substr(0, self.find('\n')) + tail;
    pane_.start(command, columns, rows);
    return result;
  }

  // The first line of a file, once it has been written (a bounded wait).
  static std::string result_line(const std::string& path) {
    std::string got;
    tmux_test::Pane::poll([&] {
      std::ifstream in(path);
      std::getline(in, got);
      return !got.empty();
    });
    return got;
  }

  std::string dir_;
  tmux_test::Pane pane_{"tui"};
};

// Where a dialog item of TRAVKIT1DLG appears: the dialog placed centred and
// one third down on the terminal's screen of 8 x 16 pixel cells, a caption
// row, then the item's dialog units at 2 pixels each.
struct Cell {
  int row, col;
};
Cell cell_of(int du_x, int du_y) {
  const int w = 246 * 2, h = 167 * 2 + 16;
  const int x = (kColumns * 8 - w) / 2, y = (kRows * 16 - h) / 3;
  return {y / 16 + 1 + du_y * 2 / 16, x / 8 + du_x * 2 / 8};
}

// Where a text first appears on the pane, counted in cells; {-1, -1} when
// it does not.
Cell locate(const std::vector<std::string>& lines, const std::string& text) {
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    const size_t byte = lines[row].find(text);
    if (byte == std::string::npos) continue;
    int col = 0;
    for (size_t i = 0; i < byte; ++i) {
      if ((static_cast<unsigned char>(lines[row][i]) & 0xC0) != 0x80) ++col;
    }
    return {row, col};
  }
  return {-1, -1};
}

std::string at(const std::vector<std::string>& lines, Cell c, size_t n) {
  if (c.row >= static_cast<int>(lines.size())) return "";
  // The pane is UTF-8; the texts looked at here are ASCII, and so is
  // everything left of them on their rows but line characters, so count
  // code points rather than bytes.
  const std::string& line = lines[c.row];
  size_t byte = 0;
  for (int col = 0; col < c.col && byte < line.size(); ++col) {
    byte++;
    while (byte < line.size() && (static_cast<unsigned char>(line[byte]) & 0xC0) == 0x80) byte++;
  }
  return byte < line.size() ? line.substr(byte, n) : "";
}

TEST_F(TuiTest, KeysDriveTheSetupDialogInARealTerminal) {
  const std::string result = start(kColumns, kRows, "");
  ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "Target directory:"); }))
      << pane_.text();

  const auto lines = pane();
  struct Expect {
    int du_x, du_y;
    std::string text;
  } expected[] = {
      {21, 9, "Target directory:"}, {22, 19, "C:\\PORT"}, {21, 38, "Workstation:"},
      {139, 38, "Screen:"},         {21, 47, "ALPHA"},    {139, 47, "(MSWIN)"},
  };
  for (const Expect& e : expected) {
    EXPECT_EQ(at(lines, cell_of(e.du_x, e.du_y), e.text.size()), e.text) << e.text;
  }
  // Buttons are centred in their cells, the default one in brackets.
  const Cell ok = cell_of(26, 74);
  EXPECT_NE(at(lines, ok, 10).find("[OK]"), std::string::npos);
  EXPECT_NE(at(lines, cell_of(76, 74), 10).find("<Cancel>"), std::string::npos);
  // Windows-1252 comes out in the terminal's encoding (UTF-8 here).
  EXPECT_NE(at(lines, cell_of(17, 104), 60).find("D\u00e9mo Setup 1.0 for Windows"),
            std::string::npos);
  EXPECT_TRUE(shows(lines, "Portable Setup"));

  // Tab to the workstation list, a letter selects by its first letter.
  pane_.keys("Tab");
  pane_.keys("b");
  const Cell combo = cell_of(21, 47);
  EXPECT_TRUE(wait_for([&](const auto& l) { return at(l, combo, 4) == "BETA"; })) << pane_.text();

  // Enter presses the default button: the dialog asks.
  pane_.keys("Enter");
  EXPECT_TRUE(wait_for([](const auto& l) { return shows(l, "Use workstation BETA?"); }));
  // Esc answers No; the dialog is back.
  pane_.keys("Escape");
  EXPECT_TRUE(wait_for([](const auto& l) { return !shows(l, "Use workstation"); }));
  // Esc in the dialog is Cancel.
  pane_.keys("Escape");
  EXPECT_EQ(result_line(result), "result=2 answer=7 selected=BETA");
}

TEST_F(TuiTest, SmallTerminalSaysSoUntilItIsResized) {
  const std::string result = start(60, 15, "");
  ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "too small for this dialog"); }))
      << pane_.text();
  EXPECT_TRUE(shows(pane(), "Target directory:"));  // the dialog's corner stays in view
  pane_.resize(kColumns, kRows);
  EXPECT_TRUE(wait_for([](const auto& l) { return !shows(l, "too small"); })) << pane_.text();
  pane_.keys("Escape");
  EXPECT_EQ(result_line(result), "result=2 answer=0 selected=");
}

TEST_F(TuiTest, ClosedStandardInputEndsTheRunWithStatus3) {
  start(kColumns, kRows, " < /dev/null; echo status=$? > " + dir_ + "/status; sleep 30");
  EXPECT_EQ(result_line(dir_ + "/status"), "status=3");
}

// --- Colours ----------------------------------------------------------------

using tmux_test::cell_at;
using tmux_test::is_marked;
using Cells = std::vector<std::vector<tmux_test::Cell>>;

// TRAVKIT1DLG on the 100 x 30 screen: its caption row is row 2, its last
// row 23, its columns 19 to 79.
constexpr int kDialogTop = 2, kDialogBottom = 23, kDialogLeft = 19, kDialogRight = 79;

TEST_F(TuiTest, ColoursOfTheDialogUtilitiesOrAttributesWithout) {
  const struct {
    const char* env;
    bool colour;
  } cases[] = {
      {"", true},
      {"NO_COLOR= ", true},  // set but empty: no request
      {"NO_COLOR=1 ", false},
      {"TERM=vt100 ", false},  // a terminal without colours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    const std::string result = start(kColumns, kRows, "", c.env);
    // Read once the whole screen is there: two captures alike, the dialog in them.
    std::vector<std::string> styled;
    ASSERT_TRUE(tmux_test::Pane::poll([&] {
      const auto before = styled;
      styled = pane_.styled_lines();
      return styled == before && shows(pane(), "Release 22.12.2026");
    })) << pane_.text();
    const auto lines = pane();
    const Cells cells = tmux_test::cells_of(styled);
    const Cell title = locate(lines, "Portable Setup"), edit = cell_of(22, 19),
               label = cell_of(21, 9), combo = cell_of(21, 47);
    ASSERT_EQ(title.row, kDialogTop);
    if (c.colour) {
      // The backdrop; the dialog's body; its caption in blue.
      for (const auto& [row, col] : {std::pair{0, 0}, {kRows - 1, kColumns - 1}, {12, 5}}) {
        EXPECT_EQ(cell_at(cells, row, col).bg, 4) << row << "," << col;
      }
      EXPECT_EQ(cell_at(cells, label.row, label.col).bg, 7);
      EXPECT_EQ(cell_at(cells, label.row, label.col).fg, 0);
      EXPECT_EQ(cell_at(cells, title.row, title.col).fg, 4);
      EXPECT_TRUE(cell_at(cells, title.row, title.col).bold);
      // The shadow: two columns right from the second row down, one row
      // below from the third column on; the caption row's end has none.
      for (const auto& [row, col] : {std::pair{kDialogTop + 1, kDialogRight + 1},
                                     {12, kDialogRight + 2},
                                     {kDialogBottom + 1, kDialogRight + 2},
                                     {kDialogBottom + 1, kDialogLeft + 2}}) {
        EXPECT_EQ(cell_at(cells, row, col).bg, 0) << row << "," << col;
      }
      for (const auto& [row, col] : {std::pair{kDialogTop, kDialogRight + 1},
                                     {kDialogBottom + 1, kDialogLeft + 1},
                                     {12, kDialogRight + 3}}) {
        EXPECT_EQ(cell_at(cells, row, col).bg, 4) << row << "," << col;
      }
    } else {
      for (int row = 0; row < static_cast<int>(cells.size()); ++row) {
        for (const auto& cell : cells[row]) {
          ASSERT_EQ(cell.fg, -1) << "row " << row;
          ASSERT_EQ(cell.bg, -1) << "row " << row;
        }
      }
      EXPECT_TRUE(cell_at(cells, title.row, title.col).reverse);  // the caption
      EXPECT_EQ(cell_at(cells, 12, kDialogRight + 1).text, " ");  // no shadow
    }
    // The focus is marked, in colour or in reverse video; it moves with Tab.
    EXPECT_TRUE(is_marked(cell_at(cells, edit.row, edit.col)));
    EXPECT_FALSE(is_marked(cell_at(cells, combo.row, combo.col)));
    pane_.keys("Tab");
    EXPECT_TRUE(pane_.wait_for_styled([&](const auto& l) {
      const Cells now = tmux_test::cells_of(l);
      return is_marked(cell_at(now, combo.row, combo.col)) &&
             !is_marked(cell_at(now, edit.row, edit.col));
    })) << pane_.text();
    pane_.keys("Escape");
    EXPECT_EQ(result_line(result), "result=2 answer=0 selected=");
    pane_.stop();
    shell("rm -f '" + result + "'");
  }
}

// The open list of a combo box lies over the buttons below it, in a border
// of its own; closed, the buttons are back.
TEST_F(TuiTest, AnOpenListDrawsItsBorderOverWhatItCovers) {
  const std::string result = start(kColumns, kRows, "");
  ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "Target directory:"); }))
      << pane_.text();
  const Cell combo = cell_of(21, 47);
  pane_.keys("Tab F4");
  ASSERT_TRUE(wait_for([&](const auto& l) {
    return at(l, {combo.row + 5, combo.col - 1}, 3) == "\u2514";  // the list's last row
  })) << pane_.text();
  const auto lines = pane();
  const struct {
    int row;
    std::string text;
  } rows[] = {
      {combo.row + 2, "\u2502ALPHA"},
      {combo.row + 3, "\u2502BETA"},
      {combo.row + 4, "\u2502GAMMA"},
      {combo.row + 5, "\u2514\u2500"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(at(lines, {r.row, combo.col - 1}, r.text.size()), r.text) << pane_.text();
  }
  const int buttons = cell_of(26, 74).row;
  EXPECT_FALSE(shows({lines[buttons]}, "[OK]")) << pane_.text();
  EXPECT_TRUE(shows({lines[buttons]}, "<Help>")) << pane_.text();  // beside the list
  pane_.keys("Escape");                                            // closes the list, and only that
  EXPECT_TRUE(wait_for([&](const auto& l) { return shows({l[buttons]}, "[OK]"); })) << pane_.text();
  pane_.keys("Escape");
  EXPECT_EQ(result_line(result), "result=2 answer=0 selected=");
}

// --- The mouse ---------------------------------------------------------------

TEST_F(TuiTest, ClicksOpenAndPickFromAListPlaceTheCaretPressAndAnswer) {
  const std::string result = start(kColumns, kRows, "");
  ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "Target directory:"); }))
      << pane_.text();
  // A click on the closed combo box gives it the focus and opens its list;
  // a click on an item picks it and closes the list.
  const Cell combo = cell_of(21, 47);
  pane_.click(combo.col + 2, combo.row);
  ASSERT_TRUE(wait_for([&](const auto& l) {
    return at(l, {combo.row + 4}, 200).find("GAMMA") != std::string::npos;
  })) << pane_.text();
  const Cell gamma = locate(pane(), "GAMMA");
  pane_.click(gamma.col + 1, gamma.row);
  ASSERT_TRUE(wait_for([&](const auto& l) {
    return at(l, combo, 5) == "GAMMA" && !shows(l, "\u2502GAMMA");
  })) << pane_.text();
  // A click in the edit field puts the caret there, nothing selected:
  // what is typed goes in at that place.
  const Cell edit = cell_of(22, 19);
  pane_.click(edit.col + 3, edit.row);
  pane_.keys("z");
  ASSERT_TRUE(wait_for([&](const auto& l) { return at(l, edit, 8) == "C:\\ZPORT"; }))
      << pane_.text();
  // A click on a button presses it; one on a message box button answers.
  const Cell ok = locate(pane(), "[OK]");
  pane_.click(ok.col + 1, ok.row);
  ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "Use workstation GAMMA?"); }))
      << pane_.text();
  const Cell yes = locate(pane(), "<Yes>");
  pane_.click(yes.col + 2, yes.row);
  EXPECT_EQ(result_line(result), "result=1 answer=6 selected=GAMMA");
}

TEST_F(TuiTest, AClickSelectsAListItemAndADoubleClickIsADoubleClick) {
  const std::string result = start(kColumns, kRows, "", "TRAVKIT_TUI_DEMO_LIST=1 ");
  ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "five"); })) << pane_.text();
  const Cell two = locate(pane(), "two"), four = locate(pane(), "four");
  pane_.click(two.col, two.row);
  ASSERT_TRUE(pane_.wait_for_styled([](const auto& l) {
    return tmux_test::marked_starts_with(l, "two");
  })) << pane_.text();
  pane_.click(four.col, four.row, 2);
  EXPECT_EQ(result_line(result), "result=13 selchanges=2");
}

// Keys as Windows 3.x dialogs have them: F1 is Help, Alt with a control's
// underlined letter presses that button or focuses the labelled field, the
// arrows move between push buttons, and the focused push button is shown
// as the default.
TEST_F(TuiTest, KeysAsInWindowsDialogs) {
  const struct {
    const char* keys;
    const char* result;
  } cases[] = {
      {"F1", "result=10 answer=0 selected="},
      {"M-c", "result=2 answer=0 selected="},
      {"BTab Left Left Enter", "result=2 answer=0 selected="},  // Browse, Help, Cancel
      {"M-w b Enter M-y", "result=1 answer=6 selected=BETA"},   // the workstation list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string result = start(kColumns, kRows, "");
    ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "Target directory:"); }))
        << pane_.text();
    if (std::string(c.keys) == "F1") {
      // Each button and label shows its letter underlined.
      const auto lines = pane();
      const auto cells = tmux_test::cells_of(pane_.styled_lines());
      for (const char* text : {"[OK]", "<Cancel>", "<Help>", "<Browse>",
                               "Target directory:", "Workstation:", "Screen:"}) {
        const Cell at_text = locate(lines, text);
        ASSERT_GE(at_text.row, 0) << text << "\n" << pane_.text();
        const int letter = at_text.col + (text[0] == '[' || text[0] == '<' ? 1 : 0);
        EXPECT_TRUE(tmux_test::cell_at(cells, at_text.row, letter).underline) << text;
        EXPECT_FALSE(tmux_test::cell_at(cells, at_text.row, letter + 1).underline) << text;
      }
      // The default follows the focused push button.
      pane_.keys("BTab");
      EXPECT_TRUE(wait_for([](const auto& l) { return shows(l, "[Browse]") && shows(l, "<OK>"); }))
          << pane_.text();
      pane_.keys("Tab");  // back to the edit field: OK is the default again
      EXPECT_TRUE(wait_for([](const auto& l) { return shows(l, "<Browse>") && shows(l, "[OK]"); }))
          << pane_.text();
    }
    pane_.keys(c.keys);
    EXPECT_EQ(result_line(result), c.result) << pane_.text();
    pane_.stop();
    shell("rm -f '" + result + "'");
  }
}

// A list with more items than rows shows where its rows stand in a scroll
// bar (ASCII where the terminal is not UTF-8); with the focus and nothing
// selected, the item the keys start from is underlined.
TEST_F(TuiTest, ALongListShowsItsScrollPosition) {
  const struct {
    const char* lang;
    const char* thumb;
    const char* track;
  } cases[] = {{"C.UTF-8", "\u2588", "\u2591"}, {"C", "#", "|"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const std::string result = start(kColumns, kRows, "",
                                     std::string("TRAVKIT_TUI_DEMO_LIST=1 TRAVKIT_TUI_DEMO_LONG=1 "
                                                 "LANG=") +
                                         c.lang + " ");
    ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "five"); })) << pane_.text();
    const Cell two = locate(pane(), "two");  // "one" is in the caption too
    const Cell one{two.row - 1, two.col};
    // (Line characters outside UTF-8 are drawn through a character set
    // switch the cell reader does not follow: the attributes are read once.)
    if (std::string(c.lang) != "C") {
      const auto cells = tmux_test::cells_of(pane_.styled_lines());
      EXPECT_TRUE(tmux_test::cell_at(cells, one.row, one.col).underline) << pane_.text();
    }
    // The scroll bar: the list's last column, its thumb at the top.
    const Cell thumb = locate(pane(), c.thumb);
    EXPECT_EQ(thumb.row, one.row) << pane_.text();
    EXPECT_TRUE(shows(pane(), c.track)) << pane_.text();
    // End: the last item, the thumb at the bottom.
    pane_.keys("End");
    ASSERT_TRUE(wait_for([](const auto& l) { return shows(l, "item 30"); })) << pane_.text();
    const Cell last = locate(pane(), "item 30");
    EXPECT_EQ(locate(pane(), c.thumb).row, last.row) << pane_.text();
    EXPECT_FALSE(shows(pane(), "two")) << pane_.text();
    pane_.keys("Escape");
    EXPECT_EQ(result_line(result), "result=2 selchanges=1");
    pane_.stop();
    shell("rm -f '" + result + "'");
  }
}

}  // namespace

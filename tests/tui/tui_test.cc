// The terminal front end in a real terminal: tmux runs a small program of
// the dialog layer (this test binary, started with TRAVKIT_TUI_DEMO set),
// keys are sent to it, and the pane's contents are read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/frontend.h"
#include "platform/message.h"
#include "resources/resources.h"
#include "tests/tui/tmux_helpers.h"

namespace {

using namespace platform;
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
  return FALSE;
}

int demo_main(const char* result_path) {
  if (start_tui_ui() != 0) return 3;
  const intptr_t result = dialog_box(&resources::travkit_module, "TRAVKIT1DLG", 0, DEMODLGPROC);
  const int status = finish_ui(0);
  std::ofstream(result_path) << "result=" << result << " answer=" << g_answer
                             << " selected=" << g_selected << "\n";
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
  std::string start(int columns, int rows, const std::string& tail) {
    const std::string result = dir_ + "/result";
    const std::string self = shell("readlink /proc/" + std::to_string(getpid()) + "/exe");
    const std::string command = "env TRAVKIT_TUI_DEMO=" + result + " LANG=C.UTF-8 " +
                                self.substr(0, self.find('\n')) + tail;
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

}  // namespace

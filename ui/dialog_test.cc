// A test dialog driven through the script and batch front ends: focus
// order, the default button, sorted combo and list boxes, notifications,
// a modeless dialog fed by the loops, message boxes, and the transcript.
#include "ui/dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/transcript.h"
#include "ui/frontend.h"
#include "ui/message.h"

namespace ui {
namespace {

using nlohmann::json;

// The order of the entries is the tab order the tests count on: 101, 102, 103, 1, 2, then round to
// 101. Button 3 is disabled here and button 4 is hidden in WM_INITDIALOG; both keep WS_TABSTOP, so
// a Tab that skips them does so because of their state. Control 103 needs LBS_NOTIFY, or a double
// click in it would send no LBN_DBLCLK.
constexpr DialogItemTemplate kItems[] = {
    {100, "static", SS_LEFT, 4, 4, 40, 8},
    {101, "edit", WS_BORDER | WS_TABSTOP | ES_UPPERCASE, 48, 4, 100, 12},
    {102, "combobox", CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, 4, 20, 80, 48},
    {103, "listbox", LBS_SORT | LBS_NOTIFY | WS_TABSTOP, 90, 20, 80, 40},
    {1, "button", BS_DEFPUSHBUTTON | WS_TABSTOP, 4, 70, 40, 14},
    {2, "button", BS_PUSHBUTTON | WS_TABSTOP, 50, 70, 40, 14},
    {3, "button", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 96, 70, 40, 14},
    {4, "button", BS_PUSHBUTTON | WS_TABSTOP, 142, 70, 40, 14},
    {-1, "BorShade", SHADE_GROUP, 0, 0, 200, 100},
};
// The transcript gives the name in capitals, so the tests compare with "TESTDLG".
constexpr DialogTemplate kTestDialog = {
    "TestDlg", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 10, 200, 100, "bordlg", "", kItems};
constexpr DialogItemTemplate kSideItems[] = {
    {1, "button", BS_DEFPUSHBUTTON | WS_TABSTOP, 4, 4, 40, 14},
};
// WS_VISIBLE matters here: the test that creates this dialog does not call show_window, and the
// message loop gives WM_PAINT only to visible dialogs.
constexpr DialogTemplate kSideDialog = {
    "SIDEDLG", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 60, 30, "bordlg", "", kSideItems};

// What the test procedure saw, one line a message of interest.
std::vector<std::string> g_log;
bool g_refuse_ok = false;          // OK shows a box and keeps the dialog open
bool g_rewrite_on_update = false;  // EN_UPDATE sets the edit's text again
int g_paints_that_set = 0;         // so many paints set the static's text

// The id is looked at before the code because a notification code has a meaning only within its
// kind of control: in the Windows API, CBN_SELCHANGE and LBN_SELCHANGE are both 1. A code the
// tests do not expect becomes "?", which then shows up as a mismatch in the compared log.
std::string note_name(int code, int id) {
  if (id == 101) return code == EN_UPDATE ? "EN_UPDATE" : code == EN_CHANGE ? "EN_CHANGE" : "?";
  if (id == 102) {
    return code == CBN_SELCHANGE ? "CBN_SELCHANGE" : code == CBN_CLOSEUP ? "CBN_CLOSEUP" : "?";
  }
  if (id == 103) {
    return code == LBN_SELCHANGE ? "LBN_SELCHANGE" : code == LBN_DBLCLK ? "LBN_DBLCLK" : "?";
  }
  return code == BN_CLICKED ? "BN_CLICKED" : "?";
}

// Fills the controls at initialisation, then logs each paint and each command. The three globals
// change its answers, so a test sets them before it runs the dialog.
BOOL TESTDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      set_dlg_item_text(dlg, 100, "Name:");
      // Added out of order and with two spellings of one word, so that CBS_SORT has work to do:
      // the list becomes Alpha, ALPHA, beta, gamma.
      for (const char* s : {"beta", "Alpha", "gamma", "ALPHA"}) {
        send_dlg_item_message(dlg, 102, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      }
      for (const char* s : {"two", "one", "Three"}) {
        send_dlg_item_message(dlg, 103, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      }
      // A start of -1 searches from the first item. "GA" matches "gamma" by prefix and without
      // regard to case, so item 3 is selected before the user does anything.
      send_dlg_item_message(dlg, 102, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>("GA"));
      show_window(get_dlg_item(dlg, 4), SW_HIDE);
      return TRUE;
    case WM_PAINT:
      // The loop marks the active dialog for painting after each input, so the log gets one line
      // for the first paint and one for each input that leaves the dialog open.
      g_log.push_back("paint focus " + std::to_string(get_dlg_ctrl_id(get_focus())));
      if (g_paints_that_set > 0) {
        // Counts down before choosing the text: starting from 2, the first paint leaves 1 and
        // writes "First:", the second leaves 0 and writes "Later:", and later paints set nothing.
        --g_paints_that_set;
        set_dlg_item_text(dlg, 100, g_paints_that_set > 0 ? "First:" : "Later:");
      }
      return FALSE;
    case WM_COMMAND: {
      const int id = command_id(wp);
      char text[64];
      // Reads the control's text at the moment of the notification, so the log shows whether the
      // new text was already in place when the program was told.
      get_dlg_item_text(dlg, id, text, sizeof text);
      g_log.push_back(std::to_string(id) + " " + note_name(command_notify(wp), id) + " " + text);
      // Sets the text while the edit is still reporting its own change; this is the nested call
      // that must not bring a second EN_UPDATE.
      if (id == 101 && command_notify(wp) == EN_UPDATE && g_rewrite_on_update) {
        set_dlg_item_text(dlg, 101, "REWRITTEN");
      }
      // Returning before end_dialog is what keeps the dialog up after the box is answered.
      if (id == IDOK && g_refuse_ok) {
        message_box(dlg, "Not yet.", "", MB_OK | MB_ICONHAND);
        return TRUE;
      }
      // Notifications from the other controls also arrive as WM_COMMAND, so only the ids of the
      // closing buttons end the dialog. The results, 1 for OK and 2 for Cancel, are what the tests
      // get back from run().
      if (id == IDOK || id == IDCANCEL || id == 2) end_dialog(dlg, id == IDOK ? 1 : 2);
      return TRUE;
    }
  }
  return FALSE;
}

class DialogTest : public ::testing::Test {
 protected:
  // The transcript is opened before any front end starts, so that the first dialog is already
  // recorded. The globals outlive a test and have to be reset here, or one test's refusal would
  // carry over into the next.
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/dialogtestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/transcript.jsonl";
    ASSERT_EQ(host::transcript_open(path_.c_str()), 0);
    g_log.clear();
    g_refuse_ok = false;
    g_rewrite_on_update = false;
    g_paints_that_set = 0;
  }
  // The file goes before its directory because rmdir removes only an empty one.
  void TearDown() override {
    host::transcript_close();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  // Starting a script finishes the front end of the run before it, so a test may call this several
  // times. The source name is the one that error messages put before the line number.
  intptr_t run(const std::string& script) {
    start_script_ui(script, "test.script");
    return dialog_box_indirect(&kTestDialog, 0, TESTDLGPROC);
  }

  // Closes the transcript before reading it, so call this after the last step whose events matter.
  // Each line is one JSON object, and a malformed line makes json::parse throw, which fails the
  // test.
  std::vector<json> events(const std::string& kind) {
    host::transcript_close();
    std::ifstream in(path_);
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line);
      if (j["event"] == kind) out.push_back(j);
    }
    return out;
  }

  std::vector<std::string> log_matching(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : g_log) {
      // True only for a match at position 0. The prefix "1 " therefore needs its space: without it
      // the lines of 101, 102 and 103 would match as well.
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  std::string dir_, path_;
};

TEST_F(DialogTest, TabOrderSkipsDisabledAndHiddenControlsAndWraps) {
  // Five tabs from the edit visit 102, 103, 1, 2 and 101 again; Shift+Tab then wraps backwards to
  // 2. Esc closes the dialog without another paint, so seven script lines give seven paints, the
  // first of them before any key.
  EXPECT_EQ(run("key tab\nkey tab\nkey tab\nkey tab\nkey tab\nkey shift-tab\nkey esc\n"), 2);
  EXPECT_EQ(log_matching("paint"),
            (std::vector<std::string>{"paint focus 101", "paint focus 102", "paint focus 103",
                                      "paint focus 1", "paint focus 2", "paint focus 101",
                                      "paint focus 2"}));
  EXPECT_EQ(finish_ui(0), 0);
}

TEST_F(DialogTest, EnterPressesTheFocusedButtonOrElseTheDefault) {
  struct Case {
    const char* script;
    intptr_t result;
  } cases[] = {
      {"key enter\n", 1},                 // focus on the edit: the default button
      {"key tab\nkey enter\n", 1},        // on the combo box (closed): the default button
      {"click 2\n", 2},                   // a click presses that button
      {"key shift-tab\nkey enter\n", 2},  // focus on button 2: Enter presses it
      {"key shift-tab\nkey space\n", 2},  // Space too
      {"key esc\n", 2},
  };
  // Every run creates the dialog afresh with the focus on the edit, so one Shift+Tab is enough to
  // reach button 2 whatever the case before it did.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.script), c.result) << c.script;
  }
  finish_ui(0);
}

TEST_F(DialogTest, SortedComboBoxSelectsByPrefixAndNotifies) {
  EXPECT_EQ(run("select 102 beta\nkey esc\n"), 2);
  EXPECT_EQ(log_matching("102"),
            (std::vector<std::string>{"102 CBN_SELCHANGE beta", "102 CBN_CLOSEUP beta"}));
  // The dialog event holds the state before the first input. That is why it still shows "gamma"
  // although the script went on to select "beta".
  const auto dialogs = events("dialog");
  ASSERT_EQ(dialogs.size(), 1u);
  const json& combo = dialogs[0]["items"]["102"];
  EXPECT_EQ(combo["list"],
            json({"Alpha", "ALPHA", "beta", "gamma"}));  // equal items keep their order
  EXPECT_EQ(combo["selected"], "gamma");                 // CB_SELECTSTRING "GA" at initialisation
  EXPECT_EQ(dialogs[0]["items"]["103"]["list"], json({"one", "Three", "two"}));
  EXPECT_TRUE(dialogs[0]["items"]["103"]["selected"].is_null());
  EXPECT_EQ(dialogs[0]["focus"], 101);
  EXPECT_EQ(dialogs[0]["name"], "TESTDLG");
  // The template's 10, 10, 200, 100 come out doubled, with 16 more in the height: 100 * 2 + 16 =
  // 216.
  EXPECT_EQ(dialogs[0]["rect"], json({20, 20, 400, 216}));
  finish_ui(0);
}

TEST_F(DialogTest, ItemMessagesOfTheListControls) {
  // The script can be empty because this test sends its messages directly and runs no loop; a loop
  // with nothing left to deliver would ask the script for input.
  start_script_ui("", "test.script");
  const HWND dlg = create_dialog_indirect(&kTestDialog, 0, TESTDLGPROC);
  ASSERT_NE(dlg, 0u);
  // `after` is the index the search starts behind, with -1 for the whole list.
  auto select = [&](int id, UINT msg, intptr_t after, const char* text) {
    return send_dlg_item_message(dlg, id, msg, static_cast<WPARAM>(after),
                                 reinterpret_cast<LPARAM>(text));
  };
  EXPECT_EQ(select(102, CB_SELECTSTRING, -1, "al"), 0);  // from the start, any case
  EXPECT_EQ(select(102, CB_SELECTSTRING, 0, "al"), 1);   // after item 0
  EXPECT_EQ(select(102, CB_SELECTSTRING, -1, "zz"), CB_ERR);
  EXPECT_EQ(send_dlg_item_message(dlg, 102, CB_GETCURSEL, 0, 0), 1);  // unchanged by a miss
  char text[16];
  EXPECT_EQ(get_dlg_item_text(dlg, 102, text, sizeof text), 5);
  EXPECT_STREQ(text, "ALPHA");
  // Index 2 is "beta" in sorted order, since the two spellings of "alpha" take 0 and 1. The result
  // is the length of the text, without the terminator.
  EXPECT_EQ(send_dlg_item_message(dlg, 102, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 4);
  EXPECT_STREQ(text, "beta");
  EXPECT_EQ(select(103, LB_FINDSTRINGEXACT, -1, "THREE"), 1);
  EXPECT_EQ(send_dlg_item_message(dlg, 103, LB_GETCOUNT, 0, 0), 3);
  destroy_window(dlg);
  EXPECT_FALSE(is_window(dlg));
  EXPECT_EQ(events("destroy").size(), 1u);
  finish_ui(0);
}

TEST_F(DialogTest, ListBoxDoubleClickAndEditUpdate) {
  EXPECT_EQ(run("dblclick 103 two\nset 101 c:\\port x\nkey enter\n"), 1);
  // The trailing spaces are real: the text read from the list box is empty, so nothing follows the
  // separator.
  EXPECT_EQ(log_matching("103"),
            (std::vector<std::string>{"103 LBN_SELCHANGE ", "103 LBN_DBLCLK "}));
  // ES_UPPERCASE has already been applied when EN_UPDATE arrives, and EN_UPDATE comes before
  // EN_CHANGE. The script line holds a single backslash, and the text of a set command may contain
  // spaces.
  EXPECT_EQ(log_matching("101"),
            (std::vector<std::string>{"101 EN_UPDATE C:\\PORT X", "101 EN_CHANGE C:\\PORT X"}));
  // The script's own changes are input, not the program's: no item events.
  EXPECT_TRUE(events("item").empty());
  finish_ui(0);
}

TEST_F(DialogTest, TextSetInAnswerToUpdateDoesNotRecurse) {
  g_rewrite_on_update = true;
  EXPECT_EQ(run("set 101 abc\nkey esc\n"), 2);
  // The user's "abc" gives the one EN_UPDATE. The program's own text gives none but is recorded as
  // an item event, because it did not come from the script.
  EXPECT_EQ(log_matching("101 EN_UPDATE").size(), 1u);
  const auto items = events("item");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], 101);
  EXPECT_EQ(items[0]["text"], "REWRITTEN");
  finish_ui(0);
}

// The first paint comes before the dialog event, which carries what it set;
// a text set by a later paint is an item after it.
TEST_F(DialogTest, ItemsFollowTheirDialogEvent) {
  g_paints_that_set = 2;
  EXPECT_EQ(run("key tab\nkey esc\n"), 2);
  // Reads the file itself instead of calling events(), which keeps one kind only and would lose
  // the order between kinds that is checked here.
  host::transcript_close();
  std::ifstream in(path_);
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    const json j = json::parse(line);
    // A dialog event carries the static's text among its items, an item event carries it as
    // "text", and an event without a text counts as empty. dump() keeps the JSON quotes, hence the
    // escaped ones in the expected strings.
    seen.push_back(j["event"].get<std::string>() + " " +
                   (j["event"] == "dialog" ? j["items"]["100"] : j.value("text", json(""))).dump());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"dialog \"First:\"", "item \"Later:\"", "end \"\""}));
  finish_ui(0);
}

TEST_F(DialogTest, TypedKeysReachTheFocusedEdit) {
  // Space is a key the edit takes as a character.
  EXPECT_EQ(run("key space\nkey enter\n"), 1);
  // Two spaces: the separator written by the log and the character typed into the edit.
  EXPECT_EQ(log_matching("101 EN_UPDATE"), (std::vector<std::string>{"101 EN_UPDATE  "}));
  finish_ui(0);
}

std::vector<std::string> g_side_log;
// A modeless dialog is closed with destroy_window, and the quit message then ends the main loop,
// with 7 as the value to recognise there.
BOOL SIDEDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_USER + 5) g_side_log.push_back("user");
  if (msg == WM_COMMAND && command_id(wp) == IDOK) {
    g_side_log.push_back("ok");
    destroy_window(dlg);
    post_quit_message(7);
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

TEST_F(DialogTest, ModelessDialogGetsMessagesThroughBothLoops) {
  g_side_log.clear();
  start_script_ui("click 1\nclick 1\n", "test.script");
  const HWND side = create_dialog_indirect(&kSideDialog, 0, SIDEDLGPROC);
  ASSERT_NE(side, 0u);
  // Posted before the modal dialog starts. All windows share one queue, so it is the modal loop of
  // the other dialog that delivers it.
  post_message(side, WM_USER + 5, 0, 0);
  EXPECT_EQ(dialog_box_indirect(&kTestDialog, 0, TESTDLGPROC), 1);  // the modal loop
  // The first click went to the modal dialog, which was the active one, so there is no "ok" here
  // yet.
  EXPECT_EQ(g_side_log, std::vector<std::string>{"user"});
  MSG msg{};
  while (get_message(&msg, 0, 0, 0)) {  // the main loop: the second click goes to SIDEDLG
    // The window is checked on each turn because SIDEDLGPROC destroys it while the loop is
    // running. A message that is_dialog_message accepts has already been dispatched and must not
    // be dispatched again.
    if (is_window(side) && is_dialog_message(side, &msg)) continue;
    translate_message(&msg);
    dispatch_message(&msg);
  }
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(is_window(side));
  EXPECT_EQ(g_side_log, (std::vector<std::string>{"user", "ok"}));
  // A modal dialog leaves an "end" event with its result, and the modeless one a "destroy" event;
  // each is expected once.
  const auto ends = events("end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["name"], "TESTDLG");
  EXPECT_EQ(ends[0]["result"], 1);
  const auto destroys = events("destroy");
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0]["name"], "SIDEDLG");
  EXPECT_EQ(finish_ui(0), 0);
}

TEST_F(DialogTest, MessageBoxesOfEachStyleTakeTheScriptsAnswer) {
  struct Case {
    unsigned style;
    const char* answer;
    int id;
    const char* buttons;
    const char* icon;
  } cases[] = {
      {MB_OK | MB_ICONHAND | MB_TASKMODAL, "ok", IDOK, "ok", "stop"},
      {MB_YESNO | MB_ICONQUESTION, "yes", IDYES, "yesno", "question"},
      {MB_YESNO | MB_ICONQUESTION, "no", IDNO, "yesno", "question"},
      {MB_RETRYCANCEL | MB_ICONHAND, "retry", IDRETRY, "retrycancel", "stop"},
      {MB_RETRYCANCEL | MB_ICONHAND, "cancel", IDCANCEL, "retrycancel", "stop"},
      {MB_ICONHAND, "ok", IDOK, "ok", "stop"},
  };
  std::string script;
  // One answer for each box, in the order the boxes are opened below, since each box takes the
  // next line of the script.
  for (const Case& c : cases) script += std::string("answer ") + c.answer + "\n";
  start_script_ui(script, "test.script");
  for (const Case& c : cases) EXPECT_EQ(message_box(0, "Text", "Caption", c.style), c.id);
  const auto boxes = events("msgbox");
  ASSERT_EQ(boxes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(boxes[i]["buttons"], cases[i].buttons);
    EXPECT_EQ(boxes[i]["icon"], cases[i].icon);
    EXPECT_EQ(boxes[i]["answer"], cases[i].answer);
    EXPECT_EQ(boxes[i]["caption"], "Caption");
  }
  EXPECT_EQ(finish_ui(0), 0);
}

TEST_F(DialogTest, BatchPressesTheDefaultOnceThenCancels) {
  start_batch_ui();
  EXPECT_EQ(dialog_box_indirect(&kTestDialog, 0, TESTDLGPROC), 1);
  // Nothing was refused, so the status passed in comes back unchanged.
  EXPECT_EQ(finish_ui(0), 0);

  // OK is pressed and refused, the box is acknowledged, and Cancel then ends the dialog with 2.
  // Starting batch mode again clears the refusal mark, so the final status of 2 comes from this
  // second run alone.
  g_refuse_ok = true;
  start_batch_ui();
  EXPECT_EQ(dialog_box_indirect(&kTestDialog, 0, TESTDLGPROC), 2);
  EXPECT_EQ(log_matching("1 ").size(), 2u);  // OK twice, once per run
  EXPECT_EQ(events("msgbox").size(), 1u);    // the refusal, acknowledged
  EXPECT_EQ(finish_ui(0), 2);
}

TEST_F(DialogTest, LeftoverLinesAreReportedWithoutChangingTheStatus) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("key esc\n# a comment\n\nclick 1\nclick 2\n"), 2);
  EXPECT_EQ(finish_ui(0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("test.script:4: 2 script lines left over"), std::string::npos) << err;
}

using DialogDeathTest = DialogTest;

// A death-test pattern that matches the text as it stands.
std::string literally(const std::string& text) {
  // Puts a backslash before each character that is special in a regular expression: ("Not yet.")
  // becomes \("Not yet\."\).
  std::string out;
  for (char c : text) {
    if (std::string("\\.^$|()[]*+?{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST_F(DialogDeathTest, CommandsThatDoNotFitEndTheRunWithStatus3) {
  // In this style the child process starts the test program again and runs this test up to the
  // statement under test, so SetUp and the lines before that statement take effect in the child
  // too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* script;
    const char* why;
  } cases[] = {
      {"click 99\n", "test.script:1: TESTDLG has no control 99"},
      {"click 3\n", "test.script:1: control 3 of TESTDLG is disabled"},
      {"key tab\nclick 4\n", "test.script:2: control 4 of TESTDLG is hidden"},
      {"select 102 delta\n", "\"delta\" is not in the list of control 102"},
      {"set 102 x\n", "control 102 of TESTDLG is not an edit field"},
      // Given to a dialog: the commands that fit are named.
      {"answer ok\n",
       "test.script:1: no message box is up (TESTDLG waits for input); \"click 1\" or \"key "
       "enter\" presses its default button, \"key esc\" cancels it"},
      {"key tab\n", "test.script: the script ran out while TESTDLG waits for input"},
      {"jump 1\n", "unknown command \"jump\""},
      {"key f1\n", "unknown key \"f1\""},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(run(c.script), testing::ExitedWithCode(3), literally(c.why)) << c.script;
  }
  // Set in the test body, this reaches the child as well. Enter then opens the "Not yet." box,
  // which has only an OK button, and the next script line meets that box and not the dialog.
  g_refuse_ok = true;
  EXPECT_EXIT(run("key enter\nanswer yes\n"), testing::ExitedWithCode(3),
              literally("the message box has no yes button"));
  EXPECT_EXIT(run("key enter\nclick 2\n"), testing::ExitedWithCode(3),
              literally("a message box is up (\"Not yet.\")"));
}

// For 800x600 the window is 640 - 138 = 502 wide and 480 - 118 = 362 high. It ends up at x = (800
// - 502) / 2 = 149 and y = (600 - 362) / 3 = 79, rounded down.
TEST(WindowTest, ScreenMetricsAndRectanglesGiveThePlacementFigures) {
  struct Case {
    const char* screen;
    int x, y;
  } cases[] = {
      {"--screen=640x480", 69, 39}, {"--screen=800x600", 149, 79}, {"--screen=1024x768", 261, 135}};
  for (const Case& c : cases) {
    char arg0[] = "travkit";
    char arg1[32];
    snprintf(arg1, sizeof arg1, "%s", c.screen);
    char* argv_data[] = {arg0, arg1, nullptr};
    int argc = 2;
    char** argv = argv_data;
    // Options are kept for the whole process, so each case starts from a clean set, and the reset
    // after the loop keeps the last screen size out of other tests.
    host::host_reset_options();
    ASSERT_EQ(host::host_parse_options(argc, argv), host::HOST_CONTINUE);
    const int sw = get_system_metrics(SM_CXSCREEN), sh = get_system_metrics(SM_CYSCREEN);
    // The screen counts for at most 640x480, so the window has the same size in all three cases
    // and only its place differs.
    const int w = std::min(sw, 640) - 138, h = std::min(sh, 480) - 118;
    const HWND main = create_window("static", "", WS_OVERLAPPEDWINDOW, (sw - w) / 2, (sh - h) / 4,
                                    w, h, 0, 0, nullptr, nullptr);
    RECT r{};
    ASSERT_TRUE(get_window_rect(main, &r));
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    // SWP_NOSIZE makes the two zeros for the size irrelevant. The top moves from a quarter of the
    // free height to a third: 29 to 39 at 640x480.
    set_window_pos(main, 0, (sw - rw) / 2, (sh - rh) / 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(get_window_rect(main, &r));
    EXPECT_EQ(r.left, c.x) << c.screen;
    EXPECT_EQ(r.top, c.y) << c.screen;
    EXPECT_EQ(r.right - r.left, 502);
    EXPECT_EQ(r.bottom - r.top, 362);
    destroy_window(main);
  }
  host::host_reset_options();
}

LRESULT TESTWNDPROC(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    post_quit_message(5);
    return 0;
  }
  return def_window_proc(w, msg, wp, lp);
}

TEST_F(DialogTest, ClassRegisteredOncePerProcessAndMainWindowLifecycle) {
  start_batch_ui();
  const WNDCLASS wc = {0, TESTWNDPROC, 0, 0, nullptr, 0, 0, 0, nullptr, "TestMainClass"};
  EXPECT_NE(register_class(&wc), 0);
  EXPECT_EQ(register_class(&wc), 0);  // a second registration fails
  EXPECT_TRUE(is_class_registered("testmainclass"));
  const HWND main = create_window("TestMainClass", "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                  100, 100, 0, 0, nullptr, nullptr);
  ASSERT_NE(main, 0u);
  EXPECT_FALSE(is_window_visible(main));
  // The result tells whether the window was disabled before the call: false here, and true for the
  // call that enables it again.
  EXPECT_FALSE(enable_window(main, false));  // was enabled
  EXPECT_FALSE(is_window_enabled(main));
  EXPECT_TRUE(enable_window(main, true));
  set_window_text(main, "Title");
  char title[16];
  EXPECT_EQ(get_window_text(main, title, sizeof title), 5);
  EXPECT_STREQ(title, "Title");
  show_window(main, SW_SHOW);
  set_window_text(main, "Title");  // unchanged: no event
  // Hiding adds no event, and neither does the repeated title, so two remain: the title set while
  // hidden, and the window being shown.
  show_window(main, SW_HIDE);
  const auto windows = events("window");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], json::parse(R"({"event":"window","title":"Title","visible":false})"));
  EXPECT_EQ(windows[1], json::parse(R"({"event":"window","title":"Title","visible":true})"));
  // Makes TESTWNDPROC post the quit message with 5, which the remaining lines find in the queue.
  destroy_window(main);
  MSG msg{};
  EXPECT_TRUE(peek_message(&msg, 0, 0, 0, PM_NOREMOVE));  // peeking leaves it there
  EXPECT_FALSE(get_message(&msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 5u);
  // get_message took the quit message out although it returned false, so the queue is now empty.
  EXPECT_FALSE(peek_message(&msg, 0, 0, 0, PM_REMOVE));
  finish_ui(0);
}

}  // namespace
}  // namespace ui

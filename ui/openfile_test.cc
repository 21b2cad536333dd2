// The open-file dialog driven through the script front end over temporary
// drives, with a hook that turns it into a directory chooser the way the
// set-up program's hook does.
#include "ui/openfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/dos.h"
#include "host/transcript.h"
#include "ui/frontend.h"

namespace ui {
namespace {

using nlohmann::json;

std::string lower(std::string s) {
  // tolower is only defined for EOF and values that fit an unsigned char, so a byte above 0x7F has
  // to be cast first where plain char is signed.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The directory the drive box names, in lower case.
std::string chooser_dir(HWND dlg) {
  char drive[8];
  get_dlg_item_text(dlg, OFN_ID_DRIVE_BOX, drive, sizeof drive);
  char cwd[128];
  // Clearing bit 0x20 folds an ASCII letter to upper case before it becomes a 1-based drive
  // number: "t:" gives 't' 0x74, then 'T' 0x54, then 20. A drive whose directory cannot be read
  // yields an empty string.
  if (host::dos_get_cwd((drive[0] & ~0x20) - 'A' + 1, cwd, sizeof cwd) != 0) return "";
  return lower(cwd);
}

// State the hook keeps between messages. It is global and outlives a dialog, so it must be reset
// before each run; otherwise refresh would stay false and ofn would point at a request that is
// gone.
struct HookState {
  bool refresh = true;
  // Zero leaves field updates alone. Any other value means a list or drive selection has just
  // happened, and the next EN_UPDATE of the name field is replaced by the current directory.
  int list_state = 0;
  OPENFILENAME* ofn = nullptr;
} g_hook;

BOOL TESTDIRHOOK(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      // Only this message carries the request, so it is kept for the OK handling, which writes to
      // the file buffer.
      g_hook.ofn = reinterpret_cast<OPENFILENAME*>(lp);
      if (!g_hook.ofn->lpstrFile[0])
        set_dlg_item_text(dlg, OFN_ID_FILE_NAME, chooser_dir(dlg).c_str());
      return TRUE;
    case WM_PAINT:
      if (g_hook.refresh) {
        // Cleared before the field is written, so one request for a refresh gives one rewrite.
        // Later paints leave alone what the user types.
        g_hook.refresh = false;
        set_dlg_item_text(dlg, OFN_ID_FILE_NAME, chooser_dir(dlg).c_str());
        // The range 0 to -1 selects the whole text, so that typing replaces it.
        send_dlg_item_message(dlg, OFN_ID_FILE_NAME, EM_SETSEL, 0, -1);
      }
      return FALSE;
    case WM_COMMAND: {
      const int id = command_id(wp), code = command_notify(wp);
      if (id == IDOK) {
        const std::string cur = chooser_dir(dlg);
        char text[80];
        get_dlg_item_text(dlg, OFN_ID_FILE_NAME, text, sizeof text);
        strcpy(g_hook.ofn->lpstrFile, text);
        const HWND focus = get_focus();
        // OK ends the dialog only when the field already equals the current directory and the
        // focus is in neither list. For a typed "T:\Beta\Inner" the first OK finds "t:\", so the
        // dialog moves there and the refresh writes "t:\beta\inner"; the second OK matches and
        // ends. The comparison is case-sensitive, which works because chooser_dir returns lower
        // case.
        if (focus != get_dlg_item(dlg, OFN_ID_DIR_LIST) &&
            focus != get_dlg_item(dlg, OFN_ID_DRIVE_BOX) && cur == text) {
          strcpy(g_hook.ofn->lpstrFile, cur.c_str());
          // The hook has to end the dialog itself, because the dialog's own answer to OK on a
          // directory is to move there.
          end_dialog(dlg, 1);
          return TRUE;
        }
        // The dialog now handles OK and may change directory; the next paint then shows the result
        // in the field.
        g_hook.refresh = true;
        return FALSE;
      }
      if (id == OFN_ID_DIR_LIST && code == LBN_DBLCLK) g_hook.refresh = true;
      if (id == OFN_ID_DIR_LIST && code == LBN_SELCHANGE) g_hook.list_state = 1;
      if (id == OFN_ID_DRIVE_BOX && code == CBN_SELCHANGE && g_hook.list_state == 0) {
        g_hook.list_state = 1;
      }
      if (id == OFN_ID_DRIVE_BOX && code == CBN_CLOSEUP) g_hook.list_state = 2;
      if (id == OFN_ID_FILE_NAME && code == EN_UPDATE && g_hook.list_state != 0) {
        set_dlg_item_text(dlg, OFN_ID_FILE_NAME, chooser_dir(dlg).c_str());
        g_hook.list_state = 0;
        // TRUE keeps the dialog from also handling the update that the hook has just replaced.
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/openfiletestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    // Parents come before their children, since mkdir creates one level at a time.
    for (const char* d :
         {"/c", "/t", "/t/alpha", "/t/beta", "/t/beta/inner", "/t/.hidden", "/u", "/u/other"}) {
      ASSERT_EQ(mkdir((root_ + d).c_str(), 0755), 0);
    }
    std::ofstream(root_ + "/t/x.txt") << "x";
    std::ofstream(root_ + "/t/y.doc") << "y";
    ASSERT_EQ(host::dos_map_drive('C', (root_ + "/c").c_str()), 0);
    ASSERT_EQ(host::dos_map_drive('T', (root_ + "/t").c_str()), 0);
    ASSERT_EQ(host::dos_map_drive('U', (root_ + "/u").c_str()), 0);
    // Each drive has its own current directory. Leaving U: away from its root lets the tests see
    // both that choosing "u:" lands in "u:\other" and that the dialog restores it.
    ASSERT_EQ(host::dos_chdir("U:\\OTHER"), 0);
    ASSERT_EQ(host::dos_set_drive(20), 0);  // T:
    ASSERT_EQ(host::dos_chdir("T:\\"), 0);
    ASSERT_EQ(host::transcript_open((root_ + "/transcript.jsonl").c_str()), 0);
    g_hook = HookState{};
  }
  void TearDown() override {
    // The transcript is closed and the drives are unmapped before the tree they use is removed.
    // After events() this is a second close.
    host::transcript_close();
    host::dos_map_drive('T', nullptr);
    host::dos_map_drive('U', nullptr);
    host::dos_map_drive('C', nullptr);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Runs the chooser from an empty field; returns the file buffer, or
  // "(cancelled)".
  std::string browse(const std::string& script, const char* initial = "") {
    // The script must be in place before the dialog runs, as the dialog takes its input from it.
    start_script_ui(script, "browse.script");
    char file[80];
    strcpy(file, initial);
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = "Browse";
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_ENABLEHOOK | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    ofn.lpfnHook = TESTDIRHOOK;
    const BOOL ok = get_open_file_name(&ofn);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(finish_ui(0), 0);
    return ok ? std::string(file) : "(cancelled)";
  }

  void expect_where_it_was() {
    // Both drives are checked, 20 for T: and 21 for U:, since navigation can change either one.
    char cwd[128];
    EXPECT_EQ(host::dos_get_drive(), 20);
    ASSERT_EQ(host::dos_get_cwd(20, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "T:\\");
    ASSERT_EQ(host::dos_get_cwd(21, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "U:\\OTHER");
  }

  std::vector<json> events(const std::string& kind) {
    // Closed so that the file can be read back in full. Nothing more is recorded until a test
    // opens the transcript again; repeated calls reread the same file.
    host::transcript_close();
    std::ifstream in(root_ + "/transcript.jsonl");
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line);
      if (j["event"] == kind) out.push_back(j);
    }
    return out;
  }

  std::string root_;
};

TEST_F(OpenFileTest, ShowsDrivesDirectoriesAndFilesInLowerCase) {
  EXPECT_EQ(browse("click 2\n"), "(cancelled)");
  const auto dialogs = events("dialog");
  ASSERT_EQ(dialogs.size(), 1u);
  const json& items = dialogs[0]["items"];
  EXPECT_EQ(dialogs[0]["name"], "OPENFILE");
  EXPECT_EQ(dialogs[0]["caption"], "Browse");
  EXPECT_EQ(items["1121"]["list"], json({"alpha", "beta"}));  // a root: no "..", nothing hidden
  EXPECT_EQ(items["1120"]["list"], json({"x.txt", "y.doc"}));
  EXPECT_EQ(items["1137"]["selected"], "t:");
  EXPECT_EQ(items["1088"], "t:\\");
  EXPECT_EQ(items["1152"], "t:\\");
  const auto& drives = items["1137"]["list"];
  // Searched for rather than compared as a whole list, because other drives are mapped too.
  EXPECT_NE(std::find(drives.begin(), drives.end(), "u:"), drives.end());
  const auto ends = events("end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["result"], 0);
}

TEST_F(OpenFileTest, NavigatesAndRestoresTheCurrentDirectories) {
  struct Case {
    const char* how;
    const char* script;
    const char* result;
  } cases[] = {
      {"double-click", "dblclick 1121 alpha\nclick 1\n", "t:\\alpha"},
      {"double-click down and up",
       "dblclick 1121 beta\ndblclick 1121 inner\ndblclick 1121 ..\n"
       "click 1\n",
       "t:\\beta"},
      {"typed path, two OKs", "set 1152 T:\\Beta\\Inner\nclick 1\nclick 1\n", "t:\\beta\\inner"},
      {"typed relative path", "set 1152 beta\nkey enter\nkey enter\n", "t:\\beta"},
      {"drive box", "select 1137 u:\nclick 1\n", "u:\\other"},
      {"drive box, then up", "select 1137 u:\ndblclick 1121 ..\nclick 1\n", "u:\\"},
      {"OK at once", "click 1\n", "t:\\"},
      {"Enter on the directory list opens it", "select 1121 beta\nkey enter\nclick 1\n",
       "t:\\beta"},
      {"cancel after moving", "dblclick 1121 alpha\nclick 2\n", "(cancelled)"},
      {"Esc", "select 1137 u:\nkey esc\n", "(cancelled)"},
  };
  for (const Case& c : cases) {
    // Every case needs a fresh hook state, as SetUp runs once for the whole table.
    g_hook = HookState{};
    EXPECT_EQ(browse(c.script), c.result) << c.how;
    expect_where_it_was();
  }
}

TEST_F(OpenFileTest, ListsFollowTheNavigation) {
  EXPECT_EQ(browse("dblclick 1121 beta\nclick 2\n"), "(cancelled)");
  const auto items = events("item");
  // The directory text follows; the hook's paint puts the directory into the field.
  bool dir_text = false, field = false;
  for (const json& i : items) {
    if (i["id"] == 1088 && i["text"] == "t:\\beta") dir_text = true;
    if (i["id"] == 1152 && i["text"] == "t:\\beta") field = true;
  }
  EXPECT_TRUE(dir_text);
  EXPECT_TRUE(field);
}

TEST_F(OpenFileTest, UnusableNamesAreRefusedWithTheDialogsOwnMessage) {
  struct Case {
    std::string typed;
    const char* message;
  } cases[] = {
      {"t:\\nothere\\deeper", "Path does not exist."},
      {"q:\\file.txt", "Path does not exist."},  // a drive that is not mapped
      {"t:\\" + std::string(90, 'n'), "The path is too long."},
  };
  for (const Case& c : cases) {
    // The refusal leaves the dialog up, so after the message box is answered the script must still
    // cancel it. The 90-letter name makes a path of 93 characters, too long for the 80-byte
    // buffer.
    EXPECT_EQ(browse("set 1152 " + c.typed + "\nclick 1\nanswer ok\nclick 2\n"), "(cancelled)");
    const auto boxes = events("msgbox");
    ASSERT_EQ(boxes.size(), 1u) << c.typed;
    EXPECT_EQ(boxes[0]["caption"], "Browse");
    EXPECT_NE(boxes[0]["text"].get<std::string>().find(c.message), std::string::npos) << c.typed;
    expect_where_it_was();
    // Reopened for the next case, whose count of exactly one box relies on the transcript starting
    // afresh.
    ASSERT_EQ(host::transcript_open((root_ + "/transcript.jsonl").c_str()), 0);
  }
}

// Names outside ASCII are shown in Windows-1252 (the transcript's UTF-8 of
// them), and what the dialog is given in Windows-1252 reaches the file
// functions in the DOS code page.
TEST_F(OpenFileTest, AccentedNamesAreShownAndOpenedAsTheWindowsCharacterSetWritesThem) {
  // The literal is split because a hex escape takes every hex digit that follows: "b" and "d"
  // would otherwise become part of \xbc.
  ASSERT_EQ(mkdir((root_ + "/t/s\xc3\xbc"
                           "bdir")
                      .c_str(),
                  0755),
            0);
  std::ofstream(root_ + "/t/caf\xc3\xa9.txt") << "x";
  // One script opens the directory from the list, the other types it in capitals, so the accented
  // letter must match regardless of case.
  for (const char* script : {"dblclick 1121 s\xc3\xbc"
                             "bdir\nclick 2\n",
                             "set 1152 T:\\S\xc3\x9c"
                             "BDIR\nclick 1\nclick 2\n"}) {
    ASSERT_EQ(host::transcript_open((root_ + "/transcript.jsonl").c_str()), 0);
    EXPECT_EQ(browse(script), "(cancelled)") << script;
    const auto dialogs = events("dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]["items"]["1121"]["list"], json({"alpha", "beta",
                                                         "s\xc3\xbc"
                                                         "bdir"}));
    EXPECT_EQ(dialogs[0]["items"]["1120"]["list"], json({"caf\xc3\xa9.txt", "x.txt", "y.doc"}));
    bool opened = false;
    for (const json& i : events("item")) {
      if (i["id"] == 1088 && i["text"] ==
                                 "t:\\s\xc3\xbc"
                                 "bdir")
        opened = true;
    }
    EXPECT_TRUE(opened) << script;
    EXPECT_TRUE(events("msgbox").empty()) << script;
    expect_where_it_was();
  }
}

TEST_F(OpenFileTest, TypedFileNameInAnExistingDirectoryEndsTheDialog) {
  // new.txt does not exist, yet the name is accepted: the request asks only for an existing path.
  // The text differs from the current directory, so the hook leaves OK to the dialog.
  EXPECT_EQ(browse("set 1152 alpha\\new.txt\nclick 1\n"), "t:\\alpha\\new.txt");
  expect_where_it_was();
}

}  // namespace
}  // namespace ui

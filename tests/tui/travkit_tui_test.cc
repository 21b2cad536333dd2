// The demo run in a real terminal: tmux runs the script behind `make run`,
// which builds the demo installation (its data set made by dvdata from
// demo/) and starts build/bin/travkit on it in the terminal; keys are sent
// as a user would press them, the pane is read back, and the files written
// are checked.
//
// The demo's build directory is a temporary one whose bin/ is the build's
// own, so the installation, the utility's C: drive and the target directory
// all live below it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "common/context.h"
#include "host/dos.h"
#include "tests/tui/tmux_helpers.h"

namespace {

using tmux_test::marked_starts_with;
using tmux_test::Pane;
using tmux_test::shows;
using Lines = std::vector<std::string>;

std::string catalogue(int number) {
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    std::vector<uint8_t> context(common::kContextSize, 0);
    common::init_context(context.data());
    host::dos_map_drive('Q', TRAVKIT_BIN_DIR);
    catalog::load_catalogues("Q:\\DORVANE.CTX", "Q:\\TRAVKIT.CTX", nullptr);
  }
  std::string text = catalog::get_text(number);
  catalog::release_text();
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DemoInTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmux_test::have_tmux()) << "tmux is needed (scripts/deps.sh)";
    char tmpl[] = "/tmp/travkit_demo_tui.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    build_ = tmpl;
    std::filesystem::create_directory_symlink(TRAVKIT_BIN_DIR, build_ + "/bin");
    port_ = build_ + "/demo/port";
  }
  void TearDown() override {
    pane_.reset();
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(build_, ec)) {
      if (entry.is_symlink()) continue;
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(build_, ec);
  }

  // Runs the demo in a terminal of that size; the shell around it writes
  // the exit status to a file and keeps the pane open for reading.  `env`
  // goes before the demo's command (settings, each followed by a blank);
  // unless `wait` is false, returns once the set-up dialog is shown.
  void start_demo(int columns = 100, int rows = 30, const std::string& env = "", bool wait = true) {
    pane_ = std::make_unique<Pane>("demo");
    const std::string status = build_ + "/status";
    // Settings from the test's environment that would change the run; the
    // user's own C: drive is out of reach whatever the script does.
    const std::string clean =
        "env -u TRAVKIT_UI -u TRAVKIT_SCRIPT -u TRAVKIT_YES -u TRAVKIT_SCREEN -u TRAVKIT_CODEPAGE "
        "-u TRAVKIT_DRIVES -u TRAVKIT_WINDIR -u TRAVKIT_PROGRAM_DIR -u LC_ALL -u LC_CTYPE "
        "LANG=C.UTF-8 TRAVKIT_HOME=" +
        build_ + "/home " + env;
    pane_->start("cd " + std::string(TRAVKIT_SOURCE_DIR) + " && " + clean +
                     "sh scripts/run-demo.sh " + build_ + "; echo $? > " + status + ".new; mv " +
                     status + ".new " + status + "; exec sleep 600",
                 columns, rows);
    if (!wait) return;
    // Building the data set comes first; the dialog is up once the
    // utility waits for input.
    ASSERT_TRUE(pane_->wait_for([](const Lines& l) { return shows(l, catalogue(4016)); }))
        << pane_->text();
  }

  // The demo's exit status, once the run has ended (a bounded wait).
  std::string status() const {
    std::string got;
    Pane::poll([&] {
      got = read_file(build_ + "/status");
      return !got.empty();
    });
    return got.substr(0, got.find('\n'));
  }

  // Presses one key and waits until the mark (the focus, or the selection
  // of the focused list) starts with `text`.
  bool press_until_focus_shows(const std::string& key, const std::string& text) {
    pane_->keys(key);
    return pane_->wait_for_styled([&](const Lines& l) { return marked_starts_with(l, text); });
  }

  std::string build_, port_;
  std::unique_ptr<Pane> pane_;
};

TEST_F(DemoInTerminalTest, TabReachesTheListsEnterAcceptsAndTheFilesAreWritten) {
  ASSERT_NO_FATAL_FAILURE(start_demo());
  const Lines first = pane_->lines();
  for (const std::string& text :
       {catalogue(4004), catalogue(4016), catalogue(4017), catalogue(4018), std::string("D:\\PORT"),
        std::string("(MSWIN)"), std::string("STANDARD"), std::string("for Windows")}) {
    EXPECT_TRUE(shows(first, text)) << text << "\n" << pane_->text();
  }
  // Each button's text whole: in brackets, or bare where they do not fit.
  for (int number : {3879, 3880, 3894, 3591}) {
    const std::string text = catalogue(number);
    EXPECT_TRUE(shows(first, "[" + text + "]") || shows(first, "<" + text + ">") ||
                shows(first, " " + text + " "))
        << text << "\n"
        << pane_->text();
  }
  // The target directory has the focus, its text selected.
  EXPECT_TRUE(marked_starts_with(pane_->styled_lines(), "D:\\PORT")) << pane_->text();

  // Tab reaches the workstation list, Down picks the next one in order;
  // Tab reaches the screen list, Up picks the one before.
  ASSERT_TRUE(press_until_focus_shows("Tab", "(MSWIN)")) << pane_->text();
  ASSERT_TRUE(press_until_focus_shows("Down", "FRONTDSK")) << pane_->text();
  ASSERT_TRUE(press_until_focus_shows("Tab", "STANDARD")) << pane_->text();
  ASSERT_TRUE(press_until_focus_shows("Up", "LEGAL")) << pane_->text();

  // Enter is OK; the copy runs behind its progress dialog, which the final
  // dialog covers: what the terminal got in between shows it was drawn.
  const std::string output = build_ + "/output";
  pane_->log_output(output);
  pane_->keys("Enter");
  ASSERT_TRUE(pane_->wait_for([](const Lines& l) {
    return shows(l, catalogue(4020)) && shows(l, catalogue(4021));
  })) << pane_->text();
  EXPECT_TRUE(Pane::poll([&] {
    return read_file(output).find(catalogue(4011)) != std::string::npos;
  })) << read_file(output);
  pane_->keys("Enter");
  EXPECT_EQ(status(), "0") << pane_->text();

  // The records chosen, in their one-record files.
  const std::string workstation = read_file(port_ + "/workstat.dat");
  EXPECT_EQ(workstation.size(), 264u);
  EXPECT_EQ(workstation.substr(0, 9), std::string("FRONTDSK\0", 9));
  const std::string screen = read_file(port_ + "/screen.dat");
  EXPECT_EQ(screen.size(), 989u);
  EXPECT_EQ(screen.substr(0, 6), std::string("LEGAL\0", 6));
  const std::string control = read_file(port_ + "/control.dat");
  EXPECT_EQ(control.size(), 395u);
  EXPECT_EQ(control.substr(22, 5), std::string("DEMO\0", 5));
  // The demo's applications in key order, identifier and document kind.
  EXPECT_EQ(read_file(port_ + "/applicat.dat"), std::string("EXCEL\0\0\0\0XLS\0"
                                                            "NOTEPAD\0\0TXT\0"
                                                            "WORD\0\0\0\0\0DOC\0"
                                                            "WRITE\0\0\0\0WRI\0",
                                                            52));
  // The viewer's libraries in their subdirectory, the profile pointing there.
  const std::string viewer = build_ + "/demo/prog/viewer";
  int libraries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(viewer)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(read_file(port_ + "/viewer/" + name), read_file(entry.path())) << name;
    ++libraries;
  }
  EXPECT_GT(libraries, 0);
  EXPECT_NE(read_file(build_ + "/demo/windows/scc.ini").find("=D:\\PORT\\VIEWER\r\n"),
            std::string::npos);
}

TEST_F(DemoInTerminalTest, EscInTheSetUpDialogEndsWithStatus0AndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_demo());
  const std::string profile = read_file(build_ + "/demo/windows/scc.ini");
  pane_->keys("Escape");
  EXPECT_EQ(status(), "0") << pane_->text();
  EXPECT_FALSE(std::filesystem::exists(port_));
  EXPECT_EQ(read_file(build_ + "/demo/windows/scc.ini"), profile);
}

// The help dialog is a row taller than the classic 80 x 24 terminal: the
// view keeps the start of its text in sight along with the OK button.
TEST_F(DemoInTerminalTest, HelpInAStandardTerminalShowsItsTextAndItsButton) {
  ASSERT_NO_FATAL_FAILURE(start_demo(80, 24));
  pane_->keys("BTab BTab Enter");  // from the target directory round to Help
  const std::string help = catalogue(4019);
  ASSERT_TRUE(pane_->wait_for([&](const Lines& l) { return shows(l, help.substr(0, 40)); }))
      << pane_->text();
  const Lines lines = pane_->lines();
  EXPECT_TRUE(shows(lines, "[" + catalogue(3879) + "]")) << pane_->text();
  pane_->keys("Enter");
  ASSERT_TRUE(pane_->wait_for([&](const Lines& l) { return !shows(l, help.substr(0, 40)); }))
      << pane_->text();
  pane_->keys("Escape");
  EXPECT_EQ(status(), "0") << pane_->text();
}

// The code points of a line, so that columns can be counted.
std::u32string code_points(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// On a large terminal the dialogs stand in its middle; the help text is
// drawn inside its dialog's frame, not over the border.
TEST_F(DemoInTerminalTest, ALargeTerminalCentresTheDialogAndHelpStaysInItsFrame) {
  ASSERT_NO_FATAL_FAILURE(start_demo(120, 40));
  const auto frame_of = [](const Lines& lines, int* top, int* left, int* right) {
    for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
      const std::u32string line = code_points(lines[row]);
      const size_t l = line.find(U'\u250C'), r = line.rfind(U'\u2510');
      if (l == std::u32string::npos || r == std::u32string::npos) continue;
      *top = row;
      *left = static_cast<int>(l);
      *right = static_cast<int>(r);
      return true;
    }
    return false;
  };
  int top = 0, left = 0, right = 0;
  ASSERT_TRUE(frame_of(pane_->lines(), &top, &left, &right)) << pane_->text();
  EXPECT_LE(std::abs(left - (120 - 1 - right)), 1) << pane_->text();  // as much room either side
  EXPECT_GT(top, 5) << pane_->text();  // a third down, not at the top

  pane_->keys("F1");
  const std::string help = catalogue(4019).substr(0, 30);
  const std::string ok = "[" + catalogue(3879) + "]";
  // Below the top border, every row down to the OK button keeps both side
  // borders: no line of text runs into them, and the text starts inside.
  // The screen is looked at until the help dialog is drawn whole: a look
  // taken while the terminal is still painting it sees rows half drawn.
  const auto framed = [&](const Lines& lines) {
    if (!shows(lines, help) || !frame_of(lines, &top, &left, &right)) return false;
    if (top + 1 >= static_cast<int>(lines.size()) || !shows({lines[top + 1]}, help)) return false;
    for (int row = top + 1; row < static_cast<int>(lines.size()); ++row) {
      const std::u32string line = code_points(lines[row]);
      if (line.size() <= static_cast<size_t>(right)) return false;
      if (line[left] != U'\u2502' || line[right] != U'\u2502') return false;
      if (lines[row].find(ok) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(pane_->wait_for(framed)) << pane_->text();
  pane_->keys("Enter");
  ASSERT_TRUE(pane_->wait_for([&](const Lines& l) { return !shows(l, help); })) << pane_->text();
  pane_->keys("Escape");
  EXPECT_EQ(status(), "0") << pane_->text();
}

// A terminal that cannot place the cursor gets no screen drawing: the demo
// says so and runs in batch mode, the transcript in the terminal, from the
// same presets as the terminal interface.
TEST_F(DemoInTerminalTest, ADumbTerminalRunsTheDemoInBatchModeWithANote) {
  ASSERT_NO_FATAL_FAILURE(start_demo(100, 30, "TERM=dumb ", false));
  EXPECT_EQ(status(), "0") << pane_->history();
  const std::string shown = pane_->history();
  EXPECT_NE(shown.find("cannot show the dialogs: running in batch mode (--ui=batch)"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("{\"event\":\"dialog\",\"name\":\"TRAVKIT1DLG\""), std::string::npos)
      << shown;
  // The terminal interface starts on (MSWIN) and STANDARD: so does batch mode.
  EXPECT_NE(shown.find("\"503\":{\"selected\":\"(MSWIN)\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"505\":{\"selected\":\"STANDARD\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("{\"event\":\"end\",\"name\":\"TRAVKIT3DLG\",\"result\":0}"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(std::filesystem::exists(port_ + "/control.dat"));
  // Nothing was drawn: no attributes anywhere.
  EXPECT_EQ(pane_->history(true).find('\x1b'), std::string::npos);
}

// The utility itself refuses a terminal that cannot show the dialogs, before
// it does anything, whether the terminal interface was asked for or chosen
// because a terminal is there; --ui=batch runs without it.
TEST_F(DemoInTerminalTest, AnUnusableTerminalIsRefusedUnlessBatchModeIsAsked) {
  const struct {
    std::string env, args, status, note;
  } cases[] = {
      {"TERM=dumb", "", "status=3",
       "the terminal TERM=dumb cannot place the cursor; the dialogs cannot be shown here"},
      {"-u TERM", "", "status=3", "TERM is not set; the dialogs cannot be shown here"},
      {"TERM=no-such-terminal", "", "status=3", "is not known here; the dialogs cannot be shown"},
      {"TERM=dumb", "--ui=tui", "status=3", "--ui=tui cannot be used (--ui=batch runs"},
      // No data path: the run goes on as far as its fatal message.
      {"TERM=dumb", "--ui=batch", "status=144", "travkit: Error Accessing Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env + " " + c.args);
    Pane named("unusable");
    const std::string status = build_ + "/named-status";
    std::filesystem::remove(status);
    named.start("cd " + build_ + " && env " + c.env + " TRAVKIT_HOME=" + build_ + "/home " +
                    std::string(TRAVKIT_BIN_DIR) + "/travkit " + c.args + "; echo status=$? > " +
                    status + "; exec sleep 600",
                100, 30);
    std::string got;
    Pane::poll([&] { return !(got = read_file(status)).empty(); });
    EXPECT_EQ(got, c.status + "\n") << named.text();
    EXPECT_TRUE(named.wait_for([&](const Lines& l) { return shows(l, c.note); })) << named.text();
    if (c.status == "status=3") {
      EXPECT_TRUE(shows(named.lines(), "--ui=batch")) << named.text();
      EXPECT_FALSE(std::filesystem::exists(build_ + "/home/drive_c")) << "nothing was done";
    }
  }
}

}  // namespace

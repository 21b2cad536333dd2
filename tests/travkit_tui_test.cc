// The set-up utility in a real terminal: tmux runs build/bin/travkit on an
// installation built here, keys are sent to it, the pane is read back, and
// the files written are checked.
#include <gtest/gtest.h>

#include "tests/installation_fixture.h"
#include "tests/tui/tmux_helpers.h"

namespace e2e {
namespace {

class TravkitTuiTest : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    ASSERT_TRUE(tmux_test::have_tmux()) << "tmux is needed (scripts/deps.sh)";
    add(dict::kWorkstation, workstation_record("ALPHA", "C:\\ALPHA\\"));
    add(dict::kWorkstation, workstation_record("BETA", "C:\\BETA\\"));
    add(dict::kScreen, screen_record("STANDARD", "layout standard"));
  }
  void TearDown() override {
    pane_.stop();
    Installation::TearDown();
  }

  // Starts the utility in a 100 x 30 pane; its status goes to a file.
  void start(const std::vector<std::string>& args) {
    // The shell outlives an interrupt of the utility to report its status.
    std::string command = "trap true INT; cd '" + root_ + "' && TRAVKIT_HOME='" + root_ +
                          "/home' LANG=C.UTF-8 '" + TRAVKIT_BIN_DIR +
                          "/travkit' --ui=tui '--drive=D:" + root_ + "' '--drive=C:" + root_ +
                          "/home' '--program-dir=D:\\PROG' " + "'--windir=D:\\WIN'";
    for (const auto& a : args) command += " '" + a + "'";
    command += "; echo status=$? > '" + root_ + "/status'; sleep 60\n";
    write_text("run.sh", command);
    pane_.start("sh " + root_ + "/run.sh", 100, 30);
  }
  std::string pane() const { return pane_.text(); }
  bool wait_for(const std::string& text) const {
    return pane_.wait_for([&](const auto& lines) { return tmux_test::shows(lines, text); });
  }
  std::string status() const {
    std::string s;
    tmux_test::Pane::poll([&] { return !(s = read_text("status")).empty(); });
    return s.substr(0, s.find('\n'));
  }
  void keys(const std::string& k) const { pane_.keys(k); }

  tmux_test::Pane pane_{"app"};
};

std::string catalogue(int number) {
  std::string t = catalog::get_text(number);
  catalog::release_text();
  return t;
}

TEST_F(TravkitTuiTest, KeysRunTheSetUpToTheEnd) {
  start({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  ASSERT_TRUE(wait_for(catalogue(4016))) << pane();
  const std::string first = pane();
  EXPECT_NE(first.find("D:\\PORT"), std::string::npos) << first;
  EXPECT_NE(first.find("ALPHA"), std::string::npos) << first;
  EXPECT_NE(first.find("STANDARD"), std::string::npos) << first;
  EXPECT_NE(first.find(catalogue(4004)), std::string::npos) << first;
  EXPECT_NE(first.find("for Windows"), std::string::npos) << first;

  // Tab reaches the workstation list, a letter picks BETA, Enter is OK.
  keys("Tab");
  keys("b");
  ASSERT_TRUE(wait_for("BETA")) << pane();
  keys("Enter");
  ASSERT_TRUE(wait_for(catalogue(4020))) << pane();
  keys("Enter");
  EXPECT_EQ(status(), "status=0") << pane();
  EXPECT_EQ(read_host("port/workstat.dat"), workstation_record("BETA", "C:\\BETA\\"));
  EXPECT_EQ(read_host("port/screen.dat"), screen_record("STANDARD", "layout standard"));
  EXPECT_EQ(read_host("port/dvbc.exe"), read_host("prog/dvbc.exe"));
}

TEST_F(TravkitTuiTest, InterruptEndsLikeCancelAndGivesTheRegistrationBack) {
  const int32_t users_before = use_counter();
  start({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  ASSERT_TRUE(wait_for(catalogue(4016))) << pane();
  keys("C-c");
  EXPECT_EQ(status(), "status=130") << pane();
  EXPECT_EQ(use_counter(), users_before);
  EXPECT_GT(high_water(), users_before);
  EXPECT_FALSE(exists("port"));
}

// An error shown in the terminal is said on standard error too once the
// screen is given back, with what it was about, as batch mode says it.
TEST_F(TravkitTuiTest, ErrorBoxesAreSaidOnStandardErrorAfterTheScreenCloses) {
  std::filesystem::remove(host("prog/dvview.ctx"));
  const struct {
    std::vector<std::string> args;
    std::string keys;  // before the box is answered
    std::string status, line;
  } cases[] = {
      {{}, "", "status=144", "travkit: Error Accessing Data: no data= argument"},
      {{data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"},
       "Enter",
       "status=1",
       "travkit: Cannot copy file: dvview.ctx: D:\\PROG\\dvview.ctx to D:\\PORT\\dvview.ctx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(host("status"));
    start(c.args);
    if (!c.keys.empty()) {
      ASSERT_TRUE(wait_for(catalogue(4016))) << pane();
      keys(c.keys);
    }
    ASSERT_TRUE(pane_.wait_for([](const auto& l) {
      return tmux_test::shows(l, "Cannot copy") || tmux_test::shows(l, "Error Accessing");
    })) << pane();
    EXPECT_FALSE(tmux_test::shows(pane_.lines(), "travkit: ")) << pane();  // not while it is up
    keys("Enter");
    EXPECT_EQ(status(), c.status) << pane();
    EXPECT_TRUE(pane_.wait_for([&](const auto& l) { return tmux_test::shows(l, c.line); }))
        << pane();
    pane_.stop();
  }
}

}  // namespace
}  // namespace e2e

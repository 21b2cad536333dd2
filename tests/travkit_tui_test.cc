// The set-up utility in a real terminal: tmux runs build/bin/travkit on an
// installation built here, keys are sent to it, the pane is read back, and
// the files written are checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/installation_fixture.h"

namespace e2e {
namespace {

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

class TravkitTuiTest : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    ASSERT_FALSE(shell("command -v tmux").empty()) << "tmux is needed (scripts/deps.sh)";
    socket_ = "travkit-app-" + std::to_string(getpid());
    add(store::kWorkstation, workstation_record("ALPHA", "C:\\ALPHA\\"));
    add(store::kWorkstation, workstation_record("BETA", "C:\\BETA\\"));
    add(store::kScreen, screen_record("STANDARD", "layout standard"));
  }
  void TearDown() override {
    shell(tmux("kill-server"));
    Installation::TearDown();
  }
  std::string tmux(const std::string& args) const {
    return "tmux -L " + socket_ + " -f /dev/null " + args;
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
    shell(tmux("new-session -d -s app -x 100 -y 30 'sh " + root_ + "/run.sh'"));
  }
  std::string pane() const { return shell(tmux("capture-pane -p -t app")); }
  bool wait_for(const std::string& text) const {
    for (int i = 0; i < 1200; ++i) {  // up to 30 s on a loaded machine
      if (pane().find(text) != std::string::npos) return true;
      usleep(25 * 1000);
    }
    return false;
  }
  std::string status() const {
    for (int i = 0; i < 1200; ++i) {  // up to 30 s on a loaded machine
      const std::string s = read_text("status");
      if (!s.empty()) return s.substr(0, s.find('\n'));
      usleep(25 * 1000);
    }
    return "";
  }
  void keys(const std::string& k) const { shell(tmux("send-keys -t app " + k)); }

  std::string socket_;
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

}  // namespace
}  // namespace e2e

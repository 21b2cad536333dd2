// How skipped cases reach ctest's summary: the test programs' entry point
// (tests/gtest_main.cc) and scripts/test.sh, run on this program's own probe
// cases.  The probes are disabled, so that they run only when asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(DISABLED_Probe, Passes) {
  SUCCEED();
}
TEST(DISABLED_Probe, Skips) {
  GTEST_SKIP() << "no volume here";
}
TEST(DISABLED_Probe, Fails) {
  ADD_FAILURE() << "probe failure";
}

std::string self() {
  return fs::read_symlink("/proc/self/exe").string();
}

// Runs this program on the probes FILTER selects; its exit status.
int run_probes(const std::string& filter) {
  std::string command = "'";
  command.append(self()).append("' --gtest_also_run_disabled_tests '--gtest_filter=");
  command.append(filter).append("' >/dev/null 2>&1");
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TestMain, ExitStatusSaysWhetherAnythingPassed) {
  struct Case {
    const char* filter;
    int status;
  };
  const Case cases[] = {
      {"DISABLED_Probe.Passes", 0},
      {"DISABLED_Probe.Skips", 77},
      {"DISABLED_Probe.Passes:DISABLED_Probe.Skips", 0},
      {"DISABLED_Probe.Fails", 1},
      {"DISABLED_Probe.Fails:DISABLED_Probe.Skips", 1},
      {"NoSuchCase.*", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(run_probes(c.filter), c.status) << c.filter;
}

// ctest itself, on three programs made of the probes: all skipped, some
// skipped, one failing.  ctest's summary counts the first as skipped, and
// the script names the skipped cases with their reason.
TEST(TestMain, CtestShowsSkippedProgramsAndTheScriptNamesSkippedCases) {
  if (std::system("command -v ctest >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ctest";
  char tmpl[] = "/tmp/gtest-main-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  {
    std::ofstream f(dir / "CTestTestfile.cmake");
    const std::string exe = self();
    const auto add = [&](const char* name, const char* filter) {
      f << "add_test(" << name << " \"" << exe << "\" --gtest_also_run_disabled_tests"
        << " \"--gtest_filter=" << filter << "\")\n"
        << "set_tests_properties(" << name << " PROPERTIES SKIP_RETURN_CODE 77)\n";
    };
    add("all_skipped", "DISABLED_Probe.Skips");
    add("some_skipped", "DISABLED_Probe.Passes:DISABLED_Probe.Skips");
    add("one_failing", "DISABLED_Probe.Fails");
  }
  const fs::path out = dir / "out.txt";
  std::string command = "'" TRAVKIT_SOURCE_DIR "/scripts/test.sh' '";
  command.append(dir.string()).append("' 1 </dev/null >'").append(out.string()).append("' 2>&1");
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);

  EXPECT_NE(WEXITSTATUS(status), 0) << text;  // one_failing failed
  EXPECT_NE(text.find("Skipped"), std::string::npos) << text;
  EXPECT_NE(text.find("1 tests failed out of 3"), std::string::npos) << text;
  EXPECT_NE(text.find("all_skipped (Skipped)"), std::string::npos) << text;
  EXPECT_NE(text.find("2 test cases skipped:"), std::string::npos) << text;
  EXPECT_NE(text.find("all_skipped: DISABLED_Probe.Skips: no volume here"), std::string::npos)
      << text;
  EXPECT_NE(text.find("some_skipped: DISABLED_Probe.Skips: no volume here"), std::string::npos)
      << text;
  EXPECT_NE(text.find("probe failure"), std::string::npos) << text;  // a failure's output
}

}  // namespace

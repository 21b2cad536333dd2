// dvdata probe as a process, on two paths of one local directory: every
// check holds and the data directory is left as it was; the runs that cannot
// probe say why.  (Shares that fail the checks are probed by the distributed
// scripts in tests/distributed/.)

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_programs.h"

namespace {

namespace fs = std::filesystem;

using tests::Outcome;
using tests::read_file;
using tests::shell_quoted;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dvdata_probe_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    dir_ = tmp_ + "/data";
  }
  void TearDown() override { fs::remove_all(tmp_); }

  Outcome run(const std::vector<std::string>& args, const std::string& environment = "") {
    // Appends, not joins: g++ 12 misreads some string joins as overlapping copies.
    std::string command = environment;
    command += ' ';
    command += shell_quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata");
    for (const std::string& a : args) {
      command += ' ';
      command += shell_quoted(a);
    }
    command += " >";
    command += shell_quoted(tmp_ + "/stdout");
    command += " 2>";
    command += shell_quoted(tmp_ + "/stderr");
    const int raw = std::system(command.c_str());
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(tmp_ + "/stdout"),
                   read_file(tmp_ + "/stderr")};
  }

  // Every file of the directory: its bytes and its time stamp.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot() const {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      out[entry.path().filename().string()] = {read_file(entry.path().string()),
                                               fs::last_write_time(entry.path())};
    }
    return out;
  }

  std::string tmp_, dir_;
};

// Two paths of one directory (the directory and a symbolic link to it) pass
// every check, on both read paths, and the data set's files are as they were:
// same names, same bytes, same time stamps.
TEST_F(ProbeTest, TwoPathsOfOneLocalDirectoryHoldAndLeaveTheDataAlone) {
  ASSERT_EQ(run({"init", dir_, "--dataset", "probe"}).status, 0);
  fs::create_directory_symlink(dir_, tmp_ + "/other");
  const auto before = snapshot();
  for (const char* io : {"", "TRAVKIT_MAPPED_IO=off"}) {
    SCOPED_TRACE(io);
    const Outcome r = run({"probe", dir_, tmp_ + "/other"}, io);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    for (const char* check : {"an exclusive lock", "a shared lock", "a file open for writing",
                              "a locked 2048-byte write", "a lock goes with its holder"}) {
      EXPECT_NE(r.out.find(std::string("  held    ") + check), std::string::npos) << check << "\n"
                                                                                  << r.out;
    }
    EXPECT_NE(r.out.find("removed afterwards"), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(), before) << "the probe left a file behind or changed one";
  }
}

// What cannot be probed ends with status 1 and says why, and leaves nothing;
// a command line that does not fit is a usage error.
TEST_F(ProbeTest, RunsThatCannotProbeSayWhy) {
  fs::create_directories(dir_);
  fs::create_directories(tmp_ + "/elsewhere");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"probe", dir_, tmp_ + "/elsewhere"}, 1, "the two paths are not one directory"},
      {{"probe", tmp_ + "/missing", dir_}, 1, "no such directory"},
      {{"probe", dir_, tmp_ + "/missing"}, 1, "no such directory"},
      {{"probe", dir_}, 64, "probe takes 2 arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_)) << "a scratch file was left behind";
    EXPECT_TRUE(fs::is_empty(tmp_ + "/elsewhere"));
  }
}

}  // namespace

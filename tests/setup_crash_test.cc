// A set-up run never changes the shared data directory, even when it is
// killed in the middle of its copy: afterwards every file of the data
// directory is byte for byte what it was, but for the use counter and its
// high-water mark beyond the CONTROL record, and no file has come or gone.
// Runs are killed with SIGKILL after random delays, for a bounded number
// and time, and one run is let finish.
#include <signal.h>
#include <spawn.h>
#include <time.h>

#include <chrono>
#include <map>
#include <random>

#include "tests/installation_fixture.h"

namespace e2e {
namespace {

constexpr int kMaxKills = 150;
constexpr auto kTimeBudget = std::chrono::seconds(4);
constexpr size_t kCountersBegin = 506;  // use counter, then its high-water mark
constexpr size_t kCountersEnd = 514;

class SetupCrashTest : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    add(dict::kWorkstation, workstation_record("ALPHA", "C:\\ALPHA\\"));
    add(dict::kScreen, screen_record("STANDARD", "layout standard"));
    for (int i = 0; i < 40; ++i)
      add(dict::kApplicat, applicat_record("APP" + std::to_string(i), "WIN"));
    // Larger program files, so that a kill lands inside the copy more often.
    for (const auto& name : kProgramFiles) write_host("prog/" + name, contents_of(name, 200000));
  }

  // The data directory: name to bytes, the CONTROL counters blanked.
  std::map<std::string, Bytes> data_files() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(host("data"))) {
      const std::string rel = entry.path().string().substr(host("data").size());
      Bytes bytes = entry.is_regular_file() ? read_host("data" + rel) : Bytes{};
      if (rel == "/control.dat" && bytes.size() >= kCountersEnd) {
        std::fill(bytes.begin() + kCountersBegin, bytes.begin() + kCountersEnd, 0);
      }
      files[rel] = bytes;
    }
    return files;
  }

  // Starts the utility in batch mode on the installation; its pid.
  pid_t start(const std::string& target) {
    std::vector<std::string> argv = {std::string(TRAVKIT_BIN_DIR) + "/travkit",
                                     "--drive=D:" + root_,
                                     "--drive=C:" + root_ + "/home",
                                     "--program-dir=D:\\PROG",
                                     "--windir=D:\\WIN",
                                     "--ui=batch",
                                     "--yes",
                                     "--transcript=" + root_ + "/transcript.jsonl",
                                     data_arg(),
                                     "/dir=" + target,
                                     "/wid=ALPHA",
                                     "/sid=STANDARD"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string home = "TRAVKIT_HOME=" + root_ + "/home";
    char* envp[] = {home.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
};

TEST_F(SetupCrashTest, KilledDuringTheCopyTheDataDirectoryStaysAsItWas) {
  const auto before = data_files();
  // A run let finish: the registration is given back.  Its length spreads
  // the kills over a whole run.
  const int32_t users = use_counter();
  const auto run_start = std::chrono::steady_clock::now();
  const pid_t done = start("D:\\DONE");
  int status = 0;
  waitpid(done, &status, 0);
  const auto run_length = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - run_start)
                              .count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(exists("done/applicat.dat"));
  EXPECT_EQ(data_files(), before);
  EXPECT_EQ(use_counter(), users);

  std::mt19937 random(4242);
  int kills = 0, in_copy = 0;
  const auto begin = std::chrono::steady_clock::now();
  while (kills < kMaxKills && std::chrono::steady_clock::now() - begin < kTimeBudget) {
    const std::string name = "port" + std::to_string(kills);
    const pid_t pid = start("D:\\" + name);
    ASSERT_GT(pid, 0);
    const long micros = static_cast<long>(random() % static_cast<unsigned>(run_length + 1));
    const timespec delay{micros / 1000000, micros % 1000000 * 1000};
    nanosleep(&delay, nullptr);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ++kills;
    // A kill inside the copy leaves a target that is there but not complete.
    in_copy += exists(name) && !exists(name + "/viewer/vs59pdx.dll");
    SCOPED_TRACE("kill " + std::to_string(kills));
    ASSERT_EQ(data_files(), before);
    // A killed run keeps its registration (nothing could give it back).
    EXPECT_GE(use_counter(), users);
  }
  std::printf("[ figures  ] %d set-up runs killed (%d inside the copy), data directory unchanged\n",
              kills, in_copy);
}

}  // namespace
}  // namespace e2e

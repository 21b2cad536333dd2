// Tests of the directory listings that path look-ups keep for the run: a
// kept listing answers as a fresh read of the directory would, and never
// after another process changed the directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/dos.h"

namespace host {
namespace {

class DosPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dos_paths_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(dos_map_drive('Q', root_.c_str()), 0);
  }
  void TearDown() override {
    dos_map_drive('Q', nullptr);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string host(const std::string& rel) const { return root_ + "/" + rel; }
  void make_file(const std::string& rel) const {
    const int fd = ::open(host(rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ::close(fd);
  }
  std::string host_of(const char* dos) const {
    char buf[4096];
    if (dos_host_path(dos, buf, sizeof buf) != 0) {
      return "error " + std::to_string(dos_last_error());
    }
    return buf;
  }
  // Long enough that a listing read now may be kept: a few clock ticks after
  // the last change of the directory by the coarse clock that stamps it as
  // well as by the fine one (on a busy machine the coarse one lags by more
  // than a tick).
  static void let_the_directory_age() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t until = nanoseconds(now) + 12000000;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (nanoseconds(now) < until);
  }
  static int64_t nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  // Stamps the directory's modification time `ahead` seconds from now.
  void stamp_ahead(const std::string& rel, int ahead) const {
    struct timespec times[2]{};
    clock_gettime(CLOCK_REALTIME, &times[1]);
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec += ahead;
    ASSERT_EQ(utimensat(AT_FDCWD, host(rel).c_str(), times, 0), 0) << rel;
  }
  std::string root_;
};

// Each spelling looked up in a directory just changed (read at every look),
// then again once the directory is old enough for its listing to be kept:
// the same host name every time, and the kept listing spares the reads.
// "Just changed" is made to hold however slowly the test runs: the
// directory's modification time an hour ahead stays within a tick of every
// read here (a real change a moment ago is a tick old after any pause of a
// few milliseconds, and its listing rightly kept).
TEST_F(DosPathsTest, AKeptListingChoosesAsAFreshReadDoes) {
  ASSERT_EQ(mkdir(host("Data").c_str(), 0755), 0);
  for (const char* name : {"Report.TXT", "report.txt", "REPORT.txt", "other.dat",
                           "Long File Name.text", "Long File Nose.text", "LONGFI~1.TEX"}) {
    make_file(std::string("Data/") + name);
  }
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"Q:\\DATA\\REPORT.TXT", "Data/REPORT.txt"},  // no exact match: the first in byte order
      {"Q:\\Data\\report.txt", "Data/report.txt"},  // the exact spelling wins
      {"Q:\\DATA\\Report.TXT", "Data/Report.TXT"},
      {"Q:\\DATA\\OTHER.DAT", "Data/other.dat"},
      {"Q:\\DATA\\LONGFI~1.TEX", "Data/LONGFI~1.TEX"},  // a real 8.3 name, not an alias
      {"Q:\\DATA\\LONGFI~2.TEX", "Data/Long File Name.text"},
      {"Q:\\DATA\\LONGFI~3.TEX", "Data/Long File Nose.text"},
      {"Q:\\DATA\\NEW.DAT", "Data/new.dat"},  // missing: a new name, in lower case
      {"Q:\\DATA\\LONGFI~9.TEX", "Data/longfi~9.tex"},
  };
  for (const char* when : {"just changed", "kept"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "kept") {
      stamp_ahead("Data", 0);
      let_the_directory_age();
    } else {
      stamp_ahead("Data", 3600);
    }
    for (const Case& c : cases) EXPECT_EQ(host_of(c.dos), host(c.host)) << c.dos;
    const long reads = dos_directory_reads();
    for (const Case& c : cases) EXPECT_EQ(host_of(c.dos), host(c.host)) << c.dos;
    if (std::string(when) == "kept") {
      EXPECT_EQ(dos_directory_reads(), reads) << "a kept listing answers without a read";
    } else {
      EXPECT_GT(dos_directory_reads(), reads) << "a directory changed just now is read again";
    }
  }
  // This process's own changes through the layer, right after a kept read.
  const int h = dos_sopen("Q:\\DATA\\FRESH.DAT", DOS_O_RDWR | DOS_O_CREAT, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  ASSERT_EQ(dos_close(h), 0);
  EXPECT_EQ(host_of("Q:\\DATA\\Fresh.Dat"), host("Data/fresh.dat"));
  let_the_directory_age();
  EXPECT_EQ(host_of("Q:\\DATA\\OTHER.DAT"), host("Data/other.dat"));  // kept again
  ASSERT_EQ(dos_rename("Q:\\DATA\\OTHER.DAT", "Q:\\DATA\\Moved.Dat"), 0);
  EXPECT_EQ(host_of("Q:\\DATA\\OTHER.DAT"), host("Data/other.dat"));  // gone: a new name
  EXPECT_EQ(host_of("Q:\\DATA\\MOVED.DAT"), host("Data/moved.dat"));
  ASSERT_EQ(dos_unlink("Q:\\DATA\\REPORT.TXT"), 0);  // the first in byte order goes
  EXPECT_EQ(host_of("Q:\\DATA\\REPORT.TXT"), host("Data/Report.TXT"));
}

// Another process changes the directory between two look-ups, right after a
// listing was kept: the look-up after the change sees it.  The rounds go
// through five kinds of change of the names that one spelling matches
// without regard to case: a new name, a name that comes first in byte order,
// a rename to another case, a removal of the name found, a new directory.
TEST_F(DosPathsTest, AnotherProcessesChangeIsSeenAtTheNextLookUp) {
  ASSERT_EQ(mkdir(host("Data").c_str(), 0755), 0);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  constexpr int kRounds = 150;
  // Round r's names: "file<g>.txt" in its cases, g the first round of its five.
  auto stem = [](int r) { return std::to_string(r - r % 5); };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    for (int r = 0; r < kRounds; ++r) {
      if (read(to_child[0], &c, 1) != 1) _exit(1);
      const std::string g = stem(r);
      const std::string lower = host("Data/file" + g + ".txt");
      const std::string upper = host("Data/FILE" + g + ".TXT");
      int done = 0;
      switch (r % 5) {
        case 0:
          done = ::open(lower.c_str(), O_CREAT | O_WRONLY, 0644) >= 0 ? 0 : -1;
          break;
        case 1:
          done = ::open(upper.c_str(), O_CREAT | O_WRONLY, 0644) >= 0 ? 0 : -1;
          break;
        case 2:
          done = rename(lower.c_str(), host("Data/File" + g + ".Txt").c_str());
          break;
        case 3:
          done = unlink(upper.c_str());
          break;
        default:
          done = mkdir(upper.c_str(), 0755);
          break;
      }
      if (done != 0 || write(to_parent[1], &c, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  // What a fresh read of the directory gives for the spelling: the first
  // name in byte order that equals it without regard to case, else the new
  // name in lower case.
  auto expected = [this](const std::string& g) {
    std::set<std::string> matching;
    for (const auto& e : std::filesystem::directory_iterator(host("Data"))) {
      const std::string name = e.path().filename().string();
      if (strcasecmp(name.c_str(), ("file" + g + ".txt").c_str()) == 0) matching.insert(name);
    }
    return host("Data/" + (matching.empty() ? "file" + g + ".txt" : *matching.begin()));
  };
  int kept = 0;
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const std::string dos = "Q:\\DATA\\FiLe" + stem(r) + ".TxT";
    let_the_directory_age();
    const std::string before = host_of(dos.c_str());
    const long reads = dos_directory_reads();
    EXPECT_EQ(host_of(dos.c_str()), before);
    kept += dos_directory_reads() == reads;
    char c = 1;
    ASSERT_EQ(write(to_child[1], &c, 1), 1);
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    EXPECT_EQ(host_of(dos.c_str()), expected(stem(r)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The rounds did run against kept listings (else they showed nothing).
  EXPECT_GT(kept, kRounds / 2);
  std::printf("[ figures  ] %d rounds, %d of them against a kept listing\n", kRounds, kept);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

}  // namespace
}  // namespace host

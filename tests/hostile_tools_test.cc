// The tools and the set-up utility under failing input, output that cannot
// be written and too little memory: every failure is said (with the input
// line where there is one) and ends with the program's failure status,
// nothing is reported as success, and the data set's use counter is given
// back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_programs.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using tests::Outcome;
using tests::read_file;

std::string shell_word(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hostile_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    dir_ = tmp_ + "/data";
  }
  void TearDown() override {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    std::filesystem::remove_all(tmp_);
  }

  // Runs a shell script in the temporary directory with $DVDATA and $DVCTX
  // naming the tools; standard output and error are kept unless the script
  // redirects them itself.
  Outcome sh(const std::string& script) {
    const std::string bin = TRAVKIT_BIN_DIR;
    const std::string command =
        "cd " + shell_word(tmp_) + " && DVDATA=" + shell_word(bin + "/dvdata") +
        " DVCTX=" + shell_word(bin + "/dvctx") + " CTX=" + shell_word(bin + "/travkit.ctx") +
        " sh -c " + shell_word(script) + " >" + shell_word(tmp_ + "/out") + " 2>" +
        shell_word(tmp_ + "/err");
    const int raw = std::system(command.c_str());
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw),
                   read_file(tmp_ + "/out"), read_file(tmp_ + "/err")};
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(tmp_ + "/" + name, std::ios::binary) << bytes;
  }
  void init() { ASSERT_EQ(sh("$DVDATA init data --dataset test").status, 0); }
  int32_t use_counter() const {
    const std::string b = read_file(dir_ + "/control.dat");
    if (b.size() < 510) return -999;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[506 + i]);
    return static_cast<int32_t>(v);
  }
  size_t records(const std::string& file) {
    const Outcome r = sh("$DVDATA dump data " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  static std::string workstation(int n) {
    return "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"W" + std::to_string(n) + "\"}}\n";
  }

  std::string tmp_;
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(HostileTest, OutputThatCannotBeWrittenFailsEveryCommand) {
  init();
  ASSERT_EQ(sh("echo '" + workstation(1) + "' | $DVDATA load data").status, 0);
  const char* commands[] = {
      "$DVDATA check data",
      "$DVDATA check data WORKSTATION",
      "$DVDATA dump data WORKSTATION",
      "$DVDATA dump data WORKSTATION --key 1",
      "$DVDATA fields",
      "$DVDATA fields WORKSTATION --json",
      "$DVDATA --help",
      "$DVDATA --version",
      "$DVCTX dump $CTX",
      "$DVCTX get $CTX 1",
      "$DVCTX --help",
      "$DVCTX --version",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const Outcome r = sh(std::string(command) + " >/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    // The same command with somewhere to write succeeds.
    EXPECT_EQ(sh(command).status, 0) << sh(command).err;
  }
}

// Standard descriptors the caller left closed: what the tool writes never
// goes into the first file it opens (a catalogue, a record file); output
// that has nowhere to go is the command's failure.
TEST_F(HostileTest, ClosedStandardDescriptorsNeverLeadOutputIntoAFile) {
  init();
  ASSERT_EQ(sh("printf '%s' '" + workstation(1) + "' | $DVDATA load data").status, 0);
  ASSERT_EQ(sh("$DVDATA dump data WORKSTATION").status, 0);  // the high-water mark is set
  const std::string bin = TRAVKIT_BIN_DIR;
  const std::string catalogue = read_file(bin + "/dorvane.ctx");
  const std::string control = read_file(dir_ + "/control.dat");
  struct Case {
    const char* script;
    int status;
    const char* said;  // on standard error, where it is open
  } cases[] = {
      {"$DVDATA fields WORKSTATION >&-", 1, "standard output"},
      {"$DVDATA dump data WORKSTATION >&-", 1, "standard output"},
      {"$DVDATA check data >&-", 1, "standard output"},
      {"$DVCTX dump $CTX >&-", 1, "standard output"},
      {"exec <&- >&- 2>&-; exec $DVDATA dump data WORKSTATION", 1, ""},
      {"exec <&- >&- 2>&-; exec $DVDATA fields WORKSTATION --json", 1, ""},
      {"exec <&-; $DVDATA load data", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome r = sh(c.script);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(read_file(bin + "/dorvane.ctx"), catalogue);
    EXPECT_EQ(read_file(dir_ + "/control.dat"), control);
    EXPECT_EQ(sh("$DVDATA check data").status, 0);
  }
}

// A reader that went away before the first line: every tool ends by
// SIGPIPE, as any command does, saying nothing, the connection given back.
TEST_F(HostileTest, OutputIntoAClosedPipeEndsQuietlyBySigpipe) {
  init();
  ASSERT_EQ(sh("printf '%s' '" + workstation(1) + "' | $DVDATA load data").status, 0);
  const char* commands[] = {
      "$DVDATA dump data WORKSTATION",
      "$DVDATA dump data WORKSTATION --key 1",
      "$DVDATA fields",
      "$DVDATA check data",
      "$DVCTX dump $CTX",
      "$DVDATA --help",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const std::string bin = TRAVKIT_BIN_DIR;
    const std::string script = "cd " + shell_word(tmp_) +
                               "; DVDATA=" + shell_word(bin + "/dvdata") +
                               "; DVCTX=" + shell_word(bin + "/dvctx") +
                               "; CTX=" + shell_word(bin + "/travkit.ctx") + "; exec " + command;
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      dup2(fds[1], 1);
      const int err = open((tmp_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(read_file(tmp_ + "/err"), "");
    EXPECT_EQ(use_counter(), 0);
  }
}

TEST_F(HostileTest, LoadInputThatCannotBeReadIsAnErrorWithItsLine) {
  init();
  std::filesystem::create_directories(tmp_ + "/adir");
  std::string longer = workstation(1);
  longer +=
      "{\"file\":\"WORKSTATION\",\"fields\":{\"141\":\"" + std::string(1200000, 'x') + "\"}}\n";
  longer += workstation(2) + workstation(3);
  write("long.jsonl", longer);
  write("last.jsonl", workstation(4) + std::string(1100000, 'y'));  // no line end
  struct Case {
    const char* script;
    const char* said;
    size_t loaded;  // WORKSTATION records afterwards
  } cases[] = {
      {"$DVDATA load data adir", "adir: is a directory", 0},
      {"$DVDATA load data - <adir", "stdin: is a directory", 0},
      {"$DVDATA load data long.jsonl", "long.jsonl:2: longer than 1048576 bytes", 3},
      {"$DVDATA load data <last.jsonl", "stdin:2: longer than 1048576 bytes", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome r = sh(c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(records("WORKSTATION"), c.loaded);
    EXPECT_EQ(use_counter(), 0);
  }
}

// A read that fails half-way: the input is this process's own memory, read
// through /proc/self/mem, whose lines end where a page that is not mapped
// begins (the read there fails with EIO, as a failing disk would).
TEST_F(HostileTest, AReadErrorHalfWayIsSaidWithTheLineAndStatusOne) {
  init();
  const long page = sysconf(_SC_PAGESIZE);
  auto* area = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(munmap(area + page, page), 0);
  std::string lines;
  for (int n = 1; lines.size() + workstation(n).size() < static_cast<size_t>(page) - 1; ++n) {
    lines += workstation(n);
  }
  const size_t count = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
  lines.resize(static_cast<size_t>(page), ' ');  // blanks up to the gap, after the last line end
  std::memcpy(area, lines.data(), lines.size());
  const int fd = open("/proc/self/mem", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, static_cast<off_t>(reinterpret_cast<uintptr_t>(area)), SEEK_SET),
            static_cast<off_t>(reinterpret_cast<uintptr_t>(area)));
  const Outcome r = sh("$DVDATA load data - <&" + std::to_string(fd));
  close(fd);
  munmap(area, page);
  EXPECT_EQ(r.status, 1);
  const std::string where = "stdin:" + std::to_string(count + 1) + ": cannot be read: ";
  EXPECT_NE(r.err.find(where + std::strerror(EIO)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::to_string(count) + " records loaded"), std::string::npos) << r.err;
  EXPECT_EQ(records("WORKSTATION"), count);
  EXPECT_EQ(use_counter(), 0);
}

// Too little memory for one line: said with the line, the connection given
// back, status 1 (never an abort).  Under the sanitizers a limit on the
// address space cannot be set.
TEST_F(HostileTest, OutOfMemoryInLoadIsSaidAndGivesTheUseCounterBack) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  init();
  constexpr int kDepth = 500000;  // each level of nesting takes a block of its own
  write("nest.jsonl", workstation(1) + "{\"file\":\"WORKSTATION\",\"fields\":{\"141\":" +
                          std::string(kDepth, '[') + std::string(kDepth, ']') + "}}\n");
  int out_of_memory = 0;
  for (int megabytes : {24, 32, 40}) {
    SCOPED_TRACE(megabytes);
    const Outcome r =
        sh("ulimit -v " + std::to_string(megabytes * 1024) + "; $DVDATA load data nest.jsonl");
    EXPECT_EQ(r.status, 1) << r.err;
    if (r.err.find("out of memory") != std::string::npos) {
      ++out_of_memory;
      EXPECT_NE(r.err.find("nest.jsonl:2: loading stopped here"), std::string::npos) << r.err;
    }
    EXPECT_EQ(use_counter(), 0);
  }
  EXPECT_GT(out_of_memory, 0);
}

// The data directory on a small file system of its own that fills up in
// the middle of a load: the line reached, and what repairs the file.
TEST_F(HostileTest, AFullDiskInLoadNamesTheLineAndTheRepair) {
  std::filesystem::create_directories(dir_);
  if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  mounted_ = true;
  init();
  {
    std::ofstream filler(dir_ + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  // Room for more than one batch of adds but not for all: the batch the
  // disk stops is put back whole, and the load says it stopped at its first
  // line.
  std::filesystem::resize_file(dir_ + "/filler",
                               std::filesystem::file_size(dir_ + "/filler") - 30 * 4096);
  std::string input;
  for (int n = 1; n <= 1000; ++n) input += workstation(n);
  write("many.jsonl", input);
  const Outcome r = sh("$DVDATA load data many.jsonl");
  EXPECT_EQ(r.status, 1);
  const size_t at = r.err.find("many.jsonl:");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": loading stopped here", at), std::string::npos) << r.err;
  EXPECT_EQ(use_counter(), 0);
  // The add the disk stopped was put back whole: the check finds nothing to
  // rebuild, the lines before are there and the line named is not (never
  // completed with zeros), so loading again from it goes on where it stopped.
  std::filesystem::remove(dir_ + "/filler");
  const Outcome check = sh("$DVDATA check data");
  EXPECT_EQ(check.status, 0) << check.out << r.err;
  const int stopped = std::atoi(r.err.c_str() + at + std::strlen("many.jsonl:"));
  ASSERT_GT(stopped, 1) << r.err;
  const Outcome dump = sh("$DVDATA dump data WORKSTATION");
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), stopped - 1) << r.err;
  EXPECT_EQ(dump.out.find("\"W" + std::to_string(stopped) + "\""), std::string::npos) << r.err;
  std::string rest;
  for (int n = stopped; n <= 1000; ++n) rest += workstation(n);
  write("rest.jsonl", rest);
  EXPECT_EQ(sh("$DVDATA load data rest.jsonl").status, 0);
  EXPECT_EQ(sh("$DVDATA check data").status, 0);
}

}  // namespace

// The set-up utility in a hostile process environment: standard
// descriptors closed or full, signals of every kind in the middle of a
// copy, a script that is a pipe, copies over files the user tightened or
// another program holds, a viewer profile that is no plain file, and the
// leftovers of a killed run.  Nothing is written where it does not belong,
// the use counter is given back, and no failure looks like success.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/installation_fixture.h"

namespace e2e {
namespace {

class HostileSetupTest : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    add(dict::kWorkstation, workstation_record("ALPHA", "C:\\ALPHA\\"));
    add(dict::kScreen, screen_record("STANDARD", "layout standard"));
    add(dict::kApplicat, applicat_record("ABC", "DDE"));
  }

  static std::string text(int number) {
    std::string t = catalog::get_text(number);
    catalog::release_text();
    return t;
  }
  static std::vector<std::string> box_texts(const Outcome& r) {
    std::vector<std::string> texts;
    for (const auto& e : r.of("msgbox")) texts.push_back(e["text"]);
    return texts;
  }
  static bool shows_final_dialog(const Outcome& r) {
    for (const auto& e : r.of("dialog")) {
      if (e["name"] == "TRAVKIT3DLG") return true;
    }
    return false;
  }
  mode_t mode_of(const std::string& rel) const {
    struct stat st {};
    stat(host(rel).c_str(), &st);
    return st.st_mode & 07777;
  }
  // The temporary files (~TK*.TMP) in a directory of the installation.
  std::vector<std::string> temporaries(const std::string& rel) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(host(rel), ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() == 12 && (name.rfind("~tk", 0) == 0 || name.rfind("~TK", 0) == 0)) {
        names.push_back(name);
      }
    }
    return names;
  }
  // Waits up to 20 s for a temporary file of at least `size` bytes in the
  // target; false when none came.
  bool wait_for_large_temporary(const std::string& rel, uintmax_t size) const {
    for (int i = 0; i < 20000; ++i) {
      for (const std::string& name : temporaries(rel)) {
        std::error_code ec;
        if (std::filesystem::file_size(host(rel + "/" + name), ec) >= size) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Waits for a run to end by itself for up to 20 s, else kills it: the
  // outcome, with status -1 when it had to be killed.
  Outcome finish_or_kill(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      int wstatus = 0;
      const pid_t done = waitpid(pid, &wstatus, WNOHANG);
      if (done == pid) return outcome_of(wstatus);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    Outcome r = finish(pid);
    r.status = -1;
    return r;
  }
  std::vector<std::string> args() const { return {data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"}; }
};

// A closed or full standard output: the transcript that goes there is the
// interface a script reads, so a run that cannot write it fails and says
// so; nothing it writes lands in a program or record file.
TEST_F(HostileSetupTest, OutputThatCannotBeWrittenFailsTheRunAndLandsInNoFile) {
  struct Case {
    const char* what;
    std::vector<int> closed;
    std::string stdout_path;
    std::vector<std::string> extra;
    bool transcript_file;
    const char* said;  // on standard error ("" where it is closed)
  } cases[] = {
      {"standard output closed", {1}, "/dev/null", {}, false, "(standard output)"},
      {"all three closed", {0, 1, 2}, "/dev/null", {}, false, ""},
      {"standard output full", {}, "/dev/full", {}, false, "No space left on device"},
      {"transcript full", {}, "/dev/null", {"--transcript=/dev/full"}, false, "/dev/full"},
  };
  const Bytes catalogue = read_host("prog/dorvane.ctx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host("port"));
    const Bytes control = read_host("data/control.dat");
    closed_fds_ = c.closed;
    stdout_path_ = c.stdout_path;
    transcript_to_file_ = c.transcript_file;
    std::vector<std::string> a = args();
    a.insert(a.end(), c.extra.begin(), c.extra.end());
    const Outcome r = run(a);
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
    EXPECT_EQ(read_host("prog/dorvane.ctx"), catalogue);
    EXPECT_EQ(read_host("data/control.dat").size(), control.size());
    EXPECT_EQ(use_counter(), 0);
  }
  // The transcript into a pipe whose reader went away (travkit | head -c 10):
  // the run ends by SIGPIPE, quietly, the use counter given back.
  closed_fds_.clear();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  stdout_fd_ = fds[1];
  std::filesystem::remove_all(host("port"));
  const Outcome r = run(args());
  close(fds[1]);
  stdout_fd_ = -1;
  EXPECT_EQ(r.status, 128 + SIGPIPE) << r.errors;
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(use_counter(), 0);
  EXPECT_EQ(temporaries("port"), std::vector<std::string>{});
}

// Every signal whose default ends a process, sent while a large file is
// being copied: the copy stops between two transfers, its temporary file
// goes, the use counter is given back, the run never says it is ready, and
// the process ends by that signal.  Two interrupts in a row do the same.
TEST_F(HostileSetupTest, SignalsInTheMiddleOfALargeCopyEndTheRunInGoodOrder) {
  {
    // 512 MB, mostly a hole: quick to read, long enough to be caught.
    std::ofstream big(host("prog/dvbc.exe"), std::ios::binary | std::ios::trunc);
    big << "dvbc";
  }
  std::filesystem::resize_file(host("prog/dvbc.exe"), 512u << 20);
  struct Case {
    std::vector<int> signals;
  } cases[] = {{{SIGINT}},  {{SIGINT, SIGINT}}, {{SIGTERM}}, {{SIGHUP}},
               {{SIGQUIT}}, {{SIGUSR1}},        {{SIGUSR2}}, {{SIGALRM}},
               {{SIGXCPU}}, {{SIGVTALRM}},      {{SIGPIPE}}, {{SIGPROF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signals[0]) + std::to_string(c.signals.size()));
    std::filesystem::remove_all(host("port"));
    const pid_t pid = start(args());
    ASSERT_TRUE(wait_for_large_temporary("port", 1u << 20)) << read_text("stderr.txt");
    for (int sig : c.signals) kill(pid, sig);
    const Outcome r = finish_or_kill(pid);
    EXPECT_EQ(r.status, 128 + c.signals[0]) << r.errors;
    EXPECT_EQ(temporaries("port"), std::vector<std::string>{});
    EXPECT_FALSE(exists("port/dvbc.exe"));
    EXPECT_FALSE(shows_final_dialog(r));
    EXPECT_EQ(use_counter(), 0);
  }
}

// A write beyond the file size limit fails as a full disk does (the layer
// stops at the limit): said with the file and the reason, the run's
// failure, nothing left half written.
TEST_F(HostileSetupTest, AFileSizeLimitFailsTheCopyAsAFullDiskDoes) {
  write_host("prog/dvbc.exe", contents_of("dvbc.exe", 3u << 20));
  file_limit_blocks_ = 2048;  // 1 or 2 MB, as the shell counts its blocks
  const Outcome r = run(args());
  file_limit_blocks_ = 0;
  EXPECT_EQ(r.status, 1) << r.errors;
  EXPECT_EQ(box_texts(r), std::vector<std::string>{text(525) + ": dvbc.exe"});
  EXPECT_NE(r.errors.find("D:\\PORT\\dvbc.exe: " + std::string(std::strerror(ENOSPC))),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(temporaries("port"), std::vector<std::string>{});
  EXPECT_FALSE(exists("port/dvbc.exe"));
  EXPECT_EQ(use_counter(), 0);
}

// A script that is a pipe keeps the run waiting for its writer, whether the
// pipe has no writer yet or one that says nothing: a signal ends the run at
// once.
TEST_F(HostileSetupTest, ASignalWhileTheScriptPipeWaitsEndsTheRun) {
  const std::string fifo = host("script.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  script_path_ = fifo;
  for (bool writer : {false, true}) {
    SCOPED_TRACE(writer ? "a writer that says nothing" : "no writer");
    const int held = writer ? open(fifo.c_str(), O_RDWR) : -1;
    const pid_t pid = start(args(), "script", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    const Outcome r = finish_or_kill(pid);
    if (held >= 0) close(held);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.errors;
    EXPECT_EQ(use_counter(), 0);
  }
}

// A second run over copies the user tightened keeps what the user set: the
// mode (or the stricter of it and the source's) and the owner.
TEST_F(HostileSetupTest, ASecondRunKeepsThePermissionsAndOwnerTheUserSet) {
  ASSERT_EQ(run(args()).status, 0);
  const char* tightened[] = {"port/control.dat", "port/applicat.dat", "port/ichar.lst",
                             "port/dvbc.exe", "port/viewer/vs59ami.dll"};
  for (const char* rel : tightened) ASSERT_EQ(chmod(host(rel).c_str(), 0600), 0) << rel;
  // Another owner and group, where this process may give them.
  const bool may_chown = chown(host("port/dvbc.exe").c_str(), 4321, 4322) == 0;
  // A source tightened after the first run makes its copy tighter too.
  chmod(host("prog/dvvieww.exe").c_str(), 0640);
  std::vector<std::string> again = args();
  again.push_back("--yes");
  const Outcome r = run(again);
  ASSERT_EQ(r.status, 0) << r.errors;
  for (const char* rel : tightened) EXPECT_EQ(mode_of(rel), 0600u) << rel;
  EXPECT_EQ(mode_of("port/dvvieww.exe"), 0640u);
  EXPECT_EQ(read_host("port/dvbc.exe"), read_host("prog/dvbc.exe"));
  if (may_chown) {
    struct stat st {};
    ASSERT_EQ(stat(host("port/dvbc.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

// A viewer profile that is no file the run may write: said on standard
// error with its path and why; the run fails where it cannot do what it
// reports (the viewer would not find its directory), and a profile the user
// made read-only is left as it is.
TEST_F(HostileSetupTest, AViewerProfileThatIsNoWritableFileIsSaidAndFailsWhereItMust) {
  char outside_tmpl[] = "/tmp/travkit_outside.XXXXXX";
  ASSERT_NE(mkdtemp(outside_tmpl), nullptr);
  const std::string outside = std::string(outside_tmpl) + "/scc.ini";
  std::ofstream(outside) << "[SCCVIEWER59]\r\nuserdir=X\r\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    int status;
    const char* reason;
  } cases[] = {
      {"a link leading off the drive",
       [&] { symlink(outside.c_str(), host("win/scc.ini").c_str()); }, 1,
       "link leading off its drive"},
      {"a FIFO", [&] { mkfifo(host("win/scc.ini").c_str(), 0644); }, 1, "pipe"},
      {"a directory", [&] { std::filesystem::create_directories(host("win/scc.ini")); }, 1,
       "directory"},
      {"read-only",
       [&] {
         write_text("win/scc.ini", "[SCCVIEWER59]\r\nuserdir=OLD\r\n");
         chmod(host("win/scc.ini").c_str(), 0444);
       },
       0, "read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host("win/scc.ini"));
    std::filesystem::remove_all(host("port"));
    c.make();
    const Outcome r = run(args());
    EXPECT_EQ(r.status, c.status) << r.errors;
    EXPECT_NE(r.errors.find("D:\\WIN\\SCC.INI: "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find(c.reason), std::string::npos) << r.errors;
    EXPECT_EQ(shows_final_dialog(r), c.status == 0);
    EXPECT_EQ(use_counter(), 0);
  }
  EXPECT_EQ(read_text("win/scc.ini"), "[SCCVIEWER59]\r\nuserdir=OLD\r\n");
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[SCCVIEWER59]\r\nuserdir=X\r\n");
  std::filesystem::remove_all(outside_tmpl);

  // A Windows directory that is not there: the path is named.
  std::filesystem::remove_all(host("port"));
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "--windir=D:\\NOWIN"});
  EXPECT_EQ(r.status, 1) << r.errors;
  EXPECT_NE(r.errors.find("D:\\NOWIN\\SCC.INI: "), std::string::npos) << r.errors;
}

// The copy's failures name the file, its path and the host's reason: a
// directory where a file is to go cannot be created (514, or 525 for a
// program file), a file another program holds open deny-all is in use and
// is not replaced under it.
TEST_F(HostileSetupTest, FilesThatCannotTakeTheirPlaceAreRefusedWithTheirPath) {
  struct Case {
    const char* name;  // in port/
    bool held;         // held open deny-all by this process (else a directory)
    int message;
  } cases[] = {
      {"control.dat", false, 514}, {"applicat.dat", false, 514}, {"dvbc.exe", false, 525},
      {"control.dat", true, 514},  {"dvbc.exe", true, 525},
  };
  std::vector<std::string> again = args();
  again.push_back("--yes");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.held ? " held" : " a directory"));
    std::filesystem::remove_all(host("port"));
    ASSERT_EQ(run(args()).status, 0);
    const std::string rel = std::string("port/") + c.name;
    int handle = -1;
    Bytes before;
    if (c.held) {
      ASSERT_EQ(host::dos_map_drive('D', root_.c_str()), 0);
      handle = host::dos_sopen(("D:\\PORT\\" + std::string(c.name)).c_str(),
                               host::DOS_O_RDWR | host::DOS_O_BINARY, host::DOS_SH_DENYRW);
      ASSERT_GE(handle, 0);
      before = read_host(rel);
    } else {
      std::filesystem::remove(host(rel));
      std::filesystem::create_directories(host(rel + "/inside"));
    }
    const Outcome r = run(again);
    EXPECT_EQ(r.status, 1) << r.errors;
    ASSERT_FALSE(box_texts(r).empty());
    EXPECT_EQ(box_texts(r).back(), text(c.message) + ": " + c.name);
    EXPECT_NE(r.errors.find("D:\\PORT\\" + std::string(c.name) + ": "), std::string::npos)
        << r.errors;
    if (c.held) {
      EXPECT_NE(r.errors.find("in use"), std::string::npos) << r.errors;
      EXPECT_EQ(read_host(rel), before);
      host::dos_close(handle);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(host(rel + "/inside")));
    }
    EXPECT_EQ(temporaries("port"), std::vector<std::string>{});
    EXPECT_EQ(use_counter(), 0);
  }
}

// A target without a drive, from a working directory that no drive but the
// host root's holds, lands on C: (never at the host's root).
TEST_F(HostileSetupTest, ATargetWithoutADriveLandsOnC) {
  char tmpl[] = "/tmp/travkit_cwd.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  cwd_ = tmpl;
  const Outcome r = run({data_arg(), "/dir=\\PORT4", "/wid=ALPHA"});
  cwd_.clear();
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(read_host("home/port4/workstat.dat"), workstation_record("ALPHA", "C:\\ALPHA\\"));
  EXPECT_FALSE(std::filesystem::exists("/port4"));
  EXPECT_FALSE(std::filesystem::exists(std::string(tmpl) + "/port4"));
  std::filesystem::remove_all(tmpl);
}

// What a killed run left half written in the target goes with the next
// run; what a live run holds open stays, and so do other files.
TEST_F(HostileSetupTest, TemporaryFilesOfAKilledRunAreRemovedByTheNext) {
  ASSERT_EQ(run(args()).status, 0);
  write_text("port/~tk00001.tmp", "left by a killed run");
  write_text("port/viewer/~TKABCDE.TMP", "left by a killed run");
  chmod(host("port/viewer/~TKABCDE.TMP").c_str(), 0444);
  write_text("port/~TK99999.TMP", "a live run's");
  write_text("port/~tk1.tmp", "not ours");
  ASSERT_EQ(host::dos_map_drive('D', root_.c_str()), 0);
  const int live = host::dos_sopen("D:\\PORT\\~TK99999.TMP",
                                   host::DOS_O_WRONLY | host::DOS_O_BINARY, host::DOS_SH_DENYRW);
  ASSERT_GE(live, 0);
  std::vector<std::string> again = args();
  again.push_back("--yes");
  const Outcome r = run(again);
  host::dos_close(live);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_FALSE(exists("port/~tk00001.tmp"));
  EXPECT_FALSE(exists("port/viewer/~TKABCDE.TMP"));
  EXPECT_EQ(read_text("port/~TK99999.TMP"), "a live run's");
  EXPECT_EQ(read_text("port/~tk1.tmp"), "not ours");
}

}  // namespace
}  // namespace e2e

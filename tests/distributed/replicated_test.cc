// The store over a replicated volume while its servers fail.
//
// TRAVKIT_DIST_MOUNTS="HOSTDIR_A:HOSTDIR_B" names two mounts of one
// replicated GlusterFS volume of three bricks, TRAVKIT_DIST_FAULT the
// command that injects faults into its bricks and takes them back
// (tests/distributed/fault.sh), TRAVKIT_DIST_JOURNALS a directory on the
// local disk for the workers' journals, and TRAVKIT_DIST_ROUNDS (optional)
// the rounds to run by name; tests/distributed/replicated.sh sets them up.
// TRAVKIT_DIST_FAULT_KIND=cephfs runs the rounds of a one-node CephFS
// cluster instead (tests/distributed/cephfs.sh): its OSD, metadata server
// and monitor each hit, and two of them at once.
// Without the mounts and the command the test is skipped.
//
// A data set is made through mount A.  Each round then runs four
// workstations, two through each mount, each a program that opens the
// connection and adds, rewrites, updates under the guard, deletes and reads
// its own records, raises a shared counter record by guarded updates and
// takes numbers from the sequence counter, until the round ends.  A program
// that ends through the fatal exit is started again.  Meanwhile the round's
// fault hits one or two bricks: killed and restarted, frozen and continued,
// or cut off by the firewall and let back.  Every program journals, on the
// local disk, each operation before it asks and the answer it was given.
// After the round and the heal, the checks:
// - the files pass the check, or the check's findings follow operations
//   that met a fatal exit, and the rebuild (dvdata rebuild) repairs them;
// - every record a program was told was written is there as written, none
//   it was told was deleted is back, none is there that no program wrote
//   (an operation cut short by a fatal exit may have happened or not);
// - no two programs were told they raised the shared counter from the same
//   value, and no two were handed the same sequence number (either would
//   mean one lock granted to two workstations at once), and the counter
//   holds every raise that was acknowledged;
// - with two bricks out, no write was acknowledged (quorum refused them);
// - the use counter is back where it started, but for the registrations of
//   programs whose fatal exit met the volume refusing writes.
// A store error or a fatal exit is a clean failure and is counted; a silent
// loss fails the test.  A program that does not end once the round is over
// is killed; one that SIGKILL does not end either waits on a file system
// that does not answer: the test fails at once naming it (what it waits in
// and the last line of its journal) and touches the mounts no more, since
// the run's script aborts their connections.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "tests/store_world.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr int kSlots = 4;        // workstations: even ones through mount A, odd through B
constexpr int kMaxLives = 60;    // programs started per workstation and round
constexpr int kWarmUpMs = 3000;  // before the fault
constexpr int kHoldMs = 15000;   // the fault lasts (longer than the volume's ping timeout)
constexpr int kSettleMs = 5000;  // after the fault is taken back
constexpr int kDrainMs = 90000;  // for the programs to end once told
constexpr int kKillMs = 10000;   // for a program to end after SIGKILL
constexpr int kQuorumGraceMs = 500;
constexpr const char* kCounterId = "SHARED";
constexpr const char* kAbsent = "-";

struct Round {
  const char* name;
  const char* inject;  // fault command arguments
  const char* restore;
  int bricks;           // servers hit
  bool writes_refused;  // while the fault lasts, no write may be acknowledged
};
constexpr Round kRounds[] = {
    {"kill1", "kill 1", "start", 1, false}, {"stop1", "stop 2", "cont", 1, false},
    {"cut1", "cut 3", "uncut", 1, false},   {"kill2", "kill 1 2", "start", 2, true},
    {"stop2", "stop 2 3", "cont", 2, true}, {"cut2", "cut 1 3", "uncut", 2, true},
};
// One OSD holds every object and one metadata server serves every lock:
// while either is out, work waits (nothing is expected to be refused); the
// monitor is needed only for changes of the cluster's maps.
constexpr Round kCephRounds[] = {
    {"kill-osd", "kill osd", "start", 1, false},
    {"kill-mds", "kill mds", "start", 1, false},
    {"kill-mon", "kill mon", "start", 1, false},
    {"stop-osd", "stop osd", "cont", 1, false},
    {"stop-mds", "stop mds", "cont", 1, false},
    {"cut-osd", "cut osd", "uncut", 1, false},
    {"cut-mds", "cut mds", "uncut", 1, false},
    {"kill-osd-mds", "kill osd mds", "start", 2, false},
    {"cut-mds-mon", "cut mds mon", "uncut", 2, false},
};
// The first letter of the identifiers of each round's workstations.
constexpr char kIdLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
static_assert(std::size(kCephRounds) * kSlots < sizeof kIdLetters);
static_assert(std::size(kRounds) * kSlots < sizeof kIdLetters);

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lines appended to a file on the local disk, each written at once with a
// time stamp, so that a program's journal holds everything up to its end.
class Journal {
 public:
  explicit Journal(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  ~Journal() {
    if (fd_ >= 0) close(fd_);
  }
  void line(const std::string& text) const {
    const std::string l = std::to_string(now_ms()) + " " + text + "\n";
    if (fd_ >= 0 && write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
  }

 private:
  int fd_;
};

// Flags shared by the test and its programs.
struct Shared {
  std::atomic<int> stop;
};
Shared* shared = nullptr;

// Runs a command line; answers its exit status, with its output in `out`.
int run_tool(const std::string& command, std::string& out) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the journals of one round say.
struct Tally {
  int lives = 0, acknowledged = 0, refused = 0, fatal = 0, in_doubt = 0, violations = 0;
  int given_up_at_close = 0;  // programs whose close waited for a lock and was cancelled
  int vanished = 0, retry_boxes = 0, opens_refused = 0, registered_at_fatal = 0,
      acked_in_window = 0;
  int raises_acked = 0, raises_in_doubt = 0;
  std::vector<int> raised_to;    // the values acknowledged raises wrote
  std::vector<int32_t> numbers;  // the sequence numbers handed out
  std::map<std::string, int> fatal_texts;
  std::vector<std::string> violation_lines;
};

class ReplicatedTest : public StoreWorld {
 protected:
  void SetUp() override {
    const char* mounts = getenv("TRAVKIT_DIST_MOUNTS");
    const char* fault = getenv("TRAVKIT_DIST_FAULT");
    if (mounts == nullptr || *mounts == '\0' || fault == nullptr || *fault == '\0') {
      GTEST_SKIP() << "TRAVKIT_DIST_MOUNTS and TRAVKIT_DIST_FAULT name no replicated volume "
                      "(tests/distributed/replicated.sh sets them up)";
    }
    fault_ = fault;
    const std::string both = mounts;
    const size_t colon = both.find(':');
    ASSERT_NE(colon, std::string::npos) << "TRAVKIT_DIST_MOUNTS is not A:B";
    std::string tmpl = both.substr(0, colon) + "/faults.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    host_ = tmpl;
    host_b_ = both.substr(colon + 1) + "/" + fs::path(host_).filename().string();
    ASSERT_TRUE(fs::is_directory(host_b_));
    const char* journals = getenv("TRAVKIT_DIST_JOURNALS");
    journals_ = journals != nullptr && *journals != '\0' ? journals : "/tmp";
    ASSERT_EQ(host::dos_map_drive('D', host_.c_str()), 0);
    ASSERT_EQ(host::dos_map_drive('E', host_b_.c_str()), 0);
    ASSERT_EQ(host::dos_set_drive(4), 0);
    ui::set_message_box_handler(&StoreWorld::answer_box);
    boxes().clear();
    make_data_set();
    void* map =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    shared = new (map) Shared{};
  }

  void TearDown() override {
    if (host_.empty() || stuck_) return;  // stuck: the mount does not answer
    StoreWorld::TearDown();
    host::dos_map_drive('E', nullptr);
  }

  // Opens the connection to the data set through drive D: or E:.
  static int open_through(char drive) {
    char field[68] = "D:\\DATA:DEMO";
    field[0] = drive;
    common::set_context_field(4, field);
    client::reset_connection_state();
    common::reset_collation();
    return client::open_connection();
  }

  // The Retry/Cancel box of a lock that stays taken: a person waits while
  // the round lasts.
  static int patient_box(ui::HWND, const char* text, const char*, unsigned style) {
    boxes().emplace_back(text);
    if ((style & 0x0F) != ui::MB_RETRYCANCEL) return ui::IDOK;
    return shared->stop.load() == 0 ? ui::IDRETRY : ui::IDCANCEL;
  }

  static std::string one_line(std::string text) {
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
  }

  // One program on one workstation; see the journal lines below.
  static int life(const std::string& journal_path, char drive, char letter, int number,
                  unsigned seed) {
    settle();
    boxes().clear();
    ui::set_message_box_handler(&ReplicatedTest::patient_box);
    Journal j(journal_path);
    std::mt19937 random(seed);
    std::map<std::string, std::string> mine;
    int next = 0;
    size_t boxes_seen = 0;
    try {
      if (open_through(drive) != 0) {
        j.line("X " + one_line(boxes().empty() ? "(no box)" : boxes().back()));
        return 1;
      }
      j.line("E");
      std::vector<uint8_t> r;
      while (shared->stop.load() == 0 && next < 99999) {
        const unsigned pick = random() % 100;
        const std::string name = "n" + std::to_string(number) + "-" + std::to_string(random());
        if (mine.size() < 3 || pick < 28) {
          char id[16];
          std::snprintf(id, sizeof id, "%c%02d%05d", letter, number % 100, next++ % 100000);
          r = user(id, name);
          j.line(std::string("B add ") + id + " " + name);
          if (client::record_request(5, kUsers, r.data()) != 0) {
            j.line("R " + std::to_string(common::last_error()));
          } else {
            j.line("A");
            mine[id] = name;
          }
        } else if (pick < 72) {
          auto it = mine.begin();
          std::advance(it, static_cast<long>(random() % mine.size()));
          const std::string id = it->first;
          const char* what = pick < 40   ? "rewrite"
                             : pick < 52 ? "guarded"
                             : pick < 62 ? "delete"
                                         : "read";
          j.line(std::string("B ") + what + " " + id + " " + name);
          if (find_user(id, r) != 0) {
            j.line("V " + id + " not found (" + std::to_string(common::last_error()) + ")");
            mine.erase(it);
            continue;
          }
          if (name_of(r) != it->second) {
            j.line("V " + id + " read as " + name_of(r) + ", written as " + it->second);
            continue;
          }
          std::vector<uint8_t> changed = r;
          dict::set_field_text(changed.data(), kUserName, name);
          int rc = 0;
          if (pick < 40) {
            rc = client::record_request(6, kUsers, changed.data());
          } else if (pick < 52) {
            rc = client::update_from_images(kUsers, r.data(), changed.data());
          } else if (pick < 62) {
            rc = client::remove_current_record(kUsers);
          }
          if (rc != 0) {
            j.line("V " + id + " " + what + " refused (" + std::to_string(common::last_error()) +
                   ")");
            continue;
          }
          j.line("A");
          if (pick < 52) it->second = name;
          if (pick >= 52 && pick < 62) mine.erase(it);
        } else if (pick < 90) {
          // One raise of the shared counter, read again while others win.
          j.line("B raise");
          int raised = -1;
          for (int attempt = 0; attempt < 2000 && shared->stop.load() == 0; ++attempt) {
            if (find_user(kCounterId, r) != 0) break;
            const int value = std::stoi(name_of(r));
            std::vector<uint8_t> changed = r;
            dict::set_field_text(changed.data(), kUserName, std::to_string(value + 1));
            if (client::update_from_images(kUsers, r.data(), changed.data()) == 0) {
              raised = value + 1;
              break;
            }
            if (common::last_error() != store::kErrRecordChanged) break;
          }
          j.line(raised > 0 ? "A " + std::to_string(raised)
                            : "R " + std::to_string(common::last_error()));
        } else {
          j.line("B number");
          const int32_t given = client::get_sequence_number();
          j.line(given >= 0 ? "A " + std::to_string(given)
                            : "R " + std::to_string(common::last_error()));
        }
        for (; boxes_seen < boxes().size(); ++boxes_seen) j.line("Q " + boxes()[boxes_seen]);
      }
      const size_t boxes_before_close = boxes_seen;
      client::close_connection();
      for (; boxes_seen < boxes().size(); ++boxes_seen) j.line("Q " + boxes()[boxes_seen]);
      // A lock-wait box during the close, answered Cancel once the round is
      // over: the registration was not given back (the person gave up).
      if (boxes_seen > boxes_before_close) j.line("C");
      j.line("L");
    } catch (const common::FatalUnwind& unwind) {
      j.line("F " + std::to_string(unwind.code) + " " +
             one_line(boxes().empty() ? "(no box)" : boxes().back()));
      return 2;
    }
    return 0;
  }

  // Reads one journal into the tally and the model of what the store must
  // hold: for each record, the states it may be in ("-": absent).
  void read_journal(const std::string& path, int64_t window_from, int64_t window_to, Tally& t) {
    std::ifstream in(path);
    std::string line, pending_kind, pending_id, pending_name;
    bool entered = false, ended = false;
    ++t.lives;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      int64_t at = 0;
      std::string kind;
      words >> at >> kind;
      if (kind == "B") {
        pending_id.clear();
        pending_name.clear();
        words >> pending_kind >> pending_id >> pending_name;
      } else if (kind == "A") {
        ++t.acknowledged;
        if (pending_kind != "read" && at > window_from && at < window_to) ++t.acked_in_window;
        if (pending_kind == "add" || pending_kind == "rewrite" || pending_kind == "guarded") {
          model_[pending_id] = {pending_name};
        } else if (pending_kind == "delete") {
          model_[pending_id] = {kAbsent};
        } else if (pending_kind == "raise") {
          int value = 0;
          words >> value;
          ++t.raises_acked;
          t.raised_to.push_back(value);
        } else if (pending_kind == "number") {
          int32_t value = 0;
          words >> value;
          t.numbers.push_back(value);
        }
        pending_kind.clear();
      } else if (kind == "R") {
        ++t.refused;
        pending_kind.clear();
      } else if (kind == "V") {
        ++t.violations;
        t.violation_lines.push_back(path + ": " + line);
        pending_kind.clear();
      } else if (kind == "Q") {
        ++t.retry_boxes;
      } else if (kind == "E") {
        entered = true;
      } else if (kind == "C") {
        ++t.given_up_at_close;
      } else if (kind == "L") {
        ended = true;
      } else if (kind == "X") {
        ended = true;
        ++t.opens_refused;
        std::string text;
        std::getline(words, text);
        ++t.fatal_texts["open refused:" + text];
      } else if (kind == "F") {
        ended = true;
        ++t.fatal;
        if (entered) ++t.registered_at_fatal;
        std::string code, text;
        words >> code;
        std::getline(words, text);
        ++t.fatal_texts["fatal " + code + text];
        if (!pending_kind.empty()) {
          ++t.in_doubt;
          if (pending_kind == "add" || pending_kind == "rewrite" || pending_kind == "guarded") {
            model_[pending_id].insert(pending_name);
            if (pending_kind == "add") model_[pending_id].insert(kAbsent);
          } else if (pending_kind == "delete") {
            model_[pending_id].insert(kAbsent);
          } else if (pending_kind == "raise") {
            ++t.raises_in_doubt;
          }
        }
      }
    }
    if (!ended) ++t.vanished;
  }

  // The in-process check once no lock of the round is left.  A lock taken
  // by a program that was cut off from a server, or killed while it could
  // not reach it, is held there until the server gives up the program's
  // connection (a brick after network.ping-timeout, the metadata server
  // when it evicts the session): a file found busy is looked at again until
  // then.  One that stays busy past the bound is a finding.
  static std::vector<std::string> check_settled(std::set<int>* faulty) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      std::set<int> files;
      std::vector<std::string> found = check_store(&files);
      const bool busy = std::any_of(found.begin(), found.end(), [](const std::string& s) {
        return s.ends_with(": busy, not checked");
      });
      if (!busy || std::chrono::steady_clock::now() > until) {
        *faulty = files;
        return found;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  // The check of the data directory after a round: in-process first (which
  // files), then the tools a user has.  Answers the findings.
  std::vector<std::string> check_and_repair(const Tally& t) {
    std::set<int> faulty;
    std::vector<std::string> found = check_settled(&faulty);
    const std::string dvdata = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
    const std::string dir = "'" + host_b_ + "/data'";
    std::string report;
    if (found.empty()) {
      EXPECT_EQ(run_tool(dvdata + " check " + dir, report), 0) << report;
      return found;
    }
    EXPECT_GT(t.in_doubt + t.fatal, 0)
        << "the check finds faults no failed operation explains: " << found.front();
    EXPECT_EQ(run_tool(dvdata + " check " + dir, report), 1) << report;
    for (int f : faulty) {
      std::string out;
      EXPECT_EQ(run_tool(dvdata + " rebuild " + dir + " " + std::to_string(f), out), 0) << out;
    }
    report.clear();
    EXPECT_EQ(run_tool(dvdata + " check " + dir, report), 0) << "after the rebuild: " << report;
    return found;
  }

  // What a process that does not end is doing, from /proc: its state, the
  // kernel function it waits in and its system call.
  static std::string waiting_in(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat, wchan, syscall;
    std::getline(std::ifstream(dir + "/stat"), stat);
    std::getline(std::ifstream(dir + "/wchan"), wchan);
    std::getline(std::ifstream(dir + "/syscall"), syscall);
    const size_t paren = stat.rfind(')');
    const std::string state =
        paren != std::string::npos && paren + 2 < stat.size() ? stat.substr(paren + 2, 1) : "?";
    return "state " + state + ", waiting in " + (wchan.empty() ? "?" : wchan) + ", system call " +
           syscall.substr(0, syscall.find(' '));
  }

  static std::string last_line(const std::string& path) {
    std::ifstream in(path);
    std::string line, last = "(empty)";
    while (std::getline(in, line)) last = line;
    return last;
  }

  std::string fault_, host_b_, journals_;
  std::map<std::string, std::set<std::string>> model_;
  bool stuck_ = false;  // a program waits on a mount that does not answer
};

TEST_F(ReplicatedTest, AcknowledgedWorkSurvivesFailingBricks) {
  ASSERT_EQ(open_through('D'), 0);
  std::vector<uint8_t> counter = user(kCounterId, "0");
  ASSERT_EQ(client::record_request(5, kUsers, counter.data()), 0);
  settle();
  client::connection_type = 1;
  int32_t use_start = -1, high = -1;
  ASSERT_EQ(client::get_use_counters(&use_start, &high), 0);
  settle();

  const char* chosen = getenv("TRAVKIT_DIST_ROUNDS");
  const std::string wanted = chosen != nullptr ? std::string(",") + chosen + "," : ",,";
  int counter_base = 0, round_number = 0;
  std::set<int32_t> numbers_seen;
  Tally total;
  int faults = 0, rounds = 0, findings_total = 0, registrations_left = 0;
  const char* kind = getenv("TRAVKIT_DIST_FAULT_KIND");
  const bool ceph = kind != nullptr && std::string(kind) == "cephfs";
  const std::span<const Round> table =
      ceph ? std::span<const Round>(kCephRounds) : std::span<const Round>(kRounds);
  for (const Round& round : table) {
    const int index = round_number++;
    if (wanted != ",," && wanted.find(std::string(",") + round.name + ",") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE(round.name);
    ++rounds;
    faults += round.bricks;
    shared->stop.store(0);

    // The fault's timeline in a process of its own; it leaves the times at
    // which the fault was in place and was taken back.
    const std::string times = journals_ + "/" + round.name + ".times";
    const pid_t timeline = fork();
    ASSERT_GE(timeline, 0);
    if (timeline == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWarmUpMs));
      const int injected = system((fault_ + " " + round.inject).c_str());
      const int64_t in_place = now_ms();
      std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
      const int64_t taken_back = now_ms();
      const int restored = system((fault_ + " " + round.restore).c_str());
      std::ofstream(times) << in_place << " " << taken_back << "\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
      _exit(injected == 0 && restored == 0 ? 0 : 1);
    }

    // The workstations, each program started again when it ended early.
    const char* letters = kIdLetters + index * kSlots;
    std::map<pid_t, int> running;  // pid -> slot
    std::map<pid_t, std::string> journal_of;
    int lives[kSlots] = {};
    int64_t ended_at[kSlots] = {};
    std::vector<std::string> journals;
    int timeline_status = -1;
    while (timeline_status < 0) {
      for (int s = 0; s < kSlots; ++s) {
        bool busy = false;
        for (const auto& [pid, slot] : running) busy = busy || slot == s;
        if (busy || lives[s] >= kMaxLives || now_ms() - ended_at[s] < 1000) continue;
        const int number = lives[s]++;
        const std::string path =
            journals_ + "/" + round.name + "-ws" + std::to_string(s) + "-" + std::to_string(number);
        unlink(path.c_str());
        journals.push_back(path);
        const char drive = s % 2 == 0 ? 'D' : 'E';
        const char letter = letters[s];
        const unsigned seed = static_cast<unsigned>(index * 1000 + s * 100 + number);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(life(path, drive, letter, number, seed));
        running[pid] = s;
        journal_of[pid] = path;
      }
      int status = 0;
      for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        if (pid == timeline) {
          timeline_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        } else if (running.count(pid) != 0) {
          ended_at[running[pid]] = now_ms();
          running.erase(pid);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(timeline_status, 0) << "the fault could not be injected or taken back";
    shared->stop.store(1);
    const int64_t drain_end = now_ms() + kDrainMs;
    int hung = 0;
    while (!running.empty()) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid > 0) {
        running.erase(pid);
      } else if (now_ms() > drain_end) {
        for (const auto& [p, slot] : running) {
          std::printf("[ hung     ] workstation %d (pid %d, mount %c): %s; its journal ends: %s\n",
                      slot, static_cast<int>(p), slot % 2 == 0 ? 'A' : 'B', waiting_in(p).c_str(),
                      last_line(journal_of[p]).c_str());
          kill(p, SIGKILL);
        }
        std::fflush(stdout);
        hung += static_cast<int>(running.size());
        const int64_t kill_end = now_ms() + kKillMs;
        while (!running.empty() && now_ms() < kill_end) {
          const pid_t p = waitpid(-1, &status, WNOHANG);
          if (p > 0) {
            running.erase(p);
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
        std::string unanswered;
        for (const auto& [p, slot] : running) {
          unanswered += " workstation " + std::to_string(slot) + " (pid " + std::to_string(p) +
                        ", mount " + (slot % 2 == 0 ? "A" : "B") + "): " + waiting_in(p) + ";";
        }
        if (!unanswered.empty()) {
          stuck_ = true;
          FAIL() << "the file system does not answer: programs wait on it even after SIGKILL, "
                 << kDrainMs / 1000 << " s after the round ended:" << unanswered;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    EXPECT_EQ(hung, 0) << "programs did not end within " << kDrainMs / 1000
                       << " s after the fault was taken back (killed; see the hung lines)";
    std::string heal_out;
    const int healed = run_tool(fault_ + " heal 180", heal_out);
    EXPECT_EQ(healed, 0) << heal_out;

    // What the programs were told.
    int64_t in_place = 0, taken_back = 0;
    std::ifstream(times) >> in_place >> taken_back;
    Tally t;
    for (const auto& path : journals) {
      read_journal(path, in_place + kQuorumGraceMs, taken_back, t);
    }

    // The files, then what they hold.
    const std::vector<std::string> found = check_and_repair(t);
    findings_total += static_cast<int>(found.size());
    ASSERT_EQ(open_through('E'), 0);
    std::map<std::string, std::string> by_id, by_name, through_a;
    EXPECT_TRUE(users_by_key(1, by_id));
    EXPECT_TRUE(users_by_key(2, by_name));
    settle();
    ASSERT_EQ(open_through('D'), 0);
    EXPECT_TRUE(users_by_key(1, through_a));
    settle();
    EXPECT_EQ(by_id, by_name) << "the two keys name other records";
    EXPECT_EQ(by_id, through_a) << "mount A shows other records than mount B";
    int lost = 0, came_back = 0, wrong = 0, stray = 0;
    for (auto& [id, allowed] : model_) {
      const auto it = by_id.find(id);
      const std::string actual = it == by_id.end() ? kAbsent : it->second;
      if (allowed.count(actual) == 0) {
        if (actual == kAbsent) {
          ++lost;
        } else if (allowed.count(kAbsent) != 0 && allowed.size() == 1) {
          ++came_back;
        } else {
          ++wrong;
        }
        ADD_FAILURE() << id << " is " << actual << ", the programs were told " << *allowed.begin();
      }
      allowed = {actual};  // an operation in doubt is settled by what is there
    }
    for (const auto& [id, name] : by_id) {
      if (id != kCounterId && model_.count(id) == 0) {
        ++stray;
        ADD_FAILURE() << id << " (" << name << ") is there, yet no program wrote it";
      }
    }
    EXPECT_EQ(t.violations, 0) << t.violation_lines.front();
    EXPECT_EQ(t.vanished, 0) << "programs ended without a word in their journals";

    // The counter: every raise acknowledged, each from a value of its own.
    ASSERT_EQ(by_id.count(kCounterId), 1u);
    const int value = std::stoi(by_id[kCounterId]);
    std::set<int> distinct(t.raised_to.begin(), t.raised_to.end());
    EXPECT_EQ(distinct.size(), t.raised_to.size())
        << "two programs were told they raised the counter to the same value";
    EXPECT_GE(value, counter_base + t.raises_acked) << "acknowledged raises are missing";
    EXPECT_LE(value, counter_base + t.raises_acked + t.raises_in_doubt);
    if (!distinct.empty()) {
      EXPECT_GT(*distinct.begin(), counter_base);
      EXPECT_LE(*distinct.rbegin(), value);
    }
    counter_base = value;
    for (int32_t n : t.numbers) {
      EXPECT_TRUE(numbers_seen.insert(n).second) << "sequence number " << n << " handed out twice";
    }
    if (round.writes_refused) {
      EXPECT_EQ(t.acked_in_window, 0) << "writes were acknowledged with two bricks out";
    }

    // The use counter.
    client::connection_type = 1;
    int32_t use = -1;
    ASSERT_EQ(client::get_use_counters(&use, &high), 0);
    settle();
    EXPECT_GE(use, use_start);
    EXPECT_LE(use, use_start + t.registered_at_fatal + t.given_up_at_close)
        << "registrations left behind by programs that ended normally";
    registrations_left += use - use_start;
    if (use != use_start) {
      client::connection_type = 1;
      ASSERT_EQ(client::set_use_counters(use_start, -1), 0);
      settle();
    }

    std::printf(
        "[ round    ] %s: %d bricks hit, %d programs, %d operations acknowledged (%d in the "
        "fault), %d refused by the store, %d fatal exits (%d operations in doubt), %d opens "
        "refused, lost %d, "
        "back %d, wrong %d, stray %d, %zu check findings, %d lock boxes, counter %d, "
        "%d registrations left (%d closes given up)\n",
        round.name, round.bricks, t.lives, t.acknowledged, t.acked_in_window, t.refused, t.fatal,
        t.in_doubt, t.opens_refused, lost, came_back, wrong, stray, found.size(), t.retry_boxes,
        value, use - use_start, t.given_up_at_close);
    for (const auto& [text, n] : t.fatal_texts)
      std::printf("             %dx %s\n", n, text.c_str());
    for (size_t i = 0; i < found.size() && i < 5; ++i) {
      std::printf("             check: %s\n", found[i].c_str());
    }
    std::fflush(stdout);
    total.lives += t.lives;
    total.acknowledged += t.acknowledged;
    total.refused += t.refused;
    total.fatal += t.fatal;
    total.in_doubt += t.in_doubt;
    total.violations += lost + came_back + wrong + stray + t.violations;
  }
  std::printf(
      "[ figures  ] %d rounds, %d faults injected, %d programs, %d operations acknowledged, "
      "%d refused by the store, %d failed cleanly (fatal exits, %d of them in doubt), lost %d, "
      "%d check findings repaired, %d registrations left\n",
      rounds, faults, total.lives, total.acknowledged, total.refused, total.fatal, total.in_doubt,
      total.violations, findings_total, registrations_left);
}

}  // namespace
}  // namespace reliability

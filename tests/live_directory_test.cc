// One data directory in use by everything at once, for a bounded number of
// operations: two dvdata loaders, a dvdata deleter, dumps and checks, set-up
// runs of build/bin/travkit in batch mode, and two processes of the client
// library racing on one USERS record, one through guarded updates (request
// 12), the other through rewrites (request 6).  Each process logs what it
// was told.  Afterwards: no command reported damage, no check found a fault
// (a busy file may be reported), dvdata check of the whole directory is
// clean, every record a loader was told it added is there, no record the
// deleter was told it deleted came back, the shared record holds the last
// rewrite its writer was told of (no guarded update overwrote it), and the
// use counter is back where it started.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/store_world.h"

namespace reliability {
namespace {

using nlohmann::json;

constexpr int kLoaders = 3;
constexpr int kLoadRounds = 40;  // dvdata load runs per loader
constexpr int kLinesPerLoad = 75;
constexpr int kDeletes = 150;
constexpr int kDumps = 12;
constexpr int kChecks = 120;
constexpr int kSetupRuns = 30;
constexpr int kRewrites = 20000;
constexpr int kGuardedUpdates = 20000;
constexpr const char* kShared = "SHARED";
constexpr int kRewriteField = 57;  // USERS: changed by the rewrites
constexpr int kGuardField = 58;    // USERS: changed by the guarded updates

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LiveDirectoryTest : public StoreWorld {
 protected:
  std::string data() const { return host_ + "/data"; }

  // Runs a shell command line; its status, with standard output and error
  // left in the files named.
  static int shell(const std::string& command, const std::string& out, const std::string& err) {
    const int raw = std::system((command + " >" + quoted(out) + " 2>" + quoted(err)).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  static std::string dvdata() { return quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata"); }

  // The program directory, the Windows directories and the records a set-up
  // run needs: workstation ALPHA, screen WIDE and two applications.
  void prepare_setup() {
    for (const char* d : {"prog/viewer", "home"})
      std::filesystem::create_directories(host_ + "/" + d);
    for (const char* ctx : {"dorvane.ctx", "travkit.ctx"})
      std::filesystem::copy_file(std::string(TRAVKIT_BIN_DIR) + "/" + ctx, host_ + "/prog/" + ctx);
    const auto stand_in = [&](const std::string& rel) {
      std::ofstream(host_ + "/" + rel, std::ios::binary) << rel << std::string(900, 'x');
    };
    for (const char* name : {"dvview.ctx", "dvbc.exe", "voduvado.exe", "dvvieww.exe", "dorvwin.exe",
                             "dorvwin.txt", "voduvado.reg"})
      stand_in(std::string("prog/") + name);
    for (const char* name : {"sc1.dll", "sc2.dll", "vs59ami.dll", "vs59asc.dll", "vs59kr5.dll",
                             "vs59kr6.dll", "vs59wk3.dll", "vs59xl5.dll", "vs59krg.dll",
                             "vs59krg2.dll", "vs59zhx2.dll", "vs59pdx.dll"})
      stand_in(std::string("prog/viewer/") + name);
    std::ofstream(data() + "/ichar.lst") << "a\r\n";
    std::ofstream(data() + "/stop.lst") << "the\r\n";
    std::string lines = R"({"file":"WORKSTATION","fields":{"128":"ALPHA","141":"C:\\ALPHA\\"}})"
                        "\n"
                        R"({"file":"SCREEN","fields":{"275":"WIDE","276":"layout wide"}})"
                        "\n"
                        R"({"file":"APPLICAT","fields":{"87":"ABC","91":"DDE"}})"
                        "\n"
                        R"({"file":"APPLICAT","fields":{"87":"ZED","91":"WIN"}})"
                        "\n";
    for (int i = 1; i <= kDeletes; ++i) lines += delete_victim_line(i);
    lines += R"({"file":"USERS","fields":{"55":"SHARED","56":"Shared"}})"
             "\n";
    std::ofstream(host_ + "/preload.jsonl") << lines;
    ASSERT_EQ(shell(dvdata() + " load " + quoted(data()) + " " + quoted(host_ + "/preload.jsonl"),
                    host_ + "/preload.out", host_ + "/preload.err"),
              0)
        << slurp(host_ + "/preload.err");
  }
  static std::string victim(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "D%03d", i);
    return id;
  }
  static std::string delete_victim_line(int i) {
    return R"({"file":"WORKSTATION","fields":{"128":")" + victim(i) + "\"}}\n";
  }
  static std::string loaded(int loader, int i) {
    char id[16];
    std::snprintf(id, sizeof id, "L%d%04d", loader, i);
    return id;
  }

  // ---- The processes ----

  // A loader: dvdata load runs of its lines, one after the other.
  int loader(int number) const {
    std::ofstream log(host_ + "/load" + std::to_string(number) + ".log");
    for (int round = 0; round < kLoadRounds; ++round) {
      std::string lines;
      for (int i = 0; i < kLinesPerLoad; ++i) {
        lines += R"({"file":"WORKSTATION","fields":{"128":")" +
                 loaded(number, round * kLinesPerLoad + i) + "\"}}\n";
      }
      const std::string in = host_ + "/load" + std::to_string(number) + ".jsonl";
      std::ofstream(in) << lines;
      const std::string err = host_ + "/load" + std::to_string(number) + ".err";
      const int status =
          shell(dvdata() + " load " + quoted(data()) + " " + quoted(in), "/dev/null", err);
      if (status != 0) {
        log << "X load status " << status << ": " << slurp(err) << "\n";
        return 1;
      }
      log << "L " << round << "\n";
    }
    return 0;
  }

  // The deleter: one dvdata delete per victim; logs "D id" for each it was
  // told it deleted.
  int deleter() const {
    std::ofstream log(host_ + "/deleter.log");
    for (int i = 1; i <= kDeletes; ++i) {
      const std::string err = host_ + "/delete.err";
      const int status =
          shell(dvdata() + " delete " + quoted(data()) + " WORKSTATION --key 1 " + victim(i),
                host_ + "/delete.out", err);
      if (status != 0) {
        log << "X delete " << victim(i) << " status " << status << ": " << slurp(err) << "\n";
        return 1;
      }
      log << "D " << victim(i) << "\n";
    }
    return 0;
  }

  // Dumps in record and key order: each ends with status 0, every line is
  // a record, no record number twice.
  int dumper() const {
    std::ofstream log(host_ + "/dumper.log");
    for (int i = 0; i < kDumps; ++i) {
      const std::string out = host_ + "/dump.out";
      const std::string err = host_ + "/dump.err";
      const int status = shell(
          dvdata() + " dump " + quoted(data()) + " WORKSTATION" + (i % 2 == 0 ? "" : " --key 1"),
          out, err);
      if (status != 0) {
        log << "X dump status " << status << ": " << slurp(err) << "\n";
        return 1;
      }
      // Every line is a whole record.  In record order no number comes
      // twice; in key order the key values rise (a number may come again:
      // deleted, then taken by an add).
      const bool by_key = i % 2 != 0;
      std::set<long> seen;
      std::string last;
      std::istringstream lines(slurp(out));
      for (std::string line; std::getline(lines, line);) {
        const size_t recno = line.find("\"recno\":");
        const size_t id = line.find("\"128\":\"");
        const size_t id_end = id == std::string::npos ? id : line.find('"', id + 7);
        bool sound = line.rfind(R"({"file":"WORKSTATION","recno":)", 0) == 0 && line.size() > 2 &&
                     line.compare(line.size() - 2, 2, "}}") == 0 && recno != std::string::npos &&
                     id_end != std::string::npos;
        if (sound) {
          const std::string key = line.substr(id + 7, id_end - id - 7);
          sound = by_key ? key > last : seen.insert(std::stol(line.substr(recno + 8))).second;
          last = key;
        }
        if (!sound) {
          log << "X dump line " << line << " after " << last << "\n";
          return 1;
        }
      }
      log << "P " << seen.size() << "\n";
    }
    return 0;
  }

  // Checks of the whole directory: no fault, a busy file at most.
  int checker() const {
    std::ofstream log(host_ + "/checker.log");
    for (int i = 0; i < kChecks; ++i) {
      const std::string out = host_ + "/check.out";
      const int status = shell(dvdata() + " check " + quoted(data()), out, host_ + "/check.err");
      if (status != 0 && status != 75) {
        log << "X check status " << status << ": " << slurp(out) << "\n";
        return 1;
      }
      log << (status == 0 ? "C\n" : "B\n");
    }
    return 0;
  }

  // Set-up runs in batch mode, each into its own target and Windows
  // directory.
  int setup_runs() const {
    std::ofstream log(host_ + "/setup.log");
    for (int i = 0; i < kSetupRuns; ++i) {
      const std::string n = std::to_string(i);
      std::filesystem::create_directories(host_ + "/win" + n);
      const std::string command =
          "TRAVKIT_HOME=" + quoted(host_ + "/home") + " " +
          quoted(std::string(TRAVKIT_BIN_DIR) + "/travkit") + " " + quoted("--drive=D:" + host_) +
          " --program-dir='D:\\PROG' --windir='D:\\WIN" + n + "' --ui=batch " +
          quoted("/data=D:\\DATA\\:DEMO") + " '/dir=D:\\PORT" + n + "' /wid=ALPHA /sid=WIDE";
      const std::string err = host_ + "/setup.err";
      const int status = shell(command, "/dev/null", err);
      if (status != 0) {
        log << "X set-up run " << n << " status " << status << ": " << slurp(err) << "\n";
        return 1;
      }
      log << "S " << n << "\n";
    }
    return 0;
  }

  // Rewrites of the shared record through request 6: logs "R k" for each
  // acknowledged one, and checks before each that the last one is still there.
  static int rewriter(const std::string& log_path) {
    settle();
    std::ofstream log(log_path);
    if (open() != 0) return 1;
    std::vector<uint8_t> r;
    for (int k = 1; k <= kRewrites; ++k) {
      if (find_user(kShared, r) != 0) return 1;
      // Only this process writes the field, and a guarded update keeps what
      // it compared: the field still holds the last acknowledged rewrite.
      const std::string before(dict::field_text(r.data(), kRewriteField));
      if (k > 1 && before != std::string("R").append(std::to_string(k - 1))) {
        log << "X rewrite " << k - 1 << " was acknowledged, then overwritten with " << before
            << "\n";
        return 1;
      }
      dict::set_field_text(r.data(), kRewriteField, std::string("R").append(std::to_string(k)));
      if (client::record_request(6, kUsers, r.data()) != 0) {
        log << "X rewrite " << k << " (code " << common::last_error() << ")\n";
        return 1;
      }
      log << "R " << k << "\n";
    }
    client::close_connection();
    return 0;
  }

  // Guarded updates of the shared record through request 12, each retried
  // while the record changed under it.
  static int guard(const std::string& log_path) {
    settle();
    std::ofstream log(log_path);
    if (open() != 0) return 1;
    std::vector<uint8_t> r;
    for (int k = 1; k <= kGuardedUpdates; ++k) {
      for (int attempt = 0;; ++attempt) {
        if (attempt == 10000 || find_user(kShared, r) != 0) return 1;
        std::vector<uint8_t> changed = r;
        dict::set_field_text(changed.data(), kGuardField,
                             std::string("G").append(std::to_string(k)));
        if (client::update_from_images(kUsers, r.data(), changed.data()) == 0) break;
        if (common::last_error() != store::kErrRecordChanged) {
          log << "X guarded update " << k << " (code " << common::last_error() << ")\n";
          return 1;
        }
      }
      log << "G " << k << "\n";
    }
    client::close_connection();
    return 0;
  }

  std::vector<std::string> lines_of(const std::string& name) const {
    std::vector<std::string> out;
    std::istringstream in(slurp(host_ + "/" + name));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int32_t use_counter() const {
    const std::string b = slurp(data() + "/control.dat");
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(506 + i));
    return static_cast<int32_t>(v);
  }
};

TEST_F(LiveDirectoryTest, EverythingAtOnceLeavesTheDirectoryAsEachProcessWasTold) {
  prepare_setup();
  settle();
  const int32_t use_before = use_counter();

  struct Process {
    const char* what;
    pid_t pid;
  };
  std::vector<Process> processes;
  const auto start = [&](const char* what, auto body) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(body());
    processes.push_back({what, pid});
  };
  for (int l = 0; l < kLoaders; ++l) start("loader", [&, l] { return loader(l); });
  start("deleter", [&] { return deleter(); });
  start("dumps", [&] { return dumper(); });
  start("checks", [&] { return checker(); });
  start("set-up runs", [&] { return setup_runs(); });
  start("rewrites", [&] { return rewriter(host_ + "/rewriter.log"); });
  start("guarded updates", [&] { return guard(host_ + "/guard.log"); });
  const auto began = std::chrono::steady_clock::now();
  std::string ended;  // which process ended when, for the figures
  for (size_t left = processes.size(); left > 0; --left) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    const auto p = std::find_if(processes.begin(), processes.end(),
                                [pid](const Process& q) { return q.pid == pid; });
    ASSERT_NE(p, processes.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p->what << " status " << status;
    ended += std::string(ended.empty() ? "" : ", ") + p->what + " " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - began)
                                .count()) +
             " ms";
  }
  for (const char* log :
       {"deleter.log", "dumper.log", "checker.log", "setup.log", "rewriter.log", "guard.log"})
    for (const std::string& line : lines_of(log)) EXPECT_NE(line[0], 'X') << log << ": " << line;
  for (int l = 0; l < kLoaders; ++l) {
    for (const std::string& line : lines_of("load" + std::to_string(l) + ".log"))
      EXPECT_NE(line[0], 'X') << "loader " << l << ": " << line;
  }

  // The directory as the processes were told they left it.
  const std::string out = host_ + "/final.out";
  const std::string err = host_ + "/final.err";
  EXPECT_EQ(shell(dvdata() + " check " + quoted(data()), out, err), 0) << slurp(out);
  ASSERT_EQ(shell(dvdata() + " dump " + quoted(data()) + " WORKSTATION --key 1", out, err), 0)
      << slurp(err);
  std::set<std::string> workstations;
  std::istringstream dump(slurp(out));
  for (std::string line; std::getline(dump, line);)
    workstations.insert(json::parse(line)["fields"]["128"].get<std::string>());
  for (int l = 0; l < kLoaders; ++l)
    for (int i = 0; i < kLoadRounds * kLinesPerLoad; ++i)
      EXPECT_EQ(workstations.count(loaded(l, i)), 1u) << loaded(l, i);
  int deleted = 0;
  for (const std::string& line : lines_of("deleter.log")) {
    if (line[0] != 'D') continue;
    ++deleted;
    EXPECT_EQ(workstations.count(line.substr(2)), 0u) << line << " came back";
  }
  EXPECT_EQ(deleted, kDeletes);
  ASSERT_EQ(shell(dvdata() + " dump " + quoted(data()) + " USERS", out, err), 0) << slurp(err);
  const json shared = json::parse(slurp(out));
  EXPECT_EQ(shared["fields"][std::to_string(kRewriteField)], "R" + std::to_string(kRewrites))
      << "an acknowledged rewrite was overwritten";
  EXPECT_EQ(use_counter(), use_before);

  int busy = 0;
  for (const std::string& line : lines_of("checker.log")) busy += line == "B";
  std::printf(
      "[ figures  ] %zu processes at once: %d loaders of %d x %d records, %d deletes, %d dumps, "
      "%d checks (%d met a busy file), %d set-up runs, %d rewrites racing %d guarded updates; "
      "ended: %s\n",
      processes.size(), kLoaders, kLoadRounds, kLinesPerLoad, kDeletes, kDumps, kChecks, busy,
      kSetupRuns, kRewrites, kGuardedUpdates, ended.c_str());
}

}  // namespace
}  // namespace reliability

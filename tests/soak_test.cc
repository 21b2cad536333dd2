// Concurrency soak: several processes work on the same record file at once
// for a bounded time, each through its own connection: adding records,
// rewriting them, updating them under the guard, deleting them, walking the
// name order (each walk in key order, every step reading its record as its
// entry names it), and all of them incrementing one shared counter record
// under the guard (retrying when another process changed it first).  Each
// process logs what the store reported done.  Afterwards the files pass the check
// without a rebuild, the store holds exactly what the logs say, the shared
// counter equals the sum of the increments reported, and the use counter is
// back where it started.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "client/transport.h"
#include "tests/store_world.h"

namespace reliability {
namespace {

constexpr int kProcesses = 4;
constexpr auto kDuration = std::chrono::milliseconds(2500);
constexpr const char* kCounterId = "SHARED";

class SoakTest : public StoreWorld {
 protected:
  // One worker: returns its exit status (0 when everything went as
  // documented).  Its log: "A id name", "U id name", "D id", "I" (one
  // increment of the shared counter), "W n" (a walk of n records), and
  // "X why" on a failure.
  static int worker(int number, const std::string& log_path) {
    settle();
    std::ofstream log(log_path);
    std::mt19937 random(static_cast<unsigned>(number) * 7919u + 1u);
    const std::string prefix = "P" + std::to_string(number) + "-";
    std::map<std::string, std::string> mine;
    int next = 0;
    auto fail = [&](const std::string& why) {
      log << "X " << why << " (code " << common::last_error() << ")\n";
      client::close_connection();
      return 1;
    };
    try {
      if (open() != 0) return fail("open");
      const auto end = std::chrono::steady_clock::now() + kDuration;
      std::vector<uint8_t> r;
      while (std::chrono::steady_clock::now() < end) {
        const unsigned pick = random() % 100;
        const std::string name = "N" + std::to_string(random() % 40);
        if (mine.size() < 5 || pick < 30) {
          const std::string id = prefix + std::to_string(next++);
          r = user(id, name);
          if (client::record_request(5, kUsers, r.data()) != 0) return fail("add " + id);
          mine[id] = name;
          log << "A " << id << " " << name << "\n";
        } else if (pick < 75) {
          auto it = mine.begin();
          std::advance(it, static_cast<long>(random() % mine.size()));
          const std::string id = it->first;
          if (find_user(id, r) != 0) return fail("find " + id);
          if (name_of(r) != it->second) return fail("read " + id + " as " + name_of(r));
          std::vector<uint8_t> changed = r;
          dict::set_field_text(changed.data(), kUserName, name);
          int rc = 0;
          if (pick < 45) {
            rc = client::record_request(6, kUsers, changed.data());
          } else if (pick < 60) {
            rc = client::update_from_images(kUsers, r.data(), changed.data());
          } else {
            rc = client::remove_current_record(kUsers);
          }
          if (rc != 0) return fail("change " + id);
          if (pick < 60) {
            mine[id] = name;
            log << "U " << id << " " << name << "\n";
          } else {
            mine.erase(id);
            log << "D " << id << "\n";
          }
        } else if (pick < 92) {
          // One increment of the shared counter, retried while others win.
          for (int attempt = 0;; ++attempt) {
            if (attempt == 1000) return fail("counter never updated");
            if (find_user(kCounterId, r) != 0) return fail("find counter");
            std::vector<uint8_t> changed = r;
            dict::set_field_text(changed.data(), kUserName,
                                 std::to_string(std::stoi(name_of(r)) + 1));
            if (client::update_from_images(kUsers, r.data(), changed.data()) == 0) break;
            if (common::last_error() != store::kErrRecordChanged) return fail("counter");
          }
          log << "I\n";
        } else {
          // A walk of the name order while the others change it ends at
          // the end of the order, in order: each step reads its record as
          // the entry it stepped to names it, never one deleted or given
          // another key value in between.
          std::vector<uint8_t> w(static_cast<size_t>(dict::record_length(kUsers)), 0);
          std::string last;
          int steps = 0;
          for (int rc = client::fetch_step(1, kUsers, 2, w.data());;
               rc = client::fetch_step(3, kUsers, 2, w.data())) {
            if (++steps > 100000) return fail("walk never ends");
            if (rc != 0 && common::last_error() == store::kErrEndOfFile) break;
            if (rc != 0) return fail("walk step");
            if (name_of(w) < last) return fail("walk met " + name_of(w) + " after " + last);
            last = name_of(w);
          }
          log << "W " << steps << "\n";
        }
        log.flush();
      }
      client::close_connection();
    } catch (const common::FatalUnwind& unwind) {
      log << "X fatal exit " << unwind.code << ": " << (boxes().empty() ? "" : boxes().back())
          << "\n";
      return 2;
    }
    return 0;
  }
};

TEST_F(SoakTest, ProcessesSharingAFileLeaveItConsistentAndAsTheirLogsSay) {
  ASSERT_EQ(open(), 0);
  std::vector<uint8_t> counter = user(kCounterId, "0");
  ASSERT_EQ(client::record_request(5, kUsers, counter.data()), 0);
  settle();
  client::connection_type = 1;
  int32_t use_before = -1, high_before = -1;
  ASSERT_EQ(client::get_use_counters(&use_before, &high_before), 0);
  settle();

  std::vector<pid_t> workers;
  for (int k = 0; k < kProcesses; ++k) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(worker(k, host_ + "/log" + std::to_string(k)));
    workers.push_back(pid);
  }
  for (pid_t pid : workers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }

  std::map<std::string, std::string> expected{{kCounterId, ""}};
  int increments = 0, operations = 0, walks = 0;
  for (int k = 0; k < kProcesses; ++k) {
    std::ifstream log(host_ + "/log" + std::to_string(k));
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream in(line);
      std::string kind, id, name;
      in >> kind >> id >> name;
      ++operations;
      if (kind == "A" || kind == "U") expected[id] = name;
      if (kind == "D") expected.erase(id);
      if (kind == "I") ++increments;
      if (kind == "W") ++walks;
      EXPECT_NE(kind, "X") << "worker " << k << ": " << line;
    }
  }
  expected[kCounterId] = std::to_string(increments);

  const std::vector<std::string> findings = check_store();
  EXPECT_TRUE(findings.empty()) << findings.front();
  ASSERT_EQ(open(), 0);
  std::map<std::string, std::string> by_id, by_name;
  EXPECT_TRUE(users_by_key(1, by_id));
  EXPECT_TRUE(users_by_key(2, by_name));
  EXPECT_EQ(by_id, expected);
  EXPECT_EQ(by_name, expected);
  settle();
  client::connection_type = 1;
  int32_t use_after = -1, high_after = -1;
  ASSERT_EQ(client::get_use_counters(&use_after, &high_after), 0);
  EXPECT_EQ(use_after, use_before);
  EXPECT_GE(high_after, use_before + 1);
  settle();
  std::printf(
      "[ figures  ] %d processes: %d operations reported done (%d counter increments, "
      "%d walks), %zu records at the end\n",
      kProcesses, operations, increments, walks, expected.size());
}

}  // namespace
}  // namespace reliability

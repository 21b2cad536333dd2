// Crash test: a writer process killed with SIGKILL at random moments.
//
// Each round forks a writer that opens its own connection and adds,
// rewrites, updates under the guard and deletes USERS records as fast as it
// can, telling the parent through a pipe which operation it begins and when
// the store has answered it.  The parent kills it after a random delay, then
// checks the files, rebuilds the ones the check finds interrupted, and
// compares the store with everything the writer was told was done: each
// such operation must be there, the one under way either done or not done,
// and nothing else.  The rounds go on for a bounded number and time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>

#include "tests/store_world.h"

namespace reliability {
namespace {

constexpr int kMaxRounds = 400;
constexpr auto kTimeBudget = std::chrono::seconds(4);
constexpr int kMaxDelayMicros = 6000;

// One operation of the writer, as it travels in the pipe:
// "A id name", "U id name", "G id name" (guarded), "D id".
struct Op {
  char kind;
  std::string id, name;
};

std::string line_of(const Op& op) {
  return std::string(1, op.kind) + " " + op.id + (op.kind == 'D' ? "" : " " + op.name);
}

class CrashTest : public StoreWorld {
 protected:
  static void say(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }

  // The writer: runs until it is killed.  `users` is the store as the parent
  // knows it when the round begins.
  [[noreturn]] static void writer(int fd, std::map<std::string, std::string> users, unsigned seed,
                                  int* next_id) {
    settle();
    std::mt19937 random(seed);
    try {
      if (open() != 0) {
        say(fd, "X open");
        _exit(1);
      }
      say(fd, "R");
      for (;;) {
        Op op;
        const unsigned pick = random() % 100;
        if (users.size() < 20 || (pick < 35 && users.size() < 200)) {
          op = {'A', "C" + std::to_string((*next_id)++), "N" + std::to_string(random() % 50)};
        } else {
          auto it = users.begin();
          std::advance(it, static_cast<long>(random() % users.size()));
          op = {pick < 70   ? 'U'
                : pick < 85 ? 'G'
                            : 'D',
                it->first, "N" + std::to_string(random() % 50)};
        }
        say(fd, "B " + line_of(op));
        std::vector<uint8_t> r = user(op.id, op.name);
        int rc = 0;
        if (op.kind == 'A') {
          rc = client::record_request(5, kUsers, r.data());
        } else if ((rc = find_user(op.id, r)) == 0) {
          std::vector<uint8_t> changed = r;
          store::set_field_text(changed.data(), kUserName, op.name);
          if (op.kind == 'U') rc = client::record_request(6, kUsers, changed.data());
          if (op.kind == 'G') rc = client::update_from_images(kUsers, r.data(), changed.data());
          if (op.kind == 'D') rc = client::remove_current_record(kUsers);
        }
        if (rc != 0) {
          say(fd, "X " + line_of(op) + " failed with " + std::to_string(store::store_error()));
          _exit(1);
        }
        say(fd, "E");
        if (op.kind == 'D') {
          users.erase(op.id);
        } else {
          users[op.id] = op.name;
        }
      }
    } catch (const catalog::FatalUnwind& unwind) {
      say(fd, "X fatal exit " + std::to_string(unwind.code) + ": " +
                  (boxes().empty() ? "" : boxes().back()));
      _exit(2);
    }
  }

  static Op parse(const std::string& line) {
    std::istringstream in(line.substr(2));
    Op op{line[2], "", ""};
    std::string kind;
    in >> kind >> op.id >> op.name;
    op.kind = kind[0];
    return op;
  }
  static void apply(std::map<std::string, std::string>& users, const Op& op) {
    if (op.kind == 'D') {
      users.erase(op.id);
    } else {
      users[op.id] = op.name;
    }
  }
};

TEST_F(CrashTest, AWriterKilledAtRandomMomentsLosesNothingItWasToldWasDone) {
  std::map<std::string, std::string> users;  // what the store holds, as told
  std::mt19937 random(20261222);
  int next_id = 1;
  int rounds = 0, interrupted = 0, rebuilt = 0, done_ops = 0;
  const auto start = std::chrono::steady_clock::now();
  while (rounds < kMaxRounds && std::chrono::steady_clock::now() - start < kTimeBudget) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const unsigned seed = static_cast<unsigned>(random());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipe_fds[0]);
      writer(pipe_fds[1], users, seed, &next_id);
    }
    close(pipe_fds[1]);
    FILE* from_writer = fdopen(pipe_fds[0], "r");
    char buffer[256];
    // Wait until the writer has its connection, then let it write a while.
    ASSERT_NE(fgets(buffer, sizeof buffer, from_writer), nullptr);
    ASSERT_STREQ(buffer, "R\n");
    const timespec delay{0, static_cast<long>(random() % kMaxDelayMicros) * 1000};
    nanosleep(&delay, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    // What the writer was told, and the operation it had under way.
    bool under_way = false;
    Op pending;
    while (fgets(buffer, sizeof buffer, from_writer) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      ASSERT_NE(line[0], 'X') << line;
      if (line[0] == 'B') {
        pending = parse(line);
        under_way = true;
      } else if (line == "E") {
        apply(users, pending);
        if (pending.kind == 'A') next_id = std::max(next_id, std::stoi(pending.id.substr(1)) + 1);
        under_way = false;
        ++done_ops;
      }
    }
    fclose(from_writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";
    if (under_way && pending.kind == 'A') {
      next_id = std::max(next_id, std::stoi(pending.id.substr(1)) + 1);
    }

    std::vector<std::string> findings;
    check_and_rebuild(&findings, {kUsers, store::kControl});
    if (HasFailure()) return;
    rebuilt += !findings.empty();
    interrupted += under_way;

    ASSERT_EQ(open(), 0);
    std::map<std::string, std::string> by_id, by_name;
    ASSERT_TRUE(users_by_key(1, by_id));
    ASSERT_TRUE(users_by_key(2, by_name));
    settle();
    EXPECT_EQ(by_id, by_name);
    std::map<std::string, std::string> after = users;
    if (under_way) apply(after, pending);
    for (const std::string& id : {pending.id}) {
      // The operation under way may or may not have happened.
      if (!under_way) break;
      const auto in_store = by_id.find(id);
      const auto before = users.find(id), done = after.find(id);
      const bool as_before = (in_store == by_id.end()) == (before == users.end()) &&
                             (before == users.end() || before->second == in_store->second);
      const bool as_done = (in_store == by_id.end()) == (done == after.end()) &&
                           (done == after.end() || done->second == in_store->second);
      EXPECT_TRUE(as_before || as_done) << "round " << rounds << ": " << line_of(pending);
      if (as_done) users = after;
    }
    EXPECT_EQ(by_id, users) << "round " << rounds << (findings.empty() ? "" : ", " + findings[0]);
    if (HasFailure()) return;
    users = by_id;
    ++rounds;
  }
  EXPECT_GT(rounds, 0);
  // The administrator's tool agrees: the data directory checks clean.
  const std::string check = std::string(TRAVKIT_BIN_DIR) + "/dvdata check '" + host_ +
                            "/data' >/dev/null 2>&1";
  EXPECT_EQ(system(check.c_str()), 0) << check;
  std::printf(
      "[ figures  ] %d kills survived (%d in the middle of an operation, %d needed a "
      "rebuild), %d operations reported done, %zu records at the end\n",
      rounds, interrupted, rebuilt, done_ops, users.size());
}

}  // namespace
}  // namespace reliability

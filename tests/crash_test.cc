// Crash test: a writer process killed with SIGKILL at random moments.
//
// Each round forks a writer that opens its own connection and adds,
// rewrites, updates under the guard and deletes USERS records as fast as it
// can, telling the parent through a pipe which operation it begins (and on
// which record) and when the store has answered it.  The writer aims at
// records that cross a 4 KiB page boundary (a USERS record is 252 bytes:
// records 17, 33, 49, ... cross one), where a write cut by the kill is cut
// between the pages: rewrites, guarded updates and deletes of such records,
// adds into such a freed record and appends of one.  Every record is filled
// from its name, so that a record made of two writes shows.  The parent
// kills it after a random delay, then checks the files (the check is the
// next program that opens them and puts right what the writer left; no
// rebuild is made) and compares every record of the file, byte for byte,
// with everything the writer was told was done: each such operation must be
// there, the one under way either wholly done or not done at all, nothing
// deleted may come back.  The rounds go on for a bounded number and time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>

#include "dict/convert.h"
#include "store/journal.h"
#include "tests/store_world.h"

namespace reliability {
namespace {

constexpr int kMaxRounds = 400;
constexpr auto kTimeBudget = std::chrono::seconds(4);
constexpr int kMaxDelayMicros = 6000;
constexpr int kPage = 4096;
constexpr int kFillField = 65;    // 66 bytes of text at 97
constexpr int kFirstNumber = 67;  // 20 integers at 172 to 251

int record_length() {
  return dict::record_length(kUsers);
}
bool crosses_page(int32_t n) {
  const int64_t at = store::record_offset(n, record_length());
  return at / kPage != (at + record_length() - 1) / kPage;
}

// One operation of the writer, as it travels in the pipe:
// "A id name n" (an add into a freed record), "a id name n" (an append),
// "U id name n", "G id name n" (guarded), "D id - n", with n the record it
// writes.
struct Op {
  char kind = 0;
  std::string id, name;
  int32_t record = 0;
};

std::string line_of(const Op& op) {
  return std::string(1, op.kind) + " " + op.id + " " + (op.name.empty() ? "-" : op.name) + " " +
         std::to_string(op.record);
}

// The file as the parent reads it from the disk: live records by identifier
// (record number and stored image), the free stack and the next record.
struct FileState {
  std::map<std::string, std::pair<int32_t, std::vector<uint8_t>>> live;
  std::vector<int32_t> free;  // top first
  int32_t next = 1;
};

class CrashTest : public StoreWorld {
 protected:
  // A user as the writer stores it: every byte after the identifier follows
  // from the name.
  static std::vector<uint8_t> filled_user(const std::string& id, const std::string& name) {
    std::vector<uint8_t> r = user(id, name);
    std::string fill;
    while (fill.size() < 65) fill += name + ".";
    dict::set_field_text(r.data(), kFillField, fill.substr(0, 65));
    const int seed = std::stoi(name.substr(1));
    for (int f = kFirstNumber; f < kFirstNumber + 20; ++f)
      dict::set_field_integer(r.data(), f, seed * 1000 + f);
    return r;
  }
  static std::vector<uint8_t> stored(const std::string& id, const std::string& name) {
    std::vector<uint8_t> r = filled_user(id, name);
    dict::convert_for_storage(kUsers, r.data());
    return r;
  }

  FileState read_file() const {
    FileState s;
    std::ifstream in(host_ + "/data/users.dat", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto get = [&](size_t at) {
      return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                  static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    int32_t top = get(0);
    s.next = get(4);
    const size_t length = static_cast<size_t>(record_length());
    for (int32_t n = 1; n < s.next; ++n) {
      const size_t at = static_cast<size_t>(store::record_offset(n, record_length()));
      if (at + length > bytes.size()) break;
      std::vector<uint8_t> r(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at + length));
      if (get(at) == -1) continue;
      s.live[std::string(dict::field_text(r.data(), kUserId))] = {n, r};
    }
    for (int guard = 0; top > 0 && guard < 100000; ++guard) {
      s.free.push_back(top);
      top = get(static_cast<size_t>(store::record_offset(top, record_length())) + 4);
    }
    return s;
  }

  static void say(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }

  // The writer: runs until it is killed.  `file` is the store as the parent
  // read it when the round began; the writer keeps it up to date as it goes.
  // In an appending round it only adds (taking the freed records first, then
  // appending, so that some appends cross a page).
  // The record's bytes as the file holds them, in hexadecimal.
  static std::string on_disk(const std::string& data_file, int32_t n) {
    std::ifstream in(data_file, std::ios::binary);
    in.seekg(store::record_offset(n, record_length()));
    std::vector<char> r(static_cast<size_t>(record_length()), 0);
    in.read(r.data(), record_length());
    return hex(std::vector<uint8_t>(r.begin(), r.end()));
  }
  static std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  }
  // For a failed rewrite, guarded update or delete: the image the writer
  // found (stored form), what the file holds and what a find answers now.
  static std::string images(const std::string& data_file, const Op& op,
                            const std::vector<uint8_t>& found) {
    std::vector<uint8_t> expected = found;
    dict::convert_for_storage(kUsers, expected.data());
    std::vector<uint8_t> again;
    const int rc = find_user(op.id, again);
    dict::convert_for_storage(kUsers, again.data());
    return " expected " + hex(expected) + " on disk " + on_disk(data_file, op.record) +
           " found again (" + std::to_string(rc) + ") " + hex(again);
  }

  [[noreturn]] static void writer(int fd, FileState file, unsigned seed, int next_id,
                                  bool appending, const std::string& data_file) {
    settle();
    std::mt19937 random(seed);
    std::map<std::string, std::pair<std::string, int32_t>> users;  // id -> name, record
    for (const auto& [id, live] : file.live)
      users[id] = {std::string(dict::field_text(live.second.data(), kUserName)), live.first};
    try {
      if (open() != 0) {
        say(fd, "X open");
        _exit(1);
      }
      say(fd, "R");
      for (;;) {
        std::vector<std::string> crossing;
        for (const auto& [id, u] : users)
          if (crosses_page(u.second)) crossing.push_back(id);
        const int32_t add_at = file.free.empty() ? file.next : file.free.front();
        const unsigned pick = random() % 100;
        Op op;
        const std::string name = "N" + std::to_string(random() % 50);
        if (appending || users.size() < 20 || crossing.empty() ||
            (crosses_page(add_at) ? pick < 30 : pick < 8)) {
          // An add into a freed crossing record, a crossing append, or one
          // that moves the next append towards one.
          op = {file.free.empty() ? 'a' : 'A', "C" + std::to_string(next_id++), name, add_at};
        } else {
          const std::string id = crossing[random() % crossing.size()];
          op = {pick < 50 ? 'D' : pick < 80 ? 'U' : 'G', id, pick < 50 ? "" : name, 0};
        }
        const bool add = op.kind == 'A' || op.kind == 'a';
        if (!add) op.record = users[op.id].second;
        say(fd, "B " + line_of(op));
        std::vector<uint8_t> r = filled_user(op.id, op.name.empty() ? "N0" : op.name);
        int rc = 0;
        if (add) {
          rc = client::record_request(5, kUsers, r.data());
        } else if ((rc = find_user(op.id, r)) == 0) {
          const std::vector<uint8_t> changed = filled_user(op.id, op.kind == 'D' ? "N0" : op.name);
          std::vector<uint8_t> buffer = changed;
          if (op.kind == 'U') rc = client::record_request(6, kUsers, buffer.data());
          if (op.kind == 'G') rc = client::update_from_images(kUsers, r.data(), buffer.data());
          if (op.kind == 'D') rc = client::remove_current_record(kUsers);
        }
        if (rc != 0) {
          const int error = common::last_error();
          say(fd, "X " + line_of(op) + " failed with " + std::to_string(error) +
                      (add ? "" : images(data_file, op, r)));
          _exit(1);
        }
        say(fd, "E");
        if (op.kind == 'D') {
          users.erase(op.id);
          file.free.insert(file.free.begin(), op.record);
        } else if (add) {
          users[op.id] = {op.name, op.record};
          if (file.free.empty()) {
            ++file.next;
          } else {
            file.free.erase(file.free.begin());
          }
        } else {
          users[op.id].first = op.name;
        }
      }
    } catch (const common::FatalUnwind& unwind) {
      say(fd, "X fatal exit " + std::to_string(unwind.code) + ": " +
                  (boxes().empty() ? "" : boxes().back()));
      _exit(2);
    }
  }

  // Forks a writer on the file as `before` holds it; `from_writer` reads
  // its lines.  `also_close`: a descriptor of the parent's the writer does
  // not keep (-1: none).
  void start_writer(const FileState& before, unsigned seed, int next_id, bool appending,
                    int also_close, pid_t& pid, FILE*& from_writer) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipe_fds[0]);
      if (also_close >= 0) close(also_close);
      writer(pipe_fds[1], before, seed, next_id, appending, host_ + "/data/users.dat");
    }
    close(pipe_fds[1]);
    from_writer = fdopen(pipe_fds[0], "r");
  }

  static Op parse(const std::string& line) {
    std::istringstream in(line.substr(2));
    Op op;
    std::string kind, name;
    in >> kind >> op.id >> name >> op.record;
    op.kind = kind[0];
    op.name = name == "-" ? "" : name;
    return op;
  }
  static void apply(std::map<std::string, std::string>& users, const Op& op) {
    if (op.kind == 'D') {
      users.erase(op.id);
    } else {
      users[op.id] = op.name;
    }
  }
  // True when the file holds exactly `users`, every record whole.
  static bool holds(const FileState& file, const std::map<std::string, std::string>& users) {
    if (file.live.size() != users.size()) return false;
    for (const auto& [id, name] : users) {
      const auto it = file.live.find(id);
      if (it == file.live.end() || it->second.second != stored(id, name)) return false;
    }
    return true;
  }
};

TEST_F(CrashTest, AWriterKilledAtRandomMomentsLeavesEveryRecordWhollyOldOrNew) {
  std::map<std::string, std::string> users;  // what the store holds, as told
  std::mt19937 random(20261222);
  int next_id = 1;
  int rounds = 0, interrupted = 0, done_ops = 0;
  std::map<char, int> crossing_kills;  // kind ('a' for an append) -> kills inside it
  const auto start = std::chrono::steady_clock::now();
  while (rounds < kMaxRounds && std::chrono::steady_clock::now() - start < kTimeBudget) {
    const FileState before = read_file();
    // Odd rounds aim at one kind of operation on a page-crossing record.
    const char target = rounds % 2 == 0 ? 0 : "UGDAa"[(rounds / 2) % 5];
    pid_t pid = 0;
    FILE* from_writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_writer(before, static_cast<unsigned>(random()), next_id,
                                         target == 'a', -1, pid, from_writer));
    char buffer[4096];
    // What the writer was told, and the operation it had under way.
    bool under_way = false;
    Op pending;
    const auto take = [&](const std::string& line) {
      if (line[0] == 'B') {
        pending = parse(line);
        under_way = true;
        if (pending.kind == 'A' || pending.kind == 'a')
          next_id = std::max(next_id, std::stoi(pending.id.substr(1)) + 1);
      } else if (line == "E") {
        apply(users, pending);
        under_way = false;
        ++done_ops;
      }
    };
    const auto next_line = [&](std::string& line) {
      if (fgets(buffer, sizeof buffer, from_writer) == nullptr) return false;
      line = buffer;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      return true;
    };
    std::string line;
    // Wait until the writer has its connection.  Then either let it write a
    // while, or wait for it to begin an operation of the round's kind on a
    // record that crosses a page and kill it within a few microseconds.
    ASSERT_TRUE(next_line(line));
    ASSERT_EQ(line, "R");
    if (target == 0) {
      const timespec delay{0, static_cast<long>(random() % kMaxDelayMicros) * 1000};
      nanosleep(&delay, nullptr);
    } else {
      for (int lines = 0; lines < 4000 && next_line(line); ++lines) {
        ASSERT_NE(line[0], 'X') << line;
        take(line);
        if (under_way && pending.kind == target && crosses_page(pending.record)) break;
      }
      // A sleep would last longer than the operation: spin instead.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::nanoseconds(random() % 40000);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while (next_line(line)) {
      ASSERT_NE(line[0], 'X') << line;
      take(line);
    }
    fclose(from_writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";
    if (under_way && crosses_page(pending.record)) ++crossing_kills[pending.kind];
    interrupted += under_way;

    // The next program opens the file and reads it in both key orders: its
    // open puts right what the writer left.  Afterwards nothing is left to
    // put right, and the check finds nothing (a busy file or index is a
    // finding).
    const std::string round =
        "round " + std::to_string(rounds) + (under_way ? ", killed in " + line_of(pending) : "");
    ASSERT_EQ(open(), 0);
    std::map<std::string, std::string> by_id, by_name;
    ASSERT_TRUE(users_by_key(1, by_id)) << round;
    ASSERT_TRUE(users_by_key(2, by_name)) << round;
    settle();
    EXPECT_FALSE(store::journal_looks_open(kUsers)) << round << ": left open after the open";
    const std::vector<std::string> findings = check_store(nullptr, {kUsers, dict::kControl});
    EXPECT_TRUE(findings.empty()) << round << ": " << findings.front();
    const FileState after = read_file();
    std::map<std::string, std::string> done = users;
    if (under_way) apply(done, pending);
    const bool as_before = holds(after, users);
    EXPECT_TRUE(as_before || (under_way && holds(after, done))) << round;
    if (!as_before) users = done;
    EXPECT_EQ(by_id, users) << round;
    EXPECT_EQ(by_name, users) << round;
    if (HasFailure()) return;
    ++rounds;
  }
  EXPECT_GT(rounds, 0);
  // The administrator's tool agrees: the data directory checks clean.
  const std::string check =
      std::string(TRAVKIT_BIN_DIR) + "/dvdata check '" + host_ + "/data' >/dev/null 2>&1";
  EXPECT_EQ(system(check.c_str()), 0) << check;
  std::printf(
      "[ figures  ] %d kills survived without a rebuild (%d in the middle of an operation; inside "
      "a page-crossing record: %d rewrites, %d guarded updates, %d deletes, %d adds into a freed "
      "record, %d appends), %d operations reported done, %zu records at the end\n",
      rounds, interrupted, crossing_kills['U'], crossing_kills['G'], crossing_kills['D'],
      crossing_kills['A'], crossing_kills['a'], done_ops, users.size());
}

// Processes that have the file open keep reading while writers are killed
// in the middle of their changes, and nobody else comes near the files
// until they have had their time: they meet what each writer left (an index
// left busy, records half written) and must put it right themselves, never
// answer -111, never return a record that is not one some writer stored
// whole.  Three readers: finds and look-ups by identifier (key 1), steps in
// name order (key 2), reads by number.
TEST_F(CrashTest, ReadersThatHaveTheFileOpenPutRightWhatAKilledWriterLeft) {
  constexpr auto kReadersRun = std::chrono::milliseconds(3500);
  constexpr auto kRoundsRun = std::chrono::milliseconds(3000);
  ASSERT_EQ(open(), 0);
  for (int i = 1; i <= 40; ++i) {
    std::vector<uint8_t> r = filled_user("C" + std::to_string(i), "N" + std::to_string(i % 50));
    ASSERT_EQ(client::record_request(5, kUsers, r.data()), 0);
  }
  settle();
  int next_id = 41;

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  std::vector<pid_t> readers;
  const auto reader_until = std::chrono::steady_clock::now() + kReadersRun;
  for (int kind = 0; kind < 3; ++kind) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      long reads = 0, torn = 0;
      std::string first;
      // `r` in displayed form; compared as stored, as the file holds it.
      const auto whole = [&](const std::vector<uint8_t>& r) {
        ++reads;
        const std::string id = id_of(r), name = name_of(r);
        std::vector<uint8_t> as_stored = r;
        dict::convert_for_storage(kUsers, as_stored.data());
        const bool ok = name.size() > 1 && name.size() < 4 && name[0] == 'N' &&
                        name.find_first_not_of("0123456789", 1) == std::string::npos &&
                        as_stored == stored(id, name);
        if (!ok && torn++ == 0) first = id + "/" + name;
      };
      try {
        if (open() != 0) {
          say(report[1], "X open");
          _exit(1);
        }
        std::vector<uint8_t> first_read(static_cast<size_t>(record_length()), 0);
        find_user("C1", first_read);  // the file is open
        say(report[1], "O");
        std::mt19937 random(static_cast<unsigned>(kind) * 7919u);
        std::vector<uint8_t> r(static_cast<size_t>(record_length()), 0);
        while (std::chrono::steady_clock::now() < reader_until) {
          int rc = 0;
          if (kind == 0 && random() % 2 == 0) {
            // A look-up of the key alone (request 10, as every connection's
            // open makes one).
            const auto key = id_key("C" + std::to_string(1 + random() % 400));
            rc = client::locate_by_key(kUsers, 1, key.data());
          } else if (kind == 0) {
            rc = find_user("C" + std::to_string(1 + random() % 400), r);
            if (rc == 0) whole(r);
          } else if (kind == 1) {
            rc = client::fetch_step(1, kUsers, 2, r.data());
            for (int steps = 0; rc == 0 && steps < 8; ++steps) {
              whole(r);
              rc = client::fetch_step(3, kUsers, 2, r.data());
            }
          } else {
            // Mostly the records that cross a page, where a cut write tears.
            int32_t n = 1 + static_cast<int32_t>(random() % 300);
            while (random() % 4 != 0 && !crosses_page(n)) ++n;
            rc = store::read_record(kUsers, n, r.data());
            if (rc == 0) {
              dict::convert_for_display(kUsers, r.data());
              whole(r);
            }
          }
          const int error = common::last_error();
          if (rc != 0 && error != store::kErrNotFound && error != store::kErrEndOfFile) {
            say(report[1], "X reader " + std::to_string(kind) + " got " + std::to_string(error));
            _exit(1);
          }
        }
      } catch (const common::FatalUnwind& unwind) {
        say(report[1], "X reader " + std::to_string(kind) + " fatal exit " +
                           std::to_string(unwind.code) + ": " +
                           (boxes().empty() ? "" : boxes().back()));
        _exit(2);
      }
      say(report[1], "R " + std::to_string(kind) + " " + std::to_string(reads) + " " +
                         std::to_string(torn) + " " + first);
      _exit(0);
    }
    readers.push_back(pid);
  }
  close(report[1]);
  FILE* from_readers = fdopen(report[0], "r");
  char line[512];
  for (int opened = 0; opened < 3; ++opened) {
    ASSERT_NE(fgets(line, sizeof line, from_readers), nullptr);
    ASSERT_EQ(line[0], 'O') << line;
  }

  std::mt19937 random(20270101);
  int rounds = 0, in_changes = 0, left_open = 0;
  const auto until = std::chrono::steady_clock::now() + kRoundsRun;
  while (std::chrono::steady_clock::now() < until) {
    // Nobody has the file open here but the readers: it stands as the last
    // round's reader (or the writer's next change) put it right.
    ASSERT_EQ(open(), 0);
    std::map<std::string, std::string> by_id;
    ASSERT_TRUE(users_by_key(1, by_id));
    settle();
    const FileState before = read_file();
    const char target = "UGDAa"[rounds % 5];
    pid_t pid = 0;
    FILE* from_writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_writer(before, static_cast<unsigned>(random()), next_id,
                                         target == 'a', report[0], pid, from_writer));
    char buffer[4096];
    bool under_way = false;
    Op pending;
    for (int lines = 0; lines < 4000 && fgets(buffer, sizeof buffer, from_writer) != nullptr;
         ++lines) {
      ASSERT_NE(buffer[0], 'X') << buffer;
      if (buffer[0] == 'B') {
        pending = parse(buffer);
        under_way = true;
        if (pending.kind == 'A' || pending.kind == 'a')
          next_id = std::max(next_id, std::stoi(pending.id.substr(1)) + 1);
      } else if (buffer[0] == 'E') {
        under_way = false;
      }
      if (under_way && pending.kind == target && crosses_page(pending.record)) break;
    }
    const auto spin = std::chrono::steady_clock::now() + std::chrono::nanoseconds(random() % 40000);
    while (std::chrono::steady_clock::now() < spin) {
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    while (fgets(buffer, sizeof buffer, from_writer) != nullptr) {
      ASSERT_NE(buffer[0], 'X') << buffer;
      if (buffer[0] == 'B') {
        pending = parse(buffer);
        if (pending.kind == 'A' || pending.kind == 'a')
          next_id = std::max(next_id, std::stoi(pending.id.substr(1)) + 1);
      }
    }
    fclose(from_writer);
    in_changes += under_way;
    // The readers' time with what the writer left.
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    left_open += store::journal_looks_open(kUsers);
    settle();
    ++rounds;
  }

  long reads = 0;
  int reported = 0;
  while (fgets(line, sizeof line, from_readers) != nullptr) {
    EXPECT_EQ(line[0], 'R') << line;
    int kind = 0;
    long n = 0, torn = 0;
    if (std::sscanf(line, "R %d %ld %ld", &kind, &n, &torn) == 3) {
      EXPECT_EQ(torn, 0) << "reader " << kind << ": " << line;
      EXPECT_GT(n, 0) << "reader " << kind;
      reads += n;
      ++reported;
    }
  }
  fclose(from_readers);
  for (pid_t pid : readers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(reported, 3);
  EXPECT_GT(in_changes, 0);
  const std::vector<std::string> findings = check_store(nullptr, {kUsers});
  EXPECT_TRUE(findings.empty()) << findings.front();
  std::printf(
      "[ figures  ] %d writers killed (%d in the middle of a change, %d of those left for the "
      "next program), %ld whole reads beside them\n",
      rounds, in_changes, left_open, reads);
}

}  // namespace
}  // namespace reliability

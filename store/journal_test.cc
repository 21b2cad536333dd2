// The rollback journal: a change of USERS that fails or dies after any of its
// writes, or in the middle of one, leaves the record file and both index
// files byte for byte as they were, put right by this program's own close or
// by the next program that opens the file, and no journal file behind.
//
// The records changed cross a page boundary (USERS records are 252 bytes:
// record 17 spans 4042 to 4294, record 33 spans 8074 to 8326), as the torn
// writes of a killed program do.
#include "store/journal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "store/locking.h"
#include "store/rebuild.h"
#include "store/store_fixture.h"

namespace store {
namespace {

constexpr int kUserId = 55;
constexpr int kUserName = 56;
constexpr int32_t kCrossing = 17;

struct Case {
  const char* name;
  int users;        // added first
  bool free_17;     // and record 17 deleted again
  int32_t current;  // the current record for the change
  std::function<int(uint8_t*)> change;
};

class JournalTest : public StoreFixture {
 protected:
  static std::vector<uint8_t> user(const std::string& id, const std::string& name) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(dict::kUsers)), 0);
    dict::set_field_text(r.data(), kUserId, id);
    dict::set_field_text(r.data(), kUserName, name);
    return r;
  }

  static void close_all() {
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    forget_node_cache();
    proto::position_table.current_record.fill(0);
    host::fault_reset();
    common::set_last_error(0);
  }

  void prepare(const Case& c) {
    ASSERT_EQ(create_record_file(dict::kUsers), 0);
    for (int i = 1; i <= c.users; ++i) {
      std::vector<uint8_t> r = user("U" + std::to_string(i), "N" + std::to_string(i % 5));
      ASSERT_EQ(add_record(dict::kUsers, r.data()), 0);
    }
    if (c.free_17) {
      proto::position_table.current_record[dict::kUsers] = kCrossing;
      ASSERT_EQ(delete_current_record(dict::kUsers), 0);
    }
    close_all();
  }

  std::vector<std::vector<uint8_t>> files() const {
    return {file_bytes("users.dat"), file_bytes("users.x01"), file_bytes("users.x02")};
  }
  void restore(const std::vector<std::vector<uint8_t>>& images) const {
    write_file("users.dat", images[0]);
    write_file("users.x01", images[1]);
    write_file("users.x02", images[2]);
  }
  bool journal_left() const { return access(host_file("users.jnl").c_str(), F_OK) == 0; }

  // Runs the change; true when it ended in the fatal exit.
  static bool run(const Case& c) {
    std::vector<uint8_t> r = user("NEW", "CHANGED");
    proto::position_table.current_record[dict::kUsers] = c.current;
    try {
      if (c.change(r.data()) != 0) ADD_FAILURE() << c.name << " refused: " << common::last_error();
    } catch (const common::FatalUnwind&) {
      return true;
    }
    return false;
  }

  // Writes of the file layer that the change makes (the journal's among
  // them), and the files after it.
  long count_writes(const Case& c, std::vector<std::vector<uint8_t>>* after = nullptr) {
    prepare(c);
    host::fault_reset();
    EXPECT_FALSE(run(c)) << c.name;
    const long writes = host::fault_calls(host::DosOp::write);
    close_all();
    if (after) *after = files();
    EXPECT_FALSE(journal_left()) << c.name << ": a journal left after a clean run";
    return writes;
  }

  static std::vector<Case> cases() {
    const auto add = [](uint8_t* r) { return add_record(dict::kUsers, r); };
    const auto rewrite = [](uint8_t* r) {
      dict::set_field_text(r, kUserId, "U" + std::to_string(kCrossing));
      return update_current_record(dict::kUsers, r);
    };
    const auto rewrite_keys = [](uint8_t* r) { return update_current_record(dict::kUsers, r); };
    const auto remove = [](uint8_t*) { return delete_current_record(dict::kUsers); };
    return {
        {"an add appended across a page", 32, false, 0, add},
        {"an add into a freed record across a page", 20, true, 0, add},
        {"a rewrite of the name (key 2)", 20, false, kCrossing, rewrite},
        {"a rewrite of both keys", 20, false, kCrossing, rewrite_keys},
        {"a delete", 20, false, kCrossing, remove},
    };
  }
};

TEST_F(JournalTest, AChangeCutShortAtAnyWriteIsPutBackByItsOwnClose) {
  // A full disk: the Nth write stores only part of its bytes and the change
  // ends in the fatal exit.  Whatever the change had written goes back.
  for (const Case& c : cases()) {
    std::vector<std::vector<uint8_t>> after;
    const long writes = count_writes(c, &after);
    ASSERT_GT(writes, 3) << c.name;
    prepare(c);
    const auto before = files();
    for (long n = 1; n <= writes; ++n) {
      for (unsigned long keep : {0ul, 100ul}) {
        restore(before);
        host::fault_arm_short_write(n, keep);
        const bool failed = run(c);
        // A write no longer than what is kept is not cut: the change is done.
        EXPECT_EQ(failed, host::fault_fired() == 1) << c.name << ", write " << n;
        close_all();
        EXPECT_TRUE(files() == (failed ? before : after))
            << c.name << ", write " << n << " cut after " << keep;
        EXPECT_FALSE(journal_left()) << c.name << ", write " << n;
      }
    }
    close_all();
  }
}

TEST_F(JournalTest, AWriterKilledAtAnyWriteIsPutBackByTheNextProgramToOpenTheFile) {
  const auto add_next = [] {
    std::vector<uint8_t> r = user("NEXT", "NEXT");
    try {
      EXPECT_EQ(add_record(dict::kUsers, r.data()), 0);
    } catch (const common::FatalUnwind& unwind) {
      ADD_FAILURE() << "the add ended in the fatal exit " << unwind.code;
    }
  };
  for (const Case& c : cases()) {
    const long writes = count_writes(c);
    prepare(c);
    const auto before = files();
    // What an add made on the files as they were gives.
    add_next();
    close_all();
    const auto after_next = files();
    // The next program: one that opens the file, the check, or one that had
    // it open already and makes a change of its own (it puts the dead
    // writer's back first and works from the file as put back).
    for (long round = 3; round < 3 * (writes + 1); ++round) {
      const long n = round / 3;
      const int next = static_cast<int>(round % 3);
      restore(before);
      const bool open_before = next == 2;
      if (open_before) {
        ASSERT_EQ(open_record_file(dict::kUsers, -1), 0);
      }
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The Nth write meets another program's lock for ever: the writer
        // waits there until it is killed.
        close(ready[0]);
        close_all();  // handles of its own
        host::fault_arm(host::DosOp::write, n, host::DOSERR_LOCK_VIOLATION, 1L << 40);
        if (write(ready[1], "R", 1) != 1) _exit(3);
        run(c);
        _exit(0);
      }
      close(ready[1]);
      char r;
      ASSERT_EQ(read(ready[0], &r, 1), 1);
      close(ready[0]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);

      if (open_before) {
        add_next();
        close_all();
        EXPECT_TRUE(files() == after_next)
            << c.name << ", killed at write " << n << " of " << writes << ", then an add";
        EXPECT_FALSE(journal_left()) << c.name << ", write " << n;
        continue;
      }
      if (next == 0) {
        ASSERT_EQ(open_record_file(dict::kUsers, 0), 0);
      } else {
        int findings = check_data_file(
            dict::kUsers, [](const IndexFinding&) {}, [](const FileFinding&) {});
        EXPECT_EQ(findings, 0) << c.name << ", killed at write " << n;
      }
      close_all();
      EXPECT_TRUE(files() == before) << c.name << ", killed at write " << n << " of " << writes
                                     << (WIFSIGNALED(status) ? "" : " (it ended by itself)");
      EXPECT_FALSE(journal_left()) << c.name << ", write " << n;
    }
  }
}

TEST_F(JournalTest, ARecoveredFileTakesNewChangesAndAnotherUsersJournalStays) {
  // A journal in use by another program is neither removed nor rolled back
  // when this one opens and closes the file; its own changes stay.
  Case c = cases()[0];
  prepare(c);
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = run_child([&] {
    std::vector<uint8_t> r = user("OTHER", "X");
    if (add_record(dict::kUsers, r.data()) != 0) return false;
    if (write(done[1], "A", 1) != 1) return false;
    char x;
    const bool told = read(go[0], &x, 1) == 1;  // holds its journal open until told
    close_record_file(dict::kUsers);
    return told;
  });
  char a;
  ASSERT_EQ(read(done[0], &a, 1), 1);
  EXPECT_TRUE(journal_left());
  std::vector<uint8_t> r = user("MINE", "Y");
  ASSERT_EQ(add_record(dict::kUsers, r.data()), 0);
  close_all();
  EXPECT_TRUE(journal_left()) << "removed while another program used it";
  ASSERT_EQ(write(go[1], "G", 1), 1);
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_FALSE(journal_left()) << "the last user leaves no journal";
  for (const char* id : {"OTHER", "MINE"}) {
    std::array<uint8_t, proto::kKeyValueSize> key{};
    std::memcpy(key.data(), id, std::strlen(id));
    std::vector<uint8_t> found(static_cast<size_t>(dict::record_length(dict::kUsers)));
    EXPECT_EQ(find_record(dict::kUsers, 1, key.data(), found.data()), 0) << id;
  }
}

}  // namespace
}  // namespace store

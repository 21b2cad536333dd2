// Fault injection over whole sequences of store operations.
//
// One sequence of record operations runs through the client calls, as the
// program makes them: open the connection, add users, rewrite one, update
// one under the guard, delete one, walk the name order, add again, write and
// read a server file, close.  A dry run counts the file-layer calls of each
// kind; then the sequence runs again on a fresh data set with the Nth call
// of one kind failing (every kind in turn, over points spread across the
// sequence), and each run must:
//   - really meet its failure;
//   - see every operation either complete or end with a store error code or
//     the fatal exit (the end of the program);
//   - leave files that pass the check, or whose faults a rebuild repairs;
//   - hold afterwards every record whose operation was reported done, as it
//     was reported, and for an operation that failed either the state
//     before it or the one it asked for, nothing else.
// The same holds with the handle table and the heaps capped.  A lock
// conflict that lasts for a while (shorter than the lock waits) changes
// nothing at all.

#include <algorithm>
#include <cstdio>

#include "client/transport.h"
#include "tests/store_world.h"

// Blocks still allocated when a fatal exit unwinds are given back by the end
// of the process, as the fatal exit ends it; they are not leaks.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace reliability {
namespace {

using host::DosOp;

constexpr const char* kAbsent = "(absent)";
constexpr const char* kNoteName = "NOTES.TXT";
constexpr char kNote[] = "a note of the server";

const char* op_name(DosOp op) {
  static constexpr const char* kNames[] = {"open", "read", "write", "seek", "lock", "close"};
  return kNames[static_cast<int>(op)];
}

// What a run was told, and so what the store must hold afterwards.
struct SequenceRun {
  std::map<std::string, std::set<std::string>> allowed;  // id -> names (or kAbsent) allowed
  std::vector<int> results;                              // of each operation
  bool fatal = false;
  int fatal_code = 0;
  bool note_written = false;     // the server file was reported written
  std::vector<std::string> odd;  // results outside what the calls document

  // The operation under way: a fatal exit inside it may leave either state.
  std::string pending_id, pending_state;
  void begin(const std::string& id, const std::string& state) {
    pending_id = id;
    pending_state = state;
  }
  void ended_by_fatal_exit() {
    if (pending_id.empty()) return;
    allowed[pending_id].insert(pending_state);
  }

  void reported(const std::string& id, int rc, const std::string& state) {
    pending_id.clear();
    results.push_back(rc);
    if (rc == 0) {
      allowed[id] = {state};
    } else {
      allowed[id].insert(state);
      note_error("record operation");
    }
  }
  bool interrupted() const { return fatal || std::count(results.begin(), results.end(), -1) > 0; }
  std::string describe() const {
    std::string text = fatal ? "a fatal exit " + std::to_string(fatal_code) + ";" : "";
    for (int rc : results) {
      text += ' ';
      text += std::to_string(rc);
    }
    return text;
  }
  void note_error(const char* what) {
    const int code = common::last_error();
    const bool documented = (code <= -101 && code >= -113) || code == -23 || code >= 0;
    if (!documented) odd.push_back(std::string(what) + " left code " + std::to_string(code));
  }
};

class FaultTest : public StoreWorld {
 protected:
  int damaged_records_ = 0;  // records left damaged by a write cut short

  // The operations of the sequence, with the connection open.
  static void operations(SequenceRun& run) {
    const char* users[][2] = {{"U1", "SMITH"}, {"U2", "JONES"}, {"U3", "SMITH"},
                              {"U4", "BROWN"}, {"U5", "JONES"}, {"U6", "GREEN"}};
    for (auto& [id, name] : users) {
      run.allowed.emplace(id, std::set<std::string>{kAbsent});
      std::vector<uint8_t> r = user(id, name);
      run.begin(id, name);
      const int rc = client::record_request(5, kUsers, r.data());
      run.reported(id, rc, name);
    }
    std::vector<uint8_t> r;
    // Rewrite U3.
    if (find_user("U3", r) == 0) {
      dict::set_field_text(r.data(), kUserName, "TAYLOR");
      run.begin("U3", "TAYLOR");
      run.reported("U3", client::record_request(6, kUsers, r.data()), "TAYLOR");
    } else {
      run.results.push_back(-1);
      run.note_error("find");
    }
    // Guarded update of U2.
    if (find_user("U2", r) == 0) {
      std::vector<uint8_t> changed = r;
      dict::set_field_text(changed.data(), kUserName, "WHITE");
      run.begin("U2", "WHITE");
      run.reported("U2", client::update_from_images(kUsers, r.data(), changed.data()), "WHITE");
    } else {
      run.results.push_back(-1);
      run.note_error("find");
    }
    // Delete U4.
    if (find_user("U4", r) == 0) {
      run.begin("U4", kAbsent);
      run.reported("U4", client::remove_current_record(kUsers), kAbsent);
    } else {
      run.results.push_back(-1);
      run.note_error("find");
    }
    // Walk the name order.
    std::map<std::string, std::string> seen;
    run.results.push_back(users_by_key(2, seen) ? 0 : -1);
    if (run.results.back() != 0) run.note_error("walk");
    // Add again (the deleted record's place is reused).
    run.allowed.emplace("U7", std::set<std::string>{kAbsent});
    r = user("U7", "BLACK");
    run.begin("U7", "BLACK");
    const int rc = client::record_request(5, kUsers, r.data());
    run.reported("U7", rc, "BLACK");
    // A server file, written and read back.
    const int wrote = client::write_server_file(kNoteName, kNote, sizeof kNote, 0);
    run.note_written = wrote == static_cast<int>(sizeof kNote);
    run.results.push_back(run.note_written ? 0 : -1);
    char back[sizeof kNote] = {};
    const int got = client::read_server_file(kNoteName, back, sizeof back);
    run.results.push_back(got == static_cast<int>(sizeof kNote) ? 0 : -1);
  }

  // The whole sequence; a fatal exit ends it, as it ends the program.
  static SequenceRun run_sequence() {
    SequenceRun run;
    try {
      if (open() != 0) {
        run.results.push_back(-1);  // refused with a message: nothing was changed
        return run;
      }
      operations(run);
      client::close_connection();
    } catch (const common::FatalUnwind& unwind) {
      run.fatal = true;
      run.fatal_code = unwind.code;
      run.ended_by_fatal_exit();
      EXPECT_EQ(unwind.value, 144);
    }
    return run;  // the caller takes the faults away, then settles
  }

  // The files after a run: checked, rebuilt where the check found faults,
  // and holding what the run was told.  Answers whether a rebuild was needed.
  bool verify(const SequenceRun& run, const std::string& what) {
    SCOPED_TRACE(what);
    try {
      return verify_files(run);
    } catch (const common::FatalUnwind& unwind) {
      ADD_FAILURE() << "fatal exit " << unwind.code
                    << " after the run: " << (boxes().empty() ? "" : boxes().back());
      settle();
      return true;
    }
  }

  bool verify_files(const SequenceRun& run) {
    for (const std::string& o : run.odd) ADD_FAILURE() << o;
    std::vector<std::string> findings;
    check_and_rebuild(&findings);
    boxes().clear();
    const int opened = open();
    EXPECT_EQ(opened, 0) << (boxes().empty() ? "(no box)" : boxes().back()) << " code "
                         << common::last_error() << " type " << client::connection_type;
    std::map<std::string, std::string> by_id, by_name;
    EXPECT_TRUE(users_by_key(1, by_id));
    EXPECT_TRUE(users_by_key(2, by_name));
    EXPECT_EQ(by_id, by_name);
    for (const auto& [id, states] : run.allowed) {
      const auto found = by_id.find(id);
      const std::string state = found == by_id.end() ? kAbsent : found->second;
      EXPECT_TRUE(states.count(state)) << id << " is " << state << " after " << run.describe();
    }
    for (const auto& [id, name] : by_id) {
      if (run.allowed.count(id)) continue;
      // Only a write that failed half-way can leave a record nobody was told
      // of: an add cut short (the rebuild completes the record), or a record
      // rewritten in place when the disk filled up.
      EXPECT_TRUE(run.interrupted()) << "record " << id << " appeared from nowhere";
      ++damaged_records_;
    }
    if (run.note_written) {
      char back[sizeof kNote] = {};
      EXPECT_EQ(client::read_server_file(kNoteName, back, sizeof back),
                static_cast<int>(sizeof kNote));
      EXPECT_STREQ(back, kNote);
    }
    settle();
    return !findings.empty();
  }
};

struct Kind {
  DosOp op;
  int error;
  bool short_write;
};

TEST_F(FaultTest, EveryInjectionPointEndsInADocumentedStateAndLosesNothingReported) {
  host::fault_reset();
  const SequenceRun dry = run_sequence();
  ASSERT_FALSE(dry.fatal);
  for (int rc : dry.results) ASSERT_EQ(rc, 0);
  verify(dry, "dry run");
  std::array<long, 6> calls{};
  make_data_set();
  host::fault_reset();
  run_sequence();
  for (int op = 0; op < 6; ++op) calls[op] = host::fault_calls(static_cast<DosOp>(op));
  make_data_set();

  const Kind kinds[] = {
      {DosOp::open, host::DOSERR_TOO_MANY_OPEN, false},
      {DosOp::open, host::DOSERR_ACCESS_DENIED, false},
      {DosOp::read, host::DOSERR_GENERAL_FAILURE, false},
      {DosOp::write, host::DOSERR_DISK_FULL, false},
      {DosOp::write, host::DOSERR_DISK_FULL, true},
      {DosOp::seek, host::DOSERR_GENERAL_FAILURE, false},
      {DosOp::lock, host::DOSERR_INVALID_FUNCTION, false},
      {DosOp::close, host::DOSERR_GENERAL_FAILURE, false},
  };
  constexpr long kPointsPerKind = 32;
  int points = 0, rebuilt = 0, fatal = 0, refused = 0;
  for (const Kind& kind : kinds) {
    const long count = calls[static_cast<int>(kind.op)];
    ASSERT_GT(count, 0) << op_name(kind.op);
    const long step = std::max(1L, count / kPointsPerKind);
    for (long n = 1; n <= count; n += step) {
      const std::string what = std::string(op_name(kind.op)) + " call " + std::to_string(n) +
                               " of " + std::to_string(count) + " fails with " +
                               std::to_string(kind.error) + (kind.short_write ? " (short)" : "");
      host::fault_reset();
      if (kind.short_write) {
        host::fault_arm_short_write(n, 1);
      } else {
        host::fault_arm(kind.op, n, kind.error);
      }
      const SequenceRun run = run_sequence();
      const long fired = host::fault_fired();
      host::fault_reset();
      EXPECT_GE(fired, kind.short_write ? 0 : 1) << what;
      ++points;
      fatal += run.fatal;
      refused += !run.fatal && std::count(run.results.begin(), run.results.end(), -1) > 0;
      rebuilt += verify(run, what);
      if (HasFailure()) return;
      make_data_set();
    }
  }
  std::printf(
      "[ figures  ] %d injection points: %d ended in the fatal exit, %d with refused "
      "operations, %d needed a rebuild, %d records damaged by a write cut short\n",
      points, fatal, refused, rebuilt, damaged_records_);
}

TEST_F(FaultTest, ALockConflictForAWhileChangesNothing) {
  host::fault_reset();
  run_sequence();
  const long locks = host::fault_calls(DosOp::lock);
  ASSERT_GT(locks, 0);
  make_data_set();
  int points = 0;
  for (long n = 1; n <= locks; n += std::max(1L, locks / 6)) {
    host::fault_reset();
    host::fault_arm(DosOp::lock, n, host::DOSERR_LOCK_VIOLATION, 2);
    const SequenceRun run = run_sequence();
    EXPECT_EQ(host::fault_fired(), 2) << "lock call " << n;
    host::fault_reset();
    EXPECT_FALSE(run.fatal) << "lock call " << n;
    for (int rc : run.results) EXPECT_EQ(rc, 0) << "lock call " << n;
    std::vector<std::string> findings;
    check_and_rebuild(&findings);
    EXPECT_TRUE(findings.empty()) << findings.front();
    ++points;
    make_data_set();
  }
  std::printf("[ figures  ] %d lock conflicts ridden out\n", points);
}

TEST_F(FaultTest, CappedHandlesAndHeapsEndInDocumentedStates) {
  struct Cap {
    int handles;
    size_t far_heap, near_heap;
    bool must_bite;  // the cap is below what the sequence needs
  };
  const Cap caps[] = {
      {1, 0, 0, true},     {2, 0, 0, true},         {3, 0, 0, true},     {5, 0, 0, false},
      {8, 0, 0, false},    {0, 2000, 0, true},      {0, 6000, 0, false}, {0, 0, 500, true},
      {0, 0, 3000, false}, {0, 20000, 8000, false},
  };
  for (const Cap& cap : caps) {
    const std::string what = "handles " + std::to_string(cap.handles) + ", heaps " +
                             std::to_string(cap.far_heap) + "/" + std::to_string(cap.near_heap);
    make_data_set();
    host::fault_reset();
    host::fault_limit_handles(cap.handles);
    common::set_heap_limits(cap.far_heap, cap.near_heap);
    const SequenceRun run = run_sequence();
    host::fault_reset();
    common::set_heap_limits(0, 0);
    const bool bit = run.fatal || std::count(run.results.begin(), run.results.end(), -1) > 0;
    if (cap.must_bite) {
      EXPECT_TRUE(bit) << what;
    }
    if (run.fatal && (cap.far_heap || cap.near_heap)) {
      EXPECT_EQ(run.fatal_code, -2) << what;
    }
    verify(run, what);
  }
}

}  // namespace
}  // namespace reliability

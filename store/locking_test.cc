// Locks between processes, the guarded update of a file without keys and
// the CONTROL counters.
#include "store/locking.h"

#include <unistd.h>

#include <algorithm>

#include "dict/convert.h"
#include "host/faults.h"
#include "store/store_fixture.h"

namespace store {
namespace {

// Compared only as the start of the question's text, so whatever the program adds behind this
// sentence does not matter to the tests.
constexpr const char* kInUse = "The data is in use by another workstation.";

// Each test writes its files anew, and a lock that must stand in the way is taken in a child
// process, because the ranges exclude other processes. Parent and child agree on the order of
// their steps through a Gate. Tests that expect a silent wait end by checking that no message box
// was shown.
class LockingTest : public StoreFixture {
 protected:
  // CONTROL with record 1 and the counters given (absent: a file that ends
  // after record 1).
  void make_control(std::vector<std::pair<size_t, int32_t>> counters, int16_t three_digit = -1) {
    // First free 0, next record 2, record length 395: header and record 1 take 10 + 395 = 405
    // bytes, so the counters from 500 on lie beyond the end unless they are put in below.
    std::vector<uint8_t> image = record_file_image(0, 2, 395, {live_record(dict::kControl, 1)});
    for (auto [offset, value] : counters) put(image, offset, value);
    if (three_digit >= 0) {
      // Only ever grows the image: a plain resize to 506 would cut off use counters already put at
      // 506 and 510.
      if (image.size() < 506) image.resize(506);
      image[504] = static_cast<uint8_t>(three_digit);
      image[505] = static_cast<uint8_t>(three_digit >> 8);
    }
    write_file("control.dat", image);
  }
  // A counter as stored; 0 beyond the end of the file.
  int32_t counter(size_t offset) {
    std::vector<uint8_t> b = file_bytes("control.dat");
    // Pads the copy, not the file, so that four bytes can be read at the offset: the counter at
    // 510 needs 514 bytes. The maximum keeps a longer file from being cut.
    b.resize(std::max(b.size(), offset + 4));
    return get(b, offset);
  }
  // The four bytes read at 504 also take in the first two of the use counter at 506; the mask
  // keeps the low half, which is the three-digit counter.
  int16_t three_digit() { return static_cast<int16_t>(counter(504) & 0xFFFF); }
  void make_comments(int count) {
    Records records;
    for (int i = 1; i <= count; ++i)
      records.push_back(live_record(dict::kComment, static_cast<uint8_t>(i)));
    // The header's next record is one past the last: for 3 records it is 4, and the file is 10 + 3
    // * 173 = 529 bytes long.
    write_file("comment.dat", record_file_image(0, count + 1, 173, records));
  }
  using Records = std::vector<std::vector<uint8_t>>;

  // A pipe a child waits on before it lets go of its lock.
  struct Gate {
    // One pipe for each direction, so that a process never reads back its own signal. The Gate
    // must exist before the child is started, so that both processes have the same pipes.
    int to_child[2];
    int to_parent[2];
    Gate() {
      EXPECT_EQ(pipe(to_child), 0);
      EXPECT_EQ(pipe(to_parent), 0);
    }
    ~Gate() {
      for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
    }
    // The byte stays in the pipe until it is read, so a signal sent before the other side starts
    // to wait is not lost.
    void signal_parent() { EXPECT_EQ(write(to_parent[1], "x", 1), 1); }
    void wait_for_child() {
      char c;
      EXPECT_EQ(read(to_parent[0], &c, 1), 1);
    }
    void release_child() { EXPECT_EQ(write(to_child[1], "x", 1), 1); }
    void wait_for_parent() {
      char c;
      EXPECT_EQ(read(to_child[0], &c, 1), 1);
    }
  };

  // A child that holds bytes (offset, length) of the COMMENT file until
  // released.
  pid_t hold_lock(Gate& gate, int64_t offset, int64_t length) {
    // The child opens the file for itself and signals only once lock_range has returned, so after
    // wait_for_child the parent can count on the range being taken. The parent must call
    // release_child before it waits for the child's end; the other order would leave both waiting.
    return run_child([&gate, offset, length] {
      open_record_file(dict::kComment, 0);
      const int h = slot_handle(record_slot(dict::kComment));
      lock_range(h, offset, length);
      gate.signal_parent();
      gate.wait_for_parent();
      unlock_range(h, offset, length);
      return true;
    });
  }

  // The message box handler is a plain function and can capture nothing, so the test that installs
  // it leaves its Gate here.
  static Gate* open_gate;
  // Retry, releasing the child at the first question.
  static int retry_and_release(ui::HWND owner, const char* text, const char* caption,
                               unsigned style) {
    answer_box(owner, text, caption, style);
    // The count is 1 at the first question only, so the child is released once, however many
    // questions follow. Until then it keeps the lock, which makes the first series of attempts
    // fail for certain.
    if (boxes().size() == 1) open_gate->release_child();
    return ui::IDRETRY;
  }
};

LockingTest::Gate* LockingTest::open_gate = nullptr;

// Each case starts from a new CONTROL file, runs one operation and then reads all three counters
// from the file, so a change to a counter the operation should leave alone shows as well.
TEST_F(LockingTest, CounterLimits) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, int32_t>> before;
    int16_t three_digit_before;
    int (*op)();
    int result;
    int32_t use_after;
    int32_t high_after;
    int16_t three_digit_after;
  };
  // A three-digit value of -1 puts no such counter in the file, and 0 is then expected after the
  // operation. Where no use counters are given, they too must read as 0 afterwards.
  const Case cases[] = {
      {"three-digit wraps after 999",
       {},
       999,
       [] { return next_three_digit_number(); },
       999,
       0,
       0,
       0},
      {"three-digit counts up", {}, 41, [] { return next_three_digit_number(); }, 41, 0, 0, 42},
      {"enter raises both", {{506, 3}, {510, 3}}, -1, [] { return enter_use(); }, 0, 4, 4, 0},
      {"enter keeps a higher mark",
       {{506, 3}, {510, 8}},
       -1,
       [] { return enter_use(); },
       0,
       4,
       8,
       0},
      {"enter stops at 9999",
       {{506, 9999}, {510, 9999}},
       -1,
       [] { return enter_use(); },
       0,
       9999,
       9999,
       0},
      {"enter refused while negative",
       {{506, -1}, {510, 7}},
       -1,
       [] { return enter_use(); },
       -1,
       -1,
       7,
       0},
      {"leave at 0 stays",
       {{506, 0}, {510, 2}},
       -1,
       [] {
         // The counter must stop at 0: one step further would make it -1, and a negative counter
         // makes enter_use refuse everyone.
         leave_use();
         return 0;
       },
       0,
       0,
       2,
       0},
      {"leave counts down",
       {{506, 2}, {510, 2}},
       -1,
       [] {
         // Only the use counter falls, from 2 to 1; the mark keeps the highest value reached.
         leave_use();
         return 0;
       },
       0,
       1,
       2,
       0},
      {"write only the mark",
       {{506, 6}, {510, 6}},
       -1,
       [] {
         // The mark is set as given, here down from 6 to 5 and below the use counter; only
         // enter_use holds to the rule that it never falls.
         write_use_counters(-1, 5);
         return 0;
       },
       0,
       6,
       5,
       0},
      {"write only the use counter",
       {{506, 6}, {510, 6}},
       -1,
       [] {
         write_use_counters(2, -1);
         return 0;
       },
       0,
       2,
       6,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closed before the file is replaced, so that the operation opens the new file and does not go
    // on with what was kept of the last case's.
    close_record_file(dict::kControl);
    make_control(c.before, c.three_digit_before);
    EXPECT_EQ(c.op(), c.result);
    EXPECT_EQ(counter(506), c.use_after);
    EXPECT_EQ(counter(510), c.high_after);
    EXPECT_EQ(three_digit(), c.three_digit_after);
  }
}

TEST_F(LockingTest, CountersBeyondTheEndOfAShortFileReadAsZero) {
  make_control({});
  ASSERT_EQ(file_bytes("control.dat").size(), 405u);
  // Start values that no counter here has, so that a 0 afterwards shows the call really stored
  // one.
  int32_t use = -5;
  int32_t high = -5;
  read_use_counters(&use, &high);
  EXPECT_EQ(use, 0);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(next_sequence_number(), 0);
  EXPECT_EQ(next_sequence_number(), 1);
  EXPECT_EQ(enter_use(), 0);
  read_use_counters(&use, &high);
  EXPECT_EQ(use, 1);
  EXPECT_EQ(high, 1);
  const std::vector<uint8_t> bytes = file_bytes("control.dat");
  // Two numbers were handed out, 0 and 1, so the stored counter names the next one, 2.
  EXPECT_EQ(get(bytes, 500), 2);
  // The first counter write went past the old end at 405; the gap up to 500 must hold zeros and no
  // stray bytes.
  for (size_t i = 405; i < 500; ++i) EXPECT_EQ(bytes[i], 0) << i;

  // Even a file of only a header.
  close_record_file(dict::kControl);
  write_file("control.dat", record_file_image(0, 1, 395, {}));
  EXPECT_EQ(next_three_digit_number(), 0);
  // The counter write made the file longer, but the record count comes from the header, whose next
  // record number is still 1.
  EXPECT_EQ(record_count(dict::kControl), 1);
}

TEST_F(LockingTest, GuardedUpdateWithEqualImagesTouchesNothing) {
  make_comments(1);
  // The update takes its record from the position table, not from an argument, so a test that has
  // read nothing must set it.
  proto::position_table.current_record[dict::kComment] = 1;
  const std::vector<uint8_t> image = live_record(dict::kComment, 1);
  Gate gate;
  // Record 1 lies at bytes 10 to 182. The child keeps them until after the update, so an update
  // that locked the record would run through its attempts and ask, and the check for boxes would
  // fail.
  const pid_t child = hold_lock(gate, 10, 173);  // the record's own range
  gate.wait_for_child();
  EXPECT_EQ(guarded_update(dict::kComment, image.data(), image.data()), 0);
  gate.release_child();
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(LockingTest, GuardedUpdateRefusesARecordAnotherProcessChanged) {
  make_comments(2);
  uint8_t old_image[kMaxRecordLength];
  ASSERT_EQ(read_record(dict::kComment, 2, old_image), 0);
  // read_record gives the display form, while guarded_update compares stored bytes, so the image
  // is converted back first.
  dict::convert_for_storage(dict::kComment, old_image);

  const pid_t child = run_child([] {
    std::vector<uint8_t> theirs = live_record(dict::kComment, 2);
    theirs[20] = 'T';
    proto::position_table.current_record[dict::kComment] = 2;
    return update_current_record(dict::kComment, theirs.data()) == 0;
  });
  // The child's change must be complete before the update compares; otherwise the old image might
  // still match.
  ASSERT_EQ(wait_child(child), 0);

  std::vector<uint8_t> mine(old_image, old_image + 173);
  mine[20] = 'M';
  EXPECT_EQ(guarded_update(dict::kComment, old_image, mine.data()), -1);
  EXPECT_EQ(common::last_error(), kErrRecordChanged);
  // Byte 20 of record 2 is at 10 + 173 + 20 = 203. It must still be the other process's, since a
  // refused update writes nothing.
  EXPECT_EQ(file_bytes("comment.dat").at(10 + 173 + 20), 'T');

  // With the image as it now stands the update goes through.
  uint8_t current[kMaxRecordLength];
  ASSERT_EQ(read_record(dict::kComment, 2, current), 0);
  dict::convert_for_storage(dict::kComment, current);
  EXPECT_EQ(guarded_update(dict::kComment, current, mine.data()), 0);
  EXPECT_EQ(file_bytes("comment.dat").at(10 + 173 + 20), 'M');
  EXPECT_TRUE(boxes().empty());
}

// Another process stands in a guarded update of record 2, between its
// comparison and its write, holding the record's range as the update does.
// A rewrite or a delete of the same record by this process waits for it and
// lands afterwards: what this process was told it did is what the file keeps
// (no acknowledged rewrite overwritten, no deleted record brought back).
TEST_F(LockingTest, RewriteAndDeleteWaitForAGuardedUpdateBetweenItsCompareAndWrite) {
  constexpr int kLength = 173;
  constexpr size_t kRecord2 = 10 + kLength;
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "rewrite");
    close_record_file(dict::kComment);
    make_comments(3);
    Gate gate;
    const pid_t child = run_child([&gate] {
      open_record_file(dict::kComment, 0);
      const int h = slot_handle(record_slot(dict::kComment));
      const int64_t offset = record_offset(2, kLength);
      lock_range(h, offset, kLength);
      uint8_t stored[kMaxRecordLength];
      // Makes sure record 2 is still the untouched live one, as a guarded update's comparison
      // would find it.
      if (read_raw_record(record_slot(dict::kComment), 2, stored) != 0 || stored[0] != 2)
        return false;
      gate.signal_parent();
      // Gives the parent time to reach the record's lock while the child still has its write to
      // do. Had the parent not waited, the child's write would land last and undo the parent's
      // change.
      wait_ticks(200);
      std::vector<uint8_t> theirs = live_record(dict::kComment, 2);
      theirs[20] = 'G';
      write_raw_record(record_slot(dict::kComment), 2, theirs.data());
      unlock_range(h, offset, kLength);
      return true;
    });
    gate.wait_for_child();
    proto::position_table.current_record[dict::kComment] = 2;
    if (remove) {
      EXPECT_EQ(delete_current_record(dict::kComment), 0);
    } else {
      std::vector<uint8_t> mine = live_record(dict::kComment, 2);
      mine[20] = 'R';
      EXPECT_EQ(update_current_record(dict::kComment, mine.data()), 0);
    }
    // The file is looked at only after the child has ended, so that its late write is in the bytes
    // that are checked.
    EXPECT_EQ(wait_child(child), 0);
    const std::vector<uint8_t> bytes = file_bytes("comment.dat");
    if (remove) {
      // A deleted record starts with four FF bytes, read as -1; the child's live image coming last
      // would show 2 in the first byte instead.
      EXPECT_EQ(get(bytes, kRecord2), -1);  // still deleted
      EXPECT_EQ(get(bytes, 0), 2);          // and the head of the free stack
    } else {
      EXPECT_EQ(bytes.at(kRecord2 + 20), 'R');
    }
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(LockingTest, GuardedUpdateWithoutCurrentRecordIsFatal) {
  make_comments(1);
  const std::vector<uint8_t> a = live_record(dict::kComment, 1);
  // Differs from the first image on purpose: equal images return 0 early, before the record number
  // is looked at.
  const std::vector<uint8_t> b = live_record(dict::kComment, 2);
  EXPECT_EQ(fatal_text([&] { guarded_update(dict::kComment, a.data(), b.data()); }),
            "Illegal record number 0 for update on file 6.");
}

TEST_F(LockingTest, HeaderLockHeldBrieflyIsWaitedForWithoutAQuestion) {
  make_comments(3);
  Gate gate;
  const pid_t child = run_child([&gate] {
    open_record_file(dict::kComment, 0);
    const int slot = record_slot(dict::kComment);
    lock_data_header(slot, data_header);
    gate.signal_parent();
    // Well inside one series of 51 attempts with waits of 0 to 99 ms, about 2.5 seconds on
    // average, so the parent gets the lock without asking.
    wait_ticks(300);
    // The file was made with next record 4, so a parent that read without waiting would return 4
    // and not 9.
    data_header.next_record = 9;
    write_data_header(slot, data_header);
    return true;
  });
  gate.wait_for_child();
  EXPECT_EQ(record_count(dict::kComment), 9);  // read after the holder let go
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(LockingTest, AWriterWaitingForABusyRangeShowsItsIntentOrWaitsWithoutOne) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "intent refused by the file system" : "intent taken");
    close_record_file(dict::kComment);
    make_comments(3);
    Gate gate;
    const pid_t child = run_child([&gate, refused] {
      open_record_file(dict::kComment, 0);
      const int slot = record_slot(dict::kComment);
      lock_data_header(slot, data_header);
      gate.signal_parent();
      // Time for the parent to meet the lock and take its intent before the child looks for it.
      wait_ticks(150);
      // The waiting writer's intent, as this system's readers look at it.
      const int seen = host::dos_lock_held(slot_handle(slot), 1ul << 43, 1);
      wait_ticks(150);
      data_header.next_record = 9;
      write_data_header(slot, data_header);
      // The child is the one that can see the parent's intent, so it passes its verdict on as its
      // exit result: held in the first round, not held when the intent was refused.
      return seen == (refused ? 0 : 1);
    });
    gate.wait_for_child();
    // Opened ahead of the reset, so that lock calls made while opening do not shift the count of
    // the armed fault.
    open_record_file(dict::kComment, 0);
    host::fault_reset();
    // Lock call 1 meets the child's lock; call 2 is the intent.
    if (refused) host::fault_arm(host::DosOp::lock, 2, host::DOSERR_INVALID_FUNCTION);
    EXPECT_EQ(record_count(dict::kComment), 9);
    host::fault_reset();
    EXPECT_EQ(wait_child(child), 0);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(LockingTest, LockHeldTooLongAsksAndCancelEndsTheProgram) {
  make_comments(1);
  Gate gate;
  const pid_t child = hold_lock(gate, 0, 10);
  gate.wait_for_child();
  open_record_file(dict::kComment, 0);
  answers().push_back(ui::IDCANCEL);
  const std::string text =
      fatal_text([] { lock_range(slot_handle(record_slot(dict::kComment)), 0, 10); }, -6);
  // Comes after the fatal exit, so the child held the range through the whole series and the
  // question was certain to be asked.
  gate.release_child();
  EXPECT_EQ(wait_child(child), 0);
  ASSERT_EQ(boxes().size(), 2u);  // the question, then the fatal exit's box
  EXPECT_EQ(boxes()[0].text.rfind(kInUse, 0), 0u) << boxes()[0].text;
  // The low four bits of the style choose the buttons; the icon and other flags are left out of
  // the comparison.
  EXPECT_EQ(boxes()[0].style & 0x0F, ui::MB_RETRYCANCEL);
  EXPECT_EQ(text, "Aborted Locking Error");
}

TEST_F(LockingTest, RetryStartsANewSeries) {
  make_comments(1);
  Gate gate;
  open_gate = &gate;
  const pid_t child = hold_lock(gate, 0, 10);
  gate.wait_for_child();
  open_record_file(dict::kComment, 0);
  ui::set_message_box_handler(&LockingTest::retry_and_release);
  const int h = slot_handle(record_slot(dict::kComment));
  EXPECT_EQ(lock_range(h, 0, 10), 0);
  unlock_range(h, 0, 10);
  EXPECT_EQ(wait_child(child), 0);
  // At least one question is certain, as the child lets go only then; how many more there are
  // depends on timing, so no exact number is asked for.
  EXPECT_GE(boxes().size(), 1u);
  // The Gate is local to this test, so the pointer must not outlive it.
  open_gate = nullptr;
}

TEST_F(LockingTest, LockingFailuresOtherThanAConflictAreFatal) {
  make_comments(1);
  open_record_file(dict::kComment, 0);
  const int h = slot_handle(record_slot(dict::kComment));
  EXPECT_EQ(fatal_text([] { lock_range(-1, 0, 10); }, -6), "Aborted Locking Error");
  EXPECT_EQ(fatal_text([] { unlock_range(-1, 0, 10); }, -6), "Aborted Locking Error");
  // An injected failure on a good handle takes another way out than the bad handle above: the text
  // then names the handle, the range and both error codes.
  host::fault_arm(host::DosOp::lock, 1, host::DOSERR_INVALID_FUNCTION);
  char expected[120];
  std::snprintf(expected, sizeof expected,
                "Lock err handle: %d offset: 0 len: 10 error: 22 doserror 1", h);
  EXPECT_EQ(fatal_text([h] { lock_range(h, 0, 10); }), expected);
}

TEST_F(LockingTest, ProbeReportsTheFailureOfOneAttempt) {
  make_comments(1);
  open_record_file(dict::kComment, 0);
  const int h = slot_handle(record_slot(dict::kComment));
  EXPECT_EQ(common::probe_lock(h), 0);
  host::fault_arm(host::DosOp::lock, 1, host::DOSERR_WRITE_PROTECT);
  // The probe hands the failure back as its result, where lock_range would end the program.
  EXPECT_EQ(common::probe_lock(h), host::DOSERR_WRITE_PROTECT);
  // The fault was armed for one call only, so the next probe succeeds, which also shows that the
  // failed one left nothing behind.
  EXPECT_EQ(common::probe_lock(h), 0);
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace store

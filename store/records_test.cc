// Record files: allocation and the free stack, reads by number, the files
// without keys, the open-file table and list, damaged files, error reports.
#include <algorithm>

#include "host/faults.h"
#include "store/locking.h"
#include "store/store_fixture.h"

namespace store {
namespace {

using Records = std::vector<std::vector<uint8_t>>;

// Drives the record store from both sides: a test plants a record file image on disk or lets the
// store create one, runs the record calls, then compares return codes, the error variable and the
// raw bytes left behind. Adds, reads and deletes meet in the position table, whose current record
// number tells which record an add got and which one a delete takes. An image has to be on disk
// before the store opens the file, and a test that swaps images closes the files first. The later
// tests fill the open-file list until something must make room, and end with the texts shown for
// store errors.
class RecordsTest : public StoreFixture {
 protected:
  // Adds a COMMENT record tagged `tag`; returns the record number it got.
  int32_t add_comment(uint8_t tag) {
    // The tag ends up in byte 0 of the record, which is how the tests recognise a record when they
    // read it back.
    std::vector<uint8_t> r = live_record(dict::kComment, tag);
    EXPECT_EQ(add_record(dict::kComment, r.data()), 0);
    // add_record returns only 0 or -1, so the number is taken from the position table, where the
    // new record has become current.
    return proto::position_table.current_record[dict::kComment];
  }
  void remove_comment(int32_t n) {
    // The delete works on the current record, so the number is planted here first; the delete
    // leaves it at 0.
    proto::position_table.current_record[dict::kComment] = n;
    EXPECT_EQ(delete_current_record(dict::kComment), 0);
  }
  // Writes header-only record files for files 0 .. count - 1.
  void make_empty_files(int count) {
    for (int f = 0; f < count; ++f) {
      // The length has to be the dictionary's, because opening a file with another record length
      // ends the program. Next record 1 with free head 0 means no record was ever allocated.
      write_file(record_file_name(f), record_file_image(0, 1, dict::record_length(f), {}));
    }
  }
};

TEST_F(RecordsTest, NewRecordFileHoldsOnlyItsHeader) {
  ASSERT_EQ(create_record_file(dict::kComment), 0);
  EXPECT_EQ(file_bytes("comment.dat"), record_file_image(0, 1, 173, {}));
  ASSERT_EQ(create_record_file(dict::kControl), 0);
  EXPECT_EQ(file_bytes("control.dat"), record_file_image(0, 1, 395, {}));
  EXPECT_TRUE(open_file_list()[0] != kOutsideFileCode);  // the creation's entry is gone

  // An existing file is emptied, with its index files.
  add_comment(1);
  // Record 1 is current before the file is created anew, so the 0 expected afterwards shows that
  // creation resets the position too.
  ASSERT_EQ(proto::position_table.current_record[dict::kComment], 1);
  ASSERT_EQ(create_record_file(dict::kComment), 0);
  EXPECT_EQ(file_bytes("comment.dat"), record_file_image(0, 1, 173, {}));
  EXPECT_EQ(proto::position_table.current_record[dict::kComment], 0);
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  EXPECT_EQ(file_bytes("applicat.dat"), record_file_image(0, 1, 505, {}));
  // The index files hold bytes even though the file has no records, so an empty index is not a
  // file of length 0.
  EXPECT_FALSE(file_bytes("applicat.x01").empty());
  EXPECT_FALSE(file_bytes("applicat.x02").empty());
}

TEST_F(RecordsTest, AllocationReusesTheMostRecentlyFreedRecord) {
  ASSERT_EQ(create_record_file(dict::kComment), 0);
  EXPECT_EQ(add_comment(1), 1);
  EXPECT_EQ(add_comment(2), 2);
  EXPECT_EQ(add_comment(3), 3);

  // Record 2 becomes the free head, so the next add gets 2 although the end of the file would
  // offer 4.
  remove_comment(2);
  EXPECT_EQ(add_comment(4), 2);

  remove_comment(1);
  remove_comment(3);
  // Record 1 was pushed first and record 3 on top of it, so the header names 3. The next record
  // number stays 4, since deleting never lowers it.
  std::vector<uint8_t> bytes = file_bytes("comment.dat");
  EXPECT_EQ(get(bytes, 0), 3);  // stack: 3, then 1
  EXPECT_EQ(get(bytes, 4), 4);
  // Record 3 starts at 10 + 2 * 173 = 356 and its link to the next free record follows the 4-byte
  // deletion mark, at 360.
  EXPECT_EQ(get(bytes, 10 + 2 * 173 + 4), 1);
  // The stack gives 3 and then 1; with it empty the third add takes 4 from the end, which leaves
  // free head 0 and next record 5.
  EXPECT_EQ(add_comment(5), 3);
  EXPECT_EQ(add_comment(6), 1);
  EXPECT_EQ(add_comment(7), 4);
  bytes = file_bytes("comment.dat");
  EXPECT_EQ(get(bytes, 0), 0);
  EXPECT_EQ(get(bytes, 4), 5);
}

TEST_F(RecordsTest, DeletedRecordHoldsMarkLinkAndZeros) {
  ASSERT_EQ(create_record_file(dict::kComment), 0);
  add_comment(1);
  add_comment(2);
  remove_comment(1);
  remove_comment(2);
  const std::vector<uint8_t> bytes = file_bytes("comment.dat");
  // Record 2 starts at 10 + 173 = 183 and is the last one, so the slice to the end of the file is
  // exactly that record. Its link is 1, the record deleted before it.
  const std::vector<uint8_t> second(bytes.begin() + 10 + 173, bytes.end());
  EXPECT_EQ(second, deleted_record(dict::kComment, 1));
  EXPECT_EQ(proto::position_table.current_record[dict::kComment], 0);
}

TEST_F(RecordsTest, ReadsByRecordNumber) {
  // Free head 2 and next record 4: records 1 and 3 are live, record 2 is the only free one and
  // ends the stack with link 0.
  write_file("comment.dat",
             record_file_image(2, 4, 173,
                               {live_record(dict::kComment, 1), deleted_record(dict::kComment, 0),
                                live_record(dict::kComment, 3)}));
  uint8_t r[kMaxRecordLength];
  struct Case {
    int32_t n;
    int rc;
    int error;
    int32_t current;
  };
  // Number 4 equals the header's next record number and is the first one beyond the end; 400 lies
  // far past it and gets the same answer. Each failed read also drops the current record number to
  // 0.
  for (const Case& c : {Case{1, 0, 0, 1}, Case{2, -1, kErrNotFound, 0}, Case{3, 0, 0, 3},
                        Case{4, -1, kErrEndOfFile, 0}, Case{400, -1, kErrEndOfFile, 0}}) {
    // Cleared for each case, so that a successful read is seen to leave the error variable alone
    // and no earlier failure shows through.
    common::set_last_error(0);
    EXPECT_EQ(read_record(dict::kComment, c.n, r), c.rc) << c.n;
    EXPECT_EQ(common::last_error(), c.error) << c.n;
    EXPECT_EQ(proto::position_table.current_record[dict::kComment], c.current) << c.n;
    if (c.rc == 0) {
      EXPECT_EQ(r[0], c.n);
    }
  }
  proto::position_table.current_record[dict::kComment] = 0;
  EXPECT_EQ(read_current_record(dict::kComment, r), -1);
  EXPECT_EQ(common::last_error(), kErrNoCurrent);
  proto::position_table.current_record[dict::kComment] = 3;
  EXPECT_EQ(read_current_record(dict::kComment, r), 0);
  EXPECT_EQ(r[0], 3);
}

TEST_F(RecordsTest, ReadNextWalksLiveRecordsInNumberOrder) {
  // The free stack runs 3, 2, end, so two deleted records stand side by side and one step has to
  // skip both to get from 1 to 4.
  write_file(
      "comment.dat",
      record_file_image(3, 5, 173,
                        {live_record(dict::kComment, 1), deleted_record(dict::kComment, 0),
                         deleted_record(dict::kComment, 2), live_record(dict::kComment, 4)}));
  uint8_t r[kMaxRecordLength];
  std::vector<int> seen;
  // Each step continues from the current record number, so the walk needs no other state; the
  // failing step at the end sets that number to 0.
  while (read_next_record(dict::kComment, r) == 0) {
    seen.push_back(r[0]);
    EXPECT_EQ(proto::position_table.current_record[dict::kComment], r[0]);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 4}));
  EXPECT_EQ(common::last_error(), kErrEndOfFile);
  EXPECT_EQ(proto::position_table.current_record[dict::kComment], 0);
  // From no current record the walk starts again at record 1.
  ASSERT_EQ(read_next_record(dict::kComment, r), 0);
  EXPECT_EQ(r[0], 1);
}

TEST_F(RecordsTest, OnlyOneControlRecordBesideTheCounters) {
  ASSERT_EQ(create_record_file(dict::kControl), 0);
  std::vector<uint8_t> r = live_record(dict::kControl, 7);
  ASSERT_EQ(add_record(dict::kControl, r.data()), 0);
  EXPECT_EQ(next_sequence_number(), 0);
  EXPECT_EQ(next_sequence_number(), 1);

  std::vector<uint8_t> second = live_record(dict::kControl, 8);
  EXPECT_EQ(add_record(dict::kControl, second.data()), -1);
  EXPECT_EQ(common::last_error(), kErrDuplicate);
  const std::vector<uint8_t> bytes = file_bytes("control.dat");
  // Record 1 fills bytes 10 to 404, so a record 2 would cover 405 to 799 and overwrite the counter
  // at 500. This is why the second add must be refused before it writes.
  EXPECT_EQ(get(bytes, 4), 2);    // no record 2
  EXPECT_EQ(get(bytes, 500), 2);  // the counter is intact
  EXPECT_EQ(record_count(dict::kControl), 2);

  // A deleted record 1 may be replaced.
  proto::position_table.current_record[dict::kControl] = 1;
  ASSERT_EQ(delete_current_record(dict::kControl), 0);
  std::vector<uint8_t> again = live_record(dict::kControl, 9);
  EXPECT_EQ(add_record(dict::kControl, again.data()), 0);
  // The replacement gets number 1 again, so it stays below the counters.
  EXPECT_EQ(proto::position_table.current_record[dict::kControl], 1);
}

TEST_F(RecordsTest, DamagedRecordFilesAreDataErrors) {
  const std::string short_transfer = "Data file error: a read or write was incomplete.";
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    int op;  // 0 open, 1 add, 2 read record 2
  };
  const std::vector<uint8_t> live1 = live_record(dict::kComment, 1);
  const std::vector<uint8_t> live2 = live_record(dict::kComment, 2);
  // Two records make 10 + 2 * 173 = 356 bytes; without the last 5, record 2 has 168 of its 173
  // bytes while the header still counts it.
  std::vector<uint8_t> cut = record_file_image(0, 3, 173, {live1, live2});
  cut.resize(cut.size() - 5);
  // The first three images already fail at the open. The free-stack images open normally and fail
  // only when an add follows the head or its link, and the cut file fails when its last record is
  // read.
  const Case cases[] = {
      {"shorter than its header", {0, 0, 0, 0, 1, 0}, 0},
      {"record length not the dictionary's", record_file_image(0, 1, 172, {}), 0},
      {"next record number below 1", record_file_image(0, 0, 173, {}), 0},
      {"free head names a live record", record_file_image(2, 3, 173, {live1, live2}), 1},
      {"free head beyond the next record", record_file_image(9, 3, 173, {live1, live2}), 1},
      {"free head negative", record_file_image(-4, 3, 173, {live1, live2}), 1},
      {"free link beyond the end",
       record_file_image(2, 3, 173, {live1, deleted_record(dict::kComment, 77)}), 1},
      {"free link loops on itself",
       record_file_image(2, 3, 173, {live1, deleted_record(dict::kComment, 2)}), 1},
      {"last record cut short", cut, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The files are closed before the image is replaced, so that the next call opens the file anew
    // and checks the new header.
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    write_file("comment.dat", c.image);
    boxes().clear();
    std::vector<uint8_t> r = live_record(dict::kComment, 9);
    const std::string text = fatal_text([&] {
      if (c.op == 0) open_record_file(dict::kComment, 0);
      if (c.op == 1) add_record(dict::kComment, r.data());
      if (c.op == 2) read_record(dict::kComment, 2, r.data());
    });
    EXPECT_EQ(text, short_transfer);
    // The adds must find the damage before their first write: with head 2 on a live record,
    // storing first would destroy that record.
    EXPECT_EQ(file_bytes("comment.dat"), c.image);  // nothing overwritten
  }
}

TEST_F(RecordsTest, FailingTransfersAreFatal) {
  struct Case {
    const char* what;
    void (*arm)();
    bool add;  // else read record 1
    const char* text;
  };
  // A null text stands for the platform's own message for error 31, the code the fault is armed
  // with; the other two cases give a store text instead.
  const Case cases[] = {
      {"record write cut short", [] { host::fault_arm_short_write(1, 3); }, true,
       "Data file error: a read or write was incomplete."},
      {"record cannot be positioned", [] { host::fault_arm(host::DosOp::seek, 2, 31); }, false,
       "Data file error: cannot position in a record file."},
      {"record read fails", [] { host::fault_arm(host::DosOp::read, 2, 31); }, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    write_file("comment.dat", record_file_image(0, 2, 173, {live_record(dict::kComment, 1)}));
    // Opened before the fault is armed, so that the fault strikes the add or the read and not the
    // work of opening.
    ASSERT_EQ(open_record_file(dict::kComment, 0), 0);
    boxes().clear();
    std::vector<uint8_t> r = live_record(dict::kComment, 2);
    c.arm();
    const std::string text = fatal_text([&] {
      if (c.add) add_record(dict::kComment, r.data());
      if (!c.add) read_record(dict::kComment, 1, r.data());
    });
    // Disarmed before the next round closes the files and writes a fresh image, which must not run
    // into a fault that is still pending.
    host::fault_reset();
    EXPECT_EQ(text, c.text != nullptr ? c.text : host::dos_error_text(31));
  }
}

TEST_F(RecordsTest, FreeListLoopThroughTwoRecordsNeverOverwritesALiveRecord) {
  // The links run 2, 3, 2. The first add takes 2 and moves the head to 3, the second takes 3 and
  // moves it back to 2, which is live by then, so the third add has to stop.
  write_file("comment.dat",
             record_file_image(2, 4, 173,
                               {live_record(dict::kComment, 1), deleted_record(dict::kComment, 3),
                                deleted_record(dict::kComment, 2)}));
  EXPECT_EQ(add_comment(20), 2);
  EXPECT_EQ(add_comment(30), 3);
  std::vector<uint8_t> r = live_record(dict::kComment, 40);
  // The text is not compared; what counts is that the records written by the first two adds
  // survive, tag 20 in record 2 and tag 30 in record 3.
  fatal_text([&] { add_record(dict::kComment, r.data()); });
  uint8_t back[kMaxRecordLength];
  for (int32_t n : {2, 3}) {
    ASSERT_EQ(read_record(dict::kComment, n, back), 0);
    EXPECT_EQ(back[0], n * 10);
  }
}

TEST_F(RecordsTest, FreeingChecksTheNumber) {
  ASSERT_EQ(create_record_file(dict::kComment), 0);
  add_comment(1);
  ASSERT_EQ(open_record_file(dict::kComment, 0), 0);
  const int slot = record_slot(dict::kComment);
  // free_record expects the header locked and already read into data_header, so the lock comes
  // first and stays until write_data_header.
  lock_data_header(slot, data_header);
  // With one record the next record number is 2, so record 2 was never allocated and may not enter
  // the stack.
  EXPECT_EQ(free_record(slot, 2), -1);
  EXPECT_EQ(common::last_error(), kErrEndOfFile);
  EXPECT_EQ(free_record(slot, 1), 0);
  EXPECT_EQ(free_record(slot, 1), -1);  // already free: the stack must not loop
  EXPECT_EQ(common::last_error(), kErrNotFound);
  // This writes the header and gives the lock back, so the file's bytes are read only afterwards;
  // the head is then 1, from the one call that succeeded.
  write_data_header(slot, data_header);
  EXPECT_EQ(get(file_bytes("comment.dat"), 0), 1);
}

TEST_F(RecordsTest, FifteenthStoreFileClosesTheLeastRecentlyUsed) {
  make_empty_files(15);
  // Fourteen files fill the list, with the most recently used in front.
  for (int f = 0; f < 14; ++f) ASSERT_EQ(open_record_file(f, 0), 0);
  ASSERT_EQ(open_record_file(0, 0), 0);  // file 0 used again: file 1 is now the oldest
  // Kept to show that file 0 stayed open throughout; a file closed and opened again could also
  // have a slot.
  const int handle_of_0 = slot_handle(record_slot(0));
  ASSERT_EQ(open_record_file(14, 0), 0);
  EXPECT_EQ(record_slot(1), kNoSlot);
  EXPECT_EQ(slot_handle(record_slot(0)), handle_of_0);
  const auto list = open_file_list();
  EXPECT_EQ(list[0], record_file_code(14));
  EXPECT_EQ(list[1], record_file_code(0));
  EXPECT_EQ(std::count(list.begin(), list.end(), record_file_code(1)), 0);
  // The closed file opens again on demand.
  uint8_t r[kMaxRecordLength];
  // File 1 holds only a header, so the end-of-file error proves that the read opened it again and
  // got as far as the header.
  EXPECT_EQ(read_record(1, 1, r), -1);
  EXPECT_EQ(common::last_error(), kErrEndOfFile);
  EXPECT_NE(record_slot(1), kNoSlot);
}

TEST_F(RecordsTest, OutsideFilesAreNeverClosedToMakeRoom) {
  make_empty_files(2);
  write_file("a.txt", {'a'});
  std::vector<int> outside;
  // Thirteen outside files leave a single one of the 14 entries for store files, so the second
  // store file can only replace the first.
  for (int i = 0; i < 13; ++i) {
    outside.push_back(open_outside_file("D:\\A.TXT", common::kAccessRead, 0));
    ASSERT_GE(outside.back(), 0);
  }
  ASSERT_EQ(open_record_file(0, 0), 0);
  ASSERT_EQ(open_record_file(1, 0), 0);  // the list is full: file 0 makes room
  EXPECT_EQ(record_slot(0), kNoSlot);
  char c = 0;
  // The oldest outside handle still reads, although it was used less recently than the store file
  // that was closed.
  EXPECT_EQ(common::read_far_at(outside.front(), &c, 1, 0), 1);
  EXPECT_EQ(c, 'a');

  ASSERT_GE(outside.size(), 1u);
  outside.push_back(open_outside_file("D:\\A.TXT", common::kAccessRead, 0));  // replaces file 1
  EXPECT_EQ(record_slot(1), kNoSlot);
  // All 14 entries now belong to outside files, so there is no store file left to close and the
  // open is fatal.
  EXPECT_EQ(fatal_text([&] { open_record_file(0, 0); }), "Too many open files.");
  for (int h : outside) close_outside_file(h);
  // The refused open must not leave an entry behind either, so the list is empty once the outside
  // files are closed.
  for (int16_t entry : open_file_list()) EXPECT_EQ(entry, kEmptyEntry);
}

TEST_F(RecordsTest, NoHandleToSpareMakesTheListFull) {
  make_empty_files(9);
  for (int f = 0; f < 8; ++f) ASSERT_EQ(open_record_file(f, 0), 0);
  // Done in a child process, so that the used-up handles vanish with it and the test program keeps
  // its own.
  const pid_t pid = run_child([&] {
    for (int f = 0; f < 8; ++f) open_record_file(f, 0);
    // Take every handle the process may have.
    const int any = slot_handle(record_slot(0));
    while (host::dos_dup(any) >= 0) {
    }
    // The list has room for six more files but the process has no handle left, so the least
    // recently used store file, 0, is closed to free one.
    open_record_file(8, 0);
    const auto list = open_file_list();
    // File 8 is in front, the seven remaining store files fill entries 1 to 7, and entries 8 to 13
    // are marked as outside files, so the list counts as full from then on.
    return record_slot(0) == kNoSlot && record_slot(8) != kNoSlot &&
           list[0] == record_file_code(8) && list[8] == kOutsideFileCode &&
           list[13] == kOutsideFileCode;
  });
  EXPECT_EQ(wait_child(pid), 0);
}

TEST_F(RecordsTest, ForgettingDropsOneEntry) {
  make_empty_files(3);
  for (int f = 0; f < 3; ++f) ASSERT_EQ(open_record_file(f, 0), 0);
  // The result is the number of entries dropped: 1 the first time, 0 when the code is no longer
  // listed. The entries behind it move up, so 2, 1, 0 becomes 2, 0.
  EXPECT_EQ(forget_open_file(record_file_code(1)), 1);
  EXPECT_EQ(forget_open_file(record_file_code(1)), 0);
  const auto list = open_file_list();
  EXPECT_EQ(list[0], record_file_code(2));
  EXPECT_EQ(list[1], record_file_code(0));
  EXPECT_EQ(list[2], kEmptyEntry);
  // Closing still works for a file whose list entry is already gone, and frees its slot.
  close_record_file(1);
  EXPECT_EQ(record_slot(1), kNoSlot);
  // Touching a listed file moves its code to the front, which makes it the last candidate for
  // closing.
  EXPECT_EQ(touch_open_file(record_file_code(0)), 0);
  EXPECT_EQ(open_file_list()[0], record_file_code(0));
}

TEST_F(RecordsTest, MissingRecordFileIsFatalWithThePlatformText) {
  EXPECT_EQ(fatal_text([&] { open_record_file(dict::kComment, 0); }),
            host::dos_error_text(host::DOSERR_FILE_NOT_FOUND));
}

TEST_F(RecordsTest, HeaderOfAFileNotOpenIsADataError) {
  // kNoSlot has no handle to lock, so the call ends with its own text and not with one of the
  // store error texts.
  EXPECT_EQ(fatal_text([&] { lock_data_header(kNoSlot, data_header); }, -7), "Data Error");
}

TEST_F(RecordsTest, ErrorReports) {
  struct Case {
    int code;
    bool fatal;
    const char* text;
  };
  // The first four codes are ordinary outcomes: the box is shown and the call returns. The others
  // show their box and then unwind with code -22. The last row is a code without a text of its
  // own, which falls back to the incomplete-transfer text.
  const Case cases[] = {
      {kErrNotFound, false, "Record not found."},
      {kErrEndOfFile, false, "End of file reached."},
      {kErrBeginning, false, "Beginning of file reached."},
      {kErrDuplicate, false, "A record with this key already exists."},
      {kErrNoCurrent, true, "There is no current record."},
      {kErrShortTransfer, true, "Data file error: a read or write was incomplete."},
      {kErrRecordChanged, true, "The record was changed by another user."},
      {kErrPositionFailed, true, "Data file error: cannot position in a record file."},
      {-7, true, "Data file error: a read or write was incomplete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    boxes().clear();
    common::set_last_error(c.code);
    bool unwound = false;
    try {
      report_store_error();
    } catch (const common::FatalUnwind& u) {
      unwound = true;
      EXPECT_EQ(u.code, -22);
    }
    EXPECT_EQ(unwound, c.fatal);
    // One box in either case: a fatal report must not show a second one while it unwinds.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, c.text);
  }
  // The index error names the damaged file, and it takes that name from error_file_number, which
  // therefore has to be set before the failure is reported.
  error_file_number = dict::kWorkstation;
  EXPECT_EQ(fatal_text([] { fail_store(kErrIndexBusy); }),
            "An index file is damaged and must be rebuilt: WORKSTAT");
  error_file_number = 0;
  // A platform error code passed to fail_store gets the platform's text, not a store text.
  EXPECT_EQ(fatal_text([] { fail_store(host::DOSERR_ACCESS_DENIED); }),
            host::dos_error_text(host::DOSERR_ACCESS_DENIED));
}

}  // namespace
}  // namespace store

// The record operations that use the indexes: stepping in key order, finds,
// adds with their key-1 refusal, updates and deletes with their index
// maintenance, the PROFILES key-2 rule, and the PROFILES exception of the
// guarded update; the index checker over the files they leave.
#include <algorithm>
#include <cstdio>
#include <string>

#include "dict/convert.h"
#include "dict/keys.h"
#include "store/index.h"
#include "store/index_check.h"
#include "store/locking.h"
#include "store/store_fixture.h"

namespace store {
namespace {

using Record = std::vector<uint8_t>;

class RecordsIndexTest : public StoreFixture {
 protected:
  // An APPLICAT record in stored form: identifier (key 1) and title (key 2).
  static Record applicat(const char* id, const char* title) {
    Record r(static_cast<size_t>(dict::record_length(dict::kApplicat)), 0);
    dict::set_field_text(r.data(), 87, id);
    dict::set_field_text(r.data(), 88, title);
    dict::convert_for_storage(dict::kApplicat, r.data());
    return r;
  }
  // A PROFILES record in stored form: number (key 1) and field 40 (key 2).
  static Record profile(int32_t number, int32_t field40) {
    Record r(static_cast<size_t>(dict::record_length(dict::kProfiles)), 0);
    dict::set_field_integer(r.data(), 1, number);
    dict::set_field_integer(r.data(), 40, field40);
    dict::set_field_text(r.data(), 9, "SUBJECT");
    dict::convert_for_storage(dict::kProfiles, r.data());
    return r;
  }
  int32_t add(int file, Record r) {
    if (add_record(file, r.data()) != 0) return -common::last_error();
    return proto::position_table.current_record[file];
  }
  // The key-1 identifiers met by stepping through key k from first (or last).
  std::vector<std::string> ids_by_key(int key, bool backward = false) {
    std::vector<std::string> out;
    uint8_t r[kMaxRecordLength];
    int step = backward ? kStepLast : kStepFirst;
    while (step_by_key(step, dict::kApplicat, key, r) == 0 && out.size() < 100) {
      out.emplace_back(dict::field_text(r, 87));
      step = backward ? kStepPrevious : kStepNext;
    }
    EXPECT_EQ(common::last_error(), backward ? kErrBeginning : kErrEndOfFile);
    return out;
  }
  std::vector<uint8_t> key_of(int file, int key, const Record& stored) {
    Record displayed = stored;
    dict::convert_for_display(file, displayed.data());
    std::vector<uint8_t> k(25, 0);
    dict::build_key(file, key, k.data(), displayed.data());
    return k;
  }
  // The checker's findings on every index of the file.
  std::vector<IndexFinding> check(int file) {
    std::vector<IndexFinding> found;
    for (int k = 1; k <= dict::key_count(file); ++k)
      check_index_file(file, k, collect_findings(found));
    return found;
  }
};

TEST_F(RecordsIndexTest, SteppingFindingAndRefusingDuplicates) {
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  uint8_t r[kMaxRecordLength];
  EXPECT_EQ(step_by_key(kStepFirst, dict::kApplicat, 1, r), -1);
  EXPECT_EQ(common::last_error(), kErrEndOfFile);
  EXPECT_EQ(step_by_key(kStepLast, dict::kApplicat, 1, r), -1);
  EXPECT_EQ(common::last_error(), kErrBeginning);

  EXPECT_EQ(add(dict::kApplicat, applicat("DELTA", "WORD")), 1);
  EXPECT_EQ(add(dict::kApplicat, applicat("ALPHA", "EXCEL")), 2);
  EXPECT_EQ(add(dict::kApplicat, applicat("CHARLIE", "WORD")), 3);
  EXPECT_EQ(add(dict::kApplicat, applicat("BRAVO", "EXCEL")), 4);
  const std::vector<std::string> order{"ALPHA", "BRAVO", "CHARLIE", "DELTA"};
  EXPECT_EQ(ids_by_key(1), order);
  EXPECT_EQ(ids_by_key(1, true), std::vector<std::string>(order.rbegin(), order.rend()));
  std::vector<std::string> by_title = ids_by_key(2);
  ASSERT_EQ(by_title.size(), 4u);
  std::sort(by_title.begin(), by_title.begin() + 2);
  std::sort(by_title.begin() + 2, by_title.end());
  EXPECT_EQ(by_title, (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA"}));

  // Finds: exact, and the next greater record left current.
  const auto charlie = key_of(dict::kApplicat, 1, applicat("CHARLIE", ""));
  EXPECT_EQ(find_record(dict::kApplicat, 1, charlie.data(), r), 0);
  EXPECT_EQ(dict::field_text(r, 87), "CHARLIE");
  const auto bzz = key_of(dict::kApplicat, 1, applicat("BZZ", ""));
  EXPECT_EQ(find_record(dict::kApplicat, 1, bzz.data(), r), -1);
  EXPECT_EQ(common::last_error(), kErrNotFound);
  EXPECT_EQ(proto::position_table.current_record[dict::kApplicat], 3);
  EXPECT_EQ(read_current_record(dict::kApplicat, r), 0);
  EXPECT_EQ(dict::field_text(r, 87), "CHARLIE");
  const auto alpha = key_of(dict::kApplicat, 1, applicat("ALPHA", ""));
  EXPECT_EQ(position_on_key(dict::kApplicat, 1, alpha.data()), 0);
  EXPECT_EQ(proto::position_table.current_record[dict::kApplicat], 2);

  // A duplicate key 1: -105; a number taken from the end stays allocated as
  // a deleted record and is reused by the next add.
  EXPECT_EQ(add(dict::kApplicat, applicat("BRAVO", "OTHER")), -kErrDuplicate);
  EXPECT_EQ(add(dict::kApplicat, applicat("ECHO", "WORD")), 5);
  // A number taken from the free list goes back to its head.
  proto::position_table.current_record[dict::kApplicat] = 2;
  ASSERT_EQ(delete_current_record(dict::kApplicat), 0);
  EXPECT_EQ(add(dict::kApplicat, applicat("DELTA", "X")), -kErrDuplicate);
  EXPECT_EQ(add(dict::kApplicat, applicat("FOXTROT", "X")), 2);
  EXPECT_EQ(ids_by_key(1),
            (std::vector<std::string>{"BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT"}));
  EXPECT_TRUE(check(dict::kApplicat).empty());
}

TEST_F(RecordsIndexTest, UpdatesAndDeletesKeepTheIndexes) {
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  for (const char* id : {"A1", "A2", "A3", "A4", "A5"}) add(dict::kApplicat, applicat(id, "T"));
  // Key 2 changes, key 1 stays.
  proto::position_table.current_record[dict::kApplicat] = 3;
  Record changed = applicat("A3", "NEW");
  ASSERT_EQ(update_current_record(dict::kApplicat, changed.data()), 0);
  std::vector<std::string> by_title = ids_by_key(2);
  EXPECT_EQ(by_title.front(), "A3");  // "NEW" before "T"
  // Key 1 taken by another record: refused, nothing written.
  proto::position_table.current_record[dict::kApplicat] = 3;
  const std::vector<uint8_t> before = file_bytes("applicat.dat");
  Record clash = applicat("A1", "CLASH");
  EXPECT_EQ(update_current_record(dict::kApplicat, clash.data()), -1);
  EXPECT_EQ(common::last_error(), kErrDuplicate);
  EXPECT_EQ(file_bytes("applicat.dat"), before);
  EXPECT_TRUE(check(dict::kApplicat).empty());
  // Key 1 changes to a free value.
  proto::position_table.current_record[dict::kApplicat] = 3;
  Record renamed = applicat("Z9", "NEW");
  ASSERT_EQ(update_current_record(dict::kApplicat, renamed.data()), 0);
  EXPECT_EQ(ids_by_key(1), (std::vector<std::string>{"A1", "A2", "A4", "A5", "Z9"}));
  // Deletes take both entries away.
  for (int32_t n : {1, 3}) {
    proto::position_table.current_record[dict::kApplicat] = n;
    ASSERT_EQ(delete_current_record(dict::kApplicat), 0);
  }
  EXPECT_EQ(ids_by_key(1), (std::vector<std::string>{"A2", "A4", "A5"}));
  EXPECT_EQ(ids_by_key(2).size(), 3u);
  EXPECT_TRUE(check(dict::kApplicat).empty());

  // A record deleted behind the indexes' back is named by the checker.
  uint8_t gone[kMaxRecordLength] = {};
  put_i32(gone, -1);
  ASSERT_EQ(write_raw_record(record_slot(dict::kApplicat), 4, gone), 0);
  const std::vector<IndexFinding> found = check(dict::kApplicat);
  EXPECT_EQ(std::count_if(
                found.begin(), found.end(),
                [](const IndexFinding& f) { return f.fault == IndexFault::kEntryWithoutRecord; }),
            2);
}

TEST_F(RecordsIndexTest, ProfilesKeyTwoOnlyForFieldFortySet) {
  ASSERT_EQ(create_record_file(dict::kProfiles), 0);
  uint8_t r[kMaxRecordLength];
  EXPECT_EQ(add(dict::kProfiles, profile(100, 0)), 1);
  EXPECT_EQ(step_by_key(kStepFirst, dict::kProfiles, 2, r), -1);  // no key-2 entry
  EXPECT_EQ(add(dict::kProfiles, profile(101, 7)), 2);
  ASSERT_EQ(step_by_key(kStepFirst, dict::kProfiles, 2, r), 0);
  EXPECT_EQ(dict::field_integer(r, 1), 101);
  EXPECT_EQ(step_by_key(kStepNext, dict::kProfiles, 2, r), -1);
  // 0 -> set: the entry appears; set -> 0: it goes.
  proto::position_table.current_record[dict::kProfiles] = 1;
  Record set = profile(100, 3);
  ASSERT_EQ(update_current_record(dict::kProfiles, set.data()), 0);
  proto::position_table.current_record[dict::kProfiles] = 2;
  Record cleared = profile(101, 0);
  ASSERT_EQ(update_current_record(dict::kProfiles, cleared.data()), 0);
  ASSERT_EQ(step_by_key(kStepFirst, dict::kProfiles, 2, r), 0);
  EXPECT_EQ(dict::field_integer(r, 1), 100);
  EXPECT_EQ(step_by_key(kStepNext, dict::kProfiles, 2, r), -1);
  EXPECT_TRUE(check(dict::kProfiles).empty());
  // Deleting a record without a key-2 entry.
  proto::position_table.current_record[dict::kProfiles] = 2;
  ASSERT_EQ(delete_current_record(dict::kProfiles), 0);
  EXPECT_TRUE(check(dict::kProfiles).empty());
}

// A rewrite whose new key 1 belongs to another record is refused before any
// index changes: every file keeps every byte, and the key positions stay.
// 156 ascending USERS fill a leaf of 154 entries, the separator U154 and a
// leaf of one, so a delete and re-insert would reshape the tree.
TEST_F(RecordsIndexTest, RefusedKeyChangeChangesNoByteOfAnyFile) {
  ASSERT_EQ(create_record_file(dict::kUsers), 0);
  auto user = [](int number, const char* name) {
    Record r(static_cast<size_t>(dict::record_length(dict::kUsers)), 0);
    char id[8];
    std::snprintf(id, sizeof id, "U%03d", number);
    dict::set_field_text(r.data(), 55, id);
    dict::set_field_text(r.data(), 56, name != nullptr ? name : id);
    dict::convert_for_storage(dict::kUsers, r.data());
    return r;
  };
  for (int i = 0; i < 156; ++i) ASSERT_EQ(add(dict::kUsers, user(i, nullptr)), i + 1);
  const std::vector<std::string> files{"users.dat", "users.x01", "users.x02"};
  auto contents = [&] {
    std::vector<std::vector<uint8_t>> all;
    for (const std::string& f : files) all.push_back(file_bytes(f));
    return all;
  };
  struct Case {
    const char* what;
    int32_t record;  // rewritten
    int new_number;  // its new key 1, held by another record
    const char* new_name;
  };
  const Case cases[] = {
      {"onto a leaf entry", 156, 0, "U155"},
      {"onto the separator", 156, 154, "U155"},
      {"from the first leaf onto the last", 1, 155, "U000"},
      {"key 2 changing too", 156, 3, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t r[kMaxRecordLength];
    ASSERT_EQ(step_by_key(kStepFirst, dict::kUsers, 2, r), 0);
    const proto::KeyPosition key2 = proto::key_position(dict::kUsers, 2);
    const proto::KeyPosition key1 = proto::key_position(dict::kUsers, 1);
    const auto before = contents();
    proto::position_table.current_record[dict::kUsers] = c.record;
    Record clash = user(c.new_number, c.new_name);
    EXPECT_EQ(update_current_record(dict::kUsers, clash.data()), -1);
    EXPECT_EQ(common::last_error(), kErrDuplicate);
    const auto after = contents();
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(after[i] == before[i]) << files[i];
    EXPECT_EQ(proto::key_position(dict::kUsers, 1).node, key1.node);
    EXPECT_EQ(proto::key_position(dict::kUsers, 2).stamp, key2.stamp);
    ASSERT_EQ(step_by_key(kStepNext, dict::kUsers, 2, r), 0);
    EXPECT_EQ(dict::field_text(r, 55), "U001");
  }
  // A free value still goes through, in the usual order of index changes.
  proto::position_table.current_record[dict::kUsers] = 156;
  Record moved = user(999, "U155");
  ASSERT_EQ(update_current_record(dict::kUsers, moved.data()), 0);
  EXPECT_TRUE(check(dict::kUsers).empty());
}

// Another process changes a PROFILES record between our read and our guarded
// update: a change of fields 36 and 37 only is no conflict, anything else is.
TEST_F(RecordsIndexTest, GuardedUpdateOfProfilesToleratesFields36And37) {
  ASSERT_EQ(create_record_file(dict::kProfiles), 0);
  ASSERT_EQ(add(dict::kProfiles, profile(500, 1)), 1);
  uint8_t old_image[kMaxRecordLength];
  ASSERT_EQ(read_record(dict::kProfiles, 1, old_image), 0);
  dict::convert_for_storage(dict::kProfiles, old_image);

  struct Change {
    int field;
    int64_t value;
  };
  auto other_process_sets = [&](std::vector<Change> changes) {
    const pid_t child = run_child([changes] {
      uint8_t theirs[kMaxRecordLength];
      if (read_record(dict::kProfiles, 1, theirs) != 0) return false;
      for (const Change& c : changes) dict::set_field_integer(theirs, c.field, c.value);
      dict::convert_for_storage(dict::kProfiles, theirs);
      return update_current_record(dict::kProfiles, theirs) == 0;
    });
    ASSERT_EQ(wait_child(child), 0);
  };

  other_process_sets({{36, 123456}, {37, 42}});
  uint8_t mine[kMaxRecordLength];
  std::memcpy(mine, old_image, kMaxRecordLength);
  dict::convert_for_display(dict::kProfiles, mine);
  dict::set_field_text(mine, 9, "MINE");
  dict::convert_for_storage(dict::kProfiles, mine);
  proto::position_table.current_record[dict::kProfiles] = 1;
  ASSERT_EQ(guarded_update(dict::kProfiles, old_image, mine), 0);
  uint8_t stored[kMaxRecordLength];
  ASSERT_EQ(read_record(dict::kProfiles, 1, stored), 0);
  EXPECT_EQ(dict::field_text(stored, 9), "MINE");
  EXPECT_EQ(dict::field_integer(stored, 36), 123456);
  EXPECT_EQ(dict::field_integer(stored, 37), 42);

  // Now any other change of theirs is a conflict, and their record stays.
  dict::convert_for_storage(dict::kProfiles, stored);
  std::memcpy(old_image, stored, kMaxRecordLength);
  for (const Change& theirs : {Change{38, 9}, Change{40, 77}}) {
    SCOPED_TRACE(theirs.field);
    other_process_sets({theirs, {36, 1}});
    std::memcpy(mine, old_image, kMaxRecordLength);
    dict::convert_for_display(dict::kProfiles, mine);
    dict::set_field_text(mine, 9, "AGAIN");
    dict::convert_for_storage(dict::kProfiles, mine);
    proto::position_table.current_record[dict::kProfiles] = 1;
    EXPECT_EQ(guarded_update(dict::kProfiles, old_image, mine), -1);
    EXPECT_EQ(common::last_error(), kErrRecordChanged);
    ASSERT_EQ(read_record(dict::kProfiles, 1, stored), 0);
    EXPECT_EQ(dict::field_text(stored, 9), "MINE");
    EXPECT_EQ(dict::field_integer(stored, theirs.field), theirs.value);
    dict::convert_for_storage(dict::kProfiles, stored);
    std::memcpy(old_image, stored, kMaxRecordLength);
  }
  EXPECT_TRUE(check(dict::kProfiles).empty());
}

}  // namespace
}  // namespace store

// The context record and the workstation record.
#include "common/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/chars.h"
#include "common/test_support.h"

namespace common {
namespace {

// Checks the field table of the context record, the copying of fields by number, the fatal exit
// for unknown numbers and the building of the workstation record. The context is one block for the
// whole process, so ContextTest makes it once from a known record and its tests share it; what one
// test writes stays there for the next. The workstation tests need no context: they change the
// current directory on a temporary drive and look at the bytes of the record built from it.
TEST(ContextLayoutTest, FieldsTileTheRecord) {
  size_t next = 0;
  std::set<int> numbers;
  for (const ContextField& f : kContextFields) {
    EXPECT_EQ(f.offset, next) << f.number;
    next += f.width;
    // insert reports false in second when the number is already in the set, so a repeated field
    // number fails here.
    EXPECT_TRUE(numbers.insert(f.number).second) << f.number;
  }
  EXPECT_EQ(next, kContextSize);
  // The range goes one past each end. Of the numbers 1 to 48, six are unused, which leaves the 42
  // entries of the table.
  for (int n = 0; n <= 49; ++n) {
    bool absent = n < 1 || n > 48 || n == 10 || n == 12 || n == 13 || n == 15 || n == 16 || n == 34;
    EXPECT_EQ(context_field(n) == nullptr, absent) << n;
  }
  EXPECT_EQ(context_field(44)->offset, 485);
  EXPECT_EQ(context_field(33)->width, 2295);
}

// One process-wide context, made once for the whole suite.
class ContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uint8_t initial[kContextSize] = {};
    std::memcpy(initial + 0, "DV", 2);
    initial[9] = 'N';
    // Offset 1743 is field 32, a 16-bit count whose low byte comes first. Field 33 starts at 1745
    // and its entries are 9 bytes apart, so the second one goes to 1754.
    initial[1743] = 2;
    std::memcpy(initial + 1745, "G1", 2);
    std::memcpy(initial + 1754, "G2", 2);
    block_ = init_context(initial);
  }
  FatalBoxRecorder boxes_;
  // Static because the suite's setup is static and each test gets a fixture object of its own. It
  // keeps the first address for the comparison in SecondInitKeepsTheFirstContent.
  static void* block_;
};
void* ContextTest::block_ = nullptr;

TEST_F(ContextTest, FieldsReadBackTheInitialRecord) {
  char user[9];
  get_context_field(1, user);
  EXPECT_EQ(std::memcmp(user, "DV\0\0\0\0\0\0\0", 9), 0);
  uint8_t count[2];
  get_context_field(32, count);
  EXPECT_EQ(count[0] | count[1] << 8, 2);
  char groups[2295];
  get_context_field(33, groups);
  // Compares 18 bytes, two entries of 9, with memcmp, since a string comparison would stop at the
  // zero after G1.
  EXPECT_EQ(std::memcmp(groups, "G1\0\0\0\0\0\0\0G2\0\0\0\0\0\0\0", 18), 0);
  EXPECT_TRUE(is_all_zero(groups + 18, sizeof groups - 18));
}

TEST_F(ContextTest, SecondInitKeepsTheFirstContent) {
  uint8_t other[kContextSize];
  std::memset(other, 'X', sizeof other);
  EXPECT_EQ(init_context(other), block_);
  char user[9];
  get_context_field(1, user);
  EXPECT_STREQ(user, "DV");
}

TEST_F(ContextTest, SetCopiesExactlyTheWidth) {
  // Field 8 (68 bytes) lies between fields 7 and 36.
  char before7[64], before36[68];
  get_context_field(7, before7);
  get_context_field(36, before36);
  // Both buffers are longer than the 68 bytes of the field. A copy that is too wide would
  // therefore show up, either as a P at the start of field 36 or as a nonzero back[68].
  char path[80];
  std::memset(path, 'P', sizeof path);
  set_context_field(8, path);
  char back[80];
  std::memset(back, 0, sizeof back);
  get_context_field(8, back);
  EXPECT_EQ(std::memcmp(back, path, 68), 0);
  EXPECT_EQ(back[68], 0);
  char after7[64], after36[68];
  get_context_field(7, after7);
  get_context_field(36, after36);
  EXPECT_EQ(std::memcmp(before7, after7, 64), 0);
  EXPECT_EQ(std::memcmp(before36, after36, 68), 0);
}

TEST_F(ContextTest, UnknownFieldsEndTheProgram) {
  char buffer[kContextSize];
  for (int n : {34, 0, 10, 12, 13, 15, 16, 49, -1}) {
    // Clearing the recorded text first makes sure that the 516 found below comes from this call
    // and not from the number before.
    FatalBoxRecorder::last().clear();
    EXPECT_EQ(fatal_code([&] { get_context_field(n, buffer); }), 516) << n;
    EXPECT_NE(FatalBoxRecorder::last().find("516"), std::string::npos) << FatalBoxRecorder::last();
    EXPECT_EQ(fatal_code([&] { set_context_field(n, buffer); }), 516) << n;
  }
}

using WorkstationTest = TempDriveTest;

TEST_F(WorkstationTest, RecordOfThisWorkstation) {
  char name[9];
  std::memset(name, '#', sizeof name);
  get_workstation_name(name);
  // The name and its terminator take 8 bytes; the ninth must still hold the filler.
  EXPECT_EQ(std::memcmp(name, "(MSWIN)\0#", 9), 0);

  make_dirs("work");
  cd("C:\\WORK");
  // The extra byte shows whether anything is written past the 264 bytes, and the filler shows that
  // the zeros checked below were really written.
  uint8_t record[kWorkstationRecordSize + 1];
  std::memset(record, '#', sizeof record);
  make_workstation_record(record, "(MSWIN)");
  EXPECT_STREQ(reinterpret_cast<char*>(record), "(MSWIN)");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 57), "C:\\WORK\\");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 128), "C:\\WORK\\");
  EXPECT_TRUE(is_all_zero(record + 8, 57 - 8));
  // The path has 8 characters and a terminator, so the zeros must begin 9 bytes into the field;
  // the check runs on through the gap up to field 143.
  EXPECT_TRUE(is_all_zero(record + 57 + 9, 128 - 57 - 9));
  EXPECT_TRUE(is_all_zero(record + 128 + 9, kWorkstationRecordSize - 128 - 9));
  EXPECT_EQ(record[kWorkstationRecordSize], '#');

  // The name must match exactly: another case, a missing bracket or a trailing blank gives the
  // zero record, without even the name.
  for (const char* other : {"(mswin)", "(MSWIN", "(MSWIN) ", "", "PC01"}) {
    std::memset(record, '#', sizeof record);
    make_workstation_record(record, other);
    EXPECT_TRUE(is_all_zero(record, kWorkstationRecordSize)) << other;
  }
}

TEST_F(WorkstationTest, DirectoryTooLongForTheFieldsLeavesThemEmpty) {
  // A field holds 66 characters and the terminator.  "C:\", 31, "\", 31:
  // with the final backslash 67 characters, one too many.
  std::string part(31, 'L');
  make_dirs(part + "/" + part);
  cd(("C:\\" + part + "\\" + part).c_str());
  uint8_t record[kWorkstationRecordSize];
  make_workstation_record(record, "(MSWIN)");
  EXPECT_STREQ(reinterpret_cast<char*>(record), "(MSWIN)");
  // Only the directories are dropped; the name stays, so the zeros are checked from byte 8 on.
  EXPECT_TRUE(is_all_zero(record + 8, kWorkstationRecordSize - 8));

  // One character less fits.
  std::string shorter = part.substr(1);
  make_dirs(part + "/" + shorter);
  cd(("C:\\" + part + "\\" + shorter).c_str());
  make_workstation_record(record, "(MSWIN)");
  std::string expected = "C:\\" + part + "\\" + shorter + "\\";
  // The count is 3 for the drive and root, 31, 1 for the separator, 30, and 1 for the final
  // backslash, which gives 66.
  EXPECT_EQ(expected.size(), 66u);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 57), expected.c_str());
  EXPECT_STREQ(reinterpret_cast<char*>(record + 128), expected.c_str());
}

}  // namespace
}  // namespace common

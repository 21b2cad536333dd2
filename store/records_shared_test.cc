// Record reads while another process adds to the same record file: the
// reader's handle learns of records added behind it, and numbers beyond the
// header's next-record number stay beyond the end of the file.
#include <cstring>
#include <vector>

#include "store/store_fixture.h"

namespace store {
namespace {

class RecordsSharedTest : public StoreFixture {
 protected:
  static bool add_comment(uint8_t tag) {
    std::vector<uint8_t> r = live_record(dict::kComment, tag);
    return add_record(dict::kComment, r.data()) == 0;
  }
};

TEST_F(RecordsSharedTest, RecordsAddedByAnotherProcessAreReadAndTheEndStaysTheEnd) {
  ASSERT_EQ(create_record_file(dict::kComment), 0);
  ASSERT_TRUE(add_comment(1));
  uint8_t back[kMaxRecordLength];
  ASSERT_EQ(read_record(dict::kComment, 1, back), 0);
  EXPECT_EQ(read_record(dict::kComment, 2, back), -1);
  EXPECT_EQ(common::last_error(), kErrEndOfFile);

  // Another process adds records 2 and 3 while this one keeps its handle.
  ASSERT_EQ(wait_child(run_child([] { return add_comment(2) && add_comment(3); })), 0);
  ASSERT_EQ(read_record(dict::kComment, 3, back), 0);
  EXPECT_EQ(back[0], 3);
  ASSERT_EQ(read_record(dict::kComment, 2, back), 0);
  EXPECT_EQ(back[0], 2);

  // A record written behind the header's end (an add cut off before its
  // header was written) is beyond the end of the file, however often asked.
  std::vector<uint8_t> image = file_bytes("comment.dat");
  const std::vector<uint8_t> stray = live_record(dict::kComment, 4);
  image.insert(image.end(), stray.begin(), stray.end());
  write_file("comment.dat", image);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(read_record(dict::kComment, 4, back), -1);
    EXPECT_EQ(common::last_error(), kErrEndOfFile);
  }
  ASSERT_EQ(read_record(dict::kComment, 3, back), 0);
}

}  // namespace
}  // namespace store

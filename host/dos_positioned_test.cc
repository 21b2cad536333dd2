// Tests of the positioned transfers dos_read_at and dos_write_at: they move
// the bytes a seek and a transfer would, leave the handle's position alone,
// and fail the way the fault layer and a bad offset ask.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "host/dos.h"
#include "host/faults.h"

namespace host {
namespace {

class PositionedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dos_positioned_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(dos_map_drive('Q', root_.c_str()), 0);
    handle_ = dos_sopen("Q:\\F.DAT", DOS_O_RDWR | DOS_O_CREAT | DOS_O_BINARY, DOS_SH_DENYNO);
    ASSERT_GE(handle_, 0);
    ASSERT_EQ(dos_write(handle_, "0123456789", 10), 10);
    fault_reset();
  }
  void TearDown() override {
    fault_reset();
    dos_close(handle_);
    dos_map_drive('Q', nullptr);
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  std::string root_;
  int handle_ = -1;
};

TEST_F(PositionedTest, TransfersAtTheOffsetAndKeepThePosition) {
  ASSERT_EQ(dos_seek(handle_, 2, 0), 2);
  EXPECT_EQ(dos_write_at(handle_, "ab", 2, 7), 2);
  char buf[16] = {};
  EXPECT_EQ(dos_read_at(handle_, buf, 4, 6), 4);
  EXPECT_EQ(std::string(buf, 4), "6ab9");
  EXPECT_EQ(dos_seek(handle_, 0, 1), 2) << "the handle's position did not move";

  // Reads end at the end of the file; a write beyond it extends the file.
  EXPECT_EQ(dos_read_at(handle_, buf, 8, 8), 2);
  EXPECT_EQ(dos_read_at(handle_, buf, 8, 10), 0);
  EXPECT_EQ(dos_write_at(handle_, "z", 1, 12), 1);
  EXPECT_EQ(dos_file_length(handle_), 13);

  // Both count as one seek and one transfer for the fault layer.
  fault_reset();
  dos_read_at(handle_, buf, 1, 0);
  dos_write_at(handle_, "x", 1, 0);
  EXPECT_EQ(fault_calls(DosOp::seek), 2);
  EXPECT_EQ(fault_calls(DosOp::read), 1);
  EXPECT_EQ(fault_calls(DosOp::write), 1);
}

TEST_F(PositionedTest, PositioningAndTransferFailuresAreTold) {
  char buf[4] = {};
  EXPECT_EQ(dos_read_at(handle_, buf, 1, -1), -2);
  EXPECT_EQ(dos_write_at(handle_, "x", 1, -1), -2);
  EXPECT_EQ(dos_read_at(999, buf, 1, 0), -2);

  fault_arm(DosOp::seek, 1, DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(dos_read_at(handle_, buf, 1, 0), -2);
  EXPECT_EQ(dos_last_error(), DOSERR_GENERAL_FAILURE);
  fault_arm(DosOp::read, 1, DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(dos_read_at(handle_, buf, 1, 0), -1);
  fault_arm(DosOp::write, 1, DOSERR_DISK_FULL);
  EXPECT_EQ(dos_write_at(handle_, "x", 1, 0), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_DISK_FULL);

  // A short write stores what it may and reports the full disk.
  fault_arm_short_write(1, 1);
  EXPECT_EQ(dos_write_at(handle_, "yz", 2, 0), 1);
  EXPECT_EQ(dos_last_error(), DOSERR_DISK_FULL);
  EXPECT_EQ(dos_read_at(handle_, buf, 2, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "y1");

  // A read-only handle refuses the write.
  const int ro = dos_sopen("Q:\\F.DAT", DOS_O_RDONLY | DOS_O_BINARY, DOS_SH_DENYNO);
  ASSERT_GE(ro, 0);
  EXPECT_EQ(dos_write_at(ro, "x", 1, 0), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  dos_close(ro);
}

TEST_F(PositionedTest, TextHandlesTranslateAsTheirReadsDo) {
  ASSERT_EQ(dos_write_at(handle_, "a\r\nb", 4, 0), 4);
  const int text = dos_sopen("Q:\\F.DAT", DOS_O_RDONLY | DOS_O_TEXT, DOS_SH_DENYNO);
  ASSERT_GE(text, 0);
  char buf[8] = {};
  EXPECT_EQ(dos_read_at(text, buf, 4, 0), 3);
  EXPECT_EQ(std::string(buf, 3), "a\nb");
  dos_close(text);
}

}  // namespace
}  // namespace host

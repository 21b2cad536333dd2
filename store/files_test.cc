// The open wrapper and the raw transfers.
#include "store/files.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/faults.h"
#include "store/store_fixture.h"

namespace store {
namespace {

// Exercises the open call and the raw transfers on real files, plus the open-file list entry of an
// outside file. A test puts bytes on disk through the fixture or lets the open create the file,
// opens it by its D: path, and checks results, error codes and bytes. Handles are plain numbers
// with no owner, so a test closes the ones it opens itself.
class FilesTest : public StoreFixture {};

TEST_F(FilesTest, SharingModes) {
  write_file("f.txt", {'1', '2'});
  const int exclusive = common::open_shared("D:\\F.TXT", common::kAccessRead, 1);
  ASSERT_GE(exclusive, 0);
  // The exclusive handle must still be open here, since it is what makes this second open fail.
  EXPECT_EQ(common::open_shared("D:\\F.TXT", common::kAccessRead, 0), -1);
  EXPECT_EQ(common::last_error(), host::DOSERR_SHARING_VIOLATION);
  host::dos_close(exclusive);

  const int a = common::open_shared("D:\\F.TXT", common::kAccessReadWrite, 0);  // 0: read-write
  const int b = common::open_shared("D:\\F.TXT", common::kAccessRead, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(common::write_from_far(a, "ab", 2), 2);
  char got[4];
  EXPECT_EQ(common::read_far_at(b, got, 4, 0), 2);
  // Only two of the four bytes exist, so the last two must come back as zeros; the explicit length
  // keeps them in the comparison.
  EXPECT_EQ(std::string(got, 4), std::string("ab\0\0", 4));
  host::dos_close(a);
  host::dos_close(b);
}

TEST_F(FilesTest, AppendPositionsAtTheEnd) {
  write_file("log.txt", {'a'});
  // No seek precedes the write: with one byte in the file, "b" must land at offset 1.
  const int h = common::open_shared("D:\\LOG.TXT", common::kAccessWrite | common::kAccessAppend, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(common::write_from_far(h, "b", 1), 1);
  host::dos_close(h);
  EXPECT_EQ(file_bytes("log.txt"), (std::vector<uint8_t>{'a', 'b'}));
}

TEST_F(FilesTest, NamesAreGivenToThePlatformInTheDosCodePage) {
  char name[] = "D:\\\xE9t\xE9.txt";  // Windows characters
  const int h = common::open_shared(name, common::kAccessCreate | host::DOS_O_RDWR, 0);
  ASSERT_GE(h, 0);
  host::dos_close(h);
  EXPECT_STREQ(name, "D:\\\xE9t\xE9.txt");  // the caller's text is left alone
  struct stat st {};
  // Byte E9 is é in the Windows set and C3 A9 in UTF-8, the form the name has on the host disk.
  EXPECT_EQ(stat((host_ + "/\xC3\xA9t\xC3\xA9.txt").c_str(), &st), 0);
}

TEST_F(FilesTest, FileSystemWithoutLocksIsOpenedWithoutSharing) {
  // The probe fails as on a file system without locks; the file that the
  // first open created must still be opened.
  host::fault_arm(host::DosOp::lock, 1, host::DOSERR_INVALID_FUNCTION);
  const int h = common::open_shared(
      "D:\\NEW.DAT", common::kAccessCreate | common::kAccessMustNotExist | host::DOS_O_RDWR, 0);
  EXPECT_GE(h, 0);
  if (h >= 0) host::dos_close(h);
  // The same request now fails, which proves that the first call created the file and that
  // must-not-exist still holds.
  EXPECT_EQ(
      common::open_shared(
          "D:\\NEW.DAT", common::kAccessCreate | common::kAccessMustNotExist | host::DOS_O_RDWR, 0),
      -1);
  EXPECT_EQ(common::last_error(), host::DOSERR_FILE_EXISTS);
}

TEST_F(FilesTest, FailedOutsideOpenLeavesNoEntry) {
  // The entry is listed before the open is tried, so the failure path has to remove it and still
  // keep the open's error code.
  EXPECT_EQ(open_outside_file("D:\\MISSING.TXT", common::kAccessRead, 0), -1);
  EXPECT_EQ(common::last_error(), host::DOSERR_FILE_NOT_FOUND);
  const auto list = open_file_list();
  EXPECT_EQ(std::count(list.begin(), list.end(), kOutsideFileCode), 0);
}

TEST_F(FilesTest, ReadsZeroWhatTheyDoNotFill) {
  write_file("f.txt", {'x', 'y', 'z'});
  const int h = common::open_shared("D:\\F.TXT", common::kAccessRead, 0);
  ASSERT_GE(h, 0);
  uint8_t buffer[6];
  struct Case {
    long offset;
    long result;
    const char* bytes;
  };
  // With 3 bytes in the file, offset 2 leaves 1 to read, offset 9 gives 0 without an error, and
  // offset -1 fails but still clears the buffer.
  for (const Case& c : {Case{0, 3, "xyz\0\0\0"}, Case{2, 1, "z\0\0\0\0\0"},
                        Case{9, 0, "\0\0\0\0\0\0"}, Case{-1, -1, "\0\0\0\0\0\0"}}) {
    SCOPED_TRACE(c.offset);
    std::memset(buffer, 'q', sizeof buffer);
    EXPECT_EQ(common::read_far_at(h, buffer, 6, c.offset), c.result);
    EXPECT_EQ(std::memcmp(buffer, c.bytes, 6), 0);
  }
  // Rewinding puts data ahead of the handle, so the 0 below comes from the injected fault and not
  // from end of file.
  host::dos_seek(h, 0, 0);
  host::fault_arm(host::DosOp::read, 1, host::DOSERR_GENERAL_FAILURE);
  std::memset(buffer, 'q', sizeof buffer);
  EXPECT_EQ(common::read_into_far(h, buffer, 6), 0);
  EXPECT_EQ(std::count(buffer, buffer + 6, 0), 6);
  host::dos_close(h);
}

}  // namespace
}  // namespace store

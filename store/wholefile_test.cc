// Whole-file operations: names that must stay inside the data directory,
// reads, writes with directory creation, delete, rename, and the creation of
// missing directories.
#include "store/wholefile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include "store/store_fixture.h"

namespace store {
namespace {

// The tests drive the whole-file operations through the fixture's D: drive and then look at the
// same files on the host side, so a wrong answer and a wrong effect on disk are caught separately.
// The helpers use stat and the open-file list rather than the operations under test. Host paths
// are relative to host_ and use forward slashes and lower case, while store names use backslashes
// and may be in either case.
class WholeFileTest : public StoreFixture {
 protected:
  bool host_exists(const std::string& relative) const {
    struct stat st {};
    return stat((host_ + "/" + relative).c_str(), &st) == 0;
  }
  bool host_is_dir(const std::string& relative) const {
    struct stat st {};
    return stat((host_ + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // An operation that returns early without closing its handle leaves an entry with this code in
  // the list, so tests call this after failures as well as successes.
  static bool no_outside_entries() {
    const auto list = open_file_list();
    return std::count(list.begin(), list.end(), kOutsideFileCode) == 0;
  }
};

TEST_F(WholeFileTest, NamesThatLeaveTheDataDirectoryAreRefused) {
  // The file has to exist so that the renames below can fail only because of the other name, not
  // for want of a source.
  write_file("inside.txt", {'i'});
  // A file beside the data directory that a request must never reach.
  ASSERT_EQ(host::dos_map_drive('E', "/tmp"), 0);
  const char* refused[] = {
      "..\\outside.txt",
      "sub\\..\\..\\x",
      "\\inside.txt",
      "D:inside.txt",
      "E:\\x",
      ".\\inside.txt",
      "sub\\.\\x",
      "sub\\\\x",
      "sub\\",
      "",
      "a b.txt",
      "a;b",
      "a/b",
      "a|b",
      "\x01x",
      "abcdefghij\\abcdefghij\\abcde",  // 25 characters
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    char buffer[8];
    // Non-zero filler makes the clearing visible: read_whole_file zeroes the destination before it
    // judges the name, so even a refused name leaves eight zeros.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(read_whole_file(name, buffer, sizeof buffer), -1);
    EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, 0), 8);
    EXPECT_EQ(read_file_range(name, buffer, 4, 0), -1);
    EXPECT_EQ(write_whole_file(name, "x", 1, 1), -1);
    EXPECT_EQ(delete_named_file(name), -1);
    EXPECT_EQ(rename_named_file("inside.txt", name), -1);
    EXPECT_EQ(rename_named_file(name, "inside2.txt"), -1);
  }
  EXPECT_EQ(file_bytes("inside.txt"), std::vector<uint8_t>{'i'});
  EXPECT_TRUE(no_outside_entries());
  host::dos_map_drive('E', nullptr);

  // An argument without a terminator within its 25 bytes.
  char unterminated[25];
  // The length scan stops after 25 bytes, and a length of 25 exceeds the limit of 24, so the name
  // is refused without reading past the array.
  std::memset(unterminated, 'a', sizeof unterminated);
  EXPECT_EQ(delete_named_file(unterminated), -1);
}

TEST_F(WholeFileTest, APathLongerThan79CharactersIsRefusedNotCut) {
  // A data directory of 57 characters leaves 22 for the name.
  const std::string sub = "abcdefgh\\abcdefgh\\abcdefgh\\abcdefgh\\abcdefgh\\abcdefgh";
  std::string host_sub = sub;
  std::replace(host_sub.begin(), host_sub.end(), '\\', '/');
  ASSERT_EQ(create_missing_directories(("D:\\" + sub).c_str()), 0);
  char directory[68] = {};
  // The closing backslash is needed because server_file_path joins directory and name without
  // adding one. The length is 3 for the drive, 53 for the six levels and 1 for the backslash, 57
  // in all.
  std::snprintf(directory, sizeof directory, "D:\\%s\\", sub.c_str());
  ASSERT_EQ(std::strlen(directory), 57u);
  common::set_context_field(8, directory);

  const char* fits = "abcdefgh\\abcdefgh\\a.bc";          // 79 characters in all
  const char* cut_to_fits = "abcdefgh\\abcdefgh\\a.bcd";  // 80: the cut would name `fits`
  EXPECT_EQ(write_whole_file(fits, "ok", 2, 1), 2);
  EXPECT_EQ(file_bytes(host_sub + "/abcdefgh/abcdefgh/a.bc"), (std::vector<uint8_t>{'o', 'k'}));
  // Had the path been cut to 79 characters, this would delete the file just written and answer 0.
  EXPECT_EQ(delete_named_file(cut_to_fits), -1);
  EXPECT_EQ(write_whole_file(cut_to_fits, "no", 2, 1), -1);
  EXPECT_EQ(rename_named_file(fits, cut_to_fits), -1);
  EXPECT_EQ(file_bytes(host_sub + "/abcdefgh/abcdefgh/a.bc"), (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(WholeFileTest, Reads) {
  write_file("empty.txt", {});
  write_file("ten.txt", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  uint8_t buffer[16];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(read_whole_file("empty.txt", buffer, 16), 0);
  EXPECT_EQ(std::count(buffer, buffer + 16, 0), 16);

  // The upper-case name reaches ten.txt, and the count of 4 limits the read although ten bytes are
  // there.
  EXPECT_EQ(read_whole_file("TEN.TXT", buffer, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
  EXPECT_EQ(read_whole_file("ten.txt", buffer, 16), 10);
  EXPECT_EQ(buffer[10], 0);

  std::memset(buffer, 'z', sizeof buffer);
  // Only bytes 8 and 9 remain from offset 8, so two are read and the other two stay zero.
  EXPECT_EQ(read_file_range("ten.txt", buffer, 4, 8), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("89\0\0", 4));
  std::memset(buffer, 'z', sizeof buffer);
  // Positioning beyond the end succeeds and the read finds nothing, which gives 0; a negative
  // offset is a failure and gives -1.
  EXPECT_EQ(read_file_range("ten.txt", buffer, 4, 50), 0);
  EXPECT_EQ(std::count(buffer, buffer + 4, 0), 4);
  EXPECT_EQ(read_file_range("ten.txt", buffer, 4, -1), -1);
  EXPECT_EQ(read_whole_file("missing.txt", buffer, 4), -1);
  EXPECT_TRUE(no_outside_entries());
}

TEST_F(WholeFileTest, WritesCreateMissingSubdirectoriesAndAppend) {
  // The first open fails because both levels are missing; they are made and the open is tried once
  // more.
  EXPECT_EQ(write_whole_file("new\\deeper\\f.txt", "abc", 3, 1), 3);
  EXPECT_EQ(file_bytes("new/deeper/f.txt"), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(write_whole_file("new\\deeper\\f.txt", "xy", 2, 1), 2);
  EXPECT_EQ(file_bytes("new/deeper/f.txt"), (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(write_whole_file("new\\deeper\\f.txt", "z", 1, 0), 1);
  EXPECT_EQ(file_bytes("new/deeper/f.txt"), (std::vector<uint8_t>{'x', 'y', 'z'}));
  // Mode 2 appends like mode 0, and appending also creates a file that does not exist.
  EXPECT_EQ(write_whole_file("log.txt", "1", 1, 2), 1);
  EXPECT_EQ(write_whole_file("other\\log.txt", "1", 1, 2), 1);
  EXPECT_EQ(file_bytes("log.txt"), std::vector<uint8_t>{'1'});
  EXPECT_TRUE(host_exists("other/log.txt"));
  EXPECT_TRUE(no_outside_entries());
}

TEST_F(WholeFileTest, AShortWriteIsAFailure) {
  // The size limit and the ignored signal apply to the whole process, so they are set in a child
  // and cannot disturb later tests.
  const pid_t child = run_child([] {
    // By default this signal ends the process; ignored, it lets the write come back short, with 5
    // of 10 bytes.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{5, 5};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    const bool refused = write_whole_file("big.txt", "0123456789", 10, 1) == -1;
    const auto list = open_file_list();
    return refused && std::count(list.begin(), list.end(), kOutsideFileCode) == 0;
  });
  EXPECT_EQ(wait_child(child), 0);
  // The failed write is not undone: the bytes that fitted stay in the file.
  EXPECT_EQ(file_bytes("big.txt").size(), 5u);
}

TEST_F(WholeFileTest, DeleteAndRename) {
  write_file("a.txt", {'a'});
  EXPECT_EQ(delete_named_file("missing.txt"), 0);
  // A missing directory on the way counts as already deleted, just as a missing file does.
  EXPECT_EQ(delete_named_file("nodir\\missing.txt"), 0);
  EXPECT_EQ(rename_named_file("a.txt", "b.txt"), 0);
  EXPECT_FALSE(host_exists("a.txt"));
  EXPECT_EQ(file_bytes("b.txt"), std::vector<uint8_t>{'a'});
  EXPECT_EQ(rename_named_file("a.txt", "c.txt"), -1);
  EXPECT_EQ(delete_named_file("B.TXT"), 0);
  EXPECT_FALSE(host_exists("b.txt"));
  ASSERT_EQ(mkdir((host_ + "/dir").c_str(), 0755), 0);
  // The directory exists, so the failed unlink is not taken for a missing path and is reported.
  EXPECT_EQ(delete_named_file("dir"), -1);
}

TEST_F(WholeFileTest, CreateMissingDirectories) {
  write_file("plain", {'p'});
  struct Case {
    const char* path;
    int result;
    const char* made;  // host directory that must exist afterwards, or null
  };
  const Case cases[] = {
      {"D:\\", 0, ""},
      {"D:\\ONE", 0, "one"},
      {"D:\\ONE\\", 0, "one"},
      {"D:\\A\\B\\C\\", 0, "a/b/c"},
      {"D:\\A\\B\\D", 0, "a/b/d"},
      {"D:\\PLAIN", 1, nullptr},
      {"D:\\PLAIN\\SUB", 1, nullptr},
      {"Q:\\UNMAPPED\\X", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(create_missing_directories(c.path), c.result);
    if (c.made != nullptr) {
      EXPECT_TRUE(host_is_dir(c.made));
    }
  }
}

}  // namespace
}  // namespace store

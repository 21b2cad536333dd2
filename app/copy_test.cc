// copy_file, copy_matching_files and the viewer profile update.
#include "app/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/app_fixture.h"
#include "host/faults.h"

namespace app {
namespace {

class CopyTest : public AppFixture {
 protected:
  static std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 2048) & 0xFF);
    return s;
  }
  struct stat stat_of(const std::string& rel) const {
    struct stat st {};
    stat(host(rel).c_str(), &st);
    return st;
  }
  void set_mtime(const std::string& rel, time_t sec, long nsec) const {
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    utimensat(AT_FDCWD, host(rel).c_str(), times, 0);
  }
};

TEST_F(CopyTest, CopiesEverySizeAroundTheBlockAndKeepsTheStamp) {
  for (size_t size : {size_t{0}, size_t{1}, kCopyBlockSize - 1, kCopyBlockSize, kCopyBlockSize + 1,
                      3 * kCopyBlockSize + 17}) {
    SCOPED_TRACE(size);
    write("src.bin", pattern(size));
    set_mtime("src.bin", 812345678, 123456789);
    ASSERT_EQ(copy_file("T:\\SRC.BIN", "T:\\DST.BIN", 1), 0);
    EXPECT_EQ(read("dst.bin"), pattern(size));
    EXPECT_EQ(stat_of("dst.bin").st_mtim.tv_sec, 812345678);
    EXPECT_EQ(stat_of("dst.bin").st_mtim.tv_nsec, 123456789);
  }
  // Without keep time the copy has its own stamp.
  ASSERT_EQ(copy_file("T:\\SRC.BIN", "T:\\NEW.BIN", 0), 0);
  EXPECT_NE(stat_of("new.bin").st_mtim.tv_sec, 812345678);
}

TEST_F(CopyTest, ReadOnlySourceGivesReadOnlyCopyAndASecondCopyOverwritesIt) {
  write("ro.exe", "first");
  chmod(host("ro.exe").c_str(), 0444);
  ASSERT_EQ(copy_file("T:\\RO.EXE", "T:\\COPY.EXE", 1), 0);
  EXPECT_EQ(stat_of("copy.exe").st_mode & 0200, 0u);
  // The source changes; copying again replaces the read-only copy.
  chmod(host("ro.exe").c_str(), 0644);
  write("ro.exe", "second and longer");
  chmod(host("ro.exe").c_str(), 0444);
  ASSERT_EQ(copy_file("T:\\RO.EXE", "T:\\COPY.EXE", 1), 0);
  EXPECT_EQ(read("copy.exe"), "second and longer");
  EXPECT_EQ(stat_of("copy.exe").st_mode & 0200, 0u);
  // A writable source makes the copy writable again.
  chmod(host("ro.exe").c_str(), 0644);
  ASSERT_EQ(copy_file("T:\\RO.EXE", "T:\\COPY.EXE", 1), 0);
  EXPECT_NE(stat_of("copy.exe").st_mode & 0200, 0u);
}

TEST_F(CopyTest, FailuresGiveTheDosErrorAndLeaveTheSourceAlone) {
  write("src.bin", pattern(5000));
  EXPECT_EQ(copy_file("T:\\MISSING.BIN", "T:\\DST.BIN", 1), host::DOSERR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(host("dst.bin")));
  EXPECT_EQ(copy_file("T:\\SRC.BIN", "T:\\NODIR\\DST.BIN", 1), host::DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(copy_file("T:\\SRC.BIN", "R:\\DST.BIN", 1), host::DOSERR_INVALID_DRIVE);
  // Copying a file onto itself must not truncate it.
  chmod(host("src.bin").c_str(), 0444);
  EXPECT_EQ(copy_file("T:\\SRC.BIN", "T:\\SRC.BIN", 1), 0);
  EXPECT_EQ(read("src.bin"), pattern(5000));
  EXPECT_EQ(stat_of("src.bin").st_mode & 0200, 0u);
  chmod(host("src.bin").c_str(), 0644);

  host::fault_reset();
  host::fault_arm(host::DosOp::write, 2, host::DOSERR_DISK_FULL);
  EXPECT_EQ(copy_file("T:\\SRC.BIN", "T:\\DST.BIN", 1), host::DOSERR_DISK_FULL);
  host::fault_reset();
  host::fault_arm(host::DosOp::read, 1, host::DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(copy_file("T:\\SRC.BIN", "T:\\DST2.BIN", 1), host::DOSERR_GENERAL_FAILURE);
  // A write that takes fewer bytes than were read.
  host::fault_reset();
  host::fault_arm_short_write(2, 100);
  EXPECT_EQ(copy_file("T:\\SRC.BIN", "T:\\DST3.BIN", 1), -1);
  host::fault_reset();
}

// What a target directory may already hold under the name of a copy: each
// is replaced by a plain file of its own, and nothing it leads to changes.
TEST_F(CopyTest, TargetsThatAreLinksOrHardLinksAreReplacedNeverWrittenThrough) {
  std::filesystem::create_directories(host("port"));
  std::filesystem::create_directories(host("elsewhere"));
  write("src.bin", pattern(5000));
  struct Case {
    const char* what;
    void (*make)(const std::string& target, const std::string& victim);
  } cases[] = {
      {"a link to a file elsewhere",
       [](const std::string& t, const std::string& v) { symlink(v.c_str(), t.c_str()); }},
      {"a hard link to a file elsewhere",
       [](const std::string& t, const std::string& v) { link(v.c_str(), t.c_str()); }},
      {"a link to a directory",
       [](const std::string& t, const std::string& v) {
         symlink(std::filesystem::path(v).parent_path().c_str(), t.c_str());
       }},
      {"a link that leads nowhere",
       [](const std::string& t, const std::string&) { symlink("/nonexistent/x", t.c_str()); }},
      {"a read-only file",
       [](const std::string& t, const std::string&) {
         std::ofstream(t) << "old";
         chmod(t.c_str(), 0444);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("elsewhere/victim.bin", "the victim's bytes");
    std::filesystem::remove(host("port/dst.bin"));
    c.make(host("port/dst.bin"), host("elsewhere/victim.bin"));
    ASSERT_EQ(copy_file("T:\\SRC.BIN", "T:\\PORT\\DST.BIN", 1), 0);
    EXPECT_EQ(read("elsewhere/victim.bin"), "the victim's bytes");
    struct stat st {};
    ASSERT_EQ(lstat(host("port/dst.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read("port/dst.bin"), pattern(5000));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("port")), {}), 1);
  }
}

TEST_F(CopyTest, AFailedCopyLeavesTheOldTargetWholeAndNoTemporaryFile) {
  write("src.bin", pattern(5000));
  struct Case {
    host::DosOp op;
    long nth;
  } cases[] = {{host::DosOp::write, 2}, {host::DosOp::read, 3}, {host::DosOp::close, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    write("dst.bin", "the old copy");
    host::fault_reset();
    host::fault_arm(c.op, c.nth, host::DOSERR_DISK_FULL);
    EXPECT_EQ(copy_file("T:\\SRC.BIN", "T:\\DST.BIN", 1), host::DOSERR_DISK_FULL);
    host::fault_reset();
    EXPECT_EQ(read("dst.bin"), "the old copy");
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".bin") << entry.path();
    }
  }
}

TEST_F(CopyTest, CopiesKeepTheSourcePermissionsAndNeverGetMore) {
  const mode_t old_mask = umask(022);
  for (mode_t mode : {0600, 0640, 0400, 0755, 0644}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(host("src.bin"));
    write("src.bin", "secret");
    chmod(host("src.bin").c_str(), mode);
    write("dst.bin", "an old copy open to all");
    chmod(host("dst.bin").c_str(), 0666);
    ASSERT_EQ(copy_file("T:\\SRC.BIN", "T:\\DST.BIN", 1), 0);
    EXPECT_EQ(stat_of("dst.bin").st_mode & 07777, mode);
    chmod(host("dst.bin").c_str(), 0644);
  }
  // The file mask still holds: a source open to all gives a copy as
  // open as new files are.
  write("src.bin", "for everyone");
  chmod(host("src.bin").c_str(), 0777);
  ASSERT_EQ(copy_file("T:\\SRC.BIN", "T:\\DST.BIN", 1), 0);
  EXPECT_EQ(stat_of("dst.bin").st_mode & 07777, 0755u);
  umask(old_mask);
}

TEST_F(CopyTest, MatchingFiles) {
  std::filesystem::create_directories(host("from"));
  std::filesystem::create_directories(host("to"));
  write("from/sc1.dll", "one");
  write("from/sc22.dll", "two");
  write("from/other.dll", "no");
  write("from/.scx.dll", "hidden");
  std::filesystem::create_directories(host("from/scdir.dll"));
  EXPECT_EQ(copy_matching_files("T:\\FROM\\sc*.dll", "T:\\TO\\sc*.dll"), 0);
  EXPECT_EQ(read("to/sc1.dll"), "one");
  EXPECT_EQ(read("to/sc22.dll"), "two");
  EXPECT_FALSE(std::filesystem::exists(host("to/other.dll")));
  EXPECT_FALSE(std::filesystem::exists(host("to/scdir.dll")));
  EXPECT_EQ(copy_matching_files("T:\\FROM\\de*.dll", "T:\\TO\\de*.dll"), 0);
  EXPECT_EQ(copy_matching_files("T:\\NONE\\de*.dll", "T:\\TO\\de*.dll"), 0);
  EXPECT_EQ(copy_matching_files("T:\\FROM\\sc*.dll", "T:\\GONE\\sc*.dll"),
            host::DOSERR_PATH_NOT_FOUND);
}

TEST_F(CopyTest, ViewerProfile) {
  std::filesystem::create_directories(host("win"));
  const std::string both =
      "[SCCVIEWER59]\r\nuserdir=T:\\PORT\\VIEWER\r\nloaddir=T:\\PORT\\VIEWER\r\n";
  struct Case {
    const char* before;  // null: no SCC.INI
    const char* after;
  } cases[] = {
      {nullptr, both.c_str()},
      {"[other]\r\nx=1\r\n",
       "[other]\r\nx=1\r\n\r\n[SCCVIEWER59]\r\nuserdir=T:\\PORT\\VIEWER\r\nloaddir=T:"
       "\\PORT\\VIEWER\r\n"},
      // A prefix of the value, or an empty value, is rewritten.
      {"[SCCVIEWER59]\r\nuserdir=T:\\PORT\r\nloaddir=\r\n", both.c_str()},
      {"[SCCVIEWER59]\r\nuserdir=D:\\OLDVIEW\r\nloaddir=T:\\\r\n", both.c_str()},
      // The same directory in another case is left as it is.
      {"[SCCVIEWER59]\r\nuserdir=t:\\port\\viewer\r\nloaddir=T:\\PORT\\VIEWER\r\n",
       "[SCCVIEWER59]\r\nuserdir=t:\\port\\viewer\r\nloaddir=T:\\PORT\\VIEWER\r\n"},
      // A longer value that begins with the new one is not the same.
      {"[SCCVIEWER59]\r\nuserdir=T:\\PORT\\VIEWER2\r\nloaddir=T:\\PORT\\VIEWER\r\n", both.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(none)");
    std::filesystem::remove(host("win/scc.ini"));
    if (c.before != nullptr) write("win/scc.ini", c.before);
    EXPECT_EQ(update_viewer_profile("T:\\PORT\\", "T:\\WIN"), 0);
    EXPECT_EQ(read("win/scc.ini"), c.after);
  }
  // The Windows directory is joined with one backslash; a root keeps its own.
  EXPECT_FALSE(std::filesystem::exists(host("winscc.ini")));
  EXPECT_EQ(update_viewer_profile("T:\\PORT\\", "T:\\"), 0);
  EXPECT_EQ(read("scc.ini"), both);
}

TEST_F(CopyTest, AViewerProfileThatCannotBeWrittenIsTheCopysFailure) {
  std::filesystem::create_directories(host("win"));
  const std::string before = "[SCCVIEWER59]\r\nuserdir=D:\\OLD\r\n";
  write("win/scc.ini", before);
  host::fault_reset();
  host::fault_arm(host::DosOp::write, 1, host::DOSERR_DISK_FULL);
  EXPECT_EQ(update_viewer_profile("T:\\PORT\\", "T:\\WIN"), -1);
  host::fault_reset();
  EXPECT_EQ(read("win/scc.ini"), before);
  EXPECT_EQ(boxes(), std::vector<std::string>{text_of(513) + ": SCC.INI"});
  // A missing Windows directory too; a read-only profile is left alone.
  boxes().clear();
  EXPECT_EQ(update_viewer_profile("T:\\PORT\\", "T:\\NOWIN"), -1);
  EXPECT_EQ(boxes().size(), 1u);
  boxes().clear();
  chmod(host("win/scc.ini").c_str(), 0444);
  EXPECT_EQ(update_viewer_profile("T:\\PORT\\", "T:\\WIN"), 0);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(read("win/scc.ini"), before);
}

}  // namespace
}  // namespace app

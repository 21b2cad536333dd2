// Tests of the DOS file services: drives and paths, read-only files, stamps,
// directory search, current directories, and locks and sharing modes between
// two real processes.
#include "host/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/faults.h"
#include "host/mapped_io.h"

namespace host {
namespace {

// Gives each test a fresh temporary directory mapped as drive Q:. The helpers make and read files
// with plain host calls, so what the DOS layer does is checked against the disk and not against
// the layer itself.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dos_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(dos_map_drive('Q', root_.c_str()), 0);
  }
  void TearDown() override {
    // Some tests leave handles open, and one that stops at a failed ASSERT may too, so the whole
    // range from 5 to 259 is closed here. Closing a number that is not open only returns an error,
    // which is ignored.
    for (int h = 5; h < 260; ++h) dos_close(h);
    dos_map_drive('Q', nullptr);
    dos_map_drive('R', nullptr);
    // An ordinary user cannot remove entries from a directory without write permission, so that
    // permission is given back before the tree is deleted.
    std::string cmd = "chmod -R u+w '" + root_ + "' && rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string host(const std::string& rel) const { return root_ + "/" + rel; }
  void make_file(const std::string& rel, const std::string& content = "x") const {
    int fd = ::open(host(rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  void make_dir(const std::string& rel) const { ASSERT_EQ(mkdir(host(rel).c_str(), 0755), 0); }
  // A failed look-up comes back as text such as "error 3", so a comparison with the expected path
  // fails and shows the DOS error in its message.
  std::string host_of(const char* dos) const {
    char buf[4096];
    if (dos_host_path(dos, buf, sizeof buf) != 0)
      return "error " + std::to_string(dos_last_error());
    return buf;
  }
  // A missing file and an empty one both give an empty string, so a test that expects "" has to
  // show by other means that the file exists.
  std::string read_host(const std::string& rel) const {
    std::string out;
    int fd = ::open(host(rel).c_str(), O_RDONLY);
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    if (fd >= 0) ::close(fd);
    return out;
  }
  std::string root_;
};

// The shorthand modes are binary, so counts, offsets and lengths are those of the bytes on disk.
// Tests of line-end translation spell out DOS_O_TEXT instead.
constexpr unsigned kRw = DOS_O_RDWR | DOS_O_BINARY;
constexpr unsigned kRd = DOS_O_RDONLY | DOS_O_BINARY;
constexpr unsigned kWr = DOS_O_WRONLY | DOS_O_BINARY;

// ---- A second process that tries things on request ----

struct Probe {
  // A probe crosses the pipe as raw bytes, which works because both ends are the same program
  // after a fork. Its members must stay plain values: a std::string here would carry an address in
  // the parent's memory.
  int op;  // 0 open and close again, 1 lock and unlock again through its handle
  unsigned access;
  int share;
  unsigned long offset, length;
};

// Parent and child take turns: ask() writes one probe and blocks until its answer arrives, so the
// child has finished with a probe before the test goes on. The object owns the child and both pipe
// ends. A copy would close and wait for them a second time, so pass it by reference.
class Remote {
 public:
  // Starts a child that answers each probe with 0 or the DOS error.  Its
  // lock probes go through one handle (deny none, with the access of the
  // first lock probe) that it keeps open.  Create it before the parent opens
  // its own handles, so that the child holds none of them.
  explicit Remote(const std::string& path) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) abort();
    // The child maps no drive itself and works with the mapping it inherits, so the drive in the
    // path has to be mapped before the object is created.
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its copy of the writing end. With it open, the read below would not
      // see end of file when the parent closes its end, and the destructor would wait forever.
      close(to[1]);
      close(from[0]);
      int h = -1;
      Probe p;
      while (::read(to[0], &p, sizeof p) == sizeof p) {
        int answer = 0;
        if (p.op == 0) {
          int g = dos_sopen(path.c_str(), p.access, p.share);
          // The error is fetched before dos_close, which could replace it.
          answer = g < 0 ? dos_last_error() : 0;
          if (g >= 0) dos_close(g);
        } else {
          // If this open fails, h stays negative and the next lock probe tries again.
          if (h < 0) h = dos_sopen(path.c_str(), p.access, DOS_SH_DENYNO);
          answer = dos_lock(h, p.offset, p.length) != 0 ? dos_last_error() : 0;
          // A granted lock is given back at once, so a probe leaves nothing behind that could
          // refuse the parent's next lock on the same bytes.
          if (answer == 0) dos_unlock(h, p.offset, p.length);
        }
        if (::write(from[1], &answer, sizeof answer) != sizeof answer) break;
      }
      // _exit skips the exit handlers and the flushing of output buffers copied from the parent,
      // and the child does not return into the test body, where it would run the fixture's
      // TearDown and delete the directory.
      _exit(0);
    }
    // The parent keeps one end of each pipe. If it held from[1] open, a read after the child's
    // death would block instead of returning 0.
    close(to[0]);
    close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  // Closing to_ is what ends the child's loop, so it must come before waitpid; the other way round
  // both processes would wait for each other.
  ~Remote() {
    close(to_);
    close(from_);
    int status;
    waitpid(pid_, &status, 0);
  }
  // Returns 0 or the child's DOS error. A short transfer in either direction gives -1, which no
  // test expects, so a broken conversation cannot pass for an answer.
  int ask(const Probe& p) {
    int answer = -1;
    if (::write(to_, &p, sizeof p) != sizeof p) return -1;
    if (::read(from_, &answer, sizeof answer) != sizeof answer) return -1;
    return answer;
  }
  int open(unsigned access, int share) { return ask({0, access, share, 0, 0}); }
  // Only the access of the first lock probe has an effect, since the child's lock handle stays
  // open after it. For a read-only file pass kRd, because opening one for writing is refused.
  int lock(unsigned long offset, unsigned long length, unsigned access = kRw) {
    return ask({1, access, 0, offset, length});
  }

 private:
  pid_t pid_;
  int to_, from_;
};

// ---- Drives and paths ----

TEST_F(DosTest, DriveMappingAndUnmappedDrives) {
  // Drive numbers count from A as 1, so Q is 17 and R is 18. For dos_get_cwd, 0 stands for the
  // current drive.
  EXPECT_TRUE(dos_drive_mapped(17));
  EXPECT_EQ(host_of("Q:\\A.TXT"), host("a.txt"));
  EXPECT_EQ(host_of("q:/"), root_);

  // Room for 26 letters and the terminating zero.
  char letters[27];
  int count = dos_mapped_drives(letters, sizeof letters);
  EXPECT_EQ(static_cast<size_t>(count), strlen(letters));
  EXPECT_NE(strchr(letters, 'Q'), nullptr);

  dos_map_drive('R', nullptr);
  EXPECT_FALSE(dos_drive_mapped(18));
  EXPECT_LT(dos_sopen("R:\\A.TXT", kRd, DOS_SH_DENYNO), 0);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_DRIVE);
  EXPECT_FALSE(dos_exists("R:\\"));
  EXPECT_EQ(dos_set_drive(18), -1);
  // Mapping to a directory that does not exist fails and leaves the letter unmapped, as the next
  // line checks.
  EXPECT_EQ(dos_map_drive('R', host("no-such-dir").c_str()), -1);
  EXPECT_FALSE(dos_drive_mapped(18));

  make_dir("sub");
  char dos[300];
  // The file is not there: a host path is turned into a DOS path by its text, with "sub/.." folded
  // away and the letters made capital.
  ASSERT_EQ(dos_path_of_host(host("sub/../sub/file.txt").c_str(), dos, sizeof dos), 0);
  EXPECT_STREQ(dos, "Q:\\SUB\\FILE.TXT");
  ASSERT_EQ(dos_path_of_host(root_.c_str(), dos, sizeof dos), 0);
  EXPECT_STREQ(dos, "Q:\\");
  // The root "Q:\" takes three characters and a terminating zero, so four bytes are the least that
  // will do.
  EXPECT_EQ(dos_path_of_host(root_.c_str(), dos, 3), -1);  // does not fit
}

TEST_F(DosTest, ComponentsMatchWithoutRegardToCaseExactCaseWinning) {
  make_dir("Data");
  make_file("Data/Report.TXT", "upper");
  make_file("Data/report.txt", "lower");
  make_file("Data/other.dat");
  // REPORT.TXT equals neither file exactly, so byte order decides: 'R' (0x52) comes before 'r'
  // (0x72), which gives Report.TXT. A name that matches nothing still resolves, to the lower-case
  // name a later create uses; the dos_sopen of NEW.DAT below makes Data/new.dat.
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"Q:\\DATA\\REPORT.TXT", "Data/Report.TXT"},  // no exact match: first in byte order
      {"Q:\\data\\report.txt", "Data/report.txt"},
      {"Q:\\Data\\Report.TXT", "Data/Report.TXT"},
      {"Q:\\DATA\\OTHER.DAT", "Data/other.dat"},
      {"Q:\\DATA\\NEW.DAT", "Data/new.dat"},  // new names are lower case
      {"Q:\\DATA\\Mixed.Dat", "Data/mixed.dat"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_of(c.dos), host(c.host)) << c.dos;
  }
  // "NAME." is the name without extension, as in DOS.
  make_file("Data/readme");
  EXPECT_EQ(host_of("Q:\\DATA\\README."), host("Data/readme"));

  int h = dos_sopen("Q:\\DATA\\NEW.DAT", kRw | DOS_O_CREAT, DOS_SH_DENYNO);
  // DOS keeps handles 0 to 4 for its standard devices, so the first handle a file can get is 5.
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "abc", 3), 3);
  ASSERT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_host("Data/new.dat"), "abc");
  ASSERT_EQ(dos_mkdir("Q:\\DATA\\NEWDIR"), 0);
  struct stat st;
  EXPECT_EQ(stat(host("Data/newdir").c_str(), &st), 0);
  // The other spelling finds the directory just made, so this does not create a second one that
  // differs only in case.
  EXPECT_EQ(dos_mkdir("Q:\\data\\newdir"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);

  // Both paths are resolved before they are compared: the trailing backslash, the "." and the ".."
  // drop out and leave the directory Data on each side.
  EXPECT_TRUE(dos_same_file("Q:\\DATA\\", "q:\\data\\.\\..\\Data"));
  EXPECT_FALSE(dos_same_file("Q:\\DATA\\OTHER.DAT", "Q:\\DATA\\NEW.DAT"));
  // A missing file is not the same as anything, not even when both spellings are equal.
  EXPECT_FALSE(dos_same_file("Q:\\DATA\\NONE", "Q:\\DATA\\NONE"));
  // A missing directory on the way is error 3, a missing file 2.
  EXPECT_LT(dos_sopen("Q:\\NODIR\\X.TXT", kRd, DOS_SH_DENYNO), 0);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
  EXPECT_LT(dos_sopen("Q:\\DATA\\NONE.TXT", kRd, DOS_SH_DENYNO), 0);
  EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND);
  EXPECT_STREQ(dos_error_text(DOSERR_FILE_NOT_FOUND), strerror(ENOENT));
  // A file used as a directory.
  EXPECT_LT(dos_sopen("Q:\\DATA\\OTHER.DAT\\X", kRd, DOS_SH_DENYNO), 0);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
}

TEST_F(DosTest, DotDotNeverClimbsAboveTheRoot) {
  make_dir("a");
  make_file("b");
  // In "Q:\A\..\..\B" the first ".." returns from A to the root and the second would go above it,
  // which is error 3. The file b does exist in the root, so a layer that simply stopped climbing
  // there would find it and fail the case.
  struct Case {
    const char* dos;
    const char* host;  // nullptr: error 3
  } cases[] = {
      {"Q:\\..", nullptr},
      {"Q:\\..\\b", nullptr},
      {"Q:\\A\\..\\..\\B", nullptr},
      {"Q:\\A\\..\\B", "b"},
      {"Q:\\A\\.\\..\\.\\B", "b"},
      {"Q:\\NOSUCH\\..\\B", "b"},  // resolved by name first, as DOS does
      {"Q:\\A\\...", nullptr},
  };
  for (const Case& c : cases) {
    char buf[4096];
    int rc = dos_host_path(c.dos, buf, sizeof buf);
    if (c.host) {
      EXPECT_EQ(rc, 0) << c.dos;
      EXPECT_EQ(std::string(buf), host(c.host)) << c.dos;
    } else {
      EXPECT_EQ(rc, -1) << c.dos;
      EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND) << c.dos;
    }
  }
  // Puts the current directory at the root of Q: and makes Q: current, so that the relative ".."
  // below meets the same limit as the full paths.
  ASSERT_EQ(dos_chdir("Q:\\"), 0);
  ASSERT_EQ(dos_set_drive(17), 0);
  EXPECT_EQ(dos_chdir(".."), -1);
  EXPECT_EQ(dos_sopen("..\\b", kRd, DOS_SH_DENYNO), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
}

TEST_F(DosTest, TooManyComponentsAndOverlongPathsAreErrors) {
  // Three different limits: 200 components in a path of 402 characters, one component of 300
  // characters, longer than the 255 bytes a Linux file name may have, and a path of 100003
  // characters. Each open asks for creation, yet must end in error 3.
  std::string deep = "Q:";
  for (int i = 0; i < 200; ++i) deep += "\\A";
  std::string longname = "Q:\\" + std::string(300, 'N');
  std::string huge = "Q:\\" + std::string(100000, 'N');
  for (const std::string& p : {deep, longname, huge}) {
    EXPECT_EQ(dos_sopen(p.c_str(), kRw | DOS_O_CREAT, DOS_SH_DENYNO), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_mkdir(p.c_str()), -1);
    EXPECT_FALSE(dos_exists(p.c_str()));
  }
}

TEST_F(DosTest, SymlinksNeverLeadOffTheDrive) {
  char outside_tmpl[] = "/tmp/dos_outside.XXXXXX";
  ASSERT_NE(mkdtemp(outside_tmpl), nullptr);
  std::string outside = outside_tmpl;
  // One check covers both calls: if open fails, close(-1) fails too.
  ASSERT_EQ(::close(::open((outside + "/secret").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  make_dir("in");
  make_file("in/f.txt", "inside");
  // Three links lead off the drive, to a directory, to a file and to a name that does not exist.
  // The fourth, indir, stays inside and must go on working, so refusing links altogether would not
  // pass.
  ASSERT_EQ(symlink(outside.c_str(), host("outdir").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret").c_str(), host("outfile").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/none").c_str(), host("dangling").c_str()), 0);
  ASSERT_EQ(symlink("in", host("indir").c_str()), 0);

  // The place of the link decides the error: used as a directory on the way it is a path not
  // found, while as the last component (OUTFILE below) it is access denied.
  EXPECT_EQ(dos_sopen("Q:\\OUTDIR\\SECRET", kRd, DOS_SH_DENYNO), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos_sopen("Q:\\OUTFILE", kRd, DOS_SH_DENYNO), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  // Opening a dangling link with creation on the host would make the file it points to. The
  // access() check shows that nothing appeared outside the drive.
  EXPECT_EQ(dos_sopen("Q:\\DANGLING", kRw | DOS_O_CREAT, DOS_SH_DENYNO), -1);
  EXPECT_EQ(access((outside + "/none").c_str(), F_OK), -1);
  EXPECT_EQ(dos_chdir("Q:\\OUTDIR"), -1);
  EXPECT_FALSE(dos_exists("Q:\\OUTDIR\\SECRET"));

  int h = dos_sopen("Q:\\INDIR\\F.TXT", kRd, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  char buf[16] = {};
  EXPECT_EQ(dos_read(h, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "inside");

  DosFind f{};
  std::vector<std::string> names;
  // Links that lead off the drive are left out of the listing, while INDIR is listed like the
  // directory it points to. The root has no "." and ".." entries.
  for (int rc = dos_find_first("Q:\\*.*", DOS_A_SUBDIR, &f); rc == 0; rc = dos_find_next(&f)) {
    names.push_back(f.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"IN", "INDIR"}));

  // Deleting a link removes the link, not what it points at.
  EXPECT_EQ(dos_unlink("Q:\\OUTFILE"), 0);
  EXPECT_EQ(access((outside + "/secret").c_str(), F_OK), 0);
  std::string cmd = "rm -rf '" + outside + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST_F(DosTest, RenameDeleteAndDirectoriesReportDosErrors) {
  char other_tmpl[] = "/tmp/dos_test_r.XXXXXX";
  ASSERT_NE(mkdtemp(other_tmpl), nullptr);
  // Both directories lie directly in /tmp, where the host could rename between them. The error
  // expected for a move from Q: to R: therefore comes from the drives being different.
  ASSERT_EQ(dos_map_drive('R', other_tmpl), 0);
  make_file("a.txt", "a");
  make_file("b.txt", "b");
  make_dir("full");
  make_file("full/x");
  struct Case {
    int rc;
    int error;  // when rc is -1
  };
  // The DOS call runs as the argument, so its error is read straight after it. After a success the
  // error is taken as 0, since dos_last_error may still hold that of an earlier call.
  auto result = [](int rc) { return Case{rc, rc == 0 ? 0 : dos_last_error()}; };
  // An expected error of 0 stands for success and asks for a return of 0; with another error the
  // call must return -1.
  auto check = [](Case got, int error, const char* what) {
    EXPECT_EQ(got.rc, error == 0 ? 0 : -1) << what;
    EXPECT_EQ(got.error, error) << what;
  };
  check(result(dos_rename("Q:\\A.TXT", "Q:\\B.TXT")), DOSERR_FILE_EXISTS, "onto a file");
  check(result(dos_rename("Q:\\A.TXT", "R:\\A.TXT")), DOSERR_NOT_SAME_DEVICE, "to R:");
  check(result(dos_rename("Q:\\NONE", "Q:\\C.TXT")), DOSERR_FILE_NOT_FOUND, "missing");
  check(result(dos_rename("Q:\\A.TXT", "Q:\\NODIR\\C.TXT")), DOSERR_PATH_NOT_FOUND, "no dir");
  check(result(dos_rename("Q:\\FULL", "Q:\\FULL\\IN")), DOSERR_ACCESS_DENIED, "into itself");
  check(result(dos_rmdir("Q:\\FULL")), DOSERR_ACCESS_DENIED, "rmdir, not empty");
  check(result(dos_rmdir("Q:\\A.TXT")), DOSERR_PATH_NOT_FOUND, "rmdir of a file");
  check(result(dos_unlink("Q:\\FULL")), DOSERR_ACCESS_DENIED, "unlink of a directory");
  check(result(dos_unlink("Q:\\NONE")), DOSERR_FILE_NOT_FOUND, "unlink, missing");
  // The order of the checks matters from here on: this moves a.txt into FULL, the two unlinks
  // empty the directory, and only then can the rmdir that was refused above succeed.
  check(result(dos_rename("Q:\\A.TXT", "Q:\\FULL\\Moved.Txt")), 0, "move");
  EXPECT_EQ(read_host("full/moved.txt"), "a");
  check(result(dos_unlink("Q:\\FULL\\X")), 0, "unlink");
  check(result(dos_unlink("Q:\\FULL\\MOVED.TXT")), 0, "unlink");
  check(result(dos_rmdir("Q:\\FULL")), 0, "rmdir");
  EXPECT_FALSE(dos_exists("Q:\\FULL"));
  std::string cmd = std::string("rm -rf '") + other_tmpl + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// ---- Read-only files, attributes and stamps ----

TEST_F(DosTest, ReadOnlyFilesAreRefusedEveryWrite) {
  make_file("ro.txt", "keep");
  ASSERT_EQ(dos_set_attributes("Q:\\RO.TXT", DOS_A_RDONLY), 0);
  unsigned attrib = 0;
  ASSERT_EQ(dos_get_attributes("Q:\\RO.TXT", &attrib), 0);
  EXPECT_EQ(attrib, DOS_A_RDONLY);

  // Read access with DOS_O_TRUNC is in the list because truncating changes the file. The layer has
  // to refuse these by itself when the tests run as root, whom the host's permission bits do not
  // stop.
  const unsigned refused[] = {kRw, kWr, kRd | DOS_O_TRUNC, kWr | DOS_O_CREAT | DOS_O_TRUNC};
  for (unsigned access : refused) {
    EXPECT_EQ(dos_sopen("Q:\\RO.TXT", access, DOS_SH_DENYNO), -1) << access;
    EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED) << access;
  }
  EXPECT_EQ(dos_creat("Q:\\RO.TXT", 0), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos_unlink("Q:\\RO.TXT"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos_rename("Q:\\RO.TXT", "Q:\\OTHER.TXT"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(read_host("ro.txt"), "keep");

  int h = dos_sopen("Q:\\RO.TXT", kRd, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "x", 1), -1);  // a read-only handle never writes
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos_close(h), 0);

  // With the attribute gone the same operations succeed, which shows that it alone caused the
  // refusals.
  ASSERT_EQ(dos_set_attributes("Q:\\RO.TXT", DOS_A_NORMAL), 0);
  h = dos_sopen("Q:\\RO.TXT", kRw | DOS_O_TRUNC, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_host("ro.txt"), "");
  EXPECT_EQ(dos_rename("Q:\\RO.TXT", "Q:\\OTHER.TXT"), 0);
  EXPECT_EQ(dos_unlink("Q:\\OTHER.TXT"), 0);

  // A leading dot in the host name is what makes a file hidden; no attribute is set for it here.
  make_file(".hidden");
  ASSERT_EQ(dos_get_attributes("Q:\\.HIDDEN", &attrib), 0);
  EXPECT_EQ(attrib, DOS_A_HIDDEN);
  make_dir("dir");
  ASSERT_EQ(dos_get_attributes("Q:\\DIR", &attrib), 0);
  EXPECT_EQ(attrib, DOS_A_SUBDIR);
}

TEST_F(DosTest, CopyKeepsStampAndAttributesExactly) {
  make_file("src.bin", std::string(5000, 'z'));
  // UTIME_OMIT leaves the access time alone. The modification time has a fraction of a second,
  // which the packed DOS fields with their two-second steps cannot hold, so an exact copy has to
  // go through host_sec and host_nsec.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("src.bin").c_str(), times, 0), 0);
  ASSERT_EQ(chmod(host("src.bin").c_str(), 0444), 0);

  int src = dos_sopen("Q:\\SRC.BIN", kRd, DOS_SH_DENYWR);
  ASSERT_GE(src, 5);
  int dst = dos_sopen("Q:\\DST.BIN", kWr | DOS_O_CREAT | DOS_O_TRUNC, DOS_SH_DENYRW);
  ASSERT_GE(dst, 5);
  char buf[2048];
  // The 5000 bytes arrive as 2048, 2048 and 904, and then a read of 0 ends the loop.
  long n;
  while ((n = dos_read(src, buf, sizeof buf)) > 0) ASSERT_EQ(dos_write(dst, buf, n), n);
  DosFileTime stamp{};
  ASSERT_EQ(dos_get_file_time(src, &stamp), 0);
  EXPECT_EQ(stamp.host_sec, 1234567890);
  EXPECT_EQ(stamp.host_nsec, 123456789);
  struct tm tm {};
  time_t t = 1234567890;
  localtime_r(&t, &tm);
  // The date packs years since 1980, month and day. tm_year counts from 1900, hence the 80: 2009
  // is 109 there and 29 in the stamp. The time packs hours, minutes and half the seconds, in local
  // time, so 30 seconds are stored as 15.
  EXPECT_EQ(stamp.date, ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  EXPECT_EQ(stamp.time, (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // The stamp is set after the last write, because a write would move the modification time to the
  // present.
  ASSERT_EQ(dos_set_file_time(dst, &stamp), 0);
  ASSERT_EQ(dos_close(dst), 0);
  ASSERT_EQ(dos_close(src), 0);
  unsigned attrib = 0;
  ASSERT_EQ(dos_get_attributes("Q:\\SRC.BIN", &attrib), 0);
  ASSERT_EQ(dos_set_attributes("Q:\\DST.BIN", attrib), 0);

  struct stat st;
  ASSERT_EQ(stat(host("dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_size, 5000);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // Packed fields that differ from the exact stamp are what gets set.
  int h = dos_sopen("Q:\\SRC.BIN", kRd, DOS_SH_DENYNO);
  // host_sec and host_nsec stay zero and do not agree with the packed date and time, so the packed
  // fields count. They hold no fraction of a second, which is why host_nsec reads back as 0.
  DosFileTime packed{};
  packed.date = static_cast<uint16_t>((20 << 9) | (6 << 5) | 15);   // 2000-06-15
  packed.time = static_cast<uint16_t>((12 << 11) | (30 << 5) | 5);  // 12:30:10
  ASSERT_EQ(dos_set_file_time(h, &packed), 0);
  DosFileTime back{};
  ASSERT_EQ(dos_get_file_time(h, &back), 0);
  EXPECT_EQ(back.date, packed.date);
  EXPECT_EQ(back.time, packed.time);
  EXPECT_EQ(back.host_nsec, 0);
}

// ---- Directory search ----

std::vector<std::string> find_all(const char* pattern, unsigned attrib) {
  // Each match is given as its DOS name, or as "ALIAS=LONG NAME" where the two differ, for example
  // "XTAR~1.GZ=X.TAR.GZ".
  std::vector<std::string> names;
  DosFind f{};
  int rc = dos_find_first(pattern, attrib, &f);
  for (; rc == 0; rc = dos_find_next(&f)) {
    std::string name = f.name;
    if (name != f.long_name) name += std::string("=") + f.long_name;
    names.push_back(name);
  }
  // A search that runs to its end, even one without a match, must report that there are no more
  // files and leave state null, so the caller has nothing to release.
  EXPECT_EQ(dos_last_error(), DOSERR_NO_MORE_FILES) << pattern;
  EXPECT_EQ(f.state, nullptr);
  return names;
}

TEST_F(DosTest, DirectorySearchFollowsTheDosWildcardRules) {
  // Several of these names appear in no expected list, among them those with a backslash, an
  // asterisk or a byte that is not valid UTF-8. They are here to show that the search passes over
  // them and still lists the rest.
  for (const char* name :
       {"b.dat", "a.txt", "readme", "ab.c", "abc", "Long File Name.text", ".hidden", "x.tar.gz",
        "caf\xc3\xa9.txt", "\xe6\x97\xa5.txt", "back\\sl.txt", "star*.txt", "bad\xff.txt"}) {
    make_file(name, "12345");
  }
  make_dir("sub");
  make_file("sub/in.txt");
  using V = std::vector<std::string>;
  // Name and extension are matched as two fields. "*" has no extension field and finds only ABC
  // and README, while "*.*" finds names with and without one. A '?' at the end of a field may
  // match nothing, so "A?.*" finds both A.TXT and AB.C. DOS_A_SUBDIR and DOS_A_HIDDEN add to the
  // ordinary files, but DOS_A_VOLID finds none of them.
  struct Case {
    const char* pattern;
    unsigned attrib;
    V names;
  } cases[] = {
      {"Q:\\*.*",
       0,
       {"LONGFI~1.TEX=LONG FILE NAME.TEXT", "A.TXT", "AB.C", "ABC", "B.DAT", "CAF\x90.TXT",
        "README", "XTAR~1.GZ=X.TAR.GZ"}},
      {"Q:\\*", 0, {"ABC", "README"}},
      {"Q:\\*.", 0, {"ABC", "README"}},
      {"Q:\\*.TXT", 0, {"A.TXT", "CAF\x90.TXT"}},
      {"Q:\\?.TXT", 0, {"A.TXT"}},
      {"Q:\\A?.*", 0, {"A.TXT", "AB.C"}},
      {"Q:\\AB?", 0, {"ABC"}},
      {"Q:\\A*Z.C", 0, {"AB.C"}},  // what follows '*' in a field does not count
      {"Q:\\*.GZ", 0, {"XTAR~1.GZ=X.TAR.GZ"}},
      {"Q:\\readme", 0, {"README"}},
      {"Q:\\*.TEX", 0, {"LONGFI~1.TEX=LONG FILE NAME.TEXT"}},  // through the alias
      {"Q:\\NONE.*", 0, {}},
      {"Q:\\.*", DOS_A_HIDDEN, {"HIDDEN~1=.HIDDEN"}},
      {"Q:\\.*", 0, {}},
      {"Q:\\*.*", DOS_A_VOLID, {}},
      {"Q:\\*", DOS_A_SUBDIR, {"ABC", "README", "SUB"}},
      {"Q:\\SUB\\*.*", DOS_A_SUBDIR, {".", "..", "IN.TXT"}},
      {"Q:\\SUB\\*.*", 0, {"IN.TXT"}},
  };
  // The order is compared as well. It is the byte order of the host names, so "Long File
  // Name.text" comes before "a.txt" because 'L' sorts before 'a'.
  for (const Case& c : cases) EXPECT_EQ(find_all(c.pattern, c.attrib), c.names) << c.pattern;

  // Long names are reached through their aliases too.
  make_file("Long File Names.text");
  // All three long names shorten to LONGFI and TEX, and the number after '~' follows their byte
  // order: a space sorts before 'F', and '.' before 's', which gives "Long File Name", "Long File
  // Names", "LongFiXY". LONGFI~4 belongs to none and is taken as a new name.
  make_file("LongFiXY.texts");  // other first eight letters, same first six
  EXPECT_EQ(host_of("Q:\\longfi~1.tex"), host("Long File Name.text"));
  EXPECT_EQ(host_of("Q:\\LONGFI~2.TEX"), host("Long File Names.text"));
  EXPECT_EQ(host_of("Q:\\LONGFI~3.TEX"), host("LongFiXY.texts"));
  EXPECT_EQ(host_of("Q:\\LONGFI~4.TEX"), host("longfi~4.tex"));

  DosFind f{};
  ASSERT_EQ(dos_find_first("Q:\\B.DAT", 0, &f), 0);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.attrib, 0u);
  EXPECT_STREQ(f.long_name, "B.DAT");
  EXPECT_EQ(dos_find_next(&f), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_NO_MORE_FILES);
  // A missing directory is told apart from a directory without a match, which would give
  // DOSERR_NO_MORE_FILES.
  EXPECT_EQ(dos_find_first("Q:\\NODIR\\*.*", 0, &f), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
}

// ---- Current directories ----

TEST_F(DosTest, EachDriveKeepsItsOwnCurrentDirectory) {
  char other_tmpl[] = "/tmp/dos_test_r.XXXXXX";
  ASSERT_NE(mkdtemp(other_tmpl), nullptr);
  std::string other = other_tmpl;
  ASSERT_EQ(dos_map_drive('R', other.c_str()), 0);
  make_dir("work");
  make_dir("work/deep");
  ASSERT_EQ(mkdir((other + "/Docs").c_str(), 0755), 0);

  ASSERT_EQ(dos_set_drive(17), 0);
  ASSERT_EQ(dos_chdir("Q:\\work"), 0);
  ASSERT_EQ(dos_chdir("R:\\DOCS"), 0);
  EXPECT_EQ(dos_get_drive(), 17);  // a change of directory keeps the drive
  ASSERT_EQ(dos_chdir("DEEP"), 0);
  char cwd[300];
  ASSERT_EQ(dos_get_cwd(17, cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "Q:\\WORK\\DEEP");
  ASSERT_EQ(dos_get_cwd(18, cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "R:\\DOCS");
  ASSERT_EQ(dos_get_cwd(0, cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "Q:\\WORK\\DEEP");
  // "Q:\WORK\DEEP" needs 12 characters and the terminating zero, so 5 bytes must be refused.
  EXPECT_EQ(dos_get_cwd(17, cwd, 5), -1);

  // The four forms start at different places: a bare name and ".." at the current directory of the
  // current drive, a leading backslash at that drive's root, and "R:" without a backslash at the
  // current directory of R:, although Q: is the current drive.
  EXPECT_EQ(host_of("F.TXT"), host("work/deep/f.txt"));
  EXPECT_EQ(host_of("..\\F.TXT"), host("work/f.txt"));
  EXPECT_EQ(host_of("\\F.TXT"), host("f.txt"));
  EXPECT_EQ(host_of("R:F.TXT"), other + "/Docs/f.txt");
  ASSERT_EQ(dos_set_drive(18), 0);
  EXPECT_EQ(host_of("F.TXT"), other + "/Docs/f.txt");
  // A failed change must leave the old directory in force, which the next look at drive 17
  // confirms.
  EXPECT_EQ(dos_chdir("Q:\\NOWHERE"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
  ASSERT_EQ(dos_get_cwd(17, cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "Q:\\WORK\\DEEP");

  // Remapping a drive puts its current directory back at the root.
  ASSERT_EQ(dos_map_drive('Q', root_.c_str()), 0);
  ASSERT_EQ(dos_get_cwd(17, cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "Q:\\");
  std::string cmd = "rm -rf '" + other + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// ---- Locks and sharing modes ----

TEST_F(DosTest, ByteRangeLocksHoldAgainstAnotherProcess) {
  make_file("lock.dat", std::string(1000, 0));
  Remote other("Q:\\LOCK.DAT");
  int h = dos_sopen("Q:\\LOCK.DAT", kRw, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  // Covers bytes 500 to 513. The probe of 100 bytes from 510 therefore meets the last four of
  // them, while 514 is the first free byte.
  ASSERT_EQ(dos_lock(h, 500, 14), 0);
  EXPECT_EQ(other.lock(500, 14), DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(other.lock(510, 100), DOSERR_LOCK_VIOLATION);  // overlapping
  EXPECT_EQ(other.lock(0, 10), 0);
  EXPECT_EQ(other.lock(514, 1), 0);
  ASSERT_EQ(dos_unlock(h, 500, 14), 0);
  EXPECT_EQ(other.lock(500, 14), 0);

  ASSERT_EQ(dos_lock(h, 0, 1), 0);
  EXPECT_EQ(other.lock(0, 1), DOSERR_LOCK_VIOLATION);
  ASSERT_EQ(dos_close(h), 0);  // closing releases the handle's locks
  EXPECT_EQ(other.lock(0, 1), 0);
}

TEST_F(DosTest, LocksHoldBetweenHandlesAndSurviveClosingADuplicate) {
  // Ordinary POSIX record locks would fail this test twice: they do not exclude two descriptors of
  // one process from each other, and closing any descriptor of the file drops the process's locks
  // on it. The layer must keep a lock until the last handle that shares it is closed.
  make_file("lock.dat", std::string(100, 0));
  Remote other("Q:\\LOCK.DAT");
  int a = dos_sopen("Q:\\LOCK.DAT", kRw, DOS_SH_DENYNO);
  int b = dos_sopen("Q:\\LOCK.DAT", kRw, DOS_SH_DENYNO);
  ASSERT_GE(a, 5);
  ASSERT_GE(b, 5);
  ASSERT_EQ(dos_lock(a, 10, 10), 0);
  EXPECT_EQ(dos_lock(b, 15, 1), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_LOCK_VIOLATION);

  int d = dos_dup(a);
  ASSERT_GE(d, 5);
  EXPECT_NE(d, a);
  EXPECT_EQ(dos_seek(a, 7, 0), 7);
  EXPECT_EQ(dos_seek(d, 0, 1), 7);  // the duplicate shares the file position
  ASSERT_EQ(dos_close(d), 0);
  EXPECT_EQ(dos_lock(b, 15, 1), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(other.lock(10, 10), DOSERR_LOCK_VIOLATION);
  ASSERT_EQ(dos_close(a), 0);
  EXPECT_EQ(dos_lock(b, 15, 1), 0);
  // To the host's fcntl a length of 0 means up to the end of the file, so it must not be handed on
  // as it is. Here it succeeds although a free range is not what decides it.
  EXPECT_EQ(dos_lock(b, 0, 0), 0);  // no bytes, nothing to lock
  EXPECT_EQ(dos_lock(b, 1UL << 62, 1), -1);
  EXPECT_EQ(dos_lock(99, 0, 1), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_HANDLE);
}

TEST_F(DosTest, ReadOnlyHandlesTakeExclusiveLocks) {
  // The host grants an exclusive record lock only on a descriptor open for writing, while DOS
  // programs may lock through a handle they can only read. Both a writable and a read-only file
  // are tried, because the host descriptor behind the handle can differ between them.
  make_file("rw.dat", std::string(100, 0));
  make_file("ro.dat", std::string(100, 0));
  ASSERT_EQ(chmod(host("ro.dat").c_str(), 0444), 0);
  for (const char* path : {"Q:\\RW.DAT", "Q:\\RO.DAT"}) {
    Remote other(path);
    int a = dos_sopen(path, kRd, DOS_SH_DENYNO);
    int b = dos_sopen(path, kRd, DOS_SH_DENYNO);
    ASSERT_GE(a, 5) << path;
    ASSERT_GE(b, 5) << path;
    ASSERT_EQ(dos_lock(a, 0, 1), 0) << path;
    EXPECT_EQ(dos_lock(b, 0, 1), -1) << path;
    EXPECT_EQ(dos_last_error(), DOSERR_LOCK_VIOLATION) << path;
    EXPECT_EQ(other.lock(0, 1, kRd), DOSERR_LOCK_VIOLATION) << path;
    ASSERT_EQ(dos_unlock(a, 0, 1), 0) << path;
    EXPECT_EQ(dos_lock(b, 0, 1), 0) << path;
    EXPECT_EQ(dos_lock(a, 0, 1), -1) << path;
    dos_close(a);
    dos_close(b);
  }
  // mkdtemp makes the directory accessible to its owner alone, so it is opened up before a child
  // continues as another user.
  if (geteuid() == 0) {
    // Root opens every file read-write; an ordinary user gets a read-only
    // descriptor for a read-only file, and its locks must still exclude.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // The group has to change first, since after setuid the process may no longer change it.
      // Each step has its own exit code from 10 to 18, so a failure shows in the parent's check
      // which one went wrong; 0 means that they all held.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      int a = dos_sopen("Q:\\RO.DAT", kRd, DOS_SH_DENYNO);
      int b = dos_sopen("Q:\\RO.DAT", kRd, DOS_SH_DENYNO);
      if (a < 0 || b < 0) _exit(11);
      if (dos_lock(a, 0, 1) != 0) _exit(12);
      if (dos_lock(b, 0, 1) == 0 || dos_last_error() != DOSERR_LOCK_VIOLATION) _exit(13);
      if (dos_unlock(a, 0, 1) != 0 || dos_lock(b, 0, 1) != 0) _exit(14);
      // A handle's own ranges may overlap; what it unlocks is free again.
      if (dos_lock(a, 10, 10) != 0 || dos_lock(b, 5, 10) == 0 || dos_lock(a, 15, 10) != 0) {
        _exit(15);
      }
      // By now a holds 10 to 19 and 15 to 24, so byte 22 is refused to b. Unlocking 15 to 24 also
      // frees the shared part and leaves a with 10 to 14: byte 12 is still refused and 16 is
      // granted.
      if (dos_lock(b, 22, 1) == 0 || dos_unlock(a, 15, 10) != 0 || dos_lock(b, 12, 1) == 0 ||
          dos_lock(b, 16, 1) != 0) {
        _exit(16);
      }
      if (dos_sopen("Q:\\RO.DAT", kRw, DOS_SH_DENYNO) >= 0) _exit(17);
      _exit(dos_last_error() == DOSERR_ACCESS_DENIED ? 0 : 18);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(DosTest, SharingModesHoldAgainstAnotherProcess) {
  make_file("share.dat", "content");
  // An open is refused if the handle already there denies the access asked for, or if the new
  // share mode denies an access already held. The second rule decides the row with kRw and deny
  // none against kRd and deny write: the first handle denies nothing, but it can write.
  struct Case {
    unsigned mine;
    int my_share;
    unsigned theirs;
    int their_share;
    int expected;
  } cases[] = {
      {kRd, DOS_SH_DENYWR, kWr, DOS_SH_DENYNO, DOSERR_SHARING_VIOLATION},
      {kRd, DOS_SH_DENYWR, kRw, DOS_SH_DENYNO, DOSERR_SHARING_VIOLATION},
      {kRd, DOS_SH_DENYWR, kRd, DOS_SH_DENYNO, 0},
      {kRd, DOS_SH_DENYWR, kRd, DOS_SH_DENYWR, 0},
      {kRw, DOS_SH_DENYNO, kRw, DOS_SH_DENYNO, 0},
      {kRw, DOS_SH_DENYNO, kRd, DOS_SH_DENYWR, DOSERR_SHARING_VIOLATION},
      {kRd, DOS_SH_DENYNO, kRd, DOS_SH_DENYRW, DOSERR_SHARING_VIOLATION},
      {kRd, DOS_SH_DENYNO, kWr, DOS_SH_DENYRD, DOSERR_SHARING_VIOLATION},
      {kWr, DOS_SH_DENYNO, kRd, DOS_SH_DENYRD, 0},
      {kRw, DOS_SH_DENYRW, kRd, DOS_SH_DENYNO, DOSERR_SHARING_VIOLATION},
      {kWr, DOS_SH_DENYRD, kRd, DOS_SH_DENYNO, DOSERR_SHARING_VIOLATION},
      {kWr, DOS_SH_DENYRD, kWr, DOS_SH_DENYNO, 0},
  };
  // One child serves every row, because each open probe closes its handle again before it answers.
  Remote other("Q:\\SHARE.DAT");
  for (const Case& c : cases) {
    int h = dos_sopen("Q:\\SHARE.DAT", c.mine, c.my_share);
    ASSERT_GE(h, 5);
    EXPECT_EQ(other.open(c.theirs, c.their_share), c.expected)
        << c.mine << " " << c.my_share << " against " << c.theirs << " " << c.their_share;
    // The same holds between two handles of this process.
    int g = dos_sopen("Q:\\SHARE.DAT", c.theirs, c.their_share);
    EXPECT_EQ(g < 0 ? dos_last_error() : 0, c.expected);
    if (g >= 0) dos_close(g);
    ASSERT_EQ(dos_close(h), 0);
  }
  // A refused open that truncates leaves the file alone.
  int h = dos_sopen("Q:\\SHARE.DAT", kRd, DOS_SH_DENYWR);
  // The sharing check has to come before the truncation; passing O_TRUNC to the host's open would
  // empty the file before the refusal.
  EXPECT_EQ(other.open(kWr | DOS_O_TRUNC, DOS_SH_DENYNO), DOSERR_SHARING_VIOLATION);
  EXPECT_EQ(read_host("share.dat"), "content");
  dos_close(h);
  EXPECT_EQ(other.open(kWr | DOS_O_TRUNC, DOS_SH_DENYNO), 0);
  EXPECT_EQ(read_host("share.dat"), "");
}

// ---- Handles, errors and injected failures ----

TEST_F(DosTest, HandlesReadWriteSeekAndReportErrors) {
  int h = dos_sopen("Q:\\F.DAT", kRw | DOS_O_CREAT | DOS_O_EXCL, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "hello world", 11), 11);
  EXPECT_EQ(dos_file_length(h), 11);
  EXPECT_EQ(dos_seek(h, 6, 0), 6);
  char buf[8] = {};
  EXPECT_EQ(dos_read(h, buf, 5), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(dos_read(h, buf, 5), 0);
  // Three bytes back from the end at 11 gives 8. The next seek would land at -92 and fails.
  EXPECT_EQ(dos_seek(h, -3, 2), 8);
  EXPECT_EQ(dos_seek(h, -100, 1), -1);
  EXPECT_EQ(dos_chsize(h, 5), 0);
  EXPECT_EQ(dos_file_length(h), 5);
  EXPECT_EQ(dos_sopen("Q:\\F.DAT", kRw | DOS_O_CREAT | DOS_O_EXCL, DOS_SH_DENYNO), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_FILE_EXISTS);
  EXPECT_EQ(dos_sopen("Q:\\", kRd, DOS_SH_DENYNO), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos_sopen("Q:\\F.DAT", kRd, 0x50), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_ACCESS);
  EXPECT_EQ(dos_sopen("Q:\\F.DAT", DOS_O_ACCMODE, DOS_SH_DENYNO), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_ACCESS);

  // The second read from now on fails, and only that one: the read after it succeeds again without
  // a reset.
  fault_arm(DosOp::read, 2, DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(dos_seek(h, 0, 0), 0);
  EXPECT_EQ(dos_read(h, buf, 1), 1);
  EXPECT_EQ(dos_read(h, buf, 1), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(dos_read(h, buf, 1), 1);
  fault_arm(DosOp::lock, 1, DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(dos_lock(h, 0, 1), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_FUNCTION);
  EXPECT_STREQ(dos_error_text(DOSERR_INVALID_FUNCTION), strerror(EINVAL));
  // A close that reports an error still gives up the handle, so a caller must not try again; the
  // second close finds an invalid handle.
  fault_arm(DosOp::close, 1, DOSERR_DISK_FULL);
  EXPECT_EQ(dos_close(h), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_DISK_FULL);
  EXPECT_EQ(dos_close(h), -1);  // released all the same
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_HANDLE);

  // Running out of handles is error 4, never a crash.
  std::vector<int> handles;
  int g;
  while ((g = dos_sopen("Q:\\F.DAT", kRd, DOS_SH_DENYNO)) >= 0) handles.push_back(g);
  EXPECT_EQ(dos_last_error(), DOSERR_TOO_MANY_OPEN);
  EXPECT_GE(handles.size(), 200u);
  // The handles must be given back before the checks below can open the file again.
  for (int x : handles) dos_close(x);

  // Handles are not inherited by programs this one starts.
  h = dos_sopen("Q:\\F.DAT", kRd, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  int found = 0;
  // Each open descriptor appears as a link in /proc/self/fd, and unused numbers fail in readlink
  // and are skipped. readlink adds no terminating zero, so one byte of the buffer is kept for it.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (host("f.dat") != target) continue;
    ++found;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // A single open must cost one host descriptor, without a second one left on the same file.
  EXPECT_EQ(found, 1);
}

TEST_F(DosTest, TextModeTranslatesLineEnds) {
  int h = dos_sopen("Q:\\T.TXT", DOS_O_WRONLY | DOS_O_CREAT | DOS_O_TEXT, DOS_SH_DENYNO);
  ASSERT_GE(h, 5);
  // The count returned is that of the caller's 4 bytes, although 6 reach the disk.
  EXPECT_EQ(dos_write(h, "a\nb\n", 4), 4);
  dos_close(h);
  EXPECT_EQ(read_host("t.txt"), "a\r\nb\r\n");

  // The length is given explicitly and makes a file of 13 bytes: 8 bytes of text, the Ctrl-Z at
  // offset 8, and a remainder that a text read must not return. The '\r' before 'z' has no '\n'
  // after it and stays as it is.
  make_file("in.txt", std::string("x\r\ny\rz\r\n\x1a tail", 13));
  // Chunks of 1 and 2 bytes make reads end between '\r' and '\n', so a pair split over two reads
  // has to be translated like a whole one.
  for (unsigned long chunk : {1UL, 2UL, 100UL}) {
    h = dos_sopen("Q:\\IN.TXT", DOS_O_RDONLY | DOS_O_TEXT, DOS_SH_DENYNO);
    ASSERT_GE(h, 5);
    std::string text;
    char buf[100];
    long n;
    while ((n = dos_read(h, buf, chunk)) > 0) text.append(buf, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(text, "x\ny\rz\n") << chunk;
    EXPECT_EQ(dos_seek(h, 0, 1), 8) << chunk;  // left on the Ctrl-Z
    dos_close(h);
  }
  h = dos_sopen("Q:\\IN.TXT", DOS_O_RDONLY | DOS_O_BINARY, DOS_SH_DENYNO);
  EXPECT_EQ(dos_seek(h, 0, 2), 13);
  dos_close(h);
}

TEST_F(DosTest, NamesGoThroughTheDosCodePage) {
  struct Case {
    int code_page;
    char lower, upper;  // a letter of the code page and its capital
    const char* host;   // the host name of "N" and the letter, ".TXT"
    bool listed;        // the Windows character set has the letter too
  } cases[] = {
      {437, '\x81', '\x9a', "n\xc3\xbc.txt", true},   // u with diaeresis
      {850, '\xd0', '\xd1', "n\xc3\xb0.txt", true},   // eth
      {852, '\xa5', '\xa4', "n\xc4\x85.txt", false},  // a with ogonek
      {860, '\x84', '\x8e', "n\xc3\xa3.txt", true},   // a with tilde
      {863, '\x85', '\x8e', "n\xc3\xa0.txt", true},   // a with grave
      {865, '\x9b', '\x9d', "n\xc3\xb8.txt", true},   // o with stroke
  };
  for (const Case& c : cases) {
    ASSERT_EQ(dos_set_code_page(c.code_page), 0);
    EXPECT_EQ(dos_code_page(), c.code_page);
    std::string lower = std::string("Q:\\N") + c.lower + ".TXT";
    std::string upper = std::string("Q:\\N") + c.upper + ".TXT";
    // The capital is given and the small letter must reach the disk, so both the change of case
    // and the conversion to UTF-8 have to follow the code page in force. The look-up with the
    // small letter then finds the same file.
    int h = dos_creat(upper.c_str(), 0);  // created in lower case
    ASSERT_GE(h, 5) << c.code_page;
    dos_close(h);
    EXPECT_EQ(access(host(c.host).c_str(), F_OK), 0) << c.code_page;
    EXPECT_EQ(host_of(lower.c_str()), host(c.host)) << c.code_page;
    std::vector<std::string> want;
    // substr(3) drops "Q:\" and leaves the name as a search reports it. Where the letter is not
    // listed the file can still be opened by name, but the search must return nothing.
    if (c.listed) want.push_back(upper.substr(3));
    EXPECT_EQ(find_all("Q:\\N*.TXT", 0), want) << c.code_page;
    // The next round searches for the same pattern under another code page, so this file must be
    // gone by then.
    unlink(host(c.host).c_str());
  }
  EXPECT_EQ(dos_set_code_page(1234), -1);
  EXPECT_EQ(dos_code_page(), 865);
  // The code page holds for the whole process. Other tests count on 437, such as the directory
  // search with its expected bytes for an accented capital.
  ASSERT_EQ(dos_set_code_page(437), 0);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// The permissions of the host file a DOS path names.
mode_t mode_of(const char* dos) {
  char host[4096];
  struct stat st {};
  // On failure this gives a value that no case wants, so the comparison fails instead of passing
  // by chance. lstat looks at the name itself and does not follow a link.
  if (dos_host_path(dos, host, sizeof host) != 0 || lstat(host, &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// The file that is to replace another has its final permissions before its
// first byte: the model's, never more than the file it replaces has (the
// read-only attribute and execute permission follow the model), within the
// file mask unless asked to be exact.
TEST_F(DosTest, AReplacementHasItsFinalPermissionsFromItsCreation) {
  // The wanted values are worked out for this mask, whatever mask the tests were started with; the
  // old one is put back at the end.
  const mode_t old_mask = umask(022);
  // 0755 over 0666 gives 0755: the common bits are 0644, and execute permission comes from the
  // model. 0644 over 0600 keeps 0600, so group and others gain nothing. 0644 over 0444 stays
  // writable, as the model is. With neither file, 0666 less the mask 022 is 0644, and 0666 with
  // within_mask false stays 0666.
  struct Case {
    mode_t model;     // 0: no model
    mode_t existing;  // 0: no file to replace
    bool within_mask;
    mode_t wanted;
  } cases[] = {
      {0600, 0, true, 0600},     {0640, 0, true, 0640},    {0755, 0666, true, 0755},
      {0644, 0600, true, 0600},  {0444, 0644, true, 0444}, {0644, 0444, true, 0644},
      {0, 0, true, 0644},        {0, 0600, true, 0600},    {0666, 0666, false, 0666},
      {0606, 0606, false, 0606},
  };
  for (const Case& c : cases) {
    // The modes appear in decimal in a failure message: 0600 is shown as 384.
    SCOPED_TRACE(std::to_string(c.model) + " over " + std::to_string(c.existing));
    ::unlink(host("model").c_str());
    ::unlink(host("target").c_str());
    int model = -1;
    if (c.model != 0) {
      make_file("model");
      ::chmod(host("model").c_str(), c.model);
      model = dos_sopen("Q:\\MODEL", kRd, DOS_SH_DENYNO);
      ASSERT_GE(model, 0);
    }
    if (c.existing != 0) {
      make_file("target");
      ::chmod(host("target").c_str(), c.existing);
    }
    char temp[256];
    const int h = dos_create_replacement("Q:\\TARGET", c.model != 0 ? model : -1, c.within_mask,
                                         temp, sizeof temp);
    ASSERT_GE(h, 0) << dos_last_error();
    // Checked while the new file is still open and empty, since the permissions must be right
    // before any data is written and not only once the file is finished.
    EXPECT_EQ(mode_of(temp), c.wanted);
    ASSERT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_discard_replacement(temp), 0);
    EXPECT_FALSE(dos_exists(temp));
    if (model >= 0) dos_close(model);
  }
  umask(old_mask);
}

// The temporary names are easy to foresee: one already taken, by a link
// planted there (leading off the drive, nowhere, or to a file on it) or a
// directory, is passed over, and what it leads to stays as it was.
TEST_F(DosTest, APlantedNameIsPassedOverForAnother) {
  char tmpl[] = "/tmp/dos_outside.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string outside = std::string(tmpl) + "/secret";
  std::ofstream(outside) << "outside";
  make_file("inside", "inside");
  char temp[256];
  int h = dos_create_beside("Q:\\FILE", temp, sizeof temp);
  ASSERT_GE(h, 0);
  dos_close(h);
  dos_discard_replacement(temp);
  // The next names follow on from this one.
  unsigned tag = 0;
  // The first file was made only to learn the number in its name, which is read back here to
  // foretell the names that come next.
  ASSERT_EQ(sscanf(temp, "Q:\\~TK%05X.TMP", &tag), 1);
  const std::string plants[] = {outside, std::string(tmpl) + "/nowhere", host("inside")};
  for (int i = 0; i < 3; ++i) {
    char name[32];
    // Five hex digits hold 20 bits, so the number is cut to them and goes on from FFFFF to 00000.
    snprintf(name, sizeof name, "~TK%05X.TMP", (tag + 1 + i) & 0xFFFFFu);
    ASSERT_EQ(symlink(plants[i].c_str(), host(name).c_str()), 0);
  }
  char name[32];
  snprintf(name, sizeof name, "~TK%05X.TMP", (tag + 4) & 0xFFFFFu);
  make_dir(name);
  // Four names in a row are now taken, three by links and one by a directory, so this call has to
  // get past them all. If it opened a link instead, "new" would end up in one of the files
  // compared below.
  h = dos_create_beside("Q:\\FILE", temp, sizeof temp);
  ASSERT_GE(h, 0) << dos_last_error();
  EXPECT_EQ(dos_write(h, "new", 3), 3);
  ASSERT_EQ(dos_close(h), 0);
  ASSERT_EQ(dos_replace(temp, "Q:\\FILE"), 0);
  EXPECT_EQ(read_host("file"), "new");
  EXPECT_EQ(read_host("inside"), "inside");
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  std::filesystem::remove_all(tmpl);
}

// A file on this machine's disk is told from one on a file system that does
// not keep its mappings coherent (here /proc, as a file server would be).
TEST_F(DosTest, AHandleTellsWhetherItsFileLiesOnALocalDisk) {
  const int local = dos_sopen("Q:\\LOCAL.DAT", kRw | DOS_O_CREAT, DOS_SH_DENYNO);
  ASSERT_GE(local, 0);
  // /tmp may lie on any kind of file system, so the expected answer is worked out from the one it
  // is really on instead of being assumed true.
  struct statfs fs;
  ASSERT_EQ(statfs(root_.c_str(), &fs), 0);
  EXPECT_EQ(dos_handle_on_local_disk(local),
            mapped_io_coherent_file_system(static_cast<long>(fs.f_type)));
  dos_close(local);
  ASSERT_EQ(dos_map_drive('R', "/proc/self"), 0);
  const int remote = dos_sopen("R:\\STATUS", kRd, DOS_SH_DENYNO);
  ASSERT_GE(remote, 0);
  EXPECT_FALSE(dos_handle_on_local_disk(remote));
  dos_close(remote);
  EXPECT_FALSE(dos_handle_on_local_disk(remote));  // closed
}

}  // namespace
}  // namespace host

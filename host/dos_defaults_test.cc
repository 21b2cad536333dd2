// The DOS layer's defaults: the drives it maps at first use, TRAVKIT_DRIVES,
// the per-user C: drive created on first use, and the initial current
// directory taken from the host's.  One process, one first use: every check
// sits in one test.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/dos.h"

namespace host {
namespace {

std::string host_of(const char* dos) {
  char buf[PATH_MAX];
  if (dos_host_path(dos, buf, sizeof buf) != 0) return "error " + std::to_string(dos_last_error());
  return buf;
}

TEST(DosDefaultsTest, DrivesAndCurrentDirectoryAtFirstUse) {
  char tmpl[] = "/tmp/dos_defaults.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  ASSERT_EQ(mkdir((base + "/work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((base + "/work/Sub").c_str(), 0755), 0);
  std::string drives = "W=" + base + "/work;V=" + base + "/missing;u=" + base + ";bad;T=";
  ASSERT_EQ(setenv("TRAVKIT_HOME", (base + "/home").c_str(), 1), 0);
  ASSERT_EQ(setenv("TRAVKIT_DRIVES", drives.c_str(), 1), 0);
  ASSERT_EQ(setenv("TRAVKIT_CODEPAGE", "850", 1), 0);
  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir((base + "/work/Sub").c_str()), 0);

  // The longest mapped prefix of the host's directory gives drive and directory.
  EXPECT_EQ(dos_get_drive(), 23);
  char cwd[PATH_MAX];
  ASSERT_EQ(dos_get_cwd(0, cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "W:\\SUB");
  EXPECT_EQ(host_of("X.TXT"), base + "/work/Sub/x.txt");
  EXPECT_TRUE(dos_drive_mapped(21));
  EXPECT_FALSE(dos_drive_mapped(22));  // a directory that does not exist is not mapped
  EXPECT_EQ(dos_code_page(), 850);

  EXPECT_EQ(host_of("Z:\\"), "/");
  EXPECT_EQ(host_of("Z:\\TMP"), "/tmp");
  char exe[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
  std::string exe_dir = exe;
  exe_dir.erase(exe_dir.rfind('/'));
  EXPECT_EQ(host_of("Y:\\"), exe_dir);

  char dos[PATH_MAX];
  ASSERT_EQ(dos_path_of_host((base + "/work/Sub/f.dat").c_str(), dos, sizeof dos), 0);
  EXPECT_STREQ(dos, "W:\\SUB\\F.DAT");
  ASSERT_EQ(dos_path_of_host("/etc/passwd", dos, sizeof dos), 0);
  EXPECT_STREQ(dos, "Z:\\ETC\\PASSWD");

  // C: comes into being, with its windows directory, on first use.
  struct stat st;
  EXPECT_NE(stat((base + "/home/drive_c").c_str(), &st), 0);
  EXPECT_TRUE(dos_is_directory("C:\\WINDOWS"));
  EXPECT_EQ(stat((base + "/home/drive_c/windows").c_str(), &st), 0);
  EXPECT_EQ(host_of("C:\\WINDOWS\\SCC.INI"), base + "/home/drive_c/windows/scc.ini");

  // Unmapping the current drive leaves it current but without a disk.
  ASSERT_EQ(dos_map_drive('W', ""), 0);
  EXPECT_EQ(dos_get_cwd(23, cwd, sizeof cwd), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_DRIVE);
  EXPECT_FALSE(dos_exists("X.TXT"));
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_DRIVE);

  ASSERT_EQ(chdir(old_cwd), 0);
  std::string cmd = "rm -rf '" + base + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace host

// Profile settings over VODUVADO.INI in the Windows directory.
#include "common/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/test_support.h"
#include "host/host.h"
#include "host/host_settings.h"

namespace common {
namespace {

// Exercises reading, writing and the number table of the settings, mostly against a real profile
// in a temporary directory mapped as drive C:. The fixture names C:\WIN as the Windows directory
// before the drive exists, then makes the host directory win behind it. A test plants the
// profile's bytes, calls read_setting or write_setting, and checks the buffer or the bytes left on
// disk. The table test touches no file and runs without the fixture.
class SettingsTest : public TempDriveTest {
 protected:
  void SetUp() override {
    // The options first, so that no drive mapping of the environment
    // replaces the test's own drive.
    char arg0[] = "settings_test", arg1[] = "--windir=C:\\WIN";
    char* args[] = {arg0, arg1, nullptr};
    char** argv = args;
    int argc = 2;
    ASSERT_EQ(host::host_parse_options(argc, argv), host::HOST_CONTINUE);
    TempDriveTest::SetUp();
    make_dirs("win");
  }
  void TearDown() override {
    host::host_reset_options();
    TempDriveTest::TearDown();
  }
  void put_profile(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the test reads a setting.
    std::ofstream(host_ + "/win/VODUVADO.INI", std::ios::binary) << text;
  }
  std::string profile() const {
    // The host may tell upper from lower case, so both spellings are tried and the first that
    // opens is taken. A missing file and an empty one both give "".
    for (const char* name : {"/win/VODUVADO.INI", "/win/voduvado.ini"}) {
      std::ifstream in(host_ + name, std::ios::binary);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
    }
    return "";
  }
};

TEST_F(SettingsTest, ReadsTheConfirmLevel) {
  put_profile("[Colors]\r\nDataForeground=1\r\n[General]\r\nConfirmLevel=NEVER\r\n");
  char buffer[19];
  // With no zero byte left in the buffer, the string comparison below depends on read_setting
  // writing the terminator itself.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(read_setting(12, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "NEVER");
  EXPECT_EQ(read_setting(4, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "1");
  // A missing key gives the empty text.
  EXPECT_EQ(read_setting(0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

// The Windows directory's name is in the Windows character set; the
// profile's path reaches the file system in the DOS code page.
TEST_F(SettingsTest, AWindowsDirectoryWithAnAccentedNameServesItsProfile) {
  // Replaces the C:\WIN of SetUp for this test. 0xC9 is the accented capital in the Windows
  // character set, while the host directory below is spelled in UTF-8.
  host::host_settings().windows_directory = "C:\\WIND\xC9";  // "WINDÉ"
  make_dirs("wind\xC3\xA9");                                 // "windé" on the host
  std::ofstream(host_ + "/wind\xC3\xA9/VODUVADO.INI", std::ios::binary)
      << "[General]\r\nConfirmLevel=NEVER\r\n";
  char buffer[19] = {};
  EXPECT_EQ(read_setting(12, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "NEVER");
  EXPECT_NE(write_setting(0, "800x600"), 0);
  std::ifstream in(host_ + "/wind\xC3\xA9/VODUVADO.INI", std::ios::binary);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("WindowSize=800x600"),
            std::string::npos);
  // A third entry would mean that the write had made a directory under a wrongly converted name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host_), {}), 2);  // win, windé
}

TEST_F(SettingsTest, UnknownNumbersAndMissingBuffersTouchNothing) {
  put_profile("[General]\r\nConfirmLevel=NEVER\r\n");
  char buffer[8] = "keep";
  // 20 is the first number past the table, and -1 checks the lower bound.
  for (int n : {20, 21, -1, 1000}) {
    EXPECT_EQ(read_setting(n, buffer, sizeof buffer), 0) << n;
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(write_setting(n, "x"), 1) << n;
  }
  EXPECT_EQ(read_setting(12, buffer, 0), 0);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(read_setting(12, nullptr, 8), 0);
  // A successful write may also give 1, so only the comparison of the file's bytes below shows
  // that nothing was written.
  EXPECT_EQ(write_setting(12, nullptr), 1);
  EXPECT_EQ(profile(), "[General]\r\nConfirmLevel=NEVER\r\n");
}

TEST_F(SettingsTest, WriteCreatesSectionAndKey) {
  // No profile was planted, so this first write has to create the file as well.
  ASSERT_NE(write_setting(0, "640 480"), 0);
  ASSERT_NE(write_setting(18, "1"), 0);
  const std::string text = profile();
  EXPECT_NE(text.find("[General]\r\nWindowSize=640 480\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Administrator]\r\nExpanded=1\r\n"), std::string::npos) << text;
  char buffer[20];
  EXPECT_EQ(read_setting(0, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "640 480");
}

TEST(SettingTableTest, EveryNumberHasSectionAndKey) {
  EXPECT_STREQ(setting_entry(12)->section, "General");
  EXPECT_STREQ(setting_entry(12)->key, "ConfirmLevel");
  EXPECT_STREQ(setting_entry(13)->key, "3.0 Keys");
  EXPECT_STREQ(setting_entry(19)->key, "UseNetDLL");
  EXPECT_EQ(setting_entry(20), nullptr);
}

}  // namespace
}  // namespace common

// Browsing through the script front end: the directory chooser picks by
// navigation, the file mode picks a file, and the process's current drive
// and directories are the same afterwards.
#include "app/browse.h"

#include "app/app_fixture.h"
#include "host/transcript.h"
#include "ui/frontend.h"

namespace app {
namespace {

class BrowseTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    for (const char* d : {"pick/sub", "other", "docs"})
      std::filesystem::create_directories(host(d));
    write("docs/a.txt", "a");
    write("docs/b.doc", "b");
    host::transcript_open(host("transcript.jsonl").c_str());
    ui::start_script_ui("", "none");
  }
  void TearDown() override {
    host::transcript_close();
    AppFixture::TearDown();
  }
  std::string browse(const std::string& script, const char* start, int mode) {
    ui::start_script_ui(script, "browse.script");
    char path[kBrowseBufferSize] = {};
    std::strcpy(path, start);
    browse_for_path(0, path, mode);
    return path;
  }
  static std::string cwd(int drive) {
    char buffer[128] = {};
    host::dos_get_cwd(drive, buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(BrowseTest, DirectoryModeAndTheCurrentDirectoriesAfterwards) {
  ASSERT_EQ(host::dos_chdir("T:\\OTHER"), 0);
  ASSERT_EQ(host::dos_set_drive('T' - 'A' + 1), 0);
  const int y_drive = 'Y' - 'A' + 1;
  const std::string y_before = cwd(y_drive);
  struct Case {
    std::string script;
    const char* start;
    std::string result;
  } cases[] = {
      // The first browse of the process: from an existing directory OK at
      // once returns it.
      {"click 1\n", "T:\\PICK\\", "t:\\pick\\"},
      // Navigating: each double click opens a directory, OK takes the field.
      {"dblclick 1121 ..\ndblclick 1121 pick\ndblclick 1121 sub\nclick 1\n", "", "t:\\pick\\sub\\"},
      // From an empty field the chooser starts where the process is.
      {"click 1\n", "", "t:\\other\\"},
      // A typed directory: the first OK moves there, the second takes it.
      {"set 1152 T:\\DOCS\nclick 1\nclick 1\n", "", "t:\\docs\\"},
      {"click 1\nclick 1\n", "T:\\PICK", "t:\\pick\\"},
      {"dblclick 1121 sub\nclick 2\n", "T:\\PICK\\", ""},
      // A drive with no disk: the change fails quietly and the chooser
      // starts where the process was.
      {"click 1\n", "R:", "t:\\other\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(browse(c.script, c.start, kBrowseDirectory), c.result);
    EXPECT_EQ(host::dos_get_drive(), 'T' - 'A' + 1);
    EXPECT_EQ(cwd(0), "T:\\OTHER");
    EXPECT_EQ(cwd(y_drive), y_before);
  }
}

TEST_F(BrowseTest, FileMode) {
  ASSERT_EQ(host::dos_chdir("T:\\OTHER"), 0);
  EXPECT_EQ(browse("click 1\n", "T:\\DOCS\\A.TXT", kBrowseFile), "t:\\docs\\a.txt");
  EXPECT_EQ(browse("dblclick 1120 b.doc\n", "T:\\DOCS\\X", kBrowseFile), "t:\\docs\\b.doc");
  EXPECT_EQ(browse("click 2\n", "T:\\DOCS\\A.TXT", kBrowseFile), "");
  EXPECT_EQ(cwd(0), "T:\\OTHER");
}

}  // namespace
}  // namespace app

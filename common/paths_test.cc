// make_absolute_path and check_dos_path.
#include "common/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/test_support.h"

namespace common {
namespace {

using PathsTest = TempDriveTest;

TEST_F(PathsTest, MakeAbsolutePath) {
  make_dirs("w/v");
  // Relative cases resolve against this directory: "..\X" is joined to it as C:\W\V\..\X, then
  // "V\..\" is erased and C:\W\X remains.
  cd("C:\\W\\V");
  struct Case {
    const char* input;
    int result;
    const char* output;
  };
  // A ".." that is not a whole component ("A..B", "A\..B", "A\...") is refused by resolve_parents;
  // "A\.PROFILE" gets past it and fails in resolve_dots. "C:\A\..\B" names drive and root, so its
  // ".." stays, and "c:X" keeps its lower-case letter because the drive is taken from the input.
  const Case cases[] = {
      {"..\\X", 0, "C:\\W\\X"},
      {"\\X", 0, "C:\\X"},
      {"", 0, "C:\\W\\V\\"},
      {".\\", 0, "C:\\W\\V\\"},
      {".", 0, "C:\\W\\V\\"},
      {"..", 0, "C:\\W\\"},
      {"..\\..", 0, "C:\\"},
      {"..\\..\\..", -1, nullptr},
      {"A\\.\\B", 0, "C:\\W\\V\\A\\B"},
      {"A.B\\C", 0, "C:\\W\\V\\A.B\\C"},
      {"A\\.PROFILE", -1, nullptr},
      {"A\\...", -1, nullptr},
      {"A..B", -1, nullptr},
      {"A\\..B", -1, nullptr},
      {"C:\\A\\..\\B", 0, "C:\\A\\..\\B"},
      {"c:X", 0, "c:\\W\\V\\X"},
      {"C:..\\Y", 0, "C:\\W\\Y"},
      {".\\..\\X", 0, "C:\\W\\X"},  // a "." before ".." does not stop the climb
      {"\\..", -1, nullptr},
      {"Q:X", -1, nullptr},  // a drive that is not mapped
  };
  for (const Case& k : cases) {
    char out[kMaxPathArea];
    // A result begins with its drive letter, so a refused call that wrote one would replace the
    // first '#'.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(make_absolute_path(k.input, out), k.result) << k.input;
    if (k.result == 0) {
      EXPECT_STREQ(out, k.output) << k.input;
    } else {
      EXPECT_EQ(out[0], '#') << k.input;  // not written
    }
  }
}

TEST_F(PathsTest, AtTheRootParentsAreRefused) {
  // This directory already ends in a backslash, so none is added before the input. In "C:\.." no
  // backslash comes before the root's, so ".." has no component to remove.
  cd("C:\\");
  char out[kMaxPathArea] = "unchanged";
  EXPECT_EQ(make_absolute_path("..", out), -1);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(make_absolute_path("X", out), 0);
  EXPECT_STREQ(out, "C:\\X");
  EXPECT_EQ(make_absolute_path("C:", out), 0);
  EXPECT_STREQ(out, "C:\\");
}

TEST_F(PathsTest, ResultsLongerThanTheWorkAreaAreRefused) {
  // "C:\" and four components of 18: a current directory of 78 characters.
  std::string part(18, 'D');
  make_dirs(part + "/" + part + "/" + part + "/" + part);
  std::string dir = "C:\\" + part + "\\" + part + "\\" + part + "\\" + part;
  cd(dir.c_str());
  // The two-argument form applies kMaxPathArea whatever the array's real size, so the eight spare
  // bytes do not raise the limit.
  char out[kMaxPathArea + 8];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(make_absolute_path("", out), 0);  // with its backslash
  EXPECT_EQ(std::strlen(out), 79u);
  // 79 + 2 characters and the terminator fill the 82 bytes exactly; "ABC" would need 83.
  EXPECT_EQ(make_absolute_path("AB", out), 0);  // 81 characters: the most
  EXPECT_EQ(std::strlen(out), 81u);
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(make_absolute_path("ABC", out), -1);
  EXPECT_EQ(make_absolute_path("..\\..\\..\\..\\..", out), -1);
  EXPECT_EQ(out[0], '#');
  // A long input that resolves to a short path is fine.
  EXPECT_EQ(make_absolute_path("..\\..\\..\\..\\X", out), 0);
  EXPECT_STREQ(out, "C:\\X");
  // 3 + 79 = 82 characters, one too many: a path copied as it stands still goes through the length
  // check.
  std::string absolute = "C:\\" + std::string(79, 'A');
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(make_absolute_path(absolute.c_str(), out), -1);
  EXPECT_EQ(out[0], '#');
  // The bounded form respects a smaller field.
  char field[10];
  // These 11 characters need 12 bytes, more than the field's 10; the next path's 9 and its
  // terminator just fit.
  EXPECT_EQ(make_absolute_path("C:\\ABCDEFGH", field, sizeof field), -1);
  EXPECT_EQ(make_absolute_path("C:\\ABCDEF", field, sizeof field), 0);
  EXPECT_STREQ(field, "C:\\ABCDEF");
}

TEST(CheckDosPathTest, Cases) {
  struct Case {
    const char* path;
    int result;
    const char* after;
  };
  // Length limits apply to each component: "A.BCDE" has four characters after its dot,
  // "ABCDEFGHI.TXT" nine before it. Components made only of dots skip these checks. "COM0" passes
  // because the digit must be 1 to 9, "LPT10" because a five-character base is no device name.
  const Case cases[] = {
      {"C:\\PORT", 0, "C:\\PORT\\"},
      {"C:\\PORT\\", 0, "C:\\PORT\\"},
      {"C:\\MY DIR", -1, nullptr},
      {"C:\\ABCDEFGHI", -1, nullptr},
      {"C:\\ABCDEFGH", 0, "C:\\ABCDEFGH\\"},
      {"C:\\A.BCDE", -1, nullptr},
      {"C:\\ABCDEFGH.TXT\\X", 0, "C:\\ABCDEFGH.TXT\\X\\"},
      {"C:\\ABCDEFGHI.TXT", -1, nullptr},
      {"C:\\A.B.C", -1, nullptr},
      {"C:\\..", 0, "C:\\..\\"},
      {"C:\\A\\.\\B", 0, "C:\\A\\.\\B\\"},
      {"PORT\\SUB", 0, "PORT\\SUB\\"},
      {"C:PORT", 0, "C:PORT\\"},
      // No network paths, no colon but after a drive letter.
      {"\\\\SERVER\\SHARE", -1, nullptr},
      {"\\\\SERVERNAME\\SHARE", -1, nullptr},
      {"\\\\SERVER\\SHARE\\PORT", -1, nullptr},
      {"\\\\.\\C:\\PORT", -1, nullptr},
      {"\\\\", -1, nullptr},
      {"1:\\PORT", -1, nullptr},
      {"AB:\\PORT", -1, nullptr},
      {"\\PORT:X", -1, nullptr},
      {":\\PORT", -1, nullptr},
      {"D:\\PO:RT", -1, nullptr},
      {"D:\\PORT\\A:B", -1, nullptr},
      // DOS device names, with or without an extension and in any case.
      {"D:\\CON", -1, nullptr},
      {"D:\\con.txt", -1, nullptr},
      {"D:\\PORT\\NUL", -1, nullptr},
      {"D:\\AUX\\PORT", -1, nullptr},
      {"D:\\Prn.dat", -1, nullptr},
      {"D:\\COM1", -1, nullptr},
      {"D:\\lpt9.x", -1, nullptr},
      {"D:\\COM0", 0, "D:\\COM0\\"},
      {"D:\\LPT10", 0, "D:\\LPT10\\"},
      {"D:\\CONS", 0, "D:\\CONS\\"},
      {"D:\\NULL.TXT", 0, "D:\\NULL.TXT\\"},
      {"D:\\XCON", 0, "D:\\XCON\\"},
      {"\\PORT", 0, "\\PORT\\"},
      {"C:\\A;B", -1, nullptr},
      {"C:\\A/B", -1, nullptr},
      {"C:\\A\tB", -1, nullptr},
      {"C:\\A\"B", -1, nullptr},
      {"C:\\A+B", -1, nullptr},
      {"C:\\A[B]", -1, nullptr},
      {"C:\\A|B", -1, nullptr},
      {"C:\\A=B,C", -1, nullptr},
  };
  for (const Case& k : cases) {
    char buffer[80];
    std::strcpy(buffer, k.path);
    EXPECT_EQ(check_dos_path(buffer, sizeof buffer), k.result) << k.path;
    // Refused cases leave the buffer unchecked: the backslash is appended before the characters
    // and components are examined, so "C:\MY DIR" comes back with one although the result is -1.
    if (k.after != nullptr) {
      EXPECT_STREQ(buffer, k.after) << k.path;
    }
  }
}

TEST(CheckDosPathTest, NoRoomForTheBackslash) {
  // Seven characters, the added backslash and the terminator need 9 bytes: one more than here,
  // exactly the size of the second buffer.
  char exact[8] = "C:\\PORT";  // fills the buffer
  EXPECT_EQ(check_dos_path(exact, sizeof exact), -1);
  EXPECT_STREQ(exact, "C:\\PORT");
  char room[9] = "C:\\PORT";
  EXPECT_EQ(check_dos_path(room, sizeof room), 0);
  EXPECT_STREQ(room, "C:\\PORT\\");
}

}  // namespace
}  // namespace common

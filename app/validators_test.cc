// The field validators and directory routines on a mapped drive.
#include "app/validators.h"

#include "app/app_fixture.h"
#include "dict/records_state.h"

namespace app {
namespace {

class ValidatorsTest : public AppFixture {};

// One path given to the target validator and what must come of it; a null pointer in the last two
// members means that nothing is checked there.
struct TargetCase {
  const char* text;
  int result;
  int message;             // catalogue text of the refusal, 0 when accepted
  const char* normalised;  // the text afterwards when accepted
  const char* created;     // a host directory that must exist afterwards, or null
};

TEST_F(ValidatorsTest, TargetDirectory) {
  const std::string deep =
      "T:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG";
  const std::string too_long = deep + "HH";  // 66 characters without the backslash
  // deep has 3 + 7 * 8 + 6 = 65 characters; without its last G it is exactly kMaxDirectoryLength.
  const std::string longest = deep.substr(0, 64);
  const TargetCase cases[] = {
      {"T:\\PORT", 0, 0, "T:\\PORT\\", "port"},
      {"T:\\A\\B\\C", 0, 0, "T:\\A\\B\\C\\", "a/b/c"},
      {"T:\\DATA\\", -1, 4006, nullptr, nullptr},
      // Every spelling of the data directory is the data directory.
      {"T:\\DATA", -1, 4006, nullptr, nullptr},
      {"t:\\data\\", -1, 4006, nullptr, nullptr},
      {"T:\\DATA\\.", -1, 4006, nullptr, nullptr},
      {"T:\\X\\..\\DATA\\", -1, 4006, nullptr, nullptr},
      {"S:\\DATA", -1, 4006, nullptr, nullptr},  // the same directory through another drive
      {"T:\\MY DIR", -1, 667, nullptr, nullptr},
      {"T:\\LONGNAME9\\X", -1, 667, nullptr, nullptr},
      {"T:", 0, 0, "T:\\", nullptr},
      {"T:\\", 0, 0, "T:\\", nullptr},
      {too_long.c_str(), -1, 667, nullptr, nullptr},
      {longest.c_str(), 0, 0, nullptr, "aaaaaaaa/bbbbbbbb"},
      {"R:\\PORT", -1, 518, nullptr, nullptr},  // a drive with no disk
      {"", 0, 0, "", nullptr},
  };
  // S: leads to the fixture's root_, so S:\DATA differs from the data directory as text and only
  // the same-file test can catch it.
  ASSERT_EQ(host::dos_map_drive('S', root_.c_str()), 0);
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh buffer for each case, because the validator writes into it.
    char text[kFieldTextSize] = {};
    std::strcpy(text, c.text);
    // Emptied so that an accepted case is seen to leave no message, rather than showing the
    // refusal before it.
    catalog::message_buffer.fill(0);
    EXPECT_EQ(validate_target_dir(nullptr, nullptr, text, kModeAccept), c.result);
    EXPECT_EQ(message(), c.message != 0 ? text_of(c.message) : "");
    if (c.normalised != nullptr) {
      EXPECT_STREQ(text, c.normalised);
    }
    if (c.created != nullptr) {
      EXPECT_TRUE(is_dir(c.created));
    }
  }
  // The mapping must not reach the tests that follow.
  host::dos_map_drive('S', nullptr);
  EXPECT_FALSE(is_dir("x"));
  // The same holds for the path that is too long: no part of it may appear as its last level.
  EXPECT_FALSE(std::filesystem::exists(
      host("aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggghh")));
}

TEST_F(ValidatorsTest, CheckDirectoryAndMakeDirectoryPath) {
  // HERE is the only directory on the disk; the other accepted forms pass on their last character
  // or on being empty, without a disk test.
  std::filesystem::create_directories(host("here"));
  struct Case {
    const char* in;
    int result;
    const char* out;
  } cases[] = {
      {"T:\\HERE", 0, "T:\\HERE\\"},       {"T:\\HERE\\", 0, "T:\\HERE\\"},
      {"T:\\GONE\\", -1, "T:\\GONE\\"},    {"T:", 0, "T:\\"},
      {"T:\\GONE\\.", 0, "T:\\GONE\\.\\"}, {"", 0, "\\"},
  };
  for (const Case& c : cases) {
    char path[kFieldTextSize] = {};
    // check_directory edits the path in place, so each case works on a copy.
    std::strcpy(path, c.in);
    EXPECT_EQ(check_directory(path), c.result) << c.in;
    EXPECT_STREQ(path, c.out) << c.in;
  }
  // Two levels are missing, so both have to be made in one call.
  EXPECT_EQ(make_directory_path("T:\\HERE\\ONE\\TWO"), 0);
  EXPECT_TRUE(is_dir("here/one/two"));
  EXPECT_EQ(make_directory_path("T:\\HERE\\ONE\\TWO"), 0);  // harmless when there
  write("file", "x");
  // A plain file stands where a level is needed: it is no directory and none can be made under its
  // name.
  EXPECT_EQ(make_directory_path("T:\\FILE\\SUB"), -1);
}

TEST_F(ValidatorsTest, EnvironmentExistsForAnyOfTheRecordFiles) {
  const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";
  std::filesystem::create_directories(host("env"));
  std::filesystem::create_directories(host(deep));
  EXPECT_EQ(environment_exists("T:\\ENV\\"), 0);
  // One file at a time, removed again before the next, so each name is shown to be enough by
  // itself.
  for (const char* name : {"workstat.dat", "control.dat", "screen.dat"}) {
    write(std::string("env/") + name, "x");
    EXPECT_EQ(environment_exists("T:\\ENV\\"), -1) << name;
    std::filesystem::remove(host(std::string("env/") + name));
  }
  // A 57-character target whose names reach 69 characters.
  const std::string target = "T:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\";
  // Only workstat.dat is there, so the loop in environment_exists has to get past control.dat to
  // find it.
  write(deep + "/workstat.dat", "x");
  EXPECT_EQ(environment_exists(target.c_str()), -1);
}

TEST_F(ValidatorsTest, WindowsDirectory) {
  std::filesystem::create_directories(host("win"));
  struct Case {
    const char* in;
    int result;
    int message;
    const char* out;
  } cases[] = {
      {"T:\\WIN", 0, 0, "T:\\WIN\\"},
      {"T:\\NOWIN", -1, 505, nullptr},
      {"T:\\BAD DIR", -1, 667, nullptr},
  };
  // The rows cover the three ways out: present, well formed but missing, and malformed.
  for (const Case& c : cases) {
    char text[kFieldTextSize] = {};
    std::strcpy(text, c.in);
    catalog::message_buffer.fill(0);
    EXPECT_EQ(validate_windows_dir(nullptr, nullptr, text, kModeLeave), c.result) << c.in;
    EXPECT_EQ(message(), c.message ? text_of(c.message) : "") << c.in;
    if (c.out != nullptr) {
      EXPECT_STREQ(text, c.out);
    }
  }
  // The refused directory was not created, which is where this validator differs from the one for
  // the target.
  EXPECT_FALSE(is_dir("nowin"));
}

TEST_F(ValidatorsTest, DefaultsOfModeOne) {
  // Two spaces count as blank, just as an empty text does.
  char screen[kFieldTextSize] = "  ";
  EXPECT_EQ(validate_screen(nullptr, nullptr, screen, kModeNormalise), 0);
  // The expected default is worked out from the catalogue text, so the test holds whatever its
  // wording is.
  std::string standard = text_of(3777).substr(0, 8);
  for (char& ch : standard) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(std::string(screen), standard);

  // A value that is already there must survive mode 1.
  char kept[kFieldTextSize] = "WIDE";
  EXPECT_EQ(validate_screen(nullptr, nullptr, kept, kModeNormalise), 0);
  EXPECT_STREQ(kept, "WIDE");

  char workstation[kFieldTextSize] = "";
  // Filled with a pattern so that bytes the validator failed to write would show in the comparison
  // below.
  dict::current_workstation.fill(0xAA);
  EXPECT_EQ(validate_workstation(nullptr, nullptr, workstation, kModeNormalise), 0);
  EXPECT_STREQ(workstation, "(MSWIN)");
  // Eight bytes: the seven characters of the name and the zero that ends it.
  EXPECT_EQ(std::memcmp(dict::current_workstation.data(), "(MSWIN)\0", 8), 0);
}

TEST_F(ValidatorsTest, DispatcherYesNoAndLookups) {
  SetupField yes_no{kFieldYesNo, 0, {'Y', 'N'}};
  char yes[kFieldTextSize] = "Y";
  char other[kFieldTextSize] = "X";
  char empty[kFieldTextSize] = "";
  EXPECT_EQ(validate_setup_field(nullptr, &yes_no, yes, kModeAccept), 0);
  EXPECT_EQ(validate_setup_field(nullptr, &yes_no, other, kModeAccept), -1);
  // An empty answer is refused, while the directory validators accept an empty text.
  EXPECT_EQ(validate_setup_field(nullptr, &yes_no, empty, kModeLeave), -1);
  // Mode 1 checks nothing here, so even the wrong letter passes.
  EXPECT_EQ(validate_setup_field(nullptr, &yes_no, other, kModeNormalise), 0);

  // 9 is none of the field kinds, so the dispatcher itself refuses it.
  SetupField unknown{9, 0, {}};
  EXPECT_EQ(validate_setup_field(nullptr, &unknown, yes, kModeAccept), -1);
  EXPECT_EQ(validate_setup_field(nullptr, nullptr, yes, kModeAccept), -1);

  // The look-up keeps the field's own code around the toolkit's call.
  SetupField target{kFieldTargetDir, 17, {}};
  char dir[kFieldTextSize] = "T:\\NEW";
  EXPECT_EQ(validate_setup_field(nullptr, &target, dir, kModeLookup), 0);
  // During the call the field carried the look-up's code; its own 17 must be back afterwards.
  EXPECT_EQ(target.lookup_code, 17);
  // A look-up neither checks nor creates, so the directory appears only with the accepting call
  // below.
  EXPECT_FALSE(is_dir("new"));
  SetupField dispatched{kFieldTargetDir, 0, {}};
  EXPECT_EQ(validate_setup_field(nullptr, &dispatched, dir, kModeAccept), 0);
  EXPECT_TRUE(is_dir("new"));
  // Other modes accept without action.
  char bad[kFieldTextSize] = "T:\\BAD DIR";
  // The blank in the name would be refused in modes 3 and 4; mode 7 returns before any check.
  EXPECT_EQ(validate_target_dir(nullptr, nullptr, bad, 7), 0);
}

}  // namespace
}  // namespace app

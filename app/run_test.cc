// The set-up options of the command line, the placement figures and the
// application hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/hooks.h"
#include "app/setup.h"
#include "app/startup.h"

namespace app {
namespace {

// Checks parts of the set-up utility that need neither a connection nor a window: option parsing,
// placement arithmetic, the joining of help lines and the application hooks. Most tests walk a
// table of inputs and expected results. The option tests write to the process-wide setup_choices
// and dos_edition, so they rely on parse_setup_options zeroing every field before it fills any. In
// this struct the fields after args are the values expected once parsing is done.
struct OptionsCase {
  std::vector<const char*> args;
  const char* target;
  const char* workstation;
  const char* screen;
  const char* windows;
  int dos;
};

// The cases fix the matching rules: three letters are enough (/dosx, /direction=x), a value is cut
// to its field (ten letters leave eight in the 9-byte workstation id), and the first of two /dir
// arguments wins.
TEST(SetupOptionsTest, Presets) {
  const OptionsCase cases[] = {
      {{"/dir=c:\\port"}, "C:\\PORT", "", "", "", 0},
      {{"/DIR=c:\\work"}, "C:\\WORK", "", "", "", 0},
      {{"-WID=abc"}, "", "ABC", "", "", 0},
      {{"wid=abcdefghij"}, "", "ABCDEFGH", "", "", 0},
      // Without '=' the argument presets nothing and the next one is looked at.
      {{"-sid", "/sid=wide"}, "", "", "WIDE", "", 0},
      {{"-sid"}, "", "", "", "", 0},
      {{"/dosx"}, "", "", "", "", 1},
      {{"dos"}, "", "", "", "", 1},
      {{"/win=c:\\windows", "/dir=a:\\", "/dir=b:\\"}, "A:\\", "", "", "C:\\WINDOWS", 0},
      {{"/direction=x"}, "X", "", "", "", 0},
      {{"/data=D:\\DATA\\:DEMO", "--x"}, "", "", "", "", 0},
  };
  for (const OptionsCase& c : cases) {
    // Parsing starts at the second element, so the program's name must fill the first.
    std::vector<char*> argv = {const_cast<char*>("Y:\\TRAVKIT.EXE")};
    std::string trace;
    for (const char* a : c.args) {
      argv.push_back(const_cast<char*>(a));
      trace += std::string(a) + " ";
    }
    argv.push_back(nullptr);
    SCOPED_TRACE(trace);
    // Filled with non-zero bytes, so that an option missing from the arguments passes only if the
    // parser cleared its field.
    std::memset(&setup_choices, 0x55, sizeof setup_choices);
    dos_edition = 7;
    parse_setup_options(argv.data(), kSetupOptions.data());
    EXPECT_STREQ(setup_choices.target_dir, c.target);
    EXPECT_STREQ(setup_choices.workstation_id, c.workstation);
    EXPECT_STREQ(setup_choices.screen_id, c.screen);
    EXPECT_STREQ(setup_choices.windows_dir, c.windows);
    EXPECT_EQ(dos_edition, c.dos);
  }
}

// The target field has 80 bytes, so 79 of the 120 letters fit beside the terminator.
TEST(SetupOptionsTest, LongValueIsCutToTheField) {
  const std::string value = "/dir=" + std::string(120, 'x');
  std::vector<char*> argv = {const_cast<char*>("Y:\\TRAVKIT.EXE"), const_cast<char*>(value.c_str()),
                             nullptr};
  parse_setup_options(argv.data(), kSetupOptions.data());
  EXPECT_EQ(std::string(setup_choices.target_dir), std::string(79, 'X'));
}

// Creation leaves a quarter of the spare height above the window, the placed position a third. At
// 800x600 the spare height is 600 - 362 = 238, giving 59 and 79; the spare width of 298 is halved
// to 149 in both.
TEST(PlacementTest, MainWindowAndPlacedPositions) {
  struct Case {
    int sw, sh;
    ui::RECT created;
    int placed_x, placed_y;
  } cases[] = {
      {640, 480, {69, 29, 571, 391}, 69, 39},
      {800, 600, {149, 59, 651, 421}, 149, 79},
      {1024, 768, {261, 101, 763, 463}, 261, 135},
      {320, 200, {1, 20, 183, 102}, 69, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    const ui::RECT r = main_window_rect(c.sw, c.sh);
    if (c.sw >= 640) {
      EXPECT_EQ(r.left, c.created.left);
      EXPECT_EQ(r.top, c.created.top);
      EXPECT_EQ(r.right - r.left, 502);
      EXPECT_EQ(r.bottom - r.top, 362);
      const ui::POINT p = placed_position(c.sw, c.sh, 502, 362);
      EXPECT_EQ(p.x, c.placed_x);
      EXPECT_EQ(p.y, c.placed_y);
    } else {
      EXPECT_EQ(r.right - r.left, 182);
      EXPECT_EQ(r.bottom - r.top, 82);
    }
  }
  // Division truncates toward zero for a window larger than the screen.
  EXPECT_EQ(placed_position(100, 100, 103, 104).x, -1);
  // (100 - 104) / 3 is -1 when truncated; rounding down would give -2.
  EXPECT_EQ(placed_position(100, 100, 103, 104).y, -1);
}

// In a run of line feeds the last becomes a space and those before it stay, so a single one joins
// two lines and a double one still breaks.
TEST(HelpTextTest, LineJoining) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\nb\n\nc", "a b\n c"},
      {"one\ntwo", "one two"},
      {"end\n", "end "},
      {"x\n\n\ny", "x\n\n y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.in);
    join_help_lines(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(HooksTest, EmptyBodiesAndTheirTwoExceptions) {
  int block = 0;
  EXPECT_EQ(dispatch_pass_through(&block), &block);
  EXPECT_EQ(launcher_start_kind(), 2);
  EXPECT_EQ(STORESELECT(0, 1, 2, 3), 0);
  EXPECT_EQ(DVSETDOCINFO(0, 1, 2, 3), 0);
  EXPECT_EQ(toolkit_pick_list(10, 20, 5, 20, 10, 21, "", nullptr, 0, -4003, 1), 0);
}

}  // namespace
}  // namespace app

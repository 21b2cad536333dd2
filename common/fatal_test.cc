// The fatal exit's core: the order of its hooks, the text it shows, and a
// fatal exit raised inside one of them.
#include "common/fatal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace common {
namespace {

std::vector<std::string>& events() {
  static std::vector<std::string> seen;
  return seen;
}
char caller_buffer[200];

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override { events().clear(); }
  void TearDown() override {
    set_fatal_cleanup(nullptr);
    set_fatal_box(nullptr);
  }
};

TEST_F(FatalTest, CleanupRunsBeforeTheBoxWhichGetsTheTextAsCalled) {
  // The clean-up reuses the caller's buffer, as the connection close may.
  set_fatal_cleanup([] {
    events().push_back("cleanup");
    std::strcpy(caller_buffer, "overwritten");
  });
  set_fatal_box(
      [](int code, char* text) { events().push_back("box " + std::to_string(code) + " " + text); });
  std::strcpy(caller_buffer, "the caller's text");
  EXPECT_EQ(fatal_code([] { fatal_exit(kFatalOwnText, caller_buffer); }), kFatalOwnText);
  EXPECT_EQ(fatal_code([] { fatal_exit(kFatalServerPaused, "ignored"); }), kFatalServerPaused);
  EXPECT_EQ(events(), (std::vector<std::string>{"cleanup", "box -22 the caller's text", "cleanup",
                                                "box -23 Server Paused"}));
}

TEST_F(FatalTest, AFatalExitInsideAHookGoesBackToTheFirst) {
  set_fatal_cleanup([] {
    events().push_back("cleanup");
    fatal_exit(kFatalOutOfMemory);
  });
  set_fatal_box([](int code, char* text) {
    events().push_back("box " + std::to_string(code) + " " + text);
    fatal_exit(kFatalOwnText, "from inside the box");
  });
  EXPECT_EQ(fatal_code([] { fatal_exit(kFatalDataError); }), kFatalDataError);
  EXPECT_EQ(events(), (std::vector<std::string>{"cleanup", "box -7 Data Error"}));
  // The next fatal exit starts over.
  events().clear();
  EXPECT_EQ(fatal_code([] { fatal_exit(kFatalNullHandle); }), kFatalNullHandle);
  EXPECT_EQ(events(), (std::vector<std::string>{"cleanup", "box -24 Null Memory Handle"}));
}

TEST_F(FatalTest, WithoutHooksItOnlyUnwindsAndALongTextIsCut) {
  EXPECT_EQ(fatal_code([] { fatal_exit(kFatalWindowFailed); }), kFatalWindowFailed);
  char long_text[400];
  std::memset(long_text, 'x', sizeof long_text - 1);
  long_text[sizeof long_text - 1] = '\0';
  set_fatal_box([](int, char* text) { events().push_back(text); });
  EXPECT_EQ(fatal_code([&] { fatal_exit(kFatalOwnText, long_text); }), kFatalOwnText);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], std::string(199, 'x'));  // cut to the message buffer's size
}

}  // namespace
}  // namespace common

// Which terminals the terminal front end refuses, from their descriptions.
#include "ui/tui_terminal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace ui {
namespace {

TEST(TerminalTest, TerminalsThatCannotShowDialogsSayWhy) {
  const char* saved = getenv("TERM");
  const std::string keep = saved ? saved : "";
  const struct {
    const char* term;  // null: not set
    const char* why;
  } cases[] = {
      {"xterm", ""},
      {"vt100", ""},  // no colours, but a cursor to place
      {nullptr, "TERM is not set"},
      {"", "TERM is not set"},
      {"dumb", "the terminal TERM=dumb cannot place the cursor"},
      {"no-such-terminal", "the terminal TERM=no-such-terminal is not known here"},
  };
  for (const auto& c : cases) {
    if (c.term) {
      setenv("TERM", c.term, 1);
    } else {
      unsetenv("TERM");
    }
    EXPECT_EQ(terminal_unfit_reason(), c.why) << (c.term ? c.term : "(unset)");
  }
  if (saved) {
    setenv("TERM", keep.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

}  // namespace
}  // namespace ui

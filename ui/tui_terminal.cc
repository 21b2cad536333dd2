// Whether the terminal can show the dialogs at all, from its description.
// Kept apart from the front end: the terminal description header defines
// its capability names (lines, columns, ...) as macros.
#include "ui/tui_terminal.h"

#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include <cstdlib>

namespace ui {

std::string terminal_unfit_reason() {
  const char* name = std::getenv("TERM");
  if (!name || !*name) return "TERM is not set";
  int error = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(name, STDOUT_FILENO, &error) != OK) {
    set_curterm(saved);
    return std::string("the terminal TERM=") + name + " is not known here";
  }
  // Copied before the description goes: it owns the strings.
  const char* cup = tigetstr("cup");
  const bool places_cursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  const bool hardcopy = tigetflag("hc") > 0;
  TERMINAL* mine = set_curterm(saved);
  del_curterm(mine);
  if (!places_cursor || hardcopy) {
    return std::string("the terminal TERM=") + name + " cannot place the cursor";
  }
  return "";
}

}  // namespace ui

// The looks of the terminal front end: one table, in colour and without.
#include "ui/tui_look.h"

#include <cstdlib>

namespace ui {
namespace {

// Turns a Look into curses attributes, either a colour pair with extra attributes or plain
// attributes for a terminal without colours. look_start chooses between the two once and keeps the
// answer in g_colour, which look_attr reads on every call. It has to run after curses is set up,
// since it asks about the terminal; until then g_colour is false and look_attr gives the mono
// column.
struct LookRow {
  Look look;
  short fg, bg;
  attr_t colour;  // attributes besides the colour pair
  attr_t mono;    // the attributes without colours
};

constexpr LookRow kLooks[] = {
    {Look::backdrop, COLOR_CYAN, COLOR_BLUE, A_BOLD, A_NORMAL},
    {Look::backtitle, COLOR_CYAN, COLOR_BLUE, A_BOLD, A_REVERSE},
    {Look::shadow, COLOR_BLACK, COLOR_BLACK, A_BOLD, A_NORMAL},
    {Look::dialog, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_NORMAL},
    {Look::caption, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_REVERSE},
    {Look::caption_active, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_REVERSE | A_BOLD},
    {Look::title, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_REVERSE},
    {Look::title_active, COLOR_BLUE, COLOR_WHITE, A_BOLD, A_REVERSE | A_BOLD},
    {Look::light_line, COLOR_WHITE, COLOR_WHITE, A_BOLD, A_NORMAL},
    {Look::dark_line, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_NORMAL},
    {Look::mark, COLOR_WHITE, COLOR_BLUE, A_BOLD, A_REVERSE},
    {Look::button, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_NORMAL},
    {Look::field, COLOR_BLACK, COLOR_WHITE, A_UNDERLINE, A_UNDERLINE},
    {Look::item, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_NORMAL},
    {Look::item_selected, COLOR_BLACK, COLOR_CYAN, A_NORMAL, A_STANDOUT | A_DIM},
    {Look::menu, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_NORMAL},
    {Look::box_title, COLOR_BLUE, COLOR_WHITE, A_BOLD, A_BOLD},
    {Look::box_mark, COLOR_WHITE, COLOR_BLUE, A_BOLD, A_REVERSE | A_BOLD},
    {Look::key, COLOR_RED, COLOR_WHITE, A_NORMAL, A_NORMAL},
    {Look::key_chosen, COLOR_YELLOW, COLOR_BLUE, A_BOLD, A_REVERSE | A_BOLD},
    {Look::notice, COLOR_YELLOW, COLOR_RED, A_BOLD, A_REVERSE},
};
static_assert(sizeof kLooks / sizeof kLooks[0] == static_cast<size_t>(Look::count));

// look_attr indexes the rows by enum value, so two swapped rows would give wrong looks without any
// error at run time.
constexpr bool table_in_order() {
  for (size_t i = 0; i < sizeof kLooks / sizeof kLooks[0]; ++i) {
    if (static_cast<size_t>(kLooks[i].look) != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "one row per look, in the order of the enum");

bool g_colour = false;

}  // namespace

void look_start() {
  const char* no_colour = std::getenv("NO_COLOR");
  // The order matters: start_color runs only if colours are wanted, and COLOR_PAIRS has its value
  // only after it. Pair 0 is the terminal's default, so the 21 looks take pairs 1 to 21 and at
  // least 22 are needed.
  g_colour = has_colors() && !(no_colour && *no_colour) && start_color() == OK &&
             COLOR_PAIRS > static_cast<int>(Look::count);
  if (!g_colour) return;
  for (const LookRow& s : kLooks) init_pair(static_cast<short>(s.look) + 1, s.fg, s.bg);
}

bool look_in_colour() {
  return g_colour;
}

attr_t look_attr(Look look) {
  const LookRow& s = kLooks[static_cast<size_t>(look)];
  if (!g_colour) return s.mono;
  // The same shift by one as in look_start: Look::dialog is 3 and uses pair 4.
  return s.colour | static_cast<attr_t>(COLOR_PAIR(static_cast<int>(look) + 1));
}

}  // namespace ui

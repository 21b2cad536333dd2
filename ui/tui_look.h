// How the terminal front end draws each part of the screen.
//
// With colours the screen looks as the classic dialog utilities of the
// terminal draw it: a blue backdrop, grey dialogs with a black shadow to
// their lower right, raised frame lines (light above and left, dark below
// and right), captions in blue, and the focused control white on blue.
// Without colours (the terminal has none, or NO_COLOR is set and not empty)
// the same parts are told apart by attributes only: reverse video for
// captions and the focus, underlines for fields, and no shadow.
//
//   look_start();                 // once, after the screen is set up
//   attr_t a = look_attr(Look::dialog);
//
// Internal to ui/ (the terminal front end).
#pragma once

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

namespace ui {

enum class Look {
  backdrop,        // the screen behind everything, and the main window
  backtitle,       // the main window's title
  shadow,          // re-drawn cells below and right of a dialog
  dialog,          // a dialog's body and its texts
  caption,         // the caption row of a dialog that is not active
  caption_active,  // ... and of the active one
  title,           // a caption's text, not active
  title_active,    // ... and active
  light_line,      // frame lines above and left
  dark_line,       // frame lines below and right
  mark,            // the focused control; the selection of a focused list
  button,          // a button without the focus
  field,           // an edit field or a closed combo box without the focus
  item,            // a list item
  item_selected,   // the selected item of a list without the focus
  menu,            // an open drop-down list: its border and items
  box_title,       // a message box's caption
  box_mark,        // a message box's chosen button
  key,             // a message box button's letter
  key_chosen,      // ... on the chosen button
  notice,          // the notice that the terminal is too small
  count
};

// Sets up the colour pairs when the terminal has colours and NO_COLOR is
// not set; otherwise the looks are attributes only.
void look_start();
// Whether the looks are in colour (look_start decided).
bool look_in_colour();
// The attributes (with the colour pair) of a look.
attr_t look_attr(Look look);

}  // namespace ui

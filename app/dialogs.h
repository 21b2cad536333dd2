// The dialog procedures of the set-up utility and the window placement.
//
// TRAVKIT1DLGPROC runs the set-up dialog (target directory, workstation and
// screen lists, OK, Cancel, Help, Browse) and ends with 1 once every field
// validated, or 2 on Cancel.  TRAVKIT2DLGPROC is the modeless progress
// dialog, which swallows every command.  TRAVKIT3DLGPROC is the final
// dialog, TRAVKITHLPDLGPROC the help dialog; both end with 0.  Every dialog
// places itself with place_window when it starts.
//
//   ui::DLGPROC proc = ui::make_proc_instance(app::TRAVKIT1DLGPROC, app::app_instance);
//   intptr_t r = ui::dialog_box(app::app_instance, "TRAVKIT1DLG", app::main_window, proc);
//   ui::free_proc_instance(proc);
#pragma once

#include <cstddef>
#include <string>

#include "ui/dialog.h"

namespace app {

ui::BOOL TRAVKIT1DLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp);
ui::BOOL TRAVKIT2DLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp);
ui::BOOL TRAVKIT3DLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp);
ui::BOOL TRAVKITHLPDLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp);

// Moves the window, keeping its size, to the middle across and one third
// down the free height of the screen.
void place_window(ui::HWND window);

// Where place_window puts a window of that size on that screen.
ui::POINT placed_position(int screen_width, int screen_height, int width, int height);

// The help text's line joining: a line feed not followed by another line
// feed becomes a blank (a blank line thus leaves a line feed and a blank).
void join_help_lines(char* text);

// Runs a dialog of the program's resources modally through a procedure
// instance; returns what the dialog ended with.
intptr_t run_modal(const char* template_name, ui::HWND owner, ui::DLGPROC proc);

// The identification lines 506 to 510 of the set-up dialog.
extern const char* const kIdentificationLines[5];

}  // namespace app

// The front ends: how dialogs and message boxes are shown and answered.
//
// The layer owns windows, controls, focus and the message queue; a front
// end draws the current state and turns keys or script lines into input.
//   tui     a full-screen terminal (ncurses)
//   batch   no input: each modal dialog's default button is pressed once,
//           then Cancel, and the run's status becomes 2
//   script  commands read from a script, one a line (set, select, dblclick,
//           click, key, answer); a line that does not fit ends the run
//           with status 3
// Batch and script runs write the transcript.  The front end the host
// options chose starts on first use; the program's top level ends with
//   return ui::finish_ui(result);
// which reports leftover script lines, restores the terminal and gives the
// exit status.
#pragma once

#include <string_view>

#include "host/host.h"

namespace ui {

// Installs the front ends' message box handler, so that every box of the
// process goes through the front end in use (started on the first box).  A
// program with dialogs calls it in its start-up; starting a front end
// installs it too.
void install_frontend_boxes();

// Starts the front end of the host options (--ui, --script), unless one runs.
void start_ui();
// Starts a given front end in place of the running one (tests, tools).
void start_batch_ui();
void start_script_ui(std::string_view script, std::string_view source_name = "script");
int start_tui_ui();  // 0, or -1 when the terminal cannot be used

host::HostUi current_ui();

// The program has ended with `result`: leftover script lines go to standard
// error, the terminal is restored.  Returns the exit status: 2 when batch
// mode had to press Cancel, else `result`.
int finish_ui(int result);

// Batch mode records that a dialog refused its preset answer.
void ui_note_refusal();

}  // namespace ui

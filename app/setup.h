// The set-up utility's process-wide state and its top-level calls.
//
// The setup choices are the one block through which the set-up run presets,
// the set-up dialog fills and the copy procedure reads what the user chose:
// target directory, workstation id, screen id and Windows directory, each a
// zero-terminated ANSI text.  Beside it the DOS edition flag, the program's
// instance, the hidden main window (the owner of every dialog) and the
// modeless progress dialog (0 while there is none).
//
//   app::parse_setup_options(argv, app::kSetupOptions);
//   int r = app::run_setup(argv);       // 0, or -1 when the connection failed
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ui/dialog.h"

namespace app {

struct SetupChoices {
  char target_dir[80];
  char workstation_id[9];
  char screen_id[9];
  char windows_dir[80];
};
static_assert(sizeof(SetupChoices) == 178);

extern SetupChoices setup_choices;
extern int16_t dos_edition;  // 1: copy the DOS list of program files

extern ui::HINSTANCE app_instance;
extern ui::HWND main_window;
extern ui::HWND progress_dialog;

// --- Set-up options of the command line ---------------------------------

enum SetupOptionKind : int16_t {
  kOptionTarget = 1,
  kOptionWorkstation = 2,
  kOptionScreen = 3,
  kOptionDos = 4,
  kOptionWindows = 5,
};

struct SetupOption {
  int16_t kind;
  char name[20];
  int16_t width;      // bytes of the destination; 0 ends the table
  void* destination;  // the field of the setup choices, or the DOS edition flag
};

// dir=, wid=, sid=, dos, win= and the end entry.
extern const std::array<SetupOption, 6> kSetupOptions;

// For each entry: zero its destination, then take the first argument whose
// first three letters (after one optional '/' or '-', without regard to
// case) are the entry's name.  "dos" sets the flag; the others need '=' and
// take what follows, upper-cased and cut to the width less one.  argv ends
// with a null pointer.
void parse_setup_options(char** argv, const SetupOption* table);

// The set-up run: connection, set-up dialog, overwrite question, copy,
// final dialog.  Returns 0 (also after Cancel) or -1 when the connection
// could not be opened; a refused overwrite or a failed copy ends the
// process with status 1 after the connection is closed.
int run_setup(char** argv);

// Ends the process with `status` once the connection is closed and the
// progress dialog is gone (the front end is finished as at a normal end).
[[noreturn]] void end_setup_process(int status);

}  // namespace app

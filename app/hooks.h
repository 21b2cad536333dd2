// The set-up utility's start-up hooks, and the application hooks of the
// shared client library.
//
// install_hooks is the program's one start-up of the hooks the lower layers
// call (ARCHITECTURE.md lists each with what happens without it); the
// program's main calls it first, before anything can fail.
//
// The application hooks below are entry points that the shared library
// gives every application of the system; only other applications give them
// a body.  In the set-up utility each does nothing and answers 0, except the
// launcher's way-of-starting hook (2) and the dispatcher's pass-through (its
// argument unchanged).  Which of them this program calls:
//   before_setup_run, after_setup_run   called around every set-up run
//   toolkit_lookup, toolkit_pick_list   reached only from the validators'
//                                       mode 2, which this program never uses
//   all others                          never called by this program
#pragma once

#include <cstdint>

#include "ui/window.h"

namespace app {

struct SetupField;

// ---- Start-up ----

// Installs every hook of the set-up utility: the fatal exit's clean-up (the
// connection's close) and box (the catalogue's), the front ends' message
// boxes and the lock wait's look at the message queue.
void install_hooks();
// The lock wait's hook: a look at the message queue that takes nothing off.
void peek_at_queue();

// ---- Called by this program ----

// The application's own hooks around the set-up run.
void before_setup_run();
void after_setup_run();

// Form toolkit, from the validators' mode 2 only.
int toolkit_lookup(void* form, SetupField* field);
// 1 with the chosen record in `record` when the user chose one; here 0.
int toolkit_pick_list(int file, int row, int column, int rows, int columns, int layout_table,
                      const char* title, uint8_t* record, int flags, int lookup_code, int mode);

// ---- Never called by this program ----

// Form toolkit screen primitives.
void toolkit_paint_screen();
void toolkit_clear_screen();

// Login routine.
int login_hook(const char* user);
void logout_hook();

// Remote transports.
int remote_open(const char* name);
void remote_close();
int remote_send(void* block);

// Local dispatcher: request kinds served elsewhere.
int32_t dispatch_foreign_request(void* block);
void* dispatch_pass_through(void* block);  // returns its argument

// Application launcher.
int launcher_start(const char* command);
int launcher_start_kind();  // 2
int launcher_find_running(const char* name);
int32_t STORESELECT(ui::HWND window, uint16_t message, uint16_t word, int32_t value);
int32_t DVSETDOCINFO(ui::HWND window, uint16_t message, uint16_t word, int32_t value);

// Fatal exit, before the program ends.
void before_fatal_end();

}  // namespace app

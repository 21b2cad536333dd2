// Application hooks of the shared client library.
//
// The library calls these at fixed points; only other applications of the
// system give them a body.  In the set-up utility each does nothing and
// answers 0, except the launcher's way-of-starting hook (2) and the
// dispatcher's request-kind hook (its argument unchanged).  The form
// toolkit's look-up and pick list, reached from the validators' mode 2,
// are among them: they offer no choice here.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace app {

struct SetupField;

// Form toolkit.
int toolkit_lookup(void* form, SetupField* field);
// 1 with the chosen record in `record` when the user chose one; here 0.
int toolkit_pick_list(int file, int row, int column, int rows, int columns, int layout_table,
                      const char* title, uint8_t* record, int flags, int lookup_code, int mode);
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
int32_t STORESELECT(platform::HWND window, uint16_t message, uint16_t word, int32_t value);
int32_t DVSETDOCINFO(platform::HWND window, uint16_t message, uint16_t word, int32_t value);

// Fatal exit, before the program ends.
void before_fatal_end();

// The application's own hooks around the set-up run.
void before_setup_run();
void after_setup_run();

}  // namespace app

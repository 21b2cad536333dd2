// The set-up utility's start-up hooks and the empty bodies of the
// application hooks (see hooks.h).
#include "app/hooks.h"

#include "catalog/messages.h"
#include "client/connection.h"
#include "store/lock_wait.h"
#include "ui/dialog.h"
#include "ui/frontend.h"
#include "ui/message.h"

namespace app {

void install_hooks() {
  client::install_fatal_cleanup();
  catalog::install_fatal_box();
  ui::install_frontend_boxes();
  store::set_lock_wait_hook(peek_at_queue);
  // F1 is the set-up dialog's Help button (its id in TRAVKIT1DLG).
  ui::set_help_button(10);
}

void peek_at_queue() {
  ui::MSG msg;
  ui::peek_message(&msg, 0, 0, 0, ui::PM_NOREMOVE);
}

// Gives the client library's hooks bodies that keep no state and touch none of their arguments, so
// they may be called in any order and any number of times.
int toolkit_lookup(void*, SetupField*) {
  return 0;
}
// `record` is left unwritten, so a caller must see a nonzero answer before it reads the record.
int toolkit_pick_list(int, int, int, int, int, int, const char*, uint8_t*, int, int, int) {
  return 0;
}
void toolkit_paint_screen() {}
void toolkit_clear_screen() {}

int login_hook(const char*) {
  return 0;
}
void logout_hook() {}

int remote_open(const char*) {
  return 0;
}
void remote_close() {}
int remote_send(void*) {
  return 0;
}

int32_t dispatch_foreign_request(void*) {
  return 0;
}
void* dispatch_pass_through(void* block) {
  return block;
}

int launcher_start(const char*) {
  return 0;
}
int launcher_start_kind() {
  return 2;
}
int launcher_find_running(const char*) {
  return 0;
}
int32_t STORESELECT(ui::HWND, uint16_t, uint16_t, int32_t) {
  return 0;
}
int32_t DVSETDOCINFO(ui::HWND, uint16_t, uint16_t, int32_t) {
  return 0;
}

void before_fatal_end() {}

void before_setup_run() {}
void after_setup_run() {}

}  // namespace app

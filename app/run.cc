// The set-up run and its command-line presets.
#include <cstring>

#include "app/copy.h"
#include "app/dialogs.h"
#include "app/hooks.h"
#include "app/setup.h"
#include "app/texts.h"
#include "app/validators.h"
#include "catalog/messages.h"
#include "client/connection.h"
#include "common/chars.h"
#include "common/context.h"
#include "host/host.h"
#include "ui/frontend.h"
#include "ui/message.h"

namespace app {

// Presets the user's choices from the command line and carries one set-up from connection to final
// dialog. run_setup opens the connection, has parse_setup_options fill setup_choices through the
// option table, shows the set-up dialog and copies to the chosen target. The connection and the
// progress dialog are shared state, released either at run_setup's own end or by
// end_setup_process, which does not return.
SetupChoices setup_choices{};
int16_t dos_edition = 0;
ui::HINSTANCE app_instance = nullptr;
ui::HWND main_window = 0;
ui::HWND progress_dialog = 0;

// Widths count the terminator. Names are lower-case because each argument is lower-cased before it
// is compared.
const std::array<SetupOption, 6> kSetupOptions = {{
    {kOptionTarget, "dir", sizeof setup_choices.target_dir, setup_choices.target_dir},
    {kOptionWorkstation, "wid", sizeof setup_choices.workstation_id, setup_choices.workstation_id},
    {kOptionScreen, "sid", sizeof setup_choices.screen_id, setup_choices.screen_id},
    {kOptionDos, "dos", sizeof dos_edition, &dos_edition},
    {kOptionWindows, "win", sizeof setup_choices.windows_dir, setup_choices.windows_dir},
    {0, "", 0, nullptr},
}};

namespace {

using common::kContextOption;
using common::kContextRights;
constexpr int kTextMainTitle = 4004;
constexpr int kTextOverwrite = 1506;
constexpr size_t kArgumentCopy = 89;

bool connection_open = false;

// Registered with the host's unwind while the connection is open, so that
// a signal or a batch or script end gives the registration back too.
void close_open_connection() {
  if (!connection_open) return;
  // Cleared before the call, so that a second entry, for instance from the host's unwind, finds
  // nothing left to close.
  connection_open = false;
  client::close_connection();
}

void destroy_progress_dialog() {
  if (progress_dialog == 0) return;
  ui::destroy_window(progress_dialog);
  progress_dialog = 0;
}

}  // namespace

void parse_setup_options(char** argv, const SetupOption* table) {
  if (argv == nullptr || argv[0] == nullptr) return;
  // The table drives the outer loop, so the order of different options on the command line does
  // not matter; among repeats of one option the first usable argument wins.
  for (const SetupOption* entry = table; entry->width != 0; ++entry) {
    std::memset(entry->destination, 0, static_cast<size_t>(entry->width));
    for (char** arg = argv + 1; *arg != nullptr; ++arg) {
      char copy[kArgumentCopy + 1] = {};
      copy_text(copy, sizeof copy, *arg);
      common::to_lower_string(copy);
      const char* p = copy;
      if (*p == '/' || *p == '-') ++p;
      if (common::collate_compare_n(p, entry->name, 3) != 0) continue;
      if (entry->kind == kOptionDos) {
        *static_cast<int16_t*>(entry->destination) = 1;
        break;
      }
      // The position of '=' in the copy serves as an offset into the argument itself, as both
      // start at the same character: in /dir=c:\x it is 4, and the value begins at 5.
      const char* equals = std::strchr(p, '=');
      if (equals == nullptr) continue;
      // The value in its own case from the argument, then upper-cased.
      const char* original = *arg + (equals - copy);
      char* destination = static_cast<char*>(entry->destination);
      copy_text(destination, static_cast<size_t>(entry->width), original + 1);
      common::to_upper_string(destination);
      break;
    }
  }
}

void end_setup_process(int status) {
  // host_exit ends the process, so the tidying at the end of run_setup and win_main is not reached
  // from here.
  close_open_connection();
  destroy_progress_dialog();
  host::host_exit(ui::finish_ui(status));
}

int run_setup(char** argv) {
  if (client::open_connection() != 0) return -1;
  connection_open = true;
  host::host_at_unwind(close_open_connection);
  before_setup_run();

  uint8_t option[2] = {0, 0};
  common::set_context_field(kContextOption, option);
  uint8_t rights[16];
  common::get_context_field(kContextRights, rights);
  // The field is read first and written back whole, so that only byte 3 changes.
  rights[3] = 0xFF;
  common::set_context_field(kContextRights, rights);

  std::memset(&setup_choices, 0, sizeof setup_choices);
  parse_setup_options(argv, kSetupOptions.data());

  if (run_modal("TRAVKIT1DLG", main_window, TRAVKIT1DLGPROC) == 1) {
    set_caption_text(main_window, kTextMainTitle);
    ui::show_window(main_window, ui::SW_SHOW);
    ui::update_window(main_window);

    char target[sizeof setup_choices.target_dir + 16] = {};
    std::memcpy(target, setup_choices.target_dir, sizeof setup_choices.target_dir);
    if (environment_exists(target) != 0 && catalog::confirm(kTextOverwrite) == 0) {
      end_setup_process(1);
    }
    if (copy_portable_environment(argv[0], target, 0, &setup_choices) != 0) end_setup_process(1);
    if (progress_dialog != 0) {
      ui::set_dlg_item_text(progress_dialog, 511, "");
      ui::set_dlg_item_text(progress_dialog, 512, "");
    }
    run_modal("TRAVKIT3DLG", main_window, TRAVKIT3DLGPROC);
  }
  after_setup_run();
  // Cancel in the set-up dialog arrives here as well. The registration is withdrawn first, since
  // the connection is closed directly on the next line.
  host::host_cancel_unwind(close_open_connection);
  close_open_connection();
  destroy_progress_dialog();
  return 0;
}

}  // namespace app

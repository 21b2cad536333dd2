// Fuzz target: the script front end.  The bytes are a script; it drives the
// set-up dialog's template (with a procedure that ends it on OK or Cancel)
// and three message boxes.  A line that does not fit ends the run the way
// the front end ends it (status 3, here caught where the process would
// end); nothing may crash or overrun.
#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "host/transcript.h"
#include "resources/resources.h"
#include "ui/dialog.h"
#include "ui/frontend.h"

namespace fuzz_script {

struct RunEnded {};

// The dialog up when a run ends inside it (its loop never returned).
ui::HWND open_dialog = 0;

void end_run() {
  throw RunEnded{};
}

ui::BOOL dialog_proc(ui::HWND dlg, ui::UINT msg, ui::WPARAM wp, ui::LPARAM) {
  if (msg == ui::WM_INITDIALOG) {
    open_dialog = dlg;
    return 1;
  }
  if (msg == ui::WM_COMMAND) {
    const int id = ui::command_id(wp);
    if (id == ui::IDOK || id == ui::IDCANCEL) {
      ui::end_dialog(dlg, id);
      return 1;
    }
  }
  return 0;
}

}  // namespace fuzz_script

FUZZ_TARGET(script) {
  using namespace fuzz_script;
  fuzzing::world();
  static const bool ready = [] {
    host::transcript_open((fuzzing::world().host + "/transcript").c_str());
    return true;
  }();
  (void)ready;
  host::host_at_unwind(end_run);
  try {
    ui::start_script_ui(std::string_view(reinterpret_cast<const char*>(data), size));
    ui::dialog_box_indirect(&resources::kSetupDialog, 0, dialog_proc);
    open_dialog = 0;
    ui::message_box(0, "A question", "Fuzz", ui::MB_YESNO);
    ui::message_box(0, "An error", "Fuzz", ui::MB_RETRYCANCEL);
    ui::message_box(0, "A note", "Fuzz", ui::MB_OK);
  } catch (const RunEnded&) {
    if (open_dialog != 0) ui::destroy_window(open_dialog);
    open_dialog = 0;
  }
  host::host_cancel_unwind(end_run);
  ui::set_message_box_handler(fuzzing::answer_box);
  return 0;
}

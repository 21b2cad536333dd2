// Fuzz target: the script front end.  The bytes are a script; it drives the
// set-up dialog's template (with a procedure that ends it on OK or Cancel)
// and three message boxes.  A line that does not fit ends the run the way
// the front end ends it (status 3, here caught where the process would
// end); nothing may crash or overrun.
#include "fuzz/fuzz_support.h"
#include "platform/dialog.h"
#include "platform/frontend.h"
#include "platform/host.h"
#include "platform/transcript.h"
#include "resources/resources.h"

namespace fuzz_script {

struct RunEnded {};

// The dialog up when a run ends inside it (its loop never returned).
platform::HWND open_dialog = 0;

void end_run() {
  throw RunEnded{};
}

platform::BOOL dialog_proc(platform::HWND dlg, platform::UINT msg, platform::WPARAM wp,
                           platform::LPARAM) {
  if (msg == platform::WM_INITDIALOG) {
    open_dialog = dlg;
    return 1;
  }
  if (msg == platform::WM_COMMAND) {
    const int id = platform::command_id(wp);
    if (id == platform::IDOK || id == platform::IDCANCEL) {
      platform::end_dialog(dlg, id);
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
    platform::transcript_open((fuzzing::world().host + "/transcript").c_str());
    return true;
  }();
  (void)ready;
  platform::host_at_unwind(end_run);
  try {
    platform::start_script_ui(std::string_view(reinterpret_cast<const char*>(data), size));
    platform::dialog_box_indirect(&resources::kSetupDialog, 0, dialog_proc);
    open_dialog = 0;
    platform::message_box(0, "A question", "Fuzz", platform::MB_YESNO);
    platform::message_box(0, "An error", "Fuzz", platform::MB_RETRYCANCEL);
    platform::message_box(0, "A note", "Fuzz", platform::MB_OK);
  } catch (const RunEnded&) {
    if (open_dialog != 0) platform::destroy_window(open_dialog);
    open_dialog = 0;
  }
  platform::host_cancel_unwind(end_run);
  platform::set_message_box_handler(fuzzing::answer_box);
  return 0;
}

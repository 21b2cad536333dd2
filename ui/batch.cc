// The batch front end: no input is read.  Each dialog that waits is given
// its default button once; if it still waits (it refused, and said why in a
// message box), Cancel, and the run's status becomes 2; a dialog that even
// then does not end is ended with IDCANCEL.  Message boxes get the batch
// answers of ui/msgbox.cc.
#include <cstdio>

#include "ui/dialog_internal.h"
#include "ui/frontend.h"

namespace ui {
namespace {

class BatchFrontend final : public Frontend {
 public:
  host::HostUi kind() const override { return host::HostUi::batch; }

  Input next_input(HWND active) override {
    Input in;
    if (!active) {
      in.kind = Input::Kind::click;  // fails in apply_input: nothing is up
      return in;
    }
    Window& d = window_ref(active);
    switch (d.batch_presses++) {
      case 0:
        in.kind = Input::Kind::command;
        in.id = default_button_id(active);
        break;
      case 1:
        ui_note_refusal();
        in.kind = Input::Kind::command;
        in.id = IDCANCEL;
        break;
      default:
        in.kind = Input::Kind::end_dialog;
        in.result = IDCANCEL;
        break;
    }
    return in;
  }

  void input_failed(const std::string& why) override {
    std::fprintf(stderr, "travkit: batch run stopped: %s\n", why.c_str());
    std::fflush(stderr);
    host::host_exit(2);
  }

  int message_box(const BoxRequest& box) override {
    return batch_message_box(box.owner, box.text.c_str(), box.caption.c_str(), box.style);
  }
};

}  // namespace

std::unique_ptr<Frontend> make_batch_frontend() {
  return std::make_unique<BatchFrontend>();
}

}  // namespace ui

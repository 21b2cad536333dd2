// The progress and final dialogs of the set-up utility in the dialog layer.
#include "app/dialogs.h"

#include "app/app_fixture.h"
#include "app/setup.h"
#include "host/transcript.h"
#include "resources/resources.h"
#include "ui/frontend.h"
#include "ui/message.h"

namespace app {
namespace {

// Drives the real dialog procedures through the ui layer and judges them by window state and
// return value. The base fixture is set up first and torn down last, with the transcript opened
// and closed inside it.
class DialogsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    host::transcript_open(host("transcript.jsonl").c_str());
    app_instance = &resources::travkit_module;
  }
  void TearDown() override {
    host::transcript_close();
    AppFixture::TearDown();
  }
  static std::string caption(ui::HWND window) {
    char text[128] = {};
    ui::get_window_text(window, text, sizeof text);
    return text;
  }
};

TEST_F(DialogsTest, ProgressDialogIgnoresEnterAndEsc) {
  const ui::HWND progress = ui::create_dialog(app_instance, "TRAVKIT2DLG", 0, TRAVKIT2DLGPROC);
  ASSERT_NE(progress, 0u);
  EXPECT_EQ(caption(progress), text_of(4021));
  for (unsigned key : {ui::VK_RETURN, ui::VK_ESCAPE}) {
    ui::MSG msg{progress, ui::WM_KEYDOWN, key, ui::key_lparam(0, 0)};
    ui::is_dialog_message(progress, &msg);
    // Esc normally reaches a dialog procedure as the IDCANCEL command, so that command is also
    // sent directly; the window must survive it too.
    ui::send_message(progress, ui::WM_COMMAND, ui::IDCANCEL, 0);
    EXPECT_TRUE(ui::is_window(progress));
    EXPECT_TRUE(ui::is_window_visible(progress));
  }
  ui::destroy_window(progress);
}

TEST_F(DialogsTest, FinalDialogEndsWithZero) {
  // The script must be in place before run_modal, which returns only when the dialog ends.
  ui::start_script_ui("key enter\n", "final.script");
  EXPECT_EQ(run_modal("TRAVKIT3DLG", 0, TRAVKIT3DLGPROC), 0);
}

}  // namespace
}  // namespace app

// The progress and final dialogs of the set-up utility in the dialog layer.
#include "app/dialogs.h"

#include "app/app_fixture.h"
#include "app/setup.h"
#include "platform/frontend.h"
#include "platform/message.h"
#include "platform/transcript.h"
#include "resources/resources.h"

namespace app {
namespace {

class DialogsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    platform::transcript_open(host("transcript.jsonl").c_str());
    app_instance = &resources::travkit_module;
  }
  void TearDown() override {
    platform::transcript_close();
    AppFixture::TearDown();
  }
  static std::string caption(HWND window) {
    char text[128] = {};
    platform::get_window_text(window, text, sizeof text);
    return text;
  }
};

TEST_F(DialogsTest, ProgressDialogIgnoresEnterAndEsc) {
  const HWND progress = platform::create_dialog(app_instance, "TRAVKIT2DLG", 0, TRAVKIT2DLGPROC);
  ASSERT_NE(progress, 0u);
  EXPECT_EQ(caption(progress), text_of(4021));
  for (unsigned key : {platform::VK_RETURN, platform::VK_ESCAPE}) {
    platform::MSG msg{progress, platform::WM_KEYDOWN, key, platform::key_lparam(0, 0)};
    platform::is_dialog_message(progress, &msg);
    platform::send_message(progress, platform::WM_COMMAND, platform::IDCANCEL, 0);
    EXPECT_TRUE(platform::is_window(progress));
    EXPECT_TRUE(platform::is_window_visible(progress));
  }
  platform::destroy_window(progress);
}

TEST_F(DialogsTest, FinalDialogEndsWithZero) {
  platform::start_script_ui("key enter\n", "final.script");
  EXPECT_EQ(run_modal("TRAVKIT3DLG", 0, TRAVKIT3DLGPROC), 0);
}

}  // namespace
}  // namespace app

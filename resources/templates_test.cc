// The program's templates as the dialog layer builds them: found by name in
// any case, with the controls the dialog procedures name, at the sizes the
// placement rule works with.
#include <gtest/gtest.h>

#include <vector>

#include "host/transcript.h"
#include "resources/resources.h"
#include "ui/frontend.h"

namespace resources {
namespace {

using namespace ui;

TEST(Templates, BuildTheDialogsTheProceduresExpect) {
  start_batch_ui();
  host::transcript_open("/dev/null");
  struct Case {
    const char* name;
    std::vector<int> ids;  // controls with an id, in tab (creation) order
    int width, height;     // pixels, caption row included
    bool visible;          // shown on creation
    int first_tab_stop;
  } cases[] = {
      {"travkit1dlg",
       {500, 501, 502, 503, 504, 505, 1, 2, 10, 30, 506, 507, 508, 509, 510},
       492,
       350,
       false,
       501},
      {"Travkit2Dlg", {511, 512}, 336, 136, true, 0},
      {"TRAVKIT3DLG", {514, 1}, 336, 150, true, 1},
      {"TRAVKITHLPDLG", {513, 1}, 506, 396, false, 1},
  };
  for (const Case& c : cases) {
    const DialogTemplate* t = find_dialog_template(&travkit_module, c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_STREQ(t->class_name, "bordlg");
    const HWND dlg = create_dialog_indirect(t, 0, nullptr);
    ASSERT_NE(dlg, 0u);
    HWND children[32];
    const int n = get_child_windows(dlg, children, 32);
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) {
      if (get_dlg_ctrl_id(children[i]) != -1) ids.push_back(get_dlg_ctrl_id(children[i]));
    }
    EXPECT_EQ(ids, c.ids) << c.name;
    RECT r{};
    get_window_rect(dlg, &r);
    EXPECT_EQ(r.right - r.left, c.width) << c.name;
    EXPECT_EQ(r.bottom - r.top, c.height) << c.name;
    EXPECT_EQ(is_window_visible(dlg), c.visible) << c.name;
    EXPECT_EQ(get_dlg_ctrl_id(get_next_dlg_tab_item(dlg, 0, false)), c.first_tab_stop) << c.name;
    destroy_window(dlg);
  }
  EXPECT_EQ(find_dialog_template(&travkit_module, "OPENFILE"), nullptr);
  EXPECT_NE(load_icon(&travkit_module, "TravKit_Icon"), 0u);
  EXPECT_EQ(finish_ui(0), 0);
  host::transcript_close();
}

}  // namespace
}  // namespace resources

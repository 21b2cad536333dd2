// The set-up utility's start-up: no hook is there before install_hooks (no
// static initialiser installs one), and after it every hook the lower layers
// call is the utility's.
#include "app/hooks.h"

#include <gtest/gtest.h>

#include "catalog/messages.h"
#include "client/connection.h"
#include "common/fatal.h"
#include "store/lock_wait.h"
#include "ui/msgbox.h"

namespace app {
namespace {

TEST(StartUpTest, InstallHooksInstallsEveryHookAndNothingElseDoes) {
  EXPECT_EQ(common::fatal_cleanup(), nullptr);
  EXPECT_EQ(common::fatal_box(), nullptr);
  EXPECT_EQ(ui::message_box_handler(), nullptr);
  EXPECT_EQ(store::lock_wait_hook(), nullptr);

  install_hooks();
  EXPECT_EQ(common::fatal_cleanup(), &client::close_connection);
  EXPECT_NE(common::fatal_box(), nullptr);
  EXPECT_NE(ui::message_box_handler(), nullptr);
  EXPECT_EQ(store::lock_wait_hook(), &peek_at_queue);
}

}  // namespace
}  // namespace app

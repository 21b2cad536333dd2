// Test fixture of the set-up utility's modules: a temporary directory
// mapped as drive T:, the catalogues of the build loaded from drive Y:, a
// context record whose data directory is T:\DATA\, and message boxes
// recorded instead of shown.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/hooks.h"
#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "common/context.h"
#include "common/test_support.h"
#include "host/dos.h"
#include "tests/support/test_process.h"
#include "ui/msgbox.h"

namespace app {

// Process-wide setup runs once per suite, while each test gets its own directory, an empty box
// record and a zeroed message buffer. Tests write and check files through the host path in root_,
// while the code under test reaches the same files as T: paths. A derived fixture that overrides
// SetUp or TearDown has to call these, its own SetUp work coming after the drive is mapped.
class AppFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    common::start_test_process(true);
    install_hooks();
  }
  void SetUp() override {
    char tmpl[] = "/tmp/app_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/data");
    ASSERT_EQ(host::dos_map_drive('T', root_.c_str()), 0);
    char data[68] = "T:\\DATA\\";
    common::set_context_field(common::kContextDataDirectory, data);
    boxes().clear();
    ui::set_message_box_handler(&AppFixture::record_box);
    catalog::message_buffer.fill(0);
  }
  void TearDown() override {
    ui::set_message_box_handler(nullptr);
    host::dos_map_drive('T', nullptr);
    // A test may leave entries read-only, so the owner's rights come back before remove_all. A
    // directory is handled before the iterator descends into it; errors are ignored.
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      std::error_code ec;
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_);
  }

  static std::vector<std::string>& boxes() {
    // One vector serves all tests of the process, hence the clearing in SetUp.
    static std::vector<std::string> shown;
    return shown;
  }
  static int record_box(ui::HWND, const char* text, const char*, unsigned) {
    boxes().push_back(text);
    return ui::IDOK;
  }

  static std::string text_of(int number) {
    // The text is copied before release_text gives up the catalogue's own.
    std::string t = catalog::get_text(number);
    catalog::release_text();
    return t;
  }
  static std::string message() { return catalog::message_buffer.data(); }

  std::string host(const std::string& rel) const { return root_ + "/" + rel; }
  // The parent directory must already exist; an old file is truncated.
  void write(const std::string& rel, const std::string& bytes) const {
    std::ofstream out(host(rel), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // A file that cannot be opened reads as empty.
  std::string read(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool is_dir(const std::string& rel) const { return std::filesystem::is_directory(host(rel)); }

  std::string root_;
};

}  // namespace app

// Test support for the common services: the process set-up most store and
// application tests share (an empty context record and the build's
// catalogues), a temporary host directory mapped as drive C: (with helpers to
// make directories in it and to change the current directory), and a
// recorder of the message boxes shown, for fatal exits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "common/context.h"
#include "platform/dos.h"
#include "platform/msgbox.h"

namespace common {

// Once per test process: an empty context record, drive Y: mapped to the
// build's bin directory, and its system catalogue loaded (with the
// application catalogue too when asked; the first call decides).
inline void start_test_process(bool application_catalogue = false) {
  static bool ready = false;
  if (ready) return;
  ready = true;
  std::vector<uint8_t> context(kContextSize, 0);
  init_context(context.data());
  ASSERT_TRUE(std::ifstream(TRAVKIT_BIN_DIR "/dorvane.ctx").good())
      << "the catalogues of the build are missing: build the target 'catalogues'";
  ASSERT_EQ(platform::dos_map_drive('Y', TRAVKIT_BIN_DIR), 0);
  catalog::load_catalogues("Y:\\DORVANE.CTX", application_catalogue ? "Y:\\TRAVKIT.CTX" : nullptr,
                           nullptr);
}

// Records the text of every message box while installed.
class BoxRecorder {
 public:
  BoxRecorder() {
    last().clear();
    platform::set_message_box_handler(record);
  }
  ~BoxRecorder() { platform::set_message_box_handler(nullptr); }
  static std::string& last() {
    static std::string text;
    return text;
  }

 private:
  static int record(platform::HWND, const char* text, const char*, unsigned) {
    last() = text;
    return platform::IDOK;
  }
};

// The fatal code with which running f ends the program, or 0 when it returns.
template <typename F>
int fatal_code(F f) {
  try {
    f();
  } catch (const catalog::FatalUnwind& unwind) {
    EXPECT_EQ(unwind.value, 144);
    return unwind.code;
  }
  return 0;
}

class TempDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/common_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_ = tmpl;
    ASSERT_EQ(platform::dos_map_drive('C', host_.c_str()), 0);
    ASSERT_EQ(platform::dos_set_drive(3), 0);
  }
  void TearDown() override {
    platform::dos_map_drive('C', nullptr);
    std::string cmd = "rm -rf '" + host_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Makes the host directories of a relative path ("w/v") below the drive.
  void make_dirs(const std::string& relative) {
    std::string path = host_;
    size_t start = 0;
    while (start <= relative.size()) {
      size_t slash = relative.find('/', start);
      if (slash == std::string::npos) slash = relative.size();
      path += '/';
      path.append(relative, start, slash - start);
      mkdir(path.c_str(), 0755);
      start = slash + 1;
    }
  }
  void cd(const char* dos_dir) { ASSERT_EQ(platform::dos_chdir(dos_dir), 0) << dos_dir; }
  std::string host_;
};

}  // namespace common

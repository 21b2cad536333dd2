// Test support for the common services: a temporary host directory mapped as
// drive C: (with helpers to make directories in it and to change the current
// directory), recorders of the message boxes shown and of the fatal exit's
// box, and the code of a fatal exit.  The process set-up the upper layers'
// tests share is in tests/support/test_process.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "common/fatal.h"
#include "host/dos.h"
#include "ui/msgbox.h"

namespace common {

// Records the text of every message box while installed.
class BoxRecorder {
 public:
  BoxRecorder() {
    last().clear();
    ui::set_message_box_handler(record);
  }
  ~BoxRecorder() { ui::set_message_box_handler(nullptr); }
  static std::string& last() {
    static std::string text;
    return text;
  }

 private:
  static int record(ui::HWND, const char* text, const char*, unsigned) {
    last() = text;
    return ui::IDOK;
  }
};

// Records the text the fatal exit hands to its box while installed.  The
// catalogue installs the box a user sees; below it the fatal exit has none.
class FatalBoxRecorder {
 public:
  FatalBoxRecorder() {
    last().clear();
    set_fatal_box(record);
  }
  ~FatalBoxRecorder() { set_fatal_box(nullptr); }
  static std::string& last() {
    static std::string text;
    return text;
  }

 private:
  static void record(int, char* text) { last() = text; }
};

// The fatal code with which running f ends the program, or 0 when it returns.
template <typename F>
int fatal_code(F f) {
  try {
    f();
  } catch (const FatalUnwind& unwind) {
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
    ASSERT_EQ(host::dos_map_drive('C', host_.c_str()), 0);
    ASSERT_EQ(host::dos_set_drive(3), 0);
  }
  void TearDown() override {
    host::dos_map_drive('C', nullptr);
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
  void cd(const char* dos_dir) { ASSERT_EQ(host::dos_chdir(dos_dir), 0) << dos_dir; }
  std::string host_;
};

}  // namespace common

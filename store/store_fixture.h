// Test fixture for the record store: a temporary data directory mapped as
// drive D: and named by context field 8, the system catalogue of the build
// loaded (so that store messages carry their texts), message boxes answered
// by a test-set script and recorded, and helpers to write and read the
// store's files behind its back.  Tests that need a second process fork and
// let the child open its own handles (run_child).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "common/context.h"
#include "common/test_support.h"
#include "dict/dictionary.h"
#include "host/dos.h"
#include "host/faults.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/index.h"
#include "store/records.h"
#include "tests/support/test_process.h"
#include "ui/msgbox.h"

namespace store {

struct Box {
  std::string text;
  unsigned style;
};

class StoreFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    common::start_test_process();
    catalog::install_fatal_box();
  }

  void SetUp() override {
    char tmpl[] = "/tmp/store_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_ = tmpl;
    ASSERT_EQ(host::dos_map_drive('D', host_.c_str()), 0);
    char directory[68] = "D:\\";
    common::set_context_field(common::kContextDataDirectory, directory);
    proto::ensure_key_values();
    proto::position_table.current_record.fill(0);
    for (auto& keys : proto::position_table.keys) keys.fill(proto::KeyPosition{});
    std::memset(proto::position_table.key_values, 0,
                proto::kFileCount * proto::kKeysPerFile * proto::kKeyValueSize);
    common::set_last_error(0);
    host::fault_reset();
    boxes().clear();
    answers().clear();
    ui::set_message_box_handler(&StoreFixture::answer_box);
    // Every descent of the test is compared with the walk it replaced.
    set_descent_check(true);
    descent_at_start_ = descent_check_counts();
  }

  void TearDown() override {
    EXPECT_EQ(descent_check_counts().differences, descent_at_start_.differences)
        << "a descent to equal key values ended elsewhere than the old walk back";
    set_descent_check(false);
    host::fault_reset();
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    ui::set_message_box_handler(nullptr);
    host::dos_map_drive('D', nullptr);
    const std::string cmd = "rm -rf '" + host_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Boxes shown, and the answers to give (IDOK when the script runs out).
  static std::vector<Box>& boxes() {
    static std::vector<Box> shown;
    return shown;
  }
  static std::deque<int>& answers() {
    static std::deque<int> script;
    return script;
  }
  static int answer_box(ui::HWND, const char* text, const char*, unsigned style) {
    boxes().push_back(Box{text, style});
    if (answers().empty()) return ui::IDOK;
    const int answer = answers().front();
    answers().pop_front();
    return answer;
  }

  // The host path of a file of the data directory (host names are lower case).
  std::string host_file(std::string name) const {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host_ + "/" + name;
  }
  std::vector<uint8_t> file_bytes(const std::string& name) const {
    std::ifstream in(host_file(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(host_file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // A record file image: header {first free, next record, L} and records.
  static std::vector<uint8_t> record_file_image(int32_t first_free, int32_t next, int length,
                                                const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out(kDataHeaderSize);
    put(out, 0, first_free);
    put(out, 4, next);
    out[8] = static_cast<uint8_t>(length);
    out[9] = static_cast<uint8_t>(length >> 8);
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
  }
  static void put(std::vector<uint8_t>& bytes, size_t offset, int32_t v) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
      bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  static int32_t get(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes.at(offset + i);
    return static_cast<int32_t>(v);
  }
  // A live record of `file` whose first bytes carry `tag`.
  static std::vector<uint8_t> live_record(int file, uint8_t tag) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(file)), 0);
    r[0] = tag;
    r[4] = tag;
    return r;
  }
  // A deleted record linking to `next_free`.
  static std::vector<uint8_t> deleted_record(int file, int32_t next_free) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(file)), 0);
    put(r, 0, -1);
    put(r, 4, next_free);
    return r;
  }
  std::string record_file_name(int file) const {
    return std::string(dict::file_name(file)).substr(0, 8) + ".dat";
  }

  // Runs `body` in a forked child with its own handles; the child's status
  // is 0 when the body returned true.  Returns the child's pid.
  template <typename Body>
  pid_t run_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
      int status = 3;
      try {
        status = body() ? 0 : 1;
      } catch (const common::FatalUnwind&) {
        status = 2;
      }
      _exit(status);
    }
    return pid;
  }
  static int wait_child(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs `op`, which must end the program through the fatal exit; returns
  // the text of the last box (empty when it returned).
  template <typename Op>
  std::string fatal_text(Op op, int expected_code = -22) {
    try {
      op();
    } catch (const common::FatalUnwind& unwind) {
      EXPECT_EQ(unwind.code, expected_code);
      return boxes().empty() ? std::string("(no box)") : boxes().back().text;
    }
    ADD_FAILURE() << "no fatal exit";
    return std::string();
  }

  std::string host_;
  DescentCheck descent_at_start_{};
};

}  // namespace store

// A data directory for the reliability tests: a fresh data set DEMO in a
// temporary host directory mapped as drive D: (D:\DATA\), the system
// catalogue of the build, message boxes recorded and answered without a
// person (Cancel for Retry/Cancel, OK otherwise), and the helpers the fault,
// crash and soak tests share: USERS records by identifier and name, the
// whole check of every file of the data directory, and the rebuild of the
// files the check found faults in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "client/connection.h"
#include "client/ops.h"
#include "client/transport.h"
#include "common/chars.h"
#include "common/context.h"
#include "common/memory.h"
#include "common/test_support.h"
#include "dict/dictionary.h"
#include "host/dos.h"
#include "host/faults.h"
#include "proto/block.h"
#include "proto/position.h"
#include "store/dispatch.h"
#include "store/errors.h"
#include "store/index.h"
#include "store/rebuild.h"
#include "store/records.h"
#include "tests/support/test_process.h"
#include "ui/msgbox.h"

namespace reliability {

constexpr int kUsers = dict::kUsers;
constexpr int kUserId = 55;    // key 1, unique
constexpr int kUserName = 56;  // key 2, duplicates allowed

class StoreWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    common::start_test_process();
    client::install_fatal_cleanup();
    catalog::install_fatal_box();
  }

  void SetUp() override {
    char tmpl[] = "/tmp/reliability_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_ = tmpl;
    ASSERT_EQ(host::dos_map_drive('D', host_.c_str()), 0);
    ASSERT_EQ(host::dos_set_drive(4), 0);
    ui::set_message_box_handler(&StoreWorld::answer_box);
    boxes().clear();
    make_data_set();
  }

  void TearDown() override {
    host::fault_reset();
    common::set_heap_limits(0, 0);
    settle();
    ui::set_message_box_handler(nullptr);
    host::dos_set_drive(25);
    host::dos_map_drive('D', nullptr);
    const std::string cmd = "rm -rf '" + host_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  static std::vector<std::string>& boxes() {
    static std::vector<std::string> shown;
    return shown;
  }
  static int answer_box(ui::HWND, const char* text, const char*, unsigned style) {
    boxes().emplace_back(text);
    return (style & 0x0F) == ui::MB_RETRYCANCEL ? ui::IDCANCEL : ui::IDOK;
  }

  // Closes the connection and every store file, whatever state a failure
  // left them in, and forgets every position.
  static void settle() {
    try {
      client::close_connection();
    } catch (const common::FatalUnwind&) {
    }
    client::connection_type = 0;
    for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
    store::forget_node_cache();
    store::store_paused = 0;
    common::set_last_error(0);
    // A failed catalogue read closes the catalogue on its way to the fatal
    // exit; the next run of the program loads it again.
    catalog::close_catalogues();
    catalog::load_catalogues("Y:\\DORVANE.CTX", nullptr, nullptr);
    proto::ensure_key_values();
    proto::position_table.current_record.fill(0);
    for (auto& keys : proto::position_table.keys) keys.fill(proto::KeyPosition{});
    std::memset(proto::position_table.key_values, 0,
                proto::kFileCount * proto::kKeysPerFile * proto::kKeyValueSize);
  }

  // D:\DATA\ as a fresh data set DEMO: every record file empty, CONTROL
  // record 1 (data set and version), the counters zero.
  void make_data_set() {
    settle();
    const std::string cmd = "rm -rf '" + host_ + "/data'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(host::dos_mkdir("D:\\DATA"), 0);
    char directory[68] = "D:\\DATA\\";
    common::set_context_field(8, directory);
    for (int f = 0; f < dict::kFileCount; ++f) ASSERT_EQ(store::create_record_file(f), 0);
    client::connection_type = 1;
    std::vector<uint8_t> control(static_cast<size_t>(dict::record_length(dict::kControl)), 0);
    dict::set_field_text(control.data(), 171, "DEMO");
    dict::set_field_integer(control.data(), 170, 400);
    ASSERT_EQ(client::record_request(5, dict::kControl, control.data()), 0);
    ASSERT_EQ(client::set_use_counters(0, 0), 0);
    settle();
  }

  // Opens the connection to the data set the way the program does; 0 or -1.
  static int open() {
    char field[68] = "D:\\DATA:DEMO";
    common::set_context_field(4, field);
    client::reset_connection_state();
    common::reset_collation();
    return client::open_connection();
  }

  static std::vector<uint8_t> user(const std::string& id, const std::string& name) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
    dict::set_field_text(r.data(), kUserId, id);
    dict::set_field_text(r.data(), kUserName, name);
    return r;
  }
  static std::string id_of(const std::vector<uint8_t>& r) {
    return std::string(dict::field_text(r.data(), kUserId));
  }
  static std::string name_of(const std::vector<uint8_t>& r) {
    return std::string(dict::field_text(r.data(), kUserName));
  }
  // The key-1 value of a user identifier (upper-cased text, zero-padded).
  static std::array<uint8_t, proto::kKeyValueSize> id_key(const std::string& id) {
    std::array<uint8_t, proto::kKeyValueSize> key{};
    for (size_t i = 0; i < id.size() && i < 9; ++i)
      key[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(id[i])));
    return key;
  }
  // Finds a user by identifier: it becomes the current record.  0 or -1.
  static int find_user(const std::string& id, std::vector<uint8_t>& record) {
    record.assign(static_cast<size_t>(dict::record_length(kUsers)), 0);
    const auto key = id_key(id);
    return client::fetch_by_key(kUsers, 1, key.data(), record.data());
  }

  // Every user in the order of `key`, identifier to name; false when the
  // walk failed (an error other than the end of the key order) or met a
  // record twice (which only a walk over records others are changing may).
  static bool users_by_key(int key, std::map<std::string, std::string>& out,
                           std::vector<std::string>* order = nullptr,
                           bool repeats_allowed = false) {
    out.clear();
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
    int rc = client::fetch_step(1, kUsers, key, r.data());
    for (int guard = 0; rc == 0 && guard < 100000; ++guard) {
      if (!out.emplace(id_of(r), name_of(r)).second && !repeats_allowed) return false;
      if (order) order->push_back(key == 1 ? id_of(r) : name_of(r));
      rc = client::fetch_step(3, kUsers, key, r.data());
    }
    return rc == -1 && common::last_error() == store::kErrEndOfFile;
  }

  // The findings of the whole check of every file, as text.
  // (All files, or those given.)
  static std::vector<std::string> check_store(std::set<int>* faulty = nullptr,
                                              const std::vector<int>& files = {}) {
    settle();
    std::vector<std::string> found;
    std::vector<int> all;
    for (int f = 0; f < dict::kFileCount; ++f) all.push_back(f);
    for (int f : files.empty() ? all : files) {
      int n = store::check_data_file(
          f,
          [&](const store::IndexFinding& i) {
            found.push_back(std::string(i.file) + " node " + std::to_string(i.node) + ": " +
                            store::index_fault_name(i.fault) + " " + i.detail);
          },
          [&](const store::FileFinding& i) {
            found.push_back(std::string(i.file) + " record " + std::to_string(i.record) + ": " +
                            i.detail);
          });
      // A check that could not look (the file busy) found nothing, and is
      // no clean check.
      if (n == store::kCheckBusy)
        found.push_back(std::string(store::record_file_label(f)) + ": busy, not checked");
      if (n > 0 && faulty) faulty->insert(f);
    }
    settle();
    return found;
  }

  // Rebuilds the files the check finds faults in; afterwards the check must
  // find none.
  static void check_and_rebuild(std::vector<std::string>* first_findings = nullptr,
                                const std::vector<int>& files = {}) {
    std::set<int> faulty;
    std::vector<std::string> found = check_store(&faulty, files);
    if (first_findings) *first_findings = found;
    for (int f : faulty) {
      std::vector<std::string> notes;
      auto note = [&](const store::FileFinding& i) { notes.push_back(i.detail); };
      ASSERT_EQ(store::rebuild_record_file(f, note), 0) << store::record_file_label(f);
      ASSERT_EQ(store::rebuild_index_files(f, note), 0) << store::record_file_label(f);
      settle();
    }
    found = check_store(nullptr, files);
    EXPECT_TRUE(found.empty()) << "after the rebuild: " << found.front();
  }

  std::string host_;
};

}  // namespace reliability

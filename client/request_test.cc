// Whole record operations through the request block, the local transport
// and the dispatcher, and the connection over real data directories.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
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
#include "dict/keys.h"
#include "dict/records_state.h"
#include "host/dos.h"
#include "proto/block.h"
#include "proto/position.h"
#include "store/dispatch.h"
#include "store/errors.h"
#include "store/records.h"
#include "tests/support/test_process.h"
#include "ui/msgbox.h"

namespace client {
namespace {

// Runs the client calls against a real record store kept in a temporary host directory that stands
// in for drive D. SetUp builds the data set with the transport forced to local and leaves the
// client disconnected, so a test calls open() before its first request. Results are checked three
// ways: by return value and last error, by the message boxes a handler collects, and by reading
// the data files on the host directly. The connection type, position table, pause flag and heap
// limits are process-wide, so a test or TearDown has to put back what it changed.
constexpr int kWorkstationId = 128;
constexpr int kUsersId = 55;
constexpr int kControlVersion = 170;
constexpr int kControlDataSet = 171;

// The text is copied into the string before release_text, so the result does not depend on the
// catalog's buffer.
std::string text_of(int number) {
  std::string t = catalog::get_text(number);
  catalog::release_text();
  return t;
}

class RequestTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before the first SetUp. The fatal-exit tests rely on these
  // hooks still being installed when they run.
  static void SetUpTestSuite() {
    common::start_test_process();
    client::install_fatal_cleanup();
    catalog::install_fatal_box();
  }

  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/request_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_ = tmpl;
    ASSERT_EQ(host::dos_map_drive('D', host_.c_str()), 0);
    ASSERT_EQ(host::dos_mkdir("D:\\DATA"), 0);
    // The current drive and directory matter to the connection case that gives only a data set
    // name: "DEMO" is expected to resolve to the DATA directory on D.
    ASSERT_EQ(host::dos_set_drive(4), 0);
    ASSERT_EQ(host::dos_chdir("D:\\"), 0);
    boxes_.clear();
    ui::set_message_box_handler(&RequestTest::record_box);
    reset_connection_state();
    common::reset_collation();

    // A fresh data set DEMO: every record file empty, CONTROL record 1.
    char directory[68] = "D:\\DATA\\";
    common::set_context_field(8, directory);
    for (int f = 0; f < dict::kFileCount; ++f) ASSERT_EQ(store::create_record_file(f), 0);
    // Forces the local transport by hand: the CONTROL record that open_connection checks does not
    // exist yet, and with type 0 send_request would return without reaching the store.
    connection_type = 1;
    std::array<uint8_t, dict::kControlRecordLength> control{};
    dict::set_field_text(control.data(), kControlDataSet, "DEMO");
    // 400 is the version the tests' opens accept; OldDataVersionIsRefused lowers it to 310 to be
    // turned away.
    dict::set_field_integer(control.data(), kControlVersion, 400);
    ASSERT_EQ(record_request(5, dict::kControl, control.data()), 0);
    // Back to unconnected, because opening while a connection stands ends the program.
    connection_type = 0;
    for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  }

  // Also runs after a test that stopped at a failed assertion, so it closes the connection and
  // lifts a pause whether or not the test did. The current drive is moved off D before the mapping
  // is removed, and the directory goes last, once the record files are closed.
  void TearDown() override {
    close_connection();
    for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
    store::store_paused = 0;
    ui::set_message_box_handler(nullptr);
    host::dos_set_drive(25);
    host::dos_map_drive('D', nullptr);
    const std::string cmd = "rm -rf '" + host_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Answers every box with OK so that no test waits for a user. The handler is a static function
  // without access to the fixture object, which is why boxes_ is static and cleared in SetUp.
  static int record_box(ui::HWND, const char* text, const char*, unsigned) {
    boxes_.emplace_back(text);
    return ui::IDOK;
  }

  void set_data_path(const std::string& path) {
    char field[68] = {};
    // Copies at most 67 bytes, so the zero-filled 68-byte field keeps a final zero; a path of 80
    // characters would be cut to 67.
    std::memcpy(field, path.data(), std::min<size_t>(path.size(), 67));
    common::set_context_field(4, field);
  }

  // A failed ASSERT here leaves only this helper, not the calling test, which goes on unconnected.
  // The last box text is added to the failure to show why the open was refused.
  void open(const std::string& path = "D:\\DATA:DEMO") {
    set_data_path(path);
    ASSERT_EQ(open_connection(), 0) << (boxes_.empty() ? "" : boxes_.back());
  }

  void add_workstation(const std::string& id) {
    std::array<uint8_t, dict::kWorkstationRecordLength> record{};
    dict::set_field_text(record.data(), kWorkstationId, id);
    ASSERT_EQ(record_request(5, dict::kWorkstation, record.data()), 0);
  }

  std::string workstation_id(const uint8_t* record) {
    return std::string(dict::field_text(record, kWorkstationId));
  }

  // Reads past the client and the store, straight from the host. The lower-case "data" is the
  // directory SetUp made as DATA. A file that cannot be opened gives an empty vector.
  std::vector<uint8_t> host_bytes(const std::string& name) {
    std::ifstream in(host_ + "/data/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void write_host(const std::string& name, const std::string& bytes) {
    std::ofstream out(host_ + "/data/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Takes the counter from bytes 506 to 509 of control.dat, hence the minimum size of 510; a
  // shorter or absent file counts as 0.
  int32_t use_counter() {
    const auto bytes = host_bytes("control.dat");
    if (bytes.size() < 510) return 0;
    int32_t v;
    std::memcpy(&v, bytes.data() + 506, 4);
    return v;
  }

  std::string host_;
  static std::vector<std::string> boxes_;
};

std::vector<std::string> RequestTest::boxes_;

TEST_F(RequestTest, WalkInKeyOrderEndsWithEndOfKeyOrder) {
  open();
  // Added out of order, so only a walk through the index, not record order, can give the sorted
  // list below.
  for (const char* id : {"DELTA", "ALPHA", "ECHO", "CHARLIE", "BRAVO"}) add_workstation(id);
  std::array<uint8_t, dict::kWorkstationRecordLength> record{};
  std::vector<std::string> seen;
  for (int r = fetch_step(1, dict::kWorkstation, 1, record.data()); r == 0;
       r = fetch_step(3, dict::kWorkstation, 1, record.data())) {
    seen.push_back(workstation_id(record.data()));
  }
  // Checked before any other request, since the error variable is shared by all calls.
  EXPECT_EQ(common::last_error(), store::kErrEndOfFile);
  EXPECT_EQ(seen, (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));

  // Backwards from the end, through the last and previous steps.
  seen.clear();
  for (int r = fetch_step(2, dict::kWorkstation, 1, record.data()); r == 0;
       r = fetch_step(4, dict::kWorkstation, 1, record.data())) {
    seen.push_back(workstation_id(record.data()));
  }
  EXPECT_EQ(common::last_error(), store::kErrBeginning);
  EXPECT_EQ(seen.front(), "ECHO");
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(RequestTest, MissedFindCopiesNoDataAndLeavesTheNextGreaterRecordCurrent) {
  open();
  for (const char* id : {"ALPHA", "CHARLIE", "ECHO"}) add_workstation(id);
  std::array<uint8_t, dict::kWorkstationRecordLength> probe{};
  dict::set_field_text(probe.data(), kWorkstationId, "DELTA");
  uint8_t key[proto::kKeyValueSize] = {};
  // The key is built from a displayed record with only its id filled in, so it has the form the
  // index compares.
  dict::build_key(dict::kWorkstation, 1, key, probe.data());

  std::array<uint8_t, dict::kWorkstationRecordLength> record;
  record.fill(0xAA);
  // Cleared because the adds may have left a current record behind; the 3 expected below must come
  // from the find. DELTA falls between CHARLIE, record 2, and ECHO, record 3.
  proto::position_table.current_record[dict::kWorkstation] = 0;
  EXPECT_EQ(fetch_by_key(dict::kWorkstation, 1, key, record.data()), -1);
  EXPECT_EQ(common::last_error(), store::kErrNotFound);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0xAA; }));
  EXPECT_EQ(proto::position_table.current_record[dict::kWorkstation], 3) << "ECHO is record 3";
  EXPECT_NE(proto::key_position(dict::kWorkstation, 1).node, 0);

  // Op 7 reads the current record without a key, which proves that the position left by the miss
  // is usable.
  ASSERT_EQ(record_request(7, dict::kWorkstation, record.data()), 0);
  EXPECT_EQ(workstation_id(record.data()), "ECHO");
}

TEST_F(RequestTest, UpdateWithEqualImagesWritesNothing) {
  open();
  add_workstation("ALPHA");
  std::array<uint8_t, dict::kWorkstationRecordLength> record{};
  ASSERT_EQ(fetch_step(1, dict::kWorkstation, 1, record.data()), 0);
  const auto before = host_bytes("workstat.dat");
  auto same = record;
  // Success is not enough here: the file bytes are compared afterwards to show that nothing was
  // written.
  EXPECT_EQ(update_from_images(dict::kWorkstation, record.data(), same.data()), 0);
  EXPECT_EQ(host_bytes("workstat.dat"), before);

  // A real change is written, and a stale old image is refused.
  auto changed = record;
  dict::set_field_text(changed.data(), 141, "C:\\OFFICE\\");
  EXPECT_EQ(update_from_images(dict::kWorkstation, record.data(), changed.data()), 0);
  EXPECT_NE(host_bytes("workstat.dat"), before);
  auto again = record;
  dict::set_field_text(again.data(), 141, "C:\\HOME\\");
  // The old image still has the field as it was before the OFFICE change, while the file now holds
  // OFFICE, so the guard finds a difference and refuses.
  EXPECT_EQ(update_from_images(dict::kWorkstation, record.data(), again.data()), -1);
  EXPECT_EQ(common::last_error(), store::kErrRecordChanged);
}

TEST_F(RequestTest, PausedStoreAnswersMinus23ButStillChecksVersions) {
  open();
  add_workstation("ALPHA");
  auto* block = static_cast<uint8_t*>(common::alloc_far_block(proto::kBlockSize));
  // Ops 23 and 24 pause and resume the store. They have no call in client/ops.h, so their blocks
  // are packed and sent by hand.
  proto::pack_block(23, 0, 0, 0, nullptr, nullptr, 0, block);
  send_request(block);
  EXPECT_EQ(proto::block_get16(block, proto::block_offset::kResult), 0);
  std::array<uint8_t, dict::kWorkstationRecordLength> record{};
  EXPECT_EQ(fetch_step(1, dict::kWorkstation, 1, record.data()), -23);
  // A match returns the version itself, not 0; another data set name gives -1, even while paused.
  EXPECT_EQ(check_version(400, "DEMO"), 400);
  EXPECT_EQ(check_version(400, "OTHER"), -1);
  proto::pack_block(24, 0, 0, 0, nullptr, nullptr, 0, block);
  send_request(block);
  EXPECT_EQ(fetch_step(1, dict::kWorkstation, 1, record.data()), 0);
  common::free_far_block(block);
}

TEST_F(RequestTest, LeaveUseReturnsTheBlockAsSentAndUnknownOpsAnswerMinusOne) {
  open();
  auto* block = static_cast<uint8_t*>(common::alloc_far_block(proto::kBlockSize));
  proto::pack_block(34, 0, 0, 0, nullptr, nullptr, 0, block);
  // A copy of the whole block, taken before the call, so that a change to any byte of it would
  // show.
  std::vector<uint8_t> sent(block, block + proto::kBlockSize);
  call_local_server(block);
  EXPECT_EQ(std::vector<uint8_t>(block, block + proto::kBlockSize), sent);
  for (int16_t op : {15, 16, 17, 37}) {
    proto::pack_block(op, 0, 0, 0, nullptr, nullptr, 0, block);
    call_local_server(block);
    EXPECT_EQ(proto::block_get16(block, proto::block_offset::kResult), -1) << op;
  }
  // Numbers that name no file or key are refused before any table is touched.
  for (auto [file, key] : {std::pair{24, 1}, {-1, 1}, {dict::kWorkstation, 2}}) {
    proto::pack_block(1, 0, static_cast<int16_t>(file), static_cast<int16_t>(key), nullptr, nullptr,
                      0, block);
    call_local_server(block);
    EXPECT_EQ(proto::block_get16(block, proto::block_offset::kResult), -1) << file << "/" << key;
  }
  common::free_far_block(block);
  // Leave-use was sent once above without enter-use: give it back.
  set_use_counters(0, -1);
}

TEST_F(RequestTest, ServerFilesAreReadWholeAndInParts) {
  open();
  write_host("notes.txt", "hello world");
  char buffer[32];
  // Filled with x first, so the zeros found after the 11 bytes read, and in the whole buffer after
  // the missing file, must have been put there by the call.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(read_server_file("notes.txt", buffer, sizeof buffer), 11);
  EXPECT_EQ(std::string(buffer, 11), "hello world");
  EXPECT_TRUE(std::all_of(buffer + 11, buffer + 32, [](char c) { return c == 0; }));
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(read_server_file("missing.txt", buffer, sizeof buffer), -1);
  EXPECT_TRUE(std::all_of(buffer, buffer + 32, [](char c) { return c == 0; }));
  char part[8];
  // Asks for 8 bytes from offset 6 of an 11-byte file: 5 are left, so 5 is returned and the byte
  // after them is zero.
  EXPECT_EQ(read_server_file_part("notes.txt", part, 8, 6), 5);
  EXPECT_EQ(std::string(part, 5), "world");
  EXPECT_EQ(part[5], 0);
  EXPECT_EQ(read_server_file("..\\escape.txt", buffer, sizeof buffer), -1);
}

// One connection string and its outcome. A failing case has no field4, and a successful one has
// message 0, which is not looked up.
struct ConnectionCase {
  const char* path;
  int result;
  const char* field4;  // after a successful open
  int message;         // the one message shown on failure
};

TEST_F(RequestTest, ConnectionStringForms) {
  // The successful cases show the stored form: "D:\DATA:demo" gains a backslash after the
  // directory and an upper-case data set name, and a third part "fil" is accepted but dropped.
  const ConnectionCase cases[] = {
      {"DEMO", 0, "D:\\data\\:DEMO", 0},
      {"D:\\DATA:demo", 0, "D:\\DATA\\:DEMO", 0},
      {"D:\\DATA\\:demo:fil", 0, "D:\\DATA\\:DEMO", 0},
      {"D:\\DATA:DEMO:TKR", -1, nullptr, 568},
      {"D:\\DATA:DEMO:", -1, nullptr, 567},
      {"D:\\DATA:OTHER", -1, nullptr, 569},
      {"D:\\NOWHERE:DEMO", -1, nullptr, 663},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    boxes_.clear();
    set_data_path(c.path);
    const int32_t before = use_counter();
    EXPECT_EQ(open_connection(), c.result);
    if (c.result == 0) {
      // One byte longer than the 68-byte field, so the string comparison always finds an end.
      char field[69] = {};
      common::get_context_field(4, field);
      EXPECT_STREQ(field, c.field4);
      EXPECT_EQ(connection_type, 1);
      EXPECT_EQ(use_counter(), before + 1);
      EXPECT_TRUE(boxes_.empty());
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0], text_of(c.message));
      EXPECT_EQ(connection_type, 0);
    }
    close_connection();
    // Holds for both outcomes: a successful open took one use and the close returned it, while a
    // refused open must leave the count as it was.
    EXPECT_EQ(use_counter(), before);
  }
}

TEST_F(RequestTest, OldDataVersionIsRefused) {
  open();
  std::array<uint8_t, dict::kControlRecordLength> old{};
  // Op 7 reads whichever record the position table names, so CONTROL record 1 is selected first.
  // Its unaltered image then serves as the old image of the guarded update.
  proto::position_table.current_record[dict::kControl] = 1;
  ASSERT_EQ(record_request(7, dict::kControl, old.data()), 0);
  auto changed = old;
  dict::set_field_integer(changed.data(), kControlVersion, 310);
  ASSERT_EQ(update_from_images(dict::kControl, old.data(), changed.data()), 0);
  close_connection();
  boxes_.clear();
  set_data_path("D:\\DATA:DEMO");
  EXPECT_EQ(open_connection(), -1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], text_of(569));
}

TEST_F(RequestTest, BuiltInGroupNameAsUserIsRefusedAndTheUseIsGivenBack) {
  open();
  std::array<uint8_t, 252> user{};
  dict::set_field_text(user.data(), kUsersId, text_of(3647));
  ASSERT_EQ(record_request(5, dict::kUsers, user.data()), 0);
  close_connection();
  // Read after the close, so it is the count with no connection; the refused open has to come back
  // to it.
  const int32_t before = use_counter();
  boxes_.clear();
  set_data_path("D:\\DATA:DEMO");
  EXPECT_EQ(open_connection(), -1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], text_of(837));
  EXPECT_EQ(connection_type, 0);
  EXPECT_EQ(use_counter(), before);
}

TEST_F(RequestTest, OptionFileScanFindsThePatternAcrossAChunkBoundary) {
  const std::string pattern = text_of(3979) + "=" + text_of(3630);
  // Places the pattern relative to the first chunk's end. With a 10-byte pattern chunk is 63990,
  // and the starts are 100, 63987 and 133990: inside the first chunk, 3 bytes before its end so
  // that the pattern straddles it, and in the third chunk.
  const size_t chunk = 64000 - pattern.size();
  for (size_t start : {size_t{100}, chunk - 3, chunk + 70000}) {
    SCOPED_TRACE(start);
    std::string content(start, 'x');
    content += pattern;
    content += std::string(50, 'y');
    write_host("grtrans.cfg", content);
    open();
    // Starts at -1, a value neither outcome uses, so the 1 or 0 must come from the context field.
    int16_t flag = -1;
    common::get_context_field(48, &flag);
    EXPECT_EQ(flag, 1);
    close_connection();
  }
  // Longer than one chunk and without the pattern. The loop left the flag at 1, so the 0 below
  // also shows that each open sets it afresh.
  write_host("grtrans.cfg", std::string(70000, 'z'));
  open();
  int16_t flag = -1;
  common::get_context_field(48, &flag);
  EXPECT_EQ(flag, 0);
}

TEST_F(RequestTest, SecondOpenWithoutCloseIsAProgrammerError) {
  open();
  set_data_path("D:\\DATA:DEMO");
  try {
    open_connection();
    FAIL() << "a second open must end the program";
  } catch (const common::FatalUnwind& unwind) {
    // The fatal exit arrives as an exception carrying the exit code, so the test can check the
    // code and then the box.
    EXPECT_EQ(unwind.value, 144);
  }
  ASSERT_FALSE(boxes_.empty());
  std::string expected = kProgrammerErrorText;
  // The box shows the text with its line breaks turned into spaces, so the expected text is
  // changed the same way.
  std::replace(expected.begin(), expected.end(), '\n', ' ');
  EXPECT_EQ(boxes_.back(), expected);
}

TEST_F(RequestTest, AFatalExitInsideARequestLeavesTheServerSide) {
  open();
  std::array<uint8_t, dict::kWorkstationRecordLength> record{};
  common::set_heap_limits(0, 1);  // the dispatcher's work buffer cannot be had
  EXPECT_EQ(common::fatal_code([&] { fetch_step(1, dict::kWorkstation, 1, record.data()); }), -2);
  // The limit is lifted before the block below is allocated, which would otherwise run into it
  // too.
  common::set_heap_limits(0, 0);
  // Cleared by the destructor in call_local_server as the exit unwinds. Left at -1, it would make
  // later blocks be packed as the server's.
  EXPECT_EQ(proto::in_server, 0);
  // The next request is packed as the client's again: it carries its data.
  auto* block = static_cast<uint8_t*>(common::alloc_far_block(proto::kBlockSize));
  proto::pack_block(5, 0, dict::kWorkstation, 0, nullptr, record.data(),
                    dict::kWorkstationRecordLength, block);
  EXPECT_EQ(proto::block_get32(block, proto::block_offset::kTotalLength),
            proto::kBlockHeaderSize + dict::kWorkstationRecordLength);
  common::free_far_block(block);
}

TEST_F(RequestTest, UseCounterIsGivenBackByAFatalExitInTheMiddleOfARun) {
  const int32_t before = use_counter();
  open();
  EXPECT_EQ(use_counter(), before + 1);
  // No close_connection call follows: the type of 0 and the restored count must come from the
  // fatal exit itself.
  EXPECT_THROW(catalog::fatal_exit(-22, "stop here"), common::FatalUnwind);
  EXPECT_EQ(connection_type, 0);
  EXPECT_EQ(use_counter(), before);
}

}  // namespace
}  // namespace client

// Walks in key order while another process changes the same record file.
//
// A step by key moves through the index and then reads the record the entry
// names; a change of a record's keys touches the index entries first and
// the record afterwards, holding the record file's header lock from its
// first to its last touch.  A step checks that the record it read builds the
// entry's key value and takes itself again (after waiting for that lock)
// when it does not, so a walk never pairs an entry with a record image from
// before or after its change, also against a peer that changes records
// without the lock or in another order.  The tests freeze one side in the
// middle (in another process) and run the other side against it.  The last test checks that an add
// or a guarded update leaves the key-2 position of its own process usable for the next step, with
// the key value of its entry.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "client/ops.h"
#include "client/transport.h"
#include "dict/convert.h"
#include "dict/keys.h"
#include "proto/block.h"
#include "proto/position.h"
#include "store/index.h"
#include "store/locking.h"
#include "store/store_fixture.h"

namespace client {
namespace {

constexpr int kUsers = dict::kUsers;
constexpr int kUserId = 55;    // key 1
constexpr int kUserName = 56;  // key 2, equal values allowed
constexpr useconds_t kHoldMicroseconds = 200000;

class WalkConcurrencyTest : public store::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    connection_type = 1;
    fill();
    ASSERT_EQ(pipe(signal_), 0);
  }
  void TearDown() override {
    close(signal_[0]);
    if (signal_[1] >= 0) close(signal_[1]);
    connection_type = 0;
    StoreFixture::TearDown();
  }

  // A new USERS file with records 1 to 5, in name order B D F H K.
  static void fill() {
    ASSERT_EQ(store::create_record_file(kUsers), 0);
    const char* names[] = {"B", "D", "F", "H", "K"};
    for (int i = 0; i < 5; ++i) {
      std::string id = "U";
      id += std::to_string(i + 1);
      std::vector<uint8_t> r = user(id, names[i]);
      ASSERT_EQ(record_request(5, kUsers, r.data()), 0);
    }
  }
  static std::vector<uint8_t> user(const std::string& id, const std::string& name) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
    dict::set_field_text(r.data(), kUserId, id);
    dict::set_field_text(r.data(), kUserName, name);
    return r;
  }
  static std::string name_of(const std::vector<uint8_t>& r) {
    return std::string(dict::field_text(r.data(), kUserName));
  }
  // The names from here to the end of the order of key 2, after `first`.
  static std::string walk_on(std::string first) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
    while (fetch_step(3, kUsers, 2, r.data()) == 0) {
      first += ' ';
      first += name_of(r);
    }
    EXPECT_EQ(common::last_error(), store::kErrEndOfFile);
    return first;
  }
  // The record file's handle, with every index file of it open.
  static int header_handle() {
    EXPECT_EQ(store::open_record_file(kUsers, -1), 0);
    return store::slot_handle(store::record_slot(kUsers));
  }

  // Runs body in another process that may tell() this one where it stands;
  // await() answers false when the process ended without telling.
  template <typename Body>
  pid_t start(Body body) {
    const pid_t pid = run_child(body);
    close(signal_[1]);
    signal_[1] = -1;
    return pid;
  }
  void tell() const {
    if (write(signal_[1], "x", 1) != 1) _exit(4);
  }
  bool await() const {
    char c = 0;
    return read(signal_[0], &c, 1) == 1;
  }

  int signal_[2] = {-1, -1};
};

TEST_F(WalkConcurrencyTest, StepWaitsForARenameInProgressAndReadsTheRecordAsItLeavesIt) {
  std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
  ASSERT_EQ(fetch_step(1, kUsers, 2, r.data()), 0);
  ASSERT_EQ(fetch_step(3, kUsers, 2, r.data()), 0);
  ASSERT_EQ(name_of(r), "D");

  // Another process renames record 4 from H to E: its key-2 entry moves
  // first, the record is written a moment later, all under the header lock.
  const pid_t child = start([&] {
    const int handle = header_handle();
    store::lock_range(handle, 0, store::kDataHeaderSize);
    std::vector<uint8_t> renamed = user("U4", "E");
    if (store::update_record_keys(kUsers, 4, renamed.data()) != 0) return false;
    tell();
    usleep(kHoldMicroseconds);
    dict::convert_for_storage(kUsers, renamed.data());
    store::write_raw_record(store::record_slot(kUsers), 4, renamed.data());
    store::unlock_range(handle, 0, store::kDataHeaderSize);
    return true;
  });
  ASSERT_TRUE(await());
  EXPECT_EQ(walk_on("B D"), "B D E F K");
  EXPECT_EQ(wait_child(child), 0);
}

// A peer that changes a record without the header lock, or in another
// order: a step or a find that meets the change half done takes itself
// again until the record and its entry agree.
TEST_F(WalkConcurrencyTest, StepAndFindTakeThemselvesAgainUntilAPeersChangeIsDone) {
  constexpr useconds_t kPeerMicroseconds = 50000;
  struct Case {
    const char* what;
    bool rename;  // else a delete, the record freed before its entries go
    bool find;    // a find by key 2 of the new name, else a walk on from D
    const char* expected;
  };
  const Case cases[] = {
      {"rename, walk", true, false, "B D E F K"},
      {"rename, find", true, true, "E"},
      {"delete, walk", false, false, "B D F K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill();
    if (signal_[1] < 0) {  // a new pipe for each case's peer
      close(signal_[0]);
      ASSERT_EQ(pipe(signal_), 0);
    }
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
    ASSERT_EQ(fetch_step(1, kUsers, 2, r.data()), 0);
    ASSERT_EQ(fetch_step(3, kUsers, 2, r.data()), 0);
    ASSERT_EQ(name_of(r), "D");
    const pid_t child = start([&] {
      header_handle();
      const std::vector<uint8_t> before = user("U4", "H");
      if (c.rename) {
        // Record 4 from H to E: the entries first, the record a moment later.
        std::vector<uint8_t> renamed = user("U4", "E");
        if (store::update_record_keys(kUsers, 4, renamed.data()) != 0) return false;
        tell();
        usleep(kPeerMicroseconds);
        dict::convert_for_storage(kUsers, renamed.data());
        return store::write_raw_record(store::record_slot(kUsers), 4, renamed.data()) == 0;
      }
      // Record 4 marked deleted first, its entries taken out a moment later.
      std::vector<uint8_t> gone(before.size(), 0);
      std::fill(gone.begin(), gone.begin() + 4, 0xFF);
      if (store::write_raw_record(store::record_slot(kUsers), 4, gone.data()) != 0) return false;
      tell();
      usleep(kPeerMicroseconds);
      for (int k = 1; k <= 2; ++k) {
        std::array<uint8_t, proto::kKeyValueSize> key{};
        dict::build_key(kUsers, k, key.data(), before.data());
        if (store::delete_key(store::index_slot(kUsers, k), key.data(), 4) != 0) return false;
      }
      return true;
    });
    ASSERT_TRUE(await());
    if (c.find) {
      std::array<uint8_t, proto::kKeyValueSize> key{};
      dict::build_key(kUsers, 2, key.data(), user("", "E").data());
      ASSERT_EQ(fetch_by_key(kUsers, 2, key.data(), r.data()), 0);
      EXPECT_EQ(name_of(r), c.expected);
    } else {
      EXPECT_EQ(walk_on("B D"), c.expected);
    }
    EXPECT_EQ(wait_child(child), 0);
  }
}

// A peer that stalls in the middle of its change for longer than a find
// takes itself again: the find answers what it reads, and the same find
// again answers the same at once.  When the peer later makes the same change
// a second time (its entry written anew, the record as it was), the find
// waits for it once more instead of taking it for the disagreement it
// answered before.
TEST_F(WalkConcurrencyTest, AFindWaitsForAPeersChangeThatLooksLikeOneItAnsweredBefore) {
  int down[2];
  ASSERT_EQ(pipe(down), 0);
  const pid_t child = start([&] {
    header_handle();
    const int slot = store::record_slot(kUsers);
    std::vector<uint8_t> stored(static_cast<size_t>(dict::record_length(kUsers)), 0);
    if (store::read_raw_record(slot, 4, stored.data()) != 0) return false;
    std::vector<uint8_t> renamed = user("U4", "E");
    std::vector<uint8_t> renamed_stored = renamed;
    dict::convert_for_storage(kUsers, renamed_stored.data());
    std::vector<uint8_t> displayed = stored;
    dict::convert_for_display(kUsers, displayed.data());
    // Record 4 from H to E, entries first, stalled until told to go on.
    if (store::update_record_keys(kUsers, 4, renamed.data()) != 0) return false;
    tell();
    char c = 0;
    if (read(down[0], &c, 1) != 1) return false;
    if (store::write_raw_record(slot, 4, renamed_stored.data()) != 0) return false;
    // Back to H as it was, then the same rename again, a moment's stall.
    if (store::update_record_keys(kUsers, 4, displayed.data()) != 0 ||
        store::write_raw_record(slot, 4, stored.data()) != 0 ||
        store::update_record_keys(kUsers, 4, renamed.data()) != 0)
      return false;
    tell();
    usleep(50000);
    return store::write_raw_record(slot, 4, renamed_stored.data()) == 0;
  });
  close(down[0]);
  ASSERT_TRUE(await());
  std::array<uint8_t, proto::kKeyValueSize> key{};
  dict::build_key(kUsers, 2, key.data(), user("", "E").data());
  std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(fetch_by_key(kUsers, 2, key.data(), r.data()), 0);
    EXPECT_EQ(name_of(r), "H");
    EXPECT_EQ(proto::position_table.current_record[kUsers], 4);
  }
  ASSERT_EQ(write(down[1], "x", 1), 1);
  close(down[1]);
  ASSERT_TRUE(await());
  ASSERT_EQ(fetch_by_key(kUsers, 2, key.data(), r.data()), 0);
  EXPECT_EQ(name_of(r), "E");
  EXPECT_EQ(wait_child(child), 0);
}

TEST_F(WalkConcurrencyTest, RewriteWaitsForAStepThatHoldsTheHeaderLock) {
  // Record 4 is current; the other process starts with it as its own.
  std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
  const std::array<uint8_t, proto::kKeyValueSize> id{'U', '4'};
  ASSERT_EQ(fetch_by_key(kUsers, 1, id.data(), r.data()), 0);
  // This process stands between the index step and the record read of a
  // walk; the other process rewrites record 4 from H to E meanwhile.
  const int handle = header_handle();
  store::lock_range(handle, 0, store::kDataHeaderSize);
  const pid_t child = start([&] {
    std::vector<uint8_t> renamed = user("U4", "E");
    tell();
    return record_request(6, kUsers, renamed.data()) == 0;
  });
  ASSERT_TRUE(await());
  usleep(kHoldMicroseconds);
  // Neither the record nor its entries have changed while the lock is held.
  ASSERT_EQ(store::read_raw_record(store::record_slot(kUsers), 4, r.data()), 0);
  dict::convert_for_display(kUsers, r.data());
  EXPECT_EQ(name_of(r), "H");
  std::array<uint8_t, proto::kKeyValueSize> key{};
  dict::build_key(kUsers, 2, key.data(), user("U4", "E").data());
  EXPECT_EQ(store::position_on_key(kUsers, 2, key.data()), -1);
  store::unlock_range(handle, 0, store::kDataHeaderSize);

  EXPECT_EQ(wait_child(child), 0);
  ASSERT_EQ(fetch_step(1, kUsers, 2, r.data()), 0);
  EXPECT_EQ(walk_on(name_of(r)), "B D E F K");
}

TEST_F(WalkConcurrencyTest, AddAndGuardedUpdateLeaveTheirKey2PositionWithItsKeyValue) {
  struct Case {
    const char* what;
    int op;
  };
  for (const Case c : {Case{"add", 5}, Case{"guarded update", 12}}) {
    SCOPED_TRACE(c.what);
    fill();
    // This process puts a C into the order: a new record, or record 1
    // renamed from B.
    std::vector<uint8_t> r = user("U9", "C");
    if (c.op == 5) {
      ASSERT_EQ(record_request(5, kUsers, r.data()), 0);
    } else {
      const std::array<uint8_t, proto::kKeyValueSize> id{'U', '1'};
      ASSERT_EQ(fetch_by_key(kUsers, 1, id.data(), r.data()), 0);
      std::vector<uint8_t> renamed = r;
      dict::set_field_text(renamed.data(), kUserName, "C");
      ASSERT_EQ(update_from_images(kUsers, r.data(), renamed.data()), 0);
    }
    std::array<uint8_t, proto::kKeyValueSize> key{};
    dict::build_key(kUsers, 2, key.data(), user("", "C").data());
    EXPECT_EQ(std::vector<uint8_t>(proto::saved_key_value(kUsers, 2),
                                   proto::saved_key_value(kUsers, 2) + 25),
              std::vector<uint8_t>(key.begin(), key.end()));
    // Another process adds a record to the same leaf: the next step finds
    // its way back from the key value.
    ASSERT_EQ(wait_child(run_child([] {
                std::vector<uint8_t> other = user("U8", "E");
                return record_request(5, kUsers, other.data()) == 0;
              })),
              0);
    EXPECT_EQ(walk_on("C"), "C D E F H K");
  }
}

}  // namespace
}  // namespace client

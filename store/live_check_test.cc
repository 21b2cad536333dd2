// The check of a record file and its index files while another process
// writes them.  The other process is frozen in the middle of a change (an add
// between its index entries and its header, a delete between its index
// changes and its free-stack push), holding the locks the change holds; the
// check waits for them and judges the files as the change leaves them, never
// half done.  A lock kept beyond a client's wait makes the file busy:
// nothing is judged.
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dict/convert.h"
#include "dict/keys.h"
#include "host/faults.h"
#include "store/locking.h"
#include "store/rebuild.h"
#include "store/store_fixture.h"

namespace store {
namespace {

class LiveCheckTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(create_record_file(dict::kUsers), 0);
    for (int i = 1; i <= 40; ++i) {
      std::vector<uint8_t> r = user(i);
      ASSERT_EQ(add_record(dict::kUsers, r.data()), 0);
    }
  }
  // Runs `body` in another process that may tell() this one where it stands
  // and wait for a word back (hear()); await() answers false when the
  // process ended without telling.
  template <typename Body>
  pid_t start(Body body) {
    for (int* p : {up_, down_}) {
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) close(p[i]);
      EXPECT_EQ(pipe(p), 0);
    }
    const pid_t pid = run_child(body);
    close(up_[1]);
    up_[1] = -1;
    return pid;
  }
  bool await() const {
    char c = 0;
    return read(up_[0], &c, 1) == 1;
  }
  void let_go() const { EXPECT_EQ(write(down_[1], "x", 1), 1); }
  void TearDown() override {
    for (int* p : {up_, down_})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) close(p[i]);
    StoreFixture::TearDown();
  }
  // A USERS record in stored form.
  static std::vector<uint8_t> user(int number) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(dict::kUsers)), 0);
    const std::string id = std::string("U").append(std::to_string(number));
    dict::set_field_text(r.data(), 55, id);
    dict::set_field_text(r.data(), 56, std::string("N").append(std::to_string(number % 7)));
    dict::convert_for_storage(dict::kUsers, r.data());
    return r;
  }
  // USERS anew with records 1 to `records` (user(n)), its indexes rebuilt.
  void make_users(int32_t records) {
    close_record_file(dict::kUsers);
    std::vector<uint8_t> image =
        record_file_image(0, records + 1, dict::record_length(dict::kUsers), {});
    for (int32_t n = 1; n <= records; ++n) {
      const std::vector<uint8_t> r = user(n);
      image.insert(image.end(), r.begin(), r.end());
    }
    write_file("users.dat", image);
    set_descent_check(false);
    ASSERT_EQ(rebuild_index_files(dict::kUsers, nullptr), 0);
    close_record_file(dict::kUsers);
    set_descent_check(true);
  }
  // The findings of a check of USERS, one line each.
  static std::vector<std::string> check(int* answer, CheckLocks* locks = nullptr) {
    std::vector<std::string> lines;
    *answer = check_data_file(
        dict::kUsers,
        [&](const IndexFinding& f) { lines.push_back(std::string(f.file) + ": " + f.detail); },
        [&](const FileFinding& f) { lines.push_back(std::string(f.file) + ": " + f.detail); },
        locks);
    return lines;
  }

 public:
  void tell() const {
    if (write(up_[1], "x", 1) != 1) _exit(4);
  }
  bool hear() const {
    char c = 0;
    return read(down_[0], &c, 1) == 1;
  }
  // Whether the word back has come (without waiting for it).
  bool stopped() const {
    pollfd p{down_[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
};

TEST_F(LiveCheckTest, ChangeInProgressIsWaitedForNotTakenForDamage) {
  struct Case {
    const char* what;
    bool (*change)(const LiveCheckTest*);
  };
  const Case cases[] = {
      {"add between its index entries and its header",
       [](const LiveCheckTest* t) {
         open_record_file(dict::kUsers, -1);
         const int slot = record_slot(dict::kUsers);
         lock_data_header(slot, data_header);
         std::vector<uint8_t> r = user(99);
         const int32_t n = allocate_record(slot, r.data());
         dict::convert_for_display(dict::kUsers, r.data());
         if (insert_record_keys(dict::kUsers, r.data(), n) != 0) return false;
         t->tell();
         wait_ticks(300);
         write_data_header(slot, data_header);
         return true;
       }},
      {"delete between its index changes and its free-stack push",
       [](const LiveCheckTest* t) {
         open_record_file(dict::kUsers, -1);
         const int slot = record_slot(dict::kUsers);
         lock_data_header(slot, data_header);
         if (remove_record_keys(dict::kUsers, 7) != 0) return false;
         t->tell();
         wait_ticks(300);
         free_record(slot, 7);
         write_data_header(slot, data_header);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = start([&] { return c.change(this); });
    ASSERT_TRUE(await());
    int answer = -2;
    CheckLocks locks;
    EXPECT_EQ(check(&answer, &locks), std::vector<std::string>{});
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(locks.busy);
    EXPECT_GT(locks.held_microseconds, 0);
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(check(&answer), std::vector<std::string>{});
  }
  EXPECT_TRUE(boxes().empty());
}

// A file larger than what one hold of the check compares (the records are
// compared with an index a range of record numbers at a time, the record
// file's free stack after a first read without a lock), checked again and
// again while another process adds, renames and deletes records all over
// it, freed records taken again: no check finds anything.
TEST_F(LiveCheckTest, ChecksBesideAWriterAtWorkOnALargeFileFindNothing) {
  constexpr int32_t kRecords = 120000;
  const int length = dict::record_length(dict::kUsers);
  ASSERT_NO_FATAL_FAILURE(make_users(kRecords));

  const pid_t child = start([&] {
    uint32_t seed = 7;
    const auto any = [&] {
      seed = seed * 1103515245u + 12345u;
      return 1 + static_cast<int>((seed >> 8) % kRecords);
    };
    bool told = false;
    for (int i = kRecords + 1;; ++i) {
      std::vector<uint8_t> r = user(i);
      if (add_record(dict::kUsers, r.data()) != 0) return false;
      for (int change = 0; change < 2; ++change) {
        uint8_t key[proto::kKeyValueSize] = {};
        std::vector<uint8_t> found(static_cast<size_t>(length), 0);
        std::vector<uint8_t> wanted = user(any());
        dict::convert_for_display(dict::kUsers, wanted.data());
        dict::build_key(dict::kUsers, 1, key, wanted.data());
        if (find_record(dict::kUsers, 1, key, found.data()) != 0) continue;  // deleted before
        if (change == 0) {
          dict::convert_for_display(dict::kUsers, found.data());
          dict::set_field_text(found.data(), 56, std::string("R").append(std::to_string(i % 5)));
          dict::convert_for_storage(dict::kUsers, found.data());
          if (update_current_record(dict::kUsers, found.data()) != 0) return false;
        } else if (delete_current_record(dict::kUsers) != 0) {
          return false;
        }
      }
      if (!told && i > kRecords + 50) {
        tell();
        told = true;
      }
      if (told && stopped()) return true;
    }
  });
  ASSERT_TRUE(await());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int answer = -2;
    CheckLocks locks;
    EXPECT_EQ(check(&answer, &locks), std::vector<std::string>{});
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(locks.busy);
  }
  let_go();
  EXPECT_EQ(wait_child(child), 0);
  int answer = -2;
  EXPECT_EQ(check(&answer), std::vector<std::string>{});
  EXPECT_EQ(answer, 0);
}

// Damage on both sides of where one compared range of records ends and
// the next begins: the findings come in record order, file by file, as from
// one comparison of the whole file.
TEST_F(LiveCheckTest, FindingsOfALargeFileComeInRecordOrderAcrossTheComparedRanges) {
  constexpr int32_t kRecords = 120000;
  ASSERT_NO_FATAL_FAILURE(make_users(kRecords));
  const int length = dict::record_length(dict::kUsers);
  std::vector<uint8_t> image = file_bytes("users.dat");
  for (int32_t n : {5, 100000}) {  // deleted behind the store's back
    const auto at = image.begin() + record_offset(n, length);
    std::fill(at, at + length, 0);
    std::fill(at, at + 4, 0xFF);
  }
  const std::vector<uint8_t> other = user(kRecords + 7);  // another key 1 value
  std::copy(other.begin(), other.begin() + 9, image.begin() + record_offset(60000, length));
  write_file("users.dat", image);
  int answer = 0;
  EXPECT_EQ(check(&answer), (std::vector<std::string>{
                                "USERS.DAT: deleted, but not on the free stack",
                                "USERS.DAT: deleted, but not on the free stack",
                                "USERS.X01: record 5 is not a live record",
                                "USERS.X01: record 60000 holds another key value",
                                "USERS.X01: record 100000 is not a live record",
                                "USERS.X02: record 5 is not a live record",
                                "USERS.X02: record 100000 is not a live record",
                            }));
  EXPECT_EQ(answer, 7);
}

// Files whose reads fail (a failing disk) are said to be unreadable, each
// of them, not judged from what a failed read left.
TEST_F(LiveCheckTest, FilesThatCannotBeReadAreSaidSo) {
  close_record_file(dict::kUsers);
  host::fault_arm(host::DosOp::read, 1, host::DOSERR_GENERAL_FAILURE, 1000000);
  int answer = 0;
  const std::vector<std::string> lines = check(&answer);
  host::fault_reset();
  const std::string why = host::dos_error_text(host::DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(lines, (std::vector<std::string>{"USERS.DAT: cannot be read: " + why,
                                             "USERS.X01: cannot be read: " + why,
                                             "USERS.X02: cannot be read: " + why}));
  EXPECT_EQ(answer, 3);
}

TEST_F(LiveCheckTest, LockKeptBeyondAClientsWaitMakesTheFileBusy) {
  struct Case {
    const char* what;
    const char* name;
    int64_t length;
  };
  const Case cases[] = {{"record file header", "users.dat", kDataHeaderSize},
                        {"key 2 index header", "users.x02", 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = start([&] {
      open_record_file(dict::kUsers, -1);
      const int handle =
          slot_handle(c.name[6] == 'd' ? record_slot(dict::kUsers) : index_slot(dict::kUsers, 2));
      lock_range(handle, 0, c.length);
      tell();
      if (!hear()) return false;
      unlock_range(handle, 0, c.length);
      return true;
    });
    ASSERT_TRUE(await());
    int answer = 0;
    CheckLocks locks;
    EXPECT_EQ(check(&answer, &locks), std::vector<std::string>{});
    EXPECT_EQ(answer, kCheckBusy);
    EXPECT_TRUE(locks.busy);
    let_go();
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(check(&answer), std::vector<std::string>{});
    EXPECT_EQ(answer, 0);
  }
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace store

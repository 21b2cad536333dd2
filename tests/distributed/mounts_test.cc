// The store's byte-range-lock protocol over a real distributed file system.
//
// TRAVKIT_DIST_MOUNTS="HOSTDIR_A:HOSTDIR_B" names two mounts of one shared
// volume, each standing for one workstation (tests/distributed/run.sh sets up
// a GlusterFS volume and mounts it twice).  Each test creates a data
// directory through mount A and reaches it as D: through A and as E: through
// B; the work of "the other workstation" runs in a forked process that
// speaks E:.  Without the variable every test is skipped.
//
// Covered: locks and data pass between the mounts; a header lock held through
// one mount is an access conflict through the other and survives the closes
// of the open-file list; sharing modes; the guarded update refused after a
// change through the other mount; a key position re-established after the
// tree changed through the other mount; a soak of processes split between
// the mounts, followed by the index checker, the committed operations and
// the use counter; and, when the program is built, a set-up run through one
// mount while records are added through the other.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "dict/convert.h"
#include "dict/keys.h"
#include "store/index_check.h"
#include "store/locking.h"
#include "store/rebuild.h"
#include "store/store_fixture.h"

namespace store {
namespace {

using Record = std::vector<uint8_t>;
namespace fs = std::filesystem;

class DistributedTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    const char* mounts = getenv("TRAVKIT_DIST_MOUNTS");
    if (mounts == nullptr || *mounts == '\0') {
      GTEST_SKIP() << "TRAVKIT_DIST_MOUNTS names no two mounts of one volume "
                      "(tests/distributed/run.sh sets them up)";
    }
    const std::string both = mounts;
    const size_t colon = both.find(':');
    ASSERT_NE(colon, std::string::npos) << "TRAVKIT_DIST_MOUNTS is not A:B";
    const std::string a = both.substr(0, colon), b = both.substr(colon + 1);
    std::string tmpl = a + "/data.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << a;
    dir_a_ = tmpl;
    dir_b_ = b + "/" + fs::path(dir_a_).filename().string();
    ASSERT_TRUE(fs::is_directory(dir_b_))
        << "the directory made through " << a << " is not seen through " << b;
    ASSERT_EQ(host::dos_map_drive('D', dir_a_.c_str()), 0);
    ASSERT_EQ(host::dos_map_drive('E', dir_b_.c_str()), 0);
    local_dir_ = host_;
    host_ = dir_a_;  // the fixture's file helpers look through mount A
  }

  void TearDown() override {
    if (!dir_a_.empty()) {
      for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
      std::error_code ec;
      fs::remove_all(dir_a_, ec);
      host_ = local_dir_;
    }
    host::dos_map_drive('E', nullptr);
    StoreFixture::TearDown();
  }

  // Makes the store of this process speak the data directory through drive
  // D: (mount A) or E: (mount B).
  static void use_drive(char drive) {
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    char directory[68] = "D:\\";
    directory[0] = drive;
    common::set_context_field(8, directory);
  }

  // In a forked process: opens its own catalogue (a handle shared with the
  // parent shares its file position too) and works through `drive`.
  static void become_workstation(char drive) {
    catalog::close_catalogues();
    catalog::load_catalogues("Y:\\DORVANE.CTX", nullptr, nullptr);
    use_drive(drive);
  }

  // Runs `body` in a process of its own that works through mount B; answers
  // its exit status (0 when the body returned true).
  template <typename Body>
  int through_b(Body body) {
    return wait_child(run_child([&body] {
      become_workstation('E');
      return body();
    }));
  }

 public:
  // An APPLICAT record in stored form: identifier (key 1) and title (key 2).
  static Record applicat(const std::string& id, const std::string& title) {
    Record r(static_cast<size_t>(dict::record_length(dict::kApplicat)), 0);
    dict::set_field_text(r.data(), 87, id);
    dict::set_field_text(r.data(), 88, title);
    dict::convert_for_storage(dict::kApplicat, r.data());
    return r;
  }
  static std::string title_of(const Record& stored) {
    Record displayed = stored;
    dict::convert_for_display(dict::kApplicat, displayed.data());
    return std::string(dict::field_text(displayed.data(), 88));
  }
  static std::vector<uint8_t> key1(const std::string& id) {
    Record displayed(static_cast<size_t>(dict::record_length(dict::kApplicat)), 0);
    dict::set_field_text(displayed.data(), 87, id);
    std::vector<uint8_t> k(dict::kKeyBufferSize, 0);
    dict::build_key(dict::kApplicat, 1, k.data(), displayed.data());
    return k;
  }
  static int32_t add(const std::string& id, const std::string& title) {
    Record r = applicat(id, title);
    if (add_record(dict::kApplicat, r.data()) != 0) return common::last_error();
    return proto::position_table.current_record[dict::kApplicat];
  }
  // Reads the record of `id` in stored form (it becomes current); false when
  // there is none.
  static bool find(const std::string& id, Record& stored) {
    stored.assign(static_cast<size_t>(dict::record_length(dict::kApplicat)), 0);
    const auto k = key1(id);
    if (find_record(dict::kApplicat, 1, k.data(), stored.data()) != 0) return false;
    dict::convert_for_storage(dict::kApplicat, stored.data());
    return true;
  }

 protected:
  // Every live record, identifier to title, in record-number order.
  static std::map<std::string, std::string> live_records() {
    std::map<std::string, std::string> out;
    uint8_t r[kMaxRecordLength];
    proto::position_table.current_record[dict::kApplicat] = 0;
    while (read_next_record(dict::kApplicat, r) == 0) {
      Record displayed(r, r + dict::record_length(dict::kApplicat));
      dict::convert_for_display(dict::kApplicat, displayed.data());
      out[std::string(dict::field_text(displayed.data(), 87))] =
          std::string(dict::field_text(displayed.data(), 88));
    }
    return out;
  }
  // The key-1 identifiers that stepping on from the key position meets.
  static std::vector<std::string> ids_after_position() {
    std::vector<std::string> out;
    uint8_t r[kMaxRecordLength];
    while (step_by_key(kStepNext, dict::kApplicat, 1, r) == 0 && out.size() < 1000) {
      Record displayed(r, r + dict::record_length(dict::kApplicat));
      dict::convert_for_display(dict::kApplicat, displayed.data());
      out.emplace_back(dict::field_text(displayed.data(), 87));
    }
    return out;
  }
  // What the store's checker finds in APPLICAT's record and index files
  // (header, free stack, tree structure, keys of the live records), as text.
  static std::string check_findings() {
    std::string out;
    auto line = [&out](const char* file, int32_t where, const std::string& what) {
      out += std::string(file) + " " + std::to_string(where) + ": " + what + "\n";
    };
    check_data_file(
        dict::kApplicat,
        [&line](const IndexFinding& f) {
          line(f.file, f.node, std::string(index_fault_name(f.fault)) + " " + f.detail);
        },
        [&line](const FileFinding& f) { line(f.file, f.record, f.detail); });
    return out;
  }

  // Runs a command line; answers its exit status, with its output in `out`.
  static int run_tool(const std::string& command, std::string& out) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_a_, dir_b_;  // the data directory through mount A and B
  std::string local_dir_;      // a directory on the local disk
};

// The platform's locks and data pass between the two mounts: a lock through
// one is refused through the other, a write through one is read through the
// other, also after the reader had the old bytes.  Everything else rests on
// this.
TEST_F(DistributedTest, MountsPassLocksAndData) {
  const int a =
      host::dos_sopen("D:\\PROBE.DAT", host::DOS_O_RDWR | host::DOS_O_CREAT, host::DOS_SH_DENYNO);
  ASSERT_GE(a, 0);
  const int b = host::dos_sopen("E:\\PROBE.DAT", host::DOS_O_RDWR, host::DOS_SH_DENYNO);
  ASSERT_GE(b, 0) << "the file made through mount A is not seen through mount B";
  ASSERT_EQ(host::dos_lock(a, 0, 10), 0) << "no byte-range locks through mount A";
  EXPECT_EQ(host::dos_lock(b, 0, 10), -1)
      << "a lock held through mount A is not seen through mount B";
  EXPECT_EQ(host::dos_last_error(), host::DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(host::dos_lock(b, 10, 10), 0) << "a range beside it is free";
  ASSERT_EQ(host::dos_unlock(a, 0, 10), 0);
  EXPECT_EQ(host::dos_lock(b, 0, 10), 0) << "a released lock is still seen";

  const char text[] = "written through A";
  ASSERT_EQ(host::dos_write(a, text, sizeof text), static_cast<long>(sizeof text));
  char back[sizeof text] = {};
  ASSERT_EQ(host::dos_seek(b, 0, 0), 0);
  EXPECT_EQ(host::dos_read(b, back, sizeof back), static_cast<long>(sizeof back))
      << "the file's new length is not seen through mount B";
  EXPECT_STREQ(back, text);
  EXPECT_EQ(host::dos_file_length(b), static_cast<long>(sizeof text));

  // Coherence: a block written under a lock through one mount is read as
  // written through the other once it takes the lock, round after round and
  // both ways.  The reader reads the block before each write, so a client
  // that keeps it cached past the other's unlock serves the old bytes.
  constexpr int kRounds = 100, kBlock = 2048;
  constexpr long kAt = 512;  // across a page boundary
  auto locked = [](int h, auto transfer) {
    for (int tries = 0; host::dos_lock(h, kAt, kBlock) != 0; ++tries) {
      if (tries == 1000) return false;
      usleep(1000);
    }
    const bool done = transfer();
    return host::dos_unlock(h, kAt, kBlock) == 0 && done;
  };
  int stale = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int writer = round % 2 == 0 ? a : b, reader = round % 2 == 0 ? b : a;
    std::vector<char> block(kBlock, static_cast<char>('A' + round % 26)), seen(kBlock);
    std::snprintf(block.data(), 16, "round %d", round);
    ASSERT_TRUE(
        locked(reader, [&] { return host::dos_read_at(reader, seen.data(), kBlock, kAt) >= 0; }));
    ASSERT_TRUE(locked(
        writer, [&] { return host::dos_write_at(writer, block.data(), kBlock, kAt) == kBlock; }));
    ASSERT_TRUE(locked(
        reader, [&] { return host::dos_read_at(reader, seen.data(), kBlock, kAt) == kBlock; }))
        << "the block is not there whole after round " << round;
    stale += seen != block;
  }
  EXPECT_EQ(stale, 0) << "of " << kRounds
                      << " locked writes, so many were not read as written through the other "
                         "mount after the unlock: the clients serve cached data";
  host::dos_close(b);
  host::dos_close(a);
}

// A header lock held through mount A is an access conflict through mount B,
// and it stays held while its holder closes a duplicate handle and another
// handle of the same file, as the open-file list does.
TEST_F(DistributedTest, HeaderLockHoldsAcrossMountsAndCloses) {
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  ASSERT_EQ(add("ALPHA", "WORD"), 1);
  // The other workstation's attempt: 0 when the range is an access conflict,
  // 10 when it got the lock.
  auto attempt_through_b = [this](int key, int64_t length) {
    return through_b([key, length] {
      open_record_file(dict::kApplicat, -1);
      const int h =
          slot_handle(key == 0 ? record_slot(dict::kApplicat) : index_slot(dict::kApplicat, key));
      if (host::dos_lock(h, 0, static_cast<unsigned long>(length)) == 0) return false;
      return host::dos_last_error() == host::DOSERR_LOCK_VIOLATION;
    });
  };
  struct Range {
    const char* what;
    int key;  // 0: the record file
    int64_t length;
  };
  const Range ranges[] = {{"record file header", 0, kDataHeaderSize}, {"index header", 1, 26}};
  static constexpr int kFillers[] = {dict::kUsers,       dict::kDoctypes, dict::kSecurity,
                                     dict::kWorkstation, dict::kWords,    dict::kReports,
                                     dict::kVersions,    dict::kDatasets};
  for (int f : kFillers) ASSERT_EQ(create_record_file(f), 0);
  ASSERT_EQ(create_record_file(dict::kScreen), 0);
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.what);
    open_record_file(dict::kApplicat, -1);
    const int slot =
        range.key == 0 ? record_slot(dict::kApplicat) : index_slot(dict::kApplicat, range.key);
    const int h = slot_handle(slot);
    ASSERT_EQ(lock_range(h, 0, range.length), 0);

    struct Step {
      const char* what;
      std::function<void()> run;
    };
    const Step steps[] = {
        {"held", [] {}},
        {"a duplicate closed", [h] { host::dos_close(host::dos_dup(h)); }},
        {"another handle of the file closed",
         [range] {
           const std::string path = std::string("D:\\APPLICAT.") + (range.key == 0 ? "DAT" : "X01");
           const int other = open_outside_file(path.c_str(), common::kAccessReadWrite, 0);
           ASSERT_GE(other, 0);
           close_outside_file(other);
         }},
        {"the open-file list's duplicate probe",
         [range] {
           // With the list past its middle and APPLICAT's file in front, one
           // more file makes the list duplicate the front file's handle and
           // close the duplicate.
           for (int f : kFillers) open_record_file(f, 0);
           open_record_file(dict::kApplicat, range.key);
           close_record_file(dict::kScreen);
           open_record_file(dict::kScreen, 0);
         }},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.run();
      ASSERT_EQ(slot_handle(slot), h) << "the locked file was closed";
      EXPECT_EQ(attempt_through_b(range.key, range.length), 0);
    }
    unlock_range(h, 0, range.length);
    EXPECT_EQ(attempt_through_b(range.key, range.length), 1) << "released, yet still refused";
  }
}

// Sharing modes hold between the mounts as between processes.
TEST_F(DistributedTest, SharingModesHoldAcrossMounts) {
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  struct Case {
    int exclusive_a, exclusive_b;
    bool b_opens;
  };
  const Case cases[] = {{1, 0, false}, {0, 1, false}, {0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exclusive A " << c.exclusive_a << " B " << c.exclusive_b);
    const int a = common::open_shared("D:\\APPLICAT.DAT", common::kAccessRead, c.exclusive_a);
    ASSERT_GE(a, 0);
    const int status = through_b([&c] {
      const int b = common::open_shared("E:\\APPLICAT.DAT", common::kAccessRead, c.exclusive_b);
      if (b >= 0) host::dos_close(b);
      return b >= 0 || host::dos_last_error() != host::DOSERR_SHARING_VIOLATION;
    });
    EXPECT_EQ(status, c.b_opens ? 0 : 1);
    host::dos_close(a);
  }
}

// A guarded update through mount A is refused with -110 when the record
// changed through mount B since A read it, and leaves B's record; from a
// fresh image it goes through and B reads it.
TEST_F(DistributedTest, GuardedUpdateSeesChangeThroughOtherMount) {
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  ASSERT_EQ(add("ALPHA", "WORD"), 1);
  Record old_image;
  ASSERT_TRUE(find("ALPHA", old_image));

  EXPECT_EQ(through_b([] {
              Record r;
              if (!find("ALPHA", r)) return false;
              Record changed = applicat("ALPHA", "CHANGED-B");
              return update_current_record(dict::kApplicat, changed.data()) == 0;
            }),
            0);

  const Record mine = applicat("ALPHA", "CHANGED-A");
  EXPECT_EQ(guarded_update(dict::kApplicat, old_image.data(), mine.data()), -1);
  EXPECT_EQ(common::last_error(), kErrRecordChanged);
  Record now;
  ASSERT_TRUE(find("ALPHA", now));
  EXPECT_EQ(title_of(now), "CHANGED-B");

  EXPECT_EQ(guarded_update(dict::kApplicat, now.data(), mine.data()), 0);
  EXPECT_EQ(through_b([] {
              Record r;
              return find("ALPHA", r) && title_of(r) == "CHANGED-A";
            }),
            0);
}

// A record found through the index while its add through the other mount is
// still under way (record and index entry written, header not yet) is read
// once that add has ended, not reported as beyond the end of the file.
TEST_F(DistributedTest, FindWaitsForAnAddUnderWayThroughOtherMount) {
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  ASSERT_EQ(add("ALPHA", "WORD"), 1);
  int written[2];
  ASSERT_EQ(pipe(written), 0);
  const pid_t adder = run_child([&written] {
    close(written[0]);
    become_workstation('E');
    // The steps of an add, with a pause before the header is written.
    open_record_file(dict::kApplicat, -1);
    const int slot = record_slot(dict::kApplicat);
    lock_data_header(slot, data_header);
    Record r = applicat("LATE", "WORD");
    const int32_t n = allocate_record(slot, r.data());
    dict::convert_for_display(dict::kApplicat, r.data());
    if (insert_record_keys(dict::kApplicat, r.data(), n) != 0) return false;
    if (write(written[1], "x", 1) != 1) return false;
    usleep(300 * 1000);
    write_data_header(slot, data_header);
    return true;
  });
  close(written[1]);
  char byte;
  ASSERT_EQ(read(written[0], &byte, 1), 1) << "the add through mount B did not get so far";
  close(written[0]);
  Record r;
  EXPECT_TRUE(find("LATE", r)) << "store error " << common::last_error();
  EXPECT_EQ(title_of(r), "WORD");
  EXPECT_EQ(wait_child(adder), 0);
  EXPECT_EQ(check_findings(), "");
}

// A key position taken through mount A is re-established from its key value
// after the tree changed through mount B: stepping on gives the keys that
// follow it in the changed tree.
TEST_F(DistributedTest, KeyPositionFollowsTreeChangedThroughOtherMount) {
  auto id = [](int n) {
    char s[8];
    std::snprintf(s, sizeof s, "K%03d", n);
    return std::string(s);
  };
  struct Case {
    const char* what;
    std::vector<int> add, remove;  // through mount B
  };
  std::vector<int> low_odd, around;
  for (int n = 1; n < 100; n += 2) low_odd.push_back(n);
  for (int n = 1; n < 300; n += 2) around.push_back(n);
  const Case cases[] = {
      {"many keys added in front (leaves divided)", low_odd, {}},
      {"the positioned key and its neighbours deleted", {}, {98, 100, 102, 104}},
      {"keys added right behind and far around", around, {}},
      {"keys behind deleted until leaves merge",
       {},
       [] {
         std::vector<int> v;
         for (int n = 102; n < 400; n += 2) v.push_back(n);
         return v;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    close_record_file(dict::kApplicat);
    ASSERT_EQ(create_record_file(dict::kApplicat), 0);
    std::set<std::string> present;
    for (int n = 0; n < 400; n += 2) {
      ASSERT_GT(add(id(n), "T"), 0);
      present.insert(id(n));
    }
    Record r;
    ASSERT_TRUE(find(id(100), r));

    EXPECT_EQ(through_b([&c, &id] {
                for (int n : c.add) {
                  if (add(id(n), "B") <= 0) return false;
                }
                for (int n : c.remove) {
                  Record gone;
                  if (!find(id(n), gone) || delete_current_record(dict::kApplicat) != 0)
                    return false;
                }
                return true;
              }),
              0);
    for (int n : c.add) present.insert(id(n));
    for (int n : c.remove) present.erase(id(n));

    const std::vector<std::string> expected(present.upper_bound(id(100)), present.end());
    EXPECT_EQ(ids_after_position(), expected);
    EXPECT_EQ(check_findings(), "");
  }
}

// Workers of the soak, split between the mounts, each adding, rewriting,
// guarded-updating, deleting and walking records of one file at once, and
// all of them raising one shared record's counter by guarded updates.  Each
// keeps a log of what it committed; afterwards the files hold exactly what
// the logs say, the checker finds nothing, and the use counter is back.
struct SoakLog {
  std::map<std::string, std::string> own;  // the worker's live records
  int increments = 0;                      // committed raises of the shared counter
  int operations = 0;
  int conflicts = 0;  // guarded updates refused because another worker was first
};

constexpr int kSoakWorkers = 4;
constexpr int kSoakMaxOperations = 600;
constexpr auto kSoakTime = std::chrono::seconds(4);

std::string counter_title(int value) {
  char s[16];
  std::snprintf(s, sizeof s, "N%06d", value);
  return s;
}

// One worker; false (with a line on standard error) at the first operation
// that does not end as it must.
bool soak_worker(int worker, SoakLog& log) {
  auto fail = [worker](const std::string& what) {
    std::fprintf(stderr, "worker %d: %s (store error %d)\n", worker, what.c_str(),
                 common::last_error());
    return false;
  };
  if (enter_use() != 0) return fail("enter_use");
  std::mt19937 rng(static_cast<unsigned>(worker) * 7919u + 1u);
  const auto deadline = std::chrono::steady_clock::now() + kSoakTime;
  int next_id = 0;
  Record r;
  for (int i = 0; i < kSoakMaxOperations && std::chrono::steady_clock::now() < deadline; ++i) {
    ++log.operations;
    const std::string title = "T" + std::to_string(worker) + "-" + std::to_string(i);
    auto pick = [&]() -> std::string {
      if (log.own.empty()) return "";
      auto it = log.own.begin();
      std::advance(it, static_cast<long>(rng() % log.own.size()));
      return it->first;
    };
    switch (rng() % 7) {
      case 0:
      case 1: {
        const std::string id = "W" + std::to_string(worker) + "-" + std::to_string(next_id++);
        if (DistributedTest::add(id, title) <= 0) return fail("add " + id);
        log.own[id] = title;
        break;
      }
      case 2: {
        const std::string id = pick();
        if (id.empty()) break;
        if (!DistributedTest::find(id, r)) return fail("find " + id);
        Record changed = DistributedTest::applicat(id, title);
        if (update_current_record(dict::kApplicat, changed.data()) != 0)
          return fail("rewrite " + id);
        log.own[id] = title;
        break;
      }
      case 3: {
        const std::string id = pick();
        if (id.empty()) break;
        if (!DistributedTest::find(id, r)) return fail("find " + id);
        const Record changed = DistributedTest::applicat(id, title);
        if (guarded_update(dict::kApplicat, r.data(), changed.data()) != 0) {
          return fail("guarded update of own " + id);
        }
        log.own[id] = title;
        break;
      }
      case 4: {
        const std::string id = pick();
        if (id.empty()) break;
        if (!DistributedTest::find(id, r)) return fail("find " + id);
        if (delete_current_record(dict::kApplicat) != 0) return fail("delete " + id);
        log.own.erase(id);
        break;
      }
      case 5: {
        // A walk in key order.  A record read after its index step may have
        // been deleted meanwhile (-101; the walk goes on) or its number given
        // to another record by then, so only the worker's own records, which
        // no one else touches, must each come exactly once and in order.
        uint8_t b[kMaxRecordLength];
        std::vector<std::string> mine;
        const std::string prefix = "W" + std::to_string(worker) + "-";
        int step = kStepFirst;
        for (int n = 0; n < 100000; ++n, step = kStepNext) {
          if (step_by_key(step, dict::kApplicat, 1, b) != 0) {
            if (common::last_error() == kErrNotFound) continue;
            break;
          }
          Record displayed(b, b + dict::record_length(dict::kApplicat));
          dict::convert_for_display(dict::kApplicat, displayed.data());
          const std::string id(dict::field_text(displayed.data(), 87));
          if (id.rfind(prefix, 0) == 0) mine.push_back(id);
        }
        if (common::last_error() != kErrEndOfFile) return fail("walk ends");
        std::vector<std::string> own;
        for (const auto& entry : log.own) own.push_back(entry.first);
        if (mine != own) {
          std::string seen;
          for (const auto& id : mine) seen += " " + id;
          return fail("walk meets of ours:" + seen);
        }
        break;
      }
      case 6: {
        // The shared counter: read, raise, guarded update; another worker
        // may be first, and then the read is repeated.
        for (int attempt = 0;; ++attempt) {
          if (attempt == 1000) return fail("shared counter never updated");
          if (!DistributedTest::find("SHARED", r)) return fail("find SHARED");
          const int value = std::stoi(DistributedTest::title_of(r).substr(1));
          const Record raised = DistributedTest::applicat("SHARED", counter_title(value + 1));
          if (guarded_update(dict::kApplicat, r.data(), raised.data()) == 0) break;
          if (common::last_error() != kErrRecordChanged) return fail("guarded update of SHARED");
          ++log.conflicts;
        }
        ++log.increments;
        break;
      }
    }
  }
  leave_use();
  return true;
}

TEST_F(DistributedTest, SoakSplitBetweenMounts) {
  ASSERT_EQ(create_record_file(dict::kApplicat), 0);
  ASSERT_EQ(create_record_file(dict::kControl), 0);
  ASSERT_GT(add("SHARED", counter_title(0)), 0);
  write_use_counters(3, 3);

  // Each worker writes its log to a pipe as lines: "L id title", "S n",
  // "O operations conflicts".
  std::vector<std::pair<pid_t, int>> workers;
  for (int w = 0; w < kSoakWorkers; ++w) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = run_child([w, fds] {
      close(fds[0]);
      become_workstation(w % 2 == 0 ? 'D' : 'E');
      for (int i = 0; i < 100; ++i) answers().push_back(ui::IDRETRY);
      SoakLog log;
      bool ok = false;
      try {
        ok = soak_worker(w, log);
      } catch (const common::FatalUnwind& unwind) {
        std::fprintf(stderr, "worker %d: fatal exit %d: %s\n", w, unwind.code,
                     boxes().empty() ? "(no box)" : boxes().back().text.c_str());
      }
      std::ostringstream out;
      for (const auto& [id, title] : log.own) out << "L " << id << " " << title << "\n";
      out << "S " << log.increments << "\nO " << log.operations << " " << log.conflicts << " "
          << boxes().size() << "\n";
      const std::string text = out.str();
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      close(fds[1]);
      return ok;
    });
    close(fds[1]);
    workers.emplace_back(pid, fds[0]);
  }

  std::map<std::string, std::string> expected;
  int increments = 0, operations = 0, conflicts = 0, boxes_shown = 0;
  for (auto [pid, fd] : workers) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(wait_child(pid), 0) << "a worker failed";
    std::istringstream in(text);
    for (std::string kind; in >> kind;) {
      if (kind == "L") {
        std::string id, title;
        in >> id >> title;
        expected[id] = title;
      } else if (kind == "S") {
        int n;
        in >> n;
        increments += n;
      } else if (kind == "O") {
        int ops, refused, shown;
        in >> ops >> refused >> shown;
        operations += ops;
        conflicts += refused;
        boxes_shown += shown;
      }
    }
  }
  expected["SHARED"] = counter_title(increments);
  std::printf(
      "soak: %d workers, %d operations, %d shared raises, %d guarded conflicts, %d message boxes\n",
      kSoakWorkers, operations, increments, conflicts, boxes_shown);

  use_drive('E');
  EXPECT_EQ(live_records(), expected);
  EXPECT_EQ(check_findings(), "");
  int32_t use = 0, high = 0;
  read_use_counters(&use, &high);
  EXPECT_EQ(use, 3);
  EXPECT_GT(high, 3);
  EXPECT_LE(high, 3 + kSoakWorkers);
  use_drive('D');
  EXPECT_EQ(live_records(), expected) << "mount A sees other records than mount B";
  for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
  const std::string dvdata = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
  if (access(dvdata.c_str(), X_OK) == 0) {
    std::string report;
    EXPECT_EQ(run_tool(dvdata + " check '" + dir_b_ + "' APPLICAT", report), 0) << report;
  }
}

// The set-up utility run through mount A while another workstation adds
// records through mount B: the utility's walk of the applications sees a
// consistent state (every application there before the run, in key order,
// nothing twice, nothing that is not in the files), the environment holds
// the chosen records, and afterwards the data directory passes the check
// and the use counter is back.
TEST_F(DistributedTest, SetupRunWhileRecordsAreAddedThroughOtherMount) {
  const std::string travkit = std::string(TRAVKIT_BIN_DIR) + "/travkit";
  if (access(travkit.c_str(), X_OK) != 0) GTEST_SKIP() << travkit << " is not built";

  // The program's directory, the Windows directory and the target stay on
  // the local disk (the notebook); only the data directory is shared.  The
  // Windows directory C:\WIN is where the viewer profile is written.
  const std::string local = local_dir_ + "/local";
  for (const char* d : {"prog/viewer", "home/win"}) fs::create_directories(local + "/" + d);
  for (const char* ctx : {"dorvane.ctx", "travkit.ctx"}) {
    fs::copy_file(std::string(TRAVKIT_BIN_DIR) + "/" + ctx, local + "/prog/" + ctx);
  }
  auto write_host_file = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  for (const char* name : {"dvview.ctx", "dvbc.exe", "voduvado.exe", "dvvieww.exe", "dorvwin.exe",
                           "dorvwin.txt", "voduvado.reg"}) {
    write_host_file(local + "/prog/" + name, std::string("program file ") + name);
  }
  for (const char* name :
       {"sc1.dll", "vs59ami.dll", "vs59asc.dll", "vs59kr5.dll", "vs59kr6.dll", "vs59wk3.dll",
        "vs59xl5.dll", "vs59krg.dll", "vs59krg2.dll", "vs59zhx2.dll", "vs59pdx.dll"}) {
    write_host_file(local + "/prog/viewer/" + name, std::string("viewer library ") + name);
  }

  // The data directory D:\DATA\ on mount A: every record file, CONTROL
  // record 1 of data set DEMO with its counters, one workstation, one
  // screen, and applications of the kind the utility lists.
  ASSERT_TRUE(fs::create_directory(dir_a_ + "/data"));
  common::set_context_field(8, const_cast<char*>("D:\\DATA\\"));
  for (int f = 0; f < dict::kFileCount; ++f) ASSERT_EQ(create_record_file(f), 0);
  auto stored = [](int file, std::initializer_list<std::pair<int, const char*>> texts) {
    Record r(static_cast<size_t>(dict::record_length(file)), 0);
    for (const auto& [field, text] : texts) dict::set_field_text(r.data(), field, text);
    return r;
  };
  Record control = stored(dict::kControl, {{171, "DEMO"}, {172, "DD.MM.YYYY"}});
  dict::set_field_integer(control.data(), 170, 400);
  dict::convert_for_storage(dict::kControl, control.data());
  ASSERT_EQ(add_record(dict::kControl, control.data()), 0);
  Record workstation = stored(dict::kWorkstation, {{128, "ALPHA"}, {141, "C:\\ALPHA\\"}});
  dict::convert_for_storage(dict::kWorkstation, workstation.data());
  ASSERT_EQ(add_record(dict::kWorkstation, workstation.data()), 0);
  Record screen = stored(dict::kScreen, {{275, "STANDARD"}});
  dict::convert_for_storage(dict::kScreen, screen.data());
  ASSERT_EQ(add_record(dict::kScreen, screen.data()), 0);
  auto application = [&stored](const std::string& id) {
    Record r = stored(dict::kApplicat, {{87, id.c_str()}, {88, "TITLE"}, {91, "WIN"}});
    dict::convert_for_storage(dict::kApplicat, r.data());
    return r;
  };
  std::set<std::string> before;
  for (int n = 0; n < 60; ++n) {
    char id[9];
    std::snprintf(id, sizeof id, "A%03d", n * 2);
    Record r = application(id);
    ASSERT_EQ(add_record(dict::kApplicat, r.data()), 0);
    before.insert(id);
  }
  for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
  {
    std::fstream f(dir_a_ + "/data/control.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(513);
    f.put('\0');  // the counters at 500 to 513, zero
  }
  write_host_file(dir_a_ + "/data/ichar.lst", "ae\r\n");
  write_host_file(dir_a_ + "/data/stop.lst", "the\r\n");

  // The other workstation adds applications through mount B until told to
  // stop (a byte on the pipe) or until it has added 400.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t adder = run_child([&] {
    close(stop[1]);
    become_workstation('E');
    common::set_context_field(8, const_cast<char*>("E:\\DATA\\"));
    for (int n = 0; n < 400; ++n) {
      pollfd p{stop[0], POLLIN, 0};
      if (poll(&p, 1, 0) > 0) break;
      char id[9];
      std::snprintf(id, sizeof id, "A%03d", n * 2 + 1);
      Record r = application(id);
      if (add_record(dict::kApplicat, r.data()) != 0) return false;
    }
    return true;
  });
  close(stop[0]);

  const std::string transcript = local + "/transcript.jsonl";
  std::string output;
  const int status =
      run_tool("cd '" + local + "' && TRAVKIT_HOME='" + local + "/home' '" + travkit +
                   "' --drive=D:'" + dir_a_ + "' --drive=P:'" + local + "' --drive=C:'" + local +
                   "/home' --program-dir=P:\\\\PROG" +
                   " --windir=C:\\\\WIN --ui=batch --transcript='" + transcript +
                   "' '/data=D:\\DATA\\:DEMO' '/dir=C:\\PORT' /wid=ALPHA /sid=STANDARD </dev/null",
               output);
  // The adder may have finished its 400 already and closed its end.
  signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] const ssize_t told = write(stop[1], "x", 1);
  close(stop[1]);
  EXPECT_EQ(wait_child(adder), 0) << "the adder through mount B failed";
  ASSERT_EQ(status, 0) << output;

  // applicat.dat: entries of 13 bytes, the identifier (9) and the kind (4).
  std::ifstream in(local + "/home/port/applicat.dat", std::ios::binary);
  const std::string list((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(list.size() % 13, 0u) << "no application list was written";
  std::vector<std::string> listed;
  for (size_t at = 0; at < list.size(); at += 13) listed.emplace_back(list.c_str() + at);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "listed twice";
  use_drive('E');
  common::set_context_field(8, const_cast<char*>("E:\\DATA\\"));
  std::set<std::string> after;
  for (const auto& entry : live_records()) after.insert(entry.first);
  for (const auto& id : before) {
    EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), id)) << id << " is missing";
  }
  for (const auto& id : listed) EXPECT_EQ(after.count(id), 1u) << id << " is not in the files";
  std::printf("set-up run: %zu applications listed, %zu before, %zu after\n", listed.size(),
              before.size(), after.size());
  std::ifstream ws(local + "/home/port/workstat.dat", std::ios::binary);
  const std::string workstation_copy((std::istreambuf_iterator<char>(ws)), {});
  EXPECT_EQ(workstation_copy.substr(0, 6), std::string("ALPHA\0", 6));

  EXPECT_EQ(check_findings(), "");
  int32_t use = -1, high = -1;
  read_use_counters(&use, &high);
  EXPECT_EQ(use, 0);
  EXPECT_EQ(high, 1);
  for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
  const std::string dvdata = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
  if (access(dvdata.c_str(), X_OK) == 0) {
    std::string report;
    EXPECT_EQ(run_tool(dvdata + " check '" + dir_b_ + "/data'", report), 0) << report;
  }
}

}  // namespace
}  // namespace store

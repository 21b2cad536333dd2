// Records shared by several processes at once: every read returns an image
// some writer stored whole (a record that crosses a 4 KiB page, rewritten
// while others find, step, read it by number and write back what they
// read); a guarded update beside a client that deletes the record and adds
// another into the same number; and a change that cannot have one of its
// locks leaves every file as it was.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "dict/convert.h"
#include "dict/keys.h"
#include "host/host.h"
#include "store/index_check.h"
#include "store/journal.h"
#include "store/locking.h"
#include "store/rebuild.h"
#include "store/store_fixture.h"

namespace store {
namespace {

using Record = std::vector<uint8_t>;

constexpr int kFile = dict::kApplicat;  // key 1: identifier (field 87), key 2: title (88)
constexpr int kIdField = 87;
constexpr int kTitleField = 88;

class RecordSharingTest : public StoreFixture {
 protected:
  // An APPLICAT record in stored form: every text field but the two keys
  // filled with `fill`, so that a mix of two images shows in any part.
  static Record image(const char* id, const char* title, char fill) {
    Record r(static_cast<size_t>(dict::record_length(kFile)), 0);
    for (int16_t f : dict::file_fields(kFile)) {
      const char type = dict::field_type(f);
      if (f == kIdField || f == kTitleField || (type != 'A' && type != 'a')) continue;
      dict::set_field_text(r.data(), f,
                           std::string(static_cast<size_t>(dict::field_length(f)), fill));
    }
    dict::set_field_text(r.data(), kIdField, id);
    dict::set_field_text(r.data(), kTitleField, title);
    dict::convert_for_storage(kFile, r.data());
    return r;
  }
  static std::vector<uint8_t> key_value(int key, const Record& stored) {
    Record displayed = stored;
    dict::convert_for_display(kFile, displayed.data());
    std::vector<uint8_t> k(dict::kKeyBufferSize, 0);
    dict::build_key(kFile, key, k.data(), displayed.data());
    return k;
  }
  // The first record number whose bytes straddle offset 4096.
  static int32_t page_crossing_record() {
    const int length = dict::record_length(kFile);
    int32_t n = 1;
    while (record_offset(n, length) + length <= 4096) ++n;
    EXPECT_LT(record_offset(n, length), 4096);
    return n;
  }
  // Rewrites record `target` (key 1 `id`) as two images, every text field
  // filled with A and with B, and answers both as the store keeps them.
  static std::array<Record, 2> two_images(int32_t target, const std::string& id) {
    std::array<Record, 2> whole;
    for (int i = 0; i < 2; ++i) {
      Record r = image(id.c_str(), "TITLE", i == 0 ? 'A' : 'B');
      proto::position_table.current_record[kFile] = target;
      EXPECT_EQ(update_current_record(kFile, r.data()), 0);
      whole[i].resize(r.size());
      EXPECT_EQ(read_record(kFile, target, whole[i].data()), 0);
    }
    return whole;
  }
  static bool is_either(const std::array<Record, 2>& whole, const uint8_t* r) {
    return std::equal(whole[0].begin(), whole[0].end(), r) ||
           std::equal(whole[1].begin(), whole[1].end(), r);
  }
  // Every byte of every file of the data directory.
  std::vector<std::vector<uint8_t>> files() const {
    std::vector<std::vector<uint8_t>> out;
    for (const char* name : {"applicat.dat", "applicat.x01", "applicat.x02"})
      out.push_back(file_bytes(name));
    return out;
  }
  // Forks `body` `count` times (each with its number); the children run
  // until the parent's flag says stop and exit 0 when the body kept true.
  template <typename Body>
  std::vector<pid_t> run_children(int count, Body body) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) pids.push_back(run_child([&, i] { return body(i); }));
    return pids;
  }
  static std::atomic<int>* shared_flag() {
    static auto* flag = static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>),
                                                            PROT_READ | PROT_WRITE,
                                                            MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return flag;
  }
  static bool running() { return shared_flag()->load() == 0; }
  // A new file of records R0, R1, ... that tight_readers look for.
  void make_records(int records) {
    ASSERT_EQ(create_record_file(kFile), 0);
    for (int i = 0; i < records; ++i) {
      Record r = image(("R" + std::to_string(i)).c_str(), "TITLE", 'X');
      ASSERT_EQ(add_record(kFile, r.data()), 0);
    }
  }
  // A peer that takes a header (bytes 0 to length - 1) as a program that
  // knows nothing of this system's intent does: 51 tries a series, 0 to
  // 99 ms apart, no other help; it holds the header for a moment each time
  // it has it.  Runs while go_on() says so.
  struct PeerFigures {
    int series = 0, tries = 0, worst = 0, exhausted = 0;
  };
  template <typename GoOn>
  static PeerFigures part_peer(int handle, unsigned long length, GoOn go_on) {
    PeerFigures f;
    while (go_on()) {
      ++f.series;
      int attempt = 1;
      for (; attempt <= 51; ++attempt) {
        ++f.tries;
        if (host::dos_lock(handle, 0, length) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(host::host_random() % 100));
      }
      f.worst = std::max(f.worst, attempt);
      if (attempt > 51) {
        ++f.exhausted;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      host::dos_unlock(handle, 0, length);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f;
  }
  // Adds records N<first> ... in batches under one hold of the file's locks,
  // as dvdata load does, until `count` are added or the flag says stop;
  // `acknowledged` (when given) moves on once a batch has ended.  The number
  // added, or -1 when an add failed.
  static int add_in_batches(int first, int count, std::atomic<int>* acknowledged = nullptr) {
    BulkHold hold(kFile, BulkHold::Kind::adds);
    int i = 0;
    for (; i < count && (acknowledged != nullptr || running()); ++i) {
      hold.take();
      Record r = image(("N" + std::to_string(first + i)).c_str(), "NEW", 'N');
      if (add_record(kFile, r.data()) != 0) return -1;
      if (hold.due()) {
        hold.release();
        if (acknowledged != nullptr) acknowledged->store(i + 1);
      }
    }
    hold.release();
    if (acknowledged != nullptr) acknowledged->store(i);
    return i;
  }
  // Readers finding a random one of the first `records` records and
  // stepping on from it through key 1, in a tight loop until the flag says
  // stop.
  std::vector<pid_t> tight_readers(int count, int records) {
    return run_children(count, [records](int) {
      uint8_t r[kMaxRecordLength];
      while (running()) {
        const Record wanted =
            image(("R" + std::to_string(host::host_random() % records)).c_str(), "TITLE", 'X');
        if (find_record(kFile, 1, key_value(1, wanted).data(), r) != 0) return false;
        for (int i = 0; i < 4; ++i) step_by_key(kStepNext, kFile, 1, r);
      }
      return true;
    });
  }
};

TEST_F(RecordSharingTest, ReadsOfARecordRewrittenMeanwhileAreWholeAndSoIsWhatIsWrittenBack) {
  ASSERT_EQ(create_record_file(kFile), 0);
  const int32_t target = page_crossing_record();
  for (int32_t n = 1; n <= target + 1; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "APP%03d", static_cast<int>(n));
    Record r = image(id, "TITLE", 'X');
    ASSERT_EQ(add_record(kFile, r.data()), 0);
  }
  char target_id[16];
  std::snprintf(target_id, sizeof target_id, "APP%03d", static_cast<int>(target));
  const std::array<Record, 2> whole = two_images(target, target_id);
  const std::vector<uint8_t> key1 = key_value(1, whole[0]);
  const std::vector<uint8_t> key2 = key_value(2, whole[0]);
  const auto is_whole = [&](const uint8_t* r) { return is_either(whole, r); };

  shared_flag()->store(0);
  // Child 0 rewrites the record between the two images; child 1 finds it
  // and writes back what it found; the others read it by key 1, by key 2,
  // by number, and by walking the file in record order.
  const std::vector<pid_t> pids = run_children(6, [&](int role) {
    uint8_t r[kMaxRecordLength];
    long torn = 0;
    for (long i = 0; running(); ++i) {
      switch (role) {
        case 0: {
          Record next = whole[i % 2];
          proto::position_table.current_record[kFile] = target;
          if (update_current_record(kFile, next.data()) != 0) return false;
          break;
        }
        case 1:
          if (find_record(kFile, 1, key1.data(), r) != 0) return false;
          torn += !is_whole(r);
          if (update_current_record(kFile, r) != 0) return false;
          break;
        case 2:
          if (find_record(kFile, 1, key1.data(), r) != 0) return false;
          torn += !is_whole(r);
          break;
        case 3:
          if (find_record(kFile, 2, key2.data(), r) != 0) return false;
          while (proto::position_table.current_record[kFile] != target &&
                 step_by_key(kStepNext, kFile, 2, r) == 0) {
          }
          torn += !is_whole(r);
          break;
        case 4:
          if (read_record(kFile, target, r) != 0) return false;
          torn += !is_whole(r);
          break;
        default:
          proto::position_table.current_record[kFile] = target - 1;
          if (read_next_record(kFile, r) != 0) return false;
          torn += !is_whole(r);
          break;
      }
    }
    if (torn > 0) std::fprintf(stderr, "role %d: %ld torn images\n", role, torn);
    return torn == 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  shared_flag()->store(1);
  for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);
  uint8_t last[kMaxRecordLength];
  ASSERT_EQ(read_record(kFile, target, last), 0);
  EXPECT_TRUE(is_whole(last));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(RecordSharingTest, GuardedUpdatesNeverLandOnARecordDeletedAndAddedMeanwhile) {
  ASSERT_EQ(create_record_file(kFile), 0);
  for (const char* id : {"FIRST", "P", "LAST"}) {
    Record r = image(id, "TITLE", 'X');
    ASSERT_EQ(add_record(kFile, r.data()), 0);
  }
  constexpr int32_t kShared = 2;
  shared_flag()->store(0);
  const std::vector<pid_t> pids = run_children(2, [&](int role) {
    open_record_file(kFile, -1);
    const int slot = record_slot(kFile);
    uint8_t r[kMaxRecordLength];
    if (role == 0) {
      // A client that deletes and adds holding the record file's header
      // lock alone: record 2 leaves and another comes into its number.
      const char* ids[] = {"P", "Q"};
      long lost = 0;
      for (long i = 0; running(); ++i) {
        const Record mine = image(ids[i % 2], "TITLE", 'X');
        if (find_record(kFile, 1, key_value(1, mine).data(), r) != 0 ||
            dict::field_text(r, kIdField) != ids[i % 2]) {
          ++lost;  // the record it added is gone
          break;
        }
        // Deleted and the other added into its number, under one hold of
        // the header (an add right behind the delete).
        const int32_t n = proto::position_table.current_record[kFile];
        lock_data_header(slot, data_header);
        if (remove_record_keys(kFile, n) != 0 || free_record(slot, n) != 0) return false;
        Record next = image(ids[(i + 1) % 2], "TITLE", 'X');
        const int32_t m = allocate_record(slot, next.data());
        dict::convert_for_display(kFile, next.data());
        if (m != n || insert_record_keys(kFile, next.data(), m) != 0) return false;
        write_data_header(slot, data_header);
      }
      return lost == 0;
    }
    // Guarded updates of record 2 from the image just read.
    for (long i = 0; running(); ++i) {
      if (read_record(kFile, kShared, r) != 0) continue;
      Record changed(r, r + dict::record_length(kFile));
      dict::set_field_text(changed.data(), 89, "GUARDED " + std::to_string(i));
      const int rc = guarded_update(kFile, r, changed.data());
      if (rc != 0 && common::last_error() != kErrRecordChanged &&
          common::last_error() != kErrNotFound)
        return false;
    }
    return true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  shared_flag()->store(1);
  for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);
  std::vector<IndexFinding> found;
  for (int k = 1; k <= dict::key_count(kFile); ++k)
    check_index_file(kFile, k, collect_findings(found));
  EXPECT_TRUE(found.empty());
}

TEST_F(RecordSharingTest, WritersAreNotStarvedByReadersInATightLoop) {
  constexpr int kRecords = 500;
  constexpr int kReaders = 16;
  constexpr int kAdds = 30000;
  make_records(kRecords);
  shared_flag()->store(0);
  const std::vector<pid_t> pids = tight_readers(kReaders, kRecords);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double worst_ms = 0;
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kAdds && failed == 0; ++i) {
    Record r = image(("N" + std::to_string(i)).c_str(), "NEW", 'N');
    const auto t0 = std::chrono::steady_clock::now();
    failed += add_record(kFile, r.data()) != 0;
    worst_ms = std::max(
        worst_ms,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double total_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  shared_flag()->store(1);
  for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(boxes().empty()) << boxes().front().text;
  std::printf("[ figures  ] %d adds beside %d readers in %.2f s, the longest %.1f ms\n", kAdds,
              kReaders, total_s, worst_ms);
}

TEST_F(RecordSharingTest, APeerTakingTheIndexHeaderWithItsOwnTriesGetsItBesideReaders) {
  constexpr int kRecords = 500;
  constexpr int kReaders = 8;
  make_records(kRecords);
  const int handle = common::open_shared("D:\\APPLICAT.X01", host::DOS_O_RDWR, 0);
  ASSERT_GE(handle, 0);
  shared_flag()->store(0);
  const std::vector<pid_t> pids = tight_readers(kReaders, kRecords);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  const PeerFigures peer =
      part_peer(handle, kIndexHeaderSize, [&] { return std::chrono::steady_clock::now() < end; });
  shared_flag()->store(1);
  for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);
  host::dos_close(handle);
  EXPECT_EQ(peer.exhausted, 0);
  std::printf(
      "[ figures  ] beside %d readers: %d series, %d tries, the longest %d tries, %d ran out\n",
      kReaders, peer.series, peer.tries, peer.worst, peer.exhausted);
}

// A bulk load's batches of adds (one hold of the headers for up to 1 ms or
// 256 records), first beside 16 processes finding and stepping in a tight
// loop: the load ends and no reader meets the lock box; then beside two
// peers that take the index header and the record file's header with their
// own 51 tries, as an add of a program that knows no intent does: neither
// runs out of tries (the batches leave the headers free a quarter of the
// time they held them).
TEST_F(RecordSharingTest, BatchesOfAddsLetTightReadersAndPeersWithTheirOwnTriesIn) {
  constexpr int kRecords = 500;
  constexpr int kReaders = 16;
  constexpr int kAdds = 30000;
  make_records(kRecords);
  shared_flag()->store(0);
  std::vector<pid_t> pids = tight_readers(kReaders, kRecords);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  const int added = add_in_batches(0, kAdds);
  const double total_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  shared_flag()->store(1);
  for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(added, kAdds);
  EXPECT_TRUE(boxes().empty()) << boxes().front().text;
  std::printf("[ figures  ] %d adds in batches beside %d readers in %.2f s\n", added, kReaders,
              total_s);
  std::fflush(stdout);

  shared_flag()->store(0);
  pids.clear();
  for (const bool index : {true, false}) {
    pids.push_back(run_child([index] {
      const int handle =
          common::open_shared(index ? "D:\\APPLICAT.X01" : "D:\\APPLICAT.DAT", host::DOS_O_RDWR, 0);
      if (handle < 0) return false;
      const PeerFigures peer =
          part_peer(handle, index ? kIndexHeaderSize : kDataHeaderSize, [] { return running(); });
      host::dos_close(handle);
      std::printf(
          "[ figures  ] peer on the %s header: %d series, the longest %d tries, %d ran out\n",
          index ? "index" : "record file", peer.series, peer.worst, peer.exhausted);
      std::fflush(stdout);
      return peer.exhausted == 0;
    }));
  }
  // For 3 s, so that the peers try often.
  int more = 0;
  start = std::chrono::steady_clock::now();
  while (more >= 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    const int batch = add_in_batches(kAdds + more, 5000);
    more = batch < 0 ? -1 : more + batch;
  }
  shared_flag()->store(1);
  for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);
  EXPECT_GT(more, 0);
  EXPECT_TRUE(boxes().empty());
  std::vector<IndexFinding> found;
  for (int k = 1; k <= dict::key_count(kFile); ++k)
    check_index_file(kFile, k, collect_findings(found));
  EXPECT_TRUE(found.empty());
}

// Reads in record order and in key order in batches under one shared hold
// of the record file's or the index's header (as dvdata dump reads) beside
// a process that rewrites a record crossing a page between two images, a
// process that adds, and a peer that takes the record file's header with its
// own 51 tries: no image read is torn, the writers get in between batches
// (no lock box), and the peer never runs out of tries.
TEST_F(RecordSharingTest, BatchesOfReadsAreWholeAndLetWritersAndAPeerWithItsOwnTriesIn) {
  ASSERT_EQ(create_record_file(kFile), 0);
  const int32_t target = page_crossing_record();
  constexpr int32_t kRecords = 3000;
  for (int32_t n = 1; n <= kRecords; ++n) {
    Record r = image(("APP" + std::to_string(n)).c_str(), "TITLE", 'X');
    ASSERT_EQ(add_record(kFile, r.data()), 0);
  }
  const std::array<Record, 2> whole = two_images(target, "APP" + std::to_string(target));
  const auto is_whole = [&](const uint8_t* r) { return is_either(whole, r); };
  shared_flag()->store(0);
  // Child 0 rewrites the record, child 1 adds records, child 2 is the peer;
  // the others walk the file in batches, again and again.
  const std::vector<pid_t> pids = run_children(6, [&](int role) {
    uint8_t r[kMaxRecordLength];
    if (role == 0) {
      for (long i = 0; running(); ++i) {
        Record next = whole[i % 2];
        proto::position_table.current_record[kFile] = target;
        if (update_current_record(kFile, next.data()) != 0) return false;
      }
      return true;
    }
    if (role == 1) {
      for (long i = 0; running(); ++i) {
        Record next = image(("ADD" + std::to_string(i)).c_str(), "ADDED", 'Y');
        if (add_record(kFile, next.data()) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    }
    if (role == 2) {
      const int handle = common::open_shared("D:\\APPLICAT.DAT", host::DOS_O_RDWR, 0);
      if (handle < 0) return false;
      const PeerFigures peer = part_peer(handle, kDataHeaderSize, [] { return running(); });
      host::dos_close(handle);
      std::printf("[ figures  ] peer beside batches of reads: %d series, the longest %d tries\n",
                  peer.series, peer.worst);
      std::fflush(stdout);
      return peer.exhausted == 0;
    }
    long torn = 0, walks = 0;
    if (role == 5) {
      // Batches in key order: find the record by key 1 and step on from it.
      BulkHold hold(kFile, BulkHold::Kind::steps, 1);
      const std::vector<uint8_t> key1 = key_value(1, whole[0]);
      for (; running(); ++walks) {
        hold.take();
        if (find_record(kFile, 1, key1.data(), r) != 0) return false;
        torn += !is_whole(r);
        for (int i = 0; i < 8 && !hold.due(); ++i) step_by_key(kStepNext, kFile, 1, r);
        hold.release();
      }
      if (torn > 0) std::fprintf(stderr, "reader %d: %ld torn images\n", role, torn);
      return torn == 0 && walks > 0;
    }
    BulkHold hold(kFile, BulkHold::Kind::reads);
    while (running()) {
      proto::position_table.current_record[kFile] = 0;
      bool walking = true;
      while (walking) {
        hold.take();
        do {
          walking = read_next_record(kFile, r) == 0;
          if (walking && proto::position_table.current_record[kFile] == target)
            torn += !is_whole(r);
        } while (walking && !hold.due());
        hold.release();
      }
      if (common::last_error() != kErrEndOfFile) return false;
      ++walks;
    }
    if (torn > 0) std::fprintf(stderr, "reader %d: %ld torn images\n", role, torn);
    return torn == 0 && walks > 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  shared_flag()->store(1);
  for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);
  EXPECT_TRUE(boxes().empty());
}

// A writer that adds in batches, killed at any moment: once the files are
// opened again every record is whole (absent or as added), every record of
// a batch that had ended is there, and the index agrees with the records.
TEST_F(RecordSharingTest, ABatchOfAddsKilledAnywhereLeavesEachRecordWholeAndKeepsWhatEnded) {
  ASSERT_EQ(create_record_file(kFile), 0);
  static auto* acknowledged =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  constexpr int kRounds = 25;
  int killed_in_batch = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int first = round * 100000;  // ids of 8 characters at most
    acknowledged->store(0);
    close_record_file(kFile);
    const pid_t pid = run_child([&] { return add_in_batches(first, 1 << 30, acknowledged) >= 0; });
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + host::host_random() % 30000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended itself: status " << WEXITSTATUS(status);
    const int ended = acknowledged->load();
    killed_in_batch += journal_looks_open(kFile);
    // Opening the file again puts right what the killed writer left.
    ASSERT_EQ(open_record_file(kFile, -1), 0);
    uint8_t r[kMaxRecordLength];
    for (int i = 0; i < ended; ++i) {
      const Record wanted = image(("N" + std::to_string(first + i)).c_str(), "NEW", 'N');
      ASSERT_EQ(find_record(kFile, 1, key_value(1, wanted).data(), r), 0) << "N" << first + i;
    }
    int live = 0;
    proto::position_table.current_record[kFile] = 0;
    while (read_next_record(kFile, r) == 0) {
      ++live;
      const std::string id(dict::field_text(r, kIdField));
      Record wanted = image(id.c_str(), "NEW", 'N');
      dict::convert_for_display(kFile, wanted.data());
      ASSERT_TRUE(std::equal(wanted.begin(), wanted.end(), r)) << "record " << id << " torn";
    }
    ASSERT_EQ(common::last_error(), kErrEndOfFile);
    EXPECT_GE(live, ended);
    std::vector<IndexFinding> found;
    std::vector<FileFinding> faults;
    EXPECT_EQ(check_data_file(kFile, collect_findings(found),
                              [&](const FileFinding& f) { faults.push_back(f); }),
              0);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(faults.empty()) << faults.front().detail;
    ASSERT_EQ(create_record_file(kFile), 0);
  }
  std::printf("[ figures  ] %d kills, %d of them left a batch not yet ended\n", kRounds,
              killed_in_batch);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(RecordSharingTest, AChangeThatCannotHaveOneOfItsLocksLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    bool busy_second_index;  // applicat.x02 left marked busy
    std::function<int()> change;
  };
  const Case cases[] = {
      {"add at the end", false,
       [] {
         Record r = image("NEW", "OTHER", 'N');
         return add_record(kFile, r.data());
       }},
      {"add into a freed record", true,
       [] {
         Record r = image("NEW", "OTHER", 'N');
         return add_record(kFile, r.data());
       }},
      {"rewrite of both keys", true,
       [] {
         Record r = image("RENAMED", "OTHER", 'R');
         proto::position_table.current_record[kFile] = 3;
         return update_current_record(kFile, r.data());
       }},
      {"delete", true,
       [] {
         proto::position_table.current_record[kFile] = 3;
         return delete_current_record(kFile);
       }},
  };
  const auto prepare = [&](bool freed) {
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    EXPECT_EQ(create_record_file(kFile), 0);
    for (const char* id : {"ONE", "TWO", "THREE", "FOUR"}) {
      Record r = image(id, id, 'X');
      EXPECT_EQ(add_record(kFile, r.data()), 0);
    }
    if (freed) {
      proto::position_table.current_record[kFile] = 2;
      EXPECT_EQ(delete_current_record(kFile), 0);
    }
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    EXPECT_EQ(open_record_file(kFile, -1), 0);  // the opens' lock probes are behind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool freed = std::string(c.name) == "add into a freed record";
    // How many locks the change takes.
    prepare(freed);
    host::fault_reset();
    ASSERT_EQ(c.change(), 0);
    const long locks = host::fault_calls(host::DosOp::lock);
    ASSERT_GT(locks, 2);
    for (long nth = 1; nth <= locks; ++nth) {
      SCOPED_TRACE("lock " + std::to_string(nth) + " refused");
      prepare(freed);
      const auto before = files();
      host::fault_reset();
      host::fault_arm(host::DosOp::lock, nth, host::DOSERR_INVALID_FUNCTION);
      EXPECT_NE(fatal_text([&] { c.change(); }).rfind("Lock err", 0), std::string::npos);
      host::fault_reset();
      EXPECT_EQ(files(), before);
    }
    if (c.busy_second_index) {
      // An index left busy by an interrupted change stops the next one
      // before it writes anything anywhere.
      prepare(freed);
      std::vector<uint8_t> x02 = file_bytes("applicat.x02");
      x02[16] = 1;
      write_file("applicat.x02", x02);
      const auto before = files();
      EXPECT_NE(fatal_text([&] { c.change(); }), "");
      EXPECT_EQ(files(), before);
    }
  }
}

}  // namespace
}  // namespace store

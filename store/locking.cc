// Byte-range locks, the guarded update and the CONTROL counters.
//
// The counters of the CONTROL record file, little-endian, beyond its one
// 395-byte record (bytes 10 to 404):
//
//   offset 500  int32  sequence counter: the next number to hand out
//   offset 504  int16  three-digit counter, 0 to 999, wrapping
//   offset 506  int32  use counter, 0 to 9999; negative: no further use admitted
//   offset 510  int32  high-water mark of the use counter
//
// Each counter has its own locked range (its bytes); a counter that lies
// beyond the end of a short file reads as 0 and is written there, the gap
// reading as zeros.  No second CONTROL record may be added (it would overlay
// the counters); the record operations refuse it.
//
// Lock order.  Every request of the store, and every tool that locks the
// store's files, takes its locks in this order, and never takes a lock of an
// earlier rank while it holds one of a later rank, so that no two processes
// can wait for each other:
//
//   1. the range of one record (10 + L(n - 1), L): rewrite, guarded update
//      and delete of record n, from before their first look at the record
//      to after their record write.  Never two records at once.
//   2. the record file's header (bytes 0 to 9): add, rewrite, delete and
//      guarded update from before their first write to after their last
//      (so every write of a record's bytes is made under it), the record
//      count, a read that waits for an add to end, and the check of the
//      file.  A read by number holds it shared across its transfer.  Finds
//      and steps may hold it around their index operation and record read.
//   3. the index files' headers (bytes 0 to 25): an add, rewrite or delete
//      holds the headers of all the file's indexes, taken in key order (key
//      1 first) before it writes its first byte, to after its last write,
//      and so does the check of a file.  A find or step holds its index's
//      header shared from its index operation to the end of its record read
//      (a record read under it needs no record range: every writer of a
//      record's bytes holds that header alone).
//
// So every lock a change needs is held before it writes anything: a lock it
// cannot have (Cancel in the lock box, the fatal exit) leaves the files as
// they were.
//
// A rebuild (store/rebuild.cc) holds ranks 2 and 3 for its whole run: the
// record file's header, then every index header in key order, taken before
// its first change and given back after its last index entry, so that every
// program that uses the file meanwhile waits at its first lock (and never
// sees a half-built index).  It takes no record range: it writes no live
// record, and the deleted records it relinks read as deleted throughout.
//
// The CONTROL counters' ranges (500 to 513) are taken alone, never together
// with another lock.  Locks are given back before the request ends, but for
// one kind of hold:
//
// Bulk holds.  A tool's own bulk loop (dvdata load and dump; BulkHold in
// store/records.h) holds the locks of one request across a batch of requests
// of the same kind on one file: the record file's header shared for reads by
// number, or the record file's header and then every index header exclusive
// for adds, taken in the order above.  A batch lasts at most 1 ms or 256
// records; then everything is given back and left free for at least a
// quarter of the time it was held, and before the next batch the loop stands
// back while another program shows a writer's intent.  Only the holds grow:
// the ranges and their order stay those above.
//
// Writers before readers.  Readers share their ranges (an index header, the
// record file's header for a read by number), so a stream of them could keep
// a writer's lock out for good.  Two ranges of one byte each, far beyond
// anything a record or index file holds and locked by nothing else, carry a
// writer's intent:
//
//   2^43      before a header (offset 0: the record file's or an index file's)
//   2^43 + 1  before any other range (a record's, the CONTROL counters)
//
// A writer whose first attempt on its range fails takes the intent range of
// that rank alone, then waits for its range, then gives the intent back (and
// gives it back while it asks whether to go on waiting).  A reader looks at
// the intent range (without locking it) before it takes its shared lock, at
// most once every kLookMicros for a file, and while another program holds it
// waits, up to kDeferLimitMicros, before it goes on: within that time of a
// writer's intent no reader of this system starts, and the writer's range
// comes free as soon as the readers in it are done.  The intent has a rank
// of its own just before its range's, so it keeps the order above.  Where
// the file system refuses a lock that far out, the writer waits without it.
//
// Gaps for programs that know no intent.  A peer that takes an index header
// with its own series of tries finds it free only in moments where no
// reader holds it, and several readers in a tight loop leave none.  So a
// reader that, at its look, finds another program holding the same index
// header, and has seen no intent for kGapEveryMicros, takes the header
// intent itself for kGapMicros (as a writer would) without entering the
// header meanwhile: the readers stand back and the header is free for most
// of that time, a fifth of the time while they crowd it.
#include "store/locking.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "host/dos.h"
#include "host/host.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/lock_wait.h"
#include "store/records.h"

namespace store {
namespace {

constexpr int kQuestionLimit = 200;

// The C run-time's error number for a DOS error, for the lock message.
int runtime_error_number(int dos_error) {
  switch (dos_error) {
    case host::DOSERR_FILE_NOT_FOUND:
    case host::DOSERR_PATH_NOT_FOUND:
      return 2;  // ENOENT
    case host::DOSERR_TOO_MANY_OPEN:
      return 24;  // EMFILE
    case host::DOSERR_INVALID_HANDLE:
      return 9;  // EBADF
    case host::DOSERR_NOT_ENOUGH_MEMORY:
      return 8;  // ENOMEM
    case host::DOSERR_INVALID_FUNCTION:
    case host::DOSERR_INVALID_PARAMETER:
      return 22;  // EINVAL
    default:
      return 13;  // EACCES
  }
}

[[noreturn]] void lock_failure(int handle, int64_t offset, int64_t length, int dos_error) {
  char text[200];
  std::snprintf(text, sizeof text,
                "Lock err handle: %d offset: %ld len: %ld\nerror: %d doserror %d", handle,
                static_cast<long>(offset), static_cast<long>(length),
                runtime_error_number(dos_error), dos_error);
  catalog::fatal_exit(common::kFatalOwnText, text);
}

// Asks whether to go on waiting for a lock; returns only for Retry.
void ask_to_retry_lock() {
  char question[kQuestionLimit + 1];
  std::snprintf(question, sizeof question, "%s", catalog::get_text(kLockQuestionText));
  catalog::release_text();
  if (catalog::ask_retry(question) != ui::IDRETRY)
    catalog::fatal_exit(common::kFatalLockingAborted);
}

// Lets the other programs run: the program's wait hook (store/lock_wait.h).
void let_others_run() {
  call_lock_wait_hook();
  host::host_poll_signal();
}

// One attempt on the range: exclusive, or shared with other readers.
bool try_once(int handle, int64_t offset, int64_t length, bool shared) {
  const auto at = static_cast<unsigned long>(offset);
  const auto count = static_cast<unsigned long>(length);
  return (shared ? host::dos_lock_shared(handle, at, count) : host::dos_lock(handle, at, count)) ==
         0;
}

// One wait between two attempts of a series: up to `milliseconds`, spent
// watching the range rather than sleeping through it, so that a lock given
// up early is taken at once instead of at the end of the wait.  The range is
// tried again after a yield for the first 256 tries (a lock is mostly held
// for tens of microseconds) and then after pauses that grow to 0.1 ms.  True
// once the range is locked; false at the end of the wait or on a failure
// other than a conflict (the next attempt then reports it).
bool wait_for_range(int handle, int64_t offset, int64_t length, uint32_t milliseconds,
                    bool shared) {
  const uint32_t deadline = host::get_tick_count() + milliseconds;
  auto pause = std::chrono::microseconds(20);
  for (int tries = 0; static_cast<int32_t>(deadline - host::get_tick_count()) > 0; ++tries) {
    let_others_run();
    if (tries < 256) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(100));
    }
    if (try_once(handle, offset, length, shared)) return true;
    if (host::dos_last_error() != host::DOSERR_LOCK_VIOLATION) return false;
  }
  return false;
}

// ---- Intent ranges ----

constexpr int64_t kHeaderIntent = int64_t{1} << 43;
constexpr int64_t kRecordIntent = kHeaderIntent + 1;
constexpr uint64_t kLookMicros = 50;
constexpr uint64_t kDeferLimitMicros = 200000;
constexpr uint64_t kGapEveryMicros = 4000;
constexpr uint64_t kGapMicros = 1000;

int64_t intent_of(int64_t offset) {
  return offset == 0 ? kHeaderIntent : kRecordIntent;
}

uint64_t now_micros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// What a reader knows of one file's intent: when it looks next, when it
// last saw the intent held (its own gaps included), and whether the shared
// lock it holds now was taken at a look.
struct ReaderLook {
  int handle = -1;
  uint64_t next_look = 0;
  uint64_t intent_seen = 0;
  bool looked = false;
};
std::array<ReaderLook, 64> reader_looks;

ReaderLook& look_of(int handle, uint64_t now) {
  ReaderLook& look = reader_looks[static_cast<size_t>(handle) % reader_looks.size()];
  if (look.handle != handle) look = ReaderLook{handle, 0, now, false};
  return look;
}

// Waits while another program holds the intent range, up to the limit.
void defer_to_writers(int handle, int64_t offset, ReaderLook& look, uint64_t now) {
  const uint64_t limit = now + kDeferLimitMicros;
  while (host::dos_lock_held(handle, static_cast<unsigned long>(intent_of(offset)), 1) == 1) {
    look.intent_seen = now;
    if (now >= limit) return;
    let_others_run();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    now = now_micros();
  }
}

}  // namespace

namespace {

// One series of attempts with the random waits between them: true once the
// range is locked, false when another process held it throughout.
// An intent's series (intent true) gives up on a failure other than a
// conflict instead of ending the program: a file system that refuses a
// lock so far out leaves the writer to wait without its intent.
bool lock_series(int handle, int64_t offset, int64_t length, bool shared = false,
                 bool intent = false) {
  if (handle < 0) catalog::fatal_exit(common::kFatalLockingAborted);
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    if (try_once(handle, offset, length, shared)) return true;
    const int err = host::dos_last_error();
    if (err != host::DOSERR_LOCK_VIOLATION) {
      if (intent) return false;
      lock_failure(handle, offset, length, err);
    }
    const uint32_t wait = (host::host_random() % 32768u) * 100u / 32768u;
    if (wait_for_range(handle, offset, length, wait, shared)) return true;
  }
  return false;
}

}  // namespace

int lock_range(int handle, int64_t offset, int64_t length) {
  if (lock_range_now(handle, offset, length) == 0) return 0;
  // Busy: the intent first, so that readers of this system stand back.
  const int64_t intent = intent_of(offset);
  for (;;) {
    const bool intended = lock_series(handle, intent, 1, false, true);
    const bool locked = lock_series(handle, offset, length);
    if (intended) unlock_range(handle, intent, 1);
    if (locked) return 0;
    ask_to_retry_lock();
  }
}

int lock_range_shared(int handle, int64_t offset, int64_t length) {
  if (handle >= 0) {
    const uint64_t now = now_micros();
    ReaderLook& look = look_of(handle, now);
    look.looked = now >= look.next_look;
    if (look.looked) {
      look.next_look = now + kLookMicros;
      defer_to_writers(handle, offset, look, now);
    }
  }
  while (!lock_series(handle, offset, length, true)) ask_to_retry_lock();
  return 0;
}

int unlock_range_shared(int handle, int64_t offset, int64_t length, bool leave_gap) {
  bool crowded = false;
  ReaderLook* look = nullptr;
  if (handle >= 0 && offset == 0) {
    look = &look_of(handle, now_micros());
    crowded =
        look->looked && host::dos_lock_held(handle, 0, static_cast<unsigned long>(length)) == 1;
    look->looked = false;
  }
  unlock_range(handle, offset, length);
  if (!crowded || !leave_gap) return 0;
  const uint64_t now = now_micros();
  if (now - look->intent_seen < kGapEveryMicros) return 0;
  look->intent_seen = now;
  if (try_once(handle, kHeaderIntent, 1, false)) {
    let_others_run();
    std::this_thread::sleep_for(std::chrono::microseconds(kGapMicros));
    unlock_range(handle, kHeaderIntent, 1);
  }
  return 0;
}

void stand_back_for_writers(int handle, int64_t offset) {
  if (handle < 0) return;
  const uint64_t now = now_micros();
  ReaderLook& look = look_of(handle, now);
  defer_to_writers(handle, offset, look, now);
}

int try_lock_range(int handle, int64_t offset, int64_t length) {
  return lock_series(handle, offset, length) ? 0 : -1;
}

int lock_range_now(int handle, int64_t offset, int64_t length) {
  if (handle < 0) catalog::fatal_exit(common::kFatalLockingAborted);
  if (try_once(handle, offset, length, false)) return 0;
  const int err = host::dos_last_error();
  if (err != host::DOSERR_LOCK_VIOLATION) lock_failure(handle, offset, length, err);
  return -1;
}

int unlock_range(int handle, int64_t offset, int64_t length) {
  if (handle < 0 || host::dos_unlock(handle, static_cast<unsigned long>(offset),
                                     static_cast<unsigned long>(length)) != 0) {
    catalog::fatal_exit(common::kFatalLockingAborted);
  }
  return 0;
}

void wait_ticks(uint32_t milliseconds) {
  const uint32_t deadline = host::get_tick_count() + milliseconds;
  while (static_cast<int32_t>(deadline - host::get_tick_count()) > 0) {
    let_others_run();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- Guarded update ----

namespace {

// PROFILES fields 36 and 37: bytes 537 to 542, kept from the stored record.
constexpr int kProfilesKeptOffset = 537;
constexpr int kProfilesKeptLength = 6;

}  // namespace

int guarded_update(int file, const uint8_t* old_image, const uint8_t* new_image) {
  const int32_t n = dict::valid_file(file) ? proto::position_table.current_record[file] : 0;
  if (n <= 0) {
    char text[200];
    std::snprintf(text, sizeof text, "Illegal record number %d for update on file %d.",
                  static_cast<int>(n), file);
    catalog::fatal_exit(common::kFatalOwnText, text);
  }
  const int length = dict::record_length(file);
  if (std::memcmp(old_image, new_image, length) == 0) return 0;

  if (open_record_file(file, -1) < 0) return -1;
  // The comparison is made under every lock of the rewrite: the record's
  // range, the record file's header (which a peer's delete and add hold, so
  // that no record can be deleted and another added into the same number
  // between the comparison and the write) and the index headers.
  ChangeLocks locks(file);
  locks.take_record(n);
  locks.take_header();
  locks.take_indexes();

  uint8_t stored[kMaxRecordLength];
  uint8_t old_copy[kMaxRecordLength];
  uint8_t new_copy[kMaxRecordLength];
  std::memcpy(old_copy, old_image, length);
  std::memcpy(new_copy, new_image, length);

  int rc = read_current_record(file, stored);
  if (rc == 0) {
    bool same = std::memcmp(stored, old_copy, length) == 0;
    if (!same && file == dict::kProfiles) {
      // A change confined to fields 36 and 37 is no conflict; the new record
      // keeps their stored values.
      dict::convert_for_display(file, old_copy);
      dict::convert_for_display(file, new_copy);
      dict::convert_for_display(file, stored);
      std::memcpy(old_copy + kProfilesKeptOffset, stored + kProfilesKeptOffset,
                  kProfilesKeptLength);
      std::memcpy(new_copy + kProfilesKeptOffset, stored + kProfilesKeptOffset,
                  kProfilesKeptLength);
      dict::convert_for_storage(file, old_copy);
      dict::convert_for_storage(file, new_copy);
      dict::convert_for_storage(file, stored);
      same = std::memcmp(stored, old_copy, length) == 0;
    }
    if (same) {
      rc = update_locked_record(file, new_copy);
    } else {
      common::set_last_error(kErrRecordChanged);
      rc = -1;
    }
  }
  locks.release();
  return rc;
}

// ---- CONTROL counters ----

namespace {

int control_handle() {
  open_record_file(dict::kControl, 0);
  return slot_handle(record_slot(dict::kControl));
}

int32_t read_counter(int handle, int64_t offset, unsigned width) {
  uint8_t bytes[4] = {};
  common::read_far_at(handle, bytes, width, static_cast<long>(offset));
  if (width == 2) return static_cast<int16_t>(bytes[0] | bytes[1] << 8);
  return static_cast<int32_t>(
      static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

void write_counter(int handle, int64_t offset, unsigned width, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                            static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  if (host::dos_seek(handle, static_cast<long>(offset), 0) < 0) {
    unlock_range(handle, offset, width);
    fail_store(kErrPositionFailed);
  }
  if (common::write_from_far(handle, bytes, width) != static_cast<long>(width)) {
    unlock_range(handle, offset, width);
    fail_store(kErrShortTransfer);
  }
}

// Reads one counter under its own lock.
int32_t locked_read(int handle, int64_t offset, unsigned width) {
  lock_range(handle, offset, width);
  const int32_t value = read_counter(handle, offset, width);
  unlock_range(handle, offset, width);
  return value;
}

}  // namespace

int32_t next_sequence_number() {
  const int h = control_handle();
  lock_range(h, kSequenceOffset, 4);
  const int32_t value = read_counter(h, kSequenceOffset, 4);
  write_counter(h, kSequenceOffset, 4, static_cast<int32_t>(static_cast<uint32_t>(value) + 1u));
  unlock_range(h, kSequenceOffset, 4);
  return value;
}

int next_three_digit_number() {
  const int h = control_handle();
  lock_range(h, kThreeDigitOffset, 2);
  const int32_t value = read_counter(h, kThreeDigitOffset, 2);
  write_counter(h, kThreeDigitOffset, 2, ((value + 1) % 1000 + 1000) % 1000);
  unlock_range(h, kThreeDigitOffset, 2);
  return value;
}

void read_use_counters(int32_t* use_counter, int32_t* high_water) {
  const int h = control_handle();
  *use_counter = locked_read(h, kUseCounterOffset, 4);
  *high_water = locked_read(h, kHighWaterOffset, 4);
}

void write_use_counters(int32_t use_counter, int32_t high_water) {
  const int h = control_handle();
  const struct {
    int64_t offset;
    int32_t value;
  } counters[] = {{kUseCounterOffset, use_counter}, {kHighWaterOffset, high_water}};
  for (const auto& c : counters) {
    if (c.value == -1) continue;
    lock_range(h, c.offset, 4);
    write_counter(h, c.offset, 4, c.value);
    unlock_range(h, c.offset, 4);
  }
}

int enter_use() {
  const int h = control_handle();
  lock_range(h, kUseCounterOffset, 4);
  const int32_t value = read_counter(h, kUseCounterOffset, 4);
  int32_t now = value;
  if (value >= 0) {
    now = value < kUseCounterLimit ? value + 1 : kUseCounterLimit;
    write_counter(h, kUseCounterOffset, 4, now);
  }
  unlock_range(h, kUseCounterOffset, 4);
  if (value < 0) return -1;

  lock_range(h, kHighWaterOffset, 4);
  if (now > read_counter(h, kHighWaterOffset, 4)) write_counter(h, kHighWaterOffset, 4, now);
  unlock_range(h, kHighWaterOffset, 4);
  return 0;
}

void leave_use() {
  const int h = control_handle();
  lock_range(h, kUseCounterOffset, 4);
  const int32_t value = read_counter(h, kUseCounterOffset, 4);
  if (value != 0) {
    write_counter(h, kUseCounterOffset, 4, static_cast<int32_t>(static_cast<uint32_t>(value) - 1u));
  }
  unlock_range(h, kUseCounterOffset, 4);
}

int32_t record_count(int file) {
  if (open_record_file(file, 0) < 0) return 0;
  const int slot = record_slot(file);
  lock_data_header(slot, data_header);
  unlock_range(slot_handle(slot), 0, kDataHeaderSize);
  return data_header.next_record;
}

}  // namespace store

// Byte-range locks, the guarded update and the CONTROL counters.
//
// The record and index files are shared by every workstation of the system.
// lock_range takes an exclusive byte-range lock, waiting a random 0 to 99 ms
// between attempts; after 51 failed attempts it asks the user whether to try
// again (Cancel ends the program).  A wait ends early when the range comes
// free: it keeps trying the range while it lasts, so that a lock given up
// early costs its holder's time only.  Locks are held only within one request.
//
// The CONTROL record file keeps four counters beyond its one record:
//   offset 500, 4 bytes  sequence counter (next number to hand out)
//   offset 504, 2 bytes  three-digit counter, 0 to 999, wrapping
//   offset 506, 4 bytes  use counter, 0 to 9999; negative: no further use
//   offset 510, 4 bytes  high-water mark of the use counter
// Each counter operation locks the counter's own bytes around its read and
// write.  A counter beyond the end of a short file reads as 0.
//
// Usage:
//   store::lock_range(handle, 0, 10);
//   ...
//   store::unlock_range(handle, 0, 10);
//   int32_t ticket = store::next_sequence_number();
#pragma once

#include <cstdint>

#include "common/shared_file.h"

namespace store {

// 0 once the range is locked; every failure ends the program.  When the
// first attempt finds the range busy, the range's intent is taken for the
// wait, so that readers of this system stand back (store/locking.cc).
int lock_range(int handle, int64_t offset, int64_t length);
// As lock_range, with a shared lock: another process's lock_range of the
// range excludes it and is excluded by it, other shared locks are not (the
// readers of an index file, a record read by number).  A writer that waits
// for the range goes first (store/locking.cc).  unlock_range_shared gives it
// back, and may then stand back for a moment to leave a crowded header free
// for a peer (not while the caller holds other locks: leave_gap false).
int lock_range_shared(int handle, int64_t offset, int64_t length);
int unlock_range_shared(int handle, int64_t offset, int64_t length, bool leave_gap = true);
// Before a long piece of work takes its locks again for its next part (a
// check, range by range; a bulk loop's next batch, BulkHold in
// store/records.h): waits while another program shows a writer's intent for
// the range at `offset` (a header at 0), up to the limit a reader waits, so
// that a writer waiting for the file gets in between two parts.
void stand_back_for_writers(int handle, int64_t offset);
// As lock_range for one series of attempts, for a caller that reports a
// busy file itself instead of asking: 0 once the range is locked, -1 when
// another process held it for the whole series (about as long as a client
// waits before it asks).  Other failures end the program.
int try_lock_range(int handle, int64_t offset, int64_t length);
// One attempt, no wait: 0 once the range is locked, -1 while another process
// holds it (other failures end the program).  For a lock of an earlier rank
// than one the caller holds, which it may try but never wait for.
int lock_range_now(int handle, int64_t offset, int64_t length);
// 0; a failure ends the program.
int unlock_range(int handle, int64_t offset, int64_t length);
// Waits `milliseconds` while letting other programs run; nothing is
// dispatched.
void wait_ticks(uint32_t milliseconds);

constexpr int kLockAttempts = 51;
constexpr int kLockQuestionText = 636;

// Request 12: rewrites the current record with `new_image` when the stored
// record still equals `old_image` (both in stored form).  0, or -1 with -110
// when another user changed the record, or the read's error.
int guarded_update(int file, const uint8_t* old_image, const uint8_t* new_image);

// ---- CONTROL counters ----

constexpr int64_t kSequenceOffset = 500;
constexpr int64_t kThreeDigitOffset = 504;
constexpr int64_t kUseCounterOffset = 506;
constexpr int64_t kHighWaterOffset = 510;
constexpr int32_t kUseCounterLimit = 9999;

int32_t next_sequence_number();  // request 13: the value before incrementing
int next_three_digit_number();   // request 25: the value before incrementing
// Request 14.
void read_use_counters(int32_t* use_counter, int32_t* high_water);
// Request 21: a value of -1 leaves that counter unchanged.
void write_use_counters(int32_t use_counter, int32_t high_water);
int enter_use();   // request 33: 0, or -1 when the use counter is negative
void leave_use();  // request 34
// Request 26: the header's next record number.
int32_t record_count(int file);

}  // namespace store

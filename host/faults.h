// Fault injection for the DOS file layer (tests only).
//
// A test arms a failure for the Nth call of a file operation from now on, and
// the layer then answers that call (and, for a failure "for a while", the
// calls after it) the way a failing host would: -1 with the DOS error chosen.
// A short write stores only the first bytes asked for and answers their
// count with the disk-full error left behind.  The handle table can be
// capped, so that the no-handle paths run.  Counters tell a test how many
// calls of each operation its sequence made (the injection points to try)
// and how many failures were really injected.
//
// Usage:
//   host::fault_reset();
//   run_sequence();                                      // count the points
//   long points = host::fault_calls(host::DosOp::write);
//   for (long n = 1; n <= points; ++n) {
//     host::fault_reset();
//     host::fault_arm(host::DosOp::write, n, host::DOSERR_DISK_FULL);
//     run_sequence();
//     EXPECT_EQ(host::fault_fired(), 1);
//   }
//
// Nothing here is active unless a test arms it; fault_reset() disarms all.
#pragma once

#include "host/dos.h"

namespace host {

// Calls nth to nth + times - 1 (1 = the next call) of `op` fail with
// dos_error.  A failing close still releases its handle.
void fault_arm(DosOp op, long nth, int dos_error, long times = 1);
// The nth write from now stores at most `keep` bytes and reports disk full
// (-1 when it stores none).
void fault_arm_short_write(long nth, unsigned long keep);
// At most `limit` handles open at a time (0: the layer's own limit).
void fault_limit_handles(int limit);
// Disarms everything and sets the counters to zero.
void fault_reset();
// Calls of `op` since the last reset (whether they failed or not).
long fault_calls(DosOp op);
// Failures (short writes included) injected since the last reset.
long fault_fired();

// ---- Called by the file layer ----

// Counts a call of `op`; true when it must fail (the DOS error is set).
bool fault_take(DosOp op);
// The bytes a write of `count` bytes may store (count unless a short write
// is armed for this call; the write itself is counted by fault_take).
unsigned long fault_write_limit(unsigned long count);
// The number of handles the table may hold, at most `table_size`.
int fault_handle_limit(int table_size);

}  // namespace host

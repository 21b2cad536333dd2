// Shared-file services: the open wrapper, raw transfers between a handle and
// a buffer, the probe lock and the process error variable.
//
// open_shared is the one way the system opens a file by name (record and
// index files, catalogues, copy targets, whole-file transfers).  It converts
// the name to the DOS code page, opens with deny-all (exclusive) or deny-none
// sharing, never lets the handle be inherited, and probes the file's byte-range
// locks once, falling back to a plain open where the file system has none.
//
// The process error variable holds the store error code of the last failed
// store routine, or a host (DOS) error number that a failed file service
// took over with take_host_error (see store/errors.h for the codes).
//
// Usage:
//   int h = common::open_shared("Y:\\DORVANE.CTX", common::kAccessRead, 0);
//   long n = common::read_far_at(h, buffer, sizeof buffer, 0);
#pragma once

#include <cstdint>

#include "host/dos.h"

namespace common {

// ---- Access words of open_shared (the DOS run-time's flags) ----
//
// A word of 0 means read-write.  Read-only is DOS_O_RDONLY (0) together with
// at least one other flag, so the constants below carry DOS_O_BINARY.
constexpr unsigned kAccessReadWrite = 0;
constexpr unsigned kAccessRead = host::DOS_O_RDONLY | host::DOS_O_BINARY;
constexpr unsigned kAccessReadText = host::DOS_O_RDONLY | host::DOS_O_TEXT;
constexpr unsigned kAccessWrite = host::DOS_O_WRONLY | host::DOS_O_BINARY;
constexpr unsigned kAccessCreate = host::DOS_O_CREAT;
constexpr unsigned kAccessTruncate = host::DOS_O_TRUNC;
constexpr unsigned kAccessMustNotExist = host::DOS_O_EXCL;
constexpr unsigned kAccessAppend = host::DOS_O_APPEND;
constexpr unsigned kAccessText = host::DOS_O_TEXT;

// Opens `path` (in the Windows character set; it is not changed) with the
// access word and deny-all sharing when exclusive is non-zero, else deny-none.
// Returns the handle, or -1 with the host's error number left both in
// host::dos_last_error() and in the process error variable.
int open_shared(const char* path, unsigned access, int exclusive);

// One lock attempt on byte 0, released at once when it succeeds: 0, or the
// host error number of the failed attempt (for probes that report the
// failure themselves instead of ending the program).
int probe_lock(int handle);

// ---- Raw transfers (at most 65535 bytes) ----

// Read up to count bytes at the current position; the part of the buffer not
// filled is zeroed.  A read error counts as 0 bytes read (the host error
// stays in host::dos_last_error()).
long read_into_far(int handle, void* buffer, unsigned count);
// The same at a byte offset; -1 when the handle cannot be positioned there.
long read_far_at(int handle, void* buffer, unsigned count, long offset);
// Writes count bytes at the current position; the number written (fewer
// than count after an error, the host error in host::dos_last_error()).
long write_from_far(int handle, const void* buffer, unsigned count);

// ---- The process error variable ----

int last_error();
void set_last_error(int code);
// Copies the host's last error number into the variable (after a failed
// host call) and returns it.
int take_host_error();

}  // namespace common

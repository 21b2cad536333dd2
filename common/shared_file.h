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
// store routine, or a platform (DOS) error number that a failed file service
// took over with take_platform_error (see store/errors.h for the codes).
//
// Usage:
//   int h = common::open_shared("Y:\\DORVANE.CTX", common::kAccessRead, 0);
//   long n = common::read_far_at(h, buffer, sizeof buffer, 0);
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace common {

// ---- Access words of open_shared (the DOS run-time's flags) ----
//
// A word of 0 means read-write.  Read-only is DOS_O_RDONLY (0) together with
// at least one other flag, so the constants below carry DOS_O_BINARY.
constexpr unsigned kAccessReadWrite = 0;
constexpr unsigned kAccessRead = platform::DOS_O_RDONLY | platform::DOS_O_BINARY;
constexpr unsigned kAccessReadText = platform::DOS_O_RDONLY | platform::DOS_O_TEXT;
constexpr unsigned kAccessWrite = platform::DOS_O_WRONLY | platform::DOS_O_BINARY;
constexpr unsigned kAccessCreate = platform::DOS_O_CREAT;
constexpr unsigned kAccessTruncate = platform::DOS_O_TRUNC;
constexpr unsigned kAccessMustNotExist = platform::DOS_O_EXCL;
constexpr unsigned kAccessAppend = platform::DOS_O_APPEND;
constexpr unsigned kAccessText = platform::DOS_O_TEXT;

// Opens `path` (in the Windows character set; it is not changed) with the
// access word and deny-all sharing when exclusive is non-zero, else deny-none.
// Returns the handle, or -1 with the platform's error number left both in
// platform::dos_last_error() and in the process error variable.
int open_shared(const char* path, unsigned access, int exclusive);

// One lock attempt on byte 0, released at once when it succeeds: 0, or the
// platform error number of the failed attempt (for probes that report the
// failure themselves instead of ending the program).
int probe_lock(int handle);

// ---- Raw transfers (at most 65535 bytes) ----

// Read up to count bytes at the current position; the part of the buffer not
// filled is zeroed.  A read error counts as 0 bytes read (the platform error
// stays in platform::dos_last_error()).
long read_into_far(int handle, void* buffer, unsigned count);
// The same at a byte offset; -1 when the handle cannot be positioned there.
long read_far_at(int handle, void* buffer, unsigned count, long offset);
// Writes count bytes at the current position; the number written (fewer
// than count after an error, the platform error in platform::dos_last_error()).
long write_from_far(int handle, const void* buffer, unsigned count);

// ---- The process error variable ----

int store_error();
void set_store_error(int code);
// Copies the platform's last error number into the variable (after a failed
// platform call) and returns it.
int take_platform_error();

}  // namespace common

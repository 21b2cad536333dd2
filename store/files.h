// The store's file services: the open wrapper, outside files, the open-file
// list and raw transfers between a handle and a buffer.
//
// open_shared is the one way the system opens a file by name (record and
// index files, catalogues, copy targets, whole-file transfers).  It converts
// the name to the DOS code page, opens with deny-all (exclusive) or deny-none
// sharing, never lets the handle be inherited, and probes the file's byte-range
// locks once, falling back to a plain open where the file system has none.
//
// The open-file list keeps at most 14 store files open at once, most recently
// used first.  A record file is listed under the code file + 1, an index file
// under key * 256 + file + 1, and any other file opened through
// open_outside_file under 254.  Touching a store file that is not listed makes
// room for it, closing the least recently used store file when the list is
// full; outside files are never closed to make room.
//
// Usage:
//   int h = store::open_outside_file("C:\\DATA\\SORT.LST", store::kAccessRead, 0);
//   if (h >= 0) {
//     long n = store::read_into_far(h, buffer, sizeof buffer);
//     store::close_outside_file(h);
//   }
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos.h"

namespace store {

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
// platform::dos_last_error() and in the store error variable.
int open_shared(const char* path, unsigned access, int exclusive);

// open_shared with an outside-file entry in the open-file list; the entry is
// dropped again when the open fails.
int open_outside_file(const char* path, unsigned access, int exclusive);
// Drops one outside-file entry and closes the handle; 0, or -1 when the
// close fails.
int close_outside_file(int handle);

// ---- The open-file list ----

constexpr int kOpenFileLimit = 14;  // entries of the list
constexpr int kOutsideFileCode = 254;
constexpr int16_t kEmptyEntry = 0;

constexpr int record_file_code(int file) {
  return file + 1;
}
constexpr int index_file_code(int file, int key) {
  return key * 256 + file + 1;
}

// 1 when the caller must open the file (room has been made and the code is
// now first in the list), 0 when it is open already (and is now first).
// Ends the program with -109 when the list is full of outside files.
int touch_open_file(int code);
// 1 when the file was listed (the entry is gone and the caller closes the
// file), else 0.  Forgetting 254 removes the first outside-file entry.
int forget_open_file(int code);

// The list as it stands, most recently used first (for tests and checks).
std::array<int16_t, kOpenFileLimit> open_file_list();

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

}  // namespace store

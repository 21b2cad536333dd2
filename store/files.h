// The store's file services: outside files and the open-file list.  The
// open wrapper and the raw transfers are the shared-file services of
// common/shared_file.h; their names are also the store's.
//
// The open-file list keeps at most 14 store files open at once, most recently
// used first.  A record file is listed under the code file + 1, an index file
// under key * 256 + file + 1, and any other file opened through
// open_outside_file under 254.  Touching a store file that is not listed makes
// room for it, closing the least recently used store file when the list is
// full; outside files are never closed to make room.
//
// Usage:
//   int h = store::open_outside_file("C:\\DATA\\SORT.LST", common::kAccessRead, 0);
//   if (h >= 0) {
//     long n = common::read_into_far(h, buffer, sizeof buffer);
//     store::close_outside_file(h);
//   }
#pragma once

#include <array>
#include <cstdint>

#include "common/shared_file.h"

namespace store {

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

}  // namespace store

// Outside files and the open-file list.
//
// The open-file list: 15 16-bit entries in a far block (the 15th always
// empty), most recently used first.  An entry is 0 (empty), file + 1 (record
// file of file), key * 256 + file + 1 (index file of key 1-3) or 254 (an
// outside file).  Listed store files are the ones held open in the open-file
// table; outside files are only counted, so that the process keeps handles to
// spare.  Once the list is more than half full a duplicate of a listed
// handle is made and closed again: when even that fails, the process has no
// handle to spare and the rest of the list counts as taken.
#include "store/files.h"

#include <cstdio>
#include <cstring>

#include "common/chars.h"
#include "common/memory.h"
#include "store/errors.h"
#include "store/locking.h"
#include "store/records.h"

namespace store {
namespace {

constexpr int kListEntries = kOpenFileLimit + 1;
constexpr int kHalfList = kOpenFileLimit / 2;

int16_t* open_list = nullptr;

int16_t* list() {
  if (open_list == nullptr) {
    open_list = static_cast<int16_t*>(common::alloc_far_block(kListEntries * sizeof(int16_t)));
    for (int i = 0; i < kListEntries; ++i) open_list[i] = kEmptyEntry;
  }
  return open_list;
}

bool is_store_entry(int16_t entry) {
  return entry != kEmptyEntry && entry != kOutsideFileCode;
}

}  // namespace

int open_outside_file(const char* path, unsigned access, int exclusive) {
  touch_open_file(kOutsideFileCode);
  const int handle = common::open_shared(path, access, exclusive);
  if (handle < 0) {
    const int err = host::dos_last_error();
    forget_open_file(kOutsideFileCode);
    host::dos_set_last_error(err);
  }
  return handle;
}

int close_outside_file(int handle) {
  forget_open_file(kOutsideFileCode);
  return host::dos_close(handle) < 0 ? -1 : 0;
}

namespace {

// touch_open_file (code > 0) and forget_open_file (code < 0).
int update_open_list(int code) {
  int16_t* entries = list();
  const bool forget = code < 0;
  const int16_t wanted = static_cast<int16_t>(forget ? -code : code);

  int pos = 0;
  while (pos < kOpenFileLimit && entries[pos] != wanted && entries[pos] != kEmptyEntry) ++pos;

  if (forget) {
    if (pos == kOpenFileLimit || entries[pos] != wanted) return 0;
    for (int i = pos; i < kOpenFileLimit - 1; ++i) entries[i] = entries[i + 1];
    entries[kOpenFileLimit - 1] = kEmptyEntry;
    return 1;
  }

  if (pos < kOpenFileLimit && entries[pos] == wanted && wanted != kOutsideFileCode) {
    for (int i = pos; i > 0; --i) entries[i] = entries[i - 1];
    entries[0] = wanted;
    return 0;
  }

  if (wanted == kOutsideFileCode) {
    while (pos < kOpenFileLimit && entries[pos] != kEmptyEntry) ++pos;
  }

  if (pos > kHalfList && pos < kOpenFileLimit) {
    // Does the process have a handle to spare?
    for (int i = 0; i < kOpenFileLimit; ++i) {
      if (!is_store_entry(entries[i])) continue;
      const int duplicate = host::dos_dup(listed_file_handle(entries[i]));
      if (duplicate < 0) {
        for (int j = pos; j < kOpenFileLimit; ++j) entries[j] = kOutsideFileCode;
        pos = kOpenFileLimit;
      } else {
        host::dos_close(duplicate);
      }
      break;
    }
  }

  if (pos == kOpenFileLimit) {
    int victim = kOpenFileLimit - 1;
    while (victim >= 0 && entries[victim] == kOutsideFileCode) --victim;
    if (victim < 0) fail_store(kErrNoSlot);
    close_listed_file(entries[victim]);
    pos = victim;
  }

  for (int i = pos; i > 0; --i) entries[i] = entries[i - 1];
  entries[0] = wanted;
  return 1;
}

}  // namespace

int touch_open_file(int code) {
  return update_open_list(code);
}

int forget_open_file(int code) {
  return update_open_list(-code);
}

std::array<int16_t, kOpenFileLimit> open_file_list() {
  std::array<int16_t, kOpenFileLimit> copy{};
  const int16_t* entries = list();
  for (int i = 0; i < kOpenFileLimit; ++i) copy[i] = entries[i];
  return copy;
}

}  // namespace store

// The open wrapper, outside files, the open-file list and raw transfers.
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
constexpr size_t kPathLimit = 260;  // a DOS path and its terminator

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

int open_shared(const char* path, unsigned access, int exclusive) {
  if (access == 0) access = platform::DOS_O_RDWR;
  unsigned flags = access | platform::DOS_O_NOINHERIT;
  if ((flags & platform::DOS_O_TEXT) == 0) flags |= platform::DOS_O_BINARY;

  char dos_path[kPathLimit];
  if (path == nullptr || std::strlen(path) >= sizeof dos_path) {
    platform::dos_set_last_error(platform::DOSERR_PATH_NOT_FOUND);
    take_platform_error();
    return -1;
  }
  std::strcpy(dos_path, path);
  common::ansi_to_oem(dos_path, 0);

  int handle = platform::dos_sopen(dos_path, flags,
                                   exclusive ? platform::DOS_SH_DENYRW : platform::DOS_SH_DENYNO);
  if (handle >= 0) {
    const int probe = probe_lock(handle);
    if (probe == platform::DOSERR_INVALID_FUNCTION) {
      // The file system has no locks: open again without a sharing mode.
      platform::dos_close(handle);
      handle = platform::dos_sopen(dos_path, flags, platform::DOS_SH_COMPAT);
      if (handle < 0 && platform::dos_last_error() == platform::DOSERR_FILE_EXISTS &&
          (flags & platform::DOS_O_EXCL) != 0) {
        // The first open has just created it.
        handle =
            platform::dos_sopen(dos_path, flags & ~platform::DOS_O_EXCL, platform::DOS_SH_COMPAT);
      }
    }
  }
  if (handle >= 0 && (access & platform::DOS_O_APPEND) != 0) {
    if (platform::dos_seek(handle, 0, 2) < 0) {
      const int err = platform::dos_last_error();
      platform::dos_close(handle);
      platform::dos_set_last_error(err);
      handle = -1;
    }
  }
  if (handle < 0) take_platform_error();
  return handle;
}

int open_outside_file(const char* path, unsigned access, int exclusive) {
  touch_open_file(kOutsideFileCode);
  const int handle = open_shared(path, access, exclusive);
  if (handle < 0) {
    const int err = platform::dos_last_error();
    forget_open_file(kOutsideFileCode);
    platform::dos_set_last_error(err);
  }
  return handle;
}

int close_outside_file(int handle) {
  forget_open_file(kOutsideFileCode);
  return platform::dos_close(handle) < 0 ? -1 : 0;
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
      const int duplicate = platform::dos_dup(listed_file_handle(entries[i]));
      if (duplicate < 0) {
        for (int j = pos; j < kOpenFileLimit; ++j) entries[j] = kOutsideFileCode;
        pos = kOpenFileLimit;
      } else {
        platform::dos_close(duplicate);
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

long read_into_far(int handle, void* buffer, unsigned count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  unsigned long got = 0;
  while (got < count) {
    const long n = platform::dos_read(handle, bytes + got, count - got);
    if (n < 0) {
      got = 0;
      break;
    }
    if (n == 0) break;
    got += static_cast<unsigned long>(n);
  }
  std::memset(bytes + got, 0, count - got);
  return static_cast<long>(got);
}

long read_far_at(int handle, void* buffer, unsigned count, long offset) {
  const long got = offset < 0 ? -2 : platform::dos_read_at(handle, buffer, count, offset);
  const long kept = got < 0 ? 0 : got;
  std::memset(static_cast<uint8_t*>(buffer) + kept, 0, count - static_cast<unsigned long>(kept));
  return got == -2 ? -1 : kept;
}

long write_from_far(int handle, const void* buffer, unsigned count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  unsigned long put = 0;
  while (put < count) {
    const long n = platform::dos_write(handle, bytes + put, count - put);
    if (n <= 0) break;
    put += static_cast<unsigned long>(n);
  }
  return static_cast<long>(put);
}

}  // namespace store

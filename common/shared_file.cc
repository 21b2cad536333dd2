// Shared-file services.
#include "common/shared_file.h"

#include <cstring>

#include "common/chars.h"

namespace common {

namespace {

// Opens files by name for shared use, moves bytes between handles and buffers, and keeps one
// process-wide error number. open_shared converts a copy of the name, opens it and tests locking
// through probe_lock, which decides whether it opens again without a sharing mode. Its failures
// end in take_platform_error; the transfer functions leave error_variable alone, so their callers
// must take the number over themselves.
constexpr size_t kPathLimit = 260;  // a DOS path and its terminator
int error_variable = 0;

}  // namespace

int store_error() {
  return error_variable;
}

void set_store_error(int code) {
  error_variable = code;
}

int take_platform_error() {
  error_variable = platform::dos_last_error();
  return error_variable;
}

int open_shared(const char* path, unsigned access, int exclusive) {
  if (access == 0) access = platform::DOS_O_RDWR;
  unsigned flags = access | platform::DOS_O_NOINHERIT;
  if ((flags & platform::DOS_O_TEXT) == 0) flags |= platform::DOS_O_BINARY;

  char dos_path[kPathLimit];
  // The terminator needs a byte too: 259 characters fit, 260 are refused. No platform call has
  // failed here, so the error number is set by hand.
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
    // Other probe failures, such as a lock held elsewhere, keep the handle already opened.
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
      // Saved because the close may replace the number that take_platform_error reads below.
      const int err = platform::dos_last_error();
      platform::dos_close(handle);
      platform::dos_set_last_error(err);
      handle = -1;
    }
  }
  if (handle < 0) take_platform_error();
  return handle;
}

int probe_lock(int handle) {
  if (platform::dos_lock(handle, 0, 1) != 0) return platform::dos_last_error();
  platform::dos_unlock(handle, 0, 1);
  return 0;
}

long read_into_far(int handle, void* buffer, unsigned count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  unsigned long got = 0;
  while (got < count) {
    const long n = platform::dos_read(handle, bytes + got, count - got);
    if (n < 0) {
      // An error also discards earlier pieces: 300 of 512 bytes and then a failure give 0 and a
      // fully zeroed buffer.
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
  // A result of -2 marks a failed positioning and becomes -1 below; other negative results count
  // as 0 bytes.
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
    // Stopping at 0 as well keeps a write that makes no progress from looping forever.
    if (n <= 0) break;
    put += static_cast<unsigned long>(n);
  }
  return static_cast<long>(put);
}

}  // namespace common

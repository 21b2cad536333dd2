// Shared-file services.
#include "common/shared_file.h"

#include <cstring>

#include "common/chars.h"

namespace common {

namespace {

// Opens files through the host's DOS calls, moves raw bytes between handles and buffers, and keeps
// one error number for the whole process. open_shared tests each newly opened handle with
// probe_lock and passes its failures through take_host_error to last_error. The transfer functions
// leave that variable alone, so their callers must fetch the host's number themselves.
constexpr size_t kPathLimit = 260;  // a DOS path and its terminator
int error_variable = 0;

}  // namespace

int last_error() {
  return error_variable;
}

void set_last_error(int code) {
  error_variable = code;
}

int take_host_error() {
  error_variable = host::dos_last_error();
  return error_variable;
}

int open_shared(const char* path, unsigned access, int exclusive) {
  if (access == 0) access = host::DOS_O_RDWR;
  unsigned flags = access | host::DOS_O_NOINHERIT;
  if ((flags & host::DOS_O_TEXT) == 0) flags |= host::DOS_O_BINARY;

  char dos_path[kPathLimit];
  // Checked before the unbounded copy below: a name of 259 characters just fits with its
  // terminator, one of 260 is refused.
  if (path == nullptr || std::strlen(path) >= sizeof dos_path) {
    // No host call has failed here, so the number is set by hand for take_host_error to copy.
    host::dos_set_last_error(host::DOSERR_PATH_NOT_FOUND);
    take_host_error();
    return -1;
  }
  std::strcpy(dos_path, path);
  common::ansi_to_oem(dos_path, 0);

  int handle =
      host::dos_sopen(dos_path, flags, exclusive ? host::DOS_SH_DENYRW : host::DOS_SH_DENYNO);
  if (handle >= 0) {
    const int probe = probe_lock(handle);
    // Other probe errors, such as a lock held elsewhere on byte 0, leave the handle open and are
    // not reported.
    if (probe == host::DOSERR_INVALID_FUNCTION) {
      // The file system has no locks: open again without a sharing mode.
      host::dos_close(handle);
      handle = host::dos_sopen(dos_path, flags, host::DOS_SH_COMPAT);
      if (handle < 0 && host::dos_last_error() == host::DOSERR_FILE_EXISTS &&
          (flags & host::DOS_O_EXCL) != 0) {
        // The first open has just created it.
        handle = host::dos_sopen(dos_path, flags & ~host::DOS_O_EXCL, host::DOS_SH_COMPAT);
      }
    }
  }
  if (handle >= 0 && (access & host::DOS_O_APPEND) != 0) {
    if (host::dos_seek(handle, 0, 2) < 0) {
      // Kept across the close, which may set an error number of its own.
      const int err = host::dos_last_error();
      host::dos_close(handle);
      host::dos_set_last_error(err);
      handle = -1;
    }
  }
  if (handle < 0) take_host_error();
  return handle;
}

int probe_lock(int handle) {
  if (host::dos_lock(handle, 0, 1) != 0) return host::dos_last_error();
  host::dos_unlock(handle, 0, 1);
  return 0;
}

long read_into_far(int handle, void* buffer, unsigned count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  unsigned long got = 0;
  // A short read is continued: with count 100 and reads of 60, 30 and 0 bytes, got ends at 90 and
  // the last 10 bytes are zeroed.
  while (got < count) {
    const long n = host::dos_read(handle, bytes + got, count - got);
    if (n < 0) {
      // Drops what earlier passes read, so the memset below clears the whole buffer.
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
  // -2 marks a position that cannot be reached and is returned as -1; another negative result
  // counts as 0 bytes. The buffer is zeroed in both cases.
  const long got = offset < 0 ? -2 : host::dos_read_at(handle, buffer, count, offset);
  const long kept = got < 0 ? 0 : got;
  std::memset(static_cast<uint8_t*>(buffer) + kept, 0, count - static_cast<unsigned long>(kept));
  return got == -2 ? -1 : kept;
}

long write_from_far(int handle, const void* buffer, unsigned count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  unsigned long put = 0;
  while (put < count) {
    const long n = host::dos_write(handle, bytes + put, count - put);
    // Stopping at 0 as well keeps a write that makes no progress from looping forever; the bytes
    // already written still count.
    if (n <= 0) break;
    put += static_cast<unsigned long>(n);
  }
  return static_cast<long>(put);
}

}  // namespace common

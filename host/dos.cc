// DOS file services on a POSIX host (see dos.h): the errors, the process state and the
// descriptors the layer's files share (dos_internal.h).  The layer is split by topic:
// dos_paths.cc (drives, paths, names), dos_files.cc (open files, sharing modes,
// transfers), dos_locks.cc (byte-range locks), dos_find.cc (directory search),
// dos_time.cc (time stamps), dos_codepage.cc (the code page of names).
#include "host/dos.h"

#include <dirent.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "host/dos_internal.h"
#include "host/faults.h"

namespace host {

using namespace dos_internal;

namespace dos_internal {

// ---- Process state ----

State& state() {
  static State s;
  return s;
}

// ---- Errors ----

void set_error(int dos, int host_errno) {
  state().last_error = dos;
  state().last_errno = host_errno;
}

int fail(int dos, int host_errno) {
  set_error(dos, host_errno);
  return -1;
}

int dos_error_of_errno(int e) {
  switch (e) {
    case ENOENT:
      return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOSERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return DOSERR_ACCESS_DENIED;
    case EROFS:
      return DOSERR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DOSERR_DISK_FULL;
    case EEXIST:
      return DOSERR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
      return DOSERR_TOO_MANY_OPEN;
    case EBADF:
      return DOSERR_INVALID_HANDLE;
    case ENOMEM:
      return DOSERR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return DOSERR_NOT_SAME_DEVICE;
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP:
      return DOSERR_INVALID_FUNCTION;
    default:
      return DOSERR_GENERAL_FAILURE;
  }
}

int fail_errno(int e) {
  return fail(dos_error_of_errno(e), e);
}

}  // namespace dos_internal

namespace {

// The host error that stands for a DOS error without one of its own.
int errno_of_dos_error(int dos) {
  switch (dos) {
    case DOSERR_INVALID_FUNCTION:
      return EINVAL;
    case DOSERR_FILE_NOT_FOUND:
    case DOSERR_PATH_NOT_FOUND:
      return ENOENT;
    case DOSERR_TOO_MANY_OPEN:
      return EMFILE;
    case DOSERR_ACCESS_DENIED:
    case DOSERR_INVALID_ACCESS:
    case DOSERR_SHARING_VIOLATION:
      return EACCES;
    case DOSERR_INVALID_HANDLE:
      return EBADF;
    case DOSERR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case DOSERR_INVALID_DRIVE:
      return ENODEV;
    case DOSERR_WRITE_PROTECT:
      return EROFS;
    case DOSERR_NOT_SAME_DEVICE:
      return EXDEV;
    case DOSERR_LOCK_VIOLATION:
      return EAGAIN;
    case DOSERR_DISK_FULL:
      return ENOSPC;
    case DOSERR_FILE_EXISTS:
      return EEXIST;
    case DOSERR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return 0;
  }
}

}  // namespace

namespace dos_internal {

// ---- Fault injection (tests only, see faults.h) ----

bool injected_failure(DosOp op) {
  return fault_take(op);
}

}  // namespace dos_internal

// ---- Errors ----

int dos_last_error() {
  return state().last_error;
}

void dos_set_last_error(int err) {
  state().last_error = err;
  state().last_errno = 0;
}

const char* dos_error_text(int err) {
  const State& s = state();
  if (err == 0) return "No error";
  int e = (err == s.last_error && s.last_errno != 0) ? s.last_errno : errno_of_dos_error(err);
  if (e != 0) return strerror(e);
  switch (err) {
    case DOSERR_GENERAL_FAILURE:
      return "General failure";
    case DOSERR_NO_MORE_FILES:
      return "No more files";
    default:
      return "Unknown error";
  }
}

}  // namespace host

// DOS file services: byte-range locks (see dos.h).  Locks are open-file-
// description locks on the handle's descriptor; the sharing markers of
// dos_files.cc lie above 2^62, beyond any range the system locks.
#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "host/dos.h"
#include "host/dos_internal.h"

namespace host {

using namespace dos_internal;

namespace dos_internal {

// ---- Handles ----

int ofd_lock(int fd, short type, off_t start, off_t len) {
  ++g_host_calls;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

int ofd_held_elsewhere(int fd, off_t start, off_t len) {
  ++g_host_calls;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

}  // namespace dos_internal

namespace {

// The exclusive lock of a handle whose descriptor cannot write: a shared lock
// that no other open may hold a lock beside.  It looks before it takes the
// lock and again after; when another open took a lock in between, it gives
// back only the parts it did not hold before.
int lock_read_only(Handle& h, off_t start, off_t len) {
  int fd = h.fd.get();
  int held = ofd_held_elsewhere(fd, start, len);
  if (held != 0) {
    if (held > 0) errno = EAGAIN;
    return -1;
  }
  if (!h.shared_locks) h.shared_locks = std::make_shared<RangeSet>();
  auto fresh = h.shared_locks->missing(start, start + len);
  if (ofd_lock(fd, F_RDLCK, start, len) != 0) return -1;
  held = ofd_held_elsewhere(fd, start, len);
  if (held == 0) {
    h.shared_locks->add(start, start + len);
    return 0;
  }
  int e = held < 0 ? errno : EAGAIN;
  for (const auto& [s, end] : fresh) ofd_lock(fd, F_UNLCK, s, end - s);
  errno = e;
  return -1;
}

// Checks a lock range; 1 for a range of no bytes, 0 to go on, -1 when bad.
int check_range(unsigned long offset, unsigned long length) {
  if (length == 0) return 1;
  if (offset >= static_cast<unsigned long>(kMarkerBase) ||
      length > static_cast<unsigned long>(kMarkerBase) - offset) {
    return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  }
  return 0;
}

}  // namespace

// ---- Byte-range locks ----

namespace {

int take_lock(int handle, unsigned long offset, unsigned long length, bool shared) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (injected_failure(DosOp::lock)) return -1;
  int range = check_range(offset, length);
  if (range != 0) return range > 0 ? 0 : -1;
  off_t start = static_cast<off_t>(offset), len = static_cast<off_t>(length);
  int result = h->host_writable ? ofd_lock(h->fd.get(), shared ? F_RDLCK : F_WRLCK, start, len)
                                : lock_read_only(*h, start, len);
  if (result == 0) return 0;
  int e = errno;
  if (e == EAGAIN || e == EACCES) return fail(DOSERR_LOCK_VIOLATION, e);
  if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP) return fail(DOSERR_INVALID_FUNCTION, e);
  return fail_errno(e);
}

}  // namespace

int dos_lock(int handle, unsigned long offset, unsigned long length) {
  return take_lock(handle, offset, length, false);
}

int dos_lock_shared(int handle, unsigned long offset, unsigned long length) {
  return take_lock(handle, offset, length, true);
}

int dos_lock_held(int handle, unsigned long offset, unsigned long length) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  int range = check_range(offset, length);
  if (range != 0) return range > 0 ? 0 : -1;
  const int held =
      ofd_held_elsewhere(h->fd.get(), static_cast<off_t>(offset), static_cast<off_t>(length));
  if (held < 0) return fail_errno(errno);
  return held;
}

int dos_unlock(int handle, unsigned long offset, unsigned long length) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (injected_failure(DosOp::unlock)) return -1;
  int range = check_range(offset, length);
  if (range != 0) return range > 0 ? 0 : -1;
  off_t start = static_cast<off_t>(offset), len = static_cast<off_t>(length);
  if (ofd_lock(h->fd.get(), F_UNLCK, start, len) != 0) return fail_errno(errno);
  if (h->shared_locks) h->shared_locks->remove(start, start + len);
  return 0;
}

}  // namespace host

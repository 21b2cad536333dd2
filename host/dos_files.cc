// DOS file services: open files, sharing modes and transfers (see dos.h).
//
// Sharing modes between processes.  Every open of a file announces its access
// and its deny mode with shared open-file-description locks (F_OFD_SETLK,
// F_RDLCK) on one marker byte each, far above any data the system locks:
//
//   offset 2^62 + 0   the open reads           2^62 + 2   the open denies reading
//   offset 2^62 + 1   the open writes          2^62 + 3   the open denies writing
//
// It announces first and then asks (F_OFD_GETLK with F_WRLCK, which reports
// any lock held through another open file description) whether an open of
// someone else denies what it wants or wants what it denies; if so it gives up
// with DOSERR_SHARING_VIOLATION.  Because every open announces before it
// looks, two conflicting opens racing each other can both fail but never both
// succeed.  The kernel drops the markers when the last descriptor of the open
// closes, also when a process dies.  Deny-none and the compatibility mode
// deny nothing.  Any program that honours the same bytes shares files safely
// with this one; the system's own byte-range locks stay below 2^62.
//
// Descriptors.  An open takes one host descriptor, O_CLOEXEC, read-write
// whenever the host permits it, so that a handle opened read-only can still
// take exclusive locks and announce its markers; the DOS access of the handle
// is enforced by the layer.  Where the host allows only reading (a read-only
// file, a read-only file system), an exclusive lock is a shared lock that
// fails when any other open holds a lock over the range.  A file that can be
// opened only for writing announces no markers.  dos_dup duplicates the host
// descriptor, so both handles share the open file description: a lock taken
// through either lives until the last of them is closed.
//
// Read-only files.  The read-only attribute is the absence of the owner's
// write permission.  The layer refuses to open such a file for writing, to
// truncate, delete or rename it, by looking at the mode itself (so also for
// root).  A host name beginning with "." is hidden.
//
// Text mode.  A handle opened with DOS_O_TEXT (and without DOS_O_BINARY)
// reads CR LF as LF and ends the file at Ctrl-Z, leaving the position on it;
// it writes LF as CR LF.  Positions are those of the host file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "host/dos.h"
#include "host/dos_internal.h"
#include "host/faults.h"
#include "host/mapped_io.h"
#include "host/transfer_buffer.h"

namespace host {

using namespace dos_internal;

namespace {

// ---- Handles ----

std::array<std::unique_ptr<Handle>, kHandleCount> g_handles;

// The handle for dos_read and dos_write, buffered transfers as they are.
Handle* transfer_handle_of(int h) {
  if (h < kFirstHandle || h >= kFirstHandle + kHandleCount || !g_handles[h - kFirstHandle]) {
    fail(DOSERR_INVALID_HANDLE, EBADF);
    return nullptr;
  }
  return g_handles[h - kFirstHandle].get();
}

}  // namespace

namespace dos_internal {

Handle* handle_of(int h) {
  Handle* handle = transfer_handle_of(h);
  if (handle && handle->buffer && !settle_transfers(*handle->buffer, handle->fd.get()) &&
      handle->buffer->failed == 0) {
    handle->buffer->failed = errno;
  }
  return handle;
}

}  // namespace dos_internal

namespace {

int free_slot() {
  for (int i = 0; i < fault_handle_limit(kHandleCount); ++i) {
    if (!g_handles[i]) return i;
  }
  return -1;
}

bool dos_reads(unsigned access) {
  return (access & DOS_O_ACCMODE) != DOS_O_WRONLY;
}

bool dos_writes(unsigned access) {
  return (access & DOS_O_ACCMODE) != DOS_O_RDONLY;
}

}  // namespace

namespace dos_internal {

long g_host_calls = 0;

}  // namespace dos_internal

namespace {

// Announces an open's access and deny mode and checks it against the others
// (the scheme at the top of this file).  0, or -1 with the DOS error.
int announce_sharing(const Handle& h, int share) {
  if (!h.host_readable) return 0;  // no shared lock possible; nothing announced
  bool reads = dos_reads(h.access), writes = dos_writes(h.access);
  bool deny_read = share == DOS_SH_DENYRW || share == DOS_SH_DENYRD;
  bool deny_write = share == DOS_SH_DENYRW || share == DOS_SH_DENYWR;
  const std::pair<bool, off_t> mine[] = {{reads, kMarkerReads},
                                         {writes, kMarkerWrites},
                                         {deny_read, kMarkerDeniesRead},
                                         {deny_write, kMarkerDeniesWrite}};
  for (const auto& [wanted, marker] : mine) {
    if (!wanted) continue;
    if (ofd_lock(h.fd.get(), F_RDLCK, marker, 1) != 0) {
      int e = errno;
      if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP) return 0;  // no locks here
      if (e == EAGAIN || e == EACCES) return fail(DOSERR_SHARING_VIOLATION, EACCES);
      return fail_errno(e);
    }
  }
  const std::pair<bool, off_t> against[] = {{reads, kMarkerDeniesRead},
                                            {writes, kMarkerDeniesWrite},
                                            {deny_read, kMarkerReads},
                                            {deny_write, kMarkerWrites}};
  for (const auto& [wanted, marker] : against) {
    if (!wanted) continue;
    int held = ofd_held_elsewhere(h.fd.get(), marker, 1);
    if (held < 0) return fail_errno(errno);
    if (held) return fail(DOSERR_SHARING_VIOLATION, EACCES);
  }
  return 0;
}

int install_handle(std::unique_ptr<Handle> h) {
  int slot = free_slot();
  if (slot < 0) return fail(DOSERR_TOO_MANY_OPEN, EMFILE);
  mapped_forget(h->fd.get());  // nothing left of an earlier file with this descriptor
  g_handles[slot] = std::move(h);
  return kFirstHandle + slot;
}

}  // namespace

namespace dos_internal {

bool is_read_only_mode(mode_t mode) {
  return (mode & S_IWUSR) == 0;
}

}  // namespace dos_internal

namespace {

// Opens the host file of r for the DOS access; the descriptor is read-write
// whenever the host permits it.  A new file gets the permissions `mode`
// (within the file mask).
int open_host(const Resolved& r, unsigned access, bool create, Handle& h, mode_t mode) {
  int base = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (access & DOS_O_APPEND) base |= O_APPEND;
  if (create) base |= O_CREAT | O_EXCL;
  int fd = ::open(r.host.c_str(), base | O_RDWR, mode);
  if (fd >= 0) {
    h.host_readable = h.host_writable = true;
  } else if (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM) {
    int e = errno;
    if (dos_writes(access)) {
      // Write-only permission still serves a write-only handle.
      if ((access & DOS_O_ACCMODE) == DOS_O_WRONLY && e == EACCES) {
        fd = ::open(r.host.c_str(), base | O_WRONLY, mode);
        if (fd >= 0) h.host_writable = true;
      }
      if (fd < 0) return fail_errno(e);
    } else {
      fd = ::open(r.host.c_str(), base | O_RDONLY, mode);
      if (fd < 0) return fail_errno(errno);
      h.host_readable = true;
    }
  } else {
    return fail_errno(errno);
  }
  h.fd.reset(fd);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

int open_file(const char* path, unsigned access, int share, unsigned create_attrib,
              mode_t mode = 0666, std::string* opened_host = nullptr) {
  if (injected_failure(DosOp::open)) return -1;
  if ((access & DOS_O_ACCMODE) == DOS_O_ACCMODE) return fail(DOSERR_INVALID_ACCESS, EINVAL);
  if (share != DOS_SH_COMPAT && share != DOS_SH_DENYRW && share != DOS_SH_DENYWR &&
      share != DOS_SH_DENYRD && share != DOS_SH_DENYNO) {
    return fail(DOSERR_INVALID_ACCESS, EINVAL);
  }
  Resolved r;
  if (resolve(path, r) != 0) return -1;
  if (r.name.empty()) return fail(DOSERR_ACCESS_DENIED, EISDIR);  // a drive's root
  bool create = false;
  if (r.exists) {
    if ((access & DOS_O_CREAT) && (access & DOS_O_EXCL)) return fail(DOSERR_FILE_EXISTS, EEXIST);
  } else {
    if (!(access & DOS_O_CREAT)) return fail(DOSERR_FILE_NOT_FOUND, ENOENT);
    if (r.host.size() - r.host.rfind('/') - 1 > kMaxHostName) {
      return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    }
    create = true;
  }
  auto h = std::make_unique<Handle>();
  h->access = access;
  h->text = (access & DOS_O_TEXT) && !(access & DOS_O_BINARY);
  const unsigned direction = access & DOS_O_ACCMODE;
  if (!h->text && ((direction == DOS_O_RDONLY && share == DOS_SH_DENYWR) ||
                   (direction == DOS_O_WRONLY && share == DOS_SH_DENYRW))) {
    h->buffer = std::make_unique<TransferBuffer>();
    h->buffer->writing = direction == DOS_O_WRONLY;
  }
  if (free_slot() < 0) return fail(DOSERR_TOO_MANY_OPEN, EMFILE);
  if (open_host(r, access, create, *h, mode) != 0) {
    // Created by someone else in the meantime: open it as it is.
    if (!create || state().last_errno != EEXIST || (access & DOS_O_EXCL)) return -1;
    create = false;
    if (open_host(r, access, false, *h, mode) != 0) return -1;
  }
  struct stat st;
  if (fstat(h->fd.get(), &st) != 0) return fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return fail(DOSERR_ACCESS_DENIED, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return fail(DOSERR_ACCESS_DENIED, EACCES);
  bool truncate = (access & DOS_O_TRUNC) && !create;
  if (!create && (dos_writes(access) || truncate) && is_read_only_mode(st.st_mode)) {
    return fail(DOSERR_ACCESS_DENIED, EACCES);
  }
  if (announce_sharing(*h, share) != 0) return -1;
  if (truncate && S_ISREG(st.st_mode) && ftruncate(h->fd.get(), 0) != 0) return fail_errno(errno);
  if (create && (create_attrib & DOS_A_RDONLY)) fchmod(h->fd.get(), st.st_mode & ~0222 & 07777);
  if (opened_host) *opened_host = r.host;
  return install_handle(std::move(h));
}

// ---- Transfers ----

// Reads up to count bytes (fewer only at the end of the file); -1 with errno
// when nothing could be read.
// With `at` >= 0 the bytes are read from that offset and the position stays.
long read_all(int fd, char* out, unsigned long count, off_t at = -1) {
  unsigned long done = 0;
  while (done < count) {
    ++g_host_calls;
    ssize_t got = at < 0 ? ::read(fd, out + done, count - done)
                         : ::pread(fd, out + done, count - done, at + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<unsigned long>(got);
  }
  return static_cast<long>(done);
}

// Writes count bytes; the number written, with the host error in e when it
// is short.  With `at` >= 0 the bytes go to that offset and the position stays.
size_t write_all(int fd, const char* in, size_t count, int& e, off_t at = -1) {
  size_t done = 0;
  e = 0;
  while (done < count) {
    ++g_host_calls;
    ssize_t put = at < 0 ? ::write(fd, in + done, count - done)
                         : ::pwrite(fd, in + done, count - done, at + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    done += static_cast<size_t>(put);
  }
  return done;
}

// Text mode: turns n raw bytes just read into text in place (CR LF becomes
// LF; Ctrl-Z ends the file and the position stays on it); the text length.
long text_from_raw(int fd, char* buf, long n) {
  long w = 0;
  for (long r = 0; r < n; ++r) {
    char c = buf[r];
    if (c == 0x1A) {
      lseek(fd, r - n, SEEK_CUR);
      return w;
    }
    if (c == '\r') {
      if (r + 1 < n && buf[r + 1] == '\n') continue;
      if (r + 1 == n) {
        char next;
        ssize_t got = ::read(fd, &next, 1);
        if (got == 1 && next == '\n')
          c = '\n';
        else if (got == 1)
          lseek(fd, -1, SEEK_CUR);
      }
    }
    buf[w++] = c;
  }
  return w;
}

}  // namespace

// ---- Files ----

int dos_sopen(const char* path, unsigned access, int share) {
  return open_file(path, access, share, 0);
}

namespace dos_internal {

int open_new_file(const char* path, unsigned access, int share, mode_t mode, std::string* host) {
  return open_file(path, access | DOS_O_CREAT | DOS_O_EXCL, share, 0, mode, host);
}

}  // namespace dos_internal

int dos_creat(const char* path, unsigned attrib) {
  return open_file(path, DOS_O_RDWR | DOS_O_CREAT | DOS_O_TRUNC | DOS_O_BINARY, DOS_SH_COMPAT,
                   attrib);
}

int dos_close(int handle) {
  Handle* h = transfer_handle_of(handle);
  if (!h) return -1;
  int behind = 0;  // a write-behind that failed: the close reports it
  if (h->buffer) {
    behind = h->buffer->failed;
    if (!settle_transfers(*h->buffer, h->fd.get()) && behind == 0) behind = errno;
  }
  bool injected = injected_failure(DosOp::close);
  mapped_forget(h->fd.get());
  ++g_host_calls;
  int result = h->fd.reset();
  int e = errno;
  g_handles[handle - kFirstHandle].reset();
  if (injected) return -1;
  if (result != 0) return fail_errno(e);
  if (behind != 0) return fail_errno(behind);
  return 0;
}

int dos_dup(int handle) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  int slot = free_slot();
  if (slot < 0) return fail(DOSERR_TOO_MANY_OPEN, EMFILE);
  int fd = fcntl(h->fd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail_errno(errno);
  auto copy = std::make_unique<Handle>();
  copy->fd.reset(fd);
  copy->access = h->access;
  copy->host_readable = h->host_readable;
  copy->host_writable = h->host_writable;
  copy->text = h->text;
  if (!h->host_writable && !h->shared_locks) h->shared_locks = std::make_shared<RangeSet>();
  copy->shared_locks = h->shared_locks;
  g_handles[slot] = std::move(copy);
  return kFirstHandle + slot;
}

long dos_read(int handle, void* buffer, unsigned long count) {
  Handle* h = transfer_handle_of(handle);
  if (!h) return -1;
  if (!dos_reads(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (injected_failure(DosOp::read)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  char* out = static_cast<char*>(buffer);
  long got = h->buffer && !h->buffer->writing ? buffered_read(*h->buffer, h->fd.get(), out, count)
                                              : read_all(h->fd.get(), out, count);
  if (got < 0) return fail_errno(errno);
  if (h->text) got = text_from_raw(h->fd.get(), out, got);
  set_error(0, 0);
  return got;
}

namespace {

// The answer of a write that moved `done` of the `limit` bytes it could
// (`asked` by the caller), e being the host error of a failed host call.
long write_outcome(unsigned long done, int e, unsigned long limit, unsigned long asked) {
  if (e != 0) {
    if (done == 0) return fail_errno(e);
    set_error(dos_error_of_errno(e), e);  // the short count tells the caller
    return static_cast<long>(done);
  }
  if (limit < asked) {
    if (done == 0) return fail(DOSERR_DISK_FULL, ENOSPC);
    set_error(DOSERR_DISK_FULL, ENOSPC);
    return static_cast<long>(done);
  }
  set_error(0, 0);
  return static_cast<long>(done);
}

}  // namespace

long dos_write(int handle, const void* buffer, unsigned long count) {
  Handle* h = transfer_handle_of(handle);
  if (!h) return -1;
  if (!dos_writes(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (injected_failure(DosOp::write)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  const unsigned long asked = count;
  count = fault_write_limit(count);  // a short write armed by a test
  const char* in = static_cast<const char*>(buffer);
  unsigned long done = 0;
  int e = 0;
  if (h->buffer && h->buffer->writing) {
    // A write-behind that failed since: none of these bytes are taken.
    e = h->buffer->failed;
    h->buffer->failed = 0;
    if (e == 0) done = buffered_write(*h->buffer, h->fd.get(), in, count, e);
  } else if (!h->text) {
    done = write_all(h->fd.get(), in, count, e);
  } else {
    // Line ends go out as CR LF; the count is of the caller's bytes.
    char chunk[8192];
    while (done < count && e == 0) {
      size_t n = 0, used = 0;
      while (done + used < count && n + 2 <= sizeof chunk) {
        char c = in[done + used++];
        if (c == '\n') chunk[n++] = '\r';
        chunk[n++] = c;
      }
      size_t put = write_all(h->fd.get(), chunk, n, e);
      if (put == n) {
        done += used;
      } else {
        // Count the caller's bytes whose translation went out whole.
        size_t k = 0;
        for (size_t i = 0; i < used && k < put; ++i) {
          size_t width = in[done + i] == '\n' ? 2 : 1;
          if (k + width > put) break;
          k += width;
          ++done;
        }
      }
    }
  }
  return write_outcome(done, e, count, asked);
}

long dos_seek(int handle, long offset, int whence) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (whence < 0 || whence > 2) return fail(DOSERR_INVALID_FUNCTION, EINVAL);
  if (injected_failure(DosOp::seek)) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  ++g_host_calls;
  off_t pos = lseek(h->fd.get(), offset, kWhence[whence]);
  if (pos < 0) return fail_errno(errno);
  return static_cast<long>(pos);
}

namespace {

// The first checks of a positioned transfer: 0 to go on, -2 when the handle
// cannot be positioned (an injected seek failure or a negative offset).
long position_check(long offset) {
  if (injected_failure(DosOp::seek)) return -2;
  if (offset < 0) {
    fail(DOSERR_INVALID_FUNCTION, EINVAL);
    return -2;
  }
  return 0;
}

}  // namespace

long dos_host_calls() {
  return g_host_calls + mapped_host_calls() + transfer_host_calls();
}

namespace {

// A positioned read; with `in_place` set, bytes served from the file's
// mapping are left there and *in_place points at them.
long read_at(int handle, void* buffer, unsigned long count, long offset, const void** in_place) {
  Handle* h = handle_of(handle);
  if (!h) return -2;
  if (h->text) return dos_seek(handle, offset, 0) < 0 ? -2 : dos_read(handle, buffer, count);
  if (!dos_reads(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (position_check(offset) != 0) return -2;
  if (injected_failure(DosOp::read)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  // Served from a mapping of the file where that is coherent (mapped_io.h).
  long got = in_place != nullptr
                 ? mapped_read_in_place(h->fd.get(), buffer, count, offset, in_place)
                 : mapped_read(h->fd.get(), buffer, count, offset);
  if (got < 0) got = read_all(h->fd.get(), static_cast<char*>(buffer), count, offset);
  if (got < 0) return fail_errno(errno);
  set_error(0, 0);
  return got;
}

}  // namespace

long dos_read_at(int handle, void* buffer, unsigned long count, long offset) {
  return read_at(handle, buffer, count, offset, nullptr);
}

long dos_read_in_place_at(int handle, void* buffer, unsigned long count, long offset,
                          const void** bytes) {
  *bytes = buffer;
  return read_at(handle, buffer, count, offset, bytes);
}

long dos_write_at(int handle, const void* buffer, unsigned long count, long offset) {
  Handle* h = handle_of(handle);
  if (!h) return -2;
  if (h->text) return dos_seek(handle, offset, 0) < 0 ? -2 : dos_write(handle, buffer, count);
  if (!dos_writes(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (position_check(offset) != 0) return -2;
  if (injected_failure(DosOp::write)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  const unsigned long limit = fault_write_limit(count);  // a short write armed by a test
  if (mapped_write(h->fd.get(), buffer, limit, offset) >= 0)
    return write_outcome(limit, 0, limit, count);
  int e = 0;
  const size_t done = write_all(h->fd.get(), static_cast<const char*>(buffer), limit, e, offset);
  mapped_extended(h->fd.get(), offset + static_cast<off_t>(done));
  return write_outcome(done, e, limit, count);
}

long dos_file_length(int handle) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  ++g_host_calls;
  struct stat st;
  if (fstat(h->fd.get(), &st) != 0) return fail_errno(errno);
  return static_cast<long>(st.st_size);
}

int dos_chsize(int handle, long size) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (!dos_writes(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (size < 0) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  if (ftruncate(h->fd.get(), size) != 0) return fail_errno(errno);
  mapped_resized(h->fd.get(), size);
  return 0;
}

}  // namespace host

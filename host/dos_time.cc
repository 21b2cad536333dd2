// DOS file services: time stamps (see dos.h).
//
// Time stamps.  A file's stamp is its host modification time.  DosFileTime
// carries the DOS packed local date and time and the exact host time;
// dos_set_file_time uses the exact time when the packed fields are those of
// the exact time, else the packed fields.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "host/dos.h"
#include "host/dos_internal.h"

namespace host {

using namespace dos_internal;

namespace {

// ---- Time stamps ----

void pack_time(time_t t, DosFileTime& out) {
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    out.date = (1 << 5) | 1;
    out.time = 0;
    return;
  }
  if (year > 2107) {
    out.date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    out.time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  out.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  out.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

namespace dos_internal {

void stamp_of(const struct stat& st, DosFileTime& out) {
  out.host_sec = st.st_mtim.tv_sec;
  out.host_nsec = st.st_mtim.tv_nsec;
  pack_time(st.st_mtim.tv_sec, out);
}

}  // namespace dos_internal

// ---- Time stamps ----

int dos_get_file_time(int handle, DosFileTime* stamp) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  struct stat st;
  if (fstat(h->fd.get(), &st) != 0) return fail_errno(errno);
  if (stamp) stamp_of(st, *stamp);
  return 0;
}

int dos_set_file_time(int handle, const DosFileTime* stamp) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (!stamp) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  DosFileTime exact{};
  pack_time(static_cast<time_t>(stamp->host_sec), exact);
  if (stamp->host_nsec >= 0 && stamp->host_nsec < 1000000000 && exact.date == stamp->date &&
      exact.time == stamp->time) {
    times[1].tv_sec = static_cast<time_t>(stamp->host_sec);
    times[1].tv_nsec = static_cast<long>(stamp->host_nsec);
  } else {
    struct tm tm {};
    tm.tm_year = (stamp->date >> 9) + 80;
    tm.tm_mon = ((stamp->date >> 5) & 0x0F) - 1;
    tm.tm_mday = stamp->date & 0x1F;
    tm.tm_hour = stamp->time >> 11;
    tm.tm_min = (stamp->time >> 5) & 0x3F;
    tm.tm_sec = (stamp->time & 0x1F) * 2;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
  }
  if (futimens(h->fd.get(), times) != 0) return fail_errno(errno);
  return 0;
}

}  // namespace host

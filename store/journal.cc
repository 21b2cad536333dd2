// The rollback journal of a record file.
//
// One journal a record file, NAME.JNL beside NAME.DAT in the data directory
// (NAME: the dictionary's file name cut to 8 characters; no other file of a
// data directory ends in .JNL, and the tools look only at the files of the
// dictionary).  It serves every program that changes the file, one at a
// time: every add, rewrite and delete holds the record file's header lock
// from before its first write to after its last, so the holder of that lock
// is the only writer and a journal with an operation that has not ended,
// seen under that lock, was left by a writer that died (or that failed half
// way and could not put its work back itself).
//
// File format, integers little-endian:
//
//   Header, offset 0, 16 bytes
//     0   8  "DVJRNL1" and a zero byte
//     8   4  uint32  the number of the last operation that ended
//    12   4  zero
//   Entries of the open operation, from offset 16, one after the other:
//     0   4  uint32  the operation's number: the header's number + 1
//     4   1  target: 0 the record file, k (1-3) the index file of key k
//     5   1  kind: 1 old bytes, 2 old length
//     6   2  zero
//     8   8  int64   offset of the old bytes; for a length, the old length
//    16   4  uint32  count of old bytes (0 for a length)
//    20   4  uint32  check of the 20 bytes before and the old bytes
//    24   count old bytes, then zeros up to a multiple of 8
//
// An operation's entries follow the header; the entries of an operation
// that ended stay in the file behind it until the next one overwrites them.
// They carry an older number, and an entry cut short by a writer killed while
// writing it fails its check: the entries of the open operation are those
// from offset 16 up to the first that has another number or fails its check.
// Each entry is written whole before the write it guards begins, so an
// entry that fails its check guards a write that never started.  Commit is
// one 4-byte write of the header's number; the file is never cut, so once it
// has grown to an operation's size the entries of the next are written inside
// the file (through the mapping, where the file system maps).
//
// A journal is made 8192 bytes long (the header, then zeros): its first
// page is never its last, so a look at the header through the mapping needs
// no fresh size of the file.  Its maker holds byte 2^40 + 1 while it makes
// it (the length first, then the header), so that a second maker never
// writes over the entries of an operation the first has begun since; a
// header of zeros is one being made.
//
// Putting right (header lock held): the entries are read, every index file's
// header lock is taken (a find holds its index header shared through its
// record read, a read by number the record file's header), the old bytes go
// back in reverse order, every file is cut to its old length, and the
// header's number moves on.
//
// Who uses the journal.  A program keeps its journal of a file open from its
// first change of the file until it closes the file, holding byte 2^40 of
// it with a shared lock.  When it closes the file it tries that byte alone;
// when it has it, no other program uses the journal and it removes it, so
// that a data directory that nobody uses holds no journal.  A program that
// opens a journal checks, once it holds the byte, that the name still leads
// to the file it opened (else the file was removed in between and it opens
// again).  A program that opens a record file looks for a journal: one left
// by a writer that died is put right there, and removed when unused.
//
// Readers that have the file open already.  Every writer holds the record
// file's header and every index header of the file alone from before its
// first entry to after its commit, so a reader that holds one of them
// shared (a read by number the record file's header, a find or step its
// index's header) and sees an operation that has not ended knows its writer
// died.  Each such read looks at the journal first (its header and first
// entry's number, through the mapping where the file system maps; a look
// for the name while this program has none open, which it keeps open once
// found), and on an open operation gives its lock back, takes the record
// file's header lock, puts the operation back as the next writer would, and
// reads again.  So a reader is never told -111 for an index a writer that
// died left busy, nor given a record it left half written.  On a
// file server (not a disk of this machine) journals are not removed: they
// stay beside their files, with no open operation, and serve the next change.
//
// Not covered: a crash of the host itself (nothing here forces data to the
// disk; the journal guards against a program that dies, not a machine), and
// the CONTROL counters (500 to 513), each 2 or 4 bytes inside the file's
// first page, written by one transfer that a killed program cannot cut.
#include "store/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/chars.h"
#include "host/dos.h"
#include "store/errors.h"
#include "store/index.h"
#include "store/locking.h"
#include "store/records.h"
#include "ui/msgbox.h"

namespace store {
namespace {

constexpr char kMagic[8] = {'D', 'V', 'J', 'R', 'N', 'L', '1', '\0'};
constexpr int kHeaderSize = 16;
constexpr int kEntryHead = 24;
constexpr uint8_t kKindBytes = 1;
constexpr uint8_t kKindLength = 2;
constexpr int64_t kUsersByte = int64_t{1} << 40;
// A journal is made this long (its header, then zeros), so that its header
// never lies in its last page: a look at the header through the mapping then
// needs no fresh size of the file (host/mapped_io.cc), and the first
// operations' entries are written inside the file.
constexpr long kMadeLength = 8192;
constexpr int64_t kMakerByte = kUsersByte + 1;  // held by the one who writes a new header
constexpr int kPathSize = 112;
constexpr long kLargestSave = 1L << 20;  // no write of the store is larger

// A range saved in the open operation.
struct Saved {
  int target;
  int64_t offset;
  int64_t end;
};

struct Journal {
  int handle = -1;
  pid_t owner = 0;  // the process that opened it (a child made by fork shares the open)
  bool in_operation = false;
  uint32_t number = 0;  // of the open operation
  long end = kHeaderSize;
  std::vector<Saved> saved;
  std::array<int64_t, dict::kMaxKeys + 1> old_length{};  // -1: not saved yet
  std::vector<uint8_t> buffer;
};

std::array<Journal, dict::kFileCount> journals;

// Where a reader looks for the journal's name while it has none open: its
// directory held open (a look then resolves one name, not the whole path),
// and the name there.
struct Look {
  int directory = -1;
  std::string name;
};
std::array<Look, dict::kFileCount> looks;

void forget_look(int file) {
  Look& l = looks[file];
  if (l.directory >= 0) close(l.directory);
  l = Look{};
}

// True when the journal's name is there (or cannot be looked for).
bool name_present(int file);
// Whether each record file, as this program has it open, lies on a disk of
// this machine: 1 yes, 0 no (a file server), -1 not looked at yet.
std::array<int8_t, dict::kFileCount> on_local_disk = [] {
  std::array<int8_t, dict::kFileCount> a{};
  a.fill(-1);
  return a;
}();
bool recovering = false;

// Marks a roll-back under way for as long as it runs, also when a fatal exit
// unwinds out of it (a tool that goes on after one journals again).
struct Recovering {
  Recovering() { recovering = true; }
  ~Recovering() { recovering = false; }
  Recovering(const Recovering&) = delete;
  Recovering& operator=(const Recovering&) = delete;
};

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(get_i32(p));
}
void put_u32(uint8_t* p, uint32_t v) {
  put_i32(p, static_cast<int32_t>(v));
}
int64_t get_i64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(get_u32(p)) |
                              static_cast<uint64_t>(get_u32(p + 4)) << 32);
}
void put_i64(uint8_t* p, int64_t v) {
  put_u32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  put_u32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

// A check of 8-byte words (the tail zero-padded): a cut entry, whose end is
// older bytes of the file, fails it.
uint32_t check_of(const uint8_t* head, const uint8_t* bytes, long count) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  const auto mix = [&h](uint64_t w) {
    h ^= w;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  for (int i = 0; i < 20; i += 4) mix(get_u32(head + i));
  long i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    mix(w);
  }
  uint64_t tail = 0;
  if (count > i) std::memcpy(&tail, bytes + i, static_cast<size_t>(count - i));
  mix(tail ^ static_cast<uint64_t>(count) << 56);
  return static_cast<uint32_t>(h ^ h >> 29);
}

long padded(long count) {
  return (count + 7) / 8 * 8;
}

void build_path(int file, char (&path)[kPathSize]) {
  char name[16];
  journal_name(dict::file_name(file), name, sizeof name);
  std::snprintf(path, sizeof path, "%s%s", data_directory(), name);
  common::ansi_to_oem(path, 0);
}

// A failure of the journal's own file: the platform's reason, with the path.
[[noreturn]] void journal_failure(int file) {
  char path[kPathSize];
  build_path(file, path);
  const int err = host::dos_last_error();
  ui::set_message_detail(path);
  if (err == 0 || err == host::DOSERR_DISK_FULL) fail_store(kErrShortTransfer);
  common::set_last_error(err);
  report_store_error();
  fail_store(kErrShortTransfer);
}

bool read_at(int handle, void* bytes, long count, int64_t offset) {
  for (;;) {
    const long got = host::dos_read_at(handle, bytes, static_cast<unsigned long>(count),
                                       static_cast<long>(offset));
    if (got == count) return true;
    if (got >= 0 || host::dos_last_error() != host::DOSERR_LOCK_VIOLATION) return false;
  }
}

long read_some(int handle, void* bytes, long count, int64_t offset) {
  for (;;) {
    const long got = host::dos_read_at(handle, bytes, static_cast<unsigned long>(count),
                                       static_cast<long>(offset));
    if (got >= 0 || host::dos_last_error() != host::DOSERR_LOCK_VIOLATION) return got;
  }
}

bool write_at(int handle, const void* bytes, long count, int64_t offset) {
  for (;;) {
    const long put = host::dos_write_at(handle, bytes, static_cast<unsigned long>(count),
                                        static_cast<long>(offset));
    if (put == count) return true;
    if (put >= 0 || host::dos_last_error() != host::DOSERR_LOCK_VIOLATION) {
      if (put >= 0) host::dos_set_last_error(host::DOSERR_DISK_FULL);
      return false;
    }
  }
}

// Opens the journal of `file` (made when `create`), holding the users' byte;
// -1 when there is none (or it cannot be opened: the DOS error is set).
// Removes a journal that nobody uses (its caller holds the users' byte
// alone).  On a file server the journal stays, holding no open operation, and
// is used again by the next change: a client of a replicated volume whose
// brick came back has been seen to hang for good removing a file it holds a
// lock on, and a journal left in place costs nothing.
void remove_unused(int handle, const char* path) {
  if (host::dos_handle_on_local_disk(handle)) host::dos_unlink(path);
}

int open_journal(int file, bool create) {
  char path[kPathSize];
  build_path(file, path);
  for (int tries = 0; tries < 100; ++tries) {
    const unsigned access = host::DOS_O_RDWR | host::DOS_O_BINARY | host::DOS_O_NOINHERIT |
                            (create ? host::DOS_O_CREAT : 0u);
    const int handle = host::dos_sopen(path, access, host::DOS_SH_DENYNO);
    // Removed by its last user between the look for the name and the open:
    // made anew on the next try.
    if (handle < 0 && create && host::dos_last_error() == host::DOSERR_FILE_NOT_FOUND) continue;
    if (handle < 0) return -1;
    // Closed on every way out but the one that hands it over, also when a
    // lock failure ends the program (a tool that goes on after it must not
    // keep a handle that holds the users' byte).
    struct Closer {
      int handle;
      ~Closer() {
        if (handle >= 0) host::dos_close(handle);
      }
    } closer{handle};
    const auto keep = [&closer] {
      const int h = closer.handle;
      closer.handle = -1;
      return h;
    };
    lock_range_shared(handle, kUsersByte, 1);
    if (host::dos_handle_names(handle, path)) {
      uint8_t header[kHeaderSize];
      long got = read_some(handle, header, kHeaderSize, 0);
      // A header of zeros: its maker is writing it, or died before it did.
      static constexpr uint8_t kNone[kHeaderSize] = {};
      if (got == kHeaderSize && std::memcmp(header, kNone, kHeaderSize) == 0) got = 0;
      if (got == kHeaderSize && std::memcmp(header, kMagic, sizeof kMagic) == 0) return keep();
      if (got >= 0 && got < kHeaderSize && create) {
        // A new journal (or one whose maker died before its header was
        // written): no operation in it.  One maker at a time, each looking
        // again once it may: a second maker must not write over the entries
        // of an operation the first has begun since.
        lock_range(handle, kMakerByte, 1);
        got = read_some(handle, header, kHeaderSize, 0);
        if (got == kHeaderSize && std::memcmp(header, kMagic, sizeof kMagic) == 0) {
          unlock_range(handle, kMakerByte, 1);
          return keep();
        }
        // Its length first (zeros, which take no room on the disk), then
        // the header: who opens it meanwhile sees a header being made.
        std::memset(header, 0, sizeof header);
        std::memcpy(header, kMagic, sizeof kMagic);
        const bool written =
            host::dos_chsize(handle, kMadeLength) == 0 && write_at(handle, header, kHeaderSize, 0);
        unlock_range(handle, kMakerByte, 1);
        if (written) return keep();
        // Not even the header could be written (a full disk): no journal.
        const int err = host::dos_last_error();
        unlock_range(handle, kUsersByte, 1);
        if (host::dos_lock(handle, static_cast<unsigned long>(kUsersByte), 1) == 0)
          remove_unused(handle, path);
        host::dos_set_last_error(err);
        return -1;
      }
      if (got >= 0 && got < kHeaderSize && !create) {
        // Being made, or its maker died before it wrote the header.  Once
        // this program is its only user, it looks again: a maker may have
        // written the header since, begun an operation and died in it, and
        // such a journal stays (this program uses it).
        unlock_range(handle, kUsersByte, 1);
        if (host::dos_lock(handle, static_cast<unsigned long>(kUsersByte), 1) == 0) {
          got = read_some(handle, header, kHeaderSize, 0);
          if (got == kHeaderSize && std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
              host::dos_lock_shared(handle, static_cast<unsigned long>(kUsersByte), 1) == 0) {
            return keep();
          }
          remove_unused(handle, path);
        }
        host::dos_set_last_error(host::DOSERR_FILE_NOT_FOUND);
        return -1;
      }
      if (got == kHeaderSize) host::dos_set_last_error(host::DOSERR_INVALID_ACCESS);
      return -1;
    }
    // Removed between the open and the lock: open the name again.
  }
  host::dos_set_last_error(host::DOSERR_SHARING_VIOLATION);
  return -1;
}

// One entry as read back.
struct Entry {
  int target;
  uint8_t kind;
  int64_t offset;
  std::vector<uint8_t> bytes;
};

// The number of the last operation that ended, and the entries of the open
// one (none when every operation ended).
uint32_t read_open_operation(int handle, std::vector<Entry>& entries) {
  entries.clear();
  uint8_t header[kHeaderSize];
  if (!read_at(handle, header, kHeaderSize, 0)) return 0;
  const uint32_t ended = get_u32(header + 8);
  const long size = host::dos_file_length(handle);
  int64_t at = kHeaderSize;
  std::vector<uint8_t> bytes;
  while (at + kEntryHead <= size) {
    uint8_t head[kEntryHead];
    if (!read_at(handle, head, kEntryHead, at)) break;
    const long count = static_cast<long>(get_u32(head + 16));
    if (get_u32(head) != ended + 1 || head[4] > dict::kMaxKeys ||
        (head[5] != kKindBytes && head[5] != kKindLength) || count < 0 || count > kLargestSave ||
        at + kEntryHead + count > size) {
      break;
    }
    bytes.resize(static_cast<size_t>(count));
    if (count > 0 && !read_at(handle, bytes.data(), count, at + kEntryHead)) break;
    if (check_of(head, bytes.data(), count) != get_u32(head + 20)) break;
    entries.push_back(Entry{head[4], head[5], get_i64(head + 8), bytes});
    at += kEntryHead + padded(count);
  }
  return ended;
}

bool mark_ended(int handle, uint32_t number) {
  uint8_t bytes[4];
  put_u32(bytes, number);
  return write_at(handle, bytes, 4, 8);
}

// How a roll-back comes by the index files' header locks.
enum class IndexLocks { wait, attempt, held };

// Writes back the entries of an operation that did not end, taking each
// index file's header lock around its writes (waiting for it, or giving up
// after one series of attempts: a failure path) unless the caller holds
// them.  False when a lock could not be had.
bool roll_back(int file, int handle, const JournalTargets& targets, IndexLocks locks) {
  std::vector<Entry> entries;
  const uint32_t ended = read_open_operation(handle, entries);
  if (entries.empty()) {
    // Nothing, or only an entry cut short whose write never began.
    uint8_t head[4] = {};
    if (read_at(handle, head, 4, kHeaderSize) && get_u32(head) == ended + 1)
      mark_ended(handle, ended + 1);
    return true;
  }
  // Every index header of the file, also of keys the change did not touch:
  // a find holds its index header through its record read, so no reader
  // meets a record half put back.  (Reads by number hold the record file's
  // header, which the caller holds.)
  std::array<bool, dict::kMaxKeys + 1> locked{};
  bool all = true;
  for (int k = 1; k <= dict::kMaxKeys && all; ++k) {
    if (targets[k] < 0 || locks == IndexLocks::held) continue;
    if (locks == IndexLocks::wait) {
      lock_range(targets[k], 0, kIndexHeaderSize);
    } else if (try_lock_range(targets[k], 0, kIndexHeaderSize) != 0) {
      all = false;
      break;
    }
    locked[k] = true;
  }
  if (all) {
    std::array<int64_t, dict::kMaxKeys + 1> cut{};
    cut.fill(-1);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      const int h = targets[static_cast<size_t>(e->target)];
      if (h < 0) continue;
      if (e->kind == kKindLength) {
        cut[static_cast<size_t>(e->target)] = e->offset;
      } else if (!write_at(h, e->bytes.data(), static_cast<long>(e->bytes.size()), e->offset)) {
        journal_failure(file);
      }
    }
    for (int t = 0; t <= dict::kMaxKeys; ++t) {
      if (cut[t] >= 0 && targets[t] >= 0 && host::dos_file_length(targets[t]) > cut[t] &&
          host::dos_chsize(targets[t], static_cast<long>(cut[t])) != 0) {
        journal_failure(file);
      }
    }
    // Should the mark fail, the next writer writes the same bytes back again
    // before it changes anything.
    mark_ended(handle, ended + 1);
    forget_node_cache();
  }
  for (int k = 1; k <= dict::kMaxKeys; ++k) {
    if (locked[k]) unlock_range(targets[k], 0, kIndexHeaderSize);
  }
  return all;
}

// True when the journal open on `handle` holds an operation that has not
// ended (or the first entry of one, cut short).
bool looks_open(int handle) {
  uint8_t bytes[kHeaderSize + 4];
  return read_some(handle, bytes, sizeof bytes, 0) == static_cast<long>(sizeof bytes) &&
         get_u32(bytes + kHeaderSize) == get_u32(bytes + 8) + 1;
}

// Gives up the journal of `file`: removed when no other program uses it and
// nothing in it is still to be put right.
void release(int file, Journal& j) {
  if (j.handle < 0) return;
  if (j.owner != getpid()) {
    // Inherited through fork: the lock and the file are the parent's.
    host::dos_close(j.handle);
    j = Journal{};
    return;
  }
  unlock_range(j.handle, kUsersByte, 1);
  if (!looks_open(j.handle) &&
      host::dos_lock(j.handle, static_cast<unsigned long>(kUsersByte), 1) == 0) {
    char path[kPathSize];
    build_path(file, path);
    if (host::dos_handle_names(j.handle, path)) remove_unused(j.handle, path);
  }
  host::dos_close(j.handle);
  j = Journal{};
}

bool valid(int file) {
  return file >= 0 && file < dict::kFileCount;
}

bool name_present(int file) {
  Look& l = looks[file];
  if (l.directory < 0) {
    char path[kPathSize];
    char host_path[512];
    build_path(file, path);
    if (host::dos_host_path(path, host_path, sizeof host_path) != 0) return true;
    const std::string whole = host_path;
    const size_t slash = whole.rfind('/');
    if (slash == std::string::npos) return true;
    l.directory =
        open(slash == 0 ? "/" : whole.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (l.directory < 0) return true;
    l.name = whole.substr(slash + 1);
  }
  return faccessat(l.directory, l.name.c_str(), F_OK, 0) == 0;
}

// Writes one entry of the open operation behind the last: its head, then
// the `n` old bytes, which the caller has put at j.buffer + kEntryHead (or
// none).
void put_entry(int file, Journal& j, int target, uint8_t kind, int64_t at, const uint8_t* bytes,
               long n) {
  if (j.buffer.size() < static_cast<size_t>(kEntryHead + padded(n)))
    j.buffer.resize(static_cast<size_t>(kEntryHead + padded(n)));
  uint8_t* head = j.buffer.data();
  std::memset(head, 0, kEntryHead);
  put_u32(head, j.number);
  head[4] = static_cast<uint8_t>(target);
  head[5] = kind;
  put_i64(head + 8, at);
  put_u32(head + 16, static_cast<uint32_t>(n));
  put_u32(head + 20, check_of(head, bytes, n));
  const long size = kEntryHead + padded(n);
  if (!write_at(j.handle, head, size, j.end)) journal_failure(file);
  j.end += size;
}

}  // namespace

void journal_name(const char* name, char* out, int size) {
  std::snprintf(out, static_cast<size_t>(size), "%.8s.JNL", name);
}

bool journal_looks_open(int file) {
  if (!valid(file)) return false;
  Journal& j = journals[file];
  if (j.handle >= 0) return looks_open(j.handle);
  Journal other;
  other.handle = open_journal(file, false);
  if (other.handle < 0) return false;
  other.owner = getpid();
  const bool open = looks_open(other.handle);
  release(file, other);  // removed here when nobody uses it and it is done
  return open;
}

bool journal_left_open(int file) {
  if (!valid(file) || recovering) return false;
  Journal& j = journals[file];
  if (j.in_operation) return false;  // this program's own change
  if (j.handle < 0) {
    const int record = slot_handle(record_slot(file));
    if (on_local_disk[file] < 0 && record >= 0)
      on_local_disk[file] = host::dos_handle_on_local_disk(record) ? 1 : 0;
    if (on_local_disk[file] != 1) return false;  // none is kept on a file server
    // No journal open here: one look at the name (a writer makes it under
    // the header lock, before its first entry).  Once there, it is kept
    // open until the file is closed (this program is one of its users).
    if (!name_present(file)) return false;
    j.handle = open_journal(file, false);
    if (j.handle < 0) {
      // Removed meanwhile by its last user, or being made: nothing to put right.
      host::dos_set_last_error(0);
      return false;
    }
    j.owner = getpid();
  }
  return looks_open(j.handle);
}

bool journal_exists(int file) {
  if (!valid(file)) return false;
  if (journals[file].handle >= 0) return true;
  char path[kPathSize];
  build_path(file, path);
  return host::dos_exists(path);
}

bool journal_recover(int file, const JournalTargets& targets, bool indexes_held) {
  if (!valid(file) || recovering) return false;
  Journal& j = journals[file];
  int handle = j.handle;
  if (handle < 0) {
    handle = open_journal(file, false);
    if (handle < 0) return false;
  }
  std::vector<Entry> entries;
  uint8_t head[4] = {};
  const uint32_t ended = read_open_operation(handle, entries);
  bool hot =
      !entries.empty() || (read_at(handle, head, 4, kHeaderSize) && get_u32(head) == ended + 1);
  if (hot) {
    {
      const Recovering guard;
      roll_back(file, handle, targets, indexes_held ? IndexLocks::held : IndexLocks::wait);
    }
  }
  if (handle != j.handle) {
    Journal gone;
    gone.handle = handle;
    gone.owner = getpid();
    release(file, gone);
  }
  return !entries.empty();
}

bool journal_begin(int file, const JournalTargets& targets) {
  if (!valid(file) || recovering) return false;
  // On a file server no journal is kept: a replicated volume under a frozen
  // brick was seen to hand back a journal whose operation had ended as one
  // still open, and rolling that back undid acknowledged work of other
  // workstations.  There a killed writer is what the check and the rebuild
  // put right, as before.
  if (on_local_disk[file] < 0 && targets[0] >= 0)
    on_local_disk[file] = host::dos_handle_on_local_disk(targets[0]) ? 1 : 0;
  if (on_local_disk[file] == 0) return false;
  Journal& j = journals[file];
  if (j.handle < 0) {
    j.handle = open_journal(file, true);
    if (j.handle < 0) journal_failure(file);
    j.owner = getpid();
  }
  // One read of the header and of the first entry's number tells whether a
  // writer died in an operation.
  uint8_t bytes[kHeaderSize + 4];
  const long got = read_some(j.handle, bytes, sizeof bytes, 0);
  if (got < kHeaderSize) journal_failure(file);
  uint32_t ended = get_u32(bytes + 8);
  const bool put_back =
      got == static_cast<long>(sizeof bytes) && get_u32(bytes + kHeaderSize) == ended + 1;
  if (put_back) {
    {
      const Recovering guard;
      roll_back(file, j.handle, targets, IndexLocks::wait);
    }
    ++ended;
  }
  j.in_operation = true;
  j.number = ended + 1;
  j.end = kHeaderSize;
  j.saved.clear();
  j.old_length.fill(-1);
  return put_back;
}

bool journal_open_operation(int file) {
  return valid(file) && journals[file].in_operation;
}

void journal_save(int file, int target, int handle, int64_t offset, long count,
                  const uint8_t* old) {
  if (!valid(file) || target < 0 || target > dict::kMaxKeys || count <= 0) return;
  Journal& j = journals[file];
  if (!j.in_operation) return;
  int64_t end = offset + count;
  const int64_t length = j.old_length[static_cast<size_t>(target)];
  if (length >= 0) end = std::min(end, std::max(length, offset));
  if (end <= offset) return;  // beyond the old end: the cut puts it right
  for (const Saved& s : j.saved) {
    if (s.target == target && s.offset <= offset && end <= s.end) return;
  }
  long keep = static_cast<long>(end - offset);
  j.buffer.resize(static_cast<size_t>(kEntryHead + padded(keep)));
  uint8_t* bytes = j.buffer.data() + kEntryHead;
  bool short_of_end = false;
  if (old != nullptr) {
    std::memcpy(bytes, old, static_cast<size_t>(keep));
  } else {
    const long got = read_some(handle, bytes, keep, offset);
    if (got < 0) {
      common::take_host_error();
      report_store_error();
    }
    short_of_end = got < keep;
    keep = got;
  }
  std::memset(bytes + keep, 0, static_cast<size_t>(padded(keep) - keep));

  if (keep > 0) {
    put_entry(file, j, target, kKindBytes, offset, bytes, keep);
    j.saved.push_back(Saved{target, offset, offset + keep});
  }
  if (short_of_end && length < 0) {
    // The write reaches beyond the end: the file's length before it.
    // Nothing at the offset: the file ends there when the byte before it
    // can be read (an append, the usual case; a read the mapping serves).
    uint8_t last = 0;
    const long file_length = keep > 0 ? static_cast<long>(offset + keep)
                             : offset > 0 && read_some(handle, &last, 1, offset - 1) == 1
                                 ? static_cast<long>(offset)
                                 : host::dos_file_length(handle);
    if (file_length < 0) {
      common::take_host_error();
      report_store_error();
    }
    put_entry(file, j, target, kKindLength, file_length, bytes, 0);
    j.old_length[static_cast<size_t>(target)] = file_length;
  }
}

void journal_save_length(int file, int target, int64_t length) {
  if (!valid(file) || target < 0 || target > dict::kMaxKeys || length < 0) return;
  Journal& j = journals[file];
  if (!j.in_operation || j.old_length[static_cast<size_t>(target)] >= 0) return;
  put_entry(file, j, target, kKindLength, length, nullptr, 0);
  j.old_length[static_cast<size_t>(target)] = length;
}

void journal_commit(int file) {
  if (!valid(file)) return;
  Journal& j = journals[file];
  if (!j.in_operation) return;
  // Until the mark is written the operation can still be rolled back.
  if (j.end > kHeaderSize && !mark_ended(j.handle, j.number)) journal_failure(file);
  j.in_operation = false;
}

void journal_close(int file, const JournalTargets& targets) {
  if (valid(file)) on_local_disk[file] = -1;
  if (!valid(file)) return;
  Journal& j = journals[file];
  forget_look(file);
  if (j.handle < 0) return;
  if (j.in_operation && !recovering && targets[0] >= 0 && j.owner == getpid()) {
    // A failure ended the operation half way: put it back now if the locks
    // can be had (the header lock may still be this program's own), else
    // the next program does.
    j.in_operation = false;
    {
      const Recovering guard;
      if (try_lock_range(targets[0], 0, kDataHeaderSize) == 0) {
        roll_back(file, j.handle, targets, IndexLocks::attempt);
        unlock_range(targets[0], 0, kDataHeaderSize);
      }
    }
  }
  release(file, j);
}

void journal_discard(int file) {
  if (!valid(file)) return;
  release(file, journals[file]);
  const int handle = open_journal(file, false);
  if (handle < 0) return;
  Journal gone;
  gone.handle = handle;
  gone.owner = getpid();
  release(file, gone);
}

}  // namespace store

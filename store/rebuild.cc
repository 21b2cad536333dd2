// Checking and rebuilding a record file and its index files.
//
// The record file layout is documented in store/records.cc, the index file
// layout in store/index.cc.  What this module adds is the reading of a
// record file as raw bytes, without the open-file table and without trusting
// its header:
//
//   - The records a file holds follow from its size: (size - 10) / L whole
//     records, and possibly the first bytes of one more (an add interrupted
//     while it wrote the record).  The CONTROL file holds at most record 1:
//     its bytes beyond record 1 carry the counters at 500 to 513.
//   - A record whose first four bytes are FF is deleted; bytes 4 to 7 link it
//     to the next deleted record, and the rest of it is zero.
//
// A check reads the records in chunks of whole records and keeps one bit a
// record (deleted or not), so that the free stack, walked on the file under
// its header lock, can be compared with the set of deleted records; the
// index files are compared with the records a range of record numbers at a
// time ("How a check holds the files" below).
//
// A rebuild holds the file for its whole run through the store's own ranges
// (see "What a rebuild holds" below): the record file's header and every
// index header, in the store's lock order, from before its first change to
// after its last index entry; the index files are made anew in place, on the
// held handles.  A program that uses the file meanwhile waits at its first
// lock, as for any long change.
#include "store/rebuild.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/chars.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "host/dos.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/index.h"
#include "store/journal.h"
#include "store/locking.h"
#include "store/records.h"
#include "store/touch_check.h"

namespace store {

namespace {

constexpr int kPathSize = 96;
constexpr int kLabelSize = 16;
constexpr int kListLimit = 20;            // findings of one kind given one by one
constexpr unsigned kChunk = 65000;        // bytes read at once (whole records)
constexpr int32_t kProgressEvery = 4096;  // records between two progress calls

ProgressHook progress_hook = nullptr;

// Tells the hook how far a walk over a file's records is, every so often
// and at its end.
void progress(const char* what, int64_t done, int64_t total) {
  if (progress_hook != nullptr && done > 0 && (done % kProgressEvery == 0 || done >= total)) {
    progress_hook(what, done, total);
  }
}

struct Labels {
  bool ready = false;
  std::array<char[kLabelSize], dict::kFileCount> data{};
  std::array<std::array<char[kLabelSize], dict::kMaxKeys>, dict::kFileCount> index{};
};

Labels& labels() {
  static Labels l;
  if (!l.ready) {
    for (int f = 0; f < dict::kFileCount; ++f) {
      std::snprintf(l.data[f], kLabelSize, "%.8s.DAT", dict::file_name(f));
      for (int k = 1; k <= dict::kMaxKeys; ++k)
        std::snprintf(l.index[f][k - 1], kLabelSize, "%.8s.X%02d", dict::file_name(f), k);
    }
    l.ready = true;
  }
  return l;
}

void path_of(const char* label, char (&path)[kPathSize]) {
  const char* directory = data_directory();
  const size_t a = strnlen(directory, kMaxDataDirectory);
  const size_t b = strnlen(label, kLabelSize);
  std::memcpy(path, directory, a);
  std::memcpy(path + a, label, b);
  path[a + b] = '\0';
}

struct Reporter {
  const char* file;
  const FileReport& report;
  int count = 0;

  void operator()(int32_t record, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    send(record, format, args);
    va_end(args);
    ++count;
  }
  // A remark that is no fault of its own.
  void note(int32_t record, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    send(record, format, args);
    va_end(args);
  }
  void send(int32_t record, const char* format, va_list args) {
    FileFinding f{};
    f.file = file;
    f.record = record;
    std::vsnprintf(f.detail, sizeof f.detail, format, args);
    if (report) report(f);
  }
};

// Closes a handle of open_shared when it goes out of scope.
struct Handle {
  int h;
  explicit Handle(int handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h >= 0) host::dos_close(h);
  }
};

const char* open_failure_text(int error = host::dos_last_error()) {
  if (error == host::DOSERR_SHARING_VIOLATION) return "in use by another program";
  if (error == host::DOSERR_FILE_NOT_FOUND || error == host::DOSERR_PATH_NOT_FOUND)
    return "missing";
  return host::dos_error_text(error);
}

// Whole records and the bytes of an incomplete last one, for a file of `size`.
struct Layout {
  int32_t whole;
  int32_t partial;
};

Layout layout_of(int file, long size) {
  const long length = dict::record_length(file);
  const long area = size - kDataHeaderSize;
  if (area <= 0 || length <= 0) return {0, 0};
  if (file == dict::kControl)
    return area >= length ? Layout{1, 0} : Layout{0, static_cast<int32_t>(area)};
  return {static_cast<int32_t>(area / length), static_cast<int32_t>(area % length)};
}

// What a record's bytes say about it.
struct Mark {
  bool deleted;
  bool clean;    // deleted with zeros behind the link
  int32_t link;  // of a deleted record
};

bool is_deleted_image(const uint8_t* r) {
  return r[0] == 0xFF && r[1] == 0xFF && r[2] == 0xFF && r[3] == 0xFF;
}

// What the bytes of one record of `length` bytes say about it.
Mark mark_of(const uint8_t* r, unsigned length) {
  Mark m{is_deleted_image(r), false, 0};
  if (!m.deleted) return m;
  m.link = get_i32(r + 4);
  m.clean = std::all_of(r + 8, r + length, [](uint8_t b) { return b == 0; });
  return m;
}

// The marks of records 1 to count (index 0 unused), kept in a little over
// 4 bytes a record: a bit each for deleted and clean, and the link.
class Marks {
 public:
  void assign(size_t size) {
    deleted_.assign(size, false);
    clean_.assign(size, false);
    link_.assign(size, 0);
  }
  size_t size() const { return deleted_.size(); }
  Mark operator[](size_t n) const { return Mark{deleted_[n], clean_[n], link_[n]}; }
  void set(size_t n, const Mark& m) {
    deleted_[n] = m.deleted;
    clean_[n] = m.clean;
    link_[n] = m.link;
  }

 private:
  std::vector<bool> deleted_;
  std::vector<bool> clean_;
  std::vector<int32_t> link_;
};

// Marks of records 1 to count; false when a read fails.
bool scan_records(int handle, int file, int32_t count, Marks& marks) {
  const unsigned length = static_cast<unsigned>(dict::record_length(file));
  const unsigned per_chunk = kChunk / length;
  std::vector<uint8_t> buffer(static_cast<size_t>(per_chunk) * length);
  marks.assign(static_cast<size_t>(count) + 1);
  for (int32_t first = 1; first <= count; first += static_cast<int32_t>(per_chunk)) {
    if (progress_hook != nullptr && first > 1)
      progress_hook(record_file_label(file), first - 1, count);
    const int32_t in_chunk = std::min<int32_t>(static_cast<int32_t>(per_chunk), count - first + 1);
    const unsigned bytes = static_cast<unsigned>(in_chunk) * length;
    const long offset = static_cast<long>(record_offset(first, static_cast<int>(length)));
    if (common::read_far_at(handle, buffer.data(), bytes, offset) != static_cast<long>(bytes))
      return false;
    for (int32_t i = 0; i < in_chunk; ++i) {
      marks.set(static_cast<size_t>(first + i),
                mark_of(buffer.data() + static_cast<size_t>(i) * length, length));
    }
  }
  if (progress_hook != nullptr) progress_hook(record_file_label(file), count, count);
  return true;
}

bool read_header(int handle, DataHeader& header) {
  uint8_t bytes[kDataHeaderSize];
  if (common::read_far_at(handle, bytes, kDataHeaderSize, 0) != kDataHeaderSize) return false;
  header.first_free = get_i32(bytes);
  header.next_record = get_i32(bytes + 4);
  header.record_length = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
  return true;
}

bool write_at(int handle, long offset, const void* bytes, unsigned count) {
  return host::dos_seek(handle, offset, 0) == offset &&
         host::dos_write(handle, bytes, count) == static_cast<long>(count);
}

// The valid part of the free stack from `head`: deleted records in 1 to
// count, each once.  `stop` (when not null) receives the number the walk
// stopped at (0 at the stack's proper end) and `from` the record that named
// it (0: the header).
std::vector<int32_t> free_stack_prefix(const Marks& marks, int32_t head, int32_t* stop = nullptr,
                                       int32_t* from = nullptr) {
  const auto count = static_cast<int32_t>(marks.size()) - 1;
  std::vector<bool> seen(marks.size(), false);
  std::vector<int32_t> stack;
  int32_t previous = 0;
  int32_t n = head;
  while (n != 0 && n > 0 && n <= count && marks[static_cast<size_t>(n)].deleted &&
         !seen[static_cast<size_t>(n)]) {
    seen[static_cast<size_t>(n)] = true;
    stack.push_back(n);
    previous = n;
    n = marks[static_cast<size_t>(n)].link;
  }
  if (stop) *stop = n;
  if (from) *from = previous;
  return stack;
}

// ---- What a rebuild holds for its whole run ----
//
// A rebuild holds the file for its whole run through the store's own ranges,
// taken in the store's lock order: the record file's header (bytes 0 to 9)
// and, in key order, each index file's header (bytes 0 to 25), on handles it
// opens deny-none, from before its first change to after its last index
// entry.  Every change of a record file and every index operation of this
// system takes those headers first, and so does a peer that follows the same
// ranges: a program that uses the file while it is being rebuilt waits at
// its first lock (the lock box after a client's usual wait; dvdata's looks
// and check say busy, status 75) and never sees a half-built index.  The
// rebuild itself waits for a change under way to end, and says busy when a
// lock stays taken as long as a client waits before it asks.
//
// The files are never opened deny-all: such an open makes another program's
// open of the file fail at once, which the store reports as a fatal error.
// So programs may have the files open across a rebuild.  What they keep of
// a file stays sound: the index files are rebuilt in place, on the same
// files (a new file would not carry the locks), through the index operations
// on the held handles, whose header locks count as held (store/index.h);
// every node of the new tree that existed before gets a stamp other than the
// one it had, so a key position taken before the rebuild is found stale and
// re-established from its key value; live records keep their numbers and
// bytes.  A record read by number needs only the record's own range: live
// records are never written by a rebuild, and the deleted records it relinks
// stay deleted throughout.
struct Hold {
  int file = -1;
  int record = -1;
  std::array<int, dict::kMaxKeys> index{-1, -1, -1};
  int locked = 0;  // ranges taken: the record header, then the index headers
  bool busy = false;

  Hold() = default;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release(); }

  int handle(int which) const { return which == 0 ? record : index[which - 1]; }

  void release() {
    for (int which = locked - 1; which >= 0; --which) {
      if (which > 0) forget_held_index_header(handle(which));
      unlock_range(handle(which), 0, which == 0 ? kDataHeaderSize : kIndexHeaderSize);
    }
    locked = 0;
    for (int* h : {&record, &index[0], &index[1], &index[2]}) {
      if (*h >= 0) host::dos_close(*h);
      *h = -1;
    }
  }
};

// Takes the files of `file` for a rebuild (see above): 0, or -1 with a
// finding (busy, or a file that cannot be opened; nothing changed).  A
// missing index file is made, empty, and held at once.
int take_hold(int file, Hold& hold, const FileReport& notes) {
  hold.file = file;
  // What a writer killed in the middle of a change left is put right first
  // (under the file's own locks), as any program that opens the file does.
  recover_record_file(file);
  close_record_file(file);
  const int keys = dict::key_count(file);
  for (int which = 0; which <= keys; ++which) {
    Reporter r{which == 0 ? record_file_label(file) : index_file_label(file, which), notes};
    char path[kPathSize];
    path_of(r.file, path);
    const bool make = which > 0 && !host::dos_exists(path);
    const int h =
        common::open_shared(path, common::kAccessReadWrite | (make ? common::kAccessCreate : 0), 0);
    if (h < 0) {
      r(-1, "cannot be opened: %s", open_failure_text());
      return -1;
    }
    (which == 0 ? hold.record : hold.index[which - 1]) = h;
    if (try_lock_range(h, 0, which == 0 ? kDataHeaderSize : kIndexHeaderSize) != 0) {
      r(-1, "busy: another program keeps its lock; try again");
      hold.busy = true;
      return -1;
    }
    if (which > 0) adopt_held_index_header(h);
    hold.locked = which + 1;
  }
  // Once more under the hold: a writer that died after the look above left
  // its change to be put back before the files are rebuilt from it.
  JournalTargets targets{hold.record, hold.index[0], hold.index[1], hold.index[2]};
  journal_recover(file, targets, true);
  return 0;
}

// The store opens its files for reading and writing, and a file it cannot
// open ends the program: each is tried first.  A file that can be read but
// not written (no write permission, a file system mounted read-only) is no
// damage: *read_only says so, and the check goes on with what it read.
bool opens_for_writing(Reporter& r, bool* read_only) {
  char path[kPathSize];
  path_of(r.file, path);
  Handle probe(common::open_shared(path, common::kAccessReadWrite, 0));
  if (probe.h < 0) {
    const int error = host::dos_last_error();
    if (error == host::DOSERR_ACCESS_DENIED || error == host::DOSERR_WRITE_PROTECT) {
      *read_only = true;
      return true;
    }
    r(-1, "cannot be opened for reading and writing: %s", open_failure_text(error));
    return false;
  }
  return true;
}

// ---- How a check holds the files ----
//
// A check judges each part of a file under the locks its writers hold, a
// bounded piece of work at a time, giving them back in between, so that no
// reader or writer waits longer than for a short change and memory stays a
// few MB whatever the size of the files:
//
//   - the record file: its records are read through once without a lock,
//     noting which are deleted (a bit each).  Then, under the record file's
//     header lock, its header is judged against the file's size, the free
//     stack is walked from its head, and each record the first read found
//     deleted that the stack does not hold is read again: deleted and off
//     the stack at that moment is the finding.  Every change that frees or
//     takes a record holds that lock from its first write to its last; a
//     record deleted since the first read is on the stack, one taken since
//     reads as live.
//   - each index file and its comparison with the records, by ranges of
//     kPairRange record numbers: under the record file's header lock and
//     the index file's header lock (the store's lock order), the whole tree
//     is walked (its structure judged with the first range), its pairs of
//     the range kept and the records of the range read.  Every change of a
//     record's keys holds both from its first index change to its record
//     write, so each range is judged as it stood at one moment; a finding
//     depends only on the pairs of its record.
//
// Before each hold the check stands back while a writer shows its intent
// to take one of the locks, so that writers get in between.  A lock that
// another process holds for a whole series of attempts (as long as a client
// waits before it asks) makes the file busy: nothing more of it is judged.

constexpr int32_t kPairRange = 1 << 13;   // 320 KB of index pairs
constexpr int32_t kRangeBytes = 1 << 19;  // for the few bytes a record of a range

int64_t now_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How a check met the locks so far.
struct HoldState {
  bool busy = false;
  int64_t longest = 0;  // microseconds
};

// The locks of one piece of a check's work, in the order given, held while
// the object lives; ok() false (nothing held) when one stayed taken.
class Held {
 public:
  Held(HoldState& state, int record_handle, int index_handle) : state_(state) {
    const std::array<std::pair<int, int64_t>, 2> ranges{
        {{record_handle, kDataHeaderSize}, {index_handle, kIndexHeaderSize}}};
    // A writer that waits for the file goes first.
    for (const auto& [handle, length] : ranges) stand_back_for_writers(handle, 0);
    for (const auto& [handle, length] : ranges) {
      if (handle < 0) continue;
      if (try_lock_range(handle, 0, length) != 0) {
        state_.busy = true;
        release();
        return;
      }
      if (taken_ == 0) since_ = now_microseconds();
      held_[taken_++] = {handle, length};
    }
  }
  ~Held() { release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return !state_.busy; }

 private:
  void release() {
    if (taken_ == 0) return;
    for (int i = taken_ - 1; i >= 0; --i) unlock_range(held_[i].first, 0, held_[i].second);
    taken_ = 0;
    state_.longest = std::max(state_.longest, now_microseconds() - since_);
  }
  HoldState& state_;
  std::array<std::pair<int, int64_t>, 2> held_{};
  int taken_ = 0;
  int64_t since_ = 0;
};

// A file of the check, opened for reading.
struct Opened {
  int handle = -1;
  int open_error = 0;
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (handle >= 0) host::dos_close(handle);
  }
};

// Opens the file; a file another program holds alone (a rebuild) is busy,
// not damaged.
void open_for_check(const char* label, Opened& f, HoldState& state) {
  char path[kPathSize];
  path_of(label, path);
  f.handle = common::open_shared(path, common::kAccessRead, 0);
  if (f.handle < 0) {
    f.open_error = host::dos_last_error();
    if (f.open_error == host::DOSERR_SHARING_VIOLATION) state.busy = true;
  }
}

// Whether the file on `handle` can be read to its end (*error: why not);
// the walk that follows reads its nodes one by one.
bool reads_to_its_end(int handle, int* error) {
  const long size = host::dos_file_length(handle);
  if (size < 0) {
    *error = host::dos_last_error();
    return false;
  }
  std::vector<uint8_t> buffer(kChunk);
  for (long at = 0; at < size; at += kChunk) {
    const auto part = static_cast<unsigned>(std::min<long>(kChunk, size - at));
    if (common::read_far_at(handle, buffer.data(), part, at) != static_cast<long>(part)) {
      *error = host::dos_last_error();
      return false;
    }
  }
  return true;
}

// The first bytes of record n: whether it is deleted, and its link.
bool read_mark(int handle, int file, int32_t n, Mark& mark) {
  uint8_t start[8];
  if (common::read_far_at(handle, start, sizeof start,
                          static_cast<long>(record_offset(n, dict::record_length(file)))) !=
      static_cast<long>(sizeof start))
    return false;
  mark = Mark{is_deleted_image(start), false, get_i32(start + 4)};
  return true;
}

// The record file's header judged under its lock; count the records to
// look at (0 when the header is not usable).
HeaderJudgement judge_held_header(int file, int handle, const FileReport& report) {
  uint8_t header[kDataHeaderSize] = {};
  const long size = host::dos_file_length(handle);
  common::read_far_at(handle, header, kDataHeaderSize, 0);
  HeaderJudgement j = judge_record_header(file, header, size < 0 ? 0 : size, report);
  if (!j.usable) j.count = 0;
  return j;
}

// The record file's checks; *readable tells whether its records can be
// taken as the file's (header sound, the file open for reading and
// writing).
int check_records(int file, int handle, HoldState& state, const FileReport& report, bool* readable,
                  bool* read_only) {
  *readable = false;
  Reporter r{record_file_label(file), report};
  const int length = dict::record_length(file);
  // The first read: which records are deleted.
  const long size = host::dos_file_length(handle);
  if (size < 0) {
    r(-1, "cannot be read: %s", host::dos_error_text(host::dos_last_error()));
    return r.count;
  }
  const int32_t seen_first = layout_of(file, size).whole;
  std::vector<bool> deleted(static_cast<size_t>(seen_first) + 1, false);
  {
    const unsigned per_chunk = kChunk / static_cast<unsigned>(length);
    std::vector<uint8_t> buffer(static_cast<size_t>(per_chunk) * length);
    for (int32_t first = 1; first <= seen_first; first += static_cast<int32_t>(per_chunk)) {
      const int32_t in_chunk =
          std::min<int32_t>(static_cast<int32_t>(per_chunk), seen_first - first + 1);
      const unsigned bytes = static_cast<unsigned>(in_chunk) * static_cast<unsigned>(length);
      if (common::read_far_at(handle, buffer.data(), bytes,
                              static_cast<long>(record_offset(first, length))) !=
          static_cast<long>(bytes)) {
        r(-1, "cannot be read: %s", host::dos_error_text(host::dos_last_error()));
        return r.count;
      }
      for (int32_t i = 0; i < in_chunk; ++i)
        deleted[static_cast<size_t>(first + i)] =
            is_deleted_image(buffer.data() + static_cast<size_t>(i) * length);
      progress(record_file_label(file), first + in_chunk - 1, seen_first);
    }
  }

  Held held(state, handle, -1);
  if (!held.ok()) return r.count;
  const HeaderJudgement j = judge_held_header(file, handle, report);
  r.count += j.findings;
  if (!j.usable) return r.count;
  bool sound = j.sound;
  const int32_t count = j.count;
  const auto is_deleted = [&](int32_t n, Mark& m) {
    return read_mark(handle, file, n, m) && m.deleted;
  };
  // Records the first read did not reach (added since) are looked at now.
  deleted.resize(static_cast<size_t>(std::max(count, 0)) + 1, false);
  for (int32_t n = seen_first + 1; n <= count; ++n) {
    Mark m{};
    deleted[static_cast<size_t>(n)] = is_deleted(n, m);
  }

  std::vector<bool> stacked(deleted.size(), false);
  int32_t previous = 0;
  int32_t stop = j.first_free;
  Mark m{};
  while (stop > 0 && stop <= count && !stacked[static_cast<size_t>(stop)] && is_deleted(stop, m)) {
    stacked[static_cast<size_t>(stop)] = true;
    previous = stop;
    stop = m.link;
  }
  if (stop != 0) {
    const char* what = stop < 0 || stop > count ? "is not a record of the file"
                       : !is_deleted(stop, m)   ? "is a live record"
                                                : "is already on the stack";
    if (previous == 0) {
      r(0, "first free record %d %s", stop, what);
    } else {
      r(previous, "free-stack link to record %d %s", stop, what);
    }
  }
  int unlisted = 0;
  for (int32_t n = 1; n <= count; ++n) {
    if (!deleted[static_cast<size_t>(n)] || stacked[static_cast<size_t>(n)]) continue;
    if (!is_deleted(n, m)) continue;  // taken again since the first read
    if (++unlisted <= kListLimit) r(n, "deleted, but not on the free stack");
  }
  if (unlisted > kListLimit) {
    r(-1, "%d more deleted records are not on the free stack", unlisted - kListLimit);
  }
  if (sound) sound = opens_for_writing(r, read_only);
  *readable = sound;
  return r.count;
}

// The live records low..end of the file, read a chunk at a time, handed
// over as the pairs they call for in key `key` (ExpectedPairs).
class RecordPairs {
 public:
  RecordPairs(int file, int key, int handle, int32_t count)
      : file_(file),
        key_(key),
        handle_(handle),
        count_(count),
        length_(dict::record_length(file)),
        per_chunk_(static_cast<int32_t>(kChunk / static_cast<unsigned>(length_))),
        chunk_(static_cast<size_t>(per_chunk_) * length_) {}

  void start(int32_t low, int32_t end) {
    n_ = low - 1;
    end_ = end;
    chunk_end_ = low - 1;
  }

  bool next(IndexPair& out) {
    const dict::KeyDefinition& definition = dict::kFiles[file_].keys[key_ - 1];
    while (++n_ <= end_) {
      if (n_ > chunk_end_) {
        chunk_first_ = n_;
        chunk_end_ = std::min(end_, n_ + per_chunk_ - 1);
        const unsigned bytes = static_cast<unsigned>(chunk_end_ - n_ + 1) * length_;
        common::read_far_at(handle_, chunk_.data(), bytes,
                            static_cast<long>(record_offset(n_, length_)));
      }
      progress(record_file_label(file_), n_, count_);
      const uint8_t* image = chunk_.data() + static_cast<size_t>(n_ - chunk_first_) * length_;
      if (is_deleted_image(image)) continue;
      std::memcpy(record_, image, static_cast<size_t>(length_));
      dict::convert_for_display(file_, record_);
      if (definition.only_when_set != 0 &&
          dict::field_integer(record_, definition.only_when_set) == 0)
        continue;
      out = IndexPair{};
      dict::build_key(file_, key_, out.key.data(), record_);
      out.record = n_;
      return true;
    }
    return false;
  }

 private:
  int file_;
  int key_;
  int handle_;
  int32_t count_;
  int length_;
  int32_t per_chunk_;
  std::vector<uint8_t> chunk_;
  uint8_t record_[kMaxRecordLength];
  int32_t n_ = 0;
  int32_t end_ = 0;
  int32_t chunk_first_ = 1;
  int32_t chunk_end_ = 0;
};

// The index of key `key` compared with the records, range by range (see
// above); the structure's findings come with the first range.  For each
// range it is first made sure, in a few bytes a record, that every live
// record has exactly one entry and that entry its key value, and nothing
// else has one (then the comparison has nothing to say); a range where that
// is not so is compared pair by pair, under the same hold, in parts of
// kPairRange records.  The findings so far, with state.busy, when a lock
// stayed taken.
int check_index_against_records(int file, int key, int record_handle, int index_handle,
                                HoldState& state, const IndexCheckOptions& options,
                                const IndexReport& report) {
  const int kl = dict::key_length(file, key);
  const int32_t range = std::max<int32_t>(kPairRange, kRangeBytes / (kl + 1));
  std::vector<uint8_t> entries(static_cast<size_t>(range));    // of each record: 0, 1, 2 or more
  std::vector<uint8_t> keys(static_cast<size_t>(range) * kl);  // the first entry's key value
  std::vector<IndexPair> have;                                 // only where a range disagrees
  int found = 0;
  for (int32_t low = 1;; low += range) {
    Held held(state, record_handle, index_handle);
    if (!held.ok()) return found;
    const int32_t count = judge_held_header(file, record_handle, nullptr).count;
    const bool last = count - low < range;
    const int32_t high = last ? INT32_MAX : low + range - 1;
    const int32_t end = std::min(high, count);
    RecordPairs records(file, key, record_handle, count);

    std::fill(entries.begin(), entries.end(), 0);
    bool agree = true;
    const int walked =
        walk_held_index(index_handle, options, low == 1 ? report : IndexReport{}, low, high,
                        [&](const IndexPair& p) {
                          if (p.record > end) {
                            agree = false;
                            return;
                          }
                          const auto at = static_cast<size_t>(p.record - low);
                          if (entries[at] == 0)
                            std::memcpy(&keys[at * kl], p.key.data(), static_cast<size_t>(kl));
                          if (entries[at] < 2) ++entries[at];
                        });
    if (low == 1) found += walked;
    records.start(low, end);
    IndexPair want{};
    int32_t next_unnamed = low;  // records below it that are not live are checked
    const auto unnamed_from = [&](int32_t until) {
      for (; next_unnamed < until && agree; ++next_unnamed)
        agree = entries[static_cast<size_t>(next_unnamed - low)] == 0;
    };
    while (agree && records.next(want)) {
      unnamed_from(want.record);
      const auto at = static_cast<size_t>(want.record - low);
      agree = agree && entries[at] == 1 &&
              std::memcmp(&keys[at * kl], want.key.data(), static_cast<size_t>(kl)) == 0;
      next_unnamed = want.record + 1;
    }
    unnamed_from(end + 1);
    if (agree) {
      if (last) return found;
      continue;
    }

    // Pair by pair, as the findings are named.
    have.reserve(kPairRange);
    const int32_t top = last ? end : high;
    for (int32_t part = low;; part += kPairRange) {
      const bool final_part = top - part < kPairRange;
      const int32_t part_high = final_part ? high : part + kPairRange - 1;
      have.clear();
      walk_held_index(index_handle, options, IndexReport{}, part, part_high,
                      [&](const IndexPair& p) { have.push_back(p); });
      records.start(part, std::min(part_high, end));
      found += compare_index_pairs(
          have, [&](IndexPair& out) { return records.next(out); }, options.name, report);
      if (final_part) break;
    }
    if (last) return found;
  }
}

void note_hold(const HoldState& s, CheckLocks* locks) {
  if (locks == nullptr) return;
  locks->busy = s.busy;
  locks->held_microseconds = s.longest;
}

// The check of check_record_file (keys false) or check_data_file.
int check_file(int file, bool keys, const IndexReport& index_report, const FileReport& report,
               CheckLocks* locks) {
  HoldState state;
  Opened data;
  std::array<Opened, dict::kMaxKeys> index;
  const int key_total = keys ? dict::key_count(file) : 0;
  open_for_check(record_file_label(file), data, state);
  for (int k = 1; k <= key_total; ++k)
    open_for_check(index_file_label(file, k), index[k - 1], state);
  bool readable = false;
  bool read_only = false;
  int found = 0;
  if (!state.busy) {
    if (data.handle < 0) {
      Reporter r{record_file_label(file), report};
      r(-1, "cannot be opened: %s", open_failure_text(data.open_error));
      found += r.count;
    } else {
      found += check_records(file, data.handle, state, report, &readable, &read_only);
    }
  }
  for (int key = 1; key <= key_total && !state.busy; ++key) {
    Reporter r{index_file_label(file, key), report};
    const int h = index[key - 1].handle;
    const IndexCheckOptions options{r.file, dict::key_length(file, key),
                                    dict::kFiles[file].keys[key - 1].unique};
    int read_error = 0;
    if (h < 0) {
      r(-1, "cannot be opened: %s", open_failure_text(index[key - 1].open_error));
    } else if (!reads_to_its_end(h, &read_error)) {
      r(-1, "cannot be read: %s", host::dos_error_text(read_error));
    } else if (!readable) {
      Held held(state, -1, h);
      if (!held.ok()) break;
      found += walk_held_index(h, options, index_report, 1, INT32_MAX, nullptr);
      r.note(-1, "not compared with the records (the record file cannot be read safely)");
    } else if (opens_for_writing(r, &read_only)) {
      found += check_index_against_records(file, key, data.handle, h, state, options, index_report);
    }
    found += r.count;
  }
  note_hold(state, locks);
  if (locks != nullptr) {
    locks->read_only = read_only;
    locks->found = found;
  }
  return state.busy ? kCheckBusy : found;
}

}  // namespace

const char* record_file_label(int file) {
  return dict::valid_file(file) ? labels().data[file] : "";
}

const char* index_file_label(int file, int key) {
  return dict::valid_key(file, key) ? labels().index[file][key - 1] : "";
}

int check_record_file(int file, const FileReport& report, CheckLocks* locks) {
  if (!dict::valid_file(file)) return 0;
  return check_file(file, false, nullptr, report, locks);
}

int check_data_file(int file, const IndexReport& index_report, const FileReport& report,
                    CheckLocks* locks) {
  if (!dict::valid_file(file)) return 0;
  recover_record_file(file);
  return check_file(file, true, index_report, report, locks);
}

namespace {

// The record file's repair, on the held handle.
int repair_record_file(Hold& hold, const FileReport& notes) {
  const int file = hold.file;
  Reporter r{record_file_label(file), notes};
  const int h = hold.record;
  const int length = dict::record_length(file);
  const long size = host::dos_file_length(h);
  DataHeader old{};
  const bool had_header = size >= kDataHeaderSize && read_header(h, old);
  Layout layout = layout_of(file, size);

  if (layout.partial != 0) {
    // A record the store never finished (an add cut short by a full disk or
    // a killed program): no add of it was reported done, so it goes.
    if (host::dos_chsize(h, size - layout.partial) != 0) {
      r(-1, "cannot be written: %s", host::dos_error_text(host::dos_last_error()));
      return -1;
    }
    r(layout.whole + 1, "was incomplete (%d of %d bytes): removed", layout.partial, length);
  }
  const int32_t count = layout.whole;
  Marks marks;
  if (!scan_records(h, file, count, marks)) {
    r(-1, "cannot be read: %s", host::dos_error_text(host::dos_last_error()));
    return -1;
  }

  // The free stack: its valid part as it stands, then the other deleted
  // records in record order.
  std::vector<int32_t> stack =
      free_stack_prefix(marks, had_header && old.first_free > 0 ? old.first_free : 0);
  std::vector<bool> stacked(marks.size(), false);
  for (int32_t n : stack) stacked[static_cast<size_t>(n)] = true;
  for (int32_t n = 1; n <= count; ++n) {
    if (marks[static_cast<size_t>(n)].deleted && !stacked[static_cast<size_t>(n)]) {
      stack.push_back(n);
    }
  }
  std::vector<uint8_t> image(static_cast<size_t>(length), 0);
  int relinked = 0;
  for (size_t i = 0; i < stack.size(); ++i) {
    const int32_t n = stack[i];
    const int32_t link = i + 1 < stack.size() ? stack[i + 1] : 0;
    const Mark m = marks[static_cast<size_t>(n)];
    if (m.clean && m.link == link) continue;
    std::fill(image.begin(), image.end(), 0);
    put_i32(image.data(), -1);
    put_i32(image.data() + 4, link);
    if (!write_at(h, static_cast<long>(record_offset(n, length)), image.data(),
                  static_cast<unsigned>(length))) {
      r(n, "cannot be written: %s", host::dos_error_text(host::dos_last_error()));
      return -1;
    }
    ++relinked;
  }
  if (relinked != 0) r(-1, "free stack: %d deleted records relinked", relinked);

  const DataHeader fresh{stack.empty() ? 0 : stack.front(), count + 1,
                         static_cast<uint16_t>(length)};
  if (!had_header || old.first_free != fresh.first_free || old.next_record != fresh.next_record ||
      old.record_length != fresh.record_length) {
    uint8_t bytes[kDataHeaderSize];
    put_i32(bytes, fresh.first_free);
    put_i32(bytes + 4, fresh.next_record);
    bytes[8] = static_cast<uint8_t>(fresh.record_length);
    bytes[9] = static_cast<uint8_t>(fresh.record_length >> 8);
    if (!write_at(h, 0, bytes, kDataHeaderSize)) {
      r(0, "cannot be written: %s", host::dos_error_text(host::dos_last_error()));
      return -1;
    }
    if (had_header) {
      r(0, "first free %d, next record %d, record length %u (was %d, %d, %u)", fresh.first_free,
        fresh.next_record, fresh.record_length, old.first_free, old.next_record, old.record_length);
    } else {
      r(0, "written anew: first free %d, next record %d, record length %u", fresh.first_free,
        fresh.next_record, fresh.record_length);
    }
  }
  return 0;
}

// The stamps of nodes 1 to the header's next node of the index file on
// `handle`, as far as the file holds them (node 0: unused).
std::vector<uint16_t> node_stamps(int handle) {
  std::vector<uint16_t> stamps;
  uint8_t bytes[kIndexHeaderSize];
  if (common::read_far_at(handle, bytes, kIndexHeaderSize, 0) != kIndexHeaderSize) return stamps;
  IndexHeader h{};
  decode_index_header(bytes, &h);
  const long pages = host::dos_file_length(handle) / kIndexPageSize;
  const int32_t count = static_cast<int32_t>(std::clamp<long>(h.next_node, 0, pages));
  stamps.assign(static_cast<size_t>(std::max<int32_t>(count, 1)), 0);
  for (int32_t n = 1; n < count; ++n) {
    uint8_t stamp[2] = {};
    if (common::read_far_at(handle, stamp, 2, static_cast<long>(n) * kIndexPageSize + kNodeStamp) !=
        2)
      break;
    stamps[static_cast<size_t>(n)] = static_cast<uint16_t>(stamp[0] | stamp[1] << 8);
  }
  return stamps;
}

// Moves the stamp of every node that the file held before (`stamps`) on by
// the old stamp, so that it differs from it: a rebuilt node has been written
// at least once, and fewer than 65,536 times.
bool restamp_nodes(int handle, const std::vector<uint16_t>& stamps) {
  uint8_t bytes[kIndexHeaderSize];
  if (common::read_far_at(handle, bytes, kIndexHeaderSize, 0) != kIndexHeaderSize) return false;
  IndexHeader h{};
  decode_index_header(bytes, &h);
  const int32_t count = std::min<int32_t>(h.next_node, static_cast<int32_t>(stamps.size()));
  for (int32_t n = 1; n < count; ++n) {
    const long at = static_cast<long>(n) * kIndexPageSize + kNodeStamp;
    uint8_t stamp[2] = {};
    if (common::read_far_at(handle, stamp, 2, at) != 2) return false;
    const auto moved = static_cast<uint16_t>((stamp[0] | stamp[1] << 8) + stamps[n]);
    const uint8_t out[2] = {static_cast<uint8_t>(moved), static_cast<uint8_t>(moved >> 8)};
    if (!write_at(handle, at, out, 2)) return false;
  }
  return true;
}

// The index files made anew in place from the live records, on the held
// handles: each emptied to its header page, then one entry per live record
// and key inserted in record order (as the store's own add inserts them, so
// that equal key values keep the order they had), the records read in
// chunks through the held record handle.
int build_index_files(Hold& hold, const FileReport& notes) {
  const int file = hold.file;
  const int keys = dict::key_count(file);
  if (keys == 0) return 0;
  // The stamps the nodes had, so that each node that is there again gets
  // another (a position kept from before then counts as stale).
  std::array<std::vector<uint16_t>, dict::kMaxKeys> stamps;
  for (int key = 1; key <= keys; ++key) stamps[key - 1] = node_stamps(hold.index[key - 1]);
  for (int key = 1; key <= keys; ++key) {
    Reporter r{index_file_label(file, key), notes};
    const int h = hold.index[key - 1];
    std::vector<uint8_t> page(kIndexPageSize, 0);
    const int kl = dict::key_length(file, key);
    encode_index_header(IndexHeader{0, static_cast<int16_t>(kl),
                                    static_cast<int16_t>(node_capacity(kl)), 0, 1, 0, 0, 0},
                        page.data());
    if (!write_at(h, 0, page.data(), kIndexPageSize) || host::dos_chsize(h, kIndexPageSize) != 0) {
      r(-1, "cannot be made: %s", host::dos_error_text(host::dos_last_error()));
      return -1;
    }
  }
  forget_node_cache();

  Reporter r{record_file_label(file), notes};
  const int length = dict::record_length(file);
  std::array<proto::KeyPosition, dict::kMaxKeys> positions{};
  std::array<IndexFile, dict::kMaxKeys> indexes{};
  for (int key = 1; key <= keys; ++key) {
    indexes[key - 1] = IndexFile{hold.index[key - 1], file,    key,    dict::key_length(file, key),
                                 &positions[key - 1], nullptr, nullptr};
  }
  DataHeader header{};
  if (!read_header(hold.record, header)) return -1;
  const int32_t count = std::max<int32_t>(0, header.next_record - 1);
  const unsigned per_chunk = kChunk / static_cast<unsigned>(length);
  std::vector<uint8_t> chunk(static_cast<size_t>(per_chunk) * length);
  uint8_t record[kMaxRecordLength];
  int32_t live = 0;
  int refused = 0;
  for (int32_t first = 1; first <= count; first += static_cast<int32_t>(per_chunk)) {
    const int32_t in_chunk = std::min<int32_t>(static_cast<int32_t>(per_chunk), count - first + 1);
    const unsigned bytes = static_cast<unsigned>(in_chunk) * static_cast<unsigned>(length);
    if (common::read_far_at(hold.record, chunk.data(), bytes,
                            static_cast<long>(record_offset(first, length))) !=
        static_cast<long>(bytes)) {
      r(-1, "cannot be read: %s", host::dos_error_text(host::dos_last_error()));
      return -1;
    }
    for (int32_t i = 0; i < in_chunk; ++i) {
      const int32_t n = first + i;
      progress(index_file_label(file, 1), n, count);
      const uint8_t* image = chunk.data() + static_cast<size_t>(i) * length;
      if (is_deleted_image(image)) continue;
      std::memcpy(record, image, static_cast<size_t>(length));
      dict::convert_for_display(file, record);
      ++live;
      for (int key = 1; key <= keys; ++key) {
        const dict::KeyDefinition& definition = dict::kFiles[file].keys[key - 1];
        if (definition.only_when_set != 0 &&
            dict::field_integer(record, definition.only_when_set) == 0)
          continue;
        uint8_t value[proto::kKeyValueSize] = {};
        dict::build_key(file, key, value, record);
        if (insert_key(indexes[key - 1], value, n, definition.unique) < 0) {
          // Only key 1 is unique, and it comes first: no entry was made.
          r(n, "has the key 1 value of an earlier record: left without index entries");
          ++refused;
          break;
        }
      }
    }
  }
  common::set_last_error(0);
  for (int key = 1; key <= keys; ++key) {
    if (!restamp_nodes(hold.index[key - 1], stamps[key - 1])) {
      r(-1, "cannot be written: %s", host::dos_error_text(host::dos_last_error()));
      return -1;
    }
  }
  forget_node_cache();
  r(-1, "index files rebuilt from %d live records", live);
  return refused == 0 ? 0 : -1;
}

}  // namespace

int rebuild_record_file(int file, const FileReport& notes) {
  if (!dict::valid_file(file)) return -1;
  close_record_file(file);
  Hold hold;
  if (take_hold(file, hold, notes) != 0) return hold.busy ? kRebuildBusy : -1;
  return repair_record_file(hold, notes);
}

int rebuild_index_files(int file, const FileReport& notes) {
  if (!dict::valid_file(file)) return -1;
  close_record_file(file);
  Hold hold;
  if (take_hold(file, hold, notes) != 0) return hold.busy ? kRebuildBusy : -1;
  return build_index_files(hold, notes);
}

int rebuild_file(int file, const FileReport& notes) {
  if (!dict::valid_file(file)) return -1;
  close_record_file(file);
  Hold hold;
  if (take_hold(file, hold, notes) != 0) return hold.busy ? kRebuildBusy : -1;
  if (repair_record_file(hold, notes) != 0) return -1;
  return build_index_files(hold, notes);
}

void set_progress_hook(ProgressHook hook) {
  progress_hook = hook;
}

int read_control_record_directly(uint8_t* record) {
  char path[kPathSize];
  path_of(record_file_label(dict::kControl), path);
  Handle handle(common::open_shared(path, common::kAccessRead, 0));
  if (handle.h < 0) return -1;
  DataHeader h{};
  const int length = dict::record_length(dict::kControl);
  if (!read_header(handle.h, h) || h.record_length != length || h.next_record < 2) return -1;
  if (common::read_far_at(handle.h, record, static_cast<unsigned>(length), kDataHeaderSize) !=
      length)
    return -1;
  return is_deleted_image(record) ? -1 : 0;
}

}  // namespace store

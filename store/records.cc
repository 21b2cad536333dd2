// Record files and the open-file table.
//
// Record file NAME.DAT (NAME: the dictionary's file name, at most 8
// characters), all integers little-endian:
//
//   offset 0              int32   first free record: the most recently deleted
//                                 record, 0 when there is none
//   offset 4              int32   next record number: one more than the highest
//                                 record number ever allocated (1 when empty)
//   offset 8              uint16  record length L
//   offset 10 + L(n - 1)  L bytes record n, for n = 1, 2, ...
//
// A deleted record holds FF FF FF FF in bytes 0 to 3, the number of the next
// free record in bytes 4 to 7 (0 ends the list) and zeros after that; the
// deleted records form a stack headed by the first-free field.  Any record
// whose first four bytes are FF reads as deleted.  The CONTROL file keeps
// counters at 500 to 513, past its single record (store/locking.cc), so it
// never gets a second record.
//
// Nothing read from a file is trusted.  A file shorter than its header, a
// header whose record length differs from the dictionary's, a free-list head
// or link that does not name a deleted record before the next record number,
// and a record that starts inside the file but ends past its end are damaged
// files (-107, fatal).  A record number at or beyond the next record number
// reads as the end of the file (-103).  Offsets are computed in 64 bits.
//
// The open-file table: 58 slots, each a handle (-1 free) with the file number
// and, for an index file, the key ordinal it serves; per file the slot of its
// record file and of each index file.  The table is set up at the first
// open_record_file of the process, together with the saved key values of the
// position table.
#include "store/records.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "catalog/messages.h"
#include "common/chars.h"
#include "common/context.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "host/dos.h"
#include "host/host.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/index.h"
#include "store/journal.h"
#include "store/locking.h"
#include "ui/msgbox.h"

namespace store {

DataHeader data_header{};

namespace {

constexpr int kNameLimit = 8;
constexpr int kPathSize = 96;  // data directory (67), name (8), extension, terminator

struct Slot {
  int handle = -1;
  int file = -1;
  int key_ordinal = -1;  // index files only
  // Record files: the highest next-record number this handle has read from
  // the header.  The number never falls while a file is open (records are
  // freed onto the free stack, and re-creating or rebuilding a file closes
  // it first or needs it alone), so a record below it needs no fresh header
  // read to be known to lie inside the file.
  int32_t known_next = 0;
};

struct Table {
  bool ready = false;
  std::array<Slot, kSlotCount> slots{};
  std::array<int, dict::kFileCount> record_slots{};
  std::array<std::array<int, dict::kMaxKeys>, dict::kFileCount> index_slots{};
};

Table table;

void ensure_table() {
  if (table.ready) return;
  for (Slot& s : table.slots) s = Slot{};
  table.record_slots.fill(kNoSlot);
  for (auto& keys : table.index_slots) keys.fill(kNoSlot);
  table.ready = true;
  if (proto::ensure_key_values() < 0) fail_store(kErrNoKeyMemory);
}

bool valid_slot(int slot) {
  return slot >= 0 && slot < kSlotCount;
}

int free_slot() {
  for (int i = 0; i < kSlotCount; ++i) {
    if (table.slots[i].handle < 0) return i;
  }
  fail_store(kErrNoSlot);
}

void decode_header(const uint8_t* bytes, DataHeader& header) {
  header.first_free = get_i32(bytes);
  header.next_record = get_i32(bytes + 4);
  header.record_length = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
}

void encode_header(const DataHeader& header, uint8_t* bytes) {
  put_i32(bytes, header.first_free);
  put_i32(bytes + 4, header.next_record);
  bytes[8] = static_cast<uint8_t>(header.record_length);
  bytes[9] = static_cast<uint8_t>(header.record_length >> 8);
}

bool is_deleted(const uint8_t* record) {
  return record[0] == 0xFF && record[1] == 0xFF && record[2] == 0xFF && record[3] == 0xFF;
}

// The path of a file of the data directory: directory, name cut to 8
// characters, extension.
void build_path(char (&path)[kPathSize], const char* name, const char* extension) {
  std::snprintf(path, sizeof path, "%s%.*s%s", data_directory(), kNameLimit, name, extension);
}

// A header as stored, checked against the dictionary: a short header, a
// record length other than the file's or a next record number below 1 is a
// damaged file.
void check_header(int file, const DataHeader& header) {
  if (header.record_length != dict::record_length(file) || header.next_record < 1 ||
      header.first_free < 0) {
    fail_store(kErrShortTransfer);
  }
}

// Opens one file of the table and returns its slot; failures are fatal.
int open_into_slot(const char* path, int file, int key_ordinal) {
  const int slot = free_slot();
  const int handle = common::open_shared(path, common::kAccessReadWrite, 0);
  if (handle < 0) {
    ui::set_message_detail(path);
    report_store_error();  // the host's error: fatal
  }
  table.slots[slot] = Slot{handle, file, key_ordinal};
  return slot;
}

int open_record_slot(int file) {
  if (touch_open_file(record_file_code(file)) == 1 || table.record_slots[file] == kNoSlot) {
    if (table.record_slots[file] != kNoSlot) return table.record_slots[file];
    char path[kPathSize];
    build_path(path, dict::file_name(file), ".DAT");
    const int slot = open_into_slot(path, file, -1);
    table.record_slots[file] = slot;
    uint8_t bytes[kDataHeaderSize];
    if (common::read_far_at(table.slots[slot].handle, bytes, kDataHeaderSize, 0) !=
        kDataHeaderSize) {
      fail_store(kErrShortTransfer);
    }
    DataHeader header;
    decode_header(bytes, header);
    check_header(file, header);
  }
  return table.record_slots[file];
}

int open_index_slot(int file, int key) {
  int& slot = table.index_slots[file][key - 1];
  if (touch_open_file(index_file_code(file, key)) == 1 || slot == kNoSlot) {
    if (slot != kNoSlot) return slot;
    char path[kPathSize];
    char extension[16];
    std::snprintf(extension, sizeof extension, ".X0%d", key);
    build_path(path, dict::file_name(file), extension);
    slot = open_into_slot(path, file, key - 1);
  }
  return slot;
}

void forget_held_handle(int handle);

void close_slot(int& slot) {
  if (slot == kNoSlot) return;
  // Its locks go with the handle, and so must what this process knows of
  // them (a fatal exit closes the files before the holders unwind).
  forget_held_handle(table.slots[slot].handle);
  host::dos_close(table.slots[slot].handle);
  table.slots[slot] = Slot{};
  slot = kNoSlot;
}

// The handles of a file's record file and index files, for its journal.
JournalTargets journal_targets(int file) {
  JournalTargets targets;
  targets[0] = slot_handle(table.record_slots[file]);
  for (int k = 1; k <= dict::kMaxKeys; ++k)
    targets[k] = slot_handle(table.index_slots[file][k - 1]);
  return targets;
}

// With the record file's header lock held: puts right what a writer killed
// in the middle of a change of the file left (its journal says so).
void put_right_locked(int file) {
  if (!journal_exists(file)) return;
  for (int k = 1; k <= dict::key_count(file); ++k) open_index_slot(file, k);
  journal_recover(file, journal_targets(file));
}

// A reader met a change that a writer which died left open (the reader
// holds none of the file's locks now): puts it right under the record
// file's header lock, as the next change would, so that the reader can read
// again.  `header_held`: the caller holds that lock already.  Should the
// change still be open afterwards, the index is left busy for good (-111).
void put_right_for_reader(int file, bool header_held) {
  const int handle = table.slots[table.record_slots[file]].handle;
  if (!header_held) lock_range(handle, 0, kDataHeaderSize);
  put_right_locked(file);
  const bool still = journal_left_open(file);
  if (!header_held) unlock_range(handle, 0, kDataHeaderSize);
  if (still) {
    error_file_number = file;
    fail_store(kErrIndexBusy);
  }
}

int record_length_of_slot(int slot) {
  if (!valid_slot(slot) || table.slots[slot].handle < 0 || table.slots[slot].key_ordinal >= 0) {
    catalog::fatal_exit(common::kFatalDataError, "ERROR IN FILE ACCESS: File is not open");
  }
  return dict::record_length(table.slots[slot].file);
}

// One read or write of a record, repeated while another workstation's lock
// is in the way; any other host error is fatal.
template <typename Transfer>
long transfer_record(Transfer transfer) {
  for (;;) {
    host::dos_set_last_error(0);
    const long moved = transfer();
    if (moved >= 0) return moved;
    if (host::dos_last_error() != host::DOSERR_LOCK_VIOLATION) {
      common::take_host_error();
      report_store_error();
    }
  }
}

// The answer of a positioned transfer; a handle that cannot be positioned is
// fatal.
long positioned(long moved) {
  if (moved == -2) fail_store(kErrPositionFailed);
  return moved;
}

// Outcome of reading the bytes of record n.
enum class Read { ok, deleted, beyond_end };

// Reads record n of the slot's file into buffer; damaged files are fatal.
Read read_record_bytes(int slot, int32_t n, uint8_t* buffer) {
  const int length = record_length_of_slot(slot);
  const int handle = table.slots[slot].handle;
  if (n <= 0) fail_store(kErrShortTransfer);

  int32_t& known_next = table.slots[slot].known_next;
  if (n >= known_next) {
    uint8_t bytes[kDataHeaderSize];
    if (common::read_far_at(handle, bytes, kDataHeaderSize, 0) != kDataHeaderSize) {
      fail_store(kErrShortTransfer);
    }
    DataHeader header;
    decode_header(bytes, header);
    known_next = std::max(known_next, header.next_record);
    if (n >= header.next_record) return Read::beyond_end;
  }

  const int64_t offset = record_offset(n, length);
  const long got = transfer_record([&] {
    return positioned(host::dos_read_at(handle, buffer, static_cast<unsigned long>(length),
                                        static_cast<long>(offset)));
  });
  if (got < length) {
    std::memset(buffer + got, 0, static_cast<size_t>(length - got));
    const long size = host::dos_file_length(handle);
    if (size > offset) fail_store(kErrShortTransfer);  // cut short inside the file
    return Read::beyond_end;
  }
  return is_deleted(buffer) ? Read::deleted : Read::ok;
}

// The record file's header as lock_data_header read it, for the journal of
// the header's write under the same lock.
struct LockedHeader {
  int handle = -1;
  uint8_t bytes[kDataHeaderSize];
};
LockedHeader locked_header;

int write_record_bytes(int slot, int32_t n, const uint8_t* buffer, const uint8_t* old,
                       long old_length = -1);

int fail_with(int code) {
  common::set_last_error(code);
  return -1;
}

int32_t& current_record(int file) {
  return proto::position_table.current_record[file];
}

// The record file whose header this process holds alone while a change is
// under way (ChangeLocks): a read by number inside the change takes no lock
// of its own (a shared lock over the header would replace the exclusive one).
int held_data_header = -1;

// The record file whose header a bulk loop's batch of reads holds shared
// (BulkHold), and the batch of adds under way: the reads and adds of that
// file inside the batch take no locks of their own.
int bulk_shared_header = -1;
BulkHold* bulk_adds = nullptr;
// The index file whose header a batch of steps holds shared (its slot).
int bulk_index_handle = -1;
int bulk_index_slot = -1;

void forget_held_handle(int handle) {
  if (held_data_header == handle) held_data_header = -1;
  if (bulk_shared_header == handle) bulk_shared_header = -1;
  if (bulk_index_handle == handle) bulk_index_handle = -1;
  forget_held_index_header(handle);
}

uint64_t now_micros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// The record file's header held shared for the length of a read by number,
// unless this process holds it alone already.  Every writer of a record's
// bytes (add, rewrite, delete, guarded update) holds the header alone while
// it writes, so the read returns an image one of them stored whole; readers
// do not exclude each other.  Given back by release(), or quietly when a
// fatal exit unwinds past it.
class RecordReadLock {
 public:
  explicit RecordReadLock(int slot) : handle_(table.slots[slot].handle) {
    if (handle_ == held_data_header || handle_ == bulk_shared_header) {
      handle_ = -1;
      return;
    }
    lock_range_shared(handle_, 0, kDataHeaderSize);
  }
  ~RecordReadLock() {
    if (handle_ >= 0) host::dos_unlock(handle_, 0, kDataHeaderSize);
  }
  RecordReadLock(const RecordReadLock&) = delete;
  RecordReadLock& operator=(const RecordReadLock&) = delete;
  void release() {
    if (handle_ < 0) return;
    const int handle = handle_;
    handle_ = -1;
    unlock_range_shared(handle, 0, kDataHeaderSize);
  }

 private:
  int handle_;
};

// An index header held shared by a read through the index, from its index
// operation to the end of its record read.
class IndexReadHold {
 public:
  explicit IndexReadHold(int slot) : slot_(slot) {
    // Inside a batch of steps the batch holds it.
    if (bulk_index_handle >= 0 && slot == bulk_index_slot) {
      slot_ = -1;
      return;
    }
    hold_index_header(slot, false);
  }
  ~IndexReadHold() {
    if (slot_ >= 0) release_index_header(slot_, true);
  }
  IndexReadHold(const IndexReadHold&) = delete;
  IndexReadHold& operator=(const IndexReadHold&) = delete;
  // leave_gap false while the caller holds the record file's header.
  void release(bool leave_gap) {
    const int slot = slot_;
    slot_ = -1;
    release_index_header(slot, false, leave_gap);
  }

 private:
  int slot_;
};

bool key_applies(int file, int key, const uint8_t* record) {
  const dict::KeyDefinition& k = dict::kFiles[file].keys[key - 1];
  return k.only_when_set == 0 || dict::field_integer(record, k.only_when_set) != 0;
}

// Runs an index operation with the key's saved key value as the working key
// value, storing it back afterwards.
template <typename Op>
auto with_saved_key(int file, int key, Op op) {
  std::memcpy(working_key_value.data(), proto::saved_key_value(file, key), dict::kKeyBufferSize);
  auto result = op(table.index_slots[file][key - 1]);
  std::memcpy(proto::saved_key_value(file, key), working_key_value.data(), dict::kKeyBufferSize);
  return result;
}

int insert_entry(int file, int key, const uint8_t* value, int32_t n) {
  return with_saved_key(file, key, [&](int slot) {
    return insert_key(slot, value, n, dict::kFiles[file].keys[key - 1].unique);
  });
}

int delete_entry(int file, int key, const uint8_t* value, int32_t n) {
  return with_saved_key(file, key, [&](int slot) { return delete_key(slot, value, n); });
}

// True when the index of `key` holds `value` already.  A look only: the
// file's bytes stay as they are, and so do the key's position and saved key
// value.
bool entry_exists(int file, int key, const uint8_t* value) {
  const proto::KeyPosition position = proto::key_position(file, key);
  std::array<uint8_t, dict::kKeyBufferSize> saved{};
  std::memcpy(saved.data(), proto::saved_key_value(file, key), dict::kKeyBufferSize);
  const int32_t found =
      with_saved_key(file, key, [&](int slot) { return search_key(slot, value); });
  proto::key_position(file, key) = position;
  std::memcpy(proto::saved_key_value(file, key), saved.data(), dict::kKeyBufferSize);
  return found > 0;
}

// The record n in displayed form, read raw; -1 with the read's error.
int read_displayed(int file, int32_t n, uint8_t* record) {
  const int rc = read_raw_record(table.record_slots[file], n, record);
  if (rc == 0) dict::convert_for_display(file, record);
  return rc;
}

// Where a key position stands before an index operation, so that the
// operation can be taken again from there.
struct Place {
  proto::KeyPosition position;
  std::array<uint8_t, dict::kKeyBufferSize> key_value;
  int32_t current;
};

Place save_place(int file, int key) {
  Place p{proto::key_position(file, key), {}, current_record(file)};
  std::memcpy(p.key_value.data(), proto::saved_key_value(file, key), dict::kKeyBufferSize);
  return p;
}

void restore_place(int file, int key, const Place& p) {
  proto::key_position(file, key) = p.position;
  std::memcpy(proto::saved_key_value(file, key), p.key_value.data(), dict::kKeyBufferSize);
  current_record(file) = p.current;
}

// True when a record (in stored form) builds the key value of the entry
// that named it: the key's fields are converted for display, as keys are
// always built, and the record must have an entry in that key at all.
bool builds_entry_key(int file, int key, const uint8_t* stored, const uint8_t* entry_key) {
  uint8_t record[kMaxRecordLength];
  std::memcpy(record, stored, static_cast<size_t>(dict::record_length(file)));
  dict::convert_fields_for_display(file, record, dict::key_fields(file, key));
  if (!key_applies(file, key, record)) return false;
  uint8_t value[dict::kKeyBufferSize] = {};
  dict::build_key(file, key, value, record);
  return std::memcmp(value, entry_key, static_cast<size_t>(dict::key_length(file, key))) == 0;
}

// How long an index operation and its record read are taken again while
// they disagree, before one attempt under the record file's header lock
// (set_read_repeat_bound); and the attempts taken at once, one after the
// other, before each further one waits a tick.
uint32_t repeat_milliseconds = kReadRepeatMilliseconds;
constexpr int kQuickRepeats = 3;

// The last disagreements that an attempt under the header lock answered for
// good: the entry (its key value, its leaf and the leaf's stamp) and the
// record it names, as that record read.  A read that meets one of them again
// with the leaf not written since and the record's bytes the same meets the
// disagreement that outlasted the repeats before, not a change under way:
// whoever changes the entry writes its leaf (the stamp moves on), whoever
// changes the record its bytes.  It answers at once, as the locked attempt
// would; anything else that disagrees is taken again as before.
struct Mismatch {
  int file = -1;
  int key = 0;
  int32_t record = 0;
  proto::KeyPosition position{};
  Read read = Read::ok;
  std::array<uint8_t, dict::kKeyBufferSize> entry_key{};
  std::array<uint8_t, kMaxRecordLength> bytes{};
};
constexpr int kMismatchesKept = 64;  // about 64 KB
std::array<Mismatch, kMismatchesKept> final_mismatches;
int next_mismatch = 0;

bool same_mismatch(const Mismatch& m, int file, int key, int32_t n, Read read,
                   const uint8_t* buffer) {
  const proto::KeyPosition& p = proto::key_position(file, key);
  return m.file == file && m.key == key && m.record == n && m.read == read &&
         m.position.node == p.node && m.position.entry == p.entry && m.position.stamp == p.stamp &&
         std::memcmp(m.entry_key.data(), proto::saved_key_value(file, key), dict::kKeyBufferSize) ==
             0 &&
         (read != Read::ok ||
          std::memcmp(m.bytes.data(), buffer, static_cast<size_t>(dict::record_length(file))) == 0);
}

bool known_mismatch(int file, int key, int32_t n, Read read, const uint8_t* buffer) {
  return std::any_of(final_mismatches.begin(), final_mismatches.end(), [&](const Mismatch& m) {
    return same_mismatch(m, file, key, n, read, buffer);
  });
}

void remember_mismatch(int file, int key, int32_t n, Read read, const uint8_t* buffer) {
  if (known_mismatch(file, key, n, read, buffer)) return;
  Mismatch& m = final_mismatches[static_cast<size_t>(next_mismatch)];
  next_mismatch = (next_mismatch + 1) % kMismatchesKept;
  m.file = file;
  m.key = key;
  m.record = n;
  m.position = proto::key_position(file, key);
  m.read = read;
  std::memcpy(m.entry_key.data(), proto::saved_key_value(file, key), dict::kKeyBufferSize);
  if (read == Read::ok)
    std::memcpy(m.bytes.data(), buffer, static_cast<size_t>(dict::record_length(file)));
}

void forget_mismatches(int file) {
  for (Mismatch& m : final_mismatches)
    if (m.file == file) m = Mismatch{};
}

// Runs an index operation that names a record (index_op answers its number;
// 0 or a negative number when it names none, which `none` turns into the
// answer) and reads that record; the current record number becomes the
// record's, or 0 when it cannot be read.
//
// A walk never pairs an entry with a record that no longer has the entry's
// key value.  Every change of a record's keys (add, rewrite, delete) holds
// the record file's header lock from its first index change to its record
// write; readers do not take it.  Instead the record read is checked to
// build the key value the operation left in the key's saved key value (the
// entry's), and a record that does not, or that reads as deleted or beyond
// the end (an add under way that has not yet written its header), sends the
// operation back to where it started: it waits for the header lock to come
// free (the change under way ends) and runs again.  The check also covers
// peers that change records in another order, or without that lock: the
// operation is repeated, after a tick from the fourth time on, for up to
// repeat_milliseconds.  Then it runs once with the header lock held from the
// index operation to the record read, which no change of this system can
// interleave with, and answers what it reads (an index that disagrees with
// its records for good is a damaged file, read as it always was); so does
// every read of CUSTOM, whose keys retype the file's fields as they are
// built.  A disagreement answered so is remembered, and met again unchanged
// it is answered at once (final_mismatches).
// A batch of steps gives its hold of the index header back (a record
// file's header lock, which comes before it, is to be taken); the rest of
// the batch's steps lock as single steps do.
void drop_bulk_steps() {
  if (bulk_index_handle < 0) return;
  bulk_index_handle = -1;
  release_index_header(bulk_index_slot, false, false);
}

template <typename IndexOp, typename None>
int read_through_index(int file, int key, uint8_t* buffer, IndexOp index_op, None none) {
  const int slot = table.record_slots[file];
  const int handle = table.slots[slot].handle;
  const int index = table.index_slots[file][key - 1];
  const Place start = save_place(file, key);
  uint32_t deadline = 0;
  for (int repeats = 0;; ++repeats) {
    const bool locked =
        file == dict::kCustom ||
        (repeats > 0 && static_cast<int32_t>(host::get_tick_count() - deadline) >= 0);
    if (locked) drop_bulk_steps();
    if (locked) lock_range(handle, 0, kDataHeaderSize);
    // (A batch of steps looked once, when it took the header.)
    const bool batch = bulk_index_handle >= 0 && index == bulk_index_slot;
    IndexReadHold hold(index);
    if (!batch && journal_left_open(file)) {
      // A writer died in the middle of a change: the index and the record
      // may be half changed (an index left busy among them).  Put back
      // first, then read.
      hold.release(false);
      put_right_for_reader(file, locked);
      if (locked) unlock_range(handle, 0, kDataHeaderSize);
      restore_place(file, key, start);
      if (repeats == 0) deadline = host::get_tick_count() + repeat_milliseconds;
      continue;
    }
    const int32_t n = with_saved_key(file, key, index_op);
    int rc;
    bool stale = false;
    if (n <= 0) {
      hold.release(!locked);
      rc = none(n);
    } else {
      common::set_last_error(0);
      const Read read = read_record_bytes(slot, n, buffer);
      hold.release(!locked);
      const bool mismatch =
          file != dict::kCustom &&
          (read != Read::ok ||
           !builds_entry_key(file, key, buffer, proto::saved_key_value(file, key)));
      if (mismatch && locked) remember_mismatch(file, key, n, read, buffer);
      stale = mismatch && !locked && !known_mismatch(file, key, n, read, buffer);
      rc = read == Read::ok        ? 0
           : read == Read::deleted ? fail_with(kErrNotFound)
                                   : fail_with(kErrEndOfFile);
      current_record(file) = rc == 0 ? n : 0;
    }
    if (locked) unlock_range(handle, 0, kDataHeaderSize);
    if (!stale) return rc;
    restore_place(file, key, start);
    if (repeats == 0) deadline = host::get_tick_count() + repeat_milliseconds;
    drop_bulk_steps();
    lock_range(handle, 0, kDataHeaderSize);
    put_right_locked(file);
    unlock_range(handle, 0, kDataHeaderSize);
    if (repeats >= kQuickRepeats) wait_ticks(1);
  }
}

}  // namespace

// ---- The open-file table ----

int slot_handle(int slot) {
  return table.ready && valid_slot(slot) ? table.slots[slot].handle : -1;
}

int slot_file(int slot) {
  return table.ready && valid_slot(slot) ? table.slots[slot].file : -1;
}

int slot_key_ordinal(int slot) {
  return table.ready && valid_slot(slot) ? table.slots[slot].key_ordinal : -1;
}

int record_slot(int file) {
  return table.ready && dict::valid_file(file) ? table.record_slots[file] : kNoSlot;
}

int index_slot(int file, int key) {
  return table.ready && dict::valid_file(file) && key >= 1 && key <= dict::kMaxKeys
             ? table.index_slots[file][key - 1]
             : kNoSlot;
}

const char* data_directory() {
  static char directory[kMaxDataDirectory];  // the field's width
  common::get_context_field(common::kContextDataDirectory, directory);
  directory[kMaxDataDirectory - 1] = '\0';
  return directory;
}

int open_record_file(int file, int key) {
  ensure_table();
  if (!dict::valid_file(file) || key < -1 || key > dict::key_count(file))
    return fail_with(kErrNotFound);
  const bool fresh = table.record_slots[file] == kNoSlot;
  open_record_slot(file);
  if (fresh && journal_left_open(file)) {
    // A journal beside the file: a writer may have died in the middle of a
    // change, which is put right before the file is used.
    const int handle = table.slots[table.record_slots[file]].handle;
    lock_range(handle, 0, kDataHeaderSize);
    put_right_locked(file);
    unlock_range(handle, 0, kDataHeaderSize);
  }
  if (key == -1) {
    for (int k = 1; k <= dict::key_count(file); ++k) open_index_slot(file, k);
  } else if (key > 0) {
    open_index_slot(file, key);
  }
  return 0;
}

int recover_record_file(int file) {
  if (!dict::valid_file(file)) return -1;
  ensure_table();
  if (!journal_exists(file) || !journal_looks_open(file)) return 0;
  // Only where the store could write at all (a check may look at files it
  // may only read).
  char path[kPathSize];
  build_path(path, dict::file_name(file), ".DAT");
  const int probe = common::open_shared(path, common::kAccessReadWrite, 0);
  if (probe < 0) return -1;
  host::dos_close(probe);
  open_record_file(file, -1);
  // A writer at work holds the lock; one that keeps it beyond a client's
  // wait makes the file busy for the caller, which finds so itself.
  const int handle = table.slots[table.record_slots[file]].handle;
  if (try_lock_range(handle, 0, kDataHeaderSize) != 0) return -1;
  put_right_locked(file);
  unlock_range(handle, 0, kDataHeaderSize);
  return 0;
}

int open_index_file(int file, int key) {
  if (open_record_file(file, 0) < 0 || key < 1 || key > dict::key_count(file)) {
    return fail_with(kErrNotFound);
  }
  return open_index_slot(file, key);
}

void set_read_repeat_bound(uint32_t milliseconds) {
  repeat_milliseconds = milliseconds;
}

int close_record_file(int file) {
  if (!table.ready || !dict::valid_file(file)) return 0;
  forget_mismatches(file);
  journal_close(file, journal_targets(file));
  if (forget_open_file(record_file_code(file)) == 1 || table.record_slots[file] != kNoSlot) {
    close_slot(table.record_slots[file]);
  }
  for (int k = 1; k <= dict::kMaxKeys; ++k) {
    if (forget_open_file(index_file_code(file, k)) == 1 ||
        table.index_slots[file][k - 1] != kNoSlot) {
      close_slot(table.index_slots[file][k - 1]);
    }
  }
  return 0;
}

void close_listed_file(int code) {
  const int file = (code & 0xFF) - 1;
  const int key = code >> 8;
  if (!table.ready || !dict::valid_file(file) || key > dict::kMaxKeys) return;
  close_slot(key == 0 ? table.record_slots[file] : table.index_slots[file][key - 1]);
}

int listed_file_handle(int code) {
  const int file = (code & 0xFF) - 1;
  const int key = code >> 8;
  if (!table.ready || !dict::valid_file(file) || key > dict::kMaxKeys) return -1;
  return slot_handle(key == 0 ? table.record_slots[file] : table.index_slots[file][key - 1]);
}

// ---- Records ----

int read_raw_record(int slot, int32_t n, uint8_t* buffer) {
  switch (read_record_bytes(slot, n, buffer)) {
    case Read::ok:
      return 0;
    case Read::deleted:
      return fail_with(kErrNotFound);
    case Read::beyond_end:
      break;
  }
  return fail_with(kErrEndOfFile);
}

int write_raw_record(int slot, int32_t n, const uint8_t* buffer) {
  return write_record_bytes(slot, n, buffer, nullptr);
}

namespace {

// write_raw_record for a caller that has just read the record's bytes as
// they stand (`old`, for the journal, which then reads nothing), or knows
// the record is the first beyond the end of a file `old_length` long.
int write_record_bytes(int slot, int32_t n, const uint8_t* buffer, const uint8_t* old,
                       long old_length) {
  const int length = record_length_of_slot(slot);
  const int handle = table.slots[slot].handle;
  if (n <= 0) fail_store(kErrShortTransfer);
  if (old_length >= 0) {
    journal_save_length(table.slots[slot].file, 0, old_length);
  } else {
    journal_save(table.slots[slot].file, 0, handle, record_offset(n, length), length, old);
  }
  const long put = transfer_record([&] {
    return positioned(host::dos_write_at(handle, buffer, static_cast<unsigned long>(length),
                                         static_cast<long>(record_offset(n, length))));
  });
  if (put < length) fail_store(kErrShortTransfer);
  return 0;
}

}  // namespace

int read_record(int file, int32_t n, uint8_t* buffer) {
  if (open_record_file(file, 0) < 0) return -1;
  const int slot = table.record_slots[file];
  const auto read_whole = [&] {
    for (;;) {
      RecordReadLock lock(slot);
      // (A bulk hold looked once, when it took the header.)
      if (table.slots[slot].handle != bulk_shared_header && journal_left_open(file)) {
        // A writer died in the middle of a change (none of this program's
        // own: this one's open change is never "left open"): put it back,
        // then read.
        lock.release();
        put_right_for_reader(file, table.slots[slot].handle == held_data_header);
        continue;
      }
      const int result = read_raw_record(slot, n, buffer);
      lock.release();
      return result;
    }
  };
  int rc = read_whole();
  if (rc != 0 && common::last_error() == kErrEndOfFile && n > 0) {
    // An add of another workstation writes its record and index entries
    // before its header, holding the header lock throughout: a number just
    // found through an index may not be counted yet.  Wait for that add to
    // end and look again, so that a walk never ends at a record in the
    // making.  (No caller holds the header lock of this file here.)
    // Under a bulk hold of the header nothing can be under way: the end
    // read is final.
    const int handle = table.slots[slot].handle;
    if (handle != held_data_header && handle != bulk_shared_header) {
      lock_range(handle, 0, kDataHeaderSize);
      unlock_range(handle, 0, kDataHeaderSize);
      rc = read_whole();
    }
  }
  current_record(file) = rc == 0 ? n : 0;
  return rc;
}

int lock_data_header(int slot, DataHeader& header) {
  const int length = record_length_of_slot(slot);
  const int handle = table.slots[slot].handle;
  lock_range(handle, 0, kDataHeaderSize);
  uint8_t bytes[kDataHeaderSize];
  host::dos_set_last_error(0);
  const long got = common::read_far_at(handle, bytes, kDataHeaderSize, 0);
  if (got != kDataHeaderSize) {
    const int err = host::dos_last_error();
    unlock_range(handle, 0, kDataHeaderSize);
    if (got < 0) fail_store(kErrPositionFailed);
    if (err != 0) {
      common::set_last_error(err);
      report_store_error();
    }
    fail_store(kErrShortTransfer);
  }
  decode_header(bytes, header);
  if (header.record_length != length || header.next_record < 1 || header.first_free < 0) {
    unlock_range(handle, 0, kDataHeaderSize);
    fail_store(kErrShortTransfer);
  }
  std::memcpy(locked_header.bytes, bytes, sizeof bytes);
  locked_header.handle = handle;
  return 0;
}

int write_data_header(int slot, const DataHeader& header) {
  record_length_of_slot(slot);
  const int handle = table.slots[slot].handle;
  uint8_t bytes[kDataHeaderSize];
  encode_header(header, bytes);
  const int file = table.slots[slot].file;
  // The header as read when its lock was taken (nothing but this program
  // has written it since), else read again.
  journal_save(file, 0, handle, 0, kDataHeaderSize,
               locked_header.handle == handle ? locked_header.bytes : nullptr);
  locked_header.handle = -1;
  if (positioned(host::dos_write_at(handle, bytes, kDataHeaderSize, 0)) != kDataHeaderSize) {
    unlock_range(handle, 0, kDataHeaderSize);
    fail_store(kErrShortTransfer);
  }
  journal_commit(file);
  unlock_range(handle, 0, kDataHeaderSize);
  return 0;
}

int32_t allocate_record(int slot, const uint8_t* buffer) {
  DataHeader& h = data_header;
  const int handle = slot_handle(slot);
  if (h.first_free != 0) {
    // The head must name a deleted record of the file whose link stays
    // within the file; anything else would overwrite a live record.
    uint8_t free_bytes[kMaxRecordLength];
    const int32_t n = h.first_free;
    bool sound =
        n > 0 && n < h.next_record && read_record_bytes(slot, n, free_bytes) == Read::deleted;
    const int32_t link = sound ? get_i32(free_bytes + 4) : 0;
    sound = sound && link >= 0 && link < h.next_record && link != n;
    if (!sound) {
      unlock_range(handle, 0, kDataHeaderSize);
      fail_store(kErrShortTransfer);
    }
    h.first_free = link;
    write_record_bytes(slot, n, buffer, free_bytes);
    return n;
  }
  const int32_t n = h.next_record;
  // A new record goes right behind the records of the file.  A next-record
  // number whose place lies beyond the end of the file is a damaged header:
  // writing there would leave a hole of records that were never written.
  // A batch of adds asks the length once and follows its own appends.
  BulkHold* bulk = bulk_adds != nullptr && bulk_adds->handle_ == handle ? bulk_adds : nullptr;
  if (bulk != nullptr && bulk->end_ < 0) bulk->end_ = host::dos_file_length(handle);
  const int64_t size = bulk != nullptr ? bulk->end_ : host::dos_file_length(handle);
  const int length = record_length_of_slot(slot);
  if (n < 1 || n == INT32_MAX || size < 0 || record_offset(n, length) > size) {
    unlock_range(handle, 0, kDataHeaderSize);
    fail_store(kErrShortTransfer);
  }
  h.next_record = n + 1;
  h.first_free = 0;
  // Behind the last record: the journal needs only the length to cut back
  // to (when nothing lies beyond the records).
  write_record_bytes(slot, n, buffer, nullptr, record_offset(n, length) == size ? size : -1);
  if (bulk != nullptr) {
    // The header on disk is written when the batch ends: until then the
    // batch's own count bounds the records it reads.
    bulk->end_ = std::max(size, record_offset(n, length) + length);
    table.slots[slot].known_next = std::max(table.slots[slot].known_next, n + 1);
  }
  return n;
}

int free_record(int slot, int32_t n) {
  DataHeader& h = data_header;
  const int length = record_length_of_slot(slot);
  if (n < 1 || n >= h.next_record) return fail_with(kErrEndOfFile);
  uint8_t record[kMaxRecordLength] = {};
  // A record already on the free stack is not pushed twice (that would make
  // the stack loop).
  const Read read = read_record_bytes(slot, n, record);
  if (read == Read::deleted) return fail_with(kErrNotFound);
  uint8_t old[kMaxRecordLength];
  std::memcpy(old, record, static_cast<size_t>(length));
  std::memset(record, 0, static_cast<size_t>(length));
  put_i32(record, -1);
  put_i32(record + 4, h.first_free);
  write_record_bytes(slot, n, record, read == Read::ok ? old : nullptr);
  h.first_free = n;
  return 0;
}

// ---- Key maintenance ----

int insert_record_keys(int file, const uint8_t* record, int32_t n) {
  uint8_t value[dict::kKeyBufferSize];
  for (int k = 1; k <= dict::key_count(file); ++k) {
    if (!key_applies(file, k, record)) continue;
    std::memset(value, 0, sizeof value);
    dict::build_key(file, k, value, record);
    if (insert_entry(file, k, value, n) < 0) {
      // Take back the entries of the keys before this one.
      for (int j = 1; j < k; ++j) {
        if (!key_applies(file, j, record)) continue;
        std::memset(value, 0, sizeof value);
        dict::build_key(file, j, value, record);
        delete_entry(file, j, value, n);
      }
      return fail_with(kErrDuplicate);
    }
  }
  return 0;
}

int remove_record_keys(int file, int32_t n) {
  uint8_t record[kMaxRecordLength];
  if (read_displayed(file, n, record) < 0) return -1;
  uint8_t value[dict::kKeyBufferSize];
  for (int k = 1; k <= dict::key_count(file); ++k) {
    if (!key_applies(file, k, record)) continue;
    std::memset(value, 0, sizeof value);
    dict::build_key(file, k, value, record);
    delete_entry(file, k, value, n);
  }
  return 0;
}

int update_record_keys(int file, int32_t n, const uint8_t* record) {
  uint8_t old_record[kMaxRecordLength];
  if (read_displayed(file, n, old_record) < 0) return -1;
  const int keys = dict::key_count(file);
  std::array<std::array<uint8_t, dict::kKeyBufferSize>, dict::kMaxKeys> old_values{};
  std::array<std::array<uint8_t, dict::kKeyBufferSize>, dict::kMaxKeys> new_values{};
  for (int k = 1; k <= keys; ++k) {
    dict::build_key(file, k, old_values[k - 1].data(), old_record);
    dict::build_key(file, k, new_values[k - 1].data(), record);
  }
  const auto changes = [&](int k) {
    return key_applies(file, k, old_record) != key_applies(file, k, record) ||
           std::memcmp(old_values[k - 1].data(), new_values[k - 1].data(),
                       static_cast<size_t>(dict::key_length(file, k))) != 0;
  };
  // A new value of a unique key that another record holds refuses the
  // rewrite before any index is touched, so that a refused rewrite leaves
  // every byte of every file as it was (no node rewritten, no stamp moved,
  // nothing to lose in a crash).  The caller holds the record file's header
  // lock, which every change of keys takes, so the answer stays true until
  // the rewrite ends.
  for (int k = 1; k <= keys; ++k) {
    if (!dict::kFiles[file].keys[k - 1].unique || !key_applies(file, k, record) || !changes(k))
      continue;
    if (entry_exists(file, k, new_values[k - 1].data())) return fail_with(kErrDuplicate);
  }
  for (int k = 1; k <= keys; ++k) {
    if (!changes(k)) continue;
    const bool had = key_applies(file, k, old_record);
    const bool has = key_applies(file, k, record);
    if (had) delete_entry(file, k, old_values[k - 1].data(), n);
    if (has && insert_entry(file, k, new_values[k - 1].data(), n) < 0) {
      // Only a peer that changes keys without the header lock gets here:
      // the unique key 1 is handled first, so nothing else has changed yet.
      if (had) insert_entry(file, k, old_values[k - 1].data(), n);
      return fail_with(kErrDuplicate);
    }
  }
  return 0;
}

// ---- The locks of a change ----

ChangeLocks::ChangeLocks(int file) : file_(file), slot_(table.record_slots[file]) {}

ChangeLocks::~ChangeLocks() {
  // Quietly: the files may be closed already when a fatal exit unwinds.
  const int handle = slot_handle(slot_);
  if (indexes_) drop_held_index_headers();
  if (header_ && handle >= 0) host::dos_unlock(handle, 0, kDataHeaderSize);
  if (header_) held_data_header = -1;
  if (record_ > 0 && handle >= 0) {
    host::dos_unlock(handle,
                     static_cast<unsigned long>(record_offset(record_, dict::record_length(file_))),
                     static_cast<unsigned long>(dict::record_length(file_)));
  }
}

void ChangeLocks::take_record(int32_t n) {
  if (n <= 0 || record_ > 0 || header_ || indexes_) return;
  const int handle = slot_handle(slot_);
  lock_range(handle, record_offset(n, dict::record_length(file_)), dict::record_length(file_));
  record_ = n;
}

void ChangeLocks::take_header() {
  lock_data_header(slot_, data_header);
  header_ = true;
  held_data_header = slot_handle(slot_);
}

void ChangeLocks::take_indexes() {
  // The change's writes begin once the index headers are held.  What a
  // writer killed in the middle of a change left is put right first (under
  // the header lock, taking each index header for its own writes), so that
  // an index it left busy is no longer busy when it is checked here.
  // The header read under the lock may be the dead writer's: read again
  // once its change is put back (the lock is this program's already).
  if (header_ && journal_begin(file_, journal_targets(file_))) lock_data_header(slot_, data_header);
  indexes_ = true;  // those taken before a failure are given back too
  for (int k = 1; k <= dict::key_count(file_); ++k)
    hold_index_header(table.index_slots[file_][k - 1], true);
}

void ChangeLocks::write_header() {
  header_ = false;
  held_data_header = -1;
  write_data_header(slot_, data_header);
}

void ChangeLocks::release() {
  journal_commit(file_);  // the change is whole: what it wrote stays
  const int handle = slot_handle(slot_);
  if (indexes_) {
    indexes_ = false;
    for (int k = dict::key_count(file_); k >= 1; --k)
      release_index_header(table.index_slots[file_][k - 1]);
  }
  if (header_) {
    header_ = false;
    held_data_header = -1;
    unlock_range(handle, 0, kDataHeaderSize);
  }
  if (record_ > 0) {
    const int32_t n = record_;
    record_ = 0;
    unlock_range(handle, record_offset(n, dict::record_length(file_)), dict::record_length(file_));
  }
}

// ---- Bulk holds ----

BulkHold::BulkHold(int file, Kind kind, int key) : file_(file), kind_(kind), key_(key) {}

BulkHold::~BulkHold() {
  if (held_) abandon();
}

void BulkHold::take() {
  if (held_ || !dict::valid_file(file_) || file_ == dict::kControl) return;
  if (released_at_ != 0) {
    const uint64_t gap = held_for_ / kBulkGapShare;
    const uint64_t since = now_micros() - released_at_;
    if (since < gap) std::this_thread::sleep_for(std::chrono::microseconds(gap - since));
  }
  if (kind_ == Kind::steps) {
    // CUSTOM's reads take the record file's header first: not batched.
    if (file_ == dict::kCustom || key_ < 1 || key_ > dict::key_count(file_) ||
        open_record_file(file_, key_) < 0) {
      return;
    }
    const int slot = table.index_slots[file_][key_ - 1];
    handle_ = table.slots[slot].handle;
    for (;;) {
      hold_index_header(slot, false);  // it stands back for writers itself
      if (!journal_left_open(file_)) break;
      release_index_header(slot, false, false);
      put_right_for_reader(file_, false);
    }
    bulk_index_handle = handle_;
    bulk_index_slot = slot;
  } else if (kind_ == Kind::reads) {
    if (open_record_file(file_, 0) < 0) return;
    handle_ = table.slots[table.record_slots[file_]].handle;
    if (handle_ == held_data_header) return;
    for (;;) {
      lock_range_shared(handle_, 0, kDataHeaderSize);  // it stands back for writers itself
      // No writer can die in a change while the header is held: a look now
      // serves the whole batch.
      if (!journal_left_open(file_)) break;
      unlock_range_shared(handle_, 0, kDataHeaderSize);
      put_right_for_reader(file_, false);
    }
    bulk_shared_header = handle_;
  } else {
    if (bulk_adds != nullptr || open_record_file(file_, -1) < 0) return;
    handle_ = table.slots[table.record_slots[file_]].handle;
    // Writers take no notice of each other's intent; a batch does, so that
    // another writer waiting for the file goes between two batches.
    stand_back_for_writers(handle_, 0);
    change_.emplace(file_);
    change_->take_header();
    change_->take_indexes();
    header_ = data_header;
    end_ = -1;
    bulk_adds = this;
  }
  held_ = true;
  records_ = 0;
  taken_at_ = now_micros();
}

void BulkHold::release() {
  if (!held_) return;
  held_ = false;
  released_at_ = now_micros();
  held_for_ = released_at_ - taken_at_;
  if (kind_ == Kind::steps) {
    // Nothing, when a step gave it back or the file was closed meanwhile.
    if (bulk_index_handle == handle_) drop_bulk_steps();
    return;
  }
  // The file closed meanwhile (its locks went with its handle): nothing is
  // held any more.
  const bool open = slot_handle(record_slot(file_)) == handle_;
  if (kind_ == Kind::reads) {
    const bool mine = bulk_shared_header == handle_;
    bulk_shared_header = -1;
    if (open && mine) unlock_range_shared(handle_, 0, kDataHeaderSize);
    return;
  }
  bulk_adds = nullptr;
  if (open && held_data_header == handle_) {
    data_header = header_;
    change_->write_header();
    change_->release();
  }
  change_.reset();
}

void BulkHold::abandon() {
  if (!held_) return;
  held_ = false;
  if (kind_ == Kind::steps) {
    if (bulk_index_handle == handle_) release_index_header(bulk_index_slot, true);
    bulk_index_handle = -1;
    return;
  }
  if (kind_ == Kind::reads) {
    if (bulk_shared_header == handle_ && slot_handle(record_slot(file_)) == handle_)
      host::dos_unlock(handle_, 0, kDataHeaderSize);
    bulk_shared_header = -1;
    return;
  }
  bulk_adds = nullptr;
  change_.reset();  // quietly, the journal operation left open
  // The batch's records go when it is rolled back: the header is read again.
  if (slot_handle(record_slot(file_)) == handle_) table.slots[record_slot(file_)].known_next = 0;
}

bool BulkHold::due() {
  ++records_;
  return records_ >= kBulkRecords || now_micros() - taken_at_ >= static_cast<uint64_t>(kBulkMicros);
}

// ---- Record operations ----

int step_by_key(int step, int file, int key, uint8_t* buffer) {
  if (step < kStepFirst || step > kStepPrevious || key < 1) return fail_with(kErrNotFound);
  if (open_record_file(file, key) < 0) return -1;
  return read_through_index(
      file, key, buffer,
      [&](int index) {
        switch (step) {
          case kStepFirst:
            return first_key(index);
          case kStepLast:
            return last_key(index);
          case kStepNext:
            return next_key(index);
          default:
            return previous_key(index);
        }
      },
      [&](int32_t) {
        return fail_with(step == kStepFirst || step == kStepNext ? kErrEndOfFile : kErrBeginning);
      });
}

int find_record(int file, int key, const uint8_t* key_value, uint8_t* buffer) {
  if (key < 1) return fail_with(kErrNotFound);
  if (open_record_file(file, key) < 0) return -1;
  return read_through_index(
      file, key, buffer, [&](int index) { return search_key(index, key_value); },
      [&](int32_t n) {
        current_record(file) = -n;
        return fail_with(kErrNotFound);
      });
}

int position_on_key(int file, int key, const uint8_t* key_value) {
  if (key < 1) return fail_with(kErrNotFound);
  if (open_record_file(file, key) < 0) return -1;
  // As a find does: under the index header, a change that a writer which
  // died left open is put back before the search.
  int32_t n = 0;
  for (;;) {
    IndexReadHold hold(table.index_slots[file][key - 1]);
    if (journal_left_open(file)) {
      hold.release(false);
      put_right_for_reader(file, false);
      continue;
    }
    n = with_saved_key(file, key, [&](int slot) { return search_key(slot, key_value); });
    hold.release(true);
    break;
  }
  current_record(file) = n > 0 ? n : -n;
  return n > 0 ? 0 : fail_with(kErrNotFound);
}

int read_current_record(int file, uint8_t* buffer) {
  if (open_record_file(file, 0) < 0) return -1;
  if (current_record(file) <= 0) return fail_with(kErrNoCurrent);
  return read_record(file, current_record(file), buffer);
}

int read_next_record(int file, uint8_t* buffer) {
  if (open_record_file(file, 0) < 0) return -1;
  int32_t n = current_record(file) > 0 ? current_record(file) : 0;
  for (;;) {
    ++n;
    if (read_record(file, n, buffer) == 0) return 0;
    if (common::last_error() != kErrNotFound) return -1;
  }
}

namespace {

// With every lock of the add held and data_header read: stores the record
// and its index entries (the record freed again on a duplicate key 1).
int add_locked_record(int file, int slot, uint8_t* buffer) {
  const int32_t n = allocate_record(slot, buffer);
  current_record(file) = n;
  dict::convert_for_display(file, buffer);
  if (insert_record_keys(file, buffer, n) < 0) {
    free_record(slot, n);
    current_record(file) = 0;
    return fail_with(kErrDuplicate);
  }
  return 0;
}

}  // namespace

int add_record(int file, uint8_t* buffer) {
  if (open_record_file(file, -1) < 0) return -1;
  const int slot = table.record_slots[file];
  if (bulk_adds != nullptr && bulk_adds->file_ == file &&
      bulk_adds->handle_ == table.slots[slot].handle && held_data_header == bulk_adds->handle_) {
    // Inside a batch of adds: its locks and its journal operation serve.
    data_header = bulk_adds->header_;
    const int rc = add_locked_record(file, slot, buffer);
    bulk_adds->header_ = data_header;
    return rc;
  }
  ChangeLocks locks(file);
  locks.take_header();
  if (file == dict::kControl) {
    // A second CONTROL record would overlay the counters beyond record 1.
    const bool first = data_header.first_free == 1 ||
                       (data_header.first_free == 0 && data_header.next_record == 1);
    if (!first) {
      locks.release();
      dict::convert_for_display(file, buffer);
      return fail_with(kErrDuplicate);
    }
  }
  locks.take_indexes();
  const int rc = add_locked_record(file, slot, buffer);
  // The header goes out before the indexes come free: a reader that finds
  // the new entry finds the record inside the file.
  locks.write_header();
  locks.release();
  return rc;
}

int update_current_record(int file, uint8_t* buffer) {
  if (open_record_file(file, -1) < 0) return -1;
  const int32_t n = current_record(file);
  if (n <= 0) return fail_with(kErrNoCurrent);
  // Every lock first, the record's range among them as a guarded update
  // takes it: a rewrite never lands between a guarded update's comparison
  // and its write, and nothing is written unless the whole rewrite can be.
  ChangeLocks locks(file);
  locks.take_record(n);
  locks.take_header();
  locks.take_indexes();
  const int rc = update_locked_record(file, buffer);
  locks.release();
  return rc;
}

int update_locked_record(int file, uint8_t* buffer) {
  if (open_record_file(file, -1) < 0) return -1;
  const int32_t n = current_record(file);
  if (n <= 0) return fail_with(kErrNoCurrent);
  // The caller's locks cover the index changes and the record write, as in
  // an add or a delete: a step by key in between would pair the record's new
  // entry with its old image, or its old entry with the new one.
  const int slot = table.record_slots[file];
  dict::convert_for_display(file, buffer);
  int rc = update_record_keys(file, n, buffer);
  if (rc == 0) {
    dict::convert_for_storage(file, buffer);
    write_raw_record(slot, n, buffer);
    dict::convert_for_display(file, buffer);
  }
  return rc;
}

int delete_current_record(int file) {
  if (open_record_file(file, -1) < 0) return -1;
  const int32_t n = current_record(file);
  if (n <= 0) return fail_with(kErrNoCurrent);
  const int slot = table.record_slots[file];
  // The record's own range first, as a guarded update holds it from its
  // comparison to its write: a record freed in between could be taken by an
  // add and then overwritten by the update.  Then every other lock, before
  // the first byte is written.
  ChangeLocks locks(file);
  locks.take_record(n);
  locks.take_header();
  locks.take_indexes();
  int rc = remove_record_keys(file, n);
  if (rc == 0) rc = free_record(slot, n);
  locks.write_header();
  locks.release();
  current_record(file) = 0;
  return rc;
}

int create_record_file(int file) {
  if (!dict::valid_file(file)) return fail_with(kErrNotFound);
  ensure_table();
  close_record_file(file);
  journal_discard(file);  // its old bytes belong to the files made anew here
  char name[kNameLimit + 1];
  std::snprintf(name, sizeof name, "%.8s", dict::file_name(file));
  common::to_lower_string(name);

  char path[kPathSize];
  build_path(path, name, ".dat");
  char dos_path[kPathSize];
  std::memcpy(dos_path, path, sizeof path);
  common::ansi_to_oem(dos_path, 0);
  if (host::dos_unlink(dos_path) < 0 && host::dos_last_error() != host::DOSERR_FILE_NOT_FOUND) {
    common::take_host_error();
    return -1;
  }
  const int handle = open_outside_file(path, host::DOS_O_CREAT | host::DOS_O_RDWR, 0);
  if (handle < 0) return -1;
  const DataHeader header{0, 1, static_cast<uint16_t>(dict::record_length(file))};
  uint8_t bytes[kDataHeaderSize];
  encode_header(header, bytes);
  const bool written = common::write_from_far(handle, bytes, kDataHeaderSize) == kDataHeaderSize;
  if (!written) common::take_host_error();
  if (close_outside_file(handle) < 0 || !written) {
    if (written) common::take_host_error();
    if (common::last_error() == 0) common::set_last_error(kErrShortTransfer);
    return -1;
  }

  // The file starts again: no current record, no key positions.
  current_record(file) = 0;
  for (int k = 1; k <= dict::kMaxKeys; ++k) {
    proto::key_position(file, k) = proto::KeyPosition{};
    std::memset(proto::saved_key_value(file, k), 0, dict::kKeyBufferSize);
  }

  for (int k = 1; k <= dict::key_count(file); ++k) {
    char index_name[kNameLimit + 24];
    std::snprintf(index_name, sizeof index_name, "%s.x%02d", name, k);
    if (create_index_file(index_name, dict::key_length(file, k)) < 0) return -1;
  }
  return 0;
}

}  // namespace store

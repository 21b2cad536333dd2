// Record files and the open-file table.
//
// Every file of the data dictionary has one record file, NAME.DAT in the data
// directory (context field 8): fixed-length records behind a 10-byte header,
// deleted records threaded into a free stack.  Every store file is reached
// through a slot of the open-file table (58 slots); per file the table knows
// the slot of the record file and of each index file, and per index slot the
// file number and key it serves.  Files are opened on demand by
// open_record_file and closed again by the open-file list (store/files.h)
// when too many are open.
//
// The record operations are those of the request dispatcher: each returns 0,
// or -1 with a store error code (store/errors.h) in the error variable.  The
// current record number of each file and the key positions live in the
// position table (proto/position.h), which travels in the request block.
// Records arrive and leave in stored form, except where a function says so.
//
// Usage:
//   if (store::open_record_file(file, 0) < 0) ...      // record file only
//   uint8_t record[store::kMaxRecordLength];
//   if (store::read_record(file, 1, record) == 0) ...   // record 1 is now current
//   for (int rc = store::read_next_record(file, record); rc == 0;
//        rc = store::read_next_record(file, record)) { ... }
//
// Index code reaches its file through the slot: slot_handle(slot),
// slot_file(slot) and slot_key_ordinal(slot) (key number minus 1).
#pragma once

#include <cstdint>
#include <optional>

namespace store {

constexpr int kSlotCount = 58;
constexpr int kNoSlot = -1;
constexpr int kDataHeaderSize = 10;    // bytes 0 to 9 of a record file, the locked header
constexpr int kMaxRecordLength = 989;  // the longest record of the dictionary (SCREEN)
constexpr int kMaxDataDirectory = 68;  // characters of the data directory used in a path

// The record file header, decoded.
struct DataHeader {
  int32_t first_free;      // most recently deleted record, 0 when none
  int32_t next_record;     // one more than the highest record number ever allocated
  uint16_t record_length;  // L
};

// The process-wide header buffer that lock_data_header fills.
extern DataHeader data_header;

// Byte offset of record n (n >= 1) of length L.
constexpr int64_t record_offset(int32_t n, int record_length) {
  return kDataHeaderSize + static_cast<int64_t>(record_length) * (static_cast<int64_t>(n) - 1);
}

// ---- The open-file table ----

// The handle in a slot, or -1 when the slot is free or out of range.
int slot_handle(int slot);
// The file number a slot serves (record or index file), or -1.
int slot_file(int slot);
// For an index slot the key ordinal (key number minus 1), else -1.
int slot_key_ordinal(int slot);
// The slot of file's record file, or kNoSlot when it is not open.
int record_slot(int file);
// The slot of the index file of key (1-3), or kNoSlot when it is not open.
int index_slot(int file, int key);

// The data directory (context field 8, ending in a backslash), cut to
// kMaxDataDirectory - 1 characters; a static buffer refreshed on each call.
const char* data_directory();

// Makes sure the record file is open; key -1 also opens every index file of
// the file, key k > 0 only the index file of key k.  0 on success; an open
// failure is fatal.  A record file whose header is short, or whose record
// length differs from the dictionary's, ends the program with -107.
int open_record_file(int file, int key);
// Puts right what a writer killed in the middle of a change of the file left
// (store/journal.h), as the first open of the file does; for programs that
// read the files by other means (the check, the rebuild).  0, or -1 when the
// files cannot be written (then nothing is changed).
int recover_record_file(int file);
// Closes the record file and every index file of the file that is open.
int close_record_file(int file);
// Opens the index file of key (1-3) through the table and returns its slot
// (an open failure is fatal); closing is close_record_file's or the list's.
int open_index_file(int file, int key);

// Closes the file listed under an open-file code and frees its slot, without
// touching the open-file list (used by the list when it makes room).
void close_listed_file(int code);
// The handle of the file listed under an open-file code, or -1.
int listed_file_handle(int code);

// ---- Records ----

// Reads record n; on success it becomes the file's current record, on
// failure the current record number becomes 0 (-101 deleted, -103 beyond the
// end of the file; structural failures are fatal).
int read_record(int file, int32_t n, uint8_t* buffer);
// The same raw read and write on a slot of a record file, without touching
// the current record number.
int read_raw_record(int slot, int32_t n, uint8_t* buffer);
int write_raw_record(int slot, int32_t n, const uint8_t* buffer);

// A find or step whose entry and record disagree is taken again for up to
// this long (a peer's change under way ends meanwhile) before one attempt
// under the record file's header lock answers for good; a disagreement so
// answered is answered at once when it is met again unchanged.  A program
// that shares its files with no other (the fuzz targets) may set the bound
// lower at start-up.
constexpr uint32_t kReadRepeatMilliseconds = 250;
void set_read_repeat_bound(uint32_t milliseconds);

// Locks bytes 0 to 9 and reads the header into `header`; 0 (failures are fatal).
int lock_data_header(int slot, DataHeader& header);
// Writes the header and releases the lock; 0 (failures are fatal).
int write_data_header(int slot, const DataHeader& header);

// With the header locked and read: stores the record (the file's record
// length) under a free or a new number and returns that number.
int32_t allocate_record(int slot, const uint8_t* buffer);
// With the header locked and read: marks record n deleted and pushes it onto
// the free stack; 0, or -1 with -103 for a number beyond the file.
int free_record(int slot, int32_t n);

// ---- The locks of a change ----

// Every lock an add, rewrite or delete of one record file needs, taken in
// the order of store/locking.cc (the record's range, the record file's
// header, the header of every index file of the file in key order) before
// the change writes its first byte, so that a lock it cannot have (Cancel in
// the lock box, the fatal exit) leaves every file as it was.  Whatever is
// still held is given back when the object goes (also while a fatal exit
// unwinds).  While the header is held, this process reads the file's
// records by number without locking the header again.
class ChangeLocks {
 public:
  explicit ChangeLocks(int file);
  ~ChangeLocks();
  ChangeLocks(const ChangeLocks&) = delete;
  ChangeLocks& operator=(const ChangeLocks&) = delete;

  // Record n's range (10 + L(n - 1), L), waiting for it; before the header.
  void take_record(int32_t n);
  // The header lock, the header read into data_header (lock_data_header).
  void take_header();
  // The header of every index file of the file, in key order, each read and
  // checked (a busy or damaged index stops the change here).
  void take_indexes();
  // Writes data_header and gives its lock back (write_data_header).
  void write_header();
  // Gives back everything still held.
  void release();

 private:
  int file_;
  int slot_;
  int32_t record_ = 0;
  bool header_ = false;
  bool indexes_ = false;
};

// ---- Bulk work under one hold ----

// The locks of one record file held by a tool's own bulk loop (dvdata load
// and dump) across a batch of records, so that the store does not take and
// give them back for each record.  The ranges and their order are those of
// one operation: for reads the record file's header shared, as a read by
// number holds it; for steps the header of the index walked shared, as a
// step holds it from its index operation to the end of its record read; for
// adds the record file's header and then the header of every index file in
// key order, exclusive, as one add holds them.  Only the
// hold grows: a batch ends after kBulkRecords records or kBulkMicros,
// whichever comes first (due()), and gives everything back; before the next
// take() the loop stands back while a writer of this system shows its intent
// (store/locking.cc), so a writer waiting for the file gets in between two
// batches, and leaves the locks free for at least a quarter of the time the
// last batch held them (a peer that knows no intent finds them free in one
// try of four or better).  The loop does the rest of its work (reading and
// parsing its input, writing its output) between batches, without the
// locks, which mostly fills that time.
//
// While a batch is held, read_record and the reads built on it (reads),
// step_by_key and find_record on that key (steps), or add_record (adds), of
// the file make no lock calls of their own.  A step that has to take the
// record file's header (a record that disagrees with its entry, CUSTOM)
// gives the batch's hold back first: the rest of the batch locks per step.  A batch
// of adds is one journal operation: release() writes the record file's
// header once and ends the operation, and only then are its records
// acknowledged.  A hold that goes without release() (a fatal exit
// unwinding) gives its locks back quietly and leaves the operation open,
// so that the whole batch is rolled back (at the file's close, or by the
// next program that opens the file): each record of it wholly old.  One
// hold at a time in a process; CONTROL is never held (its adds check the
// file first).
class BulkHold {
 public:
  enum class Kind { reads, steps, adds };
  static constexpr int kBulkRecords = 256;
  static constexpr int kBulkMicros = 1000;
  static constexpr int kBulkGapShare = 4;  // free for 1/4 of the last hold

  // `key`: the index a batch of steps walks (steps only).
  BulkHold(int file, Kind kind, int key = 0);
  ~BulkHold();
  BulkHold(const BulkHold&) = delete;
  BulkHold& operator=(const BulkHold&) = delete;

  // Takes the batch's locks (nothing when held already).
  void take();
  // Ends the batch (nothing when not held): for adds the header is written
  // and the journal operation ended, then every lock is given back.
  void release();
  // Gives the locks back quietly without ending the journal operation: the
  // batch is rolled back (after a failure in the middle of it).
  void abandon();
  bool held() const { return held_; }
  int file() const { return file_; }
  // One record done under the hold; true once the batch is due to end.
  bool due();

 private:
  friend int add_record(int file, uint8_t* buffer);
  friend int32_t allocate_record(int slot, const uint8_t* buffer);
  int file_;
  Kind kind_;
  int key_;
  bool held_ = false;
  int handle_ = -1;  // of the record file while held
  int records_ = 0;
  uint64_t taken_at_ = 0;
  uint64_t released_at_ = 0;  // 0: never held
  uint64_t held_for_ = 0;     // how long the last batch held
  DataHeader header_{};       // an add batch's header, written at release()
  // An add batch's record file length: asked once, then moved by its own
  // appends (no program that keeps to the locks changes it meanwhile).
  int64_t end_ = -1;
  std::optional<ChangeLocks> change_;
};

// ---- Record operations of the dispatcher ----

constexpr int kStepFirst = 1;
constexpr int kStepLast = 2;
constexpr int kStepNext = 3;
constexpr int kStepPrevious = 4;

// A record read through an index (step_by_key, find_record) is the one the
// entry names, as it stands with that entry, and an image some writer stored
// whole, whatever other processes do meanwhile: the read holds the index
// header (shared) from its index operation to the end of its record read,
// and every add, rewrite and delete holds the headers of all the file's
// indexes alone from before its first write to after its last.  The reader
// also checks that the record it read builds the entry's key value, taking
// the step again when it does not (a peer that changes records otherwise).
// A read by number (read_record and the reads built on it) holds the
// record file's header shared across its transfer; every writer of a
// record's bytes holds it alone.  Either read, when it meets a change that a
// writer which died left open (store/journal.h), puts the change back under
// the record file's header lock and reads again: never -111 for an index the
// dead writer left busy, never a record it left half written.
int step_by_key(int step, int file, int key, uint8_t* buffer);
// `buffer` arrives in stored form and leaves in displayed form.
int add_record(int file, uint8_t* buffer);
// `buffer` arrives in stored form and leaves in displayed form.  Holds every
// lock of a change (ChangeLocks) around the whole rewrite.
int update_current_record(int file, uint8_t* buffer);
// The same for a caller that holds every lock of the change already (the
// guarded update, between its comparison and this write).
int update_locked_record(int file, uint8_t* buffer);
int read_current_record(int file, uint8_t* buffer);
int read_next_record(int file, uint8_t* buffer);
int find_record(int file, int key, const uint8_t* key_value, uint8_t* buffer);
int position_on_key(int file, int key, const uint8_t* key_value);
// Holds every lock of a change, as a rewrite does.
int delete_current_record(int file);
// Replaces the record file and its index files by empty ones (the caller
// closes the file first).
int create_record_file(int file);

// ---- Key maintenance (records in displayed form) ----

int insert_record_keys(int file, const uint8_t* record, int32_t n);
int remove_record_keys(int file, int32_t n);
int update_record_keys(int file, int32_t n, const uint8_t* record);

}  // namespace store

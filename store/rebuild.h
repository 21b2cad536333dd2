// Checking and rebuilding the files of one record file of the data directory.
//
// These work on the store's files directly, for the administrator's tool:
// nothing read from a file is trusted and no damaged file ends the program.
//
// check_record_file reads a record file's header, size and free stack and
// reports every inconsistency: a short header, a record length other than
// the dictionary's, a next record number that does not match the records the
// file holds, an incomplete last record, a free-stack head or link that does
// not name a deleted record (or loops), and deleted records that are not on
// the free stack.  check_data_file does that and, where the record file can
// be read safely, the index checker's full walk of each index file and its
// comparison with the records (store/index_check.h).  The smaller looks of a
// command at what it will touch are store/touch_check.h's.
//
// rebuild_record_file makes the record file consistent: the header from the
// file's size and the dictionary (an incomplete last record is completed
// with zeros), the free stack from the deleted records (the valid part of the
// old stack first, in its order, then the other deleted records); live
// records keep their numbers and bytes.  rebuild_index_files then replaces
// every index file of the file by one built from the live records, through
// the store's own insert, in place.  Each holds the file's record header and
// index headers while it works (rebuild_file holds them across both).
//
// Findings and notes go to a callback, one call each, naming the file, the
// record (0 for the header or the file as a whole) and what was found.
//
// Usage:
//   int faults = store::check_data_file(file, index_report, file_report);  // kCheckBusy: try again
//   if (store::rebuild_file(file, notes) != 0) ...  // kRebuildBusy: try again
#pragma once

#include <cstdint>
#include <functional>

#include "store/index_check.h"

namespace store {

struct FileFinding {
  const char* file;  // "WORKSTAT.DAT" or "WORKSTAT.X01"
  int32_t record;    // the record concerned; 0 for the header or the whole file
  char detail[128];
};

using FileReport = std::function<void(const FileFinding&)>;

// The names of a file's record file ("WORKSTAT.DAT") and index files
// ("WORKSTAT.X01"), as the reports give them; "" for a bad number.
const char* record_file_label(int file);
const char* index_file_label(int file, int key);

// How a check met the locks of a file.
struct CheckLocks {
  bool busy = false;              // a lock stayed taken: the rest was not judged
  int64_t held_microseconds = 0;  // the longest the locks were held at one time
  bool read_only = false;         // a file can be read but not written (no damage)
  int found = 0;                  // the findings reported, those before a busy lock included
};

// The answer of a check whose file was busy.
constexpr int kCheckBusy = -1;

// Header, size and free stack of the record file, as they stand under the
// file's header lock.  Answers the number of findings, or kCheckBusy when
// another process held the lock for as long as a client waits before it asks.
int check_record_file(int file, const FileReport& report, CheckLocks* locks = nullptr);

// The whole check of one file: the record file, then each index file, with
// the index checker's walk and the comparison with the live records where
// the record file is readable (the structure only where it is not).  Each
// part is judged under the locks every writer of those bytes takes (the
// record file's header lock, an index file's header lock), taken for one
// bounded part of the work after another and given back in between
// (store/rebuild.cc says which), so that writers wait no longer than for one
// part and memory stays a few MB whatever the size of the files.  Answers
// the number of findings, or kCheckBusy when another process held one of
// the locks for as long as a client waits before it asks (nothing further
// is judged; findings of parts judged before it have been reported and are
// counted in locks->found).
int check_data_file(int file, const IndexReport& index_report, const FileReport& report,
                    CheckLocks* locks = nullptr);

// Repairs the record file's header and free stack (notes say what changed).
// 0, or -1 when the file cannot be opened exclusively or written (a finding
// says why; then nothing was changed).
int rebuild_record_file(int file, const FileReport& notes);

// Replaces the file's index files by ones built from the live records.  0,
// or -1 when an index file is in use or cannot be made, or when live records
// share a value of the unique key 1 (the later ones get no index entries; a
// finding names each).
int rebuild_index_files(int file, const FileReport& notes);

// The answer of a rebuild that met a lock another program kept for as long
// as a client waits before it asks (nothing changed; try again).
constexpr int kRebuildBusy = -2;

// Both of the above, with the files held for the whole run: the record
// file's header and every index header, in the store's lock order, from
// before the first change to after the last index entry (store/rebuild.cc
// says how), so that no program meanwhile sees a half-built file; programs
// may keep the files open across it.  0, -1, or kRebuildBusy.
int rebuild_file(int file, const FileReport& notes);

// Long walks over a file's records (the check's comparison with the index
// files, the rebuild's scan and its index rebuild) say now and then how far
// they are: `done` of `total` records of the file the label names.  A tool
// sets a hook to show it; without one nothing is said.
using ProgressHook = void (*)(const char* label, int64_t done, int64_t total);
void set_progress_hook(ProgressHook hook);

// Reads CONTROL record 1 as stored (395 bytes), without the open-file table;
// 0, or -1 when the CONTROL file is missing, short or record 1 is deleted.
int read_control_record_directly(uint8_t* record);

}  // namespace store

// The looks a tool takes at what one command is about to touch.
//
// Before dvdata adds, deletes or reads through a connection it looks at the
// parts of the files the command will use, so that damage is reported (and
// nothing is changed) instead of ending the run half-way in the store's own
// checks, a read-only or busy directory is told from a damaged one, and the
// look costs what the command costs, not what the data set costs:
//
//   - a record file: its header against the file's size (short header,
//     record length, next record number, an incomplete last record), the
//     head of its free stack and that head's link (what the next add takes);
//   - an index file: its header (key length, capacity, busy flag, and the
//     node numbers it names against the file's size);
//   - the path of one key value through an index, root to leaf: each node's
//     kind, parent, count and order, the separators above it, and its level
//     links where its parent names its neighbours.
//
// Each look holds the lock the writers of those bytes hold (the record
// file's header lock, or one index header lock), for a few small reads: no
// longer than an add or a find holds it.  Memory stays a few KB whatever the
// size of the files.  The findings are worded as the whole check words them
// (store/rebuild.h, store/index_check.h).
//
// Usage:
//   int found = store::look_at_record_file(file, true, report);
//   if (found == store::kCheckBusy) ...       // try again later
//   if (found == store::kLookReadOnly) ...    // the file cannot be written
//   found = store::look_at_key_path(file, 1, key_value, index_report);
//   store::forget_looks();                     // the handles are closed
#pragma once

#include <cstdint>

#include "store/index_check.h"
#include "store/rebuild.h"

namespace store {

// The answer of a look at a file that can be read but not written (its
// write permission is missing, or the file system is mounted read-only),
// when the command writes.
constexpr int kLookReadOnly = -2;

// The record file's header, size and free-stack head.  `writes`: the
// command writes (kLookReadOnly when the file cannot be opened for writing;
// every command that opens a connection writes the CONTROL use counter).
// Answers the number of findings, kCheckBusy, or kLookReadOnly.
int look_at_record_file(int file, bool writes, const FileReport& report);

// The header of the index file of key `key`.  Answers as above.
int look_at_index_file(int file, int key, bool writes, const FileReport& report);

// The nodes from the root of the index of key `key` down to the leaf where
// `key_value` (the key's length, zero-padded) lies.  Answers the number of
// findings or kCheckBusy.
int look_at_key_path(int file, int key, const uint8_t* key_value, const IndexReport& report);

// Closes the handles the looks keep open between calls.
void forget_looks();

// What a record file's 10 header bytes say against the file's size.
struct HeaderJudgement {
  int findings = 0;
  bool usable = false;     // the records can be looked at (header whole, record length right)
  bool sound = false;      // the header's numbers hold: records 1 to count are the file's
  int32_t count = 0;       // the records to look at
  int32_t first_free = 0;  // the header's free-stack head
};

// Judges the header: its record length, its next record number, an
// incomplete last record and a negative free-stack head, reported as the
// whole check reports them.
HeaderJudgement judge_record_header(int file, const uint8_t* header, long size,
                                    const FileReport& report);

}  // namespace store

// The rollback journal of a record file: what a writer killed in the middle
// of an add, rewrite or delete left is put back as it was before.
//
// Every change of a record file and its index files runs under the record
// file's header lock, one writer at a time.  Before such a writer overwrites
// bytes in place (a record, the record file's header, an index header, an
// index node) it saves the old bytes in the file's journal, NAME.JNL beside
// NAME.DAT; before it writes beyond a file's end it saves the old length.
// The operation's end commits: what it wrote stays.  A journal found with an
// operation that did not end, by a program that holds the header lock, was
// left by a writer that died: its old bytes are written back, the files cut
// to their old lengths, and the operation counted as ended.  The shared
// files keep their format; a program that knows nothing of journals is
// neither disturbed nor protected.
//
// Usage (store/records.cc, around every change of a file):
//   lock the record file's header
//   store::journal_begin(file, targets);        // puts right a dead writer's work first
//   store::journal_save(file, 0, handle, offset, count);   // before each write
//   ... the write ...
//   store::journal_commit(file);                // before the header lock is given back
//
// Failures of the journal's own file (it cannot be made, the disk is full)
// end the program as a failed write of the record file does: before the
// write the journal was to guard, so the operation can be rolled back.
#pragma once

#include <array>
#include <cstdint>

#include "dict/dictionary.h"

namespace store {

// The files of one record file as the caller holds them open: [0] the record
// file, [k] the index file of key k; -1 where none is open.
using JournalTargets = std::array<int, dict::kMaxKeys + 1>;

// A write operation on `file` begins.  The caller holds the record file's
// header lock and has the files of `targets` open read-write.  What a killed
// writer left is put right first: true when something was, and then what
// the caller read of the files before (the record file's header) is to be
// read again.
bool journal_begin(int file, const JournalTargets& targets);
// Saves bytes [offset, offset + count) of target (0 the record file, k the
// index file of key k) before they change.  `old` gives them when the caller
// has just read them under its locks (nullptr: they are read here).  Does
// nothing outside an operation on `file`, or for bytes saved already in this
// operation.
void journal_save(int file, int target, int handle, int64_t offset, long count,
                  const uint8_t* old = nullptr);
// Saves the length of target (0 the record file, k the index file of key k)
// before a write beyond its end, for a caller that knows it (the file is
// `length` long and the write begins there): no read.
void journal_save_length(int file, int target, int64_t length);
// The operation ends and what it wrote stays; the caller still holds the
// header lock.
void journal_commit(int file);
// True while an operation on `file` is open (begun and not committed).
bool journal_open_operation(int file);

// With the header lock held and the files of `targets` open: puts right
// what a writer that died in an operation on `file` left, taking each index
// file's header lock for its writes unless `indexes_held` (the caller holds
// them all on those handles).  True when something had to be put right.
bool journal_recover(int file, const JournalTargets& targets, bool indexes_held = false);
// For a reader that holds the record file's header shared, or one of its
// index headers shared (every writer holds all of them alone from before its
// first entry to after its commit): true when the journal holds an
// operation that did not end, so its writer died (or failed half way and
// could not put it back) and what it left must be put right before the
// read.  False for an operation of this program's own, and on a file server
// (no journal is kept there).  Where this program has no journal open it
// looks for the name (a writer makes the journal before its first entry);
// one found is kept open until the file is closed.
bool journal_left_open(int file);
// True when `file` has a journal file (of this program or another).
bool journal_exists(int file);
// True when the journal of `file` holds an operation that has not ended: a
// writer at work, or one that died (only the header lock tells which).  A
// journal that nobody uses and that holds nothing to put right is removed.
bool journal_looks_open(int file);
// The file is being closed by this program: an operation still open (a
// failure ended it half way) is rolled back while the locks can be had, the
// journal is closed, and removed when no other program uses it.  `targets`
// are still open.
void journal_close(int file, const JournalTargets& targets);
// Removes a journal that no program uses (the files are made anew).
void journal_discard(int file);

// The journal file's name in the data directory for a record file's name:
// "USERS" -> "USERS.JNL" (the file's name cut to 8 characters).
void journal_name(const char* file_name, char* out, int size);

}  // namespace store

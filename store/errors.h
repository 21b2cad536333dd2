// Store error codes and their reporting.
//
// Every store routine that fails returns -1 (or 0 where a record number is
// expected) and leaves one of the codes below in the process error variable.
// The record-level codes (-101, -103, -104, -105) are results: callers decide
// whether to show them.  The structural ones (a damaged file, no slot, a busy
// index, ...) are fatal: report_store_error ends the program through the
// fatal exit with the catalogue text of the code.
//
// A non-negative value in the variable is a host (DOS) error number; it
// is reported with the run-time library's text for it.
//
// Usage:
//   common::set_last_error(store::kErrEndOfFile);       // a result
//   return -1;
//
//   store::fail_store(store::kErrShortTransfer);        // fatal, never returns
//
//   store::error_file_number = file;                    // names the file of -111
//   store::fail_store(store::kErrIndexBusy);
#pragma once

#include "common/shared_file.h"

namespace store {

constexpr int kErrNotFound = -101;        // record not found, or the record read is deleted
constexpr int kErrNoCurrent = -102;       // no current record
constexpr int kErrEndOfFile = -103;       // end of file or of key order; beyond the file
constexpr int kErrBeginning = -104;       // beginning of key order
constexpr int kErrDuplicate = -105;       // duplicate key value for key 1
constexpr int kErrNoKeyMemory = -106;     // no memory for the key values
constexpr int kErrShortTransfer = -107;   // a read or write moved fewer bytes (damaged file)
constexpr int kErrUnused108 = -108;       // not raised by the store
constexpr int kErrNoSlot = -109;          // no free slot, or nothing can be closed
constexpr int kErrRecordChanged = -110;   // record changed by another user
constexpr int kErrIndexBusy = -111;       // index marked busy by an interrupted update
constexpr int kErrUnused112 = -112;       // not raised by the store
constexpr int kErrPositionFailed = -113;  // positioning in a record file failed

// Catalogue text of a store error code: 592 plus the code's distance from -100.
constexpr int kFirstStoreErrorText = 592;
constexpr int store_error_text(int code) {
  return kFirstStoreErrorText + (-code - 100);
}

// The file number whose name is appended to the message of -111.  The
// dispatcher resets it to 0 at the start of every request.
extern int error_file_number;

// True for the codes that end the program when reported: -102, -106 to -113
// and every host error number (non-negative).
bool is_fatal_store_error(int code);

// Reports the code in the error variable.  -101, -103, -104 and -105 are
// shown in an error box and the call returns; every other code ends the
// program through fatal_exit(common::kFatalOwnText) with its text.
void report_store_error();

// Sets the code and reports it; for the fatal codes (the call never returns).
[[noreturn]] void fail_store(int code);

}  // namespace store

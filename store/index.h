// Index files: one balanced tree of 2048-byte nodes per key of a record file.
//
// An index maps key values (built by store/keys) to record numbers, keeps
// them in ascending unsigned byte order and lets the store step through them
// in both directions from a remembered key position.  Several processes use
// the same index files at once: every operation holds the lock on the 26
// header bytes for its whole duration, and a key position whose leaf has
// changed since (its node stamp differs) is re-established from its key value
// before the next step.
//
// The operations take the slot of an open index file of the open-file table
// (store/records.h); the slot gives the handle, the file number and the key,
// and through them the key position of proto/position.h.  The key value of
// that position travels in working_key_value while an operation runs: the
// record operations load the saved key value into it before the call and
// store it back afterwards.  Key 1 of every file is unique; the others may
// hold equal key values, kept in the order in which the descent finds them.
//
// Damaged files, short reads and writes and an index left busy by an
// interrupted update are reported through report_store_error (fatal: -107 or
// -111 with the file's name); they never return to the caller.
//
// Usage:
//   std::memcpy(store::working_key_value.data(), proto::saved_key_value(f, k), 25);
//   int32_t n = store::search_key(slot, key);   // > 0: exact match, record n
//   while (n != 0) { ...; n = store::next_key(slot); }
//   std::memcpy(proto::saved_key_value(f, k), store::working_key_value.data(), 25);
//
// The forms taking an IndexFile serve code that holds an index handle outside
// the open-file table (tests, benchmarks, tools).
#pragma once

#include <array>
#include <cstdint>

#include "proto/position.h"

namespace store {

// ---- File format (documented in full in index.cc) ----

constexpr int kIndexPageSize = 2048;   // node n lies at n * 2048; node 0 is the header page
constexpr int kIndexHeaderSize = 26;   // the locked header bytes
constexpr int kNodeHeaderSize = 22;    // kind .. P0; entries follow
constexpr int kNodeBufferSize = 2077;  // a node in memory: room for one entry more
constexpr int kMinKeyLength = 2;
constexpr int kMaxKeyLength = 25;
constexpr int kNodeEntrySpace = kIndexPageSize - kNodeHeaderSize;  // 2026

// Entries per node for key length kl: 155 for 9, 126 for 12, 81 for 21, 69 for 25.
constexpr int node_capacity(int key_length) {
  return kNodeEntrySpace / (key_length + 4);
}

// The 26-byte header, decoded.
struct IndexHeader {
  int32_t root;        // 0: empty index
  int16_t key_length;  // 2 to 25
  int16_t capacity;    // M = 2026 / (kl + 4)
  int32_t first_free;  // head of the free-node stack, 0 = none
  int32_t next_node;   // next node number to hand out (1 in a new file)
  int16_t busy;        // 1 while an insert or delete is under way
  int32_t first_leaf;
  int32_t last_leaf;
};

void decode_index_header(const uint8_t* bytes, IndexHeader* header);
void encode_index_header(const IndexHeader& header, uint8_t* bytes);

// Node fields (offsets within a node image).
constexpr int kNodeKind = 0;      // 2 bytes: 0 leaf, 1 branch
constexpr int kNodeStamp = 2;     // 2 bytes, incremented (wrapping) on every write
constexpr int kNodeParent = 4;    // 4 bytes; in a free node: the next free node
constexpr int kNodePrevious = 8;  // 4 bytes
constexpr int kNodeNext = 12;     // 4 bytes
constexpr int kNodeCount = 16;    // 2 bytes
constexpr int kNodeP0 = 18;       // 4 bytes

// Little-endian field access on node and header images.
inline int32_t get_i32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t get_i16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}
inline void put_i32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline void put_i16(uint8_t* p, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}
// Entry i (1-based) of a node with key length kl: key value, then 4-byte value.
inline uint8_t* node_entry(uint8_t* node, int key_length, int i) {
  return node + kNodeHeaderSize + (i - 1) * (key_length + 4);
}
inline const uint8_t* node_entry(const uint8_t* node, int key_length, int i) {
  return node + kNodeHeaderSize + (i - 1) * (key_length + 4);
}

// ---- The working key value ----

// The key value of the position an operation works on (process-wide).
extern std::array<uint8_t, proto::kKeyValueSize> working_key_value;

// ---- Operations on an index slot of the open-file table ----

// Record number of an exact match (the first of several equal key values);
// zero or negative: minus the record number of the next greater key value
// (0 when there is none).  Sets the key position and the working key value.
int32_t search_key(int slot, const uint8_t* key_value);
// The record number at the new key position, or 0 at the end or beginning.
int32_t first_key(int slot);
int32_t last_key(int slot);
int32_t next_key(int slot);
int32_t previous_key(int slot);
// The header lock of an index file held by a record operation across
// several index operations (and its record read or write): exclusively for
// an add, rewrite or delete, which takes every lock it needs before it
// writes its first byte (the header is read and checked at once, so that a
// damaged or busy index stops the operation before anything is written);
// shared for a read through the index.  Index operations on a held file
// neither lock nor unlock its header.  release_index_header gives it back
// (quietly: without failing, as while a fatal exit unwinds);
// drop_held_index_headers gives back all of them quietly.
void hold_index_header(int slot, bool exclusive);
// leave_gap false: the caller holds other locks (unlock_range_shared).
void release_index_header(int slot, bool quietly = false, bool leave_gap = true);
void drop_held_index_headers();
// Forgets a hold on a handle being closed (its locks go with it).
void forget_held_index_header(int handle);
// Counts the header of the index file open on `handle` (outside the table)
// as held exclusively: the caller has locked bytes 0 to 25 itself and keeps
// them across many index operations (a rebuild, for its whole run), so the
// operations neither lock nor unlock it.  Nothing of the file is read or
// checked.  forget_held_index_header ends it; the caller unlocks.
void adopt_held_index_header(int handle);

// 0, or -1 when unique is set and the key value is present (nothing changes),
// or when the slot is above 57 or not open.
int insert_key(int slot, const uint8_t* key_value, int32_t record, bool unique);
// Removes the entry (key value, record); 0 also when there is none; -1 for a
// slot above 57 or not open.
int delete_key(int slot, const uint8_t* key_value, int32_t record);
// Creates an empty index file (a header page only) named `name` in the data
// directory, replacing one that exists; 0 or -1.
int create_index_file(const char* name, int key_length);
// The same with a complete DOS path.
int create_index_file_at(const char* path, int key_length);

// ---- The same operations on an index file held outside the table ----

struct IndexFile {
  int handle;                    // open read-write, deny-none
  int file;                      // record file number (names the file in messages), -1 = none
  int key;                       // key number 1-3 (0 when file is -1)
  int expected_key_length;       // the dictionary's key length, 0 = take the header's
  proto::KeyPosition* position;  // the key position the operations move
  const char* path;              // for messages when file is -1; may be null
  // The file's current record number, or null.  A position whose leaf has
  // changed is re-established on (key value, this record) among equal key
  // values, so that a walk over duplicates neither repeats nor skips one.
  const int32_t* current_record;
};

int32_t search_key(IndexFile& index, const uint8_t* key_value);
int32_t first_key(IndexFile& index);
int32_t last_key(IndexFile& index);
int32_t next_key(IndexFile& index);
int32_t previous_key(IndexFile& index);
int insert_key(IndexFile& index, const uint8_t* key_value, int32_t record, bool unique);
int delete_key(IndexFile& index, const uint8_t* key_value, int32_t record);

// Forgets the node cache and the file lengths seen (tests that change a file
// behind the store's back).
void forget_node_cache();

// The descent to a key value goes straight to the first of the equal key
// values.  With the check on (tests, the benchmarks' check pass), every
// descent is also made the way it was made before, stopping at any equal
// entry and stepping back in key order, and the two places are compared; the
// counts say how many descents were compared and how many differed.  The
// check reads more nodes: it is no part of a measured run.
struct DescentCheck {
  long descents = 0;
  long differences = 0;
};
void set_descent_check(bool on);
DescentCheck descent_check_counts();

}  // namespace store

// The index checker.
//
// Walks an index file (store/index.h) and reports every structural fault it
// finds, without trusting any value read from the file: the header fields,
// each node's kind and count, the order of the key values within nodes and
// against the separators above them, parent fields, the previous/next chains
// of every level, the header's first and last leaf, each leaf's P0 (the
// record of the separator in front of it), the free-node stack and nodes that
// are neither in the tree nor free.  It can then compare the index's (key
// value, record number) pairs with those the record file calls for.
//
// Findings go to a callback, one call per fault, naming the file, the node
// (0 for the header) and the kind of fault with a short detail text.  A
// damaged index never ends the program; the header lock waits like that of
// every other index operation, and check_index_file opens and reads the
// record file through the store, whose own failures stay fatal.
//
// Usage:
//   std::vector<store::IndexFinding> found;
//   store::check_index_file(file, key, store::collect_findings(found));
//   for (auto& f : found)
//     printf("%s node %d: %s %s\n", f.file, f.node, store::index_fault_name(f.fault), f.detail);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "proto/position.h"

namespace store {

enum class IndexFault {
  kHeader,           // a header field out of range (key length, capacity, node numbers, size)
  kBusy,             // the busy flag of an interrupted update is set
  kNode,             // a node that cannot be read, or with a bad kind, pointer or record number
  kCount,            // a count above the capacity, an empty node, or data behind the entries
  kOrder,            // key values out of order, outside their separators, or equal on a unique key
  kParent,           // a parent field that does not name the branch pointing to the node
  kDepth,            // leaves at different depths, or a node reached twice
  kLevelChain,       // a previous or next link of a level that does not match the tree
  kFirstLeaf,        // the header's first leaf is not the leftmost leaf
  kLastLeaf,         // the header's last leaf is not the rightmost leaf
  kLeafP0,           // a leaf's P0 that is not the record of the separator in front of it
  kFreeStack,        // a free-stack link out of range, a loop, a node in use or not empty
  kLostNode,         // a node neither in the tree nor on the free stack
  kDuplicateRecord,  // one record number in two entries
  kEntryWithoutRecord,  // an entry whose record is not live or holds another key value
  kRecordWithoutEntry,  // a live record whose key value is missing
};

// A short English name of the fault ("count", "level chain", ...).
const char* index_fault_name(IndexFault fault);

struct IndexFinding {
  const char* file;  // the name given to the checker
  int32_t node;      // the node concerned; 0 for the header
  IndexFault fault;
  char detail[96];
};

using IndexReport = std::function<void(const IndexFinding&)>;

// Counts findings and hands each to a report, naming the file: r(node,
// fault, "count %d outside 0 to %d", c, m).
struct IndexReporter {
  const char* name;
  const IndexReport& report;
  int count = 0;

  void operator()(int32_t node, IndexFault fault, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
};

// A report that appends every finding to `out`.
IndexReport collect_findings(std::vector<IndexFinding>& out);

// One (key value, record number) pair of an index.
struct IndexPair {
  std::array<uint8_t, proto::kKeyValueSize> key;  // zero-padded behind the key length
  int32_t record;
  int32_t leaf;    // where the pair lives (for findings); 0 for an expected pair
  bool separator;  // the record is a leaf's P0, the key value a separator above it
};

struct IndexCheckOptions {
  const char* name;         // names the file in findings
  int expected_key_length;  // the dictionary's key length; 0 accepts the header's
  bool unique;              // equal key values are a fault
};

// Checks the structure of the index file open on `handle`, holding its
// header lock for the walk.  Answers the number of findings.  `pairs`, when
// not null, receives the index's pairs in key order.
int check_index_structure(int handle, const IndexCheckOptions& options, const IndexReport& report,
                          std::vector<IndexPair>* pairs);

// The same walk for a caller that holds the header lock itself: the pairs
// whose record lies in low..high go to `sink` (when set), in key order, and
// an empty report takes no findings (the walk then only gathers the pairs).
// The nodes are read as the walk comes to them: memory grows with the
// widest level of the tree, not with the file.
using PairSink = std::function<void(const IndexPair&)>;
int walk_held_index(int handle, const IndexCheckOptions& options, const IndexReport& report,
                    int32_t low, int32_t high, const PairSink& sink);

// Compares the index's pairs with the pairs the live records call for
// (`expected`, any order): entries without their record, records without
// their entry, and a leaf P0 that names the wrong record.  Answers the
// number of findings.  The findings go in record order, each depending only
// on the pairs of its record: the pairs of a range of record numbers give the
// findings of that range, as all the pairs give them.
int check_index_pairs(std::vector<IndexPair> pairs, std::vector<IndexPair> expected,
                      const char* name, const IndexReport& report);

// The same with the expected pairs handed over one at a time in record order
// (false: there are no more), so that they need not be kept; the index's
// pairs are sorted in place.
using ExpectedPairs = std::function<bool(IndexPair&)>;
int compare_index_pairs(std::vector<IndexPair>& pairs, const ExpectedPairs& next, const char* name,
                        const IndexReport& report);

// The whole check of the index of key `key` (1-3) of record file `file`
// through the open-file table: the structure, then the key values of the
// file's live records (built from their displayed form; the PROFILES key 2
// is not kept for records whose field 40 is 0).  Answers the number of
// findings, or -1 when the file or key does not exist.
int check_index_file(int file, int key, const IndexReport& report);

}  // namespace store

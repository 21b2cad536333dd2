// The index checker: the walk over an index file and its findings.
//
// The file format is described in store/index.cc.  The checker walks the
// tree level by level from the root, reading each node as it comes to it
// (bounded by the header's next-node field and by the file's size), keeping
// for each node of the level the branch that points to it and the separators
// that bound its key values, and one byte per node of the file; the leaves,
// left to right, give the index's pairs in key order, handed on one by one.
// Memory so grows with the width of the widest level, not with the file.
// Every value read is range-checked before it is used, and every walk is
// bounded by the number of nodes.
#include "store/index_check.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/shared_file.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "host/dos.h"
#include "store/errors.h"
#include "store/index.h"
#include "store/locking.h"
#include "store/records.h"

namespace store {

// The switch has no default, so a compiler's enum warning can point at a fault kind added without
// a name; a value outside the enumeration ends at the "?" below.
const char* index_fault_name(IndexFault fault) {
  switch (fault) {
    case IndexFault::kHeader:
      return "header";
    case IndexFault::kBusy:
      return "busy";
    case IndexFault::kNode:
      return "node";
    case IndexFault::kCount:
      return "count";
    case IndexFault::kOrder:
      return "order";
    case IndexFault::kParent:
      return "parent";
    case IndexFault::kDepth:
      return "depth";
    case IndexFault::kLevelChain:
      return "level chain";
    case IndexFault::kFirstLeaf:
      return "first leaf";
    case IndexFault::kLastLeaf:
      return "last leaf";
    case IndexFault::kLeafP0:
      return "leaf P0";
    case IndexFault::kFreeStack:
      return "free stack";
    case IndexFault::kLostNode:
      return "lost node";
    case IndexFault::kDuplicateRecord:
      return "duplicate record";
    case IndexFault::kEntryWithoutRecord:
      return "entry without record";
    case IndexFault::kRecordWithoutEntry:
      return "record without entry";
  }
  return "?";
}

// The returned callback holds a reference to the vector, so `out` must outlive it. Each finding is
// copied with its detail text, but its file name is copied only as a pointer.
IndexReport collect_findings(std::vector<IndexFinding>& out) {
  return [&out](const IndexFinding& f) { out.push_back(f); };
}

void IndexReporter::operator()(int32_t node, IndexFault fault, const char* format, ...) {
  IndexFinding f{};
  f.file = name;
  f.node = node;
  f.fault = fault;
  va_list args;
  va_start(args, format);
  std::vsnprintf(f.detail, sizeof f.detail, format, args);
  va_end(args);
  ++count;
  if (report) report(f);
}

namespace {

using Reporter = IndexReporter;

// What the walk keeps per node.
constexpr uint8_t kUnseen = 0;
// A node leaves kUnseen at most once, to become kInTree or kFree. Meeting a marked node again is
// how both walks notice shared nodes and loops.
constexpr uint8_t kInTree = 1;
constexpr uint8_t kFree = 2;

// With `set` false the side is open, as at the left and right edges of the tree. Only the first
// kl_ bytes of the key are compared.
struct Bound {
  bool set = false;
  std::array<uint8_t, kMaxKeyLength> key{};
};

// A node waiting to be checked: who points to it and what bounds its keys.
struct Pending {
  int32_t n;
  int32_t parent;
  Bound low;   // every key value below is >= low; also the separator in
               // front of the node's leftmost leaf
  Bound high;  // and <= high
};

class Walk {
 public:
  // The pairs whose record lies in low..high go to `sink`.
  Walk(const IndexCheckOptions& options, Reporter& r, int32_t low, int32_t high,
       const PairSink& sink)
      : opt_(options), r_(r), low_(low), high_(high), quiet_(!r.report), sink_(sink) {}

  // Walks the file open on `handle`, whose header lock the caller holds.
  int run(int handle) {
    handle_ = handle;
    const long length = host::dos_file_length(handle);
    if (length < kIndexHeaderSize) {
      r_(0, IndexFault::kHeader, "file of %ld bytes holds no header", length);
      return r_.count;
    }
    if (!read_header(length)) return r_.count;
    walk_tree();
    if (quiet_) return r_.count;
    walk_free_stack();
    for (int32_t n = 1; n < limit_; ++n)
      if (state_[n] == kUnseen) r_(n, IndexFault::kLostNode, "neither in the tree nor free");
    return r_.count;
  }

 private:
  // Node n, read when another node was read last; a read cut short leaves
  // zeros behind what it got.
  const uint8_t* page(int32_t n) {
    if (n != loaded_) {
      common::read_far_at(handle_, node_.data(), kIndexPageSize,
                          static_cast<long>(n) * kIndexPageSize);
      loaded_ = n;
    }
    return node_.data();
  }
  const uint8_t* entry(int32_t n, int i) { return node_entry(page(n), kl_, i); }
  int32_t value(int32_t n, int i) { return get_i32(entry(n, i) + kl_); }
  int compare(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, kl_); }
  bool in_range(int32_t n) const { return n >= 1 && n < limit_; }

  // The header of the file of `length` bytes; false when the tree cannot be
  // walked.
  bool read_header(long length) {
    const long file_pages = (length + kIndexPageSize - 1) / kIndexPageSize;
    const long got = common::read_far_at(handle_, node_.data(), kIndexPageSize, 0);
    loaded_ = 0;
    if (got < kIndexHeaderSize) {
      r_(0, IndexFault::kHeader, "header cannot be read");
      return false;
    }
    decode_index_header(node_.data(), &h_);
    kl_ = h_.key_length;
    bool usable = true;
    if (kl_ < kMinKeyLength || kl_ > kMaxKeyLength) {
      r_(0, IndexFault::kHeader, "key length %d outside 2 to 25", kl_);
      return false;
    }
    if (opt_.expected_key_length != 0 && kl_ != opt_.expected_key_length) {
      r_(0, IndexFault::kHeader, "key length %d, the key has %d", kl_, opt_.expected_key_length);
      usable = false;
    }
    m_ = node_capacity(kl_);
    if (h_.capacity != m_)
      r_(0, IndexFault::kHeader, "capacity %d, key length %d gives %d", h_.capacity, kl_, m_);
    if (h_.busy != 0) r_(0, IndexFault::kBusy, "busy flag %d", h_.busy);
    if (length % kIndexPageSize != 0)
      r_(0, IndexFault::kHeader, "file length %ld not a whole number of nodes", length);
    limit_ = h_.next_node;
    if (h_.next_node < 1 || h_.next_node > file_pages) {
      r_(0, IndexFault::kHeader, "next node %d, the file has %ld nodes", h_.next_node, file_pages);
      limit_ = static_cast<int32_t>(std::clamp<long>(h_.next_node, 1, file_pages));
    }
    // A last node cut short is no node to walk.
    if (length < static_cast<long>(limit_) * kIndexPageSize)
      limit_ = static_cast<int32_t>(std::max<long>(1, length / kIndexPageSize));
    const struct {
      int32_t n;
      const char* what;
    } fields[] = {{h_.root, "root"},
                  {h_.first_free, "first free"},
                  {h_.first_leaf, "first leaf"},
                  {h_.last_leaf, "last leaf"}};
    for (const auto& f : fields)
      if (f.n != 0 && !in_range(f.n))
        r_(0, IndexFault::kHeader, "%s %d outside the file", f.what, f.n);
    state_.assign(static_cast<size_t>(limit_), kUnseen);
    return usable;
  }

  // Checks one node's own fields; answers its usable entry count, or -1 when
  // the node cannot be used further.
  int check_node(const Pending& p, int expected_kind) {
    const int32_t n = p.n;
    const uint8_t* b = page(n);
    const int kind = get_i16(b + kNodeKind);
    int c = get_i16(b + kNodeCount);
    if (kind != 0 && kind != 1) {
      r_(n, IndexFault::kNode, "kind %d", kind);
      return -1;
    }
    if (quiet_) return std::clamp(c, 0, m_);
    if (expected_kind >= 0 && kind != expected_kind)
      r_(n, IndexFault::kDepth, "a %s among %s", kind ? "branch" : "leaf",
         kind ? "leaves" : "branches");
    if (get_i32(b + kNodeParent) != p.parent)
      r_(n, IndexFault::kParent, "parent %d, pointed to by %d", get_i32(b + kNodeParent), p.parent);
    if (c < 0 || c > m_) {
      r_(n, IndexFault::kCount, "count %d outside 0 to %d", c, m_);
      c = std::clamp(c, 0, m_);
    } else {
      const uint8_t* tail = b + kNodeHeaderSize + c * (kl_ + 4);
      if (std::any_of(tail, b + kIndexPageSize, [](uint8_t x) { return x != 0; }))
        r_(n, IndexFault::kCount, "count %d, data behind the entries", c);
    }
    if (c == 0 && n != h_.root) r_(n, IndexFault::kCount, "no entries");
    for (int i = 1; i <= c; ++i) {
      if (i > 1) {
        const int order = compare(entry(n, i - 1), entry(n, i));
        if (order > 0 || (order == 0 && opt_.unique))
          r_(n, IndexFault::kOrder, "entry %d %s entry %d", i - 1, order > 0 ? "above" : "equal to",
             i);
      }
      if (p.low.set && compare(entry(n, i), p.low.key.data()) < 0)
        r_(n, IndexFault::kOrder, "entry %d below its separator", i);
      if (p.high.set && compare(entry(n, i), p.high.key.data()) > 0)
        r_(n, IndexFault::kOrder, "entry %d above the next separator", i);
    }
    return c;
  }

  void walk_tree() {
    if (h_.root == 0 || !in_range(h_.root)) {
      if (h_.root == 0 && (h_.first_leaf != 0 || h_.last_leaf != 0))
        r_(0, IndexFault::kHeader, "empty index with first leaf %d, last leaf %d", h_.first_leaf,
           h_.last_leaf);
      return;
    }
    std::vector<Pending> level{Pending{h_.root, 0, {}, {}}};
    for (int depth = 0; !level.empty(); ++depth) {
      if (depth >= limit_) {
        r_(level.front().n, IndexFault::kDepth, "deeper than the file has nodes");
        return;
      }
      // The level's nodes met for the first time, in place.
      size_t kept = 0;
      for (const Pending& p : level) {
        if (state_[p.n] != kUnseen) {
          r_(p.n, IndexFault::kDepth, "reached twice");
          continue;
        }
        state_[p.n] = kInTree;
        level[kept++] = p;
      }
      level.resize(kept);
      const std::vector<Pending>& nodes = level;
      if (nodes.empty()) return;
      const int expected_kind = get_i16(page(nodes.front().n) + kNodeKind);
      if (!quiet_) check_chain(nodes);
      std::vector<Pending> below;
      bool leaves = false;
      for (const Pending& p : nodes) {
        const int c = check_node(p, expected_kind);
        if (c < 0) continue;
        if (get_i16(page(p.n) + kNodeKind) == 0) {
          leaves = true;
          collect_leaf(p, c);
          continue;
        }
        for (int j = 0; j <= c; ++j) {
          const int32_t child = j == 0 ? get_i32(page(p.n) + kNodeP0) : value(p.n, j);
          if (!in_range(child)) {
            r_(p.n, IndexFault::kNode, "pointer %d names node %d", j, child);
            continue;
          }
          Pending q{child, p.n, p.low, p.high};
          if (j > 0) {
            q.low.set = true;
            std::memcpy(q.low.key.data(), entry(p.n, j), kl_);
          }
          if (j < c) {
            q.high.set = true;
            std::memcpy(q.high.key.data(), entry(p.n, j + 1), kl_);
          }
          below.push_back(q);
        }
      }
      if (leaves) {
        if (h_.first_leaf != nodes.front().n)
          r_(h_.first_leaf, IndexFault::kFirstLeaf, "header names %d, the leftmost leaf is %d",
             h_.first_leaf, nodes.front().n);
        if (h_.last_leaf != nodes.back().n)
          r_(h_.last_leaf, IndexFault::kLastLeaf, "header names %d, the rightmost leaf is %d",
             h_.last_leaf, nodes.back().n);
      }
      level = std::move(below);
    }
  }

  // The previous/next links of one level, left to right.
  void check_chain(const std::vector<Pending>& nodes) {
    // The links run across the whole level, past the borders between parents, with 0 at both ends.
    for (size_t k = 0; k < nodes.size(); ++k) {
      const int32_t n = nodes[k].n;
      const int32_t want_prev = k == 0 ? 0 : nodes[k - 1].n;
      const int32_t want_next = k + 1 == nodes.size() ? 0 : nodes[k + 1].n;
      const int32_t prev = get_i32(page(n) + kNodePrevious);
      const int32_t next = get_i32(page(n) + kNodeNext);
      if (prev != want_prev)
        r_(n, IndexFault::kLevelChain, "previous %d, should be %d", prev, want_prev);
      if (next != want_next)
        r_(n, IndexFault::kLevelChain, "next %d, should be %d", next, want_next);
    }
  }

  void add_pair(const uint8_t* key, int32_t record, int32_t leaf, bool separator) {
    if (!quiet_ && any_pair_) {
      const int order = compare(last_key_.data(), key);
      if (order > 0 || (order == 0 && opt_.unique))
        r_(leaf, IndexFault::kOrder, "key order %s at record %d", order > 0 ? "falls" : "repeats",
           record);
    }
    any_pair_ = true;
    std::memcpy(last_key_.data(), key, kl_);
    if (!sink_ || record < low_ || record > high_) return;
    IndexPair pair{};
    std::memcpy(pair.key.data(), key, kl_);
    pair.record = record;
    pair.leaf = leaf;
    pair.separator = separator;
    sink_(pair);
  }

  void collect_leaf(const Pending& p, int c) {
    const int32_t n = p.n;
    const int32_t p0 = get_i32(page(n) + kNodeP0);
    if (!p.low.set) {
      if (p0 != 0) r_(n, IndexFault::kLeafP0, "P0 %d in the first leaf", p0);
    } else if (p0 <= 0) {
      r_(n, IndexFault::kLeafP0, "P0 %d behind a separator", p0);
    } else {
      add_pair(p.low.key.data(), p0, n, true);
    }
    for (int i = 1; i <= c; ++i) {
      const int32_t record = value(n, i);
      if (record <= 0) {
        r_(n, IndexFault::kNode, "entry %d holds record %d", i, record);
        continue;
      }
      add_pair(entry(n, i), record, n, false);
    }
  }

  // Free nodes are linked through their parent field. The range test comes first because the
  // number indexes state_. A bad link ends the walk, and free nodes behind it that were not
  // reached are then reported as lost by finish().
  void walk_free_stack() {
    int32_t n = h_.first_free;
    for (int32_t steps = 0; n != 0; ++steps) {
      if (!in_range(n)) {
        r_(n, IndexFault::kFreeStack, "link to node %d outside the file", n);
        return;
      }
      if (state_[n] == kFree) {
        r_(n, IndexFault::kFreeStack, "loop back to node %d", n);
        return;
      }
      if (state_[n] == kInTree) {
        r_(n, IndexFault::kFreeStack, "node %d is in the tree", n);
        return;
      }
      state_[n] = kFree;
      const uint8_t* b = page(n);
      if (get_i16(b + kNodeCount) != 0 || get_i16(b + kNodeKind) != 0)
        r_(n, IndexFault::kFreeStack, "free node not empty");
      n = get_i32(b + kNodeParent);
      if (steps > limit_) return;
    }
  }

  const IndexCheckOptions& opt_;
  Reporter& r_;
  int32_t low_;
  int32_t high_;
  bool quiet_;  // no findings wanted: only the pairs
  const PairSink& sink_;
  int handle_ = -1;
  IndexHeader h_{};
  int kl_ = 0;
  int m_ = 0;
  int32_t limit_ = 1;  // nodes 1 .. limit - 1 are checked
  std::array<uint8_t, kIndexPageSize> node_{};
  int32_t loaded_ = -1;  // the node in node_
  std::vector<uint8_t> state_;
  bool any_pair_ = false;
  std::array<uint8_t, kMaxKeyLength> last_key_{};
};

// Record, then key value; pairs alike in both by where they are, so that
// the order (and which of them a finding names) is the same whatever order
// they came in.
bool by_record(const IndexPair& a, const IndexPair& b) {
  if (a.record != b.record) return a.record < b.record;
  if (a.key != b.key) return a.key < b.key;
  if (a.leaf != b.leaf) return a.leaf < b.leaf;
  return a.separator < b.separator;
}

}  // namespace

int check_index_structure(int handle, const IndexCheckOptions& options, const IndexReport& report,
                          std::vector<IndexPair>* pairs) {
  PairSink sink;
  if (pairs != nullptr) {
    pairs->clear();
    sink = [pairs](const IndexPair& p) { pairs->push_back(p); };
  }
  lock_range(handle, 0, kIndexHeaderSize);
  const int found = walk_held_index(handle, options, report, 1, INT32_MAX, sink);
  unlock_range(handle, 0, kIndexHeaderSize);
  return found;
}

int walk_held_index(int handle, const IndexCheckOptions& options, const IndexReport& report,
                    int32_t low, int32_t high, const PairSink& sink) {
  Reporter r{options.name, report};
  Walk walk(options, r, low, high, sink);
  return walk.run(handle);
}

int check_index_pairs(std::vector<IndexPair> pairs, std::vector<IndexPair> expected,
                      const char* name, const IndexReport& report) {
  std::sort(expected.begin(), expected.end(), by_record);
  size_t e = 0;
  return compare_index_pairs(
      pairs,
      [&](IndexPair& out) {
        if (e == expected.size()) return false;
        out = expected[e++];
        return true;
      },
      name, report);
}

int compare_index_pairs(std::vector<IndexPair>& have, const ExpectedPairs& next, const char* name,
                        const IndexReport& report) {
  Reporter r{name, report};
  std::sort(have.begin(), have.end(), by_record);
  IndexPair want{};
  bool wanted = next(want);  // the expected pair at hand
  for (size_t i = 0; i < have.size(); ++i) {
    const IndexPair& p = have[i];
    if (i > 0 && have[i - 1].record == p.record) {
      r(p.leaf, p.separator ? IndexFault::kLeafP0 : IndexFault::kDuplicateRecord,
        "record %d held twice", p.record);
      continue;
    }
    while (wanted && want.record < p.record) {
      r(0, IndexFault::kRecordWithoutEntry, "record %d has no entry", want.record);
      wanted = next(want);
    }
    if (wanted && want.record == p.record) {
      if (want.key != p.key)
        r(p.leaf, p.separator ? IndexFault::kLeafP0 : IndexFault::kEntryWithoutRecord,
          "record %d holds another key value", p.record);
      wanted = next(want);
    } else {
      r(p.leaf, p.separator ? IndexFault::kLeafP0 : IndexFault::kEntryWithoutRecord,
        "record %d is not a live record", p.record);
    }
  }
  for (; wanted; wanted = next(want))
    r(0, IndexFault::kRecordWithoutEntry, "record %d has no entry", want.record);
  return r.count;
}

int check_index_file(int file, int key, const IndexReport& report) {
  if (!dict::valid_key(file, key)) return -1;
  open_record_file(file, key);
  // Findings keep a pointer to the name: one lasting name per index file.
  static char names[dict::kFileCount][dict::kMaxKeys][16];
  char* name = names[file][key - 1];
  std::snprintf(name, sizeof names[0][0], "%.8s.X%02d", dict::file_name(file), key);
  const dict::KeyDefinition& definition = dict::kFiles[file].keys[key - 1];
  const IndexCheckOptions options{name, dict::key_length(file, key), definition.unique};
  std::vector<IndexPair> pairs;
  int found = check_index_structure(slot_handle(index_slot(file, key)), options, report, &pairs);

  // The pairs the live records call for, read in record-number order.
  std::vector<IndexPair> expected;
  uint8_t record[kMaxRecordLength];
  const int slot = record_slot(file);
  for (int32_t n = 1;; ++n) {
    if (read_raw_record(slot, n, record) < 0) {
      if (common::last_error() == kErrNotFound) continue;
      break;
    }
    dict::convert_for_display(file, record);
    if (definition.only_when_set != 0 && dict::field_integer(record, definition.only_when_set) == 0)
      continue;
    IndexPair pair{};
    dict::build_key(file, key, pair.key.data(), record);
    pair.record = n;
    expected.push_back(pair);
  }
  common::set_last_error(0);
  found += check_index_pairs(pairs, std::move(expected), name, report);
  return found;
}

}  // namespace store

// Index files.
//
// File format.  All integers are little-endian; node and record numbers are
// signed 32-bit values and 0 means "none".  Node n occupies the 2048 bytes
// from offset n * 2048.  Node 0 is the header page: the 26-byte header, then
// zeros.
//
//   Header        offset width
//   root             0     4   0 = empty index
//   key length kl    4     2   2 to 25, fixed when the file is created
//   capacity M       6     2   2026 / (kl + 4)
//   first free       8     4   head of the free-node stack, 0 = none
//   next node       12     4   next node number to hand out (1 in a new file)
//   busy            16     2   1 while an insert or delete is under way
//   first leaf      18     4
//   last leaf       22     4
//
//   Node          offset width
//   kind             0     2   0 leaf, 1 branch
//   stamp            2     2   incremented (wrapping) on every write
//   parent           4     4   0 for the root; in a free node the next free node
//   previous         8     4   previous node on the same level
//   next            12     4   next node on the same level
//   count c         16     2   0 to M
//   P0              18     4
//   entries         22         c x (kl bytes of key value, 4-byte value), zeros after
//
// In a branch P0 is the leftmost child and the value of entry i the child to
// the right of key i: every key value below that child is >= key i and <=
// key i + 1.  In a leaf the values are record numbers, and P0 is the record
// number of the separator that lies between this leaf and the previous one in
// key order (the separator's key value is stored in an ancestor); the first
// leaf's P0 is 0.  Each key value is stored exactly once.  The leaves of each
// level are chained both ways.  Free nodes form a stack through their parent
// field, headed by the header's first-free field.
//
// A key position names a leaf and an entry index in it: 0 is the separator in
// front of the leaf (record number P0), 1 to c the entries, c + 1 behind the
// last entry of the last leaf.  The leaf's stamp is kept with it; when the
// stamp differs at the next step the position is re-established from its key
// value.
//
// Every operation locks the 26 header bytes for its whole duration: a search
// or a step with a shared lock (readers do not exclude each other), an insert
// or delete exclusively.  An insert or delete sets the busy flag on disk first and clears it with
// the final header write, so an interrupted update leaves the file marked busy.  On a disk of
// this machine the record file's journal puts such an update back (store/journal.cc) before the
// next find, step or change goes on; on a file server, where no journal is kept, the file is
// refused (-111) until it is rebuilt.  Values read from the file are checked before use: a damaged
// header or node is the damaged-file error
// (-107), and every walk is bounded by the file's node count.
#include "store/index.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "catalog/messages.h"
#include "common/chars.h"
#include "dict/dictionary.h"
#include "host/dos.h"
#include "host/mapped_io.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/journal.h"
#include "store/locking.h"
#include "store/records.h"

namespace store {

std::array<uint8_t, proto::kKeyValueSize> working_key_value{};

void decode_index_header(const uint8_t* b, IndexHeader* h) {
  h->root = get_i32(b + 0);
  h->key_length = get_i16(b + 4);
  h->capacity = get_i16(b + 6);
  h->first_free = get_i32(b + 8);
  h->next_node = get_i32(b + 12);
  h->busy = get_i16(b + 16);
  h->first_leaf = get_i32(b + 18);
  h->last_leaf = get_i32(b + 22);
}

void encode_index_header(const IndexHeader& h, uint8_t* b) {
  put_i32(b + 0, h.root);
  put_i16(b + 4, h.key_length);
  put_i16(b + 6, h.capacity);
  put_i32(b + 8, h.first_free);
  put_i32(b + 12, h.next_node);
  put_i16(b + 16, h.busy);
  put_i32(b + 18, h.first_leaf);
  put_i32(b + 22, h.last_leaf);
}

namespace {

constexpr int kLeaf = 0;
constexpr int kBranch = 1;

// A node image with its number.  The image is either the node's own buffer
// (read into it, or being changed) or the node where it lies in the file's
// mapping, read in place: the index header's lock, held for the whole
// operation, keeps every writer of this system (and every peer that takes
// it as the format's users must) away from the nodes while they are read,
// so a node read in place is as stable as a copy.  Only a node's own buffer
// is ever changed; own() makes a node read in place the buffer's.
struct Node {
  int32_t n = 0;
  std::array<uint8_t, kNodeBufferSize> b;  // filled when read, allocated or copied
  const uint8_t* d = b.data();             // the image: b, or the node in the mapping
  bool whole_checked = false;              // every entry checked (read_node, own)

  Node() = default;
  Node(const Node& o) : n(o.n), whole_checked(o.whole_checked) { take(o); }
  Node& operator=(const Node& o) {
    if (this != &o) {
      n = o.n;
      whole_checked = o.whole_checked;
      take(o);
    }
    return *this;
  }
  bool owned() const { return d == b.data(); }
  // The buffer, to be changed.
  uint8_t* w() {
    assert(owned());
    return b.data();
  }

 private:
  void take(const Node& o) {
    if (o.owned()) {
      b = o.b;
      d = b.data();
    } else {
      d = o.d;
    }
  }
};

// The main node buffer and the number of the node it holds (0 = none).
Node main_node;
int32_t cached_node = 0;

int kind(const Node& x) {
  return get_i16(x.d + kNodeKind);
}
uint16_t stamp(const Node& x) {
  return static_cast<uint16_t>(get_i16(x.d + kNodeStamp));
}
int32_t parent(const Node& x) {
  return get_i32(x.d + kNodeParent);
}
int32_t prev(const Node& x) {
  return get_i32(x.d + kNodePrevious);
}
int32_t next(const Node& x) {
  return get_i32(x.d + kNodeNext);
}
int count(const Node& x) {
  return get_i16(x.d + kNodeCount);
}
int32_t p0(const Node& x) {
  return get_i32(x.d + kNodeP0);
}
void set_kind(Node& x, int v) {
  put_i16(x.w() + kNodeKind, static_cast<int16_t>(v));
}
void set_parent(Node& x, int32_t v) {
  put_i32(x.w() + kNodeParent, v);
}
void set_prev(Node& x, int32_t v) {
  put_i32(x.w() + kNodePrevious, v);
}
void set_next(Node& x, int32_t v) {
  put_i32(x.w() + kNodeNext, v);
}
void set_count(Node& x, int v) {
  put_i16(x.w() + kNodeCount, static_cast<int16_t>(v));
}
void set_p0(Node& x, int32_t v) {
  put_i32(x.w() + kNodeP0, v);
}

// Empties a node image but keeps its stamp, so that the stamp of a node
// number only ever moves on and a stale position is always recognised.
void clear_node(Node& x) {
  const uint16_t s = stamp(x);
  x.w();
  x.b.fill(0);
  put_i16(x.b.data() + kNodeStamp, static_cast<int16_t>(s));
}

// One index operation: the file, its header as read, and the key position.
struct Op {
  IndexFile* f = nullptr;
  IndexHeader h{};
  int kl = 0;  // key length
  int es = 0;  // entry size kl + 4
  int m = 0;   // capacity
  bool locked = false;
  bool shared = false;  // the lock is a reader's
  proto::KeyPosition* pos = nullptr;
  long pages_lost = 0;  // host::mapped_pages_lost() when the operation began
};

const uint8_t* key(Op& op, const Node& x, int i) {
  return node_entry(x.d, op.kl, i);
}
// Entry i of a node's own buffer, to be changed.
uint8_t* entry(Op& op, Node& x, int i) {
  return node_entry(x.w(), op.kl, i);
}
int32_t value(Op& op, const Node& x, int i) {
  return get_i32(node_entry(x.d, op.kl, i) + op.kl);
}
void set_value(Op& op, Node& x, int i, int32_t v) {
  put_i32(entry(op, x, i) + op.kl, v);
}
int compare(Op& op, const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, op.kl);
}
// The value of pointer j of a branch: P0 for j = 0, else entry j's value.
int32_t pointer(Op& op, const Node& x, int j) {
  return j == 0 ? p0(x) : value(op, x, j);
}

// ---- Failures ----

[[noreturn]] void fail(Op& op, int code) {
  if (op.locked) {
    op.locked = false;
    unlock_range(op.f->handle, 0, kIndexHeaderSize);
  }
  cached_node = 0;
  if (code == kErrIndexBusy) error_file_number = op.f->file >= 0 ? op.f->file : 0;
  fail_store(code);
}
[[noreturn]] void damaged(Op& op) {
  fail(op, kErrShortTransfer);
}

// ---- Header and nodes ----

// A node read in place whose page went (the file cut short under it by a
// program that ignores the locks) read as zeros: what the operation read is
// the damaged-file error, as a short read would have been.
void lost_pages_check(Op& op) {
  if (host::mapped_pages_lost() != op.pages_lost) damaged(op);
}

// Reads or writes count bytes at offset, repeating while another process's
// lock is in the way.  A failed call is fatal with the host's error, a
// short transfer with the damaged-file error.
void transfer(Op& op, long offset, uint8_t* bytes, long count, bool write) {
  const int handle = op.f->handle;
  if (write) lost_pages_check(op);
  if (write) journal_save(op.f->file, op.f->key, handle, offset, count);
  long done;
  for (;;) {
    done = write ? host::dos_write_at(handle, bytes, static_cast<unsigned long>(count), offset)
                 : host::dos_read_at(handle, bytes, static_cast<unsigned long>(count), offset);
    if (done >= 0 || host::dos_last_error() != host::DOSERR_LOCK_VIOLATION) break;
  }
  if (done < 0) fail(op, host::dos_last_error());
  if (done < count) damaged(op);
}

// The file's length as last asked on a handle, in whole pages.  An index file
// never shrinks while it is open (freed nodes stay in it on the free stack),
// so a header naming no more nodes than were seen on the same handle with the
// same next-node number needs no fresh length; any other header asks again.
struct KnownLength {
  int handle = -1;
  int32_t next_node = 0;
};
std::array<KnownLength, 64> known_lengths;

// True when the file holds pages 0 .. next_node - 1.
bool file_holds_nodes(int handle, int32_t next_node) {
  KnownLength& known = known_lengths[static_cast<size_t>(handle) % known_lengths.size()];
  if (known.handle == handle && known.next_node == next_node) return true;
  const long length = host::dos_file_length(handle);
  if (length < 0 || next_node > length / kIndexPageSize) return false;
  known = KnownLength{handle, next_node};
  return true;
}

// The index headers the record operation under way holds itself (its
// hold_index_header): an index operation on one of them neither locks nor
// unlocks the header.  At most the keys of one record file at a time.
struct HeldHeader {
  int handle = -1;
  bool exclusive = false;
};
std::array<HeldHeader, 4> held_headers;

HeldHeader* held_header(int handle) {
  for (HeldHeader& h : held_headers)
    if (h.handle == handle && handle >= 0) return &h;
  return nullptr;
}

void read_index_header(Op& op, IndexFile& f, bool writer) {
  op.f = &f;
  op.pos = f.position;
  op.pages_lost = host::mapped_pages_lost();
  // Readers share the header's range; an insert or delete holds it alone.
  // A header the record operation holds already stays held.
  if (const HeldHeader* held = held_header(f.handle)) {
    if (writer && !held->exclusive) fail_store(kErrShortTransfer);  // a reader's hold
    op.locked = false;
  } else {
    if (writer) {
      lock_range(f.handle, 0, kIndexHeaderSize);
    } else {
      lock_range_shared(f.handle, 0, kIndexHeaderSize);
    }
    op.locked = true;
    op.shared = !writer;
  }
  cached_node = 0;
  uint8_t bytes[kIndexHeaderSize];
  transfer(op, 0, bytes, kIndexHeaderSize, false);
  decode_index_header(bytes, &op.h);
  const IndexHeader& h = op.h;
  op.kl = h.key_length;
  op.es = op.kl + 4;
  op.m = h.capacity;
  if (h.key_length < kMinKeyLength || h.key_length > kMaxKeyLength) damaged(op);
  if (f.expected_key_length != 0 && h.key_length != f.expected_key_length) damaged(op);
  if (h.capacity != node_capacity(h.key_length)) damaged(op);
  if (h.next_node < 1 || !file_holds_nodes(f.handle, h.next_node)) damaged(op);
  for (int32_t n : {h.root, h.first_free, h.first_leaf, h.last_leaf})
    if (n < 0 || n >= h.next_node) damaged(op);
  if ((h.root == 0) != (h.first_leaf == 0) || (h.root == 0) != (h.last_leaf == 0)) damaged(op);
  if (h.busy != 0) fail(op, kErrIndexBusy);
  if (writer) {
    journal_save(f.file, f.key, f.handle, 0, kIndexHeaderSize, bytes);
    op.h.busy = 1;
    encode_index_header(op.h, bytes);
    transfer(op, 0, bytes, kIndexHeaderSize, true);
  }
}

void end_reader(Op& op);

// Clears the busy flag, writes the header and releases the lock.
void write_index_header(Op& op) {
  uint8_t bytes[kIndexHeaderSize];
  op.h.busy = 0;
  encode_index_header(op.h, bytes);
  transfer(op, 0, bytes, kIndexHeaderSize, true);
  end_reader(op);
}

void end_reader(Op& op) {
  lost_pages_check(op);
  if (!op.locked) return;
  op.locked = false;
  if (op.shared) {
    unlock_range_shared(op.f->handle, 0, kIndexHeaderSize);
  } else {
    unlock_range(op.f->handle, 0, kIndexHeaderSize);
  }
}

bool in_file(Op& op, int32_t n) {
  return n >= 1 && n < op.h.next_node;
}

// Node n into x, read in place where the file is mapped (in_place), else
// into x's buffer, and the checks every walk relies on: the kind, the count
// against the capacity, and that every link lies inside the file and is not
// the node itself.  The entries are checked where they are used (child(),
// record_at(), the scans), or all at once by check_entries.
void fetch_node(Op& op, int32_t n, Node& x, bool in_place) {
  if (!in_file(op, n)) damaged(op);
  if (&x == &main_node && cached_node == n && main_node.n == n) return;
  if (&x == &main_node) cached_node = 0;
  const long offset = static_cast<long>(n) * kIndexPageSize;
  x.d = x.b.data();
  x.whole_checked = false;
  if (in_place) {
    const void* at = nullptr;
    long done;
    for (;;) {
      done = host::dos_read_in_place_at(op.f->handle, x.b.data(), kIndexPageSize, offset, &at);
      if (done >= 0 || host::dos_last_error() != host::DOSERR_LOCK_VIOLATION) break;
    }
    if (done < 0) fail(op, host::dos_last_error());
    if (done < kIndexPageSize) damaged(op);
    x.d = static_cast<const uint8_t*>(at);
  } else {
    transfer(op, offset, x.b.data(), kIndexPageSize, false);
  }
  if (x.owned()) std::fill(x.b.begin() + kIndexPageSize, x.b.end(), 0);
  x.n = n;
  const int k = kind(x);
  const int c = count(x);
  if ((k != kLeaf && k != kBranch) || c < 0 || c > op.m) damaged(op);
  for (int32_t link : {parent(x), prev(x), next(x)})
    if (link < 0 || link >= op.h.next_node || link == n) damaged(op);
  if (k == kLeaf && p0(x) < 0) damaged(op);
  if (&x == &main_node) cached_node = n;
}

// Every entry of x: a branch's children inside the file and not the node
// itself, a leaf's record numbers above 0.
void check_entries(Op& op, Node& x) {
  const int c = count(x);
  if (kind(x) == kBranch) {
    for (int j = 0; j <= c; ++j) {
      const int32_t child = pointer(op, x, j);
      if (!in_file(op, child) || child == x.n) damaged(op);
    }
  } else {
    for (int i = 1; i <= c; ++i)
      if (value(op, x, i) <= 0) damaged(op);
  }
  x.whole_checked = true;
}

// Makes x's image its own buffer, checked whole, before it is changed.
void own(Op& op, Node& x) {
  if (!x.owned()) {
    std::memcpy(x.b.data(), x.d, kIndexPageSize);
    std::fill(x.b.begin() + kIndexPageSize, x.b.end(), 0);
    x.d = x.b.data();
  }
  if (!x.whole_checked) check_entries(op, x);
}

// Reads node n into x's own buffer and checks it whole: the nodes an insert
// or delete changes.
void read_node(Op& op, int32_t n, Node& x) {
  fetch_node(op, n, x, false);
  own(op, x);
}

// Reads node n for looking at only: in place where the file is mapped.
void view_node(Op& op, int32_t n, Node& x) {
  fetch_node(op, n, x, true);
}

// Pointer j of branch x, checked: inside the file and not x itself.
int32_t child(Op& op, const Node& x, int j) {
  const int32_t c = pointer(op, x, j);
  if (!in_file(op, c) || c == x.n) damaged(op);
  return c;
}

// Writes x: the stamp moves on; a key position on x takes the new stamp.
void write_node(Op& op, Node& x) {
  cached_node = 0;
  const auto s = static_cast<uint16_t>(stamp(x) + 1);
  put_i16(x.w() + kNodeStamp, static_cast<int16_t>(s));
  transfer(op, static_cast<long>(x.n) * kIndexPageSize, x.b.data(), kIndexPageSize, true);
  if (op.pos->node == x.n) op.pos->stamp = s;
}

// Takes a node from the free stack, or the next node number.  The node comes
// back empty, with the stamp it had on disk.
void allocate_node(Op& op, Node& x) {
  if (op.h.first_free != 0) {
    read_node(op, op.h.first_free, x);
    // A free node is empty; anything else means the stack is damaged.
    if (count(x) != 0 || kind(x) != kLeaf) damaged(op);
    op.h.first_free = parent(x);
    clear_node(x);
  } else {
    x.n = op.h.next_node++;
    x.d = x.b.data();
    x.whole_checked = true;
    x.b.fill(0);
  }
}

void set_position(Op& op, const Node& leaf, int index) {
  op.pos->node = leaf.n;
  op.pos->entry = static_cast<int16_t>(index);
  op.pos->stamp = stamp(leaf);
}
void clear_position(Op& op) {
  *op.pos = proto::KeyPosition{0, 0, 0};
}

// ---- Descent and stepping ----

// Binary search over entries 1 to c: the index of an exact match (found set),
// else of the first entry with a greater key value (possibly c + 1).
int search_node(Op& op, Node& x, const uint8_t* k, bool* found) {
  int low = 1;
  int high = count(x);
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int r = compare(op, k, key(op, x, middle));
    if (r == 0) {
      *found = true;
      return middle;
    }
    if (r < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  *found = false;
  return low;
}

// Finds the branch entry that holds the separator in front of leaf x: climbs
// while the pointer that leads to the child is the parent's P0.  Answers
// false for the leftmost leaf (no separator).
bool find_separator(Op& op, const Node& x, Node& branch, int* index) {
  int32_t child = x.n;
  int32_t up = parent(x);
  for (int32_t steps = 0; up != 0; ++steps) {
    if (steps >= op.h.next_node) damaged(op);
    view_node(op, up, branch);
    if (kind(branch) != kBranch) damaged(op);
    int j = 0;
    const int c = count(branch);
    while (j <= c && pointer(op, branch, j) != child) ++j;
    if (j > c) damaged(op);
    if (j > 0) {
      *index = j;
      return true;
    }
    child = up;
    up = parent(branch);
  }
  return false;
}

// The key value at entry index i of leaf x (the separator, or zeros for the
// leftmost leaf, at index 0).
void find_separator_key(Op& op, Node& x, int i, uint8_t* out) {
  std::memset(out, 0, proto::kKeyValueSize);
  if (i >= 1) {
    std::memcpy(out, key(op, x, i), op.kl);
    return;
  }
  Node branch;
  int j;
  if (find_separator(op, x, branch, &j)) std::memcpy(out, key(op, branch, j), op.kl);
}

// The record number at entry index i of leaf x.
int32_t record_at(Op& op, const Node& x, int i) {
  if (i >= 1) {
    const int32_t record = value(op, x, i);
    if (record <= 0) damaged(op);
    return record;
  }
  if (prev(x) != 0 && p0(x) <= 0) damaged(op);
  return prev(x) != 0 ? p0(x) : 0;
}

// Reads the leaf on x's side into y and checks that the two are neighbours.
void read_neighbour(Op& op, const Node& x, int32_t n, Node& y, bool forward) {
  view_node(op, n, y);
  if (kind(y) != kLeaf || (forward ? prev(y) : next(y)) != x.n) damaged(op);
}

// One step forward in key order from (x, i).  false at the end: the index
// becomes c + 1 of the last leaf.
bool step_forward(Op& op, Node& x, int& i) {
  const int c = count(x);
  if (i < c) {
    ++i;
    return true;
  }
  if (next(x) == 0) {
    i = c + 1;
    return false;
  }
  Node y;
  read_neighbour(op, x, next(x), y, true);
  // Keys never fall along the chain; a falling pair means a loop.
  if (c >= 1 && count(y) >= 1 && compare(op, key(op, y, 1), key(op, x, c)) < 0) damaged(op);
  x = y;
  i = 0;
  return true;
}

// One step backward in key order from (x, i).  false at the beginning: the
// index becomes 0 of the first leaf.
bool step_backward(Op& op, Node& x, int& i) {
  if (i == 0 || (i == 1 && prev(x) == 0)) {
    if (prev(x) == 0) {
      i = 0;
      return false;
    }
    Node y;
    read_neighbour(op, x, prev(x), y, false);
    if (count(x) >= 1 && count(y) >= 1 && compare(op, key(op, y, count(y)), key(op, x, 1)) > 0)
      damaged(op);
    x = y;
    i = count(x);
    return true;
  }
  i = std::min(i, count(x) + 1) - 1;
  return true;
}

// Where a key value lies: a leaf and an entry index; exact tells whether the
// key value is present (then the index is the first of the equal key values
// in key order, 0 when that is the leaf's separator), else the index is that
// of the first greater entry in the leaf reached (possibly c + 1).
struct Place {
  int index = 0;
  bool exact = false;
};

// From (x, i), the first of the entries holding k (index 0: the leaf's
// separator), forward in key order to the one with record number `record`:
// found leaves (x, i) there; absent when k's entries end first; too_long when
// the walk crosses more leaves than the file holds.  The keys of a leaf
// ascend, so in a leaf whose last key value is k every entry from i on holds
// k and only the record numbers are looked at (the entry found is checked to
// hold k); in the leaf where k's entries end each key value is compared.
// Into the next leaf, its separator is looked up in the branches only when
// the leaf just left does not end with k or the new one does not begin with
// it (between two k's the separator is k).
enum class Seek { found, absent, too_long };

Seek seek_record(Op& op, Node& x, int& i, const uint8_t* k, int32_t record) {
  for (int32_t crossings = 0;; ++crossings) {
    if (crossings > op.h.next_node) return Seek::too_long;
    if (i == 0) {
      if (record_at(op, x, 0) == record) return Seek::found;
      i = 1;
    }
    const int c = count(x);
    const bool ends_with_k = c >= 1 && compare(op, key(op, x, c), k) == 0;
    const uint8_t* e = key(op, x, std::max(i, 1));
    for (int j = std::max(i, 1); j <= c; ++j, e += op.es) {
      const bool holds_k = ends_with_k || compare(op, e, k) == 0;
      if (!holds_k) return Seek::absent;
      const int32_t v = get_i32(e + op.kl);
      if (v <= 0) damaged(op);
      if (v == record && (!ends_with_k || compare(op, e, k) == 0)) {
        i = j;
        return Seek::found;
      }
    }
    if (next(x) == 0) return Seek::absent;
    Node y;
    read_neighbour(op, x, next(x), y, true);
    // Keys never fall along the chain; a falling pair means a loop.
    if (c >= 1 && count(y) >= 1 && compare(op, key(op, y, 1), key(op, x, c)) < 0) damaged(op);
    x = y;
    i = 0;
    if (ends_with_k && count(x) >= 1 && compare(op, key(op, x, 1), k) == 0) continue;
    uint8_t at[proto::kKeyValueSize];
    find_separator_key(op, x, 0, at);
    if (compare(op, at, k) != 0) return Seek::absent;
  }
}

// ---- The check of the descent ----
//
// The descent used to stop at any equal entry and step back in key order
// while the preceding key value was equal (reading each leaf's separator on
// the way).  With the check on, every descent is compared with that walk;
// tests and the benchmarks' check pass turn it on.

bool descent_check = false;
long descent_checks = 0;
long descent_differences = 0;

Place locate_stepping_back(Op& op, const uint8_t* k, Node& x) {
  Place p;
  int32_t n = op.h.root;
  int32_t up = 0;
  for (int32_t depth = 0;; ++depth) {
    if (depth >= op.h.next_node) damaged(op);
    view_node(op, n, x);
    if (parent(x) != up) damaged(op);
    bool found = false;
    const int i = search_node(op, x, k, &found);
    if (kind(x) == kLeaf) {
      p.index = i;
      p.exact = found;
      break;
    }
    up = n;
    if (found) {
      // The separator's record lies at index 0 of the leftmost leaf to its right.
      n = child(op, x, i);
      for (;; ++depth) {
        if (depth >= op.h.next_node) damaged(op);
        view_node(op, n, x);
        if (parent(x) != up) damaged(op);
        if (kind(x) == kLeaf) break;
        up = n;
        n = child(op, x, 0);
      }
      p.index = 0;
      p.exact = true;
      break;
    }
    n = child(op, x, i - 1);
  }
  if (!p.exact) return p;
  // Step back in key order while the preceding key value is equal.
  uint8_t sep[proto::kKeyValueSize];
  for (int32_t crossings = 0;; ++crossings) {
    if (crossings > op.h.next_node) damaged(op);
    while (p.index >= 2 && compare(op, key(op, x, p.index - 1), k) == 0) --p.index;
    if (p.index >= 2) break;
    if (p.index == 1) {
      if (prev(x) == 0) break;
      find_separator_key(op, x, 0, sep);
      if (compare(op, sep, k) != 0) break;
      p.index = 0;
    }
    if (prev(x) == 0) break;
    Node y;
    read_neighbour(op, x, prev(x), y, false);
    const int c = count(y);
    if (c < 1 || compare(op, key(op, y, c), k) != 0) break;
    x = y;
    p.index = c;
  }
  return p;
}

void check_descent(Op& op, const uint8_t* k, const Node& x, const Place& p) {
  Node y;
  const Place q = locate_stepping_back(op, k, y);
  ++descent_checks;
  if (q.exact != p.exact || q.index != p.index || y.n != x.n) ++descent_differences;
}

// The index of the first entry of x whose key value is not below k
// (possibly c + 1).
int lower_bound(Op& op, Node& x, const uint8_t* k) {
  int low = 1;
  int high = count(x) + 1;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (compare(op, key(op, x, middle), k) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// The descent to the first of the key values equal to k, or to the first
// greater one: in each branch the pointer in front of the first separator
// not below k.  Everything below that pointer lies between the separator in
// front of it (below k) and that separator, so the first equal key value is
// in the leaf reached, or else it is the nearest separator to the right of
// the path (the separator in front of the next leaf) when that equals k.
Place locate(Op& op, const uint8_t* k, Node& x) {
  Place p;
  int32_t n = op.h.root;
  int32_t up = 0;
  bool separator_equal = false;  // the nearest separator right of the path equals k
  for (int32_t depth = 0;; ++depth) {
    if (depth >= op.h.next_node) damaged(op);
    view_node(op, n, x);
    if (parent(x) != up) damaged(op);
    const int i = lower_bound(op, x, k);
    const bool equal = i <= count(x) && compare(op, key(op, x, i), k) == 0;
    if (kind(x) == kLeaf) {
      p.index = i;
      p.exact = equal;
      break;
    }
    if (i <= count(x)) separator_equal = equal;
    up = n;
    n = child(op, x, i - 1);
  }
  if (!p.exact && p.index == count(x) + 1 && separator_equal) {
    // The separator in front of the next leaf: its index 0.
    if (next(x) == 0) damaged(op);
    Node y;
    read_neighbour(op, x, next(x), y, true);
    x = y;
    p.index = 0;
    p.exact = true;
  }
  if (descent_check) check_descent(op, k, x, p);
  return p;
}

// The position search_key leaves for a key value: the first equal key value,
// else the first greater one (index 0 of the next leaf when the leaf reached
// has none).  Answers false when no key value is greater (x is then the leaf
// reached and the index c + 1).
bool search_position(Op& op, const uint8_t* k, Node& x, Place* p) {
  *p = locate(op, k, x);
  if (p->exact || p->index <= count(x)) return true;
  if (next(x) == 0) return false;
  Node y;
  read_neighbour(op, x, next(x), y, true);
  x = y;
  p->index = 0;
  return true;
}

// Re-establishes a stale position from its key value and the file's current
// record number: among equal key values, the one with that record; without
// an exact match, the first greater key value with exact cleared (a next step
// answers that entry itself).  No greater key value: the end of the last leaf.
Place reestablish(Op& op, Node& x) {
  const uint8_t* k = working_key_value.data();
  Place p;
  if (!search_position(op, k, x, &p)) {
    p.index = count(x) + 1;
    p.exact = false;
    return p;
  }
  if (!p.exact) return p;
  const int32_t hint = op.f->current_record != nullptr ? *op.f->current_record : 0;
  if (hint <= 0) return p;
  Node y = x;
  int i = p.index;
  if (seek_record(op, y, i, k, hint) == Seek::found) {
    x = y;
    p.index = i;
    return p;
  }
  // The record is no longer among the equal key values.  On the unique key
  // the one equal entry is the position's own; elsewhere answer the first of
  // them again rather than skip one.
  p.exact = op.f->key == 1;
  return p;
}

// Reads the position's leaf into x, re-establishing the position when the
// leaf has changed since.  Answers the place; root 0 is the caller's test.
Place current_place(Op& op, Node& x) {
  const proto::KeyPosition& pos = *op.pos;
  bool stale = true;
  if (in_file(op, pos.node)) {
    view_node(op, pos.node, x);
    stale = stamp(x) != pos.stamp || kind(x) != kLeaf;
  }
  if (stale && pos.entry == 0 && pos.node == op.h.first_leaf) {
    // In front of the first key value: that stays so, whatever its key value.
    view_node(op, pos.node, x);
    if (kind(x) != kLeaf || prev(x) != 0) damaged(op);
    return Place{0, true};
  }
  if (stale) return reestablish(op, x);
  Place p;
  p.exact = true;
  p.index = std::clamp<int>(pos.entry, 0, count(x) + 1);
  return p;
}

// Sets the position at (x, i) with its key value and answers its record.
int32_t take_position(Op& op, Node& x, int i) {
  set_position(op, x, i);
  find_separator_key(op, x, i, working_key_value.data());
  return record_at(op, x, i);
}

// Steps back from (x, i) and answers the record there (0 at the beginning).
int32_t previous_from(Op& op, Node& x, int i) {
  if (!step_backward(op, x, i)) {
    set_position(op, x, 0);
    return 0;
  }
  return take_position(op, x, i);
}

// ---- Rotation and merging ----

// Finds the parent's separator between neighbours left and right: answers
// the index of the entry that follows the pointer to left.
int separator_between(Op& op, Node& par, const Node& left, const Node& right) {
  read_node(op, parent(left), par);
  if (kind(par) != kBranch) damaged(op);
  const int c = count(par);
  int j = 0;
  while (j <= c && pointer(op, par, j) != left.n) ++j;
  if (j >= c || value(op, par, j + 1) != right.n) damaged(op);
  return j + 1;
}

void reparent(Op& op, int32_t child, int32_t to) {
  Node x;
  read_node(op, child, x);
  set_parent(x, to);
  write_node(op, x);
}

// A key position on one of the two leaves, after their entries were laid out
// anew: rank is the position's place in the sequence left 1..a, separator,
// right 1..b; left keeps d entries.
void move_position(Op& op, const Node& left, const Node& right, int a, int d) {
  proto::KeyPosition& pos = *op.pos;
  int rank;
  if (pos.node == left.n && pos.entry >= 1)
    rank = pos.entry;
  else if (pos.node == right.n)
    rank = a + 1 + pos.entry;
  else
    return;
  if (rank <= d) {
    pos.node = left.n;
    pos.entry = static_cast<int16_t>(rank);
  } else {
    pos.node = right.n;
    pos.entry = static_cast<int16_t>(rank - d - 1);
  }
}

// Evens out the entries of two neighbours with the same parent through the
// separator between them.  The parent is written; the caller writes both.
void rotate_entries(Op& op, Node& left, Node& right) {
  Node par;
  const int s = separator_between(op, par, left, right);
  const int a = count(left);
  const int b = count(right);
  const int t = a + b;
  const int d = t / 2;
  const int mm = t - d;
  if (a == d) return;
  const int es = op.es;
  const bool branch = kind(left) == kBranch;
  if (a < d) {
    // Entries move to the left: the separator comes down, right's (d - a)th
    // entry goes up.
    uint8_t* e = entry(op, left, a + 1);
    std::memcpy(e, key(op, par, s), op.kl);
    put_i32(e + op.kl, p0(right));
    const int moved = d - a - 1;
    std::memcpy(entry(op, left, a + 2), key(op, right, 1), static_cast<size_t>(moved) * es);
    const int up = d - a;
    std::memcpy(entry(op, par, s), key(op, right, up), op.kl);
    const int32_t old_p0 = p0(right);
    set_p0(right, value(op, right, up));
    std::memmove(entry(op, right, 1), key(op, right, up + 1), static_cast<size_t>(mm) * es);
    std::memset(entry(op, right, mm + 1), 0, static_cast<size_t>(b - mm) * es);
    set_count(left, d);
    set_count(right, mm);
    if (branch) {
      reparent(op, old_p0, left.n);
      for (int i = a + 2; i <= d; ++i) reparent(op, value(op, left, i), left.n);
    }
  } else {
    // Entries move to the right: the separator comes down in front of
    // right's entries, left's entry d + 1 goes up.
    const int shift = a - d;  // entries right gains
    std::memmove(entry(op, right, shift + 1), key(op, right, 1), static_cast<size_t>(b) * es);
    std::memcpy(entry(op, right, 1), key(op, left, d + 2), static_cast<size_t>(shift - 1) * es);
    uint8_t* e = entry(op, right, shift);
    std::memcpy(e, key(op, par, s), op.kl);
    put_i32(e + op.kl, p0(right));
    std::memcpy(entry(op, par, s), key(op, left, d + 1), op.kl);
    set_p0(right, value(op, left, d + 1));
    std::memset(entry(op, left, d + 1), 0, static_cast<size_t>(shift) * es);
    set_count(left, d);
    set_count(right, mm);
    if (branch) {
      reparent(op, p0(right), right.n);
      for (int i = 1; i < shift; ++i) reparent(op, value(op, right, i), right.n);
    }
  }
  if (!branch) move_position(op, left, right, a, d);
  write_node(op, par);
}

// Joins right into left through the separator between them; right goes on
// the free stack and the separator leaves the parent, which ends in par.
// Left, right, the node after right and the parent are written.
void merge_nodes(Op& op, Node& left, Node& right, Node& par) {
  const int s = separator_between(op, par, left, right);
  const int a = count(left);
  const int b = count(right);
  const int es = op.es;
  uint8_t* e = entry(op, left, a + 1);
  std::memcpy(e, key(op, par, s), op.kl);
  put_i32(e + op.kl, p0(right));
  std::memcpy(entry(op, left, a + 2), key(op, right, 1), static_cast<size_t>(b) * es);
  set_count(left, a + 1 + b);
  if (kind(left) == kBranch) {
    for (int i = a + 1; i <= a + 1 + b; ++i) reparent(op, value(op, left, i), left.n);
  } else {
    move_position(op, left, right, a, a + 1 + b);
  }
  set_next(left, next(right));
  if (next(right) != 0) {
    Node after;
    read_node(op, next(right), after);
    set_prev(after, left.n);
    write_node(op, after);
  }
  if (op.h.last_leaf == right.n) op.h.last_leaf = left.n;
  clear_node(right);
  set_parent(right, op.h.first_free);
  op.h.first_free = right.n;
  write_node(op, right);
  const int c = count(par);
  std::memmove(entry(op, par, s), key(op, par, s + 1), static_cast<size_t>(c - s) * es);
  std::memset(entry(op, par, c), 0, es);
  set_count(par, c - 1);
  // An emptied root gives way to left (the caller frees it).
  if (c - 1 == 0 && par.n == op.h.root) set_parent(left, 0);
  write_node(op, left);
  write_node(op, par);
}

// ---- Insert ----

void insert_entry(Op& op, Node& x, int at, const uint8_t* k, int32_t v) {
  const int c = count(x);
  std::memmove(entry(op, x, at + 1), key(op, x, at), static_cast<size_t>(c - at + 1) * op.es);
  std::memcpy(entry(op, x, at), k, op.kl);
  set_value(op, x, at, v);
  set_count(x, c + 1);
}

void insert_into_tree(Op& op, Node& nd, int at, const uint8_t* key_value, int32_t record) {
  own(op, nd);
  uint8_t pk[proto::kKeyValueSize];
  std::memcpy(pk, key_value, op.kl);
  int32_t pv = record;
  Node new_root;
  bool grow = false;
  for (int32_t level = 0;; ++level) {
    if (level > op.h.next_node) damaged(op);
    insert_entry(op, nd, at, pk, pv);
    if (kind(nd) == kLeaf) set_position(op, nd, at);
    if (count(nd) <= op.m) {
      write_node(op, nd);
      return;
    }
    // Overflow: pass entries to a neighbour with room under the same parent.
    Node side;
    if (prev(nd) != 0) {
      read_node(op, prev(nd), side);
      if (count(side) < op.m && parent(side) == parent(nd)) {
        rotate_entries(op, side, nd);
        write_node(op, side);
        write_node(op, nd);
        return;
      }
    }
    if (next(nd) != 0) {
      read_node(op, next(nd), side);
      if (count(side) < op.m && parent(side) == parent(nd)) {
        rotate_entries(op, nd, side);
        write_node(op, side);
        write_node(op, nd);
        return;
      }
    }
    // Divide: the last leaf keeps M - 1 entries, any other node (M + 1) / 2.
    Node r;
    allocate_node(op, r);
    const bool last = kind(nd) == kLeaf && nd.n == op.h.last_leaf;
    const int k = last ? op.m - 1 : (op.m + 1) / 2;
    const int moved = op.m - k;
    set_kind(r, kind(nd));
    set_p0(r, value(op, nd, k + 1));
    std::memcpy(entry(op, r, 1), key(op, nd, k + 2), static_cast<size_t>(moved) * op.es);
    set_count(r, moved);
    std::memcpy(pk, key(op, nd, k + 1), op.kl);
    pv = r.n;
    std::fill(nd.b.begin() + kNodeHeaderSize + k * op.es, nd.b.end(), 0);
    set_count(nd, k);
    set_next(r, next(nd));
    set_prev(r, nd.n);
    set_next(nd, r.n);
    if (last) op.h.last_leaf = r.n;
    if (op.pos->node == nd.n && op.pos->entry > k) {
      op.pos->node = r.n;
      op.pos->entry = static_cast<int16_t>(op.pos->entry - (k + 1));
    }
    const int32_t up = parent(nd);
    if (up != 0) {
      set_parent(r, up);
    } else {
      allocate_node(op, new_root);
      grow = true;
      set_parent(r, new_root.n);
      set_parent(nd, new_root.n);
    }
    write_node(op, r);
    if (next(r) != 0) {
      read_node(op, next(r), side);
      set_prev(side, r.n);
      write_node(op, side);
    }
    if (kind(r) == kBranch) {
      for (int j = 0; j <= count(r); ++j) reparent(op, pointer(op, r, j), r.n);
    }
    write_node(op, nd);
    if (up == 0) break;
    const int32_t child = nd.n;
    read_node(op, up, nd);
    if (kind(nd) != kBranch) damaged(op);
    int j = 0;
    while (j <= count(nd) && pointer(op, nd, j) != child) ++j;
    if (j > count(nd)) damaged(op);
    at = j + 1;
  }
  if (grow) {
    set_kind(new_root, kBranch);
    set_p0(new_root, op.h.root);
    set_count(new_root, 1);
    std::memcpy(entry(op, new_root, 1), pk, op.kl);
    set_value(op, new_root, 1, pv);
    write_node(op, new_root);
    op.h.root = new_root.n;
  }
}

// ---- Delete ----

void rebalance(Op& op, Node& start) {
  Node cur = start;
  Node* hand = &cur;
  Node side;
  Node par;
  for (int32_t level = 0;; ++level) {
    if (level > op.h.next_node) damaged(op);
    const bool root = cur.n == op.h.root;
    const int c = count(cur);
    if (c > op.m / 2 || root) {
      if (root && c == 0) {
        op.h.root = kind(cur) == kBranch ? p0(cur) : 0;
        clear_node(cur);
        set_parent(cur, op.h.first_free);
        op.h.first_free = cur.n;
        if (op.h.root == 0) op.h.first_leaf = op.h.last_leaf = 0;
      }
      break;
    }
    if (next(cur) != 0) {
      read_node(op, next(cur), side);
      if (parent(side) == parent(cur) && c + count(side) < op.m) {
        merge_nodes(op, cur, side, par);
        cur = par;
        continue;
      }
    }
    if (prev(cur) != 0) {
      Node left;
      read_node(op, prev(cur), left);
      if (parent(left) == parent(cur)) {
        if (count(left) + c >= op.m) {
          rotate_entries(op, left, cur);
          write_node(op, cur);
          side = left;
          hand = &side;
          break;
        }
        merge_nodes(op, left, cur, par);
        cur = par;
        continue;
      }
    }
    if (next(cur) != 0) {
      read_node(op, next(cur), side);
      if (parent(side) == parent(cur)) {
        rotate_entries(op, cur, side);
        write_node(op, side);
      }
    }
    break;
  }
  write_node(op, *hand);
}

// ---- Operations ----

int32_t first_or_last(IndexFile& f, bool first) {
  Op op;
  read_index_header(op, f, false);
  const int32_t n = first ? op.h.first_leaf : op.h.last_leaf;
  if (n == 0) {
    end_reader(op);
    return 0;
  }
  Node& x = main_node;
  view_node(op, n, x);
  if (kind(x) != kLeaf || count(x) < 1 || (first ? prev(x) : next(x)) != 0) damaged(op);
  const int32_t record = take_position(op, x, first ? 1 : count(x));
  end_reader(op);
  return record;
}

// next_key and previous_key: a position of node 0 starts at the first (last)
// key; a changed leaf re-establishes the position from its key value first.
int32_t step_key(IndexFile& f, bool forward) {
  if (f.position->node == 0) return first_or_last(f, forward);
  Op op;
  read_index_header(op, f, false);
  if (op.h.root == 0) {
    clear_position(op);
    end_reader(op);
    return 0;
  }
  Node& x = main_node;
  const Place p = current_place(op, x);
  int32_t record = 0;
  if (!forward) {
    record = previous_from(op, x, p.index);
  } else if (int i = p.index; p.exact ? step_forward(op, x, i) : i <= count(x)) {
    record = take_position(op, x, i);
  } else {
    set_position(op, x, count(x) + 1);
  }
  end_reader(op);
  return record;
}

}  // namespace

void set_descent_check(bool on) {
  descent_check = on;
}

DescentCheck descent_check_counts() {
  return DescentCheck{descent_checks, descent_differences};
}

void forget_node_cache() {
  cached_node = 0;
  known_lengths.fill(KnownLength{});
}

int32_t search_key(IndexFile& f, const uint8_t* key_value) {
  Op op;
  read_index_header(op, f, false);
  if (op.h.root == 0) {
    end_reader(op);
    return 0;
  }
  Node& x = main_node;
  Place p;
  int32_t record = 0;
  if (search_position(op, key_value, x, &p)) {
    set_position(op, x, p.index);
    record = record_at(op, x, p.index);
  } else {
    clear_position(op);
  }
  std::memset(working_key_value.data(), 0, working_key_value.size());
  std::memcpy(working_key_value.data(), key_value, op.kl);
  end_reader(op);
  return p.exact ? record : -record;
}

int32_t first_key(IndexFile& f) {
  return first_or_last(f, true);
}
int32_t last_key(IndexFile& f) {
  return first_or_last(f, false);
}

int32_t next_key(IndexFile& f) {
  return step_key(f, true);
}
int32_t previous_key(IndexFile& f) {
  return step_key(f, false);
}

int insert_key(IndexFile& f, const uint8_t* key_value, int32_t record, bool unique) {
  Op op;
  read_index_header(op, f, true);
  const auto saved = working_key_value;
  std::memset(working_key_value.data(), 0, working_key_value.size());
  std::memcpy(working_key_value.data(), key_value, op.kl);
  Node x;
  if (op.h.root == 0) {
    allocate_node(op, x);
    set_count(x, 1);
    std::memcpy(entry(op, x, 1), key_value, op.kl);
    set_value(op, x, 1, record);
    op.h.root = op.h.first_leaf = op.h.last_leaf = x.n;
    set_position(op, x, 1);
    write_node(op, x);
    write_index_header(op);
    return 0;
  }
  const Place p = locate(op, key_value, x);
  if (p.exact && unique) {
    working_key_value = saved;
    write_index_header(op);
    return -1;
  }
  insert_into_tree(op, x, p.exact ? std::max(p.index, 1) : p.index, key_value, record);
  write_index_header(op);
  return 0;
}

int delete_key(IndexFile& f, const uint8_t* key_value, int32_t record) {
  Op op;
  read_index_header(op, f, true);
  if (op.h.root == 0) {
    write_index_header(op);
    return 0;
  }
  Node x;
  Place p = locate(op, key_value, x);
  if (!p.exact) {
    write_index_header(op);
    return 0;
  }
  // From the first equal key value forward to the one with this record.
  int i = p.index;
  const Seek seek = seek_record(op, x, i, key_value, record);
  if (seek == Seek::too_long) damaged(op);
  if (seek == Seek::absent) {
    write_index_header(op);
    return 0;
  }
  own(op, x);
  const bool replaced = i == 0;
  if (replaced) {
    // The key value is a separator: the first key value of the leaf to its
    // right takes its place and the leaf's first entry goes.
    Node branch;
    int j;
    if (!find_separator(op, x, branch, &j) || count(x) < 1) damaged(op);
    own(op, branch);
    std::memcpy(entry(op, branch, j), key(op, x, 1), op.kl);
    write_node(op, branch);
    set_p0(x, value(op, x, 1));
    i = 1;
  }
  const int c = count(x);
  std::memmove(entry(op, x, i), key(op, x, i + 1), static_cast<size_t>(c - i) * op.es);
  std::memset(entry(op, x, c), 0, op.es);
  set_count(x, c - 1);
  set_position(op, x, std::min(i - 1, c - 1));
  find_separator_key(op, x, op.pos->entry, working_key_value.data());
  rebalance(op, x);
  if (op.h.root == 0) {
    clear_position(op);
  } else if (replaced) {
    // The key position goes just before the deleted key value.
    Node y;
    Place q;
    if (search_position(op, key_value, y, &q)) {
      previous_from(op, y, q.index);
    } else {
      previous_from(op, y, count(y) + 1);
    }
  }
  write_index_header(op);
  return 0;
}

// ---- Slots of the open-file table ----

namespace {

// The index file behind a slot, with the key position and current record of
// the file and key it serves.  false for a slot above 57 or not open.
bool index_of_slot(int slot, IndexFile* f) {
  if (slot < 0 || slot >= kSlotCount) return false;
  const int handle = slot_handle(slot);
  const int file = slot_file(slot);
  const int ordinal = slot_key_ordinal(slot);
  if (handle < 0 || !dict::valid_file(file) || ordinal < 0 || ordinal >= proto::kKeysPerFile)
    return false;
  if (proto::ensure_key_values() < 0) fail_store(kErrNoKeyMemory);
  f->handle = handle;
  f->file = file;
  f->key = ordinal + 1;
  f->expected_key_length = dict::key_length(file, ordinal + 1);
  f->position = &proto::key_position(file, ordinal + 1);
  f->path = nullptr;
  f->current_record = &proto::position_table.current_record[file];
  return true;
}

// Readers have no failure result: a slot that is not open is fatal.
IndexFile reader_of_slot(int slot) {
  IndexFile f{};
  if (!index_of_slot(slot, &f))
    catalog::fatal_exit(common::kFatalDataError, "ERROR IN FILE ACCESS: File is not open");
  return f;
}

}  // namespace

void hold_index_header(int slot, bool exclusive) {
  IndexFile f = reader_of_slot(slot);
  HeldHeader* free_entry = nullptr;
  for (HeldHeader& h : held_headers)
    if (h.handle < 0) free_entry = &h;
  if (held_header(f.handle) != nullptr || free_entry == nullptr) fail_store(kErrShortTransfer);
  if (exclusive) {
    lock_range(f.handle, 0, kIndexHeaderSize);
  } else {
    lock_range_shared(f.handle, 0, kIndexHeaderSize);
  }
  *free_entry = HeldHeader{f.handle, exclusive};
  if (exclusive) {
    // Read and checked now, before the operation writes anything anywhere:
    // a damaged header or one left busy stops it here.
    Op op;
    read_index_header(op, f, false);
  }
}

void release_index_header(int slot, bool quietly, bool leave_gap) {
  HeldHeader* held = held_header(slot_handle(slot));
  if (held == nullptr) return;
  const int handle = held->handle;
  const bool exclusive = held->exclusive;
  *held = HeldHeader{};
  if (quietly) {
    host::dos_unlock(handle, 0, kIndexHeaderSize);
  } else if (exclusive) {
    unlock_range(handle, 0, kIndexHeaderSize);
  } else {
    unlock_range_shared(handle, 0, kIndexHeaderSize, leave_gap);
  }
}

void adopt_held_index_header(int handle) {
  HeldHeader* free_entry = nullptr;
  for (HeldHeader& h : held_headers)
    if (h.handle < 0) free_entry = &h;
  if (held_header(handle) != nullptr || free_entry == nullptr) fail_store(kErrShortTransfer);
  *free_entry = HeldHeader{handle, true};
}

void forget_held_index_header(int handle) {
  if (HeldHeader* held = held_header(handle)) *held = HeldHeader{};
}

void drop_held_index_headers() {
  for (HeldHeader& h : held_headers) {
    if (h.handle >= 0) host::dos_unlock(h.handle, 0, kIndexHeaderSize);
    h = HeldHeader{};
  }
}

int32_t search_key(int slot, const uint8_t* key_value) {
  IndexFile f = reader_of_slot(slot);
  return search_key(f, key_value);
}
int32_t first_key(int slot) {
  IndexFile f = reader_of_slot(slot);
  return first_key(f);
}
int32_t last_key(int slot) {
  IndexFile f = reader_of_slot(slot);
  return last_key(f);
}
int32_t next_key(int slot) {
  IndexFile f = reader_of_slot(slot);
  return next_key(f);
}
int32_t previous_key(int slot) {
  IndexFile f = reader_of_slot(slot);
  return previous_key(f);
}
int insert_key(int slot, const uint8_t* key_value, int32_t record, bool unique) {
  IndexFile f{};
  if (!index_of_slot(slot, &f)) return -1;
  return insert_key(f, key_value, record, unique);
}
int delete_key(int slot, const uint8_t* key_value, int32_t record) {
  IndexFile f{};
  if (!index_of_slot(slot, &f)) return -1;
  return delete_key(f, key_value, record);
}

int create_index_file(const char* name, int key_length) {
  char path[128];
  const char* dir = data_directory();
  size_t n = 0;
  for (; dir[n] != '\0' && n < sizeof path - 1; ++n) path[n] = dir[n];
  for (size_t i = 0; name[i] != '\0' && n < sizeof path - 1; ++i, ++n)
    path[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  path[n] = '\0';
  return create_index_file_at(path, key_length);
}

int create_index_file_at(const char* path, int key_length) {
  if (key_length < kMinKeyLength || key_length > kMaxKeyLength) return -1;
  char dos_path[128];
  std::snprintf(dos_path, sizeof dos_path, "%s", path);
  common::ansi_to_oem(dos_path, 0);
  if (host::dos_unlink(dos_path) != 0 && host::dos_last_error() != host::DOSERR_FILE_NOT_FOUND)
    return -1;
  const int handle =
      open_outside_file(path, host::DOS_O_CREAT | host::DOS_O_RDWR | host::DOS_O_BINARY, false);
  if (handle < 0) return -1;
  std::array<uint8_t, kIndexPageSize> page{};
  const IndexHeader h{0,
                      static_cast<int16_t>(key_length),
                      static_cast<int16_t>(node_capacity(key_length)),
                      0,
                      1,
                      0,
                      0,
                      0};
  encode_index_header(h, page.data());
  const long put = host::dos_write(handle, page.data(), page.size());
  close_outside_file(handle);
  return put == static_cast<long>(page.size()) ? 0 : -1;
}

}  // namespace store

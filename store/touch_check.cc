// The looks at what a command will touch (store/touch_check.h).
//
// The file layouts are those of store/records.cc and store/index.cc.  The
// handles of the files looked at stay open between looks (a load looks at
// the same files for every line), opened for reading and writing when the
// command writes, so that a file it could not write is known before the
// store would meet it.  A file another program holds open alone (deny-all)
// is busy, like a lock that stays taken.
#include "store/touch_check.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dict/dictionary.h"
#include "host/dos.h"
#include "store/files.h"
#include "store/index.h"
#include "store/locking.h"
#include "store/records.h"

namespace store {

namespace {

constexpr int kPathSize = 96;
constexpr int kDepthLimit = 64;  // far above any tree the node numbers allow

// One cached handle; -1 means not open, so a default-constructed value marks a file that must be
// opened before use.
struct Looked {
  int handle = -1;
  bool writable = false;  // opened for reading and writing
};

// Per file: the record file (0) and the index files (1 to 3).
std::array<std::array<Looked, dict::kMaxKeys + 1>, dict::kFileCount> looked;

// Declared apart from the definition because GCC does not accept the attribute in this place on a
// function definition. It lets the compiler check the arguments from the fifth on against the
// format.
void send(const FileReport& report, const char* file, int32_t record, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Builds one finding and hands it to the report. An empty report drops the finding, so callers
// keep their own count. Text longer than the detail field is cut by vsnprintf.
void send(const FileReport& report, const char* file, int32_t record, const char* format, ...) {
  FileFinding f{};
  f.file = file;
  f.record = record;
  va_list args;
  va_start(args, format);
  std::vsnprintf(f.detail, sizeof f.detail, format, args);
  va_end(args);
  if (report) report(f);
}

const char* label_of(int file, int which) {
  return which == 0 ? record_file_label(file) : index_file_label(file, which);
}

// The two errors that mean the file is there but cannot be written. They matter only when a write
// open failed.
bool read_only_error(int error) {
  return error == host::DOSERR_ACCESS_DENIED || error == host::DOSERR_WRITE_PROTECT;
}

// The open handle of a file looked at, or a negative answer: kCheckBusy,
// kLookReadOnly, or -3 with the reason reported.
int handle_of(int file, int which, bool writes, const FileReport& report, int* findings) {
  Looked& l = looked[file][which];
  // A writable handle also serves a read-only look, but not the reverse: a look that writes closes
  // the read-only handle and opens the file again.
  if (l.handle >= 0 && (l.writable || !writes)) return l.handle;
  if (l.handle >= 0) host::dos_close(l.handle);
  // Cleared before the open, so that a failed open leaves -1 here and not the number of a closed
  // handle.
  l = Looked{};
  char path[kPathSize];
  // Directory and label are joined with nothing between them, so the directory has to end in its
  // separator, as in D:\.
  std::snprintf(path, sizeof path, "%s%s", data_directory(), label_of(file, which));
  const int h =
      common::open_shared(path, writes ? common::kAccessReadWrite : common::kAccessRead, 0);
  if (h < 0) {
    const int error = host::dos_last_error();
    // Busy and read-only are answers for the caller and are neither reported nor counted; the
    // other open errors become one finding and -3.
    if (error == host::DOSERR_SHARING_VIOLATION) return kCheckBusy;
    if (writes && read_only_error(error)) return kLookReadOnly;
    const bool missing =
        error == host::DOSERR_FILE_NOT_FOUND || error == host::DOSERR_PATH_NOT_FOUND;
    send(report, label_of(file, which), -1, "cannot be opened: %s",
         missing ? "missing" : host::dos_error_text(error));
    ++*findings;
    return -3;
  }
  l.handle = h;
  l.writable = writes;
  return h;
}

// A short read counts as failure, so callers never judge a partly filled buffer.
bool read_at(int handle, void* buffer, unsigned count, int64_t offset) {
  return common::read_far_at(handle, buffer, count, static_cast<long>(offset)) ==
         static_cast<long>(count);
}

// Four FF bytes are -1 as a 32-bit number, the mark of a deleted record; the link to the next free
// record follows in bytes 4 to 7.
bool is_deleted_start(const uint8_t* r) {
  return r[0] == 0xFF && r[1] == 0xFF && r[2] == 0xFF && r[3] == 0xFF;
}

// What record n of the file is, as the free stack needs it: "" when it is a
// deleted record (its link in *link), else why it cannot be on the stack.
const char* free_record_state(int handle, int file, int32_t n, int32_t count, int32_t* link) {
  // Record numbers run from 1 to count, and count itself is a valid record. Callers handle 0, the
  // end of the stack, before they come here.
  if (n < 0 || n > count) return "is not a record of the file";
  uint8_t start[8];
  if (!read_at(handle, start, sizeof start, record_offset(n, dict::record_length(file))))
    return "is not a record of the file";
  if (!is_deleted_start(start)) return "is a live record";
  *link = get_i32(start + 4);
  return "";
}

}  // namespace

// Judges a header already read, without touching the file. The result is usable once size and
// record length fit, and sound while the next record number and the stack head are plausible too;
// the caller follows the free stack only when it is usable.
HeaderJudgement judge_record_header(int file, const uint8_t* header, long size,
                                    const FileReport& report) {
  HeaderJudgement j;
  const char* label = record_file_label(file);
  const auto found = [&](int32_t record, const char* format, auto... args) {
    send(report, label, record, format, args...);
    ++j.findings;
  };
  if (size < kDataHeaderSize) {
    found(0, "shorter than its %d-byte header (%ld bytes)", kDataHeaderSize, size);
    return j;
  }
  const int32_t first_free = get_i32(header);
  const int32_t next_record = get_i32(header + 4);
  // The length is stored low byte first: bytes 2C 01 give 300.
  const unsigned stored_length = static_cast<unsigned>(header[8] | header[9] << 8);
  const int length = dict::record_length(file);
  // Everything below divides the file by the record length, so a wrong length ends the judgement
  // with the result not usable.
  if (stored_length != static_cast<unsigned>(length)) {
    found(0, "record length %u, but the records of %s are %d bytes", stored_length,
          dict::file_name(file), length);
    return j;
  }
  // The CONTROL file holds at most record 1: the counters lie behind it.
  const long area = size - kDataHeaderSize;
  // With records of 100 bytes and 250 bytes behind the header, whole is 2 and partial 50. A next
  // record number of 3 then agrees, and record 3 is reported as incomplete, 50 of 100 bytes.
  int32_t whole = static_cast<int32_t>(area / length);
  int32_t partial = static_cast<int32_t>(area % length);
  if (file == dict::kControl) {
    whole = area >= length ? 1 : 0;
    partial = area >= length ? 0 : static_cast<int32_t>(area);
  }
  j.usable = true;
  j.sound = true;
  if (next_record < 1) {
    found(0, "next record number %d is below 1", next_record);
    j.sound = false;
  } else if (next_record - 1 > whole) {
    found(0, "next record number %d, but the file holds only %d records", next_record, whole);
    j.sound = false;
  } else if (next_record - 1 < whole) {
    // Surplus records are a finding but leave the header sound: with next record 3 and five
    // records in the file, count becomes 2 and the other three lie outside it.
    found(0, "next record number %d, but the file holds %d records", next_record, whole);
  }
  if (partial != 0) found(whole + 1, "incomplete: %d of %d bytes", partial, length);
  if (first_free < 0) {
    found(0, "first free record %d is negative", first_free);
    j.sound = false;
  }
  // A next record number that cannot be right is not used as a limit; the whole records found in
  // the file take its place.
  j.count = j.sound ? next_record - 1 : whole;
  j.first_free = first_free;
  return j;
}

// Returns the number of findings, or a negative answer when the file is busy or cannot be written.
// A file number that is not valid gives 0.
int look_at_record_file(int file, bool writes, const FileReport& report) {
  if (!dict::valid_file(file)) return 0;
  // What a writer killed in the middle of a change left is put right before
  // it is judged (once: the command's own changes put right what comes later).
  static std::array<bool, dict::kFileCount> put_right{};
  // A recovery that did not return 0 leaves the flag unset, so the next look tries again.
  // forget_looks does not clear the flag.
  if (!put_right[file]) put_right[file] = recover_record_file(file) == 0;
  int findings = 0;
  const int h = handle_of(file, 0, writes, report, &findings);
  if (h < 0) return h == -3 ? findings : h;
  // The header lock is held until the stack links are read, so that head and links are judged
  // under one lock. A return added before the unlock below would leave the range locked on a
  // handle that stays open.
  if (try_lock_range(h, 0, kDataHeaderSize) != 0) return kCheckBusy;
  uint8_t header[kDataHeaderSize] = {};
  const long size = host::dos_file_length(h);
  const bool got = read_at(h, header, kDataHeaderSize, 0);
  // A failed header read is passed on as size 0, so the zeroed buffer is reported as too short and
  // not judged as a header.
  const HeaderJudgement j = judge_record_header(file, header, got ? size : 0, report);
  findings += j.findings;
  // Zero is an empty free stack and needs no look; a negative head has already been reported by
  // the judgement.
  if (j.usable && j.first_free > 0) {
    // What the next add takes: the head, and the head its link makes.
    const char* label = record_file_label(file);
    int32_t link = 0;
    const char* head = free_record_state(h, file, j.first_free, j.count, &link);
    if (*head != '\0') {
      send(report, label, 0, "first free record %d %s", j.first_free, head);
      ++findings;
    } else if (link == j.first_free) {
      // A record linking to itself, such as record 5 with link 5, would be handed out again by the
      // next add. It is tested first because the record itself is a proper deleted one and would
      // pass the check below.
      send(report, label, j.first_free, "free-stack link to record %d is already on the stack",
           link);
      ++findings;
    } else if (link != 0) {
      int32_t unused = 0;
      const char* next = free_record_state(h, file, link, j.count, &unused);
      if (*next != '\0') {
        send(report, label, j.first_free, "free-stack link to record %d %s", link, next);
        ++findings;
      }
    }
  }
  unlock_range(h, 0, kDataHeaderSize);
  return findings;
}

// Checks only the header, on a copy, so the lock covers just the read and the length. Returns the
// findings or a negative answer, like look_at_record_file.
int look_at_index_file(int file, int key, bool writes, const FileReport& report) {
  if (!dict::valid_key(file, key)) return 0;
  int findings = 0;
  const int h = handle_of(file, key, writes, report, &findings);
  if (h < 0) return h == -3 ? findings : h;
  if (try_lock_range(h, 0, kIndexHeaderSize) != 0) return kCheckBusy;
  uint8_t bytes[kIndexHeaderSize];
  const long size = host::dos_file_length(h);
  const bool got = read_at(h, bytes, kIndexHeaderSize, 0);
  unlock_range(h, 0, kIndexHeaderSize);
  const char* label = index_file_label(file, key);
  const auto found = [&](const char* format, auto... args) {
    send(report, label, 0, format, args...);
    ++findings;
  };
  if (!got) {
    found("shorter than its %d-byte header", kIndexHeaderSize);
    return findings;
  }
  IndexHeader x{};
  decode_index_header(bytes, &x);
  if (x.key_length != dict::key_length(file, key)) {
    found("key length %d, but key %d of %s is %d bytes", x.key_length, key, dict::file_name(file),
          dict::key_length(file, key));
    return findings;
  }
  if (x.capacity != node_capacity(x.key_length))
    found("node capacity %d, but keys of %d bytes give %d", x.capacity, x.key_length,
          node_capacity(x.key_length));
  if (x.busy != 0) found("busy: left so by an interrupted update");
  // Rounded up, so a last page written only in part still counts: three pages and one byte give 4.
  // Node n lies at n times the page size and the header takes page 0, so a next node of 4 means
  // nodes 1 to 3.
  const long pages = (size + kIndexPageSize - 1) / kIndexPageSize;
  if (x.next_node < 1 || x.next_node > pages) {
    found("next node %d, the file has %ld nodes", x.next_node, pages);
    return findings;
  }
  const struct {
    int32_t n;
    const char* what;
  } fields[] = {{x.root, "root"},
                {x.first_free, "first free"},
                {x.first_leaf, "first leaf"},
                {x.last_leaf, "last leaf"}};
  // Zero passes, as it stands for no node; other values must lie below next_node.
  for (const auto& f : fields)
    if (f.n < 0 || f.n >= x.next_node) found("%s %d outside the file", f.what, f.n);
  return findings;
}

// Follows one key value from the root to its leaf and checks each node on the way against what its
// parent says: back pointer, key range and neighbours. Nodes off this path are not read. Returns
// the count kept by the reporter, or kCheckBusy.
int look_at_key_path(int file, int key, const uint8_t* key_value, const IndexReport& report) {
  if (!dict::valid_key(file, key)) return 0;
  int opened = 0;
  const int h = handle_of(file, key, false, nullptr, &opened);
  if (h == kCheckBusy) return kCheckBusy;
  if (h < 0) return 0;  // look_at_index_file says why
  IndexReporter r{index_file_label(file, key), report};
  if (try_lock_range(h, 0, kIndexHeaderSize) != 0) return kCheckBusy;
  uint8_t bytes[kIndexHeaderSize];
  IndexHeader x{};
  const long pages = (host::dos_file_length(h) + kIndexPageSize - 1) / kIndexPageSize;
  // When the read fails the header stays zero; its root of 0 then ends the look below.
  if (read_at(h, bytes, kIndexHeaderSize, 0)) decode_index_header(bytes, &x);
  const int kl = x.key_length;
  // The minimum keeps a zero or tiny stored length out of node_capacity, which is called before
  // the length is compared with the dictionary.
  const int m = node_capacity(std::max(kl, kMinKeyLength));
  const bool unique = dict::kFiles[file].keys[key - 1].unique;
  // A node must be below next_node and also inside the file, so the smaller of the two bounds
  // every pointer followed.
  const int32_t limit = static_cast<int32_t>(std::min<long>(x.next_node, pages));
  if (kl != dict::key_length(file, key) || x.root <= 0 || x.root >= limit) {
    unlock_range(h, 0, kIndexHeaderSize);
    return 0;  // an empty index, or a header look_at_index_file reports
  }
  std::array<uint8_t, kIndexPageSize> node{};
  // The key range allowed in the current node. It is kept from level to level: after separators 20
  // and 40 at the root, a step to the leftmost child under 25 keeps low at 20 and narrows high to
  // 25.
  std::array<uint8_t, kMaxKeyLength> low{}, high{};
  bool has_low = false, has_high = false;
  int32_t n = x.root;
  int32_t parent = 0;
  int32_t want_previous = -1, want_next = -1;  // -1: the parent does not say
  for (int depth = 0; depth < kDepthLimit && n != 0; ++depth) {
    if (!read_at(h, node.data(), kIndexPageSize, static_cast<int64_t>(n) * kIndexPageSize)) {
      r(n, IndexFault::kNode, "cannot be read");
      break;
    }
    const uint8_t* b = node.data();
    const int kind = get_i16(b + kNodeKind);
    int c = get_i16(b + kNodeCount);
    if (kind != 0 && kind != 1) {
      r(n, IndexFault::kNode, "kind %d", kind);
      break;
    }
    if (get_i32(b + kNodeParent) != parent)
      r(n, IndexFault::kParent, "parent %d, pointed to by %d", get_i32(b + kNodeParent), parent);
    // Ends the walk, since entries beyond the capacity would be read from behind the page.
    if (c < 0 || c > m) {
      r(n, IndexFault::kCount, "count %d outside 0 to %d", c, m);
      break;
    }
    // An entry is the key and a 4-byte pointer, so three entries with 8-byte keys take 36 bytes
    // behind the node header. The rest of the page must be zero.
    const uint8_t* tail = b + kNodeHeaderSize + c * (kl + 4);
    if (std::any_of(tail, b + kIndexPageSize, [](uint8_t v) { return v != 0; }))
      r(n, IndexFault::kCount, "count %d, data behind the entries", c);
    if (c == 0 && n != x.root) r(n, IndexFault::kCount, "no entries");
    const auto entry = [&](int i) { return node_entry(b, kl, i); };
    for (int i = 1; i <= c; ++i) {
      if (i > 1) {
        const int order = std::memcmp(entry(i - 1), entry(i), kl);
        // Equal neighbours are a fault only in a unique index. An entry equal to one of the
        // separators tested below passes in either kind.
        if (order > 0 || (order == 0 && unique))
          r(n, IndexFault::kOrder, "entry %d %s entry %d", i - 1, order > 0 ? "above" : "equal to",
            i);
      }
      if (has_low && std::memcmp(entry(i), low.data(), kl) < 0)
        r(n, IndexFault::kOrder, "entry %d below its separator", i);
      if (has_high && std::memcmp(entry(i), high.data(), kl) > 0)
        r(n, IndexFault::kOrder, "entry %d above the next separator", i);
    }
    const int32_t previous = get_i32(b + kNodePrevious);
    const int32_t next = get_i32(b + kNodeNext);
    if (want_previous >= 0 && previous != want_previous)
      r(n, IndexFault::kLevelChain, "previous %d, should be %d", previous, want_previous);
    if (want_next >= 0 && next != want_next)
      r(n, IndexFault::kLevelChain, "next %d, should be %d", next, want_next);
    // A leaf ends the walk. The header's first and last leaf can be compared only when the path
    // arrives at that edge of the level, shown by a neighbour of 0.
    if (kind == 0) {
      if (previous == 0 && x.first_leaf != n)
        r(x.first_leaf, IndexFault::kFirstLeaf, "header names %d, the leftmost leaf is %d",
          x.first_leaf, n);
      if (next == 0 && x.last_leaf != n)
        r(x.last_leaf, IndexFault::kLastLeaf, "header names %d, the rightmost leaf is %d",
          x.last_leaf, n);
      break;
    }
    // The child whose keys take the key value: behind the last entry at or
    // below it.
    int j = 0;
    while (j < c && std::memcmp(entry(j + 1), key_value, kl) <= 0) ++j;
    // A node with c entries has c + 1 children: child 0 is the pointer before the entries, child i
    // the one behind key i. With keys 10, 20 and 30, key value 20 gives j = 2 and key value 5
    // gives j = 0.
    const auto child = [&](int i) {
      return i == 0 ? get_i32(b + kNodeP0) : get_i32(entry(i) + kl);
    };
    const int32_t below = child(j);
    if (below < 1 || below >= limit) {
      r(n, IndexFault::kNode, "pointer %d names node %d", j, below);
      break;
    }
    // The neighbours of the child under the same parent. At either end the neighbour belongs to
    // another parent, so -1 switches that check off.
    want_previous = j > 0 ? child(j - 1) : -1;
    want_next = j < c ? child(j + 1) : -1;
    if (j > 0) {
      // Copied, not pointed to, because the next read overwrites the node buffer.
      std::memcpy(low.data(), entry(j), kl);
      has_low = true;
    }
    if (j < c) {
      std::memcpy(high.data(), entry(j + 1), kl);
      has_high = true;
    }
    parent = n;
    n = below;
    // Pointers that run in a circle end here, after the last allowed step.
    if (depth + 1 == kDepthLimit) r(n, IndexFault::kDepth, "deeper than the file has nodes");
  }
  unlock_range(h, 0, kIndexHeaderSize);
  return r.count;
}

// Closes the cached handles and marks them as not open, so that the next look opens the files
// afresh.
void forget_looks() {
  for (auto& file : looked) {
    for (Looked& l : file) {
      if (l.handle >= 0) host::dos_close(l.handle);
      l = Looked{};
    }
  }
}

}  // namespace store

// Positioned transfers from shared file mappings (see mapped_io.h).
//
// A descriptor is looked at once it has made a few positioned transfers (a
// file opened for one or two reads, such as a catalogue lookup, is never
// mapped): fstatfs decides whether its file system keeps mappings coherent,
// and the descriptor must be open for reading.  Its file is then mapped in
// windows of 64 MB (MAP_SHARED, read-write when the descriptor writes),
// each made when a transfer first reaches it and kept until the descriptor
// is closed.  A window may reach beyond the end of the file; only bytes
// inside the file as last seen are touched.
//
// The size of the file.  The layer keeps the size it last saw and asks
// again (fstat) only when a transfer reaches beyond it, so that a file grown
// by another process is followed.  A file cut short by another process is
// told by the mapping itself: a page wholly beyond the end of a file raises
// SIGBUS when it is touched, and the bytes of the last page beyond the end
// read as zeros.  So every transfer also touches the last byte of the file
// as last seen: when that page is gone the file was cut short and the
// transfer goes to the system call, which gives the short read or grows the
// file as it always did.  When the page is there, every byte before it is
// inside the file; a byte inside it is known to be inside the file only when
// it, or a byte after it, is not zero.  A transfer whose bytes in the last
// page cannot be told apart from the zeros beyond a shorter end (a read that
// ends in zeros there, a file whose last byte is zero) asks the size again.
//
// Writes.  A change made through a mapping moves the file's modification
// time only when the kernel write-protects its page again, once in half a
// minute or more, so backups that go by the time stamp would pass over a
// changed file.  After a write into the mapping the layer therefore sets the
// modification time to now (futimens, as a write sets it, the access time
// left alone), once per tick of the kernel's clock for time stamps and file.
// Writes beyond the end as last seen, into blocks not worth mapping, and into
// a file cut short go to the system call (pwrite), which grows the file and
// moves the stamp itself.  (Every write by pwrite measured twice as dear as
// the write into the mapping and its stamp: each moves the stamp, and on ext4
// that dirties the inode each time.)  A page the file system cannot give for
// a write (a full disk under a sparse file) fails the copy, and the write
// goes to the system call, which reports the disk full.
//
// Which blocks.  The first touch of a page of a mapping is a page fault, on
// this kind of machine several times as dear as a pread.  A 64 KB block is
// therefore touched only after it has been read through the system call a
// few times lately (the counts are halved at regular intervals): the blocks
// used again and again (an index's upper nodes, a file walked in order, a
// small file) come from the mapping, a block met once in a while in a large
// file does not.
//
// Memory.  The pages of a mapping that a process touches count as its own
// (resident) memory.  The layer keeps at most 8 MB of 64 KB blocks touched
// (the kernel maps up to 64 KB around a faulting page) over all its
// mappings.  A block that must be touched when the budget is full takes the
// place of the one used longest ago, which is given back with madvise
// MADV_DONTNEED (the pages stay in the page cache; the next touch maps them
// again).  So the blocks in use all the time (an index's
// header and branch nodes, a record file's header) stay mapped while the
// cold ones come and go, and the mappings add at most about 8 MB to a
// process, whatever the size of its files.
//
// Every copy from a mapping runs under a SIGBUS handler that turns the fault
// into a failed copy (siglongjmp out of it).  A SIGBUS outside these copies
// goes to the disposition there was before.
#include "host/mapped_io.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace host {
namespace {

constexpr int kWindowShift = 26;  // 64 MB windows
constexpr size_t kWindowSize = size_t{1} << kWindowShift;
constexpr int kBlockShift = 16;  // 64 KB: what one fault may map
constexpr size_t kBlockSize = size_t{1} << kBlockShift;
constexpr size_t kBlocksPerWindow = kWindowSize >> kBlockShift;
constexpr size_t kResidentBlocks = (8U << 20) >> kBlockShift;  // 8 MB touched at most
constexpr int kTransfersBeforeMapping = 4;
// Uses through the system call before a block is touched in the mapping:
// the first touch of a page costs a fault, several times a pread on this
// kind of machine, so only blocks that are used again and again (the upper
// nodes of an index, the records of a walk, a small file) are worth it.
constexpr uint8_t kUsesBeforeMapping = 4;
// Every so many counted uses all counts are halved, so that a block met
// once in a long while never gathers enough of them: a block comes in only
// when it is used about once in every 128 reads made by system call, often
// enough to be used again before the budget gives it back.  (Halving after
// 8 times the budget let the records of a 100,000-record file in, each to
// be given back before its next use: finds 25 % slower.)
constexpr long kUsesBetweenHalvings = 2 * kResidentBlocks;
constexpr int kMaxDescriptor = 1 << 16;

// statfs f_type values of the file systems that keep shared mappings
// coherent between processes.
constexpr long kExtMagic = 0xEF53;  // ext2, ext3, ext4
constexpr long kXfsMagic = 0x58465342;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;

constexpr uint8_t kNoSlot = 0xFF;
static_assert(kResidentBlocks < kNoSlot);

struct Window {
  uint8_t* base = nullptr;
  std::array<uint8_t, kBlocksPerWindow> slot;    // of a touched block, else kNoSlot
  std::array<uint8_t, kBlocksPerWindow> uses{};  // lately, of untouched blocks
  Window() { slot.fill(kNoSlot); }
};

enum class State { undecided, mapped, never };

struct MappedFile {
  State state = State::undecided;
  int transfers = 0;
  bool writable = false;
  off_t known_size = 0;
  struct timespec stamped {};  // the tick of the last time stamp set
  std::vector<Window> windows;
};

// A touched block: whose, and when it was last used.
struct Slot {
  int fd = -1;  // -1: free
  uint32_t window = 0;
  uint16_t block = 0;
  uint64_t last_use = 0;  // of g_use_clock
};

std::vector<std::unique_ptr<MappedFile>> g_files;
std::array<Slot, kResidentBlocks> g_slots;
uint64_t g_use_clock = 0;  // counts the uses of touched blocks
long g_uses_counted = 0;
long g_calls = 0;
long g_stamps = 0;  // of g_calls, the time stamps set
MappedIo g_mode = MappedIo::automatic;
bool g_mode_known = false;
off_t g_page = 0;

// ---- SIGBUS around the copies ----

// Volatile: the handler reads it, so the stores around the copy must stay.
thread_local sigjmp_buf* volatile g_jump = nullptr;
struct sigaction g_previous {};
bool g_handler_installed = false;

long g_pages_lost = 0;

// A page of one of this layer's windows gone under a pointer that
// mapped_read_in_place handed out (the file was cut short by a program that
// ignores the locks): a page of zeros takes its place, so that the access
// the handler returns to reads zeros, and the file is read and written by
// system call from now on; mapped_pages_lost() tells the reader, which ends
// its operation as for a short read.
bool replace_lost_page(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (const std::unique_ptr<MappedFile>& p : g_files) {
    if (!p) continue;
    for (const Window& w : p->windows) {
      const auto base = reinterpret_cast<uintptr_t>(w.base);
      if (w.base == nullptr || at < base || at - base >= kWindowSize) continue;
      void* page = reinterpret_cast<void*>(at & ~static_cast<uintptr_t>(g_page - 1));
      if (mmap(page, static_cast<size_t>(g_page), PROT_READ | PROT_WRITE,
               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
        return false;
      p->state = State::never;
      ++g_pages_lost;
      return true;
    }
  }
  return false;
}

void on_bus(int signal, siginfo_t* info, void* context) {
  if (g_jump != nullptr) siglongjmp(*g_jump, 1);
  if (info != nullptr && replace_lost_page(info->si_addr)) return;
  // Not a copy of this layer: as before (returning repeats the access).
  sigaction(SIGBUS, &g_previous, nullptr);
  (void)signal;
  (void)info;
  (void)context;
}

void install_handler() {
  if (g_handler_installed) return;
  struct sigaction action {};
  action.sa_sigaction = on_bus;
  // Not blocked while it runs: the jump out of the handler does not give
  // back the signal mask.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previous) == 0) g_handler_installed = true;
}

// memcpy that answers false instead of dying when a page is not there.
bool guarded_copy(void* to, const void* from, size_t n) {
  sigjmp_buf here;
  if (sigsetjmp(here, 0) != 0) {
    g_jump = nullptr;
    return false;
  }
  g_jump = &here;
  std::memcpy(to, from, n);
  g_jump = nullptr;
  return true;
}

// ---- Mode and decision ----

MappedIo mode() {
  if (!g_mode_known) {
    const char* value = std::getenv("TRAVKIT_MAPPED_IO");
    if (value == nullptr || !parse_mapped_io(value, &g_mode)) g_mode = MappedIo::automatic;
    g_mode_known = true;
  }
  return g_mode;
}

bool decide(int fd, MappedFile& f) {
  const MappedIo m = mode();
  if (m == MappedIo::off) return false;
  struct statfs fs {};
  ++g_calls;
  if (fstatfs(fd, &fs) != 0) return false;
  if (m == MappedIo::automatic && !mapped_io_coherent_file_system(static_cast<long>(fs.f_type)))
    return false;
  ++g_calls;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) return false;
  f.writable = (flags & O_ACCMODE) == O_RDWR;
  struct stat st {};
  ++g_calls;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  f.known_size = st.st_size;
  if (g_page == 0) g_page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  install_handler();
  return g_handler_installed;
}

void unmap(int fd, MappedFile& f) {
  for (Slot& s : g_slots) {
    if (s.fd == fd) s = Slot{};
  }
  for (Window& w : f.windows) {
    if (w.base == nullptr) continue;
    ++g_calls;
    munmap(w.base, kWindowSize);
  }
  f.windows.clear();
}

MappedFile* file_of(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_files.size()) return nullptr;
  return g_files[static_cast<size_t>(fd)].get();
}

// The descriptor's mapped file when this transfer is served from it.
MappedFile* served(int fd) {
  if (fd < 0 || fd >= kMaxDescriptor) return nullptr;
  if (static_cast<size_t>(fd) >= g_files.size()) g_files.resize(static_cast<size_t>(fd) + 1);
  std::unique_ptr<MappedFile>& p = g_files[static_cast<size_t>(fd)];
  if (!p) p = std::make_unique<MappedFile>();
  if (p->state == State::mapped) return p.get();
  if (p->state == State::never || ++p->transfers < kTransfersBeforeMapping) return nullptr;
  p->state = decide(fd, *p) ? State::mapped : State::never;
  return p->state == State::mapped ? p.get() : nullptr;
}

// The file is read and written by system call from now on.  Its windows
// stay mapped until the descriptor is closed: a pointer mapped_view handed
// out still reads the file.
void give_up(int fd, MappedFile& f) {
  (void)fd;
  f.state = State::never;
}

bool refresh_size(int fd, MappedFile& f) {
  struct stat st {};
  ++g_calls;
  if (fstat(fd, &st) != 0) return false;
  f.known_size = st.st_size;
  return true;
}

// ---- The blocks touched: which come in, which are given back ----

void halve_uses() {
  for (const std::unique_ptr<MappedFile>& p : g_files) {
    if (!p) continue;
    for (Window& w : p->windows) {
      for (uint8_t& u : w.uses) u >>= 1;
    }
  }
}

// True when every block of [from, to) of the window is touched or has been
// used often enough lately to be; counts a use of each block that is
// neither.
bool worth_mapping(Window& w, size_t from, size_t to) {
  bool worth = true;
  for (size_t b = from >> kBlockShift; b <= (to - 1) >> kBlockShift; ++b) {
    if (w.slot[b] != kNoSlot) continue;
    if (w.uses[b] < kUsesBeforeMapping) {
      ++w.uses[b];
      worth = false;
      if (++g_uses_counted >= kUsesBetweenHalvings) {
        g_uses_counted = 0;
        halve_uses();
      }
    }
  }
  return worth;
}

// A slot for a block about to be touched: a free one, else the one used
// longest ago, whose block is given back.
size_t take_slot() {
  size_t at = 0;
  for (size_t i = 0; i < kResidentBlocks; ++i) {
    if (g_slots[i].fd < 0) return i;
    if (g_slots[i].last_use < g_slots[at].last_use) at = i;
  }
  Slot& s = g_slots[at];
  MappedFile* f = file_of(s.fd);
  if (f != nullptr && s.window < f->windows.size()) {
    Window& w = f->windows[s.window];
    ++g_calls;
    madvise(w.base + (size_t{s.block} << kBlockShift), kBlockSize, MADV_DONTNEED);
    w.slot[s.block] = kNoSlot;
    w.uses[s.block] = 0;
  }
  s = Slot{};
  return at;
}

// Marks the blocks of [from, to) of window `index` used, taking a slot for
// each that is not touched yet.
void touch(int fd, MappedFile& f, size_t index, size_t from, size_t to) {
  for (size_t b = from >> kBlockShift; b <= (to - 1) >> kBlockShift; ++b) {
    if (f.windows[index].slot[b] != kNoSlot) {
      g_slots[f.windows[index].slot[b]].last_use = ++g_use_clock;
      continue;
    }
    const size_t at = take_slot();  // may give back a block of f.windows
    g_slots[at] = Slot{fd, static_cast<uint32_t>(index), static_cast<uint16_t>(b), ++g_use_clock};
    f.windows[index].slot[b] = static_cast<uint8_t>(at);
  }
}

// The window of `index` mapped; false (and the file never mapped again)
// when the system refuses.
bool ensure_window(int fd, MappedFile& f, size_t index) {
  if (index >= f.windows.size()) f.windows.resize(index + 1);
  Window& w = f.windows[index];
  if (w.base != nullptr) return true;
  ++g_calls;
  const int protection = f.writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = mmap(nullptr, kWindowSize, protection, MAP_SHARED, fd,
                 static_cast<off_t>(index) << kWindowShift);
  if (p == MAP_FAILED) {
    give_up(fd, f);
    return false;
  }
  w.base = static_cast<uint8_t*>(p);
  return true;
}

// The result of a copy: done, left to the system call, or failed (a window
// could not be made, and the file is then never mapped again, or a page was
// missing: the file was cut short).
enum class Copy { done, not_worth, failed };

// The byte at `at` of the mapping into *byte, the block kept touched like
// the others; failed when its page is gone.
Copy probe(int fd, MappedFile& f, off_t at, uint8_t* byte) {
  const size_t w = static_cast<size_t>(at) >> kWindowShift;
  const size_t in = static_cast<size_t>(at) & (kWindowSize - 1);
  if (!ensure_window(fd, f, w)) return Copy::failed;
  touch(fd, f, w, in, in + 1);
  return guarded_copy(byte, f.windows[w].base + in, 1) ? Copy::done : Copy::failed;
}

// Copies between the mapping of [offset, offset + n) and the buffer.
Copy copy(int fd, MappedFile& f, uint8_t* buffer, off_t offset, size_t n, bool write) {
  while (n > 0) {
    const size_t w = static_cast<size_t>(offset) >> kWindowShift;
    const size_t at = static_cast<size_t>(offset) & (kWindowSize - 1);
    const size_t part = std::min(n, kWindowSize - at);
    if (!ensure_window(fd, f, w)) return Copy::failed;
    touch(fd, f, w, at, at + part);
    uint8_t* base = f.windows[w].base;
    const bool done =
        write ? guarded_copy(base + at, buffer, part) : guarded_copy(buffer, base + at, part);
    if (!done) return Copy::failed;
    buffer += part;
    offset += static_cast<off_t>(part);
    n -= part;
  }
  return Copy::done;
}

// Whether the transfer of [offset, offset + n) is served from the mapping:
// every block it touches is touched already or used often enough lately,
// so that a transfer is never made half here and half by the system call.
bool worth(MappedFile& f, off_t offset, size_t n) {
  const off_t end = offset + static_cast<off_t>(n);
  bool all = true;
  for (off_t at = offset; at < end;) {
    const size_t w = static_cast<size_t>(at) >> kWindowShift;
    const size_t in = static_cast<size_t>(at) & (kWindowSize - 1);
    const size_t part = std::min(static_cast<size_t>(end - at), kWindowSize - in);
    if (w >= f.windows.size()) f.windows.resize(w + 1);
    all = worth_mapping(f.windows[w], in, in + part) && all;
    at += static_cast<off_t>(part);
  }
  return all;
}

// True when [offset, end) is known to lie inside the file: before the last
// page as last seen (whose page is there), or followed by a byte that is
// not zero (`tail`, the range's last byte, or the file's last byte).
bool proven_inside(const MappedFile& f, off_t end, bool tail_nonzero, uint8_t last_byte) {
  const off_t last_page = (f.known_size - 1) & ~(g_page - 1);
  return end <= last_page || tail_nonzero || last_byte != 0;
}

// A change made through the mapping: the time stamp moves as a write's
// would.  The kernel's clock for time stamps moves in ticks, so one call a
// tick and file is enough; made after the bytes are in, so that whoever
// reads the stamp and then the bytes never sees a later stamp with older
// bytes.
void stamp(int fd, MappedFile& f) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec == f.stamped.tv_sec && now.tv_nsec == f.stamped.tv_nsec) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ++g_calls;
  ++g_stamps;
  if (futimens(fd, times) == 0) {
    f.stamped = now;
  } else {
    f.writable = false;  // from now on written with the system call
  }
}

// mapped_read, and mapped_read_in_place when in_place is set: a range wholly
// inside the file and inside one window is then left where it lies (every
// page of it touched once under the guard, so that a page gone fails here and
// not under the caller) and *in_place points at it.
long read_mapped(int fd, void* out, size_t count, off_t offset, const void** in_place) {
  MappedFile* f = served(fd);
  if (f == nullptr) return -1;
  if (offset < 0 || count > static_cast<size_t>(INT64_MAX - offset)) return -1;
  const off_t end = offset + static_cast<off_t>(count);
  // Beyond the end as last seen the file may have grown since.
  if (end > f->known_size && !refresh_size(fd, *f)) return -1;
  if (offset >= f->known_size || count == 0) return 0;
  const size_t n = static_cast<size_t>(std::min(end, f->known_size) - offset);
  if (!worth(*f, offset, n)) return -1;
  auto* bytes = static_cast<uint8_t*>(out);
  uint8_t last_byte = 0;
  Copy c = probe(fd, *f, f->known_size - 1, &last_byte);
  const size_t w = static_cast<size_t>(offset) >> kWindowShift;
  const size_t in = static_cast<size_t>(offset) & (kWindowSize - 1);
  if (c == Copy::done && in_place != nullptr && n == count && in + n <= kWindowSize) {
    if (!ensure_window(fd, *f, w)) return -1;
    touch(fd, *f, w, in, in + n);
    const uint8_t* base = f->windows[w].base;
    const auto page_mask = static_cast<size_t>(g_page - 1);
    uint8_t byte = 0;
    for (size_t at = in; c == Copy::done && at < in + n; at = (at | page_mask) + 1)
      if (!guarded_copy(&byte, base + at, 1)) c = Copy::failed;
    if (c == Copy::done) {
      const bool inside = proven_inside(*f, end, base[in + n - 1] != 0, last_byte) ||
                          (refresh_size(fd, *f) && end <= f->known_size);
      if (!inside) return -1;  // the system call gives the short read
      *in_place = base + in;
      return static_cast<long>(n);
    }
  }
  if (c == Copy::done) c = copy(fd, *f, bytes, offset, n, false);
  if (c != Copy::done) {
    // Cut short since: the system call gives the short read.
    if (f->state == State::mapped) refresh_size(fd, *f);
    return -1;
  }
  if (!proven_inside(*f, offset + static_cast<off_t>(n), bytes[n - 1] != 0, last_byte)) {
    if (!refresh_size(fd, *f)) return -1;
    if (offset >= f->known_size) return 0;
    return static_cast<long>(std::min(end, f->known_size) - offset);
  }
  return static_cast<long>(n);
}

}  // namespace

void set_mapped_io(MappedIo m) {
  g_mode = m;
  g_mode_known = true;
}

MappedIo mapped_io() {
  return mode();
}

bool parse_mapped_io(const char* text, MappedIo* m) {
  if (std::strcmp(text, "auto") == 0) {
    *m = MappedIo::automatic;
  } else if (std::strcmp(text, "on") == 0) {
    *m = MappedIo::on;
  } else if (std::strcmp(text, "off") == 0) {
    *m = MappedIo::off;
  } else {
    return false;
  }
  return true;
}

bool mapped_io_coherent_file_system(long type) {
  switch (type) {
    case kExtMagic:
    case kXfsMagic:
    case kBtrfsMagic:
    case kTmpfsMagic:
      return true;
    default:
      return false;
  }
}

long mapped_read(int fd, void* out, size_t count, off_t offset) {
  return read_mapped(fd, out, count, offset, nullptr);
}

long mapped_read_in_place(int fd, void* out, size_t count, off_t offset, const void** in_place) {
  *in_place = out;
  return read_mapped(fd, out, count, offset, in_place);
}

long mapped_write(int fd, const void* in, size_t count, off_t offset) {
  MappedFile* f = served(fd);
  if (f == nullptr || !f->writable) return -1;
  if (offset < 0 || count > static_cast<size_t>(INT64_MAX - offset)) return -1;
  const off_t end = offset + static_cast<off_t>(count);
  // Beyond the end as last seen the system call grows the file.
  if (end > f->known_size || count == 0) return -1;
  if (!worth(*f, offset, count)) return -1;
  uint8_t last_byte = 0;
  if (probe(fd, *f, f->known_size - 1, &last_byte) != Copy::done) {
    if (f->state == State::mapped) refresh_size(fd, *f);
    return -1;  // cut short: the system call grows it again
  }
  if (!proven_inside(*f, end, false, last_byte) && (!refresh_size(fd, *f) || end > f->known_size))
    return -1;
  auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(in));
  const Copy c = copy(fd, *f, bytes, offset, count, true);
  if (c != Copy::done) {
    if (f->state == State::mapped) refresh_size(fd, *f);
    return -1;
  }
  stamp(fd, *f);
  return static_cast<long>(count);
}

void mapped_extended(int fd, off_t end) {
  MappedFile* f = file_of(fd);
  if (f != nullptr && f->state == State::mapped && end > f->known_size) f->known_size = end;
}

void mapped_resized(int fd, off_t size) {
  MappedFile* f = file_of(fd);
  if (f != nullptr && f->state == State::mapped) f->known_size = size;
}

void mapped_forget(int fd) {
  MappedFile* f = file_of(fd);
  if (f == nullptr) return;
  unmap(fd, *f);
  g_files[static_cast<size_t>(fd)].reset();
}

long mapped_host_calls() {
  return g_calls;
}

long mapped_pages_lost() {
  return g_pages_lost;
}

long mapped_stamp_calls() {
  return g_stamps;
}

}  // namespace host

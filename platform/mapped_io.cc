// Positioned transfers from shared file mappings (see mapped_io.h).
//
// A descriptor is looked at once it has made a few positioned transfers (a
// file opened for one or two reads, such as a catalogue lookup, is never
// mapped): fstatfs decides whether its file system keeps mappings coherent,
// and the descriptor must be open for reading.  Its file is then mapped in
// windows of 64 MB (MAP_SHARED, read-write when the descriptor writes),
// each made when a transfer first reaches it and kept until the descriptor
// is closed.  A window may reach beyond the end of the file; only bytes
// inside the file as last seen are touched, and that size is asked again
// (fstat) when a transfer reaches the last page or beyond it, so that a
// file grown by another process is followed and one cut short gives a short
// read.  Writes that reach beyond the end go to the system call, which
// grows the file; the caller reports the new end.
//
// Which blocks.  The first touch of a page of a mapping is a page fault, on
// this kind of machine several times as dear as a pread.  A 64 KB block is
// therefore touched only after it has been read or written through the
// system call a few times since the last trim: the blocks used again and
// again (an index's upper nodes, a file walked in order, a small file) come
// from the mapping, a block met once in a while in a large file does not.
//
// Memory.  The pages of a mapping that a process touches count as its own
// (resident) memory.  The layer keeps, per window, which 64 KB blocks it has
// touched (the kernel maps up to 64 KB around a faulting page), and when
// more than 8 MB of blocks are touched it gives them all back at once
// (madvise MADV_DONTNEED: the pages stay in the page cache, dirty ones are
// written back as always; the next touch maps them again).  So the mappings
// add at most about 8 MB to a process, whatever the size of its files.
//
// A file cut short by another process while it is mapped: touching a page
// wholly beyond the new end raises SIGBUS.  Every copy runs under a SIGBUS
// handler that turns the fault into a failed copy (siglongjmp out of it); the
// transfer is then made with the system call, which gives the short read or
// grows the file as it always did.  A page the file system cannot provide
// for a write (a full disk under a sparse file) ends the same way, and the
// write reports the disk full.  A SIGBUS outside these copies goes to the
// disposition there was before.
#include "platform/mapped_io.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {
namespace {

constexpr int kWindowShift = 26;  // 64 MB windows
constexpr size_t kWindowSize = size_t{1} << kWindowShift;
constexpr int kBlockShift = 16;  // 64 KB: what one fault may map
constexpr size_t kBlocksPerWindow = kWindowSize >> kBlockShift;
constexpr long kResidentBlocks = (8L << 20) >> kBlockShift;  // 8 MB touched at most
constexpr int kTransfersBeforeMapping = 4;
// Transfers a block makes through the system call before it is touched in
// the mapping: the first touch of a page costs a fault, several times a
// pread on this kind of machine, so only blocks that are used again and
// again (the upper nodes of an index, the records of a walk, a small file)
// are worth it; a block met once in a while in a large file stays with the
// system call.
constexpr uint8_t kUsesBeforeMapping = 4;
constexpr int kMaxDescriptor = 1 << 16;

// statfs f_type values of the file systems that keep shared mappings
// coherent between processes.
constexpr long kExtMagic = 0xEF53;  // ext2, ext3, ext4
constexpr long kXfsMagic = 0x58465342;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;

struct Window {
  uint8_t* base = nullptr;
  std::array<uint64_t, kBlocksPerWindow / 64> touched{};
  long touched_count = 0;
  std::array<uint8_t, kBlocksPerWindow> uses{};  // transfers of untouched blocks
};

enum class State { undecided, mapped, never };

struct MappedFile {
  State state = State::undecided;
  int transfers = 0;
  bool writable = false;
  off_t known_size = 0;
  std::vector<Window> windows;
};

std::vector<std::unique_ptr<MappedFile>> g_files;
long g_calls = 0;
long g_resident = 0;  // touched blocks of every window
MappedIo g_mode = MappedIo::automatic;
bool g_mode_known = false;
long g_page = 0;

// ---- SIGBUS around the copies ----

// Volatile: the handler reads it, so the stores around the copy must stay.
thread_local sigjmp_buf* volatile g_jump = nullptr;
struct sigaction g_previous {};
bool g_handler_installed = false;

void on_bus(int signal, siginfo_t* info, void* context) {
  if (g_jump != nullptr) siglongjmp(*g_jump, 1);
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
  if (g_page == 0) g_page = sysconf(_SC_PAGESIZE);
  install_handler();
  return g_handler_installed;
}

void unmap(MappedFile& f) {
  for (Window& w : f.windows) {
    if (w.base == nullptr) continue;
    ++g_calls;
    munmap(w.base, kWindowSize);
    g_resident -= w.touched_count;
  }
  f.windows.clear();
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

void give_up(MappedFile& f) {
  unmap(f);
  f.state = State::never;
}

bool refresh_size(int fd, MappedFile& f) {
  struct stat st {};
  ++g_calls;
  if (fstat(fd, &st) != 0) return false;
  f.known_size = st.st_size;
  return true;
}

// Gives back every touched block of every mapping.
void trim_all() {
  for (const std::unique_ptr<MappedFile>& p : g_files) {
    if (!p) continue;
    for (Window& w : p->windows) {
      if (w.touched_count == 0) continue;
      ++g_calls;
      madvise(w.base, kWindowSize, MADV_DONTNEED);
      w.touched.fill(0);
      w.touched_count = 0;
      w.uses.fill(0);
    }
  }
  g_resident = 0;
}

bool is_touched(const Window& w, size_t b) {
  return (w.touched[b / 64] >> (b % 64)) & 1;
}

// True when every block of [from, to) of the window is touched or has been
// used often enough to be; counts a use of each block that is neither.
bool worth_mapping(Window& w, size_t from, size_t to) {
  bool worth = true;
  for (size_t b = from >> kBlockShift; b <= (to - 1) >> kBlockShift; ++b) {
    if (is_touched(w, b)) continue;
    if (w.uses[b] < kUsesBeforeMapping) {
      ++w.uses[b];
      worth = false;
    }
  }
  return worth;
}

void touch(Window& w, size_t from, size_t to) {
  for (size_t b = from >> kBlockShift; b <= (to - 1) >> kBlockShift; ++b) {
    const uint64_t bit = uint64_t{1} << (b % 64);
    if (w.touched[b / 64] & bit) continue;
    if (g_resident >= kResidentBlocks) trim_all();
    w.touched[b / 64] |= bit;
    ++w.touched_count;
    ++g_resident;
  }
}

// The result of copy: done, left to the system call, or failed (a window
// could not be made, and the file is then never mapped again, or a page was
// missing).
enum class Copy { done, not_worth, failed };

// Copies between the mapping of [offset, offset + n) and the buffer.
Copy copy(int fd, MappedFile& f, uint8_t* buffer, off_t offset, size_t n, bool write) {
  // First whether the blocks are worth it, so that a transfer is never
  // made half here and half by the system call.
  bool worth = true;
  for (off_t at = offset; at < offset + static_cast<off_t>(n);) {
    const size_t w = static_cast<size_t>(at) >> kWindowShift;
    const size_t in = static_cast<size_t>(at) & (kWindowSize - 1);
    const size_t part =
        std::min(static_cast<size_t>(offset + static_cast<off_t>(n) - at), kWindowSize - in);
    if (w >= f.windows.size()) f.windows.resize(w + 1);
    worth = worth_mapping(f.windows[w], in, in + part) && worth;
    at += static_cast<off_t>(part);
  }
  if (!worth) return Copy::not_worth;
  while (n > 0) {
    const size_t w = static_cast<size_t>(offset) >> kWindowShift;
    const size_t at = static_cast<size_t>(offset) & (kWindowSize - 1);
    const size_t part = std::min(n, kWindowSize - at);
    if (w >= f.windows.size()) f.windows.resize(w + 1);
    Window& win = f.windows[w];
    if (win.base == nullptr) {
      ++g_calls;
      void* p = mmap(nullptr, kWindowSize, f.writable ? PROT_READ | PROT_WRITE : PROT_READ,
                     MAP_SHARED, fd, static_cast<off_t>(w) << kWindowShift);
      if (p == MAP_FAILED) {
        give_up(f);
        return Copy::failed;
      }
      win.base = static_cast<uint8_t*>(p);
    }
    touch(win, at, at + part);
    const bool done = write ? guarded_copy(win.base + at, buffer, part)
                            : guarded_copy(buffer, win.base + at, part);
    if (!done) return Copy::failed;
    buffer += part;
    offset += static_cast<off_t>(part);
    n -= part;
  }
  return Copy::done;
}

// True when [offset, offset + count) lies inside the file, asking its size
// again when the range reaches the last page as last seen.
bool inside(int fd, MappedFile& f, off_t offset, size_t count, off_t* end) {
  if (offset < 0 || count > static_cast<size_t>(INT64_MAX - offset)) return false;
  *end = offset + static_cast<off_t>(count);
  if (*end > f.known_size - g_page && !refresh_size(fd, f)) return false;
  return true;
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
  MappedFile* f = served(fd);
  if (f == nullptr) return -1;
  off_t end = 0;
  if (!inside(fd, *f, offset, count, &end)) return -1;
  if (offset >= f->known_size) return 0;
  const size_t n = static_cast<size_t>(std::min(end, f->known_size) - offset);
  const Copy c = copy(fd, *f, static_cast<uint8_t*>(out), offset, n, false);
  if (c == Copy::failed && f->state == State::mapped) refresh_size(fd, *f);
  return c == Copy::done ? static_cast<long>(n) : -1;
}

long mapped_write(int fd, const void* in, size_t count, off_t offset) {
  MappedFile* f = served(fd);
  if (f == nullptr || !f->writable) return -1;
  // Beyond the end as last seen the system call grows the file; inside the
  // last page the size is asked again, in case the file was cut short.
  if (offset < 0 || count > static_cast<size_t>(INT64_MAX - offset)) return -1;
  if (offset + static_cast<off_t>(count) > f->known_size) return -1;
  off_t end = 0;
  if (!inside(fd, *f, offset, count, &end) || end > f->known_size) return -1;
  auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(in));
  const Copy c = copy(fd, *f, bytes, offset, count, true);
  if (c == Copy::failed && f->state == State::mapped) refresh_size(fd, *f);
  return c == Copy::done ? static_cast<long>(count) : -1;
}

void mapped_extended(int fd, off_t end) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_files.size() || !g_files[fd]) return;
  MappedFile& f = *g_files[fd];
  if (f.state == State::mapped && end > f.known_size) f.known_size = end;
}

void mapped_resized(int fd, off_t size) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_files.size() || !g_files[fd]) return;
  MappedFile& f = *g_files[fd];
  if (f.state == State::mapped) f.known_size = size;
}

void mapped_forget(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= g_files.size() || !g_files[fd]) return;
  unmap(*g_files[fd]);
  g_files[fd].reset();
}

long mapped_host_calls() {
  return g_calls;
}

}  // namespace platform

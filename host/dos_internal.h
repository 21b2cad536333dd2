// The DOS layer's private parts, shared by its files (host/dos*.cc) and
// by nothing else: limits, the process state of drives and handles, error
// helpers, descriptors, the code page, path resolution, handles and transfers.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos.h"
#include "host/faults.h"
#include "host/transfer_buffer.h"

namespace host::dos_internal {

// ---- Code-page tables ----

struct OemTable {
  int code_page;
  char16_t to_unicode[256];
  uint8_t upper[256];
  uint8_t lower[256];
};

const OemTable* find_table(int code_page);

// ---- Limits ----

constexpr size_t kMaxDosPath = PATH_MAX - 1;  // bytes of a DOS path given to the layer
constexpr size_t kMaxComponents = 128;        // components of one path
constexpr size_t kMaxHostPath = PATH_MAX - 1;
constexpr size_t kMaxHostName = NAME_MAX;
constexpr int kFirstHandle = 5;  // 0 to 4 are the devices of DOS
constexpr int kHandleCount = 255;
constexpr off_t kMarkerBase = off_t{1} << 62;
constexpr off_t kMarkerReads = kMarkerBase + 0;
constexpr off_t kMarkerWrites = kMarkerBase + 1;
constexpr off_t kMarkerDeniesRead = kMarkerBase + 2;
constexpr off_t kMarkerDeniesWrite = kMarkerBase + 3;

// ---- Process state ----

struct Drive {
  bool mapped = false;
  bool default_c = false;  // C: at its default, created on first use
  bool created = false;
  std::string root;              // canonical host directory ("/" or "/a/b")
  std::vector<std::string> cwd;  // current directory: DOS components, as found
};

struct State {
  bool mapped_init = false;
  bool cwd_init = false;
  std::array<Drive, 26> drives;
  int current = 3;  // 1-based
  const OemTable* table = nullptr;
  int last_error = 0;
  int last_errno = 0;
};

State& state();

// ---- Errors ----

void set_error(int dos, int host_errno);

int fail(int dos, int host_errno);

int dos_error_of_errno(int e);

int fail_errno(int e);

// ---- Fault injection (tests only, see faults.h) ----

// Counts a call of op; true, with the DOS error set, when a test armed a
// failure for it.
bool injected_failure(DosOp op);

// ---- Descriptors ----

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; the result of close() (0, or -1 with errno).
  int reset(int fd = -1) {
    int result = 0;
    if (fd_ >= 0) result = ::close(fd_);
    fd_ = fd;
    return result;
  }

 private:
  int fd_ = -1;
};

class UniqueDir {
 public:
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (dir_) closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// ---- Characters ----

const OemTable& table();

unsigned char oem_lower(unsigned char c);

std::string upper_oem(std::string_view name);

std::string utf8_of_oem(std::string_view oem);

// Characters DOS never allows in a name.
bool is_forbidden_in_name(unsigned char c);

// The DOS code-page form of a host name; false when the code page cannot
// write it (or, with ansi_too, the Windows character set cannot either), or
// it holds a character that no DOS name may hold (a backslash among them,
// which the program would take for a separator).
bool oem_of_host_name(std::string_view host, std::string& out, bool ansi_too);

bool is_separator(char c);

bool is_drive_letter(char c);

int drive_of_letter(char c);

// ---- Host paths ----

std::string join(const std::string& dir, std::string_view name);

// True when path is root or lies below it (both canonical).
bool is_under(const std::string& path, const std::string& root);

// ---- Drives ----

void init_mapping();

// ---- Path resolution ----

struct Resolved {
  int drive = 0;
  std::string host;  // host path (canonical up to the last component)
  bool exists = false;
  struct stat st {};  // of host (lstat when the last link is not followed)
  std::string name;   // the last component as found (DOS code page), "" at the root
};

// ---- Directory listings and short names ----

// One entry of a directory as the program can see it.
struct Listed {
  std::string host;   // the host name
  std::string oem;    // the name in the DOS code page, as on the host
  std::string alias;  // the upper-cased 8.3 name: the name itself or its alias
};

// The entries of a host directory that the DOS code page and the Windows
// character set can write, in byte order of their host names, each with its
// 8.3 name.  A name that is no 8.3 name gets an alias: the first letters of
// its name, "~" and a number, and the first three letters of its extension
// ("LONGFI~1.TEX"), numbered in byte order of the long names and never equal
// to a real 8.3 name of the directory.  -1 with the error when the directory
// cannot be read.
int list_directory(const std::string& dir, std::vector<Listed>& out);

// Resolves a DOS path to its host path.  follow_last: a link as the last
// component is followed (else it is the name itself).
int resolve(const char* path, Resolved& out, bool follow_last = true);

// ---- Handles ----

// The byte ranges an open file holds through shared locks standing for
// exclusive ones (a descriptor that cannot write): sorted, disjoint, [start,
// end).
struct RangeSet {
  std::vector<std::pair<off_t, off_t>> ranges;

  // The parts of [start, end) that the set does not hold.
  std::vector<std::pair<off_t, off_t>> missing(off_t start, off_t end) const {
    std::vector<std::pair<off_t, off_t>> out;
    off_t at = start;
    for (const auto& [s, e] : ranges) {
      if (e <= at || s >= end) continue;
      if (s > at) out.emplace_back(at, s);
      at = std::max(at, e);
    }
    if (at < end) out.emplace_back(at, end);
    return out;
  }
  void add(off_t start, off_t end) {
    remove(start, end);
    ranges.emplace_back(start, end);
    std::sort(ranges.begin(), ranges.end());
  }
  void remove(off_t start, off_t end) {
    std::vector<std::pair<off_t, off_t>> kept;
    for (const auto& [s, e] : ranges) {
      if (e <= start || s >= end) {
        kept.emplace_back(s, e);
        continue;
      }
      if (s < start) kept.emplace_back(s, start);
      if (e > end) kept.emplace_back(end, e);
    }
    ranges = std::move(kept);
  }
};

struct Handle {
  UniqueFd fd;
  unsigned access = 0;  // DOS access word
  bool host_writable = false;
  bool host_readable = false;
  bool text = false;                       // CR LF line ends and Ctrl-Z translated
  std::shared_ptr<RangeSet> shared_locks;  // without host_writable; shared by duplicates
  // A copy's source (read-only, deny-write) or target (write-only,
  // deny-all): sequential transfers buffered (transfer_buffer.h).
  std::unique_ptr<TransferBuffer> buffer;
};

// The handle for every other call: its buffered transfers settled first; a
// write-behind that fails is kept for the next write or the close.
Handle* handle_of(int h);

// Host calls of the transfers, seeks, locks, length queries and closes, for
// dos_host_calls (one increment per call: cheap enough to stay on).
extern long g_host_calls;

int ofd_lock(int fd, short type, off_t start, off_t len);

// 1 when another open file description holds a lock over the range, 0 when
// none does, -1 on failure.
int ofd_held_elsewhere(int fd, off_t start, off_t len);

bool is_read_only_mode(mode_t mode);

// dos_sopen of a file that must not exist yet, created with the host
// permissions `mode` (within the file mask) from the start; `host` (unless
// null) gets the host path of the file it created.
int open_new_file(const char* path, unsigned access, int share, mode_t mode,
                  std::string* host = nullptr);

// ---- Time stamps ----

void stamp_of(const struct stat& st, DosFileTime& out);

// The DOS attributes of a listed or resolved name.
unsigned attributes_of(std::string_view oem_name, const struct stat& st);

}  // namespace host::dos_internal

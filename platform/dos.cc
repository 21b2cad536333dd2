// DOS file services on a POSIX host (see dos.h).
//
// Drives.  Each letter maps to a host directory, kept in canonical form (no
// symbolic links, no "." or ".."): by default C: is $TRAVKIT_HOME/drive_c
// (TRAVKIT_HOME defaults to ~/.travkit), created together with its windows
// directory on first use while C: keeps that default; Y: is the directory of
// the executable and Z: the host root.  TRAVKIT_DRIVES ("X=DIR;Y=DIR", an
// empty DIR unmaps) is read at first use; dos_map_drive() overrides both.
//
// Paths.  A DOS path is resolved lexically first, as DOS does: "." is dropped,
// ".." removes the component before it, and a ".." at a drive's root fails
// with DOSERR_PATH_NOT_FOUND; it never climbs out of the mapped directory.
// The components left are then looked up one by one: the host name that
// equals the component (converted from the DOS code page to UTF-8) wins;
// otherwise the first host entry, in byte order, that equals it without regard
// to case; failing that, for a component with "~", the entry whose short
// alias it is (below).  A missing last component is a new name and is given
// in lower case.  Names reach the layer in the DOS code page and become UTF-8
// host names through it; a host name with a character that the code page, or
// DOS names, cannot hold can never be named.  Limits: PATH_MAX - 1 bytes of DOS path,
// 128 components, PATH_MAX bytes of host path, NAME_MAX of a name; beyond
// them the path is not found (DOSERR_PATH_NOT_FOUND).
//
// Symbolic links are followed only while they stay on the drive: a link met
// on the way is replaced by its canonical target, and a target outside the
// drive's directory fails (DOSERR_PATH_NOT_FOUND on the way, DOSERR_ACCESS_
// DENIED as the last component).  Files are then opened with O_NOFOLLOW on
// the canonical path, so a last component swapped for a link after the check
// fails rather than leading off the drive.  Deleting or renaming a link works
// on the link itself.
//
// Sharing modes between processes.  Every open of a file announces its access
// and its deny mode with shared open-file-description locks (F_OFD_SETLK,
// F_RDLCK) on one marker byte each, far above any data the system locks:
//
//   offset 2^62 + 0   the open reads           2^62 + 2   the open denies reading
//   offset 2^62 + 1   the open writes          2^62 + 3   the open denies writing
//
// It announces first and then asks (F_OFD_GETLK with F_WRLCK, which reports
// any lock held through another open file description) whether an open of
// someone else denies what it wants or wants what it denies; if so it gives up
// with DOSERR_SHARING_VIOLATION.  Because every open announces before it
// looks, two conflicting opens racing each other can both fail but never both
// succeed.  The kernel drops the markers when the last descriptor of the open
// closes, also when a process dies.  Deny-none and the compatibility mode
// deny nothing.  Any program that honours the same bytes shares files safely
// with this one; the system's own byte-range locks stay below 2^62.
//
// Descriptors.  An open takes one host descriptor, O_CLOEXEC, read-write
// whenever the host permits it, so that a handle opened read-only can still
// take exclusive locks and announce its markers; the DOS access of the handle
// is enforced by the layer.  Where the host allows only reading (a read-only
// file, a read-only file system), an exclusive lock is a shared lock that
// fails when any other open holds a lock over the range.  A file that can be
// opened only for writing announces no markers.  dos_dup duplicates the host
// descriptor, so both handles share the open file description: a lock taken
// through either lives until the last of them is closed.
//
// Read-only files.  The read-only attribute is the absence of the owner's
// write permission.  The layer refuses to open such a file for writing, to
// truncate, delete or rename it, by looking at the mode itself (so also for
// root).  A host name beginning with "." is hidden.
//
// Time stamps.  A file's stamp is its host modification time.  DosFileTime
// carries the DOS packed local date and time and the exact host time;
// dos_set_file_time uses the exact time when the packed fields are those of
// the exact time, else the packed fields.
//
// Directory search.  The entries are read at dos_find_first, filtered by the
// attributes, matched with the DOS rules (name and extension matched
// separately at the last dot; "*" ends the field, "?" matches one character
// or nothing at the end of a field, so "*.*" finds every name and "*" those
// without extension) and sorted in byte order of their host names, "." and
// ".." first (listed for directory searches below a drive's root).  A host
// name that the DOS code page or the Windows character set cannot write is
// not listed.  A pattern matches the long name or the short name.
//
// Short names.  A listed name that is no 8.3 name gets an alias: up to six
// letters of its name (blanks and dots dropped, "+,;=[]" made "_"), "~N", and
// up to three letters of its last extension ("Long File Name.text" is
// LONGFI~1.TEX).  N counts up from 1 in byte order of the long names of the
// directory, skipping every 8.3 name that is there.  An alias names its file
// for as long as the directory keeps the names before it.
//
// Text mode.  A handle opened with DOS_O_TEXT (and without DOS_O_BINARY)
// reads CR LF as LF and ends the file at Ctrl-Z, leaving the position on it;
// it writes LF as CR LF.  Positions are those of the host file.
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cp1252.h"
#include "platform/faults.h"
#include "platform/mapped_io.h"
#include "platform/transfer_buffer.h"

namespace platform {
namespace {

// ---- Code-page tables ----

struct OemTable {
  int code_page;
  char16_t to_unicode[256];
  uint8_t upper[256];
  uint8_t lower[256];
};

#include "platform/oem_unicode.inc"

const OemTable* find_table(int code_page) {
  for (const OemTable& t : kOemTables) {
    if (t.code_page == code_page) return &t;
  }
  return nullptr;
}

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

State& state() {
  static State s;
  return s;
}

// ---- Errors ----

void set_error(int dos, int host_errno) {
  state().last_error = dos;
  state().last_errno = host_errno;
}

int fail(int dos, int host_errno) {
  set_error(dos, host_errno);
  return -1;
}

int dos_error_of_errno(int e) {
  switch (e) {
    case ENOENT:
      return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOSERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return DOSERR_ACCESS_DENIED;
    case EROFS:
      return DOSERR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DOSERR_DISK_FULL;
    case EEXIST:
      return DOSERR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
      return DOSERR_TOO_MANY_OPEN;
    case EBADF:
      return DOSERR_INVALID_HANDLE;
    case ENOMEM:
      return DOSERR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return DOSERR_NOT_SAME_DEVICE;
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP:
      return DOSERR_INVALID_FUNCTION;
    default:
      return DOSERR_GENERAL_FAILURE;
  }
}

int fail_errno(int e) {
  return fail(dos_error_of_errno(e), e);
}

// The host error that stands for a DOS error without one of its own.
int errno_of_dos_error(int dos) {
  switch (dos) {
    case DOSERR_INVALID_FUNCTION:
      return EINVAL;
    case DOSERR_FILE_NOT_FOUND:
    case DOSERR_PATH_NOT_FOUND:
      return ENOENT;
    case DOSERR_TOO_MANY_OPEN:
      return EMFILE;
    case DOSERR_ACCESS_DENIED:
    case DOSERR_INVALID_ACCESS:
    case DOSERR_SHARING_VIOLATION:
      return EACCES;
    case DOSERR_INVALID_HANDLE:
      return EBADF;
    case DOSERR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case DOSERR_INVALID_DRIVE:
      return ENODEV;
    case DOSERR_WRITE_PROTECT:
      return EROFS;
    case DOSERR_NOT_SAME_DEVICE:
      return EXDEV;
    case DOSERR_LOCK_VIOLATION:
      return EAGAIN;
    case DOSERR_DISK_FULL:
      return ENOSPC;
    case DOSERR_FILE_EXISTS:
      return EEXIST;
    case DOSERR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return 0;
  }
}

// ---- Fault injection (tests only, see faults.h) ----

// Counts a call of op; true, with the DOS error set, when a test armed a
// failure for it.
bool injected_failure(DosOp op) {
  return fault_take(op);
}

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

const OemTable& table() {
  State& s = state();
  if (!s.table) s.table = find_table(437);
  return *s.table;
}

unsigned char oem_upper(unsigned char c) {
  return table().upper[c];
}
unsigned char oem_lower(unsigned char c) {
  return table().lower[c];
}

std::string upper_oem(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(oem_upper(static_cast<unsigned char>(c)));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The next code point of UTF-8 text at pos, or -1 for a malformed sequence.
long next_code_point(std::string_view s, size_t& pos) {
  unsigned char c = static_cast<unsigned char>(s[pos++]);
  if (c < 0x80) return c;
  int more;
  long cp;
  if ((c & 0xE0) == 0xC0) {
    more = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    more = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    more = 3;
    cp = c & 0x07;
  } else {
    return -1;
  }
  for (int i = 0; i < more; ++i) {
    if (pos >= s.size()) return -1;
    unsigned char d = static_cast<unsigned char>(s[pos++]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

std::string utf8_of_oem(std::string_view oem) {
  std::string out;
  for (char c : oem) append_utf8(out, table().to_unicode[static_cast<unsigned char>(c)]);
  return out;
}

// The byte of each code point of the basic plane in the active code page (0:
// none), built when the code page is first used.
const std::array<uint8_t, 0x10000>& reverse_table() {
  static std::array<uint8_t, 0x10000> reverse{};
  static const OemTable* built_for = nullptr;
  const OemTable& t = table();
  if (built_for != &t) {
    reverse.fill(0);
    for (int b = 0xFF; b >= 0x80; --b) reverse[t.to_unicode[b]] = static_cast<uint8_t>(b);
    reverse[0] = 0;
    built_for = &t;
  }
  return reverse;
}

int oem_of_code_point(long cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp > 0xFFFF) return -1;
  uint8_t b = reverse_table()[static_cast<size_t>(cp)];
  return b ? b : -1;
}

bool in_ansi_set(long cp) {
  static const auto ansi = [] {
    std::array<bool, 0x10000> set{};
    for (char16_t u : kAnsiToUnicode) set[u] = true;
    return set;
  }();
  return cp < 0x80 || (cp <= 0xFFFF && ansi[static_cast<size_t>(cp)]);
}

// Characters DOS never allows in a name.
bool is_forbidden_in_name(unsigned char c) {
  return c < 0x20 || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"' ||
         c == ':';
}

// The DOS code-page form of a host name; false when the code page cannot
// write it (or, with ansi_too, the Windows character set cannot either), or
// it holds a character that no DOS name may hold (a backslash among them,
// which the program would take for a separator).
bool oem_of_host_name(std::string_view host, std::string& out, bool ansi_too) {
  out.clear();
  size_t pos = 0;
  while (pos < host.size()) {
    long cp = next_code_point(host, pos);
    if (cp < 0 || cp == 0x7F || cp == '\\' || (cp < 0x80 && is_forbidden_in_name(cp))) {
      return false;
    }
    int b = oem_of_code_point(cp);
    if (b < 0 || (ansi_too && !in_ansi_set(cp))) return false;
    out += static_cast<char>(b);
  }
  return true;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int drive_of_letter(char c) {
  return (c & ~0x20) - 'A' + 1;
}

// ---- Host paths ----

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// True when path is root or lies below it (both canonical).
bool is_under(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// An absolute host path with "." and ".." resolved lexically.
std::string lexical_absolute(const char* path) {
  std::string in = path;
  if (in.empty() || in[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) in = std::string(cwd) + "/" + in;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= in.size()) {
    size_t slash = in.find('/', start);
    if (slash == std::string::npos) slash = in.size();
    std::string part = in.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The canonical form of a host path where it exists (also of the existing
// part of it), else its lexical form.
std::string canonical_host(const char* path) {
  std::string abs = lexical_absolute(path);
  char real[PATH_MAX];
  if (realpath(abs.c_str(), real)) return real;
  size_t slash = abs.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = abs.substr(0, slash);
    if (realpath(parent.c_str(), real)) return join(real, abs.substr(slash + 1));
  }
  return abs;
}

int make_directories(const std::string& path) {
  std::string partial;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    start = slash + 1;
  }
  return 0;
}

// ---- Drives ----

std::string default_home() {
  const char* home = getenv("TRAVKIT_HOME");
  if (home && *home) return lexical_absolute(home);
  const char* user_home = getenv("HOME");
  if (!user_home || !*user_home) {
    const passwd* pw = getpwuid(getuid());
    user_home = pw ? pw->pw_dir : "/tmp";
  }
  return lexical_absolute((std::string(user_home) + "/.travkit").c_str());
}

std::string executable_directory() {
  char real[PATH_MAX];
  if (!realpath("/proc/self/exe", real)) return "";
  std::string dir = real;
  size_t slash = dir.rfind('/');
  return slash == 0 ? "/" : dir.substr(0, slash);
}

// Maps a letter (already validated) to a host directory; -1 with the error
// when the directory does not exist.
int map_drive(int drive, const char* host_dir) {
  Drive& d = state().drives[drive - 1];
  if (!host_dir || !*host_dir) {
    d = Drive{};
    return 0;
  }
  char real[PATH_MAX];
  std::string abs = lexical_absolute(host_dir);
  if (!realpath(abs.c_str(), real)) return fail_errno(errno);
  struct stat st;
  if (stat(real, &st) != 0) return fail_errno(errno);
  if (!S_ISDIR(st.st_mode)) return fail(DOSERR_PATH_NOT_FOUND, ENOTDIR);
  d = Drive{};
  d.mapped = true;
  d.root = real;
  return 0;
}

void init_mapping() {
  State& s = state();
  if (s.mapped_init) return;
  s.mapped_init = true;
  if (!s.table) s.table = find_table(437);
  if (const char* cp = getenv("TRAVKIT_CODEPAGE")) {
    if (const OemTable* t = find_table(atoi(cp))) s.table = t;
  }
  Drive& c = s.drives[2];
  c.mapped = true;
  c.default_c = true;
  c.root = canonical_host((default_home() + "/drive_c").c_str());
  std::string exe_dir = executable_directory();
  if (!exe_dir.empty()) map_drive(25, exe_dir.c_str());
  map_drive(26, "/");
  if (const char* env = getenv("TRAVKIT_DRIVES")) {
    std::string_view list = env;
    size_t start = 0;
    while (start <= list.size()) {
      size_t semi = list.find(';', start);
      if (semi == std::string_view::npos) semi = list.size();
      std::string_view item = list.substr(start, semi - start);
      if (item.size() >= 2 && is_drive_letter(item[0]) && item[1] == '=') {
        map_drive(drive_of_letter(item[0]), std::string(item.substr(2)).c_str());
      }
      start = semi + 1;
    }
  }
  set_error(0, 0);
}

// Makes a default C: exist the first time a path on it is used.
void prepare_drive(Drive& d) {
  if (!d.default_c || d.created) return;
  d.created = true;
  make_directories(d.root);
  mkdir(join(d.root, "windows").c_str(), 0777);
  char real[PATH_MAX];
  if (realpath(d.root.c_str(), real)) d.root = real;
}

int set_cwd_from_host(int drive, const std::string& host);

// The drive whose directory is the longest prefix of a canonical host path;
// 0 when none is.
int drive_of_host(const std::string& host) {
  int best = 0;
  for (int d = 1; d <= 26; ++d) {
    const Drive& drv = state().drives[d - 1];
    if (drv.mapped && is_under(host, drv.root) &&
        (best == 0 || drv.root.size() > state().drives[best - 1].root.size())) {
      best = d;
    }
  }
  return best;
}

void init_cwd() {
  init_mapping();
  State& s = state();
  if (s.cwd_init) return;
  s.cwd_init = true;
  char cwd[PATH_MAX];
  int saved_error = s.last_error, saved_errno = s.last_errno;
  if (getcwd(cwd, sizeof cwd)) {
    std::string host = cwd;
    int best = drive_of_host(host);
    if (best && set_cwd_from_host(best, host) == 0) {
      s.current = best;
      set_error(saved_error, saved_errno);
      return;
    }
  }
  s.current = s.drives[25].mapped ? 26 : 3;
  set_error(saved_error, saved_errno);
}

// ---- Path resolution ----

struct Resolved {
  int drive = 0;
  std::string host;  // host path (canonical up to the last component)
  bool exists = false;
  struct stat st {};  // of host (lstat when the last link is not followed)
  std::string name;   // the last component as found (DOS code page), "" at the root
};

// Splits a DOS path into drive and absolute, lexically resolved components.
int split_dos_path(const char* path, int& drive, std::vector<std::string>& parts) {
  if (!path) return fail(DOSERR_PATH_NOT_FOUND, EINVAL);
  size_t len = strnlen(path, kMaxDosPath + 1);
  if (len > kMaxDosPath) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
  std::string_view p(path, len);
  init_cwd();
  State& s = state();
  drive = s.current;
  if (p.size() >= 2 && p[1] == ':') {
    if (!is_drive_letter(p[0])) return fail(DOSERR_INVALID_DRIVE, ENODEV);
    drive = drive_of_letter(p[0]);
    p.remove_prefix(2);
  }
  const Drive& d = s.drives[drive - 1];
  if (!d.mapped) return fail(DOSERR_INVALID_DRIVE, ENODEV);
  parts.clear();
  if (p.empty() || !is_separator(p[0])) parts = d.cwd;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = start;
    while (end < p.size() && !is_separator(p[end])) ++end;
    std::string_view part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
      parts.pop_back();
      continue;
    }
    // "NAME." is "NAME", as in DOS; a name of dots only is no name.
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);
    if (part.empty()) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
    if (parts.size() >= kMaxComponents) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    parts.emplace_back(part);
  }
  return 0;
}

// ---- Directory listings and short names ----

bool is_short_name(std::string_view name) {
  if (name == "." || name == "..") return true;
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : name) {
    if (c == ' ' || c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']') {
      return false;
    }
  }
  return true;
}

// One entry of a directory as the program can see it.
struct Listed {
  std::string host;   // the host name
  std::string oem;    // the name in the DOS code page, as on the host
  std::string alias;  // the upper-cased 8.3 name: the name itself or its alias
};

// Keeps only the characters of a short name's part: no blanks or dots, and
// '_' for those an 8.3 name may not hold.
std::string short_part(std::string_view part, size_t max) {
  std::string out;
  for (char c : part) {
    if (out.size() >= max) break;
    if (c == ' ' || c == '.') continue;
    if (c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']') c = '_';
    out += c;
  }
  return out;
}

// The entries of a host directory that the DOS code page and the Windows
// character set can write, in byte order of their host names, each with its
// 8.3 name.  A name that is no 8.3 name gets an alias: the first letters of
// its name, "~" and a number, and the first three letters of its extension
// ("LONGFI~1.TEX"), numbered in byte order of the long names and never equal
// to a real 8.3 name of the directory.  -1 with the error when the directory
// cannot be read.
int list_directory(const std::string& dir, std::vector<Listed>& out) {
  out.clear();
  UniqueDir d(opendir(dir.c_str()));
  if (!d.get()) return fail_errno(errno);
  std::string oem;
  while (dirent* e = readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!oem_of_host_name(name, oem, true)) continue;
    out.push_back(Listed{std::string(name), oem, upper_oem(oem)});
  }
  std::sort(out.begin(), out.end(),
            [](const Listed& x, const Listed& y) { return x.host < y.host; });
  std::unordered_set<std::string> taken;
  for (const Listed& l : out) {
    if (is_short_name(l.alias)) taken.insert(l.alias);
  }
  std::unordered_map<std::string, int> next_number;  // per name and extension
  for (Listed& l : out) {
    if (is_short_name(l.alias)) continue;
    std::string_view whole = l.alias;
    while (!whole.empty() && whole.front() == '.') whole.remove_prefix(1);
    size_t dot = whole.rfind('.');
    std::string base = short_part(whole.substr(0, dot), 8);
    std::string ext = dot == std::string_view::npos ? "" : short_part(whole.substr(dot + 1), 3);
    if (base.empty()) base = "_";
    // The candidates depend only on the first six letters and the extension;
    // counting per such pair keeps the numbering linear in the entries.
    int& n = next_number[base.substr(0, 6) + "." + ext];
    for (;;) {
      std::string tail = "~" + std::to_string(++n);
      std::string candidate = base.substr(0, tail.size() < 8 ? 8 - tail.size() : 0) + tail;
      if (!ext.empty()) candidate += "." + ext;
      if (taken.insert(candidate).second) {
        l.alias = candidate;
        break;
      }
    }
  }
  return 0;
}

// The host name in dir that a DOS component names; "" when there is none.
// -1 on a host error other than a missing name.
int match_entry(const std::string& dir, const std::string& component, std::string& found) {
  found.clear();
  std::string exact = utf8_of_oem(component);
  if (exact.size() > kMaxHostName) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
  struct stat st;
  if (lstat(join(dir, exact).c_str(), &st) == 0) {
    found = exact;
    return 0;
  }
  if (errno != ENOENT) return fail_errno(errno);
  UniqueDir d(opendir(dir.c_str()));
  if (!d.get()) return fail_errno(errno);
  std::string want = upper_oem(component), oem;
  while (dirent* e = readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!oem_of_host_name(name, oem, false) || oem.size() != want.size()) continue;
    if (upper_oem(oem) != want) continue;
    if (found.empty() || name < found) found = name;
  }
  if (!found.empty() || want.find('~') == std::string::npos) return 0;
  std::vector<Listed> listing;
  if (list_directory(dir, listing) != 0) return -1;
  for (const Listed& l : listing) {
    if (l.alias == want) found = l.host;
  }
  return 0;
}

// Follows a link at host (lstat'ed into st) while it stays on the drive;
// -1 when it leads off it or nowhere.
int follow_link(const Drive& d, std::string& host, struct stat& st, bool last) {
  char real[PATH_MAX];
  int bad = last ? DOSERR_ACCESS_DENIED : DOSERR_PATH_NOT_FOUND;
  if (!realpath(host.c_str(), real)) return fail(last ? DOSERR_FILE_NOT_FOUND : bad, errno);
  if (!is_under(real, d.root)) return fail(bad, EACCES);
  if (stat(real, &st) != 0) return fail_errno(errno);
  host = real;
  return 0;
}

// Resolves a DOS path to its host path.  follow_last: a link as the last
// component is followed (else it is the name itself).
int resolve(const char* path, Resolved& out, bool follow_last = true) {
  int drive;
  std::vector<std::string> parts;
  if (split_dos_path(path, drive, parts) != 0) return -1;
  Drive& d = state().drives[drive - 1];
  prepare_drive(d);
  out = Resolved{};
  out.drive = drive;
  out.host = d.root;
  if (lstat(out.host.c_str(), &out.st) != 0) return fail(DOSERR_PATH_NOT_FOUND, errno);
  out.exists = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    const std::string& part = parts[i];
    for (unsigned char c : part) {
      if (is_forbidden_in_name(c)) {
        return fail(last ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND, ENOENT);
      }
    }
    std::string found;
    if (match_entry(out.host, part, found) != 0) return -1;
    if (found.empty()) {
      if (!last) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
      std::string lower = part;
      for (char& c : lower) c = static_cast<char>(oem_lower(static_cast<unsigned char>(c)));
      out.host = join(out.host, utf8_of_oem(lower));
      out.name = lower;
      out.exists = false;
      out.st = {};
      break;
    }
    out.host = join(out.host, found);
    if (lstat(out.host.c_str(), &out.st) != 0) return fail_errno(errno);
    if (S_ISLNK(out.st.st_mode) && (!last || follow_last)) {
      if (follow_link(d, out.host, out.st, last) != 0) return -1;
    }
    if (!last && !S_ISDIR(out.st.st_mode)) return fail(DOSERR_PATH_NOT_FOUND, ENOTDIR);
    std::string oem;
    out.name = oem_of_host_name(found, oem, false) ? oem : part;
  }
  if (out.host.size() > kMaxHostPath) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
  return 0;
}

// The DOS components of a canonical host path below a drive's root.
int components_below_root(const Drive& d, const std::string& host,
                          std::vector<std::string>& parts) {
  parts.clear();
  if (!is_under(host, d.root)) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
  std::string_view rest = std::string_view(host).substr(d.root == "/" ? 0 : d.root.size());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view part = rest.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string oem;
    if (!oem_of_host_name(part, oem, false)) return fail(DOSERR_PATH_NOT_FOUND, EILSEQ);
    parts.push_back(oem);
  }
  return 0;
}

int set_cwd_from_host(int drive, const std::string& host) {
  Drive& d = state().drives[drive - 1];
  std::vector<std::string> parts;
  if (components_below_root(d, host, parts) != 0) return -1;
  d.cwd = std::move(parts);
  return 0;
}

// "X:\A\B", upper-cased; -1 when it does not fit.
int format_dos_path(int drive, const std::vector<std::string>& parts, char* buffer, size_t size) {
  std::string out;
  out += static_cast<char>('A' + drive - 1);
  out += ":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += upper_oem(parts[i]);
  }
  if (!buffer || out.size() + 1 > size) return fail(DOSERR_INVALID_PARAMETER, ERANGE);
  memcpy(buffer, out.c_str(), out.size() + 1);
  return 0;
}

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

std::array<std::unique_ptr<Handle>, kHandleCount> g_handles;

// The handle for dos_read and dos_write, buffered transfers as they are.
Handle* transfer_handle_of(int h) {
  if (h < kFirstHandle || h >= kFirstHandle + kHandleCount || !g_handles[h - kFirstHandle]) {
    fail(DOSERR_INVALID_HANDLE, EBADF);
    return nullptr;
  }
  return g_handles[h - kFirstHandle].get();
}

// The handle for every other call: its buffered transfers settled first; a
// write-behind that fails is kept for the next write or the close.
Handle* handle_of(int h) {
  Handle* handle = transfer_handle_of(h);
  if (handle && handle->buffer && !settle_transfers(*handle->buffer, handle->fd.get()) &&
      handle->buffer->failed == 0) {
    handle->buffer->failed = errno;
  }
  return handle;
}

int free_slot() {
  for (int i = 0; i < fault_handle_limit(kHandleCount); ++i) {
    if (!g_handles[i]) return i;
  }
  return -1;
}

bool dos_reads(unsigned access) {
  return (access & DOS_O_ACCMODE) != DOS_O_WRONLY;
}
bool dos_writes(unsigned access) {
  return (access & DOS_O_ACCMODE) != DOS_O_RDONLY;
}

// Host calls of the transfers, seeks, locks, length queries and closes, for
// dos_host_calls (one increment per call: cheap enough to stay on).
long g_host_calls = 0;

int ofd_lock(int fd, short type, off_t start, off_t len) {
  ++g_host_calls;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

// 1 when another open file description holds a lock over the range, 0 when
// none does, -1 on failure.
int ofd_held_elsewhere(int fd, off_t start, off_t len) {
  ++g_host_calls;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// Announces an open's access and deny mode and checks it against the others
// (the scheme at the top of this file).  0, or -1 with the DOS error.
int announce_sharing(const Handle& h, int share) {
  if (!h.host_readable) return 0;  // no shared lock possible; nothing announced
  bool reads = dos_reads(h.access), writes = dos_writes(h.access);
  bool deny_read = share == DOS_SH_DENYRW || share == DOS_SH_DENYRD;
  bool deny_write = share == DOS_SH_DENYRW || share == DOS_SH_DENYWR;
  const std::pair<bool, off_t> mine[] = {{reads, kMarkerReads},
                                         {writes, kMarkerWrites},
                                         {deny_read, kMarkerDeniesRead},
                                         {deny_write, kMarkerDeniesWrite}};
  for (const auto& [wanted, marker] : mine) {
    if (!wanted) continue;
    if (ofd_lock(h.fd.get(), F_RDLCK, marker, 1) != 0) {
      int e = errno;
      if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP) return 0;  // no locks here
      if (e == EAGAIN || e == EACCES) return fail(DOSERR_SHARING_VIOLATION, EACCES);
      return fail_errno(e);
    }
  }
  const std::pair<bool, off_t> against[] = {{reads, kMarkerDeniesRead},
                                            {writes, kMarkerDeniesWrite},
                                            {deny_read, kMarkerReads},
                                            {deny_write, kMarkerWrites}};
  for (const auto& [wanted, marker] : against) {
    if (!wanted) continue;
    int held = ofd_held_elsewhere(h.fd.get(), marker, 1);
    if (held < 0) return fail_errno(errno);
    if (held) return fail(DOSERR_SHARING_VIOLATION, EACCES);
  }
  return 0;
}

int install_handle(std::unique_ptr<Handle> h) {
  int slot = free_slot();
  if (slot < 0) return fail(DOSERR_TOO_MANY_OPEN, EMFILE);
  mapped_forget(h->fd.get());  // nothing left of an earlier file with this descriptor
  g_handles[slot] = std::move(h);
  return kFirstHandle + slot;
}

bool is_read_only_mode(mode_t mode) {
  return (mode & S_IWUSR) == 0;
}

// Opens the host file of r for the DOS access; the descriptor is read-write
// whenever the host permits it.
int open_host(const Resolved& r, unsigned access, bool create, Handle& h) {
  int base = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (access & DOS_O_APPEND) base |= O_APPEND;
  if (create) base |= O_CREAT | O_EXCL;
  int fd = ::open(r.host.c_str(), base | O_RDWR, 0666);
  if (fd >= 0) {
    h.host_readable = h.host_writable = true;
  } else if (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM) {
    int e = errno;
    if (dos_writes(access)) {
      // Write-only permission still serves a write-only handle.
      if ((access & DOS_O_ACCMODE) == DOS_O_WRONLY && e == EACCES) {
        fd = ::open(r.host.c_str(), base | O_WRONLY, 0666);
        if (fd >= 0) h.host_writable = true;
      }
      if (fd < 0) return fail_errno(e);
    } else {
      fd = ::open(r.host.c_str(), base | O_RDONLY, 0666);
      if (fd < 0) return fail_errno(errno);
      h.host_readable = true;
    }
  } else {
    return fail_errno(errno);
  }
  h.fd.reset(fd);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

int open_file(const char* path, unsigned access, int share, unsigned create_attrib) {
  if (injected_failure(DosOp::open)) return -1;
  if ((access & DOS_O_ACCMODE) == DOS_O_ACCMODE) return fail(DOSERR_INVALID_ACCESS, EINVAL);
  if (share != DOS_SH_COMPAT && share != DOS_SH_DENYRW && share != DOS_SH_DENYWR &&
      share != DOS_SH_DENYRD && share != DOS_SH_DENYNO) {
    return fail(DOSERR_INVALID_ACCESS, EINVAL);
  }
  Resolved r;
  if (resolve(path, r) != 0) return -1;
  if (r.name.empty()) return fail(DOSERR_ACCESS_DENIED, EISDIR);  // a drive's root
  bool create = false;
  if (r.exists) {
    if ((access & DOS_O_CREAT) && (access & DOS_O_EXCL)) return fail(DOSERR_FILE_EXISTS, EEXIST);
  } else {
    if (!(access & DOS_O_CREAT)) return fail(DOSERR_FILE_NOT_FOUND, ENOENT);
    if (r.host.size() - r.host.rfind('/') - 1 > kMaxHostName) {
      return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    }
    create = true;
  }
  auto h = std::make_unique<Handle>();
  h->access = access;
  h->text = (access & DOS_O_TEXT) && !(access & DOS_O_BINARY);
  const unsigned direction = access & DOS_O_ACCMODE;
  if (!h->text && ((direction == DOS_O_RDONLY && share == DOS_SH_DENYWR) ||
                   (direction == DOS_O_WRONLY && share == DOS_SH_DENYRW))) {
    h->buffer = std::make_unique<TransferBuffer>();
    h->buffer->writing = direction == DOS_O_WRONLY;
  }
  if (free_slot() < 0) return fail(DOSERR_TOO_MANY_OPEN, EMFILE);
  if (open_host(r, access, create, *h) != 0) {
    // Created by someone else in the meantime: open it as it is.
    if (!create || state().last_errno != EEXIST || (access & DOS_O_EXCL)) return -1;
    create = false;
    if (open_host(r, access, false, *h) != 0) return -1;
  }
  struct stat st;
  if (fstat(h->fd.get(), &st) != 0) return fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return fail(DOSERR_ACCESS_DENIED, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return fail(DOSERR_ACCESS_DENIED, EACCES);
  bool truncate = (access & DOS_O_TRUNC) && !create;
  if (!create && (dos_writes(access) || truncate) && is_read_only_mode(st.st_mode)) {
    return fail(DOSERR_ACCESS_DENIED, EACCES);
  }
  if (announce_sharing(*h, share) != 0) return -1;
  if (truncate && S_ISREG(st.st_mode) && ftruncate(h->fd.get(), 0) != 0) return fail_errno(errno);
  if (create && (create_attrib & DOS_A_RDONLY)) fchmod(h->fd.get(), st.st_mode & ~0222 & 07777);
  return install_handle(std::move(h));
}

// The exclusive lock of a handle whose descriptor cannot write: a shared lock
// that no other open may hold a lock beside.  It looks before it takes the
// lock and again after; when another open took a lock in between, it gives
// back only the parts it did not hold before.
int lock_read_only(Handle& h, off_t start, off_t len) {
  int fd = h.fd.get();
  int held = ofd_held_elsewhere(fd, start, len);
  if (held != 0) {
    if (held > 0) errno = EAGAIN;
    return -1;
  }
  if (!h.shared_locks) h.shared_locks = std::make_shared<RangeSet>();
  auto fresh = h.shared_locks->missing(start, start + len);
  if (ofd_lock(fd, F_RDLCK, start, len) != 0) return -1;
  held = ofd_held_elsewhere(fd, start, len);
  if (held == 0) {
    h.shared_locks->add(start, start + len);
    return 0;
  }
  int e = held < 0 ? errno : EAGAIN;
  for (const auto& [s, end] : fresh) ofd_lock(fd, F_UNLCK, s, end - s);
  errno = e;
  return -1;
}

// Checks a lock range; 1 for a range of no bytes, 0 to go on, -1 when bad.
int check_range(unsigned long offset, unsigned long length) {
  if (length == 0) return 1;
  if (offset >= static_cast<unsigned long>(kMarkerBase) ||
      length > static_cast<unsigned long>(kMarkerBase) - offset) {
    return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  }
  return 0;
}

// ---- Time stamps ----

void pack_time(time_t t, DosFileTime& out) {
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    out.date = (1 << 5) | 1;
    out.time = 0;
    return;
  }
  if (year > 2107) {
    out.date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    out.time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  out.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  out.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void stamp_of(const struct stat& st, DosFileTime& out) {
  out.host_sec = st.st_mtim.tv_sec;
  out.host_nsec = st.st_mtim.tv_nsec;
  pack_time(st.st_mtim.tv_sec, out);
}

// ---- Directory search ----

struct FindEntry {
  std::string oem;
  std::string alias;
  unsigned attrib;
  struct stat st;
};

struct FindState {
  std::vector<FindEntry> entries;
  size_t next = 0;
};

std::map<DosFind*, std::unique_ptr<FindState>>& searches() {
  static std::map<DosFind*, std::unique_ptr<FindState>> s;
  return s;
}

// One field of a DOS pattern against one field of a name (both upper-cased).
bool match_field(std::string_view pattern, std::string_view name) {
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p != '?') return false;
      continue;
    }
    if (p != '?' && p != name[i]) return false;
  }
  return i >= name.size();
}

void split_at_last_dot(std::string_view s, std::string_view& base, std::string_view& ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || s == "." || s == "..") {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

bool match_pattern(std::string_view pattern, std::string_view name) {
  std::string_view pb, pe, nb, ne;
  split_at_last_dot(pattern, pb, pe);
  split_at_last_dot(name, nb, ne);
  if (name == "." || name == "..") {
    if (pattern == name) return true;
    nb = {};
    ne = {};
    // "." and ".." are found by patterns that find an empty name.
  }
  return match_field(pb, nb) && match_field(pe, ne);
}

void fill_find(DosFind* find, const FindEntry& e) {
  std::string upper = upper_oem(e.oem);
  memset(find->name, 0, sizeof find->name);
  memset(find->long_name, 0, sizeof find->long_name);
  memcpy(find->name, e.alias.data(), std::min(e.alias.size(), sizeof find->name - 1));
  memcpy(find->long_name, upper.data(), std::min(upper.size(), sizeof find->long_name - 1));
  find->attrib = e.attrib;
  find->size = e.st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(e.st.st_size);
  stamp_of(e.st, find->stamp);
}

int next_entry(DosFind* find) {
  auto it = searches().find(find);
  if (it == searches().end() || find->state != it->second.get()) {
    return fail(DOSERR_NO_MORE_FILES, ENOENT);
  }
  FindState& fs = *it->second;
  if (fs.next >= fs.entries.size()) {
    searches().erase(it);
    find->state = nullptr;
    return fail(DOSERR_NO_MORE_FILES, ENOENT);
  }
  fill_find(find, fs.entries[fs.next++]);
  set_error(0, 0);
  return 0;
}

// ---- Transfers ----

// Reads up to count bytes (fewer only at the end of the file); -1 with errno
// when nothing could be read.
// With `at` >= 0 the bytes are read from that offset and the position stays.
long read_all(int fd, char* out, unsigned long count, off_t at = -1) {
  unsigned long done = 0;
  while (done < count) {
    ++g_host_calls;
    ssize_t got = at < 0 ? ::read(fd, out + done, count - done)
                         : ::pread(fd, out + done, count - done, at + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<unsigned long>(got);
  }
  return static_cast<long>(done);
}

// Writes count bytes; the number written, with the host error in e when it
// is short.  With `at` >= 0 the bytes go to that offset and the position stays.
size_t write_all(int fd, const char* in, size_t count, int& e, off_t at = -1) {
  size_t done = 0;
  e = 0;
  while (done < count) {
    ++g_host_calls;
    ssize_t put = at < 0 ? ::write(fd, in + done, count - done)
                         : ::pwrite(fd, in + done, count - done, at + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    done += static_cast<size_t>(put);
  }
  return done;
}

// Text mode: turns n raw bytes just read into text in place (CR LF becomes
// LF; Ctrl-Z ends the file and the position stays on it); the text length.
long text_from_raw(int fd, char* buf, long n) {
  long w = 0;
  for (long r = 0; r < n; ++r) {
    char c = buf[r];
    if (c == 0x1A) {
      lseek(fd, r - n, SEEK_CUR);
      return w;
    }
    if (c == '\r') {
      if (r + 1 < n && buf[r + 1] == '\n') continue;
      if (r + 1 == n) {
        char next;
        ssize_t got = ::read(fd, &next, 1);
        if (got == 1 && next == '\n')
          c = '\n';
        else if (got == 1)
          lseek(fd, -1, SEEK_CUR);
      }
    }
    buf[w++] = c;
  }
  return w;
}

}  // namespace

// ---- Errors ----

int dos_last_error() {
  return state().last_error;
}

void dos_set_last_error(int err) {
  state().last_error = err;
  state().last_errno = 0;
}

const char* dos_error_text(int err) {
  const State& s = state();
  if (err == 0) return "No error";
  int e = (err == s.last_error && s.last_errno != 0) ? s.last_errno : errno_of_dos_error(err);
  if (e != 0) return strerror(e);
  switch (err) {
    case DOSERR_GENERAL_FAILURE:
      return "General failure";
    case DOSERR_NO_MORE_FILES:
      return "No more files";
    default:
      return "Unknown error";
  }
}

// ---- Files ----

int dos_sopen(const char* path, unsigned access, int share) {
  return open_file(path, access, share, 0);
}

int dos_creat(const char* path, unsigned attrib) {
  return open_file(path, DOS_O_RDWR | DOS_O_CREAT | DOS_O_TRUNC | DOS_O_BINARY, DOS_SH_COMPAT,
                   attrib);
}

int dos_close(int handle) {
  Handle* h = transfer_handle_of(handle);
  if (!h) return -1;
  int behind = 0;  // a write-behind that failed: the close reports it
  if (h->buffer) {
    behind = h->buffer->failed;
    if (!settle_transfers(*h->buffer, h->fd.get()) && behind == 0) behind = errno;
  }
  bool injected = injected_failure(DosOp::close);
  mapped_forget(h->fd.get());
  ++g_host_calls;
  int result = h->fd.reset();
  int e = errno;
  g_handles[handle - kFirstHandle].reset();
  if (injected) return -1;
  if (result != 0) return fail_errno(e);
  if (behind != 0) return fail_errno(behind);
  return 0;
}

int dos_dup(int handle) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  int slot = free_slot();
  if (slot < 0) return fail(DOSERR_TOO_MANY_OPEN, EMFILE);
  int fd = fcntl(h->fd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail_errno(errno);
  auto copy = std::make_unique<Handle>();
  copy->fd.reset(fd);
  copy->access = h->access;
  copy->host_readable = h->host_readable;
  copy->host_writable = h->host_writable;
  copy->text = h->text;
  if (!h->host_writable && !h->shared_locks) h->shared_locks = std::make_shared<RangeSet>();
  copy->shared_locks = h->shared_locks;
  g_handles[slot] = std::move(copy);
  return kFirstHandle + slot;
}

long dos_read(int handle, void* buffer, unsigned long count) {
  Handle* h = transfer_handle_of(handle);
  if (!h) return -1;
  if (!dos_reads(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (injected_failure(DosOp::read)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  char* out = static_cast<char*>(buffer);
  long got = h->buffer && !h->buffer->writing ? buffered_read(*h->buffer, h->fd.get(), out, count)
                                              : read_all(h->fd.get(), out, count);
  if (got < 0) return fail_errno(errno);
  if (h->text) got = text_from_raw(h->fd.get(), out, got);
  set_error(0, 0);
  return got;
}

namespace {

// The answer of a write that moved `done` of the `limit` bytes it could
// (`asked` by the caller), e being the host error of a failed host call.
long write_outcome(unsigned long done, int e, unsigned long limit, unsigned long asked) {
  if (e != 0) {
    if (done == 0) return fail_errno(e);
    set_error(dos_error_of_errno(e), e);  // the short count tells the caller
    return static_cast<long>(done);
  }
  if (limit < asked) {
    if (done == 0) return fail(DOSERR_DISK_FULL, ENOSPC);
    set_error(DOSERR_DISK_FULL, ENOSPC);
    return static_cast<long>(done);
  }
  set_error(0, 0);
  return static_cast<long>(done);
}

}  // namespace

long dos_write(int handle, const void* buffer, unsigned long count) {
  Handle* h = transfer_handle_of(handle);
  if (!h) return -1;
  if (!dos_writes(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (injected_failure(DosOp::write)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  const unsigned long asked = count;
  count = fault_write_limit(count);  // a short write armed by a test
  const char* in = static_cast<const char*>(buffer);
  unsigned long done = 0;
  int e = 0;
  if (h->buffer && h->buffer->writing) {
    // A write-behind that failed since: none of these bytes are taken.
    e = h->buffer->failed;
    h->buffer->failed = 0;
    if (e == 0) done = buffered_write(*h->buffer, h->fd.get(), in, count, e);
  } else if (!h->text) {
    done = write_all(h->fd.get(), in, count, e);
  } else {
    // Line ends go out as CR LF; the count is of the caller's bytes.
    char chunk[8192];
    while (done < count && e == 0) {
      size_t n = 0, used = 0;
      while (done + used < count && n + 2 <= sizeof chunk) {
        char c = in[done + used++];
        if (c == '\n') chunk[n++] = '\r';
        chunk[n++] = c;
      }
      size_t put = write_all(h->fd.get(), chunk, n, e);
      if (put == n) {
        done += used;
      } else {
        // Count the caller's bytes whose translation went out whole.
        size_t k = 0;
        for (size_t i = 0; i < used && k < put; ++i) {
          size_t width = in[done + i] == '\n' ? 2 : 1;
          if (k + width > put) break;
          k += width;
          ++done;
        }
      }
    }
  }
  return write_outcome(done, e, count, asked);
}

long dos_seek(int handle, long offset, int whence) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (whence < 0 || whence > 2) return fail(DOSERR_INVALID_FUNCTION, EINVAL);
  if (injected_failure(DosOp::seek)) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  ++g_host_calls;
  off_t pos = lseek(h->fd.get(), offset, kWhence[whence]);
  if (pos < 0) return fail_errno(errno);
  return static_cast<long>(pos);
}

namespace {

// The first checks of a positioned transfer: 0 to go on, -2 when the handle
// cannot be positioned (an injected seek failure or a negative offset).
long position_check(long offset) {
  if (injected_failure(DosOp::seek)) return -2;
  if (offset < 0) {
    fail(DOSERR_INVALID_FUNCTION, EINVAL);
    return -2;
  }
  return 0;
}

}  // namespace

long dos_host_calls() {
  return g_host_calls + mapped_host_calls() + transfer_host_calls();
}

long dos_read_at(int handle, void* buffer, unsigned long count, long offset) {
  Handle* h = handle_of(handle);
  if (!h) return -2;
  if (h->text) return dos_seek(handle, offset, 0) < 0 ? -2 : dos_read(handle, buffer, count);
  if (!dos_reads(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (position_check(offset) != 0) return -2;
  if (injected_failure(DosOp::read)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  // Served from a mapping of the file where that is coherent (mapped_io.h).
  long got = mapped_read(h->fd.get(), buffer, count, offset);
  if (got < 0) got = read_all(h->fd.get(), static_cast<char*>(buffer), count, offset);
  if (got < 0) return fail_errno(errno);
  set_error(0, 0);
  return got;
}

long dos_write_at(int handle, const void* buffer, unsigned long count, long offset) {
  Handle* h = handle_of(handle);
  if (!h) return -2;
  if (h->text) return dos_seek(handle, offset, 0) < 0 ? -2 : dos_write(handle, buffer, count);
  if (!dos_writes(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (position_check(offset) != 0) return -2;
  if (injected_failure(DosOp::write)) return -1;
  if (count > LONG_MAX) count = LONG_MAX;
  const unsigned long limit = fault_write_limit(count);  // a short write armed by a test
  if (mapped_write(h->fd.get(), buffer, limit, offset) >= 0)
    return write_outcome(limit, 0, limit, count);
  int e = 0;
  const size_t done = write_all(h->fd.get(), static_cast<const char*>(buffer), limit, e, offset);
  mapped_extended(h->fd.get(), offset + static_cast<off_t>(done));
  return write_outcome(done, e, limit, count);
}

long dos_file_length(int handle) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  ++g_host_calls;
  struct stat st;
  if (fstat(h->fd.get(), &st) != 0) return fail_errno(errno);
  return static_cast<long>(st.st_size);
}

int dos_chsize(int handle, long size) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (!dos_writes(h->access)) return fail(DOSERR_ACCESS_DENIED, EBADF);
  if (size < 0) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  if (ftruncate(h->fd.get(), size) != 0) return fail_errno(errno);
  mapped_resized(h->fd.get(), size);
  return 0;
}

// ---- Byte-range locks ----

namespace {

int take_lock(int handle, unsigned long offset, unsigned long length, bool shared) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (injected_failure(DosOp::lock)) return -1;
  int range = check_range(offset, length);
  if (range != 0) return range > 0 ? 0 : -1;
  off_t start = static_cast<off_t>(offset), len = static_cast<off_t>(length);
  int result = h->host_writable ? ofd_lock(h->fd.get(), shared ? F_RDLCK : F_WRLCK, start, len)
                                : lock_read_only(*h, start, len);
  if (result == 0) return 0;
  int e = errno;
  if (e == EAGAIN || e == EACCES) return fail(DOSERR_LOCK_VIOLATION, e);
  if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP) return fail(DOSERR_INVALID_FUNCTION, e);
  return fail_errno(e);
}

}  // namespace

int dos_lock(int handle, unsigned long offset, unsigned long length) {
  return take_lock(handle, offset, length, false);
}

int dos_lock_shared(int handle, unsigned long offset, unsigned long length) {
  return take_lock(handle, offset, length, true);
}

int dos_unlock(int handle, unsigned long offset, unsigned long length) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (injected_failure(DosOp::unlock)) return -1;
  int range = check_range(offset, length);
  if (range != 0) return range > 0 ? 0 : -1;
  off_t start = static_cast<off_t>(offset), len = static_cast<off_t>(length);
  if (ofd_lock(h->fd.get(), F_UNLCK, start, len) != 0) return fail_errno(errno);
  if (h->shared_locks) h->shared_locks->remove(start, start + len);
  return 0;
}

// ---- Names ----

int dos_unlink(const char* path) {
  Resolved r;
  if (resolve(path, r, false) != 0) return -1;
  if (!r.exists) return fail(DOSERR_FILE_NOT_FOUND, ENOENT);
  if (S_ISDIR(r.st.st_mode) || r.name.empty()) return fail(DOSERR_ACCESS_DENIED, EISDIR);
  if (!S_ISLNK(r.st.st_mode) && is_read_only_mode(r.st.st_mode)) {
    return fail(DOSERR_ACCESS_DENIED, EACCES);
  }
  if (unlink(r.host.c_str()) != 0) return fail_errno(errno);
  return 0;
}

int dos_rename(const char* from, const char* to) {
  Resolved a, b;
  if (resolve(from, a, false) != 0) return -1;
  if (!a.exists) return fail(DOSERR_FILE_NOT_FOUND, ENOENT);
  if (a.name.empty()) return fail(DOSERR_ACCESS_DENIED, EBUSY);
  if (!S_ISLNK(a.st.st_mode) && !S_ISDIR(a.st.st_mode) && is_read_only_mode(a.st.st_mode)) {
    return fail(DOSERR_ACCESS_DENIED, EACCES);
  }
  if (resolve(to, b, false) != 0) return -1;
  if (a.drive != b.drive) return fail(DOSERR_NOT_SAME_DEVICE, EXDEV);
  if (b.exists) {
    if (a.host == b.host) return 0;
    return fail(DOSERR_FILE_EXISTS, EEXIST);
  }
  if (S_ISDIR(a.st.st_mode) && is_under(b.host, a.host)) return fail(DOSERR_ACCESS_DENIED, EINVAL);
  if (renameat2(AT_FDCWD, a.host.c_str(), AT_FDCWD, b.host.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return fail_errno(errno);
    if (::rename(a.host.c_str(), b.host.c_str()) != 0) return fail_errno(errno);
  }
  return 0;
}

int dos_mkdir(const char* path) {
  Resolved r;
  if (resolve(path, r, false) != 0) return -1;
  if (r.exists) return fail(DOSERR_FILE_EXISTS, EEXIST);
  if (mkdir(r.host.c_str(), 0777) != 0) return fail_errno(errno);
  return 0;
}

int dos_rmdir(const char* path) {
  Resolved r;
  if (resolve(path, r, false) != 0) return -1;
  if (!r.exists) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
  if (!S_ISDIR(r.st.st_mode)) return fail(DOSERR_PATH_NOT_FOUND, ENOTDIR);
  if (r.name.empty()) return fail(DOSERR_ACCESS_DENIED, EBUSY);
  if (rmdir(r.host.c_str()) != 0) return fail_errno(errno);
  return 0;
}

namespace {
unsigned attributes_of(std::string_view oem_name, const struct stat& st) {
  unsigned a = 0;
  if (S_ISDIR(st.st_mode)) a |= DOS_A_SUBDIR;
  if (is_read_only_mode(st.st_mode)) a |= DOS_A_RDONLY;
  if (!oem_name.empty() && oem_name[0] == '.' && oem_name != "." && oem_name != "..") {
    a |= DOS_A_HIDDEN;
  }
  return a;
}
}  // namespace

int dos_get_attributes(const char* path, unsigned* attrib) {
  Resolved r;
  if (resolve(path, r) != 0) return -1;
  if (!r.exists) return fail(DOSERR_FILE_NOT_FOUND, ENOENT);
  if (attrib) *attrib = attributes_of(r.name, r.st);
  return 0;
}

int dos_set_attributes(const char* path, unsigned attrib) {
  Resolved r;
  if (resolve(path, r) != 0) return -1;
  if (!r.exists) return fail(DOSERR_FILE_NOT_FOUND, ENOENT);
  if (attrib & DOS_A_VOLID) return fail(DOSERR_ACCESS_DENIED, EINVAL);
  if ((attrib & DOS_A_SUBDIR) && !S_ISDIR(r.st.st_mode)) return fail(DOSERR_ACCESS_DENIED, EINVAL);
  mode_t mode = r.st.st_mode & 07777;
  mode_t want = (attrib & DOS_A_RDONLY) ? (mode & ~0222) : (mode | S_IWUSR);
  if (want != mode && chmod(r.host.c_str(), want) != 0) return fail_errno(errno);
  return 0;
}

bool dos_exists(const char* path) {
  Resolved r;
  return resolve(path, r) == 0 && r.exists;
}

bool dos_is_directory(const char* path) {
  Resolved r;
  return resolve(path, r) == 0 && r.exists && S_ISDIR(r.st.st_mode);
}

bool dos_same_file(const char* a, const char* b) {
  Resolved x, y;
  if (resolve(a, x) != 0 || !x.exists || resolve(b, y) != 0 || !y.exists) return false;
  return x.st.st_dev == y.st.st_dev && x.st.st_ino == y.st.st_ino;
}

int dos_replace(const char* from, const char* to) {
  Resolved a, b;
  if (resolve(from, a, false) != 0) return -1;
  if (!a.exists) return fail(DOSERR_FILE_NOT_FOUND, ENOENT);
  if (a.name.empty() || S_ISDIR(a.st.st_mode)) return fail(DOSERR_ACCESS_DENIED, EISDIR);
  if (resolve(to, b, false) != 0) return -1;
  if (a.drive != b.drive) return fail(DOSERR_NOT_SAME_DEVICE, EXDEV);
  if (b.name.empty() || (b.exists && S_ISDIR(b.st.st_mode))) {
    return fail(DOSERR_ACCESS_DENIED, EISDIR);
  }
  if (a.host == b.host) return 0;
  if (::rename(a.host.c_str(), b.host.c_str()) != 0) return fail_errno(errno);
  return 0;
}

bool dos_handle_names(int handle, const char* path) {
  Handle* h = handle_of(handle);
  if (!h) return false;
  struct stat st;
  Resolved r;
  if (fstat(h->fd.get(), &st) != 0 || resolve(path, r) != 0 || !r.exists) return false;
  return st.st_dev == r.st.st_dev && st.st_ino == r.st.st_ino;
}

bool dos_is_link(const char* path) {
  Resolved r;
  return resolve(path, r, false) == 0 && r.exists && S_ISLNK(r.st.st_mode);
}

bool dos_handle_inside(int handle, const char* directory) {
  Handle* h = handle_of(handle);
  if (!h) return false;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", h->fd.get());
  char real[PATH_MAX];
  const ssize_t n = readlink(link, real, sizeof real - 1);
  if (n <= 0) return false;
  real[n] = '\0';
  Resolved r;
  if (resolve(directory, r) != 0 || !r.exists || !S_ISDIR(r.st.st_mode)) return false;
  return is_under(real, r.host) && r.host != real;
}

int dos_copy_permissions(int from, int to, bool within_file_mask) {
  Handle* a = handle_of(from);
  Handle* b = a ? handle_of(to) : nullptr;
  if (!b) return -1;
  struct stat st;
  if (fstat(a->fd.get(), &st) != 0) return fail_errno(errno);
  mode_t mask = 0;
  if (within_file_mask) {
    mask = umask(0);
    umask(mask);
  }
  const mode_t wanted = st.st_mode & 0777 & ~mask;
  if (fchmod(b->fd.get(), wanted) != 0) {
    // A file system that keeps no permissions of its own (FAT media, where
    // the mount decides them) refuses the change even for the file's owner.
    // That will do unless the file is then readable by others who could not
    // read the source.
    const int e = errno;
    struct stat now;
    if ((e == EPERM || e == EOPNOTSUPP) && fstat(b->fd.get(), &now) == 0 &&
        (now.st_mode & 044 & ~wanted) == 0) {
      return 0;
    }
    return fail_errno(e);
  }
  return 0;
}

int dos_create_beside(const char* path, char* temp_path, size_t size) {
  constexpr int kTries = 64;
  static unsigned counter = 0;
  if (!path || !temp_path) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  const char* slash = strrchr(path, '\\');
  std::string dir;
  if (slash) {
    dir.assign(path, static_cast<size_t>(slash - path) + 1);
  } else if (path[0] != '\0' && path[1] == ':') {
    dir.assign(path, 2);
  }
  for (int tries = 0; tries < kTries; ++tries) {
    char name[16];
    const unsigned tag = (static_cast<unsigned>(getpid()) * 61u + counter++) & 0xFFFFFu;
    snprintf(name, sizeof name, "~TK%05X.TMP", tag);
    const std::string temp = dir + name;
    if (temp.size() + 1 > size) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    const int h = dos_sopen(temp.c_str(), DOS_O_WRONLY | DOS_O_CREAT | DOS_O_EXCL | DOS_O_BINARY,
                            DOS_SH_DENYRW);
    if (h >= 0) {
      memcpy(temp_path, temp.c_str(), temp.size() + 1);
      return h;
    }
    if (dos_last_error() != DOSERR_FILE_EXISTS) return -1;
  }
  return -1;
}

// ---- Time stamps ----

int dos_get_file_time(int handle, DosFileTime* stamp) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  struct stat st;
  if (fstat(h->fd.get(), &st) != 0) return fail_errno(errno);
  if (stamp) stamp_of(st, *stamp);
  return 0;
}

int dos_set_file_time(int handle, const DosFileTime* stamp) {
  Handle* h = handle_of(handle);
  if (!h) return -1;
  if (!stamp) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  DosFileTime exact{};
  pack_time(static_cast<time_t>(stamp->host_sec), exact);
  if (stamp->host_nsec >= 0 && stamp->host_nsec < 1000000000 && exact.date == stamp->date &&
      exact.time == stamp->time) {
    times[1].tv_sec = static_cast<time_t>(stamp->host_sec);
    times[1].tv_nsec = static_cast<long>(stamp->host_nsec);
  } else {
    struct tm tm {};
    tm.tm_year = (stamp->date >> 9) + 80;
    tm.tm_mon = ((stamp->date >> 5) & 0x0F) - 1;
    tm.tm_mday = stamp->date & 0x1F;
    tm.tm_hour = stamp->time >> 11;
    tm.tm_min = (stamp->time >> 5) & 0x3F;
    tm.tm_sec = (stamp->time & 0x1F) * 2;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
  }
  if (futimens(h->fd.get(), times) != 0) return fail_errno(errno);
  return 0;
}

// ---- Directory search ----

int dos_find_first(const char* pattern, unsigned attrib, DosFind* find) {
  if (!find) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  dos_find_close(find);  // a search of this block still running ends here
  find->state = nullptr;
  if (!pattern) return fail(DOSERR_PATH_NOT_FOUND, EINVAL);
  size_t len = strnlen(pattern, kMaxDosPath + 1);
  if (len > kMaxDosPath) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
  std::string_view p(pattern, len);
  size_t cut = p.find_last_of("\\/");
  std::string dir;
  std::string_view name;
  if (cut != std::string_view::npos) {
    dir = std::string(p.substr(0, cut + 1));
    name = p.substr(cut + 1);
  } else if (p.size() >= 2 && p[1] == ':') {
    dir = std::string(p.substr(0, 2));
    name = p.substr(2);
  } else {
    name = p;
  }
  if (name.empty() || name == "." || name == "..") return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
  if (attrib == DOS_A_VOLID) return fail(DOSERR_NO_MORE_FILES, ENOENT);  // drives have no label
  Resolved r;
  if (resolve(dir.c_str(), r) != 0) return -1;
  if (!r.exists || !S_ISDIR(r.st.st_mode)) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
  const Drive& d = state().drives[r.drive - 1];
  std::string want = upper_oem(name);
  while (!want.empty() && want.back() == '.' && want != "." && want != "..") want.pop_back();
  auto fs = std::make_unique<FindState>();
  auto consider = [&](const std::string& oem, const std::string& alias, const struct stat& st) {
    unsigned a = attributes_of(oem, st);
    if (a & ~attrib & (DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_SUBDIR)) return;
    if (!match_pattern(want, upper_oem(oem)) && !match_pattern(want, alias)) return;
    fs->entries.push_back(FindEntry{oem, alias, a, st});
  };
  if ((attrib & DOS_A_SUBDIR) && r.host != d.root) {
    struct stat st;
    if (stat(r.host.c_str(), &st) == 0) consider(".", ".", st);
    std::string parent = r.host.substr(0, std::max<size_t>(r.host.rfind('/'), 1));
    if (stat(parent.c_str(), &st) == 0) consider("..", "..", st);
  }
  std::vector<Listed> listing;
  if (list_directory(r.host, listing) != 0) return -1;
  for (const Listed& l : listing) {
    std::string full = join(r.host, l.host);
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char real[PATH_MAX];
      if (!realpath(full.c_str(), real) || !is_under(real, d.root) || stat(real, &st) != 0) {
        continue;  // a link that leads off the drive or nowhere is not listed
      }
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    consider(l.oem, l.alias, st);
  }
  if (fs->entries.empty()) return fail(DOSERR_NO_MORE_FILES, ENOENT);
  find->state = fs.get();
  searches()[find] = std::move(fs);
  return next_entry(find);
}

int dos_find_next(DosFind* find) {
  if (!find) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  return next_entry(find);
}

void dos_find_close(DosFind* find) {
  if (!find) return;
  auto it = searches().find(find);
  if (it != searches().end()) searches().erase(it);
  find->state = nullptr;
}

// ---- Drives and current directories ----

int dos_get_drive() {
  init_cwd();
  return state().current;
}

int dos_set_drive(int drive) {
  init_cwd();
  if (drive < 1 || drive > 26 || !state().drives[drive - 1].mapped) {
    return fail(DOSERR_INVALID_DRIVE, ENODEV);
  }
  state().current = drive;
  return 0;
}

bool dos_drive_mapped(int drive) {
  init_mapping();
  return drive >= 1 && drive <= 26 && state().drives[drive - 1].mapped;
}

int dos_get_cwd(int drive, char* buffer, size_t size) {
  init_cwd();
  if (drive == 0) drive = state().current;
  if (drive < 1 || drive > 26 || !state().drives[drive - 1].mapped) {
    return fail(DOSERR_INVALID_DRIVE, ENODEV);
  }
  return format_dos_path(drive, state().drives[drive - 1].cwd, buffer, size);
}

int dos_chdir(const char* path) {
  Resolved r;
  if (resolve(path, r) != 0) return -1;
  if (!r.exists || !S_ISDIR(r.st.st_mode)) return fail(DOSERR_PATH_NOT_FOUND, ENOENT);
  return set_cwd_from_host(r.drive, r.host);
}

int dos_mapped_drives(char* letters, size_t size) {
  init_mapping();
  int count = 0;
  for (int d = 1; d <= 26; ++d) {
    if (!state().drives[d - 1].mapped) continue;
    if (letters && static_cast<size_t>(count) + 1 < size) {
      letters[count] = static_cast<char>('A' + d - 1);
    }
    ++count;
  }
  if (letters && size > 0) letters[std::min(static_cast<size_t>(count), size - 1)] = 0;
  return count;
}

int dos_map_drive(char letter, const char* host_dir) {
  init_mapping();
  if (!is_drive_letter(letter)) return fail(DOSERR_INVALID_DRIVE, ENODEV);
  return map_drive(drive_of_letter(letter), host_dir);
}

int dos_host_path(const char* dos_path, char* host_path, size_t size) {
  Resolved r;
  if (resolve(dos_path, r) != 0) return -1;
  if (!host_path || r.host.size() + 1 > size) return fail(DOSERR_INVALID_PARAMETER, ERANGE);
  memcpy(host_path, r.host.c_str(), r.host.size() + 1);
  return 0;
}

int dos_path_of_host(const char* host_path, char* dos_path, size_t size) {
  init_mapping();
  if (!host_path) return fail(DOSERR_PATH_NOT_FOUND, EINVAL);
  std::string host = canonical_host(host_path);
  int best = drive_of_host(host);
  if (!best) return fail(DOSERR_INVALID_DRIVE, ENODEV);
  std::vector<std::string> parts;
  if (components_below_root(state().drives[best - 1], host, parts) != 0) return -1;
  return format_dos_path(best, parts, dos_path, size);
}

int dos_code_page() {
  init_mapping();
  return table().code_page;
}

int dos_set_code_page(int code_page) {
  init_mapping();
  const OemTable* t = find_table(code_page);
  if (!t) return fail(DOSERR_INVALID_FUNCTION, EINVAL);
  state().table = t;
  return 0;
}

std::string dos_name_to_ansi(std::string_view oem) {
  std::string out(oem);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    const int ansi = unicode_to_cp1252(table().to_unicode[b]);
    c = static_cast<char>(ansi < 0 ? '_' : ansi);
  }
  return out;
}

std::string dos_name_from_ansi(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    const int oem = oem_of_code_point(static_cast<long>(cp1252_to_unicode(b)));
    c = static_cast<char>(oem < 0 ? '_' : oem);
  }
  return out;
}

}  // namespace platform

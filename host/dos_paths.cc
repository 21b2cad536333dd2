// DOS file services: drives, paths and names (see dos.h).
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
// in lower case.  The names of a directory read for a look-up are kept while
// the directory stays unchanged ("Directory listings kept for the run").
// Names reach the layer in the DOS code page and become UTF-8 host names
// through it; a host name with a character that the code page, or DOS names,
// cannot hold can never be named.  Limits: PATH_MAX - 1 bytes of DOS path,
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
// Short names.  A listed name that is no 8.3 name gets an alias: up to six
// letters of its name (blanks and dots dropped, "+,;=[]" made "_"), "~N", and
// up to three letters of its last extension ("Long File Name.text" is
// LONGFI~1.TEX).  N counts up from 1 in byte order of the long names of the
// directory, skipping every 8.3 name that is there.  An alias names its file
// for as long as the directory keeps the names before it.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/dos.h"
#include "host/dos_internal.h"
#include "host/host.h"
#include "host/mapped_io.h"

namespace host {

using namespace dos_internal;

namespace dos_internal {

// ---- Host paths ----

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool is_under(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace dos_internal

namespace {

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

}  // namespace

namespace dos_internal {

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

}  // namespace dos_internal

namespace {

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
  // The host's working directory gives the current drive and directory: the
  // drive with the longest mapped prefix of it.  Where only Z: (the host's
  // root) holds it, C: is the current drive, as on any DOS machine, so that
  // a path without a drive never lands at the host's root; Z: keeps the
  // working directory as its own current directory.
  int best = 0;
  if (getcwd(cwd, sizeof cwd)) {
    std::string host = cwd;
    best = drive_of_host(host);
    if (best && set_cwd_from_host(best, host) != 0) best = 0;
  }
  if (best == 26 || best == 0) best = s.drives[2].mapped ? 3 : s.drives[25].mapped ? 26 : 3;
  s.current = best;
  set_error(saved_error, saved_errno);
}

// ---- Path resolution ----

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

// Reads of a directory's names, for dos_directory_reads.
long g_directory_reads = 0;

// The names of a directory's entries ("." and ".." left out), in the order
// the host gives them.
int read_names(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  UniqueDir d(opendir(dir.c_str()));
  if (!d.get()) return fail_errno(errno);
  ++g_directory_reads;
  while (dirent* e = readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return 0;
}

// The listing of list_directory made from a directory's names.
void listing_of_names(const std::vector<std::string>& names, std::vector<Listed>& out) {
  out.clear();
  std::string oem;
  for (const std::string& name : names) {
    if (!oem_of_host_name(name, oem, true)) continue;
    out.push_back(Listed{name, oem, upper_oem(oem)});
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
      // Appends, not joins: g++ 12 takes the joined temporaries for overlapping copies.
      std::string tail = "~";
      tail += std::to_string(++n);
      std::string candidate = base.substr(0, tail.size() < 8 ? 8 - tail.size() : 0);
      candidate += tail;
      if (!ext.empty()) {
        candidate += '.';
        candidate += ext;
      }
      if (taken.insert(candidate).second) {
        l.alias = candidate;
        break;
      }
    }
  }
}

}  // namespace

namespace dos_internal {

int list_directory(const std::string& dir, std::vector<Listed>& out) {
  out.clear();
  std::vector<std::string> names;
  if (read_names(dir, names) != 0) return -1;
  listing_of_names(names, out);
  return 0;
}

}  // namespace dos_internal

namespace {

// ---- Directory listings kept for the run ----
//
// A component that is not spelled as on the host costs a read of its
// directory.  The names read are kept, keyed on the directory's device,
// inode, modification and change times as the step before stat'ed them: a
// change of the directory's entries, by this process or any other, sets both
// times, so a later look that finds the same times finds the same entries.
// Two changes within one tick of the clock that stamps them can leave the
// times as they were, so a listing is kept only when it was begun at least a
// tick after the later of the two times (two seconds where the stamps hold
// whole milliseconds or less, as on FAT media or small ext4 inodes): a
// change made after it began then gets later times.  "Begun" is read from
// the coarse clock the kernel stamps with, not the fine one: the coarse
// clock is not always within a tick of the fine one (on a busy machine it
// lags by up to two ticks), so a change made after a read begun a tick
// after the times by the fine clock could still be stamped with those very
// times, where the kernel gives no finer stamps.  A directory changed
// just now, the target of a copy among them, is read again at every look.
// Only directories on the local file systems whose stamps come from this
// machine's clock (ext4, XFS, Btrfs, tmpfs) are kept: a file server stamps
// with its own clock and may hand out cached attributes.

struct KeptListing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtim {};
  struct timespec ctim {};
  const OemTable* table = nullptr;  // the code page the upper-cased names are in
  std::vector<std::string> names;   // as read
  std::vector<std::string> uppers;  // the upper-cased DOS form of each ("" when it has none)
  std::vector<Listed> listed;       // with the short names, once a "~" name was looked for
  bool listed_made = false;
  unsigned long used = 0;
};

constexpr size_t kKeptListings = 32;
constexpr size_t kKeptNames = 16384;  // all kept listings together

std::vector<KeptListing>& kept_listings() {
  static std::vector<KeptListing> kept;
  return kept;
}

unsigned long g_kept_clock = 0;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

KeptListing* kept_listing(const struct stat& dir) {
  for (KeptListing& k : kept_listings()) {
    if (k.dev == dir.st_dev && k.ino == dir.st_ino && same_time(k.mtim, dir.st_mtim) &&
        same_time(k.ctim, dir.st_ctim) && k.table == &table()) {
      k.used = ++g_kept_clock;
      return &k;
    }
  }
  return nullptr;
}

// True when the directory lies on a file system whose stamps this machine's
// clock gives; looked up once a device.
bool stamps_are_local(const std::string& dir, dev_t dev) {
  static std::vector<std::pair<dev_t, bool>> known;
  for (const auto& [d, local] : known) {
    if (d == dev) return local;
  }
  struct statfs fs;
  const bool local =
      statfs(dir.c_str(), &fs) == 0 && mapped_io_coherent_file_system(static_cast<long>(fs.f_type));
  known.emplace_back(dev, local);
  return local;
}

// The clock tick that file stamps move in, in nanoseconds.
int64_t stamp_tick() {
  static const int64_t tick = [] {
    struct timespec res {};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return int64_t{10000000};
    return std::max<int64_t>(nanoseconds(res), 1000000);
  }();
  return tick;
}

// True when a listing begun at `begun` (by the coarse clock) shows every
// change of the directory that its times `dir` do not.
bool listing_can_be_kept(const struct stat& dir, const struct timespec& begun) {
  const bool coarse = dir.st_mtim.tv_nsec % 1000000 == 0 || dir.st_ctim.tv_nsec % 1000000 == 0;
  const int64_t tick = coarse ? int64_t{2000000000} : stamp_tick();
  const int64_t changed = std::max(nanoseconds(dir.st_mtim), nanoseconds(dir.st_ctim));
  return nanoseconds(begun) - changed >= tick;
}

// The upper-cased DOS form of each name ("" for a name DOS cannot write).
std::vector<std::string> uppers_of(const std::vector<std::string>& names) {
  std::vector<std::string> uppers;
  uppers.reserve(names.size());
  std::string oem;
  for (const std::string& name : names) {
    uppers.push_back(oem_of_host_name(name, oem, false) ? upper_oem(oem) : std::string());
  }
  return uppers;
}

void keep_listing(const struct stat& dir, std::vector<std::string> names,
                  std::vector<std::string> uppers) {
  if (names.size() > kKeptNames / 4) return;
  std::vector<KeptListing>& kept = kept_listings();
  size_t held = names.size();
  for (const KeptListing& k : kept) held += k.names.size();
  while (!kept.empty() && (kept.size() >= kKeptListings || held > kKeptNames)) {
    auto oldest = std::min_element(kept.begin(), kept.end(),
                                   [](const auto& x, const auto& y) { return x.used < y.used; });
    held -= oldest->names.size();
    kept.erase(oldest);
  }
  KeptListing k;
  k.dev = dir.st_dev;
  k.ino = dir.st_ino;
  k.mtim = dir.st_mtim;
  k.ctim = dir.st_ctim;
  k.table = &table();
  k.names = std::move(names);
  k.uppers = std::move(uppers);
  k.used = ++g_kept_clock;
  kept.push_back(std::move(k));
}

// The name among `names` that a DOS component names: `exact` itself, else
// the first in byte order that equals `want` (upper-cased) without regard to
// case, else for a name with "~" the entry whose short name it is.  ""
// when none does.  `listed` is made from the names when it is needed.
std::string name_among(const std::vector<std::string>& names,
                       const std::vector<std::string>& uppers, std::vector<Listed>& listed,
                       bool& listed_made, const std::string& exact, const std::string& want) {
  for (const std::string& name : names) {
    if (name == exact) return exact;
  }
  const std::string* found = nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    if (uppers[i].size() != want.size() || uppers[i] != want) continue;
    if (!found || names[i] < *found) found = &names[i];
  }
  if (found) return *found;
  if (want.find('~') == std::string::npos) return "";
  if (!listed_made) {
    listing_of_names(names, listed);
    listed_made = true;
  }
  for (const Listed& l : listed) {
    if (l.alias == want) return l.host;
  }
  return "";
}

// The host name in dir (whose stat is dir_st) that a DOS component names;
// "" when there is none.  When the name was found by its own spelling, st
// gets its lstat and stat_taken is set.  -1 on a host error other than a
// missing name.
int match_entry(const std::string& dir, const struct stat& dir_st, const std::string& component,
                std::string& found, struct stat& st, bool& stat_taken) {
  found.clear();
  stat_taken = false;
  std::string exact = utf8_of_oem(component);
  if (exact.size() > kMaxHostName) return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
  const std::string want = upper_oem(component);
  if (KeptListing* kept = kept_listing(dir_st)) {
    found = name_among(kept->names, kept->uppers, kept->listed, kept->listed_made, exact, want);
    return 0;
  }
  if (lstat(join(dir, exact).c_str(), &st) == 0) {
    found = exact;
    stat_taken = true;
    return 0;
  }
  if (errno != ENOENT) return fail_errno(errno);
  struct timespec begun {};
  const bool timed = clock_gettime(CLOCK_REALTIME_COARSE, &begun) == 0;
  std::vector<std::string> names;
  if (read_names(dir, names) != 0) return -1;
  std::vector<std::string> uppers = uppers_of(names);
  std::vector<Listed> listed;
  bool listed_made = false;
  found = name_among(names, uppers, listed, listed_made, exact, want);
  if (timed && listing_can_be_kept(dir_st, begun) && stamps_are_local(dir, dir_st.st_dev)) {
    keep_listing(dir_st, std::move(names), std::move(uppers));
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

}  // namespace

namespace dos_internal {

int resolve(const char* path, Resolved& out, bool follow_last) {
  int drive = 0;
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
    struct stat found_st;
    bool stat_taken = false;
    if (match_entry(out.host, out.st, part, found, found_st, stat_taken) != 0) return -1;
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
    if (stat_taken) {
      out.st = found_st;
    } else if (lstat(out.host.c_str(), &out.st) != 0) {
      return fail_errno(errno);
    }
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

}  // namespace dos_internal

namespace {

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

}  // namespace

long dos_directory_reads() {
  return g_directory_reads;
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

namespace dos_internal {
unsigned attributes_of(std::string_view oem_name, const struct stat& st) {
  unsigned a = 0;
  if (S_ISDIR(st.st_mode)) a |= DOS_A_SUBDIR;
  if (is_read_only_mode(st.st_mode)) a |= DOS_A_RDONLY;
  if (!oem_name.empty() && oem_name[0] == '.' && oem_name != "." && oem_name != "..") {
    a |= DOS_A_HIDDEN;
  }
  return a;
}
}  // namespace dos_internal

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

bool dos_handle_names(int handle, const char* path) {
  Handle* h = handle_of(handle);
  if (!h) return false;
  struct stat st;
  Resolved r;
  if (fstat(h->fd.get(), &st) != 0 || resolve(path, r) != 0 || !r.exists) return false;
  return st.st_dev == r.st.st_dev && st.st_ino == r.st.st_ino;
}

DosEntry dos_entry_kind(const char* path) {
  Resolved r;
  if (resolve(path, r, false) != 0) return DosEntry::unreachable;
  if (!r.exists) return DosEntry::missing;
  if (S_ISLNK(r.st.st_mode)) {
    if (resolve(path, r, true) != 0) {
      return dos_last_error() == DOSERR_ACCESS_DENIED ? DosEntry::link_off_drive
                                                      : DosEntry::missing;
    }
    if (!r.exists) return DosEntry::missing;
  }
  if (S_ISDIR(r.st.st_mode)) return DosEntry::directory;
  if (!S_ISREG(r.st.st_mode)) return DosEntry::device_or_pipe;
  return is_read_only_mode(r.st.st_mode) ? DosEntry::read_only_file : DosEntry::file;
}

bool dos_is_link(const char* path) {
  Resolved r;
  return resolve(path, r, false) == 0 && r.exists && S_ISLNK(r.st.st_mode);
}

bool dos_handle_on_local_disk(int handle) {
  Handle* h = handle_of(handle);
  if (!h) return false;
  struct statfs fs;
  if (fstatfs(h->fd.get(), &fs) != 0) return false;
  return mapped_io_coherent_file_system(static_cast<long>(fs.f_type));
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

namespace {

// The files being written under a temporary name, by host path, so that
// an end by a signal removes them.  Written and cleared so that a signal
// handler reading the table at any moment sees a whole path or none.
struct Unfinished {
  char host[PATH_MAX];
  char dos[PATH_MAX];
  int guard;  // a handle on the file to be replaced, kept until it is, or -1
  int drive;  // of both paths
  volatile sig_atomic_t used;
};
constexpr size_t kMaxUnfinished = 8;
Unfinished g_unfinished[kMaxUnfinished];

Unfinished* unfinished_of(const char* dos_path) {
  for (Unfinished& u : g_unfinished) {
    if (u.used && strcmp(u.dos, dos_path) == 0) return &u;
  }
  return nullptr;
}

void forget_unfinished(Unfinished* u) {
  if (!u) return;
  u->used = 0;
  if (u->guard >= 0) dos_close(u->guard);
  u->guard = -1;
}

void remove_unfinished_at_unwind() {
  for (Unfinished& u : g_unfinished) {
    if (!u.used) continue;
    unlink(u.host);
    forget_unfinished(&u);
  }
}

// Renames `from` over `to`; `from_host`, where given, is the host path of
// `from` as this process created it (the look-up of its name is spared).
int rename_over(const char* from, const char* to, const char* from_host = nullptr,
                int from_drive = 0) {
  Resolved a, b;
  if (from_host) {
    a.host = from_host;
    a.drive = from_drive;
    a.exists = lstat(a.host.c_str(), &a.st) == 0;
    if (!a.exists && errno != ENOENT) return fail_errno(errno);
    a.name = a.host.substr(a.host.rfind('/') + 1);
  } else if (resolve(from, a, false) != 0) {
    return -1;
  }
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

bool is_temporary_name(std::string_view name) {
  if (name.size() != 12) return false;
  auto eq = [](char a, char b) { return (a | 0x20) == (b | 0x20); };
  if (name[0] != '~' || !eq(name[1], 't') || !eq(name[2], 'k')) return false;
  for (size_t i = 3; i < 8; ++i) {
    if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return name[8] == '.' && eq(name[9], 't') && eq(name[10], 'm') && eq(name[11], 'p');
}

// The host permission bits a file that takes the place of `target` gets:
// those of the file of `like` (or read and write for all), with read and
// write permissions never more than the file it replaces has, and with
// within_file_mask never more than the file mask lets a new file have.
// uid and gid are set to the replaced file's, with keep_owner.
mode_t replacement_mode(int like, const Resolved& target, bool within_file_mask, uid_t& uid,
                        gid_t& gid, bool& keep_owner) {
  mode_t mode = 0666;
  if (Handle* h = like >= 0 ? handle_of(like) : nullptr; h) {
    struct stat st;
    if (fstat(h->fd.get(), &st) == 0) mode = st.st_mode & 0777;
  }
  keep_owner = false;
  if (target.exists && S_ISREG(target.st.st_mode)) {
    // Read and write permissions never more than the replaced file had (what
    // the user tightened stays tight), but the owner's write permission, the
    // read-only attribute, is the model's, and so is execute permission.
    mode = (mode & target.st.st_mode & 0666) | (mode & (S_IWUSR | 0111));
    uid = target.st.st_uid;
    gid = target.st.st_gid;
    keep_owner = true;
  }
  if (within_file_mask) {
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  return mode;
}

// Gives the new file exactly `mode`.  A file system that keeps no
// permissions of its own (FAT media, where the mount decides them) refuses
// the change even for the file's owner; that will do unless the file is
// then readable by group or others beyond `mode`.
int set_exact_mode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return 0;
  const int e = errno;
  struct stat now;
  if ((e == EPERM || e == EOPNOTSUPP) && fstat(fd, &now) == 0 && (now.st_mode & 044 & ~mode) == 0) {
    return 0;
  }
  return fail_errno(e);
}

}  // namespace

int dos_create_replacement(const char* path, int like, bool within_file_mask, char* temp_path,
                           size_t size) {
  constexpr int kTries = 64;
  static unsigned counter = 0;
  if (!path || !temp_path) return fail(DOSERR_INVALID_PARAMETER, EINVAL);
  Unfinished* slot = nullptr;
  for (Unfinished& u : g_unfinished) {
    if (!u.used) slot = &u;
  }
  if (!slot) return fail(DOSERR_TOO_MANY_OPEN, EMFILE);
  const char* slash = strrchr(path, '\\');
  std::string dir;
  if (slash) {
    dir.assign(path, static_cast<size_t>(slash - path) + 1);
  } else if (path[0] != '\0' && path[1] == ':') {
    dir.assign(path, 2);
  }
  Resolved target;
  if (resolve(path, target, false) != 0) return -1;
  // A file another program holds open denying others to read it (deny-all,
  // deny-read) is in use: it is not replaced under that program, as DOS
  // would not let it be created over.  The handle that found it free keeps
  // it so until the replacement takes its place.  A file the caller holds
  // itself (a profile being rewritten) needs no such handle.
  int guard = -1;
  Handle* model = like >= 0 ? handle_of(like) : nullptr;
  struct stat model_st {};
  const bool model_is_target = model && fstat(model->fd.get(), &model_st) == 0 &&
                               model_st.st_dev == target.st.st_dev &&
                               model_st.st_ino == target.st.st_ino;
  if (target.exists && S_ISREG(target.st.st_mode) && !model_is_target) {
    guard = dos_sopen(path, DOS_O_RDONLY | DOS_O_BINARY, DOS_SH_DENYNO);
    if (guard < 0 && dos_last_error() == DOSERR_SHARING_VIOLATION) return -1;
  }
  uid_t uid = 0;
  gid_t gid = 0;
  bool keep_owner = false;
  const mode_t mode = replacement_mode(like, target, within_file_mask, uid, gid, keep_owner);
  for (int tries = 0; tries < kTries; ++tries) {
    char name[16];
    const unsigned tag = (static_cast<unsigned>(getpid()) * 61u + counter++) & 0xFFFFFu;
    snprintf(name, sizeof name, "~TK%05X.TMP", tag);
    const std::string temp = dir + name;
    if (temp.size() + 1 > size || temp.size() + 1 > sizeof slot->dos) {
      if (guard >= 0) dos_close(guard);
      return fail(DOSERR_PATH_NOT_FOUND, ENAMETOOLONG);
    }
    // The host path is the one the file was created at: no other entry
    // that a look-up of the name might find instead.
    std::string host;
    const int h =
        open_new_file(temp.c_str(), DOS_O_WRONLY | DOS_O_BINARY, DOS_SH_DENYRW, mode, &host);
    if (h < 0) {
      // Any entry of that name, a link planted there among them, is
      // someone else's: another name is tried.
      Resolved taken;
      if (dos_last_error() == DOSERR_FILE_EXISTS ||
          (resolve(temp.c_str(), taken, false) == 0 && taken.exists)) {
        continue;
      }
      const int err = dos_last_error();
      if (guard >= 0) dos_close(guard);
      dos_set_last_error(err);
      return -1;
    }
    Handle* made = handle_of(h);
    if (keep_owner && (uid != geteuid() || gid != getegid())) {
      // Its owner where the process may give it; else at least its group.
      if (fchown(made->fd.get(), uid, gid) != 0 &&
          fchown(made->fd.get(), static_cast<uid_t>(-1), gid) != 0) {
        // Neither: the copy keeps the process's own owner and group.
      }
    }
    if (set_exact_mode(made->fd.get(), mode) != 0 || host.empty() ||
        host.size() + 1 > sizeof slot->host) {
      const int err = dos_last_error() != 0 ? dos_last_error() : DOSERR_PATH_NOT_FOUND;
      dos_close(h);
      if (!host.empty()) unlink(host.c_str());
      if (guard >= 0) dos_close(guard);
      dos_set_last_error(err);
      return -1;
    }
    memcpy(slot->host, host.c_str(), host.size() + 1);
    memcpy(slot->dos, temp.c_str(), temp.size() + 1);
    slot->guard = guard;
    slot->drive = target.drive;
    slot->used = 1;
    host_at_unwind(remove_unfinished_at_unwind);  // once: a second call adds nothing
    memcpy(temp_path, temp.c_str(), temp.size() + 1);
    return h;
  }
  if (guard >= 0) dos_close(guard);
  return fail(DOSERR_FILE_EXISTS, EEXIST);
}

int dos_replace(const char* from, const char* to) {
  Unfinished* u = from ? unfinished_of(from) : nullptr;
  if (rename_over(from, to, u ? u->host : nullptr, u ? u->drive : 0) != 0) return -1;
  forget_unfinished(u);
  return 0;
}

int dos_create_beside(const char* path, char* temp_path, size_t size) {
  return dos_create_replacement(path, -1, true, temp_path, size);
}

int dos_discard_replacement(const char* temp_path) {
  Unfinished* u = temp_path ? unfinished_of(temp_path) : nullptr;
  if (!u) return dos_unlink(temp_path);
  // The temporary file is this process's own, whatever permissions it was
  // given: it goes.
  const int result = unlink(u->host) == 0 || errno == ENOENT ? 0 : fail_errno(errno);
  forget_unfinished(u);
  return result;
}

void dos_remove_unfinished() {
  // Async-signal-safe: unlink only.
  for (Unfinished& u : g_unfinished) {
    if (u.used) unlink(u.host);
  }
}

int dos_remove_stale_temporaries(const char* directory) {
  Resolved r;
  if (resolve(directory, r) != 0 || !r.exists || !S_ISDIR(r.st.st_mode)) return 0;
  UniqueDir d(opendir(r.host.c_str()));
  if (!d.get()) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(d.get())) {
    if (is_temporary_name(e->d_name)) names.emplace_back(e->d_name);
  }
  int removed = 0;
  for (const std::string& name : names) {
    const std::string host = join(r.host, name);
    bool ours = false;
    for (const Unfinished& u : g_unfinished) ours = ours || (u.used && host == u.host);
    if (ours) continue;
    // A file some process still holds (the sharing markers of its open) is
    // that process's work in progress; one nobody holds was left by a run
    // that was killed.
    UniqueFd fd(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) continue;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int held = ofd_held_elsewhere(fd.get(), kMarkerBase, 4);
    if (held != 0) continue;
    if (unlink(host.c_str()) == 0) ++removed;
  }
  return removed;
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

}  // namespace host

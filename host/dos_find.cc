// DOS file services: directory search (see dos.h).
//
// Directory search.  The entries are read at dos_find_first, filtered by the
// attributes, matched with the DOS rules (name and extension matched
// separately at the last dot; "*" ends the field, "?" matches one character
// or nothing at the end of a field, so "*.*" finds every name and "*" those
// without extension) and sorted in byte order of their host names, "." and
// ".." first (listed for directory searches below a drive's root).  A host
// name that the DOS code page or the Windows character set cannot write is
// not listed.  A pattern matches the long name or the short name.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos.h"
#include "host/dos_internal.h"

namespace host {

using namespace dos_internal;

namespace {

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

}  // namespace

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

}  // namespace host

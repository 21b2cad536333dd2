// Path services.
//
// make_absolute_path builds the path in a work area: a path that names its
// drive and root is taken as it stands; a path with a drive but no root is put
// under that drive's current directory; a path without a drive under the
// current drive's, or under its root when it begins with a backslash.  Then
// every ".." removes the component before it, and every "." component is
// dropped.  The result must fit the 82-byte work area of the callers.
#include "common/paths.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "common/chars.h"
#include "host/dos.h"

namespace common {

namespace {

constexpr char kSep = '\\';
constexpr size_t kRoot = 2;  // index of the root backslash in "X:\"

// The current directory of a drive ("C:\WORK", "C:\"), or false.
bool current_directory(int drive, std::string& dir) {
  if (drive < 1 || drive > 26) return false;
  char buffer[1024];
  if (host::dos_get_cwd(drive, buffer, sizeof buffer) != 0) return false;
  dir = buffer;
  return dir.size() >= 2 && dir[1] == ':';
}

// Removes each ".." together with the component before it.
bool resolve_parents(std::string& work) {
  for (;;) {
    size_t p = work.find("..");
    if (p == std::string::npos) return true;
    if (p == 0 || work[p - 1] != kSep) return false;
    if (p + 2 < work.size() && work[p + 2] != kSep) return false;
    // The backslash that begins the previous component; the root's counts.
    size_t prev = p >= 2 ? work.rfind(kSep, p - 2) : std::string::npos;
    if (prev == std::string::npos || prev < kRoot) return false;
    if (p - prev == 3 && work[prev + 1] == '.') {
      // The previous component is "." itself: drop it, so that the ".."
      // climbs past the component before it.
      work.erase(prev + 1, 2);
      continue;
    }
    size_t end = std::min(p + 3, work.size());
    work.erase(prev + 1, end - (prev + 1));
  }
}

// Drops every "." component; a component that begins with a dot is refused.
bool resolve_dots(std::string& work) {
  size_t i = 0;
  while (i < work.size()) {
    if (work[i] == '.' && i > 0 && work[i - 1] == kSep) {
      if (i + 1 == work.size()) {
        work.erase(i);
        break;
      }
      if (work[i + 1] != kSep) return false;
      work.erase(i, 2);
      continue;
    }
    ++i;
  }
  return true;
}

bool put(const std::string& path, char* output, size_t size) {
  if (path.size() + 1 > std::min(size, kMaxPathArea)) return false;
  std::memcpy(output, path.c_str(), path.size() + 1);
  return true;
}

// True when a component names a DOS device (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9), with or without an extension: DOS opens the device
// for such a name in any directory, so it can name no directory or file.
bool is_device_name(const char* component, size_t n) {
  const char* dot = static_cast<const char*>(std::memchr(component, '.', n));
  const size_t base = dot != nullptr ? static_cast<size_t>(dot - component) : n;
  char name[5] = {};
  if (base < 3 || base > 4) return false;
  for (size_t i = 0; i < base; ++i) {
    name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(component[i])));
  }
  if (base == 3) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
      if (std::memcmp(name, device, 3) == 0) return true;
    }
    return false;
  }
  return (std::memcmp(name, "COM", 3) == 0 || std::memcmp(name, "LPT", 3) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

}  // namespace

int make_absolute_path(const char* input, char* output) {
  return make_absolute_path(input, output, kMaxPathArea);
}

int make_absolute_path(const char* input, char* output, size_t size) {
  if (input == nullptr || output == nullptr) return -1;
  std::string in(input);
  bool has_drive = in.size() >= 2 && in[1] == ':';
  if (has_drive && in.size() >= 3 && in[2] == kSep) return put(in, output, size) ? 0 : -1;

  std::string work;
  std::string dir;
  if (has_drive) {
    int drive = to_upper_char(static_cast<unsigned char>(in[0])) - 64;
    if (!current_directory(drive, dir)) return -1;
    // The directory proper, without "X:\".
    std::string rest = dir.size() > 3 ? dir.substr(3) : std::string();
    work = in.substr(0, 2);
    work += kSep;
    work += rest;
    if (!rest.empty()) work += kSep;
    work += in.substr(2);
  } else {
    if (!current_directory(host::dos_get_drive(), dir)) return -1;
    work = dir;
    if (!in.empty() && in[0] == kSep) {
      work.resize(2);
    } else if (work.back() != kSep) {
      work += kSep;
    }
    work += in;
  }
  if (!resolve_parents(work) || !resolve_dots(work)) return -1;
  return put(work, output, size) ? 0 : -1;
}

int check_dos_path(char* path, size_t size) {
  if (path == nullptr || size == 0) return -1;
  size_t len = strnlen(path, size);
  if (len == size) return -1;
  // Only the forms the rules below describe pass: an optional drive letter
  // and colon, then components.  A network path ("\\SERVER\SHARE") has no
  // place here (it would be taken as the root of the current drive), and a
  // colon elsewhere than after a leading drive letter names no drive.
  char* p = path;
  if (p[0] == kSep && p[1] == kSep) return -1;
  const char* first_colon = std::strchr(path, ':');
  const char letter = static_cast<char>(path[0] & ~0x20);
  if (first_colon != nullptr && (first_colon != path + 1 || letter < 'A' || letter > 'Z' ||
                                 std::strchr(first_colon + 1, ':') != nullptr)) {
    return -1;
  }
  if (len == 0 || path[len - 1] != kSep) {
    if (len + 2 > size) return -1;
    path[len] = kSep;
    path[len + 1] = '\0';
  }
  // The drive letter is not examined.
  const char* colon = std::strchr(p, ':');
  const char* start = colon != nullptr ? colon : p;
  if (std::strpbrk(start, kForbiddenPathChars) != nullptr) return -1;

  const char* q = colon != nullptr ? colon + 1 : p;
  if (*q == kSep) ++q;
  while (*q != '\0') {
    const char* end = std::strchr(q, kSep);
    if (end == nullptr) end = q + std::strlen(q);
    size_t n = static_cast<size_t>(end - q);
    bool dots_only = std::all_of(q, end, [](char c) { return c == '.'; });
    if (!dots_only) {
      if (is_device_name(q, n)) return -1;
      const char* dot = static_cast<const char*>(std::memchr(q, '.', n));
      if (dot != nullptr) {
        if (dot - q > 8 || end - dot > 4) return -1;
        if (std::memchr(dot + 1, '.', static_cast<size_t>(end - dot - 1)) != nullptr) return -1;
      } else if (n > 8) {
        return -1;
      }
    }
    q = *end != '\0' ? end + 1 : end;
  }
  return 0;
}

}  // namespace common

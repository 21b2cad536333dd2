// A file name converted to the DOS code page for one file-system call.
//
// The program keeps every name in the Windows character set and converts a
// copy just before it reaches the DOS layer, so that the caller's string is
// never changed.  A name too long for the copy becomes the empty name, which
// every DOS call refuses, rather than a shortened name that could point
// somewhere else.
//
//   app::DosName name(path);
//   if (host::dos_exists(name.c_str())) ...
#pragma once

#include <cstring>
#include <string>

#include "common/chars.h"

namespace app {

class DosName {
 public:
  static constexpr size_t kCapacity = 260;
  explicit DosName(const char* ansi) {
    const size_t n = ansi != nullptr ? std::strlen(ansi) : 0;
    if (n >= kCapacity) return;
    std::memcpy(text_, ansi, n);
    text_[n] = '\0';
    common::ansi_to_oem(text_, 0);
  }
  const char* c_str() const { return text_; }

 private:
  char text_[kCapacity] = {};
};

// The drive and directory of a path, with the final backslash ("X:" for a
// drive without one, empty for a bare name).
inline std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  if (slash != nullptr) return std::string(path, static_cast<size_t>(slash - path) + 1);
  if (path[0] != '\0' && path[1] == ':') return std::string(path, 2);
  return std::string();
}

}  // namespace app

// Path services.
//
// make_absolute_path turns a DOS path into an absolute one with "." and ".."
// resolved against the current directories of the DOS layer; check_dos_path
// tells whether a path is a valid DOS path (8.3 components, no forbidden
// characters) and makes it end in a backslash.
//
// Usage:
//   char full[common::kMaxPathArea];
//   if (common::make_absolute_path("..\\DATA", full) == 0) ...
//   char dir[80] = "C:\\PORT";
//   if (common::check_dos_path(dir, sizeof dir) == 0) ...   // "C:\PORT\"
#pragma once

#include <cstddef>

namespace common {

// The work area of make_absolute_path: an absolute path of at most 81
// characters and its terminator.
constexpr size_t kMaxPathArea = 82;

// The characters that may not stand in a DOS path (beyond its drive).
constexpr const char* kForbiddenPathChars = ";,=+/\"[]| \t";

// Writes the absolute form of input to output (at least kMaxPathArea bytes)
// and returns 0; returns -1, leaving output alone, when the path cannot be
// resolved (it climbs above the root, a component begins with a dot, the
// drive has no current directory) or its absolute form is longer than 81
// characters.  A path that begins "X:\" is copied as it stands.
int make_absolute_path(const char* input, char* output);
// The same for an output of `size` bytes: a longer result gives -1.
int make_absolute_path(const char* input, char* output, size_t size);

// 0 when path is a valid DOS path, -1 when not (a network path beginning
// with two backslashes, a colon anywhere but after a leading drive letter
// and a component that names a DOS device, CON, PRN, AUX, NUL, COM1 to COM9
// or LPT1 to LPT9 with or without an extension, are not).  A backslash is appended when
// the path does not end in one; when the buffer of `size` bytes has no room
// for it the path is refused (-1) and left as it was.
int check_dos_path(char* path, size_t size);

}  // namespace common

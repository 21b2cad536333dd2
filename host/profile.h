// Profile (INI) files with the Windows profile semantics.
//
// Sections and keys match without regard to case; a bare file name
// ("VODUVADO.INI") lives in the Windows directory; a write creates the file,
// the section and the key as needed and keeps every other line of the file
// byte for byte.  Lines are written with CR LF.  Paths are DOS paths.
#pragma once

#include <cstddef>

namespace host {

// Copies the value (or the default) into buffer, at most size - 1
// characters, zero-terminated; returns the number of characters copied.
int get_private_profile_string(const char* section, const char* key, const char* default_value,
                               char* buffer, size_t size, const char* file);

// Writes key=value into section; a null value deletes the key, a null key
// the whole section.  Returns nonzero on success.
int write_private_profile_string(const char* section, const char* key, const char* value,
                                 const char* file);

}  // namespace host

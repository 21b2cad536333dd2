// Profile settings.
//
// The user preferences of the document-management client live in the profile
// VODUVADO.INI (a bare name, so it lies in the Windows directory).  A setting
// is reached by its number 0 to 19, which a constant table maps to a section
// and a key; the value is text.  The set-up program reads only setting 12,
// the confirm level ("ALWAYS", "NEVER" or anything else).
//
// Usage:
//   char level[20];
//   common::read_setting(12, level, sizeof level);
#pragma once

#include <cstddef>

namespace common {

constexpr int kSettingCount = 20;

struct Setting {
  const char* section;
  const char* key;
};
// The section and key of a setting number, or null for an unknown number.
const Setting* setting_entry(int number);

// Reads the setting into buffer (at most size - 1 characters, terminated);
// returns the number of characters placed, 0 for a missing key.  An unknown
// number, a null buffer or a size of 0 gives 0 and leaves the buffer alone.
int read_setting(int number, char* buffer, size_t size);

// Writes the setting, creating the file, section and key as needed; returns
// the profile engine's result (nonzero on success).  An unknown number or a
// null text writes nothing and gives 1.
int write_setting(int number, const char* text);

}  // namespace common

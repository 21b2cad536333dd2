// Key construction.
//
// Key layout: the key's fields in the order of its definition, each taking
// min(field length, 12) bytes (the whole 21 bytes in WORDS):
//   text (A, a)   the field's bytes, upper-cased up to the first zero byte,
//                 then mapped through the collation table in force (in WORDS
//                 only up to the first '%');
//   integers and dates
//                 the little-endian bytes reversed (4 and 2 bytes), 1 byte as
//                 it is; a date therefore orders by year, month, day.
// Completions: SECURITY key 1 holds "PUBLIC", "SEMIPRIV" or "PRIVATE" where a
// group's displayed name stands; APPLICAT key 1 "EXTERNAL" for its displayed
// word; DSGROUPS keys "ALL" for the displayed all-word; CUSTOM keys are padded
// with zero bytes to 23 (keys 1 and 3) or 24 bytes (key 2), since the value
// fields may be retyped to 4-byte numbers or dates.
#include "dict/keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/chars.h"
#include "dict/convert.h"
#include "dict/dictionary.h"

namespace dict {

namespace {

struct Component {
  int offset;  // in the key
  int length;
  bool text;
};

struct Keyword {
  const char* stored;
  int text;
};
constexpr Keyword kGroups[] = {{"PUBLIC", 3647}, {"SEMIPRIV", 3648}, {"PRIVATE", 3649}};
constexpr size_t kGroupWordMax = 9;
constexpr size_t kIdentifierBytes = 9;  // SECURITY 121 and APPLICAT 87
constexpr const char* kExternal = "EXTERNAL";
constexpr int kExternalText = 3702;
constexpr size_t kExternalWordMax = 8;
constexpr const char* kAll = "ALL";
constexpr int kAllText = 3650;
constexpr size_t kAllWordMax = 10;

// The key bytes as a zero-terminated string.
std::array<char, kKeyBufferSize + 1> key_string(const uint8_t* key, int length) {
  std::array<char, kKeyBufferSize + 1> s{};
  std::memcpy(s.data(), key, std::min<size_t>(length, kKeyBufferSize));
  return s;
}

void write_keyword(uint8_t* key, int key_len, size_t clear, const char* stored) {
  const size_t n = std::min<size_t>(clear, key_len);
  std::memset(key, 0, n);
  std::memcpy(key, stored, std::min(std::strlen(stored), n));
}

void complete_security(uint8_t* key, int length) {
  for (const Keyword& k : kGroups) {
    dict::Word w = dict::catalogue_word(k.text, kGroupWordMax);
    common::to_upper_string(w.text);
    if (dict::find_whole_word(key, length, w.text) < 0) continue;
    write_keyword(key, length, kIdentifierBytes, k.stored);
    return;
  }
}

void complete_external(uint8_t* key, int length) {
  const dict::Word w = dict::catalogue_word(kExternalText, kExternalWordMax);
  if (w.length == 0) return;
  if (common::collate_compare_nocase(key_string(key, length).data(), w.text) != 0) return;
  write_keyword(key, length, kIdentifierBytes, kExternal);
}

void complete_all(uint8_t* key, int length) {
  const dict::Word w = dict::catalogue_word(kAllText, kAllWordMax);
  if (w.length == 0) return;
  // The key is upper-cased already, so the word is compared without regard
  // to case, or a displayed word with small letters would never match.
  const auto s = key_string(key, length);
  if (common::collate_compare_nocase(s.data(), w.text) != 0) return;
  write_keyword(key, length, std::max(std::strlen(s.data()), std::strlen(kAll) + 1), kAll);
}

}  // namespace

int build_key(int file, int key, uint8_t* key_buffer, const uint8_t* record) {
  if (!valid_key(file, key) || key_buffer == nullptr || record == nullptr) return 0;
  if (file == kCustom) retype_custom_fields(record[field_offset(113)]);

  std::array<Component, kMaxKeyFields> components{};
  int count = 0;
  int length = 0;
  for (int16_t n : key_fields(file, key)) {
    int len = field_length(n);
    if (file != kWords) len = std::min(len, kKeyComponentLimit);
    uint8_t* out = key_buffer + length;
    std::memcpy(out, record + field_offset(n), len);
    const bool text = common::to_upper_char(static_cast<unsigned char>(field_type(n))) == 'A';
    if (text) {
      for (int i = 0; i < len && out[i] != 0; ++i) out[i] = common::to_upper_char(out[i]);
    } else if (len == 4) {
      std::swap(out[0], out[3]);
      std::swap(out[1], out[2]);
    } else if (len == 2) {
      std::swap(out[0], out[1]);
    }
    components[count++] = {length, len, text};
    length += len;
  }

  if (file == kSecurity && key == 1) complete_security(key_buffer, length);
  if (file == kApplicat && key == 1) complete_external(key_buffer, length);
  if (file == kDsgroups) complete_all(key_buffer, length);
  if (file == kCustom) {
    const int padded = key_length(file, key);
    if (length < padded) std::memset(key_buffer + length, 0, padded - length);
    length = std::max(length, padded);
  }

  if (common::collation_number() != 0) {
    for (int i = 0; i < count; ++i) {
      if (!components[i].text) continue;
      auto* start = reinterpret_cast<char*>(key_buffer + components[i].offset);
      const size_t len = components[i].length;
      if (file == kWords) {
        // Only the part before the first '%' is translated.
        char* percent = static_cast<char*>(std::memchr(start, '%', strnlen(start, len)));
        if (percent != nullptr) {
          *percent = '\0';
          common::apply_collation(start, len);
          *percent = '%';
          continue;
        }
      }
      common::apply_collation(start, len);
    }
  }
  return length;
}

}  // namespace dict

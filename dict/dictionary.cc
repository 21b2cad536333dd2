// The data dictionary: checked lookups over the constant tables of
// dictionary.h, the retyping of the CUSTOM value fields, and field access on
// record images.
//
// Record image layout (every record file, every record buffer):
//   fields lie back to back in field-number order from offset 0 to the
//   record length, without gaps;
//   A, a  text, zero-terminated and zero-padded within the field (a field
//         read from disk may lack the terminator: it is read within its length);
//   n     little-endian unsigned integer of 1, 2 or 4 bytes;
//   N     little-endian integer of 1, 2 or 4 bytes, signed when 2 or 4 wide;
//   C     4-byte little-endian signed integer;
//   Z     2-byte little-endian signed integer;
//   D     day (1 byte), month (1 byte), year (16-bit little-endian), 255 in a
//         part for "not given".
#include "dict/dictionary.h"

#include <cstring>

#include "catalog/catalog.h"
#include "common/chars.h"
#include "dict/records_state.h"

namespace dict {

namespace {

// ---- Compile-time proof of the tables' shape ----

constexpr bool fields_tile_records() {
  int expected_field = 1;
  for (const FileDefinition& file : kFiles) {
    if (file.first_field != expected_field || file.last_field < file.first_field) return false;
    int offset = 0;
    for (int n = file.first_field; n <= file.last_field; ++n) {
      const FieldDefinition& field = kFieldTable[n - 1];
      if (field.offset != offset || field.length == 0) return false;
      offset += field.length;
    }
    if (offset != file.record_length) return false;
    expected_field = file.last_field + 1;
  }
  return expected_field == kFieldCount + 1;
}
static_assert(fields_tile_records());

// The length a key's components give (before the CUSTOM fill, which for the
// types as built changes nothing).
constexpr int component_length(int file, int field) {
  const int length = kFieldTable[field - 1].length;
  return file == kWords || length <= kKeyComponentLimit ? length : kKeyComponentLimit;
}
constexpr bool key_lengths_follow_fields() {
  for (int f = 0; f < kFileCount; ++f) {
    const FileDefinition& file = kFiles[f];
    for (int k = 0; k < kMaxKeys; ++k) {
      const KeyDefinition& key = file.keys[k];
      if (k >= file.key_count) {
        if (key.fields[0] != 0 || key.length != 0) return false;
        continue;
      }
      int length = 0;
      for (int16_t n : key.fields) {
        if (n == 0) break;
        if (n < file.first_field || n > file.last_field) return false;
        length += component_length(f, n);
      }
      if (length != key.length || length > kKeyBufferSize) return false;
    }
  }
  return true;
}
static_assert(key_lengths_follow_fields());

constexpr std::array<int16_t, kFieldCount> make_field_numbers() {
  std::array<int16_t, kFieldCount> numbers{};
  for (int i = 0; i < kFieldCount; ++i) numbers[i] = static_cast<int16_t>(i + 1);
  return numbers;
}
constexpr std::array<int16_t, kFieldCount> kFieldNumbers = make_field_numbers();

constexpr std::array<int8_t, kFieldCount> make_field_files() {
  std::array<int8_t, kFieldCount> files{};
  for (int f = 0; f < kFileCount; ++f) {
    for (int n = kFiles[f].first_field; n <= kFiles[f].last_field; ++n) {
      files[n - 1] = static_cast<int8_t>(f);
    }
  }
  return files;
}
constexpr std::array<int8_t, kFieldCount> kFieldFiles = make_field_files();

// The two per-field tables that retyping changes, as built.
constexpr std::array<char, kFieldCount> make_types() {
  std::array<char, kFieldCount> types{};
  for (int i = 0; i < kFieldCount; ++i) types[i] = kFieldTable[i].type;
  return types;
}
constexpr std::array<uint16_t, kFieldCount> make_lengths() {
  std::array<uint16_t, kFieldCount> lengths{};
  for (int i = 0; i < kFieldCount; ++i) lengths[i] = kFieldTable[i].length;
  return lengths;
}
std::array<char, kFieldCount> field_types = make_types();
std::array<uint16_t, kFieldCount> field_lengths = make_lengths();

// CUSTOM fields and the CONTROL fields that describe the custom fields.
constexpr int kCustomValue = 109;
constexpr int kCustomParentValue = 111;
constexpr int kCustomTypeLetters = 180;
constexpr int kCustomParents = 181;
constexpr int kTextLetterAlphanumeric = 3666;
constexpr int kTextLetterNumeric = 3668;
constexpr uint16_t kCustomTextLength = 11;
constexpr uint16_t kCustomBinaryLength = 4;
static_assert(kFieldTable[kCustomValue - 1].length == kCustomTextLength &&
              kFieldTable[kCustomParentValue - 1].length == kCustomTextLength);
static_assert(kFieldTable[kCustomTypeLetters - 1].length >= kCustomFieldCount &&
              kFieldTable[kCustomParents - 1].length >= kCustomFieldCount);

char first_char_of_text(int number) {
  const char* text = catalog::get_text(number);
  const char c = text != nullptr ? text[0] : '\0';
  catalog::release_text();
  return c;
}

// Byte k - 1 of a CONTROL field describing the custom fields; k is 1 to 16.
uint8_t custom_field_byte(int control_field, int k) {
  return dict::current_control[kFieldTable[control_field - 1].offset + (k - 1)];
}

void set_custom_field(int field, char type, uint16_t length) {
  field_types[field - 1] = type;
  field_lengths[field - 1] = length;
}

// Gives `field` the type of the values of custom field k.
void retype_for(int field, int k) {
  const char letter = static_cast<char>(custom_field_byte(kCustomTypeLetters, k));
  if (letter == first_char_of_text(kTextLetterAlphanumeric)) {
    set_custom_field(field, kTypeText, kCustomTextLength);
  } else if (letter == first_char_of_text(kTextLetterNumeric)) {
    set_custom_field(field, kTypeNumber, kCustomBinaryLength);
  } else {
    set_custom_field(field, kTypeDate, kCustomBinaryLength);
  }
}

bool is_custom_field_number(int k) {
  return k >= 1 && k <= kCustomFieldCount;
}

uint32_t get_le(const uint8_t* p, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

void put_le(uint8_t* p, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

const char* file_name(int file) {
  return valid_file(file) ? kFiles[file].name : "";
}

int file_by_name(std::string_view name) {
  for (int f = 0; f < kFileCount; ++f) {
    const std::string_view candidate = kFiles[f].name;
    if (candidate.size() != name.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < name.size() && equal; ++i) {
      equal = common::to_upper_char(static_cast<unsigned char>(name[i])) ==
              static_cast<unsigned char>(candidate[i]);
    }
    if (equal) return f;
  }
  return -1;
}

int record_length(int file) {
  return valid_file(file) ? kFiles[file].record_length : 0;
}

int key_count(int file) {
  return valid_file(file) ? kFiles[file].key_count : 0;
}

int key_length(int file, int key) {
  return valid_key(file, key) ? kFiles[file].keys[key - 1].length : 0;
}

std::span<const int16_t> key_fields(int file, int key) {
  if (!valid_key(file, key)) return {};
  const auto& fields = kFiles[file].keys[key - 1].fields;
  size_t count = 0;
  while (count < kMaxKeyFields && fields[count] != 0) ++count;
  return {fields.data(), count};
}

std::span<const int16_t> file_fields(int file) {
  if (!valid_file(file)) return {};
  const FileDefinition& def = kFiles[file];
  return std::span<const int16_t>(kFieldNumbers)
      .subspan(def.first_field - 1, def.last_field - def.first_field + 1);
}

int field_file(int field) {
  return valid_field(field) ? kFieldFiles[field - 1] : -1;
}

char field_type(int field) {
  return valid_field(field) ? field_types[field - 1] : '\0';
}

int field_length(int field) {
  return valid_field(field) ? field_lengths[field - 1] : 0;
}

int field_offset(int field) {
  return valid_field(field) ? kFieldTable[field - 1].offset : 0;
}

void retype_custom_fields(int k) {
  // Only custom fields 1 to 16 are described by CONTROL 180/181; any other
  // number (from a damaged record or parent byte) counts as alphanumeric
  // without a parent, so that nothing outside those two fields is read.
  if (!is_custom_field_number(k)) {
    set_custom_field(kCustomValue, kTypeText, kCustomTextLength);
    set_custom_field(kCustomParentValue, kTypeText, kCustomTextLength);
    return;
  }
  retype_for(kCustomValue, k);
  const int parent = custom_field_byte(kCustomParents, k);
  if (!is_custom_field_number(parent)) {
    set_custom_field(kCustomParentValue, kTypeText, kCustomTextLength);
    return;
  }
  retype_for(kCustomParentValue, parent);
}

// ---- Field access ----

std::string_view field_text(const uint8_t* record, int field) {
  if (!valid_field(field)) return {};
  const auto* start = reinterpret_cast<const char*>(record + field_offset(field));
  return {start, strnlen(start, field_length(field))};
}

void set_field_text(uint8_t* record, int field, std::string_view text) {
  if (!valid_field(field)) return;
  const size_t length = field_length(field);
  uint8_t* start = record + field_offset(field);
  std::memset(start, 0, length);
  const size_t count = text.size() < length - 1 ? text.size() : length - 1;
  std::memcpy(start, text.data(), count);
}

int64_t field_integer(const uint8_t* record, int field) {
  if (!valid_field(field)) return 0;
  int width = field_length(field);
  if (width > 4) width = 4;
  const uint32_t raw = get_le(record + field_offset(field), width);
  switch (field_type(field)) {
    case kTypeNumber:
    case kTypeCurrency:
    case kTypeShort:
      if (width == 2) return static_cast<int16_t>(raw);
      if (width == 4) return static_cast<int32_t>(raw);
      return raw;
    default:
      return raw;
  }
}

void set_field_integer(uint8_t* record, int field, int64_t value) {
  if (!valid_field(field)) return;
  int width = field_length(field);
  if (width > 4) width = 4;
  put_le(record + field_offset(field), width, static_cast<uint32_t>(value));
}

Date field_date(const uint8_t* record, int field) {
  if (!valid_field(field) || field_length(field) < 4) return {0, 0, 0};
  const uint8_t* p = record + field_offset(field);
  return {p[0], p[1], static_cast<int>(get_le(p + 2, 2))};
}

void set_field_date(uint8_t* record, int field, const Date& date) {
  if (!valid_field(field) || field_length(field) < 4) return;
  uint8_t* p = record + field_offset(field);
  p[0] = static_cast<uint8_t>(date.day);
  p[1] = static_cast<uint8_t>(date.month);
  put_le(p + 2, 2, static_cast<uint32_t>(date.year));
}

}  // namespace dict

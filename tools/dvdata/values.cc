// Field values of displayed records, to and from JSON and command-line text.
//
// The value of a field depends on its type letter in the dictionary:
//
//   A, a           a string (UTF-8 carrying Windows-1252 text); at most the
//                  field's length minus one characters, no zero character
//   n              a whole number, unsigned, of the field's width
//   N              a whole number, signed when 2 or 4 bytes wide
//   C, Z           a whole number, signed
//   D              "Y-M-D" without leading zeros, "*" for a part not given
//                  (stored as 255)
//
// Dates keep the parts as stored: 0 is allowed (the zero date of a field left
// out reads "0-0-0"), 255 is the mark of a part not given and is written "*".
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "dict/dictionary.h"
#include "dvdata.h"
#include "host/cp1252.h"

namespace tools::dvdata {

namespace {

std::string field_name(int field) {
  return "field " + std::to_string(field);
}

// The code point of the UTF-8 sequence at s[at], for messages.
unsigned long code_point_at(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(at);
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0) return (c & 0x1Fu) << 6 | (b(at + 1) & 0x3Fu);
  if ((c & 0xF0) == 0xE0) return (c & 0x0Fu) << 12 | (b(at + 1) & 0x3Fu) << 6 | (b(at + 2) & 0x3Fu);
  return (c & 0x07u) << 18 | (b(at + 1) & 0x3Fu) << 12 | (b(at + 2) & 0x3Fu) << 6 |
         (b(at + 3) & 0x3Fu);
}

bool set_text(int field, std::string_view utf8, uint8_t* record, std::string* error) {
  std::string ansi;
  if (!ansi_from_utf8(utf8, &ansi, error)) {
    *error = field_name(field) + ": " + *error;
    return false;
  }
  if (ansi.find('\0') != std::string::npos) {
    *error = field_name(field) + ": a text cannot hold a zero character";
    return false;
  }
  const size_t room = static_cast<size_t>(dict::field_length(field)) - 1;
  if (ansi.size() > room) {
    *error = field_name(field) + ": text of " + std::to_string(ansi.size()) +
             " characters is too long (at most " + std::to_string(room) + ")";
    return false;
  }
  dict::set_field_text(record, field, ansi);
  return true;
}

bool set_integer(int field, int64_t value, uint8_t* record, std::string* error) {
  const char type = dict::field_type(field);
  const int width = std::min(dict::field_length(field), 4);
  const int bits = 8 * width;
  int64_t low = 0;
  int64_t high = (int64_t{1} << bits) - 1;
  const bool is_signed = type == dict::kTypeCurrency || type == dict::kTypeShort ||
                         (type == dict::kTypeNumber && width > 1);
  if (is_signed) {
    low = -(int64_t{1} << (bits - 1));
    high = (int64_t{1} << (bits - 1)) - 1;
  }
  if (value < low || value > high) {
    *error = field_name(field) + ": " + std::to_string(value) + " is out of range (" +
             std::to_string(low) + " to " + std::to_string(high) + ")";
    return false;
  }
  dict::set_field_integer(record, field, value);
  return true;
}

// One part of a date: digits or "*"; false when it is neither or too large.
bool date_part(std::string_view text, int max, int* value) {
  if (text == "*") {
    *value = dict::kDatePartMissing;
    return true;
  }
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > max) return false;
  if (v == dict::kDatePartMissing) return false;  // the mark of a part not given
  *value = v;
  return true;
}

bool set_date(int field, std::string_view text, uint8_t* record, std::string* error) {
  const size_t a = text.find('-');
  const size_t b = a == std::string_view::npos ? a : text.find('-', a + 1);
  dict::Date date{};
  const bool ok = b != std::string_view::npos && text.find('-', b + 1) == std::string_view::npos &&
                  date_part(text.substr(0, a), 65535, &date.year) &&
                  date_part(text.substr(a + 1, b - a - 1), 12, &date.month) &&
                  date_part(text.substr(b + 1), 31, &date.day);
  if (!ok) {
    *error = field_name(field) + ": \"" + std::string(text) +
             "\" is not a date Y-M-D (month 0 to 12, day 0 to 31, * for a part not given)";
    return false;
  }
  dict::set_field_date(record, field, date);
  return true;
}

bool is_text_type(char type) {
  return type == dict::kTypeText || type == dict::kTypeName;
}

}  // namespace

bool ansi_from_utf8(std::string_view utf8, std::string* ansi, std::string* error) {
  *ansi = host::cp1252_from_utf8(utf8);
  // Every character of the code page comes back unchanged; anything else
  // was replaced and differs.
  const std::string back = host::utf8_from_1252(*ansi);
  if (back == utf8) return true;
  size_t at = 0;
  while (at < back.size() && at < utf8.size() && back[at] == utf8[at]) ++at;
  while (at > 0 && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) --at;
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04lX", code_point_at(utf8, at));
  *error = std::string("character ") + hex + " is not in the Windows character set";
  return false;
}

bool set_field_from_string(int field, std::string_view value, uint8_t* record, std::string* error) {
  const char type = dict::field_type(field);
  if (is_text_type(type)) return set_text(field, value, record, error);
  if (type == dict::kTypeDate) return set_date(field, value, record, error);
  *error = field_name(field) + ": expects a whole number";
  return false;
}

bool set_field_from_integer(int field, int64_t value, uint8_t* record, std::string* error) {
  const char type = dict::field_type(field);
  if (is_text_type(type)) {
    *error = field_name(field) + ": expects a text";
    return false;
  }
  if (type == dict::kTypeDate) {
    *error = field_name(field) + ": expects a date \"Y-M-D\"";
    return false;
  }
  return set_integer(field, value, record, error);
}

bool set_field_from_json(int field, const nlohmann::json& value, uint8_t* record,
                         std::string* error) {
  if (value.is_string()) {
    return set_field_from_string(field, value.get_ref<const std::string&>(), record, error);
  }
  const char type = dict::field_type(field);
  if (is_text_type(type)) {
    *error = field_name(field) + ": expects a text";
    return false;
  }
  if (type == dict::kTypeDate) {
    *error = field_name(field) + ": expects a date \"Y-M-D\"";
    return false;
  }
  if (!value.is_number_integer()) {
    *error = field_name(field) + ": expects a whole number";
    return false;
  }
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *error = field_name(field) + ": " + value.dump() + " is out of range";
    return false;
  }
  return set_integer(field, value.get<int64_t>(), record, error);
}

bool set_field_from_text(int field, const std::string& text, uint8_t* record, std::string* error) {
  const char type = dict::field_type(field);
  if (is_text_type(type)) return set_text(field, text, record, error);
  if (type == dict::kTypeDate) return set_date(field, text, record, error);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    *error = field_name(field) + ": \"" + text + "\" is not a whole number";
    return false;
  }
  return set_integer(field, value, record, error);
}

nlohmann::ordered_json field_to_json(int field, const uint8_t* record) {
  const char type = dict::field_type(field);
  if (is_text_type(type)) return host::utf8_from_1252(dict::field_text(record, field));
  if (type == dict::kTypeDate) {
    const dict::Date d = dict::field_date(record, field);
    const auto part = [](int v) {
      return v == dict::kDatePartMissing ? std::string("*") : std::to_string(v);
    };
    return part(d.year) + "-" + part(d.month) + "-" + part(d.day);
  }
  return dict::field_integer(record, field);
}

void retype_for(int file, const uint8_t* record) {
  constexpr int kCustomFieldNumber = 113;
  if (file == dict::kCustom) {
    dict::retype_custom_fields(static_cast<int>(dict::field_integer(record, kCustomFieldNumber)));
  }
}

namespace {

// How a byte of a text is written inside a JSON string: 0 as it is (ASCII),
// 1 a short escape, 2 a \u00XX escape, 3 a character of the code page's
// upper half (its UTF-8 form).  The same as the JSON library writes them.
constexpr std::array<uint8_t, 256> kByteKind = [] {
  std::array<uint8_t, 256> kind{};
  for (int c = 0; c < 0x20; ++c) kind[c] = 2;
  for (int c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) kind[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) kind[c] = 3;
  return kind;
}();

char short_escape(char c) {
  switch (c) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return c;  // '"' and '\\'
  }
}

// The UTF-8 form of each byte 0x80 to 0xFF of the code page.
const std::array<std::string, 128>& upper_half() {
  static const std::array<std::string, 128> table = [] {
    std::array<std::string, 128> t;
    for (int b = 0x80; b < 0x100; ++b)
      t[b - 0x80] = host::utf8_from_1252(std::string(1, static_cast<char>(b)));
    return t;
  }();
  return table;
}

// Appends text as a JSON string: Windows-1252 text in its UTF-8 form when
// `ansi`, else UTF-8 text as it is.
void append_string(std::string& out, std::string_view text, bool ansi) {
  out += '"';
  const auto& upper = upper_half();
  size_t run = 0;  // the start of the bytes copied as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const uint8_t kind = kByteKind[c];
    if (kind == 0 || (kind == 3 && !ansi)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (kind == 1) {
      out += '\\';
      out += short_escape(static_cast<char>(c));
    } else if (kind == 2) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += upper[c - 0x80];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_integer(std::string& out, int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void append_date_part(std::string& out, int part) {
  if (part == dict::kDatePartMissing) {
    out += '*';
  } else {
    append_integer(out, part);
  }
}

void append_field_value(std::string& out, int field, const uint8_t* record) {
  const char type = dict::field_type(field);
  if (is_text_type(type)) {
    append_string(out, dict::field_text(record, field), true);
  } else if (type == dict::kTypeDate) {
    const dict::Date d = dict::field_date(record, field);
    out += '"';
    append_date_part(out, d.year);
    out += '-';
    append_date_part(out, d.month);
    out += '-';
    append_date_part(out, d.day);
    out += '"';
  } else {
    append_integer(out, dict::field_integer(record, field));
  }
}

// Whether the fields of a file have names no two of them share: a JSON
// object keeps one member of a name, so a file whose names repeat is written
// as the JSON library writes it.
bool names_differ(int file) {
  static std::array<int8_t, dict::kFileCount> known{};  // 0 not known, 1 yes, -1 no
  if (known[file] == 0) {
    std::vector<std::string_view> all;
    for (int16_t field : dict::file_fields(file)) all.push_back(field_name_of(field));
    std::sort(all.begin(), all.end());
    known[file] = std::adjacent_find(all.begin(), all.end()) == all.end() ? 1 : -1;
  }
  return known[file] == 1;
}

}  // namespace

nlohmann::ordered_json record_json(int file, int32_t recno, const uint8_t* record, bool names) {
  retype_for(file, record);
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (int16_t field : dict::file_fields(file)) {
    fields[names ? field_name_of(field) : std::to_string(field)] = field_to_json(field, record);
  }
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["file"] = dict::file_name(file);
  line["recno"] = recno;
  line["fields"] = std::move(fields);
  return line;
}

void append_record_line(std::string& out, int file, int32_t recno, const uint8_t* record,
                        bool names) {
  if (names && !names_differ(file)) {
    out += record_json(file, recno, record, names).dump();
    return;
  }
  retype_for(file, record);
  out += "{\"file\":";
  append_string(out, dict::file_name(file), false);
  out += ",\"recno\":";
  append_integer(out, recno);
  out += ",\"fields\":{";
  char separator = '\0';
  for (int16_t field : dict::file_fields(file)) {
    if (separator != '\0') out += separator;
    separator = ',';
    if (names) {
      append_string(out, field_name_of(field), false);
    } else {
      out += '"';
      append_integer(out, field);
      out += '"';
    }
    out += ':';
    append_field_value(out, field, record);
  }
  out += "}}";
}

std::string record_line(int file, int32_t recno, const uint8_t* record, bool names) {
  std::string out;
  append_record_line(out, file, recno, record, names);
  return out;
}

}  // namespace tools::dvdata

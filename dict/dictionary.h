// The data dictionary.
//
// The built-in description of every record file of the shared data: the 24
// files (number, name, record length, title text), the 291 fields numbered
// across all files (offset, length, type letter), and the keys of each file
// (the fields that make them up and the resulting key length).  Everything
// here is constant except the type and length of CUSTOM fields 109 and 111,
// which retype_custom_fields rewrites for the custom field a CUSTOM record
// belongs to.
//
// The constexpr tables (kFiles, kFieldTable) may be read directly where the
// number is a constant.  Numbers that arrive from outside (a request block, a
// tool's command line, a record) go through the lookup functions, which check
// them first: a file, field or key number out of range gives an empty name,
// a length of 0, an empty list or type '\0', never a read outside a table.
//
// The record helpers at the end read and write one field of a record image
// strictly within the field: a text is never assumed to be zero-terminated.
//
// Usage:
//   for (int16_t n : dict::file_fields(dict::kWorkstation)) { ... }
//   int len = dict::key_length(file, key);        // 0 for a key the file lacks
//   std::string_view id = dict::field_text(record, 128);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dict {

constexpr int kFileCount = 24;
constexpr int kFieldCount = 291;
constexpr int kMaxKeys = 3;             // keys per file, numbered from 1
constexpr int kMaxKeyFields = 3;        // fields per key
constexpr int kKeyBufferSize = 25;      // every saved key value; no key is longer
constexpr int kKeyComponentLimit = 12;  // longest key component outside WORDS
constexpr int kCustomFieldCount = 16;   // custom fields 1 to 16 (CONTROL 180/181)

// File numbers.
constexpr int kProfiles = 0;
constexpr int kBilling = 1;
constexpr int kUsers = 2;
constexpr int kApplicat = 3;
constexpr int kDoctypes = 4;
constexpr int kCustom = 5;
constexpr int kComment = 6;
constexpr int kAccess = 7;
constexpr int kSecurity = 8;
constexpr int kSecuser = 9;
constexpr int kWorkstation = 10;
constexpr int kControl = 11;
constexpr int kWords = 12;
constexpr int kReports = 13;
constexpr int kRequests = 14;
constexpr int kVersions = 15;
constexpr int kDatasets = 16;
constexpr int kDsgroups = 17;
constexpr int kDsglobal = 18;
constexpr int kRestore = 19;
constexpr int kScreen = 20;
constexpr int kActivity = 21;
constexpr int kJobs = 22;
constexpr int kStore = 23;

// Type letters of fields.
constexpr char kTypeText = 'A';      // identifiers and codes, zero-terminated, zero-padded
constexpr char kTypeName = 'a';      // names and descriptions, stored as 'A'
constexpr char kTypeUnsigned = 'n';  // little-endian unsigned, 1, 2 or 4 bytes
constexpr char kTypeNumber = 'N';    // little-endian, signed when 2 or 4 bytes wide
constexpr char kTypeDate = 'D';      // day, month (1 byte each), year (16-bit); 255 = not given
constexpr char kTypeCurrency = 'C';  // 4-byte little-endian signed
constexpr char kTypeShort = 'Z';     // 2-byte little-endian signed

struct FieldDefinition {
  uint16_t offset;  // from the start of the record
  uint16_t length;  // bytes in the record
  char type;        // type letter
};

struct KeyDefinition {
  std::array<int16_t, kMaxKeyFields + 1> fields;  // field numbers in key order, ended by 0
  uint16_t length;                                // key length in bytes
  bool unique;                                    // key 1 is unique, keys 2 and 3 are not
  int16_t only_when_set;  // field that must be non-zero for a record to have an entry, or 0
};

struct FileDefinition {
  const char* name;        // file name; the record file is name + ".DAT"
  uint16_t record_length;  // bytes
  int16_t first_field;     // the file's fields are first_field .. last_field
  int16_t last_field;
  uint16_t title_text;  // catalogue text of the file's display title
  int16_t key_count;    // 0 to 3
  std::array<KeyDefinition, kMaxKeys> keys;
};

namespace detail {
constexpr KeyDefinition key(int16_t a, int16_t b, int16_t c, uint16_t length, bool unique) {
  return KeyDefinition{{a, b, c, 0}, length, unique, 0};
}
constexpr KeyDefinition unique_key(int16_t a, uint16_t length) {
  return key(a, 0, 0, length, true);
}
constexpr KeyDefinition no_key() {
  return KeyDefinition{{0, 0, 0, 0}, 0, false, 0};
}
}  // namespace detail

// clang-format off
inline constexpr std::array<FileDefinition, kFileCount> kFiles = {{
    {"PROFILES", 573, 1, 44, 1301, 2,
     {detail::unique_key(1, 4), KeyDefinition{{40, 0, 0, 0}, 4, false, 40}, detail::no_key()}},
    {"BILLING", 37, 45, 54, 1302, 1,
     {detail::key(45, 47, 0, 8, true), detail::no_key(), detail::no_key()}},
    {"USERS", 252, 55, 86, 1303, 2,
     {detail::unique_key(55, 9), detail::key(56, 0, 0, 12, false), detail::no_key()}},
    {"APPLICAT", 505, 87, 97, 1304, 2,
     {detail::unique_key(87, 9), detail::key(88, 0, 0, 12, false), detail::no_key()}},
    {"DOCTYPES", 127, 98, 108, 1305, 2,
     {detail::unique_key(98, 9), detail::key(99, 0, 0, 12, false), detail::no_key()}},
    {"CUSTOM", 140, 109, 113, 1306, 3,
     {detail::key(113, 111, 109, 23, true), detail::key(113, 111, 110, 24, false),
      detail::key(113, 109, 111, 23, false)}},
    {"COMMENT", 173, 114, 117, 1307, 0, {detail::no_key(), detail::no_key(), detail::no_key()}},
    {"ACCESS", 101, 118, 120, 1308, 1,
     {detail::unique_key(118, 5), detail::no_key(), detail::no_key()}},
    {"SECURITY", 115, 121, 124, 1309, 2,
     {detail::unique_key(121, 9), detail::key(122, 0, 0, 12, false), detail::no_key()}},
    {"SECUSER", 20, 125, 127, 1310, 2,
     {detail::key(125, 126, 0, 18, true), detail::key(126, 125, 0, 18, false), detail::no_key()}},
    {"WORKSTATION", 264, 128, 161, 1311, 1,
     {detail::unique_key(128, 9), detail::no_key(), detail::no_key()}},
    {"CONTROL", 395, 162, 206, 1312, 0, {detail::no_key(), detail::no_key(), detail::no_key()}},
    {"WORDS", 28, 207, 210, 1313, 1,
     {detail::unique_key(207, 21), detail::no_key(), detail::no_key()}},
    {"REPORTS", 423, 211, 251, 1314, 1,
     {detail::unique_key(211, 11), detail::no_key(), detail::no_key()}},
    {"REQUESTS", 82, 252, 257, 1315, 1,
     {detail::unique_key(252, 4), detail::no_key(), detail::no_key()}},
    {"VERSIONS", 159, 258, 263, 1316, 1,
     {detail::key(258, 259, 0, 6, true), detail::no_key(), detail::no_key()}},
    {"DATASETS", 96, 264, 267, 1317, 2,
     {detail::key(264, 265, 0, 14, true), detail::key(265, 264, 0, 14, false), detail::no_key()}},
    {"DSGROUPS", 42, 268, 269, 1318, 1,
     {detail::unique_key(268, 11), detail::no_key(), detail::no_key()}},
    {"DSGLOBAL", 20, 270, 271, 1319, 2,
     {detail::key(270, 271, 0, 20, true), detail::key(271, 270, 0, 20, false), detail::no_key()}},
    {"RESTORE", 17, 272, 274, 1320, 1,
     {detail::unique_key(272, 4), detail::no_key(), detail::no_key()}},
    {"SCREEN", 989, 275, 277, 1321, 1,
     {detail::unique_key(275, 9), detail::no_key(), detail::no_key()}},
    {"ACTIVITY", 48, 278, 282, 1322, 1,
     {detail::key(278, 279, 0, 8, true), detail::no_key(), detail::no_key()}},
    {"JOBS", 188, 283, 286, 1327, 1,
     {detail::unique_key(283, 2), detail::no_key(), detail::no_key()}},
    {"STORE", 30, 287, 291, 1328, 1,
     {detail::unique_key(287, 4), detail::no_key(), detail::no_key()}},
}};

// Fields 1 to 291 (index = field number - 1) as built; the lookups below give
// the current type and length of the two retyped CUSTOM fields.
inline constexpr std::array<FieldDefinition, kFieldCount> kFieldTable = {{
    // PROFILES (0): fields 1 to 44
    /*   1 */ {0, 4, 'n'}, {4, 2, 'n'}, {6, 9, 'A'}, {15, 66, 'A'}, {81, 9, 'A'}, {90, 9, 'A'},
    /*   7 */ {99, 69, 'A'}, {168, 69, 'A'}, {237, 71, 'a'}, {308, 11, 'A'}, {319, 11, 'A'}, {330, 11, 'A'},
    /*  13 */ {341, 11, 'A'}, {352, 11, 'A'}, {363, 11, 'A'}, {374, 11, 'A'}, {385, 11, 'A'}, {396, 11, 'A'},
    /*  19 */ {407, 11, 'A'}, {418, 11, 'A'}, {429, 11, 'A'}, {440, 11, 'A'}, {451, 11, 'A'}, {462, 11, 'A'},
    /*  25 */ {473, 11, 'A'}, {484, 4, 'D'}, {488, 9, 'A'}, {497, 4, 'D'}, {501, 9, 'A'}, {510, 2, 'A'},
    /*  31 */ {512, 2, 'A'}, {514, 4, 'D'}, {518, 13, 'a'}, {531, 4, 'D'}, {535, 2, 'A'}, {537, 4, 'n'},
    /*  37 */ {541, 2, 'n'}, {543, 2, 'n'}, {545, 5, 'A'}, {550, 4, 'n'}, {554, 9, 'A'}, {563, 4, 'n'},
    /*  43 */ {567, 4, 'n'}, {571, 2, 'A'},
    // BILLING (1): fields 45 to 54
    /*  45 */ {0, 4, 'n'}, {4, 2, 'n'}, {6, 4, 'n'}, {10, 2, 'Z'}, {12, 9, 'A'}, {21, 2, 'N'},
    /*  51 */ {23, 4, 'C'}, {27, 2, 'A'}, {29, 4, 'N'}, {33, 4, 'N'},
    // USERS (2): fields 55 to 86
    /*  55 */ {0, 9, 'A'}, {9, 31, 'a'}, {40, 11, 'A'}, {51, 9, 'A'}, {60, 2, 'A'}, {62, 4, 'C'},
    /*  61 */ {66, 2, 'A'}, {68, 9, 'A'}, {77, 9, 'A'}, {86, 11, 'A'}, {97, 66, 'a'}, {163, 9, 'a'},
    /*  67 */ {172, 4, 'n'}, {176, 4, 'n'}, {180, 4, 'n'}, {184, 4, 'n'}, {188, 4, 'n'}, {192, 4, 'n'},
    /*  73 */ {196, 4, 'n'}, {200, 4, 'n'}, {204, 4, 'n'}, {208, 4, 'n'}, {212, 4, 'n'}, {216, 4, 'n'},
    /*  79 */ {220, 4, 'n'}, {224, 4, 'n'}, {228, 4, 'n'}, {232, 4, 'n'}, {236, 4, 'n'}, {240, 4, 'n'},
    /*  85 */ {244, 4, 'n'}, {248, 4, 'n'},
    // APPLICAT (3): fields 87 to 97
    /*  87 */ {0, 9, 'A'}, {9, 31, 'a'}, {40, 129, 'a'}, {169, 2, 'A'}, {171, 4, 'A'}, {175, 2, 'A'},
    /*  93 */ {177, 129, 'a'}, {306, 66, 'a'}, {372, 2, 'A'}, {374, 129, 'a'}, {503, 2, 'A'},
    // DOCTYPES (4): fields 98 to 108
    /*  98 */ {0, 9, 'A'}, {9, 31, 'a'}, {40, 2, 'N'}, {42, 2, 'N'}, {44, 2, 'A'}, {46, 2, 'A'},
    /* 104 */ {48, 2, 'A'}, {50, 4, 'C'}, {54, 66, 'a'}, {120, 1, 'n'}, {121, 6, 'A'},
    // CUSTOM (5): fields 109 to 113
    /* 109 */ {0, 11, 'A'}, {11, 51, 'a'}, {62, 11, 'A'}, {73, 66, 'a'}, {139, 1, 'n'},
    // COMMENT (6): fields 114 to 117
    /* 114 */ {0, 4, 'n'}, {4, 4, 'n'}, {8, 4, 'n'}, {12, 161, 'a'},
    // ACCESS (7): fields 118 to 120
    /* 118 */ {0, 5, 'A'}, {5, 31, 'a'}, {36, 65, 'A'},
    // SECURITY (8): fields 121 to 124
    /* 121 */ {0, 9, 'A'}, {9, 31, 'a'}, {40, 9, 'A'}, {49, 66, 'a'},
    // SECUSER (9): fields 125 to 127
    /* 125 */ {0, 9, 'A'}, {9, 9, 'A'}, {18, 2, 'A'},
    // WORKSTATION (10): fields 128 to 161
    /* 128 */ {0, 9, 'A'}, {9, 4, 'N'}, {13, 4, 'N'}, {17, 4, 'N'}, {21, 4, 'N'}, {25, 4, 'N'},
    /* 134 */ {29, 4, 'N'}, {33, 4, 'N'}, {37, 4, 'N'}, {41, 4, 'N'}, {45, 4, 'N'}, {49, 4, 'N'},
    /* 140 */ {53, 4, 'N'}, {57, 67, 'a'}, {124, 4, 'n'}, {128, 67, 'a'}, {195, 4, 'N'}, {199, 4, 'N'},
    /* 146 */ {203, 4, 'N'}, {207, 4, 'N'}, {211, 4, 'N'}, {215, 4, 'N'}, {219, 4, 'N'}, {223, 4, 'N'},
    /* 152 */ {227, 4, 'N'}, {231, 4, 'N'}, {235, 4, 'N'}, {239, 4, 'N'}, {243, 4, 'N'}, {247, 4, 'N'},
    /* 158 */ {251, 4, 'N'}, {255, 4, 'N'}, {259, 4, 'N'}, {263, 1, 'N'},
    // CONTROL (11): fields 162 to 206
    /* 162 */ {0, 2, 'n'}, {2, 2, 'A'}, {4, 2, 'A'}, {6, 2, 'A'}, {8, 2, 'A'}, {10, 4, 'C'},
    /* 168 */ {14, 4, 'C'}, {18, 2, 'A'}, {20, 2, 'n'}, {22, 9, 'A'}, {31, 13, 'A'}, {44, 76, 'a'},
    /* 174 */ {120, 16, 'a'}, {136, 2, 'A'}, {138, 2, 'A'}, {140, 4, 'n'}, {144, 4, 'n'}, {148, 4, 'n'},
    /* 180 */ {152, 17, 'A'}, {169, 17, 'A'}, {186, 17, 'A'}, {203, 9, 'a'}, {212, 4, 'n'}, {216, 4, 'n'},
    /* 186 */ {220, 2, 'A'}, {222, 2, 'A'}, {224, 9, 'A'}, {233, 9, 'A'}, {242, 9, 'A'}, {251, 9, 'A'},
    /* 192 */ {260, 9, 'A'}, {269, 9, 'A'}, {278, 9, 'A'}, {287, 9, 'A'}, {296, 9, 'A'}, {305, 9, 'A'},
    /* 198 */ {314, 9, 'A'}, {323, 9, 'A'}, {332, 9, 'A'}, {341, 9, 'A'}, {350, 9, 'A'}, {359, 9, 'A'},
    /* 204 */ {368, 9, 'A'}, {377, 9, 'A'}, {386, 9, 'A'},
    // WORDS (12): fields 207 to 210
    /* 207 */ {0, 21, 'A'}, {21, 2, 'n'}, {23, 4, 'N'}, {27, 1, 'n'},
    // REPORTS (13): fields 211 to 251
    /* 211 */ {0, 11, 'A'}, {11, 61, 'a'}, {72, 2, 'N'}, {74, 2, 'A'}, {76, 1, 'n'}, {77, 2, 'N'},
    /* 217 */ {79, 2, 'N'}, {81, 2, 'N'}, {83, 2, 'N'}, {85, 21, 'A'}, {106, 21, 'A'}, {127, 81, 'A'},
    /* 223 */ {208, 81, 'A'}, {289, 2, 'N'}, {291, 2, 'N'}, {293, 2, 'N'}, {295, 2, 'N'}, {297, 2, 'N'},
    /* 229 */ {299, 2, 'N'}, {301, 2, 'N'}, {303, 2, 'N'}, {305, 2, 'N'}, {307, 2, 'N'}, {309, 2, 'N'},
    /* 235 */ {311, 2, 'N'}, {313, 2, 'n'}, {315, 2, 'n'}, {317, 2, 'n'}, {319, 2, 'n'}, {321, 2, 'n'},
    /* 241 */ {323, 2, 'n'}, {325, 2, 'n'}, {327, 2, 'n'}, {329, 2, 'n'}, {331, 2, 'n'}, {333, 2, 'n'},
    /* 247 */ {335, 2, 'n'}, {337, 2, 'N'}, {339, 66, 'a'}, {405, 2, 'A'}, {407, 16, 'A'},
    // REQUESTS (14): fields 252 to 257
    /* 252 */ {0, 4, 'n'}, {4, 4, 'N'}, {8, 66, 'A'}, {74, 2, 'n'}, {76, 4, 'n'}, {80, 2, 'n'},
    // VERSIONS (15): fields 258 to 263
    /* 258 */ {0, 4, 'n'}, {4, 2, 'n'}, {6, 69, 'A'}, {75, 9, 'A'}, {84, 4, 'D'}, {88, 71, 'a'},
    // DATASETS (16): fields 264 to 267
    /* 264 */ {0, 5, 'A'}, {5, 9, 'A'}, {14, 31, 'a'}, {45, 51, 'a'},
    // DSGROUPS (17): fields 268 to 269
    /* 268 */ {0, 11, 'A'}, {11, 31, 'a'},
    // DSGLOBAL (18): fields 270 to 271
    /* 270 */ {0, 9, 'A'}, {9, 11, 'A'},
    // RESTORE (19): fields 272 to 274
    /* 272 */ {0, 4, 'n'}, {4, 4, 'D'}, {8, 9, 'A'},
    // SCREEN (20): fields 275 to 277
    /* 275 */ {0, 9, 'A'}, {9, 379, 'a'}, {388, 601, 'a'},
    // ACTIVITY (21): fields 278 to 282
    /* 278 */ {0, 4, 'n'}, {4, 4, 'n'}, {8, 9, 'A'}, {17, 29, 'A'}, {46, 2, 'n'},
    // JOBS (22): fields 283 to 286
    /* 283 */ {0, 2, 'n'}, {2, 31, 'a'}, {33, 26, 'A'}, {59, 129, 'a'},
    // STORE (23): fields 287 to 291
    /* 287 */ {0, 4, 'n'}, {4, 9, 'A'}, {13, 2, 'n'}, {15, 2, 'N'}, {17, 13, 'A'},
}};
// clang-format on

// ---- Checked lookups ----

constexpr bool valid_file(int file) {
  return file >= 0 && file < kFileCount;
}
constexpr bool valid_field(int field) {
  return field >= 1 && field <= kFieldCount;
}
// Key numbers are 1-based; valid when the file has that key.
constexpr bool valid_key(int file, int key) {
  return valid_file(file) && key >= 1 && key <= kFiles[file].key_count;
}

// The file's name ("" for a bad number).
const char* file_name(int file);
// The file whose name this is (ignoring case), or -1.
int file_by_name(std::string_view name);
// Record length in bytes, 0 for a bad number.
int record_length(int file);
int key_count(int file);
// Key length in bytes, 0 for a key the file lacks.
int key_length(int file, int key);
// The key's field numbers in key order (empty for a key the file lacks).
std::span<const int16_t> key_fields(int file, int key);
// The file's field numbers in record order (empty for a bad number).
std::span<const int16_t> file_fields(int file);
// The file that owns the field, or -1.
int field_file(int field);
// Current type letter, length and offset of a field; '\0' and 0 for a bad number.
char field_type(int field);
int field_length(int field);
int field_offset(int field);

// Catalogue text numbers; 0 outside their ranges (files 0-23, fields 1-291,
// help for fields 1-286), and text 0 is the empty text.  They read tables 45,
// 41 and 44 of the table directory (dict/tables.cc).
int file_title_text(int file);
int field_label_text(int field);
int field_help_text(int field);

// Gives CUSTOM fields 109 (the value) and 111 (the parent's value) the type
// and length of custom field k (1 to 16) from the type letters (CONTROL field
// 180) and parents (field 181) of the process CONTROL record: 'A'/11 for the
// alphanumeric letter, 'N'/4 for the numeric letter, 'D'/4 otherwise.  A k or
// parent outside 1 to 16 counts as alphanumeric without parent.  The change
// lasts until the next call.
void retype_custom_fields(int k);

// ---- One field of a record image ----
//
// `record` is a full record image of the field's file; every access stays
// within the field.  A bad field number reads as empty or 0 and writes nothing.

// A text field's string: up to its first zero byte, at most the field's length.
std::string_view field_text(const uint8_t* record, int field);
// Clears the field and writes at most length - 1 bytes of text, so that the
// field stays zero-terminated.
void set_field_text(uint8_t* record, int field, std::string_view text);
// An integer field (n, N, C, Z) as its type reads it.
int64_t field_integer(const uint8_t* record, int field);
void set_field_integer(uint8_t* record, int field, int64_t value);

// 255 in a part marks it as not given.
struct Date {
  int day;
  int month;
  int year;
};
constexpr int kDatePartMissing = 255;
Date field_date(const uint8_t* record, int field);
void set_field_date(uint8_t* record, int field, const Date& date);

}  // namespace dict

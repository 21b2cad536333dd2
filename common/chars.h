// Characters, strings, code pages and collation.
//
// All text of the system is in the Windows ANSI character set.  This module
// supplies its character classes and case mapping (plain range tests), the
// conversion of file names between ANSI and the DOS code page in force, the
// collation order by which identifiers are compared and sorted, and a few
// small search routines.
//
// The code-page rows are loaded on the first conversion from the code page
// the DOS layer reports.  The collation is the identity order until the
// record-manager connection has chosen one from the data directory's
// sort.lst; the connection registers its reader with set_collation_source and
// calls choose_collation_from_server once the CONTROL record is loaded.
//
// Usage:
//   if (common::collate_compare(name, "(MSWIN)") == 0) ...
//   common::ansi_to_oem(path, 0);   // just before a DOS call
//   common::oem_to_ansi(path, 0);   // and back
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace common {

// ---- Character classes and case (byte values of the ANSI set) ----

constexpr bool is_alpha(unsigned char c) {
  return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}
constexpr bool is_alnum(unsigned char c) {
  return (c >= 0x30 && c <= 0x39) || is_alpha(c);
}
constexpr bool is_upper(unsigned char c) {
  return (c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDF);
}
constexpr bool is_lower(unsigned char c) {
  return (c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xF6) || c >= 0xF8;
}
constexpr bool is_printable(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) || c == 0x91 || c == 0x92 || c >= 0xA0;
}

// 0xD7, 0xF7, 0xDF and 0xFF have no other case and come back unchanged.
constexpr unsigned char to_upper_char(unsigned char c) {
  if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE)) {
    return static_cast<unsigned char>(c - 0x20);
  }
  return c;
}
constexpr unsigned char to_lower_char(unsigned char c) {
  if ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) {
    return static_cast<unsigned char>(c + 0x20);
  }
  return c;
}

// ---- String helpers ----

// Map every character in place; a null string gives null.
char* to_upper_string(char* s);
char* to_lower_string(char* s);

// First or last position of c; c == 0 finds the terminator; none gives null.
char* find_char(char* s, int c);
const char* find_char(const char* s, int c);
char* find_last_char(char* s, int c);
const char* find_last_char(const char* s, int c);

// Length of the leading part of s that holds none of the characters of set.
uint32_t span_excluding(const char* s, const char* set);

// The next position, or p itself on the terminator; null gives null.
const char* next_char(const char* p);
char* next_char(char* p);
// pos - 1, but never before start; null for either gives null.
const char* prev_char(const char* start, const char* pos);
char* prev_char(char* start, char* pos);

// True when s is empty or holds only blanks (a null string counts as empty).
bool is_blank(const char* s);
// 1 when all n bytes are zero, else 0.
int is_all_zero(const void* p, size_t n);

// ---- Code pages ----

// Rows of the conversion tables: 0 for 437 and any code page not listed,
// 1 for 850, 2 for 852, 3 for 860, 4 for 863, 5 for 865.
constexpr int kCodePageRows = 6;
int code_page_row(int code_page);
// The stored rows (entries for 0x80-0xFF; 0 where there is no equivalent).
const std::array<uint8_t, 128>& ansi_to_dos_row(int row);
const std::array<uint8_t, 128>& dos_to_ansi_row(int row);

// Mode 0 converts; any other mode leaves the value alone.
unsigned char ansi_to_oem_char(unsigned char c, int mode);
unsigned char oem_to_ansi_char(unsigned char c, int mode);
// Convert every character 0x80-0xFF in place; null-safe; return s.
char* ansi_to_oem(char* s, int mode);
char* oem_to_ansi(char* s, int mode);

// Loads the active rows for the code page the DOS layer reports.
void load_code_page_tables();
// Loads the active rows for the given code page (the DOS layer's answer, or a
// test's choice).
void select_code_page(int code_page);

// ---- Collation ----

// Weight table number 1 to 4 (each maps every byte value to a distinct weight).
const std::array<uint8_t, 256>& collation_table(int number);

// Weight difference at the first differing position, 0 when equal; a string
// that ends first comes first.
int collate_compare(const char* a, const char* b);
int collate_compare_n(const char* a, const char* b, size_t n);
// The same after to_upper_char on both sides.
int collate_compare_nocase(const char* a, const char* b);
int collate_compare_nocase_n(const char* a, const char* b, size_t n);
// Replaces each of the first n characters (up to the terminator) by its
// weight; returns s.
char* apply_collation(char* s, size_t n);

// Chooses the collation while none is chosen: from sort.lst when a source is
// registered, the identity order otherwise.
void load_collation();
// The number in use: -1 before the first choice, then 0 (identity) to 4.
int collation_number();

// The reader of the server file sort.lst: fills buf with at most size bytes
// and returns the count, or -1 when the file cannot be read.
using SortListReader = int (*)(char* buf, int size);
// Registered by the connection while it is open (null when it closes).
void set_collation_source(SortListReader reader);
// Chooses the collation from sort.lst through the registered reader, even if
// an identifier was compared before (then in the provisional identity order);
// the choice holds for the rest of the process.  Without a reader it does
// what load_collation does.
void choose_collation_from_server();
// Test hook: forget the choice (back to -1) and the reader.
void reset_collation();

}  // namespace common

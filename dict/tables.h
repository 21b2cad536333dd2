// The table directory.
//
// Constant tables numbered 1 to 121 that the shared client library fetches by
// number: list and form layouts with their descriptor tables, code lists,
// text-number tables and character tables.  table_by_number gives the table's
// address (null for the numbers without a table: 111 to 113, 116 to 120 and
// anything outside 1 to 121); table_size gives its size in bytes.
//
// The structures below are the entry formats of the tables that code reads:
//   layouts (LayoutEntry ... field 0), descriptor tables (Descriptor),
//   table 31 (transport names), 35 (file-system kinds), 40 (coded letters),
//   41, 44, 45 (label, help and title texts), 114, 115 (code pages).
//
// Usage:
//   auto* kinds = static_cast<const dict::FileSystemKind*>(dict::table_by_number(35));
//   for (const dict::CodedLetter* e = dict::coded_letters(); e->letter != 0; ++e) ...
#pragma once

#include <cstddef>
#include <cstdint>

namespace dict {

constexpr int kTableCount = 121;

// One entry of a layout.  A field number of 1 or more names a dictionary
// field; -n names entry n of the layout's descriptor table; 0 ends the
// layout.  A layout whose entries all lie on row 0 is a one-line list
// layout, the others are form layouts.
struct LayoutEntry {
  int16_t column;
  int16_t row;
  int16_t flags;
  int16_t field;
  int16_t caption;      // catalogue text number, 0 for none
  const char* picture;  // underscores, one per character; null for none
};

#pragma pack(push, 1)
// An extra field of a layout, at `offset` of the record buffer the layout is
// shown over (at or beyond the record length: in an extension of the buffer).
struct Descriptor {
  char type;
  uint16_t offset;
  uint16_t length;
};
static_assert(sizeof(Descriptor) == 5);

// Table 35: a kind of file system; the list ends with max_length 0.
struct FileSystemKind {
  uint16_t name_text;   // catalogue text of the kind's name
  uint16_t max_length;  // longest path
  uint8_t long_names;   // 1 when names are not limited to 8.3
  char separator;       // path separator, 0 for none
  uint8_t kind;
  char other;  // a further character: '|' for DOS, 254 for the others
  uint8_t end;
};
static_assert(sizeof(FileSystemKind) == 9);
#pragma pack(pop)

// Table 40: a one-letter field whose stored letters stand for words; the
// list ends with an entry whose letter is 0.
struct CodedLetter {
  int16_t field;
  int16_t letter;  // stored letter
  int16_t text;    // catalogue text; its first character is the displayed letter
};

// Table 31: transport names, 4 bytes each, zero-padded; an empty name ends it.
constexpr int kTransportNameSize = 4;

// Address of table 1 to 121, or null.
const void* table_by_number(int number);
// Size of the table in bytes, 0 when there is none.
size_t table_size(int number);

// Typed views of the tables this program reads.
const CodedLetter* coded_letters();                   // table 40
const FileSystemKind* file_system_kinds();            // table 35
const char (*transport_names())[kTransportNameSize];  // table 31

}  // namespace dict

// The context record.
//
// One 5254-byte record per process tells every part of the system who is
// working, where the data lives and which records are current.  It lives in a
// far block made by init_context and is reached only by field number (1 to
// 48, some numbers unused) through get_context_field and set_context_field,
// which copy exactly the field's width.  An unknown field number ends the
// program through fatal_exit (516).
//
// Usage:
//   uint8_t initial[common::kContextSize] = {};
//   std::memcpy(initial, "DV", 2);
//   common::init_context(initial);
//   char data_dir[68];
//   common::get_context_field(common::kContextDataDirectory, data_dir);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace common {

constexpr size_t kContextSize = 5254;

struct ContextField {
  int number;
  uint16_t offset;
  uint16_t width;
};

// The numbers of the fields the system reads or writes by name.
constexpr int kContextUser = 1;           // user identifier (9)
constexpr int kContextDataPath = 4;       // connection string (68)
constexpr int kContextRights = 6;         // rights set, 128 bits (16)
constexpr int kContextDataDirectory = 8;  // data directory, ending in a backslash (68)
constexpr int kContextLetterCode = 27;    // text led by a one-letter code (10)
constexpr int kContextMaskedText = 28;    // text masked as "***" on the portable route (55)
constexpr int kContextOwnedBlock = 29;    // far pointer to a block the context owns (14)
constexpr int kContextPortable = 35;      // 16-bit flag: the connection's portable route
constexpr int kContextWorkstation = 44;   // this workstation's WORKSTATION record (264)
constexpr int kContextOption = 48;        // 16-bit option flag kept by the connection
constexpr int kContextPathWidth = 68;     // width of fields 4 and 8

// The 42 fields in offset order; together they tile the record.
constexpr std::array<ContextField, 42> kContextFields = {{
    {1, 0, 9},      {2, 9, 1},        {3, 10, 4},       {5, 14, 119},   {6, 133, 16},
    {7, 149, 64},   {8, 213, 68},     {36, 281, 68},    {43, 349, 68},  {4, 417, 68},
    {44, 485, 264}, {9, 749, 1},      {11, 750, 573},   {37, 1323, 65}, {14, 1388, 225},
    {17, 1613, 2},  {35, 1615, 2},    {18, 1617, 2},    {19, 1619, 2},  {20, 1621, 2},
    {21, 1623, 2},  {22, 1625, 9},    {23, 1634, 9},    {24, 1643, 9},  {25, 1652, 2},
    {26, 1654, 2},  {27, 1656, 10},   {28, 1666, 55},   {29, 1721, 14}, {30, 1735, 4},
    {31, 1739, 4},  {32, 1743, 2},    {33, 1745, 2295}, {38, 4040, 4},  {39, 4044, 2},
    {40, 4046, 80}, {41, 4126, 1100}, {42, 5226, 2},    {45, 5228, 11}, {46, 5239, 11},
    {47, 5250, 2},  {48, 5252, 2},
}};

// The field of a number, or null when the record has no such field.
const ContextField* context_field(int number);

// Makes the context block from the record on the first call; later calls
// return the existing block and copy nothing.
void* init_context(const void* record);
// Frees the block that field 29 points to (when not null) and the context.
void free_context();

// Copy exactly the field's width between the context and the caller's buffer,
// which must be at least that wide.  An unknown number, or a context not yet
// made, ends the program with fatal_exit (516).
void get_context_field(int number, void* destination);
void set_context_field(int number, const void* source);

// The name of every Windows workstation: "(MSWIN)".
constexpr const char* kWorkstationName = "(MSWIN)";
constexpr size_t kWorkstationRecordSize = 264;

// Writes "(MSWIN)" and its terminator (8 bytes).
void get_workstation_name(char* destination);

// Builds the 264-byte WORKSTATION record of this workstation: the name in
// field 128 and the current directory, ending in a backslash, in fields 141
// and 143.  A name other than "(MSWIN)" gives the all-zero record; a current
// directory too long for the 67-byte fields leaves them empty.
void make_workstation_record(uint8_t* record, const char* name);

}  // namespace common

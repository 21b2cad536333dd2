/*
 * Pins the dictionary's constant tables to literal values, so that a changed, shifted or shortened
 * table fails an expectation. Each test fetches tables by number, or through a typed view, and
 * reads them as the entry type it assumes; sizes are checked separately because the pointer
 * carries no length. The coded-letter and layout tests also ask the dictionary about the fields
 * that the entries name. The tests hand nothing to one another.
 */
#include "dict/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dict/dictionary.h"

namespace dict {
namespace {

// The cast is unchecked: the number must be that of a layout, since another kind of table would be
// read with the wrong entry size. A number without a table gives null, which the callers here
// dereference at once.
const LayoutEntry* layout(int number) {
  return static_cast<const LayoutEntry*>(table_by_number(number));
}

TEST(Tables, NumbersWithoutATableGiveNull) {
  for (int n : {-1, 0, 111, 112, 113, 116, 117, 118, 119, 120, 122, 30000}) {
    EXPECT_EQ(table_by_number(n), nullptr) << n;
    EXPECT_EQ(table_size(n), 0u) << n;
  }
  // Comparing the null test with `none` works in both directions: 113 must be null, and 114 must
  // not be.
  for (int n = 1; n <= 121; ++n) {
    const bool none = (n >= 111 && n <= 113) || (n >= 116 && n <= 120);
    EXPECT_EQ(table_by_number(n) == nullptr, none) << n;
  }
}

TEST(Tables, SizesOfTheFixedSizeTables) {
  struct Case {
    int number;
    size_t size;
  };
  // Sizes count the end entry too: table 40 is 19 letters plus one, 20 * 6 = 120 bytes, and table
  // 35 is eight kinds plus one, 9 * 9 = 81.
  const Case cases[] = {
      {53, 256},    {54, 256},     {114, 768},    {115, 768},     {41, 292 * 2},  {44, 287 * 2},
      {45, 24 * 2}, {42, 256 * 2}, {43, 256 * 2}, {31, 6 * 4},    {35, 9 * 9},    {40, 20 * 6},
      {2, 3 * 5},   {29, 112 * 5}, {72, 36 * 5},  {102, 16 * 34}, {101, 16 * 14},
  };
  for (const Case& c : cases) EXPECT_EQ(table_size(c.number), c.size) << c.number;
}

TEST(Tables, CodedLettersOfTable40) {
  struct Row {
    int field;
    char letter;
    int text;
  };
  const Row expected[] = {
      {30, 'N', 3631},  {30, 'Y', 3630},  {30, 'C', 3662},  {31, 'I', 3659},  {31, 'E', 3660},
      {31, 'A', 3661},  {95, 'R', 3692},  {95, 'L', 3693},  {95, 'S', 3694},  {102, 'A', 3678},
      {102, 'D', 3679}, {127, 'R', 3697}, {127, 'V', 3698}, {169, 'N', 3873}, {169, 'B', 3874},
      {169, 'E', 3652}, {186, 'N', 3670}, {186, 'A', 3669}, {186, 'C', 3671},
  };
  // Advances in step with the expected rows, so their order is checked as well, and stands on the
  // end entry after the loop.
  const CodedLetter* e = coded_letters();
  ASSERT_EQ(static_cast<const void*>(e), table_by_number(40));
  for (const Row& row : expected) {
    EXPECT_EQ(e->field, row.field);
    EXPECT_EQ(e->letter, row.letter);
    EXPECT_EQ(e->text, row.text);
    // every coded field is a one-letter field
    EXPECT_EQ(field_type(e->field), 'A');
    EXPECT_EQ(field_length(e->field), 2);
    ++e;
  }
  EXPECT_EQ(e->field, 0);
  EXPECT_EQ(e->letter, 0);
}

TEST(Tables, TransportNamesAndFileSystemKinds) {
  const char(*names)[kTransportNameSize] = transport_names();
  const char* expected[] = {"FIL", "TKR", "DEC", "IN", "NP", ""};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(names[i], expected[i]);
  // The string comparison above stops at the first zero; this one takes all 4 bytes and so sees
  // the padding.
  EXPECT_EQ(std::string(names[3], 4), std::string("IN\0\0", 4));

  struct Kind {
    int text, length, long_names;
    char separator;
  };
  const Kind kinds[] = {{3654, 12, 0, '\\'}, {3655, 68, 1, '/'}, {3657, 68, 1, '\\'},
                        {3709, 32, 1, ':'},  {3710, 31, 0, ':'}, {3711, 68, 1, '/'},
                        {3656, 68, 1, '\0'}, {3712, 68, 1, '\\'}};
  // Read as raw bytes, the entries prove the packed offsets without relying on the struct. Text
  // 3654 is stored as 0x46, 0x0E: 0x46 + 0x0E * 256.
  const auto* bytes = static_cast<const uint8_t*>(table_by_number(35));
  for (int i = 0; i < 8; ++i) {
    const uint8_t* e = bytes + 9 * i;  // 9-byte entries, little-endian
    EXPECT_EQ(e[0] | e[1] << 8, kinds[i].text) << i;
    EXPECT_EQ(e[2] | e[3] << 8, kinds[i].length) << i;
    EXPECT_EQ(e[4], kinds[i].long_names) << i;
    EXPECT_EQ(static_cast<char>(e[5]), kinds[i].separator) << i;
    EXPECT_EQ(e[6], i);
    // As an unsigned byte this compares equal to 254; a plain char may be signed and give -2.
    EXPECT_EQ(e[7], i == 0 ? '|' : 254) << i;
    EXPECT_EQ(e[8], 0);
  }
  EXPECT_EQ(file_system_kinds()[8].max_length, 0);
}

TEST(Tables, CodePageTables) {
  const auto* to_dos = static_cast<const uint8_t*>(table_by_number(114));
  const auto* to_ansi = static_cast<const uint8_t*>(table_by_number(115));
  // row 0 (code page 437)
  EXPECT_EQ(to_dos[0xC4 - 128], 0x8E);
  EXPECT_EQ(to_dos[0xE9 - 128], 0x82);
  for (int c = 0x80; c <= 0x8F; ++c) EXPECT_EQ(to_dos[c - 128], 0) << c;
  EXPECT_EQ(to_dos[0x91 - 128], 0x60);
  EXPECT_EQ(to_dos[0x92 - 128], 0x27);
  EXPECT_EQ(to_ansi[0x80 - 128], 0xC7);
  EXPECT_EQ(to_ansi[0x81 - 128], 0xFC);
  EXPECT_EQ(to_ansi[0xE1 - 128], 0xDF);
  // row 1 (code page 850): é both ways
  EXPECT_EQ(to_dos[128 + 0xE9 - 128], 0x82);
  // The first 128 selects row 1 and the last turns the character code into a column: 128 + 0x82 -
  // 128 = 130, column 2 of row 1.
  EXPECT_EQ(to_ansi[128 + 0x82 - 128], 0xE9);
}

// The layouts with the entry counts, dictionary fields and extra fields the
// toolkit expects; each ends with a zero field, and extra fields name
// entries of their descriptor table.
TEST(Tables, LayoutsHaveTheirEntries) {
  struct Case {
    int number;
    int entries;
    int extras;
    int descriptors;  // table of the extra fields, 0 for none
    bool one_line;
  };
  const Case cases[] = {
      {1, 41, 3, 2, true},       {3, 70, 35, 4, false},   {5, 7, 2, 6, false},
      {7, 5, 1, 8, false},       {10, 5, 5, 11, false},   {20, 1, 0, 0, true},
      {21, 1, 0, 0, true},       {14, 7, 0, 0, true},     {25, 8, 0, 0, false},
      {28, 112, 112, 29, false}, {33, 19, 1, 34, false},  {36, 10, 0, 0, false},
      {69, 22, 11, 70, false},   {71, 36, 36, 72, false}, {75, 18, 2, 76, false},
      {82, 8, 8, 83, false},     {91, 3, 3, 92, false},   {96, 3, 1, 97, false},
      {105, 16, 8, 106, false},  {121, 4, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const LayoutEntry* e = layout(c.number);
    int entries = 0, extras = 0;
    bool one_line = true;
    // Stops before the end entry, so neither its row nor the entry itself is counted.
    for (; e->field != 0; ++e, ++entries) {
      if (e->row != 0) one_line = false;
      if (e->field < 0) {
        ++extras;
        ASSERT_NE(c.descriptors, 0);
        // Extra fields count from 1, so -3 is the last one allowed by table 2, whose 15 bytes hold
        // three descriptors.
        EXPECT_LE(static_cast<size_t>(-e->field), table_size(c.descriptors) / sizeof(Descriptor));
      } else {
        EXPECT_GT(field_length(e->field), 0);
      }
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(extras, c.extras);
    EXPECT_EQ(one_line, c.one_line);
  }
  EXPECT_EQ(layout(20)->field, 275);
  EXPECT_EQ(layout(21)->field, 128);
  EXPECT_EQ(layout(21)->caption, field_label_text(128));
}

TEST(Tables, DescriptorsAndCodeStrings) {
  const auto* t29 = static_cast<const Descriptor*>(table_by_number(29));
  // Indexes here count from 0: this is the descriptor a layout names as -16.
  EXPECT_EQ(t29[15].offset, 610);
  EXPECT_EQ(t29[16].type, 'A');
  EXPECT_EQ(t29[17].type, 'n');
  EXPECT_EQ(t29[111].offset, 398);
  const auto* t72 = static_cast<const Descriptor*>(table_by_number(72));
  EXPECT_EQ(t72[35].offset, 600);
  const auto* t94 = static_cast<const char*>(table_by_number(94));
  EXPECT_EQ(std::string(t94).substr(0, 8), ".AD.A.EC");
  EXPECT_EQ(std::string(t94).substr(std::strlen(t94) - 3), ".DL");
  const auto* t87 = static_cast<const uint16_t*>(table_by_number(87));
  EXPECT_EQ(t87[0], 2205);
  EXPECT_EQ(t87[48], 3874);
  // The list holds 49 numbers, and a zero ends it.
  EXPECT_EQ(t87[49], 0);
}

}  // namespace
}  // namespace dict

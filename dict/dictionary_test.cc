#include "dict/dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dict/convert_fixture.h"
#include "dict/records_state.h"

namespace dict {
namespace {

struct FileRow {
  int file;
  const char* name;
  int record_length;
  int first_field;
  int last_field;
  std::vector<int> key_lengths;
  int title;
};

// The files as the system's other programs know them.
const FileRow kExpectedFiles[] = {
    {0, "PROFILES", 573, 1, 44, {4, 4}, 1301},
    {1, "BILLING", 37, 45, 54, {8}, 1302},
    {2, "USERS", 252, 55, 86, {9, 12}, 1303},
    {3, "APPLICAT", 505, 87, 97, {9, 12}, 1304},
    {4, "DOCTYPES", 127, 98, 108, {9, 12}, 1305},
    {5, "CUSTOM", 140, 109, 113, {23, 24, 23}, 1306},
    {6, "COMMENT", 173, 114, 117, {}, 1307},
    {7, "ACCESS", 101, 118, 120, {5}, 1308},
    {8, "SECURITY", 115, 121, 124, {9, 12}, 1309},
    {9, "SECUSER", 20, 125, 127, {18, 18}, 1310},
    {10, "WORKSTATION", 264, 128, 161, {9}, 1311},
    {11, "CONTROL", 395, 162, 206, {}, 1312},
    {12, "WORDS", 28, 207, 210, {21}, 1313},
    {13, "REPORTS", 423, 211, 251, {11}, 1314},
    {14, "REQUESTS", 82, 252, 257, {4}, 1315},
    {15, "VERSIONS", 159, 258, 263, {6}, 1316},
    {16, "DATASETS", 96, 264, 267, {14, 14}, 1317},
    {17, "DSGROUPS", 42, 268, 269, {11}, 1318},
    {18, "DSGLOBAL", 20, 270, 271, {20, 20}, 1319},
    {19, "RESTORE", 17, 272, 274, {4}, 1320},
    {20, "SCREEN", 989, 275, 277, {9}, 1321},
    {21, "ACTIVITY", 48, 278, 282, {8}, 1322},
    {22, "JOBS", 188, 283, 286, {2}, 1327},
    {23, "STORE", 30, 287, 291, {4}, 1328},
};

TEST(Dictionary, FilesNamesLengthsKeysAndTitles) {
  for (const FileRow& row : kExpectedFiles) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(file_name(row.file), row.name);
    EXPECT_EQ(file_by_name(row.name), row.file);
    EXPECT_EQ(record_length(row.file), row.record_length);
    EXPECT_EQ(file_fields(row.file).front(), row.first_field);
    EXPECT_EQ(file_fields(row.file).back(), row.last_field);
    EXPECT_EQ(file_title_text(row.file), row.title);
    ASSERT_EQ(key_count(row.file), static_cast<int>(row.key_lengths.size()));
    for (size_t k = 0; k < row.key_lengths.size(); ++k) {
      EXPECT_EQ(key_length(row.file, static_cast<int>(k) + 1), row.key_lengths[k])
          << "key " << k + 1;
    }
    EXPECT_EQ(key_length(row.file, key_count(row.file) + 1), 0);
  }
  EXPECT_EQ(file_by_name("workstation"), kWorkstation);
  EXPECT_EQ(file_by_name("WORKSTAT"), -1);
}

// Every file's fields start at 0, follow one another without gaps and end at
// the record length; field numbers run from 1 to 291 without a break.
TEST(Dictionary, FieldsTileEveryRecord) {
  int expected_field = 1;
  for (int f = 0; f < kFileCount; ++f) {
    SCOPED_TRACE(file_name(f));
    int offset = 0;
    for (int16_t n : file_fields(f)) {
      EXPECT_EQ(n, expected_field++);
      EXPECT_EQ(field_file(n), f);
      EXPECT_EQ(field_offset(n), offset) << "field " << n;
      EXPECT_GT(field_length(n), 0);
      EXPECT_NE(std::strchr("AanNDCZ", field_type(n)), nullptr) << "field " << n;
      offset += field_length(n);
    }
    EXPECT_EQ(offset, record_length(f));
  }
  EXPECT_EQ(expected_field, kFieldCount + 1);
}

// Every key length is what its components give: a field's length, at most 12
// bytes except in WORDS.
TEST(Dictionary, KeyLengthsFollowTheComponentRule) {
  for (int f = 0; f < kFileCount; ++f) {
    for (int k = 1; k <= key_count(f); ++k) {
      int length = 0;
      for (int16_t n : key_fields(f, k)) {
        EXPECT_EQ(field_file(n), f);
        length += f == kWords ? field_length(n) : std::min(field_length(n), 12);
      }
      EXPECT_EQ(length, key_length(f, k)) << file_name(f) << " key " << k;
      EXPECT_LE(length, kKeyBufferSize);
    }
  }
  EXPECT_EQ(key_length(kUsers, 2), 12);   // the 31-byte name gives 12 bytes
  EXPECT_EQ(key_length(kCustom, 2), 24);  // 1 + 11 + 12
  EXPECT_EQ(std::vector<int16_t>(key_fields(kCustom, 3).begin(), key_fields(kCustom, 3).end()),
            (std::vector<int16_t>{113, 109, 111}));
}

// Numbers from outside are checked before they index a table.
TEST(Dictionary, BadNumbersGiveEmptyAnswers) {
  for (int f : {-1, 24, 1000}) {
    EXPECT_STREQ(file_name(f), "");
    EXPECT_EQ(record_length(f), 0);
    EXPECT_EQ(key_count(f), 0);
    EXPECT_TRUE(file_fields(f).empty());
    EXPECT_EQ(file_title_text(f), 0);
  }
  EXPECT_TRUE(key_fields(kWorkstation, 2).empty());  // WORKSTATION has one key
  EXPECT_TRUE(key_fields(kControl, 1).empty());
  EXPECT_TRUE(key_fields(kUsers, 0).empty());
  EXPECT_EQ(key_length(kUsers, 4), 0);
  for (int n : {0, 292, -5}) {
    EXPECT_EQ(field_type(n), '\0');
    EXPECT_EQ(field_length(n), 0);
    EXPECT_EQ(field_file(n), -1);
    EXPECT_EQ(field_label_text(n), 0);
  }
}

TEST(Dictionary, LabelAndHelpTexts) {
  EXPECT_EQ(field_label_text(36), 282);
  EXPECT_EQ(field_label_text(128), 128);
  EXPECT_EQ(field_label_text(291), 291);
  EXPECT_NE(field_help_text(286), 0);
  EXPECT_EQ(field_help_text(287), 0);
  EXPECT_EQ(field_help_text(0), 0);
}

// Text fields are read within their length, terminated or not; written text
// keeps the field's last byte zero.
TEST(Dictionary, TextFieldsStayWithinTheirLength) {
  std::vector<uint8_t> record(record_length(kWorkstation), 'x');
  EXPECT_EQ(field_text(record.data(), 128).size(), 9u);
  set_field_text(record.data(), 128, "ABCDEFGHIJKL");
  EXPECT_EQ(field_text(record.data(), 128), "ABCDEFGH");
  EXPECT_EQ(record[8], 0);
  EXPECT_EQ(record[9], 'x');  // field 129 untouched
  set_field_text(record.data(), 128, "AB");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data()), 9),
            std::string("AB\0\0\0\0\0\0\0", 9));
}

TEST(Dictionary, IntegerAndDateFieldsAreLittleEndian) {
  std::vector<uint8_t> billing(record_length(kBilling), 0);
  struct Case {
    int field;
    int64_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {45, 0x01234567, {0x67, 0x45, 0x23, 0x01}},  // n, 4 bytes
      {46, 0xFFFE, {0xFE, 0xFF}},                  // n, 2 bytes: unsigned
      {48, -2, {0xFE, 0xFF}},                      // Z
      {50, -300, {0xD4, 0xFE}},                    // N, 2 bytes: signed
      {51, -1, {0xFF, 0xFF, 0xFF, 0xFF}},          // C
  };
  for (const Case& c : cases) {
    set_field_integer(billing.data(), c.field, c.value);
    EXPECT_EQ(std::vector<uint8_t>(billing.begin() + field_offset(c.field),
                                   billing.begin() + field_offset(c.field) + field_length(c.field)),
              c.bytes)
        << "field " << c.field;
    EXPECT_EQ(field_integer(billing.data(), c.field), c.value) << "field " << c.field;
  }
  std::vector<uint8_t> profile(record_length(kProfiles), 0);
  set_field_date(profile.data(), 26, {24, 12, 1994});
  EXPECT_EQ(profile[484], 24);
  EXPECT_EQ(profile[485], 12);
  EXPECT_EQ(profile[486] | profile[487] << 8, 1994);
  const Date d = field_date(profile.data(), 26);
  EXPECT_EQ(d.day, 24);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.year, 1994);
}

// ---- Retyping the CUSTOM value fields ----

class Retyping : public dict::CatalogueTest {
 protected:
  // Custom field k gets type letter `letter` and parent `parent`.
  static void describe(int k, char letter, int parent) {
    dict::current_control[field_offset(180) + k - 1] = static_cast<uint8_t>(letter);
    dict::current_control[field_offset(181) + k - 1] = static_cast<uint8_t>(parent);
  }
};

TEST_F(Retyping, ValueFieldsTakeTheTypeOfTheirCustomField) {
  describe(1, 'N', 0);  // numeric, no parent
  describe(2, 'A', 0);  // alphanumeric
  describe(3, 'D', 1);  // date under a numeric parent
  describe(4, 'Q', 2);  // unknown letter under an alphanumeric parent
  describe(16, 'N', 3);
  struct Case {
    int k;
    char type109;
    int length109;
    char type111;
    int length111;
  };
  const Case cases[] = {
      {1, 'N', 4, 'A', 11}, {2, 'A', 11, 'A', 11}, {3, 'D', 4, 'N', 4},
      {4, 'D', 4, 'A', 11}, {16, 'N', 4, 'D', 4},
  };
  for (const Case& c : cases) {
    retype_custom_fields(c.k);
    EXPECT_EQ(field_type(109), c.type109) << "k " << c.k;
    EXPECT_EQ(field_length(109), c.length109) << "k " << c.k;
    EXPECT_EQ(field_type(111), c.type111) << "k " << c.k;
    EXPECT_EQ(field_length(111), c.length111) << "k " << c.k;
    EXPECT_EQ(field_offset(111), 62);  // offsets never change
  }
}

// Custom field numbers and parents outside 1 to 16 describe nothing: the
// value fields are alphanumeric, and nothing beyond fields 180 and 181 is
// read (the bytes around them would give other types).
TEST_F(Retyping, NumbersOutsideOneToSixteenGiveTheDefaults) {
  dict::current_control.fill('N');
  describe(5, 'N', 200);  // a parent that is no custom field
  describe(6, 'N', 0);
  struct Case {
    int k;
    char type109;
    char type111;
  };
  const Case cases[] = {{0, 'A', 'A'},  {17, 'A', 'A'}, {250, 'A', 'A'},
                        {-1, 'A', 'A'}, {5, 'N', 'A'},  {6, 'N', 'A'}};
  for (const Case& c : cases) {
    describe(6, 'N', 1);  // leave both fields retyped to numbers first
    retype_custom_fields(6);
    ASSERT_EQ(field_type(111), 'N');
    describe(6, 'N', 0);
    retype_custom_fields(c.k);
    EXPECT_EQ(field_type(109), c.type109) << "k " << c.k;
    EXPECT_EQ(field_type(111), c.type111) << "k " << c.k;
    EXPECT_EQ(field_length(111), c.type111 == 'A' ? 11 : 4);
  }
}

}  // namespace
}  // namespace dict

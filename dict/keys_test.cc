#include "dict/keys.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/chars.h"
#include "dict/convert.h"
#include "dict/convert_fixture.h"
#include "dict/dictionary.h"

namespace dict {
namespace {

using dict::Record;
using Bytes = std::vector<uint8_t>;

class Keys : public dict::CatalogueTest {
 protected:
  static Bytes key_of(Record& r, int key) {
    std::array<uint8_t, kKeyBufferSize> buffer;
    buffer.fill(0xEE);
    const auto before = r.bytes;
    const int length = build_key(r.file, key, buffer.data(), r.data());
    EXPECT_EQ(r.bytes, before) << "the record is not changed";
    EXPECT_GE(length, 0);
    return Bytes(buffer.begin(), buffer.begin() + length);
  }
  static Bytes text_key(const std::string& text) { return Bytes(text.begin(), text.end()); }

  // Chooses collation table `number` as a connection would from sort.lst.
  static void use_sort_order(int number) {
    sort_order() = number;
    common::reset_collation();
    common::set_collation_source([](char* buf, int size) {
      const std::string text = std::to_string(sort_order());
      const int n = std::min<int>(size, static_cast<int>(text.size()));
      std::memcpy(buf, text.data(), n);
      return n;
    });
    common::choose_collation_from_server();
    ASSERT_EQ(common::collation_number(), number);
  }
  static int& sort_order() {
    static int number = 0;
    return number;
  }
  static uint8_t weight(int table, char c) {
    return common::collation_table(table)[static_cast<uint8_t>(c)];
  }
};

TEST_F(Keys, TextIsUpperCasedUpToItsTerminator) {
  Record u(kUsers);
  u.set_text(55, "meier");
  EXPECT_EQ(key_of(u, 1), text_key(std::string("MEIER\0\0\0\0", 9)));
  // bytes after the terminator are copied as they are
  std::memcpy(u.at(55), "ab\0cd\0\0\0\0", 9);
  EXPECT_EQ(key_of(u, 1), text_key(std::string("AB\0cd\0\0\0\0", 9)));
  // ANSI letters: 0xE0-0xF6 and 0xF8-0xFE lose 0x20; 0xF7, 0xFF and 0xDF stay
  std::memcpy(u.at(55),
              "\xE0\xF6\xF7\xF8\xFE\xFF\xDF"
              "a\0",
              9);
  EXPECT_EQ(key_of(u, 1), text_key(std::string("\xC0\xD6\xF7\xD8\xDE\xFF\xDF"
                                               "A\0",
                                               9)));
  // a long name gives its first 12 bytes, unterminated
  u.set_text(56, "Abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(key_of(u, 2), text_key("ABCDEFGHIJKL"));
}

TEST_F(Keys, IntegersAreBigEndian) {
  Record p(kProfiles);
  const uint8_t number[] = {0x45, 0x23, 0x01, 0x00};
  std::memcpy(p.at(1), number, 4);
  EXPECT_EQ(key_of(p, 1), (Bytes{0x00, 0x01, 0x23, 0x45}));
  set_field_integer(p.data(), 40, 0x0A0B0C0D);
  EXPECT_EQ(key_of(p, 2), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));

  Record j(kJobs);
  set_field_integer(j.data(), 283, 0x1234);
  EXPECT_EQ(key_of(j, 1), (Bytes{0x12, 0x34}));

  Record v(kVersions);  // 4-byte and 2-byte components
  set_field_integer(v.data(), 258, 7);
  set_field_integer(v.data(), 259, 0x0102);
  EXPECT_EQ(key_of(v, 1), (Bytes{0, 0, 0, 7, 0x01, 0x02}));

  // keys order as unsigned bytes: 256 after 255
  Record a(kRequests), b(kRequests);
  set_field_integer(a.data(), 252, 255);
  set_field_integer(b.data(), 252, 256);
  EXPECT_LT(key_of(a, 1), key_of(b, 1));

  Record s(kSecuser);  // two text components, in key order
  s.set_text(125, "grp");
  s.set_text(126, "usr");
  EXPECT_EQ(key_of(s, 2), text_key(std::string("USR\0\0\0\0\0\0GRP\0\0\0\0\0\0", 18)));
}

// Every key of every file has the dictionary's length, whatever the record
// holds; numbers the dictionary does not know build nothing.
TEST_F(Keys, EveryKeyHasItsLength) {
  for (uint8_t fill : {0x00, 0x41, 0xFF}) {
    for (int f = 0; f < kFileCount; ++f) {
      Record r(f);
      std::fill(r.bytes.begin(), r.bytes.end(), fill);
      for (int k = 1; k <= key_count(f); ++k) {
        EXPECT_EQ(key_of(r, k).size(), static_cast<size_t>(key_length(f, k)))
            << file_name(f) << " key " << k << " fill " << int{fill};
      }
    }
  }
  Record w(kWorkstation);
  std::array<uint8_t, kKeyBufferSize> buffer;
  buffer.fill(0xEE);
  for (auto [f, k] : {std::pair{kWorkstation, 2}, {kControl, 1}, {kUsers, 0}, {24, 1}, {-1, 1}}) {
    EXPECT_EQ(build_key(f, k, buffer.data(), w.data()), 0) << f << "/" << k;
  }
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(Keys, GroupApplicationAndAllWordsBecomeStoredKeywords) {
  struct Case {
    int file;
    int field;
    std::string shown;
    std::string key;
  };
  const Case cases[] = {
      {kSecurity, 121, "OFFEN", std::string("PUBLIC\0\0\0", 9)},
      {kSecurity, 121, "halb", std::string("SEMIPRIV\0", 9)},
      {kSecurity, 121, "PRIVAT", std::string("PRIVATE\0\0", 9)},
      {kSecurity, 121, "OFFENE", std::string("OFFENE\0\0\0", 9)},
      {kSecurity, 121, "MEIER", std::string("MEIER\0\0\0\0", 9)},
      {kApplicat, 87, "Extern", std::string("EXTERNAL\0", 9)},
      {kApplicat, 87, "EXTERNE", std::string("EXTERNE\0\0", 9)},
      {kDsgroups, 268, "Alle", std::string("ALL\0\0\0\0\0\0\0\0", 11)},
      {kDsgroups, 268, "ALLE", std::string("ALL\0\0\0\0\0\0\0\0", 11)},
      {kDsgroups, 268, "Allen", std::string("ALLEN\0\0\0\0\0\0", 11)},
  };
  for (const Case& c : cases) {
    Record r(c.file);
    r.set_text(c.field, c.shown);
    EXPECT_EQ(key_of(r, 1), text_key(c.key)) << c.shown;
  }
  // a key built from the displayed record is the key of the stored record
  for (const Case& c : cases) {
    Record shown(c.file);
    shown.set_text(c.field, c.shown);
    Record stored = shown;
    dict::convert_for_storage(c.file, stored.data());
    EXPECT_EQ(key_of(shown, 1), key_of(stored, 1)) << c.shown;
  }
}

// CUSTOM keys: the value fields take the type of their custom field, and
// the keys are filled with zeros to 23 and 24 bytes.
TEST_F(Keys, CustomKeysAreRetypedAndPadded) {
  dict::current_control[field_offset(180) + 0] = 'N';  // custom field 1: numeric
  dict::current_control[field_offset(180) + 1] = 'A';  // 2: alphanumeric
  dict::current_control[field_offset(180) + 2] = 'D';  // 3: date under 1
  dict::current_control[field_offset(181) + 2] = 1;
  Record c(kCustom);
  c.at(113)[0] = 1;
  const uint8_t value[] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(c.at(109), value, 4);
  c.set_text(111, "parent");
  c.set_text(110, "a description longer than twelve");
  const std::string parent("PARENT\0\0\0\0\0", 11);
  Bytes key1 = {1};
  key1.insert(key1.end(), parent.begin(), parent.end());
  key1.insert(key1.end(), {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(key_of(c, 1), key1);
  EXPECT_EQ(key_of(c, 2).size(), 24u);
  Bytes key2 = {1};
  key2.insert(key2.end(), parent.begin(), parent.end());
  for (char ch : std::string("A DESCRIPTIO")) key2.push_back(static_cast<uint8_t>(ch));
  EXPECT_EQ(key_of(c, 2), key2);
  Bytes key3 = {1, 0x12, 0x34, 0x56, 0x78};
  key3.insert(key3.end(), parent.begin(), parent.end());
  key3.insert(key3.end(), 7, 0);
  EXPECT_EQ(key_of(c, 3), key3);

  // custom field 3: a date value under a numeric parent
  Record d(kCustom);
  d.at(113)[0] = 3;
  const uint8_t date[] = {24, 12, 0xCA, 0x07};  // 24.12.1994
  std::memcpy(d.at(109), date, 4);
  set_field_integer(d.data(), 111, 0);
  d.at(111)[0] = 9;
  EXPECT_EQ(key_of(d, 1),
            (Bytes{3, 0, 0, 0, 9, 0x07, 0xCA, 12, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // an alphanumeric custom field, and one whose number describes nothing
  for (uint8_t k : {2, 0, 250}) {
    Record a(kCustom);
    a.at(113)[0] = k;
    a.set_text(109, "wert");
    Bytes expected = {k};
    expected.insert(expected.end(), 11, 0);
    for (char ch : std::string("WERT\0\0\0\0\0\0\0", 11))
      expected.push_back(static_cast<uint8_t>(ch));
    EXPECT_EQ(key_of(a, 1), expected) << int{k};
  }
}

// With a sort order in force, text components go through its weights; in
// WORDS only the part before the first '%'.
TEST_F(Keys, SortOrderTranslatesTextComponents) {
  use_sort_order(1);
  Record u(kUsers);
  u.set_text(55, "ab");
  EXPECT_EQ(key_of(u, 1), (Bytes{weight(1, 'A'), weight(1, 'B'), 0, 0, 0, 0, 0, 0, 0}));

  Record w(kWords);
  w.set_text(207, "abc%def");
  Bytes expected = {weight(1, 'A'), weight(1, 'B'), weight(1, 'C'), '%', 'D', 'E', 'F'};
  expected.resize(21, 0);
  EXPECT_EQ(key_of(w, 1), expected);
  EXPECT_EQ(field_text(w.data(), 207), "abc%def");

  w.set_text(207, "x%y%z");
  expected = {weight(1, 'X'), '%', 'Y', '%', 'Z'};
  expected.resize(21, 0);
  EXPECT_EQ(key_of(w, 1), expected);

  w.set_text(207, "wort");
  expected = {weight(1, 'W'), weight(1, 'O'), weight(1, 'R'), weight(1, 'T')};
  expected.resize(21, 0);
  EXPECT_EQ(key_of(w, 1), expected);

  // numbers are not translated; the stored keyword is
  Record g(kSecurity);
  g.set_text(121, "OFFEN");
  Bytes pub = {weight(1, 'P'),
               weight(1, 'U'),
               weight(1, 'B'),
               weight(1, 'L'),
               weight(1, 'I'),
               weight(1, 'C'),
               0,
               0,
               0};
  EXPECT_EQ(key_of(g, 1), pub);
  Record j(kJobs);
  set_field_integer(j.data(), 283, 0x4142);
  EXPECT_EQ(key_of(j, 1), (Bytes{0x41, 0x42}));
}

TEST_F(Keys, IdentityOrderLeavesBytesAsFolded) {
  use_sort_order(0);
  Record w(kWords);
  w.set_text(207, "abc%def");
  Bytes expected = {'A', 'B', 'C', '%', 'D', 'E', 'F'};
  expected.resize(21, 0);
  EXPECT_EQ(key_of(w, 1), expected);
}

}  // namespace
}  // namespace dict

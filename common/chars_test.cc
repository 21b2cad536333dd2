// Character classes, case, string helpers, code pages and collation.
#include "common/chars.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/dos.h"

namespace common {
namespace {

// The table takes both ends of each letter range and the bytes just outside them, where a wrong
// bound would show; the loop after it covers all 256 values.
TEST(CharsTest, CaseMappingEdgeValues) {
  struct Case {
    int c, upper, lower;
  };
  const Case cases[] = {
      {0x61, 0x41, 0x61}, {0x7A, 0x5A, 0x7A}, {0x41, 0x41, 0x61}, {0x5A, 0x5A, 0x7A},
      {0x60, 0x60, 0x60}, {0x7B, 0x7B, 0x7B}, {0x40, 0x40, 0x40}, {0x5B, 0x5B, 0x5B},
      {0xE0, 0xC0, 0xE0}, {0xF6, 0xD6, 0xF6}, {0xF8, 0xD8, 0xF8}, {0xFE, 0xDE, 0xFE},
      {0xC0, 0xC0, 0xE0}, {0xDE, 0xDE, 0xFE}, {0xD7, 0xD7, 0xD7}, {0xF7, 0xF7, 0xF7},
      {0xDF, 0xDF, 0xDF}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0xBF, 0xBF, 0xBF},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(to_upper_char(k.c), k.upper) << std::hex << k.c;
    EXPECT_EQ(to_lower_char(k.c), k.lower) << std::hex << k.c;
  }
  // Every letter with two cases maps back and forth within the classes.
  for (int c = 0; c < 256; ++c) {
    // The inequality drops 0xFF, which is in the lower class but has no capital. Starting from the
    // small letter also keeps out 0xDF, a capital by class that to_lower_char leaves alone.
    if (is_lower(c) && to_upper_char(c) != c) {
      EXPECT_TRUE(is_upper(to_upper_char(c))) << c;
      EXPECT_EQ(to_lower_char(to_upper_char(c)), c) << c;
    }
    if (is_upper(c) || is_lower(c)) {
      EXPECT_TRUE(is_alpha(c)) << c;
    }
    EXPECT_EQ(is_alnum(c), is_alpha(c) || (c >= '0' && c <= '9')) << c;
  }
}

// The rows sit on range edges. Between 0x7F and 0x9F only 0x91 and 0x92 are printable, so 0x90 and
// 0x93 are tested as their neighbours.
TEST(CharsTest, ClassesByRange) {
  struct Case {
    int c;
    bool alpha, upper, lower, printable;
  };
  const Case cases[] = {
      {0x40, false, false, false, true},  {0x41, true, true, false, true},
      {0x7E, false, false, false, true},  {0x7F, false, false, false, false},
      {0x90, false, false, false, false}, {0x91, false, false, false, true},
      {0x92, false, false, false, true},  {0x93, false, false, false, false},
      {0x9F, false, false, false, false}, {0xA0, false, false, false, true},
      {0xBF, false, false, false, true},  {0xC0, true, true, false, true},
      {0xD7, false, false, false, true},  {0xDF, true, true, false, true},
      {0xE0, true, false, true, true},    {0xF7, false, false, false, true},
      {0xFF, true, false, true, true},    {0x1F, false, false, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(is_alpha(k.c), k.alpha) << std::hex << k.c;
    EXPECT_EQ(is_upper(k.c), k.upper) << std::hex << k.c;
    EXPECT_EQ(is_lower(k.c), k.lower) << std::hex << k.c;
    EXPECT_EQ(is_printable(k.c), k.printable) << std::hex << k.c;
  }
}

TEST(CharsTest, StringHelpers) {
  char s[] = "a\\b\\c";
  EXPECT_EQ(find_char(s, '\\'), s + 1);
  EXPECT_EQ(find_last_char(s, '\\'), s + 3);
  // The five characters occupy indexes 0 to 4, so a search for 0 must land on the terminator at
  // index 5 from either direction.
  EXPECT_EQ(find_char(s, 0), s + 5);
  EXPECT_EQ(find_last_char(s, 0), s + 5);
  EXPECT_EQ(find_char(s, 'x'), nullptr);
  EXPECT_EQ(find_last_char(s, 'x'), nullptr);
  EXPECT_EQ(find_char(static_cast<char*>(nullptr), 'a'), nullptr);
  char high[] = "A\xE9";
  // The argument is 233, but the stored char is -23 where plain char is signed, so the search has
  // to compare both as bytes.
  EXPECT_EQ(find_char(high, 0xE9), high + 1);

  // The span stops at the first member of the set, here the colon at index 3. When nothing matches
  // it is the full string length, also 3 in the next line.
  EXPECT_EQ(span_excluding("ABC:D", ":\\"), 3u);
  EXPECT_EQ(span_excluding("ABC", ":"), 3u);
  EXPECT_EQ(span_excluding(":A", ":"), 0u);

  EXPECT_EQ(next_char(s), s + 1);
  EXPECT_EQ(next_char(s + 5), s + 5);
  EXPECT_EQ(next_char(static_cast<char*>(nullptr)), nullptr);
  EXPECT_EQ(prev_char(s, s + 2), s + 1);
  EXPECT_EQ(prev_char(s, s), s);
  EXPECT_EQ(prev_char(nullptr, s), nullptr);
  EXPECT_EQ(prev_char(s, nullptr), nullptr);

  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("   "));
  EXPECT_FALSE(is_blank(" x "));
  const unsigned char zeros[5] = {0, 0, 0, 0, 0};
  const unsigned char last[5] = {0, 0, 0, 0, 1};
  EXPECT_EQ(is_all_zero(zeros, 5), 1);
  // A count of 4 stops short of the final 1, which shows that the byte just past the count is not
  // considered.
  EXPECT_EQ(is_all_zero(last, 4), 1);
  EXPECT_EQ(is_all_zero(last, 5), 0);

  char word[] = "abc\xE9\xFF\xDF";
  EXPECT_STREQ(to_upper_string(word), "ABC\xC9\xFF\xDF");
  // The buffer was changed in place by the previous call, so this starts from the capitals: 0xC9
  // returns to 0xE9, while 0xFF and 0xDF pass through both calls unchanged.
  EXPECT_STREQ(to_lower_string(word), "abc\xE9\xFF\xDF");
  EXPECT_EQ(to_upper_string(nullptr), nullptr);
  EXPECT_EQ(to_lower_string(nullptr), nullptr);
}

// ---- Code pages ----

TEST(CodePageTest, TellingEntriesOfTheFirstRow) {
  // The active rows stay in force between calls, so the test selects its page rather than relying
  // on what ran earlier.
  select_code_page(437);
  // A character without an equivalent becomes an underscore, although the stored row holds 0 for
  // it. The two loops step around 0x91 and 0x92, which become the ASCII quotes 0x60 and 0x27.
  for (int c = 0x80; c <= 0x8F; ++c) EXPECT_EQ(ansi_to_oem_char(c, 0), '_') << c;
  for (int c = 0x93; c <= 0x9F; ++c) EXPECT_EQ(ansi_to_oem_char(c, 0), '_') << c;
  struct Case {
    int from, to;
  };
  for (Case k : {Case{0x91, 0x60}, {0x92, 0x27}, {0xC4, 0x8E}, {0xE9, 0x82}, {0x41, 0x41}}) {
    EXPECT_EQ(ansi_to_oem_char(k.from, 0), k.to) << std::hex << k.from;
  }
  // 0x14 and 0x15 lie below 0x80, yet the single-character form maps them to 0xB6 and 0xA7.
  for (Case k : {Case{0x80, 0xC7}, {0x81, 0xFC}, {0xE1, 0xDF}, {0x14, 0xB6}, {0x15, 0xA7}}) {
    EXPECT_EQ(oem_to_ansi_char(k.from, 0), k.to) << std::hex << k.from;
  }
  // Another mode changes nothing; the string forms leave 0x14 and 0x15.
  EXPECT_EQ(ansi_to_oem_char(0xE9, 1), 0xE9);
  EXPECT_EQ(oem_to_ansi_char(0x14, 1), 0x14);
  // One buffer goes there and back: 0x82 and 0xE1 become 0xE9 and 0xDF, then return to their first
  // values.
  char name[] = "\x14\x15\x82\xE1";
  EXPECT_STREQ(oem_to_ansi(name, 0), "\x14\x15\xE9\xDF");
  EXPECT_STREQ(ansi_to_oem(name, 0), "\x14\x15\x82\xE1");
  EXPECT_EQ(ansi_to_oem(nullptr, 0), nullptr);
  EXPECT_EQ(oem_to_ansi(nullptr, 0), nullptr);
}

TEST(CodePageTest, CodePage850AndRowChoice) {
  select_code_page(850);
  EXPECT_EQ(ansi_to_oem_char(0xE9, 0), 0x82);
  EXPECT_EQ(oem_to_ansi_char(0x82, 0), 0xE9);
  EXPECT_EQ(ansi_to_oem_char(0xC0, 0), 0xB7);  // in 850, not in 437
  // Going back to 437 shows that a selection replaces rows already loaded: 0xC0 had the equivalent
  // 0xB7 a moment ago and now has none.
  select_code_page(437);
  EXPECT_EQ(ansi_to_oem_char(0xC0, 0), '_');
  // The rows loaded follow the code page the DOS layer reports.
  ASSERT_EQ(host::dos_set_code_page(850), 0);
  load_code_page_tables();
  EXPECT_EQ(ansi_to_oem_char(0xC0, 0), 0xB7);
  // This second change proves that the DOS layer is asked on each load, and it leaves that layer
  // on 437 for later tests.
  ASSERT_EQ(host::dos_set_code_page(437), 0);
  load_code_page_tables();
  EXPECT_EQ(ansi_to_oem_char(0xC0, 0), '_');
  const int rows[][2] = {{437, 0}, {850, 1},  {852, 2}, {860, 3}, {863, 4},
                         {865, 5}, {1252, 0}, {0, 0},   {866, 0}};
  for (const auto& r : rows) EXPECT_EQ(code_page_row(r[0]), r[1]) << r[0];
}

// The character of an ANSI byte in the Windows set of the system: Latin-1
// from 0xA0 and the two single quotes, as UCS-4; 0 where there is none.
uint32_t ansi_code_point(int byte) {
  // Zero means no character, so callers must test for it before they convert or compare the
  // result.
  if (byte == 0x91) return 0x2018;
  if (byte == 0x92) return 0x2019;
  return byte >= 0xA0 ? static_cast<uint32_t>(byte) : 0;
}

// The DOS byte of a code point through the C library's converter, or -1.
int encode(iconv_t cd, uint32_t cp) {
  // The integer's own bytes go to a converter opened for UCS-4LE, which presumes a little-endian
  // host.
  char in[4];
  std::memcpy(in, &cp, 4);
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 4, ol = sizeof out;
  // With null buffers iconv only returns the descriptor to its initial state, so nothing carries
  // over from the previous character.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // A character the page lacks makes iconv fail. The length test also rejects a result that is not
  // exactly one byte, since the rows store single bytes.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - out != 1) return -1;
  return static_cast<unsigned char>(out[0]);
}

uint32_t decode(iconv_t cd, int byte) {
  char in[1] = {static_cast<char>(byte)};
  uint32_t cp = 0;
  char* ip = in;
  char* op = reinterpret_cast<char*>(&cp);
  size_t il = 1, ol = 4;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Failure gives 0 here, not -1 as in encode; the caller skips a zero code point when it looks
  // for the ANSI byte.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return 0;
  return cp;
}

// Every row agrees with an independent mapping (the C library's), and the
// two directions are inverse wherever both have an entry.
TEST(CodePageTest, RowsAreExactAndRoundTrip) {
  const int pages[] = {437, 850, 852, 860, 863, 865};
  for (int page : pages) {
    std::string name = "CP" + std::to_string(page);
    // iconv_open takes the target first and the source second, so this descriptor writes the DOS
    // page and the next one reads it.
    iconv_t to_dos = iconv_open(name.c_str(), "UCS-4LE");
    iconv_t from_dos = iconv_open("UCS-4LE", name.c_str());
    ASSERT_NE(to_dos, reinterpret_cast<iconv_t>(-1)) << name;
    ASSERT_NE(from_dos, reinterpret_cast<iconv_t>(-1)) << name;
    const auto& a2d = ansi_to_dos_row(code_page_row(page));
    const auto& d2a = dos_to_ansi_row(code_page_row(page));
    for (int b = 0x80; b <= 0xFF; ++b) {
      uint32_t cp = ansi_code_point(b);
      int dos = cp != 0 ? encode(to_dos, cp) : -1;
      // The quotes fall back to ASCII when the page lacks them; other missing characters expect 0.
      // For 0xC0, page 850 expects 0xB7 and page 437 expects 0.
      int expected = dos >= 0 ? dos : (b == 0x91 ? 0x60 : b == 0x92 ? 0x27 : 0);
      EXPECT_EQ(a2d[b - 0x80], expected) << page << " ANSI " << b;

      // The same loop value now serves as a DOS byte, so one pass checks both rows.
      uint32_t back = decode(from_dos, b);
      int ansi = 0;
      // The inverse is found by trying each ANSI byte. Code points differ from byte to byte, so at
      // most one matches, and ansi stays 0 for a DOS character with no ANSI equivalent.
      for (int a = 0x80; a <= 0xFF; ++a) {
        if (back != 0 && ansi_code_point(a) == back) ansi = a;
      }
      EXPECT_EQ(d2a[b - 0x80], ansi) << page << " DOS " << b;
    }
    for (int b = 0x80; b <= 0xFF; ++b) {
      int d = a2d[b - 0x80];
      // The rows start at 0x80, so smaller values cannot be used as an index. This skips both the
      // empty entries and the quotes mapped to 0x60 and 0x27, which do not map back.
      if (d >= 0x80) {
        EXPECT_EQ(d2a[d - 0x80], b) << page << " ANSI " << b;
      }
      int a = d2a[b - 0x80];
      if (a >= 0x80) {
        EXPECT_EQ(a2d[a - 0x80], b) << page << " DOS " << b;
      }
    }
    iconv_close(to_dos);
    iconv_close(from_dos);
  }
}

// ---- Collation ----

std::string sort_list;
// When false, the reader reports failure whatever sort_list holds.
bool sort_list_readable = true;

// SortListReader is a plain function pointer with no context argument, so the contents reach this
// function through namespace variables. It cuts the text to the buffer size and adds no
// terminator; the count alone marks the end.
int read_sort_list(char* buf, int size) {
  if (!sort_list_readable) return -1;
  int n = static_cast<int>(sort_list.size());
  if (n > size) n = size;
  std::memcpy(buf, sort_list.data(), n);
  return n;
}

// The reader must be registered before the choice is made, because without one the call acts as
// load_collation and sort_list would not be read.
void choose(const char* contents) {
  sort_list = contents;
  sort_list_readable = true;
  set_collation_source(read_sort_list);
  choose_collation_from_server();
}

class CollationTest : public ::testing::Test {
 protected:
  // The choice and the reader outlive a test. Without this reset the next one would inherit its
  // table, and the check for -1 before the first choice would fail.
  void TearDown() override { reset_collation(); }
};

TEST_F(CollationTest, FirstTableLaidOut) {
  const auto& w = collation_table(1);
  // Other characters come first in byte order, closing the gaps left by digits and letters: 0x2F
  // keeps its weight and 0x3A follows with 0x30. Digits run from 0x84 to 0x8D, then letters start
  // at 0x8E. A is followed by its accented capitals 0xC0 to 0xC6, then a and its accented forms,
  // and only then B at 0x9E.
  const int weights[][2] = {
      {0x00, 0x00}, {0x2F, 0x2F}, {'0', 0x84},  {'9', 0x8D},  {0x3A, 0x30}, {0x40, 0x36},
      {0x5B, 0x37}, {0x60, 0x3C}, {0x7B, 0x3D}, {0x7F, 0x41}, {0x80, 0x42}, {0xBF, 0x81},
      {0xD7, 0x82}, {0xF7, 0x83}, {'A', 0x8E},  {0xC0, 0x8F}, {0xC6, 0x95}, {'a', 0x96},
      {0xE0, 0x97}, {0xE6, 0x9D}, {'B', 0x9E},  {'b', 0x9F},  {'C', 0xA0},  {0xC7, 0xA1},
      {'c', 0xA2},  {0xE7, 0xA3}, {'Z', 0xFC},  {'z', 0xFD},
  };
  for (const auto& k : weights) EXPECT_EQ(w[k[0]], k[1]) << std::hex << k[0];
}

TEST_F(CollationTest, TablesAreWeightPermutations) {
  for (int t = 1; t <= 4; ++t) {
    const auto& w = collation_table(t);
    // 256 bytes with no repeated weight fill all 256 places, so two different bytes can never
    // compare as equal.
    std::vector<bool> used(256);
    for (int c = 0; c < 256; ++c) {
      EXPECT_FALSE(used[w[c]]) << "table " << t << " byte " << c;
      used[w[c]] = true;
      // Each capital ranks before its own small letter.
      if (is_lower(c) && to_upper_char(c) != c) {
        EXPECT_LT(w[to_upper_char(c)], w[c]) << t << c;
      }
    }
    // The national variants differ from table 1 only among the letters
    // (tables 2 and 4 only among the accented ones).
    for (int c = 0; c < 256; ++c) {
      // Table 3 may also move the plain letters, so there only non-letters are held fixed; for the
      // others everything below 0xC0 must match table 1.
      bool fixed = !is_alpha(c) || (t != 3 && c < 0xC0);
      if (fixed) {
        EXPECT_EQ(w[c], collation_table(1)[c]) << t << " " << c;
      }
    }
  }
}

TEST_F(CollationTest, OrdersUnderEachTable) {
  struct Order {
    const char* sort_list;
    std::vector<const char*> ascending;
  };
  // Each list runs in strictly rising order. In table 1, "Z1" precedes "Za" because the digit
  // weighs 0x85 and the letter 0x96; under 0 the plain byte values 0x42, 0x61 and 0xC0 decide.
  const Order orders[] = {
      {"1", {"A", "\xC0", "a", "\xE0", "B"}},
      {"1", {"ab", "abc", "abd"}},
      {"1", {"Z1", "Za"}},
      {"1", {"\xC0", "\xC1"}},
      {"1", {"SS", "Ss", "s\xDF", "T"}},
      {"2", {"A", "\xC1", "\xC0", "a", "\xE1", "\xE0", "B"}},
      {"2", {"E", "\xC9", "\xC8", "e"}},
      {"4", {"A", "\xC4", "\xC0", "\xC1", "a", "\xE4", "\xE0"}},
      {"4", {"O", "\xD6", "\xD2", "o"}},
      {"3",
       {"Z", "z", "\xC6", "\xE6", "\xD8", "\xF8", "\xC5", "\xE5", "\xC4", "\xE4", "\xD6", "\xF6"}},
      {"3", {"A", "\xC0", "a", "B"}},
      {"0", {"B", "a", "\xC0"}},
  };
  for (const Order& o : orders) {
    // Each row replaces the table of the row before it, with no reset in between.
    choose(o.sort_list);
    // Neighbouring pairs are enough, since order by weight carries over from one pair to the next.
    // Both directions are checked so that a comparison with a fixed sign cannot pass.
    for (size_t i = 1; i < o.ascending.size(); ++i) {
      EXPECT_LT(collate_compare(o.ascending[i - 1], o.ascending[i]), 0)
          << "sort.lst " << o.sort_list << ": " << o.ascending[i - 1] << " < " << o.ascending[i];
      EXPECT_GT(collate_compare(o.ascending[i], o.ascending[i - 1]), 0);
    }
  }
}

TEST_F(CollationTest, CompareForms) {
  choose("1");
  EXPECT_EQ(collate_compare_nocase("abc", "ABC"), 0);
  EXPECT_NE(collate_compare("abc", "ABC"), 0);
  EXPECT_EQ(collate_compare("abc", "abc"), 0);
  EXPECT_EQ(collate_compare_n("abcX", "abcY", 3), 0);
  EXPECT_LT(collate_compare_n("abcX", "abcY", 4), 0);
  // Both sides are raised to capitals before weighing, so 0xE9 meets 0xC9 as an equal; the count
  // of 3 ends the comparison before x and y.
  EXPECT_EQ(collate_compare_nocase_n("ab\xE9x", "AB\xC9y", 3), 0);
  // The result is the raw difference, here -2, and not a normalised -1.
  EXPECT_EQ(collate_compare("B", "C"), 0x9E - 0xA0);  // the weight difference
  EXPECT_LT(collate_compare("", "A"), 0);
}

TEST_F(CollationTest, ApplyCollation) {
  choose("1");
  char s[] = "Ab9";
  // A count of 2 leaves the 9 as text. The expected literal is split because a digit right after
  // \x9F would be read as part of the escape.
  EXPECT_STREQ(apply_collation(s, 2),
               "\x8E\x9F"
               "9");
  char t[] = "Ab";
  apply_collation(t, 10);  // stops at the terminator
  EXPECT_STREQ(t, "\x8E\x9F");
  // An empty list selects the identity order, under which applying the weights leaves the text as
  // it was.
  choose("");
  char u[] = "Ab";
  EXPECT_STREQ(apply_collation(u, 2), "Ab");
}

TEST_F(CollationTest, ChoiceFromSortList) {
  struct Case {
    const char* contents;
    bool readable;
    int number;
  };
  // A leading blank and trailing text are tolerated, but "12" gives 0 rather than 1, so the first
  // digit alone does not decide. The unreadable "3" would select table 3 if its contents were
  // used.
  const Case cases[] = {
      {"3", true, 3},  {"1\r\n", true, 1}, {" 2", true, 2}, {"4x", true, 4},
      {"7", true, 0},  {"", true, 0},      {"12", true, 0}, {"0", true, 0},
      {"x3", true, 0}, {"3", false, 0},    {"-1", true, 0},
  };
  for (const Case& k : cases) {
    sort_list = k.contents;
    // Set by hand because choose() would force it to true.
    sort_list_readable = k.readable;
    set_collation_source(read_sort_list);
    choose_collation_from_server();
    EXPECT_EQ(collation_number(), k.number) << k.contents << " " << k.readable;
  }
}

TEST_F(CollationTest, IdentityUntilTheConnectionChooses) {
  EXPECT_EQ(collation_number(), -1);
  // A comparison before any connection uses the identity order...
  EXPECT_LT(collate_compare("B", "a"), 0);
  // The comparison itself made the choice, moving the number from -1 to 0.
  EXPECT_EQ(collation_number(), 0);
  // ...which stays while no connection exists.
  load_collation();
  EXPECT_EQ(collation_number(), 0);
  // The connection's choice from sort.lst replaces it for good.
  choose("1");
  EXPECT_EQ(collation_number(), 1);
  // The order has flipped: by byte B is 0x42 and a is 0x61, but in table 1 a weighs 0x96 and B
  // 0x9E.
  EXPECT_GT(collate_compare("B", "a"), 0);
  // Dropping the reader does not undo the choice, and load_collation acts only while none has been
  // made.
  set_collation_source(nullptr);
  load_collation();
  EXPECT_EQ(collation_number(), 1);
}

TEST_F(CollationTest, FirstUseWithConnectionReadsSortList) {
  sort_list = "2";
  sort_list_readable = true;
  // The reader is registered but no choice is requested, so the first comparison has to load the
  // table itself. Table 2 puts 0xC1 before 0xC0, the reverse of byte order, so the identity order
  // could not pass.
  set_collation_source(read_sort_list);
  EXPECT_LT(collate_compare("\xC1", "\xC0"), 0);
  EXPECT_EQ(collation_number(), 2);
}

}  // namespace
}  // namespace common

#include "dict/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dict/convert_fixture.h"
#include "dict/dictionary.h"

namespace dict {
namespace {

using dict::kApplicat;
using dict::kControl;
using dict::kDsglobal;
using dict::kDsgroups;
using dict::kProfiles;
using dict::kReports;
using dict::kSecurity;
using dict::kSecuser;
using dict::kUsers;

class Convert : public CatalogueTest {
 protected:
  static std::string displayed(int file, int field, const std::string& stored) {
    Record r(file);
    r.set_text(field, stored);
    convert_for_display(file, r.data());
    return r.text(field);
  }
  static std::string stored(int file, int field, const std::string& shown) {
    Record r(file);
    r.set_text(field, shown);
    convert_for_storage(file, r.data());
    return r.text(field);
  }
};

// One-letter fields: yes/no flags and the coded letters of table 40 (the
// displayed letter is the text's first character as the catalogue has it).
TEST_F(Convert, OneLetterFields) {
  struct Case {
    int file;
    int field;
    std::string stored;
    std::string shown;
    std::string stored_back;
  };
  const Case cases[] = {
      {kProfiles, 35, "Y", "J", "Y"},  // yes/no flag: the upper-cased yes letter
      {kProfiles, 35, "N", "K", "N"}, {kProfiles, 35, " ", "K", "N"},
      {kProfiles, 35, "", "K", "N"},  {kProfiles, 30, "C", "W", "C"},  // coded
      {kProfiles, 30, "Y", "j", "Y"}, {kProfiles, 30, "N", "k", "N"},
      {kProfiles, 30, "Q", "K", "N"}, {kProfiles, 31, "A", "A", "A"},
      {kApplicat, 95, "S", "S", "S"}, {kSecuser, 127, "V", "V", "V"},
      {kControl, 169, "E", "E", "E"}, {kControl, 186, "N", "N", "N"},
      {kControl, 186, "C", "C", "C"}, {kControl, 163, "Y", "J", "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " '" + c.stored + "'");
    EXPECT_EQ(displayed(c.file, c.field, c.stored), c.shown);
    EXPECT_EQ(stored(c.file, c.field, c.shown), c.stored_back);
  }
  EXPECT_EQ(stored(kProfiles, 35, "x"), "N");
  EXPECT_EQ(stored(kProfiles, 30, "J"), "Y");  // the yes letter where no coded letter matches
}

TEST_F(Convert, ReportsKeepTheirLetters) {
  Record r(kReports);
  r.set_text(214, "Y");
  r.set_text(250, "Q");
  const auto before = r.bytes;
  convert_for_display(kReports, r.data());
  EXPECT_EQ(r.bytes, before);
  convert_for_storage(kReports, r.data());
  EXPECT_EQ(r.bytes, before);
}

// A file without per-file conversions changes only in its one-letter
// fields, and a bad file number changes nothing.
TEST_F(Convert, OnlyTheConvertedFieldsChange) {
  Record r(dict::kDoctypes);
  for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>('a' + i % 26);
  r.set_text(102, "D");
  const auto before = r.bytes;
  convert_for_display(dict::kDoctypes, r.data());
  EXPECT_EQ(r.raw(102), std::string("D\0", 2));  // "Dauer"
  EXPECT_EQ(r.raw(103), std::string("K\0", 2));  // the no letter
  EXPECT_EQ(r.raw(104), std::string("K\0", 2));
  for (int n : dict::file_fields(dict::kDoctypes)) {
    if (n >= 102 && n <= 104) continue;
    const int o = dict::field_offset(n);
    EXPECT_TRUE(std::equal(before.begin() + o, before.begin() + o + dict::field_length(n),
                           r.bytes.begin() + o))
        << "field " << n;
  }

  Record w(dict::kWorkstation);
  for (size_t i = 0; i < w.bytes.size(); ++i) w.bytes[i] = static_cast<uint8_t>(i * 7);
  const auto original = w.bytes;
  convert_for_display(dict::kWorkstation, w.data());
  convert_for_storage(dict::kWorkstation, w.data());
  EXPECT_EQ(w.bytes, original);
  for (int bad : {-1, 24, 99}) {
    convert_for_display(bad, w.data());
    convert_for_storage(bad, w.data());
  }
  EXPECT_EQ(w.bytes, original);
}

// PROFILES field 4: security keywords embedded in a text as a code byte.
TEST_F(Convert, EmbeddedSecurityKeywords) {
  // PUBLIC in the middle: stored as byte 2 and blanks; displayed, the word
  // ends the field and the third word is gone.
  EXPECT_EQ(stored(kProfiles, 4, "Tom OFFEN Kunde"), "Tom \x02     Kunde");
  EXPECT_EQ(displayed(kProfiles, 4, "Tom \x02    Kunde"), "Tom Offen");
  // SEMIPRIV and PRIVATE keep what follows.
  EXPECT_EQ(stored(kProfiles, 4, "HALB Kunde"), "\x03    Kunde");
  EXPECT_EQ(displayed(kProfiles, 4, "\x03   Kunde"), "HalbKunde");
  EXPECT_EQ(displayed(kProfiles, 4, "\x03    Kunde"), "Halb Kunde");
  EXPECT_EQ(stored(kProfiles, 4, "x PRIVAT"), "x \x01     ");
  // Only the first occurrence counts, and only as a whole word.
  EXPECT_EQ(stored(kProfiles, 4, "PRIVATSACHE PRIVAT"), "PRIVATSACHE PRIVAT");
  EXPECT_EQ(stored(kProfiles, 4, "OFFENE OFFEN"), "OFFENE OFFEN");
  // The word as displayed (the catalogue's spelling) is found again.
  EXPECT_EQ(stored(kProfiles, 4, "a Offen"), "a \x02    ");
  EXPECT_EQ(stored(kProfiles, 4, "a Halb b"), "a \x03    b");
  // PUBLIC is tried before PRIVATE.
  EXPECT_EQ(displayed(kProfiles, 4, "\x01      \x02"), "\x01      Offen");
}

// A code byte near the end of field 4 cannot carry the word into field 5.
TEST_F(Convert, EmbeddedWordStopsAtTheFieldEnd) {
  Record r(kProfiles);
  r.at(4)[62] = 2;
  for (int i = 0; i < 62; ++i) r.at(4)[i] = 'a';
  r.set_text(5, "MEMO");
  convert_for_display(kProfiles, r.data());
  EXPECT_EQ(r.text(5), "MEMO");
  EXPECT_EQ(r.raw(4).substr(62), std::string("Off\0", 4));
  r.at(4)[64] = 3;  // SEMIPRIV at the last character
  r.at(4)[65] = 0;
  convert_for_display(kProfiles, r.data());
  EXPECT_EQ(r.text(5), "MEMO");
  EXPECT_EQ(r.at(4)[65], 0);
}

TEST_F(Convert, WholeFieldSecurityKeywords) {
  struct Case {
    int file;
    int field;
  };
  for (const Case c : {Case{kUsers, 63}, Case{kSecurity, 121}, Case{kSecuser, 125}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(displayed(c.file, c.field, "SEMIPRIV"), "HALB");
    EXPECT_EQ(displayed(c.file, c.field, "PUBLIC"), "OFFEN");
    EXPECT_EQ(displayed(c.file, c.field, "PRIVATE"), "PRIVAT");
    EXPECT_EQ(displayed(c.file, c.field, "public"), "public");
    EXPECT_EQ(stored(c.file, c.field, "HALB"), "SEMIPRIV");
    EXPECT_EQ(stored(c.file, c.field, "PRIVAT"), "PRIVATE");
    EXPECT_EQ(stored(c.file, c.field, "OFFENBAR"), "OFFENBAR");
    EXPECT_EQ(stored(c.file, c.field, "MEIER"), "MEIER");
  }
}

TEST_F(Convert, ExternalAndAllKeywords) {
  EXPECT_EQ(displayed(kApplicat, 87, "EXTERNAL"), "EXTERN");
  EXPECT_EQ(displayed(kProfiles, 6, "EXTERNAL"), "EXTERN");
  EXPECT_EQ(stored(kApplicat, 87, "extern"), "EXTERNAL");  // ignoring case
  EXPECT_EQ(stored(kProfiles, 6, "EXTERN"), "EXTERNAL");
  EXPECT_EQ(stored(kApplicat, 87, "WORD"), "WORD");
  EXPECT_EQ(displayed(kDsgroups, 268, "ALL"), "Alle");
  EXPECT_EQ(displayed(kDsglobal, 271, "ALL"), "Alle");
  EXPECT_EQ(stored(kDsgroups, 268, "Alle"), "ALL");
  EXPECT_EQ(stored(kDsglobal, 271, "Alle"), "ALL");
  EXPECT_EQ(stored(kDsgroups, 268, "ALLE"), "ALLE");  // compared with case
}

// The words are kept while the catalogue stays loaded; a catalogue loaded in
// its place gives its own words to the next conversion, and so does its file
// changed meanwhile once it is loaded again.
TEST_F(Convert, ACatalogueLoadedAgainGivesItsOwnWords) {
  EXPECT_EQ(displayed(kApplicat, 87, "EXTERNAL"), "EXTERN");
  EXPECT_EQ(displayed(kControl, 172, "DD.MM.YY"), "TT.MM.JJ");
  Texts other = standard_texts();
  other[3702] = "Fremd";
  other[3991] = "G";
  load(other);
  EXPECT_EQ(displayed(kApplicat, 87, "EXTERNAL"), "FREMD");
  EXPECT_EQ(stored(kApplicat, 87, "fremd"), "EXTERNAL");
  EXPECT_EQ(stored(kApplicat, 87, "extern"), "extern");
  EXPECT_EQ(displayed(kControl, 172, "DD.MM.YY"), "GG.MM.JJ");
}

TEST_F(Convert, OperatingSystemCodes) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {{"DOS", "Dos"}, {"UNIX", "Unix"}, {"EXT", "Ext"},
                        {"VMS", "Vms"}, {"OTHR", "Sons"},  // a word of five letters is cut to four
                        {"AOS", "Aos"}, {"OS/2", "OS2"},  {"MAC", "Mac"}};
  for (const Case& c : cases) {
    EXPECT_EQ(displayed(kProfiles, 39, c.stored), c.shown);
    EXPECT_EQ(stored(kProfiles, 39, c.shown), c.stored);
  }
  EXPECT_EQ(stored(kProfiles, 39, "Beos"), "Beos");
  EXPECT_EQ(displayed(kProfiles, 39, "BEOS"), "BEOS");
}

TEST_F(Convert, DatePatternLetters) {
  EXPECT_EQ(displayed(kControl, 172, "MM/DD/YY"), "MM/TT/JJ");
  EXPECT_EQ(stored(kControl, 172, "MM/TT/JJ"), "MM/DD/YY");
  EXPECT_EQ(displayed(kControl, 172, "YYYY-MM-DD"), "JJJJ-MM-TT");
}

// Catalogue words too long for their fields are cut at the field's end; the
// next field is never touched.
TEST_F(Convert, LongCatalogueWordsStayInTheirFields) {
  Texts texts = standard_texts();
  texts[3702] = "Auswaertiges";  // 12 letters
  texts[3650] = "Saemtliche Gruppen";
  texts[3655] = "Unix System V";
  texts[3648] = "Halbprivater Bereich";
  load(texts);
  Record a(kApplicat);
  a.set_text(87, "EXTERNAL");
  a.set_text(88, "Textverarbeitung");
  convert_for_display(kApplicat, a.data());
  EXPECT_EQ(a.text(87), "AUSWAERT");
  EXPECT_EQ(a.text(88), "Textverarbeitung");
  convert_for_storage(kApplicat, a.data());
  EXPECT_EQ(a.text(87), "EXTERNAL");

  Record g(kDsgroups);
  g.set_text(268, "ALL");
  g.set_text(269, "Gruppe");
  convert_for_display(kDsgroups, g.data());
  EXPECT_EQ(g.text(268), "Saemtliche");
  EXPECT_EQ(g.text(269), "Gruppe");
  convert_for_storage(kDsgroups, g.data());
  EXPECT_EQ(g.text(268), "ALL");

  Record p(kProfiles);
  p.set_text(39, "UNIX");
  p.set_text(40, "");
  p.at(40)[0] = 0x5A;
  convert_for_display(kProfiles, p.data());
  EXPECT_EQ(p.text(39), "Unix");
  EXPECT_EQ(p.at(40)[0], 0x5A);

  Record s(kSecurity);
  s.set_text(121, "SEMIPRIV");
  s.set_text(122, "Name");
  convert_for_display(kSecurity, s.data());
  EXPECT_EQ(s.text(121), "HALBPRIV");
  EXPECT_EQ(s.text(122), "Name");
  convert_for_storage(kSecurity, s.data());
  EXPECT_EQ(s.text(121), "SEMIPRIV");
}

// Unterminated text fields (as a damaged file may hold them) are read only
// within their length.
TEST_F(Convert, UnterminatedFieldsAreReadWithinTheirLength) {
  Record s(kSecurity);
  std::memcpy(s.at(121), "PUBLICXYZ", 9);
  s.set_text(122, "Name");
  convert_for_display(kSecurity, s.data());
  EXPECT_EQ(s.raw(121), "PUBLICXYZ");
  convert_for_storage(kSecurity, s.data());
  EXPECT_EQ(s.raw(121), "PUBLICXYZ");
  EXPECT_EQ(s.text(122), "Name");
}

// Stored keywords and coded letters of the converted fields.
const std::pair<int, const char*> kStoredKeywords[] = {
    {4, "a \x03       b"},
    {6, "EXTERNAL"},
    {39, "OS/2"},
    {30, "C"},
    {31, "E"},
    {63, "PRIVATE"},
    {87, "EXTERNAL"},
    {95, "L"},
    {121, "PUBLIC"},
    {125, "SEMIPRIV"},
    {127, "R"},
    {172, "DD.MM.YYYY"},
    {169, "B"},
    {186, "A"},
    {268, "ALL"},
    {271, "ALL"},
};

// A stored record of every file survives display and storage unchanged, and
// displays the same again, for every field type.
TEST_F(Convert, EveryFileRoundTrips) {
  for (int f = 0; f < dict::kFileCount; ++f) {
    SCOPED_TRACE(dict::file_name(f));
    Record r(f);
    for (int n : dict::file_fields(f)) {
      const int length = dict::field_length(n);
      const char type = dict::field_type(n);
      if (type == 'A' && length == 2) {
        r.set_text(n, f == kReports ? "Q" : (n % 2 == 0 ? "Y" : "N"));
      } else if (type == 'A' || type == 'a') {
        std::string text = "v";
        text += std::to_string(n);
        text += " w";
        r.set_text(n, text.substr(0, length - 1));
      } else {
        for (int i = 0; i < length; ++i) r.at(n)[i] = static_cast<uint8_t>(n + 31 * i);
      }
    }
    // the keyword fields hold their stored keywords
    for (const auto& [field, value] : kStoredKeywords) {
      if (dict::field_file(field) == f) r.set_text(field, value);
    }
    const auto original = r.bytes;
    convert_for_display(f, r.data());
    const auto shown = r.bytes;
    convert_for_storage(f, r.data());
    EXPECT_EQ(r.bytes, original);
    convert_for_display(f, r.data());
    EXPECT_EQ(r.bytes, shown);
  }
}

TEST(WholeWord, FirstOccurrenceOnly) {
  struct Case {
    std::string text;
    const char* word;
    int at;
  };
  const Case cases[] = {
      {"AB CD", "CD", 3},
      {"CD", "CD", 0},
      {"ABCD CD", "CD", -1},
      {"CDE CD", "CD", -1},
      {"X CD Y", "CD", 2},
      {"x cd", "CD", 2},
      {"", "CD", -1},
      {"CD", "", -1},
      {"C", "CD", -1},
      {"AB CDX", "CD", -1},
      {std::string("AB\0CD", 5), "CD", -1},
  };
  for (const Case& c : cases) {
    std::string field = c.text;
    field.resize(9, '\0');
    EXPECT_EQ(find_whole_word(reinterpret_cast<const uint8_t*>(field.data()), field.size(), c.word),
              c.at)
        << c.text;
  }
  // a field without a terminator ends at its length
  const uint8_t full[4] = {'A', ' ', 'C', 'D'};
  EXPECT_EQ(find_whole_word(full, 4, "CD"), 2);
  EXPECT_EQ(find_whole_word(full, 3, "CD"), -1);
}

}  // namespace
}  // namespace dict

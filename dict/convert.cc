// Record display conversion: the keyword, letter and flag fields of each
// file between their stored and their displayed form.
//
// Stored form (what lies in the record files):
//   PROFILES 4            text in which a security keyword is one code byte
//                         (2 PUBLIC, 3 SEMIPRIV, 1 PRIVATE) followed by blanks
//                         in place of the keyword's other letters;
//   USERS 63, SECURITY 121, SECUSER 125
//                         "PUBLIC", "SEMIPRIV", "PRIVATE" as the whole field;
//   PROFILES 6, APPLICAT 87   "EXTERNAL";
//   DSGROUPS 268, DSGLOBAL 271 "ALL";
//   PROFILES 39           DOS, UNIX, EXT, VMS, OTHR, AOS, OS/2, MAC;
//   CONTROL 172           a date pattern of the letters D, M and Y;
//   one-letter fields     (type A, length 2) 'Y'/'N', or for the fields of
//                         table 40 the coded letters listed there.
// Displayed form: the same values as catalogue words and letters.  Every
// write into a field stops at the field's end and leaves its last byte zero.
#include "dict/convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "catalog/catalog.h"
#include "common/chars.h"
#include "dict/dictionary.h"
#include "dict/tables.h"

namespace dict {

namespace {

struct Keyword {
  const char* stored;
  int text;
  uint8_t code;  // in the embedded form of PROFILES field 4
};

// Tried in this order in both directions.
constexpr std::array<Keyword, 3> kSecurityKeywords = {{
    {"PUBLIC", 3647, 2},
    {"SEMIPRIV", 3648, 3},
    {"PRIVATE", 3649, 1},
}};
constexpr uint8_t kPublicCode = 2;

constexpr std::array<Keyword, 8> kSystemCodes = {{
    {"DOS", 3654, 0},
    {"UNIX", 3655, 0},
    {"EXT", 3656, 0},
    {"VMS", 3711, 0},
    {"OTHR", 3712, 0},
    {"AOS", 3710, 0},
    {"OS/2", 3657, 0},
    {"MAC", 3709, 0},
}};

constexpr const char* kExternal = "EXTERNAL";
constexpr int kExternalText = 3702;
constexpr const char* kAll = "ALL";
constexpr int kAllText = 3650;
constexpr int kDayLetterText = 3991;
constexpr int kMonthLetterText = 3992;
constexpr int kYearLetterText = 3993;

// Longest display words.
constexpr size_t kKeywordWordMax = 8;
constexpr size_t kSystemWordMax = 4;
constexpr size_t kAllWordMax = 10;

// Fields with a per-file conversion.
constexpr int kProfileSecurity = 4;
constexpr int kProfileApplication = 6;
constexpr int kProfileSystem = 39;
constexpr int kUserSecurity = 63;
constexpr int kApplicationId = 87;
constexpr int kGroupId = 121;
constexpr int kMemberGroup = 125;
constexpr int kDatePattern = 172;
constexpr int kDatasetGroup = 268;
constexpr int kGlobalGroup = 271;

// A field of the record being converted.
struct Field {
  uint8_t* start;
  size_t length;

  size_t string_length() const { return strnlen(reinterpret_cast<const char*>(start), length); }
  // The field's string, zero-terminated, in a buffer of its own.
  std::array<char, 80> string() const {
    std::array<char, 80> s{};
    std::memcpy(s.data(), start, std::min(string_length(), s.size() - 1));
    return s;
  }
  bool equals(const char* text) const {
    return common::collate_compare(string().data(), text) == 0;
  }
  bool equals_nocase(const char* text) const {
    return common::collate_compare_nocase(string().data(), text) == 0;
  }
  void clear(size_t count) { std::memset(start, 0, std::min(count, length)); }
  // Writes text and its zero byte from position `at`, stopping so that the
  // field's last byte stays zero; with `terminate` false the zero byte is
  // left out (the word then runs over what follows it in the field).
  void write(size_t at, const char* text, size_t count, bool terminate) {
    if (at + 1 >= length) return;
    const size_t room = length - 1 - at;
    const size_t n = std::min(count, room);
    std::memcpy(start + at, text, n);
    if (terminate && at + n < length) start[at + n] = 0;
    start[length - 1] = 0;
  }
  void upper_case() {
    for (size_t i = 0; i < length && start[i] != 0; ++i) start[i] = common::to_upper_char(start[i]);
  }
};

Field field_of(uint8_t* record, int number) {
  return {record + dict::field_offset(number), static_cast<size_t>(dict::field_length(number))};
}

// The displayed letter for a stored letter: the first character of the
// catalogue text, or the stored letter itself when the text is empty, so
// that a catalogue lacking the text cannot turn letters into terminators.
char display_letter(int text_number, char stored) {
  const char c = catalogue_word(text_number, 1).text[0];
  return c != '\0' ? c : stored;
}
char yes_letter() {
  const char c = catalog::yes_letter();
  return c != '\0' ? c : 'Y';
}
char no_letter() {
  const char c = catalog::no_letter();
  return c != '\0' ? c : 'N';
}

// The displayed word for a stored keyword, at most max characters; the
// stored keyword itself when the catalogue text is empty.
Word display_word(int number, const char* stored, size_t max) {
  Word w = catalogue_word(number, max);
  if (w.length == 0) {
    w.length = std::min(std::strlen(stored), std::min(max, sizeof(w.text) - 1));
    std::memcpy(w.text, stored, w.length);
  }
  return w;
}
Word upper_word(int number, const char* stored, size_t max) {
  Word w = display_word(number, stored, max);
  common::to_upper_string(w.text);
  return w;
}

// ---- One-letter fields ----

void letter_to_display(int n, Field f) {
  const uint8_t letter = f.start[0];
  char shown = letter == 'Y' ? yes_letter() : no_letter();
  for (const dict::CodedLetter* e = dict::coded_letters(); e->letter != 0; ++e) {
    if (e->field == n && e->letter == letter) {
      shown = display_letter(e->text, static_cast<char>(e->letter));
      break;
    }
  }
  f.start[0] = static_cast<uint8_t>(shown);
  f.start[1] = 0;
}

void letters_to_display(int file, uint8_t* record) {
  for (int16_t n : dict::file_fields(file)) {
    if (dict::field_type(n) != dict::kTypeText || dict::field_length(n) != 2) continue;
    letter_to_display(n, field_of(record, n));
  }
}

void letters_to_storage(int file, uint8_t* record) {
  for (int16_t n : dict::file_fields(file)) {
    if (dict::field_type(n) != dict::kTypeText || dict::field_length(n) != 2) continue;
    Field f = field_of(record, n);
    const char letter = static_cast<char>(f.start[0]);
    char stored = letter == yes_letter() ? 'Y' : 'N';
    for (const dict::CodedLetter* e = dict::coded_letters(); e->letter != 0; ++e) {
      if (e->field == n && display_letter(e->text, static_cast<char>(e->letter)) == letter) {
        stored = static_cast<char>(e->letter);
        break;
      }
    }
    f.start[0] = static_cast<uint8_t>(stored);
    f.start[1] = 0;
  }
}

// ---- Per-file conversions ----

void embedded_security_to_display(Field f) {
  const size_t used = f.string_length();
  for (const Keyword& k : kSecurityKeywords) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(f.start, k.code, used));
    if (hit == nullptr) continue;
    const Word w = display_word(k.text, k.stored, sizeof(Word::text) - 1);
    f.write(static_cast<size_t>(hit - f.start), w.text, w.length, k.code == kPublicCode);
    return;
  }
}

void embedded_security_to_storage(Field f) {
  for (const Keyword& k : kSecurityKeywords) {
    const Word w = upper_word(k.text, k.stored, kKeywordWordMax);
    const int at = find_whole_word(f.start, f.length, w.text);
    if (at < 0) continue;
    f.start[at] = k.code;
    std::memset(f.start + at + 1, ' ', w.length - 1);
    return;
  }
}

void security_to_display(Field f) {
  for (const Keyword& k : kSecurityKeywords) {
    if (!f.equals(k.stored)) continue;
    const Word w = display_word(k.text, k.stored, kKeywordWordMax);
    f.clear(f.length);
    f.write(0, w.text, w.length, true);
    f.upper_case();
    return;
  }
}

void security_to_storage(Field f) {
  for (const Keyword& k : kSecurityKeywords) {
    const Word w = upper_word(k.text, k.stored, kKeywordWordMax);
    if (find_whole_word(f.start, f.length, w.text) < 0) continue;
    f.clear(f.length);
    f.write(0, k.stored, std::strlen(k.stored), true);
    return;
  }
}

void external_to_display(Field f) {
  if (!f.equals(kExternal)) return;
  const Word w = display_word(kExternalText, kExternal, kKeywordWordMax);
  f.clear(f.length);
  f.write(0, w.text, w.length, true);
  f.upper_case();
}

void external_to_storage(Field f) {
  const Word w = display_word(kExternalText, kExternal, kKeywordWordMax);
  if (!f.equals_nocase(w.text)) return;
  f.clear(f.length);
  f.write(0, kExternal, std::strlen(kExternal), true);
}

void all_to_display(Field f) {
  if (!f.equals(kAll)) return;
  const Word w = display_word(kAllText, kAll, kAllWordMax);
  f.clear(std::strlen(kAll));
  f.write(0, w.text, w.length, true);
}

void all_to_storage(Field f) {
  const Word w = display_word(kAllText, kAll, kAllWordMax);
  if (!f.equals(w.text)) return;
  f.clear(f.string_length());
  f.write(0, kAll, std::strlen(kAll), true);
}

void system_to_display(Field f) {
  for (const Keyword& k : kSystemCodes) {
    if (!f.equals(k.stored)) continue;
    const Word w = display_word(k.text, k.stored, kSystemWordMax);
    f.clear(std::strlen(k.stored));
    f.write(0, w.text, w.length, true);
    return;
  }
}

void system_to_storage(Field f) {
  for (const Keyword& k : kSystemCodes) {
    const Word w = display_word(k.text, k.stored, kSystemWordMax);
    if (!f.equals(w.text)) continue;
    f.clear(f.string_length());
    f.write(0, k.stored, std::strlen(k.stored), true);
    return;
  }
}

// Every character equal to from[i] (the first such i) becomes to[i].
void map_date_letters(Field f, const std::array<char, 3>& from, const std::array<char, 3>& to) {
  const size_t used = f.string_length();
  for (size_t i = 0; i < used; ++i) {
    for (size_t k = 0; k < from.size(); ++k) {
      if (static_cast<char>(f.start[i]) == from[k]) {
        f.start[i] = static_cast<uint8_t>(to[k]);
        break;
      }
    }
  }
}

std::array<char, 3> date_letters() {
  return {display_letter(kDayLetterText, 'D'), display_letter(kMonthLetterText, 'M'),
          display_letter(kYearLetterText, 'Y')};
}
constexpr std::array<char, 3> kStoredDateLetters = {'D', 'M', 'Y'};

void date_letters_to_display(Field f) {
  map_date_letters(f, kStoredDateLetters, date_letters());
}

void date_letters_to_storage(Field f) {
  map_date_letters(f, date_letters(), kStoredDateLetters);
}

using FieldConversion = void (*)(Field);

struct FileConversion {
  int file;
  int field;
  FieldConversion to_display;
  FieldConversion to_storage;
};

// Applied in this order.
constexpr std::array<FileConversion, 10> kFileConversions = {{
    {dict::kProfiles, kProfileSecurity, embedded_security_to_display, embedded_security_to_storage},
    {dict::kProfiles, kProfileApplication, external_to_display, external_to_storage},
    {dict::kProfiles, kProfileSystem, system_to_display, system_to_storage},
    {dict::kUsers, kUserSecurity, security_to_display, security_to_storage},
    {dict::kApplicat, kApplicationId, external_to_display, external_to_storage},
    {dict::kSecurity, kGroupId, security_to_display, security_to_storage},
    {dict::kSecuser, kMemberGroup, security_to_display, security_to_storage},
    {dict::kControl, kDatePattern, date_letters_to_display, date_letters_to_storage},
    {dict::kDsgroups, kDatasetGroup, all_to_display, all_to_storage},
    {dict::kDsglobal, kGlobalGroup, all_to_display, all_to_storage},
}};

bool listed(std::span<const int16_t> fields, int field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

void convert(int file, uint8_t* record, bool to_display) {
  if (!dict::valid_file(file) || record == nullptr) return;
  if (file != dict::kReports) {
    to_display ? letters_to_display(file, record) : letters_to_storage(file, record);
  }
  for (const FileConversion& c : kFileConversions) {
    if (c.file != file) continue;
    (to_display ? c.to_display : c.to_storage)(field_of(record, c.field));
  }
}

}  // namespace

namespace {

// The words of the few texts that conversions and keys ask for, read from
// the catalogue once while it stays loaded: every record read, key built
// and step of a walk asks for the same ones.
struct KeptWord {
  int number = 0;
  uint32_t generation = 0;
  Word word{};  // clipped to the buffer only
};
std::array<KeptWord, 32> kept_words{};

const Word& kept_word(int number) {
  const uint32_t generation = catalog::catalogue_generation();
  KeptWord* free_entry = nullptr;
  for (KeptWord& k : kept_words) {
    if (k.number == number && k.generation == generation) return k.word;
    if (free_entry == nullptr && k.generation != generation) free_entry = &k;
  }
  // Kept only once read: a lookup that ends the program keeps nothing.
  Word word{};
  const char* text = catalog::get_text(number);
  if (text != nullptr) {
    word.length = strnlen(text, sizeof(word.text) - 1);
    std::memcpy(word.text, text, word.length);
  }
  catalog::release_text();
  static KeptWord scratch;
  KeptWord& k = free_entry != nullptr ? *free_entry : scratch;
  k = KeptWord{number, generation, word};
  return k.word;
}

}  // namespace

Word catalogue_word(int number, size_t max) {
  Word w = kept_word(number);
  if (w.length > max) w.length = max;
  std::memset(w.text + w.length, 0, sizeof(w.text) - w.length);
  return w;
}

int find_whole_word(const uint8_t* text, size_t length, const char* word) {
  const size_t word_length = std::strlen(word);
  const size_t used = strnlen(reinterpret_cast<const char*>(text), length);
  if (word_length == 0 || word_length > used) return -1;
  auto matches_at = [&](size_t at) {
    for (size_t i = 0; i < word_length; ++i) {
      if (common::to_upper_char(text[at + i]) != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
  };
  for (size_t at = 0; at + word_length <= used; ++at) {
    if (!matches_at(at)) continue;
    const bool starts = at == 0 || text[at - 1] == ' ';
    const size_t end = at + word_length;
    const bool ends = end == used || text[end] == ' ';
    return starts && ends ? static_cast<int>(at) : -1;
  }
  return -1;
}

void convert_for_display(int file, uint8_t* record) {
  convert(file, record, true);
}

void convert_for_storage(int file, uint8_t* record) {
  convert(file, record, false);
}

void convert_fields_for_display(int file, uint8_t* record, std::span<const int16_t> fields) {
  if (!dict::valid_file(file) || record == nullptr) return;
  // The letters are converted field by field, so only the listed ones are
  // asked of the catalogue.
  if (file != dict::kReports) {
    for (int16_t n : fields) {
      if (n == 0) break;
      if (dict::field_type(n) != dict::kTypeText || dict::field_length(n) != 2) continue;
      letter_to_display(n, field_of(record, n));
    }
  }
  for (const FileConversion& c : kFileConversions) {
    if (c.file == file && listed(fields, c.field)) c.to_display(field_of(record, c.field));
  }
}

}  // namespace dict

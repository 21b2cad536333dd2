// Record display conversion.
//
// Records keep a few values as language-neutral keywords and letters
// ("PUBLIC", "EXTERNAL", "ALL", operating-system codes, the D/M/Y letters of
// a date pattern, 'Y'/'N' flags and the coded letters of table 40); users see
// them as words and letters of the text catalogue.  convert_for_display turns
// a record just read into its displayed form, convert_for_storage turns a
// displayed record into its stored form just before it is written; both work
// in place on one record of the given file and never write outside the
// fields they convert.  A file number outside 0 to 23 leaves the record alone.
//
// Usage:
//   dict::convert_for_storage(dict::kApplicat, record);   // before a write
//   ... write ...
//   dict::convert_for_display(dict::kApplicat, record);   // and back
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dict {

void convert_for_display(int file, uint8_t* record);
void convert_for_storage(int file, uint8_t* record);
// convert_for_display of the listed fields only (a list ended by 0 or by its
// end), the rest of the record left as it is: what building a key from a
// record in stored form needs, without asking the catalogue for the words of
// fields that no key holds.
void convert_fields_for_display(int file, uint8_t* record, std::span<const int16_t> fields);
inline void convert_for_display(int file, char* record) {
  convert_for_display(file, reinterpret_cast<uint8_t*>(record));
}
inline void convert_for_storage(int file, char* record) {
  convert_for_storage(file, reinterpret_cast<uint8_t*>(record));
}

// Position of the first occurrence of `word` (in upper case) in the first
// `length` bytes of `text` (up to its first zero byte), the text's letters
// compared in upper case, if that occurrence is a whole word: at the start or
// after a blank, and followed by the end or a blank.  Otherwise, and for an
// empty word, -1 (later occurrences do not count).  Comparing in upper case
// lets a keyword displayed as the catalogue spells it be stored back.
int find_whole_word(const uint8_t* text, size_t length, const char* word);

// A catalogue text clipped to at most `max` characters (and to the buffer).
struct Word {
  char text[32];
  size_t length;
};
Word catalogue_word(int number, size_t max);

}  // namespace dict

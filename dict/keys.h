// Key construction.
//
// build_key turns a record image into the key bytes of one key of its file,
// so that plain unsigned byte comparison of two keys gives the wanted order:
// text components folded to upper case (and mapped through the collation
// table when a sort order is in force), integers most significant byte
// first.  Components follow one another without separators; a text component
// is at most 12 bytes except in WORDS.  The record is not changed.  The same
// routine serves the store (index maintenance) and clients (search keys built
// from a record buffer holding only the key fields, in displayed form).
//
// Usage:
//   std::array<uint8_t, dict::kKeyBufferSize> key{};
//   int length = dict::build_key(dict::kWorkstation, 1, key.data(), record);
#pragma once

#include <cstdint>

namespace dict {

// Writes key `key` (1-based) of file `file` built from `record` (a full
// record image of the file) to `key_buffer` (at least 25 bytes) and returns
// its length.  A file or key number the dictionary does not know gives 0 and
// leaves the buffer alone.
int build_key(int file, int key, uint8_t* key_buffer, const uint8_t* record);
inline int build_key(int file, int key, char* key_buffer, const char* record) {
  return build_key(file, key, reinterpret_cast<uint8_t*>(key_buffer),
                   reinterpret_cast<const uint8_t*>(record));
}

}  // namespace dict

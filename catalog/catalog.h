// The text catalogue.
//
// All user-visible words of the system are numbered texts: 1 to 4000 in the
// system catalogue dorvane.ctx, 4001 to 8000 in the application catalogue
// travkit.ctx.  Every get_text or get_text_copy is paired with exactly one
// release_text; a result is valid until then and only until the next lookup.
// A broken catalogue ends the program through fatal_exit.
#pragma once

#include <cstdint>
#include <string>

namespace catalog {

// The catalogue file layout, shared by the reader and the dvctx tool (the
// format itself is described in catalog.cc).
constexpr int kEntriesPerFile = 4000;                       // text numbers 1 to 4000 in each file
constexpr int kFirstApplicationText = kEntriesPerFile + 1;  // 4001: entry 1 of the application file
constexpr int kLastApplicationText = 2 * kEntriesPerFile;   // 8000
constexpr long kOffsetTableBytes = 4L * (kEntriesPerFile + 1);  // 16004: count and 4000 offsets
// Longest stored text, its zero byte included: a text and its near copy
// (length + 1) must fit the memory manager's blocks.
constexpr unsigned kMaxTextLength = 65524;
constexpr int kEntryHeadBytes = 32;  // first read of an entry: length and 30 text bytes

// path: the system catalogue; app_path: the application catalogue or null;
// preload: text numbers ending with 0, or null.
// Returns 0 (every failure ends the program).
int load_catalogues(const char* path, const char* app_path, const int16_t* preload);
const char* get_text(int number);
char* get_text_copy(int number);
void release_text();
void close_catalogues();
// Moves on at every load_catalogues and close_catalogues: a text kept by a
// caller since the same number still reads the same (the files are not
// written while the program runs).
uint32_t catalogue_generation();

// The upper-cased first letters of texts 3630 and 3631 (the yes and no words).
char yes_letter();
char no_letter();

// For the tools: one catalogue file read on its own, with the checks of a
// lookup and without ending the program.  read_file_count gives the file's
// entry count N, or -1.  read_file_text gives 1 with entry `number`'s text
// (without its zero byte), 0 when the file has no such text (a zero offset,
// or a number outside 1 to 4000 or above N), -1 when the file cannot be read
// or is damaged.  On -1 the reason is in message_buffer.
int32_t read_file_count(const char* path);
int read_file_text(const char* path, int number, std::string* text);

}  // namespace catalog

// Whole-file operations on the plain files of the data directory.
//
// Besides records the store serves small files that live next to the record
// files ("sort.lst", "grtrans.cfg", ...): read a whole file or a range of it,
// write or append a file, delete and rename, all by a name relative to the
// data directory.  The names arrive in requests, so a name is accepted only
// when it stays inside the data directory: relative (no drive, no leading
// backslash), without "." or ".." or empty components, without the characters
// a DOS path forbids, at most 24 characters and zero-terminated within 25
// bytes, and short enough that the data directory and the name fit in 79
// characters.  Subdirectories ("sub\file") are fine.  A refused name is a
// failure like any other (-1); no operation shows a message or sets the store
// error code.
//
// Usage:
//   char buffer[10];
//   long n = store::read_whole_file("sort.lst", buffer, sizeof buffer);
//   if (n < 0) ...   // missing or refused; the buffer is zero-filled
#pragma once

#include <cstddef>
#include <cstdint>

namespace store {

constexpr size_t kMaxServerName = 24;  // characters of a name (25 bytes with the terminator)
constexpr size_t kMaxServerPath = 79;  // characters of data directory and name

// The data directory followed by the name into path (kMaxServerPath + 1
// bytes); 0, or -1 for a refused name.
int server_file_path(const char* name, char* path);

// Number of bytes read (at most max_count; the rest of the first max_count
// bytes of the destination is zero), or -1 when the file cannot be opened.
long read_whole_file(const char* name, void* destination, uint16_t max_count);
// Up to count bytes from offset; the number read, or -1 when the file cannot
// be opened or positioned.  The first count bytes of the destination are
// cleared first.
int32_t read_file_range(const char* name, void* destination, int32_t count, int32_t offset);
// Mode 1 replaces the file, any other mode appends to it; a missing
// subdirectory is created.  The count, or -1 (also when fewer bytes were
// written).
long write_whole_file(const char* name, const void* source, uint16_t count, int mode);
// 0 (also when the file does not exist), or -1.
int delete_named_file(const char* name);
// 0, or -1.
int rename_named_file(const char* old_name, const char* new_name);

// Creates the directory `path` (a DOS path in the Windows character set)
// with every missing level above it: 0 when it exists or was created, 1 on
// failure (also when the path names a file).
int create_missing_directories(const char* path);

}  // namespace store

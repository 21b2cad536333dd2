// The text catalogue.
//
// File format (both dorvane.ctx and travkit.ctx), raw bytes, little-endian:
//
//   offset 0        int32   entry count N: the highest text number in the file
//   offset 4 * i    int32   file offset of the entry of text i (i = 1 ... ),
//                           zero or negative when the file has no text i
//   at an entry     uint16  length L of the text, its zero byte included
//   entry + 2       L bytes the text in the Windows character set, ending
//                           with a zero byte; it may hold line feeds
//
// The offset table has at least 4001 entries (16004 bytes, the count and the
// offsets of texts 1 to 4000) whatever N says, so that any file can serve as
// the system catalogue; a larger N gives N + 1 entries.  Entries are reached
// only through their offsets and may lie in any order.  Valid lengths are 1
// to kMaxTextLength.
//
// Reading.  The system catalogue stays open while the catalogue is loaded; its
// whole offset table is read into a far block at the first system lookup and
// every offset in it is checked against the file's size.  The application
// catalogue is opened around each of its lookups and its offset is read
// directly from the file.  An entry is read with one 32-byte read (the length
// and the first 30 text bytes); a text of more than 30 bytes takes the rest
// with a second read.  Texts of at most 80 bytes are delivered in the one
// 81-byte short-text buffer, longer ones in a far block of their own.  An
// entry whose length or text would reach past the end of the file counts as
// a read failure, and every delivered text ends at its L - 1st byte.
#include "catalog/catalog.h"

#include <cstdio>
#include <cstring>

#include "catalog/messages.h"
#include "common/chars.h"
#include "common/memory.h"
#include "common/shared_file.h"
#include "host/dos.h"
#include "ui/msgbox.h"

namespace catalog {
namespace {

constexpr unsigned kShortTextBytes = 81;  // texts of at most 80 bytes
constexpr unsigned kAppPathBytes = 79;    // the kept application path
constexpr int kYesText = 3630;
constexpr int kNoText = 3631;
constexpr unsigned kReadOnly = common::kAccessRead;

// The DOS error reported for a catalogue whose contents do not hold together
// (an entry or its text reaching past the end of the file).
constexpr int kDamagedFile = host::DOSERR_GENERAL_FAILURE;

// Results of reading an entry.
constexpr int kEntryOk = 0;
constexpr int kReadFailure = -1;
constexpr int kNoEntry = -2;
constexpr int kBadLength = -3;

struct PreloadEntry {
  int16_t number;  // 0 ends the table
  char* text;      // in its own far block
};

// One entry in hand after its first read.
struct Entry {
  int handle;
  long offset;  // of the length word
  unsigned length;
  unsigned char head[kEntryHeadBytes];
  long got;  // bytes of head actually read
};

int system_handle = -1;
char system_name[80];  // name and extension of the system catalogue
char* app_path = nullptr;
bool app_only = false;
int32_t* offset_table = nullptr;
long system_size = 0;
PreloadEntry* preload = nullptr;
char* short_text = nullptr;
int short_uses = 0;
char* far_text = nullptr;
char* near_copy = nullptr;
char empty_text[1] = {0};
char yes = 'Y';
char no = 'N';

char* empty() {
  empty_text[0] = '\0';
  return empty_text;
}

// The name and extension of a DOS path.
const char* name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return name;
}

bool is_preloaded(const char* text) {
  if (preload == nullptr) return false;
  for (const PreloadEntry* e = preload; e->number != 0; ++e) {
    if (e->text == text) return true;
  }
  return false;
}

long file_size(int handle) {
  long here = host::dos_seek(handle, 0, 1);
  long size = host::dos_seek(handle, 0, 2);
  if (here < 0 || size < 0 || host::dos_seek(handle, here, 0) < 0) return -1;
  return size;
}

// A read that came up short.  A failing read leaves its own error; one that
// only met the end of the file is reported as a damaged catalogue.
int damaged() {
  if (host::dos_last_error() == 0) host::dos_set_last_error(kDamagedFile);
  return kReadFailure;
}

// Reads the offset table of the system catalogue into memory and checks it.
int load_offset_table(int handle) {
  offset_table = static_cast<int32_t*>(common::alloc_far_block(kOffsetTableBytes));
  long size = -1;
  int result = kEntryOk;
  if (host::dos_seek(handle, 0, 0) != 0 || (size = file_size(handle)) < 0) {
    result = kReadFailure;
  } else if (common::read_into_far(handle, offset_table, kOffsetTableBytes) != kOffsetTableBytes) {
    result = damaged();
  } else {
    // Entry 0 is the count; entries 1 to 4000 are offsets into this file.
    for (int i = 1; i <= kEntriesPerFile && result == kEntryOk; ++i) {
      if (offset_table[i] > size) result = damaged();
    }
  }
  if (result != kEntryOk) {
    common::free_far_block(offset_table);
    offset_table = nullptr;
    return result;
  }
  system_size = size;
  return kEntryOk;
}

// Finds the entry of text `number` (1 to 4000 within its file) and reads its
// head.  in_memory: the system catalogue with its offset table.
int read_entry(int handle, int number, bool in_memory, Entry* entry) {
  host::dos_set_last_error(0);
  entry->handle = handle;
  long offset;
  long size;
  if (in_memory) {
    if (offset_table == nullptr && load_offset_table(handle) != kEntryOk) return kReadFailure;
    offset = offset_table[number];
    size = system_size;
  } else {
    int32_t stored = 0;
    size = file_size(handle);
    if (size < 0) return kReadFailure;
    const long got = common::read_far_at(handle, &stored, 4, 4L * number);
    if (got < 0) return kReadFailure;
    if (got != 4) return damaged();
    offset = stored;
  }
  if (offset <= 0 || number == 0) return kNoEntry;
  if (offset > size) return damaged();
  // One positioned read of the head: a lookup costs one call of the file layer.
  entry->got = common::read_far_at(handle, entry->head, kEntryHeadBytes, offset);
  if (entry->got < 0) return kReadFailure;
  if (entry->got < 2) return damaged();
  entry->offset = offset;
  entry->length = entry->head[0] | (entry->head[1] << 8);
  if (entry->length == 0 || entry->length > kMaxTextLength) return kBadLength;
  if (offset + 2 + static_cast<long>(entry->length) > size) return damaged();
  return kEntryOk;
}

// Copies the text of an entry in hand into `out` (entry->length bytes).
int copy_entry(const Entry& entry, char* out) {
  constexpr unsigned kHeadText = kEntryHeadBytes - 2;
  unsigned length = entry.length;
  if (length <= kHeadText) {
    unsigned n = 0;
    while (n < length && entry.head[2 + n] != 0) ++n;
    std::memcpy(out, entry.head + 2, n);
    std::memset(out + n, 0, length - n);
  } else {
    std::memcpy(out, entry.head + 2, kHeadText);
    // The rest follows the head.
    if (entry.got != kEntryHeadBytes ||
        common::read_far_at(entry.handle, out + kHeadText, length - kHeadText,
                            entry.offset + kEntryHeadBytes) <= 0) {
      return damaged();
    }
  }
  out[length - 1] = '\0';
  return kEntryOk;
}

// Frees the far side of what the last lookup handed out.
void release_far_side() {
  if (short_uses > 0) {
    --short_uses;
    far_text = nullptr;
  } else if (far_text != nullptr) {
    if (!is_preloaded(far_text)) common::free_far_block(far_text);
    far_text = nullptr;
  }
}

// Ends the program with the message composed in the shared buffer.
[[noreturn]] void fail(bool close_first) {
  if (close_first) close_catalogues();
  fatal_exit(common::kFatalOwnText, message_buffer.data());
}

#define COMPOSE(...) std::snprintf(message_buffer.data(), message_buffer.size(), __VA_ARGS__)

void load_preload_list(const int16_t* list) {
  int count = 0;
  while (list[count] != 0) ++count;
  size_t bytes = sizeof(PreloadEntry) * (count + 1);
  preload = static_cast<PreloadEntry*>(common::alloc_far_block(static_cast<int32_t>(bytes)));
  std::memset(static_cast<void*>(preload), 0, bytes);
  for (int i = 0; i < count; ++i) {
    int number = list[i];
    preload[i].number = static_cast<int16_t>(number);
    Entry entry;
    int result = number >= 1 && number <= kEntriesPerFile
                     ? read_entry(system_handle, number, true, &entry)
                     : kNoEntry;
    if (result == kEntryOk) {
      preload[i].text = static_cast<char*>(common::alloc_far_block(entry.length));
      result = copy_entry(entry, preload[i].text);
      if (result != kEntryOk) {
        common::free_far_block(preload[i].text);
        preload[i].text = nullptr;
      }
    }
    if (result == kEntryOk) continue;

    // The table ends at the failing entry, so that close_catalogues frees
    // exactly the texts read so far.
    preload[i].number = 0;
    int err = host::dos_last_error();
    if (result == kNoEntry) {
      COMPOSE("Strings initialization failure\nInvalid string id %d", number);
    } else if (result == kBadLength) {
      COMPOSE("Strings initialization failure\nInvalid string length %hd\n%s\nstring # %d",
              static_cast<short>(entry.length), system_name, number);
    } else {
      COMPOSE("Strings initialization failure\n%s\n%d: %s\nstring # %d", system_name, err,
              host::dos_error_text(err), number);
    }
    fail(true);
  }
}

// Checks the application catalogue at load and keeps its path.
void keep_app_path(const char* path) {
  size_t length = std::strlen(path);
  bool ok = length < kAppPathBytes;
  if (ok) {
    char dos_path[kAppPathBytes];
    std::memcpy(dos_path, path, length + 1);
    common::ansi_to_oem(dos_path, 0);
    int handle =
        host::dos_sopen(dos_path, host::DOS_O_RDONLY | host::DOS_O_TEXT, host::DOS_SH_DENYNO);
    ok = handle >= 0;
    if (ok) host::dos_close(handle);
  }
  if (!ok) {
    COMPOSE("Strings initialization failure\nInvalid application string file %s", path);
    fail(false);
  }
  app_path = static_cast<char*>(common::alloc_far_block(kAppPathBytes));
  std::memset(app_path, 0, kAppPathBytes);
  std::memcpy(app_path, path, length);
}

// The upper-cased first letter of a yes/no text.
char first_letter(int number) {
  const char* text = get_text(number);
  if (text[0] == '\0') {
    release_text();
    close_catalogues();
    COMPOSE("%s", "String Error: Unable to get Yes/No string");
    fail(false);
  }
  char letter = static_cast<char>(common::to_upper_char(static_cast<unsigned char>(text[0])));
  release_text();
  return letter;
}

}  // namespace

uint32_t generation = 1;

int load_catalogues(const char* path, const char* app, const int16_t* preload_list) {
  if (system_handle >= 0) return 0;
  ++generation;
  if (path == nullptr) path = "";

  short_text = static_cast<char*>(common::alloc_near_block(kShortTextBytes));
  short_uses = 0;
  preload = nullptr;
  far_text = nullptr;
  app_path = nullptr;
  near_copy = nullptr;

  const char* name = name_of(path);
  std::snprintf(system_name, sizeof system_name, "%s", name);
  bool system_named = common::collate_compare_nocase(name, "dorvane.ctx") == 0;
  bool app_named =
      app != nullptr && common::collate_compare_nocase(name_of(app), "dorvane.ctx") == 0;
  app_only = !system_named && !app_named;

  system_handle = common::open_shared(path, kReadOnly, 0);
  if (system_handle < 0) {
    int err = host::dos_last_error();
    COMPOSE("Strings initialization failure\n%s\n%d: %s", name, err, host::dos_error_text(err));
    ui::set_message_detail(path);  // where the catalogue was looked for
    system_handle = -1;
    fail(true);  // frees the short-text buffer; nothing else is held yet
  }

  if (app != nullptr) keep_app_path(app);
  if (preload_list != nullptr) load_preload_list(preload_list);

  if (system_named) {
    yes = first_letter(kYesText);
    no = first_letter(kNoText);
  }
  return 0;
}

namespace {

// get_text without the care for the caller's DOS error.
const char* lookup(int number) {
  if (system_handle < 0) return empty();

  int n = number;
  bool from_app = app_only;
  if (number > kEntriesPerFile) {
    n -= kEntriesPerFile;
    from_app = true;
  }
  if (n < 1 || n > kEntriesPerFile) return empty();

  int handle = system_handle;
  if (from_app) {
    if (app_path == nullptr) {
      COMPOSE("Invalid string id %d", n);
      fail(false);
    }
    handle = common::open_shared(app_path, kReadOnly, 0);
    int32_t count = 0;
    bool ok = handle >= 0;
    if (ok) {
      host::dos_set_last_error(0);
      if (host::dos_seek(handle, 0, 0) < 0) {
        ok = false;
      } else if (common::read_into_far(handle, &count, 4) != 4) {
        damaged();
        ok = false;
      }
    }
    if (!ok) {
      int err = host::dos_last_error();
      if (handle >= 0) host::dos_close(handle);
      COMPOSE("Error: %d %s\nFile: %s\nstringid: %d", err, host::dos_error_text(err), app_path, n);
      fail(false);
    }
    if (n > count) {
      host::dos_close(handle);
      return empty();
    }
  } else if (preload != nullptr) {
    for (const PreloadEntry* e = preload; e->number != 0; ++e) {
      if (e->number == n) {
        far_text = e->text;
        return far_text;
      }
    }
  }

  Entry entry;
  int result = read_entry(handle, n, !from_app, &entry);
  char* text = nullptr;
  if (result == kEntryOk) {
    if (entry.length > kShortTextBytes - 1) {
      text = static_cast<char*>(common::alloc_far_block(entry.length));
      far_text = text;
    } else {
      text = short_text;
      ++short_uses;
    }
    result = copy_entry(entry, text);
    if (result != kEntryOk && text != short_text) {
      common::free_far_block(text);
      far_text = nullptr;
    }
  }
  int err = host::dos_last_error();
  if (from_app) host::dos_close(handle);

  if (result == kNoEntry) return empty();
  if (result == kBadLength) {
    close_catalogues();
    COMPOSE("Invalid string length %hd\nstring # %d", static_cast<short>(entry.length), n);
    fail(false);
  }
  if (result == kReadFailure) {
    close_catalogues();
    COMPOSE("%d: %s\nstring # %d", err, host::dos_error_text(err), n);
    fail(false);
  }
  return text;
}

}  // namespace

// A lookup leaves the DOS error of the caller as it was, so that a caller can
// fetch the words of a message before it reports the error number.
const char* get_text(int number) {
  int saved = host::dos_last_error();
  const char* text = lookup(number);
  host::dos_set_last_error(saved);
  return text;
}

char* get_text_copy(int number) {
  const char* text = get_text(number);
  if (text[0] == '\0') {
    near_copy = empty();
    return near_copy;
  }
  if (short_uses > 0) {
    near_copy = short_text;
    ++short_uses;
  } else {
    size_t length = std::strlen(text);
    near_copy = static_cast<char*>(common::alloc_near_block(static_cast<uint16_t>(length + 1)));
    std::memcpy(near_copy, text, length + 1);
  }
  release_far_side();
  return near_copy;
}

void release_text() {
  if (short_uses > 0) {
    --short_uses;
    near_copy = nullptr;
  } else if (near_copy != nullptr && near_copy != empty_text) {
    common::free_near_block(near_copy);
    near_copy = nullptr;
  } else {
    near_copy = nullptr;
    if (far_text != nullptr) release_far_side();
  }
}

uint32_t catalogue_generation() {
  return generation;
}

void close_catalogues() {
  ++generation;
  if (system_handle >= 0) host::dos_close(system_handle);
  system_handle = -1;
  if (far_text != nullptr && !is_preloaded(far_text)) common::free_far_block(far_text);
  far_text = nullptr;
  if (near_copy != nullptr && near_copy != empty_text && near_copy != short_text) {
    common::free_near_block(near_copy);
  }
  near_copy = nullptr;
  if (short_text != nullptr) common::free_near_block(short_text);
  short_text = nullptr;
  short_uses = 0;
  if (app_path != nullptr) common::free_far_block(app_path);
  app_path = nullptr;
  if (offset_table != nullptr) common::free_far_block(offset_table);
  offset_table = nullptr;
  if (preload != nullptr) {
    for (PreloadEntry* e = preload; e->number != 0; ++e) common::free_far_block(e->text);
    common::free_far_block(preload);
  }
  preload = nullptr;
  app_only = false;
}

namespace {

// Opens a catalogue file for the tools and reads its count; -1 with the
// reason in the message buffer.
int open_for_tool(const char* path, int32_t* count) {
  int handle = common::open_shared(path, kReadOnly, 0);
  if (handle >= 0) {
    host::dos_set_last_error(0);
    if (host::dos_seek(handle, 0, 0) == 0 && common::read_into_far(handle, count, 4) == 4) {
      return handle;
    }
    damaged();
  }
  int err = host::dos_last_error();
  if (handle >= 0) host::dos_close(handle);
  COMPOSE("Error: %d %s\nFile: %s", err, host::dos_error_text(err), path);
  return -1;
}

}  // namespace

int32_t read_file_count(const char* path) {
  int32_t count = 0;
  int handle = open_for_tool(path, &count);
  if (handle < 0) return -1;
  host::dos_close(handle);
  return count;
}

int read_file_text(const char* path, int number, std::string* text) {
  text->clear();
  int32_t count = 0;
  int handle = open_for_tool(path, &count);
  if (handle < 0) return -1;
  int result = kNoEntry;
  Entry entry;
  std::string buffer;
  if (number >= 1 && number <= kEntriesPerFile && number <= count) {
    result = read_entry(handle, number, false, &entry);
  }
  if (result == kEntryOk) {
    buffer.resize(entry.length);
    result = copy_entry(entry, buffer.data());
  }
  int err = host::dos_last_error();
  host::dos_close(handle);
  switch (result) {
    case kEntryOk:
      text->assign(buffer.c_str());
      return 1;
    case kNoEntry:
      return 0;
    case kBadLength:
      COMPOSE("Invalid string length %hd\nstring # %d", static_cast<short>(entry.length), number);
      return -1;
    default:
      COMPOSE("%d: %s\nstring # %d", err, host::dos_error_text(err), number);
      return -1;
  }
}

char yes_letter() {
  return yes;
}
char no_letter() {
  return no;
}

}  // namespace catalog

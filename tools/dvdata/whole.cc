// The dump of a whole data directory, and its load into a new one.
//
// `dvdata dump DIR` (no FILE) writes every file of the data directory as
// lines that `dvdata load` reads, in this order:
//
//   {"dump":"directory","dataset":"DEMO"}               first
//   {"plain":"stop.lst","text":"a\r\nan\r\n"}           each plain file the system reads
//   {"file":"CONTROL","recno":1,"fields":{...}}         the live records of a file, by number
//   {"file":"CONTROL","next":2,"free":[],"counters":{"sequence":0,"three-digit":0,"use":0,
//    "high-water":0}}                                   the file's layout, after its records
//   ...                                                 the same for the other files, in
//                                                       number order
//   {"dump":"end"}                                      last: the dump is whole
//
// The plain files are the word lists ichar.lst and stop.lst, the collation
// choice sort.lst and the option file grtrans.cfg, where the directory has
// them, each byte of them a character of its text (Windows-1252 as UTF-8,
// as record texts are).  A record's line is the one `dump DIR FILE` writes;
// where the displayed form of a field would not store back as the bytes read
// (an empty 'Y'/'N' field is shown as "N"), it also gives the field as
// stored, in "stored".  A layout line gives the file's next record number
// and its free stack from its head (the deleted records, most recently
// deleted first); CONTROL's adds the counters that lie behind its record.
//
// The dump reads each file as any reader does (records by number under the
// record file's header lock, shared, held across a batch as dvdata dump FILE
// holds it), and its layout under that lock
// before and after its records: a file another program added to or deleted
// from meanwhile is said to have changed (status 75, try again), and the
// dump then has no end line.  A file's records wait in a spool (memory, then
// a temporary file of no name) until its layout is seen unchanged, and only
// then go out as lines: no line of a file goes out before its records are
// known to be of one state, and the dump's memory is the same for any size
// of file.  No connection is opened, so the dump changes nothing in the
// directory, the use counters included.
//
// The load of such a dump (its first line says what it is) recreates the
// directory in one made by `dvdata init` that nothing has been put in yet,
// and refuses any other, changing nothing: each record goes back at its
// number in its stored form, the deleted records and the free stack and the
// header as they were, CONTROL's record 1 and counters in place, the plain
// files as they were; then each file's index files are made from its live
// records in record order, by the rebuild's own code.  So every record file
// is the source's byte for byte, and every index file is what `dvdata
// rebuild` makes of the source's records.  A record file is held (its
// header lock) from its first record to its layout line.  A line that does
// not fit stops the load with status 1: the directory is then not whole and
// is made again (dvdata init).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/shared_file.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dvdata.h"
#include "host/cp1252.h"
#include "host/dos.h"
#include "host/host.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/locking.h"
#include "store/rebuild.h"
#include "store/records.h"
#include "store/touch_check.h"
#include "store/wholefile.h"

namespace tools::dvdata {

namespace {

constexpr int kControlDataSetField = 171;
constexpr const char* kPlainFiles[] = {"ichar.lst", "stop.lst", "sort.lst", "grtrans.cfg"};

// The CONTROL counters behind record 1 (store/locking.h): offset, bytes.
struct Counter {
  const char* name;
  long offset;
  int size;
};
constexpr std::array<Counter, 4> kCounters = {
    {{"sequence", 500, 4}, {"three-digit", 504, 2}, {"use", 506, 4}, {"high-water", 510, 4}}};

int32_t get_i32(const uint8_t* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 |
                              static_cast<uint32_t>(b[3]) << 24);
}
void put_i32(uint8_t* b, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
}

int file_handle(int file) {
  store::open_record_file(file, 0);
  return store::slot_handle(store::record_slot(file));
}

// A record file's header and free stack, as they stood at one moment.
struct Layout {
  int32_t next = 1;
  std::vector<int32_t> free;  // from the head
  long size = 0;              // of the file
  bool sound = true;          // the stack names deleted records only, once each
  bool operator==(const Layout& o) const { return next == o.next && free == o.free; }
};

// Reads the layout under the record file's header lock (shared: the lock
// every writer of the header takes alone).
Layout read_layout(int file) {
  Layout layout;
  const int slot = (store::open_record_file(file, 0), store::record_slot(file));
  const int handle = store::slot_handle(slot);
  store::lock_range_shared(handle, 0, store::kDataHeaderSize);
  uint8_t header[store::kDataHeaderSize] = {};
  layout.sound =
      common::read_far_at(handle, header, store::kDataHeaderSize, 0) == store::kDataHeaderSize;
  layout.size = host::dos_file_length(handle);
  layout.next = get_i32(header + 4);
  std::vector<bool> seen(static_cast<size_t>(std::max<int32_t>(layout.next, 1)), false);
  uint8_t record[store::kMaxRecordLength] = {};
  const size_t length = static_cast<size_t>(dict::record_length(file));
  for (int32_t n = get_i32(header); layout.sound && n != 0;) {
    layout.sound = n > 0 && n < layout.next && !seen[static_cast<size_t>(n)] &&
                   store::read_raw_record(slot, n, record) != 0 &&
                   common::last_error() == store::kErrNotFound && get_i32(record) == -1 &&
                   std::all_of(record + 8, record + length, [](uint8_t b) { return b == 0; });
    if (!layout.sound) break;
    seen[static_cast<size_t>(n)] = true;
    layout.free.push_back(n);
    n = get_i32(record + 4);
  }
  store::unlock_range_shared(handle, 0, store::kDataHeaderSize);
  return layout;
}

// The CONTROL counters, each read under its own lock as the store reads it.
std::array<int64_t, kCounters.size()> read_counters() {
  std::array<int64_t, kCounters.size()> values{};
  const int handle = file_handle(dict::kControl);
  for (size_t i = 0; i < kCounters.size(); ++i) {
    const Counter& c = kCounters[i];
    uint8_t bytes[4] = {};
    store::lock_range(handle, c.offset, c.size);
    common::read_far_at(handle, bytes, static_cast<unsigned>(c.size), c.offset);
    store::unlock_range(handle, c.offset, c.size);
    values[i] = c.size == 4 ? get_i32(bytes) : (bytes[0] | bytes[1] << 8);
  }
  return values;
}

bool write_counters(const std::array<int64_t, kCounters.size()>& values) {
  const int handle = file_handle(dict::kControl);
  bool written = true;
  for (size_t i = 0; i < kCounters.size(); ++i) {
    const Counter& c = kCounters[i];
    uint8_t bytes[4] = {};
    put_i32(bytes, static_cast<int32_t>(values[i]));
    store::lock_range(handle, c.offset, c.size);
    written = written && host::dos_write_at(handle, bytes, static_cast<unsigned long>(c.size),
                                            c.offset) == c.size;
    store::unlock_range(handle, c.offset, c.size);
  }
  return written;
}

// The bytes of a plain file of the data directory; false when it is not
// there.
bool read_plain(const char* name, std::string* bytes) {
  bytes->clear();
  constexpr int32_t kPiece = 1 << 16;
  std::vector<char> piece(kPiece);
  for (int32_t offset = 0;; offset += kPiece) {
    const int32_t n = store::read_file_range(name, piece.data(), kPiece, offset);
    if (n < 0) return offset > 0;
    bytes->append(piece.data(), static_cast<size_t>(n));
    if (n < kPiece) return true;
  }
}

bool write_plain(const char* name, const std::string& bytes) {
  constexpr size_t kPiece = 60000;
  size_t at = 0;
  do {
    const size_t n = std::min(kPiece, bytes.size() - at);
    if (store::write_whole_file(name, bytes.data() + at, static_cast<uint16_t>(n),
                                at == 0 ? 1 : 0) != static_cast<long>(n))
      return false;
    at += n;
  } while (at < bytes.size());
  return true;
}

bool write_out(std::string& out) {
  const bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  out.clear();
  return ok;
}

// Whether a name of the data directory is one of the data set's files (a
// record file, an index file, a plain file the dump carries, a journal).
bool data_set_file(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".JNL") == 0) return true;
  for (int file = 0; file < dict::kFileCount; ++file) {
    if (name == store::record_file_label(file)) return true;
    for (int key = 1; key <= dict::key_count(file); ++key) {
      if (name == store::index_file_label(file, key)) return true;
    }
  }
  for (const char* plain : kPlainFiles) {
    std::string upper = plain;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name == upper) return true;
  }
  return false;
}

// The record of a line of a whole-directory dump in stored form: its
// "fields" in displayed form converted, then its "stored" fields (given as
// stored) put in as they are.  false with the reason.
bool stored_record_of(std::string_view line, int* file, int64_t* recno,
                      std::vector<uint8_t>* record, std::string* error) {
  if (line.find("\"stored\"") == std::string_view::npos) {
    if (!parse_line(line, file, record, error, recno)) return false;
    dict::convert_for_storage(*file, record->data());
    return true;
  }
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("stored") || !j["stored"].is_object()) {
    return parse_line(line, file, record, error, recno);  // says why
  }
  const nlohmann::json stored = j["stored"];
  j.erase("stored");
  if (!parse_line(j.dump(), file, record, error, recno)) return false;
  dict::convert_for_storage(*file, record->data());
  std::vector<uint8_t> given(record->size(), 0);
  for (const auto& [key, value] : stored.items()) {
    const int field =
        key.find_first_not_of("0123456789") == std::string::npos && !key.empty() && key.size() <= 3
            ? std::stoi(key)
            : field_by_name(*file, key);
    if (!dict::valid_field(field) || dict::field_file(field) != *file) {
      *error = "\"stored\": \"" + key + "\" is no field of " + dict::file_name(*file);
      return false;
    }
    if (!set_field_from_json(field, value, given.data(), error)) return false;
    const auto at = static_cast<size_t>(dict::field_offset(field));
    std::copy_n(given.begin() + static_cast<long>(at), dict::field_length(field),
                record->begin() + static_cast<long>(at));
  }
  return true;
}

// How the reading of a record's line sets each field of a file, as steps
// on the image: a text or a date is written whole (the field cleared first,
// as the reading clears it), a number's bytes as they are where every value
// its bytes can hold is one the reading takes; other numbers are set as the
// reading sets them.
struct FieldStep {
  enum Kind : uint8_t { text, date, bytes, number } kind;
  int16_t field;
  uint16_t offset;
  uint16_t length;  // of the field; of its number's bytes for `bytes`
};

const std::vector<FieldStep>& field_steps(int file) {
  static std::array<std::vector<FieldStep>, dict::kFileCount> steps;
  static std::array<bool, dict::kFileCount> made{};
  if (made[file]) return steps[file];
  made[file] = true;
  for (int16_t field : dict::file_fields(file)) {
    const char type = dict::field_type(field);
    const auto offset = static_cast<uint16_t>(dict::field_offset(field));
    const auto length = static_cast<uint16_t>(dict::field_length(field));
    if (type == dict::kTypeText || type == dict::kTypeName) {
      steps[file].push_back({FieldStep::text, field, offset, length});
    } else if (type == dict::kTypeDate) {
      if (length >= 4) steps[file].push_back({FieldStep::date, field, offset, length});
    } else {
      // Read as signed where written as signed, except for 1 and 3 bytes.
      const uint16_t width = std::min<uint16_t>(length, 4);
      const bool is_signed = type == dict::kTypeCurrency || type == dict::kTypeShort ||
                             (type == dict::kTypeNumber && width > 1);
      const bool any_value = !is_signed || width == 2 || width == 4;
      steps[file].push_back(
          {any_value ? FieldStep::bytes : FieldStep::number, field, offset, width});
    }
  }
  return steps[file];
}

// Whether the line of a record (its displayed form `shown`) gives back the
// stored bytes, decided from the images alone: each field is set as the
// line's reading sets it (fields in number order, each from the value the
// line shows), the record converted for storage and compared.  true only
// where every value is one the reading takes as it is written (a text that
// fits, code-page characters that come back, numbers in range, dates with
// parts in range); false leaves the answer to the line itself.
bool gives_back_directly(int file, const uint8_t* shown, const uint8_t* stored, size_t length) {
  static const std::array<bool, 256> kept = [] {
    std::array<bool, 256> k{};
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      std::string ansi;
      std::string error;
      k[static_cast<size_t>(b)] =
          ansi_from_utf8(host::utf8_from_1252(byte), &ansi, &error) && ansi == byte;
    }
    return k;
  }();
  if (file == dict::kCustom) return false;  // its value fields take their types from the record
  static std::vector<uint8_t> back;
  back.assign(length, 0);
  std::string error;
  const auto fits = [](int part, int max) { return part == dict::kDatePartMissing || part <= max; };
  for (const FieldStep& step : field_steps(file)) {
    const uint8_t* from = shown + step.offset;
    uint8_t* to = back.data() + step.offset;
    switch (step.kind) {
      case FieldStep::text: {
        const size_t n = strnlen(reinterpret_cast<const char*>(from), step.length);
        if (n + 1 > step.length) return false;
        for (size_t i = 0; i < n; ++i) {
          if (!kept[from[i]]) return false;
        }
        std::memset(to, 0, step.length);
        std::memcpy(to, from, n);
        break;
      }
      case FieldStep::date:
        if (!fits(from[0], 31) || !fits(from[1], 12)) return false;
        std::memcpy(to, from, 4);  // the year: any 2 bytes
        break;
      case FieldStep::bytes:
        std::memcpy(to, from, step.length);
        break;
      case FieldStep::number:
        if (!set_field_from_integer(step.field, dict::field_integer(shown, step.field), back.data(),
                                    &error))
          return false;
        break;
    }
  }
  dict::convert_for_storage(file, back.data());
  return std::equal(back.begin(), back.end(), stored);
}

// Appends the line of a record read in stored form.  Where the displayed
// form of a field does not store back as the bytes read (an empty 'Y'/'N'
// field is shown as "N", and "N" is stored as 'N'), the line gives the field
// as stored too, in "stored".  false when even so the line does not give
// back every byte of the record (bytes after a text's end): those load as
// zeros.
bool append_whole_line(std::string& out, int file, int32_t n, const std::vector<uint8_t>& stored,
                       bool names) {
  static std::vector<uint8_t> shown;
  static std::vector<uint8_t> back;
  const size_t length = static_cast<size_t>(dict::record_length(file));
  shown.assign(stored.begin(), stored.begin() + static_cast<long>(length));
  dict::convert_for_display(file, shown.data());
  const size_t start = out.size();
  append_record_line(out, file, n, shown.data(), names);
  if (!names && gives_back_directly(file, shown.data(), stored.data(), length)) return true;
  const auto gives_back = [&](std::string_view line, std::vector<int>* differ) {
    int parsed = -1;
    int64_t recno = 0;
    std::string error;
    if (!stored_record_of(line, &parsed, &recno, &back, &error)) return false;
    if (std::equal(back.begin(), back.begin() + static_cast<long>(length), stored.begin()))
      return true;
    const dict::FileDefinition& definition = dict::kFiles[file];
    for (int field = definition.first_field; differ && field <= definition.last_field; ++field) {
      const auto at = static_cast<long>(dict::field_offset(field));
      if (!std::equal(back.begin() + at, back.begin() + at + dict::field_length(field),
                      stored.begin() + at))
        differ->push_back(field);
    }
    return false;
  };
  std::vector<int> differ;
  if (gives_back(std::string_view(out).substr(start), &differ)) return true;
  if (differ.empty()) return false;
  // The fields as stored, into the line's end.
  nlohmann::ordered_json given;
  for (int field : differ) {
    given[names ? field_name_of(field) : std::to_string(field)] =
        field_to_json(field, stored.data());
  }
  out.pop_back();  // the line's closing brace
  out += ",\"stored\":" + given.dump() + "}";
  return gives_back(std::string_view(out).substr(start), nullptr);
}

// The records of one file as read, kept until its layout is seen unchanged:
// in memory up to kInMemory bytes, beyond that in a temporary file of no
// name (O_TMPFILE in $TMPDIR or /tmp; else a file made there and unlinked at
// once), so that the dump's memory stays the same for any size of file and
// nothing is left behind, however the program ends.  Each entry is the
// record number (4 bytes) and the record image as stored.
class Spool {
 public:
  static constexpr size_t kInMemory = size_t{1} << 18;

  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Empties the spool for records of `length` bytes.
  void start(size_t length) {
    entry_ = 4 + length;
    buffer_.clear();
    buffer_.reserve(kInMemory - kInMemory % entry_);
    spilled_ = 0;
  }
  // false, with the reason in problem(), when the spool cannot take it.
  bool add(int32_t n, const uint8_t* image) {
    if (buffer_.size() + entry_ > buffer_.capacity() && !spill()) return false;
    uint8_t number[4];
    put_i32(number, n);
    buffer_.insert(buffer_.end(), number, number + 4);
    buffer_.insert(buffer_.end(), image, image + (entry_ - 4));
    return true;
  }
  // Gives each record back in the order added; false, with the reason in
  // problem(), when the spool cannot be read back (or `each` says stop).
  template <typename Each>
  bool each(Each&& each) {
    std::vector<uint8_t> kept;
    if (spilled_ > 0) {
      // The records in memory are the last ones; those in the file come first.
      kept.swap(buffer_);
      buffer_.resize(kept.capacity());
      for (off_t at = 0; at < spilled_;) {
        const size_t piece = buffer_.size() - buffer_.size() % entry_;
        const size_t want =
            static_cast<size_t>(std::min<off_t>(spilled_ - at, static_cast<off_t>(piece)));
        if (!read_at(buffer_.data(), want, at)) return false;
        if (!each_in(buffer_.data(), want, each)) return false;
        at += static_cast<off_t>(want);
      }
      buffer_.swap(kept);
    }
    return each_in(buffer_.data(), buffer_.size(), each);
  }
  const std::string& problem() const { return problem_; }

 private:
  template <typename Each>
  bool each_in(const uint8_t* p, size_t size, Each& each) {
    for (size_t at = 0; at + entry_ <= size; at += entry_) {
      if (!each(get_i32(p + at), p + at + 4)) return false;
    }
    return true;
  }
  static std::string directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
  }
  bool fail(const std::string& what, int error) {
    problem_ = what + " " + directory() + " (TMPDIR): " + std::strerror(error);
    return false;
  }
  bool open_file() {
    const std::string dir = directory();
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    std::string name = dir + "/dvdata-dump.XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return fail("cannot make a spool file in", errno);
    ::unlink(name.c_str());
    return true;
  }
  // The records in memory to the end of the file.
  bool spill() {
    if (fd_ < 0 && !open_file()) return false;
    if (spilled_ == 0 && ::ftruncate(fd_, 0) != 0)
      return fail("cannot empty the spool file in", errno);
    for (size_t at = 0; at < buffer_.size();) {
      const ssize_t n = ::pwrite(fd_, buffer_.data() + at, buffer_.size() - at,
                                 spilled_ + static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("cannot write the spool file in", n < 0 ? errno : ENOSPC);
      at += static_cast<size_t>(n);
    }
    spilled_ += static_cast<off_t>(buffer_.size());
    buffer_.clear();
    return true;
  }
  bool read_at(uint8_t* p, size_t size, off_t at) {
    for (size_t got = 0; got < size;) {
      const ssize_t n = ::pread(fd_, p + got, size - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("cannot read the spool file back in", n < 0 ? errno : EIO);
      got += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  size_t entry_ = 4;
  std::vector<uint8_t> buffer_;
  off_t spilled_ = 0;  // bytes in the file
  std::string problem_;
};

}  // namespace

int command_dump_directory(const Options& options) {
  const std::string& dir = options.args[0];
  if (!attach_directory(dir) || !load_catalogue(options)) return 1;
  uint8_t control[store::kMaxRecordLength] = {};
  if (store::read_control_record_directly(control) != 0) {
    complain(dir + ": no CONTROL record 1 (a data directory is made by dvdata init)");
    return 1;
  }
  load_control_directly();
  // Every record file is looked at before the first line is written.
  int faults = 0;
  for (int file = 0; file < dict::kFileCount; ++file) {
    const int found = store::look_at_record_file(
        file, false, [&](const store::FileFinding& f) { complain(finding_text(f)); });
    if (found == store::kCheckBusy) {
      complain(std::string(store::record_file_label(file)) +
               ": busy: another program holds it (a rebuild, or a lock kept for as long as a "
               "client waits); try again");
      return kStatusBusy;
    }
    faults += std::max(found, 0);
  }
  store::forget_looks();
  if (faults != 0) {
    complain(dir +
             ": the data directory is damaged; nothing was dumped (dvdata check, dvdata "
             "rebuild)");
    return 1;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!data_set_file(name))
      complain(dir + ": " + name + " is no file of the data set; not dumped");
  }

  std::string out;
  bool written = true;
  nlohmann::ordered_json first = {{"dump", "directory"}};
  first["dataset"] = host::utf8_from_1252(dict::field_text(control, kControlDataSetField));
  out += first.dump() + "\n";
  for (const char* name : kPlainFiles) {
    std::string bytes;
    if (!read_plain(name, &bytes)) continue;
    nlohmann::ordered_json line = {{"plain", name}, {"text", host::utf8_from_1252(bytes)}};
    out += line.dump() + "\n";
  }

  std::vector<uint8_t> record(store::kMaxRecordLength, 0);
  long lossy = 0;
  // CONTROL first: a load builds the index files of the others under its
  // record (and the collation), as the directory had them.
  std::array<int, dict::kFileCount> order{};
  order[0] = dict::kControl;
  for (int file = 0, at = 1; file < dict::kFileCount; ++file) {
    if (file != dict::kControl) order[at++] = file;
  }
  // A file's records are kept (in the spool) until its layout is read again,
  // and only then written as lines, so that a file another program changed
  // meanwhile is read again (a few times) before the dump says so, and no
  // line of a file goes out before its records are known to be of one state.
  constexpr int kTries = 5;
  constexpr size_t kWriteAt = size_t{1} << 16;
  Spool spool;
  std::vector<uint8_t> images(store::kMaxRecordLength * store::BulkHold::kBulkRecords);
  std::vector<int32_t> numbers(store::BulkHold::kBulkRecords);
  const auto spool_failed = [&](int file) {
    complain(std::string(dict::file_name(file)) + ": " + spool.problem() +
             "; the dump is not whole");
    return 1;
  };
  for (const int file : order) {
    const size_t length = static_cast<size_t>(dict::record_length(file));
    if (!out.empty() && !(written = write_out(out))) break;
    for (int attempt = 1;; ++attempt) {
      const Layout before = read_layout(file);
      // The free records, to see that each number is live or free.
      std::vector<bool> is_free(static_cast<size_t>(std::max<int32_t>(before.next, 1)), false);
      for (int32_t n : before.free) is_free[static_cast<size_t>(n)] = true;
      int32_t missing = 0;  // a number neither dumped nor free
      int32_t expected = 1;
      const auto skip_free = [&](int32_t upto) {
        for (; expected < upto; ++expected) {
          if (!is_free[static_cast<size_t>(expected)] && missing == 0) missing = expected;
        }
      };
      bool beyond = false;  // a record at or past the next number read before, or a free one
      spool.start(length);
      proto::position_table.current_record[file] = 0;
      // A batch of records is read under one shared hold of the record
      // file's header (store::BulkHold; CONTROL, one record, without), and
      // put into the spool after it is given back.
      std::optional<store::BulkHold> hold;
      if (file != dict::kControl) hold.emplace(file, store::BulkHold::Kind::reads);
      int end = 0;
      for (bool walking = true; walking;) {
        size_t got = 0;
        if (hold) hold->take();
        do {
          walking = store::read_next_record(file, images.data() + got * length) == 0;
          if (walking) {
            numbers[got++] = proto::position_table.current_record[file];
          } else {
            end = common::last_error();
          }
        } while (walking && hold && !hold->due());
        if (hold) hold->release();
        if (host::host_pending_signal() != 0) return 1;
        for (size_t i = 0; i < got; ++i) {
          const int32_t n = numbers[i];
          if (n >= before.next || is_free[static_cast<size_t>(n)]) {
            beyond = true;
          } else {
            skip_free(n);
            expected = n + 1;
          }
          if (!spool.add(n, images.data() + i * length)) return spool_failed(file);
        }
      }
      if (end != store::kErrEndOfFile) {
        complain(std::string(dict::file_name(file)) + ": cannot be read to its end (" +
                 std::to_string(end) + "); the dump is not whole");
        return 1;
      }
      skip_free(before.next);
      const Layout after = read_layout(file);
      bool changed = beyond || !(after == before);
      if (!before.sound || !after.sound) {
        complain(std::string(store::record_file_label(file)) +
                 ": its free stack names a record that is not deleted or names one twice; the "
                 "dump is not whole (dvdata check, dvdata rebuild)");
        return 1;
      }
      if (!changed && missing != 0) {
        // Deleted and added again meanwhile, or deleted and not on the stack.
        changed = store::read_record(file, missing, record.data()) == 0;
        if (!changed) {
          complain(std::string(store::record_file_label(file)) + ": record " +
                   std::to_string(missing) +
                   ": deleted, but not on the free stack; the dump is not whole (dvdata check, "
                   "dvdata rebuild)");
          return 1;
        }
      }
      if (changed && attempt < kTries) {
        store::wait_ticks(static_cast<uint32_t>(20 * attempt));
        continue;
      }
      if (changed) {
        complain(std::string(dict::file_name(file)) +
                 ": changed while it was dumped (another program added or deleted records, at "
                 "each of " +
                 std::to_string(kTries) + " tries); the dump is not whole: dump again");
        return kStatusBusy;
      }
      // The records of one state of the file, as lines.
      const bool replayed = spool.each([&](int32_t n, const uint8_t* image) {
        std::copy_n(image, length, record.begin());
        if (!append_whole_line(out, file, n, record, options.names)) ++lossy;
        out += '\n';
        if (out.size() >= kWriteAt) written = write_out(out);
        return written;
      });
      if (!written) break;
      if (!replayed) return spool_failed(file);
      nlohmann::ordered_json line = {{"file", dict::file_name(file)}, {"next", after.next}};
      line["free"] = after.free;
      if (file == dict::kControl) {
        const auto values = read_counters();
        nlohmann::ordered_json counters;
        for (size_t i = 0; i < kCounters.size(); ++i) counters[kCounters[i].name] = values[i];
        line["counters"] = counters;
      }
      out += line.dump() + "\n";
      break;
    }
    if (!written) break;
  }
  out += "{\"dump\":\"end\"}\n";
  if (lossy != 0) {
    complain(std::to_string(lossy) + (lossy == 1 ? " record holds" : " records hold") +
             " bytes that no field carries (after a text's end); the load writes them as zeros");
  }
  written = written && write_out(out) && std::fflush(stdout) == 0;
  if (!written) {
    if (errno != EPIPE) complain(std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

bool whole_dump_line(const std::string& line) {
  if (line.find("\"dump\"") == std::string::npos) return false;
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  return j.is_object() && j.contains("dump") && j["dump"] == "directory";
}

namespace {

// Why the attached directory is not one just made by dvdata init; empty
// when it is.
std::string not_new(const std::string& dir) {
  for (int file = 0; file < dict::kFileCount; ++file) {
    const char* label = store::record_file_label(file);
    if (!host::dos_exists(data_path(label).c_str())) {
      return dir + ": " + label + " is missing (dvdata init makes the files)";
    }
    const Layout layout = read_layout(file);
    const bool control = file == dict::kControl;
    if (layout.next != (control ? 2 : 1) || !layout.free.empty() ||
        (!control && layout.size != store::kDataHeaderSize)) {
      return dir + ": " + dict::file_name(file) +
             (control ? " holds more than its record 1" : " holds records");
    }
  }
  for (const char* name : kPlainFiles) {
    if (host::dos_exists(data_path(name).c_str())) return dir + ": " + name + " is there";
  }
  return {};
}

// The load of one whole-directory dump.
class WholeLoad {
 public:
  WholeLoad(std::string dir, std::string input_name, int64_t input_size)
      : dir_(std::move(dir)),
        input_(std::move(input_name)),
        size_(input_size),
        start_(host::get_tick_count()) {}

  // One line (without its line end); false, with the reason said, when the
  // load stops here.
  bool take(const std::string& line, long number);
  // After the last line: whether the dump was whole; the summary said.
  int finish(bool read_to_end);
  void read(size_t bytes) { read_ += static_cast<int64_t>(bytes); }
  // The status of a load stopped by take().
  int status() const { return status_; }
  long records() const { return records_; }

 private:
  bool fail(const std::string& why, int status = 1) {
    clear_progress();
    complain(input_ + ":" + std::to_string(number_) + ": " + why);
    complain(dir_ +
             ": loading stopped here; the directory is not whole (remove it and make it "
             "again: dvdata init)");
    status_ = status;
    return false;
  }
  bool record_line(int file, int64_t recno, std::vector<uint8_t>& record);
  bool layout_line(const nlohmann::json& j);
  bool plain_line(const nlohmann::json& j);
  bool begin(int file);
  void show_progress_now();

  std::string dir_;
  std::string input_;
  int64_t size_;
  int64_t read_ = 0;
  uint32_t start_;
  long number_ = 0;
  int status_ = 0;
  bool begun_ = false;        // the first line was the dump's first line
  bool ended_ = false;        // its end line came
  bool files_begun_ = false;  // a record or layout line came (no plain line after it)
  int current_ = -1;          // the file whose records are being written (its header held)
  int slot_ = -1;
  int32_t last_ = 0;              // its last record number written
  std::vector<int32_t> written_;  // its record numbers written
  std::array<bool, dict::kFileCount> done_{};
  long records_ = 0;
  long deleted_ = 0;
  int plain_ = 0;
  std::vector<uint8_t> record_;
};

bool WholeLoad::begin(int file) {
  current_ = file;
  store::open_record_file(file, 0);
  slot_ = store::record_slot(file);
  store::lock_data_header(slot_, store::data_header);
  last_ = 0;
  written_.clear();
  files_begun_ = true;
  // Still as init left it: another program may have added to the directory
  // since the load looked at it.
  const store::DataHeader& h = store::data_header;
  if (h.first_free == 0 && h.next_record == (file == dict::kControl ? 2 : 1)) return true;
  store::unlock_range(store::slot_handle(slot_), 0, store::kDataHeaderSize);
  current_ = -1;
  return fail(std::string(dict::file_name(file)) +
              ": another program added records to it while the directory was loaded");
}

void WholeLoad::show_progress_now() {
  if ((records_ & 0xFF) != 0 || !progress_due(start_)) return;
  const uint32_t ms = host::get_tick_count() - start_;
  std::string text;
  if (size_ > 0) text = std::to_string(std::min(read_, size_) * 100 / size_) + "%, ";
  text += std::to_string(records_) + " records loaded, " +
          std::to_string(ms == 0 ? 0 : records_ * 1000L / static_cast<long>(ms)) + " records/s";
  if (size_ > 0) text += ", " + time_left(ms, read_, size_);
  show_progress(text);
}

bool WholeLoad::record_line(int file, int64_t recno, std::vector<uint8_t>& record) {
  if (done_[file]) {
    return fail(std::string("a record of ") + dict::file_name(file) + " after its layout line");
  }
  if (current_ >= 0 && current_ != file) {
    return fail(std::string("a record of ") + dict::file_name(file) + " among those of " +
                dict::file_name(current_) + ", before " + dict::file_name(current_) +
                "'s layout line");
  }
  if (recno <= 0 || recno >= INT32_MAX) {
    return fail("no \"recno\" (a record's line of a whole-directory dump names its number)");
  }
  if (current_ < 0 && !begin(file)) return false;
  if (recno <= last_) {
    return fail("record " + std::to_string(recno) + " of " + dict::file_name(file) +
                " after record " + std::to_string(last_) + " (records come in number order)");
  }
  store::write_raw_record(slot_, static_cast<int32_t>(recno), record.data());
  last_ = static_cast<int32_t>(recno);
  written_.push_back(last_);
  ++records_;
  show_progress_now();
  return true;
}

bool WholeLoad::layout_line(const nlohmann::json& j) {
  for (const auto& [member, value] : j.items()) {
    if (member != "file" && member != "next" && member != "free" && member != "counters")
      return fail("unknown member \"" + member + "\" in a layout line");
  }
  const int file = j["file"].is_string() ? dict::file_by_name(j["file"].get<std::string>()) : -1;
  if (file < 0) return fail("unknown file " + j["file"].dump());
  if (done_[file]) return fail(std::string("a second layout line of ") + dict::file_name(file));
  if (current_ >= 0 && current_ != file) {
    return fail(std::string("the layout line of ") + dict::file_name(file) + " before " +
                dict::file_name(current_) + "'s layout line");
  }
  const std::string name = dict::file_name(file);
  if (!j["next"].is_number_integer() || j["next"].get<int64_t>() < 1 ||
      j["next"].get<int64_t>() >= INT32_MAX || !j.contains("free") || !j["free"].is_array()) {
    return fail("the layout line of " + name +
                " needs \"next\" (a record number) and \"free\" (an array of record numbers)");
  }
  const auto next = static_cast<int32_t>(j["next"].get<int64_t>());
  if (next <= last_) {
    return fail(name + ": next record number " + std::to_string(next) + " is not above record " +
                std::to_string(last_));
  }
  std::vector<char> used(static_cast<size_t>(next), 0);
  for (int32_t n : written_) used[static_cast<size_t>(n)] = 1;
  std::vector<int32_t> free;
  for (const auto& v : j["free"]) {
    const int64_t n = v.is_number_integer() ? v.get<int64_t>() : 0;
    if (n < 1 || n >= next || used[static_cast<size_t>(n)]) {
      return fail(name + ": free record " + v.dump() +
                  " is no number below the next record number that is not live or free already");
    }
    used[static_cast<size_t>(n)] = 1;
    free.push_back(static_cast<int32_t>(n));
  }
  const auto hole = std::find(used.begin() + 1, used.end(), 0);
  if (hole != used.end()) {
    return fail(name + ": record " + std::to_string(hole - used.begin()) +
                " is neither in the dump nor on the free stack");
  }
  const bool control = file == dict::kControl;
  if (control != j.contains("counters") || (control && next != 2)) {
    return fail(control ? "CONTROL's layout line has next record number 2 and \"counters\""
                        : "\"counters\" belong to CONTROL's layout line only");
  }
  std::array<int64_t, kCounters.size()> counters{};
  if (control) {
    const auto& c = j["counters"];
    for (size_t i = 0; i < kCounters.size(); ++i) {
      const bool fits = c.is_object() && c.contains(kCounters[i].name) &&
                        c[kCounters[i].name].is_number_integer();
      const int64_t v = fits ? c[kCounters[i].name].get<int64_t>() : -1;
      const int64_t low = kCounters[i].size == 4 ? INT32_MIN : 0;
      const int64_t high = kCounters[i].size == 4 ? INT32_MAX : 0xFFFF;
      if (!fits || v < low || v > high) {
        return fail(std::string("CONTROL's counters need \"") + kCounters[i].name +
                    "\" (a whole number of " + std::to_string(kCounters[i].size) + " bytes)");
      }
      counters[i] = v;
    }
  }

  if (current_ < 0 && !begin(file)) return false;
  const int length = dict::record_length(file);
  std::vector<uint8_t> image(static_cast<size_t>(length), 0);
  for (size_t i = 0; i < free.size(); ++i) {
    std::fill(image.begin(), image.end(), 0);
    put_i32(image.data(), -1);
    put_i32(image.data() + 4, i + 1 < free.size() ? free[i + 1] : 0);
    store::write_raw_record(slot_, free[i], image.data());
    ++deleted_;
  }
  store::DataHeader header = store::data_header;
  header.first_free = free.empty() ? 0 : free.front();
  header.next_record = next;
  store::write_data_header(slot_, header);  // and the header lock given back
  current_ = -1;
  last_ = 0;
  written_.clear();
  done_[file] = true;
  if (control && !write_counters(counters)) {
    return fail(std::string("CONTROL's counters cannot be written: ") +
                host::dos_error_text(host::dos_last_error()));
  }
  // CONTROL and the collation as the loaded files say, then the index files.
  if (control) load_control_directly();
  if (dict::key_count(file) == 0 || free.size() == static_cast<size_t>(next - 1)) return true;
  std::vector<std::string> notes;
  const int rc = store::rebuild_index_files(
      file, [&](const store::FileFinding& f) { notes.push_back(finding_text(f)); });
  if (rc == 0) return true;
  clear_progress();
  for (const std::string& note : notes) complain(note);
  return fail(name + ": its index files cannot be made",
              rc == store::kRebuildBusy ? kStatusBusy : 1);
}

bool WholeLoad::plain_line(const nlohmann::json& j) {
  const auto& name = j["plain"];
  const char* known = nullptr;
  for (const char* plain : kPlainFiles) {
    if (name.is_string() && name.get<std::string>() == plain) known = plain;
  }
  if (known == nullptr) return fail("unknown plain file " + name.dump());
  if (files_begun_) return fail(std::string(known) + " after the first file's lines");
  if (j.size() != 2 || !j.contains("text") || !j["text"].is_string()) {
    return fail(std::string("the line of ") + known + " needs \"text\" (a string) only");
  }
  std::string bytes;
  std::string error;
  if (!ansi_from_utf8(j["text"].get<std::string>(), &bytes, &error)) {
    return fail(std::string(known) + ": " + error);
  }
  if (!write_plain(known, bytes)) {
    return fail(std::string(known) +
                " cannot be written: " + host::dos_error_text(host::dos_last_error()));
  }
  ++plain_;
  return true;
}

bool WholeLoad::take(const std::string& line, long number) {
  number_ = number;
  if (line.find_first_not_of(" \t") == std::string::npos) return true;
  if (ended_) return fail("a line after the dump's end line");
  int file = -1;
  int64_t recno = 0;
  std::string error;
  if (begun_ && stored_record_of(line, &file, &recno, &record_, &error)) {
    return record_line(file, recno, record_);
  }
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return fail(error.empty() ? "malformed JSON" : error);
  if (!begun_) {
    if (!(j.contains("dump") && j["dump"] == "directory")) {
      return fail("the first line of a whole-directory dump is {\"dump\":\"directory\",...}");
    }
    begun_ = true;
    return true;
  }
  if (j.contains("dump")) {
    if (j["dump"] != "end" || j.size() != 1) return fail("unexpected " + j.dump());
    const auto missing = std::find(done_.begin(), done_.end(), false);
    if (current_ >= 0 || missing != done_.end()) {
      return fail(
          std::string("the dump ends before the layout line of ") +
          dict::file_name(current_ >= 0 ? current_ : static_cast<int>(missing - done_.begin())));
    }
    ended_ = true;
    return true;
  }
  if (j.contains("plain")) return plain_line(j);
  if (j.contains("file") && j.contains("next")) return layout_line(j);
  return fail(error);
}

int WholeLoad::finish(bool read_to_end) {
  clear_progress();
  if (read_to_end && !ended_) {
    number_ += 1;
    fail("the input ends before the dump's end line {\"dump\":\"end\"}: the dump was cut short");
    return 1;
  }
  const uint32_t ms = host::get_tick_count() - start_;
  const long rate = ms == 0 ? records_ * 1000L : static_cast<long>(records_ * 1000LL / ms);
  complain(dir_ + ": the whole directory loaded: " + std::to_string(records_) +
           (records_ == 1 ? " record" : " records") + " at their numbers, " +
           std::to_string(deleted_) + " deleted, " + std::to_string(plain_) +
           (plain_ == 1 ? " plain file" : " plain files") + " (" + std::to_string(rate) +
           " records/s)");
  return 0;
}

}  // namespace

int load_directory(const Options& options, InputLines& in, const std::string& input_name,
                   int64_t input_size) {
  const std::string& dir = options.args[0];
  std::string problem = not_new(dir);
  if (!problem.empty()) {
    complain(problem +
             ": a whole-directory dump loads only into a new directory made by dvdata "
             "init; nothing was changed (the lines of one file's dump, dvdata dump DIR "
             "FILE, load into any)");
    return 1;
  }
  load_control_directly();
  WholeLoad load(dir, input_name, input_size);
  std::string line;
  long number = 0;
  InputLines::Got got;
  try {
    while ((got = in.next(&line)) != InputLines::Got::end) {
      ++number;
      if (host::host_pending_signal() != 0) {
        clear_progress();
        const long n = load.records();
        complain(input_name + ":" + std::to_string(number) + ": interrupted; " + std::to_string(n) +
                 (n == 1 ? " record" : " records") +
                 " written before this line; the directory is not whole (remove it and make "
                 "it again: dvdata init)");
        return 1;
      }
      if (got == InputLines::Got::failed) {
        complain(input_name + ":" + std::to_string(number) +
                 ": cannot be read: " + std::strerror(in.error()) + "; the directory is not whole");
        return 1;
      }
      load.read(line.size() + 1);
      if (got == InputLines::Got::too_long) {
        complain(input_name + ":" + std::to_string(number) + ": longer than " +
                 std::to_string(InputLines::kMaxLine) + " bytes; the directory is not whole");
        return 1;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!load.take(line, number)) return load.status();
    }
  } catch (...) {
    // A fatal error of the store, a lock kept through every Retry, no memory.
    clear_progress();
    complain(input_name + ":" + std::to_string(number) +
             ": loading stopped here; the directory is not whole (remove it and make it again: "
             "dvdata init)");
    throw;
  }
  return load.finish(true);
}

}  // namespace tools::dvdata

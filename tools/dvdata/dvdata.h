// dvdata internals: the command line, the data directory and the record
// values shared by the commands.
//
// main.cc parses the command line into Options and runs one command.  The
// commands that work on the store's files directly (init, check, rebuild)
// live in direct.cc, those that go through a connection (load, dump,
// delete) in connected.cc; values.cc converts field values between JSON,
// command-line text and record images in displayed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "store/rebuild.h"

namespace tools::dvdata {

struct Options {
  std::string command;
  std::vector<std::string> args;  // positional arguments after the command
  std::string catalog_dir;        // --catalog-dir=HOSTDIR, or empty
  std::string dataset;            // --dataset NAME
  bool dataset_given = false;
  std::string key;  // --key=K as given
  bool key_given = false;
  bool names = false;     // --names: fields named by their names
  bool json = false;      // --json
  bool progress = false;  // --progress
  bool replace = false;   // --replace: load rewrites the records whose key 1 is stored
};

// The status of a command that met a file another process kept locked for
// as long as a client waits before it asks, or held alone (a rebuild): the
// file was not judged or not used; running the command again later gives
// the answer.
constexpr int kStatusBusy = 75;

// Prints "dvdata: " and the message on standard error.
void complain(const std::string& message);

// ---- The data directory ----

// Maps a free drive letter to the host directory and makes it the store's
// data directory (context field 8).  false, with a message given, when the
// directory does not exist.
bool attach_directory(const std::string& host_dir);
// The DOS path of a name in the data directory ("X:\WORKSTAT.DAT").
std::string data_path(const std::string& name);
// Loads the system catalogue (next to the executable or --catalog-dir).
bool load_catalogue(const Options& options);
// Loads CONTROL record 1 (displayed form) and the collation of the data
// directory, for the commands that build keys without a connection.
void load_control_directly();

// The file a FILE argument names (a dictionary name or a number), or -1
// with a message given.
int parse_file_argument(const std::string& text);
// The same without the message: why the text names no file (*file -1), or
// empty.
std::string file_problem(const std::string& text, int* file);
// Why --key names no key of the file (*key -1), or empty (*key 0 without
// --key).
std::string key_problem(const Options& options, int file, int* key);
// The key --key gives for the file, or -1 with a message given; 0 when
// --key was not given.
int parse_key_option(const Options& options, int file);
// Why --dataset's text cannot name a data set; empty when it can.
std::string data_set_problem(const std::string& utf8);

// ---- Field values (records in displayed form) ----

// Sets a field from a JSON value; false with the reason in *error.
bool set_field_from_json(int field, const nlohmann::json& value, uint8_t* record,
                         std::string* error);
// Sets a field from a JSON string or a JSON whole number (the same checks
// and reasons as set_field_from_json).
bool set_field_from_string(int field, std::string_view value, uint8_t* record, std::string* error);
bool set_field_from_integer(int field, int64_t value, uint8_t* record, std::string* error);
// Sets a field from command-line text (UTF-8); false with the reason.
bool set_field_from_text(int field, const std::string& text, uint8_t* record, std::string* error);
// The field's display-form value as JSON.
nlohmann::ordered_json field_to_json(int field, const uint8_t* record);
// A record of the file as {"file":NAME,"recno":N,"fields":{...}}, compact;
// fields named by their numbers, or by their names when `names`.
std::string record_line(int file, int32_t recno, const uint8_t* record, bool names = false);
// The same line appended to `out`, written as it goes.
void append_record_line(std::string& out, int file, int32_t recno, const uint8_t* record,
                        bool names = false);
// The same line as a JSON object (its dump() is the line).
nlohmann::ordered_json record_json(int file, int32_t recno, const uint8_t* record, bool names);

// ---- Input lines (input.cc, lines.cc) ----

// The lines of load's input, read with read(2) so that a failing read is
// told from the end of the input, and bounded so that no line can take all
// memory: a line longer than kMaxLine is skipped to its end and reported.
class InputLines {
 public:
  static constexpr size_t kMaxLine = 1 << 20;  // a record's line is a few KiB
  enum class Got { line, too_long, end, failed };

  explicit InputLines(int fd) : fd_(fd) {}
  Got next(std::string* line);
  // The next line as next() gives it, left to be read again by next().
  Got peek(std::string* line);
  // Whether next() has its answer without reading: a whole line is there,
  // or the input has ended.
  bool has_line() const {
    return at_end_ || error_ != 0 || buffer_.find('\n', start_) != std::string::npos;
  }
  int error() const { return error_; }

 private:
  // Reads more input into the buffer; false at the end or on a failure.
  bool fill();

  int fd_;
  std::string buffer_;
  size_t start_ = 0;  // of the line not yet handed out
  bool at_end_ = false;
  int error_ = 0;
};

// The record of one line of load's input, in displayed form, and its file;
// false with the reason in *error.  With `recno` (a line of a whole-directory
// dump) CONTROL's record is taken too and *recno is the line's "recno" (0
// when it has none that is a whole number).
bool parse_line(std::string_view line, int* file, std::vector<uint8_t>* record, std::string* error,
                int64_t* recno = nullptr);
// The same through a JSON document of the whole line: what parse_line does
// with every line its quick reading does not take.
bool parse_line_document(std::string_view line, int* file, std::vector<uint8_t>* record,
                         std::string* error, int64_t* recno = nullptr);
// A field's name: its label text (UTF-8), with " (NUMBER)" where two fields
// of the file share a label; "field N" when it has none.
const std::string& field_name_of(int field);
// The field of the file with that name (ASCII case ignored), or 0.
int field_by_name(int file, std::string_view name);
// Gives the CUSTOM value fields the types of the record's custom field
// (field 113); other files are left alone.
void retype_for(int file, const uint8_t* record);
// Windows-1252 text from UTF-8, refusing characters the code page lacks.
bool ansi_from_utf8(std::string_view utf8, std::string* ansi, std::string* error);

// A record or index file finding as one line: "WORKSTAT.DAT: record 3: ...".
std::string finding_text(const store::FileFinding& finding);
// An index checker finding as one line: "WORKSTAT.X01: node 2: count: ...".
std::string index_finding_text(const store::IndexFinding& finding);

// ---- Progress (progress.cc) ----

// --progress: progress from the start, also when standard error is no
// terminal.
void force_progress();
// Whether a progress line is due: standard error is a terminal, the work
// began half a second ago or more, and the last line is 0.2 s old.
bool progress_due(uint32_t started_at);
// Shows "dvdata: TEXT" in place of the last progress line.
void show_progress(const std::string& text);
// Clears the progress line (before another message, and at the end).
void clear_progress();
// "1:23 left" from the time taken so far for `done` of `total`.
std::string time_left(uint32_t elapsed_ms, int64_t done, int64_t total);
// The store's progress hook for check and rebuild.
void store_progress(const char* file, int64_t done, int64_t total);

// ---- Commands ----

int command_init(const Options& options);
int command_check(const Options& options);
int command_rebuild(const Options& options);
int command_load(const Options& options);
int command_dump(const Options& options);
// dump DIR without FILE: the whole directory (whole.cc).
int command_dump_directory(const Options& options);
// Whether a line of load's input is the first line of a whole-directory
// dump.
bool whole_dump_line(const std::string& line);
// The load of a whole-directory dump into the attached directory (its
// catalogue loaded), from its first line on.
int load_directory(const Options& options, InputLines& in, const std::string& input_name,
                   int64_t input_size);
int command_delete(const Options& options);
int command_fields(const Options& options);
int command_probe(const Options& options);

}  // namespace tools::dvdata

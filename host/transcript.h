// The transcript: what batch and script runs show and answer, one JSON
// object a line (UTF-8), so that a person or a test can follow a run.
//
// The layer opens the transcript once at start (host option --transcript;
// the file is truncated) and every event is written as one line and flushed
// at once.  Without an open transcript, events go to standard output.  All
// text handed to these functions is Windows-1252; it is written as UTF-8.
//
// Events:
//   {"event":"window","title":"...","visible":true}
//   {"event":"dialog","name":"...","caption":"...","rect":[x,y,w,h],"focus":501,"items":{...}}
//   {"event":"item","name":"...","id":512,"text":"..."}
//   {"event":"msgbox","caption":"...","text":"...","buttons":"ok","icon":"stop","answer":"ok"}
//   {"event":"end","name":"...","result":1}
//   {"event":"destroy","name":"..."}
// A transcript file (not standard output, which keeps to the events above
// exactly) gives an error box's msgbox event one more key after "answer",
// "detail": what the box was about (the path, file or record concerned).
//
// Usage:
//   host::transcript_open("/tmp/run.jsonl");
//   host::transcript_end("TRAVKIT1DLG", 1);
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace host {

// A small writer for one JSON line.  Strings are Windows-1252 and come out as
// UTF-8 with every character JSON requires escaped (and the C0 and C1
// controls as \u escapes).  Commas are placed by the writer.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);  // inside an object, before its value
  JsonWriter& string(std::string_view ansi);
  JsonWriter& string_or_null(const char* ansi);  // null pointer gives null
  JsonWriter& number(long long value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  const std::string& text() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

// Appends the JSON string literal (quotes included) of a 1252 text.
void append_json_string(std::string& out, std::string_view ansi);

// The status a run ends with once its transcript is done: `status`, or 1
// in place of 0 when a line could not be written (a full disk, a closed
// standard output), said on standard error as "PROGRAM: transcript PATH:
// REASON".
int transcript_status(const char* program, int status);

// Where the transcript goes: a host path (created or truncated) or, for null,
// standard output.  0, or -1 when the file cannot be opened (errno set).
int transcript_open(const char* host_path);
void transcript_close();  // back to standard output
bool transcript_to_file();

// Writes one complete line (without its line end) and flushes it.
void transcript_write_line(std::string_view json);

// One dialog control for the dialog event: a text (statics, edits,
// buttons) or a list (combo and list boxes) with its selection.
struct TranscriptItem {
  int id = 0;
  const char* text = nullptr;  // text controls; null writes ""
  bool is_list = false;
  const char* selected = nullptr;  // lists: null writes null (no selection)
  std::span<const char* const> list;
};

constexpr int TRANSCRIPT_NO_FOCUS = INT_MIN;  // writes "focus":null

void transcript_window(const char* title, bool visible);
void transcript_dialog(const char* name, const char* caption, int x, int y, int width, int height,
                       int focus, std::span<const TranscriptItem> items);
void transcript_item(const char* name, int id, const char* text);
// `detail` (null or empty for none) is written to a transcript file only.
void transcript_msgbox(const char* caption, const char* text, const char* buttons, const char* icon,
                       const char* answer, const char* detail = nullptr);
void transcript_end(const char* name, long long result);
void transcript_destroy(const char* name);

}  // namespace host

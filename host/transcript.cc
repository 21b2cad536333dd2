// The transcript writer.  Each event is built in memory as one line and
// written with a single stdio call followed by a flush, so that a reader
// (or a crash) never sees half a line.
#include "host/transcript.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cp1252.h"

namespace host {
namespace {

FILE* g_file = nullptr;  // null: standard output
std::string g_path;      // of g_file
// Later failures do not overwrite it, and only a successful transcript_open with a path sets it
// back to 0.
int g_failure = 0;       // the host error of the first line that was not written

FILE* target() {
  return g_file ? g_file : stdout;
}

const char* or_empty(const char* s) {
  return s ? s : "";
}

}  // namespace

// Takes Windows-1252 bytes and appends a quoted JSON string in UTF-8. Each continue in the switch
// moves on to the next byte; only bytes without a short escape reach the code below it.
void append_json_string(std::string& out, std::string_view ansi) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : ansi) {
    const unsigned char b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    const char32_t c = cp1252_to_unicode(b);
    // The test is on the code point, not the byte: byte 0x80 is the euro sign, U+20AC, and goes
    // out as UTF-8, although 0x80 itself lies in the escaped range.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      append_utf8_from_1252(out, std::string_view(&ch, 1));
    }
  }
  out.push_back('"');
}

// Called before every key and value. The comma is due when something already stands before it at
// the same level; an opening bracket and a key clear the flag, so neither the first element nor
// the value after a colon gets one.
void JsonWriter::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  // Needed for an empty object, where begin_object left the flag cleared: the closed object is
  // itself an element, and what follows it needs a comma.
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view ansi) {
  separate();
  append_json_string(out_, ansi);
  return *this;
}

JsonWriter& JsonWriter::string_or_null(const char* ansi) {
  return ansi ? string(ansi) : null();
}

JsonWriter& JsonWriter::number(long long value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

// The earlier transcript is closed first, so after a failed open (-1), as after a null path, lines
// go to standard output. An existing file is emptied.
int transcript_open(const char* host_path) {
  transcript_close();
  if (!host_path) return 0;
  FILE* f = std::fopen(host_path, "w");
  if (!f) return -1;
  g_file = f;
  g_path = host_path;
  g_failure = 0;
  return 0;
}

bool transcript_to_file() {
  return g_file != nullptr;
}

void transcript_close() {
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
}

void transcript_write_line(std::string_view json) {
  std::string line(json);
  line.push_back('\n');
  FILE* f = target();
  // Cleared so that an old error is not taken for this one; if stdio fails without setting errno,
  // EIO is recorded instead.
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  // fflush stands first so that it runs for every line, even after a short fwrite or when a
  // failure is already recorded.
  if ((std::fflush(f) != 0 || !written || std::ferror(f)) && g_failure == 0) {
    g_failure = errno != 0 ? errno : EIO;
  }
}

// Gives the exit status for the run: unchanged while every line was written, otherwise never 0.
int transcript_status(const char* program, int status) {
  if (g_failure == 0) return status;
  // A reader that went away is no failure to report: its SIGPIPE ends the run.
  if (g_failure != EPIPE) {
    std::fprintf(stderr, "%s: transcript %s: %s; the run's events are incomplete\n", program,
                 g_file ? g_path.c_str() : "(standard output)", std::strerror(g_failure));
    std::fflush(stderr);
  }
  // The program's own failure code wins: 3 stays 3, and only 0 turns into 1. This holds for a
  // broken pipe too, which just goes without the message.
  return status == 0 ? 1 : status;
}

void transcript_window(const char* title, bool visible) {
  JsonWriter w;
  w.begin_object().key("event").string("window").key("title").string(or_empty(title));
  w.key("visible").boolean(visible).end_object();
  transcript_write_line(w.text());
}

// The whole dialog becomes one line, written only when the outermost object is closed.
void transcript_dialog(const char* name, const char* caption, int x, int y, int width, int height,
                       int focus, std::span<const TranscriptItem> items) {
  JsonWriter w;
  w.begin_object().key("event").string("dialog").key("name").string(or_empty(name));
  w.key("caption").string(or_empty(caption));
  w.key("rect").begin_array().number(x).number(y).number(width).number(height).end_array();
  w.key("focus");
  if (focus == TRANSCRIPT_NO_FOCUS) {
    w.null();
  } else {
    w.number(focus);
  }
  // An object keyed by the item's id in decimal, in the order of the span; ids should be unique
  // within a dialog, as a repeated one would give a repeated JSON key.
  w.key("items").begin_object();
  for (const TranscriptItem& item : items) {
    w.key(std::to_string(item.id));
    // A plain item is just its text; a list item is an object with its selection and entries, so a
    // reader has to tell the two apart by the JSON type.
    if (!item.is_list) {
      w.string(or_empty(item.text));
      continue;
    }
    // No selection stays null here, distinct from a selected empty entry, while null texts
    // elsewhere become "".
    w.begin_object().key("selected").string_or_null(item.selected);
    w.key("list").begin_array();
    for (const char* entry : item.list) w.string(or_empty(entry));
    w.end_array().end_object();
  }
  w.end_object().end_object();
  transcript_write_line(w.text());
}

void transcript_item(const char* name, int id, const char* text) {
  JsonWriter w;
  w.begin_object().key("event").string("item").key("name").string(or_empty(name));
  w.key("id").number(id).key("text").string(or_empty(text)).end_object();
  transcript_write_line(w.text());
}

void transcript_msgbox(const char* caption, const char* text, const char* buttons, const char* icon,
                       const char* answer, const char* detail) {
  JsonWriter w;
  w.begin_object().key("event").string("msgbox").key("caption").string(or_empty(caption));
  w.key("text").string(or_empty(text)).key("buttons").string(or_empty(buttons));
  w.key("icon").string(or_empty(icon)).key("answer").string(or_empty(answer));
  // The detail goes only into a transcript file; on standard output the key is left out, as it is
  // for an empty detail.
  if (g_file && detail && detail[0] != '\0') w.key("detail").string(detail);
  w.end_object();
  transcript_write_line(w.text());
}

void transcript_end(const char* name, long long result) {
  JsonWriter w;
  w.begin_object().key("event").string("end").key("name").string(or_empty(name));
  w.key("result").number(result).end_object();
  transcript_write_line(w.text());
}

void transcript_destroy(const char* name) {
  JsonWriter w;
  w.begin_object().key("event").string("destroy").key("name").string(or_empty(name));
  w.end_object();
  transcript_write_line(w.text());
}

}  // namespace host

// The lines of load's input: one record a line, a JSON object
//
//   {"file":"WORKSTATION","recno":3,"fields":{"128":"ALPHA","129":3}}
//
// read in one pass over the line.  The quick reading takes the lines dump
// writes and those written by hand in the same shape (members "file",
// "recno" and "fields" once each; texts, whole numbers; every escape but a
// surrogate pair) and builds the record as it reads.  Any line it does not
// take whole, refused ones among them, is read again through a JSON document
// of the line, which gives the reason: what is accepted, and what it becomes,
// stays the same either way.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "dict/dictionary.h"
#include "dvdata.h"

namespace tools::dvdata {

namespace {

constexpr int kCustomFieldNumber = 113;

// The field a member of "fields" names: by its number or by its name.
int field_of(int file, std::string_view key) {
  const bool digits =
      !key.empty() && key.size() <= 3 && key.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) return field_by_name(file, key);
  int number = 0;
  std::from_chars(key.data(), key.data() + key.size(), number);
  return number;
}

// A reader of one line that gives up (false) at anything outside the shape
// it takes; the line then goes the way of the JSON document.
class QuickReader {
 public:
  bool read(std::string_view line, int* file, std::vector<uint8_t>* record, int64_t* recno) {
    p_ = line.data();
    end_ = line.data() + line.size();
    if (!next_is('{')) return false;
    bool have_file = false;
    bool have_recno = false;
    bool have_fields = false;
    std::string_view fields_text;  // the "fields" object, read once the file is known
    for (bool first = true;; first = false) {
      if (!first && next_is('}')) break;
      if (!first && !next_is(',')) return false;
      if (!string(&key_) || !next_is(':')) return false;
      if (key_ == "file") {
        if (have_file) return false;
        have_file = true;
        skip_space();
        if (p_ < end_ && *p_ == '"') {
          if (!string(&text_)) return false;
          *file = dict::file_by_name(text_);
        } else {
          int64_t number = 0;
          if (!integer(&number) || number < 0 || number >= dict::kFileCount) return false;
          *file = static_cast<int>(number);
        }
      } else if (key_ == "recno") {
        int64_t number = 0;
        if (have_recno || !integer(&number)) return false;
        have_recno = true;
        if (recno != nullptr) *recno = number;
      } else if (key_ == "fields") {
        if (have_fields) return false;
        have_fields = true;
        skip_space();
        const char* start = p_;
        if (!skip_fields()) return false;
        fields_text = std::string_view(start, static_cast<size_t>(p_ - start));
      } else {
        return false;
      }
    }
    skip_space();
    if (p_ != end_ || !have_file || *file < 0 || (*file == dict::kControl && recno == nullptr))
      return false;
    record->assign(static_cast<size_t>(dict::record_length(*file)), 0);
    if (!have_fields) return true;
    p_ = fields_text.data();
    end_ = fields_text.data() + fields_text.size();
    return fields(*file, record->data());
  }

 private:
  struct Value {
    int field;
    bool is_text;
    int64_t number;
    size_t text_at;  // of its text in texts_
    size_t text_size;
  };

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool next_is(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A whole number: -?(0|[1-9][0-9]*), at most 18 digits (no fraction, no
  // exponent: those are no whole numbers to a field, and the document says
  // why).
  bool integer(int64_t* value) {
    skip_space();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const size_t count = static_cast<size_t>(p_ - digits);
    if (count == 0 || count > 18 || (*digits == '0' && count > 1)) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    return std::from_chars(start, p_, *value).ec == std::errc();
  }

  // The length of the well-formed UTF-8 sequence at p_ (its first byte
  // 0x80 or above), or 0.
  size_t utf8_length() const {
    const auto b = [&](size_t i) { return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u; };
    const unsigned c = b(0);
    const auto tail = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      const unsigned low = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned high = c == 0xED ? 0x9F : 0xBF;
      return b(1) >= low && b(1) <= high && tail(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      const unsigned low = c == 0xF0 ? 0x90 : 0x80;
      const unsigned high = c == 0xF4 ? 0x8F : 0xBF;
      return b(1) >= low && b(1) <= high && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
  }

  // A JSON string, its escapes undone, appended to *out.
  bool string_into(std::string* out) {
    skip_space();
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
             static_cast<unsigned char>(*p_) < 0x80)
        ++p_;
      out->append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t length = utf8_length();
        if (length == 0) return false;
        out->append(p_, length);
        p_ += length;
        continue;
      }
      if (++p_ == end_) return false;  // the backslash
      switch (*p_++) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          unsigned code = 0;
          const auto [at, ec] = std::from_chars(p_, p_ + 4, code, 16);
          if (ec != std::errc() || at != p_ + 4 || *p_ == '-' || *p_ == '+') return false;
          p_ += 4;
          if (code >= 0xD800 && code <= 0xDFFF) return false;  // a surrogate: the document's
          if (code < 0x80) {
            *out += static_cast<char>(code);
          } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
  }
  bool string(std::string* out) {
    out->clear();
    return string_into(out);
  }

  // Passes over the "fields" object, checking its form.
  bool skip_fields() {
    if (!next_is('{')) return false;
    if (next_is('}')) return true;
    for (;;) {
      if (!string(&key_) || !next_is(':')) return false;
      skip_space();
      if (p_ < end_ && *p_ == '"') {
        if (!string(&text_)) return false;
      } else {
        int64_t ignored = 0;
        if (!integer(&ignored)) return false;
      }
      if (next_is('}')) return true;
      if (!next_is(',')) return false;
    }
  }

  // Reads the "fields" object into the record of `file`.
  bool fields(int file, uint8_t* record) {
    values_.clear();
    texts_.clear();
    next_is('{');
    if (!next_is('}')) {
      for (;;) {
        string(&key_);
        next_is(':');
        const int field = field_of(file, key_);
        if (!dict::valid_field(field) || dict::field_file(field) != file) return false;
        Value v{field, false, 0, 0, 0};
        skip_space();
        if (*p_ == '"') {
          v.is_text = true;
          v.text_at = texts_.size();
          string_into(&texts_);
          v.text_size = texts_.size() - v.text_at;
        } else {
          integer(&v.number);
        }
        values_.push_back(v);
        if (next_is('}')) break;
        next_is(',');
      }
    }
    // A field given twice: the document says which one holds.
    std::sort(values_.begin(), values_.end(),
              [](const Value& a, const Value& b) { return a.field < b.field; });
    for (size_t i = 1; i < values_.size(); ++i) {
      if (values_[i].field == values_[i - 1].field) return false;
    }
    std::string error;
    const auto set = [&](const Value& v) {
      return v.is_text ? set_field_from_string(
                             v.field, std::string_view(texts_).substr(v.text_at, v.text_size),
                             record, &error)
                       : set_field_from_integer(v.field, v.number, record, &error);
    };
    if (file == dict::kCustom) {
      // The CUSTOM value fields take the type of the record's custom field.
      for (const Value& v : values_) {
        if (v.field == kCustomFieldNumber && !set(v)) return false;
      }
      retype_for(file, record);
    }
    return std::all_of(values_.begin(), values_.end(), set);
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::string key_;
  std::string text_;
  std::string texts_;
  std::vector<Value> values_;
};

}  // namespace

bool parse_line(std::string_view line, int* file, std::vector<uint8_t>* record, std::string* error,
                int64_t* recno) {
  static QuickReader reader;  // its buffers serve every line
  if (recno != nullptr) *recno = 0;
  if (reader.read(line, file, record, recno)) return true;
  return parse_line_document(line, file, record, error, recno);
}

bool parse_line_document(std::string_view line, int* file, std::vector<uint8_t>* record,
                         std::string* error, int64_t* recno) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    const size_t cut = what.find("] ");
    *error = "malformed JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2));
    return false;
  }
  if (!j.is_object()) {
    *error = "expected an object {\"file\":NAME,\"fields\":{...}}";
    return false;
  }
  for (const auto& [member, value] : j.items()) {
    if (member != "file" && member != "fields" && member != "recno") {
      *error = "unknown member \"" + member + "\"";
      return false;
    }
  }
  const auto name = j.find("file");
  *file = -1;
  if (name != j.end() && name->is_string()) {
    *file = dict::file_by_name(name->get_ref<const std::string&>());
  } else if (name != j.end() && name->is_number_integer() && name->get<int64_t>() >= 0 &&
             name->get<int64_t>() < dict::kFileCount) {
    *file = name->get<int>();
  }
  if (*file < 0) {
    *error = name == j.end() ? "no \"file\" given" : "unknown file " + name->dump();
    return false;
  }
  if (recno != nullptr) {
    const auto number = j.find("recno");
    *recno = number != j.end() && number->is_number_integer() ? number->get<int64_t>() : 0;
  }
  if (*file == dict::kControl && recno == nullptr) {
    *error = "CONTROL holds only the system's control record 1, which exists already";
    return false;
  }
  const auto fields = j.find("fields");
  if (fields != j.end() && !fields->is_object()) {
    *error = "\"fields\" must be an object of field numbers";
    return false;
  }
  record->assign(static_cast<size_t>(dict::record_length(*file)), 0);
  if (fields == j.end()) return true;
  const std::string file_label = dict::file_name(*file);
  // A member names a field by its number or by its name.
  const auto field_of = [&](const std::string& key) {
    const bool digits =
        !key.empty() && key.size() <= 3 && key.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::stoi(key) : field_by_name(*file, key);
  };
  // The CUSTOM value fields take the type of the record's custom field.
  if (*file == dict::kCustom) {
    for (const auto& [key, value] : fields->items()) {
      if (field_of(key) == kCustomFieldNumber &&
          !set_field_from_json(kCustomFieldNumber, value, record->data(), error))
        return false;
    }
    retype_for(*file, record->data());
  }
  for (const auto& [key, value] : fields->items()) {
    const int field = field_of(key);
    if (!dict::valid_field(field)) {
      *error = "\"" + key + "\" is not a field number (1 to " + std::to_string(dict::kFieldCount) +
               ") nor a field name of " + file_label + " (dvdata fields " + file_label + ")";
      return false;
    }
    if (dict::field_file(field) != *file) {
      *error = "field " + key + " is not a field of " + file_label + " (it belongs to " +
               dict::file_name(dict::field_file(field)) + ")";
      return false;
    }
    if (!set_field_from_json(field, value, record->data(), error)) return false;
  }
  return true;
}

}  // namespace tools::dvdata

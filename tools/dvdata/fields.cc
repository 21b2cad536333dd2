// The fields command and the field names.
//
// A field's name is its label text in the catalogue (the label text number
// of the dictionary), as UTF-8.  Where two fields of one file share a label,
// each of them is named "LABEL (NUMBER)" so that every name picks one field.
// Names are matched without regard to ASCII case.
//
//   dvdata fields                  the files: number, name, record length, keys
//   dvdata fields WORKSTATION      its fields and keys, as a table
//   dvdata fields 10 --json        the same as one JSON object:
//     {"file":"WORKSTATION","number":10,"record_length":264,
//      "fields":[{"number":128,"name":"Workstation ID","offset":0,"length":9,"type":"A"},...],
//      "keys":[{"number":1,"unique":true,"length":9,
//               "fields":[{"number":128,"name":"Workstation ID","length":9}]}]}
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "dict/dictionary.h"
#include "dvdata.h"
#include "host/cp1252.h"

namespace tools::dvdata {

namespace {

std::string label_text(int field) {
  std::string text = catalog::get_text(dict::field_label_text(field));
  catalog::release_text();
  return host::utf8_from_1252(text);
}

// ASCII letters in lower case: names match without regard to their case.
std::string folded(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return s;
}

const char* type_word(char type) {
  switch (type) {
    case dict::kTypeText:
      return "text";
    case dict::kTypeName:
      return "text (name)";
    case dict::kTypeUnsigned:
      return "unsigned integer";
    case dict::kTypeNumber:
      return "integer";
    case dict::kTypeDate:
      return "date Y-M-D";
    case dict::kTypeCurrency:
      return "amount";
    case dict::kTypeShort:
      return "short integer";
    default:
      return "";
  }
}

// The length a field contributes to a key: at most 12 bytes, except the one
// component of the WORDS key, which keeps its full length.
int key_component_length(int file, int field) {
  const int length = dict::field_length(field);
  return file == dict::kWords ? length : std::min(length, dict::kKeyComponentLimit);
}

std::string key_word(int file, int key) {
  return dict::kFiles[file].keys[key - 1].unique ? "unique" : "duplicates allowed";
}

nlohmann::ordered_json file_json(int file) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  for (int16_t field : dict::file_fields(file)) {
    fields.push_back({{"number", field},
                      {"name", field_name_of(field)},
                      {"offset", dict::field_offset(field)},
                      {"length", dict::field_length(field)},
                      {"type", std::string(1, dict::field_type(field))}});
  }
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (int key = 1; key <= dict::key_count(file); ++key) {
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (int16_t field : dict::key_fields(file, key)) {
      parts.push_back({{"number", field},
                       {"name", field_name_of(field)},
                       {"length", key_component_length(file, field)}});
    }
    keys.push_back({{"number", key},
                    {"unique", dict::kFiles[file].keys[key - 1].unique},
                    {"length", dict::key_length(file, key)},
                    {"fields", std::move(parts)}});
  }
  return {{"file", dict::file_name(file)},
          {"number", file},
          {"record_length", dict::record_length(file)},
          {"fields", std::move(fields)},
          {"keys", std::move(keys)}};
}

void print_file_table(int file) {
  const auto fields = dict::file_fields(file);
  const int keys = dict::key_count(file);
  std::cout << dict::file_name(file) << ": file " << file << ", record length "
            << dict::record_length(file) << ", " << fields.size() << " fields, " << keys
            << (keys == 1 ? " key\n" : " keys\n");
  size_t width = 4;
  for (int16_t field : fields) width = std::max(width, field_name_of(field).size());
  char line[512];
  std::snprintf(line, sizeof line, "%5s  %-*s  %6s  %6s  %s\n", "field", static_cast<int>(width),
                "name", "offset", "length", "type");
  std::cout << line;
  for (int16_t field : fields) {
    const char type = dict::field_type(field);
    std::snprintf(line, sizeof line, "%5d  %-*s  %6d  %6d  %c %s\n", field, static_cast<int>(width),
                  field_name_of(field).c_str(), dict::field_offset(field),
                  dict::field_length(field), type, type_word(type));
    std::cout << line;
  }
  for (int key = 1; key <= keys; ++key) {
    std::cout << "key " << key << " (" << dict::key_length(file, key) << " bytes, "
              << key_word(file, key) << "):";
    const char* separator = " ";
    for (int16_t field : dict::key_fields(file, key)) {
      std::cout << separator << field << " " << field_name_of(field);
      if (key_component_length(file, field) != dict::field_length(field)) {
        std::cout << " (first " << key_component_length(file, field) << " bytes)";
      }
      separator = ", ";
    }
    std::cout << "\n";
  }
  if (file == dict::kCustom) {
    std::cout << "Fields 109 and 111 take the type of the record's custom field (field 113).\n";
  }
}

void print_file_list(bool json) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (int file = 0; file < dict::kFileCount; ++file) {
    const auto fields = dict::file_fields(file);
    if (json) {
      files.push_back({{"file", dict::file_name(file)},
                       {"number", file},
                       {"record_length", dict::record_length(file)},
                       {"first_field", fields.front()},
                       {"last_field", fields.back()},
                       {"keys", dict::key_count(file)}});
      continue;
    }
    char line[128];
    std::snprintf(line, sizeof line, "%4d  %-12s  record length %4d  fields %3d to %3d  keys %d\n",
                  file, dict::file_name(file), dict::record_length(file), fields.front(),
                  fields.back(), dict::key_count(file));
    std::cout << line;
  }
  if (json) std::cout << files.dump() << "\n";
}

}  // namespace

const std::string& field_name_of(int field) {
  // Every name, worked out once (the catalogue is loaded by then).
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all(dict::kFieldCount + 1);
    for (int file = 0; file < dict::kFileCount; ++file) {
      std::map<std::string, int> uses;
      for (int16_t field : dict::file_fields(file)) {
        all[field] = label_text(field);
        ++uses[folded(all[field])];
      }
      for (int16_t field : dict::file_fields(file)) {
        if (all[field].empty()) {
          all[field] = "field " + std::to_string(field);
        } else if (uses[folded(all[field])] > 1) {
          all[field] += " (" + std::to_string(field) + ")";
        }
      }
    }
    return all;
  }();
  static const std::string none;
  return dict::valid_field(field) ? names[field] : none;
}

int field_by_name(int file, std::string_view name) {
  const std::string wanted = folded(name);
  for (int16_t field : dict::file_fields(file)) {
    if (folded(field_name_of(field)) == wanted) return field;
  }
  return 0;
}

int command_fields(const Options& options) {
  if (!load_catalogue(options)) return 1;
  if (options.args.empty()) {
    print_file_list(options.json);
    return std::cout.flush() ? 0 : 1;
  }
  const int file = parse_file_argument(options.args[0]);
  if (file < 0) return 1;
  if (options.json) {
    std::cout << file_json(file).dump() << "\n";
  } else {
    print_file_table(file);
  }
  return std::cout.flush() ? 0 : 1;
}

}  // namespace tools::dvdata

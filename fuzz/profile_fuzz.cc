// Fuzz target: profile (INI) files.  The bytes are a profile; the program
// lists its sections and keys, reads values into buffers of several sizes,
// writes a key, deletes a key and a section.  Every read stays within its
// buffer, and a key just written reads back as written.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/profile.h"

namespace fuzz_profile {

constexpr const char* kPath = "D:\\FUZZ.INI";
constexpr size_t kSizes[] = {1, 2, 9, 256};

// The names of a zero-separated list ("a\0b\0\0"), at most four.
std::vector<std::string> names_of(const char* list, size_t size) {
  std::vector<std::string> names;
  for (size_t i = 0; i < size && list[i] != '\0' && names.size() < 4;) {
    const size_t n = strnlen(list + i, size - i);
    names.emplace_back(list + i, n);
    i += n + 1;
  }
  return names;
}

void read_with_every_size(const char* section, const char* key) {
  for (size_t size : kSizes) {
    std::vector<char> buffer(size + 1, '\x7F');  // one guard byte
    const int n =
        host::get_private_profile_string(section, key, "dflt", buffer.data(), size, kPath);
    if (n < 0 || static_cast<size_t>(n) >= size || buffer[size] != '\x7F') {
      std::fprintf(stderr, "profile read overran its buffer of %zu\n", size);
      abort();
    }
  }
}

}  // namespace fuzz_profile

FUZZ_TARGET(profile) {
  using namespace fuzz_profile;
  fuzzing::world();
  fuzzing::write_file("fuzz.ini", data, size);
  char sections[1024];
  const int n =
      host::get_private_profile_string(nullptr, nullptr, "", sections, sizeof sections, kPath);
  read_with_every_size(nullptr, nullptr);
  for (const std::string& section : names_of(sections, static_cast<size_t>(n) + 1)) {
    char keys[1024];
    const int k =
        host::get_private_profile_string(section.c_str(), nullptr, "", keys, sizeof keys, kPath);
    read_with_every_size(section.c_str(), nullptr);
    for (const std::string& key : names_of(keys, static_cast<size_t>(k) + 1)) {
      read_with_every_size(section.c_str(), key.c_str());
    }
  }
  host::write_private_profile_string("FuzzSection", "FuzzKey", "written value", kPath);
  char value[64];
  host::get_private_profile_string("FuzzSection", "FuzzKey", "", value, sizeof value, kPath);
  if (std::strcmp(value, "written value") != 0) {
    std::fprintf(stderr, "a key written reads back as \"%s\"\n", value);
    abort();
  }
  if (!names_of(sections, static_cast<size_t>(n) + 1).empty()) {
    const std::string first = names_of(sections, static_cast<size_t>(n) + 1).front();
    host::write_private_profile_string(first.c_str(), "FuzzKey", nullptr, kPath);
    host::write_private_profile_string(first.c_str(), nullptr, nullptr, kPath);
  }
  return 0;
}

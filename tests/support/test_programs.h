// What the tests that run the built programs as processes share: the
// outcome of a run, shell quoting of an argument and a file read whole.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace tests {

// A program's exit status and what it wrote on standard output and error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The argument in single quotes for sh, each quote in it closed, escaped
// and opened again.
inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The bytes of a host file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tests

// Test fixture for the catalogue and the message boxes: a temporary host
// directory mapped as drive C: (with C:\WINDOWS for the profile), catalogue
// files built there by the dvctx tool, byte patches to damage them, and a
// message-box handler that records every box and answers as told.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "host/dos.h"
#include "ui/msgbox.h"

namespace catalog {

struct Box {
  ui::HWND owner;
  std::string text;
  std::string caption;
  unsigned style;
};

// What the recording handler saw and how it answers.
inline std::vector<Box>& boxes() {
  static std::vector<Box> seen;
  return seen;
}
inline int& box_answer() {
  static int answer = ui::IDOK;
  return answer;
}
inline int record_box(ui::HWND owner, const char* text, const char* caption, unsigned style) {
  boxes().push_back({owner, text, caption, style});
  return box_answer();
}

using Texts = std::vector<std::pair<int, std::string>>;

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/catalog_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_ = tmpl;
    ASSERT_EQ(mkdir((host_ + "/windows").c_str(), 0755), 0);
    ASSERT_EQ(host::dos_map_drive('C', host_.c_str()), 0);
    close_catalogues();
    install_fatal_box();
    boxes().clear();
    box_answer() = ui::IDOK;
    ui::set_message_box_handler(record_box);
  }
  void TearDown() override {
    close_catalogues();
    ui::set_message_box_handler(nullptr);
    host::dos_map_drive('C', nullptr);
    std::string cmd = "rm -rf '" + host_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::string host(const std::string& name) const { return host_ + "/" + name; }
  static std::string dos(const std::string& name) { return "C:\\" + name; }

  // Writes a source file (texts given as UTF-8, escapes applied) and builds
  // the catalogue `name` from it with dvctx.
  void build(const std::string& name, const Texts& texts) {
    std::string source = host(name + ".txt");
    std::ofstream out(source, std::ios::binary);
    for (const auto& [number, text] : texts) {
      out << number << '\t';
      for (char c : text) {
        if (c == '\n') {
          out << "\\n";
        } else if (c == '\\') {
          out << "\\\\";
        } else {
          out << c;
        }
      }
      out << '\n';
    }
    out.close();
    ASSERT_EQ(run_dvctx("build '" + source + "' '" + host(name) + "'"), 0);
  }

  static int run_dvctx(const std::string& arguments) {
    std::string cmd = std::string(TRAVKIT_BIN_DIR) + "/dvctx " + arguments;
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string read_file(const std::string& name) const {
    std::ifstream in(host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(host(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  int32_t get32(const std::string& name, size_t at) const {
    std::string bytes = read_file(name);
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return static_cast<int32_t>(v);
  }
  void put32(const std::string& name, size_t at, uint32_t v) const {
    std::string bytes = read_file(name);
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
    write_file(name, bytes);
  }
  void put16(const std::string& name, size_t at, unsigned v) const {
    std::string bytes = read_file(name);
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
    write_file(name, bytes);
  }
  void truncate_file(const std::string& name, size_t size) const {
    ASSERT_EQ(::truncate(host(name).c_str(), static_cast<off_t>(size)), 0);
  }
  // The file offset of entry `number` of a catalogue.
  int32_t entry_offset(const std::string& name, int number) const {
    return get32(name, 4 * static_cast<size_t>(number));
  }

  std::string host_;
};

// A box's text as the boxes show it: every line feed a blank.
inline std::string shown(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace catalog

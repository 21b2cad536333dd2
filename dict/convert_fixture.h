// Test fixture for the display conversion and the keys: a temporary host
// directory mapped as drive C: holding a system catalogue written byte by byte
// (so that the tests need no tool), loaded for the test, and helpers to set
// fields of a record buffer.  The catalogue's words are deliberately unlike
// the stored keywords, so that every conversion shows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "common/chars.h"
#include "dict/dictionary.h"
#include "dict/records_state.h"
#include "host/dos.h"

namespace dict {

using Texts = std::map<int, std::string>;

// The test catalogue: yes "ja", no "kein"; the day, month and year letters T,
// M and J.
inline Texts standard_texts() {
  return {
      {3630, "ja"},     {3631, "kein"},   {3647, "Offen"},  {3648, "Halb"},   {3649, "Privat"},
      {3650, "Alle"},   {3652, "Ende"},   {3654, "Dos"},    {3655, "Unix"},   {3656, "Ext"},
      {3657, "OS2"},    {3659, "Binnen"}, {3660, "Extern"}, {3661, "Alle"},   {3662, "Wert"},
      {3666, "A"},      {3667, "D"},      {3668, "N"},      {3669, "Auto"},   {3670, "Nix"},
      {3671, "Cache"},  {3678, "Aktiv"},  {3679, "Dauer"},  {3692, "Ruf"},    {3693, "Lokal"},
      {3694, "Server"}, {3697, "Lesen"},  {3698, "Voll"},   {3702, "Extern"}, {3709, "Mac"},
      {3710, "Aos"},    {3711, "Vms"},    {3712, "Sonst"},  {3873, "Nie"},    {3874, "Beide"},
      {3991, "T"},      {3992, "M"},      {3993, "J"},
  };
}

// A record buffer of one file, filled through field numbers.
struct Record {
  explicit Record(int file) : file(file), bytes(dict::record_length(file), 0) {}
  uint8_t* data() { return bytes.data(); }
  uint8_t* at(int field) { return bytes.data() + dict::field_offset(field); }
  void set_text(int field, const std::string& text) {
    std::memset(at(field), 0, dict::field_length(field));
    std::memcpy(at(field), text.data(), text.size());
  }
  std::string text(int field) const { return std::string(dict::field_text(bytes.data(), field)); }
  // The field's raw bytes.
  std::string raw(int field) const {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + dict::field_offset(field),
                       dict::field_length(field));
  }
  int file;
  std::vector<uint8_t> bytes;
};

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/convert_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_ = tmpl;
    ASSERT_EQ(host::dos_map_drive('C', host_.c_str()), 0);
    load(standard_texts());
    common::reset_collation();
    common::load_collation();  // the identity order
    current_control.fill(0);
  }
  void TearDown() override {
    catalog::close_catalogues();
    common::reset_collation();
    dict::retype_custom_fields(0);
    host::dos_map_drive('C', nullptr);
    std::string cmd = "rm -rf '" + host_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Writes a system catalogue holding `texts` and loads it in place of the
  // one loaded before.
  void load(const Texts& texts) {
    catalog::close_catalogues();
    constexpr int kCount = catalog::kEntriesPerFile;
    std::vector<uint8_t> file(4 * (kCount + 1), 0);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, kCount);
    for (const auto& [number, text] : texts) {
      put32(4 * static_cast<size_t>(number), static_cast<uint32_t>(file.size()));
      const size_t length = text.size() + 1;
      file.push_back(static_cast<uint8_t>(length));
      file.push_back(static_cast<uint8_t>(length >> 8));
      file.insert(file.end(), text.begin(), text.end());
      file.push_back(0);
    }
    std::ofstream out(host_ + "/DORVANE.CTX", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    out.close();
    ASSERT_EQ(catalog::load_catalogues("C:\\DORVANE.CTX", nullptr, nullptr), 0);
  }

  std::string host_;
};

}  // namespace dict

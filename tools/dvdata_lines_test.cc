// dvdata's JSON lines, written as they go and read in one pass, against the
// JSON documents they were built from before: every byte of a dump line and
// every verdict on an input line (the record, its file, the reason of a
// refusal) must stay the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "tools/dvdata/dvdata.h"

namespace {

// Holds two pairs of functions to the same results: record_line against record_json(...).dump()
// for output, and parse_line against parse_line_document for input. The fixture loads the
// catalogue once for the suite, and both tests then run through every file number of the
// dictionary. tricky_images supplies the record bytes for both; the second test also turns them
// into lines with record_line and feeds those to the two readers. No expected text is written
// down, so the document-based function is the reference each time.
class DvdataLinesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools::dvdata::Options options;
    options.catalog_dir = TRAVKIT_BIN_DIR;
    ASSERT_TRUE(tools::dvdata::load_catalogue(options));
  }
};

// Record images of every file: bytes that no text, number or date of the
// dictionary's types holds in the usual way, and random ones.
std::vector<std::vector<uint8_t>> tricky_images(int file) {
  const size_t length = static_cast<size_t>(dict::record_length(file));
  std::vector<std::vector<uint8_t>> images;
  // 0x22 and 0x5C are the quote and the backslash, which JSON must escape; 0x01 and 0x1F are
  // control characters. Apart from the 0x00 image, none of these holds a zero byte that could end
  // a text.
  for (const int fill : {0x00, 0xFF, 0x80, 0x7F, 0x01, 0x22, 0x5C, 0x81, 0x9D, 0xE9, 0x1F})
    images.emplace_back(length, static_cast<uint8_t>(fill));
  // Seeded with the file number, so a file gets the same images in every run and in both tests,
  // and a failure can be repeated.
  std::mt19937 random(static_cast<unsigned>(file));
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> image(length);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    images.push_back(image);
  }
  // Texts of escapes, control characters and the code page's upper half.
  const std::string texts[] = {"", "\"quoted\" \\back\\ /slash/",
                               std::string("\b\t\n\f\r\x01\x1f\x7f", 8),
                               "\x80\x81\x8d\x8f\x90\x9d\x9f\xa0\xe9\xff", "<\x85>&'"};
  for (const std::string& text : texts) {
    // Starts from zeros, so only the text and name fields set below differ from an empty record.
    std::vector<uint8_t> image(length, 0);
    for (int16_t field : dict::file_fields(file)) {
      const char type = dict::field_type(field);
      if (type != dict::kTypeText && type != dict::kTypeName) continue;
      // One byte less than the field is offered: a field of 9 bytes gets at most 8 characters.
      // substr passes a shorter text whole.
      const size_t room = static_cast<size_t>(dict::field_length(field)) - 1;
      dict::set_field_text(image.data(), field, std::string_view(text).substr(0, room));
    }
    images.push_back(image);
  }
  return images;
}

TEST_F(DvdataLinesTest, DumpLinesAreWrittenByteForByteAsTheDocumentWritesThem) {
  for (int file = 0; file < dict::kFileCount; ++file) {
    for (const auto& image : tricky_images(file)) {
      for (const bool names : {false, true}) {
        const std::string expected =
            tools::dvdata::record_json(file, 7, image.data(), names).dump();
        // Compares the strings themselves, not parsed JSON, so member order, spacing and the
        // choice of escapes count too. The first difference ends the test.
        ASSERT_EQ(tools::dvdata::record_line(file, 7, image.data(), names), expected)
            << dict::file_name(file) << (names ? " by names" : "");
      }
    }
  }
}

struct Verdict {
  bool ok;
  int file;
  std::vector<uint8_t> record;
  std::string error;
};

Verdict quick(const std::string& line) {
  // Both readers start from the same values, so an error text that a reader leaves untouched still
  // compares equal.
  Verdict v{false, -1, {}, {}};
  v.ok = tools::dvdata::parse_line(line, &v.file, &v.record, &v.error);
  return v;
}

Verdict document(const std::string& line) {
  Verdict v{false, -1, {}, {}};
  v.ok = tools::dvdata::parse_line_document(line, &v.file, &v.record, &v.error);
  return v;
}

// Uses EXPECT throughout, so one differing line does not hide those after it.
void expect_same_verdict(const std::string& line) {
  const Verdict a = quick(line);
  const Verdict b = document(line);
  EXPECT_EQ(a.ok, b.ok) << line;
  EXPECT_EQ(a.error, b.error) << line;
  // The error is compared for accepted lines as well, but file and record only when both accept,
  // so what a reader leaves in them on a refusal is not checked.
  if (a.ok && b.ok) {
    EXPECT_EQ(a.file, b.file) << line;
    EXPECT_EQ(a.record, b.record) << line;
  }
}

TEST_F(DvdataLinesTest, InputLinesAreReadAsTheDocumentReadsThem) {
  const std::string lines[] = {
      // Taken by the quick reading.
      R"({"file":"WORKSTATION","recno":3,"fields":{"128":"ALPHA","129":-5,"142":4294967295}})",
      R"( { "file" : 10 , "fields" : { "128" : "A\"\\\/\b" , "129" : 0 } } )",
      "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"\\u00e9\\u20AC\\u0001\"}}\t\r",
      R"({"file":"WORKSTATION","fields":{"128":"é€‚","141":"C:\\DIR"}})",
      R"({"file":"WORKSTATION","fields":{"Workstation":"BYNAME","setting 1":-0}})",
      R"({"file":"WORKSTATION","fields":{}})",
      R"({"file":"WORKSTATION"})",
      R"({"fields":{"128":"LAST"},"file":"WORKSTATION","recno":-1})",
      R"({"file":"CUSTOM","fields":{"109":"TEXT","113":1}})",
      R"({"file":"CUSTOM","fields":{"109":12,"113":2,"111":"3-4-5"}})",
      R"({"file":"USERS","fields":{"55":"U"}})",
      R"({"file":"ACCESS","fields":{"118":"A"}})",
      // Dates.
      R"({"file":"VERSIONS","fields":{"258":"V","259":"2024-2-29"}})",
      // Refused, or taken only by the document.
      R"({"file":"WORKSTATION","fields":{"128":"A","128":"B"}})",
      R"({"file":"WORKSTATION","fields":{"128":"A","Workstation":"B"}})",
      R"({"file":"WORKSTATION","file":"USERS"})",
      R"({"file":"WORKSTATION","recno":[1,{"a":null}],"fields":{"128":"X"}})",
      R"({"file":"WORKSTATION","recno":1.5})",
      R"({"file":"WORKSTATION","fields":{"129":1.0}})",
      R"({"file":"WORKSTATION","fields":{"129":1e2}})",
      R"({"file":"WORKSTATION","fields":{"129":01}})",
      R"({"file":"WORKSTATION","fields":{"129":9223372036854775807}})",
      R"({"file":"WORKSTATION","fields":{"129":18446744073709551616}})",
      R"({"file":"WORKSTATION","fields":{"129":2147483648}})",
      R"({"file":"WORKSTATION","fields":{"129":"1"}})",
      R"({"file":"WORKSTATION","fields":{"128":7}})",
      R"({"file":"WORKSTATION","fields":{"128":true}})",
      R"({"file":"WORKSTATION","fields":{"128":null}})",
      R"({"file":"WORKSTATION","fields":{"128":"TOOLONGTEXT"}})",
      R"({"file":"WORKSTATION","fields":{"128":"\u0000"}})",
      R"({"file":"WORKSTATION","fields":{"128":"\ud83d\ude00"}})",
      R"({"file":"WORKSTATION","fields":{"128":"\ud83d"}})",
      R"({"file":"WORKSTATION","fields":{"128":"Ā"}})",
      R"({"file":"WORKSTATION","fields":{"128":"\x"}})",
      R"({"file":"WORKSTATION","fields":{"128":"\u12"}})",
      "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"a\tb\"}}",
      "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"\xC3\"}}",
      "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"\xED\xA0\x80\"}}",
      "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"\xC0\xAF\"}}",
      "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"\xF4\x90\x80\x80\"}}",
      "\xEF\xBB\xBF{\"file\":\"WORKSTATION\"}",
      R"({"file":"WORKSTATION","fields":{"999":1}})",
      R"({"file":"WORKSTATION","fields":{"55":"U"}})",
      R"({"file":"WORKSTATION","fields":{"nope":1}})",
      R"({"file":"WORKSTATION","fields":[]})",
      R"({"file":"WORKSTATION","other":1})",
      R"({"file":"CONTROL","fields":{"171":"X"}})",
      R"({"file":"NOPE"})",
      R"({"file":24})",
      R"({"file":-1})",
      R"({"recno":1})",
      R"({"file":"WORKSTATION"} x)",
      R"({"file":"WORKSTATION",})",
      R"({"file":"WORKSTATION","fields":{"128":"A",}})",
      R"({"file":"WORKSTATION")",
      R"([{"file":"WORKSTATION"}])",
      R"("WORKSTATION")",
      R"({})",
      "",
      R"({"file":"VERSIONS","fields":{"259":"2024-13-1"}})",
      R"({"file":"CUSTOM","fields":{"109":"TEXT","113":99999}})",
  };
  for (const std::string& line : lines) expect_same_verdict(line);
  // Every line a dump writes reads the same both ways.
  for (int file = 0; file < dict::kFileCount; ++file) {
    // Images of arbitrary bytes need not give lines that are accepted; a refusal passes when both
    // readers give the same reason.
    for (const auto& image : tricky_images(file)) {
      for (const bool names : {false, true})
        expect_same_verdict(tools::dvdata::record_line(file, 1, image.data(), names));
    }
  }
}

}  // namespace

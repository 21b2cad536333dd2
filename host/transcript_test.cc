/*
 * Checks the string escaping, the code-page conversion and the event lines of a transcript. The
 * first two run tables of input and expected output through one call each. The event tests take a
 * fresh path from the fixture, which closes the transcript afterwards, so that later tests do not
 * go on writing to a deleted file.
 */
#include "host/transcript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/cp1252.h"
#include "host/transcript_fixture.h"

namespace host {
namespace {

std::string json_string(std::string_view ansi) {
  std::string out;
  append_json_string(out, ansi);
  return out;
}

TEST(JsonString, EscapesAndConvertsWindows1252) {
  struct Case {
    std::string ansi;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"C:\\PORT\\", "\"C:\\\\PORT\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb\r\tc\b\f", "\"a\\nb\\r\\tc\\b\\f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"\xe9t\xe9", "\"\xc3\xa9t\xc3\xa9\""},                        // e acute
      {"\x80 \x92 \x9f", "\"\xe2\x82\xac \xe2\x80\x99 \xc5\xb8\""},  // euro, quote, Y diaeresis
      {"\x81\x9d", "\"\\u0081\\u009d\""},                            // undefined bytes stay visible
      {"\xa0\xff", "\"\xc2\xa0\xc3\xbf\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.ansi), c.json) << c.ansi;
}

TEST(Cp1252, RoundTripsEveryByteAndReplacesWhatItCannotWrite) {
  std::string all;
  // Starts at 1, so NUL is left out; bytes that Windows-1252 leaves undefined, such as 0x81, must
  // come back unchanged too.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(cp1252_from_utf8(utf8_from_1252(all)), all);

  struct Case {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"caf\xc3\xa9", "caf\xe9"},
      {"\xe2\x82\xac\xe2\x80\x9c", "\x80\x93"},
      {"\xe4\xb8\xad", "?"},        // CJK: not in the code page
      {"\xf0\x9f\x98\x80!", "?!"},  // outside the BMP
      {"\xc3", "?"},                // truncated sequence
      {"\x80x", "?x"},              // stray continuation byte
      {"\xc0\xaf", "??"},           // overlong form
      {"\xed\xa0\x80", "???"},      // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(cp1252_from_utf8(c.utf8), c.ansi) << c.utf8;
}

TEST_F(TranscriptFile, WritesEachEventAsOneFlushedLine) {
  {
    // The block closes this stream, so the old line is in the file before the open has to truncate
    // it; were it kept, the count of two lines below would fail.
    std::ofstream old(path_);
    old << "left over from an earlier run\n";
  }
  ASSERT_EQ(transcript_open(path_.c_str()), 0);
  transcript_window("Portable \x93Setup\x94", true);
  const char* list[] = {"(MSWIN)", "ALPHA"};
  // A text, a list with a selection, and a list with neither selection nor entries, which must
  // still write both keys, as null and [].
  const TranscriptItem items[] = {
      {501, "C:\\PORT"},
      {503, nullptr, true, "(MSWIN)", list},
      {504, nullptr, true, nullptr, {}},
  };
  transcript_dialog("TRAVKIT1DLG", "Set-up", 69, 39, 502, 362, 501, items);
  // Lines are flushed at once: visible before the transcript is closed.
  EXPECT_EQ(lines().size(), 2u);
  transcript_item("TRAVKIT2DLG", 512, "control.dat");
  transcript_msgbox("Error", "Disk \"A\" full", "ok", "stop", "ok");
  transcript_end("TRAVKIT1DLG", 1);
  transcript_destroy("TRAVKIT2DLG");
  transcript_dialog("X", "", 0, 0, 1, 1, TRANSCRIPT_NO_FOCUS, {});

  // Compared byte for byte, so key order and spacing count as part of the format.
  const std::vector<std::string> expected = {
      "{\"event\":\"window\",\"title\":\"Portable "
      "\xe2\x80\x9cSetup\xe2\x80\x9d\",\"visible\":true}",
      "{\"event\":\"dialog\",\"name\":\"TRAVKIT1DLG\",\"caption\":\"Set-up\",\"rect\":[69,39,502,"
      "362],\"focus\":501,\"items\":{\"501\":\"C:\\\\PORT\",\"503\":{\"selected\":\"(MSWIN)\","
      "\"list\":[\"(MSWIN)\",\"ALPHA\"]},\"504\":{\"selected\":null,\"list\":[]}}}",
      "{\"event\":\"item\",\"name\":\"TRAVKIT2DLG\",\"id\":512,\"text\":\"control.dat\"}",
      "{\"event\":\"msgbox\",\"caption\":\"Error\",\"text\":\"Disk \\\"A\\\" full\",\"buttons\":"
      "\"ok\",\"icon\":\"stop\",\"answer\":\"ok\"}",
      "{\"event\":\"end\",\"name\":\"TRAVKIT1DLG\",\"result\":1}",
      "{\"event\":\"destroy\",\"name\":\"TRAVKIT2DLG\"}",
      "{\"event\":\"dialog\",\"name\":\"X\",\"caption\":\"\",\"rect\":[0,0,1,1],\"focus\":null,"
      "\"items\":{}}",
  };
  EXPECT_EQ(lines(), expected);
}

// The open creates the file but not the directory it should lie in.
TEST_F(TranscriptFile, OpenFailsForAnUnwritablePath) {
  EXPECT_EQ(transcript_open((dir_ + "/missing/run.jsonl").c_str()), -1);
}

}  // namespace
}  // namespace host

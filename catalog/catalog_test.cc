/*
 * Writes small catalogue files, loads them and compares the texts that come back with the ones
 * written; other tests overwrite bytes, cut files short or remove them and check the resulting
 * error box. The fixture builds both files before a test, so a test can still change them before
 * it calls load. A lookup result is turned into a string before its release_text. Where the
 * program would end, a FatalUnwind exception arrives instead and the helpers catch it. A test that
 * loads again after a successful load closes first, because loading over a loaded catalogue does
 * nothing.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "catalog/messages.h"
#include "catalog/test_catalogue.h"
#include "host/dos.h"

namespace catalog {
namespace {

// Texts whose length with the zero byte is `length`.
std::string of_length(unsigned length, char c = 'x') {
  // length must be at least 1: for 0 the unsigned subtraction wraps and asks for a huge string.
  return std::string(length - 1, c);
}

class TextCatalogue : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // The lengths sit on both sides of two limits. An entry begins with a 2-byte length word, so
    // 30 text bytes fill the first read of 32 exactly and 31 need another; 80 bytes still fit the
    // short-text buffer and 81 do not. Number 7 is left out to have a missing entry.
    build("dorvane.ctx", {{1, "one"},
                          {2, of_length(30, 'b')},
                          {3, of_length(31, 'c')},
                          {4, of_length(80, 'd')},
                          {5, of_length(81, 'e')},
                          {6, "line\nfeed"},
                          {8, "abcdefghijklmnopqrs"},  // 20 bytes
                          {9, of_length(40, 'f')},     // read twice
                          {3607, "Fehler"},
                          {3630, "ja"},
                          {3631,
                           "\xc3\xbc"
                           "ber"},  // "über": the no letter is Ü
                          {4000, of_length(100, 'z')}});
    // Entry 3 is left out and 4 is the last one, which gives a zero offset inside the count of 4
    // and makes 4005 the first number beyond it.
    build("travkit.ctx", {{1, "app one"}, {2, "app two"}, {4, "app four"}});
  }

  void load(const int16_t* preload = nullptr) {
    // A failed ASSERT leaves load but not the test that called it. A fatal exit passes through
    // here as an exception, which the expect helpers catch.
    ASSERT_EQ(load_catalogues(dos("dorvane.ctx").c_str(), dos("travkit.ctx").c_str(), preload), 0);
  }

  // get_text and its release, as a string.
  static std::string text(int number) {
    // The characters are copied into the string before the release, after which the pointer may no
    // longer be read.
    std::string t = get_text(number);
    release_text();
    return t;
  }
  static std::string copy(int number) {
    std::string t = get_text_copy(number);
    release_text();
    return t;
  }

  // Runs `action`, which must end the program; checks the box it showed.
  template <typename F>
  void expect_fatal(F action, const std::string& message, const std::string& caption) {
    // Emptied first, so that the count below covers just the box of this action.
    boxes().clear();
    try {
      action();
      ADD_FAILURE() << "no fatal exit, expected: " << message;
    } catch (const common::FatalUnwind& unwind) {
      EXPECT_EQ(unwind.code, -22);
      EXPECT_EQ(unwind.value, 144);
    }
    // This check must stop the helper on failure, as the next lines index the first box.
    ASSERT_EQ(boxes().size(), 1u);
    // show_error turns line feeds into blanks, so the message cannot be compared as it was
    // composed.
    EXPECT_EQ(boxes()[0].text, shown(message));
    EXPECT_EQ(boxes()[0].caption, caption);
  }
  // The same for a message that carries a run-time error number and text.
  template <typename F>
  void expect_read_failure(F action, int number) {
    boxes().clear();
    EXPECT_THROW(action(), common::FatalUnwind);
    ASSERT_EQ(boxes().size(), 1u);
    // The error number and wording are left open. The whole box text must match, so the string
    // number has to stand at its very end.
    std::regex form("[0-9]+: .+ string # " + std::to_string(number));
    EXPECT_TRUE(std::regex_match(boxes()[0].text, form)) << boxes()[0].text;
  }
};

TEST_F(TextCatalogue, LooksUpBothFilesByNumber) {
  load();
  const struct {
    int number;
    std::string expected;
  } cases[] = {
      {1, "one"},
      {2, of_length(30, 'b')},  // served from the first read
      {3, of_length(31, 'c')},  // needs the second read
      {4, of_length(80, 'd')},  // the largest short text
      {5, of_length(81, 'e')},  // the smallest far text
      {6, "line\nfeed"},
      {9, of_length(40, 'f')},
      {4000, of_length(100, 'z')},
      {7, ""},  // no entry
      {0, ""},  // never a text
      {-1, ""},
      {4001, "app one"},
      {4002, "app two"},
      {4003, ""},  // zero offset in the application file
      {4004, "app four"},
      {4005, ""},  // beyond the application count of 4
      {8000, ""},
      {8001, ""},
      {12000, ""},
  };
  for (const auto& c : cases) {
    // Both lookup functions must agree for each number. Application numbers lose 4000 on the way:
    // 4004 reads entry 4 of travkit.ctx.
    EXPECT_EQ(text(c.number), c.expected) << c.number;
    EXPECT_EQ(copy(c.number), c.expected) << c.number;
  }
  EXPECT_EQ(yes_letter(), 'J');
  // The cast matters where char is signed: 0xDC would then compare as -36.
  EXPECT_EQ(static_cast<unsigned char>(no_letter()), 0xDC);
}

TEST_F(TextCatalogue, ShortTextsShareOneBufferAndLongOnesDoNot) {
  load();
  const char* first = get_text(1);
  release_text();
  const char* largest_short = get_text(4);
  release_text();
  // Only the addresses are compared here, as both texts are already released.
  EXPECT_EQ(first, largest_short);
  const char* far_text = get_text(5);
  EXPECT_NE(far_text, first);
  release_text();

  char* short_copy = get_text_copy(2);
  EXPECT_EQ(short_copy, first);  // the short-text buffer itself
  release_text();
  char* far_copy = get_text_copy(5);
  EXPECT_NE(far_copy, first);
  // 81 stored bytes include the zero byte, which leaves 80 characters; they are read before the
  // release.
  EXPECT_EQ(std::strlen(far_copy), 80u);
  release_text();

  // The empty text is one shared string; releasing it frees nothing.
  const char* empty_a = get_text_copy(7);
  release_text();
  const char* empty_b = get_text_copy(0);
  release_text();
  EXPECT_EQ(empty_a, empty_b);
  // A normal lookup after the empty ones shows that their releases left the state intact.
  EXPECT_EQ(text(1), "one");
}

TEST_F(TextCatalogue, ApplicationCountBoundsItsNumbers) {
  // The count is the first word of the file. Entry 4 keeps its offset and its text, so nothing but
  // the count can hide it.
  put32("travkit.ctx", 0, 2);  // the file now claims entries 1 and 2 only
  load();
  EXPECT_EQ(text(4002), "app two");
  EXPECT_EQ(text(4004), "");
}

TEST_F(TextCatalogue, LoadedOnceAndEmptyWhenNotLoaded) {
  EXPECT_EQ(text(1), "");
  load();
  // The path names no file, and the call still returns 0: while a catalogue is loaded, the
  // arguments are not acted on.
  EXPECT_EQ(load_catalogues("C:\\NONE.CTX", nullptr, nullptr), 0);
  EXPECT_EQ(text(1), "one");
  EXPECT_EQ(text(4001), "app one");
  close_catalogues();
  EXPECT_EQ(text(1), "");
  EXPECT_EQ(copy(4001), "");
}

TEST_F(TextCatalogue, LookupKeepsTheCallersDosError) {
  load();
  // Set before lookups that read both files, whose own DOS calls must not replace the caller's
  // error.
  host::dos_set_last_error(host::DOSERR_ACCESS_DENIED);
  EXPECT_EQ(text(5), of_length(81, 'e'));
  EXPECT_EQ(text(4001), "app one");
  EXPECT_EQ(host::dos_last_error(), host::DOSERR_ACCESS_DENIED);
}

TEST_F(TextCatalogue, OtherSystemNameSendsEveryNumberToTheApplication) {
  build("system.ctx", {{1, "system one"}, {3630, "oui"}, {3631, "non"}});
  // The letter may still hold a value from an earlier test in the same process, so it is compared
  // with itself and not with a fixed letter.
  char yes = yes_letter();
  ASSERT_EQ(load_catalogues(dos("system.ctx").c_str(), dos("travkit.ctx").c_str(), nullptr), 0);
  // With this system file name, 1 and 4001 both lead to entry 1 of the application file. 3630 is
  // beyond its count of 4 and reads as empty, although system.ctx holds a text there.
  EXPECT_EQ(text(1), "app one");
  EXPECT_EQ(text(4001), "app one");
  EXPECT_EQ(text(3630), "");
  EXPECT_EQ(yes_letter(), yes);  // the letters are not loaded
}

TEST_F(TextCatalogue, PreloadedTextsStayInTheirOwnBlocks) {
  const int16_t preload[] = {1, 5, 0};
  load(preload);
  const char* one = get_text(1);
  release_text();
  const char* two = get_text(2);  // the short-text buffer
  release_text();
  EXPECT_NE(one, two);
  // The lookup of text 2 has used the shared buffer in between; text 1 is still at its own
  // address.
  EXPECT_EQ(get_text(1), one);
  release_text();
  EXPECT_EQ(text(5), of_length(81, 'e'));
  EXPECT_EQ(copy(1), "one");
  EXPECT_EQ(copy(5), of_length(81, 'e'));
}

TEST_F(TextCatalogue, TextWithoutZeroByteEndsAtItsLength) {
  // Texts 8 (one read) and 9 (two reads) lose their zero bytes.
  std::string bytes = read_file("dorvane.ctx");
  // Past the 2-byte length word, the 19 letters take positions 0 to 18, so position 19 is the zero
  // byte. In text 9 it is position 39. The reader must end the text there and not return the T.
  bytes[entry_offset("dorvane.ctx", 8) + 2 + 19] = 'T';
  bytes[entry_offset("dorvane.ctx", 9) + 2 + 39] = 'T';
  write_file("dorvane.ctx", bytes);
  load();
  EXPECT_EQ(text(8), "abcdefghijklmnopqrs");
  EXPECT_EQ(copy(9), of_length(40, 'f'));
}

TEST_F(TextCatalogue, BadLengthsEndTheProgram) {
  const struct {
    unsigned length;
    const char* shown_as;
  } cases[] = {{0, "0"}, {65531, "-5"}, {65535, "-1"}, {65525, "-11"}};
  // The message shows the length word as a signed 16-bit number: 65531 - 65536 = -5. 65525 is the
  // first length above kMaxTextLength.
  for (const auto& c : cases) {
    build("dorvane.ctx", {{1, "one"}, {3630, "yes"}, {3631, "no"}});
    put16("dorvane.ctx", entry_offset("dorvane.ctx", 1), c.length);
    // Loading succeeds, as entry 1 is not read until its lookup. It also takes effect in later
    // rounds because the failure before closed the catalogue.
    load();
    expect_fatal([] { get_text_copy(1); },
                 std::string("Invalid string length ") + c.shown_as + "\nstring # 1", "");
    EXPECT_EQ(text(3630), "");  // the catalogue was closed
  }
}

TEST_F(TextCatalogue, DamagedSystemCatalogueEndsTheProgram) {
  const std::string name = "dorvane.ctx";
  size_t size = read_file(name).size();
  size_t last = static_cast<size_t>(entry_offset(name, 4000));

  // Too short for the offset table: the yes text at load is the first lookup.
  std::string bytes = read_file(name);
  write_file(name, bytes.substr(0, 100));
  expect_read_failure([this] { load(); }, 3630);
  close_catalogues();

  // An offset behind the end of the file.
  write_file(name, bytes);
  // The offset of text n is at byte 4 * n, behind the 4-byte count. The damaged offset belongs to
  // text 4000, yet the first lookup, 3630, already fails on it.
  put32(name, 4 * 4000, static_cast<uint32_t>(size + 100));
  expect_read_failure([this] { load(); }, 3630);
  close_catalogues();

  // The last text cut short, in its text and in its length word.
  for (size_t cut : {last + 50, last + 1}) {
    write_file(name, bytes);
    truncate_file(name, cut);
    // The offset of text 4000 still lies inside the cut file, so the load passes and the damage
    // shows at the lookup. The first cut leaves 48 of 100 text bytes, the second half of the
    // length word.
    load();
    expect_read_failure([] { get_text(4000); }, 4000);
    close_catalogues();
  }
}

TEST_F(TextCatalogue, DamagedApplicationCatalogueEndsTheProgram) {
  put32("travkit.ctx", 4 * 2, 1u << 30);
  load();
  EXPECT_EQ(text(4001), "app one");
  // The message carries the entry number within the application file, 4002 - 4000 = 2. Unlike in
  // the system file, a bad offset here does not disturb the other entries.
  expect_read_failure([] { get_text(4002); }, 2);
}

TEST_F(TextCatalogue, LoadFailuresEndTheProgram) {
  const std::string not_found = host::dos_error_text(host::DOSERR_FILE_NOT_FOUND);

  expect_fatal([] { load_catalogues(dos("missing.ctx").c_str(), nullptr, nullptr); },
               "Strings initialization failure\nmissing.ctx\n2: " + not_found, "");

  // The system catalogue is open: the box has its caption.
  expect_fatal(
      [] { load_catalogues(dos("dorvane.ctx").c_str(), dos("nothere.ctx").c_str(), nullptr); },
      "Strings initialization failure\nInvalid application string file C:\\nothere.ctx", "Fehler");
  close_catalogues();

  // An application path longer than the 78 characters the catalogue keeps.
  std::string deep = "C:\\" + std::string(70, 'd') + "\\travkit.ctx";
  // The path has 3 + 70 + 12 = 85 characters.
  expect_fatal([&] { load_catalogues(dos("dorvane.ctx").c_str(), deep.c_str(), nullptr); },
               "Strings initialization failure\nInvalid application string file " + deep, "Fehler");
  close_catalogues();

  build("dorvane.ctx", {{1, "one"}, {3631, "no"}});
  // One missing word of the two is enough to end the load. The rebuilt file has no text 3607
  // either, hence the empty caption.
  expect_fatal([this] { load(); }, "String Error: Unable to get Yes/No string", "");
}

TEST_F(TextCatalogue, ApplicationTextFailuresEndTheProgram) {
  ASSERT_EQ(load_catalogues(dos("dorvane.ctx").c_str(), nullptr, nullptr), 0);
  expect_fatal([] { get_text(4001); }, "Invalid string id 1", "Fehler");
  close_catalogues();

  load();
  ASSERT_EQ(unlink(host("travkit.ctx").c_str()), 0);
  // Entry 3 has a zero offset and would read as empty, but the lookup must open the file first,
  // and that fails now.
  expect_fatal([] { get_text(4003); },
               std::string("Error: 2 ") + host::dos_error_text(host::DOSERR_FILE_NOT_FOUND) +
                   "\nFile: C:\\travkit.ctx\nstringid: 3",
               "Fehler");
}

TEST_F(TextCatalogue, PreloadFailuresEndTheProgram) {
  const int16_t missing[] = {1, 7, 0};
  // A lookup of 7 gives the empty text; in a preload list the same missing entry is fatal.
  expect_fatal([&] { load(missing); }, "Strings initialization failure\nInvalid string id 7", "");

  put16("dorvane.ctx", entry_offset("dorvane.ctx", 5), 0);
  const int16_t bad_length[] = {5, 0};
  // No close is needed in between: the failed load did not count as loaded, or this one would
  // return 0 at once.
  expect_fatal([&] { load(bad_length); },
               "Strings initialization failure\nInvalid string length 0\ndorvane.ctx\nstring # 5",
               "");
}

TEST_F(TextCatalogue, ToolReaderReportsEntriesAndDamage) {
  std::string t;
  // Nothing is loaded in this test; the tool readers work from the path alone and take entry
  // numbers, not 4001 and up.
  EXPECT_EQ(read_file_count(dos("travkit.ctx").c_str()), 4);
  EXPECT_EQ(read_file_text(dos("travkit.ctx").c_str(), 2, &t), 1);
  EXPECT_EQ(t, "app two");
  EXPECT_EQ(read_file_text(dos("travkit.ctx").c_str(), 3, &t), 0);
  EXPECT_EQ(read_file_text(dos("travkit.ctx").c_str(), 5, &t), 0);
  put16("travkit.ctx", entry_offset("travkit.ctx", 4), 65531);
  EXPECT_EQ(read_file_text(dos("travkit.ctx").c_str(), 4, &t), -1);
  // The line feed is still there because no box was shown.
  EXPECT_STREQ(message_buffer.data(), "Invalid string length -5\nstring # 4");
  EXPECT_EQ(read_file_count(dos("none.ctx").c_str()), -1);
}

}  // namespace
}  // namespace catalog

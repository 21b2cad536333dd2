// The dvctx tool, run as a process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "catalog/catalog.h"

namespace {

// Runs the built dvctx binary through the shell and judges it only from outside: exit status, the
// two output streams and the bytes of the catalogue. Each test has a temporary directory of its
// own, which holds the source, the catalogue and the captured output. build() writes src.txt and
// goes through run() to make x.ctx, which later dump and get runs of the same test read. Each run
// replaces out_ and err_, so they must be checked before the next one.
class Dvctx : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/dvctx_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Binary mode keeps CR and non-ASCII bytes as given; the stream closes on return, so the bytes
  // are in the file before dvctx starts.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    // The {} is the end iterator. A file that cannot be opened reads as an empty string, not as a
    // failure.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs dvctx with the arguments; standard output and error are kept.
  int run(const std::string& arguments) {
    // The shell splits `arguments` into words, so callers put their own quotes around paths.
    std::string cmd = std::string(TRAVKIT_BIN_DIR) + "/dvctx " + arguments + " >'" + path("out") +
                      "' 2>'" + path("err") + "'";
    int status = system(cmd.c_str());
    out_ = read("out");
    err_ = read("err");
    // system() gives a wait status, not the exit code. An ending other than a normal exit becomes
    // -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int build(const std::string& source) {
    write("src.txt", source);
    return run("build '" + path("src.txt") + "' '" + path("x.ctx") + "'");
  }

  std::string dir_;
  std::string out_;
  std::string err_;
};

// Starts at the highest byte and shifts down: 84 3E 00 00 gives 0x3E84, 16004. The cast keeps
// bytes from 0x80 up from being sign-extended.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

TEST_F(Dvctx, BuildWritesTheCatalogueLayout) {
  // Entry 7 is given first but must be stored second: entry 3 takes 4 bytes at 16004 (length, "c",
  // zero byte), so entry 7 starts at 16008.
  ASSERT_EQ(build("7\tab\n3\tc\n"), 0) << err_;
  std::string image = read("x.ctx");
  ASSERT_EQ(image.size(), static_cast<size_t>(catalog::kOffsetTableBytes) + (2 + 2) + (2 + 3));
  EXPECT_EQ(le32(image, 0), 7u);  // the highest number
  EXPECT_EQ(le32(image, 4 * 3), 16004u);
  EXPECT_EQ(le32(image, 4 * 7), 16004u + 4);
  EXPECT_EQ(le32(image, 4 * 1), 0u);
  EXPECT_EQ(le32(image, 4 * 4000), 0u);
  // The explicit length 9 keeps the zero bytes inside the literal. The pieces are split because a
  // hex escape takes every hex digit after it: "\x00c" would be one character.
  EXPECT_EQ(image.substr(16004), std::string("\x02\x00"
                                             "c\x00"
                                             "\x03\x00"
                                             "ab\x00",
                                             9));

  // With no texts the count and all 4001 table slots are zero: 4 * 4001 = 16004 bytes.
  ASSERT_EQ(build(""), 0);
  EXPECT_EQ(read("x.ctx"), std::string(16004, '\0'));
}

TEST_F(Dvctx, DumpGivesTheSourceBackAndGetTheRawText) {
  // What dump must print: number order and escapes restored, though the build below gets the lines
  // in reverse, with a comment, a blank line and a CR.
  const std::string source =
      "1\tplain\n"
      "2\tline\\nfeed, tab\\t, backslash \\\\ end\n"
      "5\t\xc3\xa9t\xc3\xa9 \xe2\x82\xac 5\n"  // été € 5: Windows-1252 letters
      "9\t\n"                                  // an empty text is a text
      "4000\tlast\n";
  ASSERT_EQ(build("# comment\n\n4000\tlast\n9\t\n5\t\xc3\xa9t\xc3\xa9 \xe2\x82\xac 5\r\n"
                  "2\tline\\nfeed, tab\\t, backslash \\\\ end\n1\tplain\n"),
            0)
      << err_;
  std::string image = read("x.ctx");
  // Seven bytes are compared: each accented letter and the euro sign take one byte here, against
  // two and three in UTF-8.
  EXPECT_NE(image.find("\xe9t\xe9 \x80 5", 0, 7), std::string::npos);  // stored as 1252

  EXPECT_EQ(run("dump '" + path("x.ctx") + "'"), 0) << err_;
  EXPECT_EQ(out_, source);

  EXPECT_EQ(run("get '" + path("x.ctx") + "' 2"), 0);
  EXPECT_EQ(out_, "line\nfeed, tab\t, backslash \\ end");
  // Status 0 with no output tells an empty text from a missing one, which ends with 1.
  EXPECT_EQ(run("get '" + path("x.ctx") + "' 9"), 0);
  EXPECT_EQ(out_, "");
  // A number the file has no text for is 1, with a message; a NUMBER that
  // is no number is the command line's fault.
  const struct {
    const char* number;
    int status;
    const char* message;
  } missing[] = {
      {"3", 1, "x.ctx has no text 3\n"},
      {"0", 1, "has no text 0: the entries of a catalogue are 1 to 4000 (text 4001 of travkit.ctx"},
      {"4001", 1, "has no text 4001: the entries"},
      {"abc", 64, "NUMBER is a whole number, an entry of the file, not abc\nusage: dvctx get"},
  };
  for (const auto& m : missing) {
    EXPECT_EQ(run("get '" + path("x.ctx") + "' " + m.number), m.status) << m.number;
    EXPECT_EQ(out_, "");
    EXPECT_NE(err_.find(m.message), std::string::npos) << err_;
  }
}

TEST_F(Dvctx, BadSourceLinesAreRefusedWithTheirLineNumbers) {
  const struct {
    std::string line;
    const char* reason;
  } cases[] = {
      {"no tab here", "NUMBER<TAB>TEXT"},      {"0\tzero", "1 to 4000"},
      {"4001\ttoo high", "1 to 4000"},         {"-3\tnegative", "1 to 4000"},
      {"12a\tnot a number", "1 to 4000"},      {"\tno number", "1 to 4000"},
      {"5\tbad \\x escape", "unknown escape"}, {"5\tends in \\", "backslash"},
      {"5\t\xce\xa9mega", "U+03A9"},           {"5\tbroken \xc3", "UTF-8"},
      {"5\tcontrol \x01", "control"},          {"5\t" + std::string(65524, 'l'), "longer"},
      {"1\tagain", "already given on line 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build("1\tfirst\n" + c.line + "\n"), 1) << c.line.substr(0, 40);
    EXPECT_NE(err_.find(":2: "), std::string::npos) << err_;
    EXPECT_NE(err_.find(c.reason), std::string::npos) << err_;
    // This holds only while no build in this directory has succeeded, so the build that works must
    // stay after the loop.
    EXPECT_FALSE(std::ifstream(path("x.ctx")).good());  // nothing written
  }
  // 65523 bytes plus the zero byte just reach the limit; the case with 65524 is one too long.
  EXPECT_EQ(build("1\tfirst\n5\t" + std::string(65523, 'l') + "\n"), 0);  // the longest text
}

TEST_F(Dvctx, ArgumentsAndDamagedFiles) {
  // A command line that does not fit: the problem and a one-line hint, 64.
  const struct {
    const char* arguments;
    const char* problem;
    const char* hint;
  } usage[] = {
      {"", "no command given", "try 'dvctx --help'"},
      {"build", "build takes 2 arguments, not 0", "try 'dvctx build --help'"},
      {"dump a b", "dump takes 1 argument, not 2", "try 'dvctx dump --help'"},
      {"frob x y", "unknown command frob", "try 'dvctx --help'"},
      {"get --bogus a 1", "unknown option --bogus", "try 'dvctx get --help'"},
  };
  for (const auto& c : usage) {
    EXPECT_EQ(run(c.arguments), 64) << c.arguments;
    // rfind with position 0 matches only at the start, so the problem must be the first line of
    // the message.
    EXPECT_EQ(err_.rfind(std::string("dvctx: ") + c.problem + "\n", 0), 0u) << err_;
    EXPECT_NE(err_.find(c.hint), std::string::npos) << err_;
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 2) << err_;
  }
  EXPECT_EQ(run("--version"), 0);
  EXPECT_EQ(out_, "dvctx " TRAVKIT_VERSION "\n");
  EXPECT_EQ(run("get --help"), 0);
  EXPECT_EQ(out_.rfind("usage: dvctx get FILE.ctx NUMBER\n", 0), 0u);
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(out_.find("dvctx build SOURCE OUT.ctx"), std::string::npos);
  // "--" ends the options: a file may be named like one.
  write("--x.txt", "1\tone\n");
  EXPECT_EQ(run("build -- '" + path("--x.txt") + "' '" + path("x.ctx") + "'"), 0) << err_;

  EXPECT_EQ(run("build '" + path("none.txt") + "' '" + path("x.ctx") + "'"), 1);
  EXPECT_NE(err_.find("none.txt"), std::string::npos);
  // A missing file is named by its host path, not by the tool's own drive.
  EXPECT_EQ(run("dump '" + path("none.ctx") + "'"), 1);
  // "File: " comes from the catalogue reader's message, in which dvctx puts the host path in place
  // of the DOS path.
  EXPECT_NE(err_.find("File: " + path("none.ctx")), std::string::npos) << err_;
  EXPECT_EQ(err_.find("K:\\"), std::string::npos) << err_;

  ASSERT_EQ(build("1\tone\n2\ttwo\n"), 0);
  std::string image = read("x.ctx");
  // Drops the "o" and zero byte of "two" while its stored length still says 4. Dump must still
  // print text 1 before it reports the fault.
  write("x.ctx", image.substr(0, image.size() - 2));  // text 2 cut short
  EXPECT_EQ(run("dump '" + path("x.ctx") + "'"), 1);
  EXPECT_EQ(out_, "1\tone\n");
  EXPECT_NE(err_.find("string # 2"), std::string::npos) << err_;
}

}  // namespace

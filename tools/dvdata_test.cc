// dvdata as a process: init, load, dump and delete through the request path,
// the refusals of bad input and bad arguments, and check and rebuild over
// data directories that a test has damaged byte by byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_programs.h"

namespace {

using nlohmann::json;

using tests::Outcome;
using tests::read_file;
using tests::shell_quoted;

// Gives each test a temporary directory of its own. A test usually calls init() first, then
// load(), then reads back through dump() or the raw bytes of the files; each step is a separate
// dvdata process, so whatever a later step sees has come from disk.
class DvdataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dvdata_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    // Only the name is set here: the directory does not exist until dvdata init, or the script for
    // the demo data, makes it.
    dir_ = tmp_ + "/data";
  }
  void TearDown() override { std::filesystem::remove_all(tmp_); }

  // Waits for the command to end and hands back copies of its output, because the next run writes
  // over the same three files. Standard input is always a file, empty by default, so a command
  // that reads it meets the end at once and does not wait on the terminal the tests were started
  // from.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    {
      // The stream lives in a block of its own so that it is closed, and its buffer written out,
      // before the command opens the file.
      std::ofstream in(tmp_ + "/stdin", std::ios::binary | std::ios::trunc);
      in << input;
    }
    std::string command = shell_quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata");
    for (const std::string& a : args) {
      command += ' ';
      command += shell_quoted(a);
    }
    // Output and errors go to separate files so that a test can tell on which of the two a message
    // came. Neither is a terminal, which is what the progress test relies on.
    command += " <" + shell_quoted(tmp_ + "/stdin") + " >" + shell_quoted(tmp_ + "/stdout") +
               " 2>" + shell_quoted(tmp_ + "/stderr");
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code: an exit with 64 arrives as 64 * 256 =
    // 16384 and has to be unpacked.
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(tmp_ + "/stdout"),
                   read_file(tmp_ + "/stderr")};
  }

  // A failed ASSERT in a helper returns from the helper only; the test is marked as failed but its
  // body goes on.
  void init() {
    const Outcome r = run({"init", dir_, "--dataset", "test"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // For input that must be accepted whole: one refused line makes load end with 1. Tests of
  // refusals call run() themselves.
  void load(const std::string& lines) {
    const Outcome r = run({"load", dir_}, lines);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Without a key the records come in record order, with one in the order of that key; an empty
  // dir means dir_. The status is tested with EXPECT because the ASSERT macros can be used only in
  // functions that return void.
  std::vector<json> dump(const std::string& file, const std::string& key = "",
                         const std::string& dir = "") {
    std::vector<std::string> args{"dump", dir.empty() ? dir_ : dir, file};
    if (!key.empty()) args.push_back("--key=" + key);
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> records;
    std::istringstream lines(r.out);
    // Each line of output has to be a complete JSON value by itself; json::parse throws on one
    // that is not, which fails the test.
    for (std::string line; std::getline(lines, line);) records.push_back(json::parse(line));
    return records;
  }
  // The field is named by its number written as text, as in the dump. It must be present in each
  // record and hold a string, so this serves text and date fields but not numeric ones.
  std::vector<std::string> ids(const std::vector<json>& records, const std::string& field) {
    std::vector<std::string> out;
    for (const json& r : records) out.push_back(r["fields"][field].get<std::string>());
    return out;
  }
  std::string file_bytes(const std::string& name) { return read_file(dir_ + "/" + name); }
  // Puts together four bytes stored lowest first, starting from the highest: 05 00 00 00 gives 5.
  // The sum is unsigned so that no shift reaches a sign bit, and at() throws when the file is too
  // short. The file is read anew on each call, so the value is the one the last command left.
  int32_t get32(const std::string& name, long offset) {
    const std::string b = file_bytes(name);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(offset + i));
    return static_cast<int32_t>(v);
  }
  // Overwrites bytes in place. Opening for both reading and writing keeps the rest of the file,
  // where writing alone would empty it first; the file must already exist.
  void patch(const std::string& name, long offset, std::vector<uint8_t> bytes) {
    std::fstream f(dir_ + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  std::string tmp_;
  std::string dir_;
};

TEST_F(DvdataTest, LoadThenDumpGivesBackTheDisplayFormInRecordAndKeyOrder) {
  init();
  // nlohmann turns a list made up of pairs that each start with a string into an object, so these
  // read as members. The values sit at edges on purpose: 4294967295 is the largest unsigned 32-bit
  // number, -32768 and 32767 are the ends of a signed 16-bit one, and the umlauts have to survive
  // the way to Windows-1252 and back.
  const std::vector<json> lines = {
      {{"file", "WORKSTATION"},
       {"fields", {{"128", "DELTA"}, {"129", -5}, {"141", "C:\\Bürö\\"}, {"161", 200}}}},
      {{"file", "WORKSTATION"}, {"fields", {{"128", "ALPHA"}, {"142", 4294967295u}}}},
      {{"file", 10}, {"fields", {{"128", "charlie"}, {"143", "D:\\WORK\\"}}}},
      {{"file", "USERS"},
       {"fields", {{"55", "JOHN"}, {"56", "Smith"}, {"59", "Y"}, {"63", "PUBLIC"}}}},
      {{"file", "USERS"}, {"fields", {{"55", "ANNA"}, {"56", "Adams"}, {"63", "SEMIPRIV"}}}},
      {{"file", "PROFILES"},
       {"fields", {{"1", 42}, {"26", "2024-3-*"}, {"28", "*-*-*"}, {"32", "1999-12-31"}}}},
      {{"file", "BILLING"},
       {"fields", {{"45", 42}, {"48", -32768}, {"50", 32767}, {"51", -100000}}}},
      // A custom field number outside 1 to 16 keeps the default value types.
      {{"file", "CUSTOM"}, {"fields", {{"113", 250}, {"109", "VALUE"}, {"110", "Described"}}}},
  };
  // dump() without an indent writes no line breaks, which keeps one record to a line as load
  // expects.
  std::string input;
  for (const json& l : lines) input += l.dump() + "\n";
  load(input);

  // Every loaded field reads back as loaded, records numbered in load order
  // within their file; fields left out read as zero.
  std::map<std::string, std::vector<json>> dumped;
  std::map<std::string, int> loaded;
  for (const json& l : lines) {
    // One line names its file by number, 10; it has to be counted together with the other
    // WORKSTATION records or the expected record numbers would be off.
    const std::string file = l["file"].is_string() ? l["file"].get<std::string>() : "WORKSTATION";
    if (!dumped.count(file)) dumped[file] = dump(file);
    // The old count is the index from 0, and the increased count is then the record number from 1.
    // For the third WORKSTATION line that is index 2 and, on the next line, recno 3.
    const json& got = dumped[file].at(static_cast<size_t>(loaded[file]++));
    EXPECT_EQ(got["recno"], loaded[file]);
    for (const auto& [field, value] : l["fields"].items()) {
      EXPECT_EQ(got["fields"][field], value) << file << " field " << field;
    }
  }
  // The second WORKSTATION line gave neither 129 nor 141, so these show what a left-out number and
  // a left-out text read as.
  EXPECT_EQ(dumped["WORKSTATION"][1]["fields"]["129"], 0);
  EXPECT_EQ(dumped["WORKSTATION"][1]["fields"]["141"], "");
  EXPECT_EQ(dumped["USERS"][1]["fields"]["59"], "N");  // a flag left out is "no"
  EXPECT_EQ(dumped["PROFILES"][0]["fields"]["34"], "0-0-0");
  EXPECT_EQ(dumped["WORKSTATION"][2]["fields"]["128"], "charlie");
  EXPECT_EQ(dumped["WORKSTATION"][0]["fields"].size(), 34u);  // every field of the file

  // Key order.
  EXPECT_EQ(ids(dump("WORKSTATION", "1"), "128"),
            (std::vector<std::string>{"ALPHA", "charlie", "DELTA"}));
  // JOHN Smith was loaded before ANNA Adams, so this order can come only from the key.
  EXPECT_EQ(ids(dump("USERS", "2"), "56"), (std::vector<std::string>{"Adams", "Smith"}));

  // CONTROL record 1 as init wrote it, and a consistent data directory.
  const std::vector<json> control = dump("CONTROL");
  ASSERT_EQ(control.size(), 1u);
  // init() passed "test" in small letters; the name is kept in capitals.
  EXPECT_EQ(control[0]["fields"]["171"], "TEST");
  EXPECT_EQ(control[0]["fields"]["170"], 400);
  EXPECT_EQ(file_bytes("control.dat").size(), 514u);
  const Outcome check = run({"check", dir_});
  EXPECT_EQ(check.status, 0) << check.out;
}

// A fatal exit (here a damaged catalogue) is said as every box of dvdata
// is: one line on standard error, through the catalogue's box that the
// start-up installs.
TEST_F(DvdataTest, AFatalExitIsOneLineOnStandardError) {
  init();
  std::filesystem::create_directories(tmp_ + "/catalogue");
  std::ofstream(tmp_ + "/catalogue/dorvane.ctx") << "garbage";
  const Outcome r = run({"dump", dir_, "WORKSTATION", "--catalog-dir", tmp_ + "/catalogue"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dvdata: 31: General failure string # 3630\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(DvdataTest, DeleteRemovesExactlyTheFirstRecordWithTheKey) {
  init();
  // SMITH1 and SMITH2 share the value of field 56, giving key 2 a duplicate, while field 55 tells
  // them apart.
  load(R"({"file":"USERS","fields":{"55":"SMITH1","56":"Smith"}}
{"file":"USERS","fields":{"55":"SMITH2","56":"Smith"}}
{"file":"USERS","fields":{"55":"ADAMS","56":"Adams"}}
{"file":"SECUSER","fields":{"125":"SALES","126":"SMITH1","127":"R"}}
{"file":"SECUSER","fields":{"125":"SALES","126":"SMITH2","127":"R"}}
)");
  const std::vector<json> before = dump("USERS", "2");
  ASSERT_EQ(before.size(), 3u);

  // The value is given in small letters though the records hold "Smith": the key is found without
  // regard to case.
  Outcome r = run({"delete", dir_, "USERS", "--key=2", "smith"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> expected = before;
  expected.erase(expected.begin() + 1);  // Adams, then the first Smith in key order
  // Whole records are compared, with their record numbers, so the delete must neither renumber nor
  // alter the ones that stay.
  EXPECT_EQ(dump("USERS", "2"), expected);

  // A key of two fields, one value each.
  r = run({"delete", dir_, "SECUSER", "--key=1", "SALES", "SMITH2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ids(dump("SECUSER"), "126"), (std::vector<std::string>{"SMITH1"}));

  // No record with the key: status 1 and nothing changes.
  const std::string users = file_bytes("users.dat");
  r = run({"delete", dir_, "USERS", "--key=1", "NOBODY"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no USERS record with that key"), std::string::npos) << r.err;
  EXPECT_EQ(file_bytes("users.dat"), users);
  EXPECT_EQ(run({"check", dir_}).status, 0);
}

TEST_F(DvdataTest, BadLinesAreRefusedWithLineAndReasonAndTheRestIsLoaded) {
  init();
  struct Case {
    std::string line;
    std::string reason;  // empty: the line is good
  };
  // The order matters: the second GOOD1 is refused only because the first is already stored. The
  // lines with OK2 to OK5 have a good key and a bad second field, so a record stored before all
  // its fields were checked would show up in the dump below. In the snowman case the bytes E2 98
  // 83 give 2000 + 600 + 3 in hexadecimal, hence U+2603.
  const std::vector<Case> cases = {
      {R"({"file":"WORKSTATION","fields":{"128":"GOOD1"}})", ""},
      {R"({"file":"WORKSTATION","fields":{"128":"BAD")", "malformed JSON"},
      {R"({"file":"NOSUCHFILE","fields":{}})", "unknown file \"NOSUCHFILE\""},
      {R"({"file":24,"fields":{}})", "unknown file 24"},
      {R"({"file":"WORKSTATION","fields":{"275":"SCREEN1"}})",
       "field 275 is not a field of WORKSTATION"},
      {R"({"file":"WORKSTATION","fields":{"0":"X"}})", "\"0\" is not a field number"},
      {R"({"file":"WORKSTATION","fields":{"128":"TOOLONGNAME"}})",
       "field 128: text of 11 characters is too long (at most 8)"},
      {R"({"file":"WORKSTATION","fields":{"128":"OK2","161":256}})",
       "field 161: 256 is out of range"},
      {R"({"file":"WORKSTATION","fields":{"128":"OK3","129":2147483648}})",
       "field 129: 2147483648 is out of range"},
      {R"({"file":"USERS","fields":{"55":"U1","67":-1}})", "field 67: -1 is out of range"},
      {R"({"file":"WORKSTATION","fields":{"128":"OK4","129":"12"}})",
       "field 129: expects a whole number"},
      {R"({"file":"WORKSTATION","fields":{"128":"OK5","129":1.5}})",
       "field 129: expects a whole number"},
      {R"({"file":"PROFILES","fields":{"1":7,"26":"2024/1/1"}})",
       "field 26: \"2024/1/1\" is not a date"},
      {R"({"file":"PROFILES","fields":{"1":8,"26":"2024-13-1"}})",
       "field 26: \"2024-13-1\" is not a date"},
      {R"({"file":"PROFILES","fields":{"1":9,"26":"2024-1-1-1"}})",
       "field 26: \"2024-1-1-1\" is not a date"},
      {R"({"file":"WORKSTATION","fields":{"128":"SNOW☃"}})",
       "field 128: character U+2603 is not in the Windows character set"},
      {R"({"file":"WORKSTATION","fields":{"128":"GOOD1"}})", "refused by the store"},
      {R"({"file":"CONTROL","fields":{"171":"OTHER"}})", "CONTROL holds only"},
      {R"(["file","WORKSTATION"])", "expected an object"},
      {R"({"file":"WORKSTATION","field":{}})", "unknown member \"field\""},
      {R"({"file":"WORKSTATION","fields":{"128":"GOOD2","141":"C:\\PORT\\"}})", ""},
  };
  std::string input;
  for (const Case& c : cases) input += c.line + "\n";
  // These ten bytes of the CONTROL file include the use counter at offset 506. They are taken
  // before the load and must be the same after it, even though the load ends with refusals.
  const std::string counters = file_bytes("control.dat").substr(500, 10);
  const Outcome r = run({"load", dir_}, input);
  EXPECT_EQ(r.status, 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string where = "stdin:" + std::to_string(i + 1) + ": ";
    if (cases[i].reason.empty()) {
      EXPECT_EQ(r.err.find(where), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(where + cases[i].reason), std::string::npos)
          << "line " << i + 1 << ": " << r.err;
    }
  }
  // Both good lines are in, the last of them after all the refusals, so a bad line does not stop
  // the load.
  EXPECT_EQ(ids(dump("WORKSTATION"), "128"), (std::vector<std::string>{"GOOD1", "GOOD2"}));
  EXPECT_TRUE(dump("PROFILES").empty());
  EXPECT_EQ(file_bytes("control.dat").substr(500, 10), counters);
  EXPECT_EQ(run({"check", dir_}).status, 0);
}

// A value that cannot be what it stands for (a file or key the dictionary
// lacks, a data-set name, a key value too many) is the command line's fault:
// 64 and the usage line.  What only the data directory can tell is 1.
TEST_F(DvdataTest, ArgumentsAreCheckedBeforeAnythingIsTouched) {
  init();
  load(R"({"file":"WORKSTATION","fields":{"128":"ALPHA"}})"
       "\n");
  const std::string workstations = file_bytes("workstat.dat");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;
  };
  const std::vector<Case> cases = {
      {{"dump", dir_, "24"}, "no file number 24", 64},
      {{"dump", dir_, "WORKSTATION", "--key=2"}, "WORKSTATION has no key 2", 64},
      {{"dump", dir_, "WORKSTATION", "--key", "x"}, "WORKSTATION has no key x", 64},
      {{"dump", dir_, "COMMENT", "--key=1"}, "COMMENT has no key 1 (it has no keys)", 64},
      {{"dump", dir_, "NOSUCH"}, "unknown file \"NOSUCH\"", 64},
      {{"fields", "NOPE"}, "unknown file \"NOPE\"", 64},
      {{"check", dir_, "NOPE"}, "unknown file \"NOPE\"", 64},
      {{"dump", tmp_ + "/missing", "WORKSTATION"}, "no such data directory", 1},
      {{"dump", tmp_, "WORKSTATION"}, "no CONTROL record 1", 1},
      {{"delete", dir_, "SECUSER", "--key=1", "SALES"}, "so delete takes 2 VALUEs, not 1", 64},
      {{"delete", dir_, "WORKSTATION", "--key=1", "A1", "A2"}, "delete takes 1 VALUE, not 2", 64},
      {{"delete", dir_, "PROFILES", "--key=1", "x"}, "field 1: \"x\" is not a whole number", 1},
      {{"delete", dir_, "WORKSTATION", "--key=3", "ALPHA"}, "has no key 3", 64},
      {{"init", dir_, "--dataset", "OTHER"}, "record files are already there", 1},
      {{"init", tmp_ + "/new", "--dataset", "WAYTOOLONGNAME"}, "1 to 8 characters", 64},
      {{"init", tmp_ + "/new", "--dataset", "A:B"}, "without blanks or colons", 64},
      {{"load", dir_, tmp_ + "/missing.jsonl"}, "cannot be read", 1},
      {{"rebuild", dir_, "99"}, "no file number 99", 64},
      {{"dump", dir_, "WORKSTATION", "--catalog-dir=" + tmp_}, "no catalogue dorvane.ctx in", 1},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::string usage = "\nusage: dvdata " + c.args[0] + " ";
    EXPECT_EQ(r.err.find(usage) != std::string::npos, c.status == 64) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_ + "/new"));
  EXPECT_EQ(file_bytes("workstat.dat"), workstations);
  EXPECT_FALSE(std::filesystem::exists(tmp_ + "/new/control.dat"));
  EXPECT_NE(run({"dump", dir_, "WORKSTATION", std::string("--catalog-dir=") + TRAVKIT_BIN_DIR})
                .out.find("\"128\":\"ALPHA\""),
            std::string::npos);
  EXPECT_EQ(run({"load", "--help"}).status, 0);
  EXPECT_NE(run({"rebuild", "--help"}).out.find("usage: dvdata rebuild DIR FILE"),
            std::string::npos);
}

// dump writes what load reads: its lines, numbered or named, load into
// another data directory as they are and give the same records back.
TEST_F(DvdataTest, DumpLinesLoadIntoAnotherDirectoryByNumberOrByName) {
  init();
  load(R"({"file":"WORKSTATION","fields":{"128":"ALPHA","129":-5,"141":"C:\\B\u00fcr\u00f6\\"}})"
       "\n"
       R"({"file":"WORKSTATION","fields":{"Workstation":"BETA","Setting 2":7}})"
       "\n"
       R"({"file":"PROFILES","fields":{"1":42,"Created on":"2024-3-*"}})"
       "\n"
       R"({"file":"CUSTOM","fields":{"Custom field":250,"Value":"V","Description":"D"}})"
       "\n");
  const std::vector<json> first = dump("WORKSTATION");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["file"], "WORKSTATION");
  EXPECT_EQ(first[1]["fields"]["128"], "BETA");
  EXPECT_EQ(first[1]["fields"]["130"], 7);
  EXPECT_EQ(dump("PROFILES")[0]["fields"]["26"], "2024-3-*");

  // Each form gets a directory of its own, since the same unique keys could not be loaded twice
  // into one.
  for (const bool names : {false, true}) {
    const std::string copy = tmp_ + (names ? "/named" : "/numbered");
    ASSERT_EQ(run({"init", copy, "--dataset", "copy"}).status, 0);
    for (const std::string file : {"WORKSTATION", "PROFILES", "CUSTOM"}) {
      std::vector<std::string> args{"dump", dir_, file};
      if (names) args.push_back("--names");
      const Outcome out = run(args);
      ASSERT_EQ(out.status, 0) << out.err;
      if (names) {
        // The first field of each of these three files has a number that begins with 1 (128, 1 and
        // 109), so this text would be found in a numbered dump.
        EXPECT_EQ(out.out.find("\"fields\":{\"1"), std::string::npos) << out.out;
      }
      const Outcome in = run({"load", copy}, out.out);
      ASSERT_EQ(in.status, 0) << in.err;
      // Record numbers are compared too. They agree because nothing was deleted in the source, so
      // loading in record order counts up in the same way.
      EXPECT_EQ(dump(file, "", copy), dump(file)) << file;
    }
    EXPECT_EQ(run({"check", copy}).status, 0);
  }

  const Outcome bad = run({"load", dir_}, R"({"file":"WORKSTATION","fields":{"Nonesuch":1}})"
                                          "\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("\"Nonesuch\" is not a field number (1 to 291) nor a field name of "
                         "WORKSTATION"),
            std::string::npos)
      << bad.err;
}

// fields describes a file from the dictionary and the catalogue's labels.
TEST_F(DvdataTest, FieldsDescribesAFileAsTextAndJson) {
  const Outcome text = run({"fields", "WORKSTATION"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("WORKSTATION: file 10, record length 264, 34 fields, 1 key\n", 0), 0u)
      << text.out;
  EXPECT_NE(text.out.find("  128  Workstation        "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("key 1 (9 bytes, unique): 128 Workstation\n"), std::string::npos);

  const Outcome j = run({"fields", "5", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const json custom = json::parse(j.out);
  EXPECT_EQ(custom["file"], "CUSTOM");
  EXPECT_EQ(custom["record_length"], 140);
  ASSERT_EQ(custom["fields"].size(), 5u);
  EXPECT_EQ(custom["fields"][1], json::parse(R"({"number":110,"name":"Description","offset":11,)"
                                             R"("length":51,"type":"a"})"));
  ASSERT_EQ(custom["keys"].size(), 3u);
  EXPECT_EQ(custom["keys"][1]["length"], 24);
  EXPECT_EQ(custom["keys"][1]["unique"], false);
  EXPECT_EQ(custom["keys"][1]["fields"][2],
            json::parse(R"({"number":110,"name":"Description","length":12})"));
  // The fields tile the record.
  int next = 0;
  for (const json& f : custom["fields"]) {
    EXPECT_EQ(f["offset"], next);
    next += f["length"].get<int>();
  }
  EXPECT_EQ(next, 140);

  const Outcome list = run({"fields", "--json"});
  ASSERT_EQ(list.status, 0);
  const json files = json::parse(list.out);
  ASSERT_EQ(files.size(), 24u);
  EXPECT_EQ(files[23], json::parse(R"({"file":"STORE","number":23,"record_length":30,)"
                                   R"("first_field":287,"last_field":291,"keys":1})"));
  EXPECT_EQ(run({"fields", "NOSUCH"}).status, 64);  // the command line's fault

  // Two fields of a file with one label are told apart by their numbers.
  const std::string bin = TRAVKIT_BIN_DIR;
  std::filesystem::create_directories(tmp_ + "/cat");
  const std::string rebuild_catalogue =
      shell_quoted(bin + "/dvctx") + " dump " + shell_quoted(bin + "/dorvane.ctx") +
      " | sed 's/^130\tSetting 2$/130\tSetting 1/' >" + shell_quoted(tmp_ + "/cat/src.txt") +
      " && " + shell_quoted(bin + "/dvctx") + " build " + shell_quoted(tmp_ + "/cat/src.txt") +
      " " + shell_quoted(tmp_ + "/cat/dorvane.ctx");
  ASSERT_EQ(std::system(rebuild_catalogue.c_str()), 0);
  const Outcome twice = run({"fields", "WORKSTATION", "--json", "--catalog-dir", tmp_ + "/cat"});
  ASSERT_EQ(twice.status, 0) << twice.err;
  const json workstation = json::parse(twice.out);
  EXPECT_EQ(workstation["fields"][1]["name"], "Setting 1 (129)");
  EXPECT_EQ(workstation["fields"][2]["name"], "Setting 1 (130)");
  EXPECT_EQ(workstation["fields"][3]["name"], "Setting 3");
}

// Progress reaches standard error only on a terminal or when asked for,
// and never standard output.
TEST_F(DvdataTest, ProgressOnlyOnATerminalOrWhenAskedFor) {
  init();
  std::string lines;
  // The ids run from W100000 to W104999, seven characters each, within the eight that field 128
  // takes.
  for (int i = 0; i < 5000; ++i) {
    lines += R"({"file":"WORKSTATION","fields":{"128":"W)" + std::to_string(100000 + i) + "\"}}\n";
  }
  { std::ofstream(tmp_ + "/in.jsonl") << lines; }
  // A pipe or a log: the summary only.  (The input spans several reads of
  // 64 KiB: no line at their seams is split or joined.)
  Outcome r = run({"load", dir_, tmp_ + "/in.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump("WORKSTATION").size(), 5000u);
  // The summary must be the very first thing on standard error, and the count of line ends shows
  // that it is also the only line.
  EXPECT_EQ(r.err.rfind("dvdata: 5000 records loaded (", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // --progress: one line per update in a log, with the share of the input
  // and the time left; check and rebuild by records of the file.
  const std::string copy = tmp_ + "/copy";
  // A second directory, because the same ids loaded again into the first would be refused as
  // duplicates.
  ASSERT_EQ(run({"init", copy, "--dataset", "copy"}).status, 0);
  r = run({"load", copy, tmp_ + "/in.jsonl", "--progress"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 256 of 5000 equally long lines is 5.12 percent, cut to 5. This line does not depend on the
  // speed of the machine: when progress is asked for, progress_due() lets the first update through
  // at once. Later ones wait 200 ms, so no test relies on them.
  EXPECT_NE(r.err.find("dvdata: 5%, 256 records loaded, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" left\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  r = run({"check", copy, "WORKSTATION", "--progress"});
  EXPECT_EQ(r.status, 0);
  // store_progress() divides whole numbers: 4096 * 100 / 5000 = 81. There is no line for 100%, as
  // reaching the total only clears the display.
  EXPECT_NE(r.err.find("dvdata: WORKSTAT.DAT: 81% (4096 of 5000 records)\n"), std::string::npos)
      << r.err;
  // The result goes to standard output and is the same with progress shown, so a script reading it
  // sees no difference.
  EXPECT_EQ(r.out, copy + ": 1 file checked, no faults\n");
  r = run({"rebuild", copy, "WORKSTATION", "--progress"});
  EXPECT_EQ(r.status, 0);
  // The rebuild reports under the name of the index file, the check above under that of the record
  // file.
  EXPECT_NE(r.err.find("dvdata: WORKSTAT.X01: 81% (4096 of 5000 records)\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(run({"init", tmp_ + "/x", "--dataset", "x", "--progress"}).status, 64);

  // On a terminal the line is rewritten in place and cleared at the end.
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) for a pty";
  // Quoted piece by piece for the shell that script starts, and then quoted once more as a whole
  // for the shell that starts script.
  const std::string command = shell_quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata") + " load " +
                              shell_quoted(tmp_ + "/copy2") + " " +
                              shell_quoted(tmp_ + "/in.jsonl") + " --progress";
  ASSERT_EQ(run({"init", tmp_ + "/copy2", "--dataset", "copy"}).status, 0);
  // Here script runs the command on a pseudo-terminal, so isatty() is true for it. With -e it
  // passes on the exit status of the command, which makes the test for 0 below a test of the load;
  // -q leaves out script's own messages, and its record of the session goes to /dev/null.
  const std::string pty = "script -qec " + shell_quoted(command) + " /dev/null >" +
                          shell_quoted(tmp_ + "/pty.txt") + " 2>&1";
  ASSERT_EQ(std::system(pty.c_str()), 0);
  const std::string screen = read_file(tmp_ + "/pty.txt");
  EXPECT_NE(screen.find("\rdvdata: 5%, 256 records loaded, "), std::string::npos) << screen;
  // The return and the erase sequence directly before the summary are what clear_progress()
  // writes, and it writes them only when a progress line is on the screen.
  EXPECT_NE(screen.find("\r\33[Kdvdata: 5000 records loaded ("), std::string::npos) << screen;
}

// A command line that does not fit the command ends with 64, the problem and
// a one-line hint, before anything is read; a value may follow its option.
TEST_F(DvdataTest, UsageErrorsGiveAHintAndStatus64) {
  init();
  const std::string workstations = file_bytes("workstat.dat");
  struct Case {
    std::vector<std::string> args;
    std::string problem;
    std::string hint;
  };
  // The hint names the help of the command once the command is known. No command, an unknown one
  // and a bad code page point to the general help.
  const std::vector<Case> cases = {
      {{}, "no command given", "try 'dvdata --help'"},
      {{"frobnicate", dir_}, "unknown command frobnicate", "try 'dvdata --help'"},
      {{"load"}, "load takes at least 1 argument, not 0", "try 'dvdata load --help'"},
      {{"dump", dir_, "WORKSTATION", "extra"},
       "dump: unexpected argument extra",
       "try 'dvdata dump --help'"},
      {{"delete", dir_, "WORKSTATION", "ALPHA"},
       "delete needs --key K",
       "try 'dvdata delete --help'"},
      {{"init", tmp_ + "/new"}, "init needs --dataset NAME", "try 'dvdata init --help'"},
      {{"check", dir_, "--key=1"}, "check takes no --key", "try 'dvdata check --help'"},
      {{"dump", dir_, "WORKSTATION", "--key"}, "--key needs a value", "try 'dvdata dump --help'"},
      {{"dump", dir_, "WORKSTATION", "--names=yes"},
       "--names takes no value",
       "try 'dvdata dump --help'"},
      {{"dump", dir_, "WORKSTATION", "--frob"},
       "unknown option --frob",
       "try 'dvdata dump --help'"},
      {{"dump", dir_, "WORKSTATION", "--codepage", "5"},
       "code page 5 is not supported",
       "try 'dvdata --help'"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 64) << c.problem;
    EXPECT_EQ(r.err.rfind("dvdata: " + c.problem + "\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    // Two line ends: the problem and the hint.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // no usage dump
  }
  EXPECT_EQ(file_bytes("workstat.dat"), workstations);
  EXPECT_FALSE(std::filesystem::exists(tmp_ + "/new"));

  // "--opt VALUE" beside "--opt=VALUE", and the version.
  load(R"({"file":"WORKSTATION","fields":{"128":"ALPHA"}})"
       "\n");
  EXPECT_EQ(ids(dump("WORKSTATION", "1"), "128"), std::vector<std::string>{"ALPHA"});
  // The dump() helper writes --key=1 in one word, so this run covers the other form, with the
  // value as the next argument.
  const Outcome spaced = run({"dump", dir_, "WORKSTATION", "--key", "1", "--catalog-dir",
                              TRAVKIT_BIN_DIR, "--codepage", "850"});
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_NE(spaced.out.find("\"128\":\"ALPHA\""), std::string::npos);
  const Outcome init_spaced = run({"init", tmp_ + "/second", "--dataset", "two"});
  EXPECT_EQ(init_spaced.status, 0) << init_spaced.err;
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dvdata " TRAVKIT_VERSION "\n");
}

TEST_F(DvdataTest, CheckNamesEachFaultAndRebuildRepairsIt) {
  init();
  // Two leaves in WORKSTAT.X01 (155 keys of 9 bytes a node) and a free stack
  // of two deleted records.
  std::string input;
  // 300 keys are more than the 155 a node holds, hence at least two leaves. The ids have a fixed
  // width, so their order as text is the order of loading, which the last comparison in this test
  // needs.
  for (int i = 0; i < 300; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "W%04d", i);
    input += json{{"file", "WORKSTATION"}, {"fields", {{"128", id}, {"129", i}}}}.dump() + "\n";
  }
  load(input);
  // W0005 and W0007 are records 6 and 8, as ids count from 0 and records from 1.
  ASSERT_EQ(run({"delete", dir_, "WORKSTATION", "--key=1", "W0005"}).status, 0);
  ASSERT_EQ(run({"delete", dir_, "WORKSTATION", "--key=1", "W0007"}).status, 0);
  ASSERT_EQ(run({"check", dir_}).status, 0);
  const std::vector<json> records = dump("WORKSTATION");
  ASSERT_EQ(records.size(), 298u);
  // Each case starts from this copy, so that the damage of one does not reach the next.
  const std::string pristine = tmp_ + "/pristine";
  std::filesystem::copy(dir_, pristine, std::filesystem::copy_options::recursive);

  // The index header holds a node number at offset 18, and nodes are 2048 bytes long. It is read
  // from the file and not assumed, because a split decides which node it is.
  const long first_leaf = 2048L * get32("workstat.x01", 18);
  const int32_t first_free = get32("workstat.dat", 0);
  // Past the 10 bytes of the header, records of 264 bytes are numbered from 1, and the link lies 4
  // bytes into a deleted record. For record 8 that is 10 + 264 * 7 + 4 = 1862.
  const long free_link = 10 + 264L * (first_free - 1) + 4;
  struct Case {
    std::string name;
    std::string file;
    long offset;
    std::vector<uint8_t> bytes;
    std::string finding;
  };
  // Numbers are stored lowest byte first, so 90 01 is 0x0190 = 400, more than the 155 keys a node
  // can hold. Record 3 is W0002, which was not deleted and so cannot belong to the free stack. The
  // 300 records in the last case are the 298 live ones and the two deleted.
  const std::vector<Case> cases = {
      {"node count",
       "workstat.x01",
       first_leaf + 16,
       {0x90, 0x01},
       "WORKSTAT.X01: node " + std::to_string(first_leaf / 2048) + ": count:"},
      {"leaf chain",
       "workstat.x01",
       first_leaf + 12,
       {0, 0, 0, 0},
       "WORKSTAT.X01: node " + std::to_string(first_leaf / 2048) + ": level chain:"},
      {"busy flag", "workstat.x01", 16, {1, 0}, "WORKSTAT.X01: header: busy:"},
      {"free-stack link",
       "workstat.dat",
       free_link,
       {3, 0, 0, 0},
       "WORKSTAT.DAT: record " + std::to_string(first_free) +
           ": free-stack link to record 3 is a live record"},
      {"next record number",
       "workstat.dat",
       4,
       {5, 0, 0, 0},
       "WORKSTAT.DAT: header: next record number 5, but the file holds 300 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied first because the copy below has no option to overwrite and throws on a file that is
    // already there.
    std::filesystem::remove_all(dir_);
    std::filesystem::copy(pristine, dir_, std::filesystem::copy_options::recursive);
    patch(c.file, c.offset, c.bytes);

    Outcome r = run({"check", dir_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
    // The damage is in the WORKSTATION files only, and a check limited to another file must not
    // report it.
    EXPECT_EQ(run({"check", dir_, "USERS"}).status, 0);

    // A damaged directory is left alone by the commands that write.
    const std::string damaged = file_bytes(c.file);
    r = run({"load", dir_}, R"({"file":"WORKSTATION","fields":{"128":"NEW"}})"
                            "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(c.file), damaged);

    r = run({"rebuild", dir_, "WORKSTATION"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = run({"check", dir_});
    EXPECT_EQ(r.status, 0) << r.out;
    // Same contents and same record numbers: the rebuild repairs in place, without closing the
    // gaps of deleted records or bringing them back.
    EXPECT_EQ(dump("WORKSTATION"), records);
    EXPECT_EQ(dump("WORKSTATION", "1"), records);  // ids ascend with record numbers
  }
}

TEST_F(DvdataTest, RebuildRemovesAnIncompleteLastRecordAndRelinksTheFreeStack) {
  init();
  load(R"({"file":"SCREEN","fields":{"275":"ONE","276":"first"}}
{"file":"SCREEN","fields":{"275":"TWO","276":"second"}}
{"file":"SCREEN","fields":{"275":"THREE","276":"third"}}
)");
  ASSERT_EQ(run({"delete", dir_, "SCREEN", "--key=1", "TWO"}).status, 0);
  // The third record cut short; the deleted record's link made a loop.
  std::filesystem::resize_file(dir_ + "/screen.dat", 10 + 989 * 2 + 20);
  patch("screen.dat", 10 + 989 + 4, {2, 0, 0, 0});
  Outcome r = run({"check", dir_, "SCREEN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("SCREEN.DAT: record 3: incomplete: 20 of 989 bytes"), std::string::npos)
      << r.out;
  r = run({"rebuild", dir_, "20"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(run({"check", dir_}).status, 0);
  // The record nobody finished goes (its add was never reported done), and
  // so do its index entries; nothing is completed with zeros.
  EXPECT_EQ(file_bytes("screen.dat").size(), 10u + 989 * 2);
  EXPECT_EQ(get32("screen.dat", 4), 3);
  EXPECT_EQ(get32("screen.dat", 10 + 989 + 4), 0);
  const std::vector<json> screens = dump("SCREEN", "1");
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0]["fields"]["275"], "ONE");
  EXPECT_EQ(dump("SCREEN").size(), 1u);  // in record order too
}

// A program that keeps the files open (a load waiting for its next line)
// neither stops a rebuild nor is harmed by one: it goes on adding to the
// rebuilt files, and nothing it added before or after is lost.
TEST_F(DvdataTest, RebuildBesideAProgramThatKeepsTheFilesOpen) {
  init();
  const std::string command = shell_quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata") + " load " +
                              shell_quoted(dir_) + " 2>/dev/null";
  FILE* writer = popen(command.c_str(), "w");
  ASSERT_NE(writer, nullptr);
  const auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string line =
          json{{"file", "USERS"}, {"fields", {{"55", "U" + std::to_string(i)}}}}.dump() + "\n";
      std::fputs(line.c_str(), writer);
    }
    std::fflush(writer);
  };
  // Once the lines are in, the loading process holds the USERS files open.
  add(0, 400);
  for (int tries = 0; dump("USERS").size() < 400; ++tries) {
    ASSERT_LT(tries, 2000) << "the loading process never added its records";
    usleep(10000);
  }
  const std::string index_before = file_bytes("users.x01");
  const Outcome r = run({"rebuild", dir_, "USERS"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("index files rebuilt from 400 live records"), std::string::npos) << r.out;
  EXPECT_NE(file_bytes("users.x01"), index_before);  // the nodes carry other stamps
  add(400, 800);
  EXPECT_EQ(pclose(writer), 0);
  EXPECT_EQ(dump("USERS", "1").size(), 800u);
  EXPECT_EQ(run({"check", dir_}).status, 0);
}

TEST_F(DvdataTest, DemoDataDirectoryIsBuiltFromItsSource) {
  // The script is given the build directory, the parent of the one that holds the programs.
  const std::string build = std::filesystem::path(TRAVKIT_BIN_DIR).parent_path().string();
  const std::string command =
      shell_quoted(std::string(TRAVKIT_SOURCE_DIR) + "/scripts/make-demo-data.sh") + " " +
      shell_quoted(build) + " " + shell_quoted(dir_);
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(run({"check", dir_}).status, 0);
  EXPECT_EQ(dump("CONTROL")[0]["fields"]["171"], "DEMO");
  for (const char* file : {"WORKSTATION", "SCREEN", "APPLICAT", "USERS", "SECURITY", "SECUSER"}) {
    EXPECT_FALSE(dump(file).empty()) << file;
  }
  // An opening bracket sorts before the letters, which puts this record first in key order.
  EXPECT_EQ(dump("WORKSTATION", "1")[0]["fields"]["128"], "(MSWIN)");
}

TEST_F(DvdataTest, AnInterruptedLoadStopsBetweenRecordsAndLeavesTheDataConsistent) {
  init();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string program = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
  const pid_t pid = fork();
  const std::string err = tmp_ + "/interrupted.err";
  if (pid == 0) {
    dup2(pipe_fds[0], 0);
    close(pipe_fds[1]);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(e, 2);
    execl(program.c_str(), "dvdata", "load", dir_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[0]);
  const std::string first = R"({"file":"USERS","fields":{"55":"ONE"}})"
                            "\n";
  ASSERT_EQ(write(pipe_fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  for (int tries = 0; dump("USERS").empty(); ++tries) {
    ASSERT_LT(tries, 2000) << "the loading process never added its record";
    usleep(10000);
  }
  kill(pid, SIGINT);
  const std::string second = R"({"file":"USERS","fields":{"55":"TWO"}})"
                             "\n";
  ASSERT_EQ(write(pipe_fds[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(pipe_fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Ended by the interrupt itself, after the clean-up.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(ids(dump("USERS"), "55"), (std::vector<std::string>{"ONE"}));
  EXPECT_EQ(run({"check", dir_}).status, 0);
  EXPECT_EQ(get32("control.dat", 506), 0);  // the use counter was given back
  // What was loaded is said, with the line it stopped at.
  std::ifstream said(err);
  const std::string text((std::istreambuf_iterator<char>(said)), {});
  EXPECT_NE(text.find(":2: interrupted; 1 record loaded from the lines before this one"),
            std::string::npos)
      << text;
}

}  // namespace

// A file another program keeps locked for longer than a client waits is
// reported busy with its own status, not as damage; once it is free the
// check gives its answer.
TEST_F(DvdataTest, CheckOfAFileKeptLockedSaysBusyWithItsOwnStatus) {
  init();
  load(R"({"file":"WORKSTATION","fields":{"128":"ALPHA"}})"
       "\n");
  const int fd = open((dir_ + "/workstat.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock header {};
  header.l_type = F_WRLCK;
  header.l_whence = SEEK_SET;
  header.l_start = 0;
  header.l_len = 10;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &header), 0);
  const Outcome busy = run({"check", dir_, "WORKSTATION"});
  EXPECT_EQ(busy.status, 75) << busy.err;
  EXPECT_NE(busy.out.find("WORKSTAT.DAT: busy: try again\n"), std::string::npos) << busy.out;
  EXPECT_NE(busy.out.find("1 file checked, no faults, 1 file busy (try again)"), std::string::npos)
      << busy.out;
  header.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &header), 0);
  close(fd);
  const Outcome free = run({"check", dir_, "WORKSTATION"});
  EXPECT_EQ(free.status, 0) << free.out;

  // The check judges a file a part at a time: a fault found in the first
  // index before the second one is found kept locked is a fault all the
  // same, counted and with status 1, not "no faults" and only busy.
  load(R"({"file":"USERS","fields":{"55":"ALPHA","56":"Alpha"}})"
       "\n");
  patch("users.x01", 16, {1, 0});
  const int second = open((dir_ + "/users.x02").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(second, 0);
  header.l_type = F_WRLCK;
  header.l_len = 26;
  ASSERT_EQ(fcntl(second, F_OFD_SETLK, &header), 0);
  const Outcome part = run({"check", dir_, "USERS"});
  close(second);
  EXPECT_EQ(part.status, 1) << part.out;
  EXPECT_NE(part.out.find("USERS.X01: header: busy:"), std::string::npos) << part.out;
  EXPECT_NE(part.out.find("USERS.DAT: busy: try again\n"), std::string::npos) << part.out;
  EXPECT_NE(part.out.find("1 file checked, 1 fault, 1 file busy (try again)"), std::string::npos)
      << part.out;
}

// A directory whose files may only be read is no damaged directory: check
// judges what it reads and says read-only; the commands that open a
// connection (which writes the use counter) refuse with read-only and
// change nothing.  The host layer refuses writing to a file without its
// write permission also for root, so this holds whoever runs the test.
TEST_F(DvdataTest, AReadOnlyDirectoryIsSaidReadOnlyNotDamaged) {
  init();
  load(R"({"file":"WORKSTATION","fields":{"128":"ALPHA"}})"
       "\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
  std::string before;
  for (const std::string& name : names) before += file_bytes(name);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  const std::vector<Case> cases = {
      {{"check", dir_}, "", 0},
      {{"dump", dir_, "WORKSTATION"}, "", 1},
      {{"dump", dir_, "WORKSTATION", "--key=1"}, "", 1},
      {{"load", dir_}, R"({"file":"WORKSTATION","fields":{"128":"BETA"}})", 1},
      {{"delete", dir_, "WORKSTATION", "--key=1", "ALPHA"}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Outcome r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(dir_ + ": read-only"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("damaged"), std::string::npos) << r.out << r.err;
    if (c.args[0] == "check") {
      EXPECT_NE(r.out.find("24 files checked, no faults\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err.find("fault"), std::string::npos) << r.err;
    }
  }
  std::string after;
  for (const std::string& name : names) after += file_bytes(name);
  EXPECT_EQ(after, before);
}

// A file another program keeps locked for longer than a client waits ends
// load, dump and delete with the busy status before they change anything,
// not with "damaged".
TEST_F(DvdataTest, LoadDumpAndDeleteOfAFileKeptLockedSayBusyWithItsOwnStatus) {
  init();
  load(R"({"file":"WORKSTATION","fields":{"128":"ALPHA"}})"
       "\n");
  const std::string before = file_bytes("workstat.dat") + file_bytes("workstat.x01");
  const int fd = open((dir_ + "/workstat.x01").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock header {};
  header.l_type = F_WRLCK;
  header.l_whence = SEEK_SET;
  header.l_start = 0;
  header.l_len = 26;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &header), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"load", dir_},
      {"dump", dir_, "WORKSTATION", "--key=1"},
      {"delete", dir_, "WORKSTATION", "--key=1", "ALPHA"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const Outcome r = run(args, R"({"file":"WORKSTATION","fields":{"128":"BETA"}})");
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_NE(r.err.find("WORKSTAT.DAT: busy"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
  }
  EXPECT_EQ(file_bytes("workstat.dat") + file_bytes("workstat.x01"), before);
  close(fd);
  EXPECT_EQ(dump("WORKSTATION").size(), 1u);
}

// load --replace rewrites the record that holds a line's key 1 value (same
// record number, every field from the line) and adds the other lines; the
// summary counts both.
TEST_F(DvdataTest, LoadReplaceRewritesRecordsWhoseKeyIsStoredAndAddsTheRest) {
  init();
  load(R"({"file":"WORKSTATION","fields":{"128":"ALPHA","129":1,"141":"C:\\A\\"}}
{"file":"WORKSTATION","fields":{"128":"BETA","129":2}}
)");
  const Outcome r = run({"load", dir_, "--replace"},
                        R"({"file":"WORKSTATION","fields":{"128":"BETA","129":20}}
{"file":"WORKSTATION","fields":{"128":"GAMMA","129":3}}
{"file":"WORKSTATION","fields":{"128":"alpha","129":10}}
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 record added, 2 replaced"), std::string::npos) << r.err;
  const std::vector<json> records = dump("WORKSTATION");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["recno"], 1);
  EXPECT_EQ(records[0]["fields"]["129"], 10);
  EXPECT_EQ(records[0]["fields"]["141"], "");  // a field the line leaves out is zero
  EXPECT_EQ(records[1]["fields"]["129"], 20);
  EXPECT_EQ(records[2]["fields"]["128"], "GAMMA");
  // Without --replace the stored key is refused as before.
  const Outcome plain = run({"load", dir_}, R"({"file":"WORKSTATION","fields":{"128":"BETA"}})");
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("-105"), std::string::npos) << plain.err;
  EXPECT_EQ(run({"check", dir_}).status, 0);
}

// Rewriters beside each other and beside a reader: every guarded update
// that met another's change reads again and tries again, so each line is
// either stored whole or overwritten by a later one whole; none is refused
// and each dumped record is one of the images some line gave.
TEST_F(DvdataTest, ConcurrentReplacingLoadsStoreEachRecordWhole) {
  init();
  constexpr int kRecords = 4;
  constexpr int kLines = 2000;
  std::string seed;
  for (int k = 0; k < kRecords; ++k)
    seed += json{{"file", "USERS"}, {"fields", {{"55", "U" + std::to_string(k)}}}}.dump() + "\n";
  load(seed);
  const auto lines_of = [&](int writer) {
    std::string input;
    for (int i = 0; i < kLines; ++i) {
      const std::string tag = std::to_string(writer) + "-" + std::to_string(i);
      input +=
          json{{"file", "USERS"},
               {"fields",
                {{"55", "U" + std::to_string(i % kRecords)}, {"56", "N" + tag}, {"57", "P" + tag}}}}
              .dump() +
          "\n";
    }
    return input;
  };
  for (const char* mapped : {"on", "off"}) {
    SCOPED_TRACE(std::string("mapped io ") + mapped);
    std::vector<std::pair<pid_t, std::string>> writers;
    for (int w = 0; w < 3; ++w) {
      const std::string input = tmp_ + "/replace" + std::to_string(w);
      std::ofstream(input) << lines_of(w);
      const std::string log = input + ".err";
      const pid_t pid = fork();
      if (pid == 0) {
        setenv("TRAVKIT_MAPPED_IO", mapped, 1);
        freopen(log.c_str(), "w", stderr);
        const std::string program = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
        execl(program.c_str(), "dvdata", "load", dir_.c_str(), input.c_str(), "--replace",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      writers.emplace_back(pid, log);
    }
    bool running = true;
    while (running) {
      for (const json& record : dump("USERS", "1")) {
        const std::string name = record["fields"]["56"].get<std::string>();
        const std::string password = record["fields"]["57"].get<std::string>();
        if (name.empty()) continue;  // a seed record not rewritten yet
        EXPECT_EQ(password, "P" + name.substr(1)) << "a mixed record";
      }
      running = false;
      for (auto& [pid, log] : writers)
        if (pid != 0 && waitpid(pid, nullptr, WNOHANG) == 0) running = true;
    }
    for (auto& [pid, log] : writers) {
      const std::string err = read_file(log);
      EXPECT_NE(err.find("0 records added, " + std::to_string(kLines) + " replaced"),
                std::string::npos)
          << err;
    }
    EXPECT_EQ(dump("USERS").size(), static_cast<size_t>(kRecords));
    EXPECT_EQ(run({"check", dir_}).status, 0);
  }
}

// Rebuilds in a loop beside loads and dumps in a loop, each in processes of
// its own, on both read paths: a rebuild either runs whole or says busy at
// its start, and no load or dump ever meets a half-built file: each is done,
// or says busy with status 75.
TEST_F(DvdataTest, RebuildsBesideLoadsAndDumpsNeverShowAHalfBuiltFile) {
  init();
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "W%05d", i);
    input += json{{"file", "WORKSTATION"}, {"fields", {{"128", id}, {"129", i}}}}.dump() + "\n";
  }
  load(input);
  const std::string program = shell_quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata");
  // One command in a loop for `seconds`, in a process of its own; every
  // outcome `fits` does not accept is written to the log, and the process
  // ends with status 1 when there was one.  `done` counts those with status 0.
  struct Loop {
    pid_t pid;
    std::string log;
  };
  const auto start = [&](const std::string& tag, const std::string& mapped,
                         const std::function<std::string(int)>& command,
                         const std::function<bool(int, const std::string&)>& fits) {
    const std::string log = tmp_ + "/" + tag + ".log";
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string out = tmp_ + "/" + tag + ".out";
      int misfits = 0;
      int done = 0;
      std::ofstream report(log);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const std::string line =
            "TRAVKIT_MAPPED_IO=" + mapped + " " + command(i) + " >" + shell_quoted(out) + " 2>&1";
        const int raw = std::system(line.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const std::string text = read_file(out);
        if (status == 0) ++done;
        if (!fits(status, text)) {
          ++misfits;
          report << command(i) << ": status " << status << "\n" << text << "\n";
        }
      }
      report << "done " << done << "\n";
      report.close();
      _exit(misfits == 0 ? 0 : 1);
    }
    return Loop{pid, log};
  };
  const auto no_damage = [](int status, const std::string& text) {
    return (status == 0 || status == 75) && text.find("damaged") == std::string::npos &&
           text.find("fault") == std::string::npos;
  };
  for (const std::string mapped : {"on", "off"}) {
    SCOPED_TRACE("mapped io " + mapped);
    std::vector<Loop> loops;
    loops.push_back(start(
        "rebuild" + mapped, mapped,
        [&](int) { return program + " rebuild " + shell_quoted(dir_) + " WORKSTATION"; },
        [](int status, const std::string& text) {
          // Whole, or refused at its start with nothing changed.
          return status == 0 || status == 75 ||
                 (status == 1 &&
                  text.find("cannot be opened exclusively: in use by another "
                            "program") != std::string::npos &&
                  text.find("rebuilt from") == std::string::npos);
        }));
    for (int w = 0; w < 2; ++w) {
      const std::string tag = std::string(1, static_cast<char>('A' + w)) + mapped.substr(1, 1);
      loops.push_back(start(
          tag, mapped,
          [&, tag](int i) {
            const std::string line =
                json{{"file", "WORKSTATION"}, {"fields", {{"128", tag + std::to_string(i)}}}}
                    .dump();
            return "echo " + shell_quoted(line) + " | " + program + " load " + shell_quoted(dir_);
          },
          no_damage));
    }
    // A dump by key walks across rebuilds: its key values ascend, none twice
    // (a position kept from before a rebuild is taken again, never trusted).
    loops.push_back(start(
        "dump" + mapped, mapped,
        [&](int) { return program + " dump " + shell_quoted(dir_) + " WORKSTATION --key=1"; },
        [&](int status, const std::string& text) {
          if (!no_damage(status, text)) return false;
          std::istringstream lines(text);
          std::string previous;
          for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != '{') continue;
            const std::string id = json::parse(line)["fields"]["128"].get<std::string>();
            if (!previous.empty() && id <= previous) return false;
            previous = id;
          }
          return true;
        }));
    for (const Loop& loop : loops) {
      int status = 0;
      waitpid(loop.pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(loop.log);
    }
    const Outcome r = run({"check", dir_});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

namespace {

// WORKSTATION lines W00000 ... with field 129 and the last field, 161, both
// set to `version`, so that a record read half of one image and half of
// another shows two versions.
std::string workstation_lines(int first, int count, int version) {
  std::string input;
  for (int i = first; i < first + count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "W%05d", i);
    input +=
        json{{"file", "WORKSTATION"}, {"fields", {{"128", id}, {"129", version}, {"161", version}}}}
            .dump() +
        "\n";
  }
  return input;
}

}  // namespace

// A load killed at any moment, on both read paths: the batch it was in is
// put back whole, so the check of the files finds nothing, and the records
// there are exactly those of the first lines of the input, each whole.
TEST_F(DvdataTest, ALoadKilledInTheMiddleOfABatchLeavesTheFirstLinesWholeAndTheFilesSound) {
  constexpr int kLines = 20000;
  const std::string input = tmp_ + "/many.jsonl";
  std::ofstream(input) << workstation_lines(0, kLines, 7);
  const std::string program = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
  int cut = 0;
  for (const char* mapped : {"on", "off"}) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string("mapped io ") + mapped + ", round " + std::to_string(round));
      std::filesystem::remove_all(dir_);
      init();
      const pid_t pid = fork();
      if (pid == 0) {
        setenv("TRAVKIT_MAPPED_IO", mapped, 1);
        freopen("/dev/null", "w", stderr);
        execl(program.c_str(), "dvdata", "load", dir_.c_str(), input.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      usleep(static_cast<useconds_t>(20000 + (round * 37000) % 150000));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      const Outcome check = run({"check", dir_});
      EXPECT_EQ(check.status, 0) << check.out;
      const std::vector<json> records = dump("WORKSTATION");
      cut += records.size() < static_cast<size_t>(kLines);
      for (size_t i = 0; i < records.size(); ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "W%05d", static_cast<int>(i));
        ASSERT_EQ(records[i]["recno"], i + 1);
        ASSERT_EQ(records[i]["fields"]["128"], id);
        ASSERT_EQ(records[i]["fields"]["129"], 7);
        ASSERT_EQ(records[i]["fields"]["161"], 7);
      }
    }
  }
  std::printf("[ figures  ] %d of 12 loads were cut short\n", cut);
}

// Dumps in a loop (in key order and in record order) beside a load that
// rewrites every record between versions (--replace) and a load that adds,
// on both read paths: every record a dump shows is whole (one version
// throughout), and both writers get in between the dumps' batches and end
// with status 0.
TEST_F(DvdataTest, DumpsBesideLoadsThatRewriteAndAddShowEachRecordWholeAndLetThemIn) {
  init();
  constexpr int kRecords = 3000;
  load(workstation_lines(0, kRecords, 0));
  std::string rewrites;
  for (int v = 1; v <= 4; ++v) rewrites += workstation_lines(0, kRecords, v);
  std::ofstream(tmp_ + "/rewrites.jsonl") << rewrites;
  std::ofstream(tmp_ + "/adds.jsonl") << workstation_lines(kRecords, 20000, 9);
  const std::string program = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
  for (const char* mapped : {"on", "off"}) {
    SCOPED_TRACE(std::string("mapped io ") + mapped);
    setenv("TRAVKIT_MAPPED_IO", mapped, 1);
    std::vector<pid_t> writers;
    for (const char* what : {"rewrites", "adds"}) {
      const std::string log = tmp_ + "/" + what + ".err";
      const std::string in = tmp_ + "/" + what + ".jsonl";
      const bool replace = std::string(what) == "rewrites";
      const pid_t pid = fork();
      if (pid == 0) {
        freopen(log.c_str(), "w", stderr);
        execl(program.c_str(), "dvdata", "load", dir_.c_str(), in.c_str(),
              replace ? "--replace" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
        _exit(127);
      }
      writers.push_back(pid);
    }
    long torn = 0, dumps = 0;
    std::vector<int> statuses(writers.size(), -1);
    for (size_t ended = 0; ended < writers.size();) {
      for (const char* key : {"1", ""}) {
        for (const json& record : dump("WORKSTATION", key))
          torn += record["fields"]["129"] != record["fields"]["161"];
      }
      ++dumps;
      for (size_t w = 0; w < writers.size(); ++w) {
        int status = 0;
        if (statuses[w] < 0 && waitpid(writers[w], &status, WNOHANG) == writers[w]) {
          statuses[w] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
          ++ended;
        }
      }
    }
    unsetenv("TRAVKIT_MAPPED_IO");
    EXPECT_EQ(torn, 0);
    std::printf("[ figures  ] mapped io %s: %ld dumps while the writers ran\n", mapped, dumps);
    EXPECT_EQ(statuses[0], 0) << read_file(tmp_ + "/rewrites.err");
    EXPECT_EQ(statuses[1], 0) << read_file(tmp_ + "/adds.err");
    EXPECT_EQ(run({"check", dir_}).status, 0);
    // The next round adds the same records again: start them anew.
    std::filesystem::remove_all(dir_);
    init();
    load(workstation_lines(0, kRecords, 0));
  }
}

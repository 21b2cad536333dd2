// dvdata's dump of a whole data directory and its load into a new one, as
// processes: the round trip byte for byte (the demo data and a directory
// with adds, deletes and rewrites in its history), the refusal of a
// directory that is not new, dumps that are not whole, and a dump taken
// while another program adds and deletes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_programs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tests::Outcome;
using tests::read_file;
using tests::shell_quoted;

class DvdataWholeTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/dvdata_whole_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
  }
  void TearDown() override { fs::remove_all(tmp_); }

  std::string path(const std::string& name) const { return tmp_ + "/" + name; }

  // Runs dvdata with the input from a file (or nothing); the output goes to
  // a file whose bytes the outcome carries.
  Outcome run(const std::vector<std::string>& args, const std::string& input_file = "/dev/null",
              const std::string& env = "") {
    std::string command = env + " " + shell_quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata");
    for (const std::string& a : args) command += " " + shell_quoted(a);
    command += " <" + shell_quoted(input_file) + " >" + shell_quoted(path("stdout")) + " 2>" +
               shell_quoted(path("stderr"));
    const int raw = std::system(command.c_str());
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(path("stdout")),
                   read_file(path("stderr"))};
  }
  void ok(const std::vector<std::string>& args, const std::string& input = "") {
    std::string input_file = "/dev/null";
    if (!input.empty()) {
      input_file = path("input");
      write(input_file, input);
    }
    const Outcome r = run(args, input_file);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  static void write(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Every file of a directory, by name.
  static std::map<std::string, std::string> files(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      out[e.path().filename().string()] = read_file(e.path().string());
    return out;
  }
  // The dump of `dir` loaded into a new directory `into`.
  void round_trip(const std::string& dir, const std::string& into,
                  const std::vector<std::string>& dump_options = {}) {
    std::vector<std::string> args{"dump", dir};
    args.insert(args.end(), dump_options.begin(), dump_options.end());
    const Outcome d = run(args);
    ASSERT_EQ(d.status, 0) << d.err;
    dump_err_ = d.err;
    write(path("dump.jsonl"), d.out);
    ok({"init", into, "--dataset", "OTHER"});
    const Outcome l = run({"load", into, path("dump.jsonl")}, "/dev/null");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.err.find("the whole directory loaded"), std::string::npos) << l.err;
  }
  // What dvdata rebuild makes of the record files of `dir` (and its plain
  // files) in a new directory: the index files built from empty ones.
  void rebuilt(const std::string& dir, const std::string& into) {
    ok({"init", into, "--dataset", "OTHER"});
    for (const auto& [name, bytes] : files(dir)) {
      if (name.find(".x0") == std::string::npos) write(into + "/" + name, bytes);
    }
    for (int file = 0; file < 24; ++file) ok({"rebuild", into, std::to_string(file)});
  }

  std::string tmp_;
  std::string dump_err_;  // what the last round trip's dump said
};

// Lines of `count` WORKSTATION records with random values (some fields left
// out, so that their flags stay empty), key 1 "WS<n>".
std::string workstations(std::mt19937& random, int first, int count, const std::string& tag) {
  std::string lines;
  for (int i = first; i < first + count; ++i) {
    json fields = {{"128", "WS" + std::to_string(i)}, {"141", "C:\\" + tag + "\\"}};
    if (random() % 2) fields["129"] = static_cast<int>(random() % 100) - 50;
    if (random() % 3 == 0) fields["143"] = "D:\\Bürö " + std::to_string(random() % 1000) + "\\";
    lines += json{{"file", "WORKSTATION"}, {"fields", fields}}.dump() + "\n";
  }
  return lines;
}

// A directory with deletes in its history: adds, deletes (so that deleted
// records and free stacks exist, one file with every record deleted),
// rewrites, adds that reuse deleted records; word lists, the option file,
// and CONTROL counters that are not zero.
void make_generated(DvdataWholeTest* t, const std::string& dir) {
  std::mt19937 random(26);
  t->ok({"init", dir, "--dataset", "GEN"});
  std::string lines = workstations(random, 0, 300, "A");
  for (int i = 0; i < 120; ++i) {
    lines += json{{"file", "USERS"},
                  {"fields",
                   {{"55", "U" + std::to_string(i)},
                    {"56", "Name " + std::to_string(i % 9)},
                    {"59", random() % 2 ? "Y" : "N"}}}}
                 .dump() +
             "\n";
  }
  for (int i = 1; i <= 40; ++i) {
    lines += json{{"file", "PROFILES"},
                  {"fields", {{"1", i * 7}, {"40", static_cast<int>(random() % 5)}}}}
                 .dump() +
             "\n";
  }
  for (int i = 1; i <= 3; ++i) {
    lines += json{{"file", "BILLING"}, {"fields", {{"45", 9}, {"47", i}}}}.dump() + "\n";
  }
  t->ok({"load", dir}, lines);
  std::vector<int> order(300);
  for (int i = 0; i < 300; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (int i = 0; i < 25; ++i)
    t->ok({"delete", dir, "WORKSTATION", "--key=1", "WS" + std::to_string(order[i])});
  for (int i : {3, 60, 61, 119})
    t->ok({"delete", dir, "USERS", "--key=1", "U" + std::to_string(i)});
  for (int i : {14, 280, 7}) t->ok({"delete", dir, "PROFILES", "--key=1", std::to_string(i)});
  for (int i = 1; i <= 3; ++i) t->ok({"delete", dir, "BILLING", "--key=1", "9", std::to_string(i)});
  // Rewrites of live records, then adds that take deleted records' places.
  std::string rewrites;
  for (int i = 25; i < 45; ++i) {
    rewrites += json{{"file", "WORKSTATION"},
                     {"fields", {{"128", "WS" + std::to_string(order[i])}, {"161", i}}}}
                    .dump() +
                "\n";
  }
  t->ok({"load", dir, "--replace"}, rewrites);
  t->ok({"load", dir}, workstations(random, 1000, 10, "B"));
  for (int i = 45; i < 52; ++i)
    t->ok({"delete", dir, "WORKSTATION", "--key=1", "WS" + std::to_string(order[i])});
  DvdataWholeTest::write(dir + "/ichar.lst", std::string("ae\r\noe\r\n\x81\xE9\x9D\r\n", 13));
  DvdataWholeTest::write(dir + "/stop.lst", std::string("a\r\n\0the\r\n", 9));
  DvdataWholeTest::write(dir + "/grtrans.cfg", "[Options]\r\nKeep=1\r\n");
  std::fstream control(dir + "/control.dat", std::ios::in | std::ios::out | std::ios::binary);
  const unsigned char counters[14] = {0x39, 0x30, 0, 0, 0xE7, 0x03, 2, 0, 0, 0, 7, 0, 0, 0};
  control.seekp(500);
  control.write(reinterpret_cast<const char*>(counters), sizeof counters);
}

void make_demo(DvdataWholeTest* t, const std::string& dir) {
  const std::string command =
      shell_quoted(std::string(TRAVKIT_SOURCE_DIR) + "/scripts/make-demo-data.sh") + " " +
      shell_quoted(fs::path(TRAVKIT_BIN_DIR).parent_path()) + " " + shell_quoted(dir) +
      " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The word lists as scripts/demo.sh writes them.
  DvdataWholeTest::write(dir + "/ichar.lst", "ae\r\noe\r\nue\r\n");
  DvdataWholeTest::write(dir + "/stop.lst", "a\r\nan\r\nthe\r\nof\r\n");
  (void)t;
}

TEST_F(DvdataWholeTest, AWholeDumpLoadsIntoANewDirectoryByteForByte) {
  struct Case {
    const char* name;
    void (*make)(DvdataWholeTest*, const std::string&);
    std::vector<std::string> dump_options;
    bool indexes_as_source;  // made in record order: the source's index files are the rebuilt ones
  };
  const Case cases[] = {
      {"demo", make_demo, {}, true},
      {"generated", make_generated, {}, false},
      {"generated, by names", make_generated, {"--names"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("src"));
    fs::remove_all(path("dst"));
    fs::remove_all(path("ref"));
    c.make(this, path("src"));
    if (HasFatalFailure()) return;
    const auto source = files(path("src"));
    round_trip(path("src"), path("dst"), c.dump_options);
    if (HasFatalFailure()) return;
    EXPECT_EQ(files(path("src")), source) << "the dump changed its directory";
    rebuilt(path("src"), path("ref"));
    const auto loaded = files(path("dst"));
    const auto reference = files(path("ref"));
    ASSERT_EQ(loaded.size(), source.size());
    for (const auto& [name, bytes] : source) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(loaded.count(name));
      const bool index = name.find(".x0") != std::string::npos;
      if (!index || c.indexes_as_source) {
        EXPECT_TRUE(loaded.at(name) == bytes);
      }
      EXPECT_TRUE(loaded.at(name) == reference.at(name));
    }
    const Outcome check = run({"check", path("dst")});
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

TEST_F(DvdataWholeTest, AGeneratedDumpCarriesDeletedRecordsControlAndThePlainFiles) {
  make_generated(this, path("src"));
  const Outcome d = run({"dump", path("src")});
  ASSERT_EQ(d.status, 0) << d.err;
  std::vector<json> lines;
  std::istringstream in(d.out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), json({{"dump", "directory"}, {"dataset", "GEN"}}));
  EXPECT_EQ(lines.back(), json({{"dump", "end"}}));
  std::map<std::string, json> plain;
  std::map<std::string, json> layout;
  for (const json& l : lines) {
    if (l.contains("plain")) plain[l["plain"]] = l["text"];
    if (l.contains("next")) layout[l["file"]] = l;
  }
  EXPECT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain["stop.lst"], std::string("a\r\n\0the\r\n", 9));
  EXPECT_EQ(plain["ichar.lst"], "ae\r\noe\r\n\u0081\u00e9\u009d\r\n");
  EXPECT_EQ(layout.size(), 24u);
  EXPECT_EQ(layout["CONTROL"]["counters"],
            json({{"sequence", 12345}, {"three-digit", 999}, {"use", 2}, {"high-water", 7}}));
  EXPECT_EQ(layout["BILLING"]["free"], json({3, 2, 1}));
  EXPECT_EQ(layout["PROFILES"]["free"], json({1, 40, 2}));
  EXPECT_EQ(layout["WORKSTATION"]["free"].size(), 25u + 7u - 10u);
  // CONTROL's record comes first of the files, and an empty flag of it is
  // carried as stored.
  const auto control =
      std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.contains("recno"); });
  ASSERT_NE(control, lines.end());
  EXPECT_EQ((*control)["file"], "CONTROL");
  EXPECT_TRUE(control->contains("stored"));
}

TEST_F(DvdataWholeTest, ADirectoryThatIsNotNewRefusesAWholeDumpAndKeepsItsFiles) {
  make_demo(this, path("src"));
  const Outcome d = run({"dump", path("src")});
  ASSERT_EQ(d.status, 0) << d.err;
  write(path("dump.jsonl"), d.out);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    std::vector<std::string> options;
    const char* said;
  };
  const Case cases[] = {
      {"a record",
       [&](const std::string& dir) {
         ok({"load", dir}, "{\"file\":\"USERS\",\"fields\":{\"55\":\"X\"}}\n");
       },
       {},
       "USERS holds records"},
      {"a record, --replace",
       [&](const std::string& dir) {
         ok({"load", dir}, "{\"file\":\"USERS\",\"fields\":{\"55\":\"X\"}}\n");
       },
       {"--replace"},
       "USERS holds records"},
      {"a word list",
       [&](const std::string& dir) { write(dir + "/stop.lst", "x\r\n"); },
       {},
       "stop.lst is there"},
      {"the demo itself", nullptr, {}, "holds records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = path("src");
    if (c.spoil) {
      dir = path("dst");
      fs::remove_all(dir);
      ok({"init", dir, "--dataset", "OTHER"});
      c.spoil(dir);
    }
    const auto before = files(dir);
    std::vector<std::string> args{"load", dir, path("dump.jsonl")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("loads only into a new directory made by dvdata init; nothing was changed"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(files(dir), before);
  }
}

TEST_F(DvdataWholeTest, ADumpThatIsNotWholeStopsTheLoadWithStatus1) {
  make_generated(this, path("src"));
  const Outcome d = run({"dump", path("src")});
  ASSERT_EQ(d.status, 0) << d.err;
  std::vector<std::string> lines;
  std::istringstream in(d.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto first_of = [&](const std::string& file, const char* member) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("\"file\":\"" + file + "\"") != std::string::npos &&
          lines[i].find(member) != std::string::npos)
        return i;
    }
    return lines.size();
  };
  const size_t ws = first_of("WORKSTATION", "\"recno\"");
  const size_t ws_layout = first_of("WORKSTATION", "\"next\"");
  ASSERT_LT(ws_layout, lines.size());
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> spoil;
    const char* said;
  };
  const Case cases[] = {
      {"cut short", [](std::vector<std::string>& l) { l.pop_back(); },
       "ends before the dump's end line"},
      {"a record left out", [&](std::vector<std::string>& l) { l.erase(l.begin() + ws); },
       "is neither in the dump nor on the free stack"},
      {"records out of order", [&](std::vector<std::string>& l) { std::swap(l[ws], l[ws + 1]); },
       "records come in number order"},
      {"a live record on the free stack",
       [&](std::vector<std::string>& l) {
         json j = json::parse(l[ws_layout]);
         j["free"].push_back(json::parse(l[ws])["recno"]);
         l[ws_layout] = j.dump();
       },
       "not live or free already"},
      {"a layout line left out",
       [&](std::vector<std::string>& l) { l.erase(l.begin() + ws_layout); },
       "before WORKSTATION's layout line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> spoiled = lines;
    c.spoil(spoiled);
    std::string text;
    for (const std::string& l : spoiled) text += l + "\n";
    write(path("dump.jsonl"), text);
    fs::remove_all(path("dst"));
    ok({"init", path("dst"), "--dataset", "OTHER"});
    const Outcome r = run({"load", path("dst"), path("dump.jsonl")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the directory is not whole (remove it and make it again: dvdata init)"),
              std::string::npos)
        << r.err;
  }
  // A key has no place in the dump of a whole directory.
  const Outcome key = run({"dump", path("src"), "--key=1"});
  EXPECT_EQ(key.status, 64) << key.err;
}

// A byte no field holds (behind a text's end) cannot go through a line: the
// dump says so, and the load writes a zero there; every other byte comes back.
TEST_F(DvdataWholeTest, BytesNoFieldCarriesAreSaidAndLoadAsZeros) {
  ok({"init", path("src"), "--dataset", "GEN"});
  ok({"load", path("src")}, "{\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"AB\"}}\n");
  // Field 128 (9 bytes at offset 0): "AB", its end, then a stray byte.
  const long at = 10 + 4;
  std::string bytes = read_file(path("src/workstat.dat"));
  bytes[at] = 'Z';
  write(path("src/workstat.dat"), bytes);
  round_trip(path("src"), path("dst"));
  if (HasFatalFailure()) return;
  EXPECT_NE(dump_err_.find("1 record holds bytes that no field carries"), std::string::npos)
      << dump_err_;
  std::string loaded = read_file(path("dst/workstat.dat"));
  ASSERT_EQ(loaded.size(), bytes.size());
  EXPECT_EQ(loaded[at], '\0');
  loaded[at] = 'Z';
  EXPECT_TRUE(loaded == bytes);
}

// Another program adds and deletes WORKSTATION records while the directory
// is dumped, again and again: each dump is whole and loads into a directory
// the check finds sound, or ends without its end line, with status 75.
TEST_F(DvdataWholeTest, ADumpBesideAWriterIsWholeOrSaysItChanged) {
  ok({"init", path("src"), "--dataset", "GEN"});
  std::mt19937 random(27);
  ok({"load", path("src")}, workstations(random, 0, 3000, "A"));
  write(path("adds.jsonl"), workstations(random, 5000, 20, "B"));
  const std::string bin = shell_quoted(std::string(TRAVKIT_BIN_DIR) + "/dvdata");
  const std::string src = shell_quoted(path("src"));
  // The writer: adds 20 records, deletes them again, over and over.
  std::string script = "while [ ! -e " + shell_quoted(path("stop")) + " ]; do " + bin + " load " +
                       src + " " + shell_quoted(path("adds.jsonl")) + " 2>/dev/null; for i in";
  for (int i = 5000; i < 5020; ++i) script += " " + std::to_string(i);
  script += "; do " + bin + " delete " + src +
            " WORKSTATION --key=1 WS$i >/dev/null 2>&1; sleep 0.01; done; sleep 0.05; done";
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The writer is stopped on every way out of the test.
  struct Stop {
    std::string file;
    pid_t pid;
    ~Stop() {
      DvdataWholeTest::write(file, "");
      int status = 0;
      waitpid(pid, &status, 0);
    }
  } stop{path("stop"), writer};
  int whole = 0;
  int changed = 0;
  for (int round = 0; round < 16; ++round) {
    const std::string env = round % 2 ? "TRAVKIT_MAPPED_IO=off" : "TRAVKIT_MAPPED_IO=on";
    const Outcome d = run({"dump", path("src")}, "/dev/null", env);
    const bool ended =
        d.out.size() >= 15 && d.out.compare(d.out.size() - 15, 15, "{\"dump\":\"end\"}\n") == 0;
    if (d.status == 75) {
      EXPECT_FALSE(ended);
      EXPECT_NE(d.err.find("changed while it was dumped"), std::string::npos) << d.err;
      ++changed;
      continue;
    }
    ASSERT_EQ(d.status, 0) << d.err;
    ASSERT_TRUE(ended);
    ++whole;
    write(path("dump.jsonl"), d.out);
    fs::remove_all(path("dst"));
    ok({"init", path("dst"), "--dataset", "OTHER"});
    const Outcome l = run({"load", path("dst"), path("dump.jsonl")}, "/dev/null", env);
    ASSERT_EQ(l.status, 0) << l.err;
    const Outcome check = run({"check", path("dst")});
    ASSERT_EQ(check.status, 0) << check.out;
  }
  std::printf("%d dumps whole, %d said the directory changed\n", whole, changed);
}

}  // namespace

namespace {

// The records of a dump's lines of one file.
size_t records_of(const std::string& dump, const std::string& file) {
  size_t count = 0;
  const std::string mark = "{\"file\":\"" + file + "\",\"recno\":";
  for (size_t at = dump.find(mark); at != std::string::npos; at = dump.find(mark, at + 1)) ++count;
  return count;
}

// A file's lines go out only once its records are known to be of one state,
// however large the file: a dump whose reader stops reading (its output pipe
// full) in the middle of a file larger than any buffer, while another
// program adds to that file, is whole, with the records of one state.
TEST_F(DvdataWholeTest, ALargeFileIsWrittenOnlyOnceItsRecordsAreOfOneState) {
  ok({"init", path("src"), "--dataset", "GEN"});
  std::mt19937 random(28);
  constexpr int kRecords = 110000;  // lines of more than 32 MiB
  ok({"load", path("src")}, workstations(random, 0, kRecords, "A"));
  const std::string bin = std::string(TRAVKIT_BIN_DIR) + "/dvdata";
  fs::create_directory(path("spool"));
  int added = 0;
  for (const char* mapped : {"on", "off"}) {
    SCOPED_TRACE(mapped);
    write(path("add.jsonl"), workstations(random, kRecords + added++, 1, "B"));
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t dump = fork();
    ASSERT_GE(dump, 0);
    if (dump == 0) {
      setenv("TRAVKIT_MAPPED_IO", mapped, 1);
      setenv("TMPDIR", path("spool").c_str(), 1);
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      execl(bin.c_str(), "dvdata", "dump", path("src").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    // The dump is held up on its output once the pipe is full.
    const int capacity = fcntl(pipe_fds[0], F_GETPIPE_SZ);
    for (int waited = 0; waited < 6000; ++waited) {
      int queued = 0;
      ioctl(pipe_fds[0], FIONREAD, &queued);
      if (queued >= capacity || waitpid(dump, nullptr, WNOHANG) != 0) break;
      usleep(10000);
    }
    const Outcome add = run({"load", path("src"), path("add.jsonl")});
    ASSERT_EQ(add.status, 0) << add.err;
    std::string out;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(dump, &status, 0), dump);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_GE(out.size(), 15u);
    EXPECT_EQ(out.substr(out.size() - 15), "{\"dump\":\"end\"}\n");
    // Every record of the state the dump saw: its layout line says how many.
    const size_t records = records_of(out, "WORKSTATION");
    const size_t layout = out.find("{\"file\":\"WORKSTATION\",\"next\":");
    ASSERT_NE(layout, std::string::npos);
    EXPECT_EQ(json::parse(out.substr(layout, out.find('\n', layout) - layout))["next"],
              records + 1);
    EXPECT_GE(records + 1, static_cast<size_t>(kRecords + added));
    EXPECT_TRUE(fs::is_empty(path("spool"))) << "a spool file was left behind";
  }
}

// The records a dump keeps while it reads a file go to a temporary file
// once they outgrow memory: a dump that cannot make it or write it says so
// and fails, its output without its end line.
TEST_F(DvdataWholeTest, ADumpWhoseSpoolCannotBeWrittenFails) {
  ok({"init", path("src"), "--dataset", "GEN"});
  std::mt19937 random(29);
  ok({"load", path("src")}, workstations(random, 0, 3000, "A"));
  struct Case {
    const char* name;
    std::string env;
    const char* said;
  };
  const Case cases[] = {
      {"no such directory", "TMPDIR=" + shell_quoted(path("none")), "cannot make a spool file in"},
      {"the file size limit",
       "export TMPDIR=" + shell_quoted(path("spool")) + "; ulimit -f 64; trap '' XFSZ;",
       "cannot write the spool file in"},
  };
  fs::create_directory(path("spool"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome d = run({"dump", path("src")}, "/dev/null", c.env);
    EXPECT_EQ(d.status, 1) << d.err;
    EXPECT_NE(d.err.find(std::string("WORKSTATION: ") + c.said), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("the dump is not whole"), std::string::npos) << d.err;
    EXPECT_EQ(d.out.find("\"dump\":\"end\""), std::string::npos);
    EXPECT_EQ(records_of(d.out, "WORKSTATION"), 0u);
    EXPECT_TRUE(fs::is_empty(path("spool"))) << "a spool file was left behind";
  }
}

}  // namespace

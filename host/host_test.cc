/*
 * Runs the host layer through made-up command lines, environments and signals and compares what
 * comes back. The option tests go through one fixture, whose parse() clears the variables and
 * settings, calls host_parse_options with its output silenced and returns the status and the
 * arguments left; the host accessors are then asked about the settings that call left behind.
 * Whatever ends, signals or alters a process runs in a forked child, which answers through its
 * exit status and a pipe. The settings are shared by the whole process, so a test starts from a
 * reset and must read its answers before the next parse().
 */
#include "host/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/dos.h"

namespace host {
namespace {

// A variable that a test sets must be listed here: clear() unsets just these names, so another one
// would stay set for the parses that follow, and one from the developer's shell would change the
// defaults under test.
const char* const kVariables[] = {
    "TRAVKIT_DRIVES",     "TRAVKIT_WINDIR", "TRAVKIT_PROGRAM_DIR",
    "TRAVKIT_UI",         "TRAVKIT_SCRIPT", "TRAVKIT_YES",
    "TRAVKIT_TRANSCRIPT", "TRAVKIT_SCREEN", "TRAVKIT_CODEPAGE",
};

// The arguments are copies, since the argv they come from points into strings that die when
// parse() returns. Argument 0 is among them.
struct Parse {
  int status;
  std::vector<std::string> args;
};

// Gives a test its own directory with a script file answers.txt and two empty directories q and r
// to map as drives. In the tables the word DIR stands for that directory, whose name is not known
// until the test runs.
class HostOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/host_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    script_ = dir_ + "/answers.txt";
    // The unnamed stream is closed at the end of the statement, so the line is in the file before
    // an option names it.
    std::ofstream(script_) << "answer ok\n";
    ASSERT_EQ(mkdir((dir_ + "/q").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/r").c_str(), 0755), 0);
    clear();
  }
  void TearDown() override {
    clear();
    // The drives point into the directory about to be removed and would outlive this test, so both
    // are unmapped first.
    dos_map_drive('Q', nullptr);
    dos_map_drive('R', nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static void clear() {
    for (const char* v : kVariables) unsetenv(v);
    host_reset_options();
  }
  // Replaces the placeholder DIR in a text by the test's directory.
  std::string expand(std::string s) const {
    for (size_t at; (at = s.find("DIR")) != std::string::npos;) s.replace(at, 3, dir_);
    return s;
  }
  // Sets up argv as main would get it and hands argc and argv to the parser, which changes both.
  // The settings stay in force after the return, which is what lets a test call host_yes() or
  // host_ui() next.
  Parse parse(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              const HostProgram& program = kTravkitProgram) {
    clear();
    for (const auto& [name, value] : env) setenv(name.c_str(), expand(value).c_str(), 1);
    std::vector<std::string> strings = {"/usr/bin/travkit"};
    for (const std::string& a : args) strings.push_back(expand(a));
    // The pointers are taken only once the strings are all in place: a growing vector moves its
    // strings, and a short string keeps its characters inside the object, so an earlier pointer
    // would dangle.
    std::vector<char*> vector;
    for (std::string& s : strings) vector.push_back(s.data());
    vector.push_back(nullptr);
    int argc = static_cast<int>(strings.size());
    char** argv = vector.data();
    // The usage and version texts are checked once, in a child, below.
    fflush(stdout);
    // Descriptors 1 and 2 themselves are redirected, which catches output by any route. The flush
    // before keeps the test runner's buffered text from going to /dev/null.
    const int saved_out = dup(1), saved_err = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    Parse result{host_parse_options(argc, argv, program), {}};
    // Flushed while descriptor 1 still leads to /dev/null; later, the parser's buffered text would
    // appear on the real output.
    fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(null_fd);
    for (int i = 0; i < argc; ++i) result.args.push_back(argv[i]);
    // Taking options out must move the closing null pointer down as well, since code that walks
    // argv may stop there and not at argc.
    EXPECT_EQ(argv[argc], nullptr);
    return result;
  }
  std::string dir_, script_;
};

// The first "--" ends the options and is dropped; what follows is kept even if it looks like an
// option, so a -- --yes -- b leaves a --yes -- b. The remaining arguments turn from UTF-8 into
// Windows-1252: the two bytes C3 89 become C9, the euro sign becomes 80, and a character without a
// place there becomes a question mark.
TEST_F(HostOptions, TakesOptionsOutAnywhereAndConvertsTheRest) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;  // after argument 0
  } cases[] = {
      {{"/data=Z:\\SRV\\DATA\\:DEMO", "--yes", "dir=C:\\PORT"},
       {"/data=Z:\\SRV\\DATA\\:DEMO", "dir=C:\\PORT"}},
      {{"--yes", "wid=A", "--screen=800x600"}, {"wid=A"}},
      {{"a", "--", "--yes", "--", "b"}, {"a", "--yes", "--", "b"}},
      {{"dir=C:\\CAF\xc3\x89 1", "\xe2\x82\xac", "\xe4\xb8\xad"},
       {"dir=C:\\CAF\xc9 1", "\x80", "?"}},
      {{"-yes", "/--yes", ""}, {"-yes", "/--yes", ""}},
      // A value may also be the next argument.
      {{"--screen", "800x600", "wid=A", "--windir", "D:\\WIN"}, {"wid=A"}},
      {{"--yes", "wid=A"}, {"wid=A"}},  // --yes takes no value
  };
  for (const Case& c : cases) {
    const Parse p = parse(c.args);
    ASSERT_EQ(p.status, HOST_CONTINUE);
    // Argument 0 is replaced too: the Unix path gives way to the program's name in the default
    // program directory Y:\.
    std::vector<std::string> expected = {"Y:\\TRAVKIT.EXE"};
    expected.insert(expected.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(p.args, expected);
  }
  // The comma runs the parse for its effect on the settings and then asks host_yes(). In the
  // second line --yes stands after "--" and is thus an argument.
  EXPECT_TRUE((parse({"x", "--yes"}), host_yes()));
  EXPECT_FALSE((parse({"--", "--yes"}), host_yes()));
}

TEST_F(HostOptions, OptionsWinOverTheirVariables) {
  using Env = std::map<std::string, std::string>;
  // The fields after env are what the accessors must answer. An empty script means that
  // host_script_path() gives null.
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string windir, program, ui, screen;
    bool yes;
    std::string script;
  } cases[] = {
      {{}, {}, "C:\\WINDOWS", "Y:\\TRAVKIT.EXE", "batch", "640x480", false, ""},
      {{},
       {{"TRAVKIT_WINDIR", "D:\\WIN\\"}, {"TRAVKIT_YES", "1"}, {"TRAVKIT_SCREEN", "1024x768"}},
       "D:\\WIN",
       "Y:\\TRAVKIT.EXE",
       "batch",
       "1024x768",
       true,
       ""},
      {{"--windir=E:\\", "--screen=800X600"},
       {{"TRAVKIT_WINDIR", "D:\\WIN"}, {"TRAVKIT_SCREEN", "1024x768"}, {"TRAVKIT_YES", "0"}},
       "E:\\",
       "Y:\\TRAVKIT.EXE",
       "batch",
       "800x600",
       false,
       ""},
      {{"--windir=c:/win/nt//", "--program-dir=C:\\APPS\\TK\\"},
       {},
       "c:\\win\\nt",
       "C:\\APPS\\TK\\TRAVKIT.EXE",
       "batch",
       "640x480",
       false,
       ""},
      {{"--program-dir=C:\\"},
       {{"TRAVKIT_PROGRAM_DIR", "D:\\X"}},
       "C:\\WINDOWS",
       "C:\\TRAVKIT.EXE",
       "batch",
       "640x480",
       false,
       ""},
      {{},
       {{"TRAVKIT_PROGRAM_DIR", "D:\\X"}},
       "C:\\WINDOWS",
       "D:\\X\\TRAVKIT.EXE",
       "batch",
       "640x480",
       false,
       ""},
      {{"--script=DIR/answers.txt"},
       {{"TRAVKIT_UI", "tui"}},
       "C:\\WINDOWS",
       "Y:\\TRAVKIT.EXE",
       "script",
       "640x480",
       false,
       "DIR/answers.txt"},
      {{"--ui=script"},
       {{"TRAVKIT_SCRIPT", "DIR/answers.txt"}},
       "C:\\WINDOWS",
       "Y:\\TRAVKIT.EXE",
       "script",
       "640x480",
       false,
       "DIR/answers.txt"},
      {{"--ui=batch"},
       {{"TRAVKIT_SCRIPT", "DIR/answers.txt"}},
       "C:\\WINDOWS",
       "Y:\\TRAVKIT.EXE",
       "batch",
       "640x480",
       false,
       ""},
      {{},
       {{"TRAVKIT_UI", "script"}, {"TRAVKIT_SCRIPT", "DIR/answers.txt"}},
       "C:\\WINDOWS",
       "Y:\\TRAVKIT.EXE",
       "script",
       "640x480",
       false,
       "DIR/answers.txt"},
      {{"--ui=tui", "--ui=batch"},
       {},
       "C:\\WINDOWS",
       "Y:\\TRAVKIT.EXE",
       "batch",
       "640x480",
       false,
       ""},
  };
  for (const Case& c : cases) {
    const Parse p = parse(c.args, c.env);
    ASSERT_EQ(p.status, HOST_CONTINUE) << ::testing::PrintToString(c.args);
    EXPECT_EQ(host_windows_directory(), c.windir);
    EXPECT_EQ(p.args[0], c.program);
    char module[128];
    // The length returned leaves out the terminator, and argument 0 and the module name must
    // agree.
    EXPECT_EQ(get_module_file_name(module, sizeof module), c.program.size());
    EXPECT_EQ(module, c.program);
    EXPECT_EQ(host_ui_name(host_ui()), c.ui);
    int w = 0, h = 0;
    host_screen_size(&w, &h);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.screen);
    EXPECT_EQ(host_yes(), c.yes);
    // A null path is turned into an empty text first, since comparing a std::string with a null
    // pointer is undefined.
    EXPECT_EQ(host_script_path() ? host_script_path() : "", expand(c.script));
  }
}

// A variable whose option is given is not read, so its bad value cannot fail
// the run; a bad variable the command line leaves in force still does.
TEST_F(HostOptions, AVariableItsOptionReplacesIsNotRead) {
  using Env = std::map<std::string, std::string>;
  // The ui and screen fields are compared only in rows that expect HOST_CONTINUE; rows that expect
  // a failure leave them empty.
  struct Case {
    std::vector<std::string> args;
    Env env;
    int status;
    std::string ui, screen;
  } cases[] = {
      {{"--screen=800x600"}, {{"TRAVKIT_SCREEN", "big"}}, HOST_CONTINUE, "batch", "800x600"},
      {{"--ui=batch"}, {{"TRAVKIT_UI", "gui"}}, HOST_CONTINUE, "batch", "640x480"},
      {{"--script=DIR/answers.txt"}, {{"TRAVKIT_UI", "gui"}}, HOST_CONTINUE, "script", "640x480"},
      {{"--ui=batch"},
       {{"TRAVKIT_UI", "batch"}, {"TRAVKIT_SCRIPT", "DIR/answers.txt"}},
       HOST_CONTINUE,
       "batch",
       "640x480"},
      {{"--yes"}, {{"TRAVKIT_YES", "maybe"}}, HOST_CONTINUE, "batch", "640x480"},
      {{"--windir=D:\\WIN"}, {{"TRAVKIT_WINDIR", "WINDOWS"}}, HOST_CONTINUE, "batch", "640x480"},
      {{"--drive=Q:DIR/q"},
       {{"TRAVKIT_DRIVES", "Q=DIR/missing;R=DIR/r"}},
       HOST_CONTINUE,
       "batch",
       "640x480"},
      {{"--drive=Q:"}, {{"TRAVKIT_DRIVES", "Q=DIR/missing"}}, HOST_CONTINUE, "batch", "640x480"},
      {{"--drive=Q:DIR/q"}, {{"TRAVKIT_DRIVES", "R=DIR/missing"}}, HOST_EXIT_USAGE, "", ""},
      {{"--ui=batch"}, {{"TRAVKIT_SCREEN", "big"}}, HOST_EXIT_USAGE, "", ""},
  };
  for (const Case& c : cases) {
    const Parse p = parse(c.args, c.env);
    ASSERT_EQ(p.status, c.status) << ::testing::PrintToString(c.args);
    if (c.status != HOST_CONTINUE) continue;
    EXPECT_EQ(host_ui_name(host_ui()), c.ui);
    int w = 0, h = 0;
    host_screen_size(&w, &h);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.screen);
  }
  // Parsed again because the loop's later rows have reset the settings. The variable is replaced
  // letter by letter: its missing directory for Q: is passed over, yet its R: still counts.
  ASSERT_EQ(parse({"--drive=Q:DIR/q"}, {{"TRAVKIT_DRIVES", "Q=DIR/missing;R=DIR/r"}}).status,
            HOST_CONTINUE);
  // Written under the Unix name in lower case and looked up through the drive in upper case, so
  // the check also relies on names matching without regard to case.
  std::ofstream(dir_ + "/q/probe.txt") << "x";
  EXPECT_TRUE(dos_exists("Q:\\PROBE.TXT"));  // the option's mapping, not the variable's
  // Drives are numbered from A: as 1, which makes Q: 17 and R: 18.
  EXPECT_TRUE(dos_drive_mapped(18));         // R: from the variable
}

// A row holds one fault, so that a failure points at a single rule. The long path has 3 + 80 = 83
// characters and is refused for its length; C:WINDOWS and \TK are refused because a directory
// needs both a drive and a root.
TEST_F(HostOptions, BadOptionsEndWithUsageStatus) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::vector<std::string> args;
    Env env;
  } cases[] = {
      {{"--bogus"}, {}},
      {{"--yes=1"}, {}},
      {{"--help=me"}, {}},
      {{"--windir"}, {}},
      {{"--windir", "--yes"}, {}},  // the next option is no value
      {{"--windir="}, {}},
      {{"--windir=WINDOWS"}, {}},
      {{"--windir=C:WINDOWS"}, {}},
      {{"--windir=C:\\" + std::string(80, 'A')}, {}},
      {{"--program-dir=\\TK"}, {}},
      {{"--ui=gui"}, {}},
      {{"--ui=script"}, {}},
      {{"--script=DIR/answers.txt", "--ui=batch"}, {}},
      {{"--ui=tui", "--script=DIR/answers.txt"}, {}},
      {{"--script=DIR/missing.txt"}, {}},
      {{}, {{"TRAVKIT_UI", "batch"}, {"TRAVKIT_SCRIPT", "DIR/answers.txt"}}},
      {{"--screen=800"}, {}},
      {{"--screen=0x600"}, {}},
      {{"--screen=800x-6"}, {}},
      {{"--screen=99999x600"}, {}},
      {{"--codepage=abc"}, {}},
      {{"--codepage=0"}, {}},
      {{"--drive=Q"}, {}},
      {{"--drive=1:DIR"}, {}},
      {{"--drive=Q:DIR/missing"}, {}},
      {{"--drive=Q:DIR/answers.txt"}, {}},
      {{"--transcript=DIR/missing/run.jsonl"}, {}},
      {{}, {{"TRAVKIT_YES", "yes"}}},
      {{}, {{"TRAVKIT_UI", "gui"}}},
      {{}, {{"TRAVKIT_DRIVES", "Q:DIR"}}},
      {{"--ui=batch"}, {{"TRAVKIT_SCREEN", "big"}}},  // a bad variable counts too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.args, c.env).status, HOST_EXIT_USAGE) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(parse({"--help"}).status, 0);
  EXPECT_EQ(parse({"--version", "--screen=1x1"}).status, 0);
  // --version does not end the parsing where it stands: a bad option after it still turns the
  // result into a usage error.
  EXPECT_EQ(parse({"--version", "--bogus"}).status, HOST_EXIT_USAGE);
}

// host_start ends the process by itself, so it runs in a child whose two output streams are caught
// in pipes.
TEST_F(HostOptions, HelpAndBadOptionsEndTheProcessWithTheirStatusAndText) {
  // The texts are compared as beginnings, which lets the help row check its first words without
  // repeating the whole usage.
  struct Case {
    const char* option;
    int status;
    const char* on_stdout;
    const char* on_stderr;
  } cases[] = {
      {"--version", 0, "travkit " TRAVKIT_VERSION "\n", ""},
      {"--help", 0, "Usage: travkit", ""},
      {"--frobnicate", 64, "",
       "travkit: unknown option --frobnicate\nusage: travkit [host options] [/data=PATH] [dir=DIR] "
       "[wid=ID] [sid=ID] [win=DIR] [dos]; try 'travkit --help'\n"},
  };
  for (const Case& c : cases) {
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      char arg0[] = "travkit";
      std::string option = c.option;
      char* args[] = {arg0, option.data(), nullptr};
      int argc = 2;
      char** argv = args;
      host_start(argc, argv);
      // Reached only if host_start returns; 99 is none of the expected statuses. _exit leaves out
      // the exit handlers and buffers inherited from the test runner.
      _exit(99);
    }
    // The parent has to drop its copies of the writing ends, or its reads would never meet the end
    // of the pipe.
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd) {
      std::string s;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
      close(fd);
      return s;
    };
    // Read before waiting, since a child blocked on a full pipe would never exit. Standard output
    // is read to its end first, so the child's text on standard error has to fit into its pipe
    // meanwhile.
    const std::string got_out = drain(out[0]), got_err = drain(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.option;
    EXPECT_EQ(got_out.rfind(c.on_stdout, 0), 0u) << got_out;
    EXPECT_EQ(got_err.rfind(c.on_stderr, 0), 0u) << got_err;
    if (c.status == 64) {
      EXPECT_EQ(got_err, c.on_stderr);  // a hint, not the whole usage
    }
  }
}

// Three rules in turn: a lower-case letter names the same drive, an option with nothing after the
// colon unmaps a drive the variable maps, and of two options for one letter the later wins.
TEST_F(HostOptions, DrivesMapAndUnmapWithTheOptionWinningPerLetter) {
  ASSERT_EQ(parse({"--drive=q:DIR/q"}).status, HOST_CONTINUE);
  EXPECT_TRUE(dos_drive_mapped(17));
  std::ofstream(dir_ + "/q/probe.txt") << "x";
  EXPECT_TRUE(dos_exists("Q:\\PROBE.TXT"));

  ASSERT_EQ(parse({"--drive=R:"}, {{"TRAVKIT_DRIVES", "Q=DIR/r;R=DIR/q"}}).status, HOST_CONTINUE);
  EXPECT_FALSE(dos_exists("Q:\\PROBE.TXT"));  // Q: is now DIR/r
  EXPECT_FALSE(dos_drive_mapped(18));

  ASSERT_EQ(parse({"--drive=Q:DIR/q", "--drive=Q:"}).status, HOST_CONTINUE);
  EXPECT_FALSE(dos_drive_mapped(17));
}

TEST_F(HostOptions, CodePageAndTranscript) {
  { std::ofstream(dir_ + "/run.jsonl") << "old contents\n"; }
  // The code page has to reach both the DOS layer and the host's own answer, hence the two checks
  // below.
  ASSERT_EQ(parse({"--codepage=850", "--transcript=DIR/run.jsonl"}).status, HOST_CONTINUE);
  EXPECT_EQ(dos_code_page(), 850);
  EXPECT_EQ(host_code_page(), 850);
  EXPECT_EQ(host_transcript_path(), dir_ + "/run.jsonl");
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/run.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // truncated at start
  ASSERT_EQ(parse({}, {{"TRAVKIT_CODEPAGE", "437"}}).status, HOST_CONTINUE);
  EXPECT_EQ(dos_code_page(), 437);
}

TEST_F(HostOptions, ToolsAcceptTheirSubsetAndKeepTheirArguments) {
  // The mask admits just the drive and code page options. For this program the other arguments
  // stay in UTF-8 and argument 0 stays as it was, unlike for the main program.
  constexpr HostProgram kTool = {"dvdata", "COMMAND DIR", nullptr,
                                 HOST_OPT_DRIVE | HOST_OPT_CODEPAGE, false};
  const Parse p =
      parse({"dump", "--drive=Q:DIR/q", "/srv/caf\xc3\xa9"}, {{"TRAVKIT_UI", "gui"}}, kTool);
  ASSERT_EQ(p.status, HOST_CONTINUE);  // TRAVKIT_UI is not the tool's
  EXPECT_EQ(p.args, (std::vector<std::string>{"/usr/bin/travkit", "dump", "/srv/caf\xc3\xa9"}));
  EXPECT_TRUE(dos_drive_mapped(17));
  // Both options are good ones for the main program; outside the tool's mask they count as usage
  // errors.
  EXPECT_EQ(parse({"--ui=batch"}, {}, kTool).status, HOST_EXIT_USAGE);
  EXPECT_EQ(parse({"--windir=C:\\W"}, {}, kTool).status, HOST_EXIT_USAGE);
}

TEST(HostAnswers, WindowsDirectoryFitsOrSaysWhatItNeeds) {
  host_reset_options();
  char buffer[16];
  // Filled with a visible character, so that a missing terminator or an untouched buffer shows in
  // the comparisons.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(get_windows_directory(buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS");
  // The text has 10 characters and needs 11 bytes. With too little room the answer is the size
  // needed, terminator included, and the buffer is emptied; when it fits, the answer is the length
  // without the terminator.
  EXPECT_EQ(get_windows_directory(buffer, 10), 11u);  // no room for the terminator
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(get_windows_directory(buffer, 0), 0u);
  // The module name follows another rule: it is cut to fit, so 6 bytes hold 5 characters and the
  // terminator, and 5 is returned.
  EXPECT_EQ(get_module_file_name(buffer, 6), 5u);
  EXPECT_STREQ(buffer, "Y:\\TR");
  EXPECT_EQ(host_previous_instance(), 0u);
}

TEST(HostAnswers, ScreenFollowsTheTerminalUnlessGiven) {
  host_reset_options();
  int w = 0, h = 0;
  // A cell counts as 8 by 16 pixels: 100 columns give 800 and 37 rows give 592. The reset further
  // down forgets the terminal, which brings back 640 by 480.
  host_set_terminal_cells(100, 37);
  host_screen_size(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 592);
  host_reset_options();
  host_screen_size(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST(HostAnswers, EachProcessDrawsItsOwnRandomNumbers) {
  host_random();  // seeded before the fork: the child must not repeat the parent
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint32_t draws[8];
    for (uint32_t& d : draws) d = host_random();
    // The 32 bytes are fewer than a pipe takes in one piece, so the single read in the parent gets
    // them all.
    _exit(write(fds[1], draws, sizeof draws) == sizeof draws ? 0 : 1);
  }
  close(fds[1]);
  uint32_t child[8], parent[8];
  ASSERT_EQ(read(fds[0], child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(fds[0]);
  // The parent draws from the same state the child inherited; without fresh seeding in the child
  // the two rows of eight would be equal.
  for (uint32_t& d : parent) d = host_random();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(std::vector<uint32_t>(child, child + 8), std::vector<uint32_t>(parent, parent + 8));
}

// Unwind callbacks report through this pipe.
int g_report = -1;
// Uses write directly, so that a letter has reached the pipe even when a signal kills the process
// right after it.
void report(char c) {
  EXPECT_EQ(write(g_report, &c, 1), 1);
}
void first() {
  report('1');
}
void second() {
  report('2');
}
void third() {
  report('3');
}
// Leaves from inside a callback, to see whether the callbacks still waiting are run.
void exits_itself() {
  report('x');
  host_exit(5);
}

// An exit status is at most 255, so 1000 + N cannot be mistaken for one. A process that exits with
// 128 + N is told apart from one killed by signal N.
struct Ending {
  int status;       // exit status, 1000 + N when ended by signal N
  std::string log;  // what the callbacks reported, in order
};

// Runs body in a child with the signal handlers installed and gathers how it ended. The child
// gives 77 when body returns, and the bodies below use 70 for a failed check of their own, because
// a failed expectation there would not reach the parent.
template <typename Body>
Ending in_child(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report = fds[1];
    host_install_signal_handlers();
    body();
    _exit(77);
  }
  close(fds[1]);
  Ending e{-1, {}};
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) e.log.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.status = 1000 + WTERMSIG(status);
  return e;
}

// Ended by signal N after the clean-up: 1000 + N (the process died of it);
// ended with status S: S.
TEST(HostSignals, EveryEndingSignalEndsTheRunThroughTheUnwindCallbacksAndThenBySignal) {
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                  SIGVTALRM, SIGPROF}) {
    const Ending e = in_child([sig] {
      // After the repeated first is ignored and second is cancelled, first and third remain. They
      // run in reverse order of registration, which gives the log 31.
      host_at_unwind(first);
      host_at_unwind(second);
      host_at_unwind(first);  // already there: not added twice
      host_at_unwind(third);
      host_cancel_unwind(second);
      host_poll_signal();  // nothing pending: returns
      // The handler only notes the signal, so raise returns and the run goes on; the clean-up and
      // the death by signal come at the next poll.
      raise(sig);
      if (host_pending_signal() != sig) _exit(70);
      host_poll_signal();
    });
    EXPECT_EQ(e.status, 1000 + sig) << sig;
    EXPECT_EQ(e.log, "31") << sig;
  }
  // A signal that comes while the run ends for another reason decides how
  // it ends; SIGXFSZ is no such signal (a write beyond the limit fails).
  Ending e = in_child([] {
    host_at_unwind(first);
    // Were this one noted, it would be the first signal and would decide the ending in place of
    // SIGUSR1.
    raise(SIGXFSZ);
    raise(SIGUSR1);
    host_exit(1);
  });
  EXPECT_EQ(e.status, 1000 + SIGUSR1);
  EXPECT_EQ(e.log, "1");
}

TEST(HostSignals, CallbackThatExitsLetsTheRestRunAndAThirdSignalEndsAtOnce) {
  // Callbacks run from the last: third reports 3, exits_itself reports x and asks for status 5 in
  // place of 2, and first still runs, once. That gives 3x1.
  Ending e = in_child([] {
    host_at_unwind(first);
    host_at_unwind(exits_itself);
    host_at_unwind(third);
    host_exit(2);
  });
  EXPECT_EQ(e.status, 5);
  EXPECT_EQ(e.log, "3x1");

  // A second signal while the first waits changes nothing (nor do the
  // SIGPIPEs of writes into a closed pipe); a third ends at once with the
  // first one's status, the callbacks not run.
  e = in_child([] {
    // SIGINT is noted first and stays the pending one. The two SIGPIPEs do not count, so SIGTERM
    // is the second signal and not the fourth, and the run lives on to the poll.
    host_at_unwind(first);
    raise(SIGINT);
    raise(SIGPIPE);
    raise(SIGPIPE);
    raise(SIGTERM);
    if (host_pending_signal() != SIGINT) _exit(70);
    host_poll_signal();
  });
  EXPECT_EQ(e.status, 1000 + SIGINT);
  EXPECT_EQ(e.log, "1");
  e = in_child([] {
    // SIGHUP is the third signal and ends the process inside raise, so the last line is not
    // reached. SIGINT is 2, so this is a plain exit with status 130.
    host_at_unwind(first);
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGHUP);
    _exit(70);
  });
  EXPECT_EQ(e.status, 128 + SIGINT);
  EXPECT_EQ(e.log, "");

  // Once cleared, the signal neither ends the run at the poll nor changes the status given to
  // host_exit.
  e = in_child([] {
    raise(SIGHUP);
    host_clear_pending_signal();
    host_poll_signal();
    host_exit(0);
  });
  EXPECT_EQ(e.status, 0);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// A process started with its standard descriptors closed and SIGBUS blocked:
// the descriptors are taken by /dev/null, where writing fails, before any
// file can take them, and SIGBUS reaches the mapped reads' handler.
TEST(HostProcess, ClosedDescriptorsAndABlockedSigbusAreMadeGood) {
  // The closed sets include gaps with open neighbours, where a wrong descriptor could be filled. A
  // child does the closing, so the test runner keeps its own streams.
  for (const std::vector<int>& closed : {std::vector<int>{1}, {0, 1, 2}, {2}}) {
    const pid_t pid = fork();
    if (pid == 0) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGBUS);
      sigprocmask(SIG_BLOCK, &set, nullptr);
      for (int fd : closed) close(fd);
      host_prepare_process();
      // open takes the lowest free number, so a result of 2 or less means that a standard
      // descriptor was left open to be taken; a failed open lands here too.
      const int file = open("/proc/self/exe", O_RDONLY);
      if (file <= 2) _exit(71);  // a file took a standard descriptor
      for (int fd : closed) {
        // Writing has to fail, so that lost output is noticed, while reading from descriptor 0
        // gives the end of the file at once.
        if (fd > 0 && write(fd, "x", 1) != -1) _exit(72);
        char c;
        if (fd == 0 && read(0, &c, 1) != 0) _exit(73);
      }
      // With no new set given, the call changes nothing and only fetches the present mask.
      sigprocmask(SIG_BLOCK, nullptr, &set);
      _exit(sigismember(&set, SIGBUS) ? 74 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << closed.size() << " " << status;
  }
}

}  // namespace
}  // namespace host

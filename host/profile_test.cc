/*
 * Runs the profile reader and writer against real files in a temporary directory that is mapped as
 * DOS drive W:. The tests plant and inspect raw bytes from the host side under lower-case names,
 * and call the functions under test with upper-case DOS paths, so one file is seen as both t.ini
 * and W:\T.INI. Writes are judged by the exact bytes left in the file, reads by the value and the
 * returned length. Later tests bring in injected write faults, permissions, a symbolic link and
 * two processes writing at once.
 */
#include "host/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "host/dos.h"
#include "host/faults.h"
#include "host/host_settings.h"

namespace host {
namespace {

// Every test gets its own directory and drive mapping, so files never carry over from one test to
// the next.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/profile_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/win").c_str(), 0755), 0);
    ASSERT_EQ(dos_map_drive('W', dir_.c_str()), 0);
    // Set anew before each test, which also undoes the change to a root directory that one of the
    // tests makes.
    host_settings().windows_directory = "W:\\WIN";
  }
  void TearDown() override {
    dos_map_drive('W', nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Replaces the whole file. The stream is a temporary, so it is closed, and the bytes have left
  // its buffer, when the statement ends.
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  // A missing file gives an empty string just as an empty file does; use exists() where the
  // difference matters.
  std::string get(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) { return access((dir_ + "/" + name).c_str(), F_OK) == 0; }
  // Reads one value and checks the returned count on the way. It fits only calls with both a
  // section and a key, because a list result holds zeros inside and its count would not match
  // strlen.
  std::string read(const char* section, const char* key, const char* dflt = "(default)",
                   size_t size = 512, const char* file = "W:\\T.INI") {
    // The '#' filling makes a missing terminator visible: the text would run on past size and
    // strlen would no longer equal the returned count.
    std::string buffer(size + 1, '#');
    const int n = get_private_profile_string(section, key, dflt, buffer.data(), size, file);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer.c_str()));
    return buffer.c_str();
  }
  std::string dir_;
};

// One file with the awkward cases together: CR LF, lone LF and lone CR line ends, a last line with
// no end, two sections whose names differ only in case, a blank line that closes a section, text
// after a ']' and names with Windows-1252 letters.
const std::string kSample =
    "; settings\r\n"
    "top=before any section\r\n"
    "[General]\r\n"
    "  ConfirmLevel = NEVER \t\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "no equals sign here\r\n"
    ";ConfirmLevel=commented\r\n"
    "\r\n"
    "[general]\r\n"
    "Other=second section of the same name\r\n"
    "[Colors]\n"
    "DataForeground=red\r"
    "[ \xc9t\xe9 ]  trailing\r\n"
    "cl\xe9=accent\r\n"
    "[Last]\r\n"
    "NoEnd=tail";

TEST_F(Profile, ReadsWithWindowsSemantics) {
  put("t.ini", kSample);
  // The Empty and Missing rows belong together: a key that is present with no value gives "", and
  // only an absent key gives the default, which loses its trailing blanks.
  struct Case {
    const char* section;
    const char* key;
    const char* dflt;
    std::string expected;
  } cases[] = {
      {"General", "ConfirmLevel", "", "NEVER"},
      {"GENERAL", "confirmlevel", "", "NEVER"},
      {" General ", " ConfirmLevel ", "", "NEVER"},
      {"General", "Quoted", "", "  spaced  "},
      {"General", "Single", "", "x"},
      {"General", "Empty", "dflt", ""},
      {"General", "Other", "dflt", "dflt"},  // only the first [General] counts
      {"General", "Missing", "dflt  ", "dflt"},
      {"General", "Missing", nullptr, ""},
      {"Missing", "ConfirmLevel", "d", "d"},
      {"General", "top", "d", "d"},  // before the first section
      {"Colors", "DataForeground", "", "red"},
      {"\xe9T\xc9", "CL\xc9", "", "accent"},  // Windows-1252 letters fold too
      {"Last", "NoEnd", "", "tail"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.section, c.key, c.dflt), c.expected) << c.section << "/" << c.key;
  }
  // The buffer size counts the terminator: size 3 leaves room for two characters of NEVER, and
  // size 1 for none.
  EXPECT_EQ(read("General", "ConfirmLevel", "", 3), "NE");
  EXPECT_EQ(read("General", "ConfirmLevel", "", 1), "");
  // With size 0 there is no room even for a terminator, so the call must return before it stores
  // anything; one char is enough to show that.
  char untouched = '#';
  EXPECT_EQ(get_private_profile_string("General", "ConfirmLevel", "", &untouched, 0, "W:\\T.INI"),
            0);
  EXPECT_EQ(untouched, '#');
  // A file that is not there and a drive that is not mapped both fail in the open and end in the
  // default.
  EXPECT_EQ(read("General", "ConfirmLevel", "d", 512, "W:\\NONE.INI"), "d");
  EXPECT_EQ(read("General", "ConfirmLevel", "d", 512, "Q:\\UNMAPPED.INI"), "d");
}

TEST_F(Profile, ListsSectionsAndKeys) {
  put("t.ini", kSample);
  char buffer[128];
  int n = get_private_profile_string("General", nullptr, "", buffer, sizeof buffer, "W:\\T.INI");
  // The four names with their zeros take 13 + 7 + 7 + 6 = 33 bytes, which is the returned count;
  // byte 34 is the closing zero. The commented key and the line without '=' are not listed.
  EXPECT_EQ(std::string(buffer, n + 1), std::string("ConfirmLevel\0Quoted\0Single\0Empty\0", 34));
  // "General" and its zero fill 8 of the 12 bytes and two are kept for the final zeros, so 2
  // characters of the next name fit. That name is the second [general]: listing does not merge
  // equal sections.
  n = get_private_profile_string(nullptr, nullptr, "", buffer, 12, "W:\\T.INI");
  EXPECT_EQ(n, 10);  // cut as Windows cuts: size - 2, doubly terminated
  EXPECT_EQ(std::string(buffer, 12), std::string("General\0ge\0\0", 12));
}

// The writes build on one another, and the file is compared once after the last of them, so a
// changed or reordered call changes the expected text.
TEST_F(Profile, WritesKeepEveryOtherLineByteForByte) {
  put("t.ini", kSample);
  const char* f = "W:\\T.INI";
  // The replaced line keeps the key's spelling from the file, not the caller's, but loses its
  // indentation and the blanks around '='.
  EXPECT_EQ(write_private_profile_string("general", "confirmlevel", "ALWAYS", f), 1);
  EXPECT_EQ(write_private_profile_string("Colors", "DataBackground", "blue", f), 1);
  EXPECT_EQ(write_private_profile_string("General", "Single", nullptr, f), 1);
  // The new key goes before the blank line that ends the section, after the commented line, which
  // counts as non-blank.
  EXPECT_EQ(write_private_profile_string("General", "Added", "1", f), 1);
  // The last line of the file has no end, so it must get a CR LF first or the new key would run
  // into its value.
  EXPECT_EQ(write_private_profile_string("Last", "More", "2", f), 1);
  EXPECT_EQ(write_private_profile_string("New", "Key", "v", f), 1);
  EXPECT_EQ(write_private_profile_string("\xc9T\xc9", nullptr, nullptr, f), 1);
  EXPECT_EQ(get("t.ini"),
            "; settings\r\n"
            "top=before any section\r\n"
            "[General]\r\n"
            "ConfirmLevel=ALWAYS\r\n"
            "Quoted=\"  spaced  \"\r\n"
            "Empty=\r\n"
            "no equals sign here\r\n"
            ";ConfirmLevel=commented\r\n"
            "Added=1\r\n"
            "\r\n"
            "[general]\r\n"
            "Other=second section of the same name\r\n"
            "[Colors]\n"
            "DataForeground=red\r"
            "DataBackground=blue\r\n"
            "[Last]\r\n"
            "NoEnd=tail\r\n"
            "More=2\r\n"
            "\r\n"
            "[New]\r\n"
            "Key=v\r\n");
  EXPECT_EQ(read("General", "ConfirmLevel"), "ALWAYS");

  // Nothing to do leaves the file alone, byte for byte.
  const std::string before = get("t.ini");
  EXPECT_EQ(write_private_profile_string("General", "Missing", nullptr, f), 1);
  EXPECT_EQ(write_private_profile_string("Missing", nullptr, nullptr, f), 1);
  // The value is already there, so the edit returns the content as it was and no replacement file
  // is made.
  EXPECT_EQ(write_private_profile_string("General", "Added", "1", f), 1);
  EXPECT_EQ(get("t.ini"), before);
}

TEST_F(Profile, BareNameLivesInTheWindowsDirectoryAndIsCreatedOnWrite) {
  // Deleting from a file that does not exist succeeds and must not create it.
  EXPECT_EQ(write_private_profile_string("General", "Gone", nullptr, "VODUVADO.INI"), 1);
  EXPECT_FALSE(exists("win/voduvado.ini"));
  EXPECT_EQ(write_private_profile_string("General", "WindowSize", "max", "VODUVADO.INI"), 1);
  EXPECT_EQ(write_private_profile_string("Fonts", "ProfileScreen", "8", "VODUVADO.INI"), 1);
  // The first section goes into an empty file with no blank line before it; the second gets one as
  // a separator.
  EXPECT_EQ(get("win/voduvado.ini"),
            "[General]\r\nWindowSize=max\r\n\r\n[Fonts]\r\nProfileScreen=8\r\n");
  EXPECT_EQ(read("general", "windowsize", "", 512, "VODUVADO.INI"), "max");
  EXPECT_EQ(read("general", "windowsize", "", 512, "W:\\WIN\\VODUVADO.INI"), "max");

  // A root Windows directory keeps its one backslash.
  host_settings().windows_directory = "W:\\";
  EXPECT_EQ(write_private_profile_string("A", "b", "c", "ROOT.INI"), 1);
  EXPECT_EQ(get("root.ini"), "[A]\r\nb=c\r\n");
  // A directory that does not exist cannot take a profile.
  EXPECT_EQ(write_private_profile_string("A", "b", "c", "W:\\NODIR\\X.INI"), 0);
}

TEST_F(Profile, RefusesNamesAndValuesThatWouldChangeTheFilesStructure) {
  put("t.ini", "[S]\r\nk=1\r\n");
  const char* f = "W:\\T.INI";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"S", "k", "1\r\n[Evil]\r\nx=y"},
      {"S", "k", "a\nb"},
      {"S", "k=x", "1"},
      {"S", "[x", "1"},
      {"S", ";x", "1"},
      {"S", "", "1"},
      {"a]b", "k", "1"},
      {"a\nb", "k", "1"},
      {"", "k", "1"},
      {nullptr, "k", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_private_profile_string(c.section, c.key, c.value, f), 0)
        << (c.section ? c.section : "(null)") << "/" << c.key;
  }
  // Names and values are checked before the file is opened, so a refused write cannot have touched
  // it.
  EXPECT_EQ(get("t.ini"), "[S]\r\nk=1\r\n");
  // With all three null the call is a flush request, which succeeds.
  EXPECT_EQ(write_private_profile_string(nullptr, nullptr, nullptr, f), 1);
}

TEST_F(Profile, DamagedInputIsReadSafely) {
  // Much longer than the 16384-byte chunks in which the file is read, so the value has to be
  // joined from many reads.
  const std::string long_value(300000, 'x');
  const std::string content = std::string("[S]\nk=") + long_value + "\nbin=ab" +
                              std::string("\0cd\xff\x01", 5) + "\r\r\n[[[]]]\r=\r[T]";
  put("t.ini", content);
  EXPECT_EQ(read("S", "k", "", 100), std::string(99, 'x'));
  EXPECT_EQ(read("S", "k", "", long_value.size() + 1), long_value);
  // The line itself keeps its bytes after the NUL, but a value is handed out as a C string and
  // stops there.
  EXPECT_EQ(read("S", "bin"), "ab");
  // The header [[[]]] ends at its first ']', so the section's name is "[["; it is found but has no
  // key x.
  EXPECT_EQ(read("[[", "x"), "(default)");
  EXPECT_EQ(write_private_profile_string("T", "new", "1", "W:\\T.INI"), 1);
  EXPECT_EQ(get("t.ini"), content + "\r\nnew=1\r\n");

  // Random bytes: every read and write terminates, and what was written reads back.
  std::mt19937 rng(7);
  // The NUL inside the literal is one of the characters to draw; sizeof - 1 drops only the
  // terminator. There is no 'z', so the section zz used below can never be in the blob already.
  const char alphabet[] = "[]=;\r\n \tab\0\xff";
  for (int round = 0; round < 200; ++round) {
    std::string blob;
    const int length = static_cast<int>(rng() % 200);
    for (int i = 0; i < length; ++i) blob.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    put("t.ini", blob);
    read("a", "b");
    ASSERT_EQ(write_private_profile_string("zz", "key", "value", "W:\\T.INI"), 1) << round;
    EXPECT_EQ(read("zz", "key"), "value") << round;
    ASSERT_EQ(write_private_profile_string("zz", nullptr, nullptr, "W:\\T.INI"), 1) << round;
    EXPECT_EQ(read("zz", "key"), "(default)") << round;
  }
}

// A write that fails part of the way (a full disk, a failing close) leaves
// the profile as it was, and no file of its own behind.
TEST_F(Profile, AFailedWriteChangesNothing) {
  // The long comment line takes the content past 65536 bytes, so that the short write armed below
  // stops inside it.
  const std::string before = kSample + std::string(70000, ';') + "\r\n";
  struct Case {
    const char* what;
    void (*arm)();
  } cases[] = {
      {"disk full at the first write", [] { fault_arm(DosOp::write, 1, DOSERR_DISK_FULL); }},
      {"the disk filling up in the middle", [] { fault_arm_short_write(1, 65536); }},
      {"a failing close", [] { fault_arm(DosOp::close, 1, DOSERR_DISK_FULL); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("t.ini", before);
    fault_reset();
    c.arm();
    EXPECT_EQ(write_private_profile_string("General", "ConfirmLevel", "ALWAYS", "W:\\T.INI"), 0);
    // Shows that the write failed through the armed fault and not for some other reason.
    EXPECT_EQ(fault_fired(), 1);
    fault_reset();
    EXPECT_EQ(get("t.ini"), before);
    // A temporary file left beside the profile would be a third entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);  // t.ini, win
  }
  // A profile the failed write would have created is not left behind empty.
  fault_reset();
  fault_arm(DosOp::write, 1, DOSERR_DISK_FULL);
  // The profile is first created empty to hold the lock, so the failed write has to remove it
  // again.
  EXPECT_EQ(write_private_profile_string("General", "Key", "v", "W:\\NEW.INI"), 0);
  fault_reset();
  EXPECT_FALSE(exists("new.ini"));
}

TEST_F(Profile, AWriteKeepsTheFilesPermissionsAndTheLinkToIt) {
  put("t.ini", kSample);
  // A mode that neither a plain creation under the usual umask (0644) nor a private temporary file
  // (0600) would have, so a match means it was carried over.
  chmod((dir_ + "/t.ini").c_str(), 0640);
  ASSERT_NE(write_private_profile_string("General", "ConfirmLevel", "ALWAYS", "W:\\T.INI"), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/t.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Through a link, the file it names is rewritten and the link stays.
  ASSERT_EQ(symlink("t.ini", (dir_ + "/link.ini").c_str()), 0);
  ASSERT_NE(write_private_profile_string("General", "ConfirmLevel", "NEVER", "W:\\LINK.INI"), 0);
  // lstat looks at the link itself; stat would follow it and report a regular file either way.
  ASSERT_EQ(lstat((dir_ + "/link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Read through the file's own name, to show that the write reached the file behind the link.
  EXPECT_EQ(read("General", "ConfirmLevel"), "NEVER");
}

// Each write reads, edits and replaces the whole file, so two writers that overlapped would drop
// each other's keys. The file does not exist at the start, so both may also race to create it.
TEST_F(Profile, TwoProcessesWritingAtOnceLoseNoKey) {
  constexpr int kKeys = 300;
  auto write_keys = [](char who) {
    for (int i = 0; i < kKeys; ++i) {
      std::string key(1, who);
      key += std::to_string(i);
      if (!write_private_profile_string("Shared", key.c_str(), "1", "W:\\T.INI")) return false;
    }
    return true;
  };
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit keeps the child out of the rest of the test and out of TearDown, which would delete the
  // directory under the parent.
  if (pid == 0) _exit(write_keys('a') ? 0 : 1);
  EXPECT_TRUE(write_keys('b'));
  int status = 0;
  // The child has to be finished before the keys are counted, or its last ones could still be
  // missing.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (char who : {'a', 'b'}) {
    for (int i = 0; i < kKeys; ++i) {
      std::string key(1, who);
      key += std::to_string(i);
      EXPECT_EQ(read("Shared", key.c_str()), "1") << key;
    }
  }
}

}  // namespace
}  // namespace host

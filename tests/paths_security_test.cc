// The paths the program builds from outside input stay where they belong.
//
// Whole-file names arrive in requests: every operation refuses a name that
// would leave the data directory (absolute, with a drive, climbing with
// "..", empty or dot components, forbidden characters, too long, not
// terminated), and no symbolic link placed in the shared data directory
// makes a write, delete or rename reach a file outside it.  Files and
// directories the program creates get ordinary permissions.  A relative
// data path under a deep current directory is refused or served, never
// overruns a field.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/copy.h"
#include "client/transport.h"
#include "store/wholefile.h"
#include "tests/store_world.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr char kContent[] = "outside the data directory";

class PathsTest : public StoreWorld {
 protected:
  void SetUp() override {
    StoreWorld::SetUp();
    std::ofstream(host_ + "/outside.txt") << kContent;
    fs::create_directories(host_ + "/elsewhere");
    std::ofstream(host_ + "/elsewhere/victim.txt") << kContent;
    std::ofstream(host_ + "/data/sort.lst") << "sort list";
    ASSERT_EQ(open(), 0);
  }

  // Every host file outside the data directory, with its bytes.
  std::map<std::string, std::string> outside() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(host_)) {
      const std::string path = entry.path().string();
      if (path.rfind(host_ + "/data", 0) == 0 || !entry.is_regular_file()) continue;
      std::ifstream in(path, std::ios::binary);
      files[path] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // Sends a whole-file request block as a client of another program may:
  // the argument field and the data part exactly as given.
  static int16_t raw_request(int16_t op, const uint8_t* argument, const void* data,
                             int32_t length) {
    std::vector<uint8_t> block(proto::kBlockSize, 0);
    proto::pack_block(op, 0, 0, 0, nullptr, data, length, block.data());
    std::memcpy(block.data() + proto::block_offset::kArgument, argument, proto::kKeyValueSize);
    client::send_request(block.data());
    return proto::block_get16(block.data(), proto::block_offset::kResult);
  }
};

TEST_F(PathsTest, NamesThatLeaveTheDataDirectoryAreRefusedByEveryOperation) {
  // (Wildcards and "<" are left to DOS, which finds no such file: they
  // cannot lead anywhere.)
  const char* refused[] = {
      "..\\outside.txt",
      "..\\DATA\\sort.lst",
      "\\outside.txt",
      "D:\\outside.txt",
      "D:outside.txt",
      "Z:\\etc\\passwd",
      "sub\\..\\..\\x",
      ".\\sort.lst",
      "sub\\.\\x",
      "sub\\\\x",
      "sub\\",
      "",
      "a|b",
      "a\x01z",
      "twentyfive_characters.xxx",  // 25 characters
  };
  const auto before = outside();
  for (const char* name : refused) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(client::read_server_file(name, buffer, sizeof buffer), -1);
    EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, 0), static_cast<long>(sizeof buffer));
    EXPECT_EQ(client::read_server_file_part(name, buffer, 8, 0), -1);
    EXPECT_EQ(client::write_server_file(name, "X", 1, 1), -1);
    EXPECT_EQ(client::write_server_file(name, "X", 1, 0), -1);
    EXPECT_EQ(client::delete_server_file(name), -1);
    EXPECT_EQ(client::rename_server_file(name, "new.txt"), -1);
    EXPECT_EQ(client::rename_server_file("sort.lst", name), -1);
    EXPECT_EQ(outside(), before);
    EXPECT_TRUE(fs::exists(host_ + "/data/sort.lst"));
  }
  // Names inside the data directory, subdirectories included, work.
  for (const char* name : {"notes.txt", "sub\\file.txt", "SUB\\DEEPER\\F.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client::write_server_file(name, "abc", 3, 1), 3);
    char back[4] = {};
    EXPECT_EQ(client::read_server_file(name, back, 3), 3);
    EXPECT_STREQ(back, "abc");
    EXPECT_EQ(client::delete_server_file(name), 0);
  }
  EXPECT_EQ(outside(), before);
}

TEST_F(PathsTest, UnterminatedNamesInTheBlockAreRefused) {
  std::ofstream(host_ + "/data/aaaaaaaaaaaaaaaaaaaaaaaa") << "24 a";  // the name cut to 24
  uint8_t argument[proto::kKeyValueSize];
  std::memset(argument, 'a', sizeof argument);
  EXPECT_EQ(raw_request(28, argument, nullptr, 0), -1);
  EXPECT_TRUE(fs::exists(host_ + "/data/aaaaaaaaaaaaaaaaaaaaaaaa"));
  // A new name of a rename that fills the data part without a terminator.
  uint8_t old_name[proto::kKeyValueSize] = "sort.lst";
  std::vector<char> new_name(proto::kBlockDataSize, 'b');
  EXPECT_EQ(raw_request(36, old_name, new_name.data(), proto::kBlockDataSize), -1);
  EXPECT_TRUE(fs::exists(host_ + "/data/sort.lst"));
}

TEST_F(PathsTest, NoLinkInTheDataDirectoryMakesAWriteReachOutsideIt) {
  fs::create_symlink("../outside.txt", host_ + "/data/link.txt");
  fs::create_symlink("../elsewhere", host_ + "/data/linkdir");
  const auto before = outside();
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"replace through a file link", [] { client::write_server_file("link.txt", "X", 1, 1); }},
      {"append through a file link", [] { client::write_server_file("link.txt", "X", 1, 0); }},
      {"create in a linked directory",
       [] { client::write_server_file("linkdir\\new.txt", "X", 1, 1); }},
      {"replace in a linked directory",
       [] { client::write_server_file("linkdir\\victim.txt", "X", 1, 1); }},
      {"delete in a linked directory", [] { client::delete_server_file("linkdir\\victim.txt"); }},
      {"rename into a linked directory",
       [] { client::rename_server_file("sort.lst", "linkdir\\moved.txt"); }},
      {"rename out of a linked directory",
       [] { client::rename_server_file("linkdir\\victim.txt", "taken.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    EXPECT_EQ(outside(), before);
  }
}

TEST_F(PathsTest, ADataDirectoryReachedThroughALinkStillServesItsFiles) {
  settle();
  fs::create_symlink("data", host_ + "/linked");
  char directory[68] = "D:\\LINKED\\";
  common::set_context_field(8, directory);
  client::connection_type = 1;
  EXPECT_EQ(client::write_server_file("sub\\note.txt", "abc", 3, 1), 3);
  EXPECT_TRUE(fs::exists(host_ + "/data/sub/note.txt"));
  EXPECT_EQ(client::rename_server_file("sub\\note.txt", "note.txt"), 0);
  EXPECT_EQ(client::delete_server_file("note.txt"), 0);
  EXPECT_FALSE(fs::exists(host_ + "/data/note.txt"));
}

TEST_F(PathsTest, CreatedFilesAndDirectoriesGetOrdinaryPermissions) {
  const mode_t saved = umask(022);
  ASSERT_EQ(client::write_server_file("made\\perm.txt", "abc", 3, 1), 3);
  ASSERT_EQ(store::create_record_file(dict::kWords), 0);
  std::ofstream(host_ + "/tool.exe") << "program";
  fs::permissions(host_ + "/tool.exe", fs::perms::owner_all | fs::perms::group_all);
  EXPECT_EQ(app::copy_file("D:\\TOOL.EXE", "D:\\DATA\\TOOL.EXE", 1), 0);
  umask(saved);
  struct Expected {
    const char* path;
    mode_t mode;
  };
  const Expected expected[] = {
      {"/data/made/perm.txt", 0644}, {"/data/made", 0755},     {"/data/words.dat", 0644},
      {"/data/words.x01", 0644},     {"/data/tool.exe", 0750},
  };
  for (const Expected& e : expected) {
    struct stat st {};
    ASSERT_EQ(stat((host_ + e.path).c_str(), &st), 0) << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
  }
}

TEST_F(PathsTest, ARelativeDataPathUnderADeepDirectoryNeverOverrunsAField) {
  settle();
  for (size_t depth : {40u, 60u, 66u, 90u, 200u}) {
    SCOPED_TRACE(depth);
    std::string dir = "D:\\";
    while (dir.size() < depth) dir += "DEEPDIR\\";
    ASSERT_EQ(store::create_missing_directories(dir.c_str()), 0);
    ASSERT_EQ(host::dos_chdir(dir.substr(0, dir.size() - 1).c_str()), 0);
    char field[68] = "DATA\\:DEMO";
    common::set_context_field(4, field);
    client::reset_connection_state();
    try {
      if (client::open_connection() == 0) client::close_connection();
    } catch (const common::FatalUnwind&) {
    }
    settle();
    char directory[68] = {};
    common::get_context_field(8, directory);
    EXPECT_LT(strnlen(directory, sizeof directory), sizeof directory);
    ASSERT_EQ(host::dos_chdir("D:\\"), 0);
  }
}

}  // namespace
}  // namespace reliability

// The data path from the command line and from the datapath file.
#include "app/startup.h"

#include "app/app_fixture.h"

namespace app {
namespace {

class DataPathTest : public AppFixture {
 protected:
  // Runs resolve_data_path the way a program start would: argv[0] names a program in T:\PROG,
  // where the tests put the datapath file, and the closing null is left out of the count.
  std::string resolve(std::vector<const char*> args, int required = 1) {
    std::vector<char*> argv = {const_cast<char*>("T:\\PROG\\TRAVKIT.EXE")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    char cleared[68] = {};
    // Context field 4 outlives a call, so without this clearing a case could pass on the path of
    // the case before it.
    common::set_context_field(4, cleared);
    resolve_data_path(static_cast<int>(argv.size()) - 1, argv.data(), required);
    // One zeroed byte more than the 68 cleared above, so a full field still ends as a string.
    char field[69] = {};
    common::get_context_field(4, field);
    return field;
  }
};

TEST_F(DataPathTest, FromTheArguments) {
  std::filesystem::create_directories(host("prog"));
  // The file is there for every case, so the cases that expect another path also show that an
  // argument goes before it.
  write("prog/datapath", "F:\\FROMFILE\r\n");
  const std::string long_value = "/data=" + std::string(80, 'x');
  struct Case {
    std::vector<const char*> args;
    std::string path;
  } cases[] = {
      {{"/data=g:\\data/x"}, "g:\\data"},
      {{"-DATA=G:\\SRV\\:DEMO"}, "G:\\SRV\\:DEMO"},
      {{"/dir=c:\\port", "xdata=h:\\d"}, "h:\\d"},
      {{"/data=a:\\one", "/data=b:\\two"}, "a:\\one"},
      {{long_value.c_str()}, std::string(67, 'x')},
      // A keyword in mixed case is not the keyword: the datapath file answers.
      {{"/Data=g:\\data"}, "F:\\FROMFILE"},
      {{}, "F:\\FROMFILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve(c.args), c.path);
  }
}

TEST_F(DataPathTest, FromTheDatapathFile) {
  std::filesystem::create_directories(host("prog"));
  // 3 + 51 + 13 characters make 67, exactly what the field holds.
  const std::string line67 = "T:\\" + std::string(51, 'D') + "\\:DATASET1234";
  ASSERT_EQ(line67.size(), 67u);
  struct Case {
    std::string content;
    std::string path;
  } cases[] = {
      {"f:\\shared\r\n", "f:\\shared"},
      {"f:\\shared", "f:\\shared"},
      {"f:\\shared\r\nsecond\r\n", "f:\\shared\r\nsecond"},
      // The field holds 67 characters: trailing blanks beyond them go.
      {line67 + "        ", line67},
      {std::string(120, 'y'), std::string(67, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write("prog/datapath", c.content);
    EXPECT_EQ(resolve({}), c.path);
  }
  // A path given already is not read again.
  char path[80] = "G:\\GIVEN";
  // The file still holds the 120 y's of the last case, so reading it again would change the path.
  EXPECT_EQ(read_datapath_file("T:\\PROG\\TRAVKIT.EXE", path, 1), 'G');
  EXPECT_STREQ(path, "G:\\GIVEN");
}

TEST_F(DataPathTest, NoDataPathEndsTheProgramWhenRequired) {
  for (const char* content : {static_cast<const char*>(nullptr), "\r\n"}) {
    // The first pass runs without the file, the second with one that holds only a line end; both
    // count as no path.
    std::filesystem::remove_all(host("prog"));
    if (content != nullptr) {
      std::filesystem::create_directories(host("prog"));
      write("prog/datapath", content);
    }
    try {
      resolve({"/dir=c:\\port"});
      ADD_FAILURE() << "no fatal exit";
    } catch (const common::FatalUnwind& unwind) {
      EXPECT_EQ(unwind.code, -9);
      EXPECT_EQ(unwind.value, 144);
    }
    EXPECT_EQ(boxes().size(), 1u);
    // Emptied so that the second pass again counts exactly one box.
    boxes().clear();
    // With required 0 the same lack of a path gives an empty field and no exit.
    EXPECT_EQ(resolve({}, 0), "");
  }
}

}  // namespace
}  // namespace app

// The set-up utility end to end: build/bin/travkit run as a process over
// installations built here, in batch and script modes; the files it writes
// are compared byte for byte with what they must hold.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "tests/installation_fixture.h"

namespace e2e {
namespace {

// Each test here gets its own installation, adds to it or damages it, runs the utility as a
// separate process and judges the result from outside: exit status, the files left behind, the use
// counter in the data directory, and the recorded events (dialogs, item texts, message boxes) that
// the helpers below pick out of the Outcome. Expected texts come from the catalogue by number, so
// a test names a message and not its wording.
class TravkitTest : public Installation {
 protected:
  // The records go in out of name order on purpose: BETA before ALPHA, ZED before ABC. Lists and
  // files expected in name order therefore fail if a run goes by record order instead. MID has an
  // empty kind, which keeps it out of every expected applicat.dat.
  void SetUp() override {
    Installation::SetUp();
    add(dict::kWorkstation, workstation_record("BETA", "C:\\BETA\\"));
    add(dict::kWorkstation, workstation_record("ALPHA", "C:\\ALPHA\\"));
    add(dict::kScreen, screen_record("STANDARD", "layout standard"));
    add(dict::kScreen, screen_record("WIDE", "layout wide"));
    add(dict::kApplicat, applicat_record("ZED", "WIN"));
    add(dict::kApplicat, applicat_record("MID", ""));
    add(dict::kApplicat, applicat_record("ABC", "DDE"));
  }

  // control.dat as the copy writes it: the stored record after a read and
  // a write, so every empty one-letter field reads as the no letter and
  // goes back as 'N' (fields 164, 165, 166, 169, 175, 176, 186, 187).
  static Bytes expected_control() {
    Bytes r = control_record();
    // These are byte offsets in the record, one for each of the eight fields named above, not
    // field numbers. All other bytes must come through the copy as control_record() built them.
    for (size_t offset : {4, 6, 8, 18, 136, 138, 220, 222}) r[offset] = 'N';
    return r;
  }

  // One applicat.dat entry: the identifier zero-padded to 9 bytes, then
  // the 4 bytes of field 91.
  static Bytes entry(const std::string& id, const std::string& kind) {
    // The zero fill supplies the padding: ABC with DDE gives ABC, six zeros, DDE and one zero.
    // Neither length is checked, so an identifier may have at most 9 bytes and a kind at most 4; a
    // longer kind would be written past the end of the 13 bytes.
    Bytes e(13, 0);
    std::memcpy(e.data(), id.data(), id.size());
    std::memcpy(e.data() + 9, kind.data(), kind.size());
    return e;
  }
  static Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  struct stat stat_of(const std::string& rel) const {
    // The result of stat() is not looked at. The struct starts zeroed, so a file that is not there
    // shows a zero mode and time, and callers check existence or content separately.
    struct stat st {};
    stat(host(rel).c_str(), &st);
    return st;
  }
  // A faithful copy has the same bytes, the same modification time down to the nanosecond and the
  // same owner write bit. Other mode bits are not compared, so a test that cares about them must
  // check them itself.
  void expect_copy(const std::string& from, const std::string& to) const {
    SCOPED_TRACE(to);
    EXPECT_EQ(read_host(to), read_host(from));
    EXPECT_EQ(stat_of(to).st_mtim.tv_sec, stat_of(from).st_mtim.tv_sec);
    EXPECT_EQ(stat_of(to).st_mtim.tv_nsec, stat_of(from).st_mtim.tv_nsec);
    EXPECT_EQ(stat_of(to).st_mode & 0200, stat_of(from).st_mode & 0200);
  }
  void set_stamp(const std::string& rel, time_t sec, long nsec) const {
    // The first entry is the access time and the second the modification time; expect_copy()
    // compares the second.
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    utimensat(AT_FDCWD, host(rel).c_str(), times, 0);
  }

  // Collects the texts given to item 512 of the progress dialog in the order they were recorded.
  // Empty texts and repeats are kept, so the list shows the sequence of the copy and not just the
  // set of names.
  static std::vector<std::string> progress_files(const Outcome& r) {
    std::vector<std::string> names;
    for (const auto& e : r.of("item")) {
      if (e["name"] == "TRAVKIT2DLG" && e["id"] == 512) names.push_back(e["text"]);
    }
    return names;
  }
  static std::vector<std::string> box_texts(const Outcome& r) {
    std::vector<std::string> texts;
    for (const auto& e : r.of("msgbox")) texts.push_back(e["text"]);
    return texts;
  }
  static std::vector<std::string> dialogs(const Outcome& r) {
    std::vector<std::string> names;
    for (const auto& e : r.of("dialog")) names.push_back(e["name"]);
    return names;
  }
  // Gives the first recorded dialog of that name, or a null value when none was shown; a test
  // whose dialog may be absent asserts is_null() before it reads items.
  static json dialog(const Outcome& r, const std::string& name) {
    for (const auto& e : r.of("dialog")) {
      if (e["name"] == name) return e;
    }
    return json();
  }
  static std::string text(int number) {
    // The text is copied into the string before release_text() gives the catalogue's own back, so
    // the order of these two lines matters.
    std::string t = catalog::get_text(number);
    catalog::release_text();
    return t;
  }
};

// The data files come first, then the catalogues and programs, then the viewer libraries, with an
// empty text after applicat.dat and at the end. A pattern stands as one entry however many files
// match it: sc1.dll and sc2.dll both pass under sc*.dll. The whole list is compared, so a file
// added to the copy needs its entry here at the right place.
const std::vector<std::string> kProgressOrder = {"ichar.lst",
                                                 "stop.lst",
                                                 "control.dat",
                                                 "workstat.dat",
                                                 "screen.dat",
                                                 "applicat.dat",
                                                 "",
                                                 "dorvane.ctx",
                                                 "dvview.ctx",
                                                 "dvbc.exe",
                                                 "voduvado.exe",
                                                 "dvvieww.exe",
                                                 "dorvwin.exe",
                                                 "dorvwin.txt",
                                                 "voduvado.reg",
                                                 "de*.dll",
                                                 "sc*.dll",
                                                 "vs59ami.dll",
                                                 "vs59asc.dll",
                                                 "vs59kr5.dll",
                                                 "vs59kr6.dll",
                                                 "vs59wk3.dll",
                                                 "vs59xl5.dll",
                                                 "vs59krg.dll",
                                                 "vs59krg2.dll",
                                                 "vs59zhx2.dll",
                                                 "vs59pdx.dll",
                                                 ""};

TEST_F(TravkitTest, BatchRunWritesTheEnvironment) {
  // A quarter of a second in the stamp makes expect_copy() fail for a copy that keeps whole
  // seconds only. The second stamp and the two read-only modes do the same service for the viewer
  // directory and the write bit; with plain fresh files these comparisons would prove little.
  set_stamp("prog/dvbc.exe", 700000000, 250000000);
  set_stamp("prog/viewer/sc2.dll", 710000000, 0);
  chmod(host("prog/dvbc.exe").c_str(), 0444);
  chmod(host("prog/viewer/vs59pdx.dll").c_str(), 0444);
  const int32_t users_before = use_counter();

  // The dos and win presets last only until OK: the Windows edition and
  // the real Windows directory are used.
  std::filesystem::create_directories(host("other"));
  // The arguments mix both switch signs and both letter cases: -wid=alpha must select ALPHA and
  // /SID=wide must select WIDE.
  const Outcome r =
      run({data_arg(), "/dir=D:\\PORT", "-wid=alpha", "/SID=wide", "/dos", "/win=D:\\OTHER"});
  ASSERT_EQ(r.status, 0) << r.errors;

  EXPECT_EQ(read_host("port/control.dat"), expected_control());
  EXPECT_EQ(read_host("port/workstat.dat"), workstation_record("ALPHA", "C:\\ALPHA\\"));
  EXPECT_EQ(read_host("port/screen.dat"), screen_record("WIDE", "layout wide"));
  // ZED was stored first but comes last, because the entries follow the identifier; MID is left
  // out for its empty kind.
  EXPECT_EQ(read_host("port/applicat.dat"), concat({entry("ABC", "DDE"), entry("ZED", "WIN")}));
  expect_copy("data/ichar.lst", "port/ichar.lst");
  expect_copy("data/stop.lst", "port/stop.lst");
  expect_copy("prog/dorvane.ctx", "port/dorvane.ctx");
  for (const auto& name : kProgramFiles) expect_copy("prog/" + name, "port/" + name);
  for (const auto& name : kViewerFiles) expect_copy("prog/viewer/" + name, "port/viewer/" + name);
  EXPECT_FALSE(exists("port/travkit.ctx"));
  // The viewer libraries belong in the viewer subdirectory, so none may turn up beside the
  // programs.
  EXPECT_FALSE(exists("port/sc1.dll"));
  EXPECT_EQ(read_text("win/scc.ini"),
            "[SCCVIEWER59]\r\nuserdir=D:\\PORT\\VIEWER\r\nloaddir=D:\\PORT\\VIEWER\r\n");
  // A file of this name would appear in the root of the drive if the Windows directory and the
  // file name were joined without a backslash.
  EXPECT_FALSE(exists("winscc.ini"));
  EXPECT_FALSE(exists("other/scc.ini"));

  EXPECT_EQ(progress_files(r), kProgressOrder);
  EXPECT_EQ(dialogs(r), (std::vector<std::string>{"TRAVKIT1DLG", "TRAVKIT2DLG", "TRAVKIT3DLG"}));
  const json setup = dialog(r, "TRAVKIT1DLG");
  EXPECT_EQ(setup["items"]["501"], "D:\\PORT");
  // Item 503 lists the workstations and 505 the screens. BETA was stored first, so this order
  // shows that the list is sorted.
  EXPECT_EQ(setup["items"]["503"]["list"], json({"ALPHA", "BETA"}));
  EXPECT_EQ(setup["items"]["503"]["selected"], "ALPHA");
  EXPECT_EQ(setup["items"]["505"]["selected"], "WIDE");
  // Only the first seven characters are compared; what follows them in this item is left open.
  EXPECT_EQ(setup["items"]["506"].get<std::string>().substr(0, 7), "Travkit");
  EXPECT_EQ(dialog(r, "TRAVKIT3DLG")["items"]["514"], text(4020));
  EXPECT_TRUE(box_texts(r).empty());
  // The run counted itself as a user and gave the registration back.
  EXPECT_EQ(use_counter(), users_before);
  // The use counter falls back when the run ends but the high-water mark stays, so the mark is
  // what shows that the run had registered at all.
  EXPECT_EQ(high_water(), users_before + 1);
}

TEST_F(TravkitTest, DialogsArePlacedOneThirdDown) {
  // Set-up dialog 246 x 167 dialog units: 492 x 334 pixels and the
  // 16-pixel caption row; progress dialog 168 x 60, final dialog 168 x 67.
  struct Case {
    std::string screen;
    // Each rectangle is left, top, width, height. The left edge is half of the free width and the
    // top a third of the free height, rounded down: at 640x480 the set-up dialog gets (640 - 492)
    // / 2 = 74 and (480 - 350) / 3 = 43, the progress dialog (640 - 336) / 2 = 152 and (480 - 136)
    // / 3 = 114.
    std::vector<int> setup, progress, final_box;
  } cases[] = {
      {"640x480", {74, 43, 492, 350}, {152, 114, 336, 136}, {152, 110, 336, 150}},
      {"800x600", {154, 83, 492, 350}, {232, 154, 336, 136}, {232, 150, 336, 150}},
      {"1024x768", {266, 139, 492, 350}, {344, 210, 336, 136}, {344, 206, 336, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    // The environment of the previous screen size has to go: with it in place the run would ask
    // before overwriting, get the answer no and end with status 1.
    std::filesystem::remove_all(host("port"));
    const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"}, "batch", "", c.screen);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(dialog(r, "TRAVKIT1DLG")["rect"].get<std::vector<int>>(), c.setup);
    EXPECT_EQ(dialog(r, "TRAVKIT2DLG")["rect"].get<std::vector<int>>(), c.progress);
    EXPECT_EQ(dialog(r, "TRAVKIT3DLG")["rect"].get<std::vector<int>>(), c.final_box);
  }
}

TEST_F(TravkitTest, SecondRunOverwritesReadOnlyCopies) {
  chmod(host("prog/dvbc.exe").c_str(), 0444);
  ASSERT_EQ(run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"}).status, 0);
  // The copy takes over the read-only mode of its source, which is what puts an unwritable file in
  // the way of the second run.
  EXPECT_EQ(stat_of("port/dvbc.exe").st_mode & 0200, 0u);
  // The source changes while the copy stays read-only.
  chmod(host("prog/dvbc.exe").c_str(), 0644);
  write_text("prog/dvbc.exe", "a newer program");
  chmod(host("prog/dvbc.exe").c_str(), 0444);
  write_text("data/stop.lst", "newer words\r\n");
  // This is the reverse case: the target is read-only while its source can be written.
  chmod(host("port/stop.lst").c_str(), 0444);

  const Outcome second = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "--yes"});
  ASSERT_EQ(second.status, 0) << second.errors;
  // One question covers the whole environment; there is no further box for each file or for the
  // read-only ones.
  ASSERT_EQ(box_texts(second), std::vector<std::string>{text(1506)});
  EXPECT_EQ(second.of("msgbox")[0]["answer"], "yes");
  expect_copy("prog/dvbc.exe", "port/dvbc.exe");
  EXPECT_EQ(read_text("port/stop.lst"), "newer words\r\n");
  EXPECT_EQ(read_host("port/control.dat"), expected_control());
}

// Every host file below a directory, with its bytes; of CONTROL.DAT those
// a run does not change (its record and the use counter: the counter's
// high-water mark beyond them may rise).
std::map<std::string, Bytes> files_below(const std::string& dir) {
  // The map is keyed by full path, so comparing two of them shows added and missing files as well
  // as changed bytes. Links to files are read through to their content, while links to directories
  // are not entered.
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    // The size is tested first because resize() would pad a shorter file with zeros and hide its
    // true length.
    if (entry.path().filename() == "control.dat" && bytes.size() > 510) bytes.resize(510);
    files[entry.path().string()] = bytes;
  }
  return files;
}

TEST_F(TravkitTest, LinksInTheTargetAreReplacedAndTheDataDirectoryStaysByteForByte) {
  std::filesystem::create_directories(host("port"));
  std::filesystem::create_directories(host("elsewhere"));
  // The links are relative to port, so ../data leads back into the data directory. A run that
  // opened the target and wrote through the link would overwrite the source it is reading from.
  symlink("../data/applicat.dat", host("port/applicat.dat").c_str());
  symlink("../data/control.dat", host("port/control.dat").c_str());
  // A hard link does not show in the path or file type. Writing into it in place would change
  // data/workstat.dat, since both names share one file; the copy has to become a new file under
  // this name.
  link(host("data/workstat.dat").c_str(), host("port/workstat.dat").c_str());
  // Here the directory itself is a link: every viewer library written below it would land in
  // elsewhere, which must still be empty after the run.
  symlink("../elsewhere", host("port/viewer").c_str());
  symlink("../prog/dvbc.exe", host("port/dvbc.exe").c_str());
  const auto data_before = files_below(host("data"));
  const auto prog_before = files_below(host("prog"));

  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "--yes"});
  ASSERT_EQ(r.status, 0) << r.errors;
  // The maps are compared inside EXPECT_TRUE so that a failure does not print the bytes of every
  // file.
  EXPECT_TRUE(files_below(host("data")) == data_before);
  EXPECT_TRUE(files_below(host("prog")) == prog_before);
  EXPECT_TRUE(std::filesystem::is_empty(host("elsewhere")));
  for (const char* name : {"applicat.dat", "control.dat", "workstat.dat", "dvbc.exe"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    // lstat() looks at the entry itself; stat() would follow a link that was left in place and
    // report a regular file.
    ASSERT_EQ(lstat(host(std::string("port/") + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A count of one proves that workstat.dat no longer shares its file with the data directory.
    EXPECT_EQ(st.st_nlink, 1u);
  }
  EXPECT_EQ(read_host("port/control.dat"), expected_control());
  EXPECT_EQ(read_host("port/applicat.dat"), concat({entry("ABC", "DDE"), entry("ZED", "WIN")}));
  expect_copy("prog/dvbc.exe", "port/dvbc.exe");
  EXPECT_FALSE(std::filesystem::is_symlink(host("port/viewer")));
  expect_copy("prog/viewer/vs59ami.dll", "port/viewer/vs59ami.dll");
}

TEST_F(TravkitTest, WordListsLeadingOutOfTheDataDirectoryAreNotCopied) {
  write_text("secret.txt", "root:password\n");
  chmod(host("secret.txt").c_str(), 0600);
  std::filesystem::remove(host("data/stop.lst"));
  // Seen from data, the link points one level up and so out of the directory. The run must leave
  // this list out, name it on standard error and still complete with status 0.
  symlink("../secret.txt", host("data/stop.lst").c_str());
  // A word list only its owner may read keeps that in the copy.
  chmod(host("data/ichar.lst").c_str(), 0600);
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_FALSE(exists("port/stop.lst"));
  EXPECT_NE(r.errors.find("D:\\DATA\\stop.lst: leads out of the data directory"), std::string::npos)
      << r.errors;
  expect_copy("data/ichar.lst", "port/ichar.lst");
  // expect_copy() compares the owner write bit alone, so the full permissions are checked here: a
  // private list must not become readable to others through its copy.
  EXPECT_EQ(stat_of("port/ichar.lst").st_mode & 0777, 0600u);
  // A link that stays inside the data directory is followed.
  std::filesystem::create_directories(host("data/lists"));
  write_text("data/lists/stop.lst", "inside\r\n");
  std::filesystem::remove(host("data/stop.lst"));
  symlink("lists/stop.lst", host("data/stop.lst").c_str());
  // The first run left an environment in port, so this one needs --yes; otherwise the overwrite
  // question is answered no.
  ASSERT_EQ(run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "--yes"}).status, 0);
  EXPECT_EQ(read_text("port/stop.lst"), "inside\r\n");
}

// The Windows directory on a small file system of its own, filled up.
class FullWindowsDiskTest : public TravkitTest {
 protected:
  void SetUp() override {
    TravkitTest::SetUp();
    // Mounting needs privileges that many test hosts do not give. A skip in SetUp() also keeps the
    // test body from running, and mounted_ stays false so that TearDown() does not unmount
    // anything. The mount covers whatever the fixture had put in win.
    if (mount("tmpfs", host("win").c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // The file system has to be detached before the base class clears up the installation that
    // holds its mount point. MNT_DETACH succeeds even while something still has a file open there.
    if (mounted_) umount2(host("win").c_str(), MNT_DETACH);
    TravkitTest::TearDown();
  }
  // Fills the file system up to its last byte.
  void fill() const {
    // Each block is flushed at once, so the full disk shows in the state of the stream; the next
    // write() then fails and ends the loop. The file stays in place and keeps the space taken.
    std::ofstream filler(host("win/filler"), std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  bool mounted_ = false;
};

TEST_F(FullWindowsDiskTest, ViewerProfileThatDoesNotFitIsKeptWholeAndTheRunFails) {
  // Two pages less 10 bytes: the new values, 16 bytes longer, need a third.
  std::string profile = "[SCCVIEWER59]\r\nuserdir=D:\\OLD\r\nloaddir=D:\\OLD\r\n[Other]\r\n";
  while (profile.size() < 8192 - 10 - 12) profile += "key=value\r\n";
  // The loop stops between 8170 and 8180 bytes, so this only ever pads, up to 8180; the line end
  // makes it 8182. Each D:\OLD grows to D:\PORT\VIEWER, 8 bytes longer, and 8182 + 16 = 8198 no
  // longer fits in 8192.
  profile.resize(8192 - 10 - 2, ';');
  profile += "\r\n";
  write_text("win/scc.ini", profile);
  // The order matters: the profile has to hold its two pages before the rest of the disk is used
  // up.
  fill();
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  EXPECT_EQ(r.status, 1) << r.errors;
  EXPECT_EQ(box_texts(r), std::vector<std::string>{text(513) + ": SCC.INI"});
  // The path and the host's reason on standard error, as for 514 and 525.
  EXPECT_NE(r.errors.find("D:\\WIN\\SCC.INI: " + std::string(std::strerror(ENOSPC))),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(read_text("win/scc.ini"), profile);
  // The two entries are the profile and the filler; a third would be a partly written file left
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("win")), {}), 2);
  EXPECT_EQ(dialogs(r), (std::vector<std::string>{"TRAVKIT1DLG", "TRAVKIT2DLG"}));
}

// Too little memory at any point of a run: it ends as a fatal exit does
// (the out-of-memory box, status 144, the use counter given back), or the
// program cannot even be loaded (127); never an abort.  The sweep goes in
// 8 KiB steps up to the least address space a whole run needs.  Under the
// sanitizers no limit on the address space can be set.
TEST_F(TravkitTest, TooLittleMemoryEndsAsTheFatalExitDoes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
#endif
  const std::vector<std::string> args = {data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "--yes"};
  // The limit is set back to 0 after each run so that it does not carry over to a later run() made
  // without this helper.
  const auto run_with = [&](long kb) {
    memory_limit_kb_ = kb;
    const Outcome r = run(args);
    memory_limit_kb_ = 0;
    return r;
  };
  // Both bounds are in KiB: 1 GiB, which the next line proves to be enough, and 1 MiB, which is
  // taken as too little without a run.
  long works = 1L << 20, fails = 1024;
  ASSERT_EQ(run_with(works).status, 0);
  // Halving the gap keeps works at a limit that has run to status 0. From 1047552 KiB it takes
  // sixteen runs to bring the gap down to 16 or less.
  while (works - fails > 16) {
    const long mid = (works + fails) / 2;
    (run_with(mid).status == 0 ? works : fails) = mid;
  }
  // Read after the search, so the sweep compares each run with the counter as it stood just before
  // the sweep.
  const int32_t users = use_counter();
  std::map<int, int> statuses;
  // The last 512 KiB in steps of 8 make 65 runs, ending at the limit known to work.
  for (long kb = works - 512; kb <= works; kb += 8) {
    const Outcome r = run_with(kb);
    SCOPED_TRACE(std::to_string(kb) + " KiB: " + r.errors);
    ++statuses[r.status];
    EXPECT_TRUE(r.status == 0 || r.status == 144 || r.status == 127) << r.status;
    if (r.status == 144) {
      // Said in a box, or on standard error where not even the box could be
      // written down.
      bool said = r.errors.find("ut of memory") != std::string::npos;
      // The box must match in full, while the search on standard error leaves out the first letter
      // and so accepts it in either case.
      for (const auto& box : r.of("msgbox")) said = said || box["text"] == "521: Out of Memory";
      EXPECT_TRUE(said);
    }
    EXPECT_EQ(use_counter(), users);
  }
  // Without at least one fatal exit the sweep would have missed the range it is meant to test, and
  // the checks above would pass for nothing.
  EXPECT_GT(statuses[144], 0);
  std::string seen;
  for (const auto& [status, count] : statuses) {
    // Three runs that ended with 127 read as 3x127 in the printed figures.
    seen += " " + std::to_string(count) + "x" + std::to_string(status);
  }
  std::printf("[ figures  ] %ld KiB for a whole run; below it:%s\n", works, seen.c_str());
}

TEST_F(TravkitTest, RefusedOverwriteEndsWithOneAndWritesNothing) {
  // The long target reaches 68 characters with the file name.
  const std::string dos_dir = "D:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF";
  // The DOS form has 2 + 6 x 9 = 56 characters, and \control.dat adds 12, which gives the 68. The
  // host form is the same directory and must be kept in step with it.
  const std::string host_dir = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";
  for (const auto& [dir, rel] : {std::pair<std::string, std::string>{"D:\\PORT", "port"},
                                 std::pair<std::string, std::string>{dos_dir, host_dir}}) {
    SCOPED_TRACE(dir);
    std::filesystem::create_directories(host(rel));
    // An old control.dat alone is enough to raise the overwrite question.
    write_text(rel + "/control.dat", "old");
    const int32_t users_before = use_counter();
    const Outcome r = run({data_arg(), "/dir=" + dir, "/wid=ALPHA"});
    EXPECT_EQ(r.status, 1) << r.errors;
    ASSERT_EQ(box_texts(r), std::vector<std::string>{text(1506)});
    // A batch run without --yes answers no by itself, and that refusal counts as a failure: status
    // 1, where a cancelled set-up dialog gives 0.
    EXPECT_EQ(r.of("msgbox")[0]["answer"], "no");
    EXPECT_EQ(read_text(rel + "/control.dat"), "old");
    EXPECT_FALSE(exists(rel + "/workstat.dat"));
    EXPECT_EQ(dialogs(r), std::vector<std::string>{"TRAVKIT1DLG"});
    EXPECT_EQ(use_counter(), users_before);
    EXPECT_GT(high_water(), users_before);
  }
}

TEST_F(TravkitTest, CancelWritesNothing) {
  const int32_t users_before = use_counter();
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"}, "script", "click 2\n");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_FALSE(exists("port"));
  EXPECT_FALSE(exists("win/scc.ini"));
  // The result 2 is that of the dialog, from button 2; the process itself still ends with 0.
  EXPECT_EQ(r.of("end").at(0)["result"], 2);
  EXPECT_EQ(use_counter(), users_before);
}

TEST_F(TravkitTest, CopyFailureEndsWithOneAndNoFinalDialog) {
  // In the copy order this program comes straight after voduvado.exe, so the earlier files must be
  // there, while the final dialog and the viewer profile must not be reached.
  std::filesystem::remove(host("prog/dvvieww.exe"));
  const int32_t users_before = use_counter();
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  EXPECT_EQ(r.status, 1) << r.errors;
  ASSERT_EQ(box_texts(r), std::vector<std::string>{text(525) + ": dvvieww.exe"});
  EXPECT_EQ(r.of("msgbox")[0]["caption"], text(3607));
  EXPECT_EQ(dialogs(r), (std::vector<std::string>{"TRAVKIT1DLG", "TRAVKIT2DLG"}));
  // What was written before the failure stays.
  EXPECT_EQ(read_host("port/control.dat"), expected_control());
  expect_copy("prog/voduvado.exe", "port/voduvado.exe");
  EXPECT_FALSE(exists("win/scc.ini"));
  EXPECT_EQ(use_counter(), users_before);
}

TEST_F(TravkitTest, MissingWordListAndNoLibrariesStillComplete) {
  std::filesystem::remove(host("data/ichar.lst"));
  // With both libraries gone the pattern sc*.dll matches nothing. That and a missing word list are
  // tolerated, unlike the missing program in the test above.
  std::filesystem::remove(host("prog/viewer/sc1.dll"));
  std::filesystem::remove(host("prog/viewer/sc2.dll"));
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_FALSE(exists("port/ichar.lst"));
  expect_copy("data/stop.lst", "port/stop.lst");
  expect_copy("prog/viewer/vs59ami.dll", "port/viewer/vs59ami.dll");
}

TEST_F(TravkitTest, ApplicationDeletedBehindTheIndexIsSkipped) {
  // ZED is record 1, MID record 2, ABC record 3; MID's entry now points to
  // a deleted record, and a fourth application follows it in key order.
  add(dict::kApplicat, applicat_record("NEXT", "EXE"));
  // In key order the applications are ABC, MID, NEXT, ZED. A walk that took the deleted record for
  // the end would write ABC alone; NEXT and ZED in the file show that it goes on.
  delete_behind_index("applicat.dat", 2, kApplicatLength);
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(read_host("port/applicat.dat"),
            concat({entry("ABC", "DDE"), entry("NEXT", "EXE"), entry("ZED", "WIN")}));
}

TEST_F(TravkitTest, ViewerProfileAlreadyNamingTheTargetIsLeftAlone) {
  // The entries name the right directory in another order and partly in lower case, below a
  // comment line. Any rewriting would show, since the whole text is compared afterwards.
  const std::string profile =
      "; viewer\r\n[SCCVIEWER59]\r\nloaddir=d:\\port\\viewer\r\nuserdir=D:\\PORT\\VIEWER\r\n";
  write_text("win/scc.ini", profile);
  ASSERT_EQ(run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"}).status, 0);
  EXPECT_EQ(read_text("win/scc.ini"), profile);
  // A prefix of the value is not the value.
  write_text("win/scc.ini", "[SCCVIEWER59]\r\nuserdir=D:\\PORT\r\nloaddir=\r\n");
  ASSERT_EQ(run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "--yes"}).status, 0);
  EXPECT_EQ(read_text("win/scc.ini"),
            "[SCCVIEWER59]\r\nuserdir=D:\\PORT\\VIEWER\r\nloaddir=D:\\PORT\\VIEWER\r\n");
}

TEST_F(TravkitTest, ReadOnlyViewerProfileIsSkipped) {
  // The value is wrong and loaddir is missing, so a writable profile would have been changed.
  // Being read-only is no failure, in contrast to the full disk, which ends the run with status 1.
  const std::string profile = "[SCCVIEWER59]\r\nuserdir=C:\\OLD\r\n";
  write_text("win/scc.ini", profile);
  chmod(host("win/scc.ini").c_str(), 0444);
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(read_text("win/scc.ini"), profile);
  EXPECT_TRUE(box_texts(r).empty());
  EXPECT_EQ(read_host("port/control.dat"), expected_control());
}

TEST_F(TravkitTest, RefusalsShowTheirMessageAndKeepTheDialogOpen) {
  struct Case {
    std::vector<std::string> args;
    // This is the catalogue number of the one box expected. 4006 stands for a target that is the
    // data directory in whatever spelling, 667 for a name that is no valid DOS directory (such as
    // the nine letters of LONGNAME9), 4008 for a missing or unknown workstation and 4007 for an
    // unknown screen.
    int message;
  } cases[] = {
      {{data_arg(), "/wid=ALPHA"}, 700},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\DATA"}, 4006},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\DATA\\."}, 4006},
      {{"/data=d:\\data\\:DEMO", "/wid=ALPHA", "/dir=D:\\DATA\\"}, 4006},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\MY DIR"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\LONGNAME9"}, 667},
      // Network paths and colons elsewhere than after the drive letter.
      {{data_arg(), "/wid=ALPHA", "/dir=\\\\SERVER\\SHARE\\PORT"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=\\\\?\\D:\\PORT"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=DD:\\PORT"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\PO:RT"}, 667},
      // DOS device names, with or without an extension, name no directory.
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\CON"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\nul.txt"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\PORT\\LPT1"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\Com9.dat\\PORT"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=D:\\AUX"}, 667},
      {{data_arg(), "/wid=ALPHA", "/dir=R:\\PORT"}, 518},
      {{data_arg(), "/dir=D:\\PORT"}, 4008},
      {{data_arg(), "/dir=D:\\PORT", "/wid=NONE"}, 4008},
      {{data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "/sid=NONE"}, 4007},
  };
  // The record file up to its use counter (the high-water mark may rise).
  auto control_file = [&] {
    Bytes b = read_host("data/control.dat");
    b.resize(510);
    return b;
  };
  const Bytes control_before = control_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = run(c.args);
    // In batch mode nobody can correct the field, so a refusal ends the run with status 2 and
    // without a progress dialog.
    EXPECT_EQ(r.status, 2) << r.errors;
    EXPECT_EQ(box_texts(r), std::vector<std::string>{text(c.message)});
    EXPECT_EQ(r.of("msgbox").at(0)["caption"], "");
    EXPECT_EQ(dialogs(r), std::vector<std::string>{"TRAVKIT1DLG"});
    EXPECT_EQ(r.of("end").at(0)["result"], 2);
    EXPECT_EQ(control_file(), control_before);
  }
  // The data directory through the host root's drive.
  std::string via_root = "Z:" + root_ + "/data";
  // Turns the host path into a DOS path on drive Z:, a second way to name the directory that
  // D:\DATA stands for. It must be refused with 4006 as well, so comparing the typed texts would
  // not be enough.
  for (char& ch : via_root) ch = ch == '/' ? '\\' : ch;
  const Outcome r = run({data_arg(), "/wid=ALPHA", "/dir=" + via_root});
  EXPECT_EQ(r.status, 2) << r.errors;
  EXPECT_EQ(box_texts(r), std::vector<std::string>{text(4006)});
  EXPECT_EQ(control_file(), control_before);
  EXPECT_FALSE(exists("my dir"));
  EXPECT_FALSE(exists("server"));
  // A refused name must not leave a directory behind; the names are in lower case because that is
  // how the DOS names appear on the host.
  for (const char* device : {"con", "nul.txt", "com9.dat", "aux", "po:rt"}) {
    EXPECT_FALSE(exists(device)) << device;
  }
}

TEST_F(TravkitTest, AccentedTargetWindowsAndProgramDirectoriesWorkEndToEnd) {
  // Host names in UTF-8; the program sees them as PORTÉ, WINDÉ and PROGÉ.
  std::filesystem::rename(host("prog"), host("prog\xC3\xA9"));
  // The bytes C3 A9 are the small accented letter in UTF-8 and C3 89 the capital one, so the
  // options below match these directories only if case is ignored beyond ASCII too. In such
  // literals a hex escape swallows every hex digit after it, so the next character must not be
  // one.
  std::filesystem::create_directories(host("wind\xC3\xA9"));
  std::filesystem::create_directories(host("port\xC3\xA9"));
  // An environment is there, and the profile says never to ask about it.
  write_text("port\xC3\xA9/control.dat", "old");
  // There is no --yes in this run, so the old control.dat would lead to a question answered no.
  // Success without a box shows that the profile was read from the accented Windows directory.
  write_text("wind\xC3\xA9/voduvado.ini", "[General]\r\nConfirmLevel=NEVER\r\n");
  const Outcome r = run({data_arg(), "/dir=D:\\port\xC3\xA9", "/wid=ALPHA",
                         "--program-dir=D:\\PROG\xC3\x89", "--windir=D:\\WIND\xC3\x89"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(box_texts(r).empty());
  EXPECT_EQ(read_host("port\xC3\xA9/control.dat"), expected_control());
  expect_copy("prog\xC3\xA9/dvbc.exe", "port\xC3\xA9/dvbc.exe");
  expect_copy("prog\xC3\xA9/viewer/vs59ami.dll", "port\xC3\xA9/viewer/vs59ami.dll");
  // The viewer profile holds the directory in the Windows character set.
  EXPECT_EQ(read_text("wind\xC3\xA9/scc.ini"),
            "[SCCVIEWER59]\r\nuserdir=D:\\PORT\xC9\\VIEWER\r\nloaddir=D:\\PORT\xC9\\VIEWER\r\n");
  EXPECT_FALSE(exists("win/scc.ini"));
}

TEST_F(TravkitTest, ScriptCorrectsARefusedFieldAndGoesOn) {
  // The first click 1 is refused because field 501 names the data directory, and the box is
  // answered. The dialog is still open, so the field can be set again and BETA selected; the next
  // click 1 starts the copy and the last one closes the final dialog.
  const Outcome r = run({data_arg()}, "script",
                        "set 501 D:\\DATA\\\n"
                        "click 1\n"
                        "answer ok\n"
                        "set 501 d:\\new\\port\n"
                        "select 503 BETA\n"
                        "click 1\n"
                        "click 1\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(box_texts(r), std::vector<std::string>{text(4006)});
  // Neither new nor new/port existed before, so the run has to create both levels.
  EXPECT_EQ(read_host("new/port/workstat.dat"), workstation_record("BETA", "C:\\BETA\\"));
  // No screen was chosen by argument or script, and STANDARD is used.
  EXPECT_EQ(read_host("new/port/screen.dat"), screen_record("STANDARD", "layout standard"));
  EXPECT_EQ(read_text("win/scc.ini"),
            "[SCCVIEWER59]\r\nuserdir=D:\\NEW\\PORT\\VIEWER\r\nloaddir=D:\\NEW\\PORT\\VIEWER\r\n");
}

TEST_F(TravkitTest, BrowsePicksADirectoryByNavigation) {
  std::filesystem::create_directories(host("pick/sub"));
  std::filesystem::create_directories(host("pick/other"));
  // Button 30 opens the directory chooser, and two double clicks in list 1121 go down to pick\sub.
  // The three clicks on 1 then accept the chooser, the set-up dialog and the final dialog in turn.
  const Outcome r = run({data_arg(), "/wid=BETA"}, "script",
                        "click 30\n"
                        "dblclick 1121 pick\n"
                        "dblclick 1121 sub\n"
                        "click 1\n"
                        "click 1\n"
                        "click 1\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json chooser = dialog(r, "OPENFILE");
  ASSERT_FALSE(chooser.is_null());
  EXPECT_EQ(chooser["items"]["1152"], "d:\\");
  EXPECT_EQ(chooser["items"]["1090"], text(3966));
  EXPECT_EQ(chooser["caption"], text(3974));
  EXPECT_EQ(read_host("pick/sub/control.dat"), expected_control());
  EXPECT_FALSE(exists("port"));
}

TEST_F(TravkitTest, BrowseCancelledKeepsTheField) {
  // The chooser is moved into prog and then cancelled with button 2. The target must still be the
  // D:\PORT of the argument, so nothing may be written to prog.
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"}, "script",
                        "click 30\n"
                        "dblclick 1121 prog\n"
                        "click 2\n"
                        "click 1\n"
                        "click 1\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(read_host("port/control.dat"), expected_control());
  EXPECT_FALSE(exists("prog/control.dat"));
}

TEST_F(TravkitTest, HelpDialogJoinsTheHelpText) {
  // Button 10 opens the help, click 1 closes it and click 2 cancels the set-up dialog, hence the
  // status 0.
  const Outcome r = run({data_arg()}, "script", "click 10\nclick 1\nclick 2\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json help = dialog(r, "TRAVKITHLPDLG");
  ASSERT_FALSE(help.is_null());
  std::string expected = text(4019);
  // A line feed stays only when another follows it; any other becomes a space, the last of a run
  // included. So a, LF, b, LF, LF, c turns into a, space, b, LF, space, c. Working forward in
  // place is sound because the test looks at characters not yet changed.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == '\n' && (i + 1 >= expected.size() || expected[i + 1] != '\n'))
      expected[i] = ' ';
  }
  EXPECT_EQ(help["items"]["513"], expected);
  EXPECT_EQ(help["caption"], text(4004));
}

TEST_F(TravkitTest, StartAndConnectionFailures) {
  // A data set the data directory does not hold.
  Outcome r = run({"/data=D:\\DATA\\:OTHER", "/dir=D:\\PORT"});
  // A connection that cannot be opened ends with 255 before any dialog is shown; a run without any
  // data path takes the fatal exit with 144 instead.
  EXPECT_EQ(r.status, 255) << r.errors;
  EXPECT_TRUE(dialogs(r).empty());
  EXPECT_EQ(box_texts(r).size(), 1u);
  // A data directory that does not exist.
  r = run({"/data=D:\\NOPE\\:DEMO", "/dir=D:\\PORT"});
  EXPECT_EQ(r.status, 255) << r.errors;
  EXPECT_TRUE(dialogs(r).empty());
  EXPECT_EQ(box_texts(r).size(), 1u);
  // No data path at all.
  r = run({"/dir=D:\\PORT"});
  EXPECT_EQ(r.status, 144) << r.errors;
  EXPECT_TRUE(dialogs(r).empty());
  EXPECT_EQ(box_texts(r), std::vector<std::string>{"Error Accessing Data"});
  EXPECT_FALSE(exists("port"));
  // The datapath file beside the program, with its line end.
  write_text("prog/datapath", "D:\\DATA\\:DEMO\r\n");
  // No data argument is given, so the path must come from the file, without its CR LF. Nor is
  // --yes needed, since the failed runs above left no port directory.
  r = run({"/dir=D:\\PORT", "/wid=ALPHA"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(read_host("port/control.dat"), expected_control());
  // A script that runs out.
  const int32_t users_before = use_counter();
  // The set-up dialog waits for input that the empty script does not have. The run must end with
  // its own status, 3, and still give its registration back.
  r = run({data_arg()}, "script", "");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(use_counter(), users_before);
}

}  // namespace
}  // namespace e2e

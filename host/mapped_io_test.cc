// Positioned transfers served from a mapping: which file systems are mapped,
// that the modes force either path, that mapped bytes are the file's bytes
// both ways (other descriptors and other processes see them at once), that a
// write moves the file's time stamp, that a file grown or cut short under
// the mapping (by another process too) reads and is written as the file is
// now: more bytes, a short read, a write that grows it, never SIGBUS or
// zeros, and that the blocks in use stay mapped while cold ones come and go
// within the layer's memory budget.
#include "host/mapped_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/dos.h"

namespace host {
namespace {

constexpr long kFileSize = 3 * 65536 + 100;  // not a whole number of pages

class MappedIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = mapped_io();
    char tmpl[] = "/tmp/mapped_io_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    host_ = root_ + "/f.dat";
    ASSERT_EQ(dos_map_drive('Q', root_.c_str()), 0);
    std::vector<char> bytes(kFileSize);
    for (long i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const int fd = ::open(host_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), kFileSize);
    ::close(fd);
    struct statfs fs {};
    ASSERT_EQ(statfs(root_.c_str(), &fs), 0);
    coherent_ = mapped_io_coherent_file_system(static_cast<long>(fs.f_type));
  }
  void TearDown() override {
    if (handle_ >= 0) dos_close(handle_);
    set_mapped_io(saved_);
    dos_map_drive('Q', nullptr);
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }

  // Opens the file and makes enough transfers for the layer to decide.
  void open_file(MappedIo mode) {
    set_mapped_io(mode);
    handle_ = dos_sopen("Q:\\F.DAT", DOS_O_RDWR | DOS_O_BINARY, DOS_SH_DENYNO);
    ASSERT_GE(handle_, 0);
    // Each 64 KB block is used a few times before it comes from the mapping.
    char b[8];
    for (int i = 0; i < 8; ++i) {
      for (long at = 100; at < kFileSize; at += 65536)
        ASSERT_EQ(dos_read_at(handle_, b, sizeof b, at), 8);
    }
  }
  // Host calls of one positioned read of 2048 bytes in the middle.
  long calls_of_a_read() {
    char b[2048];
    const long before = dos_host_calls();
    EXPECT_EQ(dos_read_at(handle_, b, sizeof b, 70000), 2048);
    return dos_host_calls() - before;
  }
  std::string host_read(long offset, size_t n) {
    std::string out(n, '\0');
    const int fd = ::open(host_.c_str(), O_RDONLY);
    const ssize_t got = ::pread(fd, out.data(), n, offset);
    ::close(fd);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }
  void host_truncate(long size) { ASSERT_EQ(::truncate(host_.c_str(), size), 0); }
  // Runs `change` on the host file in another process and waits for it.
  template <typename Change>
  void in_another_process(Change change) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(host_.c_str(), O_RDWR);
      _exit(fd >= 0 && change(fd) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The answer of a plain pread of the file as it is now.
  long host_read_count(long offset, size_t n) {
    return static_cast<long>(host_read(offset, n).size());
  }

  MappedIo saved_ = MappedIo::automatic;
  std::string root_, host_;
  bool coherent_ = false;
  int handle_ = -1;
};

TEST(MappedIoFileSystems, OnlyLocalFileSystemsAreMapped) {
  struct Case {
    long type;
    bool mapped;
  };
  const Case cases[] = {
      {0xEF53, true},      {0x58465342, true},  {0x9123683E, true},
      {0x01021994, true},  {0x65735546, false},  // FUSE (GlusterFS mounts)
      {0x6969, false},                           // NFS
      {0x517B, false},                           // SMB
      {0xFF534D42, false},                       // CIFS
      {0xFE534D42, false},                       // SMB2
      {0x794C7630, false},                       // overlay
  };
  for (const Case& c : cases) EXPECT_EQ(mapped_io_coherent_file_system(c.type), c.mapped) << c.type;
  MappedIo m{};
  EXPECT_TRUE(parse_mapped_io("off", &m));
  EXPECT_EQ(m, MappedIo::off);
  EXPECT_FALSE(parse_mapped_io("yes", &m));
}

TEST_F(MappedIoTest, ModesForceEitherPath) {
  struct Case {
    MappedIo mode;
    bool mapped;
  };
  for (const Case c : {Case{MappedIo::off, false}, Case{MappedIo::on, true},
                       Case{MappedIo::automatic, coherent_}}) {
    open_file(c.mode);
    EXPECT_EQ(calls_of_a_read(), c.mapped ? 0 : 1) << static_cast<int>(c.mode);
    dos_close(handle_);
    handle_ = -1;
  }
}

// A block first goes by system call; once used a few times it comes from the
// mapping (its first touch costs a page fault).
TEST_F(MappedIoTest, ABlockComesFromTheMappingOnceItIsUsedAgainAndAgain) {
  open_file(MappedIo::on);
  std::vector<char> more(2 * 65536, 'm');  // grown by another descriptor: blocks 4 and 5
  const int fd = ::open(host_.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd, more.data(), more.size()), 2 * 65536);
  ::close(fd);
  std::vector<long> calls;
  for (int i = 0; i < 6; ++i) {
    char b[16];
    const long before = dos_host_calls();
    ASSERT_EQ(dos_read_at(handle_, b, sizeof b, 4 * 65536 + 1000), 16);
    calls.push_back(dos_host_calls() - before);
  }
  // The first also asks the file's new size.
  EXPECT_EQ(calls, (std::vector<long>{2, 1, 1, 1, 0, 0}));
}

TEST_F(MappedIoTest, MappedBytesAreTheFilesBytesForEveryone) {
  open_file(MappedIo::on);
  ASSERT_EQ(calls_of_a_read(), 0);
  // A write through the mapping is seen by another descriptor and by
  // another process at once; their writes are seen through the mapping.
  ASSERT_EQ(dos_write_at(handle_, "MAPPED", 6, 65530), 6);  // across a 64 KB block
  EXPECT_EQ(host_read(65530, 6), "MAPPED");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char b[6];
    const int fd = ::open(host_.c_str(), O_RDWR);
    const bool seen = ::pread(fd, b, 6, 65530) == 6 && std::memcmp(b, "MAPPED", 6) == 0;
    const bool wrote = ::pwrite(fd, "child", 5, 1000) == 5;
    _exit(seen && wrote ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char b[8] = {};
  ASSERT_EQ(dos_read_at(handle_, b, 5, 1000), 5);
  EXPECT_EQ(std::string(b, 5), "child");
}

TEST_F(MappedIoTest, AFileGrownOrCutShortUnderTheMappingReadsAsItIsNow) {
  open_file(MappedIo::on);
  ASSERT_EQ(calls_of_a_read(), 0);
  char b[4096];
  struct Step {
    const char* what;
    long size;      // the host file's new size (-1: grown by 10 bytes of 'z')
    long offset;    // then a read of 4096 bytes here
    long expected;  // answers
  };
  const Step steps[] = {
      {"cut inside the last page", kFileSize - 50, kFileSize - 4096, 4096 - 50},
      {"cut to two pages and a bit", 2 * 4096 + 10, 70000, 0},
      {"a read across the new end", 2 * 4096 + 10, 6000, 2 * 4096 + 10 - 6000},
      {"cut to nothing", 0, 0, 0},
      {"grown again", -1, 0, 10},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.size >= 0) {
      host_truncate(s.size);
    } else {
      const int fd = ::open(host_.c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(::write(fd, "zzzzzzzzzz", 10), 10);
      ::close(fd);
    }
    EXPECT_EQ(dos_read_at(handle_, b, sizeof b, s.offset), s.expected);
  }
  EXPECT_EQ(std::string(b, 10), "zzzzzzzzzz");
  // A write beyond the end of a file cut short grows it, as a write does.
  host_truncate(100);
  EXPECT_EQ(dos_write_at(handle_, "end", 3, 70000), 3);
  EXPECT_EQ(dos_file_length(handle_), 70003);
  EXPECT_EQ(host_read(70000, 3), "end");
  // So does one inside the mapping of a file cut short since.
  host_truncate(100);
  EXPECT_EQ(dos_write_at(handle_, "w", 1, 50000), 1);
  EXPECT_EQ(dos_file_length(handle_), 50001);
  EXPECT_EQ(host_read(50000, 1), "w");
}

// Bytes left in place: a pointer into the mapping, the file's bytes; cut
// short under it by a program that ignores the locks, the pointer reads zeros
// instead of ending the process, the loss is counted for the reader to
// report, and the file is read by system call from then on (a short read).
TEST_F(MappedIoTest, BytesReadInPlaceOfAFileCutShortUnderThemReadZerosAndAreCounted) {
  open_file(MappedIo::on);
  ASSERT_EQ(calls_of_a_read(), 0);
  char b[2048];
  const void* at = nullptr;
  ASSERT_EQ(dos_read_in_place_at(handle_, b, sizeof b, 70000, &at), 2048);
  ASSERT_NE(at, static_cast<const void*>(b)) << "not left in place";
  EXPECT_EQ(std::string(static_cast<const char*>(at), 2048), host_read(70000, 2048));
  const long lost = mapped_pages_lost();
  host_truncate(4096);
  const auto* bytes = static_cast<const volatile char*>(at);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[2047], 0);
  EXPECT_EQ(mapped_pages_lost(), lost + 1);
  EXPECT_EQ(dos_read_in_place_at(handle_, b, sizeof b, 70000, &at), 0);
  EXPECT_EQ(dos_read_at(handle_, b, 16, 0), 16);
  EXPECT_EQ(std::string(b, 16), host_read(0, 16));
}

// A change through the mapping moves the modification time as a write
// does (the access time stays): set back by another process, the stamp is
// "now" again after the next write, also the second write into one page.
TEST_F(MappedIoTest, EveryWriteMovesTheTimeStamp) {
  for (const MappedIo mode : {MappedIo::on, MappedIo::off}) {
    SCOPED_TRACE(mode == MappedIo::on ? "mapped" : "by system call");
    open_file(mode);
    for (const long offset : {70000L, 70001L, 65530L, kFileSize - 10, 70000L}) {
      SCOPED_TRACE(offset);
      in_another_process([](int fd) {
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        return futimens(fd, old) == 0;
      });
      // The kernel's stamps move in ticks: wait for the next one.
      struct timespec before {
      }, now{};
      clock_gettime(CLOCK_REALTIME_COARSE, &before);
      do clock_gettime(CLOCK_REALTIME_COARSE, &now);
      while (now.tv_sec == before.tv_sec && now.tv_nsec == before.tv_nsec);
      ASSERT_EQ(dos_write_at(handle_, "stamp", 5, offset), 5);
      struct stat st {};
      ASSERT_EQ(::stat(host_.c_str(), &st), 0);
      EXPECT_GE(st.st_mtim.tv_sec, now.tv_sec);
      EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
      EXPECT_EQ(host_read(offset, 5), "stamp");
    }
    dos_close(handle_);
    handle_ = -1;
  }
}

// Another process cuts the file short (inside its last page, or to an
// earlier page) or fills its end with zeros; every read then gives what a
// plain pread gives (short, never the zeros beyond the end), and a write
// beyond the new end grows the file as a write does, on both paths.
TEST_F(MappedIoTest, AFileCutShortByAnotherProcessReadsShortAndGrowsWhenWritten) {
  struct Step {
    const char* what;
    long cut;     // the other process's new size
    long offset;  // then a read of `count` bytes (or a write of them) here
    long count;
    bool write;
  };
  const Step steps[] = {
      {"read across a cut inside the last page", kFileSize - 50, kFileSize - 200, 200, false},
      {"read beyond a cut inside the last page", kFileSize - 50, kFileSize - 40, 20, false},
      {"write beyond a cut inside the last page", kFileSize - 50, kFileSize - 30, 10, true},
      {"read beyond a cut to an earlier page", 70000 + 10, 70100, 100, false},
      {"write beyond a cut to an earlier page", 70000 + 10, 70100, 100, true},
      {"read across a cut to an earlier block", 20000, 19990, 100, false},
  };
  std::mt19937 random(7);
  for (const MappedIo mode : {MappedIo::on, MappedIo::off}) {
    SCOPED_TRACE(mode == MappedIo::on ? "mapped" : "by system call");
    for (const Step& s : steps) {
      // Zeros at the end of the file or not: the layer cannot tell zeros
      // of the file from the zeros beyond a shorter end by looking.
      for (const bool zero_end : {false, true}) {
        SCOPED_TRACE(std::string(s.what) + (zero_end ? ", zeros at the end" : ""));
        SetUp();
        if (zero_end) {
          in_another_process([](int fd) {
            const std::vector<char> zeros(300, '\0');
            return ::pwrite(fd, zeros.data(), zeros.size(), kFileSize - 300) == 300;
          });
        }
        open_file(mode);
        // Read near the end, so that the layer has seen the whole file.
        char b[256];
        ASSERT_EQ(dos_read_at(handle_, b, 100, kFileSize - 100), 100);
        in_another_process([&s](int fd) { return ::ftruncate(fd, s.cut) == 0; });
        std::vector<char> bytes(static_cast<size_t>(s.count), 'w');
        if (s.write) {
          ASSERT_EQ(dos_write_at(handle_, bytes.data(), bytes.size(), s.offset), s.count);
          EXPECT_EQ(dos_file_length(handle_), s.offset + s.count);
          EXPECT_EQ(host_read(s.offset, bytes.size()), std::string(bytes.begin(), bytes.end()));
        } else {
          const long expected = host_read_count(s.offset, bytes.size());
          EXPECT_EQ(dos_read_at(handle_, bytes.data(), bytes.size(), s.offset), expected);
        }
        // More rounds: the other process regrows the file and cuts it at
        // random places of its last page; each read answers as pread.
        for (int round = 0; round < 20; ++round) {
          const long size = kFileSize - 1 - static_cast<long>(random() % 4000);
          in_another_process([size](int fd) {
            std::vector<char> tail(4200, 'x');
            return ::pwrite(fd, tail.data(), tail.size(), kFileSize - 4100) == 4200 &&
                   ::ftruncate(fd, size) == 0;
          });
          const long at = size - 200 + static_cast<long>(random() % 400);
          const long expected = host_read_count(at, 256);
          ASSERT_EQ(dos_read_at(handle_, b, sizeof b, at), expected) << size << " " << at;
        }
        TearDown();
        handle_ = -1;
      }
    }
  }
  SetUp();
}

// The blocks in use all the time stay mapped (no system call for them)
// while more cold blocks than the budget holds are mapped and given back,
// each reading what another process wrote last; the pages of the file's
// mappings resident in the process stay within the budget.
TEST_F(MappedIoTest, HotBlocksStayMappedWhileColdOnesComeAndGoWithinTheBudget) {
  constexpr long kBlocks = 300;  // 19 MB, more than twice the budget
  ASSERT_EQ(::truncate(host_.c_str(), kBlocks * 65536), 0);
  open_file(MappedIo::on);
  char b[64];
  for (int i = 0; i < 8; ++i) ASSERT_EQ(dos_read_at(handle_, b, sizeof b, 100), 64);
  long hot_calls = 0, cold_mapped = 0;
  for (long block = 4; block < kBlocks; ++block) {
    for (int i = 0; i < 8; ++i) {
      const long before = dos_host_calls();
      ASSERT_EQ(dos_read_at(handle_, b, sizeof b, block * 65536 + 1000), 64);
      if (i == 7 && dos_host_calls() - before <= 1) ++cold_mapped;  // at most a block given back
    }
    const long before = dos_host_calls();
    ASSERT_EQ(dos_read_at(handle_, b, sizeof b, 100), 64);
    hot_calls += dos_host_calls() - before;
    if (block % 10 != 0) continue;
    // Given back or kept, a block reads what another process wrote last,
    // and what is written through the mapping is the file's.
    const std::string text = "round " + std::to_string(block);
    const long given_back = block >= 150 ? block - 140 : 5;
    in_another_process([&](int fd) {
      return ::pwrite(fd, text.data(), text.size(), 200) == static_cast<ssize_t>(text.size()) &&
             ::pwrite(fd, text.data(), text.size(), given_back * 65536 + 1000) ==
                 static_cast<ssize_t>(text.size());
    });
    for (const long at : {200L, given_back * 65536 + 1000}) {
      ASSERT_EQ(dos_read_at(handle_, b, text.size(), at), static_cast<long>(text.size()));
      EXPECT_EQ(std::string(b, text.size()), text) << at;
    }
    ASSERT_EQ(dos_write_at(handle_, "mine", 4, block * 65536 + 2000), 4);
    EXPECT_EQ(host_read(block * 65536 + 2000, 4), "mine");
  }
  EXPECT_EQ(hot_calls, 0);
  EXPECT_EQ(cold_mapped, kBlocks - 4);
  // Resident pages of the file's mappings (kB), from /proc/self/smaps.
  std::ifstream smaps("/proc/self/smaps");
  long resident_kb = 0;
  bool ours = false;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      ours = line.size() >= host_.size() &&
             line.compare(line.size() - host_.size(), host_.size(), host_) == 0;
    } else if (ours && line.rfind("Rss:", 0) == 0) {
      resident_kb += std::stol(line.substr(4));
    }
  }
  EXPECT_GT(resident_kb, 0);
  EXPECT_LE(resident_kb, 8 * 1024 + 64);
}

}  // namespace
}  // namespace host

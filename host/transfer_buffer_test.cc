// Buffered transfers of a copy's source and target: the bytes and the
// positions every other call sees are those of unbuffered transfers, the
// transfers themselves take one host call per 256 KB, and a write that
// fails behind the caller's back is reported by the next write or the close.
#include "host/transfer_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/dos.h"

namespace host {
namespace {

// 614523 bytes: two full buffers of 262144 and a rest of 90235, so the last transfer is partial.
// It is no multiple of 2048 either, which makes the last block of the copy a short one of 123
// bytes.
constexpr long kSize = 600 * 1024 + 123;

class TransferBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/transfer_buffer_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(dos_map_drive('Q', root_.c_str()), 0);
    bytes_.resize(kSize);
    // The first term repeats every 256 bytes; the second adds one per 4096, so data misplaced by
    // whole pages or buffers shows. Byte 0 is 0 and byte 4096 is 1.
    for (long i = 0; i < kSize; ++i) bytes_[i] = static_cast<char>(i * 7 + i / 4096);
    const int fd = ::open((root_ + "/src.bin").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_EQ(::write(fd, bytes_.data(), bytes_.size()), kSize);
    ::close(fd);
  }
  void TearDown() override {
    dos_map_drive('Q', nullptr);
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  // Read-only with writers denied is what makes the layer buffer a source; another sharing mode
  // would break the count of host calls below. The same holds for the target's write-only,
  // deny-all open.
  static int source() {
    return dos_sopen("Q:\\SRC.BIN", DOS_O_RDONLY | DOS_O_BINARY, DOS_SH_DENYWR);
  }
  static int target() {
    return dos_sopen("Q:\\DST.BIN", DOS_O_WRONLY | DOS_O_CREAT | DOS_O_TRUNC | DOS_O_BINARY,
                     DOS_SH_DENYRW);
  }
  // Reads past the DOS layer, so bytes still pending in a buffer are not seen; the tests close the
  // target first. A missing file gives an empty string.
  std::string host_file(const char* name) const {
    std::string out;
    const int fd = ::open((root_ + "/" + name).c_str(), O_RDONLY);
    char b[65536];
    for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) out.append(b, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  std::string root_;
  std::vector<char> bytes_;
};

TEST_F(TransferBufferTest, ACopyInSmallBlocksMovesTheBytesInLargeTransfers) {
  const int in = source();
  const int out = target();
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  const long before = dos_host_calls();
  char block[2048];
  long blocks = 0;
  for (long got; (got = dos_read(in, block, sizeof block)) > 0; ++blocks)
    ASSERT_EQ(dos_write(out, block, static_cast<unsigned long>(got)), got);
  const long calls = dos_host_calls() - before;
  EXPECT_EQ(blocks, kSize / 2048 + 1);
  // The bound is 2 * (2 + 2) = 8. The buffers need seven: three reads with data, two that find the
  // end (one completing the short block, one ending the loop) and two full writes. The last 90235
  // bytes are still pending here.
  EXPECT_LE(calls, 2 * (kSize / static_cast<long>(kTransferBufferSize) + 2));
  // The length, the time stamp and the close see every byte written.
  EXPECT_EQ(dos_file_length(out), kSize);
  DosFileTime stamp{};
  ASSERT_EQ(dos_get_file_time(in, &stamp), 0);
  // Must come after the pending bytes are written, since a later write would change the time
  // again; the comparison down to nanoseconds would show that.
  ASSERT_EQ(dos_set_file_time(out, &stamp), 0);
  ASSERT_EQ(dos_close(out), 0);
  ASSERT_EQ(dos_close(in), 0);
  EXPECT_EQ(host_file("dst.bin"), std::string(bytes_.begin(), bytes_.end()));
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat((root_ + "/src.bin").c_str(), &a), 0);
  ASSERT_EQ(::stat((root_ + "/dst.bin").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
}

TEST_F(TransferBufferTest, OtherCallsSeeThePositionsOfUnbufferedTransfers) {
  const int in = source();
  char b[100];
  ASSERT_EQ(dos_read(in, b, 10), 10);
  // The host position is far ahead after the first read, which fetched a whole buffer; the seek
  // must answer 10, and the next read must go on from there.
  EXPECT_EQ(dos_seek(in, 0, 1), 10) << "the read-ahead is given back";
  ASSERT_EQ(dos_read(in, b, 5), 5);
  EXPECT_EQ(std::string(b, 5), std::string(bytes_.begin() + 10, bytes_.begin() + 15));
  ASSERT_EQ(dos_seek(in, 300000, 0), 300000);
  ASSERT_EQ(dos_read(in, b, 100), 100);
  EXPECT_EQ(std::string(b, 100), std::string(bytes_.begin() + 300000, bytes_.begin() + 300100));
  dos_close(in);

  const int out = target();
  ASSERT_EQ(dos_write(out, "0123456789", 10), 10);
  EXPECT_EQ(dos_seek(out, 0, 1), 10);
  // The ten pending bytes have to go out before the position moves, or "ab" would not land over
  // "23".
  ASSERT_EQ(dos_seek(out, 2, 0), 2);
  ASSERT_EQ(dos_write(out, "ab", 2), 2);
  ASSERT_EQ(dos_close(out), 0);
  EXPECT_EQ(host_file("dst.bin"), "01ab456789");
}

// A file size limit stands for a full disk: the write-behind fails.
TEST_F(TransferBufferTest, AFailedWriteBehindIsReportedByTheNextWriteOrTheClose) {
  enum class Then { close, nothing, stamp_then_write };
  struct Case {
    const char* what;
    long written;  // bytes written in 2048-byte blocks
    Then then;
  };
  // 100 KB fits in the buffer, so every write succeeds and the failure shows later; 300 KB fills
  // it at the 128th block, whose own write then fails.
  const Case cases[] = {
      {"by the close", 100 * 1024, Then::close},
      {"by the write that sends the buffer out", 300 * 1024, Then::nothing},
      {"by the write after a time stamp", 100 * 1024, Then::stamp_then_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size limit and the ignored signal hold for a whole process, so each case runs in a child
    // and leaves the test program as it was.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default this signal ends the process; ignored, the write past the limit fails with
      // EFBIG instead.
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit { 64 * 1024, 64 * 1024 };
      setrlimit(RLIMIT_FSIZE, &limit);
      const int out = target();
      char block[2048] = {};
      bool all_taken = true;
      for (long n = 0; n < c.written; n += 2048)
        all_taken = all_taken && dos_write(out, block, sizeof block) == 2048;
      bool reported = false;
      switch (c.then) {
        case Then::close:
          reported = all_taken && dos_close(out) != 0 && dos_last_error() != 0;
          break;
        case Then::nothing:
          reported = !all_taken;
          break;
        // Asking for the time stamp sends the buffer out and fails behind the scenes, yet both
        // stamp calls must succeed; the error is kept for the write that follows.
        case Then::stamp_then_write: {
          DosFileTime stamp{};
          reported = all_taken && dos_get_file_time(out, &stamp) == 0 &&
                     dos_set_file_time(out, &stamp) == 0 &&
                     dos_write(out, block, sizeof block) < 0 && dos_last_error() != 0;
          break;
        }
      }
      // Leaves without running the fixture's TearDown, which would delete the directory the parent
      // still uses; the exit status carries the result.
      _exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
}  // namespace host

// dvdata probe DIR_A DIR_B: whether a share keeps what the store relies on
// between two workstations.
//
// DIR_A and DIR_B are two paths to one data directory as two workstations
// see it (two mounts of the share).  This process works through DIR_A; a
// child process of its own works through DIR_B, so that every lock is held
// and every byte moved by another process on another path, as between two
// workstations.  Everything happens in one scratch file the probe makes
// itself (dvprNNNN.tmp, created only where no such file exists) and removes
// afterwards; the data set's own files are never opened.
//
// The checks, each reported as held or not with the setting to look at:
//  - an exclusive lock through one path is refused through the other, both
//    ways, on the ranges the store locks (a record file's header, a record,
//    an index node);
//  - a shared lock through one path excludes a writer through the other,
//    and not another reader;
//  - a file open for writing through one path refuses a deny-write open
//    through the other (the sharing modes the store opens its files with);
//  - a lock goes with its holder when the holder is killed;
//  - a 2,048-byte write made under a lock through one path is read whole,
//    and as written, through the other right after the unlock, for rounds in
//    both directions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "dvdata.h"
#include "host/dos.h"
#include "host/host.h"
#include "store/records.h"

namespace tools::dvdata {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlockSize = 2048;
constexpr int kDataRounds = 200;
// The blocks of the data rounds: away from the start and across page
// boundaries, so that a block half old and half new shows.
constexpr long kBlockBase = 512;
constexpr int kBlocks = 4;
// How long a request to the other side may take before the share counts as
// hung, and how long a lock may stay after its holder was killed.
constexpr int kAnswerSeconds = 60;
constexpr int kReleaseSeconds = 30;
// How long a lock wanted for a data round is tried before the round fails.
constexpr int kLockWaitSeconds = 10;

// The lock ranges tried: the store's header range of a record file, a
// record of it, and a node of an index file.
struct Range {
  const char* what;
  long offset;
  long length;
};
constexpr std::array<Range, 3> kRanges = {{
    {"a record file's header", 0, store::kDataHeaderSize},
    {"a record", 4 * 1024 + 10, 300},
    {"an index node", 64 * 1024, 1024},
}};

// ---- The two sides ----

// A request to the side working through the other path, and its answer.
enum Op : char {
  kTryLock = 'X',           // one attempt at an exclusive lock of the range
  kTryShared = 'S',         // one attempt at a shared lock of the range
  kUnlock = 'U',            // give the range back
  kTryOpenDenyWrite = 'O',  // open the file read-only, deny-write, and close it
  kTryOpenRead = 'o',       // open it read-only, deny-none, and close it
  kWriteRound = 'W',        // lock the block, write round `round`'s image, unlock
  kReadRound = 'R',         // lock the block, read it, unlock, say what it held
  kQuit = 'Q',
};
enum Answer : char {
  kGranted = 'g',
  kRefused = 'r',  // an access conflict (or a sharing violation for opens)
  kFailed = 'f',   // another error: the DOS error follows
  kWhole = 'w',    // the block as the round wrote it
  kStale = 's',    // the block as an earlier round wrote it
  kTorn = 't',     // parts of two writes, or bytes no round wrote
  kShort = 'h',    // fewer bytes than written
};

struct Request {
  char op;
  int32_t round;
  long offset;
  long length;
};
struct Reply {
  char answer;
  int32_t error;
};

// The image round `round` writes at its block: every byte tells the round
// and its place, so that any mix of two rounds is seen.
void round_image(int round, uint8_t* out) {
  for (int i = 0; i < kBlockSize; ++i) {
    out[i] = static_cast<uint8_t>((round * 131 + i * 7 + (i >> 8)) & 0xFF);
  }
  std::memcpy(out, &round, sizeof round);
  std::memcpy(out + kBlockSize - sizeof round, &round, sizeof round);
}

long block_offset(int round) {
  return kBlockBase + (round % kBlocks) * kBlockSize;
}

// One attempt at a lock; kGranted, kRefused or kFailed (DOS error in *error).
char try_lock(int handle, long offset, long length, bool shared, int32_t* error) {
  const int result = shared ? host::dos_lock_shared(handle, static_cast<unsigned long>(offset),
                                                    static_cast<unsigned long>(length))
                            : host::dos_lock(handle, static_cast<unsigned long>(offset),
                                             static_cast<unsigned long>(length));
  if (result == 0) return kGranted;
  *error = host::dos_last_error();
  return *error == host::DOSERR_LOCK_VIOLATION ? kRefused : kFailed;
}

// Locks the range, trying for a while as the store's lock waits do.
bool lock_waiting(int handle, long offset, long length, int32_t* error) {
  const auto until = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
  for (;;) {
    const char got = try_lock(handle, offset, length, false, error);
    if (got == kGranted) return true;
    if (got == kFailed || Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A data round's write: lock, write the whole block, unlock.
char write_round(int handle, int round, int32_t* error) {
  uint8_t image[kBlockSize];
  round_image(round, image);
  const long at = block_offset(round);
  if (!lock_waiting(handle, at, kBlockSize, error)) return kFailed;
  const long n = host::dos_write_at(handle, image, kBlockSize, at);
  if (n != kBlockSize) *error = host::dos_last_error();
  host::dos_unlock(handle, static_cast<unsigned long>(at), kBlockSize);
  return n == kBlockSize ? kGranted : kFailed;
}

// A data round's read: lock, read the block, unlock, and judge it.
char read_round(int handle, int round, int32_t* error) {
  const long at = block_offset(round);
  uint8_t got[kBlockSize] = {};
  if (!lock_waiting(handle, at, kBlockSize, error)) return kFailed;
  const long n = host::dos_read_at(handle, got, kBlockSize, at);
  if (n < 0) *error = host::dos_last_error();
  host::dos_unlock(handle, static_cast<unsigned long>(at), kBlockSize);
  if (n < 0) return kFailed;
  if (n < kBlockSize) return kShort;
  uint8_t want[kBlockSize];
  round_image(round, want);
  if (std::memcmp(got, want, kBlockSize) == 0) return kWhole;
  // An earlier round of the same block, whole: the reader was served what
  // its side had cached.
  int32_t first = 0;
  std::memcpy(&first, got, sizeof first);
  if (first >= 0 && first < round && first % kBlocks == round % kBlocks) {
    round_image(first, want);
    if (std::memcmp(got, want, kBlockSize) == 0) return kStale;
  }
  return kTorn;
}

// What the side through DIR_B does: answers requests until told to quit or
// until its pipe closes; with `keep_open`, through a read-write handle of
// its own.  Runs in the child; never returns.
[[noreturn]] void serve(const std::string& dos_path, bool keep_open, int requests, int replies) {
  int handle = -1;
  if (keep_open) {
    handle = host::dos_sopen(dos_path.c_str(), host::DOS_O_RDWR | host::DOS_O_BINARY,
                             host::DOS_SH_DENYNO);
  } else if (!host::dos_exists(dos_path.c_str())) {
    host::dos_set_last_error(host::DOSERR_FILE_NOT_FOUND);
  } else {
    handle = 0;
  }
  Reply opened{handle >= 0 ? kGranted : kFailed, handle >= 0 ? 0 : host::dos_last_error()};
  if (write(replies, &opened, sizeof opened) != sizeof opened || handle < 0) _exit(1);
  Request request;
  while (read(requests, &request, sizeof request) == sizeof request) {
    Reply reply{kFailed, 0};
    switch (request.op) {
      case kTryLock:
      case kTryShared:
        reply.answer = try_lock(handle, request.offset, request.length, request.op == kTryShared,
                                &reply.error);
        break;
      case kUnlock:
        reply.answer = host::dos_unlock(handle, static_cast<unsigned long>(request.offset),
                                        static_cast<unsigned long>(request.length)) == 0
                           ? kGranted
                           : kFailed;
        break;
      case kTryOpenDenyWrite:
      case kTryOpenRead: {
        const int other =
            host::dos_sopen(dos_path.c_str(), host::DOS_O_RDONLY | host::DOS_O_BINARY,
                            request.op == kTryOpenRead ? host::DOS_SH_DENYNO : host::DOS_SH_DENYWR);
        if (other >= 0) {
          host::dos_close(other);
          reply.answer = kGranted;
        } else {
          reply.error = host::dos_last_error();
          reply.answer = reply.error == host::DOSERR_SHARING_VIOLATION ? kRefused : kFailed;
        }
        break;
      }
      case kWriteRound:
        reply.answer = write_round(handle, request.round, &reply.error);
        break;
      case kReadRound:
        reply.answer = read_round(handle, request.round, &reply.error);
        break;
      case kQuit:
        if (keep_open) host::dos_close(handle);
        _exit(0);
    }
    if (write(replies, &reply, sizeof reply) != sizeof reply) break;
  }
  _exit(1);
}

// The parent's end of the other side.
class OtherSide {
 public:
  // Starts the child; false when it could not open the scratch file.
  bool start(const std::string& dos_path, std::string* why, bool keep_open = true) {
    // A socket rather than pipes: a request to a side that has gone fails
    // with EPIPE instead of raising SIGPIPE (which would end the probe).
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      *why = std::string("no socket pair: ") + std::strerror(errno);
      return false;
    }
    std::cout.flush();
    std::cerr.flush();
    pid_ = fork();
    if (pid_ < 0) {
      *why = std::string("cannot start a second process: ") + std::strerror(errno);
      return false;
    }
    if (pid_ == 0) {
      close(pair[0]);
      signal(SIGINT, SIG_IGN);  // the parent ends it
      serve(dos_path, keep_open, pair[1], pair[1]);
    }
    close(pair[1]);
    to_ = from_ = pair[0];
    Reply opened{};
    if (!receive(&opened) || opened.answer != kGranted) {
      *why = "the scratch file cannot be opened through the second path" +
             (opened.error != 0 ? std::string(": ") + host::dos_error_text(opened.error) : "");
      return false;
    }
    return true;
  }

  // Sends a request and waits for its answer; kFailed with error -1 when the
  // other side does not answer in time (or has gone).
  Reply ask(char op, long offset = 0, long length = 0, int32_t round = 0) {
    const Request request{op, round, offset, length};
    Reply reply{kFailed, -1};
    if (to_ < 0 || send(to_, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
      return reply;
    }
    if (!receive(&reply)) {
      reply = {kFailed, -1};
      hung_ = true;
      end();
    }
    return reply;
  }

  // Kills the other side (SIGKILL) and collects it.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void end() {
    if (to_ >= 0 && !hung_) {
      const Request quit{kQuit, 0, 0, 0};
      [[maybe_unused]] const ssize_t sent = send(to_, &quit, sizeof quit, MSG_NOSIGNAL);
    }
    if (to_ >= 0) close(to_);
    to_ = from_ = -1;
    if (pid_ > 0) {
      // A side that quits goes at once; one stuck in the share is killed.
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill_now();
    }
  }

  bool hung() const { return hung_; }

  ~OtherSide() { end(); }

 private:
  bool receive(Reply* reply) {
    pollfd p{from_, POLLIN, 0};
    for (int waited = 0; waited < kAnswerSeconds * 10; ++waited) {
      const int ready = poll(&p, 1, 100);
      if (ready > 0) return read(from_, reply, sizeof *reply) == sizeof *reply;
      if (ready < 0 && errno != EINTR) return false;
      if (host::host_pending_signal() != 0) return false;
    }
    return false;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool hung_ = false;
};

// ---- The report ----

struct Report {
  bool all_held = true;
  void line(bool held, const std::string& what, const std::string& detail, const char* look_at) {
    all_held = all_held && held;
    std::cout << (held ? "  held    " : "  FAILED  ") << what;
    if (!detail.empty()) std::cout << " (" << detail << ")";
    std::cout << "\n";
    if (!held && look_at != nullptr) std::cout << "          look at: " << look_at << "\n";
    std::cout.flush();
  }
};

constexpr char kLookAtLocks[] =
    "the share keeps byte-range locks on each client: mount without nolock or local_lock= "
    "(NFS), without nobrl (SMB); a FUSE client must pass locks to its server";
constexpr char kLookAtSharing[] =
    "sharing modes are byte-range locks at offsets from 2^62: the share must pass locks at "
    "64-bit offsets";
constexpr char kLookAtRelease[] =
    "the server keeps the locks of a workstation that ended: it must release a client's "
    "locks when the client's file is closed";
constexpr char kLookAtData[] =
    "a client serves data from its own cache after another workstation's locked write: "
    "CephFS through ceph-fuse: 'fuse disable pagecache = true' in [client]; GlusterFS: the "
    "performance.* caches off and direct-io-mode=enable; NFS: no nocto or actimeo; SMB: "
    "cache=strict or cache=none";
constexpr char kLookAtHang[] = "the second path did not answer: the share hangs or was cut off";

std::string error_text(int32_t error) {
  if (error == -1) return "no answer through the second path";
  return "DOS error " + std::to_string(error) + ", " + host::dos_error_text(error);
}

// A drive letter no mapping uses yet, from W downwards (main.cc takes X).
char spare_drive() {
  for (char letter = 'W'; letter >= 'D'; --letter) {
    if (!host::dos_drive_mapped(letter - 'A' + 1)) return letter;
  }
  return '\0';
}

// Makes the scratch file through `drive`: dvprNNNN.tmp, a name not in use.
int make_scratch(char drive, std::string* name) {
  const unsigned start = host::host_random() & 0xFFFF;
  for (unsigned n = 0; n < 64; ++n) {
    char file[16];
    std::snprintf(file, sizeof file, "DVPR%04X.TMP", (start + n) & 0xFFFF);
    const std::string path = std::string(1, drive) + ":\\" + file;
    const int h = host::dos_sopen(
        path.c_str(), host::DOS_O_RDWR | host::DOS_O_BINARY | host::DOS_O_CREAT | host::DOS_O_EXCL,
        host::DOS_SH_DENYNO);
    if (h >= 0) {
      *name = file;
      return h;
    }
    if (host::dos_last_error() != host::DOSERR_FILE_EXISTS) return -1;
  }
  return -1;
}

bool interrupted() {
  return host::host_pending_signal() != 0;
}

struct Paths {
  std::string dos_a, dos_b;  // the scratch file through each path
  std::string dir_a, dir_b;  // the directories as given
};

std::string range_lock_check(int a, OtherSide& b, const Paths& p) {
  for (const Range& r : kRanges) {
    int32_t error = 0;
    const auto unlock_a = [&] {
      host::dos_unlock(a, static_cast<unsigned long>(r.offset),
                       static_cast<unsigned long>(r.length));
    };
    if (try_lock(a, r.offset, r.length, false, &error) != kGranted) {
      return std::string("no lock of ") + r.what + " through " + p.dir_a + ": " + error_text(error);
    }
    Reply got = b.ask(kTryLock, r.offset, r.length);
    unlock_a();
    if (got.answer != kRefused) {
      if (got.answer == kGranted) b.ask(kUnlock, r.offset, r.length);
      return std::string("a lock of ") + r.what + " held through " + p.dir_a + " was " +
             (got.answer == kGranted ? std::string("granted") : error_text(got.error)) +
             " through " + p.dir_b;
    }
    got = b.ask(kTryLock, r.offset, r.length);
    if (got.answer != kGranted) {
      return std::string("a lock of ") + r.what + " given back through " + p.dir_a +
             " is still refused through " + p.dir_b;
    }
    const char mine = try_lock(a, r.offset, r.length, false, &error);
    if (mine == kGranted) unlock_a();
    b.ask(kUnlock, r.offset, r.length);
    if (mine != kRefused) {
      return std::string("a lock of ") + r.what + " held through " + p.dir_b + " was " +
             (mine == kGranted ? std::string("granted") : error_text(error)) + " through " +
             p.dir_a;
    }
  }
  return {};
}

std::string shared_lock_check(int a, OtherSide& b, const Paths& p) {
  const Range& r = kRanges[0];
  int32_t error = 0;
  if (try_lock(a, r.offset, r.length, true, &error) != kGranted) {
    return "no shared lock through " + p.dir_a + ": " + error_text(error);
  }
  const Reply writer = b.ask(kTryLock, r.offset, r.length);
  if (writer.answer == kGranted) b.ask(kUnlock, r.offset, r.length);
  const Reply reader = b.ask(kTryShared, r.offset, r.length);
  if (reader.answer == kGranted) b.ask(kUnlock, r.offset, r.length);
  host::dos_unlock(a, static_cast<unsigned long>(r.offset), static_cast<unsigned long>(r.length));
  if (writer.answer != kRefused) {
    return "an exclusive lock through " + p.dir_b + " was " +
           (writer.answer == kGranted ? std::string("granted") : error_text(writer.error));
  }
  if (reader.answer != kGranted) {
    return "a second shared lock through " + p.dir_b + " was refused: " + error_text(reader.error);
  }
  return {};
}

// The scratch file is open for writing through A: a deny-write open through
// B is refused, a deny-none open granted.
std::string sharing_check(const Paths& p) {
  OtherSide b;
  std::string why;
  if (!b.start(p.dos_b, &why, false)) return why;
  const Reply deny = b.ask(kTryOpenDenyWrite);
  if (deny.answer != kRefused) {
    return "a deny-write open through " + p.dir_b + " of a file open for writing through " +
           p.dir_a + " was " +
           (deny.answer == kGranted ? std::string("granted") : error_text(deny.error));
  }
  const Reply plain = b.ask(kTryOpenRead);
  if (plain.answer != kGranted) {
    return "a deny-none open through " + p.dir_b + " was refused: " + error_text(plain.error);
  }
  return {};
}

// Rounds of locked writes through one path read through the other, in both
// directions; the stale and torn reads counted.
std::string data_check(int a, OtherSide& b, const Paths& p, int* rounds_done) {
  int stale = 0, torn = 0, short_reads = 0;
  std::string failed;
  for (int round = 0; round < kDataRounds && !interrupted(); ++round) {
    int32_t error = 0;
    char seen;
    // Even rounds write through A and read through B, odd ones the other way.
    if (round % 2 == 0) {
      if (write_round(a, round, &error) != kGranted) {
        failed = "a write through " + p.dir_a + " failed: " + error_text(error);
        break;
      }
      const Reply got = b.ask(kReadRound, 0, 0, round);
      seen = got.answer;
      error = got.error;
    } else {
      const Reply put = b.ask(kWriteRound, 0, 0, round);
      if (put.answer != kGranted) {
        failed = "a write through " + p.dir_b + " failed: " + error_text(put.error);
        break;
      }
      seen = read_round(a, round, &error);
    }
    if (seen == kFailed) {
      failed = "a read through " + (round % 2 == 0 ? p.dir_b : p.dir_a) +
               " failed: " + error_text(error);
      break;
    }
    stale += seen == kStale;
    torn += seen == kTorn;
    short_reads += seen == kShort;
    *rounds_done = round + 1;
  }
  if (failed.empty() && stale + torn + short_reads != 0) {
    failed = std::to_string(stale) + " stale, " + std::to_string(torn) + " torn, " +
             std::to_string(short_reads) + " short of " + std::to_string(*rounds_done) + " rounds";
  }
  return failed;
}

// A lock held through B by a process that is then killed: how long until it
// is granted through A; -1 when not within kReleaseSeconds.
long release_after_kill(int a, const Paths& p, std::string* failed) {
  OtherSide holder;
  std::string why;
  if (!holder.start(p.dos_b, &why)) {
    *failed = why;
    return -1;
  }
  const Range& r = kRanges[0];
  if (holder.ask(kTryLock, r.offset, r.length).answer != kGranted) {
    *failed = "no lock through " + p.dir_b;
    return -1;
  }
  int32_t error = 0;
  if (try_lock(a, r.offset, r.length, false, &error) == kGranted) {
    host::dos_unlock(a, static_cast<unsigned long>(r.offset), static_cast<unsigned long>(r.length));
    *failed = "the lock held through " + p.dir_b + " was granted through " + p.dir_a;
    return -1;
  }
  holder.kill_now();
  const auto killed = Clock::now();
  const auto until = killed + std::chrono::seconds(kReleaseSeconds);
  while (Clock::now() < until && !interrupted()) {
    if (try_lock(a, r.offset, r.length, false, &error) == kGranted) {
      host::dos_unlock(a, static_cast<unsigned long>(r.offset),
                       static_cast<unsigned long>(r.length));
      return static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *failed = "still refused through " + p.dir_a + " " + std::to_string(kReleaseSeconds) +
            " s after the holder was killed";
  return -1;
}

void run_checks(int a, const Paths& p, Report& report) {
  std::string why;
  OtherSide b;
  if (!b.start(p.dos_b, &why)) {
    report.line(false, "the scratch file made through " + p.dir_a + " opens through " + p.dir_b,
                why, kLookAtHang);
    return;
  }
  const auto hang_or = [&b](const char* look_at) { return b.hung() ? kLookAtHang : look_at; };
  std::string failed = range_lock_check(a, b, p);
  report.line(failed.empty(),
              "an exclusive lock through one path is refused through the other, both ways", failed,
              hang_or(kLookAtLocks));
  if (b.hung() || interrupted()) return;
  failed = shared_lock_check(a, b, p);
  report.line(failed.empty(),
              "a shared lock through one path excludes a writer through the other, not a reader",
              failed, hang_or(kLookAtLocks));
  if (b.hung() || interrupted()) return;
  failed = sharing_check(p);
  report.line(failed.empty(),
              "a file open for writing through one path refuses a deny-write open through the "
              "other",
              failed, hang_or(kLookAtSharing));
  if (b.hung() || interrupted()) return;
  int rounds = 0;
  failed = data_check(a, b, p, &rounds);
  b.end();
  if (interrupted()) return;
  report.line(failed.empty(),
              "a locked 2048-byte write through one path is read whole through the other "
              "right after the unlock, both ways",
              failed.empty() ? std::to_string(rounds) + " rounds" : failed, hang_or(kLookAtData));
  failed.clear();
  const long ms = release_after_kill(a, p, &failed);
  if (interrupted()) return;
  report.line(
      ms >= 0, "a lock goes with its holder when the holder is killed",
      ms >= 0 ? "granted through the other path " + std::to_string(ms) + " ms after" : failed,
      kLookAtRelease);
}

}  // namespace

int command_probe(const Options& options) {
  Paths p;
  p.dir_a = options.args[0];
  p.dir_b = options.args[1];
  std::array<char, 2> drives{};
  for (size_t i = 0; i < 2; ++i) {
    const std::string& dir = options.args[i];
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
      complain(dir + ": no such directory");
      return 1;
    }
    drives[i] = spare_drive();
    const std::string absolute = std::filesystem::absolute(dir, error).string();
    if (drives[i] == '\0' || host::dos_map_drive(drives[i], absolute.c_str()) != 0) {
      complain(dir + ": no drive letter left to reach it");
      return 1;
    }
  }
  std::string name;
  const int a = make_scratch(drives[0], &name);
  if (a < 0) {
    complain(p.dir_a +
             ": cannot make a scratch file there: " + host::dos_error_text(host::dos_last_error()));
    return 1;
  }
  p.dos_a = std::string(1, drives[0]) + ":\\" + name;
  p.dos_b = std::string(1, drives[1]) + ":\\" + name;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::cout << "probing " << p.dir_a << " and " << p.dir_b << " through the scratch file " << lower
            << " (removed afterwards; no other file is touched)\n";
  std::cout.flush();

  // The file made through A must appear through B (a share may show a new
  // name a moment late).
  const auto until = Clock::now() + std::chrono::seconds(5);
  bool seen = false;
  while (!seen && Clock::now() < until && !interrupted()) {
    seen = host::dos_exists(p.dos_b.c_str());
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = 0;
  if (!seen) {
    if (!interrupted()) {
      complain(p.dir_b + " does not show the file " + lower + " made through " + p.dir_a +
               ": the two paths are not one directory");
    }
    status = 1;
  } else {
    Report report;
    run_checks(a, p, report);
    if (!interrupted()) {
      std::cout << (report.all_held ? "all held: the share keeps what the data directory needs\n"
                                    : "NOT SAFE: do not share a data directory this way\n");
    }
    status = report.all_held ? 0 : 2;
  }
  host::dos_close(a);
  if (host::dos_unlink(p.dos_a.c_str()) != 0) {
    complain("cannot remove the scratch file " + lower + " from " + p.dir_a + ": " +
             host::dos_error_text(host::dos_last_error()));
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace tools::dvdata

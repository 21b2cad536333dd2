// Buffered sequential transfers (see transfer_buffer.h).
#include "host/transfer_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

long g_calls = 0;

// One read of up to count bytes, repeated on interruption.
ssize_t read_some(int fd, char* out, size_t count) {
  for (;;) {
    ++g_calls;
    const ssize_t got = ::read(fd, out, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Writes all n bytes; false with errno when that fails.
bool write_out(int fd, const char* in, size_t n) {
  size_t done = 0;
  while (done < n) {
    ++g_calls;
    const ssize_t put = ::write(fd, in + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

void ensure_storage(TransferBuffer& b) {
  b.bytes.take();
}

// Storage given back, for the next buffer (two files of a copy at a time).
// Plain pointers: buffers that go at the program's end find them still there.
constexpr size_t kKeptStorage = 2;
char* g_kept[kKeptStorage] = {};

}  // namespace

void TransferBytes::take() {
  if (bytes_) return;
  for (char*& kept : g_kept) {
    if (kept) {
      bytes_.reset(kept);
      kept = nullptr;
      return;
    }
  }
  bytes_.reset(new char[kTransferBufferSize]);
}

TransferBytes::~TransferBytes() {
  if (!bytes_) return;
  for (char*& kept : g_kept) {
    if (!kept) {
      kept = bytes_.release();
      return;
    }
  }
}

long buffered_read(TransferBuffer& b, int fd, char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (b.start == b.end) {
      ensure_storage(b);
      const ssize_t got = read_some(fd, b.bytes.data(), b.bytes.size());
      if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
      if (got == 0) break;
      b.start = 0;
      b.end = static_cast<size_t>(got);
    }
    const size_t part = std::min(count - done, b.end - b.start);
    std::memcpy(out + done, b.bytes.data() + b.start, part);
    b.start += part;
    done += part;
  }
  return static_cast<long>(done);
}

size_t buffered_write(TransferBuffer& b, int fd, const char* in, size_t count, int& e) {
  e = 0;
  ensure_storage(b);
  size_t done = 0;
  while (done < count) {
    const size_t part = std::min(count - done, b.bytes.size() - b.end);
    std::memcpy(b.bytes.data() + b.end, in + done, part);
    b.end += part;
    done += part;
    if (b.end == b.bytes.size()) {
      const bool written = write_out(fd, b.bytes.data(), b.end);
      b.end = 0;
      if (!written) {
        e = errno;
        return 0;
      }
    }
  }
  return done;
}

bool settle_transfers(TransferBuffer& b, int fd) {
  if (b.writing) {
    const size_t pending = b.end;
    b.end = 0;
    return pending == 0 || write_out(fd, b.bytes.data(), pending);
  }
  const size_t ahead = b.end - b.start;
  b.start = b.end = 0;
  if (ahead == 0) return true;
  ++g_calls;
  return lseek(fd, -static_cast<off_t>(ahead), SEEK_CUR) >= 0;
}

long transfer_host_calls() {
  return g_calls;
}

}  // namespace host

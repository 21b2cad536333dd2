// Buffered sequential transfers for whole-file copies.
//
// A file opened read-only and denying writers (a copy's source), or
// write-only and denying everyone (a copy's target), is read and written
// front to back in small blocks by one handle that nobody else can write
// through.  The DOS layer then moves its bytes in transfers of 256 KB: reads
// fetch that much ahead, writes are kept until that much is pending.  Before
// any other call on the handle (seek, length, lock, time stamp, positioned
// transfer, duplicate, close) what is pending is written out and what was
// read ahead is given back (the handle's position goes back to where the
// caller's reads ended), so every other call sees the file as unbuffered
// transfers would have left it.  A write-behind that fails is reported by
// the next write of the handle (none of its bytes taken, the error set) or
// by its close.
//
// Usage (host/dos.cc):
//   TransferBuffer b{true};                        // writing
//   size_t put = buffered_write(b, fd, bytes, n, e);
//   if (!settle_transfers(b, fd)) b.failed = errno;  // before any other call
#pragma once

#include <cstddef>
#include <memory>

namespace host {

constexpr size_t kTransferBufferSize = 256 * 1024;

// The kTransferBufferSize bytes of a buffer, taken when first used.  When
// the buffer goes they are kept for the next one (a few at most), so that a
// copy of many files neither allocates nor faults in fresh pages for each.
class TransferBytes {
 public:
  TransferBytes() = default;
  TransferBytes(const TransferBytes&) = delete;
  TransferBytes& operator=(const TransferBytes&) = delete;
  ~TransferBytes();
  bool empty() const { return !bytes_; }
  void take();  // the storage, unless it is there already
  char* data() const { return bytes_.get(); }
  size_t size() const { return bytes_ ? kTransferBufferSize : 0; }

 private:
  std::unique_ptr<char[]> bytes_;
};

struct TransferBuffer {
  bool writing = false;
  TransferBytes bytes;  // kTransferBufferSize once used
  size_t start = 0;     // reading: bytes[start, end) read ahead
  size_t end = 0;       // writing: bytes[0, end) pending
  int failed = 0;       // errno of a write-behind not yet reported
};

// Up to count bytes (fewer only at the end of the file); -1 with errno when
// nothing could be read.
long buffered_read(TransferBuffer& b, int fd, char* out, size_t count);
// Takes count bytes: count, or fewer with the host error in e when writing
// out the buffer failed (the bytes it held are then lost, and the caller's
// bytes are counted from none taken).
size_t buffered_write(TransferBuffer& b, int fd, const char* in, size_t count, int& e);
// Writes out what is pending, or gives back what was read ahead; false with
// errno on failure (what was pending is dropped).
bool settle_transfers(TransferBuffer& b, int fd);
// Host calls the buffered transfers made.
long transfer_host_calls();

}  // namespace host

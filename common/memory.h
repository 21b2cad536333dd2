// Memory blocks.
//
// Every dynamic block of the system comes from here.  Each block carries the
// tag "DVW" and its size in front of the caller's area and the tag again
// after it.  Far blocks (up to 65526 bytes) serve large and long-lived data,
// near blocks (up to 65525 bytes) the many short strings.  Running out of
// memory ends the program through fatal_exit(kFatalOutOfMemory); only a far request with a
// negative size may fail, and then answers null.
//
// ScopedBlock holds one block for the length of a scope and gives it back on
// every way out, the unwind of a fatal exit included:
//   common::ScopedBlock block(common::Heap::kFar, kBlockSize);
//   pack_block(..., block.bytes());
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

void* alloc_far_block(int32_t size);
void free_far_block(void* address);
void* alloc_near_block(uint16_t size);
void free_near_block(void* address);

enum class Heap { kFar, kNear };

class ScopedBlock {
 public:
  // A cleared block of `size` bytes; a size the heap cannot give (beyond
  // 65526 far or 65525 near) ends the program as any allocation does.
  ScopedBlock(Heap heap, int32_t size);
  ~ScopedBlock();
  ScopedBlock(const ScopedBlock&) = delete;
  ScopedBlock& operator=(const ScopedBlock&) = delete;

  uint8_t* bytes() const { return static_cast<uint8_t*>(block_); }

 private:
  Heap heap_;
  void* block_;
};

// Test hooks: cap the bytes the far and near heaps may hand out (0 = no cap),
// so that the out-of-memory paths can run.
void set_heap_limits(size_t far_limit, size_t near_limit);

}  // namespace common

// Memory blocks.
//
// Block layout (far and near alike), as seen from the caller's area A:
//
//   A - 7   3 bytes   tag "DVW"
//   A - 4   4 bytes   size of the caller's area, 32-bit little-endian
//                     (the upper 16 bits are zero for a near block)
//   A       size      the caller's area
//   A + size 3 bytes  tag "DVW"
//
// In front of the tag the allocation keeps a private prefix: a copy of the
// size and the kind of heap.  It places the caller's area on a 16-byte
// boundary and lets free_near_block check the visible size against the
// allocation before it reads the trailing tag, so that a damaged size is
// reported as an overwritten block rather than read through.
//
// Both heaps are the C library's; there is no compaction, so the "compact and
// retry" of a failed request is simply a second attempt.  The test hook
// set_heap_limits caps the bytes each heap may have outstanding.
#include "common/memory.h"

#include <cstdlib>
#include <cstring>

#include "common/fatal.h"

namespace common {

namespace {

constexpr char kTag[3] = {'D', 'V', 'W'};
constexpr size_t kPrefix = 16;  // private prefix + tag + size
constexpr size_t kTagSize = 3;
constexpr size_t kVisibleHeader = 7;
constexpr size_t kOverhead = 10;  // what the caller is told: tag, size, tag
constexpr uint32_t kMaxFar = 65526;
constexpr uint32_t kMaxNear = 65525;
constexpr uint32_t kKindFar = 0x46415221;   // "FAR!"
constexpr uint32_t kKindNear = 0x4E454152;  // "NEAR"

struct HeapUse {
  size_t limit = 0;  // 0: no cap
  size_t in_use = 0;
};
HeapUse far_heap;
HeapUse near_heap;

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Total bytes of a block with a caller's area of `size`.
size_t block_bytes(uint32_t size) {
  return kPrefix + size + kTagSize;
}

void* raw_alloc(HeapUse& heap, uint32_t size) {
  size_t bytes = block_bytes(size);
  if (heap.limit != 0 && heap.in_use + size + kOverhead > heap.limit) return nullptr;
  void* p = std::malloc(bytes);
  if (p != nullptr) heap.in_use += size + kOverhead;
  return p;
}

// One request: a first attempt and, the heap having nothing to compact, one
// more.
void* obtain(HeapUse& heap, uint32_t size) {
  void* p = raw_alloc(heap, size);
  if (p == nullptr) p = raw_alloc(heap, size);
  return p;
}

void* finish(void* raw, uint32_t size, uint32_t kind) {
  auto* base = static_cast<unsigned char*>(raw);
  put32(base, size);
  put32(base + 4, kind);
  std::memset(base + 8, 0, kPrefix - kVisibleHeader - 8);
  unsigned char* area = base + kPrefix;
  std::memcpy(area - kVisibleHeader, kTag, kTagSize);
  put32(area - 4, size);
  std::memcpy(area + size, kTag, kTagSize);
  return area;
}

void release(HeapUse& heap, unsigned char* area) {
  unsigned char* base = area - kPrefix;
  uint32_t size = get32(base);
  heap.in_use -= size + kOverhead;
  std::free(base);
}

}  // namespace

void* alloc_far_block(int32_t size) {
  bool may_fail = size < 0;
  int64_t wanted = may_fail ? -static_cast<int64_t>(size) : size;
  // A far block lies in one 64-kilobyte segment; larger areas cannot be had.
  void* raw = wanted <= kMaxFar ? obtain(far_heap, static_cast<uint32_t>(wanted)) : nullptr;
  if (raw == nullptr) {
    if (may_fail) return nullptr;
    fatal_exit(kFatalOutOfMemory);
  }
  return finish(raw, static_cast<uint32_t>(wanted), kKindFar);
}

void free_far_block(void* address) {
  if (address == nullptr) fatal_exit(kFatalNullHandle);
  release(far_heap, static_cast<unsigned char*>(address));
}

void* alloc_near_block(uint16_t size) {
  // The size plus the ten bytes of tags and size must fit in 16 bits.
  void* raw = size <= kMaxNear ? obtain(near_heap, size) : nullptr;
  if (raw == nullptr) fatal_exit(kFatalOutOfMemory);
  return finish(raw, size, kKindNear);
}

void free_near_block(void* address) {
  if (address == nullptr) fatal_exit(kFatalNullHandle);
  auto* area = static_cast<unsigned char*>(address);
  unsigned char* base = area - kPrefix;
  uint32_t size = get32(area - 4);
  // The size is checked against the allocation before the trailing tag is
  // read, so that a damaged size never leads the check out of the block.
  bool intact = std::memcmp(area - kVisibleHeader, kTag, kTagSize) == 0 &&
                get32(base + 4) == kKindNear && (size >> 16) == 0 && size == get32(base) &&
                std::memcmp(area + size, kTag, kTagSize) == 0;
  if (!intact) fatal_exit(kFatalOwnText, "Near Memory block overwritten!");
  release(near_heap, area);
}

void set_heap_limits(size_t far_limit, size_t near_limit) {
  far_heap.limit = far_limit;
  near_heap.limit = near_limit;
}

ScopedBlock::ScopedBlock(Heap heap, int32_t size) : heap_(heap), block_(nullptr) {
  const int32_t wanted = size < 0 ? 0 : size;
  if (heap == Heap::kFar) {
    block_ = alloc_far_block(wanted);
  } else {
    // Beyond 16 bits: a size no near block has, which ends the program.
    block_ = alloc_near_block(static_cast<uint16_t>(wanted > 0xFFFF ? 0xFFFF : wanted));
  }
  std::memset(block_, 0, static_cast<size_t>(wanted));
}

ScopedBlock::~ScopedBlock() {
  if (heap_ == Heap::kFar) {
    free_far_block(block_);
  } else {
    free_near_block(block_);
  }
}

}  // namespace common

// Memory blocks: tags, the near-block check, exhaustion and null frees.
#include "common/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/test_support.h"

namespace common {
namespace {

// Checks the block layout from outside by reading the bytes around the caller's area, and runs
// every call expected to end the program through fatal_code, which yields the fatal code, or 0
// when the call returns normally. The recorder member keeps the text of the last box for
// comparison. The heap caps are global to the process, so they are lifted after each test.
class MemoryTest : public ::testing::Test {
 protected:
  void TearDown() override { set_heap_limits(0, 0); }
  FatalBoxRecorder boxes_;
};

uint32_t size_field(const unsigned char* area) {
  const unsigned char* p = area - 4;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(MemoryTest, BlocksCarryTagsAndSizeAtBothEnds) {
  // 65525 is the largest near size: with ten bytes of overhead it makes 65535, the most 16 bits
  // hold. At size 0 the trailing tag starts right at the caller's area.
  for (uint16_t size : {0, 1, 100, 65525}) {
    auto* area = static_cast<unsigned char*>(alloc_near_block(size));
    EXPECT_EQ(std::memcmp(area - 7, "DVW", 3), 0) << size;
    EXPECT_EQ(size_field(area), size);
    EXPECT_EQ(std::memcmp(area + size, "DVW", 3), 0) << size;
    // Fills the area to its last byte; a trailing tag placed one byte too early would be hit, and
    // the free would give -22.
    std::memset(area, 0xAB, size);
    EXPECT_EQ(fatal_code([&] { free_near_block(area); }), 0);
  }
  for (int32_t size : {0, 100, 65526, -65526}) {
    auto* area = static_cast<unsigned char*>(alloc_far_block(size));
    // The minus sign only marks a request that may fail; the block stores the magnitude.
    uint32_t expected = size < 0 ? -size : size;
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::memcmp(area - 7, "DVW", 3), 0);
    EXPECT_EQ(size_field(area), expected);
    EXPECT_EQ(std::memcmp(area + expected, "DVW", 3), 0);
    free_far_block(area);
  }
}

TEST_F(MemoryTest, DamagedNearBlockIsReportedNotFreed) {
  // Offsets relative to the caller's area of a 16-byte block: the trailing
  // tag, the size's top byte, its low byte, the leading tag.
  for (int offset : {16, 18, -1, -2, -4, -7}) {
    auto* area = static_cast<unsigned char*>(alloc_near_block(16));
    // XOR with a nonzero value changes the byte for certain, and repeating it restores it. At
    // offset -4 the size 16 becomes 74, which no longer matches the private copy, so the check
    // stops before reading a tag at area + 74.
    area[offset] ^= 0x5A;
    FatalBoxRecorder::last().clear();
    EXPECT_EQ(fatal_code([&] { free_near_block(area); }), -22) << offset;
    EXPECT_EQ(FatalBoxRecorder::last(), "Near Memory block overwritten!") << offset;
    area[offset] ^= 0x5A;  // mended: now it frees
    EXPECT_EQ(fatal_code([&] { free_near_block(area); }), 0) << offset;
  }
}

TEST_F(MemoryTest, ExhaustionFailsOnlyMayFailFarRequests) {
  // A request counts as its size plus 10, so a cap of 1 refuses even the smallest.
  set_heap_limits(1, 1);
  EXPECT_EQ(alloc_far_block(-100), nullptr);
  EXPECT_EQ(fatal_code([] { alloc_far_block(100); }), -2);
  EXPECT_EQ(FatalBoxRecorder::last(), "Out of Memory");
  FatalBoxRecorder::last().clear();
  EXPECT_EQ(fatal_code([] { alloc_near_block(10); }), -2);
  EXPECT_EQ(FatalBoxRecorder::last(), "Out of Memory");

  // The cap counts what is outstanding: a freed block makes room again.
  set_heap_limits(250, 0);
  // Counts as 210 of 250; a second one would need 420.
  void* a = alloc_far_block(-200);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(alloc_far_block(-200), nullptr);
  free_far_block(a);
  void* b = alloc_far_block(-200);
  EXPECT_NE(b, nullptr);
  free_far_block(b);
}

TEST_F(MemoryTest, OversizeRequestsNeverWrap) {
  EXPECT_EQ(alloc_far_block(-65527), nullptr);
  // The size is negated in 64 bits, since 2147483648 does not fit in int32_t.
  EXPECT_EQ(alloc_far_block(INT32_MIN), nullptr);
  EXPECT_EQ(fatal_code([] { alloc_far_block(65527); }), -2);
  // 65526 plus 10 is 65536, which would wrap to 0 in 16 bits.
  EXPECT_EQ(fatal_code([] { alloc_near_block(65526); }), -2);
  EXPECT_EQ(fatal_code([] { alloc_near_block(65535); }), -2);
}

TEST_F(MemoryTest, FreeingNullEndsTheProgram) {
  EXPECT_EQ(fatal_code([] { free_far_block(nullptr); }), -24);
  EXPECT_NE(FatalBoxRecorder::last().find("Null Memory Handle"), std::string::npos);
  EXPECT_EQ(fatal_code([] { free_near_block(nullptr); }), -24);
}

TEST_F(MemoryTest, ScopedBlockIsClearedAndGivenBackOnEveryWayOut) {
  for (Heap heap : {Heap::kFar, Heap::kNear}) {
    // Room for one block of 1000 bytes at a time.
    set_heap_limits(heap == Heap::kFar ? 1100 : 0, heap == Heap::kNear ? 1100 : 0);
    {
      ScopedBlock block(heap, 1000);
      for (int i = 0; i < 1000; ++i) ASSERT_EQ(block.bytes()[i], 0) << i;
      std::memset(block.bytes(), 0xEE, 1000);
    }
    EXPECT_EQ(fatal_code([&] {
                ScopedBlock block(heap, 1000);
                fatal_exit(kFatalDataError);
              }),
              kFatalDataError);
    // Succeeds only if the unwind above released its block: 1010 bytes still outstanding plus 1010
    // more would pass the cap of 1100.
    EXPECT_EQ(fatal_code([&] { ScopedBlock block(heap, 1000); }), 0);
  }
  // With no cap, the refusals below come from the size alone. The near constructor clamps 70000 to
  // 65535, which is refused; a bare cast to 16 bits would give 4464 and succeed.
  set_heap_limits(0, 0);
  // Sizes no block has end the program instead of wrapping.
  EXPECT_EQ(fatal_code([] { ScopedBlock block(Heap::kNear, 70000); }), kFatalOutOfMemory);
  EXPECT_EQ(fatal_code([] { ScopedBlock block(Heap::kFar, 70000); }), kFatalOutOfMemory);
}

}  // namespace
}  // namespace common

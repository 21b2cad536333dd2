// The request block on both sides: which positions and data travel.

#include "proto/block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "dict/dictionary.h"
#include "proto/position.h"

namespace proto {
namespace {

// The position table belongs to the whole process, so SetUp clears it along with the block, and
// TearDown puts in_server back to 0 so that a test ending on the server side does not affect the
// next.
class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key values must exist before the memset below and before set_position writes to them.
    ASSERT_EQ(ensure_key_values(), 0);
    position_table.current_record.fill(0);
    for (auto& keys : position_table.keys) keys.fill(KeyPosition{});
    std::memset(position_table.key_values, 0, kFileCount * kKeysPerFile * kKeyValueSize);
    block_.fill(0);
  }
  void TearDown() override { in_server = 0; }

  // One letter fills all 25 bytes of the key value, so a block can be checked at both ends of the
  // field.
  void set_position(int file, int key, int32_t node, int16_t entry, uint16_t stamp, char fill) {
    key_position(file, key) = KeyPosition{node, entry, stamp};
    std::memset(saved_key_value(file, key), fill, kKeyValueSize);
  }

  std::array<uint8_t, kBlockSize> block_;
};

TEST_F(BlockTest, HeaderLayout) {
  position_table.current_record[dict::kWorkstation] = 7;
  set_position(dict::kWorkstation, 1, 0x01020304, 5, 0x0607, 'K');
  uint8_t argument[kKeyValueSize];
  std::memset(argument, 'A', sizeof argument);
  pack_block(9, 0, dict::kWorkstation, 1, argument, nullptr, 0, block_.data());
  EXPECT_EQ(block_get32(block_.data(), 0), 84);
  EXPECT_EQ(block_get16(block_.data(), 6), 9);
  EXPECT_EQ(block_get16(block_.data(), 10), dict::kWorkstation);
  EXPECT_EQ(block_get16(block_.data(), 12), 1);
  EXPECT_EQ(block_get32(block_.data(), 14), 0x01020304);
  EXPECT_EQ(block_get16(block_.data(), 18), 5);
  EXPECT_EQ(block_get32(block_.data(), 20), 7);
  EXPECT_EQ(block_get16(block_.data(), 24), 0x0607);
  EXPECT_EQ(block_[34], 'K');
  EXPECT_EQ(block_[58], 'K');
  EXPECT_EQ(block_[59], 'A');
  EXPECT_EQ(block_[83], 'A');
}

TEST_F(BlockTest, AddReplyCarriesBothKeysAndAKeyArgumentReplacesKeyTwo) {
  const int file = dict::kUsers;  // two keys
  in_server = -1;
  set_position(file, 1, 11, 1, 100, '1');
  set_position(file, 2, 22, 2, 200, '2');
  pack_block(5, 0, static_cast<int16_t>(file), 0, nullptr, nullptr, 0, block_.data());
  EXPECT_EQ(block_get32(block_.data(), 26), 22);
  EXPECT_EQ(block_[59], '2');

  // The client takes both positions from the two-key form.
  in_server = 0;
  set_position(file, 1, 0, 0, 0, 0);
  set_position(file, 2, 0, 0, 0, 0);
  unpack_block(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, block_.data());
  EXPECT_EQ(key_position(file, 1).node, 11);
  EXPECT_EQ(key_position(file, 2).node, 22);
  EXPECT_EQ(key_position(file, 2).stamp, 200);
  EXPECT_EQ(saved_key_value(file, 2)[0], '2');

  in_server = -1;
  set_position(file, 2, 22, 2, 200, '2');
  uint8_t argument[kKeyValueSize];
  std::memset(argument, 'Z', sizeof argument);
  pack_block(5, 0, static_cast<int16_t>(file), 0, argument, nullptr, 0, block_.data());
  EXPECT_EQ(block_[59], 'Z');
}

TEST_F(BlockTest, DataTravelsOnlyInItsDirectionAndOnSuccess) {
  const int file = dict::kWorkstation;
  const int length = dict::record_length(file);
  std::vector<uint8_t> images(2 * length);
  for (size_t i = 0; i < images.size(); ++i) images[i] = static_cast<uint8_t>(i);

  // Op 12: the server unpacks two record lengths.
  pack_block(12, 0, static_cast<int16_t>(file), 0, nullptr, images.data(),
             static_cast<int32_t>(images.size()), block_.data());
  EXPECT_EQ(block_get32(block_.data(), 0), 84 + 2 * length);
  in_server = -1;
  std::vector<uint8_t> out(2 * length, 0xEE);
  unpack_block(nullptr, nullptr, nullptr, nullptr, nullptr, out.data(), -1, block_.data());
  EXPECT_EQ(out, images);

  // A reply to op 7 with -101 updates the position but copies no data.
  pack_block(7, -101, static_cast<int16_t>(file), 0, nullptr, images.data(), length, block_.data());
  proto::block_put32(block_.data(), block_offset::kRecord, 42);
  in_server = 0;
  std::vector<uint8_t> record(length, 0xEE);
  int16_t result = 0;
  unpack_block(nullptr, &result, nullptr, nullptr, nullptr, record.data(), -1, block_.data());
  EXPECT_EQ(result, -101);
  EXPECT_EQ(position_table.current_record[file], 42);
  EXPECT_EQ(record, std::vector<uint8_t>(length, 0xEE));

  // A request for op 7 carries no data at all.
  pack_block(7, 0, static_cast<int16_t>(file), 0, nullptr, images.data(), length, block_.data());
  EXPECT_EQ(block_get32(block_.data(), 0), 84);
}

}  // namespace
}  // namespace proto

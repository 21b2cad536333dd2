#include "proto/position.h"

#include <cstring>

#include "common/memory.h"
#include "dict/dictionary.h"

namespace proto {

// The table has a place for every file and key of the dictionary.
static_assert(kFileCount == dict::kFileCount && kKeysPerFile == dict::kMaxKeys &&
              kKeyValueSize == dict::kKeyBufferSize);

PositionTable position_table{};

int ensure_key_values() {
  if (position_table.key_values != nullptr) return 0;
  constexpr int32_t size = kFileCount * kKeysPerFile * kKeyValueSize;
  void* block = common::alloc_far_block(-size);
  if (block == nullptr) return -1;
  std::memset(block, 0, size);
  position_table.key_values = static_cast<uint8_t*>(block);
  return 0;
}

uint8_t* saved_key_value(int file, int key) {
  // Keys count from 1: file 1, key 2 gives (1 * 3 + 1) * 25 = byte 100.
  return position_table.key_values + (file * kKeysPerFile + (key - 1)) * kKeyValueSize;
}

KeyPosition& key_position(int file, int key) {
  return position_table.keys[file][key - 1];
}

}  // namespace proto

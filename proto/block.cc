#include "proto/block.h"

#include <cstring>

#include "dict/dictionary.h"
#include "proto/position.h"
#include "proto/requests.h"

namespace proto {

int16_t in_server = 0;

namespace {

using namespace block_offset;

// Positions are only copied for a file and key the dictionary knows: the
// numbers arrive from outside and index the position table.
bool valid_file(int file) {
  return file >= 0 && file < kFileCount;
}
bool valid_key(int file, int key) {
  return valid_file(file) && key >= 1 && key <= dict::key_count(file);
}

void put_position(uint8_t* block, int node_at, int entry_at, int stamp_at, int value_at, int file,
                  int key) {
  const KeyPosition& p = key_position(file, key);
  block_put32(block, node_at, p.node);
  block_put16(block, entry_at, p.entry);
  block_put16(block, stamp_at, static_cast<int16_t>(p.stamp));
  if (position_table.key_values != nullptr) {
    std::memcpy(block + value_at, saved_key_value(file, key), kKeyValueSize);
  }
}

void take_position(const uint8_t* block, int node_at, int entry_at, int stamp_at, int value_at,
                   int file, int key) {
  KeyPosition& p = key_position(file, key);
  p.node = block_get32(block, node_at);
  p.entry = block_get16(block, entry_at);
  // The stamp travels as a signed number: 65535 is stored as -1, bytes FF FF, and this cast makes
  // it 65535 again.
  p.stamp = static_cast<uint16_t>(block_get16(block, stamp_at));
  if (position_table.key_values != nullptr) {
    std::memcpy(saved_key_value(file, key), block + value_at, kKeyValueSize);
  }
}

}  // namespace

int16_t block_get16(const uint8_t* block, int offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(block[offset] | block[offset + 1] << 8));
}

int32_t block_get32(const uint8_t* block, int offset) {
  // Each byte is widened to unsigned first; as an int, a top byte of 0x80 or more would be shifted
  // into the sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(block[offset]) |
                              static_cast<uint32_t>(block[offset + 1]) << 8 |
                              static_cast<uint32_t>(block[offset + 2]) << 16 |
                              static_cast<uint32_t>(block[offset + 3]) << 24);
}

void block_put16(uint8_t* block, int offset, int16_t value) {
  const auto u = static_cast<uint16_t>(value);
  block[offset] = static_cast<uint8_t>(u);
  block[offset + 1] = static_cast<uint8_t>(u >> 8);
}

void block_put32(uint8_t* block, int offset, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

void pack_block(int16_t op, int16_t result, int16_t file, int16_t key, const uint8_t* key_argument,
                const void* data, int32_t data_length, uint8_t* block) {
  const bool server = in_server != 0;
  // A negative length: the data is already in place in the data part.
  const bool in_place = data_length < 0;
  int32_t length = in_place ? -data_length : data_length;

  std::memset(block, 0, kBlockHeaderSize);
  if (data_length > 0) std::memset(block + kData, 0, data_length);

  const RequestTraits& traits = request_traits(op);
  if (op <= kLastRecordOperation && valid_file(file)) {
    block_put32(block, kRecord, position_table.current_record[file]);
    if (key != 0) {
      if (valid_key(file, key)) put_position(block, kNode, kEntry, kStamp, kKeyValue, file, key);
    } else if (server && traits.two_key_form) {
      const int keys = dict::key_count(file);
      if (keys >= 1) put_position(block, kNode, kEntry, kStamp, kKeyValue, file, 1);
      if (keys >= 2) put_position(block, kNode2, kEntry2, kStamp2, kArgument, file, 2);
    }
  }
  if (key_argument != nullptr) std::memcpy(block + kArgument, key_argument, kKeyValueSize);

  block_put16(block, kOp, op);
  block_put16(block, kResult, result);
  block_put16(block, kFile, file);
  block_put16(block, kKey, key);

  const bool carries = server ? traits.reply_data : traits.request_data;
  if (!carries || (data == nullptr && !in_place)) {
    length = 0;
  } else if (!in_place) {
    std::memmove(block + kData, data, length);
  }
  block_put32(block, kTotalLength, length + kBlockHeaderSize);
}

void unpack_block(int16_t* op, int16_t* result, int16_t* file, int16_t* key, uint8_t* key_argument,
                  void* data, int32_t data_length, const uint8_t* block) {
  const bool server = in_server != 0;
  const int16_t block_op = block_get16(block, kOp);
  const int16_t block_file = block_get16(block, kFile);
  const int16_t block_key = block_get16(block, kKey);
  if (op != nullptr) *op = block_op;
  if (result != nullptr) {
    *result = 0;
    *result = block_get16(block, kResult);
  }
  if (file != nullptr) *file = block_file;
  if (key != nullptr) *key = block_key;

  const RequestTraits& traits = request_traits(block_op);
  if (block_op <= kLastRecordOperation && valid_file(block_file)) {
    position_table.current_record[block_file] = block_get32(block, kRecord);
    if (block_key != 0) {
      if (valid_key(block_file, block_key)) {
        take_position(block, kNode, kEntry, kStamp, kKeyValue, block_file, block_key);
      }
    } else if (!server && traits.two_key_form) {
      const int keys = dict::key_count(block_file);
      if (keys >= 1) take_position(block, kNode, kEntry, kStamp, kKeyValue, block_file, 1);
      if (keys >= 2) take_position(block, kNode2, kEntry2, kStamp2, kArgument, block_file, 2);
    }
  }
  if (key_argument != nullptr) std::memcpy(key_argument, block + kArgument, kKeyValueSize);

  int32_t length = data_length;
  if (server && block_op == kUnavailable18) {
    length = 21;
  } else if (block_op == kVersionCheck && data_length == -1) {
    length = 12;
  } else if (length < 0) {
    length = valid_file(block_file) ? dict::record_length(block_file) : 0;
    if (block_op == kUpdateFromImages) length *= 2;
  }
  const bool ok = result == nullptr || *result == 0;
  const bool carries = server ? traits.server_copies : traits.client_copies;
  if (data != nullptr && ok && carries && length > 0) {
    std::memcpy(data, block + kData, length);
  }
}

}  // namespace proto

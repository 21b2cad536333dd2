// The request block.
//
// Every record-manager request and its reply travel in one block: an 84-byte
// header followed by a data part (1988 bytes in a block of the standard size
// of 2072).  pack_block and unpack_block serve both sides: the in-server flag
// tells them whether they run in the client (packing a request, unpacking a
// reply) or in the server (unpacking a request, packing a reply), and that
// decides which data travels and which positions are copied.  The block
// layout is shared with the remote transports of other programs of the
// system, byte for byte:
//
//   offset width field
//        0     4 total length (84 + data length), unsigned
//        4     2 reserved, always 0
//        6     2 op (request code), signed
//        8     2 result (0 in a request)
//       10     2 file number
//       12     2 key number, or a 16-bit parameter of the op
//       14     4 node number of the key position (key, or key 1)
//       18     2 entry index of the key position
//       20     4 current record number of the file (ops 1 to 12)
//       24     2 node stamp of the key position
//       26     4 node number 2   } the position of key 2 in the two-key
//       30     2 entry index 2   } form (replies to ops 5, 11 and 12 with
//       32     2 node stamp 2    } key 0)
//       34    25 key value of the key position
//       59    25 argument (a search key, a file name, the key value of key 2
//                in the two-key form, or two 32-bit numbers at 59 and 63)
//       84     n data
//
// All integers are little-endian.
//
// Usage (client side):
//   uint8_t* block = static_cast<uint8_t*>(common::alloc_far_block(kBlockSize));
//   proto::pack_block(proto::kFindAndRead, 0, file, key, key_value, nullptr, 0, block);
//   client::send_request(block);                  // client/transport.h
//   proto::unpack_block(nullptr, &result, nullptr, nullptr, nullptr, record, -1, block);
//   common::free_far_block(block);
#pragma once

#include <cstdint>

namespace proto {

constexpr int kBlockSize = 2072;
constexpr int kBlockHeaderSize = 84;
constexpr int kBlockDataSize = kBlockSize - kBlockHeaderSize;  // 1988

namespace block_offset {
constexpr int kTotalLength = 0;
constexpr int kReserved = 4;
constexpr int kOp = 6;
constexpr int kResult = 8;
constexpr int kFile = 10;
constexpr int kKey = 12;
constexpr int kNode = 14;
constexpr int kEntry = 18;
constexpr int kRecord = 20;
constexpr int kStamp = 24;
constexpr int kNode2 = 26;
constexpr int kEntry2 = 30;
constexpr int kStamp2 = 32;
constexpr int kKeyValue = 34;
constexpr int kArgument = 59;
constexpr int kArgumentSecond = 63;
constexpr int kData = 84;
}  // namespace block_offset

// -1 while the local server executes a request, 0 otherwise.
extern int16_t in_server;

void pack_block(int16_t op, int16_t result, int16_t file, int16_t key, const uint8_t* key_argument,
                const void* data, int32_t data_length, uint8_t* block);
void unpack_block(int16_t* op, int16_t* result, int16_t* file, int16_t* key, uint8_t* key_argument,
                  void* data, int32_t data_length, const uint8_t* block);

// Header field access.
int16_t block_get16(const uint8_t* block, int offset);
int32_t block_get32(const uint8_t* block, int offset);
void block_put16(uint8_t* block, int offset, int16_t value);
void block_put32(uint8_t* block, int offset, int32_t value);

}  // namespace proto

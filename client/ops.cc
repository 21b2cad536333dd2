/*
 * Turns each client operation into one request block: the arguments are packed, send_request
 * carries the block, and the reply is read out of the same block. Operations whose reply needs no
 * special handling go through exchange; the others read the reply's fields themselves. Callers
 * hold records in display form while blocks carry them in storage form, and the functions that
 * move records convert between the two. Each call allocates its own block and frees it on return,
 * so results are copied out first.
 */
#include "client/ops.h"

#include <cstring>

#include "client/transport.h"
#include "common/chars.h"
#include "common/memory.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "proto/block.h"
#include "proto/position.h"
#include "proto/requests.h"
#include "store/records.h"

namespace client {

namespace {

using namespace proto::block_offset;

constexpr int kControlFile = 11;
constexpr int kNameField = 25;  // a server file name travels zero-padded in the argument

using common::Heap;
using common::ScopedBlock;

// The name zero-padded into the argument field.  A name longer than the
// field holds is refused (false): cut, it would name another file.
bool name_argument(const char* name, uint8_t* argument) {
  // A null name gives an all-zero field and is accepted. strnlen stops at 25, so a length of 25
  // means that no end was found; 24 characters is the longest name that leaves a terminating zero.
  std::memset(argument, 0, kNameField);
  if (name == nullptr) return true;
  const size_t length = strnlen(name, kNameField);
  if (length >= kNameField) return false;
  std::memcpy(argument, name, length);
  return true;
}

// Returns the result field of the reply. The caller owns the block, which serves for request and
// reply alike. The file and key places also carry other small numbers for some operations, such as
// a version, a length or a mode.
int exchange(int16_t op, int16_t file, int16_t key, const uint8_t* key_argument, const void* data,
             int32_t data_length, void* destination, int32_t destination_length, uint8_t* block) {
  proto::pack_block(op, 0, file, key, key_argument, data, data_length, block);
  send_request(block);
  int16_t result = 0;
  proto::unpack_block(nullptr, &result, nullptr, nullptr, nullptr, destination, destination_length,
                      block);
  return result;
}

}  // namespace

int fetch_by_key(int file, int key, const uint8_t* key_value, uint8_t* record) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  const int result =
      exchange(proto::kFindAndRead, static_cast<int16_t>(file), static_cast<int16_t>(key),
               key_value, nullptr, 0, record, -1, block.bytes());
  // Done only on a result of 0, so that a buffer the reply did not fill is not converted as if it
  // held a stored record.
  if (result == 0) dict::convert_for_display(file, record);
  return result;
}

// Gives no destination for a record, so the caller learns only whether the key was found.
int locate_by_key(int file, int key, const uint8_t* key_value) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  return exchange(proto::kFindByKey, static_cast<int16_t>(file), static_cast<int16_t>(key),
                  key_value, nullptr, 0, nullptr, 0, block.bytes());
}

int fetch_step(int op, int file, int key, uint8_t* record) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  const int result =
      exchange(static_cast<int16_t>(op), static_cast<int16_t>(file), static_cast<int16_t>(key),
               nullptr, nullptr, 0, record, -1, block.bytes());
  if (result == 0) dict::convert_for_display(file, record);
  return result;
}

// Add and rewrite send the record; the other operations receive it. A record to be sent is
// converted in the caller's own buffer, not in a copy.
int record_request(int op, int file, uint8_t* record) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  const bool sends = op == proto::kAddRecord || op == proto::kRewriteCurrent;
  if (sends) dict::convert_for_storage(file, record);
  const int length = dict::record_length(file);
  const int result = exchange(static_cast<int16_t>(op), static_cast<int16_t>(file), 0, nullptr,
                              sends ? record : nullptr, sends ? length : 0,
                              sends ? nullptr : record, -1, block.bytes());
  if (result == 0) dict::convert_for_display(file, record);
  return result;
}

// Sends both images as one data part of twice the record length: with records of 300 bytes the new
// image starts at 300 and 600 bytes travel. Both buffers are converted in place and, whatever the
// result, converted back for the caller.
int update_from_images(int file, uint8_t* old_record, uint8_t* new_record) {
  const int length = dict::record_length(file);
  auto* images = static_cast<uint8_t*>(common::alloc_near_block(static_cast<uint16_t>(2 * length)));
  dict::convert_for_storage(file, old_record);
  dict::convert_for_storage(file, new_record);
  std::memcpy(images, old_record, length);
  std::memcpy(images + length, new_record, length);
  int result;
  {
    ScopedBlock block(Heap::kFar, proto::kBlockSize);
    result = exchange(proto::kUpdateFromImages, static_cast<int16_t>(file), 0, nullptr, images,
                      2 * length, nullptr, 0, block.bytes());
  }
  common::free_near_block(images);
  dict::convert_for_display(file, old_record);
  dict::convert_for_display(file, new_record);
  return result;
}

int remove_current_record(int file) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  proto::pack_block(proto::kDeleteCurrent, 0, static_cast<int16_t>(file), 0, nullptr, nullptr, 0,
                    block.bytes());
  send_request(block.bytes());
  int16_t result = 0;
  proto::unpack_block(nullptr, &result, nullptr, nullptr, nullptr, nullptr, 0, block.bytes());
  // Key 1 came back through the block's key position; key 2 travels in the
  // argument field and the 8-byte data part.
  if (dict::valid_file(file) && dict::key_count(file) >= 2 &&
      proto::block_get16(block.bytes(), kOp) == 11 &&
      proto::block_get32(block.bytes(), kTotalLength) >= 92) {
    // Reached only for a file with a second key and a reply that carries its position. Otherwise
    // the position kept for key 2 stays as it was.
    proto::KeyPosition& p = proto::key_position(file, 2);
    p.node = proto::block_get32(block.bytes(), kData);
    p.entry = proto::block_get16(block.bytes(), kData + 4);
    p.stamp = static_cast<uint16_t>(proto::block_get16(block.bytes(), kData + 6));
    if (proto::position_table.key_values != nullptr) {
      std::memcpy(proto::saved_key_value(file, 2), block.bytes() + kArgument, proto::kKeyValueSize);
    }
  }
  return result;
}

int clear_record_file(int file) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  // The file number travels in the key place here, and the file place is 0.
  return exchange(proto::kEmptyRecordFile, 0, static_cast<int16_t>(file), nullptr, nullptr, 0,
                  nullptr, 0, block.bytes());
}

int check_version(int version, const char* data_set) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  uint8_t name[11] = {};
  // At most 10 characters are copied, so the last of the 11 bytes stays zero. The version travels
  // in the key place.
  if (data_set != nullptr) std::memcpy(name, data_set, strnlen(data_set, sizeof name - 1));
  return exchange(proto::kVersionCheck, 0, static_cast<int16_t>(version), nullptr, name,
                  sizeof name, nullptr, 0, block.bytes());
}

int register_connection() {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  return exchange(proto::kEnterUse, 0, 0, nullptr, nullptr, 0, nullptr, 0, block.bytes());
}

int32_t get_sequence_number() {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  // Starts at zero, so a reply that brings no value yields 0; the result field itself is not
  // passed on.
  uint8_t value[4] = {};
  exchange(proto::kNextSequenceNumber, 0, 0, nullptr, nullptr, 0, value, 4, block.bytes());
  return proto::block_get32(value, 0);
}

int get_three_digit_number() {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  uint8_t value[2] = {};
  exchange(proto::kNextThreeDigitNumber, 0, 0, nullptr, nullptr, 0, value, 2, block.bytes());
  return proto::block_get16(value, 0);
}

int32_t get_record_count(int file) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  uint8_t value[4] = {};
  exchange(proto::kRecordCount, static_cast<int16_t>(file), 0, nullptr, nullptr, 0, value, 4,
           block.bytes());
  return proto::block_get32(value, 0);
}

int get_use_counters(int32_t* use_counter, int32_t* high_water) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  proto::pack_block(proto::kReadUseCounters, 0, 0, 0, nullptr, nullptr, 0, block.bytes());
  send_request(block.bytes());
  const int16_t result = proto::block_get16(block.bytes(), kResult);
  // The counters come in the argument field, not in the data part, so they are taken from the
  // block directly. They are stored only on a result of 0, and either pointer may be null.
  if (result == 0) {
    if (use_counter != nullptr) *use_counter = proto::block_get32(block.bytes(), kArgument);
    if (high_water != nullptr) *high_water = proto::block_get32(block.bytes(), kArgumentSecond);
  }
  return result;
}

int set_use_counters(int32_t use_counter, int32_t high_water) {
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  proto::pack_block(proto::kWriteUseCounters, 0, 0, 0, nullptr, nullptr, 0, block.bytes());
  // Written after pack_block and before the sending, into the same two places that
  // get_use_counters reads.
  proto::block_put32(block.bytes(), kArgument, use_counter);
  proto::block_put32(block.bytes(), kArgumentSecond, high_water);
  send_request(block.bytes());
  return 0;
}

int read_server_file(const char* name, void* buffer, int size) {
  if (size < 0) size = 0;
  // Size and count both travel in a 16-bit field that is read as unsigned, hence the cap. A size
  // of 64000 is packed as -1536, and the cast to uint16_t below turns such a count back into
  // 64000.
  if (size > 0xFFFF) size = 0xFFFF;
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    return -1;
  }
  ScopedBlock block(Heap::kFar, size + proto::kBlockHeaderSize);
  proto::pack_block(proto::kReadWholeFile, 0, 0, static_cast<int16_t>(static_cast<uint16_t>(size)),
                    argument, nullptr, 0, block.bytes());
  send_request(block.bytes());
  int16_t result = 0, count16 = 0;
  proto::unpack_block(nullptr, &result, nullptr, &count16, nullptr, nullptr, 0, block.bytes());
  int count = result == 0 ? static_cast<uint16_t>(count16) : 0;
  if (count > size) count = size;
  auto* out = static_cast<uint8_t*>(buffer);
  if (result == 0 && count > 0) std::memcpy(out, block.bytes() + kData, count);
  // Zeroes what the reply did not fill; after a failure count is 0, so that is the whole buffer.
  if (size > count) std::memset(out + count, 0, size - count);
  return result != 0 ? result : count;
}

int32_t read_server_file_part(const char* name, void* destination, int32_t length, int32_t offset) {
  if (length < 0) length = 0;
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) {
    std::memset(destination, 0, static_cast<size_t>(length));
    return -1;
  }
  // The request carries 8 bytes of data, length and offset. The reply has its count at the start
  // of the data part and the file's bytes 8 further on, so asking for 100 bytes takes the header
  // plus 108.
  ScopedBlock block(Heap::kFar, length + proto::kBlockHeaderSize + 8);
  uint8_t range[8];
  proto::block_put32(range, 0, length);
  proto::block_put32(range, 4, offset);
  proto::pack_block(proto::kReadFilePart, 0, 0, 0, argument, range, 8, block.bytes());
  send_request(block.bytes());
  const int16_t result = proto::block_get16(block.bytes(), kResult);
  int32_t count = proto::block_get32(block.bytes(), kData);
  // A failure counts as no bytes, which zeroes the whole destination below. A count below length
  // is what scan_option_file takes as the end of the file.
  if (count < 0 || result != 0) count = 0;
  if (count > length) count = length;
  auto* out = static_cast<uint8_t*>(destination);
  if (count > 0) std::memcpy(out, block.bytes() + kData + 8, static_cast<size_t>(count));
  if (length > count) std::memset(out + count, 0, static_cast<size_t>(length - count));
  return result != 0 ? static_cast<int32_t>(result) : count;
}

int write_server_file(const char* name, const void* data, int length, int mode) {
  if (length < 0) length = 0;
  if (length > 0xFFFF) length = 0xFFFF;
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) return -1;
  ScopedBlock block(Heap::kFar, length + proto::kBlockHeaderSize);
  // The mode takes the file place and the length the key place, there as 16 bits: 40000 goes out
  // as -25536, while data_length still has the full number.
  return exchange(proto::kWriteWholeFile, static_cast<int16_t>(mode),
                  static_cast<int16_t>(static_cast<uint16_t>(length)), argument, data, length,
                  nullptr, 0, block.bytes());
}

int delete_server_file(const char* name) {
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) return -1;
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  return exchange(proto::kDeleteFile, 0, 0, argument, nullptr, 0, nullptr, 0, block.bytes());
}

int rename_server_file(const char* old_name, const char* new_name) {
  uint8_t argument[kNameField];
  if (!name_argument(old_name, argument)) return -1;
  ScopedBlock block(Heap::kFar, proto::kBlockSize);
  // The old name fills the argument field, and the new one goes into the data part with its ending
  // zero: 7 characters send 8 bytes. A null new name sends a single zero.
  const size_t length = new_name == nullptr ? 0 : strnlen(new_name, proto::kBlockDataSize - 1);
  char data[proto::kBlockDataSize] = {};
  if (length > 0) std::memcpy(data, new_name, length);
  return exchange(proto::kRenameFile, 0, 0, argument, data, static_cast<int32_t>(length + 1),
                  nullptr, 0, block.bytes());
}

void open_local_file(int file, int key) {
  // The sign is ignored because a connection that failed before its registration is held with a
  // negated type.
  if ((connection_type < 0 ? -connection_type : connection_type) == 1) {
    store::open_record_file(file, key);
  }
}

void close_local_file(int file) {
  if ((connection_type < 0 ? -connection_type : connection_type) == 1) {
    store::close_record_file(file);
  }
}

int load_control_record(uint8_t* record) {
  // Reading the current record needs a position, so CONTROL is set to record 1 here without a
  // search. The collation is chosen after the read, whatever its result.
  proto::position_table.current_record[kControlFile] = 1;
  const int result = record_request(proto::kReadCurrent, kControlFile, record);
  common::choose_collation_from_server();
  return result;
}

}  // namespace client

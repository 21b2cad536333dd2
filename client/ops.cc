/*
 * Turns calls on record files, server files and counters into request blocks and brings the
 * answers back. Most functions take a block for the length of the call and pass through exchange,
 * which packs it, sends it and unpacks the reply; those whose reply carries values outside the
 * usual places handle the block themselves. Records are in display form on the caller's side and
 * in storage form inside a block, so conversions surround the exchange. File names travel in the
 * fixed argument field, and the 16-bit file and key slots carry other numbers where a request has
 * no use for a file or key.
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

using namespace block_offset;

constexpr int kControlFile = 11;
constexpr int kNameField = 25;  // a server file name travels zero-padded in the argument

using common::Heap;
using common::ScopedBlock;

// The name zero-padded into the argument field.  A name longer than the
// field holds is refused (false): cut, it would name another file.
bool name_argument(const char* name, uint8_t* argument) {
  std::memset(argument, 0, kNameField);
  if (name == nullptr) return true;
  const size_t length = strnlen(name, kNameField);
  if (length >= kNameField) return false;
  std::memcpy(argument, name, length);
  return true;
}

// The one block serves as both request and reply, so after the call it holds the answer and the
// request is gone. The returned number is the result code of the reply, not a sign of whether data
// was copied.
int exchange(int16_t op, int16_t file, int16_t key, const uint8_t* key_argument, const void* data,
             int32_t data_length, void* destination, int32_t destination_length, uint8_t* block) {
  pack_block(op, 0, file, key, key_argument, data, data_length, block);
  send_request(block);
  int16_t result = 0;
  unpack_block(nullptr, &result, nullptr, nullptr, nullptr, destination, destination_length, block);
  return result;
}

}  // namespace

int fetch_by_key(int file, int key, const uint8_t* key_value, uint8_t* record) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  const int result = exchange(kFindAndRead, static_cast<int16_t>(file), static_cast<int16_t>(key),
                              key_value, nullptr, 0, record, -1, block.bytes());
  // Conversion to display form depends on result 0; after any other result the record must not be
  // taken as a displayable one.
  if (result == 0) convert_for_display(file, record);
  return result;
}

// Asks only whether the key is found: no destination is given, so no record comes back and nothing
// is converted.
int locate_by_key(int file, int key, const uint8_t* key_value) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  return exchange(kFindByKey, static_cast<int16_t>(file), static_cast<int16_t>(key), key_value,
                  nullptr, 0, nullptr, 0, block.bytes());
}

int fetch_step(int op, int file, int key, uint8_t* record) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  const int result =
      exchange(static_cast<int16_t>(op), static_cast<int16_t>(file), static_cast<int16_t>(key),
               nullptr, nullptr, 0, record, -1, block.bytes());
  if (result == 0) convert_for_display(file, record);
  return result;
}

int record_request(int op, int file, uint8_t* record) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  // Adding and rewriting carry the record to the server and get no data back; the other operations
  // send nothing and receive into the same buffer. The direction decides which of the two pointers
  // given to exchange is null.
  const bool sends = op == kAddRecord || op == kRewriteCurrent;
  // Converts the caller's own buffer in place, which is why a successful send is followed by the
  // conversion back to display form.
  if (sends) convert_for_storage(file, record);
  const int length = store::record_length(file);
  const int result = exchange(static_cast<int16_t>(op), static_cast<int16_t>(file), 0, nullptr,
                              sends ? record : nullptr, sends ? length : 0,
                              sends ? nullptr : record, -1, block.bytes());
  if (result == 0) convert_for_display(file, record);
  return result;
}

// Sends the old and the new image as one piece, the new one directly behind the old: with a record
// length of 200 the data is 400 bytes and the new image starts at 200. Both caller buffers are
// converted in place for this and turned back whatever the result.
int update_from_images(int file, uint8_t* old_record, uint8_t* new_record) {
  const int length = store::record_length(file);
  auto* images = static_cast<uint8_t*>(common::alloc_near_block(static_cast<uint16_t>(2 * length)));
  convert_for_storage(file, old_record);
  convert_for_storage(file, new_record);
  std::memcpy(images, old_record, length);
  std::memcpy(images + length, new_record, length);
  int result;
  {
    ScopedBlock block(Heap::kFar, kBlockSize);
    result = exchange(kUpdateFromImages, static_cast<int16_t>(file), 0, nullptr, images, 2 * length,
                      nullptr, 0, block.bytes());
  }
  common::free_near_block(images);
  convert_for_display(file, old_record);
  convert_for_display(file, new_record);
  return result;
}

int remove_current_record(int file) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  pack_block(kDeleteCurrent, 0, static_cast<int16_t>(file), 0, nullptr, nullptr, 0, block.bytes());
  send_request(block.bytes());
  int16_t result = 0;
  unpack_block(nullptr, &result, nullptr, nullptr, nullptr, nullptr, 0, block.bytes());
  // Key 1 came back through the block's key position; key 2 travels in the
  // argument field and the 8-byte data part.
  if (store::valid_file(file) && store::key_count(file) >= 2 &&
      block_get16(block.bytes(), kOp) == 11 && block_get32(block.bytes(), kTotalLength) >= 92) {
    // The 8 bytes are the node (4), the entry (2) and the stamp (2) of the second key. They are
    // stored along with the key value so that later steps along key 2 start from the place the
    // deletion left.
    KeyPosition& p = key_position(file, 2);
    p.node = block_get32(block.bytes(), kData);
    p.entry = block_get16(block.bytes(), kData + 4);
    p.stamp = static_cast<uint16_t>(block_get16(block.bytes(), kData + 6));
    // The table of key values is allocated separately, by ensure_key_values during opening, and
    // may not exist yet.
    if (position_table.key_values != nullptr) {
      std::memcpy(saved_key_value(file, 2), block.bytes() + kArgument, kKeyValueSize);
    }
  }
  return result;
}

// The file number goes in the key slot here and the file slot is 0, unlike in the record requests.
int clear_record_file(int file) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  return exchange(kEmptyRecordFile, 0, static_cast<int16_t>(file), nullptr, nullptr, 0, nullptr, 0,
                  block.bytes());
}

// The client version travels in the key slot and the name as 11 zero-padded bytes. At most 10
// characters are sent, so "ABCDEFGHIJKL" arrives as "ABCDEFGHIJ". The answer is compared with the
// client version by open_connection.
int check_version(int version, const char* data_set) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  uint8_t name[11] = {};
  if (data_set != nullptr) std::memcpy(name, data_set, strnlen(data_set, sizeof name - 1));
  return exchange(kVersionCheck, 0, static_cast<int16_t>(version), nullptr, name, sizeof name,
                  nullptr, 0, block.bytes());
}

int register_connection() {
  ScopedBlock block(Heap::kFar, kBlockSize);
  return exchange(kEnterUse, 0, 0, nullptr, nullptr, 0, nullptr, 0, block.bytes());
}

int32_t get_sequence_number() {
  ScopedBlock block(Heap::kFar, kBlockSize);
  // Zeroed beforehand, so that a reply which fills in nothing reads as 0; the result code is not
  // passed on.
  uint8_t value[4] = {};
  exchange(kNextSequenceNumber, 0, 0, nullptr, nullptr, 0, value, 4, block.bytes());
  return block_get32(value, 0);
}

int get_three_digit_number() {
  ScopedBlock block(Heap::kFar, kBlockSize);
  uint8_t value[2] = {};
  exchange(kNextThreeDigitNumber, 0, 0, nullptr, nullptr, 0, value, 2, block.bytes());
  return block_get16(value, 0);
}

int32_t get_record_count(int file) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  uint8_t value[4] = {};
  exchange(kRecordCount, static_cast<int16_t>(file), 0, nullptr, nullptr, 0, value, 4,
           block.bytes());
  return block_get32(value, 0);
}

int get_use_counters(int32_t* use_counter, int32_t* high_water) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  pack_block(kReadUseCounters, 0, 0, 0, nullptr, nullptr, 0, block.bytes());
  send_request(block.bytes());
  // The counters lie in the argument field and not in the data part, so they are read straight
  // from the block. After a nonzero result the caller's variables keep their values, and either
  // pointer may be null.
  const int16_t result = block_get16(block.bytes(), kResult);
  if (result == 0) {
    if (use_counter != nullptr) *use_counter = block_get32(block.bytes(), kArgument);
    if (high_water != nullptr) *high_water = block_get32(block.bytes(), kArgumentSecond);
  }
  return result;
}

int set_use_counters(int32_t use_counter, int32_t high_water) {
  ScopedBlock block(Heap::kFar, kBlockSize);
  pack_block(kWriteUseCounters, 0, 0, 0, nullptr, nullptr, 0, block.bytes());
  // Written after pack_block, so that the packing cannot overwrite them.
  block_put32(block.bytes(), kArgument, use_counter);
  block_put32(block.bytes(), kArgumentSecond, high_water);
  send_request(block.bytes());
  return 0;
}

int read_server_file(const char* name, void* buffer, int size) {
  if (size < 0) size = 0;
  // The size and the returned count travel in 16-bit slots, which sets the limit of 65535.
  if (size > 0xFFFF) size = 0xFFFF;
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    return -1;
  }
  // The block is sized for the requested bytes, since a file may be larger than the data part of
  // an ordinary block.
  ScopedBlock block(Heap::kFar, size + kBlockHeaderSize);
  pack_block(kReadWholeFile, 0, 0, static_cast<int16_t>(static_cast<uint16_t>(size)), argument,
             nullptr, 0, block.bytes());
  send_request(block.bytes());
  int16_t result = 0, count16 = 0;
  unpack_block(nullptr, &result, nullptr, &count16, nullptr, nullptr, 0, block.bytes());
  // Read back as unsigned: a count of 40000 arrives as -25536 and becomes 40000 again.
  int count = result == 0 ? static_cast<uint16_t>(count16) : 0;
  if (count > size) count = size;
  auto* out = static_cast<uint8_t*>(buffer);
  if (result == 0 && count > 0) std::memcpy(out, block.bytes() + kData, count);
  // The rest of the buffer is cleared, all of it on failure. A file that fills the buffer exactly
  // leaves no zero behind it, so callers who need a string must ask for less than they hold.
  if (size > count) std::memset(out + count, 0, size - count);
  return result != 0 ? result : count;
}

// Length and offset are 32-bit values in the data part, so a file beyond 64K can be read in
// pieces, as scan_option_file does. The reply has the count at the start of the data and the
// file's bytes 8 bytes further on, which is why the block is 8 bytes longer. With a length of 100
// and 30 bytes found, 30 is returned and the last 70 bytes are cleared.
int32_t read_server_file_part(const char* name, void* destination, int32_t length, int32_t offset) {
  if (length < 0) length = 0;
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) {
    std::memset(destination, 0, static_cast<size_t>(length));
    return -1;
  }
  ScopedBlock block(Heap::kFar, length + kBlockHeaderSize + 8);
  uint8_t range[8];
  block_put32(range, 0, length);
  block_put32(range, 4, offset);
  pack_block(kReadFilePart, 0, 0, 0, argument, range, 8, block.bytes());
  send_request(block.bytes());
  const int16_t result = block_get16(block.bytes(), kResult);
  int32_t count = block_get32(block.bytes(), kData);
  if (count < 0 || result != 0) count = 0;
  if (count > length) count = length;
  auto* out = static_cast<uint8_t*>(destination);
  if (count > 0) std::memcpy(out, block.bytes() + kData + 8, static_cast<size_t>(count));
  if (length > count) std::memset(out + count, 0, static_cast<size_t>(length - count));
  return result != 0 ? static_cast<int32_t>(result) : count;
}

// The mode goes in the file slot and the length in the key slot, which limits the length to 16
// bits.
int write_server_file(const char* name, const void* data, int length, int mode) {
  if (length < 0) length = 0;
  if (length > 0xFFFF) length = 0xFFFF;
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) return -1;
  ScopedBlock block(Heap::kFar, length + kBlockHeaderSize);
  return exchange(kWriteWholeFile, static_cast<int16_t>(mode),
                  static_cast<int16_t>(static_cast<uint16_t>(length)), argument, data, length,
                  nullptr, 0, block.bytes());
}

int delete_server_file(const char* name) {
  uint8_t argument[kNameField];
  if (!name_argument(name, argument)) return -1;
  ScopedBlock block(Heap::kFar, kBlockSize);
  return exchange(kDeleteFile, 0, 0, argument, nullptr, 0, nullptr, 0, block.bytes());
}

int rename_server_file(const char* old_name, const char* new_name) {
  uint8_t argument[kNameField];
  if (!name_argument(old_name, argument)) return -1;
  ScopedBlock block(Heap::kFar, kBlockSize);
  // The old name is bound to the argument field, while the new one travels as data with its final
  // zero, hence length + 1. A null new name is sent as a single zero byte.
  const size_t length = new_name == nullptr ? 0 : strnlen(new_name, kBlockDataSize - 1);
  char data[kBlockDataSize] = {};
  if (length > 0) std::memcpy(data, new_name, length);
  return exchange(kRenameFile, 0, 0, argument, data, static_cast<int32_t>(length + 1), nullptr, 0,
                  block.bytes());
}

void open_local_file(int file, int key) {
  // The sign is ignored, so a local attachment already marked as failed still counts as local;
  // with other transports the call does nothing.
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
  // Reading the current record needs no key, so setting the position to 1 first makes the request
  // below fetch CONTROL record 1.
  position_table.current_record[kControlFile] = 1;
  const int result = record_request(kReadCurrent, kControlFile, record);
  // Runs after the read, whatever its result, so a failed read does not leave the collation
  // unchosen.
  common::choose_collation_from_server();
  return result;
}

}  // namespace client

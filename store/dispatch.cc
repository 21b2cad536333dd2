/*
 * Executes one request and writes the reply over it in the same block. dispatch_request checks the
 * file and key numbers, unpacks the block, turns work away while the store is paused, and then
 * runs the handler of the op. Handlers of the standard kind leave a result in r and use the work
 * buffer for record bytes, and the code after the switch packs their reply; the others pack their
 * own or leave the block nearly as it was.
 */
#include "store/dispatch.h"

#include <array>
#include <cstring>
#include <string>

#include "catalog/messages.h"
#include "common/chars.h"
#include "common/memory.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/records_state.h"
#include "platform/dos.h"
#include "proto/block.h"
#include "proto/position.h"
#include "proto/requests.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/locking.h"
#include "store/records.h"
#include "store/wholefile.h"

namespace store {

// Set to 1 by op 23 and to 0 by op 24. While it is nonzero, valid requests other than ops 20, 23
// and 24 get the result -23.
int16_t store_paused = 0;

namespace {

using namespace client::block_offset;
using client::block_get16;
using client::block_get32;
using client::block_put16;
using client::block_put32;
using client::pack_block;
using client::unpack_block;

constexpr int kControlFile = 11;
constexpr int kServerVersion = 400;
constexpr int kOldVersion = 310;
constexpr int kControlVersionField = 170;
constexpr int kControlDataSetField = 171;

// The two auxiliary key files of the data directory.  Nothing in this
// program opens them; pausing and closing the connection close them when
// another part of the library did.
struct KeyFile {
  int state = -1;  // -1 closed, 1 open
  int handle = -1;
};
std::array<KeyFile, 2> key_files;

// A name from the 25-byte argument field, which need not be terminated.
std::string argument_name(const uint8_t* block) {
  // The limit of 25 ends the scan at offset 59 + 25 = 84, so a name that fills the field does not
  // run on into the data.
  const char* p = reinterpret_cast<const char*>(block + kArgument);
  return std::string(p, strnlen(p, client::kKeyValueSize));
}

// Ops 1 to 12 name a record file and a key of it; numbers from outside are
// checked before they reach the position table or the dictionary.
bool request_numbers_valid(int op, int file, int key) {
  if (op >= client::kFirstByKey && op <= client::kLastRecordOperation) {
    if (!valid_file(file)) return false;
    if (key < 0 || key > key_count(file)) return false;
    // Key 0 is accepted where the op does not search or step by a key: for a file with two keys,
    // op 5 passes with 0 to 2 but op 9 only with 1 or 2.
    const bool needs_key = (op >= client::kFirstByKey && op <= client::kPreviousByKey) ||
                           op == client::kFindAndRead || op == client::kFindByKey;
    if (needs_key && key == 0) return false;
  }
  if (op == client::kRecordCount && !valid_file(file)) return false;
  // Op 29 carries its file number in the key field. The remaining codes are let through, since for
  // them these fields may hold a length or a version.
  if (op == client::kEmptyRecordFile && !valid_file(key)) return false;
  return true;
}

// The record operations, with the result of the op.
int record_operation(int op, int file, int key, const uint8_t* argument, uint8_t* work) {
  switch (op) {
    case client::kFirstByKey:
    case client::kLastByKey:
    case client::kNextByKey:
    case client::kPreviousByKey:
      return step_by_key(op, file, key, work);
    case client::kAddRecord:
      return add_record(file, work);
    case client::kRewriteCurrent:
      return update_current_record(file, work);
    case client::kReadCurrent:
      return read_current_record(file, work);
    case client::kReadNextInFile:
      return read_next_record(file, work);
    case client::kFindAndRead:
      return find_record(file, key, argument, work);
    case client::kFindByKey:
      return position_on_key(file, key, argument);
    default:
      return -1;
  }
}

// Op 12: the old image followed by the new one.  The process's CONTROL
// record follows the new image only once the update has been accepted, so a
// refused update leaves it as it was.
int update_from_images(int file, uint8_t* work) {
  const int length = record_length(file);
  const uint8_t* old_image = work;
  const uint8_t* new_image = work + length;
  const int result = guarded_update(file, old_image, new_image);
  if (result == 0 && file == kControlFile) {
    std::memcpy(client::current_control.data(), new_image, client::kControlRecordLength);
    client::convert_for_display(kControlFile, client::current_control.data());
  }
  return result;
}

// Op 20: the client's version in the key field, the data-set name in the
// data part.
int check_version(int version, const uint8_t* work) {
  // Clients below 400 are refused except 310: 399 fails, while 310, 400 and 401 go on to the
  // data-set check.
  if (version < kServerVersion && version != kOldVersion) return -1;
  std::array<uint8_t, kMaxRecordLength> control{};
  if (open_record_file(kControlFile, 0) != 0) return -1;
  if (read_record(kControlFile, 1, control.data()) != 0) return -1;
  client::convert_for_display(kControlFile, control.data());
  char name[12] = {};
  // Eleven bytes in a zeroed array of twelve leave a terminator even when the name fills all
  // eleven.
  std::memcpy(name, work, 11);
  const std::string_view stored = field_text(control.data(), kControlDataSetField);
  const std::string data_set(stored);
  if (common::collate_compare(data_set.c_str(), name) != 0) return -1;
  // 310 is refused as the version in the control record although a client may report it. Success
  // is 400, not 0, and goes into the reply's result field.
  if (field_integer(control.data(), kControlVersionField) == kOldVersion) return -1;
  return kServerVersion;
}

void pause_store() {
  if (store_paused != 0) return;
  store_paused = 1;
  for (int file = 0; file < kFileCount; ++file) {
    // The first file without fields ends the loop, so the file numbers in use have to run from 0
    // without a gap.
    if (file_fields(file).empty()) break;
    close_record_file(file);
  }
  close_key_files();
}

}  // namespace

void close_key_files() {
  for (KeyFile& k : key_files) {
    if (k.state == 1 && k.handle >= 0) close_outside_file(k.handle);
    k.state = -1;
    k.handle = -1;
  }
}

int dispatch_request(uint8_t* block) {
  error_file_number = 0;
  const int16_t op_in = block_get16(block, kOp);
  const int16_t file_in = block_get16(block, kFile);
  const int16_t key_in = block_get16(block, kKey);

  // Numbers that do not name a file or key of the dictionary are answered as
  // an unknown request, before any table is touched.
  if (!request_numbers_valid(op_in, file_in, key_in)) {
    std::array<uint8_t, client::kKeyValueSize> argument{};
    // pack_block writes into the block that holds this argument, so it gets a copy rather than a
    // pointer into its own output.
    std::memcpy(argument.data(), block + kArgument, argument.size());
    pack_block(op_in, -1, file_in, key_in, argument.data(), nullptr, 0, block);
    return -1;
  }

  // The work buffer is given back also when a fatal exit unwinds through
  // the request.
  common::ScopedBlock buffer(common::Heap::kNear, client::kBlockSize);
  uint8_t* work = buffer.bytes();
  int16_t op = 0, result = 0, file = 0, key = 0;
  std::array<uint8_t, client::kKeyValueSize> argument{};
  // The -1 takes the data length from the block. Data reaches work only where the op's row says
  // that the server copies it; other handlers read it from the block.
  unpack_block(&op, &result, &file, &key, argument.data(), work, -1, block);

  if (store_paused != 0 && op != client::kVersionCheck && op != client::kPause &&
      op != client::kResume) {
    block_put16(block, kResult, -23);
    return -23;
  }

  int r = 0;
  // The table must agree with the cases below: a case that packs its own reply while its row says
  // kStandard would have that reply overwritten at the end.
  const bool standard_reply = client::request_traits(op).reply == client::Reply::kStandard;
  int16_t reply_key = key;
  switch (op) {
    case client::kFirstByKey:
    case client::kLastByKey:
    case client::kNextByKey:
    case client::kPreviousByKey:
    case client::kRewriteCurrent:
    case client::kReadCurrent:
    case client::kReadNextInFile:
    case client::kFindAndRead:
    case client::kFindByKey:
      r = record_operation(op, file, key, argument.data(), work);
      break;
    case client::kAddRecord:
      r = record_operation(op, file, key, argument.data(), work);
      // Whatever key the request named, 0 selects the two-key form, so the positions of keys 1 and
      // 2 both travel back.
      reply_key = 0;
      break;
    case client::kDeleteCurrent: {
      // The positions are read after the delete, so the reply shows what it left behind. Key 1
      // travels in the header. Key 2 is split: its value goes in the argument field and its
      // position in eight data bytes, node at 0, entry at 4, stamp at 6. All stay zero for a file
      // with fewer than two keys.
      r = delete_current_record(file);
      std::array<uint8_t, client::kKeyValueSize> key2_value{};
      std::array<uint8_t, 8> key2_position{};
      if (key_count(file) >= 2 && client::position_table.key_values != nullptr) {
        const client::KeyPosition& p = client::key_position(file, 2);
        std::memcpy(key2_value.data(), client::saved_key_value(file, 2), key2_value.size());
        block_put32(key2_position.data(), 0, p.node);
        block_put16(key2_position.data(), 4, p.entry);
        block_put16(key2_position.data(), 6, static_cast<int16_t>(p.stamp));
      }
      pack_block(client::kDeleteCurrent, static_cast<int16_t>(r), file,
                 key_count(file) >= 1 ? 1 : 0, key2_value.data(), key2_position.data(), 8, block);
      break;
    }
    case client::kUpdateFromImages:
      r = update_from_images(file, work);
      reply_key = 0;
      break;
    case client::kNextSequenceNumber: {
      std::array<uint8_t, 4> value{};
      block_put32(value.data(), 0, next_sequence_number());
      pack_block(client::kNextSequenceNumber, 0, file, key, nullptr, value.data(), 4, block);
      break;
    }
    case client::kReadUseCounters: {
      int32_t use = 0, high = 0;
      read_use_counters(&use, &high);
      std::array<uint8_t, client::kKeyValueSize> values{};
      block_put32(values.data(), 0, use);
      block_put32(values.data(), 4, high);
      pack_block(client::kReadUseCounters, 0, file, key, values.data(), nullptr, 0, block);
      break;
    }
    case client::kUnavailable18:
      pack_block(client::kUnavailable18, 1, file, key, nullptr, nullptr, 0, block);
      break;
    case client::kUnavailable19: {
      std::array<uint8_t, 4> first{};
      std::memcpy(first.data(), block + kData, first.size());
      pack_block(client::kUnavailable19, 0, file, key, nullptr, first.data(), 4, block);
      break;
    }
    case client::kVersionCheck:
      r = check_version(key, work);
      pack_block(client::kVersionCheck, static_cast<int16_t>(r), file, key, nullptr, nullptr, 0,
                 block);
      break;
    case client::kWriteUseCounters:
      write_use_counters(block_get32(block, kArgument), block_get32(block, kArgumentSecond));
      pack_block(client::kWriteUseCounters, 0, file, key, nullptr, nullptr, 0, block);
      break;
    case client::kReadWholeFile: {
      const std::string name = argument_name(block);
      // The key field is an unsigned length here, up to 65535. The file is read straight into the
      // block, which must have room for that many bytes behind the header.
      const auto limit = static_cast<uint16_t>(key);
      const int count = static_cast<int>(read_whole_file(name.c_str(), block + kData, limit));
      if (count < 0) {
        pack_block(client::kReadWholeFile, -1, file, 0, nullptr, nullptr, 0, block);
      } else {
        // The negative length tells pack_block that the data is already in place. The count
        // returns in the key field and has to be read as unsigned: 40000 bytes appear there as
        // -25536.
        pack_block(client::kReadWholeFile, 0, file, static_cast<int16_t>(count), nullptr, nullptr,
                   -count, block);
      }
      break;
    }
    case client::kPause:
      pause_store();
      pack_block(client::kPause, 0, file, key, nullptr, nullptr, 0, block);
      break;
    case client::kResume:
      store_paused = 0;
      pack_block(client::kResume, 0, file, key, nullptr, nullptr, 0, block);
      break;
    case client::kNextThreeDigitNumber: {
      std::array<uint8_t, 2> value{};
      block_put16(value.data(), 0, static_cast<int16_t>(next_three_digit_number()));
      pack_block(client::kNextThreeDigitNumber, 0, file, key, nullptr, value.data(), 2, block);
      break;
    }
    case client::kRecordCount: {
      std::array<uint8_t, 4> value{};
      block_put32(value.data(), 0, record_count(file));
      pack_block(client::kRecordCount, 0, file, key, nullptr, value.data(), 4, block);
      break;
    }
    case client::kWriteWholeFile: {
      const std::string name = argument_name(block);
      const auto length = static_cast<uint16_t>(key);
      r = static_cast<int>(write_whole_file(name.c_str(), block + kData, length, file));
      pack_block(client::kWriteWholeFile, static_cast<int16_t>(r < 0 ? -1 : r), file, key, nullptr,
                 nullptr, 0, block);
      break;
    }
    case client::kDeleteFile: {
      const std::string name = argument_name(block);
      r = delete_named_file(name.c_str());
      pack_block(client::kDeleteFile, static_cast<int16_t>(r), file, key, nullptr, nullptr, 0,
                 block);
      break;
    }
    case client::kEmptyRecordFile:
      // The file number comes from the key field. Closing first keeps create_record_file from
      // working on a file that is still open.
      close_record_file(key);
      r = create_record_file(key);
      break;
    case client::kUnavailable30: {
      std::array<uint8_t, 4> zero{};
      pack_block(client::kUnavailable30, 0, file, key, nullptr, zero.data(), 4, block);
      break;
    }
    case client::kReadMessage: {
      const char* text = catalog::message_buffer.data();
      // The scan stops one short of the buffer's size, so the length with its terminator cannot
      // exceed the buffer: "abc" gives 4, an empty text 1.
      const auto length =
          static_cast<int32_t>(strnlen(text, catalog::message_buffer.size() - 1) + 1);
      pack_block(client::kReadMessage, 1, file, key, nullptr, text, length, block);
      break;
    }
    case client::kClearMessage:
      catalog::message_buffer.fill(0);
      pack_block(client::kClearMessage, 0, file, key, nullptr, nullptr, 0, block);
      break;
    case client::kEnterUse:
      r = enter_use();
      pack_block(client::kEnterUse, static_cast<int16_t>(r), file, key, nullptr, nullptr, 0, block);
      break;
    case client::kLeaveUse:
      // The block returns exactly as it was sent.
      leave_use();
      break;
    case client::kReadFilePart: {
      const std::string name = argument_name(block);
      const int32_t length = block_get32(block, kData);
      const int32_t offset = block_get32(block, kData + 4);
      int32_t count = read_file_range(name.c_str(), block + kData + 8, length, offset);
      r = count < 0 ? -1 : 0;
      if (count < 0) count = 0;
      // The data is eight bytes of count and offset followed by the file's bytes: 100 bytes read
      // give a data length of 108. A failed read still sends the eight bytes, with count 0.
      pack_block(client::kReadFilePart, static_cast<int16_t>(r), file, key, nullptr, nullptr,
                 -(count + 8), block);
      block_put32(block, kData, count);
      block_put32(block, kData + 4, offset);
      break;
    }
    case client::kRenameFile: {
      const std::string old_name = argument_name(block);
      const char* data = reinterpret_cast<const char*>(block + kData);
      const std::string new_name(data, strnlen(data, client::kBlockDataSize));
      r = rename_named_file(old_name.c_str(), new_name.c_str());
      pack_block(client::kRenameFile, static_cast<int16_t>(r), file, key, nullptr, nullptr, 0,
                 block);
      break;
    }
    case client::kNoOperation:
      block_put16(block, kResult, 0);
      break;
    default:
      r = -1;
      break;
  }

  if (standard_reply) {
    // Op 29 and codes the table lacks also arrive here with a file number that may name no file;
    // they get length 0 instead of a dictionary lookup.
    const int length = valid_file(file) ? record_length(file) : 0;
    // The two-key reply of an add or a guarded update carries key 2's key
    // value in the argument field: echoing the request's argument there
    // would give the client's key-2 position a key value other than its
    // entry's, and the next step by key 2 would be taken up from the wrong
    // place once another process has changed that leaf.
    const bool two_key =
        reply_key == 0 && (op == client::kAddRecord || op == client::kUpdateFromImages);
    // The length is passed for all standard ops; pack_block leaves the data out where the op's row
    // has no reply data, as for op 10.
    pack_block(op, static_cast<int16_t>(r), file, reply_key, two_key ? nullptr : argument.data(),
               work, length, block);
  }
  // The return value can differ from the block's result: op 18 puts 1 in the block and returns 0.
  return r;
}

}  // namespace store

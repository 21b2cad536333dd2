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
  const char* p = reinterpret_cast<const char*>(block + kArgument);
  return std::string(p, strnlen(p, client::kKeyValueSize));
}

// Ops 1 to 12 name a record file and a key of it; numbers from outside are
// checked before they reach the position table or the dictionary.
bool request_numbers_valid(int op, int file, int key) {
  if (op >= client::kFirstByKey && op <= client::kLastRecordOperation) {
    if (!valid_file(file)) return false;
    if (key < 0 || key > key_count(file)) return false;
    const bool needs_key = (op >= client::kFirstByKey && op <= client::kPreviousByKey) ||
                           op == client::kFindAndRead || op == client::kFindByKey;
    if (needs_key && key == 0) return false;
  }
  if (op == client::kRecordCount && !valid_file(file)) return false;
  if (op == client::kEmptyRecordFile && !valid_file(key)) return false;
  return true;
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
  if (version < kServerVersion && version != kOldVersion) return -1;
  std::array<uint8_t, kMaxRecordLength> control{};
  if (open_record_file(kControlFile, 0) != 0) return -1;
  if (read_record(kControlFile, 1, control.data()) != 0) return -1;
  client::convert_for_display(kControlFile, control.data());
  char name[12] = {};
  std::memcpy(name, work, 11);
  const std::string_view stored = field_text(control.data(), kControlDataSetField);
  const std::string data_set(stored);
  if (common::collate_compare(data_set.c_str(), name) != 0) return -1;
  if (field_integer(control.data(), kControlVersionField) == kOldVersion) return -1;
  return kServerVersion;
}

void pause_store() {
  if (store_paused != 0) return;
  store_paused = 1;
  for (int file = 0; file < kFileCount; ++file) {
    if (file_fields(file).empty()) break;
    close_record_file(file);
  }
  close_key_files();
}

// ---- One handler a request ----
//
// The request as unpacked once, and the reply its handler gives.  A handler
// of a standard reply sets the result only; one of an own reply also the key
// field, the argument and the data part to pack (the data in place in the
// block when the length is negative).

struct Call {
  int16_t op;
  int16_t file;
  int16_t key;
  std::array<uint8_t, client::kKeyValueSize> argument;
  uint8_t* work;   // the request's record data, the reply's record
  uint8_t* block;  // for the data parts read and written in place
};

struct Answer {
  int value = 0;                      // what dispatch_request returns
  int16_t result = 0;                 // the reply's result field
  int16_t key = 0;                    // own replies: the key field
  const uint8_t* argument = nullptr;  // own replies: the argument field (null: zeros)
  const void* data = nullptr;
  int32_t length = 0;
  std::array<uint8_t, client::kKeyValueSize> argument_bytes{};
  std::array<uint8_t, 8> data_bytes{};
};

using Handler = void (*)(const Call& call, Answer& answer);

void set_result(Answer& answer, int result) {
  answer.value = result;
  answer.result = static_cast<int16_t>(result);
}

// An own reply with `count` bytes of data_bytes as its data part.
void reply_with_bytes(Answer& answer, int32_t count) {
  answer.data = answer.data_bytes.data();
  answer.length = count;
}

void step(const Call& c, Answer& a) {
  set_result(a, step_by_key(c.op, c.file, c.key, c.work));
}
void add(const Call& c, Answer& a) {
  set_result(a, add_record(c.file, c.work));
}
void rewrite(const Call& c, Answer& a) {
  set_result(a, update_current_record(c.file, c.work));
}
void read_current(const Call& c, Answer& a) {
  set_result(a, read_current_record(c.file, c.work));
}
void read_next_in_file(const Call& c, Answer& a) {
  set_result(a, read_next_record(c.file, c.work));
}
void find_and_read(const Call& c, Answer& a) {
  set_result(a, find_record(c.file, c.key, c.argument.data(), c.work));
}
void find_by_key(const Call& c, Answer& a) {
  set_result(a, position_on_key(c.file, c.key, c.argument.data()));
}

// Key 1's position in the header, key 2's value in the argument field and
// its node number, entry index and stamp in the data part.
void delete_current(const Call& c, Answer& a) {
  set_result(a, delete_current_record(c.file));
  if (key_count(c.file) >= 2 && client::position_table.key_values != nullptr) {
    const client::KeyPosition& p = client::key_position(c.file, 2);
    std::memcpy(a.argument_bytes.data(), client::saved_key_value(c.file, 2),
                a.argument_bytes.size());
    block_put32(a.data_bytes.data(), 0, p.node);
    block_put16(a.data_bytes.data(), 4, p.entry);
    block_put16(a.data_bytes.data(), 6, static_cast<int16_t>(p.stamp));
  }
  a.key = static_cast<int16_t>(key_count(c.file) >= 1 ? 1 : 0);
  a.argument = a.argument_bytes.data();
  reply_with_bytes(a, 8);
}

void update_images(const Call& c, Answer& a) {
  set_result(a, update_from_images(c.file, c.work));
}

void sequence_number(const Call&, Answer& a) {
  block_put32(a.data_bytes.data(), 0, next_sequence_number());
  reply_with_bytes(a, 4);
}

// The two counters in the argument field.
void get_use_counters(const Call&, Answer& a) {
  int32_t use = 0, high = 0;
  read_use_counters(&use, &high);
  block_put32(a.argument_bytes.data(), 0, use);
  block_put32(a.argument_bytes.data(), 4, high);
  a.argument = a.argument_bytes.data();
}

void unavailable_18(const Call&, Answer& a) {
  a.result = 1;
}

// The first 4 bytes of the request's data come back.
void unavailable_19(const Call& c, Answer& a) {
  std::memcpy(a.data_bytes.data(), c.block + kData, 4);
  reply_with_bytes(a, 4);
}

void version_check(const Call& c, Answer& a) {
  set_result(a, check_version(c.key, c.work));
}

void put_use_counters(const Call& c, Answer&) {
  write_use_counters(block_get32(c.block, kArgument), block_get32(c.block, kArgumentSecond));
}

// The contents go straight into the data part; the key field says how many.
void whole_file(const Call& c, Answer& a) {
  const std::string name = argument_name(c.block);
  const auto limit = static_cast<uint16_t>(c.key);
  const int count = static_cast<int>(read_whole_file(name.c_str(), c.block + kData, limit));
  if (count < 0) {
    a.result = -1;
    a.key = 0;
  } else {
    a.key = static_cast<int16_t>(count);
    a.length = -count;
  }
}

void pause(const Call&, Answer&) {
  pause_store();
}
void resume(const Call&, Answer&) {
  store_paused = 0;
}

void three_digit_number(const Call&, Answer& a) {
  block_put16(a.data_bytes.data(), 0, static_cast<int16_t>(next_three_digit_number()));
  reply_with_bytes(a, 2);
}

void count_records(const Call& c, Answer& a) {
  block_put32(a.data_bytes.data(), 0, record_count(c.file));
  reply_with_bytes(a, 4);
}

// The key field gives the length, the file field the mode.
void put_whole_file(const Call& c, Answer& a) {
  const std::string name = argument_name(c.block);
  const auto length = static_cast<uint16_t>(c.key);
  a.value = static_cast<int>(write_whole_file(name.c_str(), c.block + kData, length, c.file));
  a.result = static_cast<int16_t>(a.value < 0 ? -1 : a.value);
}

void delete_file(const Call& c, Answer& a) {
  set_result(a, delete_named_file(argument_name(c.block).c_str()));
}

// The key field names the file.
void empty_record_file(const Call& c, Answer& a) {
  close_record_file(c.key);
  set_result(a, create_record_file(c.key));
}

void unavailable_30(const Call&, Answer& a) {
  reply_with_bytes(a, 4);
}

void message_text(const Call&, Answer& a) {
  const char* text = catalog::message_buffer.data();
  a.result = 1;
  a.data = text;
  a.length = static_cast<int32_t>(strnlen(text, catalog::message_buffer.size() - 1) + 1);
}

void clear_message(const Call&, Answer&) {
  catalog::message_buffer.fill(0);
}

void enter(const Call&, Answer& a) {
  set_result(a, enter_use());
}
void leave(const Call&, Answer&) {
  leave_use();
}

// The data part holds the length and offset; the reply puts the count read
// before the offset and the bytes read after both.
void file_part(const Call& c, Answer& a) {
  const std::string name = argument_name(c.block);
  const int32_t length = block_get32(c.block, kData);
  const int32_t offset = block_get32(c.block, kData + 4);
  int32_t count = read_file_range(name.c_str(), c.block + kData + 8, length, offset);
  set_result(a, count < 0 ? -1 : 0);
  if (count < 0) count = 0;
  block_put32(c.block, kData, count);
  block_put32(c.block, kData + 4, offset);
  a.length = -(count + 8);
}

// The argument field names the file, the data part its new name.
void rename_file(const Call& c, Answer& a) {
  const char* data = reinterpret_cast<const char*>(c.block + kData);
  const std::string new_name(data, strnlen(data, client::kBlockDataSize));
  set_result(a, rename_named_file(argument_name(c.block).c_str(), new_name.c_str()));
}

void no_operation(const Call&, Answer&) {}

void not_recognised(const Call&, Answer& a) {
  set_result(a, -1);
}

struct Handling {
  int16_t code;
  Handler handler;
};

// clang-format off
constexpr std::array<Handling, 34> kHandlers = {{
    {client::kFirstByKey, step},
    {client::kLastByKey, step},
    {client::kNextByKey, step},
    {client::kPreviousByKey, step},
    {client::kAddRecord, add},
    {client::kRewriteCurrent, rewrite},
    {client::kReadCurrent, read_current},
    {client::kReadNextInFile, read_next_in_file},
    {client::kFindAndRead, find_and_read},
    {client::kFindByKey, find_by_key},
    {client::kDeleteCurrent, delete_current},
    {client::kUpdateFromImages, update_images},
    {client::kNextSequenceNumber, sequence_number},
    {client::kReadUseCounters, get_use_counters},
    {client::kUnavailable18, unavailable_18},
    {client::kUnavailable19, unavailable_19},
    {client::kVersionCheck, version_check},
    {client::kWriteUseCounters, put_use_counters},
    {client::kReadWholeFile, whole_file},
    {client::kPause, pause},
    {client::kResume, resume},
    {client::kNextThreeDigitNumber, three_digit_number},
    {client::kRecordCount, count_records},
    {client::kWriteWholeFile, put_whole_file},
    {client::kDeleteFile, delete_file},
    {client::kEmptyRecordFile, empty_record_file},
    {client::kUnavailable30, unavailable_30},
    {client::kReadMessage, message_text},
    {client::kClearMessage, clear_message},
    {client::kEnterUse, enter},
    {client::kLeaveUse, leave},
    {client::kReadFilePart, file_part},
    {client::kRenameFile, rename_file},
    {client::kNoOperation, no_operation},
}};
// clang-format on

// The handlers by code; a code without one is not recognised.
constexpr std::array<Handler, client::kRequestCodeLimit> kHandlerByCode = [] {
  std::array<Handler, client::kRequestCodeLimit> by_code{};
  by_code.fill(not_recognised);
  for (const Handling& h : kHandlers) by_code[h.code] = h.handler;
  return by_code;
}();

// Every request of the table has its handler but the one that other servers
// serve (37): its reply is the standard one of an unknown request.
constexpr bool every_request_handled() {
  for (const client::RequestTraits& r : client::kRequests) {
    const bool handled = kHandlerByCode[r.code] != not_recognised;
    if (handled != (r.code != client::kNotServed37)) return false;
  }
  return true;
}
static_assert(every_request_handled());

Handler handler_of(int op) {
  return op >= 0 && op < client::kRequestCodeLimit ? kHandlerByCode[op] : not_recognised;
}

// The one packing of a reply.
void pack_reply(const Call& c, const client::RequestTraits& traits, const Answer& a) {
  switch (traits.reply) {
    case client::Reply::kStandard: {
      // The two-key reply of an add or a guarded update carries key 2's key
      // value in the argument field: echoing the request's argument there
      // would give the client's key-2 position a key value other than its
      // entry's, and the next step by key 2 would be taken up from the wrong
      // place once another process has changed that leaf.
      const bool two_key = traits.two_key_form;
      const int length = valid_file(c.file) ? record_length(c.file) : 0;
      pack_block(c.op, a.result, c.file, two_key ? 0 : c.key, two_key ? nullptr : c.argument.data(),
                 c.work, length, c.block);
      break;
    }
    case client::Reply::kOwn:
      pack_block(c.op, a.result, c.file, a.key, a.argument, a.data, a.length, c.block);
      break;
    case client::Reply::kResultOnly:
      block_put16(c.block, kResult, a.result);
      break;
    case client::Reply::kAsSent:
      break;
  }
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
    std::memcpy(argument.data(), block + kArgument, argument.size());
    pack_block(op_in, -1, file_in, key_in, argument.data(), nullptr, 0, block);
    return -1;
  }

  // The work buffer is given back also when a fatal exit unwinds through
  // the request.
  common::ScopedBlock buffer(common::Heap::kNear, client::kBlockSize);
  Call call{0, 0, 0, {}, buffer.bytes(), block};
  int16_t result = 0;
  unpack_block(&call.op, &result, &call.file, &call.key, call.argument.data(), call.work, -1,
               block);

  if (store_paused != 0 && call.op != client::kVersionCheck && call.op != client::kPause &&
      call.op != client::kResume) {
    block_put16(block, kResult, -23);
    return -23;
  }

  Answer answer;
  answer.key = call.key;
  handler_of(call.op)(call, answer);
  pack_reply(call, client::request_traits(call.op), answer);
  return answer.value;
}

}  // namespace store

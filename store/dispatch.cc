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
#include "host/dos.h"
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

using namespace proto::block_offset;
using proto::block_get16;
using proto::block_get32;
using proto::block_put16;
using proto::block_put32;
using proto::pack_block;
using proto::unpack_block;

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
  return std::string(p, strnlen(p, proto::kKeyValueSize));
}

// Ops 1 to 12 name a record file and a key of it; numbers from outside are
// checked before they reach the position table or the dictionary.
bool request_numbers_valid(int op, int file, int key) {
  if (op >= proto::kFirstByKey && op <= proto::kLastRecordOperation) {
    if (!dict::valid_file(file)) return false;
    if (key < 0 || key > dict::key_count(file)) return false;
    const bool needs_key = (op >= proto::kFirstByKey && op <= proto::kPreviousByKey) ||
                           op == proto::kFindAndRead || op == proto::kFindByKey;
    if (needs_key && key == 0) return false;
  }
  if (op == proto::kRecordCount && !dict::valid_file(file)) return false;
  if (op == proto::kEmptyRecordFile && !dict::valid_file(key)) return false;
  return true;
}

// Op 12: the old image followed by the new one.  The process's CONTROL
// record follows the new image only once the update has been accepted, so a
// refused update leaves it as it was.
int update_from_images(int file, uint8_t* work) {
  const int length = dict::record_length(file);
  const uint8_t* old_image = work;
  const uint8_t* new_image = work + length;
  const int result = guarded_update(file, old_image, new_image);
  if (result == 0 && file == kControlFile) {
    std::memcpy(dict::current_control.data(), new_image, dict::kControlRecordLength);
    dict::convert_for_display(kControlFile, dict::current_control.data());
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
  dict::convert_for_display(kControlFile, control.data());
  char name[12] = {};
  std::memcpy(name, work, 11);
  const std::string_view stored = dict::field_text(control.data(), kControlDataSetField);
  const std::string data_set(stored);
  if (common::collate_compare(data_set.c_str(), name) != 0) return -1;
  if (dict::field_integer(control.data(), kControlVersionField) == kOldVersion) return -1;
  return kServerVersion;
}

void pause_store() {
  if (store_paused != 0) return;
  store_paused = 1;
  for (int file = 0; file < dict::kFileCount; ++file) {
    if (dict::file_fields(file).empty()) break;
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
  std::array<uint8_t, proto::kKeyValueSize> argument;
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
  std::array<uint8_t, proto::kKeyValueSize> argument_bytes{};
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
  if (dict::key_count(c.file) >= 2 && proto::position_table.key_values != nullptr) {
    const proto::KeyPosition& p = proto::key_position(c.file, 2);
    std::memcpy(a.argument_bytes.data(), proto::saved_key_value(c.file, 2),
                a.argument_bytes.size());
    block_put32(a.data_bytes.data(), 0, p.node);
    block_put16(a.data_bytes.data(), 4, p.entry);
    block_put16(a.data_bytes.data(), 6, static_cast<int16_t>(p.stamp));
  }
  a.key = static_cast<int16_t>(dict::key_count(c.file) >= 1 ? 1 : 0);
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
  const std::string new_name(data, strnlen(data, proto::kBlockDataSize));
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
    {proto::kFirstByKey, step},
    {proto::kLastByKey, step},
    {proto::kNextByKey, step},
    {proto::kPreviousByKey, step},
    {proto::kAddRecord, add},
    {proto::kRewriteCurrent, rewrite},
    {proto::kReadCurrent, read_current},
    {proto::kReadNextInFile, read_next_in_file},
    {proto::kFindAndRead, find_and_read},
    {proto::kFindByKey, find_by_key},
    {proto::kDeleteCurrent, delete_current},
    {proto::kUpdateFromImages, update_images},
    {proto::kNextSequenceNumber, sequence_number},
    {proto::kReadUseCounters, get_use_counters},
    {proto::kUnavailable18, unavailable_18},
    {proto::kUnavailable19, unavailable_19},
    {proto::kVersionCheck, version_check},
    {proto::kWriteUseCounters, put_use_counters},
    {proto::kReadWholeFile, whole_file},
    {proto::kPause, pause},
    {proto::kResume, resume},
    {proto::kNextThreeDigitNumber, three_digit_number},
    {proto::kRecordCount, count_records},
    {proto::kWriteWholeFile, put_whole_file},
    {proto::kDeleteFile, delete_file},
    {proto::kEmptyRecordFile, empty_record_file},
    {proto::kUnavailable30, unavailable_30},
    {proto::kReadMessage, message_text},
    {proto::kClearMessage, clear_message},
    {proto::kEnterUse, enter},
    {proto::kLeaveUse, leave},
    {proto::kReadFilePart, file_part},
    {proto::kRenameFile, rename_file},
    {proto::kNoOperation, no_operation},
}};
// clang-format on

// The handlers by code; a code without one is not recognised.
constexpr std::array<Handler, proto::kRequestCodeLimit> kHandlerByCode = [] {
  std::array<Handler, proto::kRequestCodeLimit> by_code{};
  by_code.fill(not_recognised);
  for (const Handling& h : kHandlers) by_code[h.code] = h.handler;
  return by_code;
}();

// Every request of the table has its handler but the one that other servers
// serve (37): its reply is the standard one of an unknown request.
constexpr bool every_request_handled() {
  for (const proto::RequestTraits& r : proto::kRequests) {
    const bool handled = kHandlerByCode[r.code] != not_recognised;
    if (handled != (r.code != proto::kNotServed37)) return false;
  }
  return true;
}
static_assert(every_request_handled());

Handler handler_of(int op) {
  return op >= 0 && op < proto::kRequestCodeLimit ? kHandlerByCode[op] : not_recognised;
}

// The one packing of a reply.
void pack_reply(const Call& c, const proto::RequestTraits& traits, const Answer& a) {
  switch (traits.reply) {
    case proto::Reply::kStandard: {
      // The two-key reply of an add or a guarded update carries key 2's key
      // value in the argument field: echoing the request's argument there
      // would give the client's key-2 position a key value other than its
      // entry's, and the next step by key 2 would be taken up from the wrong
      // place once another process has changed that leaf.
      const bool two_key = traits.two_key_form;
      const int length = dict::valid_file(c.file) ? dict::record_length(c.file) : 0;
      pack_block(c.op, a.result, c.file, two_key ? 0 : c.key, two_key ? nullptr : c.argument.data(),
                 c.work, length, c.block);
      break;
    }
    case proto::Reply::kOwn:
      pack_block(c.op, a.result, c.file, a.key, a.argument, a.data, a.length, c.block);
      break;
    case proto::Reply::kResultOnly:
      block_put16(c.block, kResult, a.result);
      break;
    case proto::Reply::kAsSent:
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
    std::array<uint8_t, proto::kKeyValueSize> argument{};
    std::memcpy(argument.data(), block + kArgument, argument.size());
    pack_block(op_in, -1, file_in, key_in, argument.data(), nullptr, 0, block);
    return -1;
  }

  // The work buffer is given back also when a fatal exit unwinds through
  // the request.
  common::ScopedBlock buffer(common::Heap::kNear, proto::kBlockSize);
  Call call{0, 0, 0, {}, buffer.bytes(), block};
  int16_t result = 0;
  unpack_block(&call.op, &result, &call.file, &call.key, call.argument.data(), call.work, -1,
               block);

  if (store_paused != 0 && call.op != proto::kVersionCheck && call.op != proto::kPause &&
      call.op != proto::kResume) {
    block_put16(block, kResult, -23);
    return -23;
  }

  Answer answer;
  answer.key = call.key;
  handler_of(call.op)(call, answer);
  pack_reply(call, proto::request_traits(call.op), answer);
  return answer.value;
}

}  // namespace store

// The request codes of the record manager and what travels with each.
//
// One row per request: its code, a short name, which way its data part
// travels (request, reply, and whether the receiving side copies it out to
// the caller's destination or reads it from the block itself), whether the
// server's reply with key 0 takes the two-key form, and which reply the
// dispatcher gives (the standard one of the record operations, one of its
// own, or the block as it was sent).  pack_block and unpack_block read the
// data columns, the dispatcher the reply column; the codes are part of the
// block layout shared with the other programs of the system.
//
// Usage:
//   proto::pack_block(proto::kFindAndRead, 0, file, key, key_value, nullptr, 0, block);
//   if (proto::request_traits(op).request_data) { ... }
#pragma once

#include <array>
#include <cstdint>

namespace proto {

enum Request : int16_t {
  kFirstByKey = 1,
  kLastByKey = 2,
  kNextByKey = 3,
  kPreviousByKey = 4,
  kAddRecord = 5,
  kRewriteCurrent = 6,
  kReadCurrent = 7,
  kReadNextInFile = 8,
  kFindAndRead = 9,
  kFindByKey = 10,
  kDeleteCurrent = 11,
  kUpdateFromImages = 12,
  kNextSequenceNumber = 13,
  kReadUseCounters = 14,
  kUnavailable18 = 18,  // empty handlers of features this program lacks
  kUnavailable19 = 19,
  kVersionCheck = 20,
  kWriteUseCounters = 21,
  kReadWholeFile = 22,
  kPause = 23,
  kResume = 24,
  kNextThreeDigitNumber = 25,
  kRecordCount = 26,
  kWriteWholeFile = 27,
  kDeleteFile = 28,
  kEmptyRecordFile = 29,
  kUnavailable30 = 30,
  kReadMessage = 31,   // empty handler: the message buffer's text
  kClearMessage = 32,  // empty handler: clears the message buffer
  kEnterUse = 33,
  kLeaveUse = 34,
  kReadFilePart = 35,
  kRenameFile = 36,
  kNotServed37 = 37,  // packed as a data reply; the local dispatcher does not know it
  kNoOperation = 99,
};

// The last code of the record operations, which name a record file and a key
// and carry the file's current record number and a key position.
constexpr int kLastRecordOperation = kUpdateFromImages;

enum class Reply : uint8_t {
  kStandard,    // the record operations' reply: result, record, positions
  kOwn,         // the handler packs its own reply
  kAsSent,      // the block goes back exactly as it came
  kResultOnly,  // only the result field is set (no operation)
};

struct RequestTraits {
  int16_t code;
  const char* name;
  bool request_data;   // the request carries a data part
  bool reply_data;     // the reply carries a data part
  bool server_copies;  // the server copies the request's data to its destination
  bool client_copies;  // the client copies the reply's data to its destination
  bool two_key_form;   // the server's reply with key 0 carries keys 1 and 2
  Reply reply;
};

// clang-format off
inline constexpr std::array<RequestTraits, 35> kRequests = {{
    //  code                    name                       req    reply  srv    cli    2key   reply
    {kFirstByKey,            "first by key",             false, true,  false, true,  false, Reply::kStandard},
    {kLastByKey,             "last by key",              false, true,  false, true,  false, Reply::kStandard},
    {kNextByKey,             "next by key",              false, true,  false, true,  false, Reply::kStandard},
    {kPreviousByKey,         "previous by key",          false, true,  false, true,  false, Reply::kStandard},
    {kAddRecord,             "add record",               true,  false, true,  false, true,  Reply::kStandard},
    {kRewriteCurrent,        "rewrite current record",   true,  false, true,  false, false, Reply::kStandard},
    {kReadCurrent,           "read current record",      false, true,  false, true,  false, Reply::kStandard},
    {kReadNextInFile,        "read next in file order",  false, true,  false, true,  false, Reply::kStandard},
    {kFindAndRead,           "find by key and read",     false, true,  false, true,  false, Reply::kStandard},
    {kFindByKey,             "find by key",              false, false, false, false, false, Reply::kStandard},
    {kDeleteCurrent,         "delete current record",    false, true,  false, false, true,  Reply::kOwn},
    {kUpdateFromImages,      "update from images",       true,  false, true,  false, true,  Reply::kStandard},
    {kNextSequenceNumber,    "next sequence number",     false, true,  false, true,  false, Reply::kOwn},
    {kReadUseCounters,       "read use counters",        false, false, false, false, false, Reply::kOwn},
    {kUnavailable18,         "not available (18)",       true,  true,  true,  false, false, Reply::kOwn},
    {kUnavailable19,         "not available (19)",       true,  true,  false, false, false, Reply::kOwn},
    {kVersionCheck,          "version check",            true,  false, true,  false, false, Reply::kOwn},
    {kWriteUseCounters,      "write use counters",       false, false, false, false, false, Reply::kOwn},
    {kReadWholeFile,         "read whole file",          false, true,  false, true,  false, Reply::kOwn},
    {kPause,                 "pause",                    false, false, false, false, false, Reply::kOwn},
    {kResume,                "resume",                   false, false, false, false, false, Reply::kOwn},
    {kNextThreeDigitNumber,  "next three-digit number",  false, true,  false, true,  false, Reply::kOwn},
    {kRecordCount,           "record count",             false, true,  false, true,  false, Reply::kOwn},
    {kWriteWholeFile,        "write whole file",         true,  false, false, false, false, Reply::kOwn},
    {kDeleteFile,            "delete file",              false, false, false, false, false, Reply::kOwn},
    {kEmptyRecordFile,       "empty a record file",      false, false, false, false, false, Reply::kStandard},
    {kUnavailable30,         "not available (30)",       true,  true,  false, false, false, Reply::kOwn},
    {kReadMessage,           "message text",             true,  true,  false, false, false, Reply::kOwn},
    {kClearMessage,          "clear message",            true,  false, false, false, false, Reply::kOwn},
    {kEnterUse,              "enter use",                false, false, false, false, false, Reply::kOwn},
    {kLeaveUse,              "leave use",                false, false, false, false, false, Reply::kAsSent},
    {kReadFilePart,          "read part of a file",      true,  true,  false, true,  false, Reply::kOwn},
    {kRenameFile,            "rename file",              true,  false, false, false, false, Reply::kOwn},
    {kNotServed37,           "not served (37)",          false, true,  false, true,  false, Reply::kStandard},
    {kNoOperation,           "no operation",             false, false, false, false, false, Reply::kResultOnly},
}};
// clang-format on

// The traits of a code the table lacks.
inline constexpr RequestTraits kUnknownRequest{0,     "",    false, false,
                                               false, false, false, Reply::kStandard};
inline constexpr int kRequestCodeLimit = kNoOperation + 1;

// The rows by code, for a lookup without a search.
inline constexpr std::array<RequestTraits, kRequestCodeLimit> kRequestsByCode = [] {
  std::array<RequestTraits, kRequestCodeLimit> by_code{};
  for (int code = 0; code < kRequestCodeLimit; ++code) {
    by_code[code] = kUnknownRequest;
    by_code[code].code = static_cast<int16_t>(code);
  }
  for (const RequestTraits& r : kRequests) by_code[r.code] = r;
  return by_code;
}();

// The row of a code; a code without one gets the traits of an unknown
// request: no data either way, the standard reply (with the result -1).
constexpr const RequestTraits& request_traits(int code) {
  return code >= 0 && code < kRequestCodeLimit ? kRequestsByCode[code] : kUnknownRequest;
}

}  // namespace proto

// Every request code through the dispatcher, as the client sends them: the
// whole reply block (all 2072 bytes), the record, index and whole files of
// the data directory and the state the requests leave (position table,
// CONTROL record, paused flag, message buffer, store error) after each
// request, compared with the run recorded in dispatch_replies.golden.  The
// requests are packed and the replies unpacked as the client does, so each
// request carries the positions the previous replies left.
//
// A change that means to alter a reply or a file records the run again:
//   TRAVKIT_RECORD_REPLIES=1 build/tests/store_dispatch_test
// and the difference of dispatch_replies.golden shows in its commit.
#include "store/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "dict/keys.h"
#include "dict/records_state.h"
#include "proto/block.h"
#include "proto/requests.h"
#include "store/store_fixture.h"
#include "store/wholefile.h"

namespace store {
namespace {

using proto::block_get16;
using proto::block_get32;
namespace offset = proto::block_offset;

// The macro must expand to a string literal, as adjacent literals are joined here. The path lies
// in the source tree, so recording rewrites the file there.
constexpr const char* kGolden = TRAVKIT_SOURCE_DIR "/store/dispatch_replies.golden";

// FNV-1a in 64 bits: a byte is xored in before the multiplication, which wraps modulo 2^64.
// Passing an earlier result as h continues that digest, so several buffers hash as one run of
// bytes.
uint64_t fnv(const void* bytes, size_t count, uint64_t h = 14695981039346656037ull) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// One request as the client makes it.
struct Request {
  std::string what;
  int16_t op;
  int16_t file;
  int16_t key;
  std::vector<uint8_t> argument;  // up to 25 bytes; none: the argument is not given
  std::vector<uint8_t> data;
  std::vector<uint8_t> header;  // raw header fields written after packing: offset, bytes
  // Counts from the start of the block, so the bytes can replace a header field that packing has
  // already set, such as the stamp.
  int header_at = 0;
};

// Plays the client against the dispatcher within one process. exchange sends a request and turns
// its outcome into text with the help of the two digests; the other helpers build arguments and
// data. Both sides share the same globals, so a request depends on those sent before it.
class DispatchTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The record files are created anew and then closed, so the first request that needs one has
    // to open it.
    for (int f = 0; f < dict::kFileCount; ++f) ASSERT_EQ(create_record_file(f), 0);
    for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
    store_paused = 0;
    dict::current_control.fill(0);
    catalog::message_buffer.fill(0);
  }
  void TearDown() override {
    store_paused = 0;
    // An exception other than FatalUnwind would leave exchange with the flag still at -1, so it is
    // cleared here.
    proto::in_server = 0;
    StoreFixture::TearDown();
  }

  // The record, index and whole files of the data directory, by name.
  uint64_t files_digest() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_)) {
      const std::string name = entry.path().filename().string();
      // The last four characters serve as the extension; a name of four characters or fewer has
      // none. The comparison is case-sensitive, so a name ending in .DAT would not count.
      const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
      if (ext == ".dat" || ext == ".x01" || ext == ".x02" || ext == ".x03" || ext == ".txt")
        names.push_back(name);
    }
    // directory_iterator promises no order, and the digest depends on it.
    std::sort(names.begin(), names.end());
    uint64_t h = fnv("", 0);
    for (const std::string& name : names) {
      const std::vector<uint8_t> bytes = file_bytes(name);
      // The added one takes in the terminating zero, which keeps the name apart from the contents:
      // without it a file "a" holding "bc" and a file "ab" holding "c" would hash alike.
      h = fnv(name.c_str(), name.size() + 1, h);
      h = fnv(bytes.data(), bytes.size(), h);
    }
    return h;
  }

  // What the requests leave in the process besides the block and the files.
  static uint64_t state_digest() {
    const proto::PositionTable& t = proto::position_table;
    uint64_t h = fnv(t.current_record.data(), sizeof t.current_record);
    for (const auto& keys : t.keys) {
      for (const proto::KeyPosition& p : keys) {
        // The fields are hashed one at a time, because hashing the whole struct would take in any
        // padding between them, whose bytes have no fixed value.
        h = fnv(&p.node, sizeof p.node, h);
        h = fnv(&p.entry, sizeof p.entry, h);
        h = fnv(&p.stamp, sizeof p.stamp, h);
      }
    }
    // key_values is a pointer, so sizeof would give only the pointer's size. The length comes from
    // the table's dimensions, and the table must be allocated by now.
    h = fnv(t.key_values, proto::kFileCount * proto::kKeysPerFile * proto::kKeyValueSize, h);
    h = fnv(dict::current_control.data(), dict::current_control.size(), h);
    h = fnv(catalog::message_buffer.data(), catalog::message_buffer.size(), h);
    const int values[] = {store_paused, common::last_error(), error_file_number};
    return fnv(values, sizeof values, h);
  }

  // Packs the request as the client does, dispatches it with the in-server
  // flag set and unpacks the reply into the client's table; the line of the
  // recording.
  std::string exchange(const Request& r) {
    std::array<uint8_t, proto::kBlockSize> block;
    block.fill(0x5A);  // what a block holds beyond the packed part is part of the reply
    std::array<uint8_t, proto::kKeyValueSize> argument{};
    std::copy(r.argument.begin(), r.argument.end(), argument.begin());
    // The flag follows the side at work: 0 while packing and unpacking as the client, -1 only
    // around the dispatcher.
    proto::in_server = 0;
    proto::pack_block(r.op, 0, r.file, r.key, r.argument.empty() ? nullptr : argument.data(),
                      r.data.empty() ? nullptr : r.data.data(), static_cast<int32_t>(r.data.size()),
                      block.data());
    // The raw bytes go in last, because packing writes the header fields itself. An empty header
    // copies nothing.
    std::copy(r.header.begin(), r.header.end(), block.begin() + r.header_at);
    proto::in_server = -1;
    int returned = 0;
    std::string fatal;
    boxes().clear();
    try {
      // The return value and the result field are recorded separately because they can differ:
      // message_text leaves the value at 0 but sets the result to 1.
      returned = dispatch_request(block.data());
    } catch (const common::FatalUnwind& unwind) {
      // returned is still 0 here, so this suffix is what shows the fatal exit. The block is
      // recorded as it stood when the exit came.
      fatal = " fatal " + std::to_string(unwind.code) + ": " +
              (boxes().empty() ? std::string("(no box)") : boxes().back().text);
    }
    proto::in_server = 0;
    // Copied before the client unpacks, so that the digest and the hex text show the reply as the
    // dispatcher left it.
    const std::array<uint8_t, proto::kBlockSize> reply = block;
    // Unpacking stores positions by file and key, so it is done only for record operations whose
    // numbers lie inside the table. The record bytes in out are dropped; the positions are what
    // the next request needs.
    if (r.op >= 1 && r.op <= proto::kLastRecordOperation && r.file >= 0 &&
        r.file < proto::kFileCount && r.key >= 0 && r.key <= proto::kKeysPerFile) {
      std::array<uint8_t, proto::kBlockSize> out{};
      proto::unpack_block(nullptr, nullptr, nullptr, nullptr, nullptr, out.data(), -1,
                          block.data());
    }
    char line[512];
    // The files and state digests are taken here, after the unpacking, so the state includes the
    // positions the reply brought. The fatal text is added outside this buffer and is not cut by
    // its size.
    std::snprintf(
        line, sizeof line,
        "%-28s op %4d file %3d key %3d -> %4d result %4d length %4u error %4d "
        "block %016llx files %016llx state %016llx",
        r.what.c_str(), r.op, r.file, r.key, returned, block_get16(reply.data(), offset::kResult),
        static_cast<unsigned>(block_get32(reply.data(), offset::kTotalLength)),
        common::last_error(), static_cast<unsigned long long>(fnv(reply.data(), reply.size())),
        static_cast<unsigned long long>(files_digest()),
        static_cast<unsigned long long>(state_digest()));
    // As unsigned, a negative length becomes a huge one, which the minimum brings back to the
    // block size. At most 160 bytes are then printed, as 320 digits; the block digest covers the
    // rest.
    const uint32_t total = std::min<uint32_t>(
        static_cast<uint32_t>(block_get32(reply.data(), offset::kTotalLength)), proto::kBlockSize);
    return std::string(line) + fatal + "\n  " + hex(reply.data(), std::min<uint32_t>(total, 160)) +
           "\n";
  }

  // A terminating zero is always present, and size is a minimum, not a limit: "DEMO" with 11 gives
  // 11 bytes, "memo.txt" without a size gives 9.
  static std::vector<uint8_t> text(const std::string& s, size_t size = 0) {
    std::vector<uint8_t> bytes(s.begin(), s.end());
    bytes.resize(std::max(size, bytes.size() + 1), 0);
    return bytes;
  }
  static std::vector<uint8_t> record(int file,
                                     std::initializer_list<std::pair<int, const char*>> fields) {
    std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(file)), 0);
    for (const auto& [field, value] : fields) dict::set_field_text(r.data(), field, value);
    return r;
  }
  // The buffer has the full 25 bytes of the argument field, with zeros behind a shorter key.
  static std::vector<uint8_t> key_of(int file, int key, const std::vector<uint8_t>& rec) {
    std::vector<uint8_t> k(proto::kKeyValueSize, 0);
    dict::build_key(file, key, k.data(), rec.data());
    return k;
  }
  static std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // Serves two layouts of eight bytes: the two use counters in the argument field, and the length
  // followed by the offset in the data part of a file part request.
  static std::vector<uint8_t> le32(int32_t a, int32_t b) {
    std::vector<uint8_t> out(8);
    proto::block_put32(out.data(), 0, a);
    proto::block_put32(out.data(), 4, b);
    return out;
  }
};

TEST_F(DispatchTest, EveryRequestCodeRepliesAndWritesAsRecorded) {
  // This record is sent first, since check_version reads record 1 of CONTROL. Field 171 must match
  // the data-set name sent and field 170 must not be 310, or even client version 400 would get -1.
  std::vector<uint8_t> control(static_cast<size_t>(dict::record_length(dict::kControl)), 0);
  dict::set_field_text(control.data(), 171, "DEMO");
  dict::set_field_integer(control.data(), 170, 400);
  std::vector<uint8_t> control2 = control;
  dict::set_field_text(control2.data(), 163, "Y");

  const auto su = [](const char* group, const char* user, const char* access) {
    return record(dict::kSecuser, {{125, group}, {126, user}, {127, access}});
  };
  const auto ws = [](const char* id) { return record(dict::kWorkstation, {{128, id}}); };
  const std::vector<uint8_t> g1u1 = su("G1", "U1", "R"), g1u2 = su("G1", "U2", "RW"),
                             g2u1 = su("G2", "U1", "W"), g3u3 = su("G3", "U3", "X");
  // The user goes from U1 to U4, which gives the record another key 2 value, so the update
  // concerns the index as well as the record.
  std::vector<uint8_t> g1u1_changed = su("G1", "U4", "R");
  std::vector<uint8_t> charlie = ws("CHARLIE");
  dict::set_field_integer(charlie.data(), 129, 7);

  // The order matters, because requests use the records, positions and files left by earlier ones.
  // Three WORKSTATION records are added, so after first and two nexts a third next runs off the
  // end. Version 399 is refused, being below 400 and not 310. The memo text has 12 bytes with its
  // zero but the key field says 11, so the zero stays out of the file; 4 appended bytes make 15,
  // and a part of 10 bytes at offset 12 reaches past the end.
  const std::vector<Request> requests = {
      {"add CONTROL", proto::kAddRecord, dict::kControl, 0, {}, control},
      {"version 400", proto::kVersionCheck, 0, 400, {}, text("DEMO", 11)},
      {"version 399", proto::kVersionCheck, 0, 399, {}, text("DEMO", 11)},
      {"version 310", proto::kVersionCheck, 0, 310, {}, text("DEMO", 11)},
      {"version other set", proto::kVersionCheck, 0, 400, {}, text("OTHER", 11)},
      {"add G1 U2", proto::kAddRecord, dict::kSecuser, 0, {}, g1u2},
      {"add G1 U1", proto::kAddRecord, dict::kSecuser, 0, {}, g1u1},
      {"add G2 U1", proto::kAddRecord, dict::kSecuser, 0, {}, g2u1},
      {"add G3 U3", proto::kAddRecord, dict::kSecuser, 0, {}, g3u3},
      {"add G1 U1 again", proto::kAddRecord, dict::kSecuser, 0, {}, g1u1},
      {"add ECHO", proto::kAddRecord, dict::kWorkstation, 0, {}, ws("ECHO")},
      {"add ALPHA", proto::kAddRecord, dict::kWorkstation, 0, {}, ws("ALPHA")},
      {"add CHARLIE", proto::kAddRecord, dict::kWorkstation, 0, {}, charlie},
      {"add COMMENT", proto::kAddRecord, 6, 0, {}, std::vector<uint8_t>(173, 'c')},
      {"first", proto::kFirstByKey, dict::kWorkstation, 1},
      {"next", proto::kNextByKey, dict::kWorkstation, 1},
      {"next", proto::kNextByKey, dict::kWorkstation, 1},
      {"next at the end", proto::kNextByKey, dict::kWorkstation, 1},
      {"last", proto::kLastByKey, dict::kWorkstation, 1},
      {"previous", proto::kPreviousByKey, dict::kWorkstation, 1},
      {"previous", proto::kPreviousByKey, dict::kWorkstation, 1},
      {"previous at the start", proto::kPreviousByKey, dict::kWorkstation, 1},
      {"first by key 2", proto::kFirstByKey, dict::kSecuser, 2},
      {"next by key 2", proto::kNextByKey, dict::kSecuser, 2},
      {"last by key 1", proto::kLastByKey, dict::kSecuser, 1},
      {"find DELTA (missing)", proto::kFindAndRead, dict::kWorkstation, 1,
       key_of(dict::kWorkstation, 1, ws("DELTA"))},
      {"read current", proto::kReadCurrent, dict::kWorkstation, 0},
      {"find ALPHA", proto::kFindAndRead, dict::kWorkstation, 1,
       key_of(dict::kWorkstation, 1, ws("ALPHA"))},
      {"position on CHARLIE", proto::kFindByKey, dict::kWorkstation, 1,
       key_of(dict::kWorkstation, 1, charlie)},
      {"position on ZULU", proto::kFindByKey, dict::kWorkstation, 1,
       key_of(dict::kWorkstation, 1, ws("ZULU"))},
      {"read current after miss", proto::kReadCurrent, dict::kWorkstation, 1},
      {"read next in file", proto::kReadNextInFile, dict::kSecuser, 0},
      {"read next in file", proto::kReadNextInFile, dict::kSecuser, 0},
      {"read next in file", proto::kReadNextInFile, dict::kSecuser, 0},
      {"read next in file", proto::kReadNextInFile, dict::kSecuser, 0},
      {"read next at the end", proto::kReadNextInFile, dict::kSecuser, 0},
      {"rewrite without current", proto::kRewriteCurrent, dict::kSecuser, 0, {}, g1u1},
      {"find G1 U1", proto::kFindAndRead, dict::kSecuser, 1, key_of(dict::kSecuser, 1, g1u1)},
      {"rewrite G1 U1", proto::kRewriteCurrent, dict::kSecuser, 1, {}, su("G1", "U1", "X")},
      {"update equal images",
       proto::kUpdateFromImages,
       dict::kSecuser,
       0,
       {},
       join(su("G1", "U1", "X"), su("G1", "U1", "X"))},
      {"update changing key 2",
       proto::kUpdateFromImages,
       dict::kSecuser,
       0,
       {},
       join(su("G1", "U1", "X"), g1u1_changed)},
      {"update stale image",
       proto::kUpdateFromImages,
       dict::kSecuser,
       0,
       {},
       join(su("G1", "U1", "W"), g1u1)},
      {"update with key argument", proto::kUpdateFromImages, dict::kSecuser, 0,
       key_of(dict::kSecuser, 2, g1u1_changed), join(g1u1_changed, su("G1", "U4", "W"))},
      {"update CONTROL", proto::kUpdateFromImages, dict::kControl, 0, {}, join(control, control2)},
      {"find G2 U1", proto::kFindAndRead, dict::kSecuser, 1, key_of(dict::kSecuser, 1, g2u1)},
      {"delete G2 U1", proto::kDeleteCurrent, dict::kSecuser, 0},
      {"delete without current", proto::kDeleteCurrent, dict::kSecuser, 0},
      {"find ECHO", proto::kFindAndRead, dict::kWorkstation, 1,
       key_of(dict::kWorkstation, 1, ws("ECHO"))},
      {"delete ECHO", proto::kDeleteCurrent, dict::kWorkstation, 1},
      {"first after delete", proto::kFirstByKey, dict::kWorkstation, 1},
      {"sequence", proto::kNextSequenceNumber, 0, 0},
      {"sequence", proto::kNextSequenceNumber, 3, 2},
      {"three digits", proto::kNextThreeDigitNumber, 0, 0},
      {"three digits", proto::kNextThreeDigitNumber, 0, 0},
      {"read use counters", proto::kReadUseCounters, 0, 0},
      {"enter use", proto::kEnterUse, 0, 0},
      {"read use counters", proto::kReadUseCounters, 0, 0},
      {"write use counters", proto::kWriteUseCounters, 0, 0, le32(5, 9)},
      {"write high mark only", proto::kWriteUseCounters, 0, 0, le32(-1, 12)},
      {"read use counters", proto::kReadUseCounters, 0, 0},
      {"leave use", proto::kLeaveUse, 0, 0},
      {"refusing use", proto::kWriteUseCounters, 0, 0, le32(-3, -1)},
      {"enter refused", proto::kEnterUse, 0, 0},
      {"record count", proto::kRecordCount, dict::kWorkstation, 0},
      {"record count SECUSER", proto::kRecordCount, dict::kSecuser, 0},
      {"write whole file", proto::kWriteWholeFile, 1, 11, text("memo.txt"), text("hello world")},
      {"append to it", proto::kWriteWholeFile, 0, 4, text("memo.txt"), text("more")},
      {"read whole file", proto::kReadWholeFile, 0, 100, text("memo.txt")},
      {"read 3 bytes of it", proto::kReadWholeFile, 0, 3, text("memo.txt")},
      {"read missing file", proto::kReadWholeFile, 0, 100, text("none.txt")},
      {"read part", proto::kReadFilePart, 0, 0, text("memo.txt"), le32(4, 2)},
      {"read part beyond end", proto::kReadFilePart, 0, 0, text("memo.txt"), le32(10, 12)},
      {"read part of missing", proto::kReadFilePart, 0, 0, text("none.txt"), le32(4, 0)},
      {"rename", proto::kRenameFile, 0, 0, text("memo.txt"), text("memo2.txt")},
      {"rename missing", proto::kRenameFile, 0, 0, text("memo.txt"), text("memo3.txt")},
      {"delete file", proto::kDeleteFile, 0, 0, text("memo2.txt")},
      {"delete missing file", proto::kDeleteFile, 0, 0, text("memo2.txt")},
      {"not available 18", proto::kUnavailable18, 2, 3, {}, text("abcdefghijklmnopqrst")},
      {"not available 19", proto::kUnavailable19, 2, 3, {}, text("abcdefgh")},
      {"not available 30", proto::kUnavailable30, 2, 3, {}, text("abcdefgh")},
      {"message text", proto::kReadMessage, 0, 0, {}, text("x")},
      {"clear message", proto::kClearMessage, 0, 0, {}, text("x")},
      {"message text cleared", proto::kReadMessage, 0, 0, {}, text("x")},
      {"empty ACCESS", proto::kEmptyRecordFile, 0, 7},
      {"empty SECUSER", proto::kEmptyRecordFile, 0, dict::kSecuser},
      {"first of emptied", proto::kFirstByKey, dict::kSecuser, 1},
      {"pause", proto::kPause, 0, 0},
      {"first while paused", proto::kFirstByKey, dict::kWorkstation, 1},
      {"count while paused", proto::kRecordCount, dict::kWorkstation, 0},
      {"version while paused", proto::kVersionCheck, 0, 400, {}, text("DEMO", 11)},
      {"pause again", proto::kPause, 0, 0},
      {"resume", proto::kResume, 0, 0},
      {"resume again", proto::kResume, 0, 0},
      {"first after resume", proto::kFirstByKey, dict::kWorkstation, 1},
      {"no operation", proto::kNoOperation, 4, 5, text("arg")},
      {"file out of range", proto::kFirstByKey, 24, 1},
      {"negative file", proto::kReadCurrent, -1, 0},
      {"key out of range", proto::kNextByKey, dict::kWorkstation, 2},
      {"step without a key", proto::kFirstByKey, dict::kWorkstation, 0},
      {"count of no file", proto::kRecordCount, 30, 0},
      {"empty no file", proto::kEmptyRecordFile, 0, 40},
      {"walk with a stale stamp",
       proto::kNextByKey,
       dict::kWorkstation,
       1,
       {},
       {},
       {0x34, 0x12},
       offset::kStamp},
  };
  std::ostringstream run;
  for (const Request& r : requests) run << exchange(r);
  // The codes that name no request, and the ones the table keeps for others.
  for (int op :
       {0, 15, 16, 17, 37, 38, 39, 40, 41, 50, 98, 100, 101, 255, 1000, 32767, -1, -23, -32768}) {
    // File, key, argument and data are acceptable, so the code alone decides the reply. handler_of
    // sends a code outside the handler table to not_recognised; a gap inside the table holds that
    // handler already.
    Request r{"code " + std::to_string(op),
              static_cast<int16_t>(op),
              dict::kWorkstation,
              1,
              text("argument"),
              text("data part")};
    run << exchange(r);
  }
  // Every record operation once more on the file left behind.
  for (int op = 1; op <= proto::kLastRecordOperation; ++op) {
    // An update reads the old and the new image from the data part, so charlie is sent twice,
    // asking for no change. As op 12 it comes last, after the delete in the same loop.
    const bool images = op == proto::kUpdateFromImages;
    Request r{"again " + std::to_string(op),
              static_cast<int16_t>(op),
              dict::kWorkstation,
              static_cast<int16_t>(op == 5 ? 0 : 1),
              key_of(dict::kWorkstation, 1, charlie),
              images ? join(charlie, charlie) : charlie};
    run << exchange(r);
  }
  // The files as they are left once the store has closed them, one by one.
  for (int f = 0; f < dict::kFileCount; ++f) close_record_file(f);
  std::vector<std::string> names;
  // Unlike files_digest this does not filter by extension, so other files the run leaves in the
  // directory are recorded too.
  for (const auto& entry : std::filesystem::directory_iterator(host_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::vector<uint8_t> bytes = file_bytes(name);
    // With a size of up to six digits, a name of 91 characters still fits; a longer one would push
    // out the newline and join two lines of the recording.
    char line[128];
    std::snprintf(line, sizeof line, "file %-14s %6zu bytes %016llx\n", name.c_str(), bytes.size(),
                  static_cast<unsigned long long>(fnv(bytes.data(), bytes.size())));
    run << line;
  }

  // Only the presence of the variable counts, so even a value of 0 records. The skip ends the test
  // here, so a recording run does not pass for a successful comparison.
  if (std::getenv("TRAVKIT_RECORD_REPLIES") != nullptr) {
    std::ofstream(kGolden, std::ios::binary | std::ios::trunc) << run.str();
    GTEST_SKIP() << "recorded " << kGolden;
  }
  std::ifstream in(kGolden, std::ios::binary);
  const std::string recorded(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(recorded.empty()) << kGolden;
  // Line by line, so that the first request that differs is named.
  std::istringstream want(recorded), got(run.str());
  std::string w, g;
  for (int line = 1; std::getline(want, w); ++line) {
    ASSERT_TRUE(std::getline(got, g)) << "the run ends before line " << line;
    ASSERT_EQ(g, w) << "line " << line << " of " << kGolden;
  }
  // The loop ends with the recording, so without this check extra lines at the end of the run
  // would go unnoticed.
  EXPECT_FALSE(std::getline(got, g)) << "the run goes on past the recording: " << g;
}

}  // namespace
}  // namespace store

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

using client::block_get16;
using client::block_get32;
namespace offset = client::block_offset;

constexpr const char* kGolden = TRAVKIT_SOURCE_DIR "/store/dispatch_replies.golden";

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
  int header_at = 0;
};

class DispatchTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    for (int f = 0; f < kFileCount; ++f) ASSERT_EQ(create_record_file(f), 0);
    for (int f = 0; f < kFileCount; ++f) close_record_file(f);
    store_paused = 0;
    client::current_control.fill(0);
    catalog::message_buffer.fill(0);
  }
  void TearDown() override {
    store_paused = 0;
    client::in_server = 0;
    StoreFixture::TearDown();
  }

  // The record, index and whole files of the data directory, by name.
  uint64_t files_digest() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
      if (ext == ".dat" || ext == ".x01" || ext == ".x02" || ext == ".x03" || ext == ".txt")
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    uint64_t h = fnv("", 0);
    for (const std::string& name : names) {
      const std::vector<uint8_t> bytes = file_bytes(name);
      h = fnv(name.c_str(), name.size() + 1, h);
      h = fnv(bytes.data(), bytes.size(), h);
    }
    return h;
  }

  // What the requests leave in the process besides the block and the files.
  static uint64_t state_digest() {
    const client::PositionTable& t = client::position_table;
    uint64_t h = fnv(t.current_record.data(), sizeof t.current_record);
    for (const auto& keys : t.keys) {
      for (const client::KeyPosition& p : keys) {
        h = fnv(&p.node, sizeof p.node, h);
        h = fnv(&p.entry, sizeof p.entry, h);
        h = fnv(&p.stamp, sizeof p.stamp, h);
      }
    }
    h = fnv(t.key_values, client::kFileCount * client::kKeysPerFile * client::kKeyValueSize, h);
    h = fnv(client::current_control.data(), client::current_control.size(), h);
    h = fnv(catalog::message_buffer.data(), catalog::message_buffer.size(), h);
    const int values[] = {store_paused, store_error(), error_file_number};
    return fnv(values, sizeof values, h);
  }

  // Packs the request as the client does, dispatches it with the in-server
  // flag set and unpacks the reply into the client's table; the line of the
  // recording.
  std::string exchange(const Request& r) {
    std::array<uint8_t, client::kBlockSize> block;
    block.fill(0x5A);  // what a block holds beyond the packed part is part of the reply
    std::array<uint8_t, client::kKeyValueSize> argument{};
    std::copy(r.argument.begin(), r.argument.end(), argument.begin());
    client::in_server = 0;
    client::pack_block(r.op, 0, r.file, r.key, r.argument.empty() ? nullptr : argument.data(),
                       r.data.empty() ? nullptr : r.data.data(),
                       static_cast<int32_t>(r.data.size()), block.data());
    std::copy(r.header.begin(), r.header.end(), block.begin() + r.header_at);
    client::in_server = -1;
    int returned = 0;
    std::string fatal;
    boxes().clear();
    try {
      returned = dispatch_request(block.data());
    } catch (const catalog::FatalUnwind& unwind) {
      fatal = " fatal " + std::to_string(unwind.code) + ": " +
              (boxes().empty() ? std::string("(no box)") : boxes().back().text);
    }
    client::in_server = 0;
    const std::array<uint8_t, client::kBlockSize> reply = block;
    if (r.op >= 1 && r.op <= client::kLastRecordOperation && r.file >= 0 &&
        r.file < client::kFileCount && r.key >= 0 && r.key <= client::kKeysPerFile) {
      std::array<uint8_t, client::kBlockSize> out{};
      client::unpack_block(nullptr, nullptr, nullptr, nullptr, nullptr, out.data(), -1,
                           block.data());
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "%-28s op %4d file %3d key %3d -> %4d result %4d length %4u error %4d "
                  "block %016llx files %016llx state %016llx",
                  r.what.c_str(), r.op, r.file, r.key, returned,
                  block_get16(reply.data(), offset::kResult),
                  static_cast<unsigned>(block_get32(reply.data(), offset::kTotalLength)),
                  store_error(), static_cast<unsigned long long>(fnv(reply.data(), reply.size())),
                  static_cast<unsigned long long>(files_digest()),
                  static_cast<unsigned long long>(state_digest()));
    const uint32_t total = std::min<uint32_t>(
        static_cast<uint32_t>(block_get32(reply.data(), offset::kTotalLength)), client::kBlockSize);
    return std::string(line) + fatal + "\n  " + hex(reply.data(), std::min<uint32_t>(total, 160)) +
           "\n";
  }

  static std::vector<uint8_t> text(const std::string& s, size_t size = 0) {
    std::vector<uint8_t> bytes(s.begin(), s.end());
    bytes.resize(std::max(size, bytes.size() + 1), 0);
    return bytes;
  }
  static std::vector<uint8_t> record(int file,
                                     std::initializer_list<std::pair<int, const char*>> fields) {
    std::vector<uint8_t> r(static_cast<size_t>(record_length(file)), 0);
    for (const auto& [field, value] : fields) set_field_text(r.data(), field, value);
    return r;
  }
  static std::vector<uint8_t> key_of(int file, int key, const std::vector<uint8_t>& rec) {
    std::vector<uint8_t> k(client::kKeyValueSize, 0);
    build_key(file, key, k.data(), rec.data());
    return k;
  }
  static std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  static std::vector<uint8_t> le32(int32_t a, int32_t b) {
    std::vector<uint8_t> out(8);
    client::block_put32(out.data(), 0, a);
    client::block_put32(out.data(), 4, b);
    return out;
  }
};

TEST_F(DispatchTest, EveryRequestCodeRepliesAndWritesAsRecorded) {
  std::vector<uint8_t> control(static_cast<size_t>(record_length(kControl)), 0);
  set_field_text(control.data(), 171, "DEMO");
  set_field_integer(control.data(), 170, 400);
  std::vector<uint8_t> control2 = control;
  set_field_text(control2.data(), 163, "Y");

  const auto su = [](const char* group, const char* user, const char* access) {
    return record(kSecuser, {{125, group}, {126, user}, {127, access}});
  };
  const auto ws = [](const char* id) { return record(kWorkstation, {{128, id}}); };
  const std::vector<uint8_t> g1u1 = su("G1", "U1", "R"), g1u2 = su("G1", "U2", "RW"),
                             g2u1 = su("G2", "U1", "W"), g3u3 = su("G3", "U3", "X");
  std::vector<uint8_t> g1u1_changed = su("G1", "U4", "R");
  std::vector<uint8_t> charlie = ws("CHARLIE");
  set_field_integer(charlie.data(), 129, 7);

  const std::vector<Request> requests = {
      {"add CONTROL", client::kAddRecord, kControl, 0, {}, control},
      {"version 400", client::kVersionCheck, 0, 400, {}, text("DEMO", 11)},
      {"version 399", client::kVersionCheck, 0, 399, {}, text("DEMO", 11)},
      {"version 310", client::kVersionCheck, 0, 310, {}, text("DEMO", 11)},
      {"version other set", client::kVersionCheck, 0, 400, {}, text("OTHER", 11)},
      {"add G1 U2", client::kAddRecord, kSecuser, 0, {}, g1u2},
      {"add G1 U1", client::kAddRecord, kSecuser, 0, {}, g1u1},
      {"add G2 U1", client::kAddRecord, kSecuser, 0, {}, g2u1},
      {"add G3 U3", client::kAddRecord, kSecuser, 0, {}, g3u3},
      {"add G1 U1 again", client::kAddRecord, kSecuser, 0, {}, g1u1},
      {"add ECHO", client::kAddRecord, kWorkstation, 0, {}, ws("ECHO")},
      {"add ALPHA", client::kAddRecord, kWorkstation, 0, {}, ws("ALPHA")},
      {"add CHARLIE", client::kAddRecord, kWorkstation, 0, {}, charlie},
      {"add COMMENT", client::kAddRecord, 6, 0, {}, std::vector<uint8_t>(173, 'c')},
      {"first", client::kFirstByKey, kWorkstation, 1},
      {"next", client::kNextByKey, kWorkstation, 1},
      {"next", client::kNextByKey, kWorkstation, 1},
      {"next at the end", client::kNextByKey, kWorkstation, 1},
      {"last", client::kLastByKey, kWorkstation, 1},
      {"previous", client::kPreviousByKey, kWorkstation, 1},
      {"previous", client::kPreviousByKey, kWorkstation, 1},
      {"previous at the start", client::kPreviousByKey, kWorkstation, 1},
      {"first by key 2", client::kFirstByKey, kSecuser, 2},
      {"next by key 2", client::kNextByKey, kSecuser, 2},
      {"last by key 1", client::kLastByKey, kSecuser, 1},
      {"find DELTA (missing)", client::kFindAndRead, kWorkstation, 1,
       key_of(kWorkstation, 1, ws("DELTA"))},
      {"read current", client::kReadCurrent, kWorkstation, 0},
      {"find ALPHA", client::kFindAndRead, kWorkstation, 1, key_of(kWorkstation, 1, ws("ALPHA"))},
      {"position on CHARLIE", client::kFindByKey, kWorkstation, 1,
       key_of(kWorkstation, 1, charlie)},
      {"position on ZULU", client::kFindByKey, kWorkstation, 1,
       key_of(kWorkstation, 1, ws("ZULU"))},
      {"read current after miss", client::kReadCurrent, kWorkstation, 1},
      {"read next in file", client::kReadNextInFile, kSecuser, 0},
      {"read next in file", client::kReadNextInFile, kSecuser, 0},
      {"read next in file", client::kReadNextInFile, kSecuser, 0},
      {"read next in file", client::kReadNextInFile, kSecuser, 0},
      {"read next at the end", client::kReadNextInFile, kSecuser, 0},
      {"rewrite without current", client::kRewriteCurrent, kSecuser, 0, {}, g1u1},
      {"find G1 U1", client::kFindAndRead, kSecuser, 1, key_of(kSecuser, 1, g1u1)},
      {"rewrite G1 U1", client::kRewriteCurrent, kSecuser, 1, {}, su("G1", "U1", "X")},
      {"update equal images",
       client::kUpdateFromImages,
       kSecuser,
       0,
       {},
       join(su("G1", "U1", "X"), su("G1", "U1", "X"))},
      {"update changing key 2",
       client::kUpdateFromImages,
       kSecuser,
       0,
       {},
       join(su("G1", "U1", "X"), g1u1_changed)},
      {"update stale image",
       client::kUpdateFromImages,
       kSecuser,
       0,
       {},
       join(su("G1", "U1", "W"), g1u1)},
      {"update with key argument", client::kUpdateFromImages, kSecuser, 0,
       key_of(kSecuser, 2, g1u1_changed), join(g1u1_changed, su("G1", "U4", "W"))},
      {"update CONTROL", client::kUpdateFromImages, kControl, 0, {}, join(control, control2)},
      {"find G2 U1", client::kFindAndRead, kSecuser, 1, key_of(kSecuser, 1, g2u1)},
      {"delete G2 U1", client::kDeleteCurrent, kSecuser, 0},
      {"delete without current", client::kDeleteCurrent, kSecuser, 0},
      {"find ECHO", client::kFindAndRead, kWorkstation, 1, key_of(kWorkstation, 1, ws("ECHO"))},
      {"delete ECHO", client::kDeleteCurrent, kWorkstation, 1},
      {"first after delete", client::kFirstByKey, kWorkstation, 1},
      {"sequence", client::kNextSequenceNumber, 0, 0},
      {"sequence", client::kNextSequenceNumber, 3, 2},
      {"three digits", client::kNextThreeDigitNumber, 0, 0},
      {"three digits", client::kNextThreeDigitNumber, 0, 0},
      {"read use counters", client::kReadUseCounters, 0, 0},
      {"enter use", client::kEnterUse, 0, 0},
      {"read use counters", client::kReadUseCounters, 0, 0},
      {"write use counters", client::kWriteUseCounters, 0, 0, le32(5, 9)},
      {"write high mark only", client::kWriteUseCounters, 0, 0, le32(-1, 12)},
      {"read use counters", client::kReadUseCounters, 0, 0},
      {"leave use", client::kLeaveUse, 0, 0},
      {"refusing use", client::kWriteUseCounters, 0, 0, le32(-3, -1)},
      {"enter refused", client::kEnterUse, 0, 0},
      {"record count", client::kRecordCount, kWorkstation, 0},
      {"record count SECUSER", client::kRecordCount, kSecuser, 0},
      {"write whole file", client::kWriteWholeFile, 1, 11, text("memo.txt"), text("hello world")},
      {"append to it", client::kWriteWholeFile, 0, 4, text("memo.txt"), text("more")},
      {"read whole file", client::kReadWholeFile, 0, 100, text("memo.txt")},
      {"read 3 bytes of it", client::kReadWholeFile, 0, 3, text("memo.txt")},
      {"read missing file", client::kReadWholeFile, 0, 100, text("none.txt")},
      {"read part", client::kReadFilePart, 0, 0, text("memo.txt"), le32(4, 2)},
      {"read part beyond end", client::kReadFilePart, 0, 0, text("memo.txt"), le32(10, 12)},
      {"read part of missing", client::kReadFilePart, 0, 0, text("none.txt"), le32(4, 0)},
      {"rename", client::kRenameFile, 0, 0, text("memo.txt"), text("memo2.txt")},
      {"rename missing", client::kRenameFile, 0, 0, text("memo.txt"), text("memo3.txt")},
      {"delete file", client::kDeleteFile, 0, 0, text("memo2.txt")},
      {"delete missing file", client::kDeleteFile, 0, 0, text("memo2.txt")},
      {"not available 18", client::kUnavailable18, 2, 3, {}, text("abcdefghijklmnopqrst")},
      {"not available 19", client::kUnavailable19, 2, 3, {}, text("abcdefgh")},
      {"not available 30", client::kUnavailable30, 2, 3, {}, text("abcdefgh")},
      {"message text", client::kReadMessage, 0, 0, {}, text("x")},
      {"clear message", client::kClearMessage, 0, 0, {}, text("x")},
      {"message text cleared", client::kReadMessage, 0, 0, {}, text("x")},
      {"empty ACCESS", client::kEmptyRecordFile, 0, 7},
      {"empty SECUSER", client::kEmptyRecordFile, 0, kSecuser},
      {"first of emptied", client::kFirstByKey, kSecuser, 1},
      {"pause", client::kPause, 0, 0},
      {"first while paused", client::kFirstByKey, kWorkstation, 1},
      {"count while paused", client::kRecordCount, kWorkstation, 0},
      {"version while paused", client::kVersionCheck, 0, 400, {}, text("DEMO", 11)},
      {"pause again", client::kPause, 0, 0},
      {"resume", client::kResume, 0, 0},
      {"resume again", client::kResume, 0, 0},
      {"first after resume", client::kFirstByKey, kWorkstation, 1},
      {"no operation", client::kNoOperation, 4, 5, text("arg")},
      {"file out of range", client::kFirstByKey, 24, 1},
      {"negative file", client::kReadCurrent, -1, 0},
      {"key out of range", client::kNextByKey, kWorkstation, 2},
      {"step without a key", client::kFirstByKey, kWorkstation, 0},
      {"count of no file", client::kRecordCount, 30, 0},
      {"empty no file", client::kEmptyRecordFile, 0, 40},
      {"walk with a stale stamp",
       client::kNextByKey,
       kWorkstation,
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
    Request r{"code " + std::to_string(op),
              static_cast<int16_t>(op),
              kWorkstation,
              1,
              text("argument"),
              text("data part")};
    run << exchange(r);
  }
  // Every record operation once more on the file left behind.
  for (int op = 1; op <= client::kLastRecordOperation; ++op) {
    const bool images = op == client::kUpdateFromImages;
    Request r{"again " + std::to_string(op),
              static_cast<int16_t>(op),
              kWorkstation,
              static_cast<int16_t>(op == 5 ? 0 : 1),
              key_of(kWorkstation, 1, charlie),
              images ? join(charlie, charlie) : charlie};
    run << exchange(r);
  }
  // The files as they are left once the store has closed them, one by one.
  for (int f = 0; f < kFileCount; ++f) close_record_file(f);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::vector<uint8_t> bytes = file_bytes(name);
    char line[128];
    std::snprintf(line, sizeof line, "file %-14s %6zu bytes %016llx\n", name.c_str(), bytes.size(),
                  static_cast<unsigned long long>(fnv(bytes.data(), bytes.size())));
    run << line;
  }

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
  EXPECT_FALSE(std::getline(got, g)) << "the run goes on past the recording: " << g;
}

}  // namespace
}  // namespace store

// Test fixture for the index tests: a temporary directory mapped as drive
// C:, one index file in it opened outside the open-file table, its own key
// position and current record, and helpers to build key values and to read
// and patch the file's bytes behind the store's back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/messages.h"
#include "common/test_support.h"
#include "host/dos.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/index.h"

namespace store {

using Key = std::array<uint8_t, proto::kKeyValueSize>;

// A key value of length kl: the number big-endian in the last four bytes,
// a fill byte derived from it before them (so that every byte counts).
inline Key number_key(uint32_t n, int kl) {
  Key k{};
  for (int i = 0; i < kl; ++i) {
    const int from_end = kl - 1 - i;
    k[i] = from_end < 4 ? static_cast<uint8_t>(n >> (8 * from_end))
                        : static_cast<uint8_t>('A' + (n >> 24) % 26);
  }
  return k;
}

class IndexFixture : public common::TempDriveTest {
 public:
  void SetUp() override {
    common::TempDriveTest::SetUp();
    catalog::install_fatal_box();
    boxes_ = std::make_unique<common::BoxRecorder>();
    // Every descent of the test is compared with the walk it replaced.
    set_descent_check(true);
    descent_at_start_ = descent_check_counts();
  }
  void TearDown() override {
    EXPECT_EQ(descent_check_counts().differences, descent_at_start_.differences)
        << "a descent to equal key values ended elsewhere than the old walk back";
    set_descent_check(false);
    close_index();
    boxes_.reset();
    common::TempDriveTest::TearDown();
  }

  // Creates C:\TEST.X01 with key length kl and opens it.
  void make_index(int kl, int key = 1) {
    close_index();
    kl_ = kl;
    ASSERT_EQ(create_index_file_at(path_, kl), 0);
    open_index(key);
  }
  void open_index(int key = 1) {
    handle_ = host::dos_sopen(path_, host::DOS_O_RDWR | host::DOS_O_BINARY, host::DOS_SH_DENYNO);
    ASSERT_GE(handle_, 0);
    position_ = proto::KeyPosition{0, 0, 0};
    current_ = 0;
    index_ = IndexFile{handle_, kFile, key, 0, &position_, path_, &current_};
  }
  void close_index() {
    if (handle_ >= 0) host::dos_close(handle_);
    handle_ = -1;
  }

  Key key(uint32_t n) const { return number_key(n, kl_); }
  int32_t search(uint32_t n) { return search_key(index_, key(n).data()); }
  int insert(uint32_t n, int32_t record, bool unique = true) {
    return insert_key(index_, key(n).data(), record, unique);
  }
  int remove(uint32_t n, int32_t record) { return delete_key(index_, key(n).data(), record); }
  // Steps with the current record following the answers, as the record
  // operations keep it.
  int32_t step(int32_t (*op)(IndexFile&)) {
    const int32_t r = op(index_);
    if (r > 0) current_ = r;
    return r;
  }
  // Every record number in key order, by first_key and next_key.
  std::vector<int32_t> walk() {
    std::vector<int32_t> out;
    for (int32_t r = first_key(index_); r != 0 && out.size() < 100000; r = next_key(index_))
      out.push_back(r);
    return out;
  }

  IndexHeader header() {
    std::vector<uint8_t> b = bytes(0, kIndexHeaderSize);
    IndexHeader h{};
    decode_index_header(b.data(), &h);
    return h;
  }
  std::vector<uint8_t> bytes(long offset, long count) {
    std::vector<uint8_t> b(static_cast<size_t>(count));
    EXPECT_EQ(host::dos_seek(handle_, offset, 0), offset);
    b.resize(static_cast<size_t>(std::max(0L, host::dos_read(handle_, b.data(), count))));
    return b;
  }
  std::vector<uint8_t> node(int32_t n) { return bytes(n * long{kIndexPageSize}, kIndexPageSize); }
  void patch(long offset, const void* data, long count) {
    ASSERT_EQ(host::dos_seek(handle_, offset, 0), offset);
    ASSERT_EQ(host::dos_write(handle_, data, count), count);
    forget_node_cache();
  }
  void patch_i32(long offset, int32_t v) {
    uint8_t b[4];
    put_i32(b, v);
    patch(offset, b, 4);
  }
  void patch_i16(long offset, int16_t v) {
    uint8_t b[2];
    put_i16(b, v);
    patch(offset, b, 2);
  }
  long file_length() { return host::dos_file_length(handle_); }

  // Runs op and answers the store error code of the fatal exit it ends in
  // (0 when it returns).
  template <typename F>
  int fatal_code(F op) {
    common::set_last_error(0);
    return common::fatal_code(op) != 0 ? common::last_error() : 0;
  }
  static std::string& last_box() { return common::BoxRecorder::last(); }

  static constexpr int kFile = 10;  // names the file in messages
  std::unique_ptr<common::BoxRecorder> boxes_;
  const char* path_ = "C:\\TEST.X01";
  int kl_ = 9;
  int handle_ = -1;
  proto::KeyPosition position_{};
  int32_t current_ = 0;
  IndexFile index_{};
  DescentCheck descent_at_start_{};
};

}  // namespace store

// Fuzz target: request blocks arriving at the dispatcher.  The bytes are up
// to four request blocks of 2072 bytes (the last one filled with zeros),
// handed one after the other to the local server over a fresh data set in
// D:\DATA\.  Numbers and names from the block are refused or served within
// their tables and within the data directory: the world's own files beside
// the data directory stay as they are.
#include <dirent.h>

#include <algorithm>
#include <set>
#include <vector>

#include "client/transport.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_dispatch {

constexpr size_t kLargestBlock = 65526;  // the largest far block

// The names in the world's directory beside the data directory.
std::set<std::string> outside_names() {
  std::set<std::string> names;
  if (DIR* d = opendir(fuzzing::world().host.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// The size of the block a client of the record manager builds for the
// request in `header`: the standard block, or for the whole-file transfers
// one that holds the data the request announces.  0 when no client can
// build it (beyond the largest far block).
size_t block_size(const uint8_t* header) {
  const int16_t op = proto::block_get16(header, proto::block_offset::kOp);
  const auto key = static_cast<uint16_t>(proto::block_get16(header, proto::block_offset::kKey));
  size_t size = proto::kBlockSize;
  if (op == 22 || op == 27) size = proto::kBlockHeaderSize + key;
  if (op == 35) {
    const int32_t length = proto::block_get32(header, proto::block_offset::kData);
    size = proto::kBlockHeaderSize + 8 + static_cast<size_t>(std::max(length, 0));
  }
  return size <= kLargestBlock ? size : 0;
}

}  // namespace fuzz_dispatch

FUZZ_TARGET(dispatch) {
  fuzzing::restore_data_set();
  static const std::set<std::string> outside = fuzz_dispatch::outside_names();
  for (size_t start = 0; start < size && start < 4 * proto::kBlockSize;
       start += proto::kBlockSize) {
    std::vector<uint8_t> header(proto::kBlockSize + 8, 0);
    std::memcpy(header.data(), data + start, std::min<size_t>(size - start, proto::kBlockSize));
    const size_t length = fuzz_dispatch::block_size(header.data());
    if (length == 0) continue;
    std::vector<uint8_t> block(length, 0);
    std::memcpy(block.data(), header.data(), std::min(length, header.size()));
    fuzzing::guarded([&] {
      client::connection_type = 1;
      client::call_local_server(block.data());
    });
  }
  if (fuzz_dispatch::outside_names() != outside) {
    std::fprintf(stderr, "a request changed files outside the data directory\n");
    abort();
  }
  return 0;
}

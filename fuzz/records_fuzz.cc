// Fuzz target: record files and their free lists.  The bytes are a
// WORKSTATION record file (header and records) beside empty index files;
// the program reads it in record order, reads records by number, adds
// records (reusing deleted ones from the free list), rewrites and deletes
// them, and the checker compares the file with its index.  A damaged file
// must end in the store's damaged-file error (the fatal exit) or be used
// within its bounds: a live record is never overwritten by an add.
#include <algorithm>
#include <vector>

#include "client/transport.h"
#include "fuzz/fuzz_support.h"
#include "store/index_check.h"

namespace fuzz_records {

constexpr int kFile = dict::kWorkstation;
constexpr int kId = 128;
constexpr int kSteps = 64;

struct Saved {
  std::vector<std::pair<std::string, std::string>> indexes;
};

const Saved& saved() {
  static Saved s = [] {
    Saved made;
    fuzzing::fresh_data_set();
    for (const char* name : {"workstat.x01", "workstat.x02", "workstat.x03"}) {
      const std::string path = fuzzing::world().host + "/data/" + name;
      std::ifstream in(path, std::ios::binary);
      if (in) made.indexes.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return made;
  }();
  return s;
}

}  // namespace fuzz_records

FUZZ_TARGET(records) {
  using namespace fuzz_records;
  saved();
  for (const auto& [name, bytes] : saved().indexes) {
    fuzzing::write_file("data/" + name, reinterpret_cast<const uint8_t*>(bytes.data()),
                        bytes.size());
  }
  fuzzing::write_file("data/workstat.dat", data, size);
  fuzzing::clear_positions();
  const int length = dict::record_length(kFile);
  fuzzing::guarded([&] {
    client::connection_type = 1;
    std::vector<uint8_t> record(static_cast<size_t>(length), 0);
    for (int i = 0; i < kSteps && client::record_request(8, kFile, record.data()) == 0; ++i) {
    }
    client::get_record_count(kFile);
  });
  fuzzing::guarded([&] {
    std::vector<uint8_t> record(static_cast<size_t>(length), 0);
    for (int32_t n : {-1, 0, 1, 2, 3, 1000, 0x7FFFFFF0})
      store::read_record(kFile, n, record.data());
  });
  // The live records before the adds: no add may overwrite one of them.
  std::map<int32_t, std::vector<uint8_t>> live;
  fuzzing::guarded([&] {
    std::vector<uint8_t> record(static_cast<size_t>(length), 0);
    for (int32_t n = 1; n <= kSteps; ++n) {
      if (store::read_record(kFile, n, record.data()) == 0) live[n] = record;
    }
  });
  fuzzing::clear_positions();
  std::vector<int32_t> touched;
  fuzzing::guarded([&] {
    client::connection_type = 1;
    std::vector<uint8_t> record(static_cast<size_t>(length), 0);
    for (const char* id : {"NEW1", "NEW2", "NEW3"}) {
      std::fill(record.begin(), record.end(), 0);
      dict::set_field_text(record.data(), kId, id);
      if (client::record_request(5, kFile, record.data()) != 0) break;
      touched.push_back(proto::position_table.current_record[kFile]);
    }
    touched.push_back(proto::position_table.current_record[kFile]);  // rewritten, deleted
    dict::set_field_text(record.data(), kId, "NEW4");
    client::record_request(6, kFile, record.data());
    client::remove_current_record(kFile);
    std::fill(record.begin(), record.end(), 0);
    dict::set_field_text(record.data(), kId, "NEW5");
    client::record_request(5, kFile, record.data());
    touched.push_back(proto::position_table.current_record[kFile]);
  });
  fuzzing::guarded([&] {
    std::vector<uint8_t> record(static_cast<size_t>(length), 0);
    for (const auto& [n, before] : live) {
      if (std::find(touched.begin(), touched.end(), n) != touched.end()) continue;
      if (store::read_record(kFile, n, record.data()) != 0 || record != before) {
        std::fprintf(stderr, "live record %d was overwritten by an add\n", n);
        abort();
      }
    }
  });
  fuzzing::guarded([] {
    std::vector<store::IndexFinding> found;
    store::check_index_file(kFile, 1, store::collect_findings(found));
  });
  return 0;
}

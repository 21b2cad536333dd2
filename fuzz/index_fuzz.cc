// Fuzz target: index files.  The bytes are the key-1 index of a WORKSTATION
// file holding three records; the checker walks it, then the program's own
// record operations search, step in both directions, insert and delete
// through it.  A damaged index must end in the store's damaged-file error
// (the fatal exit) or be walked within its bounds: never a crash, an
// over-read or an endless walk.
#include <vector>

#include "client/transport.h"
#include "fuzz/fuzz_support.h"
#include "store/index_check.h"

namespace fuzz_index {

constexpr int kFile = dict::kWorkstation;
constexpr int kId = 128;  // the workstation identifier, key 1
constexpr int kSteps = 64;

struct Saved {
  std::vector<std::pair<std::string, std::string>> files;  // host name, bytes
};

std::string read_host(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The WORKSTATION files of a data set with records A, B and C, made once.
const Saved& saved() {
  static Saved s = [] {
    Saved made;
    fuzzing::fresh_data_set();
    client::connection_type = 1;
    std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(kFile)), 0);
    for (const char* id : {"A", "B", "C"}) {
      std::fill(record.begin(), record.end(), 0);
      dict::set_field_text(record.data(), kId, id);
      client::record_request(5, kFile, record.data());
    }
    fuzzing::guarded([] {});
    for (const char* name : {"workstat.dat", "workstat.x01", "workstat.x02", "workstat.x03"}) {
      const std::string path = fuzzing::world().host + "/data/" + name;
      if (access(path.c_str(), F_OK) == 0) made.files.emplace_back(name, read_host(path));
    }
    return made;
  }();
  return s;
}

void restore(const uint8_t* index, size_t size) {
  for (const auto& [name, bytes] : saved().files) {
    fuzzing::write_file("data/" + name, reinterpret_cast<const uint8_t*>(bytes.data()),
                        bytes.size());
  }
  fuzzing::write_file("data/workstat.x01", index, size);
  fuzzing::clear_positions();
}

void walk(int first, int then) {
  std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(kFile)), 0);
  if (client::fetch_step(first, kFile, 1, record.data()) != 0) return;
  for (int i = 0; i < kSteps && client::fetch_step(then, kFile, 1, record.data()) == 0; ++i) {
  }
}

}  // namespace fuzz_index

FUZZ_TARGET(index) {
  using namespace fuzz_index;
  saved();
  restore(data, size);
  fuzzing::guarded([] {
    std::vector<store::IndexFinding> found;
    store::check_index_file(kFile, 1, store::collect_findings(found));
  });
  fuzzing::guarded([] {
    client::connection_type = 1;
    walk(1, 3);
    walk(2, 4);
  });
  fuzzing::guarded([] {
    client::connection_type = 1;
    std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(kFile)), 0);
    uint8_t key[proto::kKeyValueSize] = {'B'};
    client::fetch_by_key(kFile, 1, key, record.data());
    client::locate_by_key(kFile, 1, key);
    walk(3, 3);
  });
  fuzzing::guarded([] {
    client::connection_type = 1;
    std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(kFile)), 0);
    dict::set_field_text(record.data(), kId, "BB");
    client::record_request(5, kFile, record.data());
    uint8_t key[proto::kKeyValueSize] = {'A'};
    if (client::fetch_by_key(kFile, 1, key, record.data()) == 0) {
      client::remove_current_record(kFile);
    }
    walk(1, 3);
  });
  return 0;
}

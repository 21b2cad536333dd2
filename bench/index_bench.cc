// Index file operations per operation at 1,000, 100,000 and 1,000,000 keys:
// find by key, insert, delete and a full walk in key order.
//
// Each size is built once (keys inserted in a shuffled order, as records
// arrive) into a file of its own in a temporary directory mapped as drive
// C:.  Inserts and deletes are timed one at a time and undone untimed, so
// the index keeps its size while it is measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host/dos.h"
#include "proto/position.h"
#include "store/index.h"

namespace {

constexpr int kKeyLength = 9;
using Key = std::array<uint8_t, proto::kKeyValueSize>;

// Key value of number n: even numbers are in the index, odd ones are free.
Key key_of(uint32_t n) {
  Key k{};
  k.fill(0);
  for (int i = 0; i < kKeyLength; ++i) k[i] = 'K';
  for (int i = 0; i < 4; ++i) k[kKeyLength - 1 - i] = static_cast<uint8_t>(n >> (8 * i));
  return k;
}

struct BuiltIndex {
  int handle = -1;
  proto::KeyPosition position{};
  int32_t current = 0;
  store::IndexFile file{};
  int32_t keys = 0;
};

const std::string& temp_dir() {
  static std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/index_bench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    host::dos_map_drive('C', tmpl.c_str());
    return tmpl;
  }();
  return dir;
}

// The index of `keys` keys (numbers 0, 2, 4, ... as key values, record n + 1).
BuiltIndex& index_of(int32_t keys) {
  static std::map<int32_t, BuiltIndex> built;
  auto it = built.find(keys);
  if (it != built.end()) return it->second;
  temp_dir();
  BuiltIndex& b = built[keys];
  const std::string path = "C:\\B" + std::to_string(keys) + ".X01";
  if (store::create_index_file_at(path.c_str(), kKeyLength) != 0) abort();
  b.handle =
      host::dos_sopen(path.c_str(), host::DOS_O_RDWR | host::DOS_O_BINARY, host::DOS_SH_DENYNO);
  if (b.handle < 0) abort();
  b.file = store::IndexFile{b.handle, 3, 1, kKeyLength, &b.position, nullptr, &b.current};
  b.keys = keys;
  std::vector<uint32_t> order(static_cast<size_t>(keys));
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  for (uint32_t n : order)
    if (store::insert_key(b.file, key_of(2 * n).data(), static_cast<int32_t>(n + 1), true) != 0)
      abort();
  return b;
}

void BM_FindByKey(benchmark::State& state) {
  BuiltIndex& b = index_of(static_cast<int32_t>(state.range(0)));
  std::mt19937 rng(1);
  for (auto _ : state) {
    const uint32_t n = rng() % static_cast<uint32_t>(b.keys);
    benchmark::DoNotOptimize(store::search_key(b.file, key_of(2 * n).data()));
  }
}

void BM_Insert(benchmark::State& state) {
  BuiltIndex& b = index_of(static_cast<int32_t>(state.range(0)));
  std::mt19937 rng(2);
  for (auto _ : state) {
    const Key k = key_of(2 * (rng() % static_cast<uint32_t>(b.keys)) + 1);
    const auto start = std::chrono::steady_clock::now();
    store::insert_key(b.file, k.data(), 1, true);
    const auto end = std::chrono::steady_clock::now();
    store::delete_key(b.file, k.data(), 1);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_Delete(benchmark::State& state) {
  BuiltIndex& b = index_of(static_cast<int32_t>(state.range(0)));
  std::mt19937 rng(3);
  for (auto _ : state) {
    const uint32_t n = rng() % static_cast<uint32_t>(b.keys);
    const Key k = key_of(2 * n);
    const auto start = std::chrono::steady_clock::now();
    store::delete_key(b.file, k.data(), static_cast<int32_t>(n + 1));
    const auto end = std::chrono::steady_clock::now();
    store::insert_key(b.file, k.data(), static_cast<int32_t>(n + 1), true);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// One iteration walks every key; per_key is the time per step.
void BM_WalkInKeyOrder(benchmark::State& state) {
  BuiltIndex& b = index_of(static_cast<int32_t>(state.range(0)));
  int64_t steps = 0;
  for (auto _ : state) {
    for (int32_t r = store::first_key(b.file); r != 0; r = store::next_key(b.file)) ++steps;
  }
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(100000)->Arg(1000000);
}

BENCHMARK(BM_FindByKey)->Apply(sizes);
BENCHMARK(BM_Insert)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_Delete)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_WalkInKeyOrder)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string cmd = "rm -rf '" + temp_dir() + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}

// How long a check of a file in use keeps that file's writers waiting.
//
// A USERS file of 100,000 or 1,000,000 records (a unique 9-byte key and a
// 12-byte name key over 100 names) is built once per run.  Each iteration
// starts a writer process that rewrites random records of the file through
// the store (each rewrite takes the record's range, the file's header lock
// and the index header locks, as every client's does) and times every
// rewrite; meanwhile this process checks the file as `dvdata check` does.
// Reported per check:
//   held_ms       the longest the check held the file's locks at one time (the
//                 check takes them for one part of its work after another)
//   check_ms      the whole check (the manual time of the benchmark)
//   writer_max_ms the longest single rewrite of the writer during the check
//   question_ms   how long a client waits on average before it asks whether to
//                 go on waiting (51 attempts with random waits of 0 to 99 ms)
//
//   build/bench/live_check_bench                              # both sizes
//   build/bench/live_check_bench --benchmark_filter=1000000   # one size
//
// The data lies in a temporary directory under $TMPDIR (or /var/tmp), removed
// at the end of the run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "common/context.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "host/dos.h"
#include "proto/position.h"
#include "store/locking.h"
#include "store/rebuild.h"
#include "store/records.h"
#include "ui/msgbox.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsers = dict::kUsers;
constexpr int kNames = 100;
constexpr int kUserDepartment = 57;  // a USERS field no key holds

std::string temp_dir() {
  static std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/var/tmp") + "/live_check.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    return tmpl;
  }();
  return dir;
}

std::vector<uint8_t> user(int32_t n) {
  std::vector<uint8_t> r(static_cast<size_t>(dict::record_length(kUsers)), 0);
  char id[16];
  std::snprintf(id, sizeof id, "U%07d", n);
  dict::set_field_text(r.data(), 55, id);
  dict::set_field_text(r.data(), 56, "NAME" + std::to_string(n % kNames));
  dict::convert_for_storage(kUsers, r.data());
  return r;
}

// Makes a directory with a USERS file of `records` records the data
// directory: the record file written whole, the indexes through the store.
void build(int32_t records) {
  static int32_t built = 0;
  if (built == records) return;
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  const std::string dir = temp_dir() + "/" + std::to_string(records);
  const std::string mkdir = "mkdir -p '" + dir + "'";
  if (system(mkdir.c_str()) != 0) abort();
  host::dos_map_drive('D', dir.c_str());
  char directory[68] = "D:\\";
  common::set_context_field(8, directory);
  if (store::create_record_file(kUsers) != 0) abort();
  store::close_record_file(kUsers);
  FILE* out = std::fopen((dir + "/users.dat").c_str(), "wb");
  const int length = dict::record_length(kUsers);
  const uint8_t header[10] = {0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(records + 1),
                              static_cast<uint8_t>((records + 1) >> 8),
                              static_cast<uint8_t>((records + 1) >> 16),
                              static_cast<uint8_t>((records + 1) >> 24),
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8)};
  std::fwrite(header, 1, sizeof header, out);
  for (int32_t n = 1; n <= records; ++n) std::fwrite(user(n).data(), 1, length, out);
  std::fclose(out);
  if (store::rebuild_index_files(kUsers, nullptr) != 0) abort();
  store::close_record_file(kUsers);
  built = records;
}

// The writer: rewrites random records until `stop` is readable, then writes
// its longest rewrite (microseconds) and its count to `report`.
[[noreturn]] void writer(int32_t records, int stop, int report) {
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  std::mt19937 random(7);
  int64_t longest = 0;
  int64_t count = 0;
  pollfd p{stop, POLLIN, 0};
  while (poll(&p, 1, 0) == 0) {
    const int32_t n = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(records));
    std::vector<uint8_t> r = user(n);
    dict::convert_for_display(kUsers, r.data());
    dict::set_field_text(r.data(), kUserDepartment,
                         std::string("D").append(std::to_string(count % 10)));
    dict::convert_for_storage(kUsers, r.data());
    proto::position_table.current_record[kUsers] = n;
    const auto start = Clock::now();
    if (store::update_current_record(kUsers, r.data()) != 0) _exit(1);
    longest = std::max<int64_t>(
        longest,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    ++count;
  }
  const int64_t figures[2] = {longest, count};
  _exit(write(report, figures, sizeof figures) == sizeof figures ? 0 : 1);
}

void live_check(benchmark::State& state) {
  const auto records = static_cast<int32_t>(state.range(0));
  build(records);
  double held = 0;
  double longest = 0;
  for (auto _ : state) {
    int stop[2];
    int report[2];
    if (pipe(stop) != 0 || pipe(report) != 0) abort();
    const pid_t child = fork();
    if (child == 0) writer(records, stop[0], report[1]);
    usleep(100000);  // the writer under way
    store::CheckLocks locks;
    int faults = 0;
    const auto start = Clock::now();
    const int found = store::check_data_file(
        kUsers, [&](const store::IndexFinding&) { ++faults; },
        [&](const store::FileFinding&) { ++faults; }, &locks);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    usleep(100000);
    if (write(stop[1], "x", 1) != 1) abort();
    int64_t figures[2] = {};
    const bool reported = read(report[0], figures, sizeof figures) == sizeof figures;
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {stop[0], stop[1], report[0], report[1]}) close(fd);
    if (found != 0 || !reported || status != 0) {
      state.SkipWithError("the check found faults, or the writer failed");
      return;
    }
    held = std::max(held, static_cast<double>(locks.held_microseconds) / 1000.0);
    longest = std::max(longest, static_cast<double>(figures[0]) / 1000.0);
  }
  state.counters["held_ms"] = held;
  state.counters["writer_max_ms"] = longest;
  state.counters["question_ms"] = store::kLockAttempts * 49.5;
}

BENCHMARK(live_check)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int answer_box(ui::HWND, const char* text, const char*, unsigned) {
  std::fprintf(stderr, "message box: %s\n", text);
  return ui::IDRETRY;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> context(common::kContextSize, 0);
  common::init_context(context.data());
  if (host::dos_map_drive('Y', TRAVKIT_BIN_DIR) == 0)
    catalog::load_catalogues("Y:\\DORVANE.CTX", nullptr, nullptr);
  ui::set_message_box_handler(&answer_box);
  proto::ensure_key_values();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  const std::string cmd = "rm -rf '" + temp_dir() + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}

// The store's record operations on a local disk against a shared volume.
//
//   distributed_bench [benchmark flags] LABEL=HOSTDIR...
//   distributed_bench --count=OP:N [--records=N] LABEL=HOSTDIR
//
// Each HOSTDIR gets a data directory of its own (a temporary directory made
// in it, mapped to a drive letter) with an APPLICAT file of 1,000 records,
// and every operation is timed there, one at a time: find by key, read by
// number, step to the next key, add, rewrite, guarded update, delete, and
// the use-counter pair (enter and leave).  An add is undone untimed by a
// delete and a delete by an add, so the file keeps its size.  Labels name
// the rows ("local", "gluster").
//
// --count runs only N operations OP (its name as in the rows, "find") in
// the first directory, after the same preparation, without undoing them,
// and nothing else: run it under `strace -f -c` with N and with 0, and the
// difference of the two totals over N is the operation's system calls
// (N at most the number of records for delete).  --records sets how many
// records the file starts with (1,000).
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "common/context.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "host/dos.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/locking.h"
#include "store/records.h"

namespace {

using Record = std::vector<uint8_t>;
int kRecords = 1000;  // --records=N

struct DataDir {
  std::string label;
  std::string host;
  char drive;
};
std::vector<DataDir> dirs;

Record applicat(int n, const char* title) {
  Record r(static_cast<size_t>(dict::record_length(dict::kApplicat)), 0);
  char id[9];
  std::snprintf(id, sizeof id, "B%05d", n);
  dict::set_field_text(r.data(), 87, id);
  dict::set_field_text(r.data(), 88, title);
  dict::convert_for_storage(dict::kApplicat, r.data());
  return r;
}
std::vector<uint8_t> key_of(int n) {
  Record displayed = applicat(n, "");
  dict::convert_for_display(dict::kApplicat, displayed.data());
  std::vector<uint8_t> k(dict::kKeyBufferSize, 0);
  dict::build_key(dict::kApplicat, 1, k.data(), displayed.data());
  return k;
}

void use(const DataDir& d) {
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  char directory[68] = "D:\\";
  directory[0] = d.drive;
  common::set_context_field(8, directory);
}

// Makes the current record the one of number n (found by key); false when
// there is none.
bool find(int n, uint8_t* buffer) {
  const auto k = key_of(n);
  return store::find_record(dict::kApplicat, 1, k.data(), buffer) == 0;
}

bool prepare(const DataDir& d) {
  use(d);
  if (store::create_record_file(dict::kApplicat) != 0 ||
      store::create_record_file(dict::kControl) != 0) {
    return false;
  }
  for (int n = 0; n < kRecords; ++n) {
    Record r = applicat(n, "TITLE");
    if (store::add_record(dict::kApplicat, r.data()) != 0) return false;
  }
  return true;
}

// One operation: the timed part, and what undoes it untimed (may be empty).
struct Operation {
  const char* name;
  std::function<void(std::mt19937&)> run;
  std::function<void(std::mt19937&)> undo;
};

int random_record(std::mt19937& rng) {
  return static_cast<int>(rng() % kRecords);
}

// The record that the last add or delete touched, for its undo.
int last_record = 0;

const std::vector<Operation>& operations() {
  static uint8_t buffer[store::kMaxRecordLength];
  static const std::vector<Operation> table = {
      {"find", [](std::mt19937& rng) { find(random_record(rng), buffer); }, nullptr},
      {"read_by_number",
       [](std::mt19937& rng) {
         store::read_record(dict::kApplicat, random_record(rng) + 1, buffer);
       },
       nullptr},
      {"step_next",
       [](std::mt19937&) {
         if (store::step_by_key(store::kStepNext, dict::kApplicat, 1, buffer) != 0) {
           store::step_by_key(store::kStepFirst, dict::kApplicat, 1, buffer);
         }
       },
       nullptr},
      {"add",
       [](std::mt19937&) {
         static int next = kRecords;
         last_record = next++;
         Record r = applicat(last_record, "NEW");
         store::add_record(dict::kApplicat, r.data());
       },
       [](std::mt19937&) {
         if (find(last_record, buffer)) store::delete_current_record(dict::kApplicat);
       }},
      {"rewrite",
       [](std::mt19937& rng) {
         const int n = random_record(rng);
         if (!find(n, buffer)) return;
         Record r = applicat(n, "REWRITTEN");
         store::update_current_record(dict::kApplicat, r.data());
       },
       nullptr},
      {"guarded_update",
       [](std::mt19937& rng) {
         const int n = random_record(rng);
         if (!find(n, buffer)) return;
         Record old_image(buffer, buffer + dict::record_length(dict::kApplicat));
         dict::convert_for_storage(dict::kApplicat, old_image.data());
         const Record r = applicat(n, rng() % 2 ? "GUARDED" : "GUARDED2");
         store::guarded_update(dict::kApplicat, old_image.data(), r.data());
       },
       nullptr},
      {"delete",
       [](std::mt19937&) {
         static int next = 0;
         last_record = next++ % kRecords;
         if (find(last_record, buffer)) store::delete_current_record(dict::kApplicat);
       },
       [](std::mt19937&) {
         Record r = applicat(last_record, "TITLE");
         store::add_record(dict::kApplicat, r.data());
       }},
      {"use_counter_pair",
       [](std::mt19937&) {
         store::enter_use();
         store::leave_use();
       },
       nullptr},
  };
  return table;
}

void run_operation(benchmark::State& state, const DataDir& d, const Operation& op) {
  use(d);
  std::mt19937 rng(42);
  for (auto _ : state) {
    op.run(rng);
    if (op.undo) {
      state.PauseTiming();
      op.undo(rng);
      state.ResumeTiming();
    }
  }
  state.SetLabel(d.label);
}

void load_catalogue(const char* argv0) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(argv0);
  dir = dir.substr(0, dir.rfind('/'));  // .../bench
  dir = dir.substr(0, dir.rfind('/')) + "/bin";
  host::dos_map_drive('Y', dir.c_str());
  catalog::load_catalogues("Y:\\DORVANE.CTX", nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<uint8_t> context(common::kContextSize, 0);
  common::init_context(context.data());
  proto::ensure_key_values();
  load_catalogue(argv[0]);

  std::string count_op;
  long count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--records=", 0) == 0) {
      kRecords = std::max(1, std::atoi(arg.c_str() + 10));
      continue;
    }
    if (arg.rfind("--count=", 0) == 0) {
      const size_t colon = arg.find(':');
      count_op = arg.substr(8, colon - 8);
      count = colon == std::string::npos ? 0 : std::atol(arg.c_str() + colon + 1);
      continue;
    }
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || dirs.size() >= 20) {
      std::fprintf(stderr, "usage: %s [--count=OP:N] LABEL=HOSTDIR...\n", argv[0]);
      return 64;
    }
    std::string tmpl = arg.substr(eq + 1) + "/bench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror(tmpl.c_str());
      return 1;
    }
    const char drive = static_cast<char>('D' + dirs.size());
    host::dos_map_drive(drive, tmpl.c_str());
    dirs.push_back(DataDir{arg.substr(0, eq), tmpl, drive});
  }
  if (dirs.empty()) {
    std::fprintf(stderr, "usage: %s [--count=OP:N] LABEL=HOSTDIR...\n", argv[0]);
    return 64;
  }
  int status = 0;
  for (const auto& d : dirs) {
    if (!prepare(d)) {
      std::fprintf(stderr, "%s: cannot prepare the data directory (store error %d)\n",
                   d.host.c_str(), common::last_error());
      status = 1;
    }
  }
  if (status == 0 && !count_op.empty()) {
    use(dirs[0]);
    std::mt19937 rng(42);
    status = 2;
    for (const auto& op : operations()) {
      if (count_op != op.name) continue;
      status = 0;
      for (long i = 0; i < count; ++i) op.run(rng);
    }
    if (status == 2) std::fprintf(stderr, "no operation %s\n", count_op.c_str());
  } else if (status == 0) {
    for (const auto& op : operations()) {
      for (const auto& d : dirs) {
        benchmark::RegisterBenchmark((std::string(op.name) + "/" + d.label).c_str(),
                                     [&d, &op](benchmark::State& s) { run_operation(s, d, op); })
            ->Unit(benchmark::kMicrosecond);
      }
    }
    benchmark::RunSpecifiedBenchmarks();
  }
  for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  for (const auto& d : dirs) {
    const std::string cmd = "rm -rf '" + d.host + "'";
    if (system(cmd.c_str()) != 0) status = 1;
  }
  benchmark::Shutdown();
  return status;
}

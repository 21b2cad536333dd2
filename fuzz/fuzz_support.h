// Support for the fuzz targets: one world per process in which every target
// runs, and the glue that makes a target either a libFuzzer entry point or a
// case of the replay test (tests/fuzz_replay_test.cc).
//
// The world is a temporary host directory mapped as drive D: (the only drive
// mapped, so that no input can reach another host directory), the system
// catalogue of the build loaded, and message boxes answered without a
// person: OK, No for questions, Cancel for Retry/Cancel.  Targets write the
// fuzzed bytes into files of D:, run the reader over them, and treat the
// program's fatal exit (common::FatalUnwind) as a proper end: a damaged
// input must be refused, never crash, hang or overrun a buffer.
//
// A target is written once:
//   FUZZ_TARGET(profile) {   // (const uint8_t* data, size_t size)
//     ...
//     return 0;
//   }
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "client/connection.h"
#include "client/ops.h"
#include "client/transport.h"
#include "common/context.h"
#include "common/memory.h"
#include "dict/dictionary.h"
#include "host/dos.h"
#include "proto/block.h"
#include "proto/position.h"
#include "store/dispatch.h"
#include "store/errors.h"
#include "store/index.h"
#include "store/records.h"
#include "ui/msgbox.h"

namespace fuzzing {

using Target = int (*)(const uint8_t*, size_t);

inline std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> table;
  return table;
}
inline bool register_target(const char* name, Target target) {
  targets()[name] = target;
  return true;
}

inline int answer_box(ui::HWND, const char*, const char*, unsigned style) {
  switch (style & 0x0F) {
    case ui::MB_YESNO:
      return ui::IDNO;
    case ui::MB_RETRYCANCEL:
      return ui::IDCANCEL;
    default:
      return ui::IDOK;
  }
}

struct World {
  std::string host;  // the host directory of D:
};

// The world, made on first use.
inline World& world() {
  static World w = [] {
    World made;
    char tmpl[] = "/tmp/travkit_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    made.host = tmpl;
    static const std::string remove_at_exit = made.host;
    atexit([] { std::filesystem::remove_all(remove_at_exit); });
    setenv("TRAVKIT_HOME", (made.host + "/home").c_str(), 1);
    // No host option may come from the environment of the run.
    for (const char* name :
         {"TRAVKIT_DRIVES", "TRAVKIT_WINDIR", "TRAVKIT_PROGRAM_DIR", "TRAVKIT_UI", "TRAVKIT_SCRIPT",
          "TRAVKIT_YES", "TRAVKIT_TRANSCRIPT", "TRAVKIT_SCREEN", "TRAVKIT_CODEPAGE"}) {
      unsetenv(name);
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) host::dos_map_drive(letter, nullptr);
    std::vector<uint8_t> context(common::kContextSize, 0);
    common::init_context(context.data());
    if (host::dos_map_drive('D', made.host.c_str()) != 0) abort();
    // The system catalogue of the build, copied into the world.
    std::ifstream in(TRAVKIT_BIN_DIR "/dorvane.ctx", std::ios::binary);
    if (!in) abort();
    std::ofstream(made.host + "/dorvane.ctx", std::ios::binary) << in.rdbuf();
    catalog::load_catalogues("D:\\DORVANE.CTX", nullptr, nullptr);
    host::dos_set_drive(4);
    // The hooks the programs install at start-up: the fatal exit closes the
    // connection and shows the catalogue's box.
    client::install_fatal_cleanup();
    catalog::install_fatal_box();
    ui::set_message_box_handler(answer_box);
    proto::ensure_key_values();
    // No other program shares the world's files: an index that disagrees
    // with its records is damaged at once, no peer's change under way.
    store::set_read_repeat_bound(0);
    return made;
  }();
  return w;
}

// Puts the build's system catalogue back (after a target loaded another).
inline void restore_catalogue() {
  world();
  catalog::close_catalogues();
  catalog::load_catalogues("D:\\DORVANE.CTX", nullptr, nullptr);
}

// Writes a host file of D: (a lower-case name, as the layer creates names).
inline void write_file(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = world().host + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// An argument vector from the bytes: argument 0, then one argument a line
// (zero bytes dropped), at most 16.  `argv` points into `args` and ends with
// a null pointer.
inline void arguments_of(const uint8_t* data, size_t size, const char* argument0,
                         std::vector<std::string>& args, std::vector<char*>& argv) {
  args.assign(1, argument0);
  std::string current;
  for (size_t i = 0; i < size && args.size() < 17; ++i) {
    if (data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else if (data[i] != '\0') {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && args.size() < 17) args.push_back(current);
  argv.clear();
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
}

// Runs f; a fatal exit is a proper end.  Leaves no file open and no request
// under way, whatever f did.
template <typename F>
void guarded(F f) {
  try {
    f();
  } catch (const common::FatalUnwind&) {
  }
  client::connection_type = 0;
  for (int file = 0; file < dict::kFileCount; ++file) store::close_record_file(file);
  store::forget_node_cache();
  store::store_paused = 0;
  common::set_last_error(0);
}

// Forgets every position of the position table.
inline void clear_positions() {
  proto::position_table.current_record.fill(0);
  for (auto& keys : proto::position_table.keys) keys.fill(proto::KeyPosition{});
  std::memset(proto::position_table.key_values, 0,
              proto::kFileCount * proto::kKeysPerFile * proto::kKeyValueSize);
}

// Makes D:\DATA\ a fresh data set DEMO (every record file empty, CONTROL
// record 1) and the data directory of the store.
inline void fresh_data_set() {
  world();
  guarded([] {});
  host::dos_mkdir("D:\\DATA");
  char directory[68] = "D:\\DATA\\";
  common::set_context_field(8, directory);
  clear_positions();
  for (int f = 0; f < dict::kFileCount; ++f) store::create_record_file(f);
  std::vector<uint8_t> control(static_cast<size_t>(dict::record_length(dict::kControl)), 0);
  dict::set_field_text(control.data(), 171, "DEMO");
  dict::set_field_integer(control.data(), 170, 400);
  client::connection_type = 1;
  client::record_request(5, dict::kControl, control.data());
  guarded([] {});
}

// Puts D:\DATA\ back to the fresh data set, faster than making it anew:
// the files of the first one made are kept and written back, and whatever a
// target added is removed.
inline void restore_data_set() {
  namespace fs = std::filesystem;
  static std::map<std::string, std::string> saved;
  const fs::path data = fs::path(world().host) / "data";
  if (saved.empty()) {
    fresh_data_set();
    for (const auto& entry : fs::directory_iterator(data)) {
      std::ifstream in(entry.path(), std::ios::binary);
      saved[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return;
  }
  guarded([] {});
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(data, ignored)) {
    if (!saved.count(entry.path().filename().string())) fs::remove_all(entry.path(), ignored);
  }
  fs::create_directories(data, ignored);
  for (const auto& [name, bytes] : saved) {
    fs::permissions(data / name, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ignored);
    std::ofstream(data / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  char directory[68] = "D:\\DATA\\";
  common::set_context_field(8, directory);
  clear_positions();
}

}  // namespace fuzzing

#ifdef TRAVKIT_FUZZ_REPLAY
#define FUZZ_TARGET(name)                                                                         \
  int fuzz_target_##name(const uint8_t* data, size_t size);                                       \
  static const bool fuzz_registered_##name = fuzzing::register_target(#name, fuzz_target_##name); \
  int fuzz_target_##name(const uint8_t* data, size_t size)
#else
#define FUZZ_TARGET(name)                                                   \
  int fuzz_target_##name(const uint8_t* data, size_t size);                 \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return fuzz_target_##name(data, size);                                  \
  }                                                                         \
  int fuzz_target_##name(const uint8_t* data, size_t size)
#endif

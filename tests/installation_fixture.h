// An installation of the set-up utility built for a test, and a way to run
// build/bin/travkit on it as a separate process.
//
// The installation lives in a temporary host directory mapped as drive D:
// (for the test process and, through --drive, for the utility):
//   D:\PROG\      the program's directory: catalogues, stand-in client
//                 program files, VIEWER\ with stand-in viewer libraries
//   D:\DATA\      the data directory of data set DEMO: every record file
//                 with its empty index files, CONTROL record 1, and the
//                 records a test adds (in stored form, through the store)
//   D:\WIN\       the Windows directory
// A run gets the host options --drive, --program-dir, --windir, --screen
// and --transcript and the data-path argument, and reports its exit status
// and the transcript's events.  The user's own C: drive is never touched:
// TRAVKIT_HOME points into the installation.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "common/context.h"
#include "dict/dictionary.h"
#include "host/dos.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/records.h"

extern char** environ;

namespace e2e {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// The program files of the Windows edition and the viewer libraries the
// installation carries (the names the utility copies).
inline const std::vector<std::string> kProgramFiles = {"dvview.ctx",  "dvbc.exe",    "voduvado.exe",
                                                       "dvvieww.exe", "dorvwin.exe", "dorvwin.txt",
                                                       "voduvado.reg"};
inline const std::vector<std::string> kViewerFiles = {
    "sc1.dll",     "sc2.dll",     "vs59ami.dll", "vs59asc.dll",  "vs59kr5.dll",  "vs59kr6.dll",
    "vs59wk3.dll", "vs59xl5.dll", "vs59krg.dll", "vs59krg2.dll", "vs59zhx2.dll", "vs59pdx.dll"};

struct Outcome {
  int status = -1;
  std::vector<json> events;
  std::string errors;  // standard error
  // Events of one kind, in order.
  std::vector<json> of(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.value("event", "") == kind) out.push_back(e);
    }
    return out;
  }
};

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/travkit_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"prog", "prog/viewer", "data", "win", "home"}) {
      std::filesystem::create_directories(root_ + "/" + d);
    }
    for (const char* ctx : {"dorvane.ctx", "travkit.ctx"}) {
      std::filesystem::copy_file(std::string(TRAVKIT_BIN_DIR) + "/" + ctx, root_ + "/prog/" + ctx);
    }
    for (const auto& name : kProgramFiles) write_host("prog/" + name, contents_of(name, 3000));
    for (const auto& name : kViewerFiles) write_host("prog/viewer/" + name, contents_of(name, 700));
    write_host("data/ichar.lst", Bytes{'a', 'e', '\r', '\n'});
    write_host("data/stop.lst", Bytes{'t', 'h', 'e', '\r', '\n'});
    build_data();
  }

  void TearDown() override {
    host::dos_map_drive('D', nullptr);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      std::error_code ec;
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_);
  }

  // --- The data directory ------------------------------------------------

  static constexpr size_t kControlLength = 395;
  static constexpr size_t kWorkstationLength = 264;
  static constexpr size_t kScreenLength = 989;
  static constexpr size_t kApplicatLength = 505;

  // The CONTROL record as stored: data set DEMO, version 400, the date
  // pattern and one yes flag; its other one-letter fields are empty.
  static Bytes control_record() {
    Bytes r(kControlLength, 0);
    put_text(r, 22, "DEMO");  // field 171
    r[20] = 400 & 0xFF;       // field 170
    r[21] = 400 >> 8;
    put_text(r, 31, "DD.MM.YYYY");  // field 172
    put_text(r, 44, "Demo company");
    r[2] = 'Y';  // field 163
    return r;
  }

  static Bytes workstation_record(const std::string& id, const std::string& dir) {
    Bytes r(kWorkstationLength, 0);
    put_text(r, 0, id);
    r[9] = 7;               // field 129
    put_text(r, 57, dir);   // field 141
    put_text(r, 128, dir);  // field 143
    return r;
  }

  static Bytes screen_record(const std::string& id, const std::string& layout) {
    Bytes r(kScreenLength, 0);
    put_text(r, 0, id);
    put_text(r, 9, layout);
    put_text(r, 388, "second part " + id);
    return r;
  }

  static Bytes applicat_record(const std::string& id, const std::string& kind) {
    Bytes r(kApplicatLength, 0);
    put_text(r, 0, id);
    put_text(r, 9, "Application " + id);
    put_text(r, 171, kind);  // field 91
    return r;
  }

  // Adds a record (stored form) to a file of the data directory.
  void add(int file, Bytes record) {
    open_store();
    ASSERT_EQ(store::add_record(file, record.data()), 0) << "file " << file;
    close_store();
  }

  // Marks record n of a file deleted behind the index's back.
  void delete_behind_index(const std::string& name, int32_t n, size_t length) {
    std::fstream f(root_ + "/data/" + name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(10 + (n - 1) * static_cast<int64_t>(length)));
    const char deleted[4] = {'\xff', '\xff', '\xff', '\xff'};
    f.write(deleted, 4);
  }

  // The use counter and its high-water mark beyond the CONTROL record.
  int32_t use_counter() const { return control_counter(506); }
  int32_t high_water() const { return control_counter(510); }
  int32_t control_counter(size_t offset) const {
    const Bytes b = read_host("data/control.dat");
    if (b.size() < offset + 4) return -999;
    return static_cast<int32_t>(b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 |
                                static_cast<uint32_t>(b[offset + 3]) << 24);
  }

  // --- Running the utility -------------------------------------------------

  Outcome run(std::vector<std::string> args, const std::string& ui = "batch",
              const std::string& script = "", const std::string& screen = "640x480") {
    return finish(start(std::move(args), ui, script, screen));
  }

  // Starts the utility as run() does and returns at once with its process.
  pid_t start(std::vector<std::string> args, const std::string& ui = "batch",
              const std::string& script = "", const std::string& screen = "640x480") {
    std::vector<std::string> argv = {std::string(TRAVKIT_BIN_DIR) + "/travkit",
                                     "--drive=D:" + root_,
                                     "--drive=C:" + root_ + "/home",
                                     "--program-dir=D:\\PROG",
                                     "--windir=D:\\WIN",
                                     "--screen=" + screen};
    if (transcript_to_file_) argv.push_back("--transcript=" + root_ + "/transcript.jsonl");
    if (ui == "script") {
      if (!script.empty() || script_path_.empty()) {
        write_host("script.txt", Bytes(script.begin(), script.end()));
      }
      argv.push_back("--script=" + (script_path_.empty() ? root_ + "/script.txt" : script_path_));
    } else {
      argv.push_back("--ui=" + ui);
    }
    for (auto& a : args) argv.push_back(a);
    if (memory_limit_kb_ > 0 || file_limit_blocks_ > 0) {
      // Through a shell that sets the limits and then becomes it.
      std::string limits;
      if (memory_limit_kb_ > 0) limits += "ulimit -v " + std::to_string(memory_limit_kb_) + " && ";
      if (file_limit_blocks_ > 0) {
        limits += "ulimit -f " + std::to_string(file_limit_blocks_) + " && ";
      }
      argv.insert(argv.begin(), {"/bin/sh", "-c", limits + "exec \"$0\" \"$@\""});
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env_strings = {"TRAVKIT_HOME=" + root_ + "/home",
                                            "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string err_path = root_ + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd_ >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd_, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    for (int fd : closed_fds_) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addchdir_np(&actions, (cwd_.empty() ? root_ : cwd_).c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << cargv[0];
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits for a run start() began; its status (128 + N when signal N ended
  // it), transcript and standard error.
  Outcome finish(pid_t pid) {
    if (pid <= 0) return Outcome{};
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return outcome_of(wstatus);
  }

  // The outcome of a run that ended with the wait status `wstatus`.
  Outcome outcome_of(int wstatus) const {
    Outcome result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::ifstream in(root_ + "/transcript.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) result.events.push_back(json::parse(line));
    }
    const Bytes err = read_host("stderr.txt");
    result.errors.assign(err.begin(), err.end());
    return result;
  }

  static std::string data_arg() { return "/data=D:\\DATA\\:DEMO"; }

  // --- Host files -------------------------------------------------------------

  std::string host(const std::string& rel) const { return root_ + "/" + rel; }

  Bytes read_host(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::string read_text(const std::string& rel) const {
    const Bytes b = read_host(rel);
    return std::string(b.begin(), b.end());
  }
  void write_host(const std::string& rel, const Bytes& bytes) const {
    std::ofstream out(host(rel), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void write_text(const std::string& rel, const std::string& text) const {
    write_host(rel, Bytes(text.begin(), text.end()));
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(host(rel)); }

  // The contents of a stand-in program file: its name, then a pattern.
  static Bytes contents_of(const std::string& name, size_t size) {
    Bytes b(name.begin(), name.end());
    for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>(i * 7 + name.size()));
    return b;
  }

  static void put_text(Bytes& r, size_t offset, const std::string& text) {
    std::memcpy(r.data() + offset, text.data(), text.size());
  }

  std::string root_;
  long memory_limit_kb_ = 0;    // runs with at most this much address space (0: as it is)
  long file_limit_blocks_ = 0;  // and files of at most this many of the shell's blocks
  // How a run is started: its standard output (a host path, or a descriptor
  // of the test's when stdout_fd_ >= 0), descriptors it gets closed, its
  // working directory (the installation's root when empty), whether the
  // transcript goes to a file (else to standard output), a script file of
  // the test's own (a FIFO, say) in place of script.txt.
  std::string stdout_path_ = "/dev/null";
  int stdout_fd_ = -1;
  std::vector<int> closed_fds_;
  std::string cwd_;
  bool transcript_to_file_ = true;
  std::string script_path_;

 private:
  void open_store() {
    ASSERT_EQ(host::dos_map_drive('D', root_.c_str()), 0);
    static bool context_ready = false;
    if (!context_ready) {
      context_ready = true;
      std::vector<uint8_t> context(common::kContextSize, 0);
      common::init_context(context.data());
      const std::string dir = std::string(TRAVKIT_BIN_DIR);
      ASSERT_EQ(host::dos_map_drive('Q', dir.c_str()), 0);
      catalog::load_catalogues("Q:\\DORVANE.CTX", "Q:\\TRAVKIT.CTX", nullptr);
    }
    char directory[68] = "D:\\DATA\\";
    common::set_context_field(8, directory);
    proto::ensure_key_values();
    proto::position_table.current_record.fill(0);
    for (auto& keys : proto::position_table.keys) keys.fill(proto::KeyPosition{});
    common::set_last_error(0);
  }
  void close_store() {
    for (int f = 0; f < dict::kFileCount; ++f) store::close_record_file(f);
  }

  void build_data() {
    open_store();
    for (int f = 0; f < dict::kFileCount; ++f) ASSERT_EQ(store::create_record_file(f), 0);
    Bytes control = control_record();
    ASSERT_EQ(store::add_record(dict::kControl, control.data()), 0);
    close_store();
    // The counters beyond the record: sequence, three-digit and use counters.
    Bytes file = read_host("data/control.dat");
    file.resize(514, 0);
    write_host("data/control.dat", file);
  }
};

}  // namespace e2e

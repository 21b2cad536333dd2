// The commands that go through a connection: load, dump and delete.
//
// Each opens the record-manager connection the way the set-up utility does
// ("X:\:NAME" in context field 4, the data-set name read from CONTROL record
// 1 first), so that every record is written, read and deleted by the client
// record operations over the local transport.  Before that, and before the
// first change of each file, the command looks at what it will touch
// (store/touch_check.h: headers, the free-stack head, the index paths of the
// record's key values), so that damage is reported and that file left
// unchanged instead of ending the run half-way, a busy file (status 75) and a
// read-only directory are told apart from damage, and the look costs what the
// command costs.  Each look holds the locks its writers take, for a few reads,
// so other programs writing meanwhile are never taken for damage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <utility>

#include "catalog/catalog.h"
#include "client/connection.h"
#include "client/ops.h"
#include "common/context.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "dvdata.h"
#include "host/cp1252.h"
#include "host/host.h"
#include "proto/position.h"
#include "store/errors.h"
#include "store/rebuild.h"
#include "store/records.h"
#include "store/touch_check.h"

namespace tools::dvdata {

namespace {

using common::kContextDataPath;
constexpr int kContextFieldWidth = 68;  // "X:\:" and at most 9 bytes fit
constexpr int kControlDataSetField = 171;

// The store's text for an error code: "Duplicate key (-105)".
std::string store_error_message(int code) {
  std::string text;
  if (code <= store::kErrNotFound && code >= store::kErrPositionFailed) {
    text = catalog::get_text(store::store_error_text(code));
    catalog::release_text();
    text = host::utf8_from_1252(text);
  }
  return (text.empty() ? std::string("store error") : text) + " (" + std::to_string(code) + ")";
}

// The data-set name of CONTROL record 1, read from the file; empty, with a
// message given, when there is none that a connection string can carry.
std::string data_set_of(const std::string& dir) {
  uint8_t control[store::kMaxRecordLength] = {};
  if (store::read_control_record_directly(control) != 0) {
    complain(dir + ": no CONTROL record 1 (a data directory is made by dvdata init)");
    return {};
  }
  const std::string name(dict::field_text(control, kControlDataSetField));
  if (name.empty() || name.find(':') != std::string::npos) {
    complain(dir + ": CONTROL record 1 names no data set");
    return {};
  }
  return name;
}

// The looks before and during a command at what it will touch
// (store/touch_check.h): the files' headers, the free-stack head an add
// takes and the index path of every key value it adds or removes.  A file
// found damaged is left alone for the rest of the command; a busy file (a
// rebuild holds it, or another program keeps a lock for as long as a client
// waits before it asks) and a read-only directory end the command.
class Looks {
 public:
  enum class Verdict { sound, damaged, busy, read_only };

  explicit Looks(std::string dir) : dir_(std::move(dir)) {}

  // The record file and (when `indexes`) every index header of `file`; the
  // verdict is kept for the rest of the command.
  Verdict file(int file, bool indexes) {
    Seen& seen = seen_[file];
    if (seen.verdict != Verdict::sound || (seen.looked && (seen.indexes || !indexes)))
      return seen.verdict;
    seen.looked = true;
    seen.indexes = seen.indexes || indexes;
    int found = store::look_at_record_file(file, true, report());
    for (int k = 1; indexes && k <= dict::key_count(file) && found >= 0; ++k) {
      const int more = store::look_at_index_file(file, k, true, report());
      found = more < 0 ? more : found + more;
    }
    return seen.verdict = judge(file, found);
  }

  // Before the first change of `file` in this command: the free-stack head
  // an add takes and the path of each key value of `record` (displayed
  // form).  The later changes rely on the store's own checks of every
  // header, node and record it reads: looking again before each of them
  // would cost a bulk load half its speed.
  Verdict add(int file, const uint8_t* record) {
    Verdict v = this->file(file, true);
    if (v != Verdict::sound || seen_[file].paths) return v;
    const int found = store::look_at_record_file(file, true, report());
    if (found != 0) return seen_[file].verdict = judge(file, found);
    return paths(file, record);
  }

  // The path of each key value of `record` (displayed form), once a file.
  Verdict paths(int file, const uint8_t* record) {
    Verdict v = this->file(file, true);
    if (v != Verdict::sound || seen_[file].paths) return v;
    for (int k = 1; v == Verdict::sound && k <= dict::key_count(file); ++k) {
      uint8_t key_value[proto::kKeyValueSize] = {};
      dict::build_key(file, k, key_value, record);
      const int found = store::look_at_key_path(file, k, key_value, index_report());
      if (found != 0) v = seen_[file].verdict = judge(file, found);
    }
    seen_[file].paths = true;
    return v;
  }

  // Says what a verdict other than sound means; the command's status.
  int refusal(Verdict v, bool writes) {
    if (v == Verdict::busy) return store_busy();
    if (v == Verdict::read_only) {
      complain(dir_ +
               ": read-only: its files can be read but not written, and the system opens them "
               "for writing (also to read them)" +
               (writes ? "; nothing was changed" : ""));
      return 1;
    }
    damaged(writes ? "; nothing was changed" : "");
    return 1;
  }

  // Says that the files are damaged, and what was left alone.
  void damaged(const std::string& unchanged) {
    if (faults_ > kShown) {
      complain("... and " + std::to_string(faults_ - kShown) + " more faults");
      faults_ = kShown;
    }
    complain(dir_ + ": the data directory is damaged" + unchanged +
             " (dvdata check, dvdata rebuild)");
  }

  // The connection's files: CONTROL record 1 and the use counter, the probe
  // of PROFILES, the group names looked up in USERS and SECUSER.
  Verdict connection() {
    for (const auto& [file, indexes] : {std::pair{dict::kControl, false},
                                        {dict::kProfiles, false},
                                        {dict::kUsers, true},
                                        {dict::kSecuser, true}}) {
      const Verdict v = this->file(file, indexes);
      if (v != Verdict::sound) return v;
    }
    return Verdict::sound;
  }

  ~Looks() { store::forget_looks(); }

 private:
  static constexpr int kShown = 20;

  struct Seen {
    bool looked = false;
    bool indexes = false;
    bool paths = false;  // the key paths of a first change were looked at
    Verdict verdict = Verdict::sound;
  };

  Verdict judge(int file, int found) {
    if (found == store::kCheckBusy) {
      busy_file_ = file;
      return Verdict::busy;
    }
    if (found == store::kLookReadOnly) return Verdict::read_only;
    return found == 0 ? Verdict::sound : Verdict::damaged;
  }

  int store_busy() {
    complain(std::string(store::record_file_label(busy_file_)) +
             ": busy: another program holds it (a rebuild, or a lock kept for as long as a client "
             "waits); try again");
    return kStatusBusy;
  }

  void show(const std::string& line) {
    if (++faults_ <= kShown) complain(line);
  }
  store::FileReport report() {
    return [this](const store::FileFinding& f) { show(finding_text(f)); };
  }
  store::IndexReport index_report() {
    return [this](const store::IndexFinding& f) { show(index_finding_text(f)); };
  }

  std::string dir_;
  std::map<int, Seen> seen_;
  int faults_ = 0;
  int busy_file_ = 0;
};

// Opens the connection to the data set of the attached directory.
bool connect(const std::string& dir) {
  const std::string name = data_set_of(dir);
  if (name.empty()) return false;
  const std::string path = data_path("") + ":" + name;
  char field[kContextFieldWidth] = {};
  std::memcpy(field, path.data(), path.size());
  common::set_context_field(kContextDataPath, field);
  if (client::open_connection() != 0) {
    complain(dir + ": the data set " + host::utf8_from_1252(name) + " cannot be opened");
    return false;
  }
  return true;
}

// Ends the run the way an interrupt should: the connection given back.
void stop_on_signal() {
  if (host::host_pending_signal() == 0) return;
  client::close_connection();
  host::host_poll_signal();
}

// The progress of a load: records loaded and the rate, and with an input
// of known size the share read and the time left.
class Progress {
 public:
  explicit Progress(int64_t input_size) : size_(input_size), start_(host::get_tick_count()) {}

  // One line of the input read (its bytes with the line end).
  void read(size_t bytes) { read_ += static_cast<int64_t>(bytes); }
  // One record loaded.
  void count() {
    ++loaded_;
    if ((loaded_ & 0xFF) != 0 || !progress_due(start_)) return;
    std::string text;
    if (size_ > 0) {
      const int64_t done = std::min(read_, size_);
      text = std::to_string(done * 100 / size_) + "%, ";
    }
    text += std::to_string(loaded_) + " records loaded, " + std::to_string(rate()) + " records/s";
    if (size_ > 0) {
      text += ", " + time_left(host::get_tick_count() - start_, read_, size_);
    }
    show_progress(text);
  }
  // Clears the progress line before another message.
  void clear() { clear_progress(); }
  long loaded() const { return loaded_; }
  long rate() const {
    const uint32_t ms = host::get_tick_count() - start_;
    return ms == 0 ? loaded_ * 1000 : static_cast<long>(loaded_ * 1000LL / ms);
  }

 private:
  int64_t size_;  // 0: not known
  int64_t read_ = 0;
  uint32_t start_;
  long loaded_ = 0;
};

// After a fatal error met while adding to `file`: what the error left in
// its record file and index headers (an incomplete record, an index left
// busy), and how to repair it.
void report_file_state(const std::string& dir, int file) {
  bool found = false;
  const store::FileReport report = [&](const store::FileFinding& f) {
    complain(finding_text(f));
    found = true;
  };
  store::forget_looks();
  store::look_at_record_file(file, false, report);
  for (int k = 1; k <= dict::key_count(file); ++k)
    store::look_at_index_file(file, k, false, report);
  if (found) {
    complain(std::string("dvdata rebuild ") + dir + " " + dict::file_name(file) + " repairs " +
             dict::file_name(file));
  }
}

// What became of one line of a load.
enum class Added { added, replaced, refused, damaged, busy, read_only };

Added added_for(Looks::Verdict v) {
  switch (v) {
    case Looks::Verdict::busy:
      return Added::busy;
    case Looks::Verdict::read_only:
      return Added::read_only;
    case Looks::Verdict::damaged:
      return Added::damaged;
    case Looks::Verdict::sound:
      break;
  }
  return Added::added;
}

// Adds the record of one line (displayed form) as a new record; with
// `replace` a record that holds its key 1 value already is rewritten instead,
// by a guarded update against the image just read, taken again from the read
// when another program changed the record in between (or added the key 1
// value in between, for an add).  *error says why a line was refused.
Added add_or_replace(Looks& looks, int file, const std::vector<uint8_t>& record,
                     std::vector<uint8_t>& stored, bool replace, std::string* error) {
  constexpr int kTries = 100;
  const auto refused = [&](const char* what) {
    *error = std::string(what) + store_error_message(common::last_error());
    return Added::refused;
  };
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::vector<uint8_t> image = record;
    if (replace) {
      uint8_t key_value[proto::kKeyValueSize] = {};
      dict::build_key(file, 1, key_value, image.data());
      if (const Looks::Verdict v = looks.file(file, true); v != Looks::Verdict::sound)
        return added_for(v);
      stored.assign(image.size(), 0);
      if (client::fetch_by_key(file, 1, key_value, stored.data()) == 0) {
        // The entries the rewrite moves.
        if (const Looks::Verdict v = looks.paths(file, image.data()); v != Looks::Verdict::sound)
          return added_for(v);
        if (client::update_from_images(file, stored.data(), image.data()) == 0)
          return Added::replaced;
        if (common::last_error() == store::kErrRecordChanged) continue;
        return refused("refused by the store: ");
      }
      if (common::last_error() != store::kErrNotFound) return refused("cannot be looked up: ");
    }
    if (const Looks::Verdict v = looks.add(file, image.data()); v != Looks::Verdict::sound)
      return added_for(v);
    if (client::record_request(5, file, image.data()) == 0) return Added::added;
    if (replace && common::last_error() == store::kErrDuplicate) continue;
    return refused("refused by the store: ");
  }
  *error = "changed by other programs at each of " + std::to_string(kTries) + " tries";
  return Added::refused;
}

}  // namespace

int command_load(const Options& options) {
  const std::string& dir = options.args[0];
  const std::string input = options.args.size() > 1 ? options.args[1] : "-";
  const std::string input_name = input == "-" ? "stdin" : input;
  const int fd = input == "-" ? 0 : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    complain(input + ": cannot be read: " + std::strerror(errno));
    return 1;
  }
  // Closes the input file on every way out.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > 0) close(fd);
    }
  } closer{fd};
  if (S_ISDIR(st.st_mode)) {
    complain(input_name + ": is a directory, not a file of JSON lines");
    return 1;
  }
  InputLines in(fd);
  if (!attach_directory(dir) || !load_catalogue(options) || data_set_of(dir).empty()) return 1;
  if (std::string first; in.peek(&first) == InputLines::Got::line && whole_dump_line(first))
    return load_directory(options, in, input_name, S_ISREG(st.st_mode) ? st.st_size : 0);
  load_control_directly();
  Looks looks(dir);
  if (const Looks::Verdict v = looks.connection(); v != Looks::Verdict::sound)
    return looks.refusal(v, true);
  if (!connect(dir)) return 1;

  // The share done and the time left are known when the input is a file.
  Progress progress(S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0);
  long refused = 0;
  long replaced = 0;
  long line_number = 0;
  std::string line;
  std::vector<uint8_t> stored;
  InputLines::Got got = InputLines::Got::end;
  int file = -1;    // of the line being added
  int stopped = 0;  // the status of a load that cannot go on
  bool damaged = false;
  const auto where = [&](long at) { return input_name + ":" + std::to_string(at) + ": "; };

  // The lines read wait here, parsed, for their adds.  The adds run in
  // batches, each under one hold of its file's locks (store::BulkHold): a
  // batch is one change of the file for the journal, and its records count
  // as loaded once it has ended.  Lines are read and parsed between batches,
  // without the locks; a batch ends at the end of what the input has ready,
  // so a line that waits for more input is never kept back.
  struct Pending {
    long line = 0;
    int file = -1;
    bool ok = false;
    std::vector<uint8_t> record;
    std::string error;
  };
  std::vector<Pending> pending(store::BulkHold::kBulkRecords);
  size_t waiting = 0;
  std::optional<store::BulkHold> hold;
  long batch_first = 0;  // the first line of the batch under way
  long in_batch = 0;     // records added in it
  long adding = 0;       // the line being added
  const auto end_batch = [&]() {
    if (hold) {
      hold->release();
      hold.reset();
    }
    for (; in_batch > 0; --in_batch) progress.count();
    batch_first = 0;
  };
  // Adds the lines waiting; false when the load cannot go on.
  const auto add_waiting = [&]() {
    bool go_on = true;
    for (size_t i = 0; i < waiting && go_on; ++i) {
      Pending& p = pending[i];
      adding = p.line;
      std::string error = p.error;
      bool ok = p.ok;
      if (ok) {
        file = p.file;
        Added added;
        if (options.replace) {
          added = add_or_replace(looks, file, p.record, stored, true, &error);
        } else {
          if (hold && hold->file() != file) end_batch();
          const Looks::Verdict v = hold ? Looks::Verdict::sound : looks.add(file, p.record.data());
          added = added_for(v);
          if (v == Looks::Verdict::sound) {
            if (!hold) {
              hold.emplace(file, store::BulkHold::Kind::adds);
              hold->take();
              batch_first = p.line;
            }
            std::vector<uint8_t>& image = stored;
            image = p.record;
            if (client::record_request(5, file, image.data()) != 0) {
              error = "refused by the store: " + store_error_message(common::last_error());
              added = Added::refused;
            }
          }
        }
        if (added == Added::busy || added == Added::read_only) {
          end_batch();
          progress.clear();
          complain(where(p.line) + "loading stopped here; " + std::to_string(progress.loaded()) +
                   " records of the lines before it were loaded");
          stopped = looks.refusal(
              added == Added::busy ? Looks::Verdict::busy : Looks::Verdict::read_only, true);
          go_on = false;
          break;
        }
        if (added == Added::damaged) {
          damaged = true;
          error = std::string(dict::file_name(file)) + " is damaged (the faults above); not loaded";
        }
        ok = added == Added::added || added == Added::replaced;
        if (added == Added::replaced) ++replaced;
        file = -1;
      }
      if (!ok) {
        progress.clear();
        complain(where(p.line) + error);
        ++refused;
      } else if (hold) {
        ++in_batch;
        if (hold->due()) end_batch();
      } else {
        progress.count();
      }
    }
    end_batch();
    waiting = 0;
    return go_on;
  };

  std::exception_ptr failure;
  bool parsing = true;  // false while lines are added
  try {
    for (;;) {
      if (waiting > 0 && !in.has_line()) {
        parsing = false;
        if (!add_waiting()) break;
        parsing = true;
      }
      got = in.next(&line);
      if (got == InputLines::Got::end || got == InputLines::Got::failed) break;
      ++line_number;
      progress.read(line.size() + 1);
      if (host::host_pending_signal() != 0) {
        // Interrupted: what was loaded stays, and is said.
        parsing = false;
        add_waiting();
        progress.clear();
        const long n = progress.loaded();
        complain(where(line_number) + "interrupted; " + std::to_string(n) +
                 (n == 1 ? " record" : " records") + " loaded from the lines before this one");
        stop_on_signal();
      }
      Pending& p = pending[waiting];
      p.line = line_number;
      p.error.clear();
      p.ok = got == InputLines::Got::line;
      if (!p.ok) {
        p.error = "longer than " + std::to_string(InputLines::kMaxLine) + " bytes; skipped";
      } else {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        p.ok = parse_line(line, &p.file, &p.record, &p.error);
      }
      if (++waiting == pending.size()) {
        parsing = false;
        if (!add_waiting()) break;
        parsing = true;
      }
    }
    parsing = false;
    if (stopped == 0) add_waiting();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A fatal error of the store, or no memory: the line it stopped at,
    // and what became of the file it was adding to.  A batch cut short is
    // rolled back whole when the connection closes, so the load stopped at
    // its first line; a line that could not be read stopped it after the
    // lines read before it were added.
    long at = line_number;
    bool added_before = parsing;
    if (parsing) {
      try {
        parsing = false;
        add_waiting();
      } catch (...) {
        failure = std::current_exception();
        added_before = false;
      }
    }
    if (!added_before) at = batch_first != 0 ? batch_first : adding;
    if (hold) hold->abandon();
    progress.clear();
    try {
      client::close_connection();
    } catch (...) {
    }
    complain(where(at) + "loading stopped here; " + std::to_string(progress.loaded()) +
             " records of the lines before it were loaded");
    if (file >= 0) report_file_state(dir, file);
    std::rethrow_exception(failure);
  }
  client::close_connection();
  progress.clear();
  if (got == InputLines::Got::failed) {
    complain(input_name + ":" + std::to_string(line_number + 1) + ": cannot be read: " +
             std::strerror(in.error()) + "; the input was not read to its end");
  }
  if (damaged) looks.damaged("; nothing was changed in its damaged files");
  const auto records = [](long n, const char* what) {
    return std::to_string(n) + (n == 1 ? " record " : " records ") + what;
  };
  const std::string counted = options.replace ? records(progress.loaded() - replaced, "added, ") +
                                                    std::to_string(replaced) + " replaced ("
                                              : records(progress.loaded(), "loaded (");
  complain(counted + std::to_string(progress.rate()) + " records/s), " + std::to_string(refused) +
           (refused == 1 ? " line refused" : " lines refused"));
  if (stopped != 0) return stopped;
  return refused == 0 && got != InputLines::Got::failed ? 0 : 1;
}

int command_dump(const Options& options) {
  const std::string& dir = options.args[0];
  if (!attach_directory(dir) || !load_catalogue(options)) return 1;
  const int file = parse_file_argument(options.args[1]);
  if (file < 0) return 1;
  const int key = parse_key_option(options, file);
  if (key < 0 || data_set_of(dir).empty()) return 1;
  load_control_directly();
  Looks looks(dir);
  Looks::Verdict v = looks.connection();
  if (v == Looks::Verdict::sound) v = looks.file(file, key != 0);
  if (v != Looks::Verdict::sound) return looks.refusal(v, false);
  if (!connect(dir)) return 1;

  std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(file)), 0);
  std::string out;
  bool written = true;
  // Writes the record just read; false once standard output has failed (a
  // reader that went away), which ends the walk.
  const auto emit = [&]() {
    stop_on_signal();
    append_record_line(out, file, proto::position_table.current_record[file], record.data(),
                       options.names);
    out += '\n';
    if (out.size() > 1 << 16) {
      written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
      out.clear();
    }
    return written;
  };
  proto::position_table.current_record[file] = 0;
  int walk_end = 0;  // the error that ended the walk
  {
    // A batch of records is read under one shared hold (store::BulkHold) of
    // the record file's header (in record order) or of the index's header
    // (in key order), and written out after it is given back: the output,
    // which may wait for its reader, is never written with a lock held.
    const size_t length = record.size();
    std::vector<uint8_t> images(length * store::BulkHold::kBulkRecords);
    std::vector<int32_t> numbers(store::BulkHold::kBulkRecords);
    store::BulkHold hold(
        file, key == 0 ? store::BulkHold::Kind::reads : store::BulkHold::Kind::steps, key);
    int step = 1;  // in key order: first, then next
    for (bool walking = true; walking && written;) {
      size_t got = 0;
      hold.take();
      do {
        uint8_t* image = images.data() + got * length;
        walking = (key == 0 ? client::record_request(8, file, image)
                            : client::fetch_step(step, file, key, image)) == 0;
        step = 3;
        if (walking) {
          numbers[got++] = proto::position_table.current_record[file];
        } else {
          walk_end = common::last_error();
        }
      } while (walking && !hold.due());
      hold.release();
      const int32_t at = proto::position_table.current_record[file];
      for (size_t i = 0; i < got && written; ++i) {
        std::memcpy(record.data(), images.data() + i * length, length);
        proto::position_table.current_record[file] = numbers[i];
        emit();
      }
      proto::position_table.current_record[file] = at;
    }
  }
  const int end = walk_end;
  client::close_connection();
  written = written && std::fwrite(out.data(), 1, out.size(), stdout) == out.size() &&
            std::fflush(stdout) == 0;
  if (!written) {
    if (errno != EPIPE) complain(std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  if (end != store::kErrEndOfFile) {
    complain(std::string(dict::file_name(file)) + ": " + store_error_message(end));
    return 1;
  }
  return 0;
}

int command_delete(const Options& options) {
  const std::string& dir = options.args[0];
  if (!attach_directory(dir) || !load_catalogue(options)) return 1;
  const int file = parse_file_argument(options.args[1]);
  if (file < 0) return 1;
  const int key = parse_key_option(options, file);
  if (key < 0) return 1;
  if (key == 0) {
    complain("delete needs --key=K");
    return 1;
  }
  const auto fields = dict::key_fields(file, key);
  const std::vector<std::string> values(options.args.begin() + 2, options.args.end());
  if (values.size() != fields.size()) {
    complain("key " + std::to_string(key) + " of " + dict::file_name(file) + " has " +
             std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
             "; give one value for each");
    return 1;
  }
  if (data_set_of(dir).empty()) return 1;
  load_control_directly();
  Looks looks(dir);
  Looks::Verdict v = looks.connection();
  if (v == Looks::Verdict::sound) v = looks.file(file, true);
  if (v != Looks::Verdict::sound) return looks.refusal(v, true);
  if (!connect(dir)) return 1;
  std::vector<uint8_t> record(static_cast<size_t>(dict::record_length(file)), 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string error;
    if (!set_field_from_text(fields[i], values[i], record.data(), &error)) {
      client::close_connection();
      complain(error);
      return 1;
    }
    retype_for(file, record.data());
  }
  uint8_t key_value[proto::kKeyValueSize] = {};
  dict::build_key(file, key, key_value, record.data());
  if (client::fetch_by_key(file, key, key_value, record.data()) != 0) {
    const int code = common::last_error();
    client::close_connection();
    complain(code == store::kErrNotFound
                 ? std::string("no ") + dict::file_name(file) + " record with that key"
                 : std::string(dict::file_name(file)) + ": " + store_error_message(code));
    return 1;
  }
  // The entries the delete removes, and the free stack it pushes onto.
  if (const Looks::Verdict found = looks.paths(file, record.data());
      found != Looks::Verdict::sound) {
    client::close_connection();
    return looks.refusal(found, true);
  }
  const int32_t recno = proto::position_table.current_record[file];
  const int rc = client::remove_current_record(file);
  const int code = common::last_error();
  client::close_connection();
  if (rc != 0) {
    complain(std::string(dict::file_name(file)) + " record " + std::to_string(recno) + ": " +
             store_error_message(code));
    return 1;
  }
  complain("deleted " + std::string(dict::file_name(file)) + " record " + std::to_string(recno));
  return 0;
}

}  // namespace tools::dvdata

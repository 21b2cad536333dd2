// The commands that work on the store's files directly: init, check and
// rebuild.  No connection is opened; the record and index files are created,
// read and repaired through the store's own file routines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "catalog/messages.h"
#include "common/chars.h"
#include "dict/dictionary.h"
#include "dvdata.h"
#include "host/cp1252.h"
#include "host/dos.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/index_check.h"
#include "store/rebuild.h"
#include "store/records.h"

namespace tools::dvdata {

namespace {

constexpr int kControlVersionField = 170;
constexpr int kControlDataSetField = 171;
constexpr int kDataVersion = 400;
// The limit counts bytes of the Windows-1252 text, after conversion, so an accented letter that
// takes two bytes in UTF-8 counts as one.
constexpr int kDataSetLimit = 8;
constexpr long kControlEnd = store::record_offset(2, 395);  // the end of CONTROL record 1
// 514 is one past the last counter byte, so subtracting kControlEnd gives the length to write
// without adding one.
constexpr long kCountersEnd = 514;                          // the counters lie at 500 to 513

void print_file_finding(const store::FileFinding& f) {
  clear_progress();
  std::cout << finding_text(f) << "\n";
}

// Findings of one kind in one file given one by one; the rest are counted.
constexpr int kShownPerKind = 20;
// Counts by file name and fault number. The count goes on past kShownPerKind, because
// command_check works out the unshown remainder from it.
std::map<std::pair<std::string, int>, int> shown_findings;

void print_index_finding(const store::IndexFinding& f) {
  // The count is raised before the test: of 25 findings of one kind, 20 are printed, the entry
  // ends at 25 and command_check reports 5 more.
  if (++shown_findings[{f.file, static_cast<int>(f.fault)}] > kShownPerKind) return;
  clear_progress();
  std::cout << index_finding_text(f) << "\n";
}

// The data-set name as CONTROL field 171 keeps it, or why the text cannot
// be one.
std::string data_set_name(const std::string& utf8, std::string* problem) {
  std::string name;
  std::string error;
  if (!ansi_from_utf8(utf8, &name, &error)) {
    *problem = "--dataset: " + error;
    return {};
  }
  common::to_upper_string(name.data());
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) > ' ' && c != ':';
  });
  if (name.empty() || name.size() > kDataSetLimit || !printable) {
    *problem = "--dataset: the name must be 1 to 8 characters, without blanks or colons, not " +
               nlohmann::json(utf8).dump();
    return {};
  }
  return name;
}

// CONTROL record 1 with the data set's name and version, and the counters
// behind it written as zeros.
bool write_control_record(const std::string& name) {
  store::open_record_file(dict::kControl, 0);
  const int slot = store::record_slot(dict::kControl);
  uint8_t record[store::kMaxRecordLength] = {};
  dict::set_field_text(record, kControlDataSetField, name);
  dict::set_field_integer(record, kControlVersionField, kDataVersion);
  store::lock_data_header(slot, store::data_header);
  store::allocate_record(slot, record);
  store::write_data_header(slot, store::data_header);
  const int handle = store::slot_handle(slot);
  const std::vector<uint8_t> zeros(kCountersEnd - kControlEnd, 0);
  const bool written =
      host::dos_seek(handle, kControlEnd, 0) == kControlEnd &&
      host::dos_write(handle, zeros.data(), zeros.size()) == static_cast<long>(zeros.size());
  store::close_record_file(dict::kControl);
  return written;
}

}  // namespace

std::string index_finding_text(const store::IndexFinding& f) {
  // Node 0 is the header, except for the comparison with the records,
  // whose findings name no node.
  const bool about_records = f.fault == store::IndexFault::kRecordWithoutEntry;
  std::string place = f.node > 0      ? "node " + std::to_string(f.node) + ": "
                      : about_records ? std::string()
                                      : std::string("header: ");
  // A header fault at node 0 gets no fault name, as the place already says "header: ". Other
  // faults are named, so a record without an entry reads as file, fault name and detail.
  if (f.node > 0 || f.fault != store::IndexFault::kHeader) {
    place += std::string(store::index_fault_name(f.fault)) + ": ";
  }
  return std::string(f.file) + ": " + place + f.detail;
}

// A record number above 0 names the record, 0 means the header, and a negative number leaves the
// place out.
std::string finding_text(const store::FileFinding& f) {
  const std::string place = f.record > 0    ? "record " + std::to_string(f.record) + ": "
                            : f.record == 0 ? std::string("header: ")
                                            : std::string();
  return std::string(f.file) + ": " + place + f.detail;
}

std::string data_set_problem(const std::string& utf8) {
  std::string problem;
  data_set_name(utf8, &problem);
  return problem;
}

int command_init(const Options& options) {
  const std::string& dir = options.args[0];
  if (!options.dataset_given) {
    complain("init needs --dataset NAME");
    return 1;
  }
  std::string problem;
  const std::string name = data_set_name(options.dataset, &problem);
  if (!problem.empty()) complain(problem);
  if (name.empty()) return 1;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    complain(dir + ": cannot create the directory: " + error.message());
    return 1;
  }
  if (!attach_directory(dir) || !load_catalogue(options)) return 1;
  for (int file = 0; file < dict::kFileCount; ++file) {
    const std::string path = data_path(store::record_file_label(file));
    if (host::dos_exists(path.c_str())) {
      complain(dir + ": record files are already there (" + store::record_file_label(file) +
               "); nothing was changed");
      return 1;
    }
  }
  for (int file = 0; file < dict::kFileCount; ++file) {
    if (store::create_record_file(file) != 0) {
      complain(dir + ": cannot create " + store::record_file_label(file) + ": " +
               host::dos_error_text(host::dos_last_error()));
      return 1;
    }
  }
  if (!write_control_record(name)) {
    complain(dir + ": cannot write the CONTROL counters: " +
             host::dos_error_text(host::dos_last_error()));
    return 1;
  }
  return 0;
}

int command_check(const Options& options) {
  const std::string& dir = options.args[0];
  if (!attach_directory(dir) || !load_catalogue(options)) return 1;
  int first = 0;
  int last = dict::kFileCount - 1;
  if (options.args.size() > 1) {
    first = last = parse_file_argument(options.args[1]);
    if (first < 0) return 1;
  }
  load_control_directly();
  int faults = 0;
  int busy = 0;
  int read_only = 0;
  for (int file = first; file <= last; ++file) {
    store::CheckLocks locks;
    const int found = store::check_data_file(file, print_index_finding, print_file_finding, &locks);
    if (locks.read_only) ++read_only;
    if (found == store::kCheckBusy) {
      // Another process held a lock of the file for as long as a client
      // waits before it asks: the rest of the file was not judged, but what
      // was judged before it and found at fault is damage all the same.
      std::cout << store::record_file_label(file) << ": busy: try again\n";
      ++busy;
      faults += locks.found;
    } else {
      faults += found;
    }
    for (const auto& [kind, count] : shown_findings) {
      if (count <= kShownPerKind) continue;
      std::cout << kind.first << ": " << count - kShownPerKind << " more "
                << store::index_fault_name(static_cast<store::IndexFault>(kind.second))
                << " faults\n";
    }
    shown_findings.clear();
  }
  const int files = last - first + 1;
  if (read_only != 0) {
    // Not damage: the files were read and judged; but the system's programs
    // open them for writing, also to read them, and cannot use them so.
    std::cout << dir << ": read-only: " << (read_only == files ? "the" : std::to_string(read_only))
              << (read_only == 1 ? " file can" : " files can")
              << " be read but not written; the system's programs cannot use "
              << (read_only == 1 ? "it" : "them") << " so\n";
  }
  std::cout << dir << ": " << files << (files == 1 ? " file" : " files") << " checked, "
            << (faults == 0 ? std::string("no faults")
                            : std::to_string(faults) + (faults == 1 ? " fault" : " faults"))
            << (busy == 0 ? std::string()
                          : ", " + std::to_string(busy) + (busy == 1 ? " file" : " files") +
                                " busy (try again)")
            << "\n";
  if (faults != 0) return 1;
  return busy == 0 ? 0 : kStatusBusy;
}

int command_rebuild(const Options& options) {
  const std::string& dir = options.args[0];
  if (!attach_directory(dir) || !load_catalogue(options)) return 1;
  const int file = parse_file_argument(options.args[1]);
  if (file < 0) return 1;
  const std::string path = data_path(store::record_file_label(file));
  if (!host::dos_exists(path.c_str())) {
    complain(dir + ": " + store::record_file_label(file) + " is missing (dvdata init makes it)");
    return 1;
  }
  load_control_directly();
  const int rebuilt = store::rebuild_file(file, print_file_finding);
  if (rebuilt == store::kRebuildBusy) {
    complain(dir + ": " + dict::file_name(file) + " was not rebuilt: busy (try again)");
    return kStatusBusy;
  }
  if (rebuilt != 0) {
    complain(dir + ": " + dict::file_name(file) + " was not rebuilt completely");
    return 1;
  }
  return 0;
}

}  // namespace tools::dvdata

// dvdata: administers a data directory (the record and index files).
//
//   dvdata init DIR --dataset NAME          create a new, empty data set
//   dvdata load DIR [INPUT|-] [--replace]   add (or rewrite) records from JSON lines,
//                                           or recreate a whole directory from its dump
//   dvdata dump DIR FILE [--key=K]          write the live records as JSON lines
//   dvdata dump DIR                         write the whole directory (whole.cc)
//   dvdata delete DIR FILE --key=K VALUE... delete the first record with that key
//   dvdata check DIR [FILE]                 verify record and index files
//   dvdata rebuild DIR FILE                 make one file consistent again
//   dvdata fields [FILE] [--json]           describe a file's fields and keys
//   dvdata probe DIR_A DIR_B                whether a share keeps locks and data (probe.cc)
//
// An option's value follows after '=' or as the next argument.  A command
// line that does not fit ends with status 64 and a one-line hint.
// DIR is a host directory; the tool reaches it through a drive letter it maps
// itself.  init, check and rebuild work on the store's files directly; load,
// dump and delete open a connection the way the set-up utility does, with the
// data-set name of CONTROL record 1.  The catalogue next to the executable
// (or in --catalog-dir=HOSTDIR) gives the display conversion.  Diagnostics go
// to standard error; a fatal exit inside the system's code prints its text
// there and ends the tool with status 1, as does any refused input.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "client/connection.h"
#include "common/chars.h"
#include "common/context.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/records_state.h"
#include "dvdata.h"
#include "host/cp1252.h"
#include "host/dos.h"
#include "host/host.h"
#include "store/lock_wait.h"
#include "store/rebuild.h"
#include "store/wholefile.h"
#include "ui/msgbox.h"

namespace tools::dvdata {

namespace {

constexpr host::HostProgram kTool = {
    "dvdata", "COMMAND DIR ...", nullptr,
    host::HOST_OPT_DRIVE | host::HOST_OPT_CODEPAGE | host::HOST_OPT_MAPPED_IO, false};

using common::kContextDataDirectory;
constexpr int kContextFieldWidth = 68;

constexpr char kUsage[] =
    "usage: dvdata init DIR --dataset NAME\n"
    "       dvdata load DIR [INPUT|-] [--replace] [--names] [--progress]\n"
    "       dvdata dump DIR [FILE [--key K]] [--names]\n"
    "       dvdata delete DIR FILE --key K VALUE...\n"
    "       dvdata check DIR [FILE] [--progress]\n"
    "       dvdata rebuild DIR FILE [--progress]\n"
    "       dvdata fields [FILE] [--json]\n"
    "       dvdata probe DIR_A DIR_B\n"
    "options: --catalog-dir HOSTDIR (the catalogue dorvane.ctx; default: beside dvdata),\n"
    "         --drive X:HOSTDIR, --codepage N, --mapped-io auto|on|off (data file reads\n"
    "         and writes from shared mappings; TRAVKIT_MAPPED_IO), --help (also after a\n"
    "         command), --version\n"
    "An option's value may follow after '=' or as the next argument; '--' ends the options.\n"
    "FILE is a file name of the dictionary (WORKSTATION) or its number (0 to 23).\n"
    "Status: 0 done, 1 refused or failed (the reason on standard error), 64 a command\n"
    "line that does not fit, 75 a file was busy (another program held it, a rebuild\n"
    "perhaps: try again); probe: 2 a check did not hold.\n";

// The options of the tool itself, and which commands take them.
enum OptionBit : unsigned {
  kOptCatalogDir = 1u << 0,
  kOptDataset = 1u << 1,
  kOptKey = 1u << 2,
  kOptNames = 1u << 3,
  kOptJson = 1u << 4,
  kOptProgress = 1u << 5,
  kOptReplace = 1u << 6,
};

struct OptionSpec {
  const char* name;  // after "--"
  unsigned bit;      // 0: a host option, handed to the host layer
  bool takes_value;
};

constexpr OptionSpec kOptionSpecs[] = {
    {"catalog-dir", kOptCatalogDir, true},
    {"dataset", kOptDataset, true},
    {"key", kOptKey, true},
    {"names", kOptNames, false},
    {"json", kOptJson, false},
    {"progress", kOptProgress, false},
    {"replace", kOptReplace, false},
    {"drive", 0, true},
    {"codepage", 0, true},
    {"mapped-io", 0, true},
};

struct CommandHelp {
  int (*run)(const Options&);
  size_t min_args;
  size_t max_args;   // 0: any number
  unsigned options;  // OptionBit: what the command accepts (--catalog-dir always)
  unsigned required;
  bool unwinds;           // writes, or holds a connection: ends in order on an interrupt
  const char* arguments;  // the synopsis after "dvdata COMMAND"
  const char* help;
};

const std::map<std::string, CommandHelp>& commands() {
  static const std::map<std::string, CommandHelp> table = {
      {"init",
       {command_init, 1, 1, kOptDataset, kOptDataset, true, "DIR --dataset NAME",
        "usage: dvdata init DIR --dataset NAME\n"
        "Creates DIR (with its parents), the 24 empty record files and their index files,\n"
        "and CONTROL record 1 naming the data set NAME (at most 8 characters, upper-cased)\n"
        "with data version 400.  Refused when record files are already there.\n"}},
      {"load",
       {command_load, 1, 2, kOptNames | kOptProgress | kOptReplace, 0, true,
        "DIR [INPUT|-] [--replace] [--names] [--progress]",
        "usage: dvdata load DIR [INPUT|-] [--replace] [--names] [--progress]\n"
        "Adds one record per line of INPUT (standard input for - or when left out):\n"
        "  {\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"ALPHA\",\"129\":3}}\n"
        "Fields are named by their numbers or by their names (dvdata fields FILE), with\n"
        "display-form values: texts as strings, whole numbers for the integer types, dates\n"
        "as \"Y-M-D\" (* for a part not given).  Fields left out are zero; a \"recno\" is\n"
        "ignored, so that the lines of dvdata dump load as they are (--names changes\n"
        "nothing: names are always accepted).  A refused line is reported with its number\n"
        "and the reason; the other lines are loaded; the status is then 1.\n"
        "The dump of a whole directory (dvdata dump DIR) loads only into a directory made\n"
        "by dvdata init that holds nothing yet (refused otherwise, also with --replace,\n"
        "and nothing changed); it recreates the directory it was taken from, records at\n"
        "their numbers.  A line of it that does not fit stops the load (status 1): the\n"
        "directory is then not whole; remove it and make it again with dvdata init.\n"
        "--replace: a line whose key 1 value is stored already rewrites that record (as\n"
        "a guarded update: read again and rewritten when another program changed it\n"
        "meanwhile); the other lines are added.  The summary counts both.\n"
        "A terminal on standard error shows the records loaded and the rate, and when the\n"
        "input is a file the percentage done and the time left; --progress shows them\n"
        "from the start, one line per update when standard error is no terminal.\n"}},
      {"dump",
       {[](const Options& o) {
          return o.args.size() == 1 ? command_dump_directory(o) : command_dump(o);
        },
        1, 2, kOptKey | kOptNames, 0, true, "DIR [FILE [--key K]] [--names]",
        "usage: dvdata dump DIR [FILE [--key K]] [--names]\n"
        "Writes every live record of FILE as one JSON line\n"
        "  {\"file\":\"WORKSTATION\",\"recno\":N,\"fields\":{...}}\n"
        "in record-number order, or in the order of key K.  Fields are named by their\n"
        "numbers, or with --names by their names (dvdata fields FILE).  The output loads\n"
        "into another data directory as it is: dvdata dump D FILE | dvdata load D2\n"
        "Without FILE, writes the whole directory: a first line {\"dump\":\"directory\",...},\n"
        "the plain files the system reads (the word lists ichar.lst and stop.lst,\n"
        "sort.lst, grtrans.cfg) as {\"plain\":NAME,\"text\":...}, then CONTROL and the\n"
        "other files in number order, each as its live records and a layout line\n"
        "{\"file\":NAME,\"next\":N,\"free\":[...]} (its next record number and free\n"
        "stack; CONTROL's with its \"counters\"), and last {\"dump\":\"end\"}.  dvdata\n"
        "load of it into a new directory made by dvdata init recreates the directory:\n"
        "every record file byte for byte, the index files as dvdata rebuild makes them.\n"
        "Nothing is changed in DIR.  A file that another program added to or deleted\n"
        "from while it was dumped is read again, up to five times; then the dump ends\n"
        "without its end line, with status 75: dump again.  Until a file's records are\n"
        "known to be of one state they wait in a temporary file in $TMPDIR (or /tmp);\n"
        "one that cannot be written ends the dump with status 1.\n"}},
      {"delete",
       {command_delete, 3, 0, kOptKey, kOptKey, true, "DIR FILE --key K VALUE...",
        "usage: dvdata delete DIR FILE --key K VALUE...\n"
        "Deletes the first record, in the order of key K, whose key K is built from the\n"
        "VALUEs (one per field of the key, in key order).  Status 1 when there is none.\n"}},
      {"check",
       {command_check, 1, 2, kOptProgress, 0, false, "DIR [FILE] [--progress]",
        "usage: dvdata check DIR [FILE] [--progress]\n"
        "Verifies every record file (or FILE only) and its index files: headers, free\n"
        "stacks, tree structure, leaf chains, and that each index holds exactly the keys\n"
        "of the live records.  Each fault names the file, the node or record, and the\n"
        "fault.  Status 1 on any fault.  A terminal on standard error shows the progress\n"
        "through large files (--progress: from the start, and also in a log).\n"
        "Other programs may go on working meanwhile: each file is read at one moment\n"
        "under the locks its writers take (they wait while its bytes are read), so a\n"
        "change in progress is never taken for damage.  A file another process keeps\n"
        "locked as long as a client waits before it asks is reported \"busy: try again\"\n"
        "and left unjudged; then the status is 75 (1 when a fault was found as well).\n"}},
      {"rebuild",
       {command_rebuild, 2, 2, kOptProgress, 0, true, "DIR FILE [--progress]",
        "usage: dvdata rebuild DIR FILE [--progress]\n"
        "Makes FILE consistent after a crash or damage: the record file's header and\n"
        "free stack from its size and its deleted records (live records keep their\n"
        "numbers and bytes), then its index files from the live records, in place.  For\n"
        "its whole run it holds the locks every change takes first, so programs that use\n"
        "the file meanwhile wait (or say busy: status 75) and never see it half built.\n"
        "A terminal on\n"
        "standard error shows the progress through large files (--progress: from the\n"
        "start, and also in a log).\n"}},
      {"probe",
       {command_probe, 2, 2, 0, 0, true, "DIR_A DIR_B",
        "usage: dvdata probe DIR_A DIR_B\n"
        "Checks, before a share goes live, that two paths to one data directory as two\n"
        "workstations see it (two mounts of the share) keep what the programs rely on,\n"
        "from two processes, one on each path: an exclusive lock through one is refused\n"
        "through the other (both ways, on the ranges the store locks); a shared lock\n"
        "excludes a writer and not a reader; a file open for writing refuses a deny-write\n"
        "open (the sharing modes); a 2048-byte write made under a lock through one is\n"
        "read whole through the other right after the unlock (200 rounds, both ways); a\n"
        "lock goes with its holder when the holder is killed.  Prints each check as held\n"
        "or FAILED, with the setting to look at.  Works only in a scratch file of its own\n"
        "(dvprNNNN.tmp, made where no such file is) that it removes afterwards; no file\n"
        "of the data set is opened.\n"
        "Status: 0 all held; 2 a check failed (do not share the directory so); 1 the\n"
        "probe could not run (no such directory, no scratch file, or the two paths do\n"
        "not show one directory).\n"}},
      {"fields",
       {command_fields, 0, 1, kOptJson, 0, false, "[FILE] [--json]",
        "usage: dvdata fields [FILE] [--json]\n"
        "Describes FILE as the dictionary holds it: each field's number, name, offset,\n"
        "length and type, and each key with its fields.  Without FILE, lists the files.\n"
        "--json writes the same as one JSON object.  Needs no data directory.\n"}},
  };
  return table;
}

// A box the system would show goes to standard error.  Questions are
// answered no.  The Retry/Cancel box of a lock another program keeps is
// answered Retry up to 10 times in a row, as batch mode answers it, and then
// Cancel: a busy file is waited for about half a minute, then the command
// ends with the busy status.
int box_to_stderr(ui::HWND, const char* text, const char*, unsigned style) {
  constexpr int kRetries = 10;
  constexpr uint32_t kInARow = 10000;  // ms between two boxes of one wait
  static int retries = 0;
  static uint32_t last = 0;
  const unsigned buttons = style & 0x0F;
  if (buttons == ui::MB_RETRYCANCEL) {
    const uint32_t now = host::get_tick_count();
    if (now - last > kInARow) retries = 0;
    last = now;
    if (retries++ == 0) complain(ui::error_box_line(text));
    return retries <= kRetries ? ui::IDRETRY : ui::IDCANCEL;
  }
  complain(ui::error_box_line(text));
  if (buttons == ui::MB_YESNO) return ui::IDNO;
  if (buttons == ui::MB_OKCANCEL) return ui::IDCANCEL;
  return ui::IDOK;
}

// The lock wait's hook: what has been written so far reaches the reader of
// the output while another program holds the lock.
void flush_while_waiting() {
  std::cout.flush();
}

// dvdata's start-up: the connection's close and the catalogue's box for the
// fatal exit, boxes as lines on standard error, and its own lock wait.
void install_hooks() {
  client::install_fatal_cleanup();
  catalog::install_fatal_box();
  ui::set_message_box_handler(box_to_stderr);
  store::set_lock_wait_hook(flush_while_waiting);
}

// A drive letter no mapping uses yet, from X downwards.
char free_drive() {
  for (char letter = 'X'; letter >= 'D'; --letter) {
    if (!host::dos_drive_mapped(letter - 'A' + 1)) return letter;
  }
  return '\0';
}

char data_drive = '\0';

// What the command line says, before it is checked against the command.
struct CommandLine {
  Options options;
  unsigned given = 0;  // OptionBit of the options given
  bool help = false;
  std::string problem;  // the first thing that does not fit
  std::vector<std::string> host_args;
};

void set_option(const OptionSpec& option, const std::string& value, CommandLine* line) {
  Options& o = line->options;
  line->given |= option.bit;
  switch (option.bit) {
    case kOptCatalogDir:
      o.catalog_dir = value;
      break;
    case kOptDataset:
      o.dataset = value;
      o.dataset_given = true;
      break;
    case kOptKey:
      o.key = value;
      o.key_given = true;
      break;
    case kOptNames:
      o.names = true;
      break;
    case kOptJson:
      o.json = true;
      break;
    case kOptProgress:
      o.progress = true;
      break;
    case kOptReplace:
      o.replace = true;
      break;
    default:
      line->host_args.push_back("--" + std::string(option.name) + "=" + value);
      break;
  }
}

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  const auto fail = [&](const std::string& problem) {
    if (line.problem.empty()) line.problem = problem;
  };
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (ended || arg.rfind("--", 0) != 0) {
      if (!ended && arg == "-h") {
        line.help = true;
      } else {
        Options& o = line.options;
        (o.command.empty() ? o.command : o.args.emplace_back()) = arg;
      }
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (name == "help" || name == "version") {
      if (eq != std::string::npos) fail("--" + name + " takes no value");
      if (name == "help") line.help = true;
      if (name == "version") line.host_args.push_back(arg);
      continue;
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& s : kOptionSpecs) {
      if (name == s.name) option = &s;
    }
    if (!option) {
      fail("unknown option " + arg);
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      if (!option->takes_value) fail("--" + name + " takes no value");
      value = arg.substr(eq + 1);
    } else if (option->takes_value) {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).rfind("--", 0) == 0) {
        fail("--" + name + " needs a value");
        continue;
      }
      value = argv[++i];
    }
    set_option(*option, value, &line);
  }
  return line;
}

const char* option_name(unsigned bit) {
  for (const OptionSpec& s : kOptionSpecs) {
    if (s.bit == bit) return s.name;
  }
  return "";
}

// The first thing about the command's arguments and options that does not
// fit its synopsis; empty when all do.
std::string misfit(const std::string& name, const CommandHelp& c, const CommandLine& line) {
  const unsigned taken = c.options | kOptCatalogDir;
  for (unsigned bit = 1; bit <= kOptReplace; bit <<= 1) {
    if ((line.given & bit) && !(taken & bit)) return name + " takes no --" + option_name(bit);
    if ((c.required & bit) && !(line.given & bit)) {
      return name + " needs --" + option_name(bit) + (bit == kOptDataset ? " NAME" : " K");
    }
  }
  const size_t n = line.options.args.size();
  if (n < c.min_args) {
    return name + " takes " + (c.max_args == c.min_args ? "" : "at least ") +
           std::to_string(c.min_args) + (c.min_args == 1 ? " argument" : " arguments") + ", not " +
           std::to_string(n);
  }
  if (c.max_args != 0 && n > c.max_args) {
    return name + ": unexpected argument " + line.options.args[c.max_args];
  }
  return {};
}

// The first value on the command line that cannot be what it stands for
// (a file the dictionary lacks, a key the file lacks, a data-set name that
// cannot be one, a key value too many or too few); empty when all can.
// These are the command line's faults, found before anything is opened.
std::string value_misfit(const std::string& name, const Options& options) {
  static const std::map<std::string, size_t> kFileArgument = {
      {"dump", 1}, {"delete", 1}, {"check", 1}, {"rebuild", 1}, {"fields", 0}};
  if (name == "init" && options.dataset_given) return data_set_problem(options.dataset);
  if (name == "dump" && options.args.size() == 1 && options.key_given)
    return "dump of a whole directory takes no --key (it goes by record number)";
  const auto at = kFileArgument.find(name);
  if (at == kFileArgument.end() || options.args.size() <= at->second) return {};
  int file = -1;
  if (std::string problem = file_problem(options.args[at->second], &file); !problem.empty()) {
    return problem;
  }
  int key = 0;
  if (std::string problem = key_problem(options, file, &key); !problem.empty()) return problem;
  if (name == "delete" && key > 0) {
    const size_t fields = dict::key_fields(file, key).size();
    const size_t values = options.args.size() - 2;
    if (values != fields) {
      return "key " + std::to_string(key) + " of " + dict::file_name(file) + " has " +
             std::to_string(fields) + (fields == 1 ? " field" : " fields") + ", so delete takes " +
             std::to_string(fields) + (fields == 1 ? " VALUE" : " VALUEs") + ", not " +
             std::to_string(values);
    }
  }
  return {};
}

int usage_error(const std::string& problem, const std::string& command) {
  const auto& table = commands();
  const auto c = table.find(command);
  const std::string synopsis = c == table.end() ? std::string("dvdata COMMAND DIR ...")
                                                : "dvdata " + command + " " + c->second.arguments;
  const std::string help =
      c == table.end() ? std::string("dvdata --help") : "dvdata " + command + " --help";
  return host::host_usage_error("dvdata", problem.c_str(), synopsis.c_str(), help.c_str());
}

int run(int argc, char** argv) {
  CommandLine line = parse_command_line(argc, argv);
  Options& options = line.options;
  if (!line.problem.empty()) return usage_error(line.problem, options.command);

  // The host options (drives, code page, version) go to the host layer.
  std::vector<char*> host_argv{argv[0]};
  for (std::string& a : line.host_args) host_argv.push_back(a.data());
  host_argv.push_back(nullptr);
  int host_argc = static_cast<int>(host_argv.size()) - 1;
  char** host_vector = host_argv.data();
  const int status = host::host_parse_options(host_argc, host_vector, kTool);
  if (status != host::HOST_CONTINUE) return status;

  const auto& table = commands();
  const auto command = table.find(options.command);
  if (line.help) {
    std::cout << (command != table.end() ? command->second.help : kUsage);
    return std::cout.flush() ? 0 : 1;
  }
  if (options.command.empty()) return usage_error("no command given", "");
  if (command == table.end()) return usage_error("unknown command " + options.command, "");
  const CommandHelp& c = command->second;
  std::string problem = misfit(options.command, c, line);
  if (problem.empty()) problem = value_misfit(options.command, options);
  if (!problem.empty()) return usage_error(problem, options.command);

  std::vector<uint8_t> context(common::kContextSize, 0);
  std::memcpy(context.data(), "DV", 2);
  common::init_context(context.data());
  // A command that writes or holds a connection is not cut short by a
  // signal: load and dump stop between two records (the connection given
  // back), then the process ends by the signal.  The others hold nothing
  // and end at once.  A reader that goes away is such a signal.
  if (c.unwinds) host::host_install_signal_handlers();
  store::set_progress_hook(store_progress);
  if (options.progress) force_progress();
  const int result = c.run(options);
  clear_progress();
  const int signal = host::host_pending_signal();
  return signal != 0 ? 128 + signal : result;
}

int read_sort_list(char* buffer, int size) {
  return static_cast<int>(
      store::read_whole_file("sort.lst", buffer, static_cast<uint16_t>(std::min(size, 65535))));
}

}  // namespace

void complain(const std::string& message) {
  clear_progress();
  std::cerr << "dvdata: " << message << "\n";
}

bool attach_directory(const std::string& host_dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(host_dir, error)) {
    complain(host_dir + ": no such data directory");
    return false;
  }
  const std::string absolute = std::filesystem::absolute(host_dir, error).string();
  data_drive = data_drive != '\0' ? data_drive : free_drive();
  if (data_drive == '\0' || host::dos_map_drive(data_drive, absolute.c_str()) != 0) {
    complain(host_dir + ": no drive letter left to reach it");
    return false;
  }
  char field[kContextFieldWidth] = {};
  field[0] = data_drive;
  std::memcpy(field + 1, ":\\", 2);
  common::set_context_field(kContextDataDirectory, field);
  return true;
}

std::string data_path(const std::string& name) {
  return std::string(1, data_drive) + ":\\" + name;
}

bool load_catalogue(const Options& options) {
  std::string path = "Y:\\DORVANE.CTX";
  if (!options.catalog_dir.empty()) {
    const char letter = free_drive();
    if (letter == '\0' || host::dos_map_drive(letter, options.catalog_dir.c_str()) != 0) {
      complain(options.catalog_dir + ": cannot reach the catalogue directory");
      return false;
    }
    path[0] = letter;
  }
  if (!host::dos_exists(path.c_str())) {
    complain("no catalogue dorvane.ctx in " +
             (options.catalog_dir.empty() ? std::string("the directory of dvdata")
                                          : options.catalog_dir) +
             " (--catalog-dir=HOSTDIR)");
    return false;
  }
  catalog::load_catalogues(path.c_str(), nullptr, nullptr);
  return true;
}

void load_control_directly() {
  std::array<uint8_t, dict::kControlRecordLength> control{};
  if (store::read_control_record_directly(control.data()) == 0) {
    dict::convert_for_display(dict::kControl, control.data());
    dict::current_control = control;
  }
  common::set_collation_source(read_sort_list);
  common::choose_collation_from_server();
  common::set_collation_source(nullptr);
}

std::string file_problem(const std::string& text, int* file) {
  *file = -1;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    const int number = text.size() <= 3 ? std::stoi(text) : -1;
    if (dict::valid_file(number)) {
      *file = number;
      return {};
    }
    return "no file number " + text + " (files are 0 to " + std::to_string(dict::kFileCount - 1) +
           ")";
  }
  *file = dict::file_by_name(text);
  if (*file >= 0) return {};
  return "unknown file " + nlohmann::json(text).dump() + " (dvdata fields lists the files)";
}

int parse_file_argument(const std::string& text) {
  int file = -1;
  const std::string problem = file_problem(text, &file);
  if (!problem.empty()) complain(problem);
  return file;
}

std::string key_problem(const Options& options, int file, int* key) {
  *key = 0;
  if (!options.key_given) return {};
  const std::string& k = options.key;
  const int number = k.size() == 1 && k[0] >= '0' && k[0] <= '9' ? k[0] - '0' : -1;
  if (dict::valid_key(file, number)) {
    *key = number;
    return {};
  }
  *key = -1;
  const int count = dict::key_count(file);
  return std::string(dict::file_name(file)) + " has no key " + k + " (" +
         (count == 0 ? std::string("it has no keys")
                     : "its keys are 1 to " + std::to_string(count)) +
         ")";
}

int parse_key_option(const Options& options, int file) {
  int key = 0;
  const std::string problem = key_problem(options, file, &key);
  if (!problem.empty()) complain(problem);
  return key;
}

}  // namespace tools::dvdata

namespace tools::dvdata {
namespace {

// An exception that no command caught (no memory, above all): said, the
// connection given back, and the tool's failure status.
int stop_at_top(const std::string& why) {
  try {
    client::close_connection();
  } catch (...) {
  }
  complain(why);
  return 1;
}

}  // namespace
}  // namespace tools::dvdata

int main(int argc, char** argv) {
  host::host_prepare_process();
  if (!host::host_reserve_memory()) {
    std::fputs("dvdata: out of memory\n", stderr);
    return 1;
  }
  std::ios::sync_with_stdio(false);
  tools::dvdata::install_hooks();
  int status = 1;
  try {
    status = tools::dvdata::run(argc, argv);
  } catch (const common::FatalUnwind& unwind) {
    // A lock kept through every Retry: busy, not failed.
    status = unwind.code == common::kFatalLockingAborted ? tools::dvdata::kStatusBusy : 1;
    if (status == tools::dvdata::kStatusBusy)
      tools::dvdata::complain("busy: another program kept its lock; try again");
  } catch (const std::bad_alloc&) {
    status = tools::dvdata::stop_at_top("out of memory");
  } catch (const std::exception& e) {
    status = tools::dvdata::stop_at_top(std::string("internal error: ") + e.what());
  } catch (...) {
    status = tools::dvdata::stop_at_top("internal error");
  }
  const int output = host::host_output_status("dvdata");
  // Stopped by a signal (a reader of the output that went away among them):
  // the process ends by it, quietly, as any command does.
  if (host::host_pending_signal() != 0) host::host_exit(status);
  return status != 0 ? status : output;
}

// dvdata: administers a data directory (the record and index files).
//
//   dvdata init DIR --dataset NAME          create a new, empty data set
//   dvdata load DIR [INPUT|-]               add records from JSON lines
//   dvdata dump DIR FILE [--key=K]          write the live records as JSON lines
//   dvdata delete DIR FILE --key=K VALUE... delete the first record with that key
//   dvdata check DIR [FILE]                 verify record and index files
//   dvdata rebuild DIR FILE                 make one file consistent again
//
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

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "common/chars.h"
#include "common/context.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/records_state.h"
#include "dvdata.h"
#include "platform/cp1252.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/msgbox.h"
#include "store/rebuild.h"
#include "store/wholefile.h"

namespace dvdata {

namespace {

constexpr platform::HostProgram kTool = {"dvdata", "COMMAND DIR ... (dvdata --help)", nullptr,
                                         platform::HOST_OPT_DRIVE | platform::HOST_OPT_CODEPAGE,
                                         false};

constexpr int kContextDataDirectory = 8;
constexpr int kContextFieldWidth = 68;

constexpr char kUsage[] =
    "usage: dvdata init DIR --dataset NAME\n"
    "       dvdata load DIR [INPUT|-]\n"
    "       dvdata dump DIR FILE [--key=K]\n"
    "       dvdata delete DIR FILE --key=K VALUE...\n"
    "       dvdata check DIR [FILE]\n"
    "       dvdata rebuild DIR FILE\n"
    "options: --catalog-dir=HOSTDIR (the catalogue dorvane.ctx; default: beside dvdata),\n"
    "         --drive=X:HOSTDIR, --codepage=N, --help (also after a command), --version\n"
    "FILE is a file name of the dictionary (WORKSTATION) or its number (0 to 23).\n";

struct CommandHelp {
  int (*run)(const Options&);
  size_t min_args;
  size_t max_args;  // 0: any number
  bool unwinds;     // writes, or holds a connection: ends in order on an interrupt
  const char* help;
};

const std::map<std::string, CommandHelp>& commands() {
  static const std::map<std::string, CommandHelp> table = {
      {"init",
       {command_init, 1, 1, true,
        "usage: dvdata init DIR --dataset NAME\n"
        "Creates DIR (with its parents), the 24 empty record files and their index files,\n"
        "and CONTROL record 1 naming the data set NAME (at most 8 characters, upper-cased)\n"
        "with data version 400.  Refused when record files are already there.\n"}},
      {"load",
       {command_load, 1, 2, true,
        "usage: dvdata load DIR [INPUT|-]\n"
        "Adds one record per line of INPUT (standard input for - or when left out):\n"
        "  {\"file\":\"WORKSTATION\",\"fields\":{\"128\":\"ALPHA\",\"129\":3}}\n"
        "Fields are numbers of the file's fields with display-form values: texts as\n"
        "strings, whole numbers for the integer types, dates as \"Y-M-D\" (* for a part\n"
        "not given).  Fields left out are zero.  A refused line is reported with its\n"
        "number and the reason; the other lines are loaded; the status is then 1.\n"}},
      {"dump",
       {command_dump, 2, 2, true,
        "usage: dvdata dump DIR FILE [--key=K]\n"
        "Writes every live record of FILE as one JSON line {\"recno\":N,\"fields\":{...}},\n"
        "in record-number order, or in the order of key K.\n"}},
      {"delete",
       {command_delete, 3, 0, true,
        "usage: dvdata delete DIR FILE --key=K VALUE...\n"
        "Deletes the first record, in the order of key K, whose key K is built from the\n"
        "VALUEs (one per field of the key, in key order).  Status 1 when there is none.\n"}},
      {"check",
       {command_check, 1, 2, false,
        "usage: dvdata check DIR [FILE]\n"
        "Verifies every record file (or FILE only) and its index files: headers, free\n"
        "stacks, tree structure, leaf chains, and that each index holds exactly the keys\n"
        "of the live records.  Each fault names the file, the node or record, and the\n"
        "fault.  Status 1 on any fault.\n"}},
      {"rebuild",
       {command_rebuild, 2, 2, true,
        "usage: dvdata rebuild DIR FILE\n"
        "Makes FILE consistent after a crash or damage: the record file's header and\n"
        "free stack from its size and its deleted records (live records keep their\n"
        "numbers and bytes), then its index files from the live records.\n"}},
  };
  return table;
}

// A box the system would show goes to standard error.
int box_to_stderr(platform::HWND, const char* text, const char*, unsigned style) {
  std::string line = platform::utf8_from_1252(text);
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  complain(line);
  // Questions are answered no, a retry box cancelled: the tool never waits.
  const unsigned buttons = style & 0x0F;
  if (buttons == platform::MB_YESNO) return platform::IDNO;
  if (buttons == platform::MB_RETRYCANCEL || buttons == platform::MB_OKCANCEL)
    return platform::IDCANCEL;
  return platform::IDOK;
}

// A drive letter no mapping uses yet, from X downwards.
char free_drive() {
  for (char letter = 'X'; letter >= 'D'; --letter) {
    if (!platform::dos_drive_mapped(letter - 'A' + 1)) return letter;
  }
  return '\0';
}

char data_drive = '\0';

bool parse_command_line(int argc, char** argv, Options* options, bool* help,
                        std::vector<std::string>* host_args) {
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (ended || (arg.rfind("--", 0) != 0 && arg != "-h")) {
      (options->command.empty() ? options->command : options->args.emplace_back()) = arg;
    } else if (arg == "--") {
      ended = true;
    } else if (arg == "--help" || arg == "-h") {
      *help = true;
    } else if (arg.rfind("--catalog-dir=", 0) == 0) {
      options->catalog_dir = arg.substr(14);
    } else if (arg == "--dataset" || arg.rfind("--dataset=", 0) == 0) {
      if (arg == "--dataset" && i + 1 >= argc) {
        complain("--dataset needs a name");
        return false;
      }
      options->dataset = arg == "--dataset" ? argv[++i] : arg.substr(10);
      options->dataset_given = true;
    } else if (arg.rfind("--key=", 0) == 0) {
      options->key = arg.substr(6);
      options->key_given = true;
    } else {
      host_args->push_back(arg);
    }
  }
  return true;
}

int run(int argc, char** argv) {
  Options options;
  bool help = false;
  std::vector<std::string> host_args;
  if (!parse_command_line(argc, argv, &options, &help, &host_args)) return 1;

  // The host options (drives, code page, version) go to the host layer.
  std::vector<char*> host_argv{argv[0]};
  for (std::string& a : host_args) host_argv.push_back(a.data());
  host_argv.push_back(nullptr);
  int host_argc = static_cast<int>(host_argv.size()) - 1;
  char** host_vector = host_argv.data();
  const int status = platform::host_parse_options(host_argc, host_vector, kTool);
  if (status != platform::HOST_CONTINUE) return status;

  const auto& table = commands();
  const auto command = table.find(options.command);
  if (help) {
    std::cout << (command != table.end() ? command->second.help : kUsage);
    return 0;
  }
  if (command == table.end()) {
    if (!options.command.empty()) complain("unknown command " + options.command);
    std::cerr << kUsage;
    return 1;
  }
  const CommandHelp& c = command->second;
  if (options.args.size() < c.min_args || (c.max_args != 0 && options.args.size() > c.max_args)) {
    std::cerr << c.help;
    return 1;
  }
  std::vector<uint8_t> context(common::kContextSize, 0);
  std::memcpy(context.data(), "DV", 2);
  common::init_context(context.data());
  // A command that writes or holds a connection is not cut short by an
  // interrupt: load and dump stop between two records (the connection given
  // back), the others finish their work first.  A reader that goes away
  // makes writing fail instead of ending the process.
  if (c.unwinds) {
    platform::host_install_signal_handlers();
    std::signal(SIGPIPE, SIG_IGN);
  }
  const int result = c.run(options);
  const int signal = platform::host_pending_signal();
  return signal != 0 ? 128 + signal : result;
}

int read_sort_list(char* buffer, int size) {
  return static_cast<int>(
      store::read_whole_file("sort.lst", buffer, static_cast<uint16_t>(std::min(size, 65535))));
}

}  // namespace

void complain(const std::string& message) {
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
  if (data_drive == '\0' || platform::dos_map_drive(data_drive, absolute.c_str()) != 0) {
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
    if (letter == '\0' || platform::dos_map_drive(letter, options.catalog_dir.c_str()) != 0) {
      complain(options.catalog_dir + ": cannot reach the catalogue directory");
      return false;
    }
    path[0] = letter;
  }
  if (!platform::dos_exists(path.c_str())) {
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
  std::array<uint8_t, client::kControlRecordLength> control{};
  if (store::read_control_record_directly(control.data()) == 0) {
    client::convert_for_display(store::kControl, control.data());
    client::current_control = control;
  }
  common::set_collation_source(read_sort_list);
  common::choose_collation_from_server();
  common::set_collation_source(nullptr);
}

int parse_file_argument(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    const int number = text.size() <= 3 ? std::stoi(text) : -1;
    if (store::valid_file(number)) return number;
    complain("no file number " + text + " (files are 0 to " +
             std::to_string(store::kFileCount - 1) + ")");
    return -1;
  }
  const int file = store::file_by_name(text);
  if (file < 0) complain("unknown file " + text);
  return file;
}

int parse_key_option(const Options& options, int file) {
  if (!options.key_given) return 0;
  const std::string& k = options.key;
  const int key = k.size() == 1 && k[0] >= '0' && k[0] <= '9' ? k[0] - '0' : -1;
  if (store::valid_key(file, key)) return key;
  const int count = store::key_count(file);
  complain(
      std::string(store::file_name(file)) + " has no key " + k + " (" +
      (count == 0 ? std::string("it has no keys") : "its keys are 1 to " + std::to_string(count)) +
      ")");
  return -1;
}

}  // namespace dvdata

int main(int argc, char** argv) {
  // Standard input is read line by line through the stream alone.
  std::ios::sync_with_stdio(false);
  platform::set_message_box_handler(dvdata::box_to_stderr);
  try {
    return dvdata::run(argc, argv);
  } catch (const catalog::FatalUnwind&) {
    return 1;
  }
}

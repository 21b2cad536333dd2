// Host options: the table of options, their environment variables, and the
// parsing and applying that host_start() does before the program runs.
//
// Precedence, for every option: the command line, then the environment
// variable, then the default.  --script and --ui are weighed per source: a
// script given in one source means --ui=script there, and naming another
// --ui in the same source is a conflict.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cp1252.h"
#include "host/dos.h"
#include "host/host.h"
#include "host/host_settings.h"
#include "host/mapped_io.h"
#include "host/transcript.h"

namespace host {

// Turns the command line and the environment into one settings record and an argument vector
// without host options. host_parse_options() walks argv once and hands each option to the parser
// in its kOptions row, which writes into a Layer; the environment variables then pass through the
// same parsers into a second Layer, and pick() merges the two. Parsers share one convention: an
// empty string means success, other text is the problem, which usage_error() prints and turns into
// status 64. Drives, mapped I/O, code page and transcript are put into effect only after both
// layers have parsed and agree, and the settings and argv are replaced last.
const HostProgram kTravkitProgram = {"travkit",
                                     "[/data=PATH] [dir=DIR] [wid=ID] [sid=ID] [win=DIR] [dos]",
                                     "TRAVKIT.EXE", HOST_OPT_ALL, true};

namespace {

// A DOS path option holds at most this many characters (the program keeps
// the Windows directory in an 80-byte field).
constexpr size_t kMaxDosPath = 79;
constexpr int kMaxScreen = 32767;

// What one source (the command line or the environment) says.
struct Layer {
  // Indexed by letter minus 'A', with three states: no value means this source is silent, an empty
  // string asks for unmapping, other text is the resolved host directory. Keeping silence apart
  // from unmapping lets "--drive=C:" win over a C entry in the environment.
  std::array<std::optional<std::string>, 26> drives;  // "" unmaps
  // Letters the command line maps: the environment's entries for them are
  // not read, so a stale entry cannot fail a run whose option replaces it.
  std::array<bool, 26> drives_taken{};
  std::optional<std::string> windir, program_dir, script, transcript;
  std::optional<HostUi> ui;
  std::optional<bool> yes;
  std::optional<std::pair<int, int>> screen;
  std::optional<int> code_page;
  std::optional<MappedIo> mapped_io;
};

using Parser = std::string (*)(const std::string& value, bool from_env, Layer& layer);

// One row of the option table. Two rows may share a bit, as ui and script do, so the bit says
// whether a program accepts the option but does not identify it.
struct Option {
  const char* name;      // after "--"
  const char* variable;  // its environment variable
  unsigned bit;
  bool takes_value;
  const char* usage;  // "--name=VALUE" column
  const char* help;
  Parser parse;
};

// Letters are folded to upper case first: 'd' (100) becomes 'D' (68), which is slot 3. A later
// entry for the same letter in the same source replaces the earlier one.
std::string parse_drive_entry(char letter, const std::string& dir, Layer& layer) {
  const char upper = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
  if (upper < 'A' || upper > 'Z') return std::string("not a drive letter: ") + letter;
  // Counts as success before the directory is looked at. The flags are set only in the
  // environment's layer, so repeated --drive options are still checked.
  if (layer.drives_taken[upper - 'A']) return {};
  if (dir.empty()) {
    layer.drives[upper - 'A'] = std::string();
    return {};
  }
  char resolved[PATH_MAX];
  struct stat st {};
  // The resolved absolute path is what gets stored, so a relative DIR is fixed against the current
  // directory at parse time and a later change of directory does not move the drive.
  if (!realpath(dir.c_str(), resolved) || stat(resolved, &st) != 0) {
    return "cannot map drive " + std::string(1, upper) + ": to " + dir + ": " +
           std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode))
    return "cannot map drive " + std::string(1, upper) + ": to " + dir + ": not a directory";
  layer.drives[upper - 'A'] = std::string(resolved);
  return {};
}

// The two sources use different syntax: one "X:DIR" per option on the command line, a ';' list of
// "X=DIR" in the variable. A directory whose name contains ';' can therefore be given only with
// --drive.
std::string parse_drive(const std::string& value, bool from_env, Layer& layer) {
  if (!from_env) {
    if (value.size() < 2 || value[1] != ':') return "--drive wants X:DIR, not " + value;
    return parse_drive_entry(value[0], value.substr(2), layer);
  }
  // TRAVKIT_DRIVES="X=DIR;Y=DIR"
  size_t start = 0;
  // After the last entry start becomes size + 1, which ends the loop. "C=/a;D=/b" has 9
  // characters: the entries are 0-3 and 5-8, then start is 10. Empty entries, such as after a
  // final ';', are skipped.
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    const std::string entry = value.substr(start, end - start);
    if (!entry.empty()) {
      if (entry.size() < 2 || entry[1] != '=') {
        return "TRAVKIT_DRIVES wants X=DIR;Y=DIR, not " + value;
      }
      std::string problem = parse_drive_entry(entry[0], entry.substr(2), layer);
      if (!problem.empty()) return problem;
    }
    start = end + 1;
  }
  return {};
}

// A DOS directory path "X:\..." in Windows-1252, '/' taken as '\'.
std::string parse_dos_directory(const std::string& value, std::string& out) {
  // Converted before any check, so that the length limit counts Windows-1252 characters and not
  // UTF-8 bytes. out is overwritten even when the value is refused, which is why the callers pass
  // a local string.
  out = cp1252_from_utf8(value);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  // The size test must come first: the checks of out[1] and out[2] below rely on at least three
  // characters.
  const bool lettered =
      out.size() >= 3 && ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
  if (!lettered || out[1] != ':' || out[2] != '\\') {
    return "not a DOS path with drive and root (X:\\DIR): " + value;
  }
  for (char c : out) {
    // Without the cast, accented letters (0x80 and up) would be negative where char is signed and
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return "control character in DOS path: " + value;
  }
  // Measured before the callers trim final backslashes, so these count towards the 79.
  if (out.size() > kMaxDosPath) return "DOS path longer than 79 characters: " + value;
  return {};
}

// Trimming stops at three characters, which keeps the root: "c:/win/" becomes "c:\win", while
// "C:\" stays as it is. The case of the letters is not changed.
std::string parse_windir(const std::string& value, bool, Layer& layer) {
  std::string dir;
  std::string problem = parse_dos_directory(value, dir);
  if (!problem.empty()) return problem;
  // As Windows reports it: no final backslash but at a root.
  while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  layer.windir = dir;
  return {};
}

std::string parse_program_dir(const std::string& value, bool, Layer& layer) {
  std::string dir;
  std::string problem = parse_dos_directory(value, dir);
  if (!problem.empty()) return problem;
  while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  // Leaves exactly one final backslash, because the module name is appended directly to this
  // directory. A path of 79 characters without one grows to 80 here.
  if (dir.back() != '\\') dir.push_back('\\');
  layer.program_dir = dir;
  return {};
}

std::string parse_ui(const std::string& value, bool, Layer& layer) {
  if (value == "tui") {
    layer.ui = HostUi::tui;
  } else if (value == "batch") {
    layer.ui = HostUi::batch;
  } else if (value == "script") {
    layer.ui = HostUi::script;
  } else {
    return "--ui wants tui, batch or script, not " + value;
  }
  return {};
}

// Only records the name. Whether the file can be read is tested in host_parse_options(), and only
// when the script interface is the one chosen.
std::string parse_script(const std::string& value, bool, Layer& layer) {
  if (value.empty()) return "--script wants a file";
  layer.script = value;
  return {};
}

// On the command line the option carries no value, so its presence alone means yes. Only the
// variable can say 0, and that yields to --yes.
std::string parse_yes(const std::string& value, bool from_env, Layer& layer) {
  if (!from_env || value == "1") {
    layer.yes = true;
  } else if (value == "0") {
    layer.yes = false;
  } else {
    return "TRAVKIT_YES wants 1 or 0, not " + value;
  }
  return {};
}

std::string parse_transcript(const std::string& value, bool, Layer& layer) {
  if (value.empty()) return "--transcript wants a file";
  layer.transcript = value;
  return {};
}

// A whole decimal number in [low, high], or -1.
long parse_number(const std::string& text, long low, long high) {
  // Nine digits at most keep n at or below 999999999, which fits even a 32-bit long, so the loop
  // cannot overflow. Signs and blanks are refused; leading zeros pass. The callers use a low bound
  // of 1, so -1 cannot be mistaken for a result.
  if (text.empty() || text.size() > 9) return -1;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n >= low && n <= high ? n : -1;
}

std::string parse_screen(const std::string& value, bool, Layer& layer) {
  // Splits at the first x: "800x600" gives 800 and 600. In "800x600x2" the height text is "600x2",
  // which parse_number() refuses.
  const size_t x = value.find_first_of("xX");
  const long w = x == std::string::npos ? -1 : parse_number(value.substr(0, x), 1, kMaxScreen);
  const long h = x == std::string::npos ? -1 : parse_number(value.substr(x + 1), 1, kMaxScreen);
  if (w < 0 || h < 0) return "--screen wants WIDTHxHEIGHT in pixels, not " + value;
  layer.screen = std::make_pair(static_cast<int>(w), static_cast<int>(h));
  return {};
}

std::string parse_codepage(const std::string& value, bool, Layer& layer) {
  // Checks the range only; dos_set_code_page() decides later whether the page is supported.
  const long n = parse_number(value, 1, 65535);
  if (n < 0) return "--codepage wants a code page number, not " + value;
  layer.code_page = static_cast<int>(n);
  return {};
}

std::string parse_mapped_io_option(const std::string& value, bool, Layer& layer) {
  MappedIo mode{};
  if (!parse_mapped_io(value.c_str(), &mode)) {
    return "--mapped-io wants auto, on or off, not " + value;
  }
  layer.mapped_io = mode;
  return {};
}

// A row's position is also its index in the given array of host_parse_options(), and the
// environment is read in this order, so the first bad variable in table order is the one reported.
// Continuation lines in the help texts carry 25 blanks to match the "  %-23s" column of
// print_usage().
constexpr Option kOptions[] = {
    {"drive", "TRAVKIT_DRIVES", HOST_OPT_DRIVE, true, "--drive=X:DIR",
     "map drive X: to host directory DIR; X: alone unmaps it\n"
     "                         (TRAVKIT_DRIVES=\"X=DIR;Y=DIR\"; repeatable)",
     parse_drive},
    {"windir", "TRAVKIT_WINDIR", HOST_OPT_WINDIR, true, "--windir=DOSPATH",
     "the Windows directory (TRAVKIT_WINDIR; default C:\\WINDOWS)", parse_windir},
    {"program-dir", "TRAVKIT_PROGRAM_DIR", HOST_OPT_PROGRAM_DIR, true, "--program-dir=DOSPATH",
     "the program's own directory (TRAVKIT_PROGRAM_DIR; default Y:\\)", parse_program_dir},
    {"ui", "TRAVKIT_UI", HOST_OPT_UI, true, "--ui=tui|batch|script",
     "how dialogs are shown (TRAVKIT_UI; default tui on a terminal, else batch)", parse_ui},
    {"script", "TRAVKIT_SCRIPT", HOST_OPT_UI, true, "--script=FILE",
     "answer the dialogs from FILE; implies --ui=script (TRAVKIT_SCRIPT)", parse_script},
    {"yes", "TRAVKIT_YES", HOST_OPT_YES, false, "--yes",
     "batch mode answers yes to questions (TRAVKIT_YES=1)", parse_yes},
    {"transcript", "TRAVKIT_TRANSCRIPT", HOST_OPT_TRANSCRIPT, true, "--transcript=FILE",
     "write the transcript to FILE (TRAVKIT_TRANSCRIPT; default standard output)",
     parse_transcript},
    {"screen", "TRAVKIT_SCREEN", HOST_OPT_SCREEN, true, "--screen=WxH",
     "screen size in pixels (TRAVKIT_SCREEN; default 640x480, on a terminal 8x16 a cell)",
     parse_screen},
    {"codepage", "TRAVKIT_CODEPAGE", HOST_OPT_CODEPAGE, true, "--codepage=N",
     "DOS code page (TRAVKIT_CODEPAGE; default 437)", parse_codepage},
    {"mapped-io", "TRAVKIT_MAPPED_IO", HOST_OPT_MAPPED_IO, true, "--mapped-io=MODE",
     "data file reads and writes from shared mappings: auto on local file\n"
     "                         systems, on wherever possible, off never\n"
     "                         (TRAVKIT_MAPPED_IO; default auto)",
     parse_mapped_io_option},
};

void print_usage(FILE* out, const HostProgram& program) {
  std::fprintf(out, "Usage: %s [host options] %s\n\nHost options", program.name,
               program.arguments ? program.arguments : "");
  std::fprintf(out, " (an option wins over its environment variable):\n");
  for (const Option& option : kOptions) {
    // Rows the program does not accept are left out, in step with the parser, which calls those
    // options unknown.
    if (program.options & option.bit) std::fprintf(out, "  %-23s%s\n", option.usage, option.help);
  }
  std::fprintf(out, "  %-23s%s\n  %-23s%s\n  %-23s%s\n", "--help", "show this help and exit",
               "--version", "show the version and exit", "--", "end of the host options");
  std::fprintf(out, "\nA value may also follow as the next argument (--%s VALUE).\n",
               (program.options & HOST_OPT_DRIVE) ? "drive" : "codepage");
  if (program.options & HOST_OPT_UI) {
    std::fprintf(out,
                 "In batch and script runs each error is also one line on standard error,\n"
                 "with the path, file or record it is about (after a terminal run, once the\n"
                 "screen is given back).  A terminal that cannot show the dialogs (TERM=dumb,\n"
                 "unset or unknown) is refused with status 3 unless --ui=batch is given.\n"
                 "win=DIR and dos are accepted and have no lasting effect: the Windows\n"
                 "directory, where SCC.INI is written, is --windir's.\n"
                 "Exit status 64: a bad option.\n");
  }
}

int usage_error(const HostProgram& program, const std::string& problem) {
  const std::string synopsis =
      std::string(program.name) + " [host options] " + (program.arguments ? program.arguments : "");
  const std::string help = std::string(program.name) + " --help";
  return host_usage_error(program.name, problem.c_str(), synopsis.c_str(), help.c_str());
}

// A script outranks a --ui in the same layer. That hides no contradiction, since check_layer()
// rejects a script combined with another interface.
std::optional<HostUi> layer_ui(const Layer& layer) {
  if (layer.script) return HostUi::script;
  return layer.ui;
}

// "--script=F --ui=script" passes; "--script=F --ui=batch" yields "--script conflicts with
// --ui=batch". The names are parameters so that the message can cite the variables instead.
std::string check_layer(const Layer& layer, const char* script_name, const char* ui_name) {
  if (layer.script && layer.ui && *layer.ui != HostUi::script) {
    return std::string(script_name) + " conflicts with " + ui_name + "=" + host_ui_name(*layer.ui);
  }
  return {};
}

// Returns a reference to one of its arguments, not a copy, so the result may be kept by reference
// only when both arguments outlive it. When neither is set the result is empty and the caller's
// default stands.
template <typename T>
const std::optional<T>& pick(const std::optional<T>& first, const std::optional<T>& second) {
  return first ? first : second;
}

// Argument vectors handed out stay valid for the whole process.
std::list<std::vector<std::string>> g_arg_strings;
// The pointers in here point into g_arg_strings. Both are lists because adding an element to a
// list does not move the earlier ones, so vectors from previous calls remain usable.
std::list<std::vector<char*>> g_arg_vectors;

}  // namespace

int host_usage_error(const char* name, const char* problem, const char* synopsis,
                     const char* help_command) {
  std::fprintf(stderr, "%s: %s\nusage: %s; try '%s'\n", name, problem, synopsis, help_command);
  std::fflush(stderr);
  return HOST_EXIT_USAGE;
}

// argc, argv and host_settings() are assigned only after the last check, so each early return
// leaves them as they were.
int host_parse_options(int& argc, char**& argv, const HostProgram& program) {
  Layer command_line, environment;
  std::array<bool, std::size(kOptions)> given{};  // options on the command line
  std::vector<std::string> rest;
  bool help = false, version = false, ended = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    // True for text that does not begin with "--", so "/data=X" and "-x" go to the program, as
    // does everything after a lone "--".
    if (ended || arg.rfind("--", 0) != 0) {
      rest.push_back(program.ansi_arguments ? cp1252_from_utf8(arg) : arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    const size_t eq = arg.find('=');
    // Only the first '=' splits: "--ui=batch" has eq = 4, giving the name "ui" and the value
    // "batch", and a later '=' stays in the value.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    bool has_value = eq != std::string::npos;
    std::string value = has_value ? arg.substr(eq + 1) : std::string();
    // Only noted here, so a bad option further along still ends with 64. If both are given, help
    // wins.
    if (name == "help" || name == "version") {
      if (has_value) return usage_error(program, "--" + name + " takes no value");
      (name == "help" ? help : version) = true;
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions) {
      if ((program.options & o.bit) && name == o.name) option = &o;
    }
    if (!option) return usage_error(program, "unknown option " + arg);
    // "--name VALUE" as well as "--name=VALUE"; the next argument is not
    // taken when it is itself an option.
    if (option->takes_value && !has_value && i + 1 < argc && argv[i + 1] &&
        std::string_view(argv[i + 1]).rfind("--", 0) != 0) {
      // Advancing i keeps the value from being read again as an argument. A value that itself
      // begins with "--" has to be written with '='.
      value = argv[++i];
      has_value = true;
    }
    // Catches both mismatches at once: a missing value and a value on a flag. "--windir=" does
    // count as having a value; the empty text goes on to the parser, which refuses it.
    if (option->takes_value != has_value) {
      return usage_error(program, option->takes_value ? "--" + name + " needs a value"
                                                      : "--" + name + " takes no value");
    }
    std::string problem = option->parse(value, false, command_line);
    if (!problem.empty()) return usage_error(program, problem);
    given[static_cast<size_t>(option - kOptions)] = true;
  }
  // Answered before the environment is read, so a bad variable cannot keep the help or the version
  // from being shown.
  if (help) {
    print_usage(stdout, program);
    return 0;
  }
  if (version) {
    std::printf("%s %s\n", program.name, host_version());
    return 0;
  }

  // The option wins: the variable of an option given on the command line is
  // not read at all (for drives, per letter; --script also decides --ui).
  const bool ui_given = layer_ui(command_line).has_value();
  // An unmapping on the command line marks its letter as taken too, since the empty string is
  // still a value.
  for (int d = 0; d < 26; ++d) environment.drives_taken[d] = command_line.drives[d].has_value();
  for (const Option& option : kOptions) {
    if (!(program.options & option.bit)) continue;
    // The ui row is skipped when either --ui or --script was given, the script row only for
    // --script. So "--ui=script" can still take its file from TRAVKIT_SCRIPT.
    const bool taken =
        option.parse == parse_ui ? ui_given : given[static_cast<size_t>(&option - kOptions)];
    // The drive variable is read even after a --drive option, because precedence there is settled
    // letter by letter through drives_taken.
    if (taken && option.parse != parse_drive) continue;
    const char* value = std::getenv(option.variable);
    // A variable set to the empty string counts as not set.
    if (!value || !*value) continue;
    std::string problem = option.parse(value, true, environment);
    if (!problem.empty()) return usage_error(program, problem);
  }
  // Where the command line says how dialogs are shown, the environment's
  // choice is not weighed.
  for (const std::string& problem :
       {check_layer(command_line, "--script", "--ui"),
        ui_given ? std::string() : check_layer(environment, "TRAVKIT_SCRIPT", "TRAVKIT_UI")}) {
    if (!problem.empty()) return usage_error(program, problem);
  }

  // Filled in locally and published in one assignment further down. Fields that neither source
  // names keep the defaults of HostSettings.
  HostSettings s;
  s.program_name = program.name;
  if (const auto& v = pick(command_line.windir, environment.windir)) s.windows_directory = *v;
  if (const auto& v = pick(command_line.program_dir, environment.program_dir)) {
    s.program_directory = *v;
  }
  s.yes = pick(command_line.yes, environment.yes).value_or(false);
  if (const auto& v = pick(command_line.screen, environment.screen)) {
    s.screen_given = true;
    s.screen_width = v->first;
    s.screen_height = v->second;
  }
  if (const auto& v = pick(command_line.code_page, environment.code_page)) s.code_page = *v;
  if (const auto& v = pick(command_line.transcript, environment.transcript)) {
    s.has_transcript = true;
    s.transcript = *v;
  }
  // Held by value on purpose: layer_ui() returns temporaries that end with this statement, and a
  // reference from pick() would dangle.
  if (const auto ui = pick(layer_ui(command_line), layer_ui(environment))) {
    s.ui = *ui;
  } else {
    // Both standard input and standard output must be terminals; redirecting either one selects
    // batch.
    s.ui = isatty(0) && isatty(1) ? HostUi::tui : HostUi::batch;
    s.ui_by_default = true;  // said when the terminal cannot show the dialogs
  }
  // A script named in the environment is not looked at when another interface was chosen, so a
  // stale TRAVKIT_SCRIPT does not stop a "--ui=batch" run.
  if (s.ui == HostUi::script) {
    const auto& script = pick(command_line.script, environment.script);
    if (!script) return usage_error(program, "--ui=script needs --script=FILE");
    if (access(script->c_str(), R_OK) != 0) {
      return usage_error(program, "cannot read script " + *script + ": " + std::strerror(errno));
    }
    s.has_script = true;
    s.script = *script;
  }

  // Everything is valid: apply it.
  for (int d = 0; d < 26; ++d) {
    const auto& dir = pick(command_line.drives[d], environment.drives[d]);
    if (!dir) continue;
    // The stored empty string is turned into the null pointer that stands for unmapping.
    if (dos_map_drive(static_cast<char>('A' + d), dir->empty() ? nullptr : dir->c_str()) != 0) {
      return usage_error(program, "cannot map drive " + std::string(1, static_cast<char>('A' + d)) +
                                      ": to " + *dir);
    }
  }
  if (const auto& v = pick(command_line.mapped_io, environment.mapped_io)) set_mapped_io(*v);
  // Called only when a source named a code page; the default is not set again here.
  if (pick(command_line.code_page, environment.code_page) && dos_set_code_page(s.code_page) != 0) {
    return usage_error(program, "code page " + std::to_string(s.code_page) + " is not supported");
  }
  // The last step that can fail, so the transcript is not opened when an earlier check has refused
  // the command line.
  if (s.has_transcript && transcript_open(s.transcript.c_str()) != 0) {
    return usage_error(program,
                       "cannot write transcript " + s.transcript + ": " + std::strerror(errno));
  }
  if (program.module_name) s.module_path = s.program_directory + program.module_name;
  host_settings() = s;

  std::vector<std::string>& strings = g_arg_strings.emplace_back();
  // With a module name, argument 0 becomes the DOS path, for example "Y:\" + "TRAVKIT.EXE".
  // Otherwise the host's own argument 0 is kept, or an empty string when there is none.
  strings.push_back(program.module_name ? s.module_path
                                        : std::string(argc > 0 && argv[0] ? argv[0] : ""));
  for (std::string& arg : rest) strings.push_back(std::move(arg));
  std::vector<char*>& vector = g_arg_vectors.emplace_back();
  // Pointers are taken only once all strings are in place: a further push_back could relocate the
  // strings and leave earlier pointers dangling.
  for (std::string& arg : strings) vector.push_back(arg.data());
  vector.push_back(nullptr);
  // Counts the strings without the closing null: two program arguments give argc 3 and a vector of
  // four pointers.
  argc = static_cast<int>(strings.size());
  argv = vector.data();
  return HOST_CONTINUE;
}

// The handlers are installed only when the run goes on; after help, version or a bad option the
// process ends without them.
void host_start(int& argc, char**& argv, const HostProgram& program) {
  const int status = host_parse_options(argc, argv, program);
  if (status != HOST_CONTINUE) {
    std::fflush(stdout);
    std::exit(status);
  }
  host_install_signal_handlers();
}

}  // namespace host

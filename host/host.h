// The host side of the program: host options, the answers Windows would
// give about the machine (Windows directory, module file name, tick count,
// previous instance), random numbers, and the orderly end on a signal.
//
// Start-up.  host_start() runs before the program's entry point sees its
// arguments.  It takes every host option ("--name=value", anywhere in the
// vector; a lone "--" ends them and is removed) out of argv, fills in each
// option left out from its environment variable (an option wins over its
// variable), converts the remaining arguments from UTF-8 to Windows-1252
// (one host argument stays one argument), and sets argument 0 to the
// program's DOS path.  Tools keep their arguments and argument 0 as the host
// gave them (they name host files).  "--help" and "--version" print to
// standard output and end the process with 0; an unknown option or a bad
// value prints the problem and a one-line usage hint on standard error and
// ends it with 64.
//
//   int main(int argc, char** argv) {
//     host::host_start(argc, argv);   // the set-up utility's options
//     ...
//   }
//
// Tools accept a subset (HostProgram::options) and name themselves:
//
//   constexpr host::HostProgram kTool = {
//       "dvdata", "COMMAND DIR ...", nullptr,
//       host::HOST_OPT_DRIVE | host::HOST_OPT_CODEPAGE, false};
//   host::host_start(argc, argv, kTool);
//
// Every program of the build answers a command line it cannot use the same
// way: one line naming the problem, one with the synopsis and where to read
// more, both on standard error, and status 64 (host_usage_error).  Options
// that take a value take it as "--name=VALUE" or as the next argument.
//
// host_parse_options() does the same work but returns the exit status
// (HOST_CONTINUE to go on) instead of ending the process, for tests.
//
// The process.  host_prepare_process() comes first in every program's main:
// it gives a standard descriptor the parent left closed /dev/null (opened
// for reading only, so that output to it fails and is reported instead of
// going into the first file the program opens), unblocks SIGBUS for the
// mapped reads, and ignores SIGXFSZ (a write beyond the file size limit then
// fails as on a full disk, and is reported so).
//
// Signals.  Every signal whose default action ends the process (SIGINT,
// SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT) ends the run the way Cancel
// does: the connection is closed, the files still being written are removed,
// the terminal is restored, and the process then ends by that signal, its
// default action restored (a shell sees 128 + N).  The contract:
//   - host_start() installs a handler for these signals (without
//     SA_RESTART, so a blocking read or sleep returns EINTR).  It runs before
//     the terminal is set up, so that the terminal library keeps these
//     handlers instead of installing its own.  The handler
//     only records the signal.  A second signal while the first is still
//     waiting changes nothing; a third ends the process at once with
//     128 + N, removing the files still being written and nothing else, so
//     that a program stuck outside a wait point can still be stopped.  The
//     SIGPIPE of each write into a closed pipe is not counted.
//   - Every point where the program waits (the dialog and message loops, the
//     terminal's input, the lock waits, the script's input) and every
//     transfer of a copy calls host_poll_signal(), or tests
//     host_pending_signal() itself, after each wake-up.  host_poll_signal()
//     ends the run through host_exit(128 + N).
//   - Whatever must be undone before the process ends registers itself with
//     host_at_unwind(): the terminal front end its restore, the connection
//     its close.  host_exit() runs the registered callbacks in the reverse
//     order of registration, each at most once (a callback that itself calls
//     host_exit() lets the remaining ones run), then ends the process: by
//     the signal waiting, if there is one, else with the status given.
//     The same path serves the statuses 2 and 3 of batch and script runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Options a program accepts (bits of HostProgram::options).
constexpr unsigned HOST_OPT_DRIVE = 0x001;
constexpr unsigned HOST_OPT_WINDIR = 0x002;
constexpr unsigned HOST_OPT_PROGRAM_DIR = 0x004;
constexpr unsigned HOST_OPT_UI = 0x008;  // --ui and --script
constexpr unsigned HOST_OPT_YES = 0x010;
constexpr unsigned HOST_OPT_TRANSCRIPT = 0x020;
constexpr unsigned HOST_OPT_SCREEN = 0x040;
constexpr unsigned HOST_OPT_CODEPAGE = 0x080;
constexpr unsigned HOST_OPT_MAPPED_IO = 0x100;
constexpr unsigned HOST_OPT_ALL = 0x1FF;

struct HostProgram {
  const char* name;         // for --version and the usage: "travkit"
  const char* arguments;    // the program's own arguments in the usage line
  const char* module_name;  // argument 0 becomes program-dir\module_name; null keeps argv[0]
  unsigned options;         // HOST_OPT_* bits
  bool ansi_arguments;      // convert the program's arguments to Windows-1252
};

// The set-up utility itself: every option, argument 0 = program-dir\TRAVKIT.EXE.
extern const HostProgram kTravkitProgram;

// The version every program of the build reports.
const char* host_version();

constexpr int HOST_CONTINUE = -1;
constexpr int HOST_EXIT_USAGE = 64;

// Parses and applies the host options (see above).  Returns HOST_CONTINUE,
// or the status to end with (0 after --help/--version, 64 on a bad option).
// argv is replaced by a vector owned by this module (null-terminated).
int host_parse_options(int& argc, char**& argv, const HostProgram& program = kTravkitProgram);

// Writes "NAME: PROBLEM" and "usage: SYNOPSIS; try 'HELP_COMMAND'" to
// standard error; returns HOST_EXIT_USAGE.
int host_usage_error(const char* name, const char* problem, const char* synopsis,
                     const char* help_command);

// host_parse_options(), then ends the process when it says so.
void host_start(int& argc, char**& argv, const HostProgram& program = kTravkitProgram);

// Forgets every option (back to the defaults); for tests and tools.
void host_reset_options();

// --- What the options decided -------------------------------------------

enum class HostUi { tui, batch, script };
HostUi host_ui();
const char* host_ui_name(HostUi ui);   // "tui", "batch", "script"
bool host_yes();                       // --yes: batch answers yes to questions
const char* host_script_path();        // host path, or null
const char* host_transcript_path();    // host path, or null for standard output
const char* host_windows_directory();  // "C:\WINDOWS": no final backslash but at a root
const char* host_program_directory();  // "Y:\" form as given, final backslash kept
int host_code_page();                  // the DOS code page (437 unless told)

// Screen size in pixels for the placement rules.  --screen wins; otherwise
// the terminal front end reports its size in cells (8 pixels a column, 16 a
// row); otherwise 640 x 480.
void host_screen_size(int* width, int* height);
void host_set_terminal_cells(int columns, int rows);

// --- Host answers ---------------------------------------------------

// The Windows directory into buffer (zero-terminated); returns its length,
// or, when the buffer is too small, the size it needs (the buffer is then
// left empty).
unsigned get_windows_directory(char* buffer, size_t size);

// Argument 0 (program-dir\TRAVKIT.EXE), cut to size - 1 characters; returns
// the number of characters copied.
unsigned get_module_file_name(char* buffer, size_t size);

// Milliseconds of a monotonic clock, wrapping in 32 bits.
uint32_t get_tick_count();

// Random numbers seeded once per process (a forked child draws its own).
uint32_t host_random();

// Each process is a first instance: always 0.
uintptr_t host_previous_instance();

// --- Signals and the orderly end ---------------------------------------

// Standard descriptors, SIGBUS and SIGXFSZ as above; first thing in main.
void host_prepare_process();

// Installs the handler for the signals above (host_start does).
void host_install_signal_handlers();

// The signal received and not yet acted on, or 0.
int host_pending_signal();
void host_clear_pending_signal();

// Ends the run with 128 + N when a signal is pending; returns otherwise.
void host_poll_signal();

// Registers a callback for host_exit() (at most 16; a callback already
// registered is not added twice).  0, or -1 when the table is full.
int host_at_unwind(void (*callback)());
// Removes a callback that is no longer needed (the terminal was restored).
void host_cancel_unwind(void (*callback)());

// Runs the callbacks, last registered first, and ends the process (by the
// signal waiting, if there is one).
[[noreturn]] void host_exit(int status);

// Sets memory aside that the first failing allocation gives back before it
// raises std::bad_alloc, so that the failure can still be thrown, unwound
// and reported (the message, the connection's close) when nothing else is
// left.  Called first thing in main; false when not even that memory can be
// had (the program then ends at once with its failure status).
bool host_reserve_memory();

// The end of a tool's run: flushes standard output (the C++ stream and the
// C one) and answers 0 when all that was written to it arrived, else 1 with
// "PROGRAM: standard output: REASON" on standard error (nothing said when
// the reader went away).  A tool's report that could not be written is its
// failure, never a success.
int host_output_status(const char* program);

// Runs the callbacks as host_exit does, without ending the process.
void host_run_unwind();

}  // namespace host

// Host answers: the settings the options decided, the Windows directory and
// module file name, tick count, random numbers, and the signal/unwind
// machinery described in host.h.
#include "host/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "host/dos.h"
#include "host/host_settings.h"

namespace host {
namespace {

volatile sig_atomic_t g_pending_signal = 0;
volatile sig_atomic_t g_signals_sent = 0;  // by someone, not by a write into a closed pipe

// Every signal whose default action ends the process (the faults of the
// program itself apart).  SIGXFSZ is ignored instead: a write beyond the
// file size limit then fails as a full disk does, and is reported so.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,  SIGUSR2,
                                  SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,  SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

constexpr size_t kMaxUnwind = 16;
std::array<void (*)(), kMaxUnwind> g_unwind{};
size_t g_unwind_count = 0;

extern "C" void on_signal(int sig) {
  // Only async-signal-safe work here: record the signal.  A second one sent
  // while the first is still waiting changes nothing (the run is already
  // on its way out); a third gives up on the orderly end, removing only the
  // files still being written.  A write into a closed pipe raises SIGPIPE
  // again and again and is not counted.
  const int saved_errno = errno;
  if (sig != SIGPIPE) g_signals_sent = g_signals_sent + 1;
  if (g_pending_signal == 0) g_pending_signal = sig;
  if (g_signals_sent >= 3) {
    dos_remove_unfinished();
    _exit(128 + g_pending_signal);
  }
  errno = saved_errno;
}

// Ends the process by the signal itself, its default action restored, so
// that the parent sees what it sent (a shell: 128 + N).  No core file: the
// process ended in good order.
[[noreturn]] void end_by_signal(int sig) {
  std::fflush(nullptr);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

unsigned copy_answer(const std::string& value, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<unsigned>(n);
}

uint64_t monotonic_nanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

HostSettings& host_settings() {
  static HostSettings settings;
  return settings;
}

void host_reset_options() {
  host_settings() = HostSettings{};
}

const char* host_version() {
  return TRAVKIT_VERSION;
}

HostUi host_ui() {
  return host_settings().ui;
}

const char* host_ui_name(HostUi ui) {
  switch (ui) {
    case HostUi::tui:
      return "tui";
    case HostUi::batch:
      return "batch";
    case HostUi::script:
      return "script";
  }
  return "batch";
}

bool host_yes() {
  return host_settings().yes;
}

const char* host_script_path() {
  return host_settings().has_script ? host_settings().script.c_str() : nullptr;
}

const char* host_transcript_path() {
  return host_settings().has_transcript ? host_settings().transcript.c_str() : nullptr;
}

const char* host_windows_directory() {
  return host_settings().windows_directory.c_str();
}

const char* host_program_directory() {
  return host_settings().program_directory.c_str();
}

int host_code_page() {
  return host_settings().code_page;
}

void host_screen_size(int* width, int* height) {
  const HostSettings& s = host_settings();
  int w = s.screen_width, h = s.screen_height;
  if (!s.screen_given && s.terminal_columns > 0 && s.terminal_rows > 0) {
    w = s.terminal_columns * 8;
    h = s.terminal_rows * 16;
  }
  if (width) *width = w;
  if (height) *height = h;
}

void host_set_terminal_cells(int columns, int rows) {
  host_settings().terminal_columns = columns;
  host_settings().terminal_rows = rows;
}

unsigned get_windows_directory(char* buffer, size_t size) {
  const std::string& dir = host_settings().windows_directory;
  if (buffer && size > 0 && dir.size() >= size) {
    buffer[0] = '\0';
    return static_cast<unsigned>(dir.size() + 1);
  }
  return copy_answer(dir, buffer, size);
}

unsigned get_module_file_name(char* buffer, size_t size) {
  HostSettings& s = host_settings();
  if (s.module_path.empty()) s.module_path = s.program_directory + "TRAVKIT.EXE";
  return copy_answer(s.module_path, buffer, size);
}

uint32_t get_tick_count() {
  return static_cast<uint32_t>(monotonic_nanoseconds() / 1000000u);
}

uint32_t host_random() {
  // xorshift64*, seeded from the clock and the process id on the first draw
  // in each process.
  static uint64_t state = 0;
  static pid_t seeded_for = 0;
  const pid_t pid = getpid();
  if (seeded_for != pid || state == 0) {
    state = monotonic_nanoseconds() ^ (static_cast<uint64_t>(pid) << 32) ^ 0x9E3779B97F4A7C15u;
    if (state == 0) state = 1;
    seeded_for = pid;
  }
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Du) >> 32);
}

uintptr_t host_previous_instance() {
  return 0;
}

void host_prepare_process() {
  // A descriptor 0, 1 or 2 the parent left closed would be taken by the
  // first file the program opens, and what it writes to standard output or
  // error would go into that file.  Each closed one gets /dev/null, opened
  // for reading only: reading it gives the end of input, writing to it fails
  // (and a tool reports that its output could not be written).
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDONLY | O_NOCTTY);
    if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
    if (opened < 0) _exit(1);
    if (opened != fd) {
      // A lower descriptor was closed too and took it; the loop fills it.
      if (dup2(opened, fd) < 0) _exit(1);
      close(opened);
    }
  }
  // The mapped reads need SIGBUS for a file cut short under them; a parent
  // that blocked it must not make that a silent death.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGBUS);
  sigaddset(&set, SIGSEGV);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

void host_install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
  for (int sig : kEndingSignals) sigaction(sig, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

int host_pending_signal() {
  return g_pending_signal;
}

void host_clear_pending_signal() {
  g_pending_signal = 0;
  g_signals_sent = 0;
}

void host_poll_signal() {
  if (const int sig = g_pending_signal) host_exit(128 + sig);
}

int host_at_unwind(void (*callback)()) {
  if (!callback) return -1;
  for (size_t i = 0; i < g_unwind_count; ++i) {
    if (g_unwind[i] == callback) return 0;
  }
  if (g_unwind_count == kMaxUnwind) return -1;
  g_unwind[g_unwind_count++] = callback;
  return 0;
}

void host_cancel_unwind(void (*callback)()) {
  for (size_t i = 0; i < g_unwind_count; ++i) {
    if (g_unwind[i] != callback) continue;
    for (size_t j = i + 1; j < g_unwind_count; ++j) g_unwind[j - 1] = g_unwind[j];
    --g_unwind_count;
    return;
  }
}

void host_run_unwind() {
  // Each callback leaves the table before it runs, so that one which ends
  // the process itself (through host_exit) lets the others still run.
  while (g_unwind_count > 0) {
    void (*callback)() = g_unwind[--g_unwind_count];
    callback();
  }
}

void host_exit(int status) {
  host_run_unwind();
  // A signal waiting decides the end, whatever led here: the process ends
  // by that signal after the clean-up.
  if (const int sig = g_pending_signal) end_by_signal(sig);
  std::exit(status);
}

namespace {

constexpr size_t kMemoryReserve = 64 * 1024;
void* g_memory_reserve = nullptr;

void give_back_reserve() {
  std::free(g_memory_reserve);
  g_memory_reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

bool host_reserve_memory() {
  if (g_memory_reserve == nullptr) g_memory_reserve = std::malloc(kMemoryReserve);
  if (g_memory_reserve == nullptr) return false;
  // Touched, so that it is memory the process really has.
  std::memset(g_memory_reserve, 0, kMemoryReserve);
  std::set_new_handler(give_back_reserve);
  return true;
}

int host_output_status(const char* program) {
  errno = 0;
  std::cout.flush();
  const bool stream_failed = std::cout.fail();
  const int stream_errno = errno;
  errno = 0;
  const bool c_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!stream_failed && !c_failed) return 0;
  const int error = c_failed && errno != 0 ? errno : stream_errno;
  // A reader that went away is no failure to report: its SIGPIPE ends the
  // process (the stream's own failure may have lost the error number).
  if (error != EPIPE && g_pending_signal != SIGPIPE) {
    std::fprintf(stderr, "%s: standard output: %s\n", program,
                 error != 0 ? std::strerror(error) : "cannot be written");
  }
  return 1;
}

}  // namespace host

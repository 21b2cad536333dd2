// Progress on long work, shown on standard error only when it is a
// terminal: one line, rewritten in place at most five times a second and
// first after half a second (short work shows nothing), cleared before any
// other message and when the work is done.  With --progress it is shown
// from the start and also when standard error is no terminal, there as
// one line per update (for a log).
//
//   dvdata: WORKSTAT.X01: 45% (450000 of 1000000 records)
//   dvdata: 37%, 12000 records loaded, 4100 records/s, 0:21 left
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "dvdata.h"
#include "host/host.h"

namespace tools::dvdata {

namespace {

constexpr uint32_t kFirstAfterMs = 500;
constexpr uint32_t kEveryMs = 200;

bool on_screen = false;
bool shown_once = false;
bool forced = false;
uint32_t shown_at = 0;

bool terminal() {
  static const bool is_terminal = isatty(2) != 0;
  return is_terminal;
}

}  // namespace

void force_progress() {
  forced = true;
}

bool progress_due(uint32_t started_at) {
  if (!terminal() && !forced) return false;
  const uint32_t now = host::get_tick_count();
  if (!shown_once) return forced || now - started_at >= kFirstAfterMs;
  return now - shown_at >= kEveryMs;
}

void show_progress(const std::string& text) {
  if (!terminal() && !forced) return;
  shown_at = host::get_tick_count();
  shown_once = true;
  std::cout.flush();  // what was written before stays before the line
  if (!terminal()) {
    std::fprintf(stderr, "dvdata: %s\n", text.c_str());
  } else {
    std::fprintf(stderr, "\rdvdata: %s\33[K", text.c_str());
    on_screen = true;
  }
  std::fflush(stderr);
}

void clear_progress() {
  if (!on_screen) return;
  std::fputs("\r\33[K", stderr);
  std::fflush(stderr);
  on_screen = false;
}

std::string time_left(uint32_t elapsed_ms, int64_t done, int64_t total) {
  if (done <= 0 || total <= done) return "0:00 left";
  const int64_t seconds = elapsed_ms * (total - done) / done / 1000;
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld left",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

void store_progress(const char* file, int64_t done, int64_t total) {
  static std::string current;
  static uint32_t started_at = 0;
  if (current != file) {
    current = file;
    started_at = host::get_tick_count();
    shown_once = false;
  }
  if (done >= total) {
    clear_progress();
    return;
  }
  if (!progress_due(started_at)) return;
  show_progress(std::string(file) + ": " + std::to_string(total > 0 ? done * 100 / total : 0) +
                "% (" + std::to_string(done) + " of " + std::to_string(total) + " records)");
}

}  // namespace tools::dvdata

// Choosing and keeping the front end, and the message-box call routed
// through it.
#include "ui/frontend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host_settings.h"
#include "host/transcript.h"
#include "ui/dialog_internal.h"

namespace ui {
namespace {

std::unique_ptr<Frontend> g_frontend;
bool g_refused = false;
bool g_at_exit = false;

void finish_at_exit() {
  if (g_frontend) {
    g_frontend->finish();
    g_frontend.reset();
  }
}

int layer_message_box(HWND owner, const char* text, const char* caption, unsigned style) {
  BoxRequest box{owner, text ? text : "", caption ? caption : "Error", style};
  return frontend().message_box(box);
}

void install(std::unique_ptr<Frontend> f) {
  if (g_frontend) g_frontend->finish();
  g_frontend = std::move(f);
  g_refused = false;
  set_message_box_handler(layer_message_box);
  if (!g_at_exit) {
    g_at_exit = true;
    std::atexit(finish_at_exit);
  }
}

// Reads the whole script.  A script that is a pipe may keep the run waiting
// for its writer; a signal then ends the run at once.
int read_script(const char* path, std::string& text) {
  if (!path) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  while ((fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
    host::host_poll_signal();
  }
  if (fd < 0) return -1;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) break;
    if (errno != EINTR) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    if (host::host_pending_signal() != 0) {
      ::close(fd);
      host::host_poll_signal();
    }
  }
  ::close(fd);
  return 0;
}

}  // namespace

void install_frontend_boxes() {
  set_message_box_handler(layer_message_box);
}

Frontend& frontend() {
  if (!g_frontend) start_ui();
  return *g_frontend;
}

bool transcript_on() {
  return frontend().kind() != host::HostUi::tui;
}

void start_ui() {
  if (g_frontend) return;
  switch (host::host_ui()) {
    case host::HostUi::tui: {
      std::string why;
      if (auto tui = make_tui_frontend(&why)) {
        install(std::move(tui));
        return;
      }
      // A terminal that cannot show the dialogs is refused, also when the
      // terminal front end was chosen only because standard input and
      // output are terminals: going on unattended in batch mode would write
      // the presets' environment without the user having seen a dialog.
      std::fprintf(stderr, "travkit: %s; %s\n", why.c_str(),
                   host::host_settings().ui_by_default
                       ? "the dialogs cannot be shown here: set TERM to the terminal's type, "
                         "or run without the terminal with --ui=batch"
                       : "--ui=tui cannot be used (--ui=batch runs without it)");
      std::fflush(stderr);
      host::host_exit(3);
      return;
    }
    case host::HostUi::script: {
      const char* path = host::host_script_path();
      std::string text;
      if (read_script(path, text) != 0) {
        std::fprintf(stderr, "travkit: cannot read the script %s: %s\n", path ? path : "(none)",
                     std::strerror(errno));
        std::fflush(stderr);
        host::host_exit(3);
      }
      start_script_ui(text, path);
      return;
    }
    case host::HostUi::batch:
      start_batch_ui();
      return;
  }
}

void start_batch_ui() {
  install(make_batch_frontend());
}

void start_script_ui(std::string_view script, std::string_view source_name) {
  install(make_script_frontend(std::string(script), std::string(source_name)));
}

int start_tui_ui() {
  auto tui = make_tui_frontend();
  if (!tui) return -1;
  install(std::move(tui));
  return 0;
}

host::HostUi current_ui() {
  return frontend().kind();
}

void ui_note_refusal() {
  g_refused = true;
}

int finish_ui(int result) {
  finish_at_exit();
  return g_refused ? 2 : result;
}

}  // namespace ui

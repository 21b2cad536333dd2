// The set-up utility's process: host options first, then the program's
// entry point; a fatal exit unwinds to here and ends the process with the
// value it carries.  Exit statuses: 0 normal or Cancel, 1 refused
// overwrite or failed copy, 255 failed connection, 144 fatal exit, 2 a
// batch dialog refused its preset answer, 3 a script that did not fit,
// 128 + N a signal (the process ends by it).
#include <cstdio>
#include <exception>
#include <new>

#include "app/hooks.h"
#include "app/startup.h"
#include "catalog/messages.h"
#include "host/host.h"
#include "host/transcript.h"
#include "resources/resources.h"
#include "ui/frontend.h"

namespace {

// An exception that no part of the program caught (no memory, above all)
// ends the run as the fatal exit does: the connection given back, one box,
// status 144.
int fatal_exit_at_top(int code, const char* text) {
  try {
    catalog::fatal_exit(code, text);
  } catch (const common::FatalUnwind& unwind) {
    return unwind.value;
  } catch (...) {
  }
  return 144;
}

}  // namespace

int main(int argc, char** argv) {
  host::host_prepare_process();
  app::install_hooks();
  if (!host::host_reserve_memory()) {
    std::fputs("travkit: out of memory\n", stderr);
    return 144;
  }
  int result = 0;
  try {
    host::host_start(argc, argv);
    // The front end first: a terminal that cannot show the dialogs ends the
    // run before anything is done, and the screen's size is known to the
    // placement of every window.
    ui::start_ui();
    result = app::win_main(&resources::travkit_module, argc, argv);
  } catch (const common::FatalUnwind& unwind) {
    result = unwind.value;
  } catch (const std::bad_alloc&) {
    result = fatal_exit_at_top(-2, nullptr);
  } catch (const std::exception& e) {
    char text[200];
    std::snprintf(text, sizeof text, "Internal error: %s", e.what());
    result = fatal_exit_at_top(-22, text);
  } catch (...) {
    result = fatal_exit_at_top(-22, "Internal error");
  }
  result = host::transcript_status("travkit", ui::finish_ui(result));
  // A signal that came after the last wait point still ends the run by itself.
  if (host::host_pending_signal() != 0) host::host_exit(result);
  return result & 0xFF;
}

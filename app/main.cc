// The set-up utility's process: host options first, then the program's
// entry point; a fatal exit unwinds to here and ends the process with the
// value it carries.  Exit statuses: 0 normal or Cancel, 1 refused
// overwrite or failed copy, 255 failed connection, 144 fatal exit, 2 a
// batch dialog refused its preset answer, 3 a script that did not fit,
// 128 + N a signal.
#include "app/startup.h"
#include "catalog/messages.h"
#include "platform/frontend.h"
#include "platform/host.h"
#include "resources/resources.h"

int main(int argc, char** argv) {
  platform::host_start(argc, argv);
  int result = 0;
  try {
    result = app::win_main(&resources::travkit_module, argc, argv);
  } catch (const catalog::FatalUnwind& unwind) {
    result = unwind.value;
  }
  return platform::finish_ui(result) & 0xFF;
}

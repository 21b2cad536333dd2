// Fuzz target: the command line.  The bytes are the program's arguments,
// one a line; the host options are taken out and applied, the rest is
// converted for the program.  Bad options are refused with the usage status,
// never a crash.  Afterwards the options are forgotten and the drives of the
// world mapped again.  A transcript named by the input is written inside the
// world only.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/host.h"

FUZZ_TARGET(host_options) {
  fuzzing::world();
  std::vector<std::string> args;
  std::vector<char*> argv;
  fuzzing::arguments_of(data, size, "travkit", args, argv);
  // The transcript is opened (and truncated) while the options are taken:
  // it goes into the world, wherever the input names it.
  for (std::string& a : args) {
    if (a.rfind("--transcript=", 0) == 0 && a.size() > 13)
      a = "--transcript=" + fuzzing::world().host + "/transcript";
  }
  for (size_t i = 0; i < args.size(); ++i) argv[i] = args[i].data();
  int argc = static_cast<int>(args.size());
  char** vector = argv.data();
  if (host::host_parse_options(argc, vector) == host::HOST_CONTINUE) {
    for (int i = 0; i < argc; ++i) {
      if (vector[i] == nullptr) abort();
      (void)std::strlen(vector[i]);
    }
  }
  host::host_reset_options();
  for (char letter = 'A'; letter <= 'Z'; ++letter) host::dos_map_drive(letter, nullptr);
  host::dos_map_drive('D', fuzzing::world().host.c_str());
  host::dos_set_drive(4);
  host::dos_set_code_page(437);
  return 0;
}

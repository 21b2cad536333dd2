// Fuzz target: the set-up utility's own command line.  The bytes are its
// arguments, one a line, as they reach the program after the host options:
// the data path is found by its keyword (or is missing), and the set-up
// options dir=, wid=, sid=, win= and dos preset the setup choices.  Every
// field they fill stays within its width and ends in a zero.
#include <vector>

#include "app/setup.h"
#include "app/startup.h"
#include "fuzz/fuzz_support.h"

FUZZ_TARGET(setup_args) {
  fuzzing::world();
  std::vector<std::string> args;
  std::vector<char*> argv;
  fuzzing::arguments_of(data, size, "D:\\PROG\\TRAVKIT.EXE", args, argv);
  fuzzing::guarded([&] {
    app::resolve_data_path(static_cast<int>(args.size()), argv.data(), 0);
    app::parse_setup_options(argv.data(), app::kSetupOptions.data());
  });
  char field[68];
  common::get_context_field(4, field);
  const app::SetupChoices& c = app::setup_choices;
  if (strnlen(field, sizeof field) == sizeof field ||
      strnlen(c.target_dir, sizeof c.target_dir) == sizeof c.target_dir ||
      strnlen(c.workstation_id, sizeof c.workstation_id) == sizeof c.workstation_id ||
      strnlen(c.screen_id, sizeof c.screen_id) == sizeof c.screen_id ||
      strnlen(c.windows_dir, sizeof c.windows_dir) == sizeof c.windows_dir) {
    std::fprintf(stderr, "a field of the command line is not terminated\n");
    abort();
  }
  return 0;
}

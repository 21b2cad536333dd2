// Fuzz target: the JSON input of dvdata load.  The bytes are the input file,
// one record a line; dvdata loads it into a fresh data set as it would from
// a file.  Lines it cannot use are refused with their line number, the rest
// is added; no line may crash the tool or overrun a record.
#include "fuzz/fuzz_support.h"
#include "tools/dvdata/dvdata.h"

FUZZ_TARGET(dvdata_load) {
  static const bool ready = [] {
    // dvdata finds its catalogue on Y:, as next to its executable.
    platform::dos_map_drive('Y', fuzzing::world().host.c_str());
    return true;
  }();
  (void)ready;
  fuzzing::restore_data_set();
  fuzzing::write_file("load.json", data, size);
  dvdata::Options options;
  options.command = "load";
  options.args = {fuzzing::world().host + "/data", fuzzing::world().host + "/load.json"};
  fuzzing::guarded([&] { dvdata::command_load(options); });
  return 0;
}

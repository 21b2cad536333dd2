// Fuzz target: the JSON input of dvdata load.  The bytes are the input file,
// one record a line; dvdata loads it into a fresh data set as it would from
// a file.  Lines it cannot use are refused with their line number, the rest
// is added; no line may crash the tool or overrun a record.  Each line is
// also read both ways, quickly and through a JSON document of the line: the
// two verdicts (the record, its file, the reason of a refusal) must agree.
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/dvdata/dvdata.h"

FUZZ_TARGET(dvdata_load) {
  static const bool ready = [] {
    // dvdata finds its catalogue on Y:, as next to its executable.
    host::dos_map_drive('Y', fuzzing::world().host.c_str());
    return true;
  }();
  (void)ready;
  fuzzing::restore_data_set();
  fuzzing::write_file("load.json", data, size);
  tools::dvdata::Options options;
  options.command = "load";
  options.args = {fuzzing::world().host + "/data", fuzzing::world().host + "/load.json"};
  fuzzing::guarded([&] { tools::dvdata::command_load(options); });
  // The catalogue is loaded by now: fields may be named.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= input.size();) {
    const size_t end = std::min(input.find('\n', at), input.size());
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int quick_file = -1, document_file = -1;
    std::vector<uint8_t> quick_record, document_record;
    std::string quick_error, document_error;
    const bool quick = tools::dvdata::parse_line(line, &quick_file, &quick_record, &quick_error);
    const bool document =
        tools::dvdata::parse_line_document(line, &document_file, &document_record, &document_error);
    if (quick != document || quick_error != document_error ||
        (quick && (quick_file != document_file || quick_record != document_record)))
      std::abort();
  }
  return 0;
}

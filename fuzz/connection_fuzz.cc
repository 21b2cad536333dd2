// Fuzz target: connection strings.  The bytes are context field 4 (the
// connection string: directory, data-set name, transport name); the program
// opens the connection over a data set DEMO in D:\DATA\ and closes it again.
// A string that names no data set is refused with a message; none may
// overrun a field or reach beyond the drive.  An open that succeeded and was
// closed gives the use counter back.
#include "client/transport.h"
#include "common/chars.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_connection {

int32_t use_counter() {
  int32_t use = -1, high = -1;
  fuzzing::guarded([&] {
    client::connection_type = 1;
    client::get_use_counters(&use, &high);
  });
  return use;
}

}  // namespace fuzz_connection

FUZZ_TARGET(connection) {
  static bool ready = [] {
    fuzzing::fresh_data_set();
    return true;
  }();
  (void)ready;
  char field[68] = {};
  std::memcpy(field, data, std::min<size_t>(size, sizeof field - 1));
  const int32_t before = fuzz_connection::use_counter();
  bool opened = false;
  fuzzing::guarded([&] {
    client::reset_connection_state();
    common::reset_collation();
    common::set_context_field(4, field);
    if (client::open_connection() == 0) {
      opened = true;
      client::close_connection();
    }
  });
  char directory[68] = "D:\\DATA\\";
  common::set_context_field(8, directory);
  if (opened && fuzz_connection::use_counter() != before) {
    std::fprintf(stderr, "the use counter was not given back\n");
    abort();
  }
  return 0;
}

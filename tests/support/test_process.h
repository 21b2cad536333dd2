// The process set-up most store, client and application tests share: an
// empty context record, drive Y: mapped to the build's bin directory and the
// build's catalogues loaded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "catalog/catalog.h"
#include "common/context.h"
#include "host/dos.h"

namespace common {

// Once per test process: an empty context record, drive Y: mapped to the
// build's bin directory, and its system catalogue loaded (with the
// application catalogue too when asked; the first call decides).
inline void start_test_process(bool application_catalogue = false) {
  static bool ready = false;
  if (ready) return;
  ready = true;
  std::vector<uint8_t> context(kContextSize, 0);
  init_context(context.data());
  ASSERT_TRUE(std::ifstream(TRAVKIT_BIN_DIR "/dorvane.ctx").good())
      << "the catalogues of the build are missing: build the target 'catalogues'";
  ASSERT_EQ(host::dos_map_drive('Y', TRAVKIT_BIN_DIR), 0);
  catalog::load_catalogues("Y:\\DORVANE.CTX", application_catalogue ? "Y:\\TRAVKIT.CTX" : nullptr,
                           nullptr);
}

}  // namespace common

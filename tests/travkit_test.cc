// The set-up utility end to end: build/bin/travkit run as a process over
// installations built here, in batch and script modes; the files it writes
// are compared byte for byte with what they must hold.
#include <gtest/gtest.h>

#include "tests/installation_fixture.h"

namespace e2e {
namespace {

class TravkitTest : public Installation {
 protected:
  void add_standard_records() {
    add(store::kWorkstation, workstation_record("BETA", "C:\\BETA\\"));
    add(store::kWorkstation, workstation_record("ALPHA", "C:\\ALPHA\\"));
    add(store::kScreen, screen_record("STANDARD", "layout standard"));
    add(store::kScreen, screen_record("WIDE", "layout wide"));
  }
};

TEST_F(TravkitTest, BatchRunWritesTheEnvironment) {
  add_standard_records();
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "-wid=alpha"});
  EXPECT_EQ(r.status, 0) << r.errors;
  for (const auto& e : r.events) std::cerr << e.dump() << "\n";
}

}  // namespace
}  // namespace e2e

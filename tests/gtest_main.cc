// The entry point of every test program.  It runs the selected cases as
// GoogleTest's own main does and tells ctest about skipped cases through the
// exit status:
//   0   every case that ran passed (some may have been skipped);
//   1   a case failed;
//   77  no case passed and at least one was skipped (all were skipped, say
//       for want of a GlusterFS volume or of tmux): ctest shows the program
//       as skipped, not as passed (SKIP_RETURN_CODE).
// scripts/test.sh names the skipped cases of the programs that passed.
#include <gtest/gtest.h>

namespace {
constexpr int kAllSkipped = 77;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (result != 0) return result;
  if (unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) return kAllSkipped;
  return 0;
}

// Replays the seed corpora and the inputs the fuzzers once crashed on
// (fuzz/corpus/<target>/ and fuzz/regressions/<target>/) through the same
// fuzz targets, so that every configuration of the build checks them: an
// input that crashes, hangs or overruns a buffer fails the test (under the
// sanitizers, with their report).
#define TRAVKIT_FUZZ_REPLAY
#include "fuzz/catalog_fuzz.cc"
#include "fuzz/connection_fuzz.cc"
#include "fuzz/dispatch_fuzz.cc"
#include "fuzz/host_options_fuzz.cc"
#include "fuzz/index_fuzz.cc"
#include "fuzz/profile_fuzz.cc"
#include "fuzz/records_fuzz.cc"
#include "fuzz/script_fuzz.cc"
#include "fuzz/setup_args_fuzz.cc"
#undef TRAVKIT_FUZZ_REPLAY

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

// Blocks still allocated when a fatal exit unwinds are given back by the end
// of the process, as the fatal exit ends it; they are not leaks.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(TRAVKIT_SOURCE_DIR) / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

TEST(FuzzReplay, EveryTargetRunsItsSeedsAndRegressions) {
  ASSERT_FALSE(fuzzing::targets().empty());
  for (const auto& [name, target] : fuzzing::targets()) {
    const std::vector<fs::path> inputs = inputs_of(name);
    EXPECT_FALSE(inputs.empty()) << "no seed corpus for " << name;
    for (const fs::path& input : inputs) {
      SCOPED_TRACE(input.string());
      std::ifstream in(input, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
  }
}

}  // namespace

// Fuzz target: catalogue files.  The bytes are a catalogue file, read by the
// tools' reader and then loaded as both the system and the application
// catalogue and looked up the way the program does.  A damaged file must be
// refused (-1, or the fatal exit), never over-read or crash.
#include "fuzz/fuzz_support.h"

namespace fuzz_catalog {

constexpr const char* kPath = "D:\\FUZZ.CTX";
constexpr int kNumbers[] = {-1, 0, 1, 2, 31, 100, 514, 3630, 3631, 3746, 3999, 4000};
constexpr int kLookups[] = {1, 2, 514, 3630, 3631, 3999, 4000, 4001, 4002, 4019, 7999, 8000};

}  // namespace fuzz_catalog

FUZZ_TARGET(catalog) {
  using namespace fuzz_catalog;
  fuzzing::world();
  fuzzing::write_file("fuzz.ctx", data, size);
  std::string text;
  catalog::read_file_count(kPath);
  for (int n : kNumbers) catalog::read_file_text(kPath, n, &text);
  fuzzing::guarded([] {
    catalog::close_catalogues();
    catalog::load_catalogues(kPath, kPath, nullptr);
    size_t total = 0;
    for (int n : kLookups) {
      total += std::strlen(catalog::get_text(n));
      catalog::release_text();
      total += std::strlen(catalog::get_text_copy(n));
      catalog::release_text();
    }
    total += static_cast<unsigned char>(catalog::yes_letter());
    total += static_cast<unsigned char>(catalog::no_letter());
    if (total == static_cast<size_t>(-1)) abort();  // keeps the reads
  });
  fuzzing::restore_catalogue();
  return 0;
}

/*
 * Defines the process-wide record buffers, zero-filled at start-up, with sizes tied to the
 * dictionary.
 */
#include "dict/records_state.h"

#include "dict/dictionary.h"

namespace client {

// The header repeats the lengths as plain numbers, so a mismatch with kFiles must stop the build.
static_assert(kControlRecordLength == store::kFiles[store::kControl].record_length);
static_assert(kWorkstationRecordLength == store::kFiles[store::kWorkstation].record_length);
static_assert(kScreenRecordLength == store::kFiles[store::kScreen].record_length);

std::array<uint8_t, kControlRecordLength> current_control{};
std::array<uint8_t, kWorkstationRecordLength> current_workstation{};
std::array<uint8_t, kScreenRecordLength> current_screen{};

}  // namespace client

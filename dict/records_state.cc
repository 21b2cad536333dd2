#include "dict/records_state.h"

#include "dict/dictionary.h"

namespace dict {

static_assert(kControlRecordLength == dict::kFiles[dict::kControl].record_length);
static_assert(kWorkstationRecordLength == dict::kFiles[dict::kWorkstation].record_length);
static_assert(kScreenRecordLength == dict::kFiles[dict::kScreen].record_length);

std::array<uint8_t, kControlRecordLength> current_control{};
std::array<uint8_t, kWorkstationRecordLength> current_workstation{};
std::array<uint8_t, kScreenRecordLength> current_screen{};

}  // namespace dict

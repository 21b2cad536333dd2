// The current CONTROL, WORKSTATION and SCREEN records.
//
// Process-wide record buffers in displayed form, alive for the whole run.  The
// connection reads the system's CONTROL record (record 1) into
// current_control; the dispatcher refreshes it after a successful update of
// CONTROL; the CUSTOM retyping of the dictionary reads its fields 180 and
// 181.  The workstation and screen validators load the chosen records into
// the other two, and the copy procedure writes all three.
#pragma once

#include <array>
#include <cstdint>

namespace dict {

constexpr int kControlRecordLength = 395;
constexpr int kWorkstationRecordLength = 264;
constexpr int kScreenRecordLength = 989;

extern std::array<uint8_t, kControlRecordLength> current_control;
extern std::array<uint8_t, kWorkstationRecordLength> current_workstation;
extern std::array<uint8_t, kScreenRecordLength> current_screen;

}  // namespace dict

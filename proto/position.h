// The position table.
//
// Per file the current record number, and per file and key the key position
// the last operation left: the index node, the entry within it, the node's
// stamp when the position was taken, and the key value of that entry.  The
// client sends these with every record operation and stores what comes back;
// client and store run in one process here, so they share this one table.
// The 1800 bytes of key values come from a far block allocated by
// ensure_key_values() on first use (connection open or first store call).
#pragma once

#include <array>
#include <cstdint>

namespace proto {

constexpr int kFileCount = 24;
constexpr int kKeysPerFile = 3;
constexpr int kKeyValueSize = 25;

struct KeyPosition {
  int32_t node;
  int16_t entry;
  uint16_t stamp;
};

struct PositionTable {
  std::array<int32_t, kFileCount> current_record;
  std::array<std::array<KeyPosition, kKeysPerFile>, kFileCount> keys;
  uint8_t* key_values;  // 24 x 3 x 25 bytes, null until ensure_key_values()
};

extern PositionTable position_table;

// Allocates the key values (zeroed) unless they exist.  Returns 0, or -1 when
// the allocation failed (the caller reports its own error).
int ensure_key_values();
// The 25-byte saved key value of file (0-23) and key (1-3).
uint8_t* saved_key_value(int file, int key);
// The position of file (0-23) and key (1-3).
KeyPosition& key_position(int file, int key);

}  // namespace proto

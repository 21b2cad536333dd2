// The context record.
//
// Layout: 5254 bytes, little-endian, tiled without gaps by the fields of
// kContextFields (offset order, numbers out of order).  Texts are
// zero-terminated and zero-padded; numbers are 16- or 32-bit.  The first
// bytes of field 29 hold a pointer (native width) to a far block owned by the
// context, or zeros.
//
// WORKSTATION record of this workstation (264 bytes): field 128 at offset 0
// (9 bytes) the name, fields 141 at 57 and 143 at 128 (67 bytes each) the
// current directory ending in a backslash; every other byte zero.
#include "common/context.h"

#include <cstring>

#include "common/chars.h"
#include "common/fatal.h"
#include "common/memory.h"
#include "common/paths.h"

namespace common {

namespace {

constexpr bool fields_tile_record() {
  size_t next = 0;
  for (const ContextField& f : kContextFields) {
    if (f.offset != next) return false;
    next += f.width;
  }
  return next == kContextSize;
}
static_assert(fields_tile_record());

unsigned char* context_block = nullptr;

const ContextField& field_or_exit(int number) {
  const ContextField* f = context_field(number);
  if (f == nullptr || context_block == nullptr) fatal_exit(kFatalUnknownContextField);
  return *f;
}

// Fields of the WORKSTATION record.
constexpr size_t kNameOffset = 0;
constexpr size_t kDirOffset141 = 57;
constexpr size_t kDirOffset143 = 128;
constexpr size_t kDirWidth = 67;

}  // namespace

const ContextField* context_field(int number) {
  for (const ContextField& f : kContextFields) {
    if (f.number == number) return &f;
  }
  return nullptr;
}

void* init_context(const void* record) {
  if (context_block == nullptr) {
    context_block = static_cast<unsigned char*>(alloc_far_block(kContextSize));
    if (record != nullptr) {
      std::memcpy(context_block, record, kContextSize);
    } else {
      std::memset(context_block, 0, kContextSize);
    }
  }
  return context_block;
}

void free_context() {
  if (context_block == nullptr) return;
  const ContextField* owned = context_field(kContextOwnedBlock);
  void* block = nullptr;
  std::memcpy(&block, context_block + owned->offset, sizeof block);
  if (block != nullptr) free_far_block(block);
  free_far_block(context_block);
  context_block = nullptr;
}

void get_context_field(int number, void* destination) {
  const ContextField& f = field_or_exit(number);
  std::memcpy(destination, context_block + f.offset, f.width);
}

void set_context_field(int number, const void* source) {
  const ContextField& f = field_or_exit(number);
  std::memcpy(context_block + f.offset, source, f.width);
}

void get_workstation_name(char* destination) {
  std::memcpy(destination, kWorkstationName, std::strlen(kWorkstationName) + 1);
}

void make_workstation_record(uint8_t* record, const char* name) {
  std::memset(record, 0, kWorkstationRecordSize);
  if (collate_compare(name, kWorkstationName) != 0) return;
  std::memcpy(record + kNameOffset, kWorkstationName, std::strlen(kWorkstationName) + 1);
  // ".\" made absolute is the current drive and directory with its final
  // backslash; the same comes from the empty path.  A directory that does not
  // fit the field leaves it empty.
  auto* dir143 = reinterpret_cast<char*>(record + kDirOffset143);
  auto* dir141 = reinterpret_cast<char*>(record + kDirOffset141);
  if (make_absolute_path(".\\", dir143, kDirWidth) != 0) std::memset(dir143, 0, kDirWidth);
  if (make_absolute_path(dir141, dir141, kDirWidth) != 0) std::memset(dir141, 0, kDirWidth);
}

}  // namespace common

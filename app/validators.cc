// Field validators and directory routines of the set-up utility.
#include "app/validators.h"

#include <array>
#include <cstring>

#include "app/dos_name.h"
#include "app/hooks.h"
#include "app/texts.h"
#include "catalog/catalog.h"
#include "client/ops.h"
#include "common/chars.h"
#include "common/context.h"
#include "common/paths.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "dict/records_state.h"
#include "host/dos.h"

namespace app {

namespace {

using common::kContextDataDirectory;
using common::kContextPathWidth;

constexpr int kTextSameAsData = 4006;
constexpr int kTextInvalidPath = 667;
constexpr int kTextCannotCreate = 518;
constexpr int kTextNoDirectory = 505;
constexpr int kTextNoScreen = 4007;
constexpr int kTextNoWorkstation = 4008;
constexpr int kTextDefaultScreen = 3777;
constexpr int kTextYes = 3630;
constexpr int kTextNo = 3631;

// The look-up codes are either lent to the field for one toolkit call or handed straight to the
// pick list.
constexpr int16_t kLookupTarget = -4001;
constexpr int16_t kLookupScreen = -4002;
constexpr int16_t kLookupWorkstation = -4003;
constexpr int16_t kLookupWindows = -4015;

constexpr int kWorkstationIdField = 128;
constexpr int kScreenIdField = 275;
constexpr size_t kIdLength = 8;  // an identifier and its zero byte fill 9 bytes

constexpr char kSep = '\\';

// Mode 2 of a directory field: the toolkit's look-up with the field's code.
int lookup_with_code(void* form, SetupField* field, int16_t code) {
  if (field == nullptr) return 0;
  // The code is only lent: the field gets its own back after the call, and the toolkit's result is
  // not passed on.
  const int16_t saved = field->lookup_code;
  field->lookup_code = code;
  toolkit_lookup(form, field);
  field->lookup_code = saved;
  return 0;
}

// The label of a record field, for a pick list's title.
std::string field_label(int field) {
  return catalogue_text(dict::field_label_text(field), 60);
}

// Copies an identifier (at most 8 characters) into a zeroed record at the
// key field's place and finds the record by key 1 into `into`.
int find_by_identifier(int file, int field, const char* text, uint8_t* record, uint8_t* into) {
  // Field numbers start at 1 and the table at 0, so field 128 is entry 127.
  const dict::FieldDefinition& def = dict::kFieldTable[static_cast<size_t>(field - 1)];
  // The key is built from this record, so no stale bytes may stand around the identifier.
  std::memset(record, 0, dict::kFiles[static_cast<size_t>(file)].record_length);
  // copy_text wants a size that includes the zero byte: a field of 9 bytes gives min(8, 8) + 1 =
  // 9, one of 5 bytes gives 4 + 1 = 5.
  copy_text(reinterpret_cast<char*>(record) + def.offset,
            std::min<size_t>(kIdLength, def.length - 1u) + 1, text);
  std::array<uint8_t, dict::kKeyBufferSize> key{};
  dict::build_key(file, 1, key.data(), record);
  return client::fetch_by_key(file, 1, key.data(), into);
}

void copy_identifier(char* text, const uint8_t* record) {
  // Reads from the start of the record, so it suits only records that begin with their identifier;
  // text needs room for 9 bytes.
  std::memcpy(text, record, kIdLength + 1);
  text[kIdLength] = '\0';
}

// The data directory of context field 8, terminated.
void data_directory(char* out) {
  // The extra zero byte ends a path that fills the whole field; out must be just as large.
  char field[kContextPathWidth + 1] = {};
  common::get_context_field(kContextDataDirectory, field);
  std::memcpy(out, field, sizeof field);
}

}  // namespace

int normalise_directory(const char* path, char* out, size_t size) {
  char absolute[common::kMaxPathArea];
  // Only a drive with a backslash is taken as it stands; forms such as "T:" or "PORT" go through
  // make_absolute_path first.
  if (std::strlen(path) >= 2 && path[1] == ':' && path[2] == kSep) {
    if (std::strlen(path) >= sizeof absolute) return -1;
    std::strcpy(absolute, path);
  } else if (common::make_absolute_path(path, absolute, sizeof absolute) != 0) {
    return -1;
  }
  // Resolve the components after "X:\" one by one.
  std::array<char, common::kMaxPathArea + 2> result{};
  size_t n = 0;
  if (!(absolute[0] != '\0' && absolute[1] == ':' && absolute[2] == kSep)) return -1;
  result[n++] = static_cast<char>(common::to_upper_char(static_cast<unsigned char>(absolute[0])));
  result[n++] = ':';
  result[n++] = kSep;
  // Always 3, the length of "X:\"; a ".." may not take the result below it.
  const size_t root = n;
  const char* p = absolute + 3;
  while (*p != '\0') {
    const char* end = std::strchr(p, kSep);
    if (end == nullptr) end = p + std::strlen(p);
    const size_t len = static_cast<size_t>(end - p);
    // An empty component comes from a doubled backslash.
    if (len == 0 || (len == 1 && p[0] == '.')) {
      // nothing: the same directory
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      if (n == root) return -1;  // above the root
      --n;                       // the backslash after the last component
      while (n > root && result[n - 1] != kSep) --n;
    } else {
      // Checked before the copy, counting the component and the backslash that follows it.
      if (n + len + 1 >= result.size()) return -1;
      for (size_t i = 0; i < len; ++i) {
        result[n++] = static_cast<char>(common::to_upper_char(static_cast<unsigned char>(p[i])));
      }
      result[n++] = kSep;
    }
    // At the last component p stays on the zero byte, which ends the loop.
    p = *end != '\0' ? end + 1 : end;
  }
  if (n + 1 > size) return -1;
  std::memcpy(out, result.data(), n);
  out[n] = '\0';
  return 0;
}

int check_directory(char* path, size_t size) {
  size_t n = std::strlen(path);
  // The backslash comes off so that the tests below see the last real character and the disk test
  // gets a bare name.
  if (n > 0 && path[n - 1] == kSep) path[--n] = '\0';
  auto append = [&]() {
    // Room for the backslash and the zero byte: in 80 bytes a path of 78 characters still fits,
    // one of 79 does not.
    if (n + 2 > size) return false;
    path[n] = kSep;
    path[n + 1] = '\0';
    return true;
  };
  // Only the last character decides here, so T:\GONE\. passes even when GONE does not exist.
  if (n == 0 || path[n - 1] == ':' || path[n - 1] == '.') return append() ? 0 : -1;
  const bool exists = host::dos_is_directory(DosName(path).c_str());
  // A missing directory gets its backslash too; validate_target_dir counts on that when it goes on
  // to create it.
  if (!append()) return -1;
  return exists ? 0 : -1;
}

int make_directory_path(const char* path) {
  if (std::strlen(path) > common::kMaxPathArea - 1) return -1;
  DosName whole(path);
  // The quick way, when only the last level is missing. It also fails when the directory is
  // already there; the walk below then finds every level present and returns 0.
  if (host::dos_mkdir(whole.c_str()) == 0) return 0;
  char work[common::kMaxPathArea];
  std::strcpy(work, whole.c_str());
  size_t pos = 0;
  // Starts behind "X:\" or "X:", so the drive itself is never tested or made.
  if (work[0] != '\0' && work[1] == ':') pos = work[2] == kSep ? 3 : 2;
  while (true) {
    char* next = std::strchr(work + pos, kSep);
    // Cutting the string at each backslash yields the levels in turn: T:\A\B gives T:\A, then
    // T:\A\B.
    if (next != nullptr) *next = '\0';
    // The text before a leading backslash is empty and names no level.
    if (work[0] != '\0' && !host::dos_is_directory(work)) {
      if (host::dos_mkdir(work) != 0) return -1;
    }
    if (next == nullptr) break;
    *next = kSep;
    pos = static_cast<size_t>(next - work) + 1;
    // A final backslash leaves nothing more to make.
    if (work[pos] == '\0') break;
  }
  return 0;
}

int environment_exists(const char* directory) {
  for (const char* name : {"control.dat", "workstat.dat", "screen.dat"}) {
    // The names are simply joined: T:\ENV without its backslash would look for T:\ENVcontrol.dat.
    std::string full = std::string(directory) + name;
    if (host::dos_exists(DosName(full.c_str()).c_str())) return -1;
  }
  return 0;
}

// The order matters: the data directory is refused first, then a malformed or too long path, and
// only a text that passed both may lead to directories being made. The normalised forms serve the
// comparison alone and are not copied into text.
int validate_target_dir(void* form, SetupField* field, char* text, int mode) {
  if (mode == kModeLookup) return lookup_with_code(form, field, kLookupTarget);
  if ((mode != kModeLeave && mode != kModeAccept) || text[0] == '\0') return 0;

  // The portable files carry the names of the shared record files, so the
  // target must never be the data directory in any spelling.
  char data[kContextPathWidth + 1];
  data_directory(data);
  char target_form[common::kMaxPathArea + 2];
  char data_form[common::kMaxPathArea + 2];
  // Kept for the check further down: a path that cannot be resolved, such as one with ".." above
  // the root, is refused there as invalid.
  const bool target_known = normalise_directory(text, target_form, sizeof target_form) == 0;
  // With no data directory set there is nothing to collide with, and both comparisons are skipped.
  const bool same_text = target_known && data[0] != '\0' &&
                         normalise_directory(data, data_form, sizeof data_form) == 0 &&
                         std::strcmp(target_form, data_form) == 0;
  // Another drive or a link may lead to the same directory.
  if (same_text ||
      (data[0] != '\0' && host::dos_same_file(DosName(text).c_str(), DosName(data).c_str()))) {
    set_message_text(kTextSameAsData);
    return -1;
  }
  // The minus one allows for the final backslash: 64 characters and a backslash give 65 - 1 = 64,
  // which passes.
  if (common::check_dos_path(text, kFieldTextSize) != 0 || !target_known ||
      std::strlen(text) - 1 > kMaxDirectoryLength) {
    set_message_text(kTextInvalidPath);
    return -1;
  }
  // The length check above leaves at most 65 characters, so the backslash always fits and text
  // ends in one even when the result is -1.
  if (check_directory(text) == 0) return 0;
  const size_t n = std::strlen(text);
  // Takes off that backslash for the creation; it is put back on both ways out.
  text[n - 1] = '\0';
  if (make_directory_path(text) != 0) {
    text[n - 1] = kSep;
    set_message_text(kTextCannotCreate);
    return -1;
  }
  text[n - 1] = kSep;
  return 0;
}

// Unlike the target, this directory must exist already: a missing one is refused, not created.
int validate_windows_dir(void* form, SetupField* field, char* text, int mode) {
  if (mode == kModeLookup) return lookup_with_code(form, field, kLookupWindows);
  if ((mode != kModeLeave && mode != kModeAccept) || text[0] == '\0') return 0;
  if (common::check_dos_path(text, kFieldTextSize) != 0) {
    set_message_text(kTextInvalidPath);
    return -1;
  }
  if (check_directory(text) == 0) return 0;
  set_message_text(kTextNoDirectory);
  return -1;
}

int validate_workstation(void*, SetupField*, char* text, int mode) {
  switch (mode) {
    case kModeNormalise:
      // Only a blank value gets the default; anything typed is left for the checking modes.
      if (common::is_blank(text)) {
        char name[16];
        common::get_workstation_name(name);
        common::make_workstation_record(dict::current_workstation.data(), name);
        // The name is read back from the record, so text and current_workstation agree.
        copy_identifier(text, dict::current_workstation.data());
      }
      return 0;
    case kModeLookup: {
      std::array<uint8_t, dict::kWorkstationRecordLength> record{};
      // The typed text goes into the record handed to the pick list, and the choice comes back in
      // the same record. A result of 0 leaves the field as it was.
      copy_text(reinterpret_cast<char*>(record.data()), kIdLength + 1, text);
      const std::string title = field_label(kWorkstationIdField);
      if (toolkit_pick_list(dict::kWorkstation, 20, 5, 20, 10, 21, title.c_str(), record.data(), 0,
                            kLookupWorkstation, 1) != 0) {
        copy_identifier(text, record.data());
      }
      return 0;
    }
    case kModeLeave:
    case kModeAccept: {
      std::array<uint8_t, dict::kWorkstationRecordLength> record{};
      // A hit has loaded current_workstation already, so nothing more is needed.
      if (find_by_identifier(dict::kWorkstation, kWorkstationIdField, text, record.data(),
                             dict::current_workstation.data()) == 0) {
        return 0;
      }
      // This machine's own name is valid without a record of its own.
      char name[16];
      common::get_workstation_name(name);
      // This replaces current_workstation before the names are compared, so after a refusal it
      // holds this machine's record.
      common::make_workstation_record(dict::current_workstation.data(), name);
      char id[kIdLength + 1];
      copy_identifier(id, dict::current_workstation.data());
      if (common::collate_compare(text, id) != 0) {
        set_message_text(kTextNoWorkstation);
        return -1;
      }
      // The machine's own spelling replaces what was typed.
      std::strcpy(text, id);
      return 0;
    }
    default:
      return 0;
  }
}

int validate_screen(void*, SetupField*, char* text, int mode) {
  switch (mode) {
    case kModeNormalise:
      if (common::is_blank(text)) {
        // Cut to 8 characters because it has to serve as an identifier.
        const std::string standard = catalogue_text(kTextDefaultScreen, kIdLength);
        std::strcpy(text, standard.c_str());
        common::to_upper_string(text);
      }
      return 0;
    case kModeLookup: {
      std::array<uint8_t, dict::kScreenRecordLength> record{};
      copy_text(reinterpret_cast<char*>(record.data()), kIdLength + 1, text);
      const std::string title = field_label(kScreenIdField);
      if (toolkit_pick_list(dict::kScreen, 17, 11, 16, 40, 20, title.c_str(), record.data(), 0,
                            kLookupScreen, 1) != 0) {
        copy_identifier(text, record.data());
      }
      return 0;
    }
    case kModeLeave:
    case kModeAccept: {
      std::array<uint8_t, dict::kScreenRecordLength> record{};
      // There is no fall-back as for workstations: a screen without a record is refused.
      if (find_by_identifier(dict::kScreen, kScreenIdField, text, record.data(),
                             dict::current_screen.data()) == 0) {
        return 0;
      }
      set_message_text(kTextNoScreen);
      return -1;
    }
    default:
      return 0;
  }
}

int validate_yes_no(void*, SetupField* field, char* text, int mode) {
  if (mode != kModeLeave && mode != kModeAccept) return 0;
  // Without a field descriptor the letters come from the catalogue.
  const char yes = field != nullptr ? field->answers[0] : catalog::yes_letter();
  const char no = field != nullptr ? field->answers[1] : catalog::no_letter();
  // Only the first character counts, and its case must match. The test for an empty text keeps it
  // from matching an answer letter that is zero.
  if (text[0] != '\0' && (text[0] == yes || text[0] == no)) return 0;
  // Each catalogue_text call returns its own string, so two texts can stand in one message.
  std::snprintf(catalog::message_buffer.data(), catalog::message_buffer.size(), "%s / %s",
                catalogue_text(kTextYes).c_str(), catalogue_text(kTextNo).c_str());
  return -1;
}

int validate_setup_field(void* form, SetupField* field, char* text, int mode) {
  // The kind is read from the field, so a null one is refused here although the validators
  // themselves accept null.
  if (field == nullptr) return -1;
  switch (field->kind) {
    case kFieldTargetDir:
      return validate_target_dir(form, field, text, mode);
    case kFieldWorkstation:
      return validate_workstation(form, field, text, mode);
    case kFieldScreen:
      return validate_screen(form, field, text, mode);
    case kFieldYesNo:
      return validate_yes_no(form, field, text, mode);
    case kFieldWindowsDir:
      return validate_windows_dir(form, field, text, mode);
    // An unknown kind is refused in every mode, look-up and default included.
    default:
      return -1;
  }
}

}  // namespace app

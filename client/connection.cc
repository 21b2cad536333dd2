/*
 * Opens and closes the connection to the record store, with connection_type as its state: 0 for
 * none, positive for one being set up or open, negative for one that failed before it was
 * registered. Opening keeps a fixed order: split the data path, attach, check version and data
 * set, register, load the CONTROL record, compare the group names with the user data, scan the
 * option file. A refused step shows a box and returns -1. Closing reads the sign to decide whether
 * a registration has to be given back, then closes the local files and sets the state to 0.
 */
#include "client/connection.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "client/ops.h"
#include "client/transport.h"
#include "common/chars.h"
#include "common/context.h"
#include "common/fatal.h"
#include "common/memory.h"
#include "common/paths.h"
#include "common/shared_file.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "dict/records_state.h"
#include "dict/tables.h"
#include "host/dos.h"
#include "proto/block.h"
#include "proto/position.h"
#include "proto/requests.h"
#include "store/dispatch.h"
#include "store/locking.h"
#include "store/rebuild.h"
#include "store/records.h"
#include "ui/msgbox.h"

namespace client {

namespace {

using common::kContextDataDirectory;
using common::kContextDataPath;
using common::kContextLetterCode;
using common::kContextMaskedText;
using common::kContextOption;
using common::kContextPortable;
constexpr int kPathFieldSize = 68;

constexpr int kGroupTexts[3] = {3647, 3649, 3648};
constexpr int kTextGroupsNotDistinct = 836;
constexpr int kTextGroupInUse = 837;
constexpr int kTextNoDataSet = 567;
constexpr int kTextNoTransport = 568;
constexpr int kTextBadVersion = 569;
constexpr int kTextRefused = 613;
constexpr int kTextCannotOpen = 663;
constexpr int kTextWriteProtected = 522;
constexpr int kTextNoLock = 771;
constexpr int kTextPortableLetter = 3695;
constexpr int kTextOptionName = 3979;
constexpr int kTextYes = 3630;

// Passed to check_version, and also the least answer that open_connection accepts: 399 is refused,
// 400 passes.
constexpr int kClientVersion = 400;
constexpr int kControlVersionField = 170;
constexpr int kControlDataSetField = 171;
constexpr int kProfilesFile = dict::kProfiles;
constexpr int kUsersFile = dict::kUsers;
constexpr int kSecuserFile = dict::kSecuser;
constexpr int kUsersIdField = 55;
constexpr int kSecuserGroupField = 125;
constexpr int kPortableType = 6;

constexpr int kScanBufferSize = 64000;

bool closing = false;
bool groups_checked = false;

// Copies the text before release_text gives it back, so a caller can hold several texts at once,
// as distinct_group_names does with three.
std::string catalogue_text(int number) {
  std::string text = catalog::get_text(number);
  catalog::release_text();
  return text;
}

// Leaves the text in the shared buffer without showing it, so that connect_local can fail and let
// its caller show the box.
void message_from_catalogue(int number) {
  const std::string text = catalogue_text(number);
  std::snprintf(catalog::message_buffer.data(), catalog::message_buffer.size(), "%s", text.c_str());
}

// The detail of the next message: what the connection was about to use.
void detail(const std::string& text) {
  ui::set_message_detail(text.c_str());
}

std::string data_directory() {
  char directory[kPathFieldSize + 1] = {};
  common::get_context_field(kContextDataDirectory, directory);
  return directory;
}

// What CONTROL record 1 of the attached directory says, for a refused
// data-set name or version.
std::string control_says() {
  uint8_t control[store::kMaxRecordLength] = {};
  if (store::read_control_record_directly(control) != 0) return "it holds no CONTROL record 1";
  return "its CONTROL record 1 names data set " +
         std::string(dict::field_text(control, kControlDataSetField)) + ", data version " +
         std::to_string(dict::field_integer(control, kControlVersionField));
}

void show_catalogue_message(int number, int kind) {
  message_from_catalogue(number);
  catalog::show_error(catalog::message_buffer.data(), kind);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(common::to_upper_char(static_cast<unsigned char>(c)));
  return s;
}

// The connection type of a transport name, 0 when the name is none.
int transport_type(const std::string& name) {
  // Runs parallel to the first five entries of dict::transport_names. Position and type differ:
  // the third name gives type 4 and the fourth type 3.
  static constexpr int kTypes[] = {1, 2, 4, 3, 7};
  const auto* names = dict::transport_names();
  for (int i = 0; i < 5; ++i) {
    if (common::collate_compare_nocase(name.c_str(), names[i]) == 0) return kTypes[i];
  }
  return 0;
}

// The transports other than the local one are not available here.
bool transport_available(int type) {
  return type == 1;
}

// The collation source during a connection. It sends a server request, so close_connection takes
// it out again before the connection counts as gone.
int read_sort_list(char* buffer, int size) {
  return read_server_file("sort.lst", buffer, size);
}

bool distinct_group_names() {
  const std::string a = catalogue_text(kGroupTexts[0]);
  const std::string b = catalogue_text(kGroupTexts[1]);
  const std::string c = catalogue_text(kGroupTexts[2]);
  return common::collate_compare(a.c_str(), b.c_str()) != 0 &&
         common::collate_compare(a.c_str(), c.c_str()) != 0 &&
         common::collate_compare(b.c_str(), c.c_str()) != 0;
}

// A built-in group name must be neither a user identifier nor the group of
// a SECUSER record.  Empty, or the record that uses one.
std::string group_name_user() {
  for (int text : kGroupTexts) {
    const std::string name = catalogue_text(text);
    uint8_t record[store::kMaxRecordLength] = {};
    dict::set_field_text(record, kUsersIdField, name);
    uint8_t key[proto::kKeyValueSize] = {};
    dict::build_key(kUsersFile, 1, key, record);
    if (locate_by_key(kUsersFile, 1, key) == 0) return "USERS record " + name;
  }
  for (int text : kGroupTexts) {
    const std::string name = catalogue_text(text);
    uint8_t record[store::kMaxRecordLength] = {};
    dict::set_field_text(record, kSecuserGroupField, name);
    uint8_t key[proto::kKeyValueSize] = {};
    dict::build_key(kSecuserFile, 1, key, record);
    // The key is built with only the group filled in, and the result of this search is not tested.
    // The record that is current afterwards is read, and its group field decides.
    fetch_by_key(kSecuserFile, 1, key, record);
    if (record_request(proto::kReadCurrent, kSecuserFile, record) == 0) {
      const std::string group(dict::field_text(record, kSecuserGroupField));
      if (common::collate_compare(group.c_str(), name.c_str()) == 0) {
        return "SECUSER record of group " + name + " and user " +
               std::string(dict::field_text(record, kSecuserGroupField + 1));
      }
    }
  }
  return {};
}

// The pieces of a data path. first and second together are the directory, which connect_local
// joins again; named_transport tells a transport that was written out from the default of 1.
struct Parts {
  std::string first;
  std::string second;
  std::string data_set;
  int transport = 0;
  bool named_transport = false;
};

// Without a colon the whole string goes to after and the result is empty. after must not point at
// s itself, because it is written before the head is cut.
std::string before_last_colon(const std::string& s, std::string* after, bool* had_colon) {
  const auto at = s.rfind(':');
  if (at == std::string::npos) {
    *had_colon = false;
    *after = s;
    return std::string();
  }
  *had_colon = true;
  *after = s.substr(at + 1);
  return s.substr(0, at);
}

// Works from the right, since a directory can hold a colon of its own. C:\DATA:SALES:FIL, with FIL
// a known transport, gives FIL, then data set SALES, then first C and second \DATA. In
// C:\DATA:SALES the last part is no transport, so it is the data set and C:\DATA stays whole in
// first.
Parts split_connection_string(const std::string& s) {
  Parts parts;
  parts.transport = 1;
  bool colon = false;
  std::string tail;
  std::string head = before_last_colon(s, &tail, &colon);
  if (!colon) {
    parts.data_set = upper(s);
    return parts;
  }
  tail = upper(tail);
  const int type = transport_type(tail);
  if (type == 0) {
    parts.data_set = tail;
    parts.first = head;
    return parts;
  }
  parts.named_transport = true;
  parts.transport = type;
  std::string name;
  std::string rest = before_last_colon(head, &name, &colon);
  if (!colon) {
    parts.data_set = upper(head);
    return parts;
  }
  parts.data_set = upper(name);
  std::string second;
  std::string first = before_last_colon(rest, &second, &colon);
  if (colon) {
    parts.first = first;
    parts.second = second;
  } else {
    parts.first = rest;
  }
  return parts;
}

// Marks a connection that was tried but not registered, so that close_connection sends no
// leave-use request for it. A type of 0 stays 0.
void negate_type() {
  connection_type = static_cast<int16_t>(-connection_type);
}

}  // namespace

void reset_connection_state() {
  groups_checked = false;
  closing = false;
}

int connect_local(const char* first, const char* second) {
  std::string directory = first != nullptr ? first : "";
  // Puts back the colon that the splitting took out: C and \DATA become C:\DATA, and the step
  // below makes it C:\DATA\.
  if (second != nullptr && second[0] != '\0') {
    if (!directory.empty()) directory += ':';
    directory += second;
  }
  if (directory.empty()) directory = "data\\";
  if (directory.back() != '\\') directory += '\\';

  std::string name = dict::file_name(kProfilesFile);
  for (char& c : name) c = static_cast<char>(common::to_lower_char(static_cast<unsigned char>(c)));
  const std::string path = directory + name + ".dat";
  char absolute[common::kMaxPathArea] = {};
  // A failure here is acted on only at the end, so that a file that cannot be opened or locked is
  // reported first, with its own reason. Until then the directory as given stands in the messages.
  const bool made_absolute =
      common::make_absolute_path(directory.c_str(), absolute, kPathFieldSize) == 0;
  const std::string shown = made_absolute ? std::string(absolute) : directory;
  if (path.size() >= 128) {
    message_from_catalogue(kTextCannotOpen);
    detail(shown + " (the path is too long)");
    return -1;
  }
  const int handle = common::open_shared(path.c_str(), 0, 0);
  if (handle < 0) {
    message_from_catalogue(kTextCannotOpen);
    detail(shown + " (" + name + ".dat: " + host::dos_error_text(host::dos_last_error()) + ")");
    return -1;
  }
  // One direct lock attempt, so that a data directory without locks (or on
  // a write-protected disk) is told apart; a lock held by another
  // workstation is waited for in the ordinary way.
  int error = common::probe_lock(handle);
  if (error == host::DOSERR_LOCK_VIOLATION) {
    store::lock_range(handle, 0, 1);
    store::unlock_range(handle, 0, 1);
    error = 0;
  }
  // The file was opened only for the probe. Closing it before error is looked at spares the error
  // return a clean-up.
  host::dos_close(handle);
  if (error != 0) {
    message_from_catalogue(error == host::DOSERR_WRITE_PROTECT ? kTextWriteProtected : kTextNoLock);
    detail(shown + " (" + name + ".dat: " + host::dos_error_text(error) + ")");
    return -1;
  }
  if (!made_absolute) {
    message_from_catalogue(kTextCannotOpen);
    detail(shown);
    return -1;
  }
  char field[kPathFieldSize] = {};
  std::memcpy(field, absolute, std::strlen(absolute));
  common::set_context_field(kContextDataDirectory, field);
  return 0;
}

void disconnect_local() {
  for (int file = 0; file < dict::kFileCount; ++file) {
    // The first file without fields is taken as the end of the list, so the described files have
    // to be numbered without gaps.
    if (dict::file_fields(file).empty()) break;
    close_local_file(file);
  }
  store::close_key_files();
}

// Looks, ignoring case, for the option name, an equals sign and the word for yes without blanks
// between them. A file that cannot be read counts as not found and stores 0.
void scan_option_file() {
  const std::string pattern = catalogue_text(kTextOptionName) + "=" + catalogue_text(kTextYes);
  const int n = static_cast<int>(pattern.size());
  auto* buffer = static_cast<char*>(common::alloc_far_block(kScanBufferSize));
  std::memset(buffer, 0, kScanBufferSize);
  // Leaves room for the carried bytes in front of a full chunk. With a pattern of 10 bytes a chunk
  // is 63990; 9 bytes are then carried, and the next read ends at 63999, inside the 64000-byte
  // buffer.
  const int chunk = kScanBufferSize - n;
  int32_t offset = 0;
  int carried = 0;
  bool found = false;
  bool full = true;
  while (!found && full && n > 0) {
    const int32_t count = read_server_file_part("grtrans.cfg", buffer + carried, chunk, offset);
    if (count <= 0) break;
    offset += count;
    const int valid = carried + count;
    for (int i = 0; i + n <= valid && !found; ++i) {
      if (common::collate_compare_nocase_n(buffer + i, pattern.c_str(), n) == 0) found = true;
    }
    full = count == chunk;
    if (!found && full) {
      // Carry the last n - 1 bytes, so that a pattern across the chunk
      // boundary is still seen.
      const int keep = n - 1;
      char tail[256] = {};
      const int take = keep < static_cast<int>(sizeof tail) ? keep : static_cast<int>(sizeof tail);
      std::memcpy(tail, buffer + valid - take, take);
      std::memset(buffer, 0, kScanBufferSize);
      std::strncpy(buffer, tail, take);
      carried = take;
    }
  }
  common::free_far_block(buffer);
  const int16_t flag = found ? 1 : 0;
  common::set_context_field(kContextOption, &flag);
}

// Each return of -1 comes with connection_type at 0, so the caller can try again without closing
// first.
int open_connection() {
  if (connection_type != 0) catalog::fatal_exit(common::kFatalOwnText, kProgrammerErrorText);

  if (!groups_checked) {
    groups_checked = true;
    if (!distinct_group_names()) {
      detail("catalogue texts 3647, 3649 and 3648: " + catalogue_text(kGroupTexts[0]) + ", " +
             catalogue_text(kGroupTexts[1]) + ", " + catalogue_text(kGroupTexts[2]));
      show_catalogue_message(kTextGroupsNotDistinct, 2);
      return -1;
    }
  }

  char data_path[kPathFieldSize + 1] = {};
  common::get_context_field(kContextDataPath, data_path);
  int16_t portable = 0;
  common::get_context_field(kContextPortable, &portable);

  Parts parts;
  bool failed = false;
  if (portable != 0) {
    // The portable type takes the data path whole, without splitting it, so the data-set name
    // stays empty. It also skips the group-name check against the user data.
    connection_type = kPortableType;
    char field27[10] = {};
    common::get_context_field(kContextLetterCode, field27);
    field27[0] = catalogue_text(kTextPortableLetter)[0];
    common::set_context_field(kContextLetterCode, field27);
    char field28[55] = "***";
    common::set_context_field(kContextMaskedText, field28);
    parts.first = data_path;
    parts.transport = kPortableType;
  } else {
    parts = split_connection_string(data_path);
    if (parts.data_set.empty()) {
      // A detail already given (the start-up's about the argument) wins.
      if (ui::message_detail()[0] == '\0') {
        detail(data_path[0] == '\0'
                   ? std::string("the data path is empty ([DIRECTORY:]DATASET[:TRANSPORT])")
                   : "\"" + std::string(data_path) +
                         "\" has no data-set name after its last colon "
                         "([DIRECTORY:]DATASET[:TRANSPORT])");
      }
      show_catalogue_message(kTextNoDataSet, 7);
      negate_type();
      return -1;
    }
    // A named transport that is not available leaves connection_type at 0, which the chain below
    // treats as a failure.
    if (!parts.named_transport || transport_available(parts.transport)) {
      connection_type = static_cast<int16_t>(parts.transport);
    }
  }

  const int type = connection_type;
  if (type == 1) {
    if (connect_local(parts.first.c_str(), parts.second.c_str()) != 0) {
      failed = true;
    } else {
      char directory[kPathFieldSize] = {};
      common::get_context_field(kContextDataDirectory, directory);
      // The data path becomes the absolute directory and the data set, without a transport name.
      // The limit keeps a zero byte at the end: 67 characters fit, 68 are refused.
      const std::string rewritten =
          std::string(directory, strnlen(directory, kPathFieldSize)) + ":" + parts.data_set;
      if (rewritten.size() >= kPathFieldSize) {
        message_from_catalogue(kTextCannotOpen);
        failed = true;
      } else {
        char field[kPathFieldSize] = {};
        std::memcpy(field, rewritten.data(), rewritten.size());
        common::set_context_field(kContextDataPath, field);
      }
    }
  } else if (type == 0) {
    message_from_catalogue(kTextNoTransport);
    std::string text = "\"";
    text.append(data_path).append("\" names a transport other than the local one (FIL)");
    detail(text);
    failed = true;
  }
  // The other transports have empty attach routines in this program.
  if (failed) {
    negate_type();
    catalog::show_error(catalog::message_buffer.data(), 2);
  }

  if (!failed) {
    if (proto::ensure_key_values() != 0) catalog::fatal_exit(common::kFatalOutOfMemory);
    // Has to be in place before load_control_record below, which chooses the collation.
    common::set_collation_source(read_sort_list);
    const int version = check_version(kClientVersion, upper(parts.data_set).c_str());
    if (version == 0 || version == -1 || version < kClientVersion) {
      detail("data set " + upper(parts.data_set) + " in " + data_directory() + "; " +
             control_says());
      show_catalogue_message(kTextBadVersion, 7);
      negate_type();
      failed = true;
    }
  }
  // Tried only once the version has passed. A refusal here leaves nothing to give back, hence the
  // negated type; the group-name failure further down keeps the type positive, so its close does
  // send the leave-use request.
  if (!failed && register_connection() != 0) {
    detail(data_directory());
    show_catalogue_message(kTextRefused, 7);
    negate_type();
    failed = true;
  }
  if (failed) {
    close_connection();
    return -1;
  }

  // Comes before group_name_user, because that check compares names under the collation chosen in
  // this call.
  load_control_record(dict::current_control.data());

  const std::string user = connection_type != kPortableType ? group_name_user() : "";
  if (!user.empty()) {
    detail(user + " in " + data_directory());
    show_catalogue_message(kTextGroupInUse, 2);
    // The registration is given back: a refused start leaves no phantom user.
    close_connection();
    return -1;
  }
  scan_option_file();
  return 0;
}

void close_connection() {
  if (closing) return;
  closing = true;
  int type = connection_type;
  {
    // Given back also when a fatal exit unwinds out of the leave-use request.
    common::ScopedBlock block(common::Heap::kFar, proto::kBlockSize);
    // A negative type was never registered, so only its sign is turned back. A positive one sends
    // the leave-use request, and does so before the local files are closed.
    if (type < 0) {
      connection_type = static_cast<int16_t>(-type);
      type = -type;
    } else if (type != 0) {
      proto::pack_block(proto::kLeaveUse, 0, 0, 0, nullptr, nullptr, 0, block.bytes());
      send_request(block.bytes());
    }
    // The type is cleared only after this step, since close_local_file does nothing unless
    // connection_type is 1 or -1.
    if (type == 1) disconnect_local();
  }
  common::set_collation_source(nullptr);
  connection_type = 0;
  closing = false;
}

void install_fatal_cleanup() {
  common::set_fatal_cleanup(close_connection);
}

}  // namespace client

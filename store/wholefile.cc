// Whole-file operations on the plain files of the data directory.
//
// The files are byte streams; no record locks are taken.  Every file is
// opened through the outside-file entries of the open-file list and closed on
// every path.
#include "store/wholefile.h"

#include <cstring>

#include "common/chars.h"
#include "common/paths.h"
#include "host/dos.h"
#include "store/files.h"
#include "store/records.h"

namespace store {
namespace {

constexpr unsigned kReplaceAccess = host::DOS_O_WRONLY | host::DOS_O_CREAT | host::DOS_O_TRUNC;
constexpr unsigned kAppendAccess = host::DOS_O_WRONLY | host::DOS_O_CREAT | host::DOS_O_APPEND;
constexpr size_t kDirectoryPathSize = 260;
constexpr unsigned kMaxTransfer = 65535;
constexpr size_t kHostPathSize = 4096;

// A name that stays inside the data directory (see wholefile.h).
bool acceptable_name(const char* name) {
  if (name == nullptr) return false;
  const size_t length = strnlen(name, kMaxServerName + 1);
  if (length == 0 || length > kMaxServerName) return false;
  size_t component_start = 0;
  for (size_t i = 0; i <= length; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\' || c == '\0') {
      const size_t n = i - component_start;
      if (n == 0) return false;  // leading, doubled or trailing backslash
      if (name[component_start] == '.' &&
          (n == 1 || (n == 2 && name[component_start + 1] == '.'))) {
        return false;  // "." or ".."
      }
      component_start = i + 1;
      continue;
    }
    if (c < 0x20 || c == ':' || std::strchr(common::kForbiddenPathChars, c) != nullptr)
      return false;
  }
  return true;
}

// The name as the platform sees it.
void to_dos(const char* path, char* dos_path, size_t size) {
  const size_t n = strnlen(path, size - 1);
  std::memcpy(dos_path, path, n);
  dos_path[n] = '\0';
  common::ansi_to_oem(dos_path, 0);
}

bool missing_path_error(int err) {
  return err == host::DOSERR_PATH_NOT_FOUND || err == host::DOSERR_FILE_NOT_FOUND;
}

// Reads up to count bytes (any size) at the current position.
int32_t read_all(int handle, uint8_t* destination, int32_t count) {
  int32_t total = 0;
  while (total < count) {
    const int32_t left = count - total;
    const unsigned chunk =
        left > static_cast<int32_t>(kMaxTransfer) ? kMaxTransfer : static_cast<unsigned>(left);
    const long got = common::read_into_far(handle, destination + total, chunk);
    total += static_cast<int32_t>(got);
    if (got < static_cast<long>(chunk)) break;
  }
  return total;
}

// Whether the DOS path, once the links on its way are followed, lies in the
// host directory of the data directory.  A path that does not exist yet is
// judged by the deepest part of it that does, since the directories still
// missing will be made there.
bool resolves_inside_data_directory(const char* path) {
  char base[kHostPathSize];
  char work[kMaxServerPath + 1];
  to_dos(data_directory(), work, sizeof work);
  if (host::dos_host_path(work, base, sizeof base) != 0) return false;
  const size_t base_length = std::strlen(base);
  to_dos(path, work, sizeof work);
  char host[kHostPathSize];
  while (host::dos_host_path(work, host, sizeof host) != 0) {
    if (!missing_path_error(host::dos_last_error())) return false;
    char* cut = std::strrchr(work, '\\');
    if (cut == nullptr) return false;
    *cut = '\0';
  }
  return std::strncmp(host, base, base_length) == 0 &&
         (host[base_length] == '\0' || host[base_length] == '/');
}

// The check for the operations that change files: a link placed in the
// shared data directory must not lead a write, delete or rename out of it.
// With `whole`, the file itself (which a write opens through any link it
// is); otherwise the directory it is in (a delete or rename works on a link
// itself).
bool changes_stay_inside(const char* path, bool whole) {
  if (whole) return resolves_inside_data_directory(path);
  char parent[kMaxServerPath + 1];
  std::memcpy(parent, path, std::strlen(path) + 1);
  char* cut = std::strrchr(parent, '\\');
  if (cut == nullptr) return false;
  *cut = '\0';
  return resolves_inside_data_directory(parent);
}

}  // namespace

int server_file_path(const char* name, char* path) {
  if (!acceptable_name(name)) return -1;
  const char* directory = data_directory();
  const size_t dir_length = std::strlen(directory);
  const size_t name_length = std::strlen(name);
  if (dir_length + name_length > kMaxServerPath) return -1;
  std::memcpy(path, directory, dir_length);
  std::memcpy(path + dir_length, name, name_length + 1);
  return 0;
}

long read_whole_file(const char* name, void* destination, uint16_t max_count) {
  std::memset(destination, 0, max_count);
  char path[kMaxServerPath + 1];
  if (server_file_path(name, path) < 0) return -1;
  const int handle = open_outside_file(path, common::kAccessRead, 0);
  if (handle < 0) return -1;
  const long got = common::read_into_far(handle, destination, max_count);
  close_outside_file(handle);
  return got;
}

int32_t read_file_range(const char* name, void* destination, int32_t count, int32_t offset) {
  if (count < 0) count = 0;
  std::memset(destination, 0, static_cast<size_t>(count));
  char path[kMaxServerPath + 1];
  if (server_file_path(name, path) < 0) return -1;
  const int handle = open_outside_file(path, common::kAccessRead, 0);
  if (handle < 0) return -1;
  int32_t got = -1;
  if (offset >= 0 && host::dos_seek(handle, offset, 0) >= 0) {
    got = read_all(handle, static_cast<uint8_t*>(destination), count);
  }
  close_outside_file(handle);
  return got;
}

long write_whole_file(const char* name, const void* source, uint16_t count, int mode) {
  char path[kMaxServerPath + 1];
  if (server_file_path(name, path) < 0) return -1;
  const unsigned access = mode == 1 ? kReplaceAccess : kAppendAccess;
  if (!changes_stay_inside(path, true)) return -1;
  int handle = open_outside_file(path, access, 0);
  if (handle < 0 && missing_path_error(host::dos_last_error())) {
    // The subdirectory is missing: make it and try once more.
    char* cut = std::strrchr(path, '\\');
    if (cut == nullptr) return -1;
    *cut = '\0';
    const int made = create_missing_directories(path);
    *cut = '\\';
    if (made != 0 || !changes_stay_inside(path, true)) return -1;
    handle = open_outside_file(path, access, 0);
  }
  if (handle < 0) return -1;
  const long written = common::write_from_far(handle, source, count);
  const bool closed = close_outside_file(handle) == 0;
  return written == count && closed ? static_cast<long>(count) : -1;
}

int delete_named_file(const char* name) {
  char path[kMaxServerPath + 1];
  if (server_file_path(name, path) < 0 || !changes_stay_inside(path, false)) return -1;
  char dos_path[kMaxServerPath + 1];
  to_dos(path, dos_path, sizeof dos_path);
  if (host::dos_unlink(dos_path) == 0) return 0;
  return missing_path_error(host::dos_last_error()) ? 0 : -1;
}

int rename_named_file(const char* old_name, const char* new_name) {
  char old_path[kMaxServerPath + 1];
  char new_path[kMaxServerPath + 1];
  if (server_file_path(old_name, old_path) < 0 || server_file_path(new_name, new_path) < 0 ||
      !changes_stay_inside(old_path, false) || !changes_stay_inside(new_path, false)) {
    return -1;
  }
  char old_dos[kMaxServerPath + 1];
  char new_dos[kMaxServerPath + 1];
  to_dos(old_path, old_dos, sizeof old_dos);
  to_dos(new_path, new_dos, sizeof new_dos);
  return host::dos_rename(old_dos, new_dos) == 0 ? 0 : -1;
}

int create_missing_directories(const char* path) {
  if (path == nullptr) return 1;
  char work[kDirectoryPathSize];
  if (strnlen(path, sizeof work) >= sizeof work) return 1;
  to_dos(path, work, sizeof work);

  if (host::dos_exists(work)) return host::dos_is_directory(work) ? 0 : 1;

  size_t length = std::strlen(work);
  if (length > 0 && work[length - 1] == '\\') work[--length] = '\0';

  // Going up: cut off levels until one exists or can be made.
  size_t cuts[kDirectoryPathSize / 2];
  size_t cut_count = 0;
  while (!host::dos_exists(work)) {
    if (host::dos_mkdir(work) == 0) break;
    char* slash = std::strrchr(work, '\\');
    if (slash == nullptr) return 1;
    if (slash == work || slash[-1] == ':') break;  // only a drive or nothing would be left
    *slash = '\0';
    cuts[cut_count++] = static_cast<size_t>(slash - work);
  }

  // Going down: every level below the point reached.
  for (;;) {
    if (!host::dos_is_directory(work) && host::dos_mkdir(work) != 0) return 1;
    if (cut_count == 0) break;
    work[cuts[--cut_count]] = '\\';
  }
  return 0;
}

}  // namespace store

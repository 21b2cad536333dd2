// The portable copy procedure.
//
// Files written into the target directory (T, ending in a backslash):
//
//   T\ichar.lst, T\stop.lst     copies of the data directory's word lists
//   T\control.dat               the CONTROL record, 395 bytes, stored form
//   T\workstat.dat              the chosen WORKSTATION record, 264 bytes
//   T\screen.dat                the chosen SCREEN record, 989 bytes
//   T\applicat.dat              13-byte entries without header, in key-1
//                               order of APPLICAT, one per record whose
//                               field 91 is set: bytes 0-8 field 87 (the
//                               identifier, zero-padded), bytes 9-12 field
//                               91, both as the read gives them
//   T\<program files>           copies of the program's directory
//   T\viewer\<libraries>        copies of the program's viewer directory
//
// Every copy keeps the source's date and time stamp and its permissions (the
// read-only attribute among them) as far as the file mask lets new files
// have them: never more than the source, and never more than a file of that
// name already had (whose owner and group are kept where the process may
// give them).  The viewer profile SCC.INI of the Windows directory gets
// [SCCVIEWER59] userdir= and loaddir= T + "VIEWER".
//
// Every file is written under a temporary name in its own directory
// (~TKnnnnn.TMP) and renamed over its final name once it is complete, so an
// existing file of that name, a symbolic link or a file with other hard
// links is replaced, never written through: nothing outside the target
// directory changes, and a failed write leaves the old file whole.  The
// temporary file has its final permissions before its first byte, and a file
// that another program holds open without sharing it is not replaced (the
// copy fails as the create would have).  Temporary files that a killed run
// left in the target are removed first; an interrupt stops the copy between
// two transfers, its temporary file removed.  A link named viewer is
// replaced by a directory of that name.  The word lists are read only when
// they lie inside the data directory itself.
#include "app/copy.h"

#include <array>
#include <cstring>
#include <string>

#include "app/dialogs.h"
#include "app/dos_name.h"
#include "app/texts.h"
#include "app/validators.h"
#include "catalog/messages.h"
#include "client/ops.h"
#include "common/chars.h"
#include "common/context.h"
#include "common/memory.h"
#include "dict/convert.h"
#include "dict/dictionary.h"
#include "dict/records_state.h"
#include "host/dos.h"
#include "host/host.h"
#include "host/profile.h"
#include "store/errors.h"
#include "store/files.h"
#include "ui/frontend.h"
#include "ui/msgbox.h"

namespace app {

namespace {

constexpr int kTextCannotWrite = 513;
constexpr int kTextCannotCreateFile = 514;
constexpr int kTextCannotCreateDir = 518;
constexpr int kTextCannotCopy = 525;
constexpr int kTextWritingData = 2327;
constexpr int kTextCopyingPrograms = 4011;

constexpr int kItemPhase = 511;
constexpr int kItemFile = 512;
constexpr int kErrorBox = 2;  // error box with the caption "Error"

using common::kContextDataDirectory;
constexpr size_t kApplicationEntrySize = 13;
constexpr size_t kApplicationIdOffset = 0;  // field 87
constexpr size_t kApplicationIdLength = 9;
constexpr size_t kApplicationKindOffset = 171;  // field 91
constexpr size_t kApplicationKindLength = 4;

constexpr const char* kWordLists[] = {"ichar.lst", "stop.lst"};
constexpr const char* kCommonFiles[] = {"dorvane.ctx", "dvview.ctx", "dvbc.exe"};
constexpr const char* kDosFiles[] = {"dorvane.exe",  "dvview.exe", "dvviewer.bat", "text0001.ovl",
                                     "eivw0001.ovl", "oiid",       "optn0001.ovl"};
constexpr const char* kWindowsFiles[] = {
    "voduvado.exe", "dvvieww.exe", "dorvwin.exe",  "dorvwin.txt",  "voduvado.reg", "de*.dll",
    "sc*.dll",      "vs59ami.dll", "vs59asc.dll",  "vs59kr5.dll",  "vs59kr6.dll",  "vs59wk3.dll",
    "vs59xl5.dll",  "vs59krg.dll", "vs59krg2.dll", "vs59zhx2.dll", "vs59pdx.dll"};

constexpr const char* kViewerDir = "viewer";
constexpr const char* kViewerSection = "SCCVIEWER59";
constexpr const char* kViewerKeys[] = {"userdir", "loaddir"};
constexpr const char* kViewerValueSuffix = "VIEWER";
constexpr const char* kViewerProfile = "SCC.INI";

int last_error_or_failure() {
  const int err = host::dos_last_error();
  return err != 0 ? err : -1;
}

// A file being written under a temporary name beside its final one.
struct TargetFile {
  std::string final_name;              // in the Windows character set
  char temp_name[DosName::kCapacity];  // in the DOS code page
  int handle = -1;
};

// Creates the temporary file of `path` with the permissions of the file of
// handle `like` (-1: read and write) as the file mask and the file it
// replaces allow; the handle, or -1 with the DOS error left behind.
int open_target(TargetFile& file, const std::string& path, int like = -1) {
  file.final_name = path;
  file.handle = host::dos_create_replacement(DosName(path.c_str()).c_str(), like, true,
                                             file.temp_name, sizeof file.temp_name);
  return file.handle;
}

// Closes and removes the temporary file; the DOS error of the failure that
// led here stays.
void abandon_target(TargetFile& file) {
  const int err = host::dos_last_error();
  if (file.handle >= 0) host::dos_close(file.handle);
  file.handle = -1;
  host::dos_discard_replacement(file.temp_name);
  host::dos_set_last_error(err);
}

// How finishing a file failed: its last bytes could not be written, or it
// could not take its name (a directory of that name, say), which is a
// failure to create it.
enum class Finish { done, not_written, not_created };

// Closes the temporary file and puts it in the place of the final name.
// The DOS error stays behind a failure (the temporary file is then gone).
Finish finish_target(TargetFile& file) {
  const int closed = host::dos_close(file.handle);
  file.handle = -1;
  if (closed != 0) {
    abandon_target(file);
    return Finish::not_written;
  }
  if (host::dos_replace(file.temp_name, DosName(file.final_name.c_str()).c_str()) != 0) {
    abandon_target(file);
    return Finish::not_created;
  }
  return Finish::done;
}

void show_progress(int id, const char* text) {
  if (progress_dialog != 0) ui::set_dlg_item_text(progress_dialog, id, text);
}

int fail_with_name(int text, const char* name) {
  set_message_with_name(text, name);
  catalog::show_error(catalog::message_buffer.data(), kErrorBox);
  return -1;
}

// The reason of a DOS error as a detail says it.
std::string reason_of(int error) {
  if (error == host::DOSERR_SHARING_VIOLATION) return "in use by another program";
  return error > 0 ? host::dos_error_text(error) : "not written completely";
}

// A failure with the path concerned and the reason as the message's detail.
int fail_with_reason(int text, const char* name, const std::string& path,
                     const std::string& reason) {
  const std::string detail = path + ": " + reason;
  ui::set_message_detail(detail.c_str());
  return fail_with_name(text, name);
}

int fail_with_path(int text, const char* name, const std::string& path, int error) {
  return fail_with_reason(text, name, path, reason_of(error));
}

// A failure to finish a file: 513 when its bytes could not be written, 514
// when it could not take its name.
int fail_to_finish(Finish how, const char* name, const std::string& path) {
  return fail_with_path(how == Finish::not_created ? kTextCannotCreateFile : kTextCannotWrite, name,
                        path, host::dos_last_error());
}

// Something the run leaves undone without failing, said on standard error
// where no one watches a screen (batch and script modes).
void note(const std::string& text) {
  if (ui::current_ui() != host::HostUi::tui) ui::write_error_line(text);
}

int write_record_file(const std::string& target, const char* name, int file, uint8_t* record,
                      long length) {
  show_progress(kItemFile, name);
  TargetFile out;
  if (open_target(out, target + name) < 0) {
    return fail_with_path(kTextCannotCreateFile, name, target + name, host::dos_last_error());
  }
  dict::convert_for_storage(file, record);
  const long written = host::dos_write(out.handle, record, static_cast<unsigned long>(length));
  dict::convert_for_display(file, record);
  if (written != length) {
    const int err = host::dos_last_error();
    abandon_target(out);
    return fail_with_path(kTextCannotWrite, name, target + name, err);
  }
  if (const Finish how = finish_target(out); how != Finish::done) {
    return fail_to_finish(how, name, target + name);
  }
  return 0;
}

int write_application_list(const std::string& target) {
  const char* name = "applicat.dat";
  show_progress(kItemFile, name);
  TargetFile out;
  if (open_target(out, target + name) < 0) {
    return fail_with_path(kTextCannotCreateFile, name, target + name, host::dos_last_error());
  }
  const int handle = out.handle;
  auto* entry = static_cast<uint8_t*>(common::alloc_near_block(kApplicationEntrySize));
  std::array<uint8_t, dict::kFiles[dict::kApplicat].record_length> record{};
  int result = 0;
  for (int r = client::fetch_step(1, dict::kApplicat, 1, record.data());;
       r = client::fetch_step(3, dict::kApplicat, 1, record.data())) {
    if (r != 0) {
      const int err = r == -1 ? common::last_error() : r;
      if (err == store::kErrEndOfFile) break;
      // A record deleted between the index step and the read: the next key.
      if (err == store::kErrNotFound) continue;
      // Anything else is not the end of the list: shown, and the copy fails.
      if (r == -1) {
        store::report_store_error();
      } else {
        fail_with_path(kTextCannotWrite, name, target + name, r);
      }
      result = -1;
      break;
    }
    if (record[kApplicationKindOffset] == 0) continue;
    std::memset(entry, 0, kApplicationEntrySize);
    std::memcpy(entry, record.data() + kApplicationIdOffset, kApplicationIdLength);
    std::memcpy(entry + kApplicationIdLength, record.data() + kApplicationKindOffset,
                kApplicationKindLength);
    if (host::dos_write(handle, entry, kApplicationEntrySize) !=
        static_cast<long>(kApplicationEntrySize)) {
      fail_with_path(kTextCannotWrite, name, target + name, host::dos_last_error());
      result = -1;
      break;
    }
    host::host_poll_signal();
  }
  common::free_near_block(entry);
  if (result != 0) {
    abandon_target(out);
  } else if (const Finish how = finish_target(out); how != Finish::done) {
    result = fail_to_finish(how, name, target + name);
  }
  return result;
}

int copy_program_list(const std::string& source_dir, const std::string& target,
                      const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    show_progress(kItemFile, names[i]);
    const std::string from = source_dir + names[i];
    if (const int r = copy_file(from.c_str(), (target + names[i]).c_str(), 1); r != 0) {
      return fail_with_path(kTextCannotCopy, names[i], from + " to " + target + names[i], r);
    }
  }
  return 0;
}

int copy_windows_list(const std::string& source_dir, const std::string& target) {
  bool viewer_ready = false;
  const std::string viewer_source = source_dir + kViewerDir + "\\";
  const std::string viewer_target = target + kViewerDir + "\\";
  for (const char* name : kWindowsFiles) {
    show_progress(kItemFile, name);
    const bool library = std::strstr(name, ".dll") != nullptr;
    if (library && !viewer_ready) {
      const std::string dir = target + kViewerDir;
      const DosName dir_name(dir.c_str());
      // A link is no directory to write into: it goes, and a directory
      // takes its name.
      if (host::dos_is_link(dir_name.c_str())) host::dos_unlink(dir_name.c_str());
      if (!host::dos_is_directory(dir_name.c_str()) && make_directory_path(dir.c_str()) != 0) {
        set_message_text(kTextCannotCreateDir);
        catalog::show_error(catalog::message_buffer.data(), kErrorBox);
        return -1;
      }
      viewer_ready = true;
    }
    const std::string from = (library ? viewer_source : source_dir) + name;
    const std::string to = (library ? viewer_target : target) + name;
    const int r = std::strchr(name, '*') != nullptr ? copy_matching_files(from.c_str(), to.c_str())
                                                    : copy_file(from.c_str(), to.c_str(), 1);
    if (r != 0) return fail_with_path(kTextCannotCopy, name, from + " to " + to, r);
  }
  return 0;
}

}  // namespace

namespace {

// copy_file, refusing a source that does not lie inside `inside` (a
// directory; null for none) once every link is followed.
int copy_file_inside(const char* source, const char* target, int keep_time, const char* inside) {
  // Given back on every path out of copy_file.
  common::ScopedBlock buffer(common::Heap::kNear, kCopyBlockSize);
  const int in = host::dos_sopen(DosName(source).c_str(), host::DOS_O_RDONLY | host::DOS_O_BINARY,
                                 host::DOS_SH_DENYWR);
  if (in < 0) return last_error_or_failure();
  if (inside != nullptr && !host::dos_handle_inside(in, DosName(inside).c_str())) {
    host::dos_close(in);
    note(std::string(source) + ": leads out of the data directory " + inside + "; not copied");
    return host::DOSERR_ACCESS_DENIED;
  }
  // The permissions are the new file's from its creation on, so that no
  // byte of the source ever sits in a file more open than the source.
  TargetFile out;
  if (open_target(out, target, in) < 0) {
    const int err = last_error_or_failure();
    host::dos_close(in);
    return err;
  }
  int result = 0;
  while (result == 0) {
    // An interrupt stops a large copy between two transfers; the unwind
    // removes the temporary file.
    host::host_poll_signal();
    const long got = host::dos_read(in, buffer.bytes(), kCopyBlockSize);
    if (got < 0) {
      result = last_error_or_failure();
      break;
    }
    if (got == 0) break;
    const long put = host::dos_write(out.handle, buffer.bytes(), static_cast<unsigned long>(got));
    if (put < 0) {
      result = last_error_or_failure();
      break;
    }
    if (put < got) {
      result = -1;
      break;
    }
  }
  if (result == 0 && keep_time != 0) {
    host::DosFileTime stamp{};
    if (host::dos_get_file_time(in, &stamp) == 0) host::dos_set_file_time(out.handle, &stamp);
  }
  if (result != 0) {
    abandon_target(out);
  } else if (finish_target(out) != Finish::done) {
    result = last_error_or_failure();
  }
  host::dos_close(in);
  return result;
}

}  // namespace

int copy_file(const char* source, const char* target, int keep_time) {
  return copy_file_inside(source, target, keep_time, nullptr);
}

int copy_matching_files(const char* source_pattern, const char* target) {
  const std::string source_dir = directory_of(source_pattern);
  const std::string target_dir = directory_of(target);
  host::DosFind find{};
  int result = 0;
  if (host::dos_find_first(DosName(source_pattern).c_str(), host::DOS_A_NORMAL, &find) != 0) {
    return 0;
  }
  do {
    if ((find.attrib &
         (host::DOS_A_SUBDIR | host::DOS_A_HIDDEN | host::DOS_A_SYSTEM | host::DOS_A_VOLID)) != 0 ||
        find.name[0] == '\0') {
      continue;
    }
    char name[sizeof find.name];
    std::memcpy(name, find.name, sizeof name);
    name[sizeof name - 1] = '\0';
    common::oem_to_ansi(name, 0);
    result = copy_file((source_dir + name).c_str(), (target_dir + name).c_str(), 1);
  } while (result == 0 && host::dos_find_next(&find) == 0);
  host::dos_find_close(&find);
  return result;
}

int update_viewer_profile(const char* target, const char* windows_dir) {
  if (windows_dir == nullptr || windows_dir[0] == '\0') return 0;
  const std::string value = std::string(target) + kViewerValueSuffix;
  std::string profile = windows_dir;
  if (profile.back() != '\\') profile += '\\';
  profile += kViewerProfile;
  const DosName profile_name(profile.c_str());
  for (const char* key : kViewerKeys) {
    char current[256] = {};
    host::get_private_profile_string(kViewerSection, key, "", current, sizeof current,
                                     profile_name.c_str());
    if (current[0] != '\0' && common::collate_compare_nocase(current, value.c_str()) == 0) continue;
    if (host::write_private_profile_string(kViewerSection, key, value.c_str(),
                                           profile_name.c_str()) != 0) {
      continue;
    }
    // A profile the user made read-only (or keeps on a read-only disk) is
    // left as it is, and said.  Anything else (a directory, a pipe or a link
    // leading off the drive in its place, a full disk, a missing directory)
    // leaves the viewer without its directory and is the copy's failure.
    const int err = host::dos_last_error();
    const host::DosEntry kind = host::dos_entry_kind(profile_name.c_str());
    if (kind == host::DosEntry::read_only_file || err == host::DOSERR_WRITE_PROTECT) {
      note(profile + ": " +
           (kind == host::DosEntry::read_only_file ? "read-only" : reason_of(err)) +
           "; left as it is, the viewer's directories not set in it");
      return 0;
    }
    switch (kind) {
      case host::DosEntry::directory:
        return fail_with_reason(kTextCannotWrite, kViewerProfile, profile, "is a directory");
      case host::DosEntry::device_or_pipe:
        return fail_with_reason(kTextCannotWrite, kViewerProfile, profile,
                                "is no regular file (a pipe or a device)");
      case host::DosEntry::link_off_drive:
        return fail_with_reason(kTextCannotWrite, kViewerProfile, profile,
                                "is a link leading off its drive");
      default:
        return fail_with_path(kTextCannotWrite, kViewerProfile, profile, err);
    }
  }
  return 0;
}

int copy_portable_environment(const char* program_path, char* target, int dos_edition_flag,
                              const SetupChoices* choices) {
  const std::string source_dir = directory_of(program_path);
  const std::string target_dir = target;

  set_message_text(kTextWritingData);
  progress_dialog = ui::create_dialog(app_instance, "TRAVKIT2DLG", main_window,
                                      ui::make_proc_instance(TRAVKIT2DLGPROC, app_instance));
  show_progress(kItemPhase, catalog::message_buffer.data());

  char data_field[69] = {};
  common::get_context_field(kContextDataDirectory, data_field);
  const std::string data_dir = data_field;

  // What a killed run left half written here goes first.
  host::dos_remove_stale_temporaries(DosName(target_dir.c_str()).c_str());
  host::dos_remove_stale_temporaries(DosName((target_dir + kViewerDir).c_str()).c_str());

  for (const char* name : kWordLists) {
    show_progress(kItemFile, name);
    copy_file_inside((data_dir + name).c_str(), (target_dir + name).c_str(), 1, data_dir.c_str());
  }

  if (write_record_file(target_dir, "control.dat", dict::kControl, dict::current_control.data(),
                        dict::kControlRecordLength) != 0 ||
      write_record_file(target_dir, "workstat.dat", dict::kWorkstation,
                        dict::current_workstation.data(), dict::kWorkstationRecordLength) != 0 ||
      write_record_file(target_dir, "screen.dat", dict::kScreen, dict::current_screen.data(),
                        dict::kScreenRecordLength) != 0) {
    return -1;
  }
  if (write_application_list(target_dir) != 0) return -1;

  show_progress(kItemPhase, catalogue_text(kTextCopyingPrograms).c_str());
  show_progress(kItemFile, "");
  if (copy_program_list(source_dir, target_dir, kCommonFiles, std::size(kCommonFiles)) != 0) {
    return -1;
  }
  if (dos_edition_flag != 0) {
    return copy_program_list(source_dir, target_dir, kDosFiles, std::size(kDosFiles));
  }
  if (copy_windows_list(source_dir, target_dir) != 0) return -1;
  return update_viewer_profile(choices->target_dir, choices->windows_dir);
}

}  // namespace app

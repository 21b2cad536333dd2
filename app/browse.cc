// File and directory browsing over the common open-file dialog.
#include "app/browse.h"

#include <cstring>
#include <string>

#include "app/dialogs.h"
#include "app/dos_name.h"
#include "app/setup.h"
#include "app/texts.h"
#include "common/chars.h"
#include "common/memory.h"
#include "host/dos.h"
#include "ui/openfile.h"

namespace app {

namespace {

using ui::FALSE;
using ui::TRUE;

// Runs the open-file dialog from a caller's path and leaves the process where it stood.
// browse_for_path first moves the process to the path's drive and directory, because the dialog's
// start and the directory field are both read back from DOS. In directory mode the hook writes its
// result through g_request into the caller's local file buffer, which is then lower-cased and
// copied out. The hook's state is global, so two directory choosers cannot be open at once.
constexpr int kTextBrowseTitle = 3974;
constexpr int kTextDirectoryLabel = 3966;
// Characters without the terminator; copies pass kTextLimit + 1, which equals kBrowseBufferSize.
constexpr size_t kTextLimit = 79;

// The bars stand for the NUL separators the dialog expects. The last bar and the literal's own
// terminator together become the double NUL that ends the list.
constexpr char kFileFilter[] =
    "All Files (*.*)|*.*|Document Files (*.DOC)|*.DOC|Text Files (*.TXT)|*.TXT|Write Files "
    "(*.WRI)|*.WRI|Excel Files (*.XL*)|*.XL*|1-2-3 Files (*.WK*)|*.WK*|dBase Files (*.DBF)|*.DBF|";

// The directory hook's state, kept from one dialog to the next.
ui::OPENFILENAME* g_request = nullptr;
// Nonzero makes the next WM_PAINT put the current directory in the field. It starts at 1, so the
// first chooser's field is filled at its first paint.
int g_refresh_pending = 1;
// Nonzero after a change in the directory list or drive box (2 once the box has closed): the next
// EN_UPDATE then replaces the field's text with the current directory.
int g_list_state = 0;

// The current directory of a drive (0: the current drive) in ANSI, empty
// when the drive has none.
std::string current_directory(int drive) {
  char buffer[kBrowseBufferSize] = {};
  if (host::dos_get_cwd(drive, buffer, sizeof buffer) != 0) return std::string();
  common::oem_to_ansi(buffer, 0);
  return buffer;
}

// The path is in the Windows character set and DosName converts it for DOS. Returns 0 on success.
int change_directory(const std::string& path) {
  return host::dos_chdir(DosName(path.c_str()).c_str());
}

// DOS numbering, in either case: 'A' gives 1, 'c' gives 3. The letter is not checked.
int drive_number(char letter) {
  return common::to_upper_char(static_cast<unsigned char>(letter)) - 'A' + 1;
}

void put_current_dir_in_field(ui::HWND dialog) {
  char dir[kBrowseBufferSize];
  chooser_current_dir(dialog, dir);
  ui::set_dlg_item_text(dialog, ui::OFN_ID_FILE_NAME, dir);
}

// Closes the dialog only when the field already names the current directory. With t:\other current
// and T:\DOCS typed, the first OK returns FALSE and the dialog moves there; the second finds
// t:\docs in both places and ends with 1.
ui::BOOL directory_ok(ui::HWND dialog) {
  char current[kBrowseBufferSize];
  chooser_current_dir(dialog, current);
  char typed[kBrowseBufferSize] = {};
  ui::get_dlg_item_text(dialog, ui::OFN_ID_FILE_NAME, typed, kTextLimit + 1);
  if (g_request != nullptr) copy_text(g_request->lpstrFile, kTextLimit + 1, typed);
  const ui::HWND focus = ui::get_focus();
  // With the focus in a list, OK means opening the selected entry, so the chooser must not close
  // even if the field matches.
  const bool in_lists = focus == ui::get_dlg_item(dialog, ui::OFN_ID_DIR_LIST) ||
                        focus == ui::get_dlg_item(dialog, ui::OFN_ID_DRIVE_BOX);
  if (!in_lists && common::collate_compare_n(typed, current, kBrowseBufferSize) == 0) {
    if (g_request != nullptr) copy_text(g_request->lpstrFile, kTextLimit + 1, current);
    ui::end_dialog(dialog, 1);
    return TRUE;
  }
  // The dialog's own OK opens the selected or typed directory; the field
  // follows at the next paint.
  g_refresh_pending = 1;
  return FALSE;
}

}  // namespace

void arrange_directory_chooser(ui::HWND dialog) {
  ui::RECT frame{};
  ui::get_window_rect(dialog, &frame);
  ui::move_window(dialog, frame.left, frame.top, frame.right - frame.left - 171,
                  frame.bottom - frame.top, false);

  // Columns in the dialog's client pixels: where the file-name field and
  // the directory list stand.
  auto client_origin = [&](ui::HWND child) {
    ui::RECT r{};
    ui::get_window_rect(child, &r);
    ui::POINT p{r.left, r.top};
    ui::screen_to_client(dialog, &p);
    return p;
  };
  // Both columns are measured before the loop moves anything: the directory list itself goes to
  // column_a, after which column_b could no longer be read from it.
  const int column_a = client_origin(ui::get_dlg_item(dialog, ui::OFN_ID_FILE_NAME)).x;
  const int column_b = client_origin(ui::get_dlg_item(dialog, ui::OFN_ID_DIR_LIST)).x;

  set_item_text(dialog, ui::OFN_ID_NAME_LABEL, kTextDirectoryLabel);

  ui::HWND children[64];
  const int count = ui::get_child_windows(dialog, children, 64);
  for (int i = 0; i < count; ++i) {
    const ui::HWND child = children[i];
    const int id = ui::get_dlg_ctrl_id(child);
    // Stays -1 for a control that keeps its place.
    int column = -1;
    switch (id) {
      case -1:
      case ui::OFN_ID_TYPE_LABEL:
      case ui::OFN_ID_TYPE_BOX:
      case ui::OFN_ID_FILE_LIST:
        ui::enable_window(child, false);
        ui::show_window(child, ui::SW_HIDE);
        break;
      case ui::OFN_ID_CURRENT_DIR:
        ui::show_window(child, ui::SW_HIDE);
        break;
      case ui::OFN_ID_DRIVE_LABEL:
      case ui::OFN_ID_DIR_LIST:
      case ui::OFN_ID_DRIVE_BOX:
        column = column_a;
        break;
      case ui::IDOK:
      case ui::IDCANCEL:
        column = column_b;
        break;
      default:
        break;
    }
    if (column < 0) continue;
    ui::RECT r{};
    ui::get_window_rect(child, &r);
    // Window rectangles are in screen coordinates but a child is moved in client ones. Only x
    // changes; height, width and y are kept.
    const ui::POINT at = client_origin(child);
    ui::move_window(child, column, at.y, r.right - r.left, r.bottom - r.top, false);
  }
}

int chooser_current_dir(ui::HWND dialog, char* buffer) {
  char drive[kBrowseBufferSize] = {};
  // With no drive selected the index is negative, drive stays empty and number becomes 0, the
  // current drive.
  const auto index =
      ui::send_dlg_item_message(dialog, ui::OFN_ID_DRIVE_BOX, ui::CB_GETCURSEL, 0, 0);
  const auto length =
      index < 0 ? -1
                : ui::send_dlg_item_message(dialog, ui::OFN_ID_DRIVE_BOX, ui::CB_GETLBTEXTLEN,
                                            static_cast<ui::WPARAM>(index), 0);
  // CB_GETLBTEXT takes no buffer size, so the length is checked first, leaving room for the
  // terminator.
  if (length >= 0 && static_cast<size_t>(length) < sizeof drive) {
    ui::send_dlg_item_message(dialog, ui::OFN_ID_DRIVE_BOX, ui::CB_GETLBTEXT,
                              static_cast<ui::WPARAM>(index), reinterpret_cast<ui::LPARAM>(drive));
  }
  const int number = drive[0] != '\0' ? drive_number(drive[0]) : 0;
  const std::string dir = current_directory(number);
  if (dir.empty() || dir.size() >= kBrowseBufferSize) {
    buffer[0] = '\0';
    return -1;
  }
  std::strcpy(buffer, dir.c_str());
  // directory_ok compares the field with this text, so both come from the same lower-case form.
  common::to_lower_string(buffer);
  return 0;
}

ui::BOOL DVBROWSEFILEHOOK(ui::HWND dialog, ui::UINT message, ui::WPARAM, ui::LPARAM) {
  if (message != ui::WM_INITDIALOG) return FALSE;
  place_window(dialog);
  return TRUE;
}

ui::BOOL DVBROWSEDIRHOOK(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp) {
  switch (message) {
    case ui::WM_INITDIALOG: {
      arrange_directory_chooser(dialog);
      place_window(dialog);
      // Only WM_INITDIALOG carries the request; directory_ok needs it later, during WM_COMMAND.
      g_request = reinterpret_cast<ui::OPENFILENAME*>(lp);
      if (g_request != nullptr && g_request->lpstrFile[0] != '\0') return TRUE;
      std::string dir = current_directory(0);
      // Cut to 79 characters so that the strcpy fits the 80-byte buffer.
      if (dir.size() > kTextLimit) dir.resize(kTextLimit);
      char text[kBrowseBufferSize];
      std::strcpy(text, dir.c_str());
      common::to_lower_string(text);
      ui::set_dlg_item_text(dialog, ui::OFN_ID_FILE_NAME, text);
      return TRUE;
    }
    case ui::WM_PAINT:
      if (g_refresh_pending != 0) {
        g_refresh_pending = 0;
        put_current_dir_in_field(dialog);
        // Selects the whole text, so that typing replaces it.
        ui::send_dlg_item_message(dialog, ui::OFN_ID_FILE_NAME, ui::EM_SETSEL, 0, -1);
      }
      return FALSE;
    case ui::WM_COMMAND: {
      const int id = ui::command_id(wp);
      const int code = ui::command_notify(wp);
      switch (id) {
        case ui::IDOK:
          return directory_ok(dialog);
        case ui::OFN_ID_DIR_LIST:
          if (code == ui::LBN_DBLCLK) g_refresh_pending = 1;
          if (code == ui::LBN_SELCHANGE) g_list_state = 1;
          return FALSE;
        case ui::OFN_ID_DRIVE_BOX:
          if (code == ui::CBN_SELCHANGE && g_list_state == 0) g_list_state = 1;
          if (code == ui::CBN_CLOSEUP) g_list_state = 2;
          return FALSE;
        case ui::OFN_ID_FILE_NAME:
          if (code == ui::EN_UPDATE && g_list_state != 0) {
            // Cleared before the field is set, since setting it can raise EN_UPDATE again.
            g_list_state = 0;
            put_current_dir_in_field(dialog);
            return TRUE;
          }
          return FALSE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

char* browse_for_path(ui::HWND owner, char* path, int mode) {
  char* filter = nullptr;
  if (mode == kBrowseFile) {
    // The separators are replaced in a writable copy, which must live until the dialog has
    // returned.
    filter = static_cast<char*>(common::alloc_near_block(sizeof kFileFilter));
    std::memcpy(filter, kFileFilter, sizeof kFileFilter);
    const char end = kFileFilter[sizeof kFileFilter - 2];
    for (char* p = filter; *p != '\0'; ++p) {
      if (*p == end) *p = '\0';
    }
  }
  char file[kBrowseBufferSize] = {};
  copy_text(file, kTextLimit + 1, path);
  const std::string title = catalogue_text(kTextBrowseTitle, kTextLimit);

  // Where the process stands, to be put back afterwards.
  const int saved_drive = host::dos_get_drive();
  const std::string saved_dir = current_directory(0);
  // DOS keeps a current directory per drive, so the path's drive needs its own saved one. It stays
  // empty if that drive cannot be selected, and nothing is then restored for it.
  std::string saved_path_drive_dir;
  std::string initial = saved_dir;

  const size_t n = std::strlen(path);
  if (n > 0) {
    if (n >= 2 && path[1] == ':') {
      if (host::dos_set_drive(drive_number(path[0])) == 0) {
        saved_path_drive_dir = current_directory(0);
      }
    }
    // A bare drive or root names no file or subdirectory. "T:" keeps that drive's current
    // directory, "T:\" goes to its root, and the emptied file lets the hook fill the field.
    if ((n == 2 && path[1] == ':') || (n == 3 && path[1] == ':' && path[2] == '\\')) {
      if (n == 3) change_directory(path);
      file[0] = '\0';
    } else if (mode == kBrowseFile) {
      char* slash = std::strrchr(file, '\\');
      if (slash != nullptr) {
        // "T:\DOCS\A.TXT" splits into "T:\DOCS" and "A.TXT". For "T:\A.TXT" the backslash is at
        // index 2 and is kept, because "T:" alone would not name the root.
        const std::string dir(file,
                              static_cast<size_t>(slash - file) + (slash - file == 2 ? 1 : 0));
        change_directory(dir);
        std::memmove(file, slash + 1, std::strlen(slash + 1) + 1);
      }
    } else {
      std::string dir = file;
      // The trailing backslash goes before the change of directory, except in a root such as
      // "T:\", which is three characters long.
      if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
      change_directory(dir);
    }
    // Read back rather than taken from path: if a change failed, the dialog starts where the
    // process really stands.
    initial = current_directory(0);
  }

  ui::OPENFILENAME request{};
  request.lStructSize = 72;
  request.hwndOwner = owner;
  request.hInstance = app_instance;
  request.lpstrFilter = filter;
  request.nFilterIndex = filter != nullptr ? 1 : 0;
  request.lpstrFile = file;
  request.nMaxFile = sizeof file;
  request.lpstrInitialDir = initial.c_str();
  request.lpstrTitle = title.c_str();
  request.Flags =
      ui::OFN_PATHMUSTEXIST | ui::OFN_ENABLEHOOK | ui::OFN_NOCHANGEDIR | ui::OFN_HIDEREADONLY;
  request.lpfnHook = ui::make_proc_instance(
      mode == kBrowseFile ? DVBROWSEFILEHOOK : DVBROWSEDIRHOOK, app_instance);
  const ui::BOOL chosen = ui::get_open_file_name(&request);
  ui::free_proc_instance(request.lpfnHook);
  if (filter != nullptr) common::free_near_block(filter);

  // The path's drive is restored first and the original directory after it; the drive is selected
  // last.
  if (!saved_path_drive_dir.empty()) change_directory(saved_path_drive_dir);
  if (!saved_dir.empty() && change_directory(saved_dir) == 0)
    host::dos_set_drive(saved_drive);
  else
    host::dos_set_drive(saved_drive);

  if (!chosen) {
    path[0] = '\0';
    return path;
  }
  common::to_lower_string(file);
  copy_text(path, kTextLimit + 1, file);
  const size_t len = std::strlen(path);
  // "t:\pick" becomes "t:\pick\", while "t:\" stays. A path of 79 characters has no room for the
  // backslash and is returned without it.
  if (mode == kBrowseDirectory && (len == 0 || path[len - 1] != '\\') &&
      len + 1 < kBrowseBufferSize) {
    path[len] = '\\';
    path[len + 1] = '\0';
  }
  return path;
}

}  // namespace app

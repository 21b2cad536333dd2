// The common open-file dialog: its template, its own processing, the hook
// contract and the restoring of the current drive and directories.
//
// Like every window text, what the dialog shows and hands back is
// Windows-1252; names go to the file functions in the DOS code page, so each
// call converts (dos_name_from_ansi) and each name found comes back
// converted (dos_name_to_ansi).
#include "ui/openfile.h"

#include <array>
#include <cstring>
#include <map>

#include "host/dos.h"
#include "ui/dialog_internal.h"

namespace ui {
namespace {

constexpr uint32_t kTab = WS_TABSTOP;
constexpr DialogItemTemplate kOpenFileItems[] = {
    {OFN_ID_NAME_LABEL, "static", SS_LEFT, 6, 14, 90, 10, "File Name:"},
    {OFN_ID_FILE_NAME, "edit", WS_BORDER | ES_AUTOHSCROLL | kTab, 6, 24, 90, 12},
    {OFN_ID_FILE_LIST, "listbox", WS_BORDER | LBS_SORT | LBS_NOTIFY | kTab, 6, 40, 90, 68},
    {-1, "static", SS_LEFT, 110, 14, 92, 10, "Directories:"},
    {OFN_ID_CURRENT_DIR, "static", SS_LEFT, 110, 24, 92, 10},
    {OFN_ID_DIR_LIST, "listbox", WS_BORDER | LBS_NOTIFY | kTab, 110, 40, 92, 68},
    {OFN_ID_TYPE_LABEL, "static", SS_LEFT, 6, 112, 90, 10, "List Files of Type:"},
    {OFN_ID_TYPE_BOX, "combobox", CBS_DROPDOWNLIST | kTab, 6, 122, 90, 36},
    {OFN_ID_DRIVE_LABEL, "static", SS_LEFT, 110, 112, 92, 10, "Drives:"},
    {OFN_ID_DRIVE_BOX, "combobox", CBS_DROPDOWNLIST | kTab, 110, 122, 92, 68},
    {IDOK, "button", BS_DEFPUSHBUTTON | WS_GROUP | kTab, 208, 14, 50, 14, "OK"},
    {IDCANCEL, "button", BS_PUSHBUTTON | kTab, 208, 32, 50, 14, "Cancel"},
};
constexpr DialogTemplate kOpenFileTemplate = {"OPENFILE",
                                              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                              20,
                                              20,
                                              264,
                                              150,
                                              nullptr,
                                              "Open",
                                              kOpenFileItems};

struct Filter {
  std::string description;
  std::string pattern;
};

struct OpenFileState {
  OPENFILENAME* ofn = nullptr;
  std::vector<Filter> filters;
  std::string pattern = "*.*";
};

std::map<HWND, OpenFileState>& states() {
  static std::map<HWND, OpenFileState> map;
  return map;
}

// Lower case in Windows-1252: A to Z, the accented capitals and the three
// capitals of 0x8A to 0x9F.
std::string ansi_lower(std::string s) {
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) {
      c = static_cast<char>(b + 0x20);
    } else if (b == 0x8A || b == 0x8C || b == 0x8E) {
      c = static_cast<char>(b + 0x10);
    } else if (b == 0x9F) {
      c = static_cast<char>(0xFF);
    }
  }
  return s;
}

bool has_wildcard(const std::string& s) {
  return s.find_first_of("*?") != std::string::npos;
}

// The current directory of a drive (0: the current one) in the DOS code page.
std::string dos_cwd_of(int drive) {
  char buffer[300];
  if (host::dos_get_cwd(drive, buffer, sizeof buffer) != 0) return "";
  return buffer;
}

std::string cwd_of(int drive) {
  return host::dos_name_to_ansi(dos_cwd_of(drive));
}

bool is_directory(const std::string& path) {
  return host::dos_is_directory(host::dos_name_from_ansi(path).c_str());
}

std::string join(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// "X:\A\B" with "." and ".." worked out; "" when there is no such drive.
std::string absolute(const std::string& typed) {
  std::string text = typed;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  int drive = host::dos_get_drive();
  std::string rest = text;
  if (text.size() >= 2 && text[1] == ':') {
    const char letter = static_cast<char>(text[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') return "";
    drive = letter - 'A' + 1;
    rest = text.substr(2);
  }
  if (!host::dos_drive_mapped(drive)) return "";
  std::string path = rest.empty() || rest[0] != '\\' ? join(cwd_of(drive), rest)
                                                     : std::string(1, 'A' + drive - 1) + ":" + rest;
  std::vector<std::string> parts;
  size_t start = 3;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = path.substr(0, 2) + "\\";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

bool is_root(const std::string& abs) {
  return abs.size() <= 3;
}

// Changes drive and directory to an absolute path; 0 or -1.
int go_to(const std::string& abs) {
  if (abs.empty() || host::dos_set_drive(abs[0] - 'A' + 1) != 0) return -1;
  return host::dos_chdir(host::dos_name_from_ansi(abs).c_str());
}

void list_names(const std::string& pattern, bool directories, std::vector<std::string>* out) {
  host::DosFind find{};
  if (host::dos_find_first(host::dos_name_from_ansi(pattern).c_str(),
                           directories ? host::DOS_A_SUBDIR : host::DOS_A_NORMAL, &find) != 0) {
    return;
  }
  do {
    const bool is_dir = (find.attrib & host::DOS_A_SUBDIR) != 0;
    const std::string name = host::dos_name_to_ansi(find.long_name);
    if (is_dir != directories || name == "." || name == "..") continue;
    out->push_back(ansi_lower(name));
  } while (host::dos_find_next(&find) == 0);
  host::dos_find_close(&find);
}

void show_pattern(HWND dlg) {
  set_dlg_item_text(dlg, OFN_ID_FILE_NAME, states()[dlg].pattern.c_str());
}

// Fills the directory text, the directory list and the file list from the
// current directory.
void refresh(HWND dlg) {
  const std::string cwd = cwd_of(0);
  set_dlg_item_text(dlg, OFN_ID_CURRENT_DIR, ansi_lower(cwd).c_str());
  send_dlg_item_message(dlg, OFN_ID_DIR_LIST, LB_RESETCONTENT, 0, 0);
  send_dlg_item_message(dlg, OFN_ID_FILE_LIST, LB_RESETCONTENT, 0, 0);
  if (cwd.empty()) return;
  std::vector<std::string> dirs, files;
  if (!is_root(cwd)) dirs.push_back("..");
  list_names(join(cwd, "*.*"), true, &dirs);
  list_names(join(cwd, states()[dlg].pattern), false, &files);
  for (const auto& d : dirs) {
    send_dlg_item_message(dlg, OFN_ID_DIR_LIST, LB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(d.c_str()));
  }
  for (const auto& f : files) {
    send_dlg_item_message(dlg, OFN_ID_FILE_LIST, LB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(f.c_str()));
  }
  const std::string drive = ansi_lower(cwd.substr(0, 2));
  send_dlg_item_message(dlg, OFN_ID_DRIVE_BOX, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(drive.c_str()));
}

std::string item_text(HWND dlg, int id, bool combo) {
  const LRESULT sel = send_dlg_item_message(dlg, id, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
  if (sel < 0) return "";
  const LRESULT len =
      send_dlg_item_message(dlg, id, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, sel, 0);
  std::string text(static_cast<size_t>(len < 0 ? 0 : len) + 1, '\0');
  send_dlg_item_message(dlg, id, combo ? CB_GETLBTEXT : LB_GETTEXT, sel,
                        reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

void tell(HWND dlg, const std::string& text) {
  const OPENFILENAME* ofn = states()[dlg].ofn;
  message_box(dlg, text.c_str(), ofn->lpstrTitle ? ofn->lpstrTitle : "Open",
              MB_OK | MB_ICONEXCLAMATION);
}

void open_directory(HWND dlg, const std::string& name) {
  if (go_to(absolute(name)) != 0) {
    tell(dlg, name + "\nPath does not exist.\nPlease verify the correct path was given.");
    return;
  }
  refresh(dlg);
  show_pattern(dlg);
}

void change_drive(HWND dlg) {
  const std::string text = item_text(dlg, OFN_ID_DRIVE_BOX, true);
  if (text.empty()) return;
  const int drive = (text[0] & ~0x20) - 'A' + 1;
  if (drive != host::dos_get_drive() && host::dos_set_drive(drive) != 0) {
    tell(dlg, "Drive " + text + " is not ready.");
  }
  refresh(dlg);
  show_pattern(dlg);
}

void choose_file(HWND dlg, const std::string& typed) {
  OpenFileState& st = states()[dlg];
  OPENFILENAME* ofn = st.ofn;
  const std::string full = ansi_lower(absolute(typed));
  const size_t cut = full.rfind('\\');
  const std::string dir = full.empty() ? "" : full.substr(0, cut == 2 ? 3 : cut);
  if (full.empty() || ((ofn->Flags & OFN_PATHMUSTEXIST) && !is_directory(dir))) {
    tell(dlg, typed + "\nPath does not exist.\nPlease verify the correct path was given.");
    return;
  }
  if ((ofn->Flags & OFN_FILEMUSTEXIST) &&
      !host::dos_exists(host::dos_name_from_ansi(full).c_str())) {
    tell(dlg, typed + "\nFile not found.\nPlease verify the correct filename was given.");
    return;
  }
  if (full.size() + 1 > ofn->nMaxFile) {
    tell(dlg, typed + "\nThe path is too long.");
    return;
  }
  std::memcpy(ofn->lpstrFile, full.c_str(), full.size() + 1);
  const size_t name_at = cut + 1;
  const size_t dot = full.rfind('.');
  ofn->nFileOffset = static_cast<uint16_t>(name_at);
  ofn->nFileExtension =
      static_cast<uint16_t>(dot != std::string::npos && dot > name_at ? dot + 1 : 0);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    copy_out(full.substr(name_at), ofn->lpstrFileTitle, static_cast<int>(ofn->nMaxFileTitle));
  }
  end_dialog(dlg, 1);
}

void press_ok(HWND dlg) {
  if (get_focus() == get_dlg_item(dlg, OFN_ID_DIR_LIST)) {
    const std::string dir = item_text(dlg, OFN_ID_DIR_LIST, false);
    if (!dir.empty()) {
      open_directory(dlg, dir);
      return;
    }
  }
  if (get_focus() == get_dlg_item(dlg, OFN_ID_DRIVE_BOX)) {
    change_drive(dlg);
    return;
  }
  char buffer[300];
  get_dlg_item_text(dlg, OFN_ID_FILE_NAME, buffer, sizeof buffer);
  std::string text = buffer;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (text.empty()) return;
  if (has_wildcard(text)) {
    const size_t cut = text.find_last_of("\\:");
    if (cut != std::string::npos) {
      const std::string dir = text.substr(0, cut + 1);
      if (go_to(absolute(dir)) != 0) {
        tell(dlg, text + "\nPath does not exist.\nPlease verify the correct path was given.");
        return;
      }
    }
    states()[dlg].pattern = ansi_lower(cut == std::string::npos ? text : text.substr(cut + 1));
    refresh(dlg);
    show_pattern(dlg);
    return;
  }
  const std::string abs = absolute(text);
  if (!abs.empty() && is_directory(abs)) {
    open_directory(dlg, abs);
    return;
  }
  choose_file(dlg, text);
}

void init_dialog(HWND dlg, OPENFILENAME* ofn) {
  OpenFileState& st = states()[dlg];
  st.ofn = ofn;
  if (ofn->lpstrTitle) set_window_text(dlg, ofn->lpstrTitle);
  for (const char* f = ofn->lpstrFilter; f && *f;) {
    Filter filter;
    filter.description = f;
    f += filter.description.size() + 1;
    filter.pattern = f;
    f += filter.pattern.size() + (*f ? 1 : 0);
    st.filters.push_back(filter);
    send_dlg_item_message(dlg, OFN_ID_TYPE_BOX, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(st.filters.back().description.c_str()));
  }
  if (!st.filters.empty()) {
    const size_t index = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= st.filters.size()
                             ? ofn->nFilterIndex - 1
                             : 0;
    st.pattern = ansi_lower(st.filters[index].pattern);
    send_dlg_item_message(dlg, OFN_ID_TYPE_BOX, CB_SETCURSEL, index, 0);
  }
  const std::string initial = ofn->lpstrFile;
  if (has_wildcard(initial)) st.pattern = ansi_lower(initial);
  char letters[27];
  host::dos_mapped_drives(letters, sizeof letters);
  for (const char* l = letters; *l; ++l) {
    const char name[3] = {static_cast<char>(*l | 0x20), ':', '\0'};
    send_dlg_item_message(dlg, OFN_ID_DRIVE_BOX, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  refresh(dlg);
  if (initial.empty() || has_wildcard(initial)) {
    show_pattern(dlg);
  } else {
    set_dlg_item_text(dlg, OFN_ID_FILE_NAME, initial.c_str());
  }
}

BOOL own_command(HWND dlg, int id, int code) {
  switch (id) {
    case IDOK:
      press_ok(dlg);
      return TRUE;
    case IDCANCEL:
      end_dialog(dlg, 0);
      return TRUE;
    case OFN_ID_DIR_LIST:
      if (code == LBN_DBLCLK) open_directory(dlg, item_text(dlg, id, false));
      if (code == LBN_SELCHANGE) show_pattern(dlg);
      return TRUE;
    case OFN_ID_FILE_LIST:
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
        set_dlg_item_text(dlg, OFN_ID_FILE_NAME, item_text(dlg, id, false).c_str());
      }
      if (code == LBN_DBLCLK) choose_file(dlg, item_text(dlg, id, false));
      return TRUE;
    case OFN_ID_DRIVE_BOX:
      if ((code == CBN_SELCHANGE && !send_dlg_item_message(dlg, id, CB_GETDROPPEDSTATE, 0, 0)) ||
          code == CBN_CLOSEUP) {
        change_drive(dlg);
      }
      return TRUE;
    case OFN_ID_TYPE_BOX:
      if (code == CBN_SELCHANGE) {
        OpenFileState& st = states()[dlg];
        const LRESULT sel = send_dlg_item_message(dlg, id, CB_GETCURSEL, 0, 0);
        if (sel >= 0 && static_cast<size_t>(sel) < st.filters.size()) {
          st.pattern = ansi_lower(st.filters[sel].pattern);
          refresh(dlg);
          show_pattern(dlg);
        }
      }
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL OPENFILEDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    OPENFILENAME* ofn = reinterpret_cast<OPENFILENAME*>(lp);
    init_dialog(dlg, ofn);
    if ((ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook) return ofn->lpfnHook(dlg, msg, wp, lp);
    return TRUE;
  }
  auto it = states().find(dlg);
  if (it == states().end()) return FALSE;
  const OPENFILENAME* ofn = it->second.ofn;
  BOOL handled = FALSE;
  if ((ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook) handled = ofn->lpfnHook(dlg, msg, wp, lp);
  if (msg == WM_DESTROY) {
    states().erase(dlg);
    return handled;
  }
  if (handled || !is_window(dlg)) return handled;
  if (msg == WM_COMMAND) return own_command(dlg, command_id(wp), command_notify(wp));
  return FALSE;
}

}  // namespace

BOOL get_open_file_name(OPENFILENAME* ofn) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  ofn->lpstrFile[ofn->nMaxFile - 1] = '\0';
  // Where every drive stands, to be put back.
  const int drive = host::dos_get_drive();
  std::array<std::string, 27> saved;
  for (int d = 1; d <= 26; ++d) {
    if (host::dos_drive_mapped(d)) saved[d] = dos_cwd_of(d);
  }
  if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir) go_to(absolute(ofn->lpstrInitialDir));

  const intptr_t result = dialog_box_indirect(&kOpenFileTemplate, ofn->hwndOwner, OPENFILEDLGPROC,
                                              reinterpret_cast<LPARAM>(ofn));
  if (ofn->Flags & OFN_NOCHANGEDIR) {
    for (int d = 1; d <= 26; ++d) {
      if (!saved[d].empty()) host::dos_chdir(saved[d].c_str());
    }
    host::dos_set_drive(drive);
  }
  return result == 1 ? TRUE : FALSE;
}

}  // namespace ui

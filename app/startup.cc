// Start-up of the set-up utility.
#include "app/startup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/dos_name.h"
#include "app/setup.h"
#include "app/texts.h"
#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "common/chars.h"
#include "common/context.h"
#include "common/shared_file.h"
#include "dict/records_state.h"
#include "host/cp1252.h"
#include "host/dos.h"
#include "host/host.h"
#include "ui/dialog.h"
#include "ui/message.h"
#include "ui/msgbox.h"

namespace app {

namespace {

// Prepares the process and wraps one set-up run in a hidden main window. win_main creates the
// window and calls setup_main, which fills the context record, loads the catalogues, settles the
// data path and then calls run_setup. The order matters: the keyword that marks the data path
// among the arguments is itself a catalogue text. Without such an argument the path comes from the
// datapath file. The two explain functions only record a detail for the user. Destroying the main
// window is what later ends the message loop.
constexpr const char* kClassName = "TravKitClass";
constexpr const char* kIconName = "TravKit_Icon";

using common::kContextDataPath;
using common::kContextWorkstation;
constexpr int kTextDataKeyword = 3746;
constexpr size_t kKeywordLimit = 19;
constexpr size_t kArgumentCopy = 157;
constexpr size_t kDatapathRead = 79;
constexpr int kNoDataPath = common::kFatalDataAccess;

// The descriptor is used without a null check, so the number must be that of an existing context
// field.
size_t field_offset(int number) {
  return common::context_field(number)->offset;
}

// The text is copied into the string before release_text gives the catalogue's own back.
std::string data_keyword() {
  std::string keyword = catalog::get_text(kTextDataKeyword);
  catalog::release_text();
  return keyword;
}

// The host path a DOS path names, for a person reading the detail.
std::string host_form(const std::string& dos_path) {
  char host[4096] = {};
  // An empty result stands for "no host path known", and the caller then leaves out the brackets.
  if (host::dos_host_path(dos_path.c_str(), host, sizeof host) != 0) return {};
  return host::cp1252_from_utf8(host);
}

// Says, beside the fatal message, which datapath file was looked for and
// that the data-path argument exists.
void explain_missing_data_path(const std::string& file, bool found) {
  const std::string host = host_form(file);
  const std::string keyword = data_keyword();
  const std::string detail = "no " + keyword + " argument, and the datapath file " + file +
                             (host.empty() ? std::string() : " (" + host + ")") +
                             (found ? " is empty" : " does not exist") +
                             "; name the data directory and data set as /" + keyword +
                             "DIRECTORY\\:DATASET";
  ui::set_message_detail(detail.c_str());
}

// A '/' ends the data path (it starts the next option), so a host path or
// a path written with slashes reaches the connection cut short.  Says what
// the argument should have been: the DOS path, through the drive that maps
// the host directory.
void explain_slash_in_data_path(const char* value) {
  const std::string text = value;
  // The last colon separates directory and data set, unless it is the one after the drive letter:
  // g:/data:DEMO splits into g:/data and :DEMO, while g:/data stays whole.
  const size_t colon = text.rfind(':');
  const bool lettered = text.size() >= 2 && text[1] == ':';
  std::string directory =
      colon == std::string::npos || (lettered && colon == 1) ? text : text.substr(0, colon);
  const std::string rest = directory.size() < text.size() ? text.substr(directory.size()) : "";
  const std::string keyword = data_keyword();
  std::string detail;
  if (text[0] == '/') {
    char dos[kMaxDataPath + 1] = {};
    const std::string host = host::utf8_from_1252(directory);
    // Works only for a host directory that a DOS drive reaches; for others the advice is to map a
    // drive.
    if (host::dos_path_of_host(host.c_str(), dos, sizeof dos) == 0) {
      std::string path = dos;
      if (path.back() != '\\') path += '\\';
      detail = "\"" + directory + "\" is a host path; the data path takes a DOS path: " + path +
               " (/" + keyword + path + rest + ")";
    } else {
      detail = "\"" + directory +
               "\" is a host path; the data path takes a DOS path, through a drive mapped to "
               "it (--drive=X:" +
               directory + ")";
    }
  } else {
    std::string path = directory;
    for (char& c : path) c = c == '/' ? '\\' : c;
    if (path.back() != '\\') path += '\\';
    detail =
        "a '/' ends the data path; write the directory with backslashes: /" + keyword + path + rest;
  }
  ui::set_message_detail(detail.c_str());
}

}  // namespace

// The window is 138 by 118 smaller than the screen, with the screen counted as 640x480 at most. On
// 1024x768 that makes 502x362 at x = 522 / 2 = 261 and y = 406 / 4 = 101.
ui::RECT main_window_rect(int screen_width, int screen_height) {
  const int width = std::min(screen_width, 640) - 138;
  const int height = std::min(screen_height, 480) - 118;
  const int x = (screen_width - width) / 2;
  const int y = (screen_height - height) / 4;
  return ui::RECT{x, y, x + width, y + height};
}

ui::LRESULT MAINWNDPROC(ui::HWND window, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp) {
  if (message == ui::WM_DESTROY) {
    // The quit message makes get_message return 0 in win_main's loop; without it the loop would go
    // on waiting after the window is gone.
    ui::post_quit_message(0);
    return 0;
  }
  return ui::def_window_proc(window, message, wp, lp);
}

char read_datapath_file(const char* program_path, char* path, int required) {
  if (path[0] != '\0') return path[0];
  const std::string file = directory_of(program_path) + "datapath";
  const int handle = common::open_shared(file.c_str(), common::kAccessRead, 0);
  const bool found = handle >= 0;
  if (handle >= 0) {
    // At most 79 bytes go into the caller's 80, which leaves room for the terminator. A failed
    // read is treated like an empty file.
    const long got = host::dos_read(handle, path, kDatapathRead);
    path[got > 0 ? got : 0] = '\0';
    host::dos_close(handle);
  }
  // Unprintable bytes are stripped from the end before the length is limited: 70 printable
  // characters and a line end are first trimmed to 70, then cut to 67.
  size_t n = std::strlen(path);
  while (n > 0 && !common::is_printable(static_cast<unsigned char>(path[n - 1]))) path[--n] = '\0';
  // Context field 4 holds 67 characters and a terminator.
  if (n > kMaxDataPath) path[kMaxDataPath] = '\0';
  if (path[0] == '\0' && required != 0) {
    // The detail has to be recorded first, because fatal_exit leaves by unwinding and does not
    // come back.
    explain_missing_data_path(file, found);
    catalog::fatal_exit(kNoDataPath);
  }
  return path[0];
}

void resolve_data_path(int argc, char** argv, int required) {
  char keyword[kKeywordLimit + 1] = {};
  copy_text(keyword, sizeof keyword, catalog::get_text(kTextDataKeyword));
  catalog::release_text();
  const size_t k = std::strlen(keyword);
  // Only the all-lower and all-upper spellings are searched for; an argument with the keyword in
  // mixed case matches only if the rest of these rules find it, so it is normally passed over.
  char lower[kKeywordLimit + 1];
  char upper[kKeywordLimit + 1];
  std::memcpy(lower, keyword, sizeof keyword);
  std::memcpy(upper, keyword, sizeof keyword);
  common::to_lower_string(lower);
  common::to_upper_string(upper);

  char path[80] = {};
  bool matched = false;
  for (int i = 1; i < argc && !matched; ++i) {
    char copy[kArgumentCopy + 1] = {};
    copy_text(copy, sizeof copy, argv[i]);
    char* p = copy;
    if (*p == '/' || *p == '-') ++p;
    // The keyword may stand anywhere in the argument, and the value starts right behind it.
    char* match = std::strstr(p, lower);
    if (match == nullptr) match = std::strstr(p, upper);
    if (match == nullptr) continue;
    matched = true;
    char* value = match + k;
    if (char* slash = std::strchr(value, '/')) {
      // "g:\data/x" is a data path and the next option; a path that the
      // cut leaves without its directory was a host path or had slashes.
      const bool cut_short = slash == value || (slash == value + 2 && value[1] == ':');
      // Must run before the slash is overwritten, since the explanation needs the whole value. The
      // run then goes on with the shortened path.
      if (cut_short) explain_slash_in_data_path(value);
      *slash = '\0';
    }
    copy_text(path, kMaxDataPath + 1, value);
  }
  // The file is consulted only when no argument held the keyword.
  if (!matched) read_datapath_file(argv[0], path, required);

  char field[68] = {};
  copy_text(field, sizeof field, path);
  common::set_context_field(kContextDataPath, field);
}

int setup_main(int argc, char** argv) {
  // Starts as all zeros, so the fields not set below, and the bytes between "G1" and "G2" in field
  // 33, are zero.
  std::vector<uint8_t> record(common::kContextSize, 0);
  std::memcpy(record.data() + field_offset(1), "DV", 2);
  record[field_offset(2)] = 'N';
  record[field_offset(35)] = 0;
  record[field_offset(35) + 1] = 0;
  record[field_offset(32)] = 2;
  record[field_offset(32) + 1] = 0;
  std::memcpy(record.data() + field_offset(33), "G1", 2);
  std::memcpy(record.data() + field_offset(33) + 9, "G2", 2);
  common::init_context(record.data());

  char name[16] = {};
  common::get_workstation_name(name);
  common::make_workstation_record(dict::current_workstation.data(), name);
  common::set_context_field(kContextWorkstation, dict::current_workstation.data());

  const std::string dir = directory_of(argv[0]);
  const std::string system_catalogue = dir + "dorvane.ctx";
  const std::string own_catalogue = dir + "travkit.ctx";
  // Has to come before resolve_data_path, which reads its keyword from the catalogues.
  catalog::load_catalogues(system_catalogue.c_str(), own_catalogue.c_str(), nullptr);

  resolve_data_path(argc, argv, 1);
  return run_setup(argv);
}

int win_main(ui::HINSTANCE instance, int argc, char** argv) {
  // The class is registered only when no previous instance is reported.
  if (host::host_previous_instance() == 0) {
    ui::WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = MAINWNDPROC;
    wc.hInstance = instance;
    wc.hIcon = ui::load_icon(instance, kIconName);
    wc.hCursor = ui::load_cursor(nullptr, ui::IDC_ARROW);
    wc.hbrBackground = ui::get_stock_object(static_cast<int>(ui::GRAY_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;
    if (ui::register_class(&wc) == 0) return 0;
  }
  app_instance = instance;
  ui::register_custom_controls();

  const ui::RECT r = main_window_rect(ui::get_system_metrics(ui::SM_CXSCREEN),
                                      ui::get_system_metrics(ui::SM_CYSCREEN));
  main_window =
      ui::create_window(kClassName, "", ui::WS_OVERLAPPEDWINDOW | ui::WS_CLIPCHILDREN, r.left,
                        r.top, r.right - r.left, r.bottom - r.top, 0, 0, instance, nullptr);
  if (main_window == 0) return 0;
  place_window(main_window);
  ui::show_window(main_window, ui::SW_HIDE);
  ui::update_window(main_window);
  ui::enable_window(main_window, false);
  catalog::set_main_window(main_window);

  const int result = setup_main(argc, argv);

  ui::enable_window(main_window, true);
  // Sends WM_DESTROY to MAINWNDPROC, whose quit message is waiting when the loop below starts. The
  // handle is then cleared here and in the catalogue, so that neither keeps a dead window.
  ui::destroy_window(main_window);
  catalog::set_main_window(0);
  main_window = 0;

  ui::MSG msg{};
  while (ui::get_message(&msg, 0, 0, 0)) {
    // Messages for a progress dialog that is still open go through its keyboard handling first and
    // must not be dispatched a second time.
    if (progress_dialog != 0 && ui::is_dialog_message(progress_dialog, &msg)) continue;
    ui::translate_message(&msg);
    ui::dispatch_message(&msg);
  }
  return result;
}

}  // namespace app

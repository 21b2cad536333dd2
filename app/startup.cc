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
#include "dict/records_state.h"
#include "platform/dialog.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/message.h"
#include "store/files.h"

namespace app {

namespace {

constexpr const char* kClassName = "TravKitClass";
constexpr const char* kIconName = "TravKit_Icon";

constexpr int kContextDataPath = 4;
constexpr int kContextWorkstation = 44;
constexpr int kTextDataKeyword = 3746;
constexpr size_t kKeywordLimit = 19;
constexpr size_t kArgumentCopy = 157;
constexpr size_t kDatapathRead = 79;
constexpr int kNoDataPath = -9;

size_t field_offset(int number) {
  return common::context_field(number)->offset;
}

}  // namespace

platform::RECT main_window_rect(int screen_width, int screen_height) {
  const int width = std::min(screen_width, 640) - 138;
  const int height = std::min(screen_height, 480) - 118;
  const int x = (screen_width - width) / 2;
  const int y = (screen_height - height) / 4;
  return platform::RECT{x, y, x + width, y + height};
}

platform::LRESULT MAINWNDPROC(platform::HWND window, platform::UINT message, platform::WPARAM wp,
                              platform::LPARAM lp) {
  if (message == platform::WM_DESTROY) {
    platform::post_quit_message(0);
    return 0;
  }
  return platform::def_window_proc(window, message, wp, lp);
}

char read_datapath_file(const char* program_path, char* path, int required) {
  if (path[0] != '\0') return path[0];
  const std::string file = directory_of(program_path) + "datapath";
  const int handle = store::open_shared(file.c_str(), store::kAccessRead, 0);
  if (handle >= 0) {
    const long got = platform::dos_read(handle, path, kDatapathRead);
    path[got > 0 ? got : 0] = '\0';
    platform::dos_close(handle);
  }
  size_t n = std::strlen(path);
  while (n > 0 && !common::is_printable(static_cast<unsigned char>(path[n - 1]))) path[--n] = '\0';
  // Context field 4 holds 67 characters and a terminator.
  if (n > kMaxDataPath) path[kMaxDataPath] = '\0';
  if (path[0] == '\0' && required != 0) catalog::fatal_exit(kNoDataPath);
  return path[0];
}

void resolve_data_path(int argc, char** argv, int required) {
  char keyword[kKeywordLimit + 1] = {};
  copy_text(keyword, sizeof keyword, catalog::get_text(kTextDataKeyword));
  catalog::release_text();
  const size_t k = std::strlen(keyword);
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
    char* match = std::strstr(p, lower);
    if (match == nullptr) match = std::strstr(p, upper);
    if (match == nullptr) continue;
    matched = true;
    char* value = match + k;
    if (char* slash = std::strchr(value, '/')) *slash = '\0';
    copy_text(path, kMaxDataPath + 1, value);
  }
  if (!matched) read_datapath_file(argv[0], path, required);

  char field[68] = {};
  copy_text(field, sizeof field, path);
  common::set_context_field(kContextDataPath, field);
}

int setup_main(int argc, char** argv) {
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
  common::make_workstation_record(client::current_workstation.data(), name);
  common::set_context_field(kContextWorkstation, client::current_workstation.data());

  const std::string dir = directory_of(argv[0]);
  const std::string system_catalogue = dir + "dorvane.ctx";
  const std::string own_catalogue = dir + "travkit.ctx";
  catalog::load_catalogues(system_catalogue.c_str(), own_catalogue.c_str(), nullptr);

  resolve_data_path(argc, argv, 1);
  return run_setup(argv);
}

int win_main(platform::HINSTANCE instance, int argc, char** argv) {
  if (platform::host_previous_instance() == 0) {
    platform::WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = MAINWNDPROC;
    wc.hInstance = instance;
    wc.hIcon = platform::load_icon(instance, kIconName);
    wc.hCursor = platform::load_cursor(nullptr, platform::IDC_ARROW);
    wc.hbrBackground = platform::get_stock_object(static_cast<int>(platform::GRAY_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;
    if (platform::register_class(&wc) == 0) return 0;
  }
  app_instance = instance;
  platform::register_custom_controls();

  const platform::RECT r = main_window_rect(platform::get_system_metrics(platform::SM_CXSCREEN),
                                            platform::get_system_metrics(platform::SM_CYSCREEN));
  main_window = platform::create_window(
      kClassName, "", platform::WS_OVERLAPPEDWINDOW | platform::WS_CLIPCHILDREN, r.left, r.top,
      r.right - r.left, r.bottom - r.top, 0, 0, instance, nullptr);
  if (main_window == 0) return 0;
  place_window(main_window);
  platform::show_window(main_window, platform::SW_HIDE);
  platform::update_window(main_window);
  platform::enable_window(main_window, false);
  catalog::set_main_window(main_window);

  const int result = setup_main(argc, argv);

  platform::enable_window(main_window, true);
  platform::destroy_window(main_window);
  catalog::set_main_window(0);
  main_window = 0;

  platform::MSG msg{};
  while (platform::get_message(&msg, 0, 0, 0)) {
    if (progress_dialog != 0 && platform::is_dialog_message(progress_dialog, &msg)) continue;
    platform::translate_message(&msg);
    platform::dispatch_message(&msg);
  }
  return result;
}

}  // namespace app

// Profile settings: the table of setting numbers over VODUVADO.INI.
#include "common/settings.h"

#include <array>
#include <string>

#include "common/chars.h"
#include "host/host.h"
#include "host/profile.h"

namespace common {

namespace {

constexpr const char* kProfile = "VODUVADO.INI";

// The profile in the Windows directory, its name in the DOS code page as
// every file name the program hands to the file system.
std::string profile_path() {
  char dir[260] = {};
  if (host::get_windows_directory(dir, sizeof dir) >= sizeof dir) dir[0] = '\0';
  std::string path = dir;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += kProfile;
  ansi_to_oem(path.data(), 0);
  return path;
}

constexpr std::array<Setting, kSettingCount> kSettings = {{
    {"General", "WindowSize"},         {"General", "3DDisplay"},
    {"SpeedButtons", "Buttons"},       {"SpeedButtons", "ButtonStyle"},
    {"Colors", "DataForeground"},      {"Colors", "DataBackground"},
    {"Colors", "PromptForeground"},    {"Colors", "PromptBackground"},
    {"Colors", "StatusbarForeground"}, {"Colors", "StatusbarBackground"},
    {"Fonts", "ProfileScreen"},        {"Fonts", "AddInfoScreen"},
    {"General", "ConfirmLevel"},       {"General", "3.0 Keys"},
    {"General", "ResizeWin"},          {"General", "ResultsFields"},
    {"General", "PreloadPreviewer"},   {"General", "VisitComment"},
    {"Administrator", "Expanded"},     {"General", "UseNetDLL"},
}};

}  // namespace

const Setting* setting_entry(int number) {
  // Negative numbers are refused like numbers above the table.
  if (number < 0 || number >= kSettingCount) return nullptr;
  return &kSettings[number];
}

int read_setting(int number, char* buffer, size_t size) {
  const Setting* s = setting_entry(number);
  if (s == nullptr || buffer == nullptr || size == 0) return 0;
  return host::get_private_profile_string(s->section, s->key, "", buffer, size,
                                          profile_path().c_str());
}

int write_setting(int number, const char* text) {
  const Setting* s = setting_entry(number);
  if (s == nullptr || text == nullptr) return 1;
  return host::write_private_profile_string(s->section, s->key, text, profile_path().c_str());
}

}  // namespace common

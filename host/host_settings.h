// The settings the host options decide, shared by the option parser
// (host_options.cc) and the accessors of host.cc.  Internal to host/.
#pragma once

#include <string>

#include "host/host.h"

namespace host {

struct HostSettings {
  std::string program_name = "travkit";  // for the lines on standard error
  std::string windows_directory = "C:\\WINDOWS";
  std::string program_directory = "Y:\\";
  std::string module_path;  // argument 0
  HostUi ui = HostUi::batch;
  bool ui_by_default = false;  // neither --ui nor TRAVKIT_UI: chosen from the terminal
  bool yes = false;
  bool has_script = false;
  std::string script;
  bool has_transcript = false;
  std::string transcript;
  bool screen_given = false;
  int screen_width = 640;
  int screen_height = 480;
  int terminal_columns = 0;  // 0: no terminal has reported its size
  int terminal_rows = 0;
  int code_page = 437;
};

HostSettings& host_settings();

}  // namespace host

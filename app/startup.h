// Start-up of the set-up utility: the entry point with the hidden main
// window and the message loop, and the preparation of the process
// (context record, workstation record, catalogues, data path) before the
// set-up run.
//
//   int main(int argc, char** argv) {
//     host::host_start(argc, argv);
//     return app::win_main(&resources::travkit_module, argc, argv);
//   }
#pragma once

#include <cstddef>

#include "ui/window.h"

namespace app {

// The entry point: registers the window class, creates the main window
// hidden and disabled, runs setup_main and the message loop.  Returns
// setup_main's result, or 0 when the class or window cannot be made.
int win_main(ui::HINSTANCE instance, int argc, char** argv);

ui::LRESULT MAINWNDPROC(ui::HWND window, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp);

// Context record, workstation record, catalogues, data path, then the
// set-up run; returns its result (0, or -1 when the connection failed).
int setup_main(int argc, char** argv);

// Finds the data path among the arguments (keyword: catalogue text 3746)
// or in the datapath file and stores it in context field 4.  With
// `required` a missing data path ends the program (fatal exit -9).
void resolve_data_path(int argc, char** argv, int required);

// Reads the datapath file beside the program into `path` (80 bytes) unless
// `path` is set already; returns the path's first byte (0 when empty).
char read_datapath_file(const char* program_path, char* path, int required);

// The longest data path the context's field 4 holds.
constexpr size_t kMaxDataPath = 67;

// The main window's rectangle at creation on a screen of that size.
ui::RECT main_window_rect(int screen_width, int screen_height);

}  // namespace app

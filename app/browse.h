// File and directory browsing over the common open-file dialog.
//
// browse_for_path shows the open-file dialog starting at the caller's path
// and gives back the chosen path in lower case, or the empty text when the
// user cancelled.  In directory mode a hook turns the dialog into a
// directory chooser: the file list and file types are hidden and the
// file-name field shows the current directory, so that the user navigates
// to a directory and presses OK with the field showing it.  The process's
// current drive and directories are the same afterwards as before.
//
//   char path[80] = "C:\\PORT\\";
//   app::browse_for_path(dialog, path, app::kBrowseDirectory);   // "c:\port\" or ""
#pragma once

#include "ui/dialog.h"

namespace app {

constexpr int kBrowseFile = 1;
constexpr int kBrowseDirectory = 0;
constexpr size_t kBrowseBufferSize = 80;

// path: a buffer of kBrowseBufferSize bytes.  Returns path.
char* browse_for_path(ui::HWND owner, char* path, int mode);

ui::BOOL DVBROWSEFILEHOOK(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp);
ui::BOOL DVBROWSEDIRHOOK(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM lp);

// Hides the chooser's file list, file types and the labels it does not
// need and moves the directory list, drive box and buttons under the
// file-name field.
void arrange_directory_chooser(ui::HWND dialog);

// The current directory of the drive the chooser's drive box shows, lower
// case, in a buffer of 80 bytes; 0, or -1 with an empty buffer when that
// drive has no current directory.
int chooser_current_dir(ui::HWND dialog, char* buffer);

}  // namespace app

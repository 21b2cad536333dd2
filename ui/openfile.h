// The common open-file dialog ("OPENFILE").
//
// get_open_file_name() shows a dialog with the standard controls: the
// file-name edit, the file list (files of the current directory matching
// the filter), the directory list (".." when not at a root, then the
// subdirectories), the file-type box, the drive box (the mapped drives as
// "c:"), the current-directory text and the labels, OK and Cancel.  Names
// are shown in lower case.  The process's current drive and directory
// follow the navigation; with OFN_NOCHANGEDIR the dialog puts them back
// when it ends.
//
// A hook (OFN_ENABLEHOOK) is called first with every message of the dialog;
// TRUE means it handled the message and the dialog's own processing is
// skipped, FALSE leaves the message to that processing.  WM_INITDIALOG
// reaches the hook after the dialog has filled its controls, with the
// request as its long parameter; the hook's answer decides the first focus.
//
// The dialog's own processing: OK on a typed or selected directory (or a
// drive, "x:") moves there; OK on a pattern with wildcards makes it the
// filter; OK on a file name ends the dialog with the full path in the file
// buffer.  With OFN_PATHMUSTEXIST a name whose directory does not exist is
// refused with a message box, with OFN_FILEMUSTEXIST a file that does not
// exist as well; a path longer than the file buffer is refused too.
//
//   char file[80] = "";
//   OPENFILENAME ofn{};
//   ofn.lStructSize = sizeof ofn;  ofn.hwndOwner = dlg;
//   ofn.lpstrFile = file;  ofn.nMaxFile = sizeof file;
//   ofn.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
//   if (get_open_file_name(&ofn)) use(file);
#pragma once

#include <cstdint>

#include "ui/dialog.h"

namespace ui {

struct OPENFILENAME {
  uint32_t lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const char* lpstrFilter;  // pairs "description\0pattern\0", ended by an empty one
  char* lpstrCustomFilter;
  uint32_t nMaxCustFilter;
  uint32_t nFilterIndex;  // 1-based
  char* lpstrFile;        // in: the initial name; out: the chosen path
  uint32_t nMaxFile;
  char* lpstrFileTitle;  // out: the name without its directory (may be null)
  uint32_t nMaxFileTitle;
  const char* lpstrInitialDir;
  const char* lpstrTitle;  // caption; null gives "Open"
  uint32_t Flags;
  uint16_t nFileOffset;     // out: where the name starts in lpstrFile
  uint16_t nFileExtension;  // out: where the extension starts (0: none)
  const char* lpstrDefExt;
  LPARAM lCustData;
  DLGPROC lpfnHook;
  const char* lpTemplateName;
};

constexpr uint32_t OFN_READONLY = 0x00000001;
constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
constexpr uint32_t OFN_NOCHANGEDIR = 0x00000008;
constexpr uint32_t OFN_ENABLEHOOK = 0x00000020;
constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;

// The control ids of the dialog.
constexpr int OFN_ID_CURRENT_DIR = 1088;  // current-directory text
constexpr int OFN_ID_TYPE_LABEL = 1089;
constexpr int OFN_ID_NAME_LABEL = 1090;
constexpr int OFN_ID_DRIVE_LABEL = 1091;
constexpr int OFN_ID_FILE_LIST = 1120;
constexpr int OFN_ID_DIR_LIST = 1121;
constexpr int OFN_ID_TYPE_BOX = 1136;
constexpr int OFN_ID_DRIVE_BOX = 1137;
constexpr int OFN_ID_FILE_NAME = 1152;

// Runs the dialog; TRUE when a file was chosen (the file buffer holds it),
// FALSE when the user cancelled or the request is unusable.
BOOL get_open_file_name(OPENFILENAME* ofn);

}  // namespace ui

// The dialog procedures of the set-up utility.
#include "app/dialogs.h"

#include <array>
#include <cstring>
#include <string>

#include "app/browse.h"
#include "app/setup.h"
#include "app/texts.h"
#include "app/validators.h"
#include "catalog/messages.h"
#include "client/ops.h"
#include "common/chars.h"
#include "dict/dictionary.h"
#include "dict/keys.h"
#include "dict/records_state.h"
#include "host/host.h"
#include "ui/message.h"
#include "ui/msgbox.h"

#ifndef TRAVKIT_VERSION
#define TRAVKIT_VERSION "1.0.0"
#endif

namespace app {

namespace {

using ui::FALSE;
using ui::TRUE;

constexpr int kTextSetupCaption = 4004;
constexpr int kTextTargetLabel = 4016;
constexpr int kTextWorkstationLabel = 4017;
constexpr int kTextScreenLabel = 4018;
constexpr int kTextHelp = 4019;
constexpr int kTextReady = 4020;
constexpr int kTextProgressCaption = 4021;
constexpr int kTextOk = 3879;
constexpr int kTextCancel = 3880;
constexpr int kTextHelpButton = 3894;
constexpr int kTextBrowse = 3591;
constexpr int kTextNoTarget = 700;

constexpr int kIdTargetLabel = 500;
constexpr int kIdTarget = 501;
constexpr int kIdWorkstationLabel = 502;
constexpr int kIdWorkstations = 503;
constexpr int kIdScreenLabel = 504;
constexpr int kIdScreens = 505;
constexpr int kIdFirstIdentification = 506;
constexpr int kIdHelpText = 513;
constexpr int kIdReadyText = 514;
constexpr int kIdHelp = 10;
constexpr int kIdBrowse = 30;

constexpr int kErrorBoxWithoutCaption = 7;
constexpr size_t kHelpBufferSize = 1500;
constexpr size_t kIdLength = 8;

// Adds the identifier at the start of every record of `file`, walked in
// key-1 order from the first, to the combo box.  A failing read ends the
// list where it got.
void fill_list(ui::HWND dialog, int id, int file, uint8_t* record, size_t length) {
  std::memset(record, 0, length);
  std::array<uint8_t, dict::kKeyBufferSize> key{};
  dict::build_key(file, 1, key.data(), record);
  client::fetch_by_key(file, 1, key.data(), record);
  for (int r = client::record_request(7, file, record); r == 0;
       r = client::fetch_step(3, file, 1, record)) {
    char item[kIdLength + 1] = {};
    std::memcpy(item, record, kIdLength);
    ui::send_dlg_item_message(dialog, id, ui::CB_ADDSTRING, 0, reinterpret_cast<ui::LPARAM>(item));
  }
}

void select_prefix(ui::HWND dialog, int id, const char* text) {
  ui::send_dlg_item_message(dialog, id, ui::CB_SELECTSTRING, static_cast<ui::WPARAM>(-1),
                            reinterpret_cast<ui::LPARAM>(text));
}

// The text of the selected item of a combo box, empty without selection.
void selected_item(ui::HWND dialog, int id, char* text, size_t size) {
  text[0] = '\0';
  const auto index = ui::send_dlg_item_message(dialog, id, ui::CB_GETCURSEL, 0, 0);
  if (index < 0) return;
  const auto length =
      ui::send_dlg_item_message(dialog, id, ui::CB_GETLBTEXTLEN, static_cast<ui::WPARAM>(index), 0);
  if (length < 0 || static_cast<size_t>(length) >= size) return;
  ui::send_dlg_item_message(dialog, id, ui::CB_GETLBTEXT, static_cast<ui::WPARAM>(index),
                            reinterpret_cast<ui::LPARAM>(text));
}

void init_setup_dialog(ui::HWND dialog) {
  place_window(dialog);
  set_caption_text(dialog, kTextSetupCaption);
  set_item_text(dialog, ui::IDOK, kTextOk);
  set_item_text(dialog, ui::IDCANCEL, kTextCancel);
  set_item_text(dialog, kIdHelp, kTextHelpButton);
  set_item_text(dialog, kIdBrowse, kTextBrowse);
  set_item_text(dialog, kIdTargetLabel, kTextTargetLabel);
  set_item_text(dialog, kIdWorkstationLabel, kTextWorkstationLabel);
  set_item_text(dialog, kIdScreenLabel, kTextScreenLabel);
  for (int i = 0; i < 5; ++i) {
    ui::set_dlg_item_text(dialog, kIdFirstIdentification + i, kIdentificationLines[i]);
  }

  std::array<uint8_t, dict::kWorkstationRecordLength> workstation{};
  fill_list(dialog, kIdWorkstations, dict::kWorkstation, workstation.data(), workstation.size());
  std::array<uint8_t, dict::kScreenRecordLength> screen{};
  fill_list(dialog, kIdScreens, dict::kScreen, screen.data(), screen.size());

  std::array<char, 200> text{};
  copy_text(text.data(), sizeof setup_choices.target_dir, setup_choices.target_dir);
  validate_target_dir(nullptr, nullptr, text.data(), kModeNormalise);
  ui::set_dlg_item_text(dialog, kIdTarget, text.data());

  text.fill(0);
  copy_text(text.data(), sizeof setup_choices.workstation_id, setup_choices.workstation_id);
  validate_workstation(nullptr, nullptr, text.data(), kModeNormalise);
  select_prefix(dialog, kIdWorkstations, text.data());

  text.fill(0);
  copy_text(text.data(), sizeof setup_choices.screen_id, setup_choices.screen_id);
  validate_screen(nullptr, nullptr, text.data(), kModeNormalise);
  select_prefix(dialog, kIdScreens, text.data());
}

// What a refused workstation or screen choice is about: the record chosen,
// or, with none chosen, the preset that named none.
std::string record_refused(const char* file, const char* chosen, const char* preset,
                           const char* option) {
  if (chosen[0] != '\0') {
    return std::string(file) + " record \"" + chosen + "\" (preset: " + option + "=)";
  }
  if (preset[0] != '\0') {
    return std::string("no ") + file + " record " + preset + " (preset: " + option + "=" + preset +
           ")";
  }
  return std::string("no ") + file + " record chosen (preset: " + option + "=)";
}

// OK: the fields are checked in order and the first refusal is shown; the
// dialog ends only when all three are accepted.
void accept_setup_dialog(ui::HWND dialog) {
  std::array<char, 200> text{};
  ui::get_dlg_item_text(dialog, kIdTarget, text.data(), kFieldTextSize);
  common::to_upper_string(text.data());
  // What a refusal is about, for the detail of its message.
  std::string refused = "the target directory \"" + std::string(text.data()) + "\" (preset: dir=)";
  int result = validate_target_dir(nullptr, nullptr, text.data(), kModeAccept);
  if (result != -1)
    copy_text(setup_choices.target_dir, sizeof setup_choices.target_dir, text.data());
  if (result == 0 && setup_choices.target_dir[0] == '\0') {
    set_message_text(kTextNoTarget);
    result = -1;
  }
  if (result == 0) {
    selected_item(dialog, kIdWorkstations, text.data(), text.size());
    refused = record_refused("WORKSTATION", text.data(), setup_choices.workstation_id, "wid");
    result = validate_workstation(nullptr, nullptr, text.data(), kModeAccept);
    if (result != -1) {
      copy_text(setup_choices.workstation_id, sizeof setup_choices.workstation_id, text.data());
    }
  }
  if (result == 0) {
    selected_item(dialog, kIdScreens, text.data(), text.size());
    refused = record_refused("SCREEN", text.data(), setup_choices.screen_id, "sid");
    result = validate_screen(nullptr, nullptr, text.data(), kModeAccept);
    if (result != -1)
      copy_text(setup_choices.screen_id, sizeof setup_choices.screen_id, text.data());
  }
  if (result != 0) {
    ui::set_message_detail(refused.c_str());
    catalog::show_error(catalog::message_buffer.data(), kErrorBoxWithoutCaption);
    return;
  }
  char windows[sizeof setup_choices.windows_dir] = {};
  if (host::get_windows_directory(windows, sizeof windows) >= sizeof windows) windows[0] = '\0';
  copy_text(setup_choices.windows_dir, sizeof setup_choices.windows_dir, windows);
  dos_edition = 0;
  ui::end_dialog(dialog, 1);
}

void browse_target(ui::HWND dialog) {
  char path[kBrowseBufferSize] = {};
  ui::get_dlg_item_text(dialog, kIdTarget, path, sizeof path);
  browse_for_path(dialog, path, kBrowseDirectory);
  if (path[0] != '\0') ui::set_dlg_item_text(dialog, kIdTarget, path);
  ui::set_focus(ui::get_dlg_item(dialog, kIdTarget));
}

}  // namespace

const char* const kIdentificationLines[5] = {
    "Travkit Portable Setup " TRAVKIT_VERSION " for Windows",
    "Copyright (C) 1994-2026 the Travkit developers",
    "The Travkit developers, Delft",
    "All rights reserved.",
    "Released 22 December 2026",
};

ui::POINT placed_position(int screen_width, int screen_height, int width, int height) {
  return ui::POINT{(screen_width - width) / 2, (screen_height - height) / 3};
}

void place_window(ui::HWND window) {
  ui::RECT rect{};
  ui::get_window_rect(window, &rect);
  const ui::POINT at = placed_position(ui::get_system_metrics(ui::SM_CXSCREEN),
                                       ui::get_system_metrics(ui::SM_CYSCREEN),
                                       rect.right - rect.left, rect.bottom - rect.top);
  ui::set_window_pos(window, 0, at.x, at.y, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER);
}

void join_help_lines(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\n' && p[1] != '\n') *p = ' ';
  }
}

intptr_t run_modal(const char* template_name, ui::HWND owner, ui::DLGPROC proc) {
  ui::DLGPROC instance = ui::make_proc_instance(proc, app_instance);
  const intptr_t result = ui::dialog_box(app_instance, template_name, owner, instance);
  ui::free_proc_instance(instance);
  return result;
}

ui::BOOL TRAVKIT1DLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM) {
  switch (message) {
    case ui::WM_INITDIALOG:
      init_setup_dialog(dialog);
      return TRUE;
    case ui::WM_COMMAND:
      switch (ui::command_id(wp)) {
        case ui::IDOK:
          accept_setup_dialog(dialog);
          return TRUE;
        case ui::IDCANCEL:
          ui::end_dialog(dialog, 2);
          return TRUE;
        case kIdHelp: {
          const ui::HWND focus = ui::get_focus();
          run_modal("TRAVKITHLPDLG", dialog, TRAVKITHLPDLGPROC);
          ui::set_focus(focus);
          return TRUE;
        }
        case kIdBrowse:
          browse_target(dialog);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

ui::BOOL TRAVKIT2DLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM, ui::LPARAM) {
  switch (message) {
    case ui::WM_INITDIALOG:
      place_window(dialog);
      set_caption_text(dialog, kTextProgressCaption);
      return TRUE;
    case ui::WM_COMMAND:
      return TRUE;  // Enter and Esc do nothing here
    default:
      return FALSE;
  }
}

ui::BOOL TRAVKIT3DLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM) {
  switch (message) {
    case ui::WM_INITDIALOG:
      place_window(dialog);
      set_caption_text(dialog, kTextProgressCaption);
      set_item_text(dialog, kIdReadyText, kTextReady);
      set_item_text(dialog, ui::IDOK, kTextOk);
      return TRUE;
    case ui::WM_COMMAND:
      if (ui::command_id(wp) != ui::IDOK) return FALSE;
      ui::end_dialog(dialog, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

ui::BOOL TRAVKITHLPDLGPROC(ui::HWND dialog, ui::UINT message, ui::WPARAM wp, ui::LPARAM) {
  switch (message) {
    case ui::WM_INITDIALOG: {
      place_window(dialog);
      set_caption_text(dialog, kTextSetupCaption);
      set_item_text(dialog, ui::IDOK, kTextOk);
      char text[kHelpBufferSize];
      copy_text(text, sizeof text, catalogue_text(kTextHelp, kHelpBufferSize - 1).c_str());
      join_help_lines(text);
      ui::set_dlg_item_text(dialog, kIdHelpText, text);
      return TRUE;
    }
    case ui::WM_COMMAND:
      if (ui::command_id(wp) != ui::IDOK) return FALSE;
      ui::end_dialog(dialog, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace app

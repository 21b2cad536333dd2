// Catalogue texts as the set-up utility uses them: copied out at once (each
// lookup paired with its release) and bounded by the caller's buffer.
//
//   app::set_message_text(4006);                  // the refusal's text
//   app::set_item_text(dlg, 500, 4016);           // a label from the catalogue
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "ui/dialog.h"

namespace app {

// Copies at most size - 1 characters of text and terminates them.
inline void copy_text(char* destination, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

// The text of `number`, at most `max` characters.
inline std::string catalogue_text(int number, size_t max = std::string::npos) {
  char* copy = catalog::get_text_copy(number);
  std::string text = copy != nullptr ? copy : "";
  catalog::release_text();
  if (text.size() > max) text.resize(max);
  return text;
}

// Puts the text into the message buffer (cut to the buffer).
inline void set_message_text(int number) {
  std::snprintf(catalog::message_buffer.data(), catalog::message_buffer.size(), "%s",
                catalogue_text(number).c_str());
}

// "TEXT: NAME" in the message buffer.
inline void set_message_with_name(int number, const char* name) {
  std::snprintf(catalog::message_buffer.data(), catalog::message_buffer.size(), "%s: %s",
                catalogue_text(number).c_str(), name);
}

inline void set_item_text(ui::HWND dialog, int id, int number) {
  ui::set_dlg_item_text(dialog, id, catalogue_text(number).c_str());
}

inline void set_caption_text(ui::HWND window, int number) {
  ui::set_window_text(window, catalogue_text(number).c_str());
}

}  // namespace app

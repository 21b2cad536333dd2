// Messages, confirmations and the fatal exit.
//
// Error boxes, the Retry/Cancel box of the locking code, yes/no questions,
// confirmations that the user's confirm level may suppress, and fatal_exit,
// which closes the connection, shows a last box and unwinds to the top level
// of the program with the value 144.  The unwinding is the one exception that
// crosses module boundaries: the top level (and tests) catch FatalUnwind.
#pragma once

#include <array>

#include "platform/msgbox.h"

namespace catalog {

// The shared 200-byte buffer in which callers compose a message.
extern std::array<char, 200> message_buffer;

// Carried from fatal_exit to the top level; the process ends with `value`.
struct FatalUnwind {
  int code;   // the fatal error code given to fatal_exit
  int value;  // 144
};

// The program's main window, which owns the Retry/Cancel box (0 until set).
void set_main_window(platform::HWND window);

void show_error(char* text, int kind);
int ask_retry(char* text);
int ask_yes_no(char* text);
int ask_yes_no_text(int text_number);
int confirm(int text_number);
void reset_confirm_level();
[[noreturn]] void fatal_exit(int code, const char* text = nullptr);

}  // namespace catalog

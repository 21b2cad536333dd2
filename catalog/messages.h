// Messages, confirmations and the fatal exit.
//
// Error boxes, the Retry/Cancel box of the locking code, yes/no questions,
// confirmations that the user's confirm level may suppress, and the box of the
// fatal exit (common/fatal.h).  fatal_exit here is the common one; the box it
// shows is the catalogue's once the program's start-up has called
// install_fatal_box.
#pragma once

#include <array>

#include "common/fatal.h"
#include "ui/msgbox.h"

namespace catalog {

// The shared 200-byte buffer in which callers compose a message.
extern std::array<char, 200> message_buffer;

// The program's main window, which owns the Retry/Cancel box (0 until set).
void set_main_window(ui::HWND window);

void show_error(char* text, int kind);
int ask_retry(char* text);
int ask_yes_no(char* text);
int ask_yes_no_text(int text_number);
int confirm(int text_number);
void reset_confirm_level();
[[noreturn]] void fatal_exit(int code, const char* text = nullptr);

// Installs the fatal exit's box: the text in an error box with the
// catalogue's caption ("521: Out of Memory" and "Error Creating Window"
// without the catalogue).  A program's start-up calls it once.
void install_fatal_box();

}  // namespace catalog

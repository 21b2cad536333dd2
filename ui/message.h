// The message queue and the loops around it.
//
// One queue for the process.  get_message() takes the next posted message;
// when none is waiting it delivers WM_PAINT to a dialog that has been shown
// or has just handled an input, and only then asks the front end in use for
// the next input (a key, or a script command), which the layer turns into
// the messages a user's input would make.  peek_message() never waits and
// never asks for input, so a lock wait can look at the queue cheaply.
//
//   MSG msg;
//   while (get_message(&msg, 0, 0, 0)) {
//     if (progress && is_dialog_message(progress, &msg)) continue;
//     translate_message(&msg);
//     dispatch_message(&msg);
//   }
//   return static_cast<int>(msg.wParam);
#pragma once

#include "ui/window.h"

namespace ui {

// Posts a message for the window's procedure; 0 is a message of the thread.
BOOL post_message(HWND window, UINT msg, WPARAM wp, LPARAM lp);
// Calls the window's procedure at once and returns its answer.
LRESULT send_message(HWND window, UINT msg, WPARAM wp, LPARAM lp);
// Posts WM_QUIT with the exit code as its word parameter.
void post_quit_message(int exit_code);

// Takes the next message (waiting for input as above); FALSE for WM_QUIT.
// The window filter and the message range are accepted as 0, 0, 0.
BOOL get_message(MSG* msg, HWND window, UINT first, UINT last);

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
// Looks at the queue without waiting; TRUE when a message is there.
BOOL peek_message(MSG* msg, HWND window, UINT first, UINT last, UINT remove);

// Makes WM_CHAR from a key that gives a character.
BOOL translate_message(const MSG* msg);
LRESULT dispatch_message(const MSG* msg);

// Handles the message when it is meant for the dialog or one of its
// controls: Tab and Shift-Tab move the focus, Enter presses the focused push
// button or else the default button, Space presses a focused button, Esc
// sends IDCANCEL, and every other message is dispatched to its window.
// FALSE when the message is for another window.
BOOL is_dialog_message(HWND dialog, MSG* msg);

}  // namespace ui

// Message boxes.
//
// The one call through which the system shows a message box.  The dialog
// layer installs a handler that shows the box in the front end in use;
// without one the box is written to the transcript and answered the way
// batch mode answers (no to questions unless --yes, OK to errors, Retry up
// to ten times in a row and then Cancel).
#pragma once

#include <cstdint>
#include <string>

namespace ui {

using HWND = uintptr_t;  // window handle; 0 is none

// Styles (the values of the Windows API).
constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_OKCANCEL = 0x0001;
constexpr unsigned MB_YESNO = 0x0004;
constexpr unsigned MB_RETRYCANCEL = 0x0005;
constexpr unsigned MB_ICONHAND = 0x0010;
constexpr unsigned MB_ICONQUESTION = 0x0020;
constexpr unsigned MB_ICONEXCLAMATION = 0x0030;
constexpr unsigned MB_ICONASTERISK = 0x0040;
constexpr unsigned MB_TASKMODAL = 0x2000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a box with the Windows-1252 text and caption; returns the answer.
int message_box(HWND owner, const char* text, const char* caption, unsigned style);

// What the next box is about: the path, file or record concerned, in
// Windows-1252 (a host path in UTF-8 is given as it is), for a person who
// reads standard error or the transcript file.  The box's own text stays as
// the catalogue has it.  The detail belongs to the next box only: message_box
// forgets it once that box is answered.
//
//   ui::set_message_detail(directory.c_str());
//   catalog::show_error(catalog::message_buffer.data(), 2);
//
// Batch and script runs write every error box (stop or exclamation icon) as
// one line on standard error, "travkit: TEXT: DETAIL" (error_box_line), and,
// when the transcript goes to a file, give its msgbox event a last key
// "detail":DETAIL.  The terminal front end shows the box unchanged.
void set_message_detail(const char* ansi);
const char* message_detail();  // "" when none is pending
// The box's text with its line feeds as blanks, ": " and the pending
// detail when there is one, as UTF-8.
std::string error_box_line(const char* text);
// Writes "NAME: " and error_box_line(text) on standard error (NAME is the
// program of the host options, "travkit" by default) when the style is an
// error box's.  The batch and script front ends call it for each box they
// answer.
void report_error_box(const char* text, unsigned style);
// The pending detail of an error box, for its msgbox event; null for other
// boxes.
const char* error_box_detail(unsigned style);
// Writes "NAME: LINE" (UTF-8) on standard error.
void write_error_line(const std::string& line);

// Keyboard focus, remembered and given back around every box.
HWND get_focus();
HWND set_focus(HWND window);

// A hook through which the dialog layer takes over message boxes (and tests
// answer them).  Null restores the built-in batch answering.
using MessageBoxHandler = int (*)(HWND owner, const char* text, const char* caption,
                                  unsigned style);
void set_message_box_handler(MessageBoxHandler handler);
// The handler installed, or null.
MessageBoxHandler message_box_handler();

// The batch answering, for front ends that answer boxes the batch way: the
// box is written to the transcript with its answer.  Questions (yes/no,
// OK/cancel) are answered no (cancel) unless --yes, then yes (OK); OK boxes
// are acknowledged; a retry/cancel box is answered Retry up to ten times in
// a row, then Cancel (any other box, or that Cancel, starts the count anew).
int batch_message_box(HWND owner, const char* text, const char* caption, unsigned style);

// The transcript's names for a style's buttons ("ok", "okcancel", "yesno",
// "retrycancel", ...), its icon ("stop", "question", "exclamation",
// "information", "none") and an answer ("ok", "cancel", "retry", "yes", ...).
const char* message_box_buttons_name(unsigned style);
const char* message_box_icon_name(unsigned style);
const char* message_box_answer_name(int answer);

}  // namespace ui

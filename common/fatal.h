// The fatal exit's core: the codes, their fixed texts and the unwind.
//
// fatal_exit ends the program: it copies the text to show (the fixed text of
// the code, or the caller's own for kFatalOwnText), runs the clean-up hook (the
// client installs the connection close there), hands the code and text to the
// box hook (the catalogue installs the one box it shows) and unwinds to the
// top level of the program with FatalUnwind.  The unwinding is the one
// exception that crosses module boundaries: the top level (and tests) catch
// it.  A fatal exit raised while one is under way (inside either hook) does
// not start over: it unwinds back into the first one, which carries on.
// The program's start-up installs the hooks (ARCHITECTURE.md lists them).
// Without a clean-up hook (a program without a connection) that step is
// skipped; without a box hook the code and text go to standard error as
// "fatal error CODE: TEXT", so that a program whose start-up forgot the box
// still says why it ended (and its tests see the line).
//
// Usage:
//   if (block == nullptr) common::fatal_exit(common::kFatalOutOfMemory);
//   common::fatal_exit(common::kFatalOwnText, "Near Memory block overwritten!");
#pragma once

namespace common {

// The fatal error codes.
constexpr int kFatalOutOfMemory = -2;
constexpr int kFatalBadParameters = -3;
constexpr int kFatalUndefinedGroup = -4;
constexpr int kFatalNoProgramAccess = -5;
constexpr int kFatalLockingAborted = -6;
constexpr int kFatalDataError = -7;
constexpr int kFatalWindowFailed = -8;
constexpr int kFatalDataAccess = -9;
constexpr int kFatalInsufficientAccess = -10;
constexpr int kFatalOwnText = -22;  // the caller's text is shown
constexpr int kFatalServerPaused = -23;
constexpr int kFatalNullHandle = -24;
constexpr int kFatalSpawnFailed = -25;
constexpr int kFatalUnknownContextField = 516;  // the context record lacks the field asked for

// The value the process ends with after a fatal exit.
constexpr int kFatalExitValue = 144;

// Carried from fatal_exit to the top level; the process ends with `value`.
struct FatalUnwind {
  int code;   // the fatal error code given to fatal_exit
  int value;  // kFatalExitValue
};

// The fixed text of a code ("" for codes without one, kFatalOwnText among them).
const char* fatal_text(int code);

// Run first, before anything is shown (the client closes its connection).
using FatalCleanup = void (*)();
// Shows the one last box: the code and the text (a copy of at most 199
// characters the box may change).
using FatalBox = void (*)(int code, char* text);
void set_fatal_cleanup(FatalCleanup cleanup);
void set_fatal_box(FatalBox box);
// The hooks installed, or null.
FatalCleanup fatal_cleanup();
FatalBox fatal_box();

[[noreturn]] void fatal_exit(int code, const char* text = nullptr);

}  // namespace common

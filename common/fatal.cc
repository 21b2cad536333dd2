// The fatal exit's core.
#include "common/fatal.h"

#include <cstdio>
#include <cstring>

namespace common {

namespace {

FatalCleanup cleanup_hook = nullptr;
FatalBox box_hook = nullptr;
bool fatal_exit_active = false;

}  // namespace

const char* fatal_text(int code) {
  switch (code) {
    case kFatalOutOfMemory:
      return "Out of Memory";
    case kFatalBadParameters:
      return "Bad Parameter(s)";
    case kFatalUndefinedGroup:
      return "Undefined Security Group";
    case kFatalNoProgramAccess:
      return "User May not Access this Program";
    case kFatalLockingAborted:
      return "Aborted Locking Error";
    case kFatalDataError:
      return "Data Error";
    case kFatalWindowFailed:
      return "Error Creating Window";
    case kFatalDataAccess:
      return "Error Accessing Data";
    case kFatalInsufficientAccess:
      return "Insufficient Data Access";
    case kFatalServerPaused:
      return "Server Paused";
    case kFatalNullHandle:
      return "Null Memory Handle";
    case kFatalSpawnFailed:
      return "Unable to Spawn Process";
    case kFatalUnknownContextField:
      return "516: Unknown Context Field";
    default:
      return "";
  }
}

void set_fatal_cleanup(FatalCleanup cleanup) {
  cleanup_hook = cleanup;
}

void set_fatal_box(FatalBox box) {
  box_hook = box;
}

FatalCleanup fatal_cleanup() {
  return cleanup_hook;
}

FatalBox fatal_box() {
  return box_hook;
}

[[noreturn]] void fatal_exit(int code, const char* text) {
  if (fatal_exit_active) {
    // Raised from inside the fatal exit under way: go back to it.
    throw FatalUnwind{code, kFatalExitValue};
  }
  fatal_exit_active = true;

  // The text may sit in a buffer the clean-up reuses: copy it first.
  const char* source = code == kFatalOwnText ? text : fatal_text(code);
  if (source == nullptr) source = "";
  char copy[200];
  size_t n = strnlen(source, sizeof copy - 1);
  std::memcpy(copy, source, n);
  copy[n] = '\0';

  try {
    if (cleanup_hook != nullptr) cleanup_hook();
  } catch (const FatalUnwind&) {
    // The clean-up failed on its way down; the first error is the one to show.
  }
  try {
    if (box_hook != nullptr) {
      box_hook(code, copy);
    } else {
      std::fprintf(stderr, "fatal error %d: %s\n", code, copy);
      std::fflush(stderr);
    }
  } catch (const FatalUnwind&) {
  }

  fatal_exit_active = false;
  throw FatalUnwind{code, kFatalExitValue};
}

}  // namespace common

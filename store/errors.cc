// Store error codes and their reporting.
//
// The error variable (common/shared_file.h) is the process's: host calls
// leave their error in host::dos_last_error(), and a routine that fails
// because of one copies it there with take_host_error(), so that a code
// set by the store is never overwritten by a later host call of the same
// operation (an unlock after a failed read, say).
#include "store/errors.h"

#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "dict/dictionary.h"
#include "host/dos.h"

namespace store {

int error_file_number = 0;

namespace {

constexpr int kTextLimit = 119;     // characters of the catalogue text
constexpr int kMessageLimit = 120;  // characters of the text with the file name

// Codes -101 ... -113 and -1 ... -13 name the same errors.
int normalized(int code) {
  return code < -100 ? code + 100 : code;
}

}  // namespace

bool is_fatal_store_error(int code) {
  if (code >= 0) return true;
  const int c = normalized(code);
  return !(c == -1 || c == -3 || c == -4 || c == -5);
}

namespace {

// The message of a code: the platform's text for an error number, else the
// catalogue text (with the file's name for a busy index).
void compose_message(int code, char (&text)[kMessageLimit + 1]) {
  if (code >= 0) {
    std::snprintf(text, sizeof text, "%s", host::dos_error_text(code));
    return;
  }
  const int c = normalized(code);
  std::snprintf(text, kTextLimit + 1, "%s", catalog::get_text(kFirstStoreErrorText - c));
  catalog::release_text();
  if (c == -11) {
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, " %.8s", dict::file_name(error_file_number));
  }
}

}  // namespace

void report_store_error() {
  char text[kMessageLimit + 1] = {};
  compose_message(common::last_error(), text);
  if (is_fatal_store_error(common::last_error())) catalog::fatal_exit(common::kFatalOwnText, text);
  catalog::show_error(text, 2);
}

void fail_store(int code) {
  common::set_last_error(code);
  char text[kMessageLimit + 1] = {};
  compose_message(code, text);
  catalog::fatal_exit(common::kFatalOwnText, text);
}

}  // namespace store

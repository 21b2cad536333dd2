// Message boxes: the hook of the dialog layer, or the batch answers.
#include "ui/msgbox.h"

#include <cstdio>
#include <string>

#include "host/cp1252.h"
#include "host/host.h"
#include "host/host_settings.h"
#include "host/transcript.h"

namespace ui {
namespace {

constexpr unsigned kButtonsMask = 0x000F;
constexpr unsigned kIconMask = 0x00F0;
constexpr unsigned kAbortRetryIgnore = 0x0002;
constexpr unsigned kYesNoCancel = 0x0003;
constexpr int kIdAbort = 3;
constexpr int kIdIgnore = 5;

// How many retry/cancel boxes in a row batch mode has answered Retry.
constexpr int kRetriesInARow = 10;
int g_retries = 0;

MessageBoxHandler g_handler = nullptr;

// The pending detail; a plain buffer, so that it is usable from the first
// moment of the process (a box may come up during static initialisation).
char g_detail[512] = "";

bool is_error_box(unsigned style) {
  const unsigned icon = style & kIconMask;
  return icon == MB_ICONHAND || icon == MB_ICONEXCLAMATION;
}

}  // namespace

void set_message_detail(const char* ansi) {
  if (ansi == g_detail) return;
  std::snprintf(g_detail, sizeof g_detail, "%s", ansi ? ansi : "");
}

const char* message_detail() {
  return g_detail;
}

std::string error_box_line(const char* text) {
  std::string line = host::utf8_from_1252(text ? text : "");
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (g_detail[0] == '\0') return line;
  // "The data directory cannot be opened: Z:\DATA\": the detail takes the
  // place of the sentence's full stop.
  if (!line.empty() && line.back() == '.') line.pop_back();
  const bool question = !line.empty() && line.back() == '?';
  line += (question ? " " : ": ") + host::utf8_from_1252(g_detail);
  return line;
}

void write_error_line(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", host::host_settings().program_name.c_str(), line.c_str());
  std::fflush(stderr);
}

void report_error_box(const char* text, unsigned style) {
  if (!is_error_box(style)) return;
  write_error_line(error_box_line(text));
}

const char* error_box_detail(unsigned style) {
  return is_error_box(style) ? g_detail : nullptr;
}

void set_message_box_handler(MessageBoxHandler handler) {
  g_handler = handler;
}

MessageBoxHandler message_box_handler() {
  return g_handler;
}

const char* message_box_buttons_name(unsigned style) {
  switch (style & kButtonsMask) {
    case MB_OK:
      return "ok";
    case MB_OKCANCEL:
      return "okcancel";
    case kAbortRetryIgnore:
      return "abortretryignore";
    case kYesNoCancel:
      return "yesnocancel";
    case MB_YESNO:
      return "yesno";
    case MB_RETRYCANCEL:
      return "retrycancel";
    default:
      return "ok";  // Windows shows an unknown button set as OK
  }
}

const char* message_box_icon_name(unsigned style) {
  switch (style & kIconMask) {
    case MB_ICONHAND:
      return "stop";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONEXCLAMATION:
      return "exclamation";
    case MB_ICONASTERISK:
      return "information";
    default:
      return "none";
  }
}

const char* message_box_answer_name(int answer) {
  switch (answer) {
    case IDOK:
      return "ok";
    case IDCANCEL:
      return "cancel";
    case kIdAbort:
      return "abort";
    case IDRETRY:
      return "retry";
    case kIdIgnore:
      return "ignore";
    case IDYES:
      return "yes";
    case IDNO:
      return "no";
    default:
      return "none";
  }
}

int batch_message_box(HWND, const char* text, const char* caption, unsigned style) {
  int answer;
  const unsigned buttons = style & kButtonsMask;
  if (buttons == MB_RETRYCANCEL || buttons == kAbortRetryIgnore) {
    if (g_retries < kRetriesInARow) {
      ++g_retries;
      answer = IDRETRY;
    } else {
      g_retries = 0;
      answer = buttons == MB_RETRYCANCEL ? IDCANCEL : kIdAbort;
    }
  } else {
    g_retries = 0;
    switch (buttons) {
      case MB_YESNO:
      case kYesNoCancel:
        answer = host::host_yes() ? IDYES : IDNO;
        break;
      case MB_OKCANCEL:
        answer = host::host_yes() ? IDOK : IDCANCEL;
        break;
      default:
        answer = IDOK;
        break;
    }
  }
  // A null caption is shown by Windows as "Error".
  host::transcript_msgbox(caption ? caption : "Error", text ? text : "",
                          message_box_buttons_name(style), message_box_icon_name(style),
                          message_box_answer_name(answer), error_box_detail(style));
  // A question that batch mode answers no stops what it asked about: said
  // on standard error too, with how to answer yes.  Of a series of retry
  // boxes, the first and the one given up on are said.
  const bool question = buttons == MB_YESNO || buttons == kYesNoCancel || buttons == MB_OKCANCEL;
  if (question && (answer == IDNO || answer == IDCANCEL)) {
    std::string line = error_box_line(text);
    line += line.empty() || line.back() != '?' ? ": " : " ";
    write_error_line(line + "No (batch mode answers no; --yes answers yes)");
  } else if (answer != IDRETRY || g_retries == 1) {
    report_error_box(text, style);
  }
  return answer;
}

int message_box(HWND owner, const char* text, const char* caption, unsigned style) {
  const int answer = g_handler ? g_handler(owner, text, caption, style)
                               : batch_message_box(owner, text, caption, style);
  g_detail[0] = '\0';
  return answer;
}

}  // namespace ui

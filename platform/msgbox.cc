// Message boxes: the hook of the dialog layer, or the batch answers.
#include "platform/msgbox.h"

#include "platform/host.h"
#include "platform/transcript.h"

namespace platform {
namespace {

// The low four bits of a style pick the button set and the next four the icon, so kRetryBox-like
// styles split cleanly: 0x15 gives buttons 5 and icon 0x10.
constexpr unsigned kButtonsMask = 0x000F;
constexpr unsigned kIconMask = 0x00F0;
constexpr unsigned kAbortRetryIgnore = 0x0002;
constexpr unsigned kYesNoCancel = 0x0003;
constexpr int kIdAbort = 3;
constexpr int kIdIgnore = 5;

// How many retry/cancel boxes in a row batch mode has answered Retry.
constexpr int kRetriesInARow = 10;
// Shared by retry/cancel and abort/retry/ignore boxes, so a mix of the two counts as one run.
int g_retries = 0;

MessageBoxHandler g_handler = nullptr;

}  // namespace

void set_message_box_handler(MessageBoxHandler handler) {
  g_handler = handler;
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

// Zero icon bits, or a value that is none of the four, give "none".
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
    // The tenth box raises the count from 9 to 10 and still gets Retry; the eleventh finds 10,
    // clears the count and ends the run, so a caller that loops on Retry gets out.
    if (g_retries < kRetriesInARow) {
      ++g_retries;
      answer = IDRETRY;
    } else {
      g_retries = 0;
      // Abort/retry/ignore has no Cancel button, so its run ends with Abort; Ignore is never
      // answered here.
      answer = buttons == MB_RETRYCANCEL ? IDCANCEL : kIdAbort;
    }
  } else {
    // A box without a Retry button breaks the run.
    g_retries = 0;
    switch (buttons) {
      case MB_YESNO:
      case kYesNoCancel:
        // Yes/no/cancel gets Yes or No, never Cancel.
        answer = host_yes() ? IDYES : IDNO;
        break;
      case MB_OKCANCEL:
        answer = host_yes() ? IDOK : IDCANCEL;
        break;
      // Takes MB_OK and unknown sets, in step with the "ok" that message_box_buttons_name gives
      // them.
      default:
        answer = IDOK;
        break;
    }
  }
  // A null caption is shown by Windows as "Error".
  transcript_msgbox(caption ? caption : "Error", text ? text : "", message_box_buttons_name(style),
                    message_box_icon_name(style), message_box_answer_name(answer));
  return answer;
}

int message_box(HWND owner, const char* text, const char* caption, unsigned style) {
  // With a handler set, this path neither writes the transcript nor moves the retry count.
  if (g_handler) return g_handler(owner, text, caption, style);
  return batch_message_box(owner, text, caption, style);
}

}  // namespace platform

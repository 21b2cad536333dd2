// Messages, confirmations and the fatal exit.
//
// Every box remembers the window that had the keyboard focus and gives the
// focus back afterwards.  Captions come from the catalogue and are cut to the
// 19 (21 for the retry box) characters their buffers hold; the texts come from
// the caller, and every line feed in them is shown as a blank.
//
// The fatal exit (common/fatal.h) shows its one last box here: this module
// installs the box when the program starts.  A fatal exit raised while one is
// under way (a failure inside the catalogue lookup of the box's caption) does
// not start over: it unwinds back into the first one, which still shows its
// own box.
#include "catalog/messages.h"

#include <cstring>

#include "catalog/catalog.h"
#include "common/chars.h"
#include "common/fatal.h"
#include "common/memory.h"
#include "common/settings.h"
#include "ui/msgbox.h"

namespace catalog {

std::array<char, 200> message_buffer{};

namespace {

constexpr int kErrorCaption = 3607;
constexpr int kQuestionCaption = 3867;
constexpr int kRetryPrompt = 3615;

constexpr int kConfirmLevelSetting = 12;
constexpr int kConfirmUnread = -1;
constexpr int kConfirmNever = 0;
constexpr int kConfirmNormal = 1;
constexpr int kConfirmAlways = 2;

// The questions asked at the normal confirm level; at level 0 only the
// last-resort question 1511 is asked.
constexpr int kConfirmTexts[] = {1501, 1502, 1506, 1509, 1511, 1523, 1527, 1528, 1542};
constexpr int kAlwaysAskedText = 1511;

int confirm_level = kConfirmUnread;

// Copies catalogue text `number` into `out` (at most size - 1 characters).
void copy_text(int number, char* out, size_t size) {
  const char* text = get_text(number);
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, text, n);
  std::memset(out + n, 0, size - n);
  release_text();
}

void line_feeds_to_blanks(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text == '\n') *text = ' ';
  }
}

// Shows one box and gives the focus back to the window that had it.
int show_box(ui::HWND owner, const char* text, const char* caption, unsigned style) {
  ui::HWND focus = ui::get_focus();
  int answer = ui::message_box(owner, text, caption, style);
  ui::set_focus(focus);
  return answer;
}

ui::HWND main_window = 0;

}  // namespace

void set_main_window(ui::HWND window) {
  main_window = window;
}

void show_error(char* text, int kind) {
  char caption[20] = {};
  if (kind == 2) copy_text(kErrorCaption, caption, sizeof caption);
  line_feeds_to_blanks(text);
  show_box(0, text != nullptr ? text : "", caption, ui::MB_TASKMODAL | ui::MB_ICONHAND);
}

int ask_retry(char* text) {
  char caption[22] = {};
  copy_text(kErrorCaption, caption, sizeof caption);
  line_feeds_to_blanks(text);

  const char* first = text != nullptr ? text : "";
  const char* prompt = get_text(kRetryPrompt);
  // The composed text must fit one near block; an over-long part is cut.
  constexpr size_t kMaxPart = 32000;
  size_t first_len = strnlen(first, kMaxPart);
  size_t prompt_len = strnlen(prompt, kMaxPart);
  size_t total = first_len + 1 + prompt_len + 1;
  char* box = static_cast<char*>(common::alloc_near_block(static_cast<uint16_t>(total)));
  std::memcpy(box, first, first_len);
  box[first_len] = '\n';
  std::memcpy(box + first_len + 1, prompt, prompt_len);
  box[total - 1] = '\0';
  release_text();

  int answer = show_box(main_window, box, caption, ui::MB_RETRYCANCEL | ui::MB_ICONHAND);
  common::free_near_block(box);
  return answer;
}

int ask_yes_no(char* text) {
  line_feeds_to_blanks(text);
  char caption[20] = {};
  copy_text(kQuestionCaption, caption, sizeof caption);
  int answer = ui::IDYES;
  if (text != nullptr && text[0] != '\0') {
    answer = show_box(0, text, caption, ui::MB_YESNO | ui::MB_ICONQUESTION);
  }
  return answer == ui::IDYES ? 1 : 0;
}

int ask_yes_no_text(int text_number) {
  char question[170];
  copy_text(text_number, question, 169);
  question[169] = '\0';
  return ask_yes_no(question);
}

int confirm(int text_number) {
  if (confirm_level == kConfirmUnread) {
    char value[20] = {};
    int n = common::read_setting(kConfirmLevelSetting, value, sizeof value);
    value[sizeof value - 1] = '\0';
    if (n <= 0 || value[0] == '\0') {
      confirm_level = kConfirmNormal;
    } else if (common::collate_compare_nocase(value, "ALWAYS") == 0) {
      confirm_level = kConfirmAlways;
    } else if (common::collate_compare_nocase(value, "NEVER") == 0) {
      confirm_level = kConfirmNever;
    } else {
      confirm_level = kConfirmNormal;
    }
  }

  bool ask = false;
  if (confirm_level == kConfirmAlways) {
    ask = true;
  } else if (confirm_level == kConfirmNever) {
    ask = text_number == kAlwaysAskedText;
  } else {
    for (int listed : kConfirmTexts) ask = ask || listed == text_number;
  }
  return ask ? ask_yes_no_text(text_number) : 1;
}

void reset_confirm_level() {
  confirm_level = kConfirmUnread;
}

namespace {

// The fatal exit's box.
void show_fatal_box(int code, char* text) {
  try {
    if (code == common::kFatalOutOfMemory || code == common::kFatalWindowFailed) {
      // These boxes need neither the catalogue nor any memory.
      show_box(0,
               code == common::kFatalOutOfMemory ? "521: Out of Memory" : "Error Creating Window",
               "", ui::MB_ICONHAND);
    } else {
      show_error(text, 2);
    }
  } catch (const common::FatalUnwind&) {
    // The caption lookup itself failed: show the text without a caption.
    line_feeds_to_blanks(text);
    try {
      show_box(0, text, "", ui::MB_TASKMODAL | ui::MB_ICONHAND);
    } catch (const common::FatalUnwind&) {
    }
  }
}

}  // namespace

void install_fatal_box() {
  common::set_fatal_box(show_fatal_box);
}

[[noreturn]] void fatal_exit(int code, const char* text) {
  common::fatal_exit(code, text);
}

}  // namespace catalog

// The script front end: one command a line, applied when the program next
// waits for input.  Blank lines and lines starting with '#' are skipped; the
// script is UTF-8 and its texts reach the program in Windows-1252.
//
//   set ID TEXT        edit ID gets the focus and the text (EN_UPDATE)
//   select ID TEXT     combo or list box ID selects the first item equal to TEXT
//   dblclick ID TEXT   as select, then the double-click notification
//   click ID           button ID gets the focus and is pressed
//   key NAME           enter, esc, tab, shift-tab or space in the active dialog
//   answer BUTTON      ok, yes, no, retry or cancel in the message box that is up
//                      (given to a dialog, it fails and names the commands
//                      that press the dialog's default button)
//
// A command that does not fit what is up, or a script that runs out while
// the program waits, ends the run with status 3 and the reason on standard
// error; lines left when the program ends are reported there too.
#include <cstdio>
#include <optional>

#include "host/cp1252.h"
#include "host/transcript.h"
#include "ui/dialog_internal.h"

namespace ui {
namespace {

constexpr unsigned kButtonsMask = 0x000F;

struct KeyName {
  const char* name;
  unsigned vk, ch, mods;
};
constexpr KeyName kKeys[] = {
    {"enter", VK_RETURN, 0, 0},  {"esc", VK_ESCAPE, 0, 0},
    {"tab", VK_TAB, 0, 0},       {"shift-tab", VK_TAB, 0, KEYMOD_SHIFT},
    {"space", VK_SPACE, ' ', 0},
};

struct AnswerName {
  const char* name;
  int answer;
  unsigned styles;  // bit per button set (style & 0xF) that has this button
};
constexpr unsigned bit(unsigned buttons) {
  return 1u << buttons;
}
constexpr AnswerName kAnswers[] = {
    {"ok", IDOK, bit(MB_OK) | bit(MB_OKCANCEL)},
    {"cancel", IDCANCEL, bit(MB_OKCANCEL) | bit(3) | bit(MB_RETRYCANCEL)},
    {"yes", IDYES, bit(MB_YESNO) | bit(3)},
    {"no", IDNO, bit(MB_YESNO) | bit(3)},
    {"retry", IDRETRY, bit(MB_RETRYCANCEL) | bit(2)},
};

struct Line {
  int number;
  std::string command;
  std::string rest;  // after one blank
};

class ScriptFrontend final : public Frontend {
 public:
  ScriptFrontend(std::string script, std::string source) : source_(std::move(source)) {
    size_t start = 0;
    while (start <= script.size()) {
      size_t end = script.find('\n', start);
      if (end == std::string::npos) end = script.size();
      std::string line = script.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      start = end + 1;
    }
  }

  host::HostUi kind() const override { return host::HostUi::script; }

  Input next_input(HWND active) override {
    const std::string waiting =
        active ? window_ref(active).name + " waits for input" : "the program waits for input";
    const std::optional<Line> line = next_line();
    if (!line) fail(0, "the script ran out while " + waiting);
    Input in;
    const std::string& c = line->command;
    if (c == "key") {
      for (const KeyName& k : kKeys) {
        if (line->rest == k.name) {
          in.kind = Input::Kind::key;
          in.vk = k.vk;
          in.ch = k.ch;
          in.mods = k.mods;
          return in;
        }
      }
      fail(line->number, "unknown key \"" + line->rest + "\"");
    }
    if (c == "answer")
      fail(line->number, "no message box is up (" + waiting + ")" + fitting(active));
    if (c == "set" || c == "select" || c == "dblclick" || c == "click") {
      std::string text;
      in.id = parse_id(*line, &text);
      in.text = host::cp1252_from_utf8(text);
      in.kind = c == "set"      ? Input::Kind::set
                : c == "select" ? Input::Kind::select
                : c == "click"  ? Input::Kind::click
                                : Input::Kind::dblclick;
      return in;
    }
    fail(line->number, "unknown command \"" + c + "\"");
  }

  void input_failed(const std::string& why) override { fail(current_, why); }

  int message_box(const BoxRequest& box) override {
    const unsigned buttons = box.style & kButtonsMask;
    const std::optional<Line> line = next_line();
    const std::string what = "a message box is up (\"" + box.text + "\")";
    if (!line) fail(0, "the script ran out while " + what);
    if (line->command != "answer")
      fail(line->number, what + ": \"" + line->command + "\" does not fit");
    for (const AnswerName& a : kAnswers) {
      if (line->rest != a.name) continue;
      if (!(a.styles & bit(buttons))) {
        fail(line->number, std::string("the message box has no ") + a.name + " button");
      }
      host::transcript_msgbox(box.caption.c_str(), box.text.c_str(),
                              message_box_buttons_name(box.style), message_box_icon_name(box.style),
                              message_box_answer_name(a.answer), error_box_detail(box.style));
      report_error_box(box.text.c_str(), box.style);
      return a.answer;
    }
    fail(line->number, "unknown answer \"" + line->rest + "\"");
  }

  void finish() override {
    int count = 0, first = 0;
    for (size_t i = next_; i < lines_.size(); ++i) {
      if (skipped(lines_[i])) continue;
      if (count++ == 0) first = static_cast<int>(i) + 1;
    }
    next_ = lines_.size();
    if (count == 0) return;
    std::fprintf(stderr, "%s:%d: %d script line%s left over when the program ended: %s\n",
                 source_.c_str(), first, count, count == 1 ? "" : "s", lines_[first - 1].c_str());
    std::fflush(stderr);
  }

 private:
  static bool skipped(const std::string& line) {
    const size_t p = line.find_first_not_of(" \t");
    return p == std::string::npos || line[p] == '#';
  }

  // Which commands answer the dialog that waits, for an `answer` given to
  // it: its default button, and Cancel.
  static std::string fitting(HWND active) {
    if (!active) return "";
    std::string out;
    const int id = default_button_id(active);
    const HWND b = get_dlg_item(active, id);
    if (b && really_visible(b) && really_enabled(b)) {
      out = "; \"click " + std::to_string(id) + "\" or \"key enter\" presses its default button";
      if (const std::string& text = window_ref(b).text; !text.empty()) out += " (" + text + ")";
    }
    const HWND cancel = get_dlg_item(active, IDCANCEL);
    if (cancel && cancel != b && really_visible(cancel) && really_enabled(cancel)) {
      out += out.empty() ? "; " : ", ";
      out += "\"key esc\" cancels it";
    }
    return out;
  }

  std::optional<Line> next_line() {
    while (next_ < lines_.size()) {
      const std::string& text = lines_[next_++];
      if (skipped(text)) continue;
      current_ = static_cast<int>(next_);
      const size_t p = text.find_first_not_of(" \t");
      const size_t blank = text.find(' ', p);
      Line line{current_,
                text.substr(p, blank == std::string::npos ? std::string::npos : blank - p),
                blank == std::string::npos ? "" : text.substr(blank + 1)};
      return line;
    }
    return std::nullopt;
  }

  int parse_id(const Line& line, std::string* text) {
    const std::string& r = line.rest;
    const size_t blank = r.find(' ');
    const std::string id = r.substr(0, blank);
    *text = blank == std::string::npos ? "" : r.substr(blank + 1);
    char* end = nullptr;
    const long v = std::strtol(id.c_str(), &end, 10);
    if (id.empty() || *end != '\0' || v < -32768 || v > 65535) {
      fail(line.number, "\"" + id + "\" is not a control id");
    }
    return static_cast<int>(v);
  }

  [[noreturn]] void fail(int line, const std::string& why) {
    const std::string text = host::utf8_from_1252(why);
    if (line > 0) {
      std::fprintf(stderr, "%s:%d: %s\n", source_.c_str(), line, text.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", source_.c_str(), text.c_str());
    }
    std::fflush(stderr);
    next_ = lines_.size();  // nothing is left over after a failure
    host::host_exit(3);
  }

  std::string source_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  int current_ = 0;
};

}  // namespace

std::unique_ptr<Frontend> make_script_frontend(std::string script, std::string source_name) {
  return std::make_unique<ScriptFrontend>(std::move(script), std::move(source_name));
}

}  // namespace ui

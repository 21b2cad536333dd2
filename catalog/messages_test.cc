/*
 * Calls the error, retry, question, confirm and fatal exit functions against a small catalogue and
 * checks the text, caption, style and owner of the boxes they show. Boxes go to a handler that
 * records them in boxes(), and box_answer() sets the button it reports. The focus is checked after
 * each test, which has most force with the handler that moves it. Confirm level, main window and
 * handler are state outside the test objects, so tests reset what they depend on.
 */
#include "catalog/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "catalog/test_catalogue.h"
#include "common/settings.h"
#include "ui/msgbox.h"
#include "ui/window.h"

namespace catalog {
namespace {

using ui::MB_ICONHAND;
using ui::MB_ICONQUESTION;
using ui::MB_RETRYCANCEL;
using ui::MB_TASKMODAL;
using ui::MB_YESNO;

// The window that has the focus before every box, and the one a box takes.
ui::HWND focused = 0;
ui::HWND other = 0;

class Messages : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // 1506 and 1511 are on the list of questions asked at the normal level, 1600 is not. Text 2000
    // is longer than the 168 characters a question may have.
    build("dorvane.ctx", {{1506, "Overwrite?"},
                          {1511, "Delete all?"},
                          {1600, "Not a confirmation"},
                          {2000, std::string(200, 'q')},
                          {3607, "Error caption"},
                          {3615, "Try again?"},
                          {3630, "Yes"},
                          {3631, "No"},
                          {3867, "Question"}});
    ASSERT_EQ(load_catalogues(dos("dorvane.ctx").c_str(), nullptr, nullptr), 0);
    // The level is kept in a static variable and would otherwise carry over from the test before.
    reset_confirm_level();
    focused = ui::create_window("static", "", ui::WS_POPUP, 0, 0, 8, 8, 0, 0, 0, nullptr);
    other = ui::create_window("static", "", ui::WS_POPUP, 0, 0, 8, 8, 0, 0, 0, nullptr);
    ASSERT_NE(focused, 0u);
    ui::set_focus(focused);
  }
  void TearDown() override {
    // Every box gives the focus back.
    EXPECT_EQ(ui::get_focus(), focused);
    // Destroyed after the focus check, which needs the window to exist still.
    ui::destroy_window(focused);
    ui::destroy_window(other);
    CatalogueTest::TearDown();
  }

  // Ends the program through fatal_exit and returns the one box it showed.
  static Box fatal(int code, const char* text = nullptr) {
    // Cleared so that the count below sees the boxes of this call alone.
    boxes().clear();
    try {
      fatal_exit(code, text);
    } catch (const common::FatalUnwind& unwind) {
      EXPECT_EQ(unwind.code, code);
      EXPECT_EQ(unwind.value, 144);
    }
    EXPECT_EQ(boxes().size(), 1u) << code;
    // The EXPECT above does not stop the function, and back() on an empty list is undefined, so an
    // empty Box stands in.
    return boxes().empty() ? Box{} : boxes().back();
  }
};

// A handler that moves the focus, as a real box does.
int box_taking_focus(ui::HWND owner, const char* text, const char* caption, unsigned style) {
  // Without this move the focus check in TearDown would pass even if show_box restored nothing.
  ui::set_focus(other);
  return record_box(owner, text, caption, style);
}

TEST_F(Messages, ErrorBoxShowsTheTextOnOneLine) {
  ui::set_message_box_handler(box_taking_focus);
  // An array and not a literal, because show_error writes the blanks into the caller's text.
  char text[] = "first\nsecond\nthird";
  show_error(text, 2);
  // Only kind 2 gets the catalogue caption; 7 stands for the other kinds.
  show_error(text, 7);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].text, "first second third");
  EXPECT_EQ(boxes()[0].caption, "Error caption");
  EXPECT_EQ(boxes()[0].style, MB_TASKMODAL | MB_ICONHAND);
  EXPECT_EQ(boxes()[0].owner, 0u);
  EXPECT_EQ(boxes()[1].caption, "");
}

TEST_F(Messages, RetryBoxAddsThePromptOnItsOwnLine) {
  ui::set_message_box_handler(box_taking_focus);
  // 5 need not be a real window: the handler just records it as the owner.
  set_main_window(5);
  char text[] = "Locked\nby someone";
  for (int answer : {ui::IDRETRY, ui::IDCANCEL}) {
    box_answer() = answer;
    EXPECT_EQ(ask_retry(text), answer);
  }
  // Reset before the first ASSERT, which could leave the test with the main window still set.
  set_main_window(0);
  ASSERT_EQ(boxes().size(), 2u);
  // The line feed in the caller's text is replaced before the prompt is joined on, so the joining
  // one survives.
  EXPECT_EQ(boxes()[0].text, "Locked by someone\nTry again?");
  EXPECT_EQ(boxes()[0].caption, "Error caption");
  EXPECT_EQ(boxes()[0].style, MB_RETRYCANCEL | MB_ICONHAND);
  EXPECT_EQ(boxes()[0].owner, 5u);
}

TEST_F(Messages, YesNoQuestions) {
  ui::set_message_box_handler(box_taking_focus);
  char empty[] = "";
  EXPECT_EQ(ask_yes_no(empty), 1);
  // Null and empty questions count as yes, without a box.
  EXPECT_EQ(ask_yes_no(nullptr), 1);
  EXPECT_TRUE(boxes().empty());

  char text[] = "Go\non?";
  box_answer() = ui::IDYES;
  EXPECT_EQ(ask_yes_no(text), 1);
  box_answer() = ui::IDNO;
  EXPECT_EQ(ask_yes_no(text), 0);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].text, "Go on?");
  EXPECT_EQ(boxes()[0].caption, "Question");
  EXPECT_EQ(boxes()[0].style, MB_YESNO | MB_ICONQUESTION);

  // A catalogue question is cut to 168 characters.
  EXPECT_EQ(ask_yes_no_text(2000), 0);
  EXPECT_EQ(boxes().back().text, std::string(168, 'q'));
  // A missing text asks nothing and answers yes.
  EXPECT_EQ(ask_yes_no_text(1999), 1);
  EXPECT_EQ(boxes().size(), 3u);
}

TEST_F(Messages, ConfirmLevelDecidesWhatIsAsked) {
  const struct {
    const char* setting;  // null: no profile line
    bool asks_1506;
    bool asks_1511;
    bool asks_1600;
  } cases[] = {
      {nullptr, true, true, false},  {"", true, true, false},      {"never", false, true, false},
      {"NEVER", false, true, false}, {"Always", true, true, true}, {"sometimes", true, true, false},
  };
  // With No as the answer, a result of 0 means the question was asked and 1 means it was skipped.
  box_answer() = ui::IDNO;
  for (const auto& c : cases) {
    // The case without a profile line must stay first, since the later ones write the setting and
    // nothing removes it. Case does not matter in the value, and an unknown word counts as the
    // normal level.
    if (c.setting != nullptr) {
      ASSERT_NE(common::write_setting(12, c.setting), 0);
    }
    // Without the reset, confirm would go on using the level read in the first round.
    reset_confirm_level();
    for (auto [number, asks] : {std::pair{1506, c.asks_1506}, std::pair{1511, c.asks_1511},
                                std::pair{1600, c.asks_1600}}) {
      boxes().clear();
      EXPECT_EQ(confirm(number), asks ? 0 : 1) << (c.setting ? c.setting : "absent") << number;
      EXPECT_EQ(boxes().size(), asks ? 1u : 0u);
    }
  }
}

TEST_F(Messages, ConfirmLevelIsReadOnceUntilReset) {
  ASSERT_NE(common::write_setting(12, "NEVER"), 0);
  EXPECT_EQ(confirm(1506), 1);
  ASSERT_NE(common::write_setting(12, "ALWAYS"), 0);
  // At ALWAYS this question would be shown; the unchanged result shows that the setting was not
  // read again.
  EXPECT_EQ(confirm(1600), 1);  // still NEVER
  reset_confirm_level();
  box_answer() = ui::IDNO;
  EXPECT_EQ(confirm(1600), 0);
}

TEST_F(Messages, FatalExitShowsTheCodesText) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {-3, "Bad Parameter(s)"},
      {-4, "Undefined Security Group"},
      {-5, "User May not Access this Program"},
      {-6, "Aborted Locking Error"},
      {-7, "Data Error"},
      {-9, "Error Accessing Data"},
      {-10, "Insufficient Data Access"},
      {-11, ""},
      {-21, ""},
      {-23, "Server Paused"},
      {-24, "Null Memory Handle"},
      {-25, "Unable to Spawn Process"},
      {-30, ""},
      {516, "516: Unknown Context Field"},
  };
  for (const auto& c : cases) {
    // For these codes the text comes from the code, so the caller's text must not appear.
    Box box = fatal(c.code, "ignored");
    EXPECT_EQ(box.text, c.text) << c.code;
    EXPECT_EQ(box.caption, "Error caption");
    EXPECT_EQ(box.style, MB_TASKMODAL | MB_ICONHAND);
  }
  // Code -22 shows the caller's own text, with the line feed as a blank. It is cut to 199
  // characters, and null gives an empty box text.
  Box own = fatal(-22, "Near Memory block overwritten!\nsecond line");
  EXPECT_EQ(own.text, "Near Memory block overwritten! second line");
  EXPECT_EQ(own.caption, "Error caption");
  EXPECT_EQ(fatal(-22, std::string(300, 'm').c_str()).text, std::string(199, 'm'));
  EXPECT_EQ(fatal(-22, nullptr).text, "");
}

TEST_F(Messages, OutOfMemoryAndWindowBoxesNeedNoCatalogue) {
  // A caption lookup would end the program inside the fatal exit.
  put16("dorvane.ctx", entry_offset("dorvane.ctx", 3607), 0);
  // Closed first, because a load over a loaded catalogue does nothing. The new load passes, as the
  // caption entry is not read until a box asks for it.
  close_catalogues();
  ASSERT_EQ(load_catalogues(dos("dorvane.ctx").c_str(), nullptr, nullptr), 0);

  Box memory = fatal(-2);
  EXPECT_EQ(memory.text, "521: Out of Memory");
  EXPECT_EQ(memory.caption, "");
  EXPECT_EQ(memory.style, MB_ICONHAND);
  EXPECT_EQ(memory.owner, 0u);
  EXPECT_EQ(fatal(-8).text, "Error Creating Window");
  // A lookup of the broken caption would have closed the catalogue, and this text would then be
  // empty. Reading it proves that neither box touched the caption.
  EXPECT_EQ(get_text(3630), std::string("Yes"));  // still loaded
  release_text();

  // Any other code looks up its caption; the broken caption ends that
  // lookup, and the first fatal exit still shows its own text.
  Box data = fatal(-7);
  // The failing lookup raises a second fatal exit, which unwinds into show_fatal_box; that shows
  // the first exit's text again without a caption.
  EXPECT_EQ(data.text, "Data Error");
  EXPECT_EQ(data.caption, "");
}

// A box that itself ends the program the first time it is shown.
int failing_box(ui::HWND owner, const char* text, const char* caption, unsigned style) {
  record_box(owner, text, caption, style);
  // The box is recorded before this test, so the count is 1 on the first call and the second
  // returns normally. The exception skips show_box's focus restore, which does no harm as this
  // handler leaves the focus alone.
  if (boxes().size() == 1) fatal_exit(-22, "from inside the box");
  return ui::IDOK;
}

TEST_F(Messages, FatalExitInsideTheFatalExitDoesNotRecurse) {
  ui::set_message_box_handler(failing_box);
  boxes().clear();
  try {
    // The first box raises -22 from inside, show_fatal_box catches it and shows the text once
    // more, and the program then ends with the first code, -6.
    fatal_exit(-6);
  } catch (const common::FatalUnwind& unwind) {
    EXPECT_EQ(unwind.code, -6);
  }
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[1].text, "Aborted Locking Error");
  // The next fatal exit works as before.
  boxes().clear();
  // The list is empty again, so failing_box would fail once more if it stayed installed.
  ui::set_message_box_handler(record_box);
  EXPECT_THROW(fatal_exit(-7), common::FatalUnwind);
  EXPECT_EQ(boxes().size(), 1u);
}

}  // namespace
}  // namespace catalog

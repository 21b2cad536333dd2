#include "ui/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_settings.h"
#include "host/transcript.h"
#include "host/transcript_fixture.h"

namespace ui {
namespace {

constexpr unsigned kErrorBox = MB_TASKMODAL | MB_ICONHAND;
constexpr unsigned kQuestion = MB_YESNO | MB_ICONQUESTION;
constexpr unsigned kRetryBox = MB_RETRYCANCEL | MB_ICONHAND;

class BatchBoxes : public host::TranscriptFile {
 protected:
  void SetUp() override {
    host::TranscriptFile::SetUp();
    ASSERT_EQ(host::transcript_open(path_.c_str()), 0);
    set_message_box_handler(nullptr);
    host::host_reset_options();
    // Start every test with a fresh retry count.
    batch_message_box(0, "", "", MB_OK);
  }
  void TearDown() override {
    host::TranscriptFile::TearDown();
    host::host_reset_options();
  }
};

TEST_F(BatchBoxes, AnswersAndRecordsEachBox) {
  EXPECT_EQ(message_box(0, "Disk full", "Error", kErrorBox), IDOK);
  EXPECT_EQ(message_box(0, "Overwrite?", "Question", kQuestion), IDNO);
  EXPECT_EQ(message_box(0, "Go on?", "Q", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(message_box(0, "521: Out of Memory", "", MB_ICONHAND), IDOK);
  EXPECT_EQ(message_box(0, "Note", nullptr, MB_ICONEXCLAMATION), IDOK);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 6u);  // the reset box of SetUp first
  EXPECT_EQ(l[1],
            "{\"event\":\"msgbox\",\"caption\":\"Error\",\"text\":\"Disk full\",\"buttons\":\"ok\","
            "\"icon\":\"stop\",\"answer\":\"ok\"}");
  EXPECT_EQ(l[2],
            "{\"event\":\"msgbox\",\"caption\":\"Question\",\"text\":\"Overwrite?\",\"buttons\":"
            "\"yesno\",\"icon\":\"question\",\"answer\":\"no\"}");
  EXPECT_NE(l[3].find("\"buttons\":\"okcancel\",\"icon\":\"none\",\"answer\":\"cancel\""),
            std::string::npos);
  EXPECT_NE(l[4].find("\"caption\":\"\",\"text\":\"521: Out of Memory\""), std::string::npos);
  EXPECT_NE(l[5].find("\"caption\":\"Error\""), std::string::npos);  // null caption
  EXPECT_NE(l[5].find("\"icon\":\"exclamation\""), std::string::npos);
}

TEST_F(BatchBoxes, YesAnswersQuestionsYes) {
  host::host_settings().yes = true;
  EXPECT_EQ(message_box(0, "Overwrite?", "Question", kQuestion), IDYES);
  EXPECT_EQ(message_box(0, "Go on?", "Q", MB_OKCANCEL), IDOK);
  EXPECT_EQ(message_box(0, "Disk full", "Error", kErrorBox), IDOK);
}

TEST_F(BatchBoxes, RetriesTenTimesInARowThenCancels) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(message_box(0, "Locked", "Error", kRetryBox), IDRETRY) << round << " " << i;
    }
    // The eleventh in a row is cancelled, and the count starts again.
    EXPECT_EQ(message_box(0, "Locked", "Error", kRetryBox), IDCANCEL) << round;
  }
  // Another box in between starts the count again as well.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(message_box(0, "Locked", "E", kRetryBox), IDRETRY);
  EXPECT_EQ(message_box(0, "Disk full", "Error", kErrorBox), IDOK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(message_box(0, "Locked", "E", kRetryBox), IDRETRY);
  EXPECT_EQ(message_box(0, "Locked", "E", kRetryBox), IDCANCEL);
  EXPECT_NE(
      lines().back().find("\"buttons\":\"retrycancel\",\"icon\":\"stop\",\"answer\":\"cancel\""),
      std::string::npos);
}

int answer_retry(HWND owner, const char* text, const char* caption, unsigned style) {
  return owner == 7 && std::string(text) == "T" && std::string(caption) == "C" && style == kRetryBox
             ? IDRETRY
             : -1;
}

TEST_F(BatchBoxes, HandlerTakesOverAndNullRestoresBatch) {
  set_message_box_handler(answer_retry);
  EXPECT_EQ(message_box(7, "T", "C", kRetryBox), IDRETRY);
  set_message_box_handler(nullptr);
  EXPECT_EQ(message_box(7, "T", "C", kQuestion), IDNO);
  EXPECT_EQ(lines().size(), 2u);  // only the batch boxes are written here
}

// Standard error of the calls in `body`.
template <typename Body>
std::string stderr_of(Body body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST_F(BatchBoxes, ErrorBoxesAreLinesOnStandardErrorWithTheirDetail) {
  const std::string err = stderr_of([] {
    set_message_detail("Z:\\SRV\\DATA\\");
    message_box(0, "The data directory cannot be opened.", "Error", kErrorBox);
    message_box(0, "Line\nfeeds become blanks", "Error", kErrorBox);  // the detail is gone
    message_box(0, "Note", "", MB_ICONEXCLAMATION);
    message_box(0, "Information", "", MB_ICONASTERISK);   // no error: not written
    message_box(0, "Overwrite?", "Question", kQuestion);  // answered no: said so
    host::host_settings().yes = true;
    message_box(0, "Overwrite?", "Question", kQuestion);  // answered yes: nothing to say
  });
  EXPECT_EQ(err,
            "travkit: The data directory cannot be opened: Z:\\SRV\\DATA\\\n"
            "travkit: Line feeds become blanks\n"
            "travkit: Note\n"
            "travkit: Overwrite? No (batch mode answers no; --yes answers yes)\n");
  EXPECT_STREQ(message_detail(), "");
  // A transcript file says in the box's own event what it was about.
  const std::vector<std::string> l = lines();
  ASSERT_GE(l.size(), 3u);
  const std::string with = "\"answer\":\"ok\",\"detail\":\"Z:\\\\SRV\\\\DATA\\\\\"}";
  EXPECT_EQ(l[1].find("{\"event\":\"msgbox\""), 0u);
  EXPECT_EQ(l[1].substr(l[1].size() - with.size()), with);
  EXPECT_EQ(l[2].find("\"detail\""), std::string::npos);  // none for the second box

  // A handler (the terminal) shows the box itself; the detail is still
  // dropped with the box, and nothing reaches standard error.
  set_message_box_handler(answer_retry);
  const std::string quiet = stderr_of([] {
    set_message_detail("D:\\X");
    message_box(0, "T", "C", kRetryBox);
  });
  EXPECT_EQ(quiet, "");
  EXPECT_STREQ(message_detail(), "");
  set_message_box_handler(nullptr);
}

TEST(ErrorBoxLine, TheDetailTakesThePlaceOfTheFullStop) {
  struct Case {
    const char* text;
    const char* detail;
    const char* line;
  } cases[] = {
      {"Cannot copy file: a.exe", "Y:\\A.EXE to C:\\A.EXE: No such file",
       "Cannot copy file: a.exe: Y:\\A.EXE to C:\\A.EXE: No such file"},
      {"Error Accessing Data", "", "Error Accessing Data"},
      {"Two\r\nlines. ", "x", "Two  lines: x"},
      {"Go on?", "No", "Go on? No"},
  };
  for (const Case& c : cases) {
    set_message_detail(c.detail);
    EXPECT_EQ(error_box_line(c.text), c.line);
  }
  set_message_detail("");
}

}  // namespace
}  // namespace ui

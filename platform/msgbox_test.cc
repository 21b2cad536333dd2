/*
 * Checks how message boxes are answered with no user present, and what each answer leaves in the
 * transcript. Every test opens its own transcript, sends boxes through message_box and compares
 * the returned button and, in most tests, the recorded JSON lines. The handler, the host options
 * and the retry count are process-wide, so the fixture puts them back to a known state before each
 * test.
 */
#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_settings.h"
#include "platform/transcript.h"
#include "platform/transcript_fixture.h"

namespace platform {
namespace {

// No button bits are set, which means MB_OK, and MB_TASKMODAL lies outside the button and icon
// masks.
constexpr unsigned kErrorBox = MB_TASKMODAL | MB_ICONHAND;
constexpr unsigned kQuestion = MB_YESNO | MB_ICONQUESTION;
constexpr unsigned kRetryBox = MB_RETRYCANCEL | MB_ICONHAND;

class BatchBoxes : public TranscriptFile {
 protected:
  // The transcript is opened before the resetting box is sent, so that box is recorded and l[0] in
  // every test is its line, not one of the test's own.
  void SetUp() override {
    TranscriptFile::SetUp();
    ASSERT_EQ(transcript_open(path_.c_str()), 0);
    set_message_box_handler(nullptr);
    host_reset_options();
    // Start every test with a fresh retry count.
    batch_message_box(0, "", "", MB_OK);
  }
  void TearDown() override {
    TranscriptFile::TearDown();
    // Drops the yes option that a test may have set.
    host_reset_options();
  }
};

TEST_F(BatchBoxes, AnswersAndRecordsEachBox) {
  EXPECT_EQ(message_box(0, "Disk full", "Error", kErrorBox), IDOK);
  EXPECT_EQ(message_box(0, "Overwrite?", "Question", kQuestion), IDNO);
  EXPECT_EQ(message_box(0, "Go on?", "Q", MB_OKCANCEL), IDCANCEL);
  // An empty caption must stay empty in the record; only a null one becomes "Error".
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
  host_settings().yes = true;
  EXPECT_EQ(message_box(0, "Overwrite?", "Question", kQuestion), IDYES);
  EXPECT_EQ(message_box(0, "Go on?", "Q", MB_OKCANCEL), IDOK);
  // The yes option has no say in a box that offers only OK.
  EXPECT_EQ(message_box(0, "Disk full", "Error", kErrorBox), IDOK);
}

TEST_F(BatchBoxes, RetriesTenTimesInARowThenCancels) {
  // The second round passes only if the cancel of the first cleared the count.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(message_box(0, "Locked", "Error", kRetryBox), IDRETRY) << round << " " << i;
    }
    // The eleventh in a row is cancelled, and the count starts again.
    EXPECT_EQ(message_box(0, "Locked", "Error", kRetryBox), IDCANCEL) << round;
  }
  // Another box in between starts the count again as well.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(message_box(0, "Locked", "E", kRetryBox), IDRETRY);
  // Seven retries have been counted by now. Without the restart this box causes, the next loop
  // would get Cancel at i = 3, after 8, 9 and 10.
  EXPECT_EQ(message_box(0, "Disk full", "Error", kErrorBox), IDOK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(message_box(0, "Locked", "E", kRetryBox), IDRETRY);
  EXPECT_EQ(message_box(0, "Locked", "E", kRetryBox), IDCANCEL);
  EXPECT_NE(
      lines().back().find("\"buttons\":\"retrycancel\",\"icon\":\"stop\",\"answer\":\"cancel\""),
      std::string::npos);
}

// Answers -1 unless all four arguments arrive unchanged, so IDRETRY proves that message_box passes
// them on as given.
int answer_retry(HWND owner, const char* text, const char* caption, unsigned style) {
  return owner == 7 && std::string(text) == "T" && std::string(caption) == "C" && style == kRetryBox
             ? IDRETRY
             : -1;
}

TEST_F(BatchBoxes, HandlerTakesOverAndNullRestoresBatch) {
  set_message_box_handler(answer_retry);
  EXPECT_EQ(message_box(7, "T", "C", kRetryBox), IDRETRY);
  set_message_box_handler(nullptr);
  // The handler would answer -1 to this style, so IDNO shows that the batch answers are back.
  EXPECT_EQ(message_box(7, "T", "C", kQuestion), IDNO);
  // One line is from SetUp and one from the question above.
  EXPECT_EQ(lines().size(), 2u);  // only the batch boxes are written here
}

}  // namespace
}  // namespace platform

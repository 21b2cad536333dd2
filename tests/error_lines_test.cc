// What a person running the utility from a shell sees: in batch and script
// modes every error box is also one line on standard error naming the path,
// file or record concerned, and a transcript file carries the same detail;
// the transcript on standard output keeps to its fixed events.
#include <gtest/gtest.h>

#include "tests/installation_fixture.h"

namespace e2e {
namespace {

class ErrorLinesTest : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    add(dict::kWorkstation, workstation_record("ALPHA", "C:\\ALPHA\\"));
    add(dict::kScreen, screen_record("STANDARD", "layout standard"));
  }

  // The lines on standard error that come from message boxes.
  static std::vector<std::string> box_lines(const Outcome& r) {
    std::vector<std::string> lines;
    std::istringstream in(r.errors);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("travkit: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> details(const Outcome& r) {
    std::vector<std::string> texts;
    for (const auto& e : r.of("msgbox")) {
      if (e.count("detail")) texts.push_back(e.at("detail"));
    }
    return texts;
  }

  // The utility with the transcript on standard output (the fixture's runs
  // write it to a file): standard output and error, and the status.
  struct Plain {
    int status;
    std::string out, err;
  };
  Plain run_plain(const std::vector<std::string>& args) {
    std::string command =
        "cd " + quoted(host("")) + " && env -i TRAVKIT_HOME=" + quoted(host("home")) +
        " PATH=/usr/bin:/bin " + quoted(std::string(TRAVKIT_BIN_DIR) + "/travkit") +
        " --drive=D:" + quoted(host("")) + " --drive=C:" + quoted(host("home")) +
        " '--program-dir=D:\\PROG' '--windir=D:\\WIN' --ui=batch";
    for (const std::string& a : args) command += " " + quoted(a);
    command += " </dev/null >" + quoted(host("out.txt")) + " 2>" + quoted(host("err.txt"));
    const int raw = std::system(command.c_str());
    return Plain{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text("out.txt"),
                 read_text("err.txt")};
  }
  static std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
};

TEST_F(ErrorLinesTest, EachErrorBoxIsALineOnStandardErrorWithWhatItIsAbout) {
  const std::string prog = host("prog");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // on standard error, and the detail after ": " in the transcript
  };
  const std::vector<Case> cases = {
      // No data-path argument, no datapath file.
      {{"/dir=D:\\PORT"},
       144,
       "travkit: Error Accessing Data: no data= argument, and the datapath file D:\\PROG\\datapath "
       "(" +
           prog +
           "/datapath) does not exist; name the data directory and data set as "
           "/data=DIRECTORY\\:DATASET"},
      // The catalogues are not in the program directory.
      {{"--program-dir=D:\\WIN", data_arg()},
       144,
       "travkit: Strings initialization failure dorvane.ctx 2: No such file or directory: "
       "D:\\WIN\\dorvane.ctx"},
      // A host path, answered with the DOS path through the drive that maps it.
      {{"/data=" + host("data") + ":DEMO"},
       255,
       "travkit: The data path names no data set: \"" + host("data") +
           "\" is a host path; the data path takes a DOS path: D:\\DATA\\ "
           "(/data=D:\\DATA\\:DEMO)"},
      {{"/data=D:/data:DEMO"},
       255,
       "travkit: The data path names no data set: a '/' ends the data path; write the directory "
       "with backslashes: /data=D:\\data\\:DEMO"},
      {{"/data=D:\\DATA\\:"},
       255,
       "travkit: The data path names no data set: \"D:\\DATA\\:\" has no data-set name after its "
       "last colon ([DIRECTORY:]DATASET[:TRANSPORT])"},
      {{"/data=D:\\NOPE\\:DEMO"},
       255,
       "travkit: The data directory cannot be opened: D:\\NOPE\\ (profiles.dat: No such file or "
       "directory)"},
      {{"/data=D:\\DATA\\:OTHER"},
       255,
       "travkit: The data set cannot be used: wrong data-set name or data version: data set OTHER "
       "in D:\\DATA\\; its CONTROL record 1 names data set DEMO, data version 400"},
      {{"/data=D:\\DATA\\:DEMO:TKR"},
       255,
       "travkit: The transport named in the data path is not available: \"D:\\DATA\\:DEMO:TKR\" "
       "names a transport other than the local one (FIL)"},
      // Refusals of the set-up dialog name the preset that feeds them.
      {{data_arg()},
       2,
       "travkit: Please enter a target directory: the target directory \"\" (preset: dir=)"},
      {{data_arg(), "/dir=D:\\PORT", "/wid=NOSUCH"},
       2,
       "travkit: There is no workstation with this identifier: no WORKSTATION record NOSUCH "
       "(preset: wid=NOSUCH)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.errors;
    const std::vector<std::string> lines = box_lines(r);
    ASSERT_FALSE(lines.empty()) << r.errors;
    EXPECT_EQ(lines[0], c.line);
    // The box keeps the catalogue's text; the transcript file adds the detail.
    ASSERT_FALSE(r.of("msgbox").empty());
    const std::string text = r.of("msgbox")[0]["text"];
    EXPECT_EQ(c.line.find(text.substr(0, text.size() - 1)), 9u) << text;
    ASSERT_EQ(details(r).size(), 1u);
    EXPECT_EQ(": " + details(r)[0], c.line.substr(c.line.size() - details(r)[0].size() - 2));
  }
}

TEST_F(ErrorLinesTest, CopyFailuresNameBothPathsAndTheReason) {
  std::filesystem::remove(host("prog/dvvieww.exe"));
  const Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box_lines(r),
            std::vector<std::string>{"travkit: Cannot copy file: dvvieww.exe: "
                                     "D:\\PROG\\dvvieww.exe to D:\\PORT\\dvvieww.exe: "
                                     "No such file or directory"});
}

TEST_F(ErrorLinesTest, QuestionsAnsweredNoSaySoAndScriptAnswersAreReportedToo) {
  ASSERT_EQ(run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"}).status, 0);
  // The environment is there now: batch mode answers the overwrite question no.
  Outcome r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box_lines(r),
            std::vector<std::string>{"travkit: The target directory already holds a portable "
                                     "environment. Overwrite it? No (batch mode answers no; "
                                     "--yes answers yes)"});
  // A successful run has nothing to say on standard error.
  r = run({data_arg(), "/dir=D:\\PORT", "/wid=ALPHA", "--yes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");

  // Script mode: the refusal box the script answers, and a question it
  // answers itself, which is no error.
  r = run({data_arg(), "/wid=ALPHA"}, "script", "click 1\nanswer ok\nclick 2\n");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(box_lines(r), std::vector<std::string>{"travkit: Please enter a target directory: the "
                                                   "target directory \"\" (preset: dir=)"});
}

TEST_F(ErrorLinesTest, TheTranscriptOnStandardOutputKeepsItsFixedEvents) {
  const Plain p = run_plain({"/data=D:\\NOPE\\:DEMO"});
  EXPECT_EQ(p.status, 255);
  EXPECT_EQ(p.out,
            "{\"event\":\"msgbox\",\"caption\":\"Error\",\"text\":\"The data directory cannot be "
            "opened.\",\"buttons\":\"ok\",\"icon\":\"stop\",\"answer\":\"ok\"}\n");
  EXPECT_EQ(p.err,
            "travkit: The data directory cannot be opened: D:\\NOPE\\ (profiles.dat: No such file "
            "or directory)\n");
}

}  // namespace
}  // namespace e2e

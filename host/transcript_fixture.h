// Test fixture: a transcript written to a fresh temporary file, and its
// lines read back.  For the tests of the transcript and its writers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/transcript.h"

namespace host {

class TranscriptFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/transcript.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/run.jsonl";
  }
  void TearDown() override {
    transcript_close();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string dir_, path_;
};

}  // namespace host

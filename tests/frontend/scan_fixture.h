// Test fixture for the front end: a private RunState behind `run_state`, a
// freshly reset scanner, input text fed through a temporary file, and
// standard-output capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/run_state.h"
#include "frontend/lexer.h"

class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_state;
    run_state = &state_;
    lexer_reset();
  }

  void TearDown() override {
    lexer_reset();
    if (file_) std::fclose(file_);
    file_ = nullptr;
    run_state = saved_;
  }

  // Makes text (which may hold NUL bytes) the scanner's input.
  void feed(const std::string& text) {
    if (file_) std::fclose(file_);
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::rewind(file_);
    lexer_set_input(file_);
  }

  // Scans to the end of the input.
  void scan_to_end() {
    int value = 0;
    while (next_token(&value) != 0) {
    }
  }

  static void capture() { ::testing::internal::CaptureStdout(); }
  static std::string captured() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  RunState state_;
  RunState* saved_ = nullptr;
  FILE* file_ = nullptr;
};

// For death tests: sends what the dying code prints on standard output to
// standard error, where the death-test matcher looks.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

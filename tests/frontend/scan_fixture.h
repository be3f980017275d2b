// Test fixture for the front end: a private RunState with its own scanner,
// input text fed through a temporary file, and standard-output capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/run_state.h"
#include "frontend/lexer.h"
#include "support/orchestra_text.h"

class ScanFixture : public OrchestraTextTest {
 protected:
  // Scans to the end of the input.
  void scan_to_end() {
    int value = 0;
    while (lexer().next_token(&value) != 0) {
    }
  }

  static void capture() { ::testing::internal::CaptureStdout(); }
  static std::string captured() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

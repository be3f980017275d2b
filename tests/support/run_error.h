// Assertions on reports that stop the run.  Below the driver such a report
// throws RunError; the driver prints its text and exits with status 1.  So
// a test runs the statement and matches the text the driver would print.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ground/report.h"

// The text the stopping report of `f` would print, or "(no stop)" when `f`
// returns normally.
template <class F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const RunError& error) {
    return error.text();
  }
  return "(no stop)";
}

// Whether `text` contains a match of the POSIX extended regular expression
// (the syntax death tests use).
inline ::testing::AssertionResult text_matches(const char*, const char*, const std::string& text,
                                               const std::string& regex) {
  if (std::regex_search(text, std::regex(regex, std::regex::extended)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "printed: \"" << text << "\"\n  expected: /" << regex
                                       << "/";
}

// The statement stops the run, and the printed text matches the regular
// expression (searched, as death tests search their output).
#define EXPECT_STOPS_WITH(statement, regex) \
  EXPECT_PRED_FORMAT2(text_matches, stop_text([&] { statement; }), regex)

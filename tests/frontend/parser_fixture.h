// Test fixture for the parser: parses orchestra text with a private RunState
// and Orchestra (ScanFixture) and captures what the parse prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frontend/parser.h"
#include "frontend/tree.h"
#include "scan_fixture.h"

class ParserFixture : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    unsetenv("YYDEBUG");
    state_.orchestra = new_orchestra();
  }

  void TearDown() override {
    unsetenv("YYDEBUG");
    ScanFixture::TearDown();
  }

  // Parses text; returns what was printed and leaves the result in status_.
  std::string parse(const std::string& text) {
    feed(text);
    capture();
    status_ = parse_fed();
    return captured();
  }

  // The -verbose dump of what the last parse built.
  std::string dump() {
    capture();
    dump_orchestra(stdout, state_.orchestra);
    return captured();
  }

  int instrument_count() const {
    int n = 0;
    for (auto* node = state_.orchestra->instruments; node && node->item; node = node->next) ++n;
    return n;
  }

  InstrDecl* instrument(int i) const {
    auto* node = state_.orchestra->instruments;
    while (i-- > 0 && node) node = node->next;
    return node ? node->item : nullptr;
  }

  int status_ = -1;
};

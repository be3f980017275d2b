// Compile-time reports: caret placement, quoted lines, warnings, the error
// flag and the internal error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/tokens.h"
#include "scan_fixture.h"
#include "support/run_error.h"

namespace {

using DiagnosticsTest = ScanFixture;

// Scans until the scanner has just returned the n-th token whose text is
// `text` (the parser's lookahead when it reports a syntax error).
void scan_until(Lexer& lexer, const std::string& text) {
  int v = 0;
  // Kind 0 is the end of input. FAIL returns from this helper alone, so the calling test goes on
  // after a token is not found.
  while (lexer.next_token(&v) != 0)
    if (text == lexer.token_text()) return;
  FAIL() << "token " << text << " not found";
}

TEST_F(DiagnosticsTest, ErrorPutsTheCaretUnderTheLookaheadToken) {
  feed("global {\n  srate 100;\n  if (x) y = 1 2;\n}\n");
  scan_until(lexer(), "2");
  capture();
  diagnostics().report_error("parse error");
  // The quote ends at the lookahead because the scanner has read no further, hence the missing
  // semicolon. The column is 16 and the token one character long, which leaves 15 blanks before
  // the caret.
  EXPECT_EQ(captured(),
            "Line 3: parse error\n"
            "  if (x) y = 1 2\n"
            "               ^\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
}

// The caret goes under the first character of the token, not the last: column 5 less the 5 letters
// of "while" leaves no indent.
TEST_F(DiagnosticsTest, CaretOfAMultiCharacterTokenAtLineStart) {
  feed("a\nwhile");
  scan_until(lexer(), "while");
  capture();
  diagnostics().report_error("m");
  EXPECT_EQ(captured(), "Line 2: m\nwhile\n^\n");
}

TEST_F(DiagnosticsTest, CaretIsIndentedAtMostOneHundredBlanks) {
  std::string prefix;
  while (prefix.size() < 150) prefix += "a + ";
  // The prefix is 38 copies of four characters, 152 in all, so an uncapped caret would stand after
  // 152 blanks instead of 100.
  feed(prefix + "; b\n");
  scan_until(lexer(), ";");
  capture();
  diagnostics().report_error("m");
  EXPECT_EQ(captured(), "Line 1: m\n" + prefix + ";\n" + std::string(100, ' ') + "^\n");
}

TEST_F(DiagnosticsTest, ErrorAfterParsingPointsPastTheLastLine) {
  std::string orchestra;
  for (int i = 0; i < 10; ++i) orchestra += "  x = " + std::to_string(i) + ";\n";
  feed(orchestra);
  scan_to_end();
  capture();
  diagnostics().report_error("Undeclared symbol");
  EXPECT_EQ(captured(), "Line 11: Undeclared symbol\n\n^\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
}

TEST_F(DiagnosticsTest, ErrorAtLineQuotesTheStoredLine) {
  feed("a;\n   b = c; // note\nd");
  scan_to_end();
  capture();
  diagnostics().report_error_at_line("Bad thing", 2);
  diagnostics().report_error_at_line("Current line", 3);
  diagnostics().report_error_at_line("Unknown line", 9);
  EXPECT_EQ(captured(),
            "Line 2: Bad thing\n   b = c; \n\n"
            "Line 3: Current line\n   d\n\n"
            "Line 9: Unknown line\n   \n\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
}

TEST_F(DiagnosticsTest, WarningsQuoteTheLineOrNothingAndLeaveTheFlag) {
  feed("\tk = 1;\n");
  scan_to_end();
  capture();
  diagnostics().report_warning("Unused variable", 1);
  diagnostics().report_warning("No score", 0);
  EXPECT_EQ(captured(), "Warning: Line 1: Unused variable\n   k = 1;\n\nWarning: No score\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

TEST_F(DiagnosticsTest, ErrorsAccumulateWithoutStopping) {
  feed("x\n");
  scan_to_end();
  capture();
  diagnostics().report_error("one");
  diagnostics().report_error_at_line("two", 1);
  std::string out = captured();
  EXPECT_NE(out.find("Line 2: one\n"), std::string::npos);
  EXPECT_NE(out.find("Line 1: two\n   x\n\n"), std::string::npos);
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
}

// Each report is also kept, with its line, the caret's column and whether
// it is an error, for programs that show reports their own way.
TEST_F(DiagnosticsTest, ReportsAreKeptWithTheirPositions) {
  feed("global {\n  srate 100;\n  if (x) y = 1 2;\n}\n");
  scan_until(lexer(), "2");
  capture();
  diagnostics().report_error("parse error");
  // The message is formatted before it is kept, so the stored report reads "Bad rate".
  diagnostics().error_at(2, "Bad %s", "rate");
  diagnostics().report_warning("Unused", 3);
  // The printed text is dropped, as this test looks at the stored reports alone.
  captured();
  using Report = Diagnostics::Report;
  const std::vector<Report>& r = diagnostics().reports();
  ASSERT_EQ(r.size(), 3u);
  // Columns count from 1: 16 is the place of the "2", where the printed caret has 15 blanks before
  // it. Reports that are given just a line number keep column 0.
  const Report expected[] = {{3, 16, true, "parse error"}, {2, 0, true, "Bad rate"},
                             {3, 0, false, "Unused"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].line, expected[i].line) << i;
    EXPECT_EQ(r[i].column, expected[i].column) << i;
    EXPECT_EQ(r[i].error, expected[i].error) << i;
    EXPECT_EQ(r[i].message, expected[i].message) << i;
  }
}

using DiagnosticsStops = ScanFixture;

TEST_F(DiagnosticsStops, InternalErrorStopsTheRun) {
  // The expected text is a regular expression, hence the escaped parentheses. The message brings
  // its own newline, and the report adds one before and one after it.
  EXPECT_STOPS_WITH({ internal_error("malloc() failure in name()\n"); }, "^\nInternal compiler error: malloc\\(\\) failure in name\\(\\)\n\n$");
}

}  // namespace

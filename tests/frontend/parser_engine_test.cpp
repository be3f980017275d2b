// The parse engine: rule numbering of the generated tables, the YYDEBUG
// trace, the stack limit and the range of integer literals.
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace {

// The newlines are dropped, and text that ends in a newline gives no extra empty line at the end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Tables ---------------------------------------------------------------------

// The rule actions are keyed by rule number, so the generated tables must
// number the rules exactly so; a rule added or removed anywhere moves one of
// these boundaries.
TEST(ParserTables, RulesCarryTheirNumbers) {
  // The count includes rule 0, so valid numbers run from 0 to 264; 265 and -1 below are the
  // nearest ones outside and give a null pointer.
  EXPECT_EQ(parser_rule_count(), 265);
  const std::pair<int, const char*> rules[] = {
      {0, "$accept : orcfile"},
      {7, "proclist : error"},
      {8, "instrdecl : INSTR IDENT LP identlist RP miditag LC vardecls block RC"},
      {40, "mapblock :"},
      {84, "seqdef : SEQUENCE error"},
      {85, "block : block statement"},
      {140, "statement : GLOBAL error"},
      {144, "lvalue : error"},
      {145, "identlist : identlist COM IDENT"},
      {193, "stype : TABLE"},
      {209, "optype : OPCODE"},
      {210, "expr : IDENT"},
      {253, "expr : LP error"},
      {260, "exprstrlist : exprstrlist COM error"},
      {264, "const : NUMBER"},
  };
  // The rule number is added to the message, since a failure in the loop would not show which
  // entry it came from.
  for (const auto& [number, text] : rules) EXPECT_STREQ(parser_rule_text(number), text) << number;
  EXPECT_EQ(parser_rule_text(265), nullptr);
  EXPECT_EQ(parser_rule_text(-1), nullptr);
}

TEST(ParserTables, TokenNamesFollowTheKindCodes) {
  EXPECT_STREQ(parser_token_name(0), "end-of-file");
  EXPECT_STREQ(parser_token_name(ERROR_TOKEN), "error");
  EXPECT_STREQ(parser_token_name(IDENT), "IDENT");
  EXPECT_STREQ(parser_token_name(SEM), "SEM");
  EXPECT_STREQ(parser_token_name(INPUTMOD), "INPUTMOD");
  EXPECT_STREQ(parser_token_name(HIGHEST), "HIGHEST");
  // Code 1 lies in the gap between end-of-file and the first token kind, and HIGHEST + 1 lies past
  // the last. Both give a fallback name instead of the null pointer that unknown rule numbers
  // give.
  EXPECT_STREQ(parser_token_name(1), "illegal-symbol");
  EXPECT_STREQ(parser_token_name(HIGHEST + 1), "illegal-symbol");
}

// ---- Trace --------------------------------------------------------------------------

// Every trace line has one of these forms.
const std::regex kTraceLine(
    "yydebug: (state \\d+, reading \\d+ \\([^)]+\\)"
    "|state \\d+, shifting to state \\d+"
    "|state \\d+, reducing by rule \\d+ \\(.*\\)"
    "|after reduction, shifting from state \\d+ to state \\d+"
    "|state \\d+, error recovery shifting to state \\d+"
    "|error recovery discarding state \\d+"
    "|state \\d+, error recovery discards token \\d+ \\([^)]+\\))");

TEST_F(ParserFixture, TraceShowsEveryStep) {
  // The last argument makes setenv replace a value already in the environment.
  setenv("YYDEBUG", "1", 1);
  std::string out = parse("instr a () { x = 1; }\n");
  std::vector<std::string> lines = lines_of(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "yydebug: state 0, reading 270 (INSTR)");

  std::vector<std::string> reductions;
  std::vector<std::string> other;
  // The group captures the rule number and text but leaves out the state, so the expected list
  // below does not depend on how the states are numbered.
  const std::regex reduce("yydebug: state \\d+, reducing by rule (\\d+ \\(.*\\))");
  // Sorts the lines three ways: reductions are kept, other well-formed trace lines are dropped,
  // and whatever is left goes to other, which must hold the progress message alone.
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, reduce))
      reductions.push_back(m[1]);
    else if (!std::regex_match(line, kTraceLine))
      other.push_back(line);
  }
  EXPECT_EQ(other, std::vector<std::string>{"Read instr a."});
  // The order is bottom-up. The empty rules for proclist, identlist, miditag, vardecls and block
  // come before the parts that follow them, and the instrument is reduced before it joins the
  // proclist.
  const std::vector<std::string> expected = {
      "6 (proclist :)",
      "147 (identlist :)",
      "17 (miditag :)",
      "154 (vardecls :)",
      "86 (block :)",
      "141 (lvalue : IDENT)",
      "263 (const : INTGR)",
      "211 (expr : const)",
      "87 (statement : lvalue EQ expr SEM)",
      "85 (block : block statement)",
      "8 (instrdecl : INSTR IDENT LP identlist RP miditag LC vardecls block RC)",
      "2 (proclist : proclist instrdecl)",
      "1 (orcfile : proclist)",
  };
  EXPECT_EQ(reductions, expected);
  EXPECT_NE(out.find("reading 0 (end-of-file)\n"), std::string::npos);
  EXPECT_NE(out.find("yydebug: after reduction, shifting from state 0 to state "),
            std::string::npos);
  // The progress message comes with the reduction that adds the instrument.
  EXPECT_NE(out.find("(proclist : proclist instrdecl)\nRead instr a.\n"), std::string::npos);
  // Searching backwards from position 0 tests for a prefix. The target state is left open because
  // its number may change with the tables.
  EXPECT_EQ(lines.back().rfind("yydebug: after reduction, shifting from state 0 to state ", 0),
            0u);
}

TEST_F(ParserFixture, TraceShowsRecovery) {
  setenv("YYDEBUG", "1", 1);
  // Holds two errors: stray names before the first instrument, and a declaration where the opening
  // brace should be. Recovery drops states until one accepts the error token, then drops input
  // tokens that do not fit.
  std::string out = parse("foo bar instr a () { xsig x; }\n");
  for (const std::string& line : lines_of(out)) {
    // Reports and quoted source lines are mixed into the trace, so just the lines with the trace
    // prefix are matched.
    if (line.rfind("yydebug: ", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, kTraceLine)) << line;
    }
  }
  EXPECT_NE(out.find(", error recovery shifting to state "), std::string::npos);
  EXPECT_NE(out.find("yydebug: error recovery discarding state "), std::string::npos);
  EXPECT_NE(out.find(", error recovery discards token 257 (IDENT)\n"), std::string::npos);
  // The report must come directly after the reduction line, which ties it to the action of that
  // error rule.
  EXPECT_NE(out.find("reducing by rule 7 (proclist : error)\nLine 1: Expected"),
            std::string::npos);
  EXPECT_NE(out.find("reducing by rule 9 (instrdecl : INSTR IDENT LP identlist RP miditag "
                     "error)\nLine 1: '{' expected."),
            std::string::npos);
}

TEST_F(ParserFixture, TraceOnlyForALeadingNonZeroDigit) {
  // The first character alone decides: "2abc" turns the trace on, while "x1" does not although it
  // contains a digit.
  const struct {
    const char* value;  // nullptr: unset
    bool traced;
  } cases[] = {
      {nullptr, false}, {"", false}, {"x1", false}, {"0", false},
      {"1", true},      {"9", true}, {"2abc", true},
  };
  for (const auto& c : cases) {
    // An unset variable and an empty one are separate cases, and a null pointer must not be passed
    // to setenv. Changing the variable within one process also shows that it is looked up again
    // for each parse.
    if (c.value)
      setenv("YYDEBUG", c.value, 1);
    else
      unsetenv("YYDEBUG");
    std::string out = parse("instr a () { }\n");
    if (c.traced)
      EXPECT_EQ(out.rfind("yydebug: state 0, reading 270 (INSTR)\n", 0), 0u) << c.value;
    else
      EXPECT_EQ(out, "Read instr a.\n") << (c.value ? c.value : "unset");
  }
}

// ---- Limits ---------------------------------------------------------------------------

TEST_F(ParserFixture, DeepNestingIsReportedAndEndsTheParse) {
  // An open parenthesis stays on the parser's stack until its partner arrives, so 600 of them
  // overflow it. The instruments before and after show what is kept and what is no longer read.
  std::string deep = "instr a () { }\ninstr b () { x = " + std::string(600, '(') + "1" +
                     std::string(600, ')') + "; }\ninstr c () { }\n";
  std::string out = parse(deep);
  EXPECT_EQ(out.rfind("Read instr a.\nLine 2: Orchestra too deeply nested.\n", 0), 0u) << out;
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
  // What was complete before stays; the rest is not read.
  EXPECT_EQ(instrument_count(), 1);
}

// A left-leaning chain reduces as it goes and never fills the stack, but
// builds a tree as deep as it is long: its depth is bounded instead.
TEST_F(ParserFixture, DeepChainsAreReportedAndEndTheParse) {
  // Builds terms operands joined by terms - 1 operators: chain(3, "+") gives "x + x + x".
  auto chain = [](int terms, const char* op) {
    std::string s = "x";
    for (int i = 1; i < terms; ++i) s += std::string(" ") + op + " x";
    return s;
  };
  // The operators belong to different grammar rules, and the depth must be bounded in each of
  // them.
  for (const char* op : {"+", "&&", "*"}) {
    // A fresh orchestra for each operator keeps earlier instruments out of the count, so the 1
    // expected below is instr a of this round.
    state_.orchestra = new_orchestra(tree());
    std::string out = parse("instr a () { }\ninstr b () { y = " + chain(2001, op) +
                            "; }\ninstr c () { }\n");
    EXPECT_EQ(out.rfind("Read instr a.\nLine ", 0), 0u) << op;
    EXPECT_NE(out.find(": Orchestra too deeply nested.\n"), std::string::npos) << op;
    EXPECT_EQ(out.find("Read instr c."), std::string::npos) << op;
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(instrument_count(), 1);
    // Calls and parentheses count a level each, as their walks do.
    out = parse("instr a () { y = f((" + chain(1999, op) + ")); }\n");
    EXPECT_NE(out.find("Orchestra too deeply nested."), std::string::npos) << op;
  }
  // Together with the failing cases above this fixes the limit at 2000 levels: a chain of 2000
  // terms passes and 2001 fails. The call and the parentheses add two levels, so 1998 terms inside
  // them still pass, while 1999 make 2001 and fail.
  EXPECT_EQ(parse("instr a () { y = " + chain(2000, "+") + "; }\n"), "Read instr a.\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(parse("instr a () { y = f((" + chain(1998, "+") + ")); }\n"), "Read instr a.\n");
  EXPECT_EQ(status_, 0);
}

TEST_F(ParserFixture, NestingWellWithinTheStacksIsFine) {
  std::string nested =
      "instr a () { x = " + std::string(400, '(') + "1" + std::string(400, ')') + "; }\n";
  // 400 levels must pass where 600 fail; the exact stack limit between the two is left open.
  EXPECT_EQ(parse(nested), "Read instr a.\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

TEST_F(ParserFixture, IntegersBeyond32BitsAreReported) {
  // 2147483647 is the largest signed 32-bit value and 2147483648 the first one over it. 4294967296
  // is 2 to the 32nd, which would turn into 0 if cut to 32 bits. The caret stands under the token
  // after the number, because the scanner has already read one token ahead when the report is
  // made.
  EXPECT_EQ(parse("global { srate 2147483647; krate 2147483648; }\n"
                  "instr a () preset 4294967296 { }\n"
                  "instr b () { ksig x[99999999999]; }\n"),
            "Line 1: Integer constant too large.\n"
            "global { srate 2147483647; krate 2147483648;\n"
            "                                           ^\n"
            // The parser keeps the largest 32-bit value; the global block
            // then refuses it as a sampling rate.
            "Line 1: Sampling rate 2147483647 is too high (at most 1000000 Hz).\n"
            "   global { srate 2147483647; krate 2147483648; }\n"
            "\n"
            "Read global block.\n"
            "Line 2: Integer constant too large.\n"
            "instr a () preset 4294967296 {\n"
            "                             ^\n"
            "Line 3: Integer constant too large.\n"
            "instr b () { ksig x[99999999999]\n"
            "                               ^\n"
            "Read instr b.\n");
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
  // The largest value is kept; the failed pieces are dropped.
  ASSERT_EQ(tree().global_blocks.size(), 1u);
  const List<GlobalDef>* defs = tree().global_blocks[0];
  EXPECT_EQ(defs->item->value, 2147483647);
  // The srate entry is the sole one in the block: the krate with the oversized number was not
  // added.
  EXPECT_EQ(defs->next, nullptr);
  ASSERT_EQ(instrument_count(), 1);
  // Instrument 0 is b, since a was dropped with its bad preset. The instrument survives the failed
  // ksig declaration, but its list of declarations is empty.
  EXPECT_EQ(instrument(0)->decls->item, nullptr);
}

}  // namespace

// Orchestra scanner: token sequences, values, messages, line bookkeeping and
// the token-length limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/lexer.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"
#include "scan_fixture.h"
#include "support/run_error.h"

namespace {

struct Tok {
  int kind;
  std::string text;  // copied text for valued tokens, token text otherwise
  // Compares kind and text, which lets whole token vectors be compared with EXPECT_EQ.
  bool operator==(const Tok&) const = default;
};

// GoogleTest finds this by its name and parameter types and uses it to show tokens in failure
// messages.
void PrintTo(const Tok& t, std::ostream* os) { *os << "{" << t.kind << ", \"" << t.text << "\"}"; }

// These are the kinds for which next_token stores a handle to a copy of the text; ScanTable checks
// that the other kinds leave the value alone.
bool has_value(int kind) {
  return kind == IDENT || kind == INTGR || kind == NUMBER || kind == STRCONST;
}

struct ScanCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // A std::string rather than a C string, because some inputs hold a NUL byte.
  std::string input;
  std::vector<Tok> tokens;
  std::string output;  // what the scan prints
};

const std::vector<ScanCase>& scan_cases() {
  using namespace std::string_literals;
  // Built once, on the first call. Rows with a NUL in the input need the s suffix, since a plain
  // literal would end at the NUL when converted. The number rows pin down two different forms: one
  // that starts with a point may carry a leading minus and takes several minus signs but no plus
  // in its exponent, while one that starts with digits takes a single sign of either kind. An
  // exponent without digits is given back, so "1e+x" yields 1, e, + and x.
  static const std::vector<ScanCase> cases = {
      {"MinusPointIsOneNumber", "a-.5", {{IDENT, "a"}, {NUMBER, "-.5"}}, ""},
      {"SpacedMinusIsSubtraction", "a- .5", {{IDENT, "a"}, {MINUS, "-"}, {NUMBER, ".5"}}, ""},
      {"MinusBeforeDigitIsSubtraction", "a-0.5",
       {{IDENT, "a"}, {MINUS, "-"}, {NUMBER, "0.5"}}, ""},
      {"PointFirstExponentTakesManyMinus", "-.5e--3", {{NUMBER, "-.5e--3"}}, ""},
      {"PointFirstExponentTakesNoPlus", ".5e+3",
       {{NUMBER, ".5"}, {IDENT, "e"}, {PLUS, "+"}, {INTGR, "3"}}, ""},
      {"MinusPointAlone", "-.", {{NUMBER, "-."}}, ""},
      {"LonePoint", ".", {{NUMBER, "."}}, ""},
      {"PointThenExponent", ".e5", {{NUMBER, ".e5"}}, ""},
      {"TrailingE", "1e", {{INTGR, "1"}, {IDENT, "e"}}, ""},
      {"ExponentSignWithoutDigits", "1e+x",
       {{INTGR, "1"}, {IDENT, "e"}, {PLUS, "+"}, {IDENT, "x"}}, ""},
      {"UpperCaseE", "1.5E3", {{NUMBER, "1.5"}, {IDENT, "E3"}}, ""},
      {"NumberForms", "1.5 5. 1e5 1.5e-3 0e+0 3.e2 12",
       {{NUMBER, "1.5"},
        {NUMBER, "5."},
        {NUMBER, "1e5"},
        {NUMBER, "1.5e-3"},
        {NUMBER, "0e+0"},
        {NUMBER, "3.e2"},
        {INTGR, "12"}},
       ""},
      {"DigitsFirstExponentTakesOneSign", "1e--3",
       {{INTGR, "1"}, {IDENT, "e"}, {MINUS, "-"}, {MINUS, "-"}, {INTGR, "3"}}, ""},
      {"TwoPoints", "1.2.3", {{NUMBER, "1.2"}, {NUMBER, ".3"}}, ""},
      {"DigitsThenLetters", "9x _a1", {{INTGR, "9"}, {IDENT, "x"}, {IDENT, "_a1"}}, ""},
      {"KeywordsAreWholeAndLowerCase", "sbsynth sfsynth If if instrument instr inputmod",
       {{SFSYNTH, "sbsynth"},
        {IDENT, "sfsynth"},
        {IDENT, "If"},
        {IF, "if"},
        {IDENT, "instrument"},
        {INSTR, "instr"},
        {INPUTMOD, "inputmod"}},
       ""},
      {"AllKeywords",
       "aopcode asig channel else exports extend global if imports inchannels inputmod "
       "instr iopcode ivar kopcode krate ksig map oparray opcode outbus outchannels output "
       "preset return route send sequence sbsynth spatialize srate table tablemap template "
       "turnoff while with xsig",
       {{AOPCODE, "aopcode"},       {ASIG, "asig"},       {CHANNEL, "channel"},
        {ELSE, "else"},             {EXPORTS, "exports"}, {EXTEND, "extend"},
        {GLOBAL, "global"},         {IF, "if"},           {IMPORTS, "imports"},
        {INCHANNELS, "inchannels"}, {INPUTMOD, "inputmod"}, {INSTR, "instr"},
        {IOPCODE, "iopcode"},       {IVAR, "ivar"},       {KOPCODE, "kopcode"},
        {KRATE, "krate"},           {KSIG, "ksig"},       {MAP, "map"},
        {OPARRAY, "oparray"},       {OPCODE, "opcode"},   {OUTBUS, "outbus"},
        {OUTCHANNELS, "outchannels"}, {OUTPUT, "output"}, {PRESET, "preset"},
        {RETURN, "return"},         {ROUTE, "route"},     {SEND, "send"},
        {SEQUENCE, "sequence"},     {SFSYNTH, "sbsynth"}, {SPATIALIZE, "spatialize"},
        {SRATE, "srate"},           {TABLE, "table"},     {TABLEMAP, "tablemap"},
        {TEMPLATE, "template"},     {TURNOFF, "turnoff"}, {WHILE, "while"},
        {WITH, "with"},             {XSIG, "xsig"}},
       ""},
      {"Operators", "&& || >= <= != == - * / + > < ? : ( ) { } [ ] ; , = !",
       {{AND, "&&"}, {OR, "||"}, {GEQ, ">="}, {LEQ, "<="}, {NEQ, "!="}, {EQEQ, "=="},
        {MINUS, "-"}, {STAR, "*"}, {SLASH, "/"}, {PLUS, "+"}, {GT, ">"}, {LT, "<"},
        {Q, "?"}, {COL, ":"}, {LP, "("}, {RP, ")"}, {LC, "{"}, {RC, "}"},
        {LB, "["}, {RB, "]"}, {SEM, ";"}, {COM, ","}, {EQ, "="}, {NOT, "!"}},
       ""},
      {"OperatorsWithoutBlanks", "a>==b<c!!=d",
       {{IDENT, "a"}, {GEQ, ">="}, {EQ, "="}, {IDENT, "b"}, {LT, "<"}, {IDENT, "c"},
        {NOT, "!"}, {NEQ, "!="}, {IDENT, "d"}},
       ""},
      {"StringKeepsEscapes", "\"a\\\"b\" \"x\\ny\"",
       {{STRCONST, "a\\\"b"}, {STRCONST, "x\\ny"}}, ""},
      {"EmptyString", "\"\"", {{STRCONST, ""}}, ""},
      {"StringAcrossLines", "\"a\nb\" c", {{STRCONST, "a\nb"}, {IDENT, "c"}}, ""},
      {"UnpairedQuoteIsUnknown", "x \" y",
       {{IDENT, "x"}, {IDENT, "y"}}, "Line 1: Unknown character: '\"'\n"},
      {"BackslashNewlineBreaksString", "\"a\\\nb\"",
       {{IDENT, "a"}, {IDENT, "b"}},
       "Line 1: Unknown character: '\"'\nLine 1: Unknown character: '\\'\n"
       "Line 2: Unknown character: '\"'\n"},
      {"CommentEndsLine", "x // comment y\ny", {{IDENT, "x"}, {IDENT, "y"}}, ""},
      {"CommentAtEndWithoutNewline", "x\n// last", {{IDENT, "x"}}, ""},
      {"SlashAloneIsDivision", "a/b", {{IDENT, "a"}, {SLASH, "/"}, {IDENT, "b"}}, ""},
      {"CarriageReturnIsWhiteSpace", "a\r\nb\r\n", {{IDENT, "a"}, {IDENT, "b"}}, ""},
      {"UnknownCharacters", "a\fb\vc#&|@",
       {{IDENT, "a"}, {IDENT, "b"}, {IDENT, "c"}},
       "Line 1: Unknown character: '\f'\nLine 1: Unknown character: '\v'\n"
       "Line 1: Unknown character: '#'\nLine 1: Unknown character: '&'\n"
       "Line 1: Unknown character: '|'\nLine 1: Unknown character: '@'\n"},
      // A NUL byte is a stray character like any other: reported, skipped,
      // and the text after it still read.  Inside a comment it is comment.
      {"NulIsUnknownAndScanningGoesOn", "a\0b c"s, {{IDENT, "a"}, {IDENT, "b"}, {IDENT, "c"}},
       "Line 1: Unknown character: '\\0'\n"},
      {"NulInsideCommentIsComment", "a // x\0b\nc"s, {{IDENT, "a"}, {IDENT, "c"}}, ""},
      {"EmptyInput", "", {}, ""},
  };
  return cases;
}

// Joins the scanner fixture with the table, so each row runs as a test with its own fixture
// object.
class ScanTable : public ScanFixture, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTable, TokensValuesAndMessages) {
  const ScanCase& c = GetParam();
  feed(c.input);
  capture();
  std::vector<Tok> got;
  // The bound keeps a scanner that fails to reach the end from looping forever; the longest row
  // has far fewer than 200 tokens.
  for (int i = 0; i < 200; ++i) {
    // -7 cannot be a valid handle, so it shows whether the scanner wrote to the value.
    int value = -7;
    int kind = lexer().next_token(&value);
    if (kind == 0) break;
    if (has_value(kind)) {
      // Must stop the test here, because the value is used as an index on the next line.
      ASSERT_GE(value, 0);
      // Compares the stored copy, not the token text: for a string constant the copy has lost its
      // quotes but keeps its escapes as written.
      got.push_back({kind, static_cast<const char*>(lexer().lookup_ptr_index(value))});
    } else {
      EXPECT_EQ(value, -7) << "token " << kind << " changed the value";
      got.push_back({kind, lexer().token_text()});
    }
  }
  std::string out = captured();
  EXPECT_EQ(got, c.tokens);
  EXPECT_EQ(out, c.output);
  // The end stays the end.
  int value = 0;
  EXPECT_EQ(lexer().next_token(&value), 0);
  EXPECT_STREQ(lexer().token_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Lexer, ScanTable, ::testing::ValuesIn(scan_cases()),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                           // Names the tests after their rows instead of by index, so a row can be
                           // picked with a test filter.
                           return std::string(info.param.name);
                         });

using LexerTest = ScanFixture;

TEST_F(LexerTest, HandlesCountFromZeroAndEachTextIsAFreshCopy) {
  feed("abc abc 1");
  // Starting from -1 makes a first handle of 0 distinguishable from a value that was not written.
  int v1 = -1, v2 = -1, v3 = -1;
  ASSERT_EQ(lexer().next_token(&v1), IDENT);
  ASSERT_EQ(lexer().next_token(&v2), IDENT);
  ASSERT_EQ(lexer().next_token(&v3), INTGR);
  EXPECT_EQ(v1, 0);
  EXPECT_EQ(v2, 1);
  EXPECT_EQ(v3, 2);
  // Equal texts are not shared: both "abc" tokens have storage of their own.
  EXPECT_NE(lexer().lookup_ptr_index(v1), lexer().lookup_ptr_index(v2));
  EXPECT_EQ(lexer().handles().size(), 3u);
}

TEST_F(LexerTest, LineCounterColumnAndLineBufferFollowTheTokens) {
  feed("  ab\tcd\n x");
  int v = 0;
  // The line count starts at 1 before anything has been scanned.
  EXPECT_EQ(lexer().line(), 1);
  ASSERT_EQ(lexer().next_token(&v), IDENT);
  // The column is the number of characters read on this line, up to the end of the token: two
  // blanks and "ab" make 4. The tab and "cd" below add three more.
  EXPECT_EQ(lexer().column(), 4);
  EXPECT_STREQ(lexer().line_buffer(), "  ab");
  EXPECT_STREQ(lexer().token_text(), "ab");
  // The current line reads the live buffer, leading blanks included.
  EXPECT_EQ(lexer().line_text(1), "  ab");
  ASSERT_EQ(lexer().next_token(&v), IDENT);
  EXPECT_EQ(lexer().column(), 7);  // a tab counts one
  EXPECT_STREQ(lexer().line_buffer(), "  ab\tcd");
  ASSERT_EQ(lexer().next_token(&v), IDENT);
  EXPECT_EQ(lexer().line(), 2);
  EXPECT_EQ(lexer().column(), 2);
  EXPECT_STREQ(lexer().line_buffer(), " x");
  EXPECT_EQ(lexer().line_text(1), "ab\tcd");
  EXPECT_EQ(lexer().line_text(2), " x");
  // Numbers outside the lines read so far, 0 included, give an empty string rather than a failure.
  EXPECT_EQ(lexer().line_text(3), "");
  EXPECT_EQ(lexer().line_text(0), "");
  EXPECT_EQ(lexer().next_token(&v), 0);
}

TEST_F(LexerTest, AfterNLinesTheCounterIsNPlusOne) {
  feed("a\n\nb\n  \t c ;\n");
  scan_to_end();
  EXPECT_EQ(lexer().line(), 5);
  EXPECT_EQ(lexer().column(), 0);
  EXPECT_STREQ(lexer().line_buffer(), "");
  EXPECT_EQ(lexer().line_text(1), "a");
  // A blank line is stored as empty text and keeps its place, so the numbers of later lines do not
  // shift.
  EXPECT_EQ(lexer().line_text(2), "");
  EXPECT_EQ(lexer().line_text(3), "b");
  // Blanks and tabs in front are both dropped; the blank between the tokens stays.
  EXPECT_EQ(lexer().line_text(4), "c ;");
}

TEST_F(LexerTest, CommentIsLeftOutOfTheStoredLine) {
  feed("x = 1; // set x\ny = 2;\n");
  int v = 0;
  // Stops right after the semicolon. The comment and the newline have not been read yet, so the
  // line count is still 1.
  while (lexer().next_token(&v) != SEM) {
  }
  EXPECT_EQ(lexer().line(), 1);
  while (lexer().next_token(&v) != IDENT) {
  }
  EXPECT_EQ(lexer().line(), 2);
  // Just the text from the slashes on is left out; the blank before them is kept.
  EXPECT_EQ(lexer().line_text(1), "x = 1; ");
  scan_to_end();
  EXPECT_EQ(lexer().line(), 3);
  EXPECT_EQ(lexer().line_text(2), "y = 2;");
}

TEST_F(LexerTest, NewlineInsideStringDoesNotAdvanceTheLine) {
  feed("\"a\nb\"\nc");
  int v = 0;
  ASSERT_EQ(lexer().next_token(&v), STRCONST);
  // The string's newline is part of the token, so the count stays at 1 until the newline after the
  // closing quote. The first stored line therefore holds a newline itself.
  EXPECT_EQ(lexer().line(), 1);
  ASSERT_EQ(lexer().next_token(&v), IDENT);
  EXPECT_EQ(lexer().line(), 2);
  EXPECT_EQ(lexer().line_text(1), "\"a\nb\"");
}

TEST_F(LexerTest, CarriageReturnStaysInTheLineText) {
  feed("a\r\nb\r\n");
  scan_to_end();
  EXPECT_EQ(lexer().line(), 3);
  // A line ends at the newline alone. The carriage return is white space between tokens but
  // remains part of the stored text.
  EXPECT_EQ(lexer().line_text(1), "a\r");
}

TEST_F(LexerTest, UnknownCharacterReportsItsLineAndCountsInTheColumn) {
  feed("a\n b #c");
  capture();
  int v = 0;
  lexer().next_token(&v);
  lexer().next_token(&v);
  // The stray "#" is reported and skipped within this one call, which goes on to return "c".
  ASSERT_EQ(lexer().next_token(&v), IDENT);
  EXPECT_EQ(captured(), "Line 2: Unknown character: '#'\n");
  // One blank, "b", another blank, "#" and "c" make 5, so a skipped character still moves the
  // column.
  EXPECT_EQ(lexer().column(), 5);
  EXPECT_STREQ(lexer().line_buffer(), " b #c");
  // The scanner prints its message without setting the error flag.
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

TEST_F(LexerTest, LongLinesAreKeptWhole) {
  std::string line(3000, ' ');
  // Puts an "x" at 0, 3, 6 and so on up to 2997. The line starts with a token, so no leading
  // blanks are stripped, and its last two blanks must survive. With one-character tokens the line
  // can exceed 2048 characters without meeting the token limit.
  for (size_t i = 0; i < line.size(); i += 3) line[i] = 'x';
  feed(line + "\nend\n");
  scan_to_end();
  EXPECT_EQ(lexer().line(), 3);
  EXPECT_EQ(lexer().line_text(1), line);
}

TEST_F(LexerTest, TokensUpToTheLimitAreAccepted) {
  // 2047 characters plus the one read ahead fill the 2048-character buffer;
  // a string constant needs no look-ahead.
  std::string ident(2047, 'a');
  // 2046 characters and the two quotes come to exactly 2048.
  std::string str = "\"" + std::string(2046, 's') + "\"";
  feed(ident + " " + str + " ");
  int v = 0;
  ASSERT_EQ(lexer().next_token(&v), IDENT);
  EXPECT_EQ(std::string(static_cast<const char*>(lexer().lookup_ptr_index(v))), ident);
  ASSERT_EQ(lexer().next_token(&v), STRCONST);
  // The length is 2046 because the copy leaves out the quotes.
  EXPECT_EQ(std::strlen(static_cast<const char*>(lexer().lookup_ptr_index(v))), 2046u);
}

using LexerLimits = ScanFixture;

TEST_F(LexerLimits, TooLongTokensEndTheProgram) {
  // The identifier and the closed string are each one character longer than the longest accepted
  // in the test above. The last case differs from a short unpaired quote, which is merely reported
  // as an unknown character: here the text after the quote is itself over the limit.
  const std::string cases[] = {
      std::string(2048, 'a') + " ",                            // identifier
      std::string(3000, '7'),                                  // integer
      "\"" + std::string(2047, 's') + "\"",                    // string constant
      "x \"" + std::string(3000, 's') + "\n",                  // quote without partner
  };
  for (const std::string& text : cases) {
    feed(text);
    EXPECT_STOPS_WITH({ scan_to_end(); }, "^Input string too long, limit 2048\n$")
        << text.substr(0, 10);
  }
}

}  // namespace

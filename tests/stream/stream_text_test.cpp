// The orchestra and score texts of a stream: layout, names, strings and
// numbers that read back as themselves, codes without text, and the 16-bit
// value of a float sample.
#include "stream/stream_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "stream/decoder.h"
#include "stream/token_table.h"
#include "support/stream_builder.h"

namespace {

using namespace streamtest;

// The names take the indices 0, 1 and so on in list order: with {"a", "x"}, symbol 1 prints as x.
// The file name is filled in because the message about an unknown token code quotes it.
DecoderState with_names(std::initializer_list<const char*> names) {
  DecoderState s;
  s.stream_file = "in.mp4";
  s.has_symtable = true;
  s.symtable = symtable_of(names);
  return s;
}

// Wraps a bare token list, so a case can hold sequences that no well-formed orchestra gives, such
// as surplus closing braces.
std::string orchestra_of(std::vector<orch_token> tokens, const DecoderState& state) {
  orc_file orc;
  orc.tokens = std::move(tokens);
  return orchestra_text(orc, state);
}

// The message of the StreamFatal that fn throws ("" when none).
template <typename Fn>
std::string fatal_of(Fn fn) {
  // Only StreamFatal is caught; another exception escapes to the test framework. Since "" means
  // that nothing was thrown, expecting "" asserts that the call succeeds.
  try {
    fn();
  } catch (const StreamFatal& e) {
    return e.message;
  }
  return "";
}

TEST(OrchestraText, LinesAndIndentation) {
  DecoderState state = with_names({"a", "x"});
  // The tokens are made against a copy of the table. The size check below requires that it still
  // holds just a and x, so the symbol indices in the tokens also fit state.
  sa_symtable table = state.symtable;
  // The indent of a line is written right after the token that ends the line before. A closing
  // brace therefore still stands at the depth of the block it ends, and only what follows moves
  // back by two. At depth 0 a blank line follows instead of an indent.
  EXPECT_EQ(orchestra_text(orc_of("instr a ( ) { asig x ; x = 1 ; }", table), state),
            "instr a ( ) { \n  asig x ; \n  x = 1 ; \n  } \n\n");
  EXPECT_EQ(table.names.size(), 2u);

  // Nested blocks; more closing than opening braces stay at 0.
  EXPECT_EQ(orchestra_of({tok_code(96), tok_code(96), tok_code(97), tok_code(97), tok_code(97)},
                         state),
            "{ \n  { \n    } \n  } \n\n} \n\n");

  // The indentation stops at 64 spaces, and comes down from there.
  std::vector<orch_token> deep(40, tok_code(TOKEN_OPEN_BRACE));
  deep.push_back(tok_code(TOKEN_SEMICOLON));
  deep.push_back(tok_code(TOKEN_CLOSE_BRACE));
  const std::string text = orchestra_of(deep, state);
  // Forty braces would ask for 80 spaces. The level itself has to stop at 64: if only the output
  // were cut, one closing brace would go from 80 to 78 and still print 64 spaces instead of 62.
  EXPECT_NE(text.find("; \n" + std::string(64, ' ') + "} \n" + std::string(62, ' ')),
            std::string::npos);
  EXPECT_EQ(text.find(std::string(65, ' ')), std::string::npos);

  // 65535 nested braces (the most an orchestra chunk holds) write at most 64
  // spaces each, not a growing run.
  std::vector<orch_token> nested(65535, tok_code(TOKEN_OPEN_BRACE));
  // Each brace costs at most 67 characters: itself and a space, a newline and 64 spaces, about 4.4
  // million in all. With an unlimited indent the spaces alone would come to 65535 * 65536, over 4
  // billion.
  EXPECT_LE(orchestra_of(nested, state).size(), 65535u * (2 + 1 + 64));
}

TEST(OrchestraText, Tokens) {
  DecoderState state = with_names({"a", "x"});
  // Keeps the default state without a symbol table. Its symbols fall back to s and the index, just
  // as an index past the end of a table does.
  DecoderState no_table;
  // Differs from state only in listing symbol 7 as a sample. That index is beyond the two names,
  // yet it prints as a quoted file name and not as s7.
  DecoderState samples = state;
  samples.sample_symbols = {7};
  struct Case {
    const char* name;
    const DecoderState& state;
    std::vector<orch_token> tokens;
    std::string text;
  } cases[] = {
      {"symbol by name", state, {tok_symbol(1)}, "x "},
      {"symbol beyond the table", state, {tok_symbol(2)}, "s2 "},
      {"no symbol table", no_table, {tok_symbol(3)}, "s3 "},
      {"sample symbol", samples, {tok_symbol(7), tok_code(101)}, "\"samp_7.aif\", "},
      {"string", state, {tok_string("abc")}, "\"abc\" "},
      {"escapes stay as they are", state, {tok_string("a\\nb\\\\")}, "\"a\\nb\\\\\" "},
      {"integer", state, {tok_integer(-3), tok_integer(12)}, "-3 12 "},
      {"number", state, {tok_number(0.5f)}, "0.500000 "},
      {"end of orchestra", state, {tok_code(TOKEN_END), tok_code(0)}, "\naopcode "},
      {"outchannels", state, {tok_code(20)}, "outchannels "},
      {"outchan", state, {tok_code(51)}, "outchan "},
      {"input", state, {tok_code(57)}, "input "},
      {"maxBack", state, {tok_code(67)}, "maxBack "},
      {"generator buzz", state, {tok_code(124)}, "buzz "},
      {"opcode buzz", state, {tok_code(181)}, "buzz "},
  };
  // Codes 124 and 181 both write buzz, so a token's text does not by itself tell which code it
  // came from.
  for (const Case& c : cases) EXPECT_EQ(orchestra_of(c.tokens, c.state), c.text) << c.name;
}

// Six decimals are used where they read back as the same float, as with 0.1f. 1e-07f would become
// 0.000000 and 1.0000001f would become 1.000000, so those get a form with enough significant
// digits instead.
TEST(NumberText, ReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.5f, "0.500000"},         {0.1f, "0.100000"},       {-3.25f, "-3.250000"},
      {440.0f, "440.000000"},     {1e-07f, "1e-07"},         {1.0000001f, "1.0000001"},
      {0.123456789f, "0.12345679"}, {-2.5e-10f, "-2.5e-10"}, {0.0f, "0.000000"},
      {16777216.0f, "16777216.000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text);
    // The comparison is exact on purpose: the text is read as a double and narrowed to float, and
    // must give the same value without any tolerance.
    EXPECT_EQ(static_cast<float>(std::strtod(number_text(c.value).c_str(), nullptr)), c.value);
  }
  // Every float of a spread of magnitudes comes back.
  for (float v = 1e-30f; v < 1e30f; v *= 3.7f) {
    // ASSERT ends the test at the first value that fails, rather than reporting it for each of the
    // hundred or so magnitudes.
    ASSERT_EQ(static_cast<float>(std::strtod(number_text(v).c_str(), nullptr)), v) << v;
    ASSERT_EQ(static_cast<float>(std::strtod(number_text(-v).c_str(), nullptr)), -v) << v;
  }
}

TEST(NumberText, WhatIsNotFiniteIsRefused) {
  // In the orchestra "nan" and "inf" would be names a stream can declare;
  // the score reader skips a line that holds one.
  const float inf = std::numeric_limits<float>::infinity();
  DecoderState state = with_names({"tone"});
  struct Case {
    float value;
    const char* text;
  } cases[] = {{std::nanf(""), "nan"}, {-std::nanf(""), "-nan"}, {inf, "inf"}, {-inf, "-inf"}};
  for (const Case& c : cases) {
    // The same refusal has to come by four routes: number_text itself, an orchestra token, an
    // instrument parameter and the time of a tempo line. The sign of a NaN shows in the message,
    // so -nan is a case of its own.
    const std::string message =
        "Fatal: stream number " + std::string(c.text) + " cannot be written as a number.";
    EXPECT_EQ(fatal_of([&] { number_text(c.value); }), message);
    EXPECT_EQ(fatal_of([&] { orchestra_of({tok_code(10), tok_number(c.value)}, state); }), message);
    score_file score;
    // Symbol 0 is tone, a name the score can write, which leaves the number as the only thing to
    // refuse.
    score.lines = {instr_line(0, 0, 1, {1, c.value})};
    EXPECT_EQ(fatal_of([&] { score_text(score, state); }), message);
    score.lines = {tempo_line(c.value, 60)};
    EXPECT_EQ(fatal_of([&] { score_text(score, state); }), message);
  }
}

TEST(OrchestraText, CodesWithoutTextAreRefused) {
  DecoderState state = with_names({});
  for (int code : {38, 47, 68, 79, 104, 109, 127, 159, 175, 224, 239, 0xF4, 0xFE}) {
    // Token 10 in front is accepted, so the check has to reach beyond the first token. The message
    // gives the code in decimal: 0xF4 appears as 244.
    EXPECT_EQ(fatal_of([&] { orchestra_of({tok_code(10), tok_code(code)}, state); }),
              "Fatal: unknown token code " + std::to_string(code) + " in stream file 'in.mp4'.");
  }
}

TEST(StreamNames, OnlyNamesThatReadBackAsThemselves) {
  // The score refuses whatever the orchestra refuses, and also control, tempo and end, which are
  // words of its own lines: an instrument named end would make its line look like an end event.
  // The NUL case needs its explicit length, because as a plain literal it would shrink to "a" and
  // be accepted.
  struct Case {
    std::string name;
    bool orchestra, score;
  } cases[] = {
      {"a", true, true},          {"_x1", true, true},       {"Tone9", true, true},
      {"oscil", true, true},      {"dur", true, true},       {"control", true, false},
      {"tempo", true, false},     {"end", true, false},      {"table", false, false},
      {"instr", false, false},    {"outchannels", false, false},
      {"", false, false},         {"1a", false, false},      {"a-b", false, false},
      {"a b", false, false},      {"a:", false, false},      {std::string("a\0", 2), false, false},
      {"\xE9t\xE9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writable_name(c.name, false), c.orchestra) << c.name;
    EXPECT_EQ(writable_name(c.name, true), c.score) << c.name;

    DecoderState state;
    state.stream_file = "in.mp4";
    state.has_symtable = true;
    // The name under test sits at index 1, the number the message quotes. Index 0 holds a good
    // name for the last check in the loop, which must pass even when its neighbour is bad.
    state.symtable.names = {sym_name{"ok"}, sym_name{c.name}};
    const std::string refused = "Fatal: stream symbol 1 cannot be written as a name.";
    EXPECT_EQ(fatal_of([&] { orchestra_of({tok_symbol(1)}, state); }),
              c.orchestra ? "" : refused)
        << c.name;
    score_file score;
    score.lines = {instr_line(0, 1, 1)};
    EXPECT_EQ(fatal_of([&] { score_text(score, state); }), c.score ? "" : refused) << c.name;
    // Names that are never written are not checked.
    EXPECT_EQ(fatal_of([&] { orchestra_of({tok_symbol(0)}, state); }), "") << c.name;
  }
}

TEST(StreamStrings, OnlyStringsThatReadBackAsThemselves) {
  // The texts are string bodies with their escapes already in place. Two backslashes at the end
  // pair up and are accepted; one or three leave one over that would escape the closing quote. A
  // quote is refused even behind a backslash, as are raw newlines, carriage returns and NUL bytes.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", true},         {"abc", true},         {"a\\nb", true},        {"x\\\\", true},
      {"\\\"", false},     {"tab\there", true},   {"a\"b", false},        {"a\nb", false},
      {"a\rb", false},    {std::string("a\0b", 3), false}, {"ab\\", false},
      {"ab\\\\\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writable_string(c.text), c.ok) << c.text;
    EXPECT_EQ(fatal_of([&] { orchestra_of({tok_string(c.text)}, with_names({})); }),
              c.ok ? "" : "Fatal: a stream string cannot be written as a SAOL string.")
        << c.text;
  }
}

TEST(ScoreText, EveryEventKind) {
  DecoderState state = with_names({});
  // A reference, so that the symbols added here land in the table score_text looks them up in.
  // With a copy they would print as s and a number.
  sa_symtable& names = state.symtable;
  const sa_symbol tone = symbol_of(names, "tone"), a1 = symbol_of(names, "a1"),
                  vol = symbol_of(names, "vol"), t = symbol_of(names, "t");
  score_file score;
  score.lines = {instr_line(1.5f, tone, 0.25f, {440, 0.5f}), instr_line(0, tone, -1),
                 control_line(2, vol, 0.5f), control_line(2.5f, vol, 1e-7f),
                 table_line(0, t, 121, {2048, 1}), table_line(0, t, 124, {}),
                 tempo_line(3, 120), end_line(4)};
  // A label shows differently by kind: an instrument line puts it with a colon before the time, a
  // control line puts it without one between the time and the word control.
  score.lines[1].inst.has_label = true;
  score.lines[1].inst.label = a1;
  score.lines[2].control.has_label = true;
  score.lines[2].control.label = a1;
  // Types 5 to 7 write nothing and raise no error: no line with time 9 is in the expected text.
  for (int type = 5; type <= 7; ++type) {
    score.lines.push_back(end_line(9));
    score.lines.back().type = type;
  }
  score.lines.push_back(instr_line(0, 40, 1));  // beyond the table
  // Lines come out in stored order, not sorted by time: the s40 line at time 0 follows the end at
  // 4. Instrument and table lines keep a space before the newline; the other kinds do not.
  EXPECT_EQ(score_text(score, state),
            "1.500000 tone 0.250000 440.000000 0.500000 \n"
            "a1: 0.000000 tone -1.000000 \n"
            "2.000000 a1 control vol 0.500000\n"
            "2.500000 control vol 1e-07\n"
            "0.000000 table t harm 2048.000000 1.000000 \n"
            "0.000000 table t buzz \n"
            "3.000000 tempo 120.000000\n"
            "4.000000 end\n"
            "0.000000 s40 1.000000 \n");

  score_file unknown;
  // The orchestra refuses code 159 too; as a table generator it gets the same message.
  unknown.lines = {table_line(0, t, 159, {1})};
  EXPECT_EQ(fatal_of([&] { score_text(unknown, state); }),
            "Fatal: unknown token code 159 in stream file 'in.mp4'.");
}

TEST(FloatSamples, TruncatedAndClipped) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    int16_t value;
  } cases[] = {
      {0.5f, 16383},      {-1.0f, -32767},   {1.0f, 32767},    {1.5f, 32767},
      {-1.5f, -32767},    {1e30f, 32767},    {-1e30f, -32767}, {inf, 32767},
      {-inf, -32767},     {std::nanf(""), 0}, {0.99999f, 32766}, {-0.00001f, 0},
      {0.0001f, 3},       {-0.5f, -16383},
  };
  for (const Case& c : cases) EXPECT_EQ(float_sample_value(c.x), c.value) << c.x;
}

}  // namespace

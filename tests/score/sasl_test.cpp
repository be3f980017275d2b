// The score reader: line reading, splitting, statement rules, skipped lines
// and the order of the events it inserts.
#include "score/sasl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/score_event.h"

namespace {

// A stream holding `text` (which may contain NUL characters).
struct TextStream {
  // The size comes from the string itself, so bytes after an embedded NUL are written too. tmpfile
  // opens in binary update mode, which keeps "\r\n" as two bytes for the reader.
  explicit TextStream(const std::string& text) : f(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), f);
    // Besides moving to the first byte, this satisfies the C rule that an update stream is
    // repositioned or flushed between writing and reading.
    std::rewind(f);
  }
  // Closing a tmpfile stream also deletes the file, so f must not be used after this object goes
  // out of scope.
  ~TextStream() { std::fclose(f); }
  std::FILE* f;
};

std::vector<std::string> lines_of(const std::string& text) {
  TextStream in(text);
  std::vector<std::string> lines;
  std::string line;
  while (read_score_line(in.f, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> tokens;
  split_score_line(line, tokens);
  return tokens;
}

// Takes one line through splitting and make_score_event, without the line loop of read_score. The
// message is copied out on success as well, so a caller can print it whichever way the check
// fails.
std::optional<ScoreEvent> event_of(const std::string& line, std::string* problem = nullptr) {
  std::string p;
  auto e = make_score_event(split(line), p);
  if (problem) *problem = p;
  return e;
}

// Reads a score; returns the events in list order and the number read.
struct ReadResult {
  int count = 0;
  std::vector<ScoreEvent> events;
  std::string out;
};
ReadResult read_text(const std::string& text) {
  ReadResult r;
  PendingEvents pending;
  TextStream in(text);
  // The capture surrounds read_score because its warnings go to standard output. Googletest allows
  // one such capture at a time, so it must be ended by the matching Get call before the next
  // read_text.
  testing::internal::CaptureStdout();
  r.count = read_score(in.f, pending);
  r.out = testing::internal::GetCapturedStdout();
  // The events are copied because pending is destroyed on return.
  pending.for_each([&](ScoreEvent& e) { r.events.push_back(e); });
  return r;
}

TEST(ScoreLines, TerminatorsAndTheLastLine) {
  EXPECT_EQ(lines_of("a\nb"), (std::vector<std::string>{"a", "b"}));
  // A "\r\n" pair counts as one terminator; treating it as two would put an empty line after each
  // text line.
  EXPECT_EQ(lines_of("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines_of("a\rb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  // The explicit length 4 carries the NUL into the string, since a plain literal would stop at
  // "a". The reader ends a line at the NUL, so "b" becomes a line of its own.
  EXPECT_EQ(lines_of(std::string("a\0b\n", 4)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines_of(""), std::vector<std::string>{});
  // A line of 20000 characters must come back in one piece, neither cut nor split at a buffer
  // boundary.
  std::string long_line(20000, 'x');
  EXPECT_EQ(lines_of(long_line + "\n"), std::vector<std::string>{long_line});
}

// A comment needs no space before it: "2//x" gives the token "2". The single slash in "a/b" and
// the quotes, semicolon and comma stay inside their tokens.
TEST(ScoreLines, Splitting) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"0.5 tone 1.0 440 0.3 // melody", {"0.5", "tone", "1.0", "440", "0.3"}},
      {"  \t1\t\ttone  2 \t", {"1", "tone", "2"}},
      {"3 tone 2//x", {"3", "tone", "2"}},
      {"// all comment", {}},
      {"a/b \"q;,\"", {"a/b", "\"q;,\""}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line), c.tokens) << c.line;
}

TEST(ScoreStatements, EachLineForm) {
  // An absent label and an empty one are different results: ": 1 tone 2" has the label "", while a
  // line without a label expects nullptr.
  struct Case {
    const char* line;
    int kind;
    const char* name;   // nullptr: none
    const char* label;  // nullptr: none
    double time, dur;
    std::vector<double> values;
  } cases[] = {
      {"0.5 tone 1.0 440 0.3 // melody", EV_INSTR, "tone", nullptr, 0.5, 1.0, {440, 0.3}},
      {"a1: 2 tone 1 60", EV_INSTR, "tone", "a1", 2, 1, {60}},
      {"1 control vol 0.5", EV_CONTROL, "vol", nullptr, 1, 0, {0.5}},
      {"1 a1 control vol 0.5", EV_CONTROL, "vol", "a1", 1, 0, {0.5}},
      {"1 control control 7", EV_CONTROL, "control", nullptr, 1, 0, {7}},
      {"0 table t1 harm 2048 1 0.5", EV_TABLE, "t1", "harm", 0, 0, {2048, 1, 0.5}},
      {"0 table t2 sample \"a.aif\"", EV_TABLE, "t2", "sample", 0, 0, {0}},
      {"10 tempo 120 99", EV_TEMPO, nullptr, nullptr, 10, 0, {120}},
      {"30 end", EV_END, nullptr, nullptr, 30, 0, {}},
      {"30 end now", EV_END, nullptr, nullptr, 30, 0, {}},
      {"3 tone 2//x", EV_INSTR, "tone", nullptr, 3, 2, {}},
      // A label is recognised on instrument lines only.
      {"x: tempo 90", EV_TEMPO, nullptr, nullptr, 0, 0, {90}},
      {"a1: 10 tempo 120", EV_INSTR, "tempo", "a1", 10, 120, {}},
      // Fields that are not numbers read as 0.
      {"soon tone 1 abc 2x", EV_INSTR, "tone", nullptr, 0, 1, {0, 2}},
      {": 1 tone 2", EV_INSTR, "tone", "", 1, 2, {}},
  };
  for (const Case& c : cases) {
    std::string problem;
    auto e = event_of(c.line, &problem);
    // The fatal form ends the test before the checks below dereference an empty optional.
    ASSERT_TRUE(e) << c.line << ": " << problem;
    EXPECT_EQ(e->kind, c.kind) << c.line;
    EXPECT_EQ(e->name.value_or("(none)"), c.name ? c.name : "(none)") << c.line;
    EXPECT_EQ(e->label.value_or("(none)"), c.label ? c.label : "(none)") << c.line;
    EXPECT_EQ(e->time, c.time) << c.line;
    // In "a1: 10 tempo 120" the label forces an instrument line, so tempo becomes the name and 120
    // the duration instead of a tempo value.
    EXPECT_EQ(e->dur, c.dur) << c.line;
    // Tempo keeps its first value, so "120 99" gives {120}. "2x" reads as 2 from its leading
    // digits, and the quoted sample name reads as 0.
    EXPECT_EQ(e->values, c.values) << c.line;
  }
}

TEST(ScoreStatements, LinesThatCannotMakeAnEvent) {
  struct Case {
    const char* line;
    const char* problem;
  } cases[] = {
      {"1 control vol", "incomplete control line, skipped."},
      {"1 a1 control vol", "incomplete control line, skipped."},
      {"1 tempo", "incomplete tempo line, skipped."},
      {"1 table t1", "incomplete table line, skipped."},
      {"1 tone", "incomplete instrument line, skipped."},
      {"a1: 1 tone", "incomplete instrument line, skipped."},
      {"nan tone 1", "time is not a finite number, line skipped."},
      {"inf tone 1", "time is not a finite number, line skipped."},
      {"1e999 end", "time is not a finite number, line skipped."},
      {"-inf control v 1", "time is not a finite number, line skipped."},
      {"nan tempo 100", "time is not a finite number, line skipped."},
      {"nan table t harm 8 1", "time is not a finite number, line skipped."},
      {"1 tone nan", "duration is not a finite number, line skipped."},
      {"1 tone 1e999 3", "duration is not a finite number, line skipped."},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(event_of(c.line, &problem)) << c.line;
    // The text is compared without a line number, which read_score puts in front when it prints
    // the warning. 1e999 overflows a double, so it is refused like inf.
    EXPECT_EQ(problem, c.problem) << c.line;
  }
}

TEST(ScoreFile, SkippedLinesAreReportedAndNotCounted) {
  ReadResult r = read_text(
      "// a score\n"
      "\n"
      "lonely\n"
      "0 tone 1 60\n"
      "nan tone 1\n"
      "1 tempo\n"
      "2 end\n");
  EXPECT_EQ(r.count, 2);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.out,
            "Warning: Score line 5: time is not a finite number, line skipped.\n"
            "Warning: Score line 6: incomplete tempo line, skipped.\n");
}

TEST(ScoreFile, CrLfReadsLikeLf) {
  const std::string lf = "0 tone 1 60\n1 control v 2\n2 end\n";
  std::string crlf;
  // Both branches build a std::string so that the conditional has one type.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ReadResult a = read_text(lf), b = read_text(crlf);
  ASSERT_EQ(a.count, 3);
  ASSERT_EQ(b.count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.events[i].kind, b.events[i].kind);
    EXPECT_EQ(a.events[i].time, b.events[i].time);
    EXPECT_EQ(a.events[i].values, b.events[i].values);
  }
}

TEST(ScoreFile, EventsInTimeOrderEqualTimesInFileOrder) {
  ReadResult r = read_text(
      "5 tone 1 1\n"
      "0 tone 1 2\n"
      "5 tone 1 3\n"
      "1 tone 1 4\n"
      "0 tone 1 5\n");
  std::vector<double> order;
  for (const ScoreEvent& e : r.events) order.push_back(e.value(0));
  EXPECT_EQ(order, (std::vector<double>{2, 5, 4, 1, 3}));
}

TEST(ScoreFile, EmptyFileHasNoEvents) {
  ReadResult r = read_text("");
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.events.empty());
}

}  // namespace

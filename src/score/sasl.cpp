/*
 * Turns score text into ScoreEvent objects for the scheduler. Text flows from a stdio stream
 * through read_score_line to split_score_line and make_score_event, and read_score drives that
 * loop until the stream ends. Nothing but the line number and the event count carries meaning from
 * one line to the next, so a bad line costs one warning and reading goes on. read_score_file wraps
 * the loop with the opening of the file, the directory test and the summary line.
 */
#include "score/sasl.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/run_state.h"
#include "engine/scheduler.h"
#include "frontend/diagnostics.h"
#include "ground/report.h"
#include "soundfile/temp_files.h"
#include "tablegen/wavetable.h"

namespace {

// unique_ptr calls its deleter for a non-null pointer alone, so fclose is not handed a null stream
// after a failed open.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A field as a number: the standard text-to-double conversion, 0 when the
// field does not begin with a number.
double number(const std::string& token) { return std::strtod(token.c_str(), nullptr); }

// The numbers of tokens[first ..].
std::vector<double> numbers_from(const std::vector<std::string>& tokens, size_t first) {
  // Stays empty when `first` is at the end of the tokens, as for a table line without generator
  // arguments.
  std::vector<double> values;
  for (size_t i = first; i < tokens.size(); ++i) values.push_back(number(tokens[i]));
  return values;
}

bool incomplete(const char* what, std::string& problem) {
  problem = std::string("incomplete ") + what + " line, skipped.";
  return false;
}

// strtod accepts "inf" and "nan" and turns 1e999 into infinity, so a field that reads as a number
// can still be refused here.
bool finite_time(double time, const char* what, std::string& problem) {
  if (std::isfinite(time)) return true;
  problem = std::string(what) + " is not a finite number, line skipped.";
  return false;
}

// With 2048 fields allowed, a MAX_GEN_ARGS above 2044 stops the build here.
static_assert(kMaxScoreFields >= MAX_GEN_ARGS + 4,
              "a score line must hold the largest table generator call");

}  // namespace

bool read_score_line(std::FILE* in, std::string& line, std::size_t limit, bool* too_long) {
  line.clear();
  if (too_long) *too_long = false;
  // Kept as an int so that EOF stays distinct from a byte of value 0xFF.
  int c = std::getc(in);
  if (c == EOF) return false;
  while (c != EOF && c != '\n' && c != '\r' && c != '\0') {
    if (line.size() < limit)
      line.push_back(static_cast<char>(c));
    else if (too_long)
      *too_long = true;
    c = std::getc(in);
  }
  if (c == '\r') {
    // What follows a lone carriage return belongs to the next line and is pushed back: "a\rb"
    // gives a, then b, and "a\r\nb" gives the same two lines with no empty one between.
    int next = std::getc(in);
    if (next != '\n' && next != EOF) std::ungetc(next, in);
  }
  return true;
}

int split_score_line(const std::string& line, std::vector<std::string>& tokens) {
  tokens.clear();
  std::string token;
  bool in_token = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Tested inside tokens too, so "2//x" yields the token 2.
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    if (c == ' ' || c == '\t') {
      if (in_token) tokens.push_back(std::move(token));
      // A moved-from string has unspecified contents, so it is emptied before the next token is
      // built in it.
      token.clear();
      in_token = false;
    } else {
      token.push_back(c);
      in_token = true;
    }
  }
  if (in_token) tokens.push_back(std::move(token));
  return static_cast<int>(tokens.size());
}

// The keyword forms are tried before the instrument form, so an unlabelled line cannot start an
// instrument named tempo, table or end.
std::optional<ScoreEvent> make_score_event(const std::vector<std::string>& tokens,
                                           std::string& problem) {
  const size_t n = tokens.size();
  problem.clear();
  if (n < 2) {
    incomplete("score", problem);
    return std::nullopt;
  }
  // Not used when the line opens with a label such as "v1:"; the instrument form reads its start
  // from the token after it.
  const double time = number(tokens[0]);

  // time control var value | time label control var value
  if (n > 2 && (tokens[1] == "control" || tokens[2] == "control")) {
    // In "0 lead control cut 5" the label is tokens[1], so var is 3 and the value is tokens[4];
    // without the label both move down by one.
    const bool labelled = tokens[1] != "control";
    const size_t var = labelled ? 3 : 2;
    if (n <= var + 1) {
      incomplete("control", problem);
      return std::nullopt;
    }
    if (!finite_time(time, "time", problem)) return std::nullopt;
    ScoreEvent e = new_event(EV_CONTROL, time);
    e.dur = 0;
    if (labelled) e.label = tokens[1];
    e.name = tokens[var];
    e.values = {number(tokens[var + 1])};
    return e;
  }
  // time tempo bpm
  if (tokens[1] == "tempo") {
    if (n < 3) {
      incomplete("tempo", problem);
      return std::nullopt;
    }
    if (!finite_time(time, "time", problem)) return std::nullopt;
    ScoreEvent e = new_event(EV_TEMPO, time);
    e.dur = 0;
    e.values = {number(tokens[2])};
    return e;
  }
  // time table name generator args...
  if (tokens[1] == "table") {
    if (n < 4) {
      incomplete("table", problem);
      return std::nullopt;
    }
    if (!finite_time(time, "time", problem)) return std::nullopt;
    ScoreEvent e = new_event(EV_TABLE, time);
    e.dur = 0;
    e.name = tokens[2];
    // A table event carries its generator's name in the label field.
    e.label = tokens[3];
    e.values = numbers_from(tokens, 4);
    return e;
  }
  // time end
  if (tokens[1] == "end") {
    if (!finite_time(time, "time", problem)) return std::nullopt;
    ScoreEvent e = new_event(EV_END, time);
    e.dur = 0;
    return e;
  }
  // [label:] time instr dur p1 p2 ...
  size_t first = 0;
  std::optional<std::string> label;
  if (!tokens[0].empty() && tokens[0].back() == ':') {
    label = tokens[0].substr(0, tokens[0].size() - 1);
    first = 1;
  }
  // "v1: 0 tone 2" has first = 1 and needs its four tokens; the parameters after them may be
  // absent.
  if (n < first + 3) {
    incomplete("instrument", problem);
    return std::nullopt;
  }
  const double start = number(tokens[first]);
  const double dur = number(tokens[first + 2]);
  if (!finite_time(start, "time", problem)) return std::nullopt;
  if (!finite_time(dur, "duration", problem)) return std::nullopt;
  ScoreEvent e = new_event(EV_INSTR, start);
  e.label = std::move(label);
  e.name = tokens[first + 1];
  e.dur = dur;
  e.values = numbers_from(tokens, first + 3);
  return e;
}

int read_score(std::FILE* in, PendingEvents& pending) {
  int count = 0;
  int line_number = 0;
  std::string line;
  std::vector<std::string> tokens;
  std::string problem;
  bool too_long = false;
  while (read_score_line(in, line, kMaxScoreLine, &too_long)) {
    ++line_number;
    std::optional<ScoreEvent> event;
    if (too_long) {
      problem = "longer than " + std::to_string(kMaxScoreLine) + " characters, line skipped.";
    } else {
      const int fields = split_score_line(line, tokens);
      // Blank lines, comments and single words pass without a warning, but they have already been
      // counted, so line numbers in warnings match the file.
      if (fields < 2) continue;
      if (fields > kMaxScoreFields)
        problem = "more than " + std::to_string(kMaxScoreFields) + " fields, line skipped.";
      else
        event = make_score_event(tokens, problem);
    }
    // An empty event means one of the branches above has put its reason in `problem`.
    if (!event) {
      std::string message = "Score line " + std::to_string(line_number) + ": " + problem;
      report_warning(message.c_str(), 0);
      continue;
    }
    pending.insert(std::move(*event));
    ++count;
  }
  return count;
}

int read_score_file(RunState* rs, const char* path, bool temporary) {
  std::unique_ptr<std::FILE, FileCloser> in(temporary ? fopen_temp(path, "r")
                                                      : std::fopen(path, "r"));
  // A directory opens but reads as an empty score: refused like a missing file.
  struct stat st;
  if (in && fstat(fileno(in.get()), &st) == 0 && S_ISDIR(st.st_mode)) in.reset();
  if (!in) {
    std::string message = std::string("Couldn't open score file '") + path + "' for read.";
    runtime_error(message.c_str());
  }
  int count = read_score(in.get(), rs->scheduler->pending);
  rs->console.print("Read %d score events.\n", count);
  return count;
}

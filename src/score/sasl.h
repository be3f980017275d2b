// The SASL score reader: one score statement per line, each turned into a
// ScoreEvent and inserted into the scheduler's pending list at once.
//
// The reader resolves no names and checks no numbers beyond what keeps the
// run sound: a field that does not begin with a number reads as 0, and names
// are looked up only when the event is dispatched.  Lines that lack fields
// their statement needs, and lines whose time or duration is not a finite
// number, are skipped with a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/score_event.h"

struct RunState;

// Bounds of one score line, far above any real score.  A longer line, or one
// with more fields, is skipped with a warning: its text is read to the end
// of the line but not kept, so one line cannot take unbounded memory.  The
// field limit leaves room for the largest table generator call (time,
// "table", name, generator and its arguments).
constexpr std::size_t kMaxScoreLine = std::size_t(1) << 20;  // characters
constexpr int kMaxScoreFields = 2048;

// Reads the score file into the run's pending events and prints
// "Read %d score events." with the number of events made.  A file that
// cannot be opened is a run-time error.  With `temporary` the file is one
// of the run's temporary files and is opened as such (no link followed,
// regular files only: soundfile/temp_files.h).  Returns the number of
// events.
int read_score_file(RunState* rs, const char* path, bool temporary = false);

// The same over an open stream, without the summary line.
int read_score(std::FILE* in, PendingEvents& pending);

// Reads the next line into `line` without its terminator.  A line ends at a
// line feed, a carriage return (a CR LF pair is one terminator), a NUL
// character or the end of the file.  False when the stream was already at
// its end and nothing was read.  At most `limit` characters are kept; when
// the line was longer, *too_long (if given) is set and the rest is dropped.
bool read_score_line(std::FILE* in, std::string& line, std::size_t limit = SIZE_MAX,
                     bool* too_long = nullptr);

// Splits a line at runs of blanks and tabs; "//" starts a comment that
// runs to the end of the line.  Returns the number of tokens.
int split_score_line(const std::string& line, std::vector<std::string>& tokens);

// Builds the event of a line of two or more tokens.  A line that cannot
// make an event gives none and puts the reason in `problem`.
std::optional<ScoreEvent> make_score_event(const std::vector<std::string>& tokens,
                                           std::string& problem);

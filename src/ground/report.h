// Every report the program prints, formatted in one place: compile-time
// errors and warnings (the front end supplies the line and its text), and
// the reports that stop the run (run-time errors, internal errors and the
// few plain fatal messages).
//
// Design: nothing below the driver ends the process.  A report that stops
// the run throws `RunError`; `driver_main` catches it, prints `text()` on
// the run's standard-output class (ground/console.h), completes the output file as a normal end would and
// returns exit status 1.  The one exception is the -segfault policy
// (`set_error_policy`): a run-time error then prints its text and aborts
// where it happened, so that a debugger or core dump sees the state.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

#include "ground/console.h"

// The message formatted as vsnprintf would, in a string of its own length
// (empty when the format cannot be expanded).  args is consumed.
std::string vformat(const char* format, va_list args);

// The message formatted as printf would.
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Reports that stop the run ----------------------------------------------

class RunError : public std::exception {
 public:
  enum class Kind {
    runtime,   // "Runtime error: <message>"
    internal,  // "\nInternal compiler error: <message>"
    plain,     // the message as it is (it carries its own newline)
  };
  RunError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The whole text the report prints on standard output.
  std::string text() const;
  const char* what() const noexcept override { return message_.c_str(); }

  // The sample of the control period at which an audio pass run a period
  // at a time met the error (-1: not set).  It decides which of several
  // errors is reported first; the text never shows it.
  int sample() const { return sample_; }
  void set_sample(int sample) { sample_ = sample; }

 private:
  Kind kind_;
  std::string message_;
  int sample_ = -1;
};

// What a run-time error does besides throwing.  With abort_on_error
// (-segfault) it prints "Runtime error: ..." (and, with extra_line,
// -southpark, one more line) on the console's standard-output class,
// flushes it and aborts at once.  The driver sets the policy from the
// options before anything runs.
void set_error_policy(bool abort_on_error, bool extra_line, const Console& console = Console{});

// Stops the run with "Runtime error: <message>" (nullptr prints "(null)").
[[noreturn]] void runtime_error(const char* message);

// runtime_error with a printf-style message.
[[noreturn]] void runtime_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Stops the run with "\nInternal compiler error: <message>".
[[noreturn]] void internal_error(const char* message);

// Stops the run printing `text` exactly as given.
[[noreturn]] void fatal_report(const std::string& text);

// ---- Compile-time reports ---------------------------------------------------

// "Line <line>: <message>", the line read so far and a caret line with
// `caret_blanks` blanks before the caret.
void print_error_with_caret(const Console& console, int line, const char* message, const char* line_so_far,
                            long caret_blanks);
// "Line <line>: <message>" and the text of that line, indented.
void print_error_at_line(const Console& console, int line, const char* message, const std::string& line_text);
// "Warning: Line <line>: <message>" with the line's text, or
// "Warning: <message>" when line is 0.
void print_warning(const Console& console, int line, const char* message, const std::string& line_text);

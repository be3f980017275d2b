// Compile-time reports at the scanner's position or at a source line.
// Errors are counted in the compilation's Diagnostics and every pass goes on
// after one; the driver stops after the semantic passes when any was
// reported.  The texts are formatted by ground/report.h; the source lines
// and the console come from the scanner of the orchestra.
#pragma once

#include <string>
#include <vector>

#include "ground/report.h"

class Lexer;

class Diagnostics {
 public:
  // One report as it was made, for a program that shows the reports its own
  // way: the source line (0 for none), the column of the caret (1 for the
  // first character; 0 when the report names a line only), whether it is an
  // error, and the message.
  struct Report {
    int line = 0;
    int column = 0;
    bool error = false;
    std::string message;
  };

  explicit Diagnostics(const Lexer& source) : source_(source) {}
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // "Line %d: %s" at the scanner's current position, the line so far and a caret.
  void report_error(const char* message);
  // "Line %d: %s" for line n, then the stored text of that line.
  void report_error_at_line(const char* message, int line);
  // "Warning: Line %d: %s" with the line's text, or "Warning: %s" for line 0.
  void report_warning(const char* message, int line);

  // report_error_at_line with a formatted message.
  void error_at(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // report_error (no node line: the scanner's position) with a formatted message.
  void error_here(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // report_warning with a formatted message (line 0: no line).
  void warning_at(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // 1 once a compile-time error was reported, else 0.
  int compile_error_flag() const { return error_flag_; }
  // Marks an error reported by other means (the checks that print their
  // own text).
  void set_compile_error_flag() { error_flag_ = 1; }

  // Every report so far, in order.
  const std::vector<Report>& reports() const { return reports_; }

  // Where the reports go: the run's console, as the scanner has it.
  const Console& console() const;

 private:
  void keep(int line, int column, bool error, const char* message);

  const Lexer& source_;
  int error_flag_ = 0;
  std::vector<Report> reports_;
};

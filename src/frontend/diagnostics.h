// Compile-time reports at the scanner's position or at a source line.
// Errors are counted here (the count is reset with the scanner) and every
// pass goes on after one; the driver stops after the semantic passes when
// any was reported.  The texts are formatted by ground/report.h.
#pragma once

#include "ground/report.h"

// "Line %d: %s" at the scanner's current position, the line so far and a caret.
void report_error(const char* message);
// "Line %d: %s" for line n, then the stored text of that line.
void report_error_at_line(const char* message, int line);
// "Warning: Line %d: %s" with the line's text, or "Warning: %s" for line 0.
void report_warning(const char* message, int line);

// report_error_at_line with a formatted message.
void error_at(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// report_error (no node line: the scanner's position) with a formatted message.
void error_here(const char* format, ...) __attribute__((format(printf, 1, 2)));
// report_warning with a formatted message (line 0: no line).
void warning_at(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// 1 once a compile-time error was reported since the last reset, else 0.
int compile_error_flag();
// Clears the flag (lexer_reset does it too).  `set_compile_error_flag`
// marks an error reported by other means (the checks that print their own
// text).
void reset_compile_errors();
void set_compile_error_flag();

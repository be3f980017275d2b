// Compile-time reports.  Errors set the run's error flag and let every pass
// go on; the driver stops after the semantic passes when the flag is set.
#pragma once

// "Line %d: %s" at the scanner's current position, the line so far and a caret.
void report_error(const char* message);
// "Line %d: %s" for line n, then the stored text of that line.
void report_error_at_line(const char* message, int line);
// "Warning: Line %d: %s" with the line's text, or "Warning: %s" for line 0.
void report_warning(const char* message, int line);
// "\nInternal compiler error: %s" and the end of the process.
[[noreturn]] void internal_error(const char* message);

/*
 * Turns printf-style arguments into finished strings and passes them to the diagnostics routines.
 * Each function opens its own va_list for vformat and closes it before reporting, because a
 * variadic argument list cannot be passed on to another variadic function.
 */
#include "semantics/report.h"

#include <cstdarg>
#include <cstdio>

#include "driver/driver.h"
#include "frontend/diagnostics.h"

std::string format_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  return s;
}

void error_at(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  report_error_at_line(s.c_str(), line);
}

void error_here(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  report_error(s.c_str());
}

void warning_at(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  report_warning(s.c_str(), line);
}

// Compile-time reports: errors at the scanner position or at a line and
// warnings, with the scanner's line table supplying the source text.
#include "frontend/diagnostics.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "frontend/lexer.h"

const Console& Diagnostics::console() const { return source_.console(); }

void Diagnostics::keep(int line, int column, bool error, const char* message) {
  reports_.push_back({line, column, error, message ? message : ""});
}

void Diagnostics::report_error(const char* message) {
  // The caret stands under the first character of the token just scanned:
  // column minus token length blanks, never more than 100 (and 100 when the
  // token is longer than the column, which happens after a string constant
  // spanning lines).
  long column = source_.column();
  long token = static_cast<long>(std::strlen(source_.token_text()));
  long blanks = 0;
  if (column > token)
    blanks = column - token < 100 ? column - token : 100;
  else if (column < token)
    blanks = 100;
  print_error_with_caret(console(), source_.line(), message, source_.line_buffer(), blanks);
  keep(source_.line(), static_cast<int>(blanks) + 1, true, message);
  set_compile_error_flag();
}

void Diagnostics::report_error_at_line(const char* message, int line) {
  print_error_at_line(console(), line, message, source_.line_text(line));
  keep(line, 0, true, message);
  set_compile_error_flag();
}

void Diagnostics::report_warning(const char* message, int line) {
  print_warning(console(), line, message, line != 0 ? source_.line_text(line) : std::string());
  keep(line, 0, false, message);
}

void Diagnostics::error_at(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  report_error_at_line(s.c_str(), line);
}

void Diagnostics::error_here(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  report_error(s.c_str());
}

void Diagnostics::warning_at(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  report_warning(s.c_str(), line);
}

// Compile-time reports: errors at the scanner position or at a line and
// warnings, with the scanner's line table supplying the source text.
#include "frontend/diagnostics.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "frontend/lexer.h"

namespace {

int error_flag = 0;

}  // namespace

int compile_error_flag() { return error_flag; }
void reset_compile_errors() { error_flag = 0; }
void set_compile_error_flag() { error_flag = 1; }

void report_error(const char* message) {
  // The caret stands under the first character of the token just scanned:
  // column minus token length blanks, never more than 100 (and 100 when the
  // token is longer than the column, which happens after a string constant
  // spanning lines).
  long column = lexer_column();
  long token = static_cast<long>(std::strlen(lexer_token_text()));
  long blanks = 0;
  if (column > token)
    blanks = column - token < 100 ? column - token : 100;
  else if (column < token)
    blanks = 100;
  print_error_with_caret(lexer_console(), lexer_line(), message, lexer_line_buffer(), blanks);
  set_compile_error_flag();
}

void report_error_at_line(const char* message, int line) {
  print_error_at_line(lexer_console(), line, message, lexer_line_text(line));
  set_compile_error_flag();
}

void report_warning(const char* message, int line) {
  print_warning(lexer_console(), line, message, line != 0 ? lexer_line_text(line) : std::string());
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

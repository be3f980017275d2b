// Compile-time reports: errors at the scanner position or at a line, warnings,
// and the internal error that ends the program.  Everything goes to standard
// output.
#include "frontend/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/run_state.h"
#include "frontend/lexer.h"

namespace {

void set_error_flag() {
  if (run_state) run_state->error_flag = 1;
}

}  // namespace

void report_error(const char* message) {
  std::printf("Line %d: %s\n", lexer_line(), message);
  std::printf("%s\n", lexer_line_buffer());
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
  for (long i = 0; i < blanks; ++i) std::putchar(' ');
  std::printf("^\n");
  set_error_flag();
}

void report_error_at_line(const char* message, int line) {
  std::printf("Line %d: %s\n", line, message);
  std::printf("   %s\n\n", lexer_line_text(line).c_str());
  set_error_flag();
}

void report_warning(const char* message, int line) {
  if (line != 0) {
    std::printf("Warning: Line %d: %s\n", line, message);
    std::printf("   %s\n\n", lexer_line_text(line).c_str());
  } else {
    std::printf("Warning: %s\n", message);
  }
}

void internal_error(const char* message) {
  std::printf("\nInternal compiler error: %s\n", message);
  std::fflush(stdout);
  std::exit(1);
}

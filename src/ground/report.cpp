/*
 * Formats messages and turns those that stop the run into a thrown RunError, which holds the kind
 * and the bare message; text() adds the wording for that kind. Run-time errors all pass through
 * runtime_error, which consults the policy kept in file-level variables and may abort instead of
 * throwing. The compile-time reports only print to the console they are given and return.
 */
#include "ground/report.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The -segfault policy; see set_error_policy.
bool abort_on_runtime_error = false;
bool abort_extra_line = false;
Console abort_console;

}  // namespace

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // Measuring consumes a va_list, so it works on a copy and leaves args fresh for the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // The extra byte takes the terminator vsnprintf writes, and the resize drops it: "abc" measures
  // 3, is formatted into 4 bytes and ends with length 3.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  return s;
}

std::string RunError::text() const {
  switch (kind_) {
    case Kind::runtime:
      return "Runtime error: " + message_ + "\n";
    case Kind::internal:
      return "\nInternal compiler error: " + message_ + "\n";
    case Kind::plain:
      break;
  }
  return message_;
}

void set_error_policy(bool abort_on_error, bool extra_line, const Console& console) {
  abort_on_runtime_error = abort_on_error;
  abort_extra_line = extra_line;
  abort_console = console;
}

void runtime_error(const char* message) {
  RunError error(RunError::Kind::runtime, message ? message : "(null)");
  if (abort_on_runtime_error) {
    abort_console.write(error.text());
    if (abort_extra_line)
      abort_console.print(
          "Stopping here on purpose (-segfault): the process aborts for the debugger.\n");
    // abort() need not flush stdio buffers, so without this the message could be lost.
    abort_console.flush();
    std::abort();
  }
  throw error;
}

void runtime_errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  // The exception holds its own copy of the text, so message may be destroyed while the stack
  // unwinds.
  runtime_error(message.c_str());
}

void internal_error(const char* message) {
  throw RunError(RunError::Kind::internal, message ? message : "(null)");
}

void fatal_report(const std::string& text) { throw RunError(RunError::Kind::plain, text); }

void print_error_with_caret(const Console& console, int line, const char* message,
                            const char* line_so_far, long caret_blanks) {
  console.print("Line %d: %s\n", line, message);
  console.print("%s\n", line_so_far);
  for (long i = 0; i < caret_blanks; ++i) console.put(' ');
  console.print("^\n");
}

void print_error_at_line(const Console& console, int line, const char* message,
                         const std::string& line_text) {
  console.print("Line %d: %s\n", line, message);
  console.print("   %s\n\n", line_text.c_str());
}

void print_warning(const Console& console, int line, const char* message,
                   const std::string& line_text) {
  if (line != 0) {
    console.print("Warning: Line %d: %s\n", line, message);
    console.print("   %s\n\n", line_text.c_str());
  } else {
    console.print("Warning: %s\n", message);
  }
}

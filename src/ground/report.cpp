#include "ground/report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The process's run-time error hook (see set_runtime_error_hook): the one
// piece of error handling shared by every run, because what it is for,
// aborting the process, is process-wide.
std::atomic<RuntimeErrorHook> runtime_error_hook{nullptr};

}  // namespace

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return {};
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

void set_runtime_error_hook(RuntimeErrorHook hook) { runtime_error_hook.store(hook); }

void runtime_error(const char* message) {
  RunError error(RunError::Kind::runtime, message ? message : "(null)");
  if (RuntimeErrorHook hook = runtime_error_hook.load()) hook(error);
  throw error;
}

void runtime_errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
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

void console_warning(const Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  print_warning(console, 0, message.c_str(), std::string());
}

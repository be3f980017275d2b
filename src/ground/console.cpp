/*
 * Thin forwarding to stdio: print and error expand a format, while write and put send characters
 * unparsed, so a percent sign in them stays literal.
 */
#include "ground/console.h"

#include <cstdarg>

void Console::print(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
}

void Console::error(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
}

void Console::write(const std::string& text) const {
  std::fwrite(text.data(), 1, text.size(), out);
}

void Console::put(char c) const { std::fputc(c, out); }

void Console::flush() const { std::fflush(out); }

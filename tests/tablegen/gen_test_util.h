// Small helpers for the table-generator tests: argument builders, a
// generate() wrapper and the texts of run-time errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/run_error.h"
#include "tablegen/generators.h"

inline GenArg num(double v) { return GenArg{v, nullptr, nullptr}; }
inline GenArg str(const char* text) { return GenArg{0.0, text, nullptr}; }
inline GenArg tab(Wavetable* t, double value = 0.0) { return GenArg{value, nullptr, t}; }

inline std::vector<GenArg> nums(const std::vector<double>& values) {
  std::vector<GenArg> out;
  for (double v : values) out.push_back(num(v));
  return out;
}

inline std::unique_ptr<Wavetable> gen(const char* name, const std::vector<GenArg>& args,
                                      const char* table_name = "t", const char* sound_dir = ".") {
  SoundFilePlaces places;
  places.temp_dir = sound_dir;
  return generate(name, args.data(), static_cast<int>(args.size()), table_name, &places);
}

// A regular expression matching `text` literally.
inline std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\.[](){}*+?|^$").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The full report of a run-time error, as a literal regular expression.
inline std::string runtime_message(const std::string& message) {
  return literal("Runtime error: " + message + "\n");
}

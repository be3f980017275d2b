// The run-time table record, its checked accessors and the argument record
// through which table declarations and score table lines reach a generator.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// One table: 64-bit samples with the fields the table opcodes read and set.
struct Wavetable {
  std::vector<double> samples;  // `length` entries, all zero after allocation
  std::string name;             // the declared name; used in messages
  int32_t length = 0;
  int32_t sample_rate = 0;      // set by `soundfile`, 0 otherwise
  int32_t loop_start = 0;
  int32_t loop_end = 0;
  double base_frequency = 0.0;
};

// One generator argument: the numeric value, the text of a string constant
// (null otherwise) and the table an identifier names (null otherwise).  An
// identifier that names a table still carries its numeric value.
struct GenArg {
  double value = 0.0;
  const char* text = nullptr;
  Wavetable* table = nullptr;
};

// A declaration passes at most this many arguments, the size included.
constexpr int MAX_GEN_ARGS = 1024;

// Stops the run with "Table index out of bounds: '%s', index %d, max %d."
// naming the table, the index and the length.
[[noreturn]] void table_index_error(const char* table_name, int64_t index, int64_t length);

inline int32_t table_length(const Wavetable& t) { return t.length; }

// Sample i; an index outside 0 .. length-1 stops the run.
inline double table_read(const Wavetable& t, int64_t i) {
  if (i < 0 || i >= t.length) table_index_error(t.name.c_str(), i, t.length);
  return t.samples[static_cast<size_t>(i)];
}

// Stores v at sample i with the same check as table_read.
inline void table_write(Wavetable& t, int64_t i, double v) {
  if (i < 0 || i >= t.length) table_index_error(t.name.c_str(), i, t.length);
  t.samples[static_cast<size_t>(i)] = v;
}

// Checked conversions from double to an index.  Results that do not fit in
// 32 bits saturate just outside the 32-bit range (NaN gives the low end), so
// they fail every bounds check and print as a recognisable index instead of
// being undefined behaviour.
constexpr int64_t INDEX_BELOW_RANGE = static_cast<int64_t>(std::numeric_limits<int32_t>::min()) - 1;
constexpr int64_t INDEX_ABOVE_RANGE = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;

// True when v converted by trunc_index/round_index is a real 32-bit value.
inline bool index_in_range(int64_t v) { return v > INDEX_BELOW_RANGE && v < INDEX_ABOVE_RANGE; }

// The conversions of values outside the 32-bit range (and NaN).
int64_t saturated_trunc_index(double v);
int64_t saturated_round_index(double v);

// Truncation toward zero.
inline int64_t trunc_index(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) [[likely]] return static_cast<int64_t>(v);
  return saturated_trunc_index(v);
}

// Rounding as sizes are rounded: floor(v + 0.5).
inline int64_t round_index(double v) {
  const double r = std::floor(v + 0.5);
  if (r > -2147483649.0 && r < 2147483648.0) [[likely]] return static_cast<int64_t>(r);
  return saturated_round_index(v);
}

// Wraps i into 0 .. n-1 (n > 0) as a true modulo, also for negative i.
inline int64_t wrap_index(int64_t i, int64_t n) {
  int64_t r = i % n;
  return r < 0 ? r + n : r;
}

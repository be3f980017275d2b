/*
 * Handles the rare paths of the table accessors and index conversions: the message that stops a
 * run on a bad index, and the saturation of NaN and oversized values.
 */
#include "tablegen/wavetable.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "ground/report.h"

// The name stays out of the fixed buffer, so its length cannot truncate the message.
void table_index_error(const char* table_name, int64_t index, int64_t length) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "', index %" PRId64 ", max %" PRId64 ".", index, length);
  const std::string message =
      std::string("Table index out of bounds: '") + (table_name ? table_name : "") + numbers;
  runtime_error(message.c_str());
}

namespace {

// r is already integral: saturate it just outside the 32-bit range.
int64_t saturate(double r) {
  // NaN is tested explicitly because both comparisons are false for it.
  if (std::isnan(r) || r < static_cast<double>(INDEX_BELOW_RANGE)) return INDEX_BELOW_RANGE;
  if (r > static_cast<double>(INDEX_ABOVE_RANGE)) return INDEX_ABOVE_RANGE;
  return static_cast<int64_t>(r);
}

}  // namespace

int64_t saturated_trunc_index(double v) { return saturate(std::trunc(v)); }

int64_t saturated_round_index(double v) { return saturate(std::floor(v + 0.5)); }

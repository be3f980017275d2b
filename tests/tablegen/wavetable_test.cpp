/*
 * Checks the index conversions and the bounds-checked access to table samples, including the exact
 * message when an index falls outside. Out-of-range and NaN values turn into two marker indices,
 * which travel as ordinary int64_t values until a table access rejects them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "gen_test_util.h"
#include "support/run_error.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Conversions, RoundAndTruncateAreChecked) {
  struct {
    // Halves round towards positive infinity: 2.5 gives 3 but -1.5 gives -1. The range check
    // applies to the result, so 2147483647.6 is too large when rounded and still fits when
    // truncated.
    double value;
    int64_t rounded;
    int64_t truncated;
  } cases[] = {
      {2.5, 3, 2},
      {2.49, 2, 2},
      {-1.0, -1, -1},
      {-1.3, -1, -1},
      {-1.5, -1, -1},
      {-1.6, -2, -1},
      {-0.5, 0, 0},
      {2147483647.0, 2147483647, 2147483647},
      {-2147483648.0, -2147483648LL, -2147483648LL},
      {2147483647.6, INDEX_ABOVE_RANGE, 2147483647},
      {1e20, INDEX_ABOVE_RANGE, INDEX_ABOVE_RANGE},
      {-1e20, INDEX_BELOW_RANGE, INDEX_BELOW_RANGE},
      {std::numeric_limits<double>::infinity(), INDEX_ABOVE_RANGE, INDEX_ABOVE_RANGE},
      {NaN, INDEX_BELOW_RANGE, INDEX_BELOW_RANGE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_index(c.value), c.rounded) << c.value;
    EXPECT_EQ(trunc_index(c.value), c.truncated) << c.value;
  }
  EXPECT_TRUE(index_in_range(-2147483648LL));
  EXPECT_TRUE(index_in_range(2147483647));
  EXPECT_FALSE(index_in_range(INDEX_ABOVE_RANGE));
  EXPECT_FALSE(index_in_range(INDEX_BELOW_RANGE));
}

TEST(Conversions, WrapIsATrueModulo) {
  struct {
    // The result lies in 0 to n - 1 for negative i as well; the built-in -5 % 4 is -1, and adding
    // 4 gives 3.
    int64_t i, n, wrapped;
  } cases[] = {{5, 4, 1}, {4, 4, 0}, {-1, 4, 3}, {-4, 4, 0}, {-5, 4, 3}, {0, 1, 0}, {-7, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(wrap_index(c.i, c.n), c.wrapped) << c.i << " mod " << c.n;
}

TEST(TableAccess, ReadsAndWritesInsideTheTable) {
  auto t = gen("data", nums({-1, 1, 2, 3, 4}), "t");
  EXPECT_EQ(table_length(*t), 4);
  EXPECT_EQ(table_read(*t, 0), 1);
  EXPECT_EQ(table_read(*t, 3), 4);
  table_write(*t, 2, 9.5);
  EXPECT_EQ(table_read(*t, 2), 9.5);
}

TEST(TableAccess, OutsideIndicesStopTheRun) {
  auto t = gen("data", nums({-1, 1, 2, 3, 4}), "wave");
  struct {
    // Wide enough for the two markers, which lie one step beyond each end of the 32-bit range, so
    // NaN shows up as -2147483649 in the message.
    int64_t index;
    const char* message;
  } cases[] = {
      {4, "Table index out of bounds: 'wave', index 4, max 4."},
      {-1, "Table index out of bounds: 'wave', index -1, max 4."},
      {trunc_index(NaN), "Table index out of bounds: 'wave', index -2147483649, max 4."},
      {trunc_index(1e30), "Table index out of bounds: 'wave', index 2147483648, max 4."},
  };
  for (const auto& c : cases) {
    EXPECT_STOPS_WITH({ table_read(*t, c.index); }, "^" + runtime_message(c.message) + "$");
    EXPECT_STOPS_WITH({ table_write(*t, c.index, 1.0); }, "^" + runtime_message(c.message) + "$");
  }
}

TEST(TableAccess, EmptyTableHasNoReadableSample) {
  auto t = gen("concat", {num(0)}, "none");
  EXPECT_STOPS_WITH({ table_read(*t, 0); }, runtime_message("Table index out of bounds: 'none', index 0, max 0."));
}

TEST(TableAccess, ReleaseTakesADetachedTable) {
  // release() ends the unique_ptr's ownership, so the table is handed over to release_table()
  // alone; the null call must simply return.
  Wavetable* raw = gen("empty", nums({2})).release();
  release_table(raw);
  release_table(nullptr);
}

}  // namespace

/*
 * Runs the table generators through gen() on small argument lists and checks either the samples
 * they produce or the message with which they stop the run. Most checks are rows in RESULT_CASES
 * and ERROR_CASES, which googletest turns into one test per row; the plain tests after them cover
 * argument limits, table arguments, random draws and extreme window parameters. The first argument
 * is the table size, which may be fractional or -1. The random tests share one sequence, reached
 * through test_random(), so it has to be seeded before a table whose samples depend on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "gen_test_util.h"
#include "ground/random.h"
#include "support/run_error.h"

namespace {

constexpr double PI = std::numbers::pi;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const double R2 = std::sqrt(0.5);

// Modified Bessel function of order zero, the base of the Kaiser window rows (type 5). With 4
// samples the window peaks at sample 2, so sample 1 lies half way out and its value is i0(beta *
// sqrt(1 - 0.25)) / i0(beta), while sample 0 lies at the edge and gives i0(0) / i0(beta), which is
// 1 / i0(beta).
double i0(double x) { return std::cyl_bessel_i(0.0, x); }

// One successful call. The number of expected samples doubles as the expected table length, so a
// row also pins how the size argument is resolved: 2.5 becomes 3, 2.49 becomes 2, and -1.3 becomes
// -1, which lets the generator work out the length from its values.
struct ResultCase {
  const char* label;
  const char* generator;
  // Size first, then the generator's own layout. For step this is x, y, x, y, x: {10, 0, 1, 4, 2,
  // 9} puts 1 in samples 0 to 3 and 2 in samples 4 to 8, and sample 9, past the last x span, stays
  // 0.
  std::vector<double> args;
  // Samples in table order. In harm_phase, the second partial with phase PI / 4 starts at sin(2 *
  // PI / 4) = 1, so the row pins that a phase is scaled by its partial number.
  std::vector<double> expected;
};

// Each generator's main result on a small size; expected values worked out
// from the formulas by hand (or with the standard library's own functions).
const ResultCase RESULT_CASES[] = {
    {"data -1 takes the number of values", "data", {-1, 5, 6, 7, 8, 9}, {5, 6, 7, 8, 9}},
    {"data keeps the first values", "data", {3, 5, 6, 7, 8, 9}, {5, 6, 7}},
    {"data past the values is 0", "data", {4, 5, 6}, {5, 6, 0, 0}},
    {"size 2.5 rounds up", "data", {2.5, 1, 2, 3}, {1, 2, 3}},
    {"size 2.49 rounds down", "data", {2.49, 1, 2, 3}, {1, 2}},
    {"size -1.3 rounds to -1", "data", {-1.3, 4, 5}, {4, 5}},
    {"step fills up to each x", "step", {10, 0, 1, 4, 2, 9}, {1, 1, 1, 1, 2, 2, 2, 2, 2, 0}},
    {"step -1 ends at the last x", "step", {-1, 7, 1, 2, 3, 4}, {1, 1, 3, 3, 0}},
    {"lineseg -1", "lineseg", {-1, 0, 0, 4, 1}, {0, 0.25, 0.5, 0.75, 0}},
    {"lineseg three points", "lineseg", {7, 0, 0, 2, 1, 6, -1}, {0, 0.5, 1, 0.5, 0, -0.5, 0}},
    {"lineseg ignores x0", "lineseg", {4, 2, 0, 2, 1}, {0, 0.5, 0, 0}},
    {"expseg", "expseg", {-1, 0, 1, 2, 4}, {1, 2, 0}},
    {"expseg zero-length segment", "expseg", {-1, 0, 1, 2, 4, 2, 8, 3, 16}, {1, 2, 8, 0}},
    {"expseg negative", "expseg", {3, 0, -1, 2, -9}, {-1, -3, 0}},
    {"window 1 (0.52)", "window", {3, 1}, {0.06, 0.98, 0.06}},
    {"window 2", "window", {3, 2}, {0.5, 1, 0.5}},
    {"window 3 odd", "window", {5, 3}, {0, 0.5, 1, 0.5, 0}},
    {"window 3 even", "window", {4, 3}, {0, 2.0 / 3, 2.0 / 3, 0}},
    {"window 4", "window", {4, 4}, {std::exp(-4.5), std::exp(-9.0 / 8), 1, std::exp(-9.0 / 8)}},
    {"window 5 beta 0", "window", {3, 5, 0}, {1, 1, 1}},
    {"window 5", "window", {4, 5, 2},
     {1 / i0(2), i0(2 * std::sqrt(0.75)) / i0(2), 1, i0(2 * std::sqrt(0.75)) / i0(2)}},
    {"window 5 odd", "window", {3, 5, 3}, {1 / i0(3), 1, 1 / i0(3)}},
    {"window 6", "window", {3, 6}, {1, 1, 1}},
    {"window 6 truncates the type", "window", {2, 6.9}, {1, 1}},
    {"window unknown type", "window", {3, 9}, {0, 0, 0}},
    {"window 1 of one sample", "window", {1, 1}, {0.98}},
    {"window 3 of one sample", "window", {1, 3}, {1}},
    {"window 5 of one sample", "window", {1, 5, 4}, {1}},
    {"harm one partial", "harm", {4, 1}, {0, 1, 0, -1}},
    {"harm two partials", "harm", {8, 1, 0.5},
     {0, R2 + 0.5, 1, R2 - 0.5, 0, -R2 + 0.5, -1, -R2 - 0.5}},
    {"harm no partials", "harm", {2}, {0, 0}},
    {"harm_phase", "harm_phase", {4, 1, PI / 2}, {1, 0, -1, 0}},
    {"harm_phase scales the phase", "harm_phase", {4, 0, 0, 1, PI / 4}, {1, -1, 1, -1}},
    {"harm_dc", "harm_dc", {4, 1, 1, 0, 0.5}, {0.5, 1.5, 0.5, -0.5}},
    {"harm_dc fractional", "harm_dc", {4, 0.5, 2, 0, 0, 1, 1, PI, 1},
     {1, 2 * R2, 3, 2 * R2 + 2}},
    {"empty", "empty", {3}, {0, 0, 0}},
    {"random uniform of equal ends", "random", {4, 1, 3, 3}, {3, 3, 3, 3}},
};

class GeneratorResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(GeneratorResult, MatchesFormula) {
  const ResultCase& c = GetParam();
  auto t = gen(c.generator, nums(c.args), "tbl");
  ASSERT_EQ(t->length, static_cast<int32_t>(c.expected.size()));
  ASSERT_EQ(t->samples.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i)
    EXPECT_NEAR(t->samples[i], c.expected[i], 1e-12) << "sample " << i;
  EXPECT_EQ(t->name, "tbl");
  EXPECT_EQ(t->sample_rate, 0);
  EXPECT_EQ(t->loop_start, 0);
  EXPECT_EQ(t->loop_end, 0);
  EXPECT_EQ(t->base_frequency, 0.0);
}

// Builds a name googletest accepts: only letters, digits and underscores, and unique within the
// suite. The row index supplies the uniqueness, and other characters become underscores, so the
// first row is named 0_data__1_takes_the_number_of_values.
std::string case_name(const ::testing::TestParamInfo<ResultCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* p = info.param.label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Generators, GeneratorResult, ::testing::ValuesIn(RESULT_CASES),
                         case_name);

struct ErrorCase {
  const char* generator;
  // Several rows sit right at a limit: a size of -0.5 rounds to 0 and is invalid, -1 with no
  // values leaves nothing to store, and an x of 10 in a step table of 10 samples is already one
  // past the last index.
  std::vector<double> args;
  const char* message;
};

// Expected for sizes such as -2, NaN or 1e10. harm with -1 also ends here, while data accepts -1
// as a request to count its values.
constexpr const char* ALLOC = "Couldn't allocate space in new_table().";

const ErrorCase ERROR_CASES[] = {
    {"periodic", {8}, "Unknown table generator 'periodic'"},
    {"Harm", {8}, "Unknown table generator 'Harm'"},
    {"harm", {}, "Missing size for generator 'harm'."},
    {"data", {0, 1}, "Invalid size for generator 'data'."},
    {"data", {-0.5, 1}, "Invalid size for generator 'data'."},
    {"data", {-1}, "Invalid size for generator 'data'."},
    {"data", {-2, 1}, ALLOC},
    {"data", {NaN, 1}, ALLOC},
    {"data", {1e10, 1}, ALLOC},
    {"harm", {-1, 1}, ALLOC},
    {"random", {0, 1, 0, 1}, "Invalid size for generator 'random'."},
    {"random", {4, 1, 0}, "Need min and max for uniform random tablegen."},
    {"random", {4, 2, 0}, "Need min and max for linear random tablegen."},
    {"random", {4, 3}, "Need mean for exponential random tablegen."},
    {"random", {4, 4, 1}, "Need mean and var for Gaussian random tablegen."},
    {"random", {4, 5}, "Need mean for exponential random tablegen."},
    {"random", {4, 7, 0, 1}, "Unknown random tablegen."},
    {"random", {4, 0.5, 0, 1}, "Unknown random tablegen."},
    {"random", {4, NaN, 0, 1}, "Unknown random tablegen."},
    {"random", {4}, "Unknown random tablegen."},
    {"step", {0, 0, 1, 4}, "Invalid size for generator 'step'."},
    {"step", {10, 0}, "Not enough y-values for generator 'step'."},
    {"step", {10, 0, 1, 4, 2}, "Not enough x-values for generator 'step'."},
    {"step", {10, 0, 1, 10}, "Index out-of-bounds for generator 'step'."},
    {"step", {10, 0, 1, NaN}, "Index out-of-bounds for generator 'step'."},
    {"step", {10, 0, 1, 1e20}, "Index out-of-bounds for generator 'step'."},
    {"step", {10, 0, 1, 5, 2, 3}, "'step' x-values must be non-decreasing."},
    {"step", {10, 0, 1, -1e20}, "'step' x-values must be non-decreasing."},
    {"lineseg", {0, 0, 0, 4, 1}, "Invalid size for generator 'lineseg'."},
    {"lineseg", {10, 0, 0}, "Need at least two x-y pairs for generator 'lineseg'"},
    {"lineseg", {10, 0, 0, 4}, "Not enough y-values for generator 'lineseg'"},
    {"lineseg", {5, 0, 0, 5, 1}, "Index out-of-bounds for generator 'lineseg'."},
    {"lineseg", {10, 0, 0, 5, 1, 3, 2}, "'lineseg' x-values must be non-decreasing."},
    {"expseg", {0, 0, 1, 4, 2}, "Invalid size for generator 'expseg'."},
    {"expseg", {10, 0, 1}, "Need at least two x-y pairs for generator 'expseg'"},
    {"expseg", {10, 0, 1, 4}, "Not enough y-values for generator 'expseg'"},
    {"expseg", {5, 0, 1, 5, 2}, "Index out-of-bounds for generator 'expseg'."},
    {"expseg", {10, 0, 1, 5, 2, 3, 2}, "'expseg' x-values must be non-decreasing."},
    {"expseg", {-1, 0, 1, 4, -1}, "'expseg' y-values must all be the same sign."},
    {"expseg", {-1, 0, 1, 4, 0}, "'expseg' y-values must all be the same sign."},
    {"expseg", {-1, 0, 1, 2, 2, 4, -2}, "'expseg' y-values must all be the same sign."},
    {"window", {0, 6}, "Invalid size for generator 'window'."},
    {"window", {4}, "Must provide window type for generator 'window'."},
    {"window", {4, 5}, "Must provide parameter for Kaiser window."},
    {"harm", {0, 1}, "Invalid size for generator 'harm'."},
    {"harm_phase", {0, 1, 0}, "Invalid size for generator 'harm_phase'."},
    {"harm_phase", {4, 1, 0, 1}, "Not enough phase values for generator 'harm_phase'."},
    {"harm_dc", {0, 1, 1, 0, 0}, "Invalid size for generator 'harm_dc'."},
    {"harm_dc", {4, 1, 1, 0}, "Not enough values (4 per partial) for generator 'harm_dc'."},
    {"harm_dc", {4, 1, 1, 0, 0, 2}, "Not enough values (4 per partial) for generator 'harm_dc'."},
    {"empty", {0}, "Invalid size for generator 'empty'."},
    {"empty", {-1}, "Invalid size for generator 'empty'."},
    {"empty", {-3}, "Invalid size for generator 'empty'."},
    {"concat", {4, 2}, "Argument 1 of generator 'concat' is not a table."},
    {"concat", {NaN}, ALLOC},
    {"soundfile", {-1}, "Bad call to 'soundfile' tablegen.\n"},
};

class GeneratorError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GeneratorError, StopsWithMessage) {
  const ErrorCase& c = GetParam();
  // The ^ and $ anchors ask for the complete message, so extra text before or after it fails the
  // row as well.
  EXPECT_STOPS_WITH({ gen(c.generator, nums(c.args)); }, "^" + runtime_message(c.message) + "$");
}

std::string error_case_name(const ::testing::TestParamInfo<ErrorCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* p = info.param.generator; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Generators, GeneratorError, ::testing::ValuesIn(ERROR_CASES),
                         error_case_name);

TEST(GeneratorErrors, TooManyArgumentsIsRefused) {
  // Fills the list exactly to the limit. Argument 0 is the size -1, so the remaining MAX_GEN_ARGS
  // - 1 ones become the table.
  std::vector<GenArg> args(MAX_GEN_ARGS, num(1));
  args[0] = num(-1);
  EXPECT_EQ(gen("data", args)->length, MAX_GEN_ARGS - 1);
  args.push_back(num(1));
  EXPECT_STOPS_WITH({ gen("data", args); }, runtime_message("Too many arguments for generator 'data' (1025; at most 1024)."));
}

TEST(GeneratorErrors, UnprovidedGeneratorsAreInternalErrors) {
  // These names are recognised but have no implementation, so they give a different message from
  // an unknown name such as 'periodic'. The text is matched through literal() instead of
  // runtime_message(), since it is an internal error.
  for (const char* name : {"cubicseg", "spline", "polynomial", "buzz"}) {
    EXPECT_STOPS_WITH({ gen(name, nums({8, 1})); }, "^" + literal("\nInternal compiler error: Table generator not implemented.\n\n") + "$")
        << name;
  }
}

// concat copies its sources in order; a declared size too small for them
// stops at the first sample that does not fit, naming the declared table.
TEST(Concat, JoinsSourcesAndChecksTheDeclaredSize) {
  auto a = gen("data", nums({-1, 1, 2, 3}));
  auto b = gen("data", nums({-1, 4, 5, 6, 7, 8}));
  struct {
    // Declared size, rounded like other sizes, so 8.4 means 8. Both 0 and -1 ask for the total of
    // the sources, here 3 + 5 = 8, and a larger size leaves zeros at the end.
    double size;
    std::vector<double> expected;
  } cases[] = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {-1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0}},
      {8.4, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    auto t = gen("concat", {num(c.size), tab(a.get()), tab(b.get())}, "joined");
    EXPECT_EQ(t->samples, c.expected) << "size " << c.size;
    EXPECT_EQ(t->length, static_cast<int32_t>(c.expected.size()));
  }
  auto single = gen("concat", {num(0), tab(a.get())});
  EXPECT_EQ(single->samples, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(gen("concat", {num(0)})->length, 0);

  // Six samples fit: all of a and the first three of b. The value 7 would go to index 6, which
  // equals the length and is refused.
  EXPECT_STOPS_WITH({ gen("concat", {num(6), tab(a.get()), tab(b.get())}, "joined"); }, "^" + runtime_message("Table index out of bounds: 'joined', index 6, max 6.") + "$");
  // A number where a table belongs (a score table line) is refused by place.
  EXPECT_STOPS_WITH({ gen("concat", {num(0), tab(a.get()), num(3)}); }, runtime_message("Argument 2 of generator 'concat' is not a table."));
}

// An identifier argument carries its value as well as its table: a size
// taken from a variable that also names a table is not lost.
TEST(Arguments, IdentifierCarriesValueAndTable) {
  auto source = gen("data", nums({-1, 9}));
  // The first argument supplies size 2 and the second the value 7, although both also point at
  // source; its sample 9 must not show up in the result.
  auto t = gen("data", {tab(source.get(), 2), tab(source.get(), 7), num(8)});
  EXPECT_EQ(t->samples, (std::vector<double>{7, 8}));
}

// Draws of seed 12345 (s = s * 69069 + 5, (s >> 16) & 32767).
constexpr double D[] = {13010, 26079, 11878, 27545, 6659, 4170, 1477, 19254};
constexpr double MAXR = 32767;

TEST(RandomSequence, FollowsTheSharedGenerator) {
  RandomSequence random;
  random.seed(1);
  const uint32_t first[] = {1, 7261, 13503, 15223, 8047, 88};
  for (uint32_t expected : first) EXPECT_EQ(random.draw(), expected);

  random.seed(12345);
  for (double d : D) EXPECT_EQ(unit_random(random), d / MAXR);

  // Both ends of [0, 1] are reachable.
  random.seed(0x9b8dbce7u);
  // The seed above steps to s = 0x7FFF0000, whose draw is 32767, the top of the range.
  EXPECT_EQ(unit_random(random), 1.0);
  // This seed steps to s = 0, whose draw is 0.
  random.seed(0xc292bce7u);
  EXPECT_EQ(unit_random(random), 0.0);
}

TEST(RandomGenerator, DistributionsDrawFromTheSharedSequence) {
  struct {
    const char* label;
    // Size, distribution type, then its parameters. The gaussian row shows their order: 4 is the
    // variance, giving the factor 2, and 1 is the mean added at the end. The type is truncated, so
    // 1.9 still means uniform.
    std::vector<double> args;
    // Linear takes two draws per sample, and the expected value is the larger of each pair: 26079
    // out of 13010 and 26079, then 27545 out of 11878 and 27545.
    std::vector<double> expected;
    uint32_t next_draw;  // proves how many draws were used
  } cases[] = {
      {"uniform", {3, 1, 1, 3}, {1 + 2 * D[0] / MAXR, 1 + 2 * D[1] / MAXR, 1 + 2 * D[2] / MAXR}, 27545},
      {"linear", {2, 2, 0, 1}, {D[1] / MAXR, D[3] / MAXR}, 6659},
      {"exponential", {2, 3, 2}, {-std::log(D[0] / MAXR) * 2, -std::log(D[1] / MAXR) * 2}, 11878},
      {"gaussian", {1, 4, 4, 1},
       {2 * std::sqrt(-2 * std::log(D[0] / MAXR)) * std::cos(2 * PI * D[1] / MAXR) + 1}, 11878},
      {"poisson", {10, 5, 2}, {1, 1, 0, 0, 1, 0, 1, 0, 1, 0}, 23951},
      {"distribution truncated", {1, 1.9, 0, 1}, {D[0] / MAXR}, 26079},
  };
  for (const auto& c : cases) {
    // Reseeding makes each row independent of the draws used by the rows before it, so D applies
    // from its first entry.
    test_random().seed(12345);
    auto t = gen("random", nums(c.args));
    ASSERT_EQ(t->samples.size(), c.expected.size()) << c.label;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NEAR(t->samples[i], c.expected[i], 1e-12) << c.label << " sample " << i;
    // Has to follow gen(), and itself takes one draw. After three uniform samples, for example,
    // the next draw must be D[3], 27545.
    EXPECT_EQ(test_random().draw(), c.next_draw) << c.label;
  }
}

// A NaN or huge Kaiser parameter must not hang the Bessel series.
TEST(Window, KaiserSeriesEndsForAnyParameter) {
  for (double beta : {NaN, std::numeric_limits<double>::infinity(), 1e6}) {
    auto t = gen("window", nums({4, 5, beta}));
    // Reaching this line is the real check; the sample values are left open, and only the length
    // is compared.
    EXPECT_EQ(t->length, 4);
  }
}

}  // namespace

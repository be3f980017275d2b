// Arithmetic, pitch conversion and tuning opcodes.  Expected values were
// worked out from the conversion formulas apart from the code and typed in.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "basic_fixture.h"

namespace {

using namespace basic_ops_test;

// Serves both as an input and as an expected result. As a result it can't be compared with ==,
// since NaN is unequal even to itself, so check_cases tests for it separately.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Rows are filled by position in braces, so the order of the fields is part of every table below.
struct ValueCase {
  std::string name;
  OpcodeImpl impl;
  // The length varies by row and becomes the opcode's argument count: empty for gettune(), five
  // values for the longest max.
  std::vector<double> args;
  double want;
};

std::vector<OpcodeArg> values(const std::vector<double>& v) {
  std::vector<OpcodeArg> args;
  for (double x : v) args.push_back(num(x));
  return args;
}

// The EXPECT checks don't abort, so one run reports every failing row, identified by its name.
void check_cases(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    // The same value in every pass: these opcodes ignore the pass.
    for (int pass : {IVAR, KSIG, ASIG}) {
      const double got = once(c.impl, values(c.args), pass);
      if (std::isnan(c.want)) {
        EXPECT_TRUE(std::isnan(got)) << c.name << " gave " << got;
      } else {
        // Tolerates a few units in the last place, which the typed decimals and library functions
        // need. It also treats -0 and +0 as equal, so int(-0.5) may give either.
        EXPECT_DOUBLE_EQ(got, c.want) << c.name << " in pass " << pass;
      }
    }
  }
}

TEST(MathOpcodes, Values) {
  // int and frac cut towards zero, so -1.25 splits into -1 and -0.25, whereas floor(-1.5) is -2.
  // dbamp is 90 + 6 log2(x): 0.5 gives 90 - 6 = 84, and ampdb inverts it.
  check_cases({
      {"int(-1.75)", op_int, {-1.75}, -1},
      {"int(2.99)", op_int, {2.99}, 2},
      {"int(-0.5)", op_int, {-0.5}, 0},
      // Beyond the 32-bit range the whole part is kept, not wrapped.
      {"int(3e9 + 0.5)", op_int, {3e9 + 0.5}, 3e9},
      {"int(NaN)", op_int, {NaN}, NaN},
      {"frac(-1.25)", op_frac, {-1.25}, -0.25},
      {"frac(2.75)", op_frac, {2.75}, 0.75},
      {"frac(1e10 + 0.5)", op_frac, {1e10 + 0.5}, 0.5},
      // 6 dB per doubling, 90 dB at amplitude 1.
      {"dbamp(0.5)", op_dbamp, {0.5}, 84},
      {"dbamp(1)", op_dbamp, {1}, 90},
      {"dbamp(3)", op_dbamp, {3}, 99.50977500432694},
      {"ampdb(96)", op_ampdb, {96}, 2},
      {"ampdb(84)", op_ampdb, {84}, 0.5},
      {"ampdb(100)", op_ampdb, {100}, 3.174802103936399},
      {"abs(-3.5)", op_abs, {-3.5}, 3.5},
      {"exp(1)", op_exp, {1}, 2.718281828459045},
      {"log(e^2)", op_log, {7.38905609893065}, 2},
      {"log10(1000)", op_log10, {1000}, 3},
      {"sqrt(2.25)", op_sqrt, {2.25}, 1.5},
      {"sqrt(-1)", op_sqrt, {-1}, NaN},
      {"sin(pi/2)", op_sin, {1.5707963267948966}, 1},
      {"cos(pi)", op_cos, {3.141592653589793}, -1},
      {"atan(1)", op_atan, {1}, 0.7853981633974483},
      {"asin(1)", op_asin, {1}, 1.5707963267948966},
      {"acos(0)", op_acos, {0}, 1.5707963267948966},
      {"acos(2)", op_acos, {2}, NaN},
      {"pow(2, 10)", op_pow, {2, 10}, 1024},
      {"pow(9, 0.5)", op_pow, {9, 0.5}, 3},
      {"floor(-1.5)", op_floor, {-1.5}, -2},
      {"ceil(-1.5)", op_ceil, {-1.5}, -1},
      {"ceil(1.2)", op_ceil, {1.2}, 2},
      {"min(4)", op_min, {4}, 4},
      {"min(3, -1, 7, -1)", op_min, {3, -1, 7, -1}, -1},
      {"max(3, 3)", op_max, {3, 3}, 3},
      {"max(-2, 5, 1, 9, 0)", op_max, {-2, 5, 1, 9, 0}, 9},
      // A NaN after the first argument never wins a comparison.
      {"max(1, NaN, 2)", op_max, {1, NaN, 2}, 2},
      {"min(1, NaN)", op_min, {1, NaN}, 1},
  });
}

TEST(MathOpcodes, LogOfZeroIsMinusInfinity) {
  EXPECT_EQ(once(op_log, {num(0)}), -std::numeric_limits<double>::infinity());
}

TEST(MathOpcodes, EqualValuesKeepTheEarlierArgument) {
  // -0 and +0 compare equal: the first one given is the result.
  EXPECT_TRUE(std::signbit(once(op_max, {num(-0.0), num(0.0)})));
  // signbit is needed because an equality check can't tell the zeros apart. A min that replaced
  // its result on <= would return -0 here.
  EXPECT_FALSE(std::signbit(once(op_min, {num(0.0), num(-0.0)})));
}

TEST(PitchOpcodes, ConversionsAtTuning440) {
  // One note in each notation: pch 8.09 (octave 8, class 9), oct 8 + 9/12 = 8.75, MIDI 12 x (8.75
  // - 3) = 69, and cps equal to the tuning, 440. Other frequencies are 440 x 2^(oct - 8.75). For
  // octpch(-1.01) the octave rounds down to -2, leaving class 99, which counts as 0.
  check_cases({
      // The pitch class is the nearest number of hundredths; a class above
      // 11 counts as 0.
      {"cpspch(8.09)", op_cpspch, {8.09}, 440},
      {"cpspch(8.01)", op_cpspch, {8.01}, 277.1826309768722},
      {"cpspch(8.12)", op_cpspch, {8.12}, 261.6255653005986},
      {"cpspch(7.11)", op_cpspch, {7.11}, 246.94165062806212},
      {"octpch(8.5)", op_octpch, {8.5}, 8},
      {"octpch(8.06)", op_octpch, {8.06}, 8.5},
      {"octpch(8.09)", op_octpch, {8.09}, 8.75},
      {"octpch(8.11)", op_octpch, {8.11}, 8.916666666666666},
      {"octpch(8.115)", op_octpch, {8.115}, 8},
      {"octpch(-1.01)", op_octpch, {-1.01}, -2},
      // Twelfths round down.
      {"pchoct(8.75)", op_pchoct, {8.75}, 8.09},
      {"pchoct(7.25)", op_pchoct, {7.25}, 7.03},
      {"pchoct(just below 8 + 1/12)", op_pchoct, {8.083333333332334}, 8},
      {"pchcps(440)", op_pchcps, {440}, 8.09},
      {"pchcps(450)", op_pchcps, {450}, 8.09},
      {"pchcps(880)", op_pchcps, {880}, 9.09},
      {"cpsoct(9.75)", op_cpsoct, {9.75}, 880},
      {"cpsoct(8)", op_cpsoct, {8}, 261.6255653005986},
      {"octcps(440)", op_octcps, {440}, 8.75},
      {"octcps(450)", op_octcps, {450}, 8.782421477692377},
      {"pchmidi(61)", op_pchmidi, {61}, 8.01},
      {"pchmidi(59)", op_pchmidi, {59}, 7.11},
      {"pchmidi(127)", op_pchmidi, {127}, 13.07},
      {"midipch(8.01)", op_midipch, {8.01}, 61},
      {"midipch(7.11)", op_midipch, {7.11}, 59},
      {"octmidi(72)", op_octmidi, {72}, 9},
      {"octmidi(61)", op_octmidi, {61}, 8.083333333333334},
      {"midioct(9)", op_midioct, {9}, 72},
      {"midioct(8.04)", op_midioct, {8.04}, 60},
      {"cpsmidi(69)", op_cpsmidi, {69}, 440},
      {"cpsmidi(60)", op_cpsmidi, {60}, 261.6255653005985},
      {"cpsmidi(81)", op_cpsmidi, {81}, 880.0000000000003},
      // Rounded down, not to the nearest note.
      {"midicps(440)", op_midicps, {440}, 69},
      {"midicps(450)", op_midicps, {450}, 69},
      {"midicps(430)", op_midicps, {430}, 68},
      {"midicps(880)", op_midicps, {880}, 81},
      {"gettune()", op_gettune, {}, 440},
  });
}

TEST(PitchOpcodes, ExactPitchClasses) {
  // Fractions that are not exact in binary still give their class.
  for (int pc = 0; pc <= 11; ++pc) {
    // The sum may land slightly below the intended hundredth, where cutting instead of rounding
    // would give the class beneath.
    const double p = 8 + pc / 100.0;
    // The comparison is exact, so the expected value keeps this order of operations; the shorter
    // pc / 12.0 could differ in the last bit. For pc = 9 it is 8.75.
    EXPECT_EQ(once(op_octpch, {num(p)}), 8 + 100 * (pc / 100.0) / 12) << p;
    EXPECT_EQ(once(op_midipch, {num(p)}), 60 + pc) << p;
  }
}

TEST(TuningOpcodes, SettuneChangesEveryLaterConversion) {
  Call set(op_settune);
  EXPECT_EQ(set.init({num(220)}), 220);
  EXPECT_EQ(set.rs().tuning, 220);

  // Other call sites in the same run read the new tuning.
  OpcodeEnv env;
  // Points into the run state held by `set`, which must outlive every call made through env.
  env.run = &set.rs();
  OpcodeState state;
  const OpcodeArg note[1] = {num(69)};
  EXPECT_EQ(op_gettune(env, state, nullptr, 0), 220);
  // Note 69 is the reference note, so its frequency is the tuning itself.
  EXPECT_EQ(op_cpsmidi(env, state, note, 1), 220);
  const OpcodeArg pch[1] = {num(9.09)};
  // 9.09 lies one octave above the reference 8.09, hence 2 x 220.
  EXPECT_EQ(op_cpspch(env, state, pch, 1), 440);
  const OpcodeArg cps[1] = {num(220)};
  // At the default tuning of 440, 220 would be note 57 and octave 7.75; 69 and 8.75 show that the
  // inverse conversions follow the new tuning too.
  EXPECT_EQ(op_midicps(env, state, cps, 1), 69);
  EXPECT_EQ(op_octcps(env, state, cps, 1), 8.75);
}

TEST(TuningOpcodesErrors, SettuneRejectsPitchesThatAreNotPositive) {
  // NaN needs its own case because x <= 0 is false for it, so a check written that way would let
  // it through.
  for (double x : {0.0, -440.0, NaN}) {
    EXPECT_STOPS(once(op_settune, {num(x)}), "Runtime error: Global pitch must be positive\\.\n")
        << x;
  }
}

}  // namespace

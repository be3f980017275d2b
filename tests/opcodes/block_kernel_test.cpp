// The block kernels against their implementations.  A kernel run over
// periods of n samples must give what as many audio-pass calls of the
// implementation give, bit for bit, with each call's records holding the
// values of its sample (the state it keeps carries from period to period,
// the run's random sequence sees the same draws); and when the calls
// stop the run, the kernel stops it with the same error, carrying the
// sample of the period at which the calls raised it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "ground/random.h"
#include "opcodes/basic_ops.h"
#include "opcodes/core_opcodes.h"
#include "opcodes/opcode_call.h"
#include "opcodes/signal_ops.h"
#include "support/case_name.h"
#include "tablegen/wavetable.h"

namespace {

// At these rates one sample lasts 1 ms and a run is 120 samples, or 0.12 s. A delay of 0.013 s is
// thus 13 samples, longer than a period of 10, so its line has to carry over from one kernel call
// to the next.
constexpr double srate = 1000;
constexpr int ksmps = 10;
constexpr int periods = 12;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The loop covers the middle half by integer division: 16 to 48 for 64 samples, 9 to 27 for 37,
// and 0 to 0 for the empty table. Leaving out the last two arguments gives a table with neither a
// sample rate nor a base frequency.
std::unique_ptr<Wavetable> make(const char* name, int length, double (*f)(int),
                                int32_t sample_rate = 0, double base = 0) {
  auto t = std::make_unique<Wavetable>();
  t->name = name;
  t->length = length;
  for (int i = 0; i < length; ++i) t->samples.push_back(f(i));
  t->sample_rate = sample_rate;
  t->base_frequency = base;
  t->loop_start = length / 4;
  t->loop_end = length * 3 / 4;
  return t;
}

// A cycle of a bright wave, of a power-of-two length and of another; a
// recorded sound (a rate and a base frequency); a window; an empty table.
Wavetable* wave() {
  // The function static is built at the first request and kept to the end of the program, so both
  // runs of a case read the very same samples.
  static auto t = make("wave", 64, [](int i) { return std::sin(i * 0.098) + 0.3 * std::cos(i * 0.7); });
  return t.get();
}
Wavetable* odd() {
  static auto t = make("odd", 37, [](int i) { return 0.5 - (i % 5) * 0.21; });
  return t.get();
}
Wavetable* sound() {
  // The 200 samples at rate 800 last 0.25 s, longer than a whole run, and the loop set by make
  // spans samples 50 to 150.
  static auto t = make("sound", 200, [](int i) { return std::sin(i * 0.31) * (1 - i / 250.0); }, 800, 40);
  return t.get();
}
Wavetable* hann() {
  static auto t = make("hann", 32, [](int i) { return 0.5 - 0.5 * std::cos(i * 0.196); });
  return t.get();
}
Wavetable* empty() {
  static auto t = make("empty", 0, [](int) { return 0.0; });
  return t.get();
}

// One argument: a table, one value for every sample, or a value per sample
// (g counts the samples from the first period on).
struct Arg {
  // Held as a function rather than a finished table, so filling `cases` during static
  // initialisation builds no table. When it is set, both runs ignore value and vector.
  Wavetable* (*table)() = nullptr;
  double value = 0;
  double (*vector)(int g) = nullptr;

  // Callers must test table first: this does not look at it and would give 0 for a table argument.
  double at(int g) const { return vector ? vector(g) : value; }
};

Arg tbl(Wavetable* (*t)()) { return {t, 0, nullptr}; }
Arg num(double v) { return {nullptr, v, nullptr}; }
Arg vec(double (*f)(int)) { return {nullptr, 0, f}; }

double slow_swing(int g) { return 0.8 + 0.3 * std::sin(g * 0.05); }
double audio_pitch(int g) { return 90 + 60 * std::sin(g * 0.3); }
// Swings between about -1060 and 1940 Hz. At a rate of 1000 the extremes move the phase by more
// than a whole cycle per sample, in both directions, so a single wrap by one cycle would not be
// enough.
double wide_fm(int g) { return 440 + 1500 * std::sin(g * 0.21); }
double signal(int g) { return std::sin(g * 0.37) + 0.2 * std::cos(g * 1.3); }
double position(int g) { return 30 + 25 * std::sin(g * 0.13); }
double climbing(int g) { return g * 0.7; }
// Sample 50 is the first of period 5, so five full periods of ordinary values come before the NaN.
double nan_at_50(int g) { return g == 50 ? NaN : 100; }
// The first call initialises the fracdelay line; after it the methods cycle 3, 4, 5, 2 (set, add,
// shift, tap), so a single period mixes all four.
double methods(int g) { return g == 0 ? 1 : 2 + g % 4; }
// Goes with methods: 0.02 s makes a line of 20 samples at the first call, and the later positions
// stay between 2 and 8 samples, inside that line.
double method_args(int g) { return g == 0 ? 0.02 : 0.005 + 0.003 * std::sin(g * 0.4); }
double cutoff(int g) { return 150 + 100 * std::sin(g * 0.02); }

struct KernelCase {
  const char* name;
  OpcodeImpl impl;
  // Its size is the argument count both runs pass on, so leaving out trailing entries is how a
  // case omits optional arguments.
  std::vector<Arg> args;
};

const KernelCase cases[] = {
    {"oscil", op_oscil, {tbl(wave), num(37)}},
    {"oscil backwards", op_oscil, {tbl(wave), num(-37)}},
    {"oscil with a loop count", op_oscil, {tbl(odd), num(230), num(3)}},
    {"oscil, audio-rate pitch", op_oscil, {tbl(odd), vec(audio_pitch)}},
    {"oscil, wide FM", op_oscil, {tbl(wave), vec(wide_fm)}},
    {"oscil, empty table", op_oscil, {tbl(empty), num(37)}},
    {"oscil, NaN pitch", op_oscil, {tbl(wave), vec(nan_at_50)}},
    {"koscil", op_koscil, {tbl(wave), num(3)}},
    {"tableread", op_tableread, {tbl(wave), vec(position)}},
    {"tableread, one position", op_tableread, {tbl(wave), num(12.3)}},
    {"tableread past the end", op_tableread, {tbl(wave), vec(climbing)}},
    {"loscil", op_loscil, {tbl(sound), num(50)}},
    {"loscil, audio-rate pitch and loop", op_loscil, {tbl(sound), vec(audio_pitch), num(0), num(20), num(90)}},
    {"loscil without a base", op_loscil, {tbl(wave), num(50)}},
    {"loscil, NaN pitch", op_loscil, {tbl(sound), num(NaN)}},
    {"loscil, NaN audio-rate pitch", op_loscil, {tbl(sound), vec(nan_at_50)}},
    {"doscil", op_doscil, {tbl(sound)}},
    {"aphasor", op_aphasor, {vec(audio_pitch)}},
    {"aline", op_aline, {num(0), num(0.03), num(1), num(0.05), num(-1), num(0.01), num(0)}},
    {"aexpon", op_aexpon, {num(0.01), num(0.04), num(1), num(0.02), num(0.1)}},
    {"aline without its last value", op_aline, {num(0), num(0.03), num(1), num(0.055)}},
    {"arand", op_arand, {vec(slow_swing)}},
    {"alinrand", op_alinrand, {num(-1), vec(slow_swing)}},
    {"aexprand", op_aexprand, {num(0.3)}},
    {"agaussrand", op_agaussrand, {num(0), vec(slow_swing)}},
    {"apoissonrand", op_apoissonrand, {num(0.005)}},
    {"lopass", op_lopass, {vec(signal), num(120)}},
    {"hipass, moving cutoff", op_hipass, {vec(signal), vec(cutoff)}},
    {"bandpass", op_bandpass, {vec(signal), num(200), num(40)}},
    {"bandstop, moving centre", op_bandstop, {vec(signal), vec(cutoff), num(30)}},
    {"biquad", op_biquad, {vec(signal), num(0.2), num(0.3), num(0.2), num(-0.4), num(0.1)}},
    {"biquad, moving weight", op_biquad, {vec(signal), vec(slow_swing), num(0.3), num(0.2), num(-0.4), num(0.1)}},
    {"delay", op_delay, {vec(signal), num(0.013)}},
    {"delay of nothing", op_delay, {vec(signal), num(0)}},
    {"delay1", op_delay1, {vec(signal)}},
    {"comb", op_comb, {vec(signal), num(0.007), num(0.6)}},
    {"comb, moving gain", op_comb, {vec(signal), num(0.003), vec(slow_swing)}},
    {"comb with a negative time", op_comb, {vec(signal), num(-0.01), num(0.6)}},
    {"allpass", op_allpass, {vec(signal), num(0.005), num(0.7)}},
    {"fracdelay", op_fracdelay, {vec(methods), vec(method_args), vec(signal)}},
    {"fracdelay before its line", op_fracdelay, {num(2), num(0.001)}},
    {"pluck", op_pluck, {num(55), num(18), tbl(wave), num(0.99), num(40)}},
    {"pluck, audio-rate pitch", op_pluck, {vec(audio_pitch), num(9), tbl(odd), num(0.9), num(200)}},
    {"pluck without a buffer", op_pluck, {num(55), num(0.4), tbl(wave), num(0.99), num(40)}},
    {"buzz", op_buzz, {num(45), num(0), num(1), num(0.6)}},
    {"buzz, audio-rate pitch", op_buzz, {vec(audio_pitch), num(5), num(0), num(0.8)}},
    {"grain", op_grain, {tbl(wave), tbl(hann), num(150), num(33), num(0.5), num(0.02), num(0.001), num(0)}},
    {"grain at random phases", op_grain, {tbl(sound), tbl(hann), num(90), num(33), num(0.5), num(0.03), num(0), num(1)}},
    {"reverb", op_reverb, {vec(signal), num(0.05)}},
    {"reverb, three frequency/time pairs", op_reverb, {vec(signal), num(100), num(0.08), num(200), num(0.04), num(400), num(0.02)}},
    {"reverb parameters read at the first call", op_reverb, {vec(signal), vec(slow_swing)}},
    {"reverb with no time", op_reverb, {vec(signal), num(0)}},
    {"reverb with an odd number of parameters", op_reverb, {vec(signal), num(100), num(0.1), num(200)}},
    {"chorus", op_chorus, {vec(signal), num(0.7), num(0.5)}},
    {"chorus, moving rate and depth", op_chorus, {vec(signal), vec(slow_swing), vec(position)}},
    {"flange", op_flange, {vec(signal), vec(audio_pitch), num(1)}},
    {"grain, NaN pitch", op_grain, {tbl(wave), tbl(hann), num(150), num(NaN), num(0.5), num(0.02), num(0), num(0)}},
};

// What a run gives: the values up to its error, the error's text and the
// sample (counted from the first period) at which it stopped.
struct Outcome {
  std::vector<double> values;
  std::string error;
  // Stays -1 when the run reaches its end.
  int stopped_at = -1;
};

// The environment keeps a pointer to rs, so rs must outlive it; both runs hold the two as locals
// of the same function.
OpcodeEnv audio_env(RunState& rs) {
  OpcodeEnv env;
  env.run = &rs;
  env.srate = srate;
  env.krate = srate / ksmps;
  env.ksmps = ksmps;
  env.pass = ASIG;
  return env;
}

// The reference run: one audio-pass call per sample, with every record refilled before the call.
// The one OpcodeState lives through the whole loop, which is what lets a delay line or a phase
// build up.
Outcome by_calls(const KernelCase& c) {
  RunState rs;
  const OpcodeEnv env = audio_env(rs);
  OpcodeState state;
  std::vector<OpcodeArg> records(c.args.size());
  Outcome o;
  rs.random.seed(4321);
  for (int g = 0; g < periods * ksmps; ++g) {
    for (size_t k = 0; k < c.args.size(); ++k) {
      const Arg& a = c.args[k];
      records[k] = a.table ? OpcodeArg{0, a.table()} : OpcodeArg{a.at(g), nullptr};
    }
    try {
      // When the implementation throws, push_back is not reached, so values ends with the sample
      // before the error and its size equals stopped_at.
      o.values.push_back(c.impl(env, state, records.data(), static_cast<int>(records.size())));
    } catch (const RunError& error) {
      o.error = error.text();
      o.stopped_at = g;
      break;
    }
  }
  return o;
}

// The same run in 12 kernel calls. RunState and OpcodeState are made once, outside the loop, and
// the seed matches by_calls, so a kernel that draws random numbers in another order or number
// gives different values.
Outcome by_kernel(const KernelCase& c, BlockKernel kernel) {
  RunState rs;
  const OpcodeEnv env = audio_env(rs);
  OpcodeState state;
  const size_t count = c.args.size();
  // The argument records point into these buffers and into values. Both are sized before the loop
  // and not resized, since growing them would leave the pointers dangling.
  std::vector<std::vector<double>> vectors(count, std::vector<double>(ksmps));
  std::vector<double> values(count);
  std::vector<BlockArg> args(count);
  double out[ksmps];
  Outcome o;
  rs.random.seed(4321);
  for (int p = 0; p < periods; ++p) {
    for (size_t k = 0; k < count; ++k) {
      const Arg& a = c.args[k];
      if (a.table) {
        // The second field is the step from one sample's value to the next: 0 makes the kernel
        // read the same value for the whole period, 1 walks along a vector of ksmps values.
        args[k] = {&values[k], 0, a.table()};
      } else if (a.vector) {
        // Sample i of period p is run sample p * 10 + i, so period 3 holds samples 30 to 39 and
        // sees what by_calls passes at those g.
        for (int i = 0; i < ksmps; ++i) vectors[k][static_cast<size_t>(i)] = a.at(p * ksmps + i);
        args[k] = {vectors[k].data(), 1, nullptr};
      } else {
        values[k] = a.value;
        args[k] = {&values[k], 0, nullptr};
      }
    }
    try {
      kernel(env, state, args.data(), static_cast<int>(count), out, ksmps);
      o.values.insert(o.values.end(), out, out + ksmps);
    } catch (const RunError& error) {
      o.error = error.text();
      // The error counts within its period, so it is moved to run time: sample 2 of period 9 gives
      // 92.
      o.stopped_at = p * ksmps + error.sample();
      // A kernel must have written the samples before the failing one, because they are compared
      // too. The lower bound of 0 keeps the range valid should an error carry a negative sample.
      o.values.insert(o.values.end(), out, out + std::max(error.sample(), 0));
      break;
    }
  }
  return o;
}

class BlockKernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(BlockKernelTest, DoesWhatTheCallsDo) {
  const KernelCase& c = GetParam();
  const BlockKernel kernel = opcode_block_info(c.impl).kernel;
  // Must stop the test here, as by_kernel would call through the null pointer.
  ASSERT_NE(kernel, nullptr);
  const Outcome calls = by_calls(c);
  const Outcome block = by_kernel(c, kernel);
  EXPECT_EQ(calls.error, block.error);
  EXPECT_EQ(calls.stopped_at, block.stopped_at);
  // An assertion rather than an expectation, since the loop below indexes both vectors by the
  // length of the first.
  ASSERT_EQ(calls.values.size(), block.values.size());
  bool sound = false;
  for (size_t i = 0; i < calls.values.size(); ++i) {
    sound = sound || calls.values[i] != 0;
    // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal, and it also lets two
    // NaNs with the same bits match, which == would refuse.
    ASSERT_EQ(0, std::memcmp(&calls.values[i], &block.values[i], sizeof(double)))
        << "sample " << i << ": calls " << calls.values[i] << ", kernel " << block.values[i];
  }
  // A case either sounds for some samples or stops the run.
  EXPECT_TRUE(sound || !calls.error.empty());
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlockKernelTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                           // GoogleTest wants names that are unique and made of letters, digits
                           // and underscores, while the case names hold spaces and commas. A new
                           // case therefore needs a name that still differs from the others after
                           // this conversion.
                           return plain_case_name(info.param.name);
                         });

}  // namespace

// Tuning and pitch conversion.  The global tuning is the frequency of the
// pitch 8.75 (MIDI note 69); every conversion reads it from the run state
// at the time of the call, so `settune` affects every later conversion in
// every instance.  Notations: cps in Hz; oct with 8.0 = middle C and one
// unit per octave; pch with the octave in the integer part and the semitone
// in the first two decimals; midi with 60 = middle C.
#include <cmath>

#include "opcodes/basic_ops.h"

namespace {

const double ln2 = std::log(2.0);
// The ratio of one equal-tempered semitone.
const double semitone = std::pow(2.0, 1.0 / 12.0);

inline double tuning(const OpcodeEnv& env) { return env.run->tuning; }

// The pitch class is the nearest whole number of hundredths in the fraction
// (8.09 is class 9 although its binary fraction is slightly below 0.09); a
// class outside 0 to 11 counts as 0.
double octpch(double p) {
  const double o = std::floor(p);
  double c = std::floor((p - o) * 100 + 0.5) / 100;
  if (c < 0 || c > 0.11) c = 0;
  return o + 100 * c / 12;
}

// Twelfths are rounded down: a value just below a semitone gives the
// semitone under it.
double pchoct(double v) {
  const double o = std::floor(v);
  return o + std::floor((v - o) * 12) / 100;
}

double octcps(double f, double t) { return 8.75 + std::log(f / t) / ln2; }

}  // namespace

double op_gettune(const OpcodeEnv& env, OpcodeState&, const OpcodeArg*, int) {
  return tuning(env);
}

double op_settune(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  const double x = args[0].value;
  if (!(x > 0)) opcode_error(env, "Global pitch must be positive.");
  env.run->tuning = x;
  return x;
}

double op_pchoct(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return pchoct(args[0].value);
}

double op_octpch(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return octpch(args[0].value);
}

double op_cpspch(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return tuning(env) * std::pow(2.0, octpch(args[0].value) - 8.75);
}

double op_pchcps(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return pchoct(octcps(args[0].value, tuning(env)));
}

double op_cpsoct(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return tuning(env) * std::pow(2.0, args[0].value - 8.75);
}

double op_octcps(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return octcps(args[0].value, tuning(env));
}

double op_pchmidi(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  const double m = args[0].value;
  const double o = std::floor((m - 60) / 12);
  return o + 8 + (m - 12 * o - 60) / 100;
}

double op_midipch(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  const double p = args[0].value;
  const double o = std::floor(p);
  return 12 * o - 36 + std::floor((p - o) * 100 + 0.5);
}

double op_octmidi(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return 8 + (args[0].value - 60) / 12;
}

double op_midioct(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::floor((args[0].value - 8) * 12 + 60 + 0.5);
}

double op_cpsmidi(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return tuning(env) * std::pow(semitone, args[0].value - 69);
}

// Rounded down, not to the nearest note: 450 Hz is note 69, 430 Hz note 68.
double op_midicps(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return std::floor(69 + 12 * std::log(args[0].value / tuning(env)) / ln2);
}

// Random sources.  Every draw comes from the run's shared sequence through
// unit_random (uniform in [0, 1], both ends possible), in the order the
// formulas name them; the i-, k- and a-forms differ only in their rate, and
// all of them draw at every evaluation.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "opcodes/basic_ops.h"
#include "tablegen/generators.h"

namespace {

// Uniform in [-p, p].
double uniform(RandomSequence& r, double p) { return 2 * (unit_random(r) - 0.5) * p; }

// Between p1 and p2, weighted towards p2: the larger of two draws.
double linear(RandomSequence& r, double p1, double p2) {
  const double u1 = unit_random(r);
  const double u2 = unit_random(r);
  return p1 + (p2 - p1) * std::max(u1, u2);
}

// Exponential with mean p.
double exponential(RandomSequence& r, double p) { return -std::log(unit_random(r)) * p; }

// Normal by the Box-Muller transform.
double gaussian(RandomSequence& r, double mean, double variance) {
  const double u1 = unit_random(r);
  const double u2 = unit_random(r);
  return mean + std::sqrt(variance) * std::sqrt(-2 * std::log(u1)) *
                    std::cos(2 * std::numbers::pi * u2);
}

// Periods until the next Poisson event at mean interval p seconds and rate
// r periods per second: floor(1 - ln(u) p r).  A mean of 0 puts the event
// on the next period even for the draw u = 0, whose interval would be the
// undefined 0 x infinity.
double poisson_countdown(RandomSequence& random, double p, double r) {
  const double u = unit_random(random);
  if (p == 0) return 1;
  return std::floor(1 - std::log(u) * p * r);
}

struct PoissonState {
  bool started = false;
  // Periods to the next event, a whole number held as a double: a huge
  // interval simply never arrives instead of overflowing an integer.
  double countdown = 0;
};

template <bool audio>
double poisson(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args) {
  PoissonState& s = state.first<PoissonState>();
  const double rate = audio ? env.srate : env.krate;
  const double p = args[0].value;
  if (!s.started) {
    s.started = true;
    s.countdown = poisson_countdown(env.run->random, p, rate);
  }
  if (audio ? env.audio_pass() : env.control_pass()) s.countdown -= 1;
  if (s.countdown != 0) return 0;
  s.countdown = poisson_countdown(env.run->random, p, rate);
  return 1;
}

}  // namespace

double op_irand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return uniform(env.run->random, args[0].value);
}

double op_krand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return uniform(env.run->random, args[0].value);
}

double op_arand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return uniform(env.run->random, args[0].value);
}

double op_ilinrand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return linear(env.run->random, args[0].value, args[1].value);
}

double op_klinrand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return linear(env.run->random, args[0].value, args[1].value);
}

double op_alinrand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return linear(env.run->random, args[0].value, args[1].value);
}

double op_iexprand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return exponential(env.run->random, args[0].value);
}

double op_kexprand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return exponential(env.run->random, args[0].value);
}

double op_aexprand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return exponential(env.run->random, args[0].value);
}

double op_igaussrand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return gaussian(env.run->random, args[0].value, args[1].value);
}

double op_kgaussrand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return gaussian(env.run->random, args[0].value, args[1].value);
}

double op_agaussrand(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  return gaussian(env.run->random, args[0].value, args[1].value);
}

// 1 on the control period (or sample) on which an event falls, else 0.
double op_kpoissonrand(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return poisson<false>(env, state, args);
}

double op_apoissonrand(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return poisson<true>(env, state, args);
}

// Random sources.  Every draw comes from the shared generator through
// unit_random (uniform in [0, 1], both ends possible), in the order the
// formulas name them; the i-, k- and a-forms differ only in their rate, and
// all of them draw at every evaluation.  The a-forms have block kernels
// that take a period's draws at once, in the same order.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "opcodes/basic_ops.h"
#include "tablegen/generators.h"

namespace {

// The values of the draws u, u1, u2.
// Uniform in [-p, p].
inline double uniform(double u, double p) { return 2 * (u - 0.5) * p; }

// Between p1 and p2, weighted towards p2: the larger of two draws.
inline double linear(double u1, double u2, double p1, double p2) {
  return p1 + (p2 - p1) * std::max(u1, u2);
}

// Exponential with mean p.
inline double exponential(double u, double p) { return -std::log(u) * p; }

// Normal by the Box-Muller transform.
inline double gaussian(double u1, double u2, double mean, double variance) {
  return mean + std::sqrt(variance) * std::sqrt(-2 * std::log(u1)) *
                    std::cos(2 * std::numbers::pi * u2);
}

// The opcodes of one draw per value and of two: the draws, in order, then
// the value.
template <double (*value)(double, double)>
double one_draw(const OpcodeArg* args) {
  const double u = unit_random();
  return value(u, args[0].value);
}

template <double (*value)(double, double, double, double)>
double two_draws(const OpcodeArg* args) {
  const double u1 = unit_random();
  const double u2 = unit_random();
  return value(u1, u2, args[0].value, args[1].value);
}

// Their kernels: a period's draws first (two per sample, in the order of
// the calls), then the values.
template <double (*value)(double, double)>
void one_draw_block(const BlockArg* args, double* out, int n) {
  unit_randoms(out, n);
  const BlockArg p = args[0];
  for (int i = 0; i < n; ++i) out[i] = value(out[i], p.at(i));
}

template <double (*value)(double, double, double, double)>
void two_draws_block(const BlockArg* args, double* out, int n) {
  constexpr int chunk = 128;
  double u[2 * chunk];
  const BlockArg p1 = args[0], p2 = args[1];
  for (int done = 0; done < n; done += chunk) {
    const int m = std::min(chunk, n - done);
    unit_randoms(u, 2 * m);
    for (int k = 0; k < m; ++k) {
      const int i = done + k;
      out[i] = value(u[2 * k], u[2 * k + 1], p1.at(i), p2.at(i));
    }
  }
}

// Periods until the next Poisson event at mean interval p seconds and rate
// r periods per second: floor(1 - ln(u) p r).  A mean of 0 puts the event
// on the next period even for the draw u = 0, whose interval would be the
// undefined 0 x infinity.
double poisson_countdown(double p, double r) {
  const double u = unit_random();
  if (p == 0) return 1;
  return std::floor(1 - std::log(u) * p * r);
}

struct PoissonState {
  bool started = false;
  // Periods to the next event, a whole number held as a double: a huge
  // interval simply never arrives instead of overflowing an integer.
  double countdown = 0;
};

// One call: the countdown drops in the opcode's own pass.
inline double poisson_step(PoissonState& s, double p, double rate, bool own_pass) {
  if (!s.started) {
    s.started = true;
    s.countdown = poisson_countdown(p, rate);
  }
  if (own_pass) s.countdown -= 1;
  if (s.countdown != 0) return 0;
  s.countdown = poisson_countdown(p, rate);
  return 1;
}

}  // namespace

double op_irand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return one_draw<uniform>(args);
}

double op_krand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return one_draw<uniform>(args);
}

double op_arand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return one_draw<uniform>(args);
}

double op_ilinrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return two_draws<linear>(args);
}

double op_klinrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return two_draws<linear>(args);
}

double op_alinrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return two_draws<linear>(args);
}

double op_iexprand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return one_draw<exponential>(args);
}

double op_kexprand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return one_draw<exponential>(args);
}

double op_aexprand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return one_draw<exponential>(args);
}

double op_igaussrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return two_draws<gaussian>(args);
}

double op_kgaussrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return two_draws<gaussian>(args);
}

double op_agaussrand(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return two_draws<gaussian>(args);
}

// 1 on the control period (or sample) on which an event falls, else 0.
double op_kpoissonrand(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return poisson_step(state.first<PoissonState>(), args[0].value, env.krate, env.control_pass());
}

double op_apoissonrand(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int) {
  return poisson_step(state.first<PoissonState>(), args[0].value, env.srate, env.audio_pass());
}

void arand_block(const OpcodeEnv&, OpcodeState&, const BlockArg* args, int, double* out, int n) {
  one_draw_block<uniform>(args, out, n);
}

void alinrand_block(const OpcodeEnv&, OpcodeState&, const BlockArg* args, int, double* out,
                    int n) {
  two_draws_block<linear>(args, out, n);
}

void aexprand_block(const OpcodeEnv&, OpcodeState&, const BlockArg* args, int, double* out,
                    int n) {
  one_draw_block<exponential>(args, out, n);
}

void agaussrand_block(const OpcodeEnv&, OpcodeState&, const BlockArg* args, int, double* out,
                      int n) {
  two_draws_block<gaussian>(args, out, n);
}

void apoissonrand_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int,
                        double* out, int n) {
  PoissonState& s = at_sample(0, [&]() -> PoissonState& { return state.first<PoissonState>(); });
  const BlockArg p = args[0];
  for (int i = 0; i < n; ++i) out[i] = poisson_step(s, p.at(i), env.srate, true);
}

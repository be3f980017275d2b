// Arithmetic opcodes.  They keep no state and compute in every pass in which
// the call is evaluated; domain errors give the library's infinities and
// NaNs without a report.
#include <cmath>

#include "opcodes/basic_ops.h"

namespace {

inline double x_of(const OpcodeArg* args) { return args[0].value; }

}  // namespace

// Truncation toward zero.  The whole part is kept as a double, so a value
// beyond the 32-bit range keeps its integer part instead of wrapping or
// saturating, and a NaN stays NaN; inside that range this is exactly the
// 32-bit truncation.
double op_int(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::trunc(x_of(args));
}

double op_frac(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  const double x = x_of(args);
  return x - std::trunc(x);
}

// Decibels at 6 dB per doubling, 90 dB at amplitude 1.
double op_dbamp(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return 90 + 6 * std::log(x_of(args)) / std::log(2.0);
}

double op_ampdb(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::pow(2.0, (x_of(args) - 90) / 6);
}

double op_abs(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::fabs(x_of(args));
}

double op_exp(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::exp(x_of(args));
}

double op_log(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::log(x_of(args));
}

double op_sqrt(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::sqrt(x_of(args));
}

double op_sin(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::sin(x_of(args));
}

double op_cos(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::cos(x_of(args));
}

double op_atan(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::atan(x_of(args));
}

double op_pow(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::pow(args[0].value, args[1].value);
}

double op_log10(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::log10(x_of(args));
}

double op_asin(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::asin(x_of(args));
}

double op_acos(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::acos(x_of(args));
}

double op_floor(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::floor(x_of(args));
}

double op_ceil(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int) {
  return std::ceil(x_of(args));
}

// The smallest of all arguments; on equal values the earlier one is kept
// (a strict comparison, so a NaN after the first argument is never chosen).
double op_min(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int count) {
  double m = args[0].value;
  for (int i = 1; i < count; ++i) {
    if (args[i].value < m) m = args[i].value;
  }
  return m;
}

double op_max(const OpcodeEnv&, OpcodeState&, const OpcodeArg* args, int count) {
  double m = args[0].value;
  for (int i = 1; i < count; ++i) {
    if (args[i].value > m) m = args[i].value;
  }
  return m;
}

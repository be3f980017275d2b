// Calls the math, pitch, table, envelope, noise and synthesis opcodes
// directly, as the evaluator does: one state slot per call site, a
// flattened argument array and the pass in the environment, with a run
// state of its own for the tuning and the interpolation quality.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/run_state.h"
#include "opcodes/basic_ops.h"
#include "opcodes/opcode_call.h"
#include "support/run_error.h"
#include "tablegen/wavetable.h"

namespace basic_ops_test {

// A table with the given samples.
inline std::unique_ptr<Wavetable> table(const std::string& name, std::vector<double> samples,
                                        int32_t sample_rate = 0) {
  auto t = std::make_unique<Wavetable>();
  t->name = name;
  t->length = static_cast<int32_t>(samples.size());
  t->samples = std::move(samples);
  t->sample_rate = sample_rate;
  return t;
}

// Argument records: a value or a table.
inline OpcodeArg num(double v) { return OpcodeArg{v, nullptr}; }
inline OpcodeArg tbl(Wavetable& t) { return OpcodeArg{0.0, &t}; }

// One call site of one opcode in an instance at srate, krate.
class Call {
 public:
  explicit Call(OpcodeImpl impl, double srate = 1000, double krate = 100) : impl_(impl) {
    env_.run = &rs_;
    env_.srate = srate;
    env_.krate = krate;
    env_.ksmps = static_cast<int>(srate / krate);
  }
  double operator()(int pass, const std::vector<OpcodeArg>& args) {
    env_.pass = pass;
    return impl_(env_, state_, args.data(), static_cast<int>(args.size()));
  }
  double audio(const std::vector<OpcodeArg>& args) { return (*this)(ASIG, args); }
  double control(const std::vector<OpcodeArg>& args) { return (*this)(KSIG, args); }
  double init(const std::vector<OpcodeArg>& args) { return (*this)(IVAR, args); }
  // n calls in one pass with the same arguments.
  std::vector<double> repeat(int pass, int n, const std::vector<OpcodeArg>& args) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back((*this)(pass, args));
    return out;
  }
  RunState& rs() { return rs_; }
  OpcodeState& state() { return state_; }

 private:
  OpcodeImpl impl_;
  RunState rs_;
  OpcodeEnv env_;
  OpcodeState state_;
};

// A stateless call with a fresh run state (tuning 440).
inline double once(OpcodeImpl impl, const std::vector<OpcodeArg>& args, int pass = KSIG) {
  Call c(impl);
  return c(pass, args);
}

}  // namespace basic_ops_test

// Expects a run-time error whose report matches regex.
#define EXPECT_STOPS(statement, regex) EXPECT_STOPS_WITH(statement, regex)

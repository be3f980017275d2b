// Calls the signal opcodes directly, as the evaluator does: one state slot
// per call site, a flattened argument array and the pass in the environment.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/instance.h"
#include "engine/run_state.h"
#include "opcodes/opcode_call.h"
#include "opcodes/signal_ops.h"
#include "support/run_error.h"
#include "tablegen/wavetable.h"

// A table with the given samples.
inline std::unique_ptr<Wavetable> make_table(const std::string& name, std::vector<double> samples) {
  auto t = std::make_unique<Wavetable>();
  t->name = name;
  t->length = static_cast<int32_t>(samples.size());
  t->samples = std::move(samples);
  return t;
}

// An argument record: a value or a table.
inline OpcodeArg val(double v) { return OpcodeArg{v, nullptr}; }
inline OpcodeArg tab(Wavetable& t) { return OpcodeArg{0.0, &t}; }

// One call site of one opcode in an instance running at srate/ksmps.
class Site {
 public:
  Site(OpcodeImpl impl, double srate = 1000, int ksmps = 10, RunState* rs = nullptr)
      : impl_(impl) {
    env_.run = rs;
    env_.srate = srate;
    env_.ksmps = ksmps;
    env_.krate = srate / ksmps;
  }
  double call(int pass, std::vector<OpcodeArg> args) {
    env_.pass = pass;
    return impl_(env_, state_, args.data(), static_cast<int>(args.size()));
  }
  double audio(std::vector<OpcodeArg> args) { return call(ASIG, std::move(args)); }
  double control(std::vector<OpcodeArg> args) { return call(KSIG, std::move(args)); }
  double init(std::vector<OpcodeArg> args) { return call(IVAR, std::move(args)); }
  // Audio passes over a signal; `rest` follows the input in every call.
  std::vector<double> run(const std::vector<double>& input, std::vector<OpcodeArg> rest = {}) {
    std::vector<double> out;
    for (double x : input) {
      std::vector<OpcodeArg> args{val(x)};
      args.insert(args.end(), rest.begin(), rest.end());
      out.push_back(audio(args));
    }
    return out;
  }
  OpcodeState& state() { return state_; }

 private:
  OpcodeImpl impl_;
  OpcodeEnv env_;
  OpcodeState state_;
};

// A unit impulse or step of n samples.
inline std::vector<double> impulse(int n) {
  std::vector<double> v(static_cast<size_t>(n), 0.0);
  v[0] = 1.0;
  return v;
}
inline std::vector<double> step(int n) { return std::vector<double>(static_cast<size_t>(n), 1.0); }

// Expects a run-time error whose report matches regex.
#define EXPECT_RUN_ERROR(statement, regex) EXPECT_STOPS_WITH(statement, regex)

// Element-wise comparison with an absolute tolerance.
inline void expect_near_all(const std::vector<double>& got, const std::vector<double>& want,
                            double tolerance, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tolerance) << what << " at sample " << i;
}

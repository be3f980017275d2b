// Test fixture for the run-time engine: compiles orchestra text with the
// real parser and semantic passes (as the driver runs them: checks, rates,
// user-opcode expansion) into a private RunState, runs the
// run-time set-up, and drives instances directly (the scheduler's part is
// played by a small recording host).  Some core opcodes are bound to
// recording stand-ins, so that tests see every call, its pass and its
// arguments:
//
//   max(x, ...)   logs its arguments and returns the first one
//   min(x, ...)   logs and returns how often its state slot was called
//   ftlen(t)      logs the table it got and returns the table's length
//   rms(a)        (special) logs and returns how often its slot was called
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/instance.h"
#include "engine/program.h"
#include "engine/run_state.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "ground/report.h"
#include "opcodes/core_opcodes.h"
#include "semantics/global.h"
#include "semantics/semantics.h"
#include "semantics/symbols.h"
#include "support/orchestra_text.h"
#include "tablegen/wavetable.h"

// One logged opcode call.
struct LoggedCall {
  std::string opcode;
  int pass = 0;
  std::vector<double> values;
  std::vector<std::string> tables;  // name of each record's table, "" for none
  const OpcodeState* slot = nullptr;
};

inline std::vector<LoggedCall>& call_log() {
  static std::vector<LoggedCall> log;
  return log;
}

inline double log_call(const char* name, const OpcodeEnv& env, const OpcodeState& state,
                       const OpcodeArg* args, int count) {
  LoggedCall c;
  c.opcode = name;
  c.pass = env.pass;
  c.slot = &state;
  for (int i = 0; i < count; ++i) {
    c.values.push_back(args[i].table ? 0.0 : args[i].value);
    c.tables.push_back(args[i].table ? args[i].table->name : "");
  }
  call_log().push_back(c);
  return count > 0 ? args[0].value : 0.0;
}

inline double stand_in_max(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                           int count) {
  return log_call("max", env, state, args, count);
}
inline double stand_in_min(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                           int count) {
  log_call("min", env, state, args, count);
  return ++state.first<int>();
}
inline double stand_in_ftlen(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                             int count) {
  log_call("ftlen", env, state, args, count);
  return args[0].table ? args[0].table->length : -1;
}
inline double stand_in_rms(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args,
                           int count) {
  log_call("rms", env, state, args, count);
  return ++state.first<int>();
}

// The core implementations with the stand-ins in the rows of their opcodes;
// the rows themselves (the formals the checks used) stay the same.
inline CoreImplementations stand_in_implementations() {
  CoreImplementations table = core_opcode_implementations();
  const struct {
    const char* name;
    OpcodeImpl impl;
  } stand_ins[] = {
      {"max", stand_in_max},
      {"min", stand_in_min},
      {"ftlen", stand_in_ftlen},
      {"rms", stand_in_rms},
  };
  for (const auto& e : stand_ins)
    table[static_cast<size_t>(core_opcode_index(find_core_opcode(e.name)))] = e.impl;
  return table;
}

// Records what the engine asks of the scheduler and owns the instances.
class RecordingHost final : public InstanceHost {
 public:
  ~RecordingHost() {
    for (Instance* i : instances) teardown(i);
  }
  double now() const override { return time; }
  void register_inst(Instance* instance, double duration) override {
    instances.push_back(instance);
    durations.push_back(duration);
  }
  void extend(Instance* instance, double seconds) override {
    extended.emplace_back(instance, seconds);
  }
  void turnoff(Instance* instance) override { turned_off.push_back(instance); }

  double time = 0;
  std::vector<Instance*> instances;
  std::vector<double> durations;
  std::vector<std::pair<Instance*, double>> extended;
  std::vector<Instance*> turned_off;
};

class EngineFixture : public OrchestraTextTest {
 protected:
  void SetUp() override {
    OrchestraTextTest::SetUp();
    unsetenv("YYDEBUG");
    state_.orchestra = new_orchestra(tree());
    state_.implementations = &stand_ins_;
    call_log().clear();
  }

  void TearDown() override {
    host_.reset();
    state_.instance_host = nullptr;
    state_.clock = nullptr;
    end_run_time(&state_);
    OrchestraTextTest::TearDown();
  }

  // Compiles the orchestra and runs the run-time set-up; returns what was
  // printed (the parser's progress lines left out).  Fails the test when a
  // compile error was reported.
  std::string compile(const std::string& text, bool with_host = true) {
    ::testing::internal::CaptureStdout();
    prepare(text);
    if (!diagnostics().compile_error_flag()) run_time_setup(&state_);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(diagnostics().compile_error_flag(), 0) << out;
    if (with_host) {
      host_ = std::make_unique<RecordingHost>();
      state_.instance_host = host_.get();
      state_.clock = &host_->time;
    }
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
      if (line.rfind("Read ", 0) == 0) continue;
      kept += line + "\n";
    }
    return kept;
  }

  // Parses the orchestra and runs the semantic passes, without the
  // run-time set-up.
  void prepare(const std::string& text) {
    feed(text);
    parse_fed();
    compile_checks(state_);
  }

  // Starts an instance (its initialisation pass runs) with duration -1.
  Instance* start(const char* name, std::vector<double> params = {}) {
    params.insert(params.begin(), -1.0);
    return new_instance(&state_, name, params, 0);
  }

  // One control period of an instance: control pass, then audio pass.
  static void period(Instance* i) {
    run_pass(i, KSIG);
    run_pass(i, ASIG);
  }

  // Element k of a variable of an instance (or of the global context).
  double var(Instance* i, const char* name, int k = 0) {
    Context& c = i ? i->context : *state_.global_context;
    Symbol* s = c.symbols->find(name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return -999;
    return c.frame[static_cast<size_t>(s->offset + k)].value;
  }
  void set_var(Instance* i, const char* name, double v, int k = 0) {
    Context& c = i ? i->context : *state_.global_context;
    Symbol* s = c.symbols->find(name);
    ASSERT_NE(s, nullptr) << name;
    c.frame[static_cast<size_t>(s->offset + k)].value = v;
  }

  InstrDecl* instrument(const char* name) {
    Symbol* s = state_.orchestra->global->symbols->find_instrument(name);
    return s ? s->instr_decl() : nullptr;
  }

  // The statement at position n of an instrument's code.
  Block* statement_node(const char* instr, int n) {
    Block* b = instrument(instr)->code;
    while (n-- > 0) b = b->next;
    return b;
  }

  // Logged calls of one opcode.
  static std::vector<LoggedCall> calls(const std::string& opcode) {
    std::vector<LoggedCall> out;
    for (const LoggedCall& c : call_log())
      if (c.opcode == opcode) out.push_back(c);
    return out;
  }

  std::unique_ptr<RecordingHost> host_;

 private:
  CoreImplementations stand_ins_ = stand_in_implementations();
};

// A regular expression matching text literally.
inline std::string literally(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\.[](){}*+?|^$").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

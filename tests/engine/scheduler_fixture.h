// Test fixture for the scheduler and the output stage: compiles orchestra
// text with the real parser and the driver's semantic passes into a private
// RunState, runs the run-time set-up and the start of the run, and then
// drives the real scheduler period by period.  Events go straight into the pending list
// (score and MIDI events alike); each period's mixed output is kept.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/instance.h"
#include "engine/run_state.h"
#include "engine/scheduler.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "ground/report.h"
#include "semantics/global.h"
#include "semantics/semantics.h"
#include "semantics/symbols.h"
#include "support/orchestra_text.h"

class SchedulerFixture : public OrchestraTextTest {
 protected:
  void SetUp() override {
    OrchestraTextTest::SetUp();
    state_.orchestra = new_orchestra(tree());
  }

  void TearDown() override {
    state_.scheduler.reset();
    end_run_time(&state_);
    OrchestraTextTest::TearDown();
  }

  // Compiles the orchestra and starts the run; returns what was printed
  // (nothing is captured for death tests).  Fails the test when a compile
  // error was reported.
  std::string start(const std::string& text, bool capture = true) {
    feed(text);
    if (!capture) {
      parse_fed();
      compile_checks(state_);
      run_time_setup(&state_);
      start_run(&state_);
      return "";
    }
    ::testing::internal::CaptureStdout();
    parse_fed();
    compile_checks(state_);
    if (!diagnostics().compile_error_flag()) {
      run_time_setup(&state_);
      start_run(&state_);
    }
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(diagnostics().compile_error_flag(), 0) << out;
    return out;
  }

  Scheduler& sched() { return *state_.scheduler; }

  // Inserts a score event; values are the p-fields (or the event's values).
  ScoreEvent* event(EventKind kind, double time, std::vector<double> values = {},
                    const char* name = nullptr, double dur = -1, const char* label = nullptr) {
    ScoreEvent e = new_event(kind, time);
    if (name) e.name = name;
    if (label) e.label = label;
    e.dur = dur;
    e.values = std::move(values);
    return sched().insert(std::move(e));
  }
  ScoreEvent* note(double time, const char* instr, double dur, std::vector<double> p = {},
                   const char* label = nullptr) {
    return event(EV_INSTR, time, std::move(p), instr, dur, label);
  }

  // Runs control periods while the scheduler runs, at most `limit`; keeps
  // channel 0 of every period's mix and returns what was printed.
  std::string run(int limit = 100000, double total = -1) {
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < limit && sched().running; ++i) {
      const int64_t before = sched().periods();
      sched().control_period(total);
      if (sched().periods() != before) mixes.push_back(sched().output.mix);
    }
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // First sample of channel k of period p's mix.
  double mixed(std::size_t p, std::size_t k = 0) const { return mixes.at(p).at(k).at(0); }

  // Names of the active instances' instruments (with their labels), in order.
  std::vector<std::string> active_names() {
    std::vector<std::string> v;
    for (Instance* in : sched().active())
      v.push_back(std::string(in->instrument->name) + (in->has_label ? ":" + in->label : ""));
    return v;
  }

  // Element k of a variable of an instance, or of the global context.
  double var(Instance* in, const char* name, int k = 0) {
    Context& c = in ? in->context : *state_.global_context;
    Symbol* s = c.symbols->find(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? c.frame[static_cast<std::size_t>(s->offset + k)].value : -999;
  }

  InstrDecl* instrument(const char* name) {
    Symbol* s = state_.orchestra->global->symbols->find_instrument(name);
    return s ? s->instr_decl() : nullptr;
  }

  std::vector<std::vector<std::vector<double>>> mixes;  // per period, per channel
};

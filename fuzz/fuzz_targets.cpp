#include "fuzz_targets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/instance.h"
#include "engine/program.h"
#include "engine/scheduler.h"
#include "semantics/global.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "fuzz_support.h"
#include "score/midi.h"
#include "score/sasl.h"
#include "tablegen/generators.h"

namespace {

// Render limits: the fixed score lasts this many control periods at most,
// and an orchestra whose control period is longer than this many samples
// per channel is compiled but not rendered (its rates alone would make one
// period as long as the fuzzer's time limit).
constexpr int RENDER_PERIODS = 4;
constexpr int RENDER_MAX_KSMPS = 1024;
constexpr int RENDER_MAX_CHANNELS = 16;

// Parses the bytes as an orchestra into the run's state and runs the
// semantic passes; true when it checked without errors.
bool compile_orchestra_text(RunState& rs, const uint8_t* data, size_t size) {
  MemoryInput in(data, size);
  rs.orchestra = new_orchestra();
  lexer_set_input(in.stream());
  parse_orchestra();
  compile_checks();
  return rs.error_flag == 0;
}

std::vector<InstrDecl*> instruments_of(const RunState& rs) {
  std::vector<InstrDecl*> out;
  for (auto* n = rs.orchestra->instruments; n && n->item; n = n->next) out.push_back(n->item);
  return out;
}

}  // namespace

int fuzz_orchestra(const uint8_t* data, size_t size) {
  FuzzRun run;
  RunState& rs = run.state();
  run_guarded([&] {
    if (!compile_orchestra_text(rs, data, size)) return;
    run_time_setup(&rs);
    for (InstrDecl* instr : instruments_of(rs)) compile_instrument(&rs, instr);
    end_run_time(&rs);
  });
  return 0;
}

int fuzz_sasl(const uint8_t* data, size_t size) {
  MemoryInput in(data, size);
  PendingEvents pending;
  run_guarded([&] { read_score(in.stream(), pending); });
  return 0;
}

int fuzz_midi(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  PendingEvents pending;
  run_guarded([&] { read_midi_data(bytes, "fuzz.mid", pending, true, nullptr); });
  return 0;
}

int fuzz_aiff(const uint8_t* data, size_t size) {
  const std::string path = write_scratch_file(".aif", data, size);
  // size -1: the table is as long as the file has frames; skip 0, channel 0
  // (the mean of all channels).
  const GenArg args[] = {{-1.0, nullptr, nullptr}, {0.0, path.c_str(), nullptr},
                         {0.0, nullptr, nullptr}, {0.0, nullptr, nullptr}};
  run_guarded([&] { generate("soundfile", args, 4, "fuzz"); });
  return 0;
}

int fuzz_render(const uint8_t* data, size_t size) {
  FuzzRun run;
  RunState& rs = run.state();
  run_guarded([&] {
    if (!compile_orchestra_text(rs, data, size)) return;
    run_time_setup(&rs);
    if (rs.ksmps > RENDER_MAX_KSMPS || rs.orchestra->global->outchannels > RENDER_MAX_CHANNELS)
      return;
    start_run(&rs);
    Scheduler& scheduler = *rs.scheduler;
    // The fixed score: every instrument at time 0 for two control periods,
    // with the parameters a note usually has (pitch, amplitude, two more).
    const double period = 1.0 / rs.orchestra->global->krate;
    for (InstrDecl* instr : instruments_of(rs)) {
      ScoreEvent e = new_event(EV_INSTR, 0.0);
      e.name = instr->name;
      e.dur = 2 * period;
      e.values = {440.0, 0.5, 1.0, 2.0};
      scheduler.pending.insert(std::move(e));
    }
    for (int k = 0; k < RENDER_PERIODS && scheduler.running; ++k) scheduler.control_period(-1);
  });
  return 0;
}

const FuzzHarness fuzz_harnesses[] = {
    {"orchestra", fuzz_orchestra}, {"sasl", fuzz_sasl},     {"midi", fuzz_midi},
    {"aiff", fuzz_aiff},           {"render", fuzz_render},
};
const int fuzz_harness_count = static_cast<int>(std::size(fuzz_harnesses));

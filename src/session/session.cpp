#include "session/session.h"

#include <string>

#include "engine/instance.h"
#include "engine/scheduler.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "ground/report.h"
#include "sbsynth/sf_synth.h"
#include "sbsynth/soundfont.h"
#include "score/midi.h"
#include "score/sasl.h"
#include "semantics/expand.h"
#include "semantics/rates.h"
#include "semantics/semantics.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A read-only stream over text in memory (an empty text reads as an empty
// file, which fmemopen cannot open everywhere).
FilePtr memory_stream(const std::string& text) {
  if (text.empty()) return FilePtr(std::tmpfile());
  return FilePtr(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
}

}  // namespace

void compile_checks(Compilation& compilation) {
  // The passes over the parsed tree run here, in this order: an empty global
  // block when the orchestra had none; global block processing (channel
  // counts, buses, symbol tables and reference checks, execution order);
  // rate checking; user-opcode expansion.  Each reports its errors through
  // the compile-error flag and every one runs even after errors.
  run_semantic_passes(&compilation);
  rate_checking(&compilation);
  expand_opcodes(&compilation);
}

Session::Session(const Console& console) {
  RunState& rs = state_;
  rs.console = console;
  rs.interpolation_quality = 3;
  rs.tuning = 440.0;
  reset_midi_channels(rs.midi_channels);
  // The sample-bank voices answer `sbsynth` whether or not a bank is loaded.
  install_sbsynth(rs);
}

Session::~Session() = default;

void Session::set_interpolation_quality(int quality) {
  state_.interpolation_quality = quality == 0 ? 3 : quality;
}

void Session::load_bank(int slot, const char* path, bool temporary) {
  load_sound_bank(&state_, path, slot, temporary);
}

void Session::add_input_file(const std::string& path, double start) {
  std::string why;
  if (!state_.input.add_file(path, start, why))
    runtime_errorf("Couldn't open '%s' for read: %s.", path.c_str(), why.c_str());
  ++state_.input_count;
}

bool Session::compile(std::FILE* orchestra) {
  RunState& rs = state_;
  // The input files' channels and rates feed the channel checks and the
  // sampling-rate default, so they are known before parsing.
  rs.input_channels = rs.input.channels();
  rs.max_input_rate = rs.input.max_rate();
  rs.orchestra = new_orchestra(rs.tree);
  rs.lexer.set_input(orchestra);
  parse_orchestra(rs.tree, rs.lexer, rs.diagnostics, rs.orchestra, semantic_parse_hooks(rs));
  compile_checks(rs);
  return !rs.diagnostics.compile_error_flag();
}

bool Session::compile_text(const std::string& text) {
  FilePtr in = memory_stream(text);
  if (!in) runtime_error("Couldn't read the orchestra text.");
  return compile(in.get());
}

void Session::set_up() {
  GlobalBlock* g = state_.orchestra->global;
  if (sample_rate_ > 0) {
    g->srate = sample_rate_;
    if (g->krate && sample_rate_ % g->krate != 0)
      fatal_report("Orchestra error: Control rate doesn't evenly divide sampling rate.\n");
  }
  run_time_setup(&state_);
}

void Session::start() { start_run(&state_); }

Scheduler& Session::scheduler() {
  if (!state_.scheduler) runtime_error("The run has not started.");
  return *state_.scheduler;
}

int Session::read_score_file(const char* path, bool temporary) {
  return ::read_score_file(&state_, path, temporary);
}

int Session::read_score_text(const std::string& text) {
  FilePtr in = memory_stream(text);
  if (!in) runtime_error("Couldn't read the score text.");
  const int count = read_score(in.get(), scheduler().pending, state_.console);
  state_.console.print("Read %d score events.\n", count);
  return count;
}

int Session::read_midi_file(const char* path, bool temporary) {
  return ::read_midi_file(path, scheduler().pending, state_.verbose, state_.console, temporary);
}

int Session::read_midi_data(const std::vector<uint8_t>& bytes) {
  return ::read_midi_data(bytes, "(MIDI data)", scheduler().pending, state_.verbose,
                          state_.console);
}

std::string Session::send_score_line(const std::string& line) {
  std::vector<std::string> tokens;
  if (split_score_line(line, tokens) < 2) return "A score line has a time and an event.";
  std::string problem;
  std::optional<ScoreEvent> event = make_score_event(tokens, problem);
  if (!event) return problem.empty() ? "Not a score event." : problem;
  scheduler().insert(std::move(*event));
  return {};
}

std::string Session::send_midi(const uint8_t* message, std::size_t size) {
  std::string problem;
  std::optional<ScoreEvent> event = midi_message_event(message, size, now(), problem);
  if (!event) return problem;
  scheduler().insert(std::move(*event));
  return {};
}

bool Session::running() const { return state_.scheduler && state_.scheduler->running; }

void Session::control_period(double total_playing_time) {
  scheduler().control_period(total_playing_time);
}

double Session::now() const { return state_.scheduler ? state_.scheduler->now() : 0.0; }

double Session::last_event_time() const {
  return state_.scheduler ? state_.scheduler->last_event_time() : -1.0;
}

void Session::finish() {
  if (state_.scheduler) output_finish(&state_, state_.scheduler->output);
}

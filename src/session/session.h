// One run of the engine as a program drives it: the command line (driver)
// and the library (api, include/brevio.h) both go through a Session, so the
// sequence of a run is written once.
//
// A session owns its RunState.  The sequence:
//
//   options, banks and input files   (before compiling)
//   compile(orchestra)               parse and the semantic passes
//   set_up()                         rates, ksmps, the global context
//   [add_sink(...)]                  sinks that need the rates (live output)
//   start()                          scheduler, sinks, startup, global tables,
//                                    effects, input files
//   scores, MIDI data, events        into the pending events, at any time
//   control_period() while running() one period each
//   finish()                         sinks closed, files completed
//
// What the command line alone does (options, stream files, the
// preprocessor, live output, the timing report) stays in the driver.  Every
// failure below is a RunError (ground/report.h) for the caller to catch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "ground/console.h"

class Scheduler;

// The checks that run over the parsed orchestra before anything plays.
// Errors set the compilation's compile-error flag (frontend/diagnostics.h);
// the run stops afterwards when it is set.
void compile_checks(Compilation& compilation);

class Session {
 public:
  // A run whose messages go to `console`.
  explicit Session(const Console& console = Console{});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  RunState& state() { return state_; }
  const RunState& state() const { return state_; }

  // ---- Before compiling ----------------------------------------------------
  void set_verbose(bool verbose) { state_.verbose = verbose; }
  // Interpolation quality of the table oscillators (-iq); 0 keeps the default, 3.
  void set_interpolation_quality(int quality);
  // Where the `soundfile` generator reads relative names from.
  void set_temp_dir(const std::string& dir) { state_.sound_files.temp_dir = dir; }
  // Passes of one `while` loop before the run stops with an error.
  void set_loop_limit(long long limit) { state_.loop_limit = limit; }
  // The run's sampling rate instead of the orchestra's (0: the orchestra's).
  void set_sample_rate(int srate) { sample_rate_ = srate; }
  void seed(uint32_t seed) { state_.random.seed(seed); }
  // Whether the run goes on, rendering silence, when nothing is left to play.
  void set_hold(bool hold) { state_.hold_when_idle = hold; }
  // Loads a SoundFont bank into slot 0 or 1 and reports it; `temporary`
  // for one of the run's temporary files (soundfile/temp_files.h).
  void load_bank(int slot, const char* path, bool temporary = false);
  // Opens an input sound file for the `input` bus, starting at `start`
  // seconds; all of them before compile().
  void add_input_file(const std::string& path, double start);
  // One more sink of the run's mix; before start().
  void add_sink(std::unique_ptr<Sink> sink) { state_.sinks.push_back(std::move(sink)); }

  // ---- The orchestra -------------------------------------------------------
  // Parses the orchestra and runs the semantic passes; false when a
  // compile-time error was reported (the reports are in
  // state().diagnostics).
  bool compile(std::FILE* orchestra);
  bool compile_text(const std::string& text);
  // The run-time set-up: sampling and control rates (with the sample-rate
  // override), ksmps, the global context.
  void set_up();
  // The start of the run (engine/scheduler.h, start_run).
  void start();
  bool started() const { return state_.scheduler != nullptr; }
  // The run's scheduler; a run-time error before start().
  Scheduler& scheduler();

  // ---- Events (after start) --------------------------------------------------
  // A SASL score file, or score text; prints "Read %d score events." as the
  // program does.  Returns the number of events.
  int read_score_file(const char* path, bool temporary = false);
  int read_score_text(const std::string& text);
  // A Standard MIDI file, or its bytes.  Returns the number of events.
  int read_midi_file(const char* path, bool temporary = false);
  int read_midi_data(const std::vector<uint8_t>& bytes);
  // One score line; empty when it became an event, else why it did not.
  std::string send_score_line(const std::string& line);
  // One MIDI channel message, due now; empty when it became an event, else
  // why it did not.
  std::string send_midi(const uint8_t* message, std::size_t size);

  // ---- The run ---------------------------------------------------------------
  bool running() const;
  // One control period; total_playing_time >= 0 selects the progress bar,
  // -1 the dots (when the progress display is on).
  void control_period(double total_playing_time = -1);
  // Score time of the current period.
  double now() const;
  // Time of the last pending event, -1 when none.
  double last_event_time() const;
  // Closes the sinks (files completed).  Safe to call more than once.
  void finish();

 private:
  RunState state_;
  int sample_rate_ = 0;
};

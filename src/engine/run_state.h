// The one engine state of a run: what the semantic passes found
// (Compilation), what the opcodes share (OpcodeRun) and the engine's own
// run-time records.  The driver makes it; everything below the driver
// receives it as a parameter.  Fields owned by later stages are added by
// those stages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/input_sound.h"
#include "opcodes/core_opcodes.h"
#include "opcodes/opcode_call.h"
#include "semantics/compilation.h"
#include "soundfile/sink.h"
#include "tablegen/generators.h"

struct Bus;
struct Context;
struct InstanceHost;
struct SbsynthCall;
struct EngineCache;
struct SampleBanks;
class Scheduler;

// The most passes one execution of a `while` statement makes by default
// (-looplimit): far above any loop a real orchestra runs, low enough that
// a loop that never ends stops within seconds.
constexpr long long DEFAULT_LOOP_LIMIT = 10000000;

struct RunState : Compilation, OpcodeRun {
  // The opcodes print through the run's console.
  RunState() { messages_console = &console; }
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  // Ends whatever is still running (the scheduler with its instances), then
  // releases the run-time records; the compilation goes last.
  ~RunState();

  int ksmps = 0;
  // More passes of one execution of a `while` statement stop the run with a
  // run-time error naming its line; 0 for no limit.
  long long loop_limit = DEFAULT_LOOP_LIMIT;
  // Where each control period's mix goes, in order (made by the driver).
  std::vector<std::unique_ptr<Sink>> sinks;
  int input_count = 0;
  // -progress: the bar's filled cells are UTF-8 blocks (the locale says
  // UTF-8) rather than '#'.
  bool progress_utf8_blocks = false;
  int max_input_rate = 0;
  // Where the `soundfile` table generator finds its files (the run's
  // private directory, the temporary directory; set by the driver).
  SoundFilePlaces sound_files;
  // The implementation each core-opcode call is bound to, by table row.
  const CoreImplementations* implementations = &core_opcode_implementations();
  // Every audio pass by the per-sample walk, none in the block form (the
  // reference the block form is tested against).
  bool audio_walk_only = false;
  // The progress display of the control periods (the dots, or the -prog
  // bar); a program that embeds the engine turns it off.
  bool show_progress = true;
  // The run ends when nothing is left to play (no instance, event or input
  // file), unless this is set: it then goes on rendering silence, waiting
  // for events, until an `end` event.
  bool hold_when_idle = false;
  // Run-time engine (engine/instance.h).  The global context holds the
  // orchestra's global variables; run_time_setup makes it and end_run_time
  // (or the end of the run state) releases it with the compiled instrument
  // code of the engine cache.
  Context* global_context = nullptr;
  EngineCache* engine_cache = nullptr;
  // The scheduler: takes ownership of new instances and carries out
  // `extend` and `turnoff`.  Installed by the scheduler at the start of the run.
  InstanceHost* instance_host = nullptr;
  // Hand-off of the `sbsynth` statement to the sample-bank voices; none
  // until they are installed (the statement then only evaluates its
  // arguments).
  void (*sbsynth_glue)(Context* context, int pass, const SbsynthCall& call) = nullptr;
  // The same for the audio pass of a whole period of n samples, which the
  // block form calls: the same sums in each bus element as n calls of the
  // glue at the audio rate.
  void (*sbsynth_period_glue)(Context* context, const SbsynthCall& call, int n) = nullptr;
  // The sample banks loaded at start-up (sbsynth/soundfont.h) and the two
  // slots `sbsynth` names; made by the bank loader, which supplies the
  // deleter.
  std::unique_ptr<SampleBanks, void (*)(SampleBanks*)> sample_banks{nullptr, nullptr};
  // The -in files (opened by the driver before parsing, read by the
  // scheduler each period).
  InputSound input;
  // Clock, pending events, active instances and output (engine/scheduler.h);
  // made by start_run, which also supplies the deleter, so that a RunState
  // can be destroyed where the scheduler is not defined.
  std::unique_ptr<Scheduler, void (*)(Scheduler*)> scheduler{nullptr, nullptr};
};

// The one engine state of the process, reachable through `run_state`.
// Fields owned by later stages are added by those stages.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/input_sound.h"
#include "platform/live_pcm.h"

struct Orchestra;
struct RunOptions;
struct Bus;
struct Context;
struct InstanceHost;
struct SbsynthCall;
struct EngineCache;
struct SampleBanks;
class Scheduler;

// MIDI channel records: position 0 is the default of `sbsynth` statements
// that name no channel, positions 1..16 are MIDI channels 1..16.
constexpr int MIDI_CHANNEL_RECORDS = 17;

struct MidiChannel {
  int32_t controllers[128] = {};
  int32_t pitch_bend = 8192;
  bool midicc_defaults_set = false;
};

struct RunState {
  int error_flag = 0;
  bool text_dump = false;
  bool verbose = false;
  bool live_output = false;
  int ksmps = 0;
  const char* output_file = nullptr;
  Orchestra* orchestra = nullptr;
  std::vector<void*> handle_registry;
  int input_count = 0;
  int input_channels = 0;
  int max_input_rate = 0;
  bool fault_on_error = false;
  bool extra_fault_line = false;
  MidiChannel midi_channels[MIDI_CHANNEL_RECORDS];
  int interpolation_quality = 3;
  Bus* input_bus = nullptr;  // the bus named `input`, when a send names it
  // Execution position of each instrument, indexed by instrument index.
  std::vector<int> instrument_order;
  bool output_bus_flag = false;
  RunOptions* options = nullptr;
  double tuning = 440.0;
  // Run-time engine (engine/instance.h).  The global context holds the
  // orchestra's global variables; run_time_setup makes it and end_run_time
  // releases it with the compiled instrument code of the engine cache.
  Context* global_context = nullptr;
  EngineCache* engine_cache = nullptr;
  // The scheduler: takes ownership of new instances and carries out
  // `extend` and `turnoff`.  Installed by the scheduler at the start of the run.
  InstanceHost* instance_host = nullptr;
  // Hand-off of the `sbsynth` statement to the sample-bank voices; none
  // until they are installed (the statement then only evaluates its
  // arguments).
  void (*sbsynth_glue)(Context* context, int pass, const SbsynthCall& call) = nullptr;
  // The sample banks loaded at start-up (sbsynth/soundfont.h) and the two
  // slots `sbsynth` names; made by the bank loader, which supplies the
  // deleter.
  std::unique_ptr<SampleBanks, void (*)(SampleBanks*)> sample_banks{nullptr, nullptr};
  // The -in files (opened by the driver before parsing, read by the
  // scheduler each period) and, with live output, the audio stream the
  // driver opened for the output stage.
  InputSound input;
  std::unique_ptr<LivePcm> live_stream;
  // Clock, pending events, active instances and output (engine/scheduler.h);
  // made by start_run, which also supplies the deleter, so that a RunState
  // can be destroyed where the scheduler is not defined.
  std::unique_ptr<Scheduler, void (*)(Scheduler*)> scheduler{nullptr, nullptr};
};

// Set by the driver during setup; the parser's actions and the diagnostics
// reach the run through it.
extern RunState* run_state;

// The `sbsynth` statement's voices: starting a note's voices from a loaded
// bank, running their envelopes, LFOs and gains once per control period,
// and producing left, right, reverb and chorus once per sample.
//
// Each `sbsynth` statement of an instance keeps its own voice array in the
// context's voice slot of that statement (at most four voices, the most a
// note can have).  Everything the per-sample loop reads is resolved when the
// voices start: the bank's data, the channel record, the interpolation
// table.
#pragma once

#include "sbsynth/synth_param.h"

struct RunState;
struct Context;
struct SbsynthCall;
struct MidiChannel;

struct SbsynthVoices {
  SbsynthVoices() = default;
  SbsynthVoices(const SbsynthVoices&) = delete;
  SbsynthVoices& operator=(const SbsynthVoices&) = delete;
  ~SbsynthVoices();

  SynthParam voice[4];
  int count = 0;
  const int16_t* points = nullptr;
  const double* table = nullptr;
  const MidiChannel* channel = nullptr;
  // The channel's controllers 10, 91 and 93 that the voices' pan and send
  // gains were computed for.
  int pan_controller = -1, reverb_controller = -1, chorus_controller = -1;
  // The channel's controllers 7 and 11 last seen, and what they came to in
  // centibels.
  int volume_controller = -1, expression_controller = -1;
  double volume = 0, expression = 0;
  // The preset the note plays (bank slot, bank, preset) on its channel
  // record, and its place in the banks' list of notes with exclusive
  // classes (none when it has no such voice).
  int slot = -1, bank = -1, preset = -1, channel_number = -1;
  SampleBanks* exclusive_list = nullptr;
  std::size_t exclusive_pos = 0;
};

// One call of the synthesiser for one statement: `pass` is IVAR (start the
// note's voices), KSIG (control period) or ASIG (one sample, the four
// signals into out[0..3]).
void sf_synth(Context* context, SbsynthVoices& voices, int pass, const SbsynthCall& call,
              double out[4]);

// The statement glue installed in the run state: calls sf_synth and, at the
// audio rate, adds its signals into the statement's buses.
void sbsynth_statement(Context* context, int pass, const SbsynthCall& call);

// The same for the audio pass of a whole period of n samples.
void sbsynth_period(Context* context, const SbsynthCall& call, int n);

// Installs the statement glue (the driver calls it at set-up).
void install_sbsynth(RunState& rs);

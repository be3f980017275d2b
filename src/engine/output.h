// Buses and the output stage: bus buffers and the effects instances of the
// sends at the start of the run, the per-period mix of every instance's
// output, handed to the run's sinks (soundfile/sink.h: the -text dump, a
// RIFF WAVE or AIFF file; the driver chooses them).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "soundfile/sink.h"

struct RunState;
struct Instance;
using ActiveInstances = std::deque<Instance*>;

struct OutputStage {
  int channels = 0;  // outchannels
  int ksmps = 0;
  double srate = 0;
  // Mixed output of the current period: `channels` buffers of ksmps samples.
  std::vector<std::vector<double>> mix;
  bool open = false;  // the sinks are open and not yet closed
};

// Sizes the output stage and opens the run's sinks (rs->sinks) for the
// orchestra's rate and output channels.  A sink that cannot open stops the
// run.
void output_open(RunState* rs, OutputStage& out);

// Gives every bus its channel buffers and starts the effects instance of
// every send, in source order, reading the send's buses as its input.
void setup_buses(RunState* rs);

// Sets every sample of every bus to 0 (start of each control period).
void clear_buses(RunState* rs);

// Mixes the active instances' output and hands it to every sink.  `now` is
// the start of the period.
void output_period(RunState* rs, OutputStage& out, const ActiveInstances& active,
                   double now);

// Closes the sinks (files are completed).  Safe to call more than once.
void output_finish(RunState* rs, OutputStage& out);

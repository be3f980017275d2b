// Buses and the output stage: bus buffers and the effects instances of the
// sends at the start of the run, the per-period mix of every instance's
// output, the -text dump, the conversion to 16 bits and the sinks (a RIFF
// WAVE file, an AIFF file, the live audio stream, or nothing).
//
// Every sink takes ksmps whole frames per period from one buffer of
// interleaved samples.  The live stream is opened by the driver (a refused
// device ends the run with its own exit status before anything plays) and
// handed to the output stage through the run state.
//
// Only the first two output channels reach a sink; channels 3 and up appear
// in the text dump only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/live_pcm.h"
#include "soundfile/aiff.h"

struct RunState;
struct Instance;

enum class SinkKind { none, wave, aiff, live };

struct OutputStage {
  int channels = 0;       // outchannels
  int sink_channels = 0;  // min(outchannels, 2)
  int ksmps = 0;
  double srate = 0;
  // Mixed output of the current period: `channels` buffers of ksmps samples.
  std::vector<std::vector<double>> mix;
  // Interleaved 16-bit frames waiting for the sink; `fill` samples are used.
  std::vector<int16_t> sink;
  std::size_t fill = 0;
  SinkKind kind = SinkKind::none;
  std::unique_ptr<AiffFile> aiff;
  LivePcm* live = nullptr;  // the run state's stream, for SinkKind::live
  // Frames written to the AIFF file since its header last described them.
  // The header is brought up to date once per second of sound (and at the
  // end), so that a run cut short leaves a readable file without paying for
  // a header rewrite every control period.
  long aiff_frames_pending = 0;
  bool open = false;  // a sink is open and not yet finished
};

// A mixed sample as a 16-bit value: values inside (-1, 1) scale by 32767
// and truncate toward zero, values at or beyond the limits clip to +-32767,
// and NaN gives 0.
inline int16_t sample_to_16bit(double x) {
  if (x != x) return 0;
  if (x <= -1.0) return -32767;
  if (x >= 1.0) return 32767;
  return static_cast<int16_t>(x * 32767.0);
}

// Sizes the output stage and opens the output file, if any: a WAVE file when
// the name ends in "wav" (any case), else an AIFF file.  An AIFF file that
// cannot be created is a run-time error.  With live output the sink is the
// run state's open stream.
void output_open(RunState* rs, OutputStage& out);

// Gives every bus its channel buffers and starts the effects instance of
// every send, in source order, reading the send's buses as its input.
void setup_buses(RunState* rs);

// Sets every sample of every bus to 0 (start of each control period).
void clear_buses(RunState* rs);

// Mixes the active instances' output, prints it with -text, converts it and
// hands it to the sink.  `now` is the start of the period.
void output_period(RunState* rs, OutputStage& out, const std::vector<Instance*>& active,
                   double now);

// Writes what is left in the sink buffer and closes the file; the live
// stream gets a partly filled buffer padded with silence, plays out and
// closes, and the underruns it recovered from are reported on standard
// error.  Safe to call more than once.
void output_finish(RunState* rs, OutputStage& out);

// Output sinks: where the rendered sound goes.
//
// Design.  The engine's output stage mixes every control period into one
// buffer of doubles per output channel and hands that mix to each sink of
// the run, in order.  A sink has three calls and nothing else:
//
//   open(format)   once, before the first period: create the file, open the
//                  device.  A sink that cannot open stops the run with its
//                  run-time error (ground/report.h).
//   write(period)  once per control period, with the mix of every channel.
//   close()        once, when the run has ended normally: write what is
//                  pending and complete the file.
//
// A run that stops with an error does not call close(): files are completed
// as at any end of the process (the WAVE writer's exit routine, the AIFF
// handle's destructor, and for the signals that end the process the exit
// list, platform/exit_list.h).  A sink that fails while writing (a full
// disk, say) stops the run with a run-time error and is not written again.
//
// A file's header is kept true while it grows: every tenth of a second of
// sound (at the end of the period that completes it) the sink writes out
// what it holds and rewrites the header's size fields, so a process killed
// outright (SIGKILL) leaves a file that describes at least the samples of
// the last refresh, never an empty or endless one.
//
// The sound sinks share `PcmSink`: they take only the first two channels,
// converted to 16 bits by `sample_to_16bit`, interleaved, one period per
// `write_frames` call.  `TextSink` prints every channel as numbers (-text).
// A live audio device is one more PcmSink (it opens the device in
// `open_pcm` and plays in `write_frames`); `make_output_sink` is where the
// -out name chooses it.  The run-time input files are the other side of the
// same formats: they are read through soundfile/aiff.h (and a WAVE reader
// beside wave_writer.h), not through a sink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ground/console.h"

// Where the rendered sound goes, decided by the -out value: live output for
// "dart" in any case, a RIFF WAVE file when the name ends in "wav" in any
// case, an AIFF file for any other name, nothing without -out.
enum class OutputKind { none, live, wave, aiff };
OutputKind select_output_kind(const char* output_name);

// Whether a file name is one brevio writes: a name ending in "wav" (any
// case, WAVE), or an AIFF name: extension .aif, .aiff or .aifc (any case),
// or none at all (no dot in the last path component after its first
// character).  Other extensions (.flac, .mp3, .wave, ...) would get AIFF
// data under a name that promises something else.
bool output_name_known(const char* output_name);

// The names output_name_known accepts, for messages.
inline constexpr const char* known_output_names =
    "RIFF WAVE (a name ending in .wav) and AIFF (.aif, .aiff, .aifc or no extension)";

// What every period will hold.
struct SinkFormat {
  int sample_rate = 0;  // samples per second
  int channels = 0;     // channels of the mix
  int frames = 0;       // frames per period (ksmps)
};

// One control period of mixed output.
struct SinkPeriod {
  double time = 0;  // score time of the period's first frame, in seconds
  // `channels` buffers of `frames` samples each.
  const std::vector<std::vector<double>>* mix = nullptr;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void open(const SinkFormat& format) = 0;
  virtual void write(const SinkPeriod& period) = 0;
  virtual void close() = 0;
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

// The common part of the sound sinks (see above).  A mix without channels
// opens nothing.
class PcmSink : public Sink {
 public:
  void open(const SinkFormat& format) final;
  void write(const SinkPeriod& period) final;
  void close() final;

 protected:
  // `format.channels` is the number of channels written (1 or 2).
  virtual void open_pcm(const SinkFormat& format) = 0;
  virtual void write_frames(const int16_t* samples, long frames) = 0;
  // Makes a file's header describe every frame written so far (see above);
  // nothing for a device.
  virtual void refresh_header() {}
  virtual void close_pcm() = 0;

 private:
  bool open_ = false;
  int channels_ = 0;
  long refresh_frames_ = 0;         // frames between two header refreshes
  long frames_since_refresh_ = 0;
  std::vector<int16_t> frames_;  // one period, interleaved
};

// Header refreshes per second of sound (see above).
constexpr int HEADER_REFRESHES_PER_SECOND = 10;

// The -text dump onto `samples`: a dashed line, then per frame "Time t: "
// and every channel's value with four decimals.
std::unique_ptr<Sink> make_text_sink(std::FILE* samples);

// The file named by -out: a RIFF WAVE file when select_output_kind says so,
// else an AIFF file.  Nothing is created before open().  The WAVE writer
// reports its failures on the console's standard-error class.
std::unique_ptr<Sink> make_file_sink(const std::string& path, const Console& console);

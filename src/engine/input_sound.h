// Input sound: the AIFF and WAVE files named with -in, read into the orchestra's
// `input` bus one control period at a time.
//
// The files are opened before the orchestra is compiled, so that their
// channel counts and rates reach the channel checks and the sampling-rate
// default.  The run then starts reading them all at their start times (0)
// and each period fills the bus: the files' channels are stacked in the
// order the files were named, channels past the bus's width are dropped and
// bus channels no file supplies stay 0.
//
// Each file is resampled from its own rate to the orchestra's with a
// Hamming-windowed sinc of half-width q (the -iq quality).  Output sample N,
// counted from the start of reading, is the interpolation at input position
//     p(N) = N * rate / srate - (q + 1)
// over the 2q + 1 input frames around it; frames before the start and past
// the end of the file are 0.  The position is kept exactly, as a whole part
// and a remainder in units of 1/srate, so the phase carries across periods
// without drift.  When p(N) is a whole number the frame itself is taken, so
// equal rates pass every sample through unchanged, q + 1 samples late.
//
// Each file keeps a ring of the last 2q + 1 frames it has read, per
// channel, which is all the interpolation ever looks at; frames are decoded
// from the file in blocks through soundfile/sound_reader.h (AIFF: 8 to 32
// bits, little-endian "sowt", 32-bit float; WAVE: 8 to 32-bit PCM, 32 and
// 64-bit float).  A file is at its end after the
// period in which p(N) reached its last frame, so its whole tail reaches the
// bus.  Until then it is unfinished work, which keeps the run going, but
// only when the orchestra has an `input` bus to read it into.
//
// Reading a period allocates nothing: the ring, the decoding block and the
// kernel weights are sized when the run starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SoundReader;

struct InputSettings {
  int srate = 0;         // the orchestra's sampling rate
  int ksmps = 0;         // samples per control period
  int quality = 3;       // half-width q of the interpolation kernel (>= 0)
  int bus_channels = 0;  // width of the `input` bus (the orchestra's inchannels)
  bool has_bus = false;  // the orchestra has an `input` bus to fill
};

class InputSound {
 public:
  InputSound();
  ~InputSound();
  InputSound(const InputSound&) = delete;
  InputSound& operator=(const InputSound&) = delete;

  // Opens an AIFF, AIFF-C or RIFF WAVE file for reading and appends it
  // after the files already added; its first channel follows theirs.  False
  // with `why` set (see SoundReader::open) when the file cannot be opened,
  // is not a sound file brevio decodes, or has a sampling rate below 1 Hz
  // or beyond 32 bits.
  bool add_file(const std::string& name, double start_time, std::string& why);

  std::size_t file_count() const { return files_.size(); }
  // Sum of the files' channel counts.
  int channels() const { return channels_; }
  // The largest of the files' rates (integer part), 0 without files.
  int max_rate() const { return max_rate_; }

  // Prepares reading for a run; called once, after the run-time set-up.
  void start(const InputSettings& settings);

  // Fills the first ksmps samples of bus[0 .. bus_channels - 1] with the
  // period that starts at score time `now`.  Bus channels that no active
  // file supplies are left as they are (the scheduler has cleared them).
  void read_period(double now, double* const* bus);

  // True while the orchestra reads the files and one of them has not
  // reached its end.
  bool has_work() const;

 private:
  struct File;
  void read_file(File& f, double* const* bus);

  std::vector<std::unique_ptr<File>> files_;
  int channels_ = 0;
  int max_rate_ = 0;
  InputSettings settings_;
  std::vector<double> weights_;  // kernel of the current output sample
  bool started_ = false;
};

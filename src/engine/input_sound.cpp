#include "engine/input_sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "soundfile/sound_reader.h"

namespace {

// Frames decoded from a file at a time: about 64 KiB of samples, at least
// one frame.
long block_frames(int channels) { return std::max(1L, 16384L / std::max(channels, 1)); }

}  // namespace

struct InputSound::File {
  std::string name;
  double start_time = 0;
  std::unique_ptr<SoundReader> reader;
  int channels = 0;
  int64_t rate = 0;
  int64_t frames = 0;  // frames the file holds (fewer when a read fails)
  int first_channel = 0;
  int bus_channels = 0;  // of this file's channels, those inside the bus
  bool active = false;
  bool at_end = false;

  // Position of the next output sample: whole + remainder / srate input
  // frames, before the delay of q + 1.
  int64_t whole = 0;
  int64_t remainder = 0;
  // Frames 0 .. pulled - 1 have entered the ring; frame i sits at
  // ring[c * ring_length + i mod ring_length].
  int64_t pulled = 0;
  std::vector<double> ring;
  // The block of decoded frames holding frame `block_first` onwards.
  std::vector<double> block;
  int64_t block_first = 0;
  long block_count = 0;

  // The next frame of the file, decoded into the ring.
  void pull(int64_t ring_length);
};

void InputSound::File::pull(int64_t ring_length) {
  const std::size_t slot = static_cast<std::size_t>(pulled % ring_length);
  const std::size_t stride = static_cast<std::size_t>(ring_length);
  if (pulled >= block_first + block_count && pulled < frames) {
    block_first = pulled;
    block_count = reader->read(block.data(), block_frames(channels));
    // A failed read ends the file where it failed.
    if (block_count <= 0) {
      block_count = 0;
      frames = pulled;
    }
  }
  if (pulled < frames) {
    const double* frame =
        &block[static_cast<std::size_t>((pulled - block_first) * channels)];
    for (int c = 0; c < bus_channels; ++c)
      ring[static_cast<std::size_t>(c) * stride + slot] = frame[c];
  } else {
    for (int c = 0; c < bus_channels; ++c) ring[static_cast<std::size_t>(c) * stride + slot] = 0.0;
  }
  ++pulled;
}

InputSound::InputSound() = default;
InputSound::~InputSound() = default;

bool InputSound::add_file(const std::string& name, double start_time, std::string& why) {
  auto f = std::make_unique<File>();
  f->name = name;
  f->start_time = start_time;
  f->reader = std::make_unique<SoundReader>();
  if (!f->reader->open(name, why)) return false;
  f->frames = f->reader->frames();
  f->channels = f->reader->channels();
  // The rate is taken as a whole number of Hz; below 1 Hz there is no
  // ratio to resample by.
  const double rate = f->reader->rate();
  if (!(rate >= 1.0 && rate < 2147483648.0)) {
    why = "its sampling rate " + std::to_string(rate) + " is outside 1 Hz .. 2^31 Hz";
    return false;
  }
  if (f->channels < 1 || f->frames < 0) {
    why = "it has no channels";
    return false;
  }
  f->rate = static_cast<int64_t>(rate);
  f->first_channel = channels_;
  channels_ += f->channels;
  max_rate_ = std::max(max_rate_, static_cast<int>(f->rate));
  files_.push_back(std::move(f));
  return true;
}

void InputSound::start(const InputSettings& settings) {
  settings_ = settings;
  settings_.quality = std::max(settings_.quality, 0);
  started_ = true;
  const int64_t ring_length = 2 * static_cast<int64_t>(settings_.quality) + 1;
  for (auto& fp : files_) {
    File& f = *fp;
    f.bus_channels = std::clamp(settings_.bus_channels - f.first_channel, 0, f.channels);
    f.ring.assign(static_cast<std::size_t>(ring_length * f.bus_channels), 0.0);
    const long block = block_frames(f.channels);
    f.block.resize(static_cast<std::size_t>(block * f.channels));
  }
  weights_.assign(static_cast<std::size_t>(ring_length), 0.0);
}

bool InputSound::has_work() const {
  if (!settings_.has_bus) return false;
  for (const auto& f : files_)
    if (!f->at_end) return true;
  return false;
}

void InputSound::read_period(double now, double* const* bus) {
  if (!started_ || !settings_.has_bus) return;
  for (auto& fp : files_) {
    File& f = *fp;
    if (!f.active && !f.at_end && f.start_time <= now) f.active = true;
    if (f.active) read_file(f, bus);
  }
}

void InputSound::read_file(File& f, double* const* bus) {
  const int64_t q = settings_.quality;
  const int64_t ring_length = 2 * q + 1;
  const std::size_t stride = static_cast<std::size_t>(ring_length);
  const int64_t srate = settings_.srate;
  const int64_t step_whole = f.rate / srate;
  const int64_t step_remainder = f.rate % srate;
  double* const* out = bus + f.first_channel;
  double* weights = weights_.data();

  for (int s = 0; s < settings_.ksmps; ++s) {
    // p = whole - (q + 1) + remainder / srate; i0 is p rounded half up and
    // frac = p - i0 lies in [-0.5, 0.5).
    const bool up = 2 * f.remainder >= srate;
    const int64_t i0 = f.whole - (q + 1) + (up ? 1 : 0);
    const double frac = static_cast<double>(f.remainder) / static_cast<double>(srate) - (up ? 1.0 : 0.0);
    // The ring must reach frame i0 + q.
    while (f.pulled <= i0 + q) f.pull(ring_length);

    if (f.bus_channels == 0) {
      // None of its channels reach the bus: only the position moves.
    } else if (frac == 0.0) {
      const std::size_t slot = static_cast<std::size_t>(i0 % ring_length);
      for (int c = 0; c < f.bus_channels; ++c)
        out[c][s] = i0 < 0 ? 0.0 : f.ring[static_cast<std::size_t>(c) * stride + slot];
    } else {
      double sum = 0.0;
      for (int64_t k = -q; k <= q; ++k) {
        const double x = static_cast<double>(k) - frac;
        const double w =
            0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * (x + static_cast<double>(q)) /
                                   static_cast<double>(ring_length));
        const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        weights[k + q] = w * sinc;
        sum += weights[k + q];
      }
      // Frames before the start of the file are 0 and add nothing.
      const int64_t first = i0 - q;
      const int64_t skip = first < 0 ? std::min(-first, ring_length) : 0;
      const std::size_t start =
          skip == ring_length ? 0 : static_cast<std::size_t>((first + skip) % ring_length);
      for (int c = 0; c < f.bus_channels; ++c) {
        const double* ring = &f.ring[static_cast<std::size_t>(c) * stride];
        double value = 0.0;
        std::size_t at = start;
        for (int64_t k = skip; k < ring_length; ++k) {
          value += weights[k] * ring[at];
          if (++at == stride) at = 0;
        }
        out[c][s] = value / sum;
      }
    }

    // The file's end: the position has reached its last frame.
    if (f.whole >= f.frames + q) f.at_end = true;
    f.whole += step_whole;
    f.remainder += step_remainder;
    if (f.remainder >= srate) {
      f.remainder -= srate;
      ++f.whole;
    }
  }
  if (f.at_end) f.active = false;
}

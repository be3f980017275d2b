// The `soundfile` generator: reads one channel (or the mean of all channels)
// of an AIFF or WAVE file into a table, starting at a given frame.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "soundfile/temp_files.h"
#include "soundfile/sound_reader.h"
#include "tablegen/gen_common.h"

namespace {

// Values decoded at a time: 1024 frames, fewer for files of many channels,
// at least one frame.
constexpr long BLOCK_VALUES = 16384;

// A relative file name lives in the run's temporary directory (where the
// stream decoder writes samples); an absolute one is used as it stands.
std::string sound_path(const char* file, const char* dir) {
  if (file[0] == '/') return file;
  return temp_file_name(dir ? dir : ".", file);
}

}  // namespace

std::unique_ptr<Wavetable> gen_soundfile(const GenCall& call) {
  if (call.count < 2) gen_error("Bad call to 'soundfile' tablegen.\n");
  // A score table line passes numbers only: there is no file to read.
  const char* file = call.args[1].text;
  if (!file) gen_error("Argument 1 of generator 'soundfile' is not a file name.");
  const std::string path = sound_path(file, call.sound_dir);

  SoundReader reader;
  std::string why;
  if (!reader.open(path, why))
    gen_error("Couldn't open '%s' for table read: %s.", path.c_str(), why.c_str());
  const int64_t frames = reader.frames();
  const int64_t channels = reader.channels();
  // A rate that does not fit a table's 32-bit rate makes the file unusable.
  const int64_t rate = trunc_index(reader.rate());
  if (!index_in_range(rate))
    gen_error("Couldn't open '%s' for table read: its sampling rate is out of range.",
              path.c_str());

  const int64_t skip = call.count > 2 ? round_index(call.args[2].value) : 0;
  const int64_t channel = call.count > 3 ? round_index(call.args[3].value) : 0;
  if (channels < 1 || channel < 0 || channel > channels)
    gen_error("Invalid channel %lld for generator 'soundfile': '%s' has %lld channels.",
              static_cast<long long>(channel), path.c_str(), static_cast<long long>(channels));
  if (skip < 0)
    gen_error("Invalid skip %lld for generator 'soundfile'.", static_cast<long long>(skip));

  int64_t size = size_arg(call);
  if (size == -1) size = frames - skip;
  auto t = new_table(size);
  t->sample_rate = static_cast<int32_t>(rate);

  int64_t stored = 0;
  if (skip < frames && t->length > 0 && reader.seek(static_cast<long>(skip)) >= 0) {
    const long block_frames = std::max<long>(1, std::min<long>(1024, BLOCK_VALUES / channels));
    std::vector<double> values(static_cast<size_t>(block_frames * channels));
    while (stored < t->length) {
      const long want = static_cast<long>(std::min<int64_t>(block_frames, t->length - stored));
      const long got = reader.read(values.data(), want);
      for (long f = 0; f < got; ++f) {
        const double* frame = &values[static_cast<size_t>(f * channels)];
        double v;
        if (channel == 0) {
          double sum = 0.0;
          for (int64_t c = 0; c < channels; ++c) sum += frame[c];
          v = sum / static_cast<double>(channels);
        } else {
          v = frame[channel - 1];
        }
        t->samples[static_cast<size_t>(stored++)] = v;
      }
      if (got < want) break;
    }
  }
  call.console->print("Read %d samples from soundfile '%s'\n", static_cast<int>(stored),
                      path.c_str());
  return t;
}

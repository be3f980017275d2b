// The `soundfile` generator: reads one channel (or the mean of all channels)
// of an AIFF file into a table, starting at a given frame.
#include <cstdio>
#include <string>
#include <vector>

#include "soundfile/temp_files.h"
#include "soundfile/aiff.h"
#include "tablegen/gen_common.h"

namespace {

constexpr long BLOCK_FRAMES = 1024;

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

  auto aiff = aiff_new();
  if (aiff_open_read(aiff.get(), path.c_str()) != 0)
    gen_error("Couldn't open '%s' for table read.", path.c_str());
  long params[] = {AIFF_FRAMES, 0, AIFF_CHANNELS, 0};
  aiff_get_params(aiff.get(), params, 4);
  const int64_t frames = params[1];
  const int64_t channels = params[3];
  // A rate that does not fit a table's 32-bit rate makes the file unusable.
  const int64_t rate = trunc_index(aiff_sample_rate(aiff.get()));
  if (!index_in_range(rate)) gen_error("Couldn't open '%s' for table read.", path.c_str());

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
  if (skip < frames && t->length > 0 && aiff_seek_frame(aiff.get(), static_cast<long>(skip)) >= 0) {
    const int width = aiff_bytes_per_sample(aiff.get());
    std::vector<unsigned char> raw(static_cast<size_t>(BLOCK_FRAMES * channels * width));
    std::vector<double> values(static_cast<size_t>(BLOCK_FRAMES * channels));
    while (stored < t->length) {
      const long want = static_cast<long>(std::min<int64_t>(BLOCK_FRAMES, t->length - stored));
      const long got = aiff_read_frames(aiff.get(), raw.data(), want);
      aiff_frames_to_doubles(aiff.get(), raw.data(), got, values.data());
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
  aiff_close(aiff.get());
  call.console->print("Read %d samples from soundfile '%s'\n", static_cast<int>(stored),
                      path.c_str());
  return t;
}

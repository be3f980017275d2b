// The `soundfile` generator: reads one channel (or the mean of all channels)
// of an AIFF or WAVE file into a table, starting at a given frame.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "soundfile/temp_files.h"
#include "soundfile/sound_reader.h"
#include "tablegen/gen_common.h"

namespace {

// Values decoded at a time: 1024 frames, fewer for files of many channels,
// at least one frame.
constexpr long BLOCK_VALUES = 16384;

// A name of a file in a directory: not empty, no '/', not "." or "..".
bool plain_name(const char* file) {
  return file[0] && !std::strchr(file, '/') && std::strcmp(file, ".") != 0 &&
         std::strcmp(file, "..") != 0;
}

// Opens the file a table names (see SoundFilePlaces); `path` receives the
// name it was opened by, `why` the reason it could not be.  The files of
// the run's directory are its temporary files and open as such.
bool open_sound_file(SoundReader& reader, const char* file, const SoundFilePlaces& places,
                     std::string& path, std::string& why) {
  if (places.stream_only) {
    if (!plain_name(file) || places.run_dir.empty())
      gen_error("Sound file '%s' is not a file of the stream.", file);
    path = temp_file_name(places.run_dir, file);
    return reader.open_temporary(path, why);
  }
  if (file[0] == '/') {
    path = file;
    return reader.open(path, why);
  }
  struct stat st;
  if (!places.run_dir.empty() && plain_name(file)) {
    path = temp_file_name(places.run_dir, file);
    if (::lstat(path.c_str(), &st) == 0) return reader.open_temporary(path, why);
  }
  path = temp_file_name(places.temp_dir, file);
  return reader.open(path, why);
}

}  // namespace

std::unique_ptr<Wavetable> gen_soundfile(const GenCall& call) {
  if (call.count < 2) gen_error("Bad call to 'soundfile' tablegen.\n");
  // A score table line passes numbers only: there is no file to read.
  const char* file = call.args[1].text;
  if (!file) gen_error("Argument 1 of generator 'soundfile' is not a file name.");
  SoundReader reader;
  std::string path, why;
  if (!open_sound_file(reader, file, *call.places, path, why))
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

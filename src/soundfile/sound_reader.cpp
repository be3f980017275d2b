/*
 * Opens a sound file as WAVE or AIFF and delivers its frames as doubles through one interface.
 * open looks at the first bytes, closes the file again and lets the matching reader open it by
 * path; channels, frame count and rate are then copied into the object. read and seek go to wave_
 * when it is set and otherwise to aiff_.
 */
#include "soundfile/sound_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "soundfile/aiff.h"
#include "soundfile/wave_reader.h"

// Defined here because the header only declares AiffFile and WaveReader, and the unique_ptr
// members need the complete types to delete them.
SoundReader::SoundReader() = default;

SoundReader::~SoundReader() = default;

bool SoundReader::open(const std::string& path, std::string& why) {
  // The first 12 bytes tell the formats apart: "FORM" ... "AIFF"/"AIFC" or
  // "RIFF" ... "WAVE".
  unsigned char head[12] = {};
  std::size_t got = 0;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      why = std::strerror(errno);
      return false;
    }
    struct stat st;
    // On Linux a directory can be opened for reading and fails only at the read, so it is checked
    // for here to give a clear reason.
    const bool directory = fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
    if (!directory) got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (directory) {
      why = std::strerror(EISDIR);
      return false;
    }
  }
  if (looks_like_wave(head, got)) {
    wave_ = std::make_unique<WaveReader>();
    if (!wave_->open(path, why)) return false;
    channels_ = wave_->format().channels;
    frames_ = wave_->format().frames;
    rate_ = wave_->format().rate;
    return true;
  }
  // A file shorter than 12 bytes is reported as neither format, unless it could not be opened at
  // all.
  return open_aiff(path, why, false, got >= 12);
}

bool SoundReader::open_temporary(const std::string& path, std::string& why) {
  return open_aiff(path, why, true, true);
}

bool SoundReader::open_aiff(const std::string& path, std::string& why, bool temporary,
                            bool whole_head) {
  aiff_ = aiff_new();
  // Lets the message below tell a system error from an open that failed without one, for which
  // ENOENT stands in.
  errno = 0;
  const int code = temporary ? aiff_open_read_temp(aiff_.get(), path.c_str())
                             : aiff_open_read(aiff_.get(), path.c_str());
  if (code != AIFF_OK) {
    if (code == AIFF_ERR_OPEN)
      why = std::strerror(errno ? errno : ENOENT);
    else if (code == AIFF_ERR_NOT_AIFF || !whole_head)
      why = "it is neither AIFF nor RIFF WAVE";
    else
      why = std::string("it is not an AIFF file brevio can read (") + aiff_error_text(code) + ")";
    aiff_.reset();
    return false;
  }
  // Keys with room for their values: the call fills elements 1 and 3.
  long params[] = {AIFF_FRAMES, 0, AIFF_CHANNELS, 0};
  aiff_get_params(aiff_.get(), params, 4);
  frames_ = params[1];
  channels_ = static_cast<int>(params[3]);
  rate_ = aiff_sample_rate(aiff_.get());
  return true;
}

long SoundReader::read(double* out, long frame_count) {
  if (wave_) return wave_->read(out, frame_count);
  if (!aiff_ || frame_count <= 0 || channels_ <= 0) return 0;
  // Sized in bytes of the file's own sample format: 512 stereo frames of 16 bits need 512 * 2 * 2
  // = 2048.
  raw_.resize(static_cast<std::size_t>(frame_count) * static_cast<std::size_t>(channels_) *
              static_cast<std::size_t>(std::max(aiff_bytes_per_sample(aiff_.get()), 1)));
  const long got = aiff_read_frames(aiff_.get(), raw_.data(), frame_count);
  if (got > 0) aiff_frames_to_doubles(aiff_.get(), raw_.data(), got, out);
  return got;
}

long SoundReader::seek(long frame) {
  if (wave_) return wave_->seek(frame);
  return aiff_ ? aiff_seek_frame(aiff_.get(), frame) : -1;
}

// An input sound file of either format brevio reads: AIFF / AIFF-C
// (aiff.h) or RIFF WAVE (wave_reader.h), told apart by the file's first
// bytes.  The -in files and the `soundfile` table generator read through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AiffFile;
class WaveReader;

class SoundReader {
 public:
  SoundReader();
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // Opens the file.  False with `why` set to the reason, a phrase ready to
  // follow "Couldn't open '<name>' for read: ": the system's reason when
  // the file cannot be opened, "it is neither AIFF nor RIFF WAVE" for other
  // files, or the check that failed for a malformed one.
  bool open(const std::string& path, std::string& why);

  // Opens one of the run's own temporary files (an AIFF file the stream
  // decoder wrote), refusing links and anything but a plain file.
  bool open_temporary(const std::string& path, std::string& why);

  int channels() const { return channels_; }
  int64_t frames() const { return frames_; }
  double rate() const { return rate_; }

  // Reads up to frame_count frames as frame_count * channels interleaved
  // doubles (integers of n bits as value / 2^(n-1), floats as they are);
  // returns the frames read, 0 at the end or on a failed read.
  long read(double* out, long frame_count);

  // Moves to a frame (past the end: to the end); the frame reached, or -1.
  long seek(long frame);

 private:
  bool open_aiff(const std::string& path, std::string& why, bool temporary, bool whole_head);

  std::unique_ptr<AiffFile> aiff_;
  std::unique_ptr<WaveReader> wave_;
  std::vector<unsigned char> raw_;
  int channels_ = 0;
  int64_t frames_ = 0;
  double rate_ = 0;
};

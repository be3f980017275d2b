// The RIFF WAVE reader of the input side (-in files and the `soundfile`
// table generator), beside the writer of wave_writer.h.
//
// A file is "RIFF" <size> "WAVE" followed by chunks, each an id, a 32-bit
// little-endian length and that many bytes (plus a pad byte when the length
// is odd).  The reader needs a "fmt " chunk and then a "data" chunk; every
// other chunk is skipped.  Every length is checked against the bytes the
// file really holds: a chunk that runs past the end, a "fmt " chunk too short
// for its format, or a format field out of range makes the file malformed,
// and `open` says which check failed.  The one length taken as it comes is
// the data chunk's: a stream writer that could not go back leaves 0 or
// 0xFFFFFFFF there, so the samples run to the end of the file (whole frames
// only).  The RIFF size itself is not trusted for the same reason.
//
// Sample formats: integer PCM of 8 (unsigned), 16, 24 and 32 bits, IEEE
// float of 32 and 64 bits, in format 1 (PCM), 3 (float) or 0xFFFE
// (WAVE_FORMAT_EXTENSIBLE, whose sub-format names one of the two; its valid
// bits are not used, the container size decides the scale).  Any number of
// channels from 1 to 65535.  Integers of n bits become value / 2^(n-1)
// (8-bit samples count from 128), floats are taken as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct WaveInputFormat {
  int channels = 0;
  int bits = 0;           // bits per sample: 8, 16, 24, 32 or 64
  bool is_float = false;  // IEEE float (32 or 64 bits)
  double rate = 0;        // frames per second, as the header gives it
  int64_t frames = 0;     // whole frames in the data chunk
  uint64_t data_offset = 0;  // file offset of the first sample byte
};

// Parses the header of a WAVE file held (wholly or its beginning) in
// bytes[0 .. size), where `file_size` is the size of the whole file.  False
// with `why` set (a phrase without a final period) when the file is not a
// WAVE file this reader decodes.
bool parse_wave_header(const unsigned char* bytes, std::size_t size, uint64_t file_size,
                       WaveInputFormat& format, std::string& why);

// Whether the first bytes name a RIFF WAVE file ("RIFF" ... "WAVE").
bool looks_like_wave(const unsigned char* bytes, std::size_t size);

class WaveReader {
 public:
  WaveReader() = default;
  ~WaveReader();
  WaveReader(const WaveReader&) = delete;
  WaveReader& operator=(const WaveReader&) = delete;

  // Opens and checks the file.  False with `why` set (see parse_wave_header;
  // for a file that cannot be opened, the system's reason).
  bool open(const std::string& path, std::string& why);
  const WaveInputFormat& format() const { return format_; }

  // Reads up to frame_count frames from the current position as
  // frame_count * channels interleaved doubles; returns the frames read, 0
  // at the end of the data or on a failed read.
  long read(double* out, long frame_count);

  // Moves to a frame (positions past the end go to the end); the frame
  // reached, or -1 for a negative index or a failed seek.
  long seek(long frame);

 private:
  std::FILE* file_ = nullptr;
  WaveInputFormat format_;
  int64_t position_ = 0;  // the next frame to read
  std::vector<unsigned char> raw_;
};

// The RIFF WAVE writer of the output stage: one file per run, 16-bit PCM.
//
// The header is written when the first samples arrive; its two size fields
// are filled in at close, and whenever the caller asks for a refresh (the
// output sink does so every tenth of a second of sound), so that a process
// killed outright leaves a file whose header describes the samples of the
// last refresh.  Opening the writer also arranges for the header of a file
// that is still open to be completed when the process ends otherwise
// (normal exit, exit from a run-time error, and through the exit list
// platform/exit_list.h SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ and
// SIGABRT); nothing is done once the file has been closed normally.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Samples are gathered here and written in blocks; a signal handler may
// write out what is pending, so the block is a fixed array.
constexpr std::size_t WAVE_BUFFER_BYTES = 65536;

// Offset of the first sample byte.
constexpr uint64_t WAVE_HEADER_BYTES = 44;

struct WavWriter {
  std::string file_name;
  int32_t sample_rate = 0;
  int16_t channels = 0;
  int16_t bits = 16;
  bool exists = false;  // created by wave_open
  bool failed = false;  // creating or writing the file failed
  std::FILE* messages = stderr;  // where failures are reported
  // The state below is also read by the signal handlers.
  std::atomic<int> fd{-1};  // the open file, -1 until the first write
  std::atomic<uint64_t> data_bytes{0};  // sample bytes handed to the writer
  std::atomic<uint64_t> written{0};     // of those, bytes already in the file
  unsigned char pending[WAVE_BUFFER_BYTES];  // bytes written .. data_bytes
};

// Creates the run's writer (no file yet) and registers the exit routine.
// A writer that is still open is closed first.  False for a rate, bit
// count (only 16 is written) or channel count it cannot write.  Failures
// are reported on `messages` (the run's standard-error class).
bool wave_open(const std::string& name, int sample_rate, int bits, int channels,
               std::FILE* messages = stderr);

// Appends frame_count frames of interleaved samples; the first call creates
// the file and writes the header.  False when the file cannot be created or
// written, or would pass the 4 GiB size limit of the format: the message is
// then already reported, whatever was written is left with a
// correct header, and the caller ends the run with exit status 1.
bool wave_write(const int16_t* samples, std::size_t frame_count);

// Writes out the samples handed over so far and makes both size fields
// describe them.  False when that failed (message on standard error; the
// file is then ended as after a failed write).
bool wave_refresh_header();

// Completes the header and closes the file; releases the writer.  False
// when the last samples could not be written (reported).
bool wave_close();

// The run's writer, or nullptr when none is open.
WavWriter* wave_writer();

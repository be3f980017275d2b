// Stream mode: a Structured Audio stream file unpacked into ordinary input
// files in the run's private directory (soundfile/temp_files.h).
//
// decode_stream reads the whole stream through one reading Bitstream, then
// writes each file once: every sample as a 16-bit mono AIFF file
// "samp_<symbol>.aif" (the last chunk of each symbol, in the order the
// symbols first appear), the bank (the last bank chunk), the orchestra text,
// the score text and the MIDI file (the last chunk of each kind), in that
// order.  Every file is created exclusively: a name that already exists,
// a link included, is a failure.
//
// Nothing here ends the process: a failure comes back as a message for the
// driver to print before it exits with status 1.
#pragma once

#include <string>

#include "stream/elements.h"
#include "stream/stream_text.h"

// Where the stream comes from and where its parts go.
struct StreamFiles {
  std::string stream;     // the stream file
  std::string run_dir;    // samples go here as samp_<symbol>.aif
  std::string orchestra;  // the files written
  std::string score;
  std::string midi;
  std::string bank;
  Console console;        // where the progress lines go
};

struct StreamDecoded {
  bool ok = true;
  std::string message;  // when not ok: the failure, without a line end
  bool message_on_stderr = false;
  bool has_score = false;  // a score chunk was written
  bool has_midi = false;   // a MIDI chunk was written
  bool has_bank = false;   // a bank chunk was written
};

// Decodes the stream file into the files named.  Prints "Wrote %d samples
// to '%s'." on the console for every sample file written.  Nothing is
// written when the stream cannot be read whole.
StreamDecoded decode_stream(const StreamFiles& files);

// The file writers, each ending the decoding with a StreamFatal when its
// file cannot be written.  write_sample_file also records the sample's
// symbol in the state, for the orchestra text.
void write_orchestra_text(const std::string& path, const orc_file& orc, const DecoderState& state);
void write_score_text(const std::string& path, const score_file& score, const DecoderState& state);
void write_midi_file(const std::string& path, const midi_file& midi);
void write_sample_file(const std::string& dir, const sample& samp, DecoderState& state);
void write_bank_file(const std::string& path, const soundfont& bank);

// A float sample as a 16-bit value: x * 32767 truncated toward zero and
// clipped to +-32767 (infinities too); NaN gives 0.
int16_t float_sample_value(float x);

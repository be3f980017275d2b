// Entry points of the fuzz harnesses: one function per input format, each
// taking the bytes of one file.  libFuzzer calls them through
// libfuzzer_entry.cpp (make fuzz); the regression test replays stored inputs
// through the same functions with an ordinary compiler, so the inputs that
// once failed are checked on every build.
//
// Contract: a harness returns 0 for every input.  An input the program
// rejects (a compile error, a run-time error) is an ordinary outcome; the
// only failures are crashes, sanitizer reports, hangs and memory blow-ups,
// which the fuzzer and the sanitizer tree detect themselves.  Output the
// program prints goes to standard output as usual (libFuzzer runs drop it
// with -close_fd_mask).
#pragma once

#include <cstddef>
#include <cstdint>

// Orchestra text: lexer, parser, every semantic pass, and compiling the
// instruments of an orchestra that checks.
int fuzz_orchestra(const uint8_t* data, size_t size);

// A SASL score, read into a pending-event list.
int fuzz_sasl(const uint8_t* data, size_t size);

// A Standard MIDI file, read into a pending-event list.
int fuzz_midi(const uint8_t* data, size_t size);

// An AIFF or AIFF-C file, read through the `soundfile` table generator.
int fuzz_aiff(const uint8_t* data, size_t size);

// A Structured Audio stream file, decoded into the orchestra, score, MIDI,
// sample and bank files of a temporary directory of its own, which is
// removed afterwards.
int fuzz_stream(const uint8_t* data, size_t size);

// A SoundFont 2 bank: read and checked, its samples loaded, its presets
// looked up over the whole key range, and a few notes of its first presets
// rendered through `sbsynth` by a small fixed orchestra.
int fuzz_sf2(const uint8_t* data, size_t size);

// An orchestra rendered against a fixed score: every instrument is started
// at time 0 with fixed parameters and the run lasts a few control periods,
// with the number of samples computed capped.
int fuzz_render(const uint8_t* data, size_t size);

// The harnesses by name ("orchestra", "sasl", ...), for the replay program.
struct FuzzHarness {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};
extern const FuzzHarness fuzz_harnesses[];
extern const int fuzz_harness_count;

// The calling contract between the expression evaluator and the core opcodes.
//
// Design (the engine calls an opcode once per sample per instance, so the
// call itself must cost no more than a plain function call):
//
// * Arguments.  An implementation receives a pointer to a contiguous array of
//   `OpcodeArg` records and their count.  The array is flattened: an actual
//   argument of width n contributes n consecutive records, a table (or a
//   tablemap element) contributes one record whose `table` is set.  The
//   widths are fixed once the orchestra is checked, so the evaluator sizes
//   one argument buffer per call site when it sets the instance up and only
//   refills the values on each call: nothing is allocated and no name is
//   looked up while the orchestra plays.  At most `max_opcode_args` records.
//
// * State.  Every call site owns one `OpcodeState` slot per instance (an
//   opcode array owns one per element).  The slot is two owning words, both
//   empty when the instance starts.  An implementation that needs memory
//   between calls creates its block on the first call that needs it
//   (`state.first<T>()`, `state.second<T>()`) and gets the same block back,
//   by a null test and a static cast, on every later call.  Blocks are
//   released when the slot is destroyed with its instance: that is the only
//   place a virtual call happens (the block's destructor), never per call.
//
// * Environment.  `OpcodeEnv` carries what an implementation may read about
//   the run: the shared `OpcodeRun` record (tuning, MIDI channels,
//   interpolation quality, the clock), the calling instance's context, the
//   sampling and control rates, ksmps and the pass being executed.  The engine keeps one per running context,
//   fills the constant fields when the context is made and sets `pass` at
//   the start of each pass, so a call passes one pointer for all of it.
//
// * Passes.  The evaluator calls an implementation every time it evaluates
//   the call, in whatever pass that happens; `env.pass` is IVAR for the
//   initialisation pass, KSIG for a control pass and ASIG for one audio
//   sample.  Each implementation decides from it what to do (usually: work
//   in the pass of its own rate, return 0 in the others).
//
// * Result.  Every core opcode yields one value: the implementation returns
//   it as a double (in a register; no result buffer is needed).
//
// * Errors.  An unusable argument is reported with `opcode_error`, a
//   run-time error (ground/report.h): the run ends with status 1.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "frontend/tokens.h"
#include "ground/console.h"
#include "ground/random.h"
#include "ground/report.h"

struct Context;
struct Wavetable;

// MIDI channel records: position 0 is the default of `sbsynth` statements
// that name no channel (outside instances started by MIDI notes, which
// default to their own channel), positions 1..16 are MIDI channels 1..16.
constexpr int MIDI_CHANNEL_RECORDS = 17;

struct MidiChannel {
  int32_t controllers[128] = {};
  int32_t pitch_bend = 8192;
  // The latest program change of the channel: the preset that `sbsynth`
  // statements of the channel's notes play when they name none.
  int32_t program = 0;
  // The bank its latest program change selected (bank select: controller 0,
  // or controller 32 while controller 0 is 0).
  int32_t bank = 0;
  bool midicc_defaults_set = false;
};

// The General MIDI power-on state of every channel record: every
// controller 0 except volume (7) 100, pan (10) 64, the centre, expression
// (11) 127 and reverb send (91) 40; pitch bend 8192, the centre; program 0.
void reset_midi_channels(MidiChannel (&records)[MIDI_CHANNEL_RECORDS]);

// The part of the run that opcodes read and change, one record for every
// context of the run (the engine's run state holds it).
struct OpcodeRun {
  double tuning = 440.0;          // `gettune`/`settune`, the pitch converters
  RandomSequence random;          // the random opcodes and the `random` generator
  int interpolation_quality = 3;  // -iq: table interpolation of the oscillators
  MidiChannel midi_channels[MIDI_CHANNEL_RECORDS];
  // Score time of the current control period, kept by the scheduler; none
  // before it exists (the time is then 0).
  const double* clock = nullptr;
  // The run's console, for what the opcodes print (the dumps); none gives
  // the default console.
  const Console* messages_console = nullptr;

  double now() const { return clock ? *clock : 0.0; }
  const Console& messages() const {
    static const Console standard;
    return messages_console ? *messages_console : standard;
  }
};

// One actual argument as an implementation sees it (16 bytes).
struct OpcodeArg {
  double value = 0;             // the element's value; undefined for a table
  Wavetable* table = nullptr;   // set only when the argument denotes a table
};
static_assert(sizeof(OpcodeArg) == 16);

// Largest number of argument records one call may receive.
inline constexpr int max_opcode_args = 256;

// What a call may read about the run and the calling instance.
struct OpcodeEnv {
  OpcodeRun* run = nullptr;     // what the opcodes share in the run
  Context* context = nullptr;   // calling instance's variables (global context outside instances)
  double srate = 0;             // sampling rate, samples per second
  double krate = 0;             // control rate, periods per second
  int ksmps = 0;                // samples per control period
  int pass = 0;                 // IVAR, KSIG or ASIG: the pass being executed

  bool init_pass() const { return pass == IVAR; }
  bool control_pass() const { return pass == KSIG; }
  bool audio_pass() const { return pass == ASIG; }
};

// Base of every memory block kept in a state slot.  Its virtual destructor
// is what lets the slot release any block without knowing its type; it runs
// once, when the instance ends.
struct OpcodeBlock {
  virtual ~OpcodeBlock() = default;
};

template <class T>
struct OpcodeBlockOf final : OpcodeBlock {
  T value{};
};

// Stops the run with the internal error for a failed state allocation.
[[noreturn]] void opcode_allocation_failed();

// The per-call-site, per-instance state slot: two words, each either empty
// or owning one block.  Moves only; destroying it releases both blocks.
class OpcodeState {
 public:
  // The block kept through the first word, created value-initialised at the
  // first call.  T is any default-constructible type; a call site must use
  // the same T on every call.
  template <class T>
  T& first() {
    return get<T>(first_);
  }
  // The block kept through the second word (a sample buffer or grain array
  // that lives beside the opcode's own state block).
  template <class T>
  T& second() {
    return get<T>(second_);
  }
  // The first-word block, or none when it was not created yet.
  template <class T>
  T* first_if() const {
    return first_ ? &static_cast<OpcodeBlockOf<T>*>(first_.get())->value : nullptr;
  }
  template <class T>
  T* second_if() const {
    return second_ ? &static_cast<OpcodeBlockOf<T>*>(second_.get())->value : nullptr;
  }
  bool empty() const { return !first_ && !second_; }
  // Releases both blocks (the slot is as at the start of an instance).
  void reset() {
    first_.reset();
    second_.reset();
  }

 private:
  template <class T>
  static T& get(std::unique_ptr<OpcodeBlock>& word) {
    if (!word) [[unlikely]] {
      auto* block = new (std::nothrow) OpcodeBlockOf<T>();
      if (!block) opcode_allocation_failed();
      word.reset(block);
    }
    return static_cast<OpcodeBlockOf<T>*>(word.get())->value;
  }

  std::unique_ptr<OpcodeBlock> first_;
  std::unique_ptr<OpcodeBlock> second_;
};
static_assert(sizeof(OpcodeState) == 2 * sizeof(void*));

// An opcode implementation: computes the value of one call.
using OpcodeImpl = double (*)(const OpcodeEnv& env, OpcodeState& state,
                              const OpcodeArg* args, int count);

// Value of the optional argument i, or `absent` when the call gave fewer.
inline double optional_arg(const OpcodeArg* args, int count, int i, double absent) {
  return i < count ? args[i].value : absent;
}

// Prints "Runtime error: <message>" (printf-style) and ends the run.
[[noreturn]] void opcode_error(const OpcodeEnv& env, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// ---- Block kernels ----------------------------------------------------------
//
// The audio pass may run a call site for a whole control period at once
// (engine/program.h).  An opcode with a block kernel then gets one kernel
// call instead of n calls of its implementation:
//
// * Arguments.  One `BlockArg` per argument record, in call order: a vector
//   of the n values of the period (step 1), one value for the whole period
//   (step 0), or a table, as the record would carry it.
//
// * Work.  out[i] for i = 0 .. n-1: the same double operations, in the same
//   order, as n calls of the implementation in the audio pass with the
//   records of sample i, including the state it keeps, the draws from the
//   shared random generator and the errors it raises.  What a call would
//   test each time but cannot change within the period (the state lookup,
//   the pass, a value that is one for the period) may be tested once.
//   Sharing the per-sample helpers with the implementation keeps the two
//   from drifting apart.
//
// * Errors.  A kernel must tell at which sample it stopped the run: the
//   sample loop runs inside `for_samples`, and a check made once for the
//   period (the set-up of the first call) inside `at_sample`, which give
//   the `RunError` its sample index.  The runner needs it to report the
//   error the per-sample order meets first.
//
// * Registration.  A kernel sits in its row of the core-opcode
//   implementations (core_opcodes.cpp) and beside its implementation, in
//   the file of its family.

// One argument record of a block call.
struct BlockArg {
  const double* data = nullptr;  // n values (step 1) or one (step 0); none for a table
  int step = 0;
  Wavetable* table = nullptr;    // set only for a table argument

  double at(int i) const { return data[i * step]; }
  bool varies() const { return step != 0; }
};

// A block kernel: n samples of one call site in the audio pass.  count is
// the number of argument records, as for the implementation.
using BlockKernel = void (*)(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args,
                             int count, double* out, int n);

// Runs body(i) for i = first .. n-1; a run-time error raised by body(i)
// leaves carrying the sample index i.
template <class Body>
inline void for_samples(int first, int n, Body&& body) {
  int i = first;
  try {
    for (; i < n; ++i) body(i);
  } catch (RunError& error) {
    error.set_sample(i);
    throw;
  }
}

template <class Body>
inline void for_samples(int n, Body&& body) {
  for_samples(0, n, static_cast<Body&&>(body));
}

// Runs f() as part of sample i: an error it raises carries that index.
template <class F>
inline decltype(auto) at_sample(int i, F&& f) {
  try {
    return f();
  } catch (RunError& error) {
    error.set_sample(i);
    throw;
  }
}

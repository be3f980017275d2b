// Segment envelopes: kline, aline (straight segments) and kexpon, aexpon
// (exponential segments).  Arguments are x0, d0, x1, d1, x2, ...: values
// and the durations in seconds between them.
#include <cmath>

#include "opcodes/basic_ops.h"

namespace {

struct EnvelopeState {
  bool started = false;
  bool finished = false;
  int next = 3;           // index of the next unread argument
  double start = 0;       // value at the start of the segment
  double end = 0;         // value at its end
  double duration = 0;    // its length in seconds
  double elapsed = 0;     // time spent in it
  // Logarithms of start and end for the exponential forms, taken once per
  // segment.
  double ln_start = 0;
  double ln_end = 0;
};

enum class Shape { Linear, Exponential };

// `audio` selects the a-forms (audio pass, 1 / srate per step, 0 once
// finished) over the k-forms (control pass, 1 / krate, the final value
// once finished).  The linear forms move to the next segment only in their
// own pass; the exponential forms in every pass.
template <Shape shape, bool audio>
double envelope(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count,
                const char* name) {
  EnvelopeState& s = state.first<EnvelopeState>();
  if (!s.started) {
    s.started = true;
    s.start = args[0].value;
    s.duration = args[1].value;
    s.end = args[2].value;
    if (shape == Shape::Exponential) {
      s.ln_start = std::log(s.start);
      s.ln_end = std::log(s.end);
    }
  }
  if (s.finished) return audio ? 0 : s.end;

  const bool own_pass = audio ? env.audio_pass() : env.control_pass();
  if (shape == Shape::Exponential || own_pass) {
    while (s.elapsed >= s.duration) {
      if (s.next >= count) {
        s.finished = true;
        return 0;
      }
      s.start = s.end;
      s.duration = args[s.next].value;
      if (s.next + 1 >= count) opcode_error(env, "Missing final value in call to '%s'.", name);
      s.end = args[s.next + 1].value;
      s.next += 2;
      s.elapsed = 0;
      if (shape == Shape::Exponential) {
        s.ln_start = s.ln_end;
        s.ln_end = std::log(s.end);
      }
    }
  }
  if (own_pass) s.elapsed += 1 / (audio ? env.srate : env.krate);

  if (shape == Shape::Linear) return s.start + (s.end - s.start) * s.elapsed / s.duration;
  // Values of opposite sign, or zero, give NaN.
  return std::exp(s.ln_start + (s.ln_end - s.ln_start) * s.elapsed / s.duration);
}

}  // namespace

double op_kline(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  return envelope<Shape::Linear, false>(env, state, args, count, "kline");
}

double op_aline(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  return envelope<Shape::Linear, true>(env, state, args, count, "aline");
}

double op_kexpon(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  return envelope<Shape::Exponential, false>(env, state, args, count, "kexpon");
}

double op_aexpon(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count) {
  return envelope<Shape::Exponential, true>(env, state, args, count, "aexpon");
}

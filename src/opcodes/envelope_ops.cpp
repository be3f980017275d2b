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

// The argument values of one call: the records of a call, or sample i of
// the arguments of a block call.
struct CallValues {
  const OpcodeArg* args;
  double operator[](int k) const { return args[k].value; }
};
struct SampleValues {
  const BlockArg* args;
  int i;
  double operator[](int k) const { return args[k].at(i); }
};

// One call.  `audio` selects the a-forms (audio pass, 1 / srate per step, 0
// once finished) over the k-forms (control pass, 1 / krate, the final value
// once finished).  The linear forms move to the next segment only in their
// own pass; the exponential forms in every pass.
template <Shape shape, bool audio, class Values>
inline double envelope_step(const OpcodeEnv& env, EnvelopeState& s, Values args, int count,
                            const char* name, bool own_pass, double step) {
  if (!s.started) {
    s.started = true;
    s.start = args[0];
    s.duration = args[1];
    s.end = args[2];
    if (shape == Shape::Exponential) {
      s.ln_start = std::log(s.start);
      s.ln_end = std::log(s.end);
    }
  }
  if (s.finished) return audio ? 0 : s.end;

  if (shape == Shape::Exponential || own_pass) {
    while (s.elapsed >= s.duration) {
      if (s.next >= count) {
        s.finished = true;
        return 0;
      }
      s.start = s.end;
      s.duration = args[s.next];
      if (s.next + 1 >= count) opcode_error(env, "Missing final value in call to '%s'.", name);
      s.end = args[s.next + 1];
      s.next += 2;
      s.elapsed = 0;
      if (shape == Shape::Exponential) {
        s.ln_start = s.ln_end;
        s.ln_end = std::log(s.end);
      }
    }
  }
  if (own_pass) s.elapsed += step;

  if (shape == Shape::Linear) return s.start + (s.end - s.start) * s.elapsed / s.duration;
  // Values of opposite sign, or zero, give NaN.
  return std::exp(s.ln_start + (s.ln_end - s.ln_start) * s.elapsed / s.duration);
}

template <Shape shape, bool audio>
double envelope(const OpcodeEnv& env, OpcodeState& state, const OpcodeArg* args, int count,
                const char* name) {
  const bool own_pass = audio ? env.audio_pass() : env.control_pass();
  return envelope_step<shape, audio>(env, state.first<EnvelopeState>(), CallValues{args}, count,
                                     name, own_pass, 1 / (audio ? env.srate : env.krate));
}

// n calls of an a-form in the audio pass, the state in a local copy.
template <Shape shape>
void envelope_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                    double* out, int n, const char* name) {
  EnvelopeState& kept =
      at_sample(0, [&]() -> EnvelopeState& { return state.first<EnvelopeState>(); });
  EnvelopeState s = kept;
  const double step = 1 / env.srate;
  for_samples(n, [&](int i) {
    out[i] = envelope_step<shape, true>(env, s, SampleValues{args, i}, count, name, true, step);
  });
  kept = s;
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

void aline_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                 double* out, int n) {
  envelope_block<Shape::Linear>(env, state, args, count, out, n, "aline");
}

void aexpon_block(const OpcodeEnv& env, OpcodeState& state, const BlockArg* args, int count,
                  double* out, int n) {
  envelope_block<Shape::Exponential>(env, state, args, count, out, n, "aexpon");
}

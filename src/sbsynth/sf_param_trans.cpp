// Parameter translation: from the generator values of a voice record to the
// fields a voice runs with; the pitch-ratio tables; the envelope and LFO
// steps of one control period.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ground/report.h"
#include "sbsynth/synth_param.h"

namespace {

// Index of ratio 1.0 in octave_factor: octave o is found at o + 10, so -10 octaves gives 1/1024.
constexpr int PITCHOCTOFFSET = 10;
constexpr int NUMOCT = 16;

constexpr double octave_factor[NUMOCT] = {
    1.0 / 1024, 1.0 / 512, 1.0 / 256, 1.0 / 128, 1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8,
    1.0 / 4,    1.0 / 2,   1.0,       2.0,       4.0,      8.0,      16.0,     32.0};

// The thirteenth entry lets pitch_ratio interpolate upward from semitone 11 without stepping
// outside the table.
constexpr double semitone_factor[13] = {1.0,     1.05946, 1.12246, 1.18921, 1.25992,
                                        1.33484, 1.41421, 1.49831, 1.5874,  1.68179,
                                        1.7818,  1.88775, 2.0};

// SoundFont 2.01 range of each generator a voice uses; generators without
// an entry are not limited.
struct Range {
  int gen;
  int32_t low, high;
};
constexpr Range generator_ranges[] = {
    {GEN_MOD_LFO_TO_PITCH, -12000, 12000},
    {GEN_VIB_LFO_TO_PITCH, -12000, 12000},
    {GEN_MOD_ENV_TO_PITCH, -12000, 12000},
    {GEN_FILTER_FC, 1500, 13500},
    {GEN_FILTER_Q, 0, 960},
    {GEN_MOD_LFO_TO_FC, -12000, 12000},
    {GEN_MOD_ENV_TO_FC, -12000, 12000},
    {GEN_MOD_LFO_TO_VOLUME, -960, 960},
    {GEN_CHORUS_SEND, 0, 1000},
    {GEN_REVERB_SEND, 0, 1000},
    {GEN_PAN, -500, 500},
    {GEN_MOD_LFO_DELAY, -12000, 5000},
    {GEN_MOD_LFO_FREQ, -16000, 4500},
    {GEN_VIB_LFO_DELAY, -12000, 5000},
    {GEN_VIB_LFO_FREQ, -16000, 4500},
    {GEN_MOD_ENV_DELAY, -12000, 5000},
    {GEN_MOD_ENV_DELAY + 1, -12000, 8000},
    {GEN_MOD_ENV_DELAY + 2, -12000, 5000},
    {GEN_MOD_ENV_DELAY + 3, -12000, 8000},
    {GEN_MOD_ENV_DELAY + 4, 0, 1000},
    {GEN_MOD_ENV_DELAY + 5, -12000, 8000},
    {GEN_VOL_ENV_DELAY, -12000, 5000},
    {GEN_VOL_ENV_DELAY + 1, -12000, 8000},
    {GEN_VOL_ENV_DELAY + 2, -12000, 5000},
    {GEN_VOL_ENV_DELAY + 3, -12000, 8000},
    {GEN_VOL_ENV_DELAY + 4, 0, 1440},
    {GEN_VOL_ENV_DELAY + 5, -12000, 8000},
    {GEN_KEYNUM, 0, 127},
    {GEN_VELOCITY, 0, 127},
    {GEN_ATTENUATION, 0, 1440},
    {GEN_COARSE_TUNE, -120, 120},
    {GEN_FINE_TUNE, -99, 99},
    {GEN_SCALE_TUNING, 0, 1200},
};

// The record's generator sums, each limited to its range.
struct Limited {
  int32_t gen[GENERATOR_COUNT];
  // Limits a copy and leaves the record alone, because translate_envelope still has to see a raw
  // -32768, which the limits would turn into -12000.
  explicit Limited(const VoiceRecord& r) {
    std::copy(r.gen, r.gen + GENERATOR_COUNT, gen);
    for (const Range& range : generator_ranges)
      gen[range.gen] = std::clamp(gen[range.gen], range.low, range.high);
  }
};

constexpr int32_t NO_TIME = -32768;  // a delay, attack or hold of none

// Periods in a time of 2^(timecents/1200) seconds (the time is limited, so
// the count fits).
int64_t period_count(int32_t timecents, double krate) {
  // The cast drops the fraction: at 1000 periods a second, 0 timecents gives 1000 periods, while
  // -12000 (1/1024 s) gives 0.
  return static_cast<int64_t>(std::pow(2.0, timecents / 1200.0) * krate);
}

// The multiplier for one control period that brings a value down to 10^-5 of itself (100 dB) over
// the given time. For 0 timecents at 1000 periods a second it is 10^-0.005, about 0.9886.
double fall_factor(int32_t timecents, double krate) {
  return std::pow(10.0, -5 / (std::pow(2.0, timecents / 1200.0) * krate));
}

// Delay, attack and hold of -32768 (before limiting) mean none.
void translate_envelope(const VoiceRecord& r, const Limited& l, int first, bool volume,
                        double krate, Envelope& env) {
  // The six generators from `first` must be consecutive, in the order delay, attack, hold, decay,
  // sustain, release.
  const int32_t* t = l.gen + first;
  const int32_t* raw = r.gen + first;
  env.delay_count = raw[0] == NO_TIME ? 0 : period_count(t[0], krate);
  // The attack is linear. An increment of 1 makes env_val reach the peak in the very call that
  // enters the attack.
  env.attack_increment = raw[1] == NO_TIME ? 1.0 : 1 / (std::pow(2.0, t[1] / 1200.0) * krate);
  env.hold_count = raw[2] == NO_TIME ? 0 : period_count(t[2], krate);
  env.decay_factor = fall_factor(t[3], krate);
  // Sustain is a drop below the peak, in centibels for volume and in tenths of a percent for
  // modulation: 200 gives 0.1 for the first and 0.8 for the second.
  const int32_t s = t[4];
  if (volume)
    env.sustain = s < 0 ? 1.0 : s > 1000 ? 0.0 : std::pow(10.0, -s / 200.0);
  else
    env.sustain = s < 0 ? 1.0 : s > 1000 ? 0.0 : (1000 - s) / 1000.0;
  env.release_factor = fall_factor(t[5], krate);
}

void translate_lfo(const Limited& l, int delay_gen, int freq_gen, double krate, Lfo& lfo) {
  // There is no test for -32768 here: it arrives limited to -12000, a delay of about 1 ms.
  lfo.delay_count = period_count(l.gen[delay_gen], krate);
  // One cycle moves the value by 2, hence the factor 2; 0 cents is 8.176 Hz. At 1000 periods a
  // second that is a step of 0.01635, or about 122 periods a cycle.
  lfo.increment = 2 * 8.176 * std::pow(2.0, l.gen[freq_gen] / 1200.0) / krate;
}

int64_t clamp_position(int64_t p, int64_t point_count) { return std::clamp<int64_t>(p, 0, point_count); }

}  // namespace

PanGains pan_gains(double pan) {
  constexpr double quarter_turn = 1.5707963267948966;  // pi / 2
  // The clamp matters because mix_gains adds the channel's pan to the voice's own, and the sum can
  // pass 500 either way.
  const double right = (std::clamp(pan, -500.0, 500.0) + 500) / 1000;  // 0..1
  const double centre = std::sin(0.5 * quarter_turn);
  // Sine gains keep the sum of the squares at 0.5 for every pan: the centre gives 0.5 and 0.5,
  // hard right gives 0 and about 0.707.
  return {0.5 * std::sin((1 - right) * quarter_turn) / centre,
          0.5 * std::sin(right * quarter_turn) / centre};
}

double pitch_ratio(int cents) {
  int octaves = cents / 1200;
  // Division truncates toward zero, so -100 cents would give octave 0 and a negative table index.
  // Stepping down gives octave -1 and a rest of 1100.
  if (cents % 1200 < 0) --octaves;  // toward minus infinity
  const int rest = cents - 1200 * octaves;
  if (octaves < -PITCHOCTOFFSET) return octave_factor[0];
  if (octaves > 4) return 32.0;
  const int semi = rest / 100;
  const double f = rest / 100.0 - semi;
  // Linear between neighbouring semitones: 1250 cents is octave 1, semitone 0, f = 0.5, so 1.02973
  // x 2 = 2.05946.
  return ((1 - f) * semitone_factor[semi] + f * semitone_factor[semi + 1]) *
         octave_factor[octaves + PITCHOCTOFFSET];
}

void sf_param_trans(const VoiceRecord& r, SynthParam& v, double krate, double srate,
                    int64_t point_count) {
  const Limited l(r);
  const int32_t* g = l.gen;

  v.start = clamp_position(r.start, point_count);
  v.end = clamp_position(r.end, point_count);
  v.loop_start = clamp_position(r.loop_start, point_count);
  v.loop_end = clamp_position(r.loop_end, point_count);
  // Only the two low bits count; 1 and 2 both loop for the whole note.
  switch (g[GEN_SAMPLE_MODES] & 3) {
    case 0:
      v.loop_mode = LOOP_NONE;
      break;
    case 3:
      v.loop_mode = LOOP_UNTIL_RELEASE;
      break;
    default:
      v.loop_mode = LOOP_ALWAYS;
      break;
  }
  // A loop of no length plays as no loop.
  if (v.loop_end <= v.loop_start) v.loop_mode = LOOP_NONE;
  // The sample's own rate sets the playback speed (0: the output rate).
  v.rate_factor = r.sample_rate > 0 ? r.sample_rate / srate : 1.0;

  int root = r.root_key <= 127 ? r.root_key : 60;
  // The generator overrides the sample's root key only when it holds a real key. It has no entry
  // in generator_ranges, so any value can arrive here.
  if (g[GEN_ROOT_KEY] >= 0 && g[GEN_ROOT_KEY] <= 127) root = g[GEN_ROOT_KEY];
  const int key = g[GEN_KEYNUM];
  const int velocity = g[GEN_VELOCITY];
  // In cents. With a scale tuning of 100, key 72 on root 60 adds 1200; with 0 every key sounds at
  // the same pitch.
  v.base_pitch = g[GEN_COARSE_TUNE] * 100 + (key - root) * g[GEN_SCALE_TUNING] +
                 g[GEN_FINE_TUNE] + r.pitch_correction;
  v.mod_lfo_to_pitch = g[GEN_MOD_LFO_TO_PITCH];
  v.vib_lfo_to_pitch = g[GEN_VIB_LFO_TO_PITCH];
  v.mod_env_to_pitch = g[GEN_MOD_ENV_TO_PITCH];

  // Softer notes are darker: velocity 127 leaves the cutoff as it is, 63 lowers it by 64 x 2400 /
  // 128 = 1200 cents.
  v.initial_cutoff = g[GEN_FILTER_FC] - (127 - velocity) * 2400 / 128.0;
  v.cutoff = v.initial_cutoff;
  v.q = g[GEN_FILTER_Q];
  v.q_code = std::clamp(static_cast<int>(v.q / 12), 0, 15);
  v.mod_lfo_to_cutoff = g[GEN_MOD_LFO_TO_FC];
  v.mod_env_to_cutoff = g[GEN_MOD_ENV_TO_FC];

  // In centibels; velocity 64 adds about 119. Velocity 0 makes this infinite, which control_voices
  // turns into a gain of 0.
  v.attenuation = 0.4 * g[GEN_ATTENUATION] - 400 * std::log10(velocity / 127.0);
  v.mod_lfo_to_volume = g[GEN_MOD_LFO_TO_VOLUME];

  v.pan = g[GEN_PAN];
  v.reverb_send = g[GEN_REVERB_SEND];
  v.chorus_send = g[GEN_CHORUS_SEND];
  // These two gains leave out the channel's controllers; mix_gains replaces them before the first
  // sample.
  v.reverb = send_gain(v.reverb_send);
  v.chorus = send_gain(v.chorus_send);

  translate_lfo(l, GEN_MOD_LFO_DELAY, GEN_MOD_LFO_FREQ, krate, v.mod_lfo);
  translate_lfo(l, GEN_VIB_LFO_DELAY, GEN_VIB_LFO_FREQ, krate, v.vib_lfo);
  translate_envelope(r, l, GEN_VOL_ENV_DELAY, true, krate, v.vol);
  translate_envelope(r, l, GEN_MOD_ENV_DELAY, false, krate, v.mod);
}

// Advances the envelope by one control period: the message sets the state, the tests below pass
// through finished stages, and the last switch makes a single step.
void env_val(Envelope& env, int message) {
  switch (message) {
    case MSG_NONE:
      break;
    case MSG_NOTE_ON:
      env.state = ENV_DELAY;
      env.counter = env.delay_count;
      break;
    // The value is kept, so the fall starts from whatever level the envelope had reached.
    case MSG_RELEASE:
      env.state = ENV_RELEASE;
      env.counter = 0;
      break;
    case MSG_KILL:
      env.state = ENV_RELEASE;
      env.value = 0;
      env.counter = 0;
      return;
    default:
      // Messages come only from this file and sf_synth; another one is a
      // fault of the program.
      runtime_errorf("ERROR: env_val: illegal envelope message %d", message);
  }
  // The order of these tests follows the order of the stages, so one call can cross several empty
  // ones: with no delay, attack or hold, a new note is already decaying in its first period.
  if (env.state == ENV_DELAY && env.counter == 0) env.state = ENV_ATTACK;
  if (env.state == ENV_ATTACK && env.value + env.attack_increment >= 1) {
    env.state = ENV_HOLD;
    env.value = 1;
    env.counter = env.hold_count;
  }
  if (env.state == ENV_HOLD && env.counter == 0) env.state = ENV_DECAY;
  // Tests the next value, not the present one, so the decay lands exactly on the sustain level and
  // never goes below it.
  if (env.state == ENV_DECAY && env.value * env.decay_factor <= env.sustain) {
    env.state = ENV_SUSTAIN;
    env.value = env.sustain;
  }
  switch (env.state) {
    case ENV_DELAY:
    case ENV_HOLD:
      // The counter is above 0 here, since the tests above have already left a stage whose count
      // ran out; a count of n therefore lasts n calls.
      --env.counter;
      break;
    case ENV_ATTACK:
      env.value += env.attack_increment;
      break;
    case ENV_DECAY:
      env.value *= env.decay_factor;
      break;
    case ENV_RELEASE:
      env.value *= env.release_factor;
      break;
    case ENV_OFF:
    case ENV_SUSTAIN:
      break;
    default:
      runtime_error("ERROR: env_val: illegal envelope state");
  }
}

// The value is a rising ramp and the result a triangle from -1 to 1. start_voices sets the value
// to 0.5, which gives 0, so the LFO has no effect during its delay and then moves upward first.
double lfo_step(Lfo& lfo) {
  if (lfo.delay_counter > 0) {
    --lfo.delay_counter;
  } else {
    lfo.value += lfo.increment;
    // Wrapped into [-1, 1) however large the step.
    if (lfo.value >= 1) lfo.value -= 2 * std::floor((lfo.value + 1) / 2);
  }
  return 2 * (std::fabs(lfo.value) - 0.5);
}

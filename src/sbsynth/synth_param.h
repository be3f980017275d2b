// One sample-bank voice (`SynthParam`) and the work on it: parameter
// translation from a voice record, the envelope and LFO steps of a control
// period (sf_param_trans.cpp), and the per-sample reading and filtering
// (inline below, as they run for every voice at every sample).
//
// Everything that needs a power, a logarithm or a division by a time is
// computed once per note (sf_param_trans) or once per control period
// (sf_synth.cpp); per sample a voice does the four-point interpolation, one
// filter step and two linear ramps.  The filter's coefficients come from
// integer arithmetic on the cutoff code; they are kept while the code is
// unchanged.
//
// Positions are 64-bit and limited to the bank's data when the voice is
// made, so every read at a position below the end stays inside the data and
// its zero pad.
#pragma once

#include <cstdint>

#include "sbsynth/soundfont.h"

enum EnvState : int {
  ENV_OFF = 0,
  ENV_DELAY,
  ENV_ATTACK,
  ENV_HOLD,
  ENV_DECAY,
  ENV_SUSTAIN,
  ENV_RELEASE,
};

enum EnvMessage : int {
  MSG_NONE = 0,
  MSG_NOTE_ON,
  MSG_RELEASE,
  MSG_KILL,
};

enum LoopMode : int { LOOP_NONE = 0, LOOP_ALWAYS = 1, LOOP_UNTIL_RELEASE = 2 };

struct Envelope {
  int state = ENV_OFF;
  double value = 0;
  int64_t counter = 0;
  int64_t delay_count = 0, hold_count = 0;  // control periods
  double attack_increment = 1, decay_factor = 1, sustain = 0, release_factor = 1;
};

struct Lfo {
  double value = 0;
  int64_t delay_counter = 0, delay_count = 0;
  double increment = 0;  // per control period; two units per cycle
};

struct SynthParam {
  // Sample position (points of the bank's data).
  int64_t start = 0, end = 0, loop_start = 0, loop_end = 0, position = 0;
  double fraction = 0;
  double increment = 0;   // points per output sample
  int loop_mode = LOOP_NONE;
  double rate_factor = 1;  // sample's rate / output rate
  // Pitch (cents).
  int base_pitch = 0;
  double mod_lfo_to_pitch = 0, vib_lfo_to_pitch = 0, mod_env_to_pitch = 0;
  Envelope vol, mod;
  int message = MSG_NONE;
  // Gain.
  double attenuation = 0;  // centibels
  double mod_lfo_to_volume = 0;
  double amplitude = 0, amplitude_slope = 0;
  // The last total attenuation (never negative) and its gain: it seldom
  // changes from one control period to the next.
  double gain_attenuation = -1, attenuation_gain = 0;
  Lfo mod_lfo, vib_lfo;
  // Filter (absolute cents, centibels).
  double initial_cutoff = 0, cutoff = 0, cutoff_slope = 0;
  double q = 0;
  double mod_lfo_to_cutoff = 0, mod_env_to_cutoff = 0;
  double y1 = 0, y2 = 0;
  // Coefficients for the cutoff last seen (recomputed when its code changes).
  int q_code = 0;
  double coef_cutoff = -1;
  int coef_code = -1;
  double a1 = 0, a2 = 0, g = 32, k = 1;
  // Mix.
  int pan = 0;  // the generator, tenths of a percent
  double reverb = 0, chorus = 0;
  double reverb_send = 0, chorus_send = 0;  // the generators, tenths of a percent
  double pan_left = 0, pan_right = 0;  // left and right with the channel's pan, 0..1
  // Note.
  int channel = -1, key = -1;
  int exclusive_class = 0;  // 0: none
};

// ---- sf_param_trans.cpp ---------------------------------------------------

// Playback-rate ratio of a pitch offset in cents.
double pitch_ratio(int cents);

// Translates a voice record into a voice for a run at control rate krate
// and sampling rate srate, whose bank holds point_count points.  Every
// generator sum is first limited to its SoundFont 2 range.
void sf_param_trans(const VoiceRecord& record, SynthParam& voice, double krate, double srate,
                    int64_t point_count);

// The left and right gains of a voice at a pan of `pan` tenths of a
// percent, from -500 (hard left) to 500 (hard right), limited to that
// range: the same power at every pan, 0.5 each at the centre.
struct PanGains {
  double left, right;
};
PanGains pan_gains(double pan);

// The gain of an effect send of s tenths of a percent: 0 to 1.
inline double send_gain(double s) { return s < 0 ? 0.0 : s > 1000 ? 1.0 : s / 1000.0; }

// One control period of an envelope, given the voice's message.  The
// message values are the EnvMessage ones; anything else stops the run.
void env_val(Envelope& env, int message);

// One control period of an LFO; returns its triangle output (-1..1).
double lfo_step(Lfo& lfo);

// ---- Per-sample work (voice_sample.cpp holds the tables) --------------------

// The refined interpolation table: four rows of 256 weights (one row per
// tap); interpolation_taps() holds the same weights by column, the four
// taps of column i at 4i..4i+3, and point_taps() those weights times
// POINT_SCALE, as the voices read them: a weight times a stored point is
// then exactly the weight times the point's value, since the scale is a
// power of two.
const double* interpolation_table();
const double* interpolation_taps();
const double* point_taps();

int filter_coef_a(int c);
int filter_coef_b(int q, int c);

// Ends a voice: envelope off, amplitude 0.
inline void end_voice(SynthParam& v) {
  v.vol.state = ENV_OFF;
  v.vol.value = 0;
  v.vol.counter = 0;
  v.amplitude = 0;
}

inline constexpr double VOICE_FLOOR = 1.52587890625e-05;  // 2^-16

// The interpolated sample at the voice's position times its amplitude;
// advances the position.  `s` is the bank's stored points, `taps` the
// weights by column for them (point_taps).
inline double voice_sample(SynthParam& v, const int16_t* s, const double* taps) {
  if (v.position >= v.end) {
    end_voice(v);
    return 0.0;
  }
  const double* w = taps + 4 * (255 - static_cast<int>(v.fraction * 256));
  const int64_t p = v.position;
  const double out = (w[0] * s[p] + w[1] * s[p + 1] + w[2] * s[p + 2] + w[3] * s[p + 3]) * v.amplitude;
  v.fraction += v.increment;
  const auto whole = static_cast<int64_t>(v.fraction);
  v.position += whole;
  v.fraction -= static_cast<double>(whole);
  if (v.loop_mode == LOOP_ALWAYS || (v.loop_mode == LOOP_UNTIL_RELEASE && v.vol.state != ENV_RELEASE)) {
    if (v.position >= v.loop_end)
      v.position = v.loop_start + (v.position - v.loop_start) % (v.loop_end - v.loop_start);
  }
  if (v.vol.state != ENV_DELAY && v.vol.state != ENV_ATTACK && v.vol.value < VOICE_FLOOR)
    end_voice(v);
  return out;
}

struct FilterCoefs {
  double a1, a2, g, k;
};
// The filter's coefficients for Q code q and cutoff code c.
FilterCoefs filter_coefs(int q, int c);

// Sets the filter coefficients for cutoff code c (q_code fixed per voice).
void set_filter_coefs(SynthParam& v, int c);

// How a voice's period goes into the signals.  By default it adds into
// them.  The first voice of a note sets them instead, as adding into zeros
// would (0 + its part; 0 after it ends); the last multiplies every sample
// of them by `scale` once its part is in.  Set, they save the passes that
// would clear the signals before the voices and scale them after.  With
// `into` the last voice goes one step further: instead of storing the
// scaled signal j it adds it into into[j] (a bus channel, say), as adding
// the stored signal there afterwards would.
struct VoiceMixing {
  bool first = false, last = false;
  double scale = 1;
  double* const* into = nullptr;
};

// n samples of a voice, each exactly what voice_sample and voice_filter
// give it (with the cutoff and amplitude ramps), added times the voice's
// left, right, reverb and chorus gains into out[0 .. signals - 1][i].  A
// voice that ends stops adding after the sample that ended it.
void voice_period(SynthParam& v, int n, const int16_t* s, const double* taps, double* const out[4],
                  int signals, const VoiceMixing& how = {});
// The same for two voices at once (faster: their filters run side by side),
// with every sum as voice_period(v0) then voice_period(v1) give it; the
// first of `how` applies to v0, the last to v1.
void voice_pair_period(SynthParam& v0, SynthParam& v1, int n, const int16_t* s,
                       const double* taps, double* const out[4], int signals,
                       const VoiceMixing& how = {});

// The filter's cutoff code (0 to 65535) for a cutoff in cents.
inline int cutoff_code(double cutoff) {
  const double d = (cutoff - 4622) * 65535 / 7226;
  return d > 0 ? (d < 65535 ? static_cast<int>(d) : 65535) : 0;
}

// The two-pole resonant lowpass at the voice's current cutoff and Q.
inline double voice_filter(SynthParam& v, double x) {
  if (v.cutoff != v.coef_cutoff) {
    const int c = cutoff_code(v.cutoff);
    v.coef_cutoff = v.cutoff;
    if (c != v.coef_code) set_filter_coefs(v, c);
  }
  const double y = v.g * x * v.k - v.a1 * v.y1 - v.a2 * v.y2;
  v.y2 = v.y1;
  v.y1 = y;
  return y * 0.03125;
}

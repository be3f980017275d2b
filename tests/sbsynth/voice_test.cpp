// Voices: pitch ratio, interpolation, filter coefficients, parameter
// translation and its limits, envelopes, LFOs, loops, and the statement's
// arguments as sf_synth takes them.
#include "sbsynth/synth_param.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "sbsynth/sf_synth.h"
#include "sbsynth/voice_harness.h"
#include "support/run_error.h"
#include "support/sf2_builder.h"

namespace {

TEST(PitchRatio, Table) {
  struct Case {
    int cents;
    double ratio;
  };
  const Case cases[] = {
      {0, 1.0},          {1200, 2.0},   {-1200, 0.5},
      {50, (1 + 1.05946) / 2}, {7000, 32.0}, {-13000, 1.0 / 1024},
      {-1, (0.01 * 1.88775 + 0.99 * 2.0) * 0.5}, {2400, 4.0}, {6000, 32.0},
      {-12000, 1.0 / 1024}, {700, 1.49831}, {-12001, 1.0 / 1024},
  };
  for (const Case& c : cases) EXPECT_NEAR(pitch_ratio(c.cents), c.ratio, 1e-12) << c.cents;
  EXPECT_EQ(pitch_ratio(2400), 4.0);
}

TEST(Filter, CoefficientsAndPassThrough) {
  struct Case {
    int c, q, a, b;
  };
  for (const Case& k : {Case{65535, 0, 0x30000, 0x10000}, Case{0, 0, 0x3FFEF, 0x200},
                        Case{32768, 0, 0x3FBFF, 0x2001}}) {
    EXPECT_EQ(filter_coef_a(k.c), k.a) << k.c;
    EXPECT_EQ(filter_coef_b(k.q, k.c), k.b) << k.c;
  }
  SynthParam v;
  set_filter_coefs(v, 0);
  EXPECT_NEAR(v.a1, -1.991928, 5e-7);
  EXPECT_EQ(v.a2, 0.9921875);
  // The widest cutoff with Q 0 passes its input unchanged.
  SynthParam open;
  open.cutoff = 13500;
  for (double x : {0.5, -0.25, 0.125, 1e-3}) EXPECT_EQ(voice_filter(open, x), x);
}

// B as the bit arithmetic defines it, branch by branch, for the check below.
int reference_coef_b(int q, int c) {
  const int v = ((c + 1) & 0x1F800) + 0x8800 + (15 - q) * 0x800;
  const int h = (v & 0x20000) >> 1;
  auto bit = [v](int n) { return (v >> n) & 1; };
  const int b16 = bit(16), b15 = bit(15), b14 = bit(14), b13 = bit(13), b12 = bit(12), b11 = bit(11);
  const int x = b16 & b15;
  const int y = b14 & x;
  const int e = (h == 0 && y == 0) ? 1 : b13;
  const int z = x == 0 ? b14 : 0;
  int w = (y * 0x4000 + e * 0x2000 + b12 * 0x1000 + b11 * 0x800 + ((c + 1) & 0x7FF)) * 8;
  if (!b16) w = (w & 0x3FF00) >> 8;
  if (!b15) w = (w & 0x3FFF0) >> 4;
  if (!z) w = (w & 0x3FFFC) >> 2;
  if (!b13 && !y) w = (w & 0x3FFFE) >> 1;
  return (w & 0xFFFF) + h;
}

TEST(Filter, CoefficientsForEveryCode) {
  // B and the coefficients, computed from tables, against the branch by
  // branch arithmetic for every Q code and cutoff code.
  for (int q = 0; q < 16; ++q)
    for (int c = 0; c < 65536; ++c) {
      const int A = filter_coef_a(c), B = reference_coef_b(q, c);
      ASSERT_EQ(filter_coef_b(q, c), B) << "q " << q << " c " << c;
      const FilterCoefs f = filter_coefs(q, c);
      const double a1 = -2 + (0x40000 - ((A - B) & 0x3FFFF)) / 65536.0;
      const double a2 = 1 - B / 65536.0;
      ASSERT_EQ(f.a1, a1) << "q " << q << " c " << c;
      ASSERT_EQ(f.a2, a2) << "q " << q << " c " << c;
      ASSERT_EQ(f.k, 1 + a1 + a2) << "q " << q << " c " << c;
      ASSERT_EQ(f.g, q <= 7 ? 2 * (16 - q) : 16 - (q & 7)) << "q " << q;
    }
}

TEST(Filter, HighResonanceStaysStable) {
  // Q values inside the format's range, at cutoffs across the code range
  // (the default one too): a step input never grows without bound.
  for (int q_cb : {0, 180, 500, 780, 820, 863, 960}) {
    for (double cutoff : {1500.0, 5000.0, 9000.0, 11000.0, 13500.0}) {
      SynthParam v;
      v.q = q_cb;
      v.q_code = std::min(15, q_cb / 12);
      v.cutoff = cutoff;
      double peak = 0;
      for (int i = 0; i < 20000; ++i) peak = std::max(peak, std::fabs(voice_filter(v, 0.5)));
      EXPECT_TRUE(std::isfinite(peak) && peak < 8) << "Q " << q_cb << " cutoff " << cutoff << " peak " << peak;
    }
  }
  // The translation limits the resonance code.
  VoiceRecord r;
  r.gen[GEN_FILTER_Q] = 900;
  r.gen[GEN_VELOCITY] = 127;
  SynthParam v;
  sf_param_trans(r, v, 100, 44100, 0);
  EXPECT_EQ(v.q_code, 15);
}

TEST(Interpolation, RefinedTable) {
  const double* r = interpolation_table();
  EXPECT_EQ(r[0], 0.0);
  // r[8n] is the previous coefficient; coefficients are w/32767 to ten places.
  EXPECT_NEAR(r[8], -114 / 32767.0, 5e-11);
  EXPECT_NEAR(r[8 * 32], 2070 / 32767.0, 5e-11);
  EXPECT_NEAR(r[8 * 127], -114 / 32767.0, 5e-11);
  EXPECT_NEAR(r[4], 0.5 * -114 / 32767.0, 5e-11);
  // Fraction 0 uses column 255 of each row.
  const double w[4] = {r[255], r[511], r[767], r[1023]};
  EXPECT_NEAR(w[0], (7 * 2070 + 1650) / 8.0 / 32767, 1e-10);
  EXPECT_NEAR(w[1], (7 * 25917 + 25784) / 8.0 / 32767, 1e-10);
  EXPECT_NEAR(w[2], (7 * 2070 + 2739) / 8.0 / 32767, 1e-10);
  EXPECT_NEAR(w[3], -114 / 8.0 / 32767, 1e-10);
  EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 0.917, 5e-4);
  // The voices' copy by column holds the same weights.
  // The voices' copies by column hold the same weights, and those for
  // stored points the weights over 32768.
  const double* taps = interpolation_taps();
  const double* for_points = point_taps();
  for (int i = 0; i < 256; ++i)
    for (int t = 0; t < 4; ++t) {
      ASSERT_EQ(taps[4 * i + t], r[256 * t + i]);
      ASSERT_EQ(for_points[4 * i + t], r[256 * t + i] / 32768);
    }
}

// A voice reading `points` (with the zero pad) from `start`.
struct BareVoice {
  std::vector<int16_t> points;
  SynthParam v;
  BareVoice(int n, int64_t loop_start, int64_t loop_end, double increment) {
    for (int i = 0; i < n; ++i) points.push_back(static_cast<int16_t>(i * 128));
    points.resize(points.size() + SAMPLE_PAD, 0);
    v.end = n;
    v.loop_start = loop_start;
    v.loop_end = loop_end;
    v.loop_mode = LOOP_ALWAYS;
    v.increment = increment;
    v.amplitude = 1;
    v.vol.state = ENV_SUSTAIN;
    v.vol.value = 1;
  }
  int64_t step() {
    voice_sample(v, points.data(), point_taps());
    return v.position;
  }
};

TEST(Loops, WrapModuloTheirLength) {
  // A 100-point loop overstepped by 3 continues 3 points after its start.
  BareVoice a(300, 100, 200, 1);
  a.v.position = 199;
  a.v.fraction = 0.5;
  a.v.increment = 3.5;
  EXPECT_EQ(a.step(), 103);
  // Steps longer than the loop stay inside it.
  BareVoice b(300, 100, 103, 0);
  b.v.increment = 7.25;
  int64_t expected = 0;
  double fraction = 0;
  for (int i = 0; i < 200; ++i) {
    fraction += 7.25;
    expected += static_cast<int64_t>(fraction);
    fraction -= static_cast<int64_t>(fraction);
    if (expected >= 103) expected = 100 + (expected - 100) % 3;
    ASSERT_EQ(b.step(), expected) << i;
  }
  // Until release: the loop holds while the envelope is not releasing.
  BareVoice c(300, 100, 110, 4);
  c.v.loop_mode = LOOP_UNTIL_RELEASE;
  c.v.position = 100;
  for (int i = 0; i < 50; ++i) ASSERT_LT(c.step(), 110);
  c.v.vol.state = ENV_RELEASE;
  while (c.v.vol.state != ENV_OFF) c.step();
  EXPECT_GE(c.v.position, 300);
}

TEST(Translation, LimitsPositionsAndLoops) {
  struct Case {
    int64_t start, end, loop_start, loop_end;
    int modes;
    int64_t v_start, v_end, v_loop_start, v_loop_end;
    int loop_mode;
  };
  const Case cases[] = {
      {10, 90, 20, 80, 1, 10, 90, 20, 80, LOOP_ALWAYS},
      {10, 90, 20, 80, 3, 10, 90, 20, 80, LOOP_UNTIL_RELEASE},
      {10, 90, 20, 80, 2, 10, 90, 20, 80, LOOP_ALWAYS},
      {10, 90, 20, 80, 0, 10, 90, 20, 80, LOOP_NONE},
      {10, 90, 50, 50, 1, 10, 90, 50, 50, LOOP_NONE},        // empty loop
      {10, 90, 60, 40, 1, 10, 90, 60, 40, LOOP_NONE},        // crossed loop
      {-5000000, 9000000000, -1, 200, 1, 0, 100, 0, 100, LOOP_ALWAYS},
      {150, 120, 130, 140, 1, 100, 100, 100, 100, LOOP_NONE},
  };
  for (const Case& c : cases) {
    VoiceRecord r;
    r.start = c.start;
    r.end = c.end;
    r.loop_start = c.loop_start;
    r.loop_end = c.loop_end;
    r.gen[GEN_SAMPLE_MODES] = c.modes;
    r.gen[GEN_VELOCITY] = 100;
    SynthParam v;
    sf_param_trans(r, v, 100, 8000, 100);
    EXPECT_EQ(v.start, c.v_start);
    EXPECT_EQ(v.end, c.v_end);
    EXPECT_EQ(v.loop_start, c.v_loop_start);
    EXPECT_EQ(v.loop_end, c.v_loop_end);
    EXPECT_EQ(v.loop_mode, c.loop_mode) << c.start << " " << c.modes;
  }
}

TEST(Translation, TimesRatesAndGeneratorRanges) {
  VoiceRecord r;
  for (int k = 0; k < 6; ++k) r.gen[GEN_VOL_ENV_DELAY + k] = 0;
  r.gen[GEN_VOL_ENV_DELAY + 4] = 0;
  r.gen[GEN_MOD_LFO_FREQ] = 0;
  r.gen[GEN_MOD_LFO_DELAY] = -12000;
  r.gen[GEN_VELOCITY] = 127;
  SynthParam v;
  sf_param_trans(r, v, 100, 44100, 0);
  EXPECT_DOUBLE_EQ(v.vol.attack_increment, 0.01);
  EXPECT_DOUBLE_EQ(v.vol.decay_factor, std::pow(10.0, -0.05));
  EXPECT_NEAR(v.mod_lfo.increment, 0.16352, 1e-12);
  EXPECT_EQ(v.mod_lfo.delay_count, 0);
  EXPECT_EQ(v.vol.delay_count, 100);
  EXPECT_EQ(v.attenuation, 0);
  sf_param_trans(r, v, 1023, 44100, 0);
  EXPECT_EQ(v.mod_lfo.delay_count, 0);

  // Sums beyond the format's ranges are limited: a release of 32767 falls
  // like one of 8000 timecents (100 s) and ends; long delays keep an exact
  // period count; -32768 still means no delay, attack or hold.
  VoiceRecord big;
  big.gen[GEN_VELOCITY] = 127;
  for (int k = 0; k < 6; ++k) big.gen[GEN_VOL_ENV_DELAY + k] = 32767;
  big.gen[GEN_VOL_ENV_DELAY + 4] = 32767;
  big.gen[GEN_MOD_ENV_DELAY] = -32768;
  big.gen[GEN_MOD_ENV_DELAY + 1] = -32768;
  big.gen[GEN_MOD_ENV_DELAY + 2] = -32768;
  big.gen[GEN_VIB_LFO_FREQ] = 6000;
  big.gen[GEN_VIB_LFO_DELAY] = 12000;
  big.gen[GEN_ATTENUATION] = 60000;
  big.gen[GEN_PAN] = -30000;
  SynthParam b;
  sf_param_trans(big, b, 1000, 44100, 0);
  EXPECT_EQ(b.vol.release_factor, std::pow(10.0, -5 / (std::pow(2.0, 8000 / 1200.0) * 1000)));
  EXPECT_LT(b.vol.release_factor, 1.0);
  EXPECT_EQ(b.vol.delay_count, static_cast<int64_t>(std::pow(2.0, 5000 / 1200.0) * 1000));
  EXPECT_EQ(b.vol.sustain, 0.0);  // 1440 cB is past 1000: none
  EXPECT_EQ(b.mod.delay_count, 0);
  EXPECT_EQ(b.mod.attack_increment, 1.0);
  EXPECT_EQ(b.mod.hold_count, 0);
  EXPECT_DOUBLE_EQ(b.vib_lfo.increment, 2 * 8.176 * std::pow(2.0, 4500 / 1200.0) / 1000);
  EXPECT_EQ(b.vib_lfo.delay_count, static_cast<int64_t>(std::pow(2.0, 5000 / 1200.0) * 1000));
  EXPECT_DOUBLE_EQ(b.attenuation, 0.4 * 1440);
  EXPECT_EQ(b.pan, -500);

  // The sample's rate sets the speed: 22050 Hz at 44100 plays half as fast.
  VoiceRecord s;
  s.gen[GEN_VELOCITY] = 100;
  s.sample_rate = 22050;
  sf_param_trans(s, v, 441, 44100, 0);
  EXPECT_EQ(v.rate_factor, 0.5);
  s.sample_rate = 0;
  sf_param_trans(s, v, 441, 44100, 0);
  EXPECT_EQ(v.rate_factor, 1.0);
}

TEST(Lfo, TriangleAndWrapForAnyStep) {
  Lfo slow;
  slow.value = 0.5;
  slow.increment = 0.16352;
  EXPECT_NEAR(lfo_step(slow), 2 * (0.66352 - 0.5), 1e-12);
  Lfo fast;
  fast.value = 0.5;
  fast.increment = 22.04;  // 4500 cents at 10 periods per second
  for (int i = 0; i < 1000; ++i) {
    const double out = lfo_step(fast);
    ASSERT_TRUE(fast.value >= -1 && fast.value < 1) << i << " " << fast.value;
    ASSERT_TRUE(out >= -1 && out <= 1);
  }
  Lfo delayed;
  delayed.value = 0.5;
  delayed.delay_counter = 2;
  delayed.increment = 0.1;
  EXPECT_EQ(lfo_step(delayed), 0.0);
  EXPECT_EQ(lfo_step(delayed), 0.0);
  EXPECT_NEAR(lfo_step(delayed), 0.2, 1e-12);
}

TEST(Envelope, Stages) {
  Envelope e;
  e.delay_count = 2;
  e.attack_increment = 0.4;
  e.hold_count = 1;
  e.decay_factor = 0.5;
  e.sustain = 0.3;
  e.release_factor = 0.1;
  struct Step {
    int message, state;
    double value;
  };
  const Step steps[] = {
      {MSG_NOTE_ON, ENV_DELAY, 0}, {MSG_NONE, ENV_DELAY, 0},  {MSG_NONE, ENV_ATTACK, 0.4},
      {MSG_NONE, ENV_ATTACK, 0.8}, {MSG_NONE, ENV_HOLD, 1},   {MSG_NONE, ENV_DECAY, 0.5},
      {MSG_NONE, ENV_SUSTAIN, 0.3}, {MSG_NONE, ENV_SUSTAIN, 0.3}, {MSG_RELEASE, ENV_RELEASE, 0.03},
      {MSG_NONE, ENV_RELEASE, 0.003}, {MSG_KILL, ENV_RELEASE, 0},
  };
  int i = 0;
  for (const Step& s : steps) {
    env_val(e, s.message);
    EXPECT_EQ(e.state, s.state) << "step " << i;
    EXPECT_NEAR(e.value, s.value, 1e-12) << "step " << i;
    ++i;
  }
}

// ---- Voices through sf_synth ---------------------------------------------------

SfSample steady(int16_t value, uint32_t rate = 8000) {
  SfSample s;
  s.data.assign(400, value);
  s.loop_start = 100;
  s.loop_end = 300;
  s.rate = rate;
  return s;
}

TEST(SfSynth, AttackReachesFullAmplitudeAndVelocityZeroIsSilent) {
  VoiceHarness h;
  ASSERT_TRUE(h.load_bytes("attack", sf_single(steady(16384), {{GEN_SAMPLE_MODES, 1}}).bytes()));
  h.start(60, 127);
  ASSERT_EQ(h.voices.count, 1);
  h.run(3);
  EXPECT_EQ(h.voices.voice[0].amplitude, 1.0);
  h.start(60, 0);
  ASSERT_EQ(h.voices.count, 1);
  for (double x : h.left(5)) ASSERT_EQ(x, 0.0);
  EXPECT_EQ(h.voices.voice[0].amplitude, 0.0);
}

TEST(SfSynth, ArgumentsAreLimited) {
  VoiceHarness h;
  ASSERT_TRUE(h.load_bytes("args", sf_single(steady(16384), {{GEN_SAMPLE_MODES, 1}}).bytes()));
  // Slots other than 0 and 1, an empty slot, and unusable numbers: no voices.
  for (double slot : {1.0, 2.0, -1.0, double(NAN), 1e300}) {
    h.start(60, 100, 0, 0, slot);
    EXPECT_EQ(h.voices.count, 0) << slot;
    for (double x : h.left(2)) ASSERT_EQ(x, 0.0);
  }
  h.start(60, 100, 0, 0, 0.7);  // truncates to slot 0
  EXPECT_EQ(h.voices.count, 1);
  // Key and velocity are limited to 0..127: a negative velocity is silent,
  // never NaN.
  h.start(60, -5);
  ASSERT_EQ(h.voices.count, 1);
  for (double x : h.left(4)) ASSERT_EQ(x, 0.0);
  h.start(500, 1000);
  EXPECT_EQ(h.voices.voice[0].key, 127);
  h.start(60, 100, 0, 0, 0, 16);
  EXPECT_EQ(h.voices.count, 1);
  EXPECT_EQ(h.voices.channel, &h.rs.midi_channels[16]);
  for (double preset : {-1.0, 1e12, double(NAN)}) {
    h.start(60, 100, 0, 0);
    SbsynthCall call;
    call.key = 60;
    call.velocity = 100;
    call.preset = preset;
    double out[4];
    sf_synth(&h.c, h.voices, IVAR, call, out);
    EXPECT_EQ(h.voices.count, 0) << preset;
  }
}

TEST(SfSynth, VolumeAndExpressionFollowChangesWhileANoteSounds) {
  // A held note whose channel volume or expression changes after some
  // periods ends at the level of a note that had the new value throughout.
  struct Case {
    int controller, before, after;
  } cases[] = {{7, 127, 64}, {11, 127, 40}, {7, 30, 127}, {11, 90, 0}, {7, 0, 100}};
  auto last_left = [](int controller, int before, int after) {
    VoiceHarness h;
    EXPECT_TRUE(h.load_bytes("level", sf_single(steady(16384), {{GEN_SAMPLE_MODES, 1}}).bytes()));
    h.rs.midi_channels[0].controllers[controller] = before;
    h.start(60, 127);
    h.run(6);
    h.rs.midi_channels[0].controllers[controller] = after;
    return h.run(6).back()[0];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("controller " + std::to_string(c.controller));
    const double changed = last_left(c.controller, c.before, c.after);
    const double throughout = last_left(c.controller, c.after, c.after);
    EXPECT_NEAR(changed, throughout, 1e-9 + 1e-9 * std::fabs(throughout)) << c.before << " -> " << c.after;
  }
}

TEST(SfSynth, ChannelOutsideTheRecords) {
  for (double channel : {17.0, -1.0, double(NAN)}) {
    VoiceHarness h;
    ASSERT_TRUE(h.load_bytes("channel", sf_single(steady(1)).bytes()));
    EXPECT_STOPS_WITH(h.start(60, 100, 0, 0, 0, channel), "Runtime error: sbsynth: channel");
  }
}

TEST(SfSynth, ControllersAndBend) {
  auto final_left = [](int c7, int c10, int bend, int zone_pan = 0, double* increment = nullptr) {
    VoiceHarness h;
    EXPECT_TRUE(h.load_bytes(
        "ctl", sf_single(steady(16384), {{GEN_SAMPLE_MODES, 1}, {GEN_PAN, int16_t(zone_pan)}})
                   .bytes()));
    h.rs.midi_channels[0].controllers[7] = c7;
    h.rs.midi_channels[0].controllers[10] = c10;
    h.rs.midi_channels[0].pitch_bend = bend;
    h.start(60, 127);
    const auto out = h.run(4);
    if (increment) *increment = h.voices.voice[0].increment;
    return std::array<double, 2>{out.back()[0], out.back()[1]};
  };
  const auto full = final_left(127, 64, 8192);
  EXPECT_GT(full[0], 0);
  EXPECT_EQ(full[0], full[1]);
  EXPECT_EQ(final_left(1000, 64, 8192), full);  // controllers limited to 127
  EXPECT_EQ(final_left(-3, 64, 8192), (std::array<double, 2>{0, 0}));
  // The channel's pan (64 the centre; 0 and 127 half the stereo width
  // either way) adds to the zone's own, and the sum sets the gains at the
  // same power for every pan: 0.5 each at the centre exactly, 0.707 on one
  // side alone at either edge.
  EXPECT_EQ(pan_gains(0).left, 0.5);
  EXPECT_EQ(pan_gains(0).right, 0.5);
  struct PanCase {
    int zone_pan, c10;
    double left, right;
  };
  const PanCase pans[] = {
      {0, 0, 0.707107, 0},
      {0, -40, 0.707107, 0},  // controller limited to 0
      {0, 127, 0.008677, 0.707054},
      {0, 500, 0.008677, 0.707054},
      {0, 96, 0.270598, 0.653281},
      {0, 32, 0.653281, 0.270598},
      {-500, 64, 0.707107, 0},  // a stereo pair's left sample
      {-500, 127, 0.506098, 0.493827},
      {500, 127, 0, 0.707107},  // past the edge: limited
      {250, 32, 0.5, 0.5},
      {-200, 80, 0.555303, 0.437766},
  };
  for (const PanCase& p : pans) {
    SCOPED_TRACE("zone pan " + std::to_string(p.zone_pan) + ", controller " +
                 std::to_string(p.c10));
    const auto out = final_left(127, p.c10, 8192, p.zone_pan);
    EXPECT_NEAR(out[0] / full[0] * 0.5, p.left, 1e-6);
    EXPECT_NEAR(out[1] / full[1] * 0.5, p.right, 1e-6);
  }
  double up = 0, over = 0, down = 0;
  final_left(127, 64, 16383, 0, &up);
  final_left(127, 64, 99999, 0, &over);
  final_left(127, 64, -5, 0, &down);
  EXPECT_EQ(up, pitch_ratio(199));
  EXPECT_EQ(over, up);
  EXPECT_EQ(down, pitch_ratio(-200));
}

TEST(SfSynth, VoiceEndsBelowTheFloorAndAtItsEnd) {
  // Release at the start (no sustain): the volume envelope decays below
  // 2^-16 and the voice ends.
  VoiceHarness h;
  ASSERT_TRUE(h.load_bytes("floor", sf_single(steady(16384), {{GEN_SAMPLE_MODES, 1},
                                                                {GEN_VOL_ENV_DELAY + 3, -4800},
                                                                {GEN_VOL_ENV_DELAY + 4, 1440}})
                                        .bytes()));
  h.start(60, 127);
  h.run(200);
  EXPECT_EQ(h.voices.voice[0].vol.state, ENV_OFF);
  for (double x : h.left(2)) EXPECT_EQ(x, 0.0);
  // No loop: the voice ends at the sample's end.
  VoiceHarness e;
  ASSERT_TRUE(e.load_bytes("end", sf_single(steady(16384)).bytes()));
  e.start(60, 127);
  e.run(60);  // 480 samples > 400 points
  EXPECT_EQ(e.voices.voice[0].vol.state, ENV_OFF);
}

}  // namespace

TEST(SfSynth, ExclusiveClassEndsTheEarlierNoteOfItsClass) {
  // Presets 0 and 1 play an instrument of class 1, preset 2 one of class 2,
  // preset 3 one without a class; all hold a steady sample.  Note A sounds
  // for ten periods, then note B starts: A's voice goes into a fast release
  // (instead of its own of 1 s) only when B has its class, its preset and
  // its channel.
  SfBank bank;
  bank.samples.push_back(steady(16384));
  const int classes[] = {1, 2, 0};
  for (int c : classes) {
    SfZone iz;
    iz.gens = {{GEN_SAMPLE_MODES, 1}, {GEN_VOL_ENV_DELAY + 5, 0}};  // release 1 s
    if (c) iz.gens.push_back({GEN_EXCLUSIVE_CLASS, static_cast<int16_t>(c)});
    iz.sample = 0;
    bank.instruments.push_back(SfInstrument{"inst", {iz}});
  }
  SfZone pz[4];
  const int instrument_of[] = {0, 0, 1, 2};
  for (int p = 0; p < 4; ++p) {
    pz[p].instrument = instrument_of[p];
    bank.presets.push_back(SfPreset{"p", static_cast<uint16_t>(p), 0, {pz[p]}});
  }
  struct Case {
    const char* what;
    int preset_a, preset_b;
    double channel_b;
    bool ended;
  } cases[] = {
      {"same class, preset and channel", 0, 0, 0, true},
      {"another channel", 0, 0, 1, false},
      {"another preset of the same class", 0, 1, 0, false},
      {"another class", 0, 2, 0, false},
      {"no class", 3, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VoiceHarness h;
    ASSERT_TRUE(h.load_bytes("exclusive", bank.bytes()));
    h.start(46, 127, c.preset_a);
    h.run(10);
    const double before = h.voices.voice[0].vol.release_factor;
    {
      SbsynthVoices b;
      SbsynthCall call;
      call.key = 42;
      call.velocity = 127;
      call.preset = c.preset_b;
      call.channel = c.channel_b;
      double out[4];
      sf_synth(&h.c, b, IVAR, call, out);
      ASSERT_EQ(b.count, 1);
      h.run(1);
    }
    const SynthParam& a = h.voices.voice[0];
    EXPECT_EQ(a.vol.state == ENV_RELEASE, c.ended);
    if (c.ended) {
      // 100 dB in 2^(-200/1200) s, at 1000 periods a second.
      EXPECT_DOUBLE_EQ(a.vol.release_factor, std::pow(10.0, -5 / (std::pow(2.0, -200 / 1200.0) * 1000)));
      EXPECT_LT(a.vol.release_factor, before);
    }
  }
}

// ---- A period at a time ----------------------------------------------------------

TEST(VoicePeriod, SameSamplesAsOneSampleAtATime) {
  // Voices in different states run a period at a time, alone or two side
  // by side, against voice_sample and voice_filter one sample at a time:
  // the same sums, bit for bit, and the same state after each period.
  // Held loops, an unlooped sample that ends inside a period, a cutoff
  // swept by an LFO and the modulation envelope with resonance, a cutoff
  // that creeps (its code stays put over some periods and not over
  // others), a loop until release that is released, a decay below the
  // floor.  Each is also mixed as the first or the last voice of a note,
  // the last storing its signals or adding them into buses.
  const std::vector<std::vector<SfGen>> kinds = {
      {{GEN_SAMPLE_MODES, 1}},
      {{GEN_SAMPLE_MODES, 0}},
      {{GEN_SAMPLE_MODES, 1}, {GEN_FILTER_FC, 6000}, {GEN_FILTER_Q, 120},
       {GEN_MOD_LFO_TO_FC, 2400}, {GEN_MOD_LFO_FREQ, 2000}, {GEN_MOD_ENV_TO_FC, -3000},
       {GEN_MOD_ENV_DELAY + 1, -2000}},
      {{GEN_SAMPLE_MODES, 1}, {GEN_MOD_ENV_TO_FC, 60}, {GEN_MOD_ENV_DELAY + 3, 4000},
       {GEN_MOD_ENV_DELAY + 4, 500}},
      {{GEN_SAMPLE_MODES, 3}, {GEN_VOL_ENV_DELAY + 5, -1200}},
      {{GEN_SAMPLE_MODES, 1}, {GEN_VOL_ENV_DELAY + 3, -4800}, {GEN_VOL_ENV_DELAY + 4, 1440}},
  };
  SfSample wave;
  for (int i = 0; i < 400; ++i) wave.data.push_back(static_cast<int16_t>(9000 * std::sin(i * 0.37)));
  wave.loop_start = 100;
  wave.loop_end = 300;
  const int16_t* points = nullptr;
  for (std::size_t a = 0; a < kinds.size(); ++a)
    for (std::size_t b = 0; b < kinds.size(); ++b) {
      SCOPED_TRACE("voices " + std::to_string(a) + " and " + std::to_string(b));
      VoiceHarness ha, hb;
      ASSERT_TRUE(ha.load_bytes("period_a", sf_single(wave, kinds[a]).bytes()));
      ASSERT_TRUE(hb.load_bytes("period_b", sf_single(wave, kinds[b]).bytes()));
      ha.start(60, 100);
      hb.start(67, 90);
      points = ha.voices.points;
      ASSERT_EQ(ha.voices.count, 1);
      ASSERT_EQ(hb.voices.count, 1);
      const int n = ha.c.env.ksmps;
      for (int period = 0; period < 120; ++period) {
        if (period == 40) ha.voices.voice[0].message = hb.voices.voice[0].message = MSG_RELEASE;
        double o[4];
        SbsynthCall call;
        sf_synth(&ha.c, ha.voices, KSIG, call, o);
        sf_synth(&hb.c, hb.voices, KSIG, call, o);
        // Gains as the first sample sets them.
        SynthParam& va = ha.voices.voice[0];
        SynthParam& vb = hb.voices.voice[0];
        va.pan_left = 0.3, va.pan_right = 0.7, va.reverb = 0.2, va.chorus = 0.1;
        vb.pan_left = 0.6, vb.pan_right = 0.4, vb.reverb = 0.5, vb.chorus = 0.25;
        // One sample at a time, the first voice then the second.
        SynthParam ra = va, rb = vb;
        std::vector<double> expected(4 * static_cast<std::size_t>(n), 0.0);
        for (int i = 0; i < n; ++i)
          for (SynthParam* v : {&ra, &rb}) {
            if (v->vol.state == ENV_OFF) continue;
            const double x = voice_filter(*v, voice_sample(*v, points, point_taps()));
            v->cutoff += v->cutoff_slope;
            v->amplitude += v->amplitude_slope;
            const double gains[4] = {v->pan_left, v->pan_right, v->reverb, v->chorus};
            for (int k = 0; k < 4; ++k) expected[static_cast<std::size_t>(k * n + i)] += gains[k] * x;
          }
        // Mixed as a note's voices are: the first sets signals that hold
        // anything (NaN here), the last scales them; or the last adds the
        // scaled signals into buses that hold something already.
        std::vector<double> scaled = expected, bus(expected.size()), into_bus(expected.size());
        for (double& x : scaled) x *= 0.25;
        for (std::size_t i = 0; i < bus.size(); ++i) {
          bus[i] = 0.5 - 0.001 * static_cast<double>(i);
          into_bus[i] = bus[i] + scaled[i];
        }
        struct Mixing {
          bool first, last, into;
        };
        for (bool pair : {true, false})
          for (const Mixing m : {Mixing{false, false, false}, Mixing{true, false, false},
                                 Mixing{false, true, false}, Mixing{true, true, false},
                                 Mixing{false, true, true}, Mixing{true, true, true}}) {
            SynthParam pa = va, pb = vb;
            std::vector<double> got(4 * static_cast<std::size_t>(n), m.first ? std::nan("") : 0.0);
            std::vector<double> buses = bus;
            double* const out[4] = {got.data(), got.data() + n, got.data() + 2 * n, got.data() + 3 * n};
            double* const into[4] = {buses.data(), buses.data() + n, buses.data() + 2 * n,
                                     buses.data() + 3 * n};
            double* const* targets = m.into ? into : nullptr;
            if (pair) {
              voice_pair_period(pa, pb, n, points, point_taps(), out, 4,
                                VoiceMixing{m.first, m.last, 0.25, targets});
            } else {
              voice_period(pa, n, points, point_taps(), out, 4, VoiceMixing{m.first, false, 0.25});
              voice_period(pb, n, points, point_taps(), out, 4,
                           VoiceMixing{false, m.last, 0.25, targets});
            }
            const std::string what = "period " + std::to_string(period) +
                                     (pair ? ", pair" : ", one by one") + ", first " +
                                     std::to_string(m.first) + ", last " + std::to_string(m.last) +
                                     ", into " + std::to_string(m.into);
            if (m.into)
              ASSERT_EQ(buses, into_bus) << what;
            else
              ASSERT_EQ(got, m.last ? scaled : expected) << what;
            for (auto [p, r] : {std::pair{&pa, &ra}, std::pair{&pb, &rb}}) {
              ASSERT_EQ(p->position, r->position);
              ASSERT_EQ(p->fraction, r->fraction);
              ASSERT_EQ(p->amplitude, r->amplitude);
              ASSERT_EQ(p->cutoff, r->cutoff);
              ASSERT_EQ(p->y1, r->y1);
              ASSERT_EQ(p->y2, r->y2);
              ASSERT_EQ(p->vol.state, r->vol.state);
            }
          }
        va = ra;
        vb = rb;
      }
    }
}

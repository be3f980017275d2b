// sbsynth end to end: fixture banks rendered by brevio, compared sample by
// sample with a plain model of one voice; then the TimGM6mb bank (pitch,
// envelope against FluidSynth, a medley) when it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "cli/render_support.h"
#include "engine/output.h"
#include "sbsynth/soundfont.h"
#include "sbsynth/synth_param.h"
#include "support/midi_bytes.h"
#include "support/sf2_builder.h"

namespace {

// ---- Fixture banks and the one-voice model -------------------------------------

// At 8000 Hz and 1000 periods per second (8 samples a period), velocity
// 127, controllers 7 and 11 at 127 and pan centred, a voice with the
// default filter is 0.125 x its interpolated sample x its amplitude.
const char* const orchestra =
    "global { srate 8000; krate 1000; outchannels 2; send(mix; ; sb); }\n"
    "instr note(k) { ivar x; x = midicc(0, 7, 127); sbsynth(0, k, 127; sb;); }\n"
    "instr mix() { output(input); }\n";

struct Model {
  std::vector<int16_t> points;  // the bank's data with its zero pad
  int64_t start = 0, end = 0, loop_start = 0, loop_end = 0;
  bool loop = false;
  double increment = 1;
  std::vector<double> volume;  // volume envelope value per period (after its step)
  bool released_at_end = true;  // the last value repeats
};

std::vector<int16_t> points_of(const SfBank& bank) {
  std::vector<int16_t> p;
  for (const SfSample& s : bank.samples) {
    p.insert(p.end(), s.data.begin(), s.data.end());
    p.insert(p.end(), static_cast<std::size_t>(s.pad), 0);
  }
  p.insert(p.end(), SAMPLE_PAD, 0);
  return p;
}

// The left channel the model predicts for `frames` frames.
std::vector<int16_t> model_left(const Model& m, int frames) {
  const double* r = interpolation_table();
  std::vector<int16_t> out;
  double amplitude = 0, slope = 0, fraction = 0;
  int64_t p = m.start;
  bool on = true;
  for (int n = 0; n < frames; ++n) {
    const std::size_t k = static_cast<std::size_t>(n / 8);
    const double vol = k < m.volume.size() ? m.volume[k] : m.volume.back();
    if (n % 8 == 0) slope = (std::min(1.0, vol) - amplitude) / 8;
    if (!on || p >= m.end) {
      on = false;
      out.push_back(0);
      continue;
    }
    const int i = 255 - static_cast<int>(fraction * 256);
    auto s = [&](int64_t at) { return m.points[static_cast<std::size_t>(at)] / 32768.0; };
    const double x = (r[i] * s(p) + r[256 + i] * s(p + 1) + r[512 + i] * s(p + 2) + r[768 + i] * s(p + 3)) *
                     amplitude;
    fraction += m.increment;
    p += static_cast<int64_t>(fraction);
    fraction -= static_cast<int64_t>(fraction);
    if (m.loop && p >= m.loop_end) p = m.loop_start + (p - m.loop_start) % (m.loop_end - m.loop_start);
    if (vol < 1.52587890625e-05) on = false;
    amplitude += slope;
    out.push_back(sample_to_16bit(x * 0.5 * 0.25));
  }
  return out;
}

std::vector<int16_t> left_of(const Render& r) {
  std::vector<int16_t> l;
  for (std::size_t i = 0; i < r.samples.size(); i += 2) l.push_back(r.samples[i]);
  return l;
}

Render render_bank(const std::string& name, const SfBank& bank, const std::string& score) {
  const std::string dir = scratch_dir("render_sb_" + name + "_bank");
  write_file(dir + "/bank.sf2", bank.bytes());
  return render("sb_" + name, orchestra, score, {"-sbank0", dir + "/bank.sf2"});
}

// Compares the first `frames` left samples; reports the first difference.
void expect_model(const Render& r, const Model& m, int frames, const std::string& what) {
  ASSERT_EQ(r.run.status, 0) << what << "\n" << r.run.out;
  const std::vector<int16_t> got = left_of(r);
  ASSERT_GE(static_cast<int>(got.size()), frames) << what;
  const std::vector<int16_t> want = model_left(m, frames);
  for (int n = 0; n < frames; ++n)
    ASSERT_EQ(got[static_cast<std::size_t>(n)], want[static_cast<std::size_t>(n)])
        << what << ": frame " << n;
  // Both channels carry the same signal with the pan centred.
  for (std::size_t i = 0; i + 1 < r.samples.size(); i += 2) ASSERT_EQ(r.samples[i], r.samples[i + 1]);
}

SfSample constant(int16_t value, int n, bool loop) {
  SfSample s;
  s.data.assign(static_cast<std::size_t>(n), value);
  s.loop_start = loop ? 0 : 0;
  s.loop_end = loop ? static_cast<uint32_t>(n) : 0;
  return s;
}

Model model_for(const SfBank& bank, int sample, bool loop, std::vector<double> volume) {
  Model m;
  m.points = points_of(bank);
  const SfSample& s = bank.samples[static_cast<std::size_t>(sample)];
  m.start = bank.sample_start(sample);
  m.end = m.start + static_cast<int64_t>(s.data.size());
  m.loop_start = m.start + s.loop_start;
  m.loop_end = m.start + s.loop_end;
  m.loop = loop;
  m.volume = std::move(volume);
  return m;
}

TEST(SbsynthRender, KeyRangeZonesChooseTheSample) {
  SfBank bank;
  bank.samples = {constant(8000, 200, true), constant(-12000, 200, true)};
  SfZone low, high;
  low.gens = {sf_range(GEN_KEY_RANGE, 0, 59), {GEN_SCALE_TUNING, 0}, {GEN_SAMPLE_MODES, 1}};
  low.sample = 0;
  high.gens = {sf_range(GEN_KEY_RANGE, 61, 127), {GEN_SCALE_TUNING, 0}, {GEN_SAMPLE_MODES, 1}};
  high.sample = 1;
  bank.instruments = {SfInstrument{"split", {low, high}}};
  SfZone pz;
  pz.instrument = 0;
  bank.presets = {SfPreset{"split", 0, 0, {pz}}};
  struct Case {
    int key, sample;  // -1: no zone
  };
  for (const Case& c : {Case{59, 0}, Case{0, 0}, Case{61, 1}, Case{127, 1}, Case{60, -1}}) {
    const std::string what = "key " + std::to_string(c.key);
    const Render r = render_bank("keys" + std::to_string(c.key), bank,
                                 "0 note 0.05 " + std::to_string(c.key) + "\n");
    if (c.sample < 0) {
      ASSERT_EQ(r.run.status, 0);
      ASSERT_FALSE(r.samples.empty());
      for (int16_t s : r.samples) ASSERT_EQ(s, 0) << what;
      continue;
    }
    expect_model(r, model_for(bank, c.sample, true, {1.0}), 300, what);
  }
}

TEST(SbsynthRender, AttackRamp) {
  // Attack of -4800 timecents: 1/16 s, an increment of 0.016 a period.
  const SfBank bank = sf_single(constant(16000, 400, true),
                                {{GEN_SAMPLE_MODES, 1}, {GEN_VOL_ENV_DELAY + 1, -4800}});
  std::vector<double> volume;
  const double increment = 1 / (std::pow(2.0, -4800 / 1200.0) * 1000);
  double v = 0;
  while (v + increment < 1) volume.push_back(v += increment);
  volume.push_back(1.0);
  ASSERT_EQ(volume.size(), 63u);
  const Render r = render_bank("attack", bank, "0 note 0.1 60\n");
  expect_model(r, model_for(bank, 0, true, volume), 700, "attack");
}

TEST(SbsynthRender, FractionZeroWeightsAndUnloopedEnd) {
  // An impulse in an unlooped 40-point sample: at one point per sample the
  // four taps of column 255 pass over it; reads beyond the sample's end
  // find its zero points, and the voice stops at the end.
  SfSample s = constant(0, 40, false);
  s.data[30] = 32767;
  s.data[39] = 20000;
  const SfBank bank = sf_single(s);
  const Render r = render_bank("impulse", bank, "0 note 0.02 60\n");
  expect_model(r, model_for(bank, 0, false, {1.0}), 160, "impulse");
  const std::vector<int16_t> left = left_of(r);
  EXPECT_EQ(left[27], sample_to_16bit(interpolation_table()[1023] * (32767 / 32768.0) * 0.125));
  EXPECT_GT(left[28], 250);   // about 0.07 x 0.125 x 32767
  EXPECT_GT(left[29], 3200);  // about 0.79
  EXPECT_GT(left[30], 240);   // about 0.06
  for (std::size_t n = 40; n < left.size(); ++n) ASSERT_EQ(left[n], 0) << n;
}

TEST(SbsynthRender, StepLongerThanTheLoop) {
  // Two octaves up (4 points a sample) through a 3-point loop.
  SfSample s;
  for (int i = 0; i < 60; ++i) s.data.push_back(static_cast<int16_t>(300 * i));
  s.loop_start = 20;
  s.loop_end = 23;
  const SfBank bank = sf_single(s, {{GEN_SAMPLE_MODES, 1}, {GEN_COARSE_TUNE, 24}});
  Model m = model_for(bank, 0, true, {1.0});
  m.increment = 4;
  const Render r = render_bank("shortloop", bank, "0 note 0.05 60\n");
  // (The note is released in period 49, frame 392.)
  expect_model(r, m, 392, "short loop");
  // Inside the loop every frame reads from points 20..25 only.
  const std::vector<int16_t> left = left_of(r);
  for (std::size_t n = 16; n < 392; ++n) ASSERT_LT(left[n], 300 * 26 / 8) << n;
}

TEST(SbsynthRender, ReleaseAndTheEndOfTheRun) {
  // Release of -2400 timecents (1/4 s): the level falls by 10^-0.02 a
  // period from the period whose start passes the release time.
  const SfBank bank = sf_single(constant(16000, 400, true),
                                {{GEN_SAMPLE_MODES, 1}, {GEN_VOL_ENV_DELAY + 5, -2400}});
  const double factor = std::pow(10.0, -5 / (std::pow(2.0, -2400 / 1200.0) * 1000));
  std::vector<double> volume(19, 1.0);  // periods 0..18
  double v = 1;
  while (v >= 1.52587890625e-05) volume.push_back(v *= factor);
  const int last_period = static_cast<int>(volume.size()) - 1;  // the voice ends in it
  const Render r = render_bank("release", bank, "0 note 0.02 60\n");
  const int frames = static_cast<int>(r.samples.size() / 2);
  expect_model(r, model_for(bank, 0, true, volume), std::min(frames, 8 * (last_period + 1)),
               "release");
  // The voice ends in the first sample of last_period; the run ends within
  // two control periods of it.
  EXPECT_GE(frames, 8 * (last_period + 1));
  EXPECT_LE(frames, 8 * (last_period + 3));
}

TEST(SbsynthRender, EachStatementKeepsItsVoices) {
  // Two sbsynth statements in one instance sound like two instances.
  SfSample s;
  for (int i = 0; i < 300; ++i) s.data.push_back(static_cast<int16_t>(6000 * std::sin(i * 0.2)));
  s.loop_start = 50;
  s.loop_end = 250;
  const SfBank bank = sf_single(s, {{GEN_SAMPLE_MODES, 1}});
  const std::string dir = scratch_dir("render_sb_two_bank");
  write_file(dir + "/bank.sf2", bank.bytes());
  // The effect is declared after the instrument that feeds its bus.
  const std::string head = "global { srate 8000; krate 1000; outchannels 2; send(mix; ; sb); }\n";
  const std::string tail = "instr mix() { output(input); }\n";
  const Render both = render(
      "sb_two", head + "instr n(a, b) { ivar x; x = midicc(0, 7, 127);\n"
                      "  sbsynth(0, a, 127; sb;); sbsynth(0, b, 90; sb;); }\n" + tail,
      "0 n 0.05 60 67\n", {"-sbank0", dir + "/bank.sf2"});
  const Render apart = render(
      "sb_apart", head + "instr n(a, v) { ivar x; x = midicc(0, 7, 127); sbsynth(0, a, v; sb;); }\n" + tail,
      "0 n 0.05 67 90\n0 n 0.05 60 127\n", {"-sbank0", dir + "/bank.sf2"});
  ASSERT_EQ(both.run.status, 0) << both.run.out;
  ASSERT_EQ(apart.run.status, 0) << apart.run.out;
  ASSERT_EQ(both.samples.size(), apart.samples.size());
  EXPECT_GT(*std::max_element(both.samples.begin(), both.samples.end()), 500);
  for (std::size_t i = 0; i < both.samples.size(); ++i)
    ASSERT_NEAR(both.samples[i], apart.samples[i], 1) << i;
}

TEST(SbsynthRender, StatementArguments) {
  const SfBank bank = sf_single(constant(16000, 400, true), {{GEN_SAMPLE_MODES, 1}});
  const std::string dir = scratch_dir("render_sb_args_bank");
  write_file(dir + "/bank.sf2", bank.bytes());
  // The effect is declared after the instrument that feeds its bus.
  const std::string head = "global { srate 8000; krate 1000; outchannels 2; send(mix; ; sb); }\n";
  const std::string tail = "instr mix() { output(input); }\n";
  auto run = [&](const std::string& name, const std::string& body) {
    return render("sb_arg_" + name, head + "instr n() { ivar x; x = midicc(0, 7, 127);\n" + body + "}\n" + tail,
                  "0 n 0.03\n", {"-sbank0", dir + "/bank.sf2"});
  };
  const Render plain = run("plain", "sbsynth(0, 60, 100; sb;);\n");
  ASSERT_EQ(plain.run.status, 0) << plain.run.out;
  ASSERT_GT(*std::max_element(plain.samples.begin(), plain.samples.end()), 1000);
  // A negative velocity is velocity 0 (silent) and leaves the other
  // statement's sound on the bus intact; slot 1 holds no bank, slot 5 none.
  for (const char* extra : {"sbsynth(0, 60, -20; sb;);", "sbsynth(1, 60, 100; sb;);",
                            "sbsynth(5, 60, 100; sb;);", "sbsynth(0, 60, 100; sb; 9, 0, 0);"}) {
    const Render r = run("extra", std::string("sbsynth(0, 60, 100; sb;);\n") + extra + "\n");
    ASSERT_EQ(r.run.status, 0) << extra << "\n" << r.run.out;
    EXPECT_EQ(r.samples, plain.samples) << extra;
  }
  // Controller values beyond 127 act as 127; a controller read on channel 16.
  const Render loud = run("loud", "x = midicc(3, 7, 5000); sbsynth(0, 60, 100; sb; 0, 3, 0);\n");
  EXPECT_EQ(loud.samples, plain.samples);
  const Render on16 = run("ch16", "x = midicc(16, 7, 0); sbsynth(0, 60, 100; sb; 0, 16, 0);\n");
  ASSERT_EQ(on16.run.status, 0) << on16.run.out;
  for (int16_t s : on16.samples) ASSERT_EQ(s, 0);
  const Render bad = run("ch17", "sbsynth(0, 60, 100; sb; 0, 17, 0);\n");
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.out.find("Runtime error: sbsynth: channel 17"), std::string::npos) << bad.run.out;
}

TEST(SbsynthRender, MidiNotesPlayTheirChannelsProgramAndTheDrumBank) {
  // Three presets, each a constant: program 0 and program 24 of bank 0, and
  // program 0 of bank 128.  The file sets channel 1's volume (controller 7)
  // to 127 and asks for program 24 on channel 2, then plays one note on
  // channel 1, one on channel 2 and one on channel 10, 0.1 s apart.  Each
  // note's sbsynth names no preset, channel or bank: it plays its channel's
  // program (the drum bank on channel 10) and follows its channel's volume
  // (100, the General MIDI start value, on channels 2 and 10).
  SfBank bank;
  const int16_t values[] = {8000, -16000, 24000};
  for (int i = 0; i < 3; ++i) {
    bank.samples.push_back(constant(values[i], 400, true));
    SfZone iz;
    iz.gens = {{GEN_SAMPLE_MODES, 1}};
    iz.sample = i;
    bank.instruments.push_back(SfInstrument{"inst", {iz}});
  }
  SfZone pz[3];
  for (int i = 0; i < 3; ++i) pz[i].instrument = i;
  bank.presets = {SfPreset{"piano", 0, 0, {pz[0]}}, SfPreset{"guitar", 24, 0, {pz[1]}},
                  SfPreset{"drums", 0, 128, {pz[2]}}};
  // 100 ticks a quarter note of 0.5 s: a tick is 5 ms.
  const MidiBytes track = {0x00, 0xB0, 0x07, 0x7F,  // channel 1 volume 127
                           0x00, 0xC1, 24,          // channel 2 program 24
                           0x00, 0x90, 60, 127, 16, 0x80, 60, 0,  // channel 1
                           4, 0x91, 60, 127, 16, 0x81, 60, 0,     // channel 2
                           4, 0x99, 60, 127, 16, 0x89, 60, 0};    // channel 10
  const std::string dir = scratch_dir("render_sb_midi_bank");
  write_file(dir + "/bank.sf2", bank.bytes());
  write_file(dir + "/notes.mid", midi_text(midi_file(0, 100, {track + kEndOfTrack})));
  const Render r =
      render("sb_midi",
             "global { srate 8000; krate 1000; outchannels 2; send(mix; ; sb); }\n"
             "instr one(note, vel) { sbsynth(0, note, vel; sb;); }\n"
             "instr two(note, vel) channel 2 { sbsynth(0, note, vel; sb;); }\n"
             "instr ten(note, vel) channel 10 { sbsynth(0, note, vel; sb;); }\n"
             "instr mix() { output(input); }\n",
             "", {"-sbank0", dir + "/bank.sf2", "-midi", dir + "/notes.mid"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(r.run.out.find("Warning"), std::string::npos) << r.run.out;
  // A held note at one point a sample: the interpolation weights of column
  // 255, then 0.5 x 0.25 for the centred pan and the voices' mix.
  const double* t = interpolation_table();
  const double weights = t[255] + t[511] + t[767] + t[1023];
  const double start_volume = (100 / 127.0) * (100 / 127.0);  // 400 log10(100/127) centibels
  const double gains[] = {1, start_volume, start_volume};
  const std::vector<int16_t> left = left_of(r);
  for (int i = 0; i < 3; ++i) {
    const std::size_t frame = static_cast<std::size_t>(400 + 800 * i);  // 0.05 s into the note
    ASSERT_LT(frame, left.size());
    EXPECT_NEAR(left[frame], values[i] / 32768.0 * weights * 0.125 * gains[i] * 32767, 2)
        << "note " << i;
  }
}

// ---- TimGM6mb ------------------------------------------------------------------

const char* const timgm6mb = kTimGM6mb;

bool have_timgm6mb() {
  std::FILE* f = std::fopen(timgm6mb, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

#define REQUIRE_TIMGM6MB()                                                               \
  if (!have_timgm6mb())                                                                  \
  GTEST_SKIP() << "TimGM6mb.sf2 is not installed (Debian package timgm6mb-soundfont; " \
                  "tools/install-deps.sh installs it)"

// A GM orchestra: instrument `gm` plays preset p of bank b at key k,
// velocity v for its duration, with channel volume 127.
std::string gm_orchestra(int srate) {
  return "global { srate " + std::to_string(srate) +
         "; krate 100; outchannels 2; send(mix; ; sb); }\n"
         "instr gm(p, b, k, v) { ivar x; x = midicc(0, 7, 127); sbsynth(0, k, v; sb; p, 0, b); }\n"
         "instr mix() { output(input); }\n";
}

// Frequency of the strongest spectral peak of `x` (a power-of-two
// transform with a parabolic peak fit).
double strongest_frequency(const std::vector<double>& x, double rate) {
  std::size_t n = 1;
  while (n < x.size()) n <<= 1;
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(x.size()));
    a[i] = x[i] * w;
  }
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
  std::size_t best = 1;
  for (std::size_t k = 1; k < n / 2; ++k)
    if (std::abs(a[k]) > std::abs(a[best])) best = k;
  const double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
  const double shift = 0.5 * (l - r) / (l - 2 * c + r);
  return (static_cast<double>(best) + shift) * rate / static_cast<double>(n);
}

std::vector<double> left_doubles(const Render& r, std::size_t from, std::size_t count) {
  std::vector<double> x;
  for (std::size_t i = from; i < from + count && 2 * i < r.samples.size(); ++i) x.push_back(r.samples[2 * i]);
  return x;
}

TEST(SbsynthTimGM6mb, PitchAtBothRates) {
  REQUIRE_TIMGM6MB();
  struct Case {
    int srate, preset, key;
    double hz;
  };
  for (const Case& c : {Case{44100, 0, 69, 440}, Case{32000, 0, 69, 440}, Case{44100, 73, 81, 880},
                        Case{32000, 73, 81, 880}}) {
    const std::string what = std::to_string(c.srate) + " preset " + std::to_string(c.preset);
    const Render r = render("sb_pitch" + std::to_string(c.srate) + "_" + std::to_string(c.preset),
                            gm_orchestra(c.srate),
                            "0 gm 1 " + std::to_string(c.preset) + " 0 " + std::to_string(c.key) + " 100\n",
                            {"-sbank0", timgm6mb});
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    const double f = strongest_frequency(left_doubles(r, static_cast<std::size_t>(c.srate) / 10,
                                                      static_cast<std::size_t>(c.srate) / 2),
                                         c.srate);
    EXPECT_NEAR(f, c.hz, c.hz * 0.005) << what;
  }
}

// A one-note standard MIDI file: controller 7 at 127, key 69 velocity 100
// for 1.5 s on channel 1 (480 ticks a quarter at 120 beats a minute).
std::string one_note_midi() {
  const std::string track = std::string("\x00\xB0\x07\x7F", 4) + std::string("\x00\x90\x45\x64", 4) +
                            std::string("\x8B\x20\x80\x45\x00", 5) + std::string("\x00\xFF\x2F\x00", 4);
  std::string f = std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14) + "MTrk";
  for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((track.size() >> shift) & 0xFF));
  return f + track;
}

std::vector<double> rms_windows(const std::vector<int16_t>& interleaved, int channels, int rate,
                                int windows) {
  std::vector<double> out;
  const std::size_t w = static_cast<std::size_t>(rate) / 10;
  for (int k = 0; k < windows; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i < w; ++i) {
      const std::size_t at = (static_cast<std::size_t>(k) * w + i) * static_cast<std::size_t>(channels);
      const double x = at < interleaved.size() ? interleaved[at] : 0.0;
      sum += x * x;
    }
    out.push_back(std::sqrt(sum / static_cast<double>(w)));
  }
  return out;
}

TEST(SbsynthTimGM6mb, EnvelopeNearFluidSynthAndRunLength) {
  REQUIRE_TIMGM6MB();
  const Render r = render("sb_envelope", gm_orchestra(44100), "0 gm 1.5 0 0 69 100\n",
                          {"-sbank0", timgm6mb});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  // The piano's release ends about a second after the note (the run
  // follows the last voice by at most two control periods).
  EXPECT_NEAR(static_cast<double>(r.samples.size() / 2) / 44100, 2.47, 0.03);

  if (command_output("command -v fluidsynth").empty())
    GTEST_SKIP() << "fluidsynth is not installed (tools/install-deps.sh installs it as a test extra)";
  write_file(r.dir + "/note.mid", one_note_midi());
  command_output("cd '" + r.dir + "' && fluidsynth -ni -R 0 -C 0 -F ref.wav " + timgm6mb +
                 " note.mid >/dev/null 2>&1");
  Render ref;
  ASSERT_TRUE(read_wave(r.dir + "/ref.wav", ref)) << "fluidsynth wrote no ref.wav";
  const auto ours = rms_windows(r.samples, 2, 44100, 16);
  const auto theirs = rms_windows(ref.samples, ref.channels, ref.rate, 16);
  for (int k = 0; k < 16; ++k) {
    EXPECT_GT(ours[static_cast<std::size_t>(k)], theirs[static_cast<std::size_t>(k)] / 2) << "window " << k;
    EXPECT_LT(ours[static_cast<std::size_t>(k)], theirs[static_cast<std::size_t>(k)] * 2) << "window " << k;
  }
}

TEST(SbsynthTimGM6mb, MedleyNeverClipsNorFallsSilent) {
  REQUIRE_TIMGM6MB();
  // Piano, strings, flute, organ, a layered preset, and drums (bank 128)
  // over held notes: every 100 ms of the held span has sound, nothing clips.
  std::string score;
  const int presets[] = {0, 48, 73, 19, 88, 33, 56, 24};
  double t = 0;
  for (int i = 0; i < 8; ++i, t += 0.4) {
    score += std::to_string(t) + " gm 0.6 " + std::to_string(presets[i]) + " 0 " +
             std::to_string(52 + 3 * i) + " 110\n";
    score += std::to_string(t) + " gm 0.6 " + std::to_string(presets[i]) + " 0 " +
             std::to_string(59 + 3 * i) + " 90\n";
    score += std::to_string(t + 0.1) + " gm 0.2 0 128 " + std::to_string(36 + (i % 4) * 2) + " 120\n";
  }
  // Preset 48 (strings) is layered: four voices a note.
  auto bank = read_bank_structure(timgm6mb);
  ASSERT_TRUE(bank);
  VoiceRecord voices[4];
  EXPECT_EQ(find_voices(*bank, 0, 48, 60, 100, voices), 4);
  const Render r = render("sb_medley", gm_orchestra(44100), score, {"-sbank0", timgm6mb});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  for (int16_t s : r.samples) ASSERT_LT(std::abs(static_cast<int>(s)), 32767);
  const auto windows = rms_windows(r.samples, 2, 44100, 32);
  for (std::size_t k = 0; k < windows.size(); ++k) EXPECT_GT(windows[k], 30) << "window " << k;
}

}  // namespace

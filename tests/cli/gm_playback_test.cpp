// General MIDI playback without an orchestra: the built-in orchestra plays
// every channel of a file, following programs, bank select and the drum
// channel; and, when FluidSynth and TimGM6mb are installed, a short file
// against FluidSynth (onsets, left/right balance, loudness).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli/render_support.h"
#include "sbsynth/soundfont.h"
#include "support/midi_bytes.h"
#include "support/sf2_builder.h"

namespace {

// Plays a MIDI file through the built-in orchestra: brevio -midi f.mid
// -sbank0 bank -out out.wav, with the extra arguments.
Render play_midi(const std::string& name, const MidiBytes& midi, const std::string& bank,
                 std::vector<std::string> extra = {}) {
  Render r;
  r.dir = scratch_dir("gm_" + name);
  write_file(r.dir + "/f.mid", midi_text(midi));
  std::vector<std::string> args = {"-midi", "f.mid", "-sbank0", bank, "-out", "out.wav"};
  args.insert(args.end(), extra.begin(), extra.end());
  r.run = run_brevio(args, r.dir);
  read_wave(r.dir + "/out.wav", r);
  return r;
}

// Mean absolute level of channel `c` over frames [from, to).
double level(const Render& r, int c, std::size_t from, std::size_t to) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t f = from; f < to; ++f) {
    const std::size_t at = f * static_cast<std::size_t>(r.channels) + static_cast<std::size_t>(c);
    if (at >= r.samples.size()) break;
    sum += std::abs(static_cast<double>(r.samples[at]));
    ++n;
  }
  return n ? sum / static_cast<double>(n) : 0;
}

TEST(GmOrchestra, EveryChannelPlaysItsProgramBankAndTheDrums) {
  // A bank of steady presets, each its own level: (bank 0, program 0)
  // 4000, (0, 5) 8000, (1, 5) 12000, (0, 7) 16000, the drum kit (128, 0)
  // 20000.  One note on each channel, 0.2 s apart, 96 ticks of 0.5 s a
  // quarter, after the channel's bank select and program change if any: a
  // program the bank lacks plays bank 0's, one lacking everywhere program 0;
  // program changes, to 0 as well, never take a channel from its instrument.
  SfBank bank;
  const struct {
    uint16_t bank, program;
    int16_t value;
  } presets[] = {{0, 0, 4000}, {0, 5, 8000}, {1, 5, 12000}, {0, 7, 16000}, {128, 0, 20000}};
  for (const auto& p : presets) {
    SfSample s;
    s.data.assign(400, p.value);
    s.loop_start = 100;
    s.loop_end = 300;
    bank.samples.push_back(s);
    SfZone iz;
    iz.gens = {{GEN_SAMPLE_MODES, 1}};
    iz.sample = static_cast<int>(bank.samples.size()) - 1;
    bank.instruments.push_back(SfInstrument{"inst", {iz}});
    SfZone pz;
    pz.instrument = static_cast<int>(bank.instruments.size()) - 1;
    bank.presets.push_back(SfPreset{"p", p.program, p.bank, {pz}});
  }
  const std::string dir = scratch_dir("gm_channels_bank");
  write_file(dir + "/bank.sf2", bank.bytes());
  const struct {
    int channel, msb, program;
    double value;  // level against (0, 0)
  } notes[] = {{1, -1, -1, 1}, {2, 1, 5, 3},    {3, 3, 7, 4},    {4, -1, 9, 1},
               {5, -1, 0, 1},  {6, -1, 5, 2},   {7, -1, 7, 4},   {8, -1, -1, 1},
               {9, 1, 0, 1},   {10, -1, -1, 5}, {11, -1, 0, 1},  {12, -1, 5, 2},
               {13, -1, -1, 1}, {14, -1, 7, 4}, {15, -1, 0, 1},  {16, -1, 5, 2}};
  MidiBytes track;
  uint8_t delta = 0;  // before the next event
  for (const auto& n : notes) {
    const uint8_t c = static_cast<uint8_t>(n.channel - 1);
    if (n.msb >= 0) track = track + MidiBytes{delta, static_cast<uint8_t>(0xB0 | c), 0, static_cast<uint8_t>(n.msb)}, delta = 0;
    if (n.program >= 0) track = track + MidiBytes{delta, static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(n.program)}, delta = 0;
    // No reverb, so that each note's level is its own.
    track = track + MidiBytes{delta, static_cast<uint8_t>(0xB0 | c), 91, 0}, delta = 0;
    // Note on, and its note-off 0.15 s (29 ticks) later; the next 0.05 s on.
    track = track + MidiBytes{delta, static_cast<uint8_t>(0x90 | c), 60, 127, 29,
                              static_cast<uint8_t>(0x80 | c), 60, 0};
    delta = 10;
  }
  const Render r = play_midi("channels", midi_file(0, 96, {track + kEndOfTrack}), dir + "/bank.sf2",
                             {"-verbose"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("Using the built-in General MIDI orchestra.\n"), std::string::npos);
  EXPECT_EQ(r.run.out.find("Warning"), std::string::npos) << r.run.out;
  ASSERT_EQ(r.channels, 2);
  // Each note's level, 0.05 to 0.12 s into it, against the first note's;
  // left and right alike (pan centred).
  const double first = level(r, 0, 2205, 5292);
  ASSERT_GT(first, 0);
  for (std::size_t k = 0; k < std::size(notes); ++k) {
    const std::size_t at = static_cast<std::size_t>(std::lround((0.2 * static_cast<double>(k) + 0.05) * 44100));
    const std::size_t end = at + 3087;
    EXPECT_NEAR(level(r, 0, at, end) / first, notes[k].value, 0.01 * notes[k].value)
        << "channel " << notes[k].channel;
    EXPECT_NEAR(level(r, 1, at, end), level(r, 0, at, end), 1) << "channel " << notes[k].channel;
  }
}

TEST(GmOrchestra, ReverbFollowsController91AndOutlastsTheNotes) {
  // A click (200 points, no loop) on channel 1, the file's only note, over
  // in about 10 ms: with the default reverb send (40) the reverb rings on
  // after it, and the run goes on until that tail has died away, a second
  // or so; with controller 91 at 0 the rest is silence.
  SfSample s;
  for (int i = 0; i < 200; ++i) s.data.push_back(static_cast<int16_t>(i % 2 ? 8000 : -8000));
  const std::string dir = scratch_dir("gm_reverb_bank");
  write_file(dir + "/bank.sf2", sf_single(s).bytes());
  const MidiBytes note = {0x00, 0x90, 60, 127, 2, 0x80, 60, 0};  // 2 ticks, 10.4 ms
  for (int send : {40, 0}) {
    SCOPED_TRACE("controller 91 at " + std::to_string(send));
    const MidiBytes track = send == 40 ? note : MidiBytes{0x00, 0xB0, 91, 0} + note;
    const Render r = play_midi("reverb" + std::to_string(send), midi_file(0, 96, {track + kEndOfTrack}),
                               dir + "/bank.sf2");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_GT(level(r, 0, 0, 200), 100);
    const double tail = level(r, 0, 2205, 11025) + level(r, 1, 2205, 11025);  // 0.05 to 0.25 s
    if (send)
      EXPECT_GT(tail, 1);
    else
      EXPECT_EQ(tail, 0);
    const std::size_t frames = r.samples.size() / 2;
    EXPECT_GE(frames, 44100u);
    EXPECT_LE(frames, 66150u);
    EXPECT_LT(level(r, 0, frames - 4410, frames) + level(r, 1, frames - 4410, frames), 0.5);
  }
}

TEST(GmOrchestra, ANoteLeftOnEndsWithTheFileAndTheTail) {
  // A steady looped note that the file never turns off: released at the
  // file's end (0.5 s), it ends at once, and the run a second or so later,
  // however the effects instrument keeps it going for the reverb's tail.
  SfSample s;
  s.data.assign(400, 8000);
  s.loop_start = 100;
  s.loop_end = 300;
  const std::string dir = scratch_dir("gm_left_on_bank");
  write_file(dir + "/bank.sf2", sf_single(s, {{GEN_SAMPLE_MODES, 1}}).bytes());
  const MidiBytes track = MidiBytes{0x00, 0x90, 60, 100, 96, 0xB0, 7, 100} + kEndOfTrack;
  const Render r = play_midi("left_on", midi_file(0, 96, {track}), dir + "/bank.sf2");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("still sounding at the end of the MIDI file"), std::string::npos) << r.run.out;
  const std::size_t frames = r.samples.size() / 2;
  EXPECT_GT(level(r, 0, 17640, 22050), 100);  // 0.4 to 0.5 s
  EXPECT_GE(frames, 66150u);                  // 1.5 s
  EXPECT_LE(frames, 88200u);                  // 2 s
}

TEST(GmOrchestra, AScoreAndAMidiFileWithoutAnOrchestra) {
  // The usage text's `-sco s.sasl -midi m.mid`: the score's end stops the
  // run at 0.5 s.
  const std::string dir = scratch_dir("gm_with_score");
  write_file(dir + "/s.sasl", "0.5 end\n");
  write_file(dir + "/m.mid", midi_text(midi_file(0, 96, {MidiBytes{0x00, 0x90, 60, 100} + kEndOfTrack})));
  const RunResult run = run_brevio({"-sco", "s.sasl", "-midi", "m.mid", "-out", "out.wav"}, dir);
  ASSERT_EQ(run.status, 0) << run.out;
  Render r;
  ASSERT_TRUE(read_wave(dir + "/out.wav", r));
  // The periods up to the first that starts at or after 0.5 s, 221/441 s,
  // of 100 frames each.
  EXPECT_EQ(r.samples.size(), 2u * 222 * 100);
}

// ---- Against FluidSynth ------------------------------------------------------------

// Frames of interleaved stereo where each of the notes starts: the first
// frame, at least `gap` after the previous onset, whose absolute value on
// either channel exceeds `threshold`.
std::vector<double> onsets(const Render& r, double threshold, double gap) {
  std::vector<double> at;
  double last = -1e9;
  for (std::size_t f = 0; 2 * f + 1 < r.samples.size(); ++f) {
    const double t = static_cast<double>(f) / r.rate;
    if (t - last < gap) continue;
    if (std::abs(r.samples[2 * f]) > threshold || std::abs(r.samples[2 * f + 1]) > threshold) {
      at.push_back(t);
      last = t;
    }
  }
  return at;
}

double rms(const Render& r, int c) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t at = static_cast<std::size_t>(c); at < r.samples.size(); at += 2, ++n)
    sum += static_cast<double>(r.samples[at]) * r.samples[at];
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
}

TEST(GmOrchestra, NearFluidSynthOnsetsBalanceAndLoudness) {
  if (FILE* f = std::fopen(kTimGM6mb, "rb"))
    std::fclose(f);
  else
    GTEST_SKIP() << "TimGM6mb.sf2 is not installed (tools/install-deps.sh installs it)";
  if (command_output("command -v fluidsynth").empty())
    GTEST_SKIP() << "fluidsynth is not installed (tools/install-deps.sh installs it)";
  // Claves (75) on the drum channel every 60 ticks, the tempo changing
  // once, then four piano chords, centred: 96 ticks a quarter.  (FluidSynth
  // starts a new tempo at the start of its 64-frame block, not at the
  // tempo event's time, so on a file of frequent tempo changes its onsets
  // drift away from the file's times; brevio's stay within a control
  // period of them.)
  MidiBytes track;
  for (int i = 0; i < 12; ++i) {
    if (i == 0 || i == 6)
      track = track + MidiBytes{static_cast<uint8_t>(i ? 20 : 0), 0xFF, 0x51, 3} +
              big_endian(i ? 610000 : 430000, 3) + MidiBytes{0x00};
    else
      track = track + MidiBytes{20};
    track = track + MidiBytes{0x99, 75, 110, 40, 0x89, 75, 0};
  }
  for (int i = 0; i < 4; ++i) {
    const uint8_t root = static_cast<uint8_t>(48 + 5 * i);
    track = track + MidiBytes{16, 0x90, root, 90, 0x00, 0x90, static_cast<uint8_t>(root + 4), 90,
                              0x00, 0x90, static_cast<uint8_t>(root + 7), 90, 80, 0x80, root, 0,
                              0x00, 0x80, static_cast<uint8_t>(root + 4), 0, 0x00, 0x80,
                              static_cast<uint8_t>(root + 7), 0};
  }
  const Render ours = play_midi("fluid", midi_file(0, 96, {track + kEndOfTrack}), kTimGM6mb);
  ASSERT_EQ(ours.run.status, 0) << ours.run.out;
  // FluidSynth at the same rate, with its default reverb and chorus as the
  // built-in orchestra has them.
  command_output("cd '" + ours.dir + "' && fluidsynth -ni -r 44100 -F ref.wav " +
                 kTimGM6mb + " f.mid >/dev/null 2>&1");
  Render theirs;
  ASSERT_TRUE(read_wave(ours.dir + "/ref.wav", theirs)) << "fluidsynth wrote no ref.wav";
  ASSERT_EQ(theirs.channels, 2);

  // The claves: onsets within 5 ms.
  const std::vector<double> a = onsets(ours, 300, 0.15), b = onsets(theirs, 300, 0.15);
  ASSERT_GE(a.size(), 12u);
  ASSERT_GE(b.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(a[i], b[i], 0.005) << "onset " << i;
  // Left/right balance within 1 dB of FluidSynth's, loudness within 3 dB.
  const double balance_ours = 20 * std::log10(rms(ours, 0) / rms(ours, 1));
  const double balance_theirs = 20 * std::log10(rms(theirs, 0) / rms(theirs, 1));
  EXPECT_NEAR(balance_ours, balance_theirs, 1);
  const double loud_ours = 10 * std::log10(rms(ours, 0) * rms(ours, 0) + rms(ours, 1) * rms(ours, 1));
  const double loud_theirs =
      10 * std::log10(rms(theirs, 0) * rms(theirs, 0) + rms(theirs, 1) * rms(theirs, 1));
  EXPECT_NEAR(loud_ours, loud_theirs, 3);
}

}  // namespace

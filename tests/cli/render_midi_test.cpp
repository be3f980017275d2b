// End-to-end: Standard MIDI files drive the orchestra.  The fixtures in
// tests/data/midi come from abc2midi and csvmidi (sources beside them);
// each test plays one through instruments that print when a note starts
// (idump: id, note, velocity), when their bend changes (kdump: id, note,
// MIDIbend, MIDIctrl[7]) and when it is released (kdump: -id, note), and
// compares those lines, with the period's time, exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_support.h"

namespace {

const char* const kGlobal = "global { srate 1000; krate 100; outchannels 1; }\n";

std::string tracer(const std::string& name, int id, const std::string& tag) {
  const std::string n = std::to_string(id);
  return "instr " + name + "(note, vel) " + tag +
         " {\n"
         "  ksig off, bend;\n"
         "  idump(" + n + ", note, vel);\n"
         "  if (MIDIbend != bend) { kdump(" + n + ", note, MIDIbend, MIDIctrl[7]); bend = MIDIbend; }\n"
         "  if (released && !off) { kdump(-" + n + ", note); off = 1; }\n"
         "}\n";
}

// The dump lines and warnings printed, without the progress dots and stars
// that may run in front of them.
std::vector<std::string> trace(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of(".*"));
    if (line.rfind("IDUMP", 0) == 0 || line.rfind("KDUMP", 0) == 0 || line.rfind("Warning", 0) == 0)
      lines.push_back(line);
  }
  return lines;
}

// Plays a fixture of tests/data/midi with the orchestra and a score; no
// sound file.  The default score ends the run at 10 s, so that notes a
// fault leaves sounding cannot keep it going for ever.
Render play(const std::string& name, const std::string& orchestra, const std::string& midi,
            const std::string& score = "10 end\n", std::vector<std::string> extra = {}) {
  extra.insert(extra.begin(), {"-midi", data_path("midi/" + midi)});
  return render("midi_" + name, orchestra, score, extra, "");
}

TEST(RenderMidi, FormatZeroPlaysAtItsOwnTempo) {
  // abc2midi, 480 ticks per quarter note at 90 bpm (666666 us): a quarter
  // lasts 0.6667 s.  The notes start one tick after their beat.  The
  // program change asks for preset 40, which the orchestra lacks: a warning,
  // and the channel keeps its instrument.
  Render r = play("one_voice", kGlobal + tracer("one", 1, ""), "one_voice.mid");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("Reading MIDI ..\nGot 18 MIDI events in 1 track.\n"), std::string::npos)
      << r.run.out;
  EXPECT_EQ(trace(r.run.out), (std::vector<std::string>{
                                  "Warning: No program number 40 (requested for channel 1)",
                                  "IDUMP (0.0100): 1.0000 67.0000 105.0000 ",
                                  "KDUMP (0.0100): 1.0000 67.0000 8192.0000 100.0000 ",
                                  "IDUMP (0.6700): 1.0000 69.0000 80.0000 ",
                                  "KDUMP (0.6700): 1.0000 69.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.6700): -1.0000 67.0000 ",
                                  "IDUMP (1.3400): 1.0000 71.0000 80.0000 ",
                                  "KDUMP (1.3400): 1.0000 71.0000 8192.0000 100.0000 ",
                                  "KDUMP (1.3400): -1.0000 69.0000 ",
                                  "KDUMP (2.0000): -1.0000 71.0000 ",
                                  "IDUMP (2.0100): 1.0000 74.0000 105.0000 ",
                                  "KDUMP (2.0100): 1.0000 74.0000 8192.0000 100.0000 ",
                                  "IDUMP (3.3400): 1.0000 71.0000 80.0000 ",
                                  "KDUMP (3.3400): 1.0000 71.0000 8192.0000 100.0000 ",
                                  "KDUMP (3.3400): -1.0000 74.0000 ",
                                  "KDUMP (4.0000): -1.0000 71.0000 ",
                                  "IDUMP (4.0100): 1.0000 67.0000 105.0000 ",
                                  "KDUMP (4.0100): 1.0000 67.0000 8192.0000 100.0000 ",
                                  "KDUMP (6.0000): -1.0000 67.0000 ",
                              }));
}

TEST(RenderMidi, VerboseShowsTheFilesTextsAndSkippedEvents) {
  Render r = play("one_voice_verbose", kGlobal + tracer("one", 1, ""), "one_voice.mid",
                  "10 end\n", {"-verbose"});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("Reading MIDI ..MIDI text: 'note track'.\n"
                           "Can't deal with meta event type 0x59; skipped 2 bytes.\n"
                           "Can't deal with meta event type 0x58; skipped 4 bytes.\n"
                           "MIDI text: 'One voice'.\n"
                           "\nGot 18 MIDI events in 1 track.\n"),
            std::string::npos)
      << r.run.out;
}

TEST(RenderMidi, FormatOneTempoMapAndProgramChanges) {
  // abc2midi, three tracks: the tempo map (120 bpm, then 60 from bar 2:
  // tick 1920, 2 s), then a voice on channel 1 asking for
  // program 0 and a voice on channel 2 asking for program 32.  From 2 s on
  // every time is stretched twice: the last notes end at 2 + 2 x 2 = 6 s.
  // The program changes move `lead` (preset 0) to channel 1 and `bass`
  // (preset 32) to channel 2; `plain` (no preset, channel 1) yields
  // channel 1 and never plays.
  Render r = play("two_voices",
                  kGlobal + tracer("lead", 1, "preset 0") + tracer("bass", 2, "preset 32") +
                      tracer("plain", 3, ""),
                  "two_voices.mid");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("Got 27 MIDI events in 3 tracks.\n"), std::string::npos) << r.run.out;
  EXPECT_EQ(trace(r.run.out), (std::vector<std::string>{
                                  "IDUMP (0.0100): 1.0000 72.0000 105.0000 ",
                                  "IDUMP (0.0100): 2.0000 60.0000 105.0000 ",
                                  "KDUMP (0.0100): 1.0000 72.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.0100): 2.0000 60.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.5000): -1.0000 72.0000 ",
                                  "IDUMP (0.5100): 1.0000 74.0000 80.0000 ",
                                  "KDUMP (0.5100): 1.0000 74.0000 8192.0000 100.0000 ",
                                  "KDUMP (1.0000): -1.0000 74.0000 ",
                                  "KDUMP (1.0000): -2.0000 60.0000 ",
                                  "IDUMP (1.0100): 1.0000 76.0000 95.0000 ",
                                  "IDUMP (1.0100): 2.0000 55.0000 95.0000 ",
                                  "KDUMP (1.0100): 1.0000 76.0000 8192.0000 100.0000 ",
                                  "KDUMP (1.0100): 2.0000 55.0000 8192.0000 100.0000 ",
                                  "KDUMP (1.5000): -1.0000 76.0000 ",
                                  "IDUMP (1.5100): 1.0000 77.0000 80.0000 ",
                                  "KDUMP (1.5100): 1.0000 77.0000 8192.0000 100.0000 ",
                                  "KDUMP (2.0000): -1.0000 77.0000 ",
                                  "KDUMP (2.0000): -2.0000 55.0000 ",
                                  "IDUMP (2.0100): 1.0000 79.0000 105.0000 ",
                                  "IDUMP (2.0100): 2.0000 60.0000 105.0000 ",
                                  "KDUMP (2.0100): 1.0000 79.0000 8192.0000 100.0000 ",
                                  "KDUMP (2.0100): 2.0000 60.0000 8192.0000 100.0000 ",
                                  "KDUMP (6.0000): -1.0000 79.0000 ",
                                  "KDUMP (6.0000): -2.0000 60.0000 ",
                              }));
}

TEST(RenderMidi, ProgramChangesSelectByPresetAndNeverSilenceAChannel) {
  // csvmidi: program 5 then (running status) 9 on channel 2; a note there;
  // program 0 on channel 2; a note on channel 1; at 0.5 s program 7 on
  // channel 1 and a note there.  Program 9 and program 0 find no instrument
  // declared with that preset (`plain` has none) and change nothing.
  Render r = play("programs",
                  kGlobal + tracer("plain", 3, "") + tracer("five", 5, "preset 5 channel 4") +
                      tracer("seven", 7, "preset 7 channel 3"),
                  "programs.mid");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(trace(r.run.out), (std::vector<std::string>{
                                  "Warning: No program number 9 (requested for channel 2)",
                                  "IDUMP (0.0000): 5.0000 60.0000 100.0000 ",
                                  "Warning: No program number 0 (requested for channel 2)",
                                  "IDUMP (0.0000): 3.0000 61.0000 100.0000 ",
                                  "KDUMP (0.0000): 3.0000 61.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.0000): 5.0000 60.0000 8192.0000 100.0000 ",
                                  "IDUMP (0.5000): 7.0000 62.0000 100.0000 ",
                                  "KDUMP (0.5000): 7.0000 62.0000 8192.0000 100.0000 ",
                                  "KDUMP (1.0000): -3.0000 61.0000 ",
                                  "KDUMP (1.0000): -5.0000 60.0000 ",
                                  "KDUMP (1.0000): -7.0000 62.0000 ",
                              }));
}

TEST(RenderMidi, RunningStatusNoteOffsEndTheirNotes) {
  // csvmidi writes the second note off (velocity 64) under running status;
  // the last note ends with a running-status note on of velocity 0.
  Render r = play("running_status", kGlobal + tracer("one", 1, ""), "running_status.mid");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(trace(r.run.out), (std::vector<std::string>{
                                  "IDUMP (0.0000): 1.0000 60.0000 100.0000 ",
                                  "IDUMP (0.0000): 1.0000 64.0000 100.0000 ",
                                  "KDUMP (0.0000): 1.0000 64.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.0000): 1.0000 60.0000 8192.0000 100.0000 ",
                                  "IDUMP (0.5000): 1.0000 67.0000 100.0000 ",
                                  "KDUMP (0.5000): 1.0000 67.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.5000): -1.0000 64.0000 ",
                                  "KDUMP (0.5000): -1.0000 60.0000 ",
                                  "KDUMP (1.0000): -1.0000 67.0000 ",
                              }));
  EXPECT_NE(r.run.out.find("Got 6 MIDI events in 1 track.\n"), std::string::npos);
}

TEST(RenderMidi, PitchBendAndControllersOnChannelSixteen) {
  // csvmidi: system exclusive, volume 100 and bend 10000 on channel 16
  // before its first note, bend 4096 at 0.25 s, a second note at 0.5 s
  // that starts with the channel's bend.
  Render r = play("bend", kGlobal + tracer("sixteen", 16, "channel 16"), "bend.mid");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(trace(r.run.out), (std::vector<std::string>{
                                  "IDUMP (0.0000): 16.0000 60.0000 100.0000 ",
                                  "KDUMP (0.0000): 16.0000 60.0000 10000.0000 100.0000 ",
                                  "KDUMP (0.2500): 16.0000 60.0000 4096.0000 100.0000 ",
                                  "IDUMP (0.5000): 16.0000 62.0000 100.0000 ",
                                  "KDUMP (0.5000): 16.0000 62.0000 4096.0000 100.0000 ",
                                  "KDUMP (0.5000): -16.0000 60.0000 ",
                                  "KDUMP (0.7500): -16.0000 62.0000 ",
                              }));
}

TEST(RenderMidi, TimingCases) {
  struct Case {
    const char* file;
    const char* why;
    std::vector<std::string> lines;
  } cases[] = {
      {"frames.mid",
       "25 frames of 40 ticks: 1000 ticks are 1 s; the tempo event (120 bpm) changes nothing",
       {"IDUMP (0.0000): 1.0000 60.0000 100.0000 ",
        "KDUMP (0.0000): 1.0000 60.0000 8192.0000 100.0000 ",
        "IDUMP (1.0000): 1.0000 62.0000 100.0000 ",
        "KDUMP (1.0000): 1.0000 62.0000 8192.0000 100.0000 ",
        "KDUMP (1.0000): -1.0000 60.0000 ",
        "KDUMP (1.5000): -1.0000 62.0000 "}},
      {"tempo.mid",
       "9 quarter notes at 666667 us: 6.000003 s, due at the period at 6.01; then one "
       "quarter note at 240 bpm",
       {"IDUMP (0.0000): 1.0000 60.0000 100.0000 ",
        "KDUMP (0.0000): 1.0000 60.0000 8192.0000 100.0000 ",
        "IDUMP (6.0100): 1.0000 62.0000 100.0000 ",
        "KDUMP (6.0100): 1.0000 62.0000 8192.0000 100.0000 ",
        "KDUMP (6.0100): -1.0000 60.0000 ",
        "KDUMP (6.2600): -1.0000 62.0000 "}},
      {"ticks.mid",
       "99 controller events one tick apart, then the note at tick 100 of 100 per quarter "
       "note: exactly 0.5 s",
       {"IDUMP (0.5000): 1.0000 60.0000 100.0000 ",
        "KDUMP (0.5000): 1.0000 60.0000 8192.0000 100.0000 ",
        "KDUMP (1.0000): -1.0000 60.0000 "}},
  };
  for (const Case& c : cases) {
    Render r = play("timing", kGlobal + tracer("one", 1, ""), c.file);
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(trace(r.run.out), c.lines) << c.file << ": " << c.why;
  }
}

TEST(RenderMidi, ScoreAndMidiShareOneTempoScoreEventsFirst) {
  // The score doubles the tempo at 0: the MIDI note offs at 0.5 s come at
  // 0.25 s, and the score's note at 0.5 s starts at 0.25 s, before the MIDI
  // note on of the same time.
  Render r = play("with_score",
                  kGlobal + tracer("one", 1, "") +
                      "instr sc() channel 9 { idump(99); }\n",
                  "running_status.mid", "0 tempo 120\n0.5 sc 0.1\n10 end\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_NE(r.run.out.find("Read 3 score events.\nReading MIDI ..\nGot 6 MIDI events in 1 track.\n"),
            std::string::npos)
      << r.run.out;
  EXPECT_EQ(trace(r.run.out), (std::vector<std::string>{
                                  "IDUMP (0.0000): 1.0000 60.0000 100.0000 ",
                                  "IDUMP (0.0000): 1.0000 64.0000 100.0000 ",
                                  "KDUMP (0.0000): 1.0000 64.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.0000): 1.0000 60.0000 8192.0000 100.0000 ",
                                  "IDUMP (0.2500): 99.0000 ",
                                  "IDUMP (0.2500): 1.0000 67.0000 100.0000 ",
                                  "KDUMP (0.2500): 1.0000 67.0000 8192.0000 100.0000 ",
                                  "KDUMP (0.2500): -1.0000 64.0000 ",
                                  "KDUMP (0.2500): -1.0000 60.0000 ",
                                  "KDUMP (0.5000): -1.0000 67.0000 ",
                              }));
}

TEST(RenderMidi, MidiTempoMovesTheScoreButNotTheFile) {
  // tempo.mid: 666667 us a quarter from 0 (44.99997 of the scheduler's beats
  // a minute, 60 being 500000 us), 250000 us (120) from 6.000003 s.  The
  // score's events move with them, from the start of the period that takes
  // each change: 2 s to 2 x 60 / 44.99997 = 2.666668 s; 7 s to 9.333342 s,
  // then to 6.01 + (9.333342 - 6.01) x 44.99997 / 120 = 7.256253 s.  The
  // file's notes keep their own times.
  Render r = play("midi_tempo_score", kGlobal + tracer("one", 1, "") + "instr sc(x) channel 9 { idump(x); }\n",
                  "tempo.mid", "2 sc 0.01 98\n7 sc 0.01 99\n10 end\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(trace(r.run.out), (std::vector<std::string>{
                                  "IDUMP (0.0000): 1.0000 60.0000 100.0000 ",
                                  "KDUMP (0.0000): 1.0000 60.0000 8192.0000 100.0000 ",
                                  "IDUMP (2.6700): 98.0000 ",
                                  "IDUMP (6.0100): 1.0000 62.0000 100.0000 ",
                                  "KDUMP (6.0100): 1.0000 62.0000 8192.0000 100.0000 ",
                                  "KDUMP (6.0100): -1.0000 60.0000 ",
                                  "KDUMP (6.2600): -1.0000 62.0000 ",
                                  "IDUMP (7.2600): 99.0000 ",
                              }));
}

TEST(RenderMidi, MidiNotesSound) {
  // The samples themselves: each note plays velocity / 256 from the period
  // of its note on through the period of its note off (which it still
  // plays, released).  Two notes of velocity 100 until 0.5 s, three (too
  // loud) in the period at 0.5 s, then one until 1 s, then silence until
  // the score's end at 2 s.
  Render r = render("midi_samples",
                    std::string(kGlobal) + "instr one(note, vel) { output(vel / 256); }\n",
                    "2 end\n", {"-midi", data_path("midi/running_status.mid")});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  ASSERT_EQ(r.samples.size(), 2010u);
  const int16_t two = r.samples[0], one = r.samples[510];
  EXPECT_NEAR(two, 200.0 / 256 * 32767, 1);
  EXPECT_NEAR(one, 100.0 / 256 * 32767, 1);
  for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(r.samples[i], two) << i;
  for (std::size_t i = 500; i < 510; ++i) ASSERT_EQ(r.samples[i], 32767) << i;
  for (std::size_t i = 510; i < 1010; ++i) ASSERT_EQ(r.samples[i], one) << i;
  for (std::size_t i = 1010; i < 2010; ++i) ASSERT_EQ(r.samples[i], 0) << i;
}

// ---- The fixtures and the tools that made them -------------------------------

bool have(const char* tool) {
  return !command_output(std::string("command -v ") + tool).empty();
}

TEST(RenderMidi, NotesAndPedalsLeftOnEndAtTheFilesEnd) {
  // csvmidi, 96 ticks a half second: note 60 never gets its note-off; 67
  // gets it under a sustain pedal that never lifts; the track ends at 2 s.
  // Without a score's end the run ends there, instead of never.  With a
  // score that goes on, the notes sound until its end, as before.  A time
  // limit turns a run that would not end into a failure.
  const std::string orchestra = kGlobal + tracer("one", 1, "");
  Render alone = play("left_alone", orchestra, "left_sounding.mid", "", {"-timelimit", "30"});
  ASSERT_EQ(alone.run.status, 0) << alone.run.out;
  EXPECT_EQ(trace(alone.run.out),
            (std::vector<std::string>{
                "IDUMP (0.0000): 1.0000 60.0000 100.0000 ",
                "KDUMP (0.0000): 1.0000 60.0000 8192.0000 100.0000 ",
                "IDUMP (0.5000): 1.0000 64.0000 100.0000 ",
                "KDUMP (0.5000): 1.0000 64.0000 8192.0000 100.0000 ",
                "IDUMP (1.0000): 1.0000 67.0000 100.0000 ",
                "KDUMP (1.0000): 1.0000 67.0000 8192.0000 100.0000 ",
                "KDUMP (1.0000): -1.0000 64.0000 ",
                "Warning: 2 MIDI notes were still sounding at the end of the MIDI file (2.000 s); "
                "released there.",
                "KDUMP (2.0000): -1.0000 67.0000 ",
                "KDUMP (2.0000): -1.0000 60.0000 ",
            }));

  Render scored = play("left_scored", orchestra, "left_sounding.mid", "3 end\n");
  ASSERT_EQ(scored.run.status, 0) << scored.run.out;
  const std::vector<std::string> lines = trace(scored.run.out);
  ASSERT_EQ(lines.size(), 7u) << scored.run.out;
  EXPECT_EQ(lines.back(), "KDUMP (1.0000): -1.0000 64.0000 ");
}

TEST(MidiFixtures, MidicsvReadsEveryFixtureBack) {
  if (!have("midicsv")) GTEST_SKIP() << "midicsv is not installed (tools/install-deps.sh installs it)";
  struct Fixture {
    const char* name;
    const char* header;
  } fixtures[] = {
      {"one_voice", "0, 0, Header, 0, 1, 480\n"},
      {"two_voices", "0, 0, Header, 1, 3, 480\n"},
      {"running_status", "0, 0, Header, 0, 1, 96\n"},
      {"bend", "0, 0, Header, 0, 1, 96\n"},
      {"frames", "0, 0, Header, 0, 1, -6360\n"},
      {"tempo", "0, 0, Header, 0, 1, 96\n"},
      {"programs", "0, 0, Header, 0, 1, 96\n"},
      {"ticks", "0, 0, Header, 0, 1, 100\n"},
      {"left_sounding", "0, 0, Header, 0, 1, 96\n"},
  };
  for (const Fixture& f : fixtures) {
    const std::string mid = data_path(std::string("midi/") + f.name + ".mid");
    const std::string csv = command_output("midicsv '" + mid + "' 2>&1");
    ASSERT_EQ(csv.rfind(f.header, 0), 0u) << f.name << ":\n" << csv;
    // The csvmidi fixtures read back as their sources, after the header
    // line (midicsv prints a frame-based division as a negative number).
    const std::string source = read_file(data_path(std::string("midi/") + f.name + ".csv"));
    if (source.empty()) continue;
    EXPECT_EQ(csv.substr(csv.find('\n')), source.substr(source.find('\n'))) << f.name;
  }
}

}  // namespace

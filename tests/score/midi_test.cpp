// The MIDI file reader over hand-written bytes: the events it makes (kinds,
// values, times), running status, tempo, chunk and track boundaries, what
// it prints.  Files that must stop the run are in tests/cli, which runs the
// program on them.
#include "score/midi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/score_event.h"
#include "support/midi_bytes.h"

namespace {

struct Read {
  int count = 0;
  std::vector<ScoreEvent> events;  // in pending-list order
  std::string out;
};

Read read(const MidiBytes& file, bool verbose = false, PendingEvents* pending = nullptr) {
  PendingEvents own;
  PendingEvents& events = pending ? *pending : own;
  Read r;
  testing::internal::CaptureStdout();
  r.count = read_midi_data(file, "t.mid", events, verbose);
  r.out = testing::internal::GetCapturedStdout();
  events.for_each([&](ScoreEvent& e) { r.events.push_back(e); });
  return r;
}

// One format-0 track of these events (end of track added).
Read read_track(const MidiBytes& events, int division = 96, bool verbose = false) {
  return read(midi_file(0, division, {events + kEndOfTrack}), verbose);
}

struct Expected {
  int kind;
  double time;
  std::vector<double> values;
};

// The events of one kind, in pending-list order.
std::vector<ScoreEvent> of_kind(const Read& r, EventKind kind) {
  std::vector<ScoreEvent> out;
  for (const ScoreEvent& e : r.events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

void expect_events(const Read& r, const std::vector<Expected>& expected, const char* what) {
  ASSERT_EQ(r.events.size(), expected.size()) << what << "\n" << r.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(what) + ", event " + std::to_string(i));
    EXPECT_EQ(r.events[i].kind, expected[i].kind);
    EXPECT_EQ(r.events[i].time, expected[i].time);
    EXPECT_EQ(r.events[i].values, expected[i].values);
    EXPECT_EQ(r.events[i].dur, -1);
    EXPECT_FALSE(r.events[i].name);
    EXPECT_FALSE(r.events[i].label);
  }
}

TEST(MidiEvents, EveryChannelMessageKind) {
  Read r = read_track({
      0x00, 0x85, 60, 64,       // note off, channel 6
      0x00, 0x9F, 61, 100,      // note on, channel 16
      0x00, 0x90, 62, 0,        // note on with velocity 0: a note off
      0x00, 0xA1, 63, 20,       // key pressure
      0x00, 0xB2, 7, 99,        // control change
      0x00, 0xC3, 41,           // program change: one data byte
      0x00, 0xD4, 33,           // channel pressure: one data byte
      0x00, 0xE5, 0x10, 0x4E,   // pitch bend: LSB, MSB
      0x60, 0x95, 64, 1,        // the next delta time after the bend
  });
  expect_events(r,
                {
                    {EV_NOTE_OFF, 0, {6, 60, 64}},
                    {EV_NOTE_ON, 0, {16, 61, 100}},
                    {EV_NOTE_OFF, 0, {1, 62, 0}},
                    {EV_POLY_TOUCH, 0, {2, 63, 20}},
                    {EV_CONTROL_CHANGE, 0, {3, 7, 99}},
                    {EV_PROGRAM, 0, {4, 41, 0}},
                    {EV_CHANNEL_TOUCH, 0, {5, 33, 0}},
                    {EV_PITCH_BEND, 0, {6, 0x10, 0x4E}},
                    {EV_NOTE_ON, 0.5, {6, 64, 1}},
                },
                "kinds");
  EXPECT_EQ(r.count, 9);
}

TEST(MidiEvents, RunningStatus) {
  struct Case {
    const char* what;
    MidiBytes events;
    std::vector<Expected> expected;
  } cases[] = {
      {"note on repeats as note on, velocity 0 as note off",
       {0x00, 0x90, 60, 100, 0x00, 64, 100, 0x00, 60, 0},
       {{EV_NOTE_ON, 0, {1, 60, 100}}, {EV_NOTE_ON, 0, {1, 64, 100}}, {EV_NOTE_OFF, 0, {1, 60, 0}}}},
      {"note off repeats as note off",
       {0x00, 0x81, 60, 64, 0x00, 64, 64, 0x00, 67, 64},
       {{EV_NOTE_OFF, 0, {2, 60, 64}}, {EV_NOTE_OFF, 0, {2, 64, 64}}, {EV_NOTE_OFF, 0, {2, 67, 64}}}},
      {"program change repeats with one data byte",
       {0x00, 0xC0, 5, 0x00, 7, 0x30, 0xB0, 1, 2},
       {{EV_PROGRAM, 0, {1, 5, 0}}, {EV_PROGRAM, 0, {1, 7, 0}},
        {EV_CONTROL_CHANGE, 0.25, {1, 1, 2}}}},
      {"pitch bend repeats with two",
       {0x00, 0xE2, 0, 64, 0x00, 127, 127, 0x00, 0xD2, 9, 0x00, 10},
       {{EV_PITCH_BEND, 0, {3, 0, 64}}, {EV_PITCH_BEND, 0, {3, 127, 127}},
        {EV_CHANNEL_TOUCH, 0, {3, 9, 0}}, {EV_CHANNEL_TOUCH, 0, {3, 10, 0}}}},
      {"meta events, system exclusive and system bytes keep the running status",
       {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x7F, 1, 0, 0x00, 0xF0, 2, 0x43, 0xF7, 0x00, 0xF2, 1, 2,
        0x00, 0xF1, 9, 0x00, 0xF3, 3, 0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFE, 0x00, 61, 100},
       {{EV_NOTE_ON, 0, {1, 60, 100}}, {EV_NOTE_ON, 0, {1, 61, 100}}}},
  };
  for (const Case& c : cases) expect_events(read_track(c.events), c.expected, c.what);
}

TEST(MidiEvents, RunningStatusCarriesIntoTheNextTrack) {
  Read r = read(midi_file(1, 96, {MidiBytes{0x00, 0x93, 60, 100} + kEndOfTrack,
                                  MidiBytes{0x00, 62, 100, 0x00, 60, 0} + kEndOfTrack}));
  expect_events(r,
                {{EV_NOTE_ON, 0, {4, 60, 100}},
                 {EV_NOTE_ON, 0, {4, 62, 100}},
                 {EV_NOTE_OFF, 0, {4, 60, 0}}},
                "two tracks");
}

TEST(MidiTimes, TicksToSeconds) {
  struct Case {
    const char* what;
    int division;
    MidiBytes events;
    std::vector<double> times;
  } cases[] = {
      {"96 ticks per quarter note: a quarter is 0.5 s", 96,
       {0x00, 0xB0, 1, 1, 0x60, 0xB0, 1, 2, 0x81, 0x40, 0xB0, 1, 3},
       {0, 0.5, 1.5}},
      {"25 frames of 40 ticks: 1000 ticks are 1 s", 0xE728,
       {0x87, 0x68, 0xB0, 1, 1, 0x83, 0x74, 0xB0, 1, 2},
       {1, 1.5}},
      {"30 frames of 80 ticks", 0xE250, {0x92, 0x60, 0xB0, 1, 1}, {1}},
      {"29 frames of 80 ticks", 0xE350, {0x92, 0x10, 0xB0, 1, 1}, {1}},
      {"the longest delta time", 1,
       {0xFF, 0xFF, 0xFF, 0x7F, 0xB0, 1, 1},
       {0x0FFFFFFF * 0.5}},
  };
  for (const Case& c : cases) {
    Read r = read_track(c.events, c.division);
    ASSERT_EQ(r.events.size(), c.times.size()) << c.what;
    for (std::size_t i = 0; i < c.times.size(); ++i)
      EXPECT_EQ(r.events[i].time, c.times[i]) << c.what << ", event " << i;
  }
}

TEST(MidiTimes, ManySmallStepsAddUpExactly) {
  // 100 steps of one tick at 100 ticks per quarter note end at 0.5 s, not
  // at the 0.5000000000000003 s that adding 0.005 s a hundred times gives.
  MidiBytes events;
  for (int i = 0; i < 100; ++i) events = events + MidiBytes{0x01, 0xB0, 1, 1};
  Read r = read_track(events, 100);
  ASSERT_EQ(r.events.size(), 100u);
  EXPECT_EQ(r.events.back().time, 0.5);
  EXPECT_EQ(r.events[49].time, 0.25);
}

TEST(MidiTempo, TheTempoInForceTimesTheTicksAfterIt) {
  // A tempo event at tick 96 (0.5 s at the first 120 bpm), then a note a
  // quarter note later: the quarter lasts the tempo's microseconds.  The
  // tempo event reaches the scheduler at its own time, as 30,000,000 / us
  // beats per minute (for the score's events).
  struct Case {
    uint32_t us;
    double time;
  } cases[] = {
      {500000, 1.0}, {1000000, 1.5}, {250000, 0.75}, {666667, 0.5 + 0.666667},
      {1, 0.5 + 1e-6}, {0xFFFFFF, 0.5 + 0xFFFFFF / 1e6},
  };
  for (const Case& c : cases) {
    Read r = read_track(MidiBytes{0x60, 0xFF, 0x51, 3} + big_endian(c.us, 3) +
                        MidiBytes{0x60, 0x90, 60, 1});
    ASSERT_EQ(r.events.size(), 2u) << c.us;
    EXPECT_EQ(r.events[0].kind, EV_MIDI_TEMPO);
    EXPECT_EQ(r.events[0].time, 0.5);
    EXPECT_DOUBLE_EQ(r.events[0].value(0), 30000000.0 / c.us) << c.us;
    EXPECT_EQ(r.events[1].kind, EV_NOTE_ON);
    EXPECT_DOUBLE_EQ(r.events[1].time, c.time) << c.us;
    EXPECT_EQ(r.count, 2);
  }
}

TEST(MidiTempo, OneMapForAllTracks) {
  // Format 1: the tempo track changes the tempo at ticks 96 and 192 (and
  // twice at 288, where the last holds); the notes of the second track are
  // timed by it, also those that come before a change in file order.
  const MidiBytes tempo_track = MidiBytes{0x60, 0xFF, 0x51, 3} + big_endian(1000000, 3) +
                                MidiBytes{0x60, 0xFF, 0x51, 3} + big_endian(250000, 3) +
                                MidiBytes{0x60, 0xFF, 0x51, 3} + big_endian(100000, 3) +
                                MidiBytes{0x00, 0xFF, 0x51, 3} + big_endian(2000000, 3) + kEndOfTrack;
  const MidiBytes notes = MidiBytes{0x30, 0x90, 60, 1,   // tick 48: 0.25 s
                                    0x60, 0x90, 61, 1,   // tick 144: 0.5 + 0.5
                                    0x60, 0x90, 62, 1,   // tick 240: 1.5 + 0.125
                                    0x60, 0x90, 63, 1} + // tick 336: 1.75 + 1
                          kEndOfTrack;
  Read r = read(midi_file(1, 96, {tempo_track, notes}));
  const std::vector<ScoreEvent> on = of_kind(r, EV_NOTE_ON);
  ASSERT_EQ(on.size(), 4u) << r.out;
  const double times[] = {0.25, 1.0, 1.625, 2.75};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(on[static_cast<std::size_t>(i)].value(1), 60 + i);
    EXPECT_DOUBLE_EQ(on[static_cast<std::size_t>(i)].time, times[i]) << i;
  }
  // The four tempo events, at their exact times, in file order.
  const std::vector<ScoreEvent> tempos = of_kind(r, EV_MIDI_TEMPO);
  ASSERT_EQ(tempos.size(), 4u);
  const double tempo_times[] = {0.5, 1.5, 1.75, 1.75}, bpm[] = {30, 120, 300, 15};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(tempos[i].time, tempo_times[i]) << i;
    EXPECT_DOUBLE_EQ(tempos[i].value(0), bpm[i]) << i;
  }
}

TEST(MidiTempo, ManyChangesDoNotDrift) {
  // 400 tempo changes a quarter note apart, alternating 333333 and 750001
  // us, a note after each: the last note falls at the sum of the quarters
  // to within a nanosecond.
  MidiBytes track;
  double expected = 0;
  for (int i = 0; i < 400; ++i) {
    const uint32_t us = i % 2 ? 750001 : 333333;
    track = track + MidiBytes{0x00, 0xFF, 0x51, 3} + big_endian(us, 3) +
            MidiBytes{0x81, 0x00, 0x90, 60, 1};  // delta 128 ticks
    expected += us / 1e6 * 128 / 96;
  }
  Read r = read_track(track);
  const std::vector<ScoreEvent> on = of_kind(r, EV_NOTE_ON);
  ASSERT_EQ(on.size(), 400u);
  EXPECT_NEAR(on.back().time, expected, 1e-9);
}

TEST(MidiTempo, EventsThatGiveNoTempo) {
  struct Case {
    const char* what;
    int division;
    MidiBytes events;
    const char* warning;
  } cases[] = {
      {"0 us", 96, {0x00, 0xFF, 0x51, 3, 0, 0, 0},
       "Warning: MIDI tempo of 0 microseconds per quarter note in track 1 skipped.\n"},
      {"too short", 96, {0x00, 0xFF, 0x51, 2, 7, 0xA1},
       "Warning: MIDI tempo event with 2 data bytes in track 1 skipped.\n"},
      {"frame-based times are absolute", 0xE728, {0x00, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20}, ""},
  };
  for (const Case& c : cases) {
    Read r = read_track(c.events + MidiBytes{0x00, 0x90, 60, 1}, c.division);
    ASSERT_EQ(r.events.size(), 1u) << c.what;
    EXPECT_EQ(r.events[0].kind, EV_NOTE_ON) << c.what;
    EXPECT_EQ(r.count, 2) << c.what;  // the tempo event is still counted
    EXPECT_EQ(r.out, std::string("Reading MIDI ..") + c.warning + "\nGot 2 MIDI events in 1 track.\n")
        << c.what;
  }
}

TEST(MidiTempo, LongerTempoEventUsesItsFirstThreeBytes) {
  // 0x0F4240 = 1000000 us: the note a quarter note on is at 1 s.
  Read r = read_track({0x00, 0xFF, 0x51, 5, 0x0F, 0x42, 0x40, 9, 9, 0x60, 0x90, 60, 1});
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].value(0), 30.0);
  EXPECT_EQ(r.events[1].kind, EV_NOTE_ON);
  EXPECT_EQ(r.events[1].time, 1.0);
}

TEST(MidiChunks, TracksEndAtTheirEndOfTrackOrTheirChunksEnd) {
  const MidiBytes note = {0x00, 0x90, 60, 100};
  struct Case {
    const char* what;
    MidiBytes file;
    int events;
    const char* summary;
  } cases[] = {
      {"a chunk of another kind is skipped and not counted",
       midi_header(0, 1, 96) + midi_chunk("XFIR", {1, 2, 3}) + midi_track(note + kEndOfTrack), 1,
       "Got 1 MIDI events in 1 track.\n"},
      {"a track without end of track ends at its chunk's end",
       midi_header(1, 2, 96) + midi_track(note) + midi_track(note + kEndOfTrack), 2,
       "Got 2 MIDI events in 2 tracks.\n"},
      {"what follows the end of track in its chunk is skipped",
       midi_header(0, 1, 96) + midi_track(note + kEndOfTrack + MidiBytes{0x45, 0xFF, 0xF0}), 1,
       "Got 1 MIDI events in 1 track.\n"},
      {"chunks after the last track are not read",
       midi_file(0, 96, {note + kEndOfTrack}) + MidiBytes{'M', 'T'}, 1,
       "Got 1 MIDI events in 1 track.\n"},
      {"no tracks", midi_header(0, 0, 96), 0, "Got 0 MIDI events in 0 tracks.\n"},
      {"an empty track", midi_header(0, 1, 96) + midi_track({}), 0,
       "Got 0 MIDI events in 1 track.\n"},
  };
  for (const Case& c : cases) {
    Read r = read(c.file);
    EXPECT_EQ(r.count, c.events) << c.what;
    EXPECT_EQ(r.events.size(), static_cast<std::size_t>(c.events)) << c.what;
    EXPECT_EQ(r.out, std::string("Reading MIDI ..\n") + c.summary) << c.what;
  }
}

TEST(MidiOutput, DotsPerFiveHundredEventsOfATrackAndTheSummary) {
  MidiBytes many;
  for (int i = 0; i < 1200; ++i) many = many + MidiBytes{0x00, 0xB0, 1, 1};
  MidiBytes few;
  for (int i = 0; i < 57; ++i) few = few + MidiBytes{0x00, 0xB0, 1, 1};
  EXPECT_EQ(read(midi_file(0, 96, {many + kEndOfTrack})).out,
            "Reading MIDI ....\nGot 1200 MIDI events in 1 track.\n");
  EXPECT_EQ(read(midi_file(0, 96, {few + kEndOfTrack})).out,
            "Reading MIDI ..\nGot 57 MIDI events in 1 track.\n");
  // The count starts again in every track: 499 + 499 events give no dot.
  MidiBytes almost;
  for (int i = 0; i < 499; ++i) almost = almost + MidiBytes{0x00, 0xB0, 1, 1};
  EXPECT_EQ(read(midi_file(1, 96, {almost + kEndOfTrack, almost + kEndOfTrack, kEndOfTrack})).out,
            "Reading MIDI ..\nGot 998 MIDI events in 3 tracks.\n");
}

TEST(MidiOutput, VerboseReportsTextsAndWhatIsSkipped) {
  const MidiBytes events = {
      0x00, 0xFF, 0x03, 5, 'T', 'i', 't', 'l', 'e',  // track name
      0x00, 0xFF, 0x01, 0,                           // empty text
      0x00, 0xFF, 0x04, 3, 'a', 0, 'b',              // text with a NUL
      0x00, 0xFF, 0x58, 4, 4, 2, 24, 8,              // time signature
      0x00, 0xF0, 3, 1, 2, 0xF7,                     // system exclusive: silent
      0x00, 0xF8,                                    // timing clock
      0x00, 0xFF, 0x7F, 0,                           // sequencer specific, empty
  };
  EXPECT_EQ(read_track(events, 96, true).out,
            "Reading MIDI ..MIDI text: 'Title'.\n"
            "MIDI text: ''.\n"
            "MIDI text: 'a'.\n"
            "Can't deal with meta event type 0x58; skipped 4 bytes.\n"
            "Can't deal with MIDI event 0xf8.\n"
            "Can't deal with meta event type 0x7f; skipped 0 bytes.\n"
            "\nGot 7 MIDI events in 1 track.\n");
  EXPECT_EQ(read_track(events, 96, false).out, "Reading MIDI ..\nGot 7 MIDI events in 1 track.\n");
}

TEST(MidiOrder, EqualTimesKeepTrackOrderAfterEventsAlreadyPending) {
  PendingEvents pending;
  ScoreEvent score = new_event(EV_INSTR, 0.5);
  score.name = "tone";
  pending.insert(score);
  Read r = read(midi_file(1, 96,
                          {MidiBytes{0x60, 0xB0, 1, 1, 0x00, 0xB0, 1, 2} + kEndOfTrack,
                           MidiBytes{0x30, 0xB0, 1, 3, 0x30, 0xB0, 1, 4} + kEndOfTrack}),
                false, &pending);
  std::vector<double> order;
  for (const ScoreEvent& e : r.events) order.push_back(e.kind == EV_INSTR ? 0 : e.value(2));
  EXPECT_EQ(order, (std::vector<double>{3, 0, 1, 2, 4}));
}

}  // namespace

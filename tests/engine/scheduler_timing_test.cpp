// The control cycle: when instances start, run, are released and end;
// extend, turnoff, tempo, end, the work check, the order of instances and
// the progress display.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scheduler_fixture.h"

namespace {

// 10 samples per control period; the mix shows `released` as 1.25.
const char* const kTone =
    "global { srate 1000; krate 100; outchannels 1; }\n"
    "instr tone() { output(0.25 + released); }\n";

using Timing = SchedulerFixture;

TEST_F(Timing, ReleaseFallsInTheLastPeriodOfTheDuration) {
  start(kTone);
  note(0, "tone", 1);
  run();
  // Released by the event at 0.9899 in the period starting at 0.99, which
  // still runs; nothing is left after it, so the run stops.
  ASSERT_EQ(mixes.size(), 100u);
  EXPECT_EQ(mixed(98), 0.25);
  EXPECT_EQ(mixed(99), 1.25);
  EXPECT_FALSE(sched().running);
  EXPECT_TRUE(sched().active().empty());
}

TEST_F(Timing, ZeroAndNegativeDurations) {
  start(kTone);
  note(0.5, "tone", 0);  // released in the period after the one it started in
  run();
  ASSERT_EQ(mixes.size(), 52u);
  EXPECT_EQ(mixed(49), 0);
  EXPECT_EQ(mixed(50), 0.25);
  EXPECT_EQ(mixed(51), 1.25);

  note(sched().now(), "tone", -1);  // never released
  sched().running = true;
  run(300);
  EXPECT_EQ(mixes.size(), 52u + 300u);
  EXPECT_EQ(mixes.back()[0][0], 0.25);
  EXPECT_EQ(sched().active().size(), 1u);
}

TEST_F(Timing, ExtendInTheReleasePeriodKeepsTheInstance) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr tone() { ksig done;\n"
        "  if (released && !done) { extend(0.5); done = 1; }\n"
        "  output(0.25 + released); }\n");
  note(0, "tone", 1);
  run();
  // Extended in the period at 0.99: `released` reads 0 from the next
  // period on, and the new release falls in the period at 1.49.
  ASSERT_EQ(mixes.size(), 150u);
  EXPECT_EQ(mixed(99), 1.25);
  EXPECT_EQ(mixed(100), 0.25);
  EXPECT_EQ(mixed(148), 0.25);
  EXPECT_EQ(mixed(149), 1.25);
}

TEST_F(Timing, ExtendMovesAPendingReleaseByItsExtension) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr tone() { ksig n; n = n + 1; if (n == 1) { extend(0.2); } output(0.25); }\n");
  note(0, "tone", 0.5);
  run();
  EXPECT_EQ(mixes.size(), 70u);  // 0.5 s + 0.2 s
}

TEST_F(Timing, TurnoffReleasesInTheNextPeriodOnce) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr tone() { ksig n; n = n + 1; if (n >= 3) { turnoff; }\n"
        "  output(0.25 + released); }\n");
  note(0, "tone", -1);
  run();
  // turnoff in period 2 releases it in period 3; the turnoff of period 3
  // finds the release pending and changes nothing.
  ASSERT_EQ(mixes.size(), 4u);
  EXPECT_EQ(mixed(2), 0.25);
  EXPECT_EQ(mixed(3), 1.25);
}

TEST_F(Timing, TempoScalesLaterTimesAndDurations) {
  start(kTone);
  event(EV_TEMPO, 2, {120});
  ScoreEvent* later = note(4, "tone", 2);
  event(EV_END, 10);
  run(201);  // through the period at 2.0, which dispatches the tempo event
  EXPECT_EQ(sched().tempo(), 120);
  EXPECT_EQ(sched().previous_tempo(), 60);
  EXPECT_EQ(sched().tempo_change_time(), 2);
  EXPECT_EQ(later->time, 3);
  EXPECT_EQ(later->dur, 1);
  EXPECT_EQ(sched().last_event_time(), 6);  // the end moved from 10 to 6
  run();
  // The note sounds from 3 for 1 s and the end comes at 6.
  ASSERT_EQ(mixes.size(), 601u);
  EXPECT_EQ(mixed(299), 0);
  EXPECT_EQ(mixed(300), 0.25);
  EXPECT_EQ(mixed(399), 1.25);
  EXPECT_EQ(mixed(400), 0);
}

TEST_F(Timing, TempoChangesStackAndRetimeReleases) {
  start(kTone);
  note(0, "tone", 4);  // release pending at 3.9899
  event(EV_TEMPO, 1, {120});
  event(EV_TEMPO, 2, {240});
  run();
  // The first change moves the second from 2 to 1.5 and the release from
  // 3.9899 to 1 + 2.9899 / 2 = 2.49495; the second moves the release to
  // 1.5 + (2.49495 - 1.5) / 2.
  const double release = 1.5 + ((1 + (3.9899 - 1) / 2) - 1.5) / 2;
  EXPECT_EQ(mixes.size(), static_cast<std::size_t>(std::ceil(release * 100)) + 1);
}

TEST_F(Timing, MidiTempoKeepsItsFractionScoreTempoItsIntegerPart) {
  // 90 bpm in a MIDI file is 666667 us per quarter note: 44.99997... beats
  // per minute at the reader's 0.5 s per quarter note.
  const double midi = 30000000.0 / 666667;
  start(kTone);
  event(EV_MIDI_TEMPO, 0, {midi});
  ScoreEvent* later = note(4.5, "tone", 1);
  run(1);
  EXPECT_EQ(sched().tempo(), midi);
  EXPECT_EQ(later->time, 4.5 * (60 / midi));
  EXPECT_EQ(later->dur, 60 / midi);
  event(EV_TEMPO, 0.01, {44.99});
  run(1);
  EXPECT_EQ(sched().tempo(), 44);
  EXPECT_EQ(sched().previous_tempo(), midi);
}

TEST_F(Timing, MidiTempoMovesTheScoreButNotTheFile) {
  // The MIDI file's events are timed by its tempo map already: its tempo
  // events move only the score's pending events (and releases), while a
  // score's tempo moves everything after it.
  start(kTone);
  event(EV_MIDI_TEMPO, 0, {120});
  ScoreEvent* score_note = note(2, "tone", 1);
  ScoreEvent* control = event(EV_CONTROL, 3, {1}, "x");
  ScoreEvent* midi_on = event(EV_NOTE_ON, 2, {1, 60, 100});
  ScoreEvent* midi_off = event(EV_NOTE_OFF, 3, {1, 60});
  ScoreEvent* bend = event(EV_PITCH_BEND, 4, {1, 0, 64});
  ScoreEvent* tempo = event(EV_MIDI_TEMPO, 5, {240});
  EXPECT_EQ(sched().pending.score_events(), 2u);
  run(1);
  EXPECT_EQ(score_note->time, 1);
  EXPECT_EQ(score_note->dur, 0.5);
  EXPECT_EQ(control->time, 1.5);
  for (const ScoreEvent* e : {midi_on, midi_off, bend, tempo}) EXPECT_EQ(e->time, e->order.time);
  EXPECT_EQ(midi_on->time, 2);
  EXPECT_EQ(tempo->time, 5);
  EXPECT_EQ(sched().pending.score_events(), 2u);

  event(EV_TEMPO, 0.01, {60});  // a score tempo: the MIDI events move too
  run(1);
  EXPECT_EQ(sched().pending.score_events(), 2u);
  EXPECT_NEAR(midi_on->time, 0.01 + (2 - 0.01) * 2, 1e-12);
}

TEST_F(Timing, TempoOfZeroOrLessIsIgnoredWithAWarning) {
  start(kTone);
  event(EV_TEMPO, 0, {0});
  event(EV_TEMPO, 0, {-30});
  event(EV_TEMPO, 0, {0.5});
  event(EV_MIDI_TEMPO, 0, {std::nan("")});
  ScoreEvent* later = note(1, "tone", 1);
  std::string out = run(1);
  EXPECT_EQ(out,
            "Warning: Tempo 0 ignored: a tempo is a number of beats per minute from 1 up.\n"
            "Warning: Tempo -30 ignored: a tempo is a number of beats per minute from 1 up.\n"
            "Warning: Tempo 0.5 ignored: a tempo is a number of beats per minute from 1 up.\n"
            "Warning: Tempo nan ignored: a tempo is a number of beats per minute from 1 up.\n");
  EXPECT_EQ(sched().tempo(), 60);
  EXPECT_EQ(later->time, 1);
}

TEST_F(Timing, EndStopsAfterItsPeriod) {
  start(kTone);
  event(EV_END, 5);
  run();
  ASSERT_EQ(mixes.size(), 501u);
  EXPECT_EQ(mixed(500), 0);
  EXPECT_FALSE(sched().running);
}

TEST_F(Timing, EndWhileInstancesPlayStillCompletesThePeriod) {
  start(kTone);
  note(0, "tone", -1);
  event(EV_END, 0.5);
  run();
  ASSERT_EQ(mixes.size(), 51u);
  EXPECT_EQ(mixed(50), 0.25);
}

TEST_F(Timing, OnlyAStartupInstrumentStopsAtOnce) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr startup() { output(0.5); }\n");
  ASSERT_EQ(sched().active().size(), 1u);
  EXPECT_EQ(sched().active()[0]->status, STATUS_STARTUP);
  run();
  EXPECT_TRUE(mixes.empty());
  EXPECT_FALSE(sched().running);
}

TEST_F(Timing, StartupPlaysAlongWhileThereIsWork) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr startup() { output(0.5); }\n"
        "instr tone() { output(0.25); }\n");
  note(0, "tone", 0.05);
  run();
  ASSERT_EQ(mixes.size(), 5u);
  EXPECT_EQ(mixed(4), 0.75);
}

TEST_F(Timing, OrderOfInstancesInThePeriod) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr first() { }\n"
        "instr second() { }\n");
  note(0, "second", -1, {}, "s1");
  note(0, "first", -1, {}, "f1");
  note(0, "first", -1, {}, "f2");
  note(0, "second", -1, {}, "s2");
  run(1);
  // Execution order between instruments; within one, the newest first.
  EXPECT_EQ(active_names(), (std::vector<std::string>{"first:f2", "first:f1", "second:s2",
                                                      "second:s1"}));
}

TEST_F(Timing, InstancesStartedWhileInstancesRun) {
  // An instance linked in behind the one that starts it runs in the same
  // period; one linked in ahead of it waits for the next period, and the
  // starting instance is not run twice.
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr early() { output(0.5); }\n"
        "instr spawner() { ksig n; n = n + 1;\n"
        "  if (n == 1) { instr early(0.02); instr late(0.02); } }\n"
        "instr late() { output(0.25); }\n");
  Instance* spawner = nullptr;
  note(0, "spawner", 0.03);
  run(1);
  for (Instance* in : sched().active())
    if (std::string(in->instrument->name) == "spawner") spawner = in;
  ASSERT_NE(spawner, nullptr);
  EXPECT_EQ(var(spawner, "n"), 1);
  EXPECT_EQ(mixed(0), 0.25);
  run();
  // Both were released in period 1 (0.02 s after they started).
  EXPECT_EQ(mixed(1), 0.75);
  EXPECT_EQ(mixed(2), 0);
  EXPECT_EQ(mixes.size(), 3u);
}

TEST_F(Timing, EqualTimesStartInInsertionOrder) {
  start("global { srate 1000; krate 100; outchannels 1; ksig last; }\n"
        "instr tone(id) { imports exports ksig last; ksig mine;\n"
        "  mine = last; last = id; }\n");
  note(0, "tone", -1, {1}, "a");
  note(0, "tone", -1, {2}, "b");
  note(0, "tone", -1, {3}, "c");
  run(1);
  // The newest runs first in the period, so the last value stored is the
  // oldest's id; all three started in one period.
  EXPECT_EQ(active_names(), (std::vector<std::string>{"tone:c", "tone:b", "tone:a"}));
  EXPECT_EQ(var(nullptr, "last"), 1);
}

TEST_F(Timing, ProgressBar) {
  start(kTone);
  note(0, "tone", 20);
  // The periods run much faster than the redraw interval: the first state
  // is drawn and then nothing until the end of the run draws the last.
  std::string out = run(357, 10);
  EXPECT_EQ(out, "\r0.10% [          ]");
  ::testing::internal::CaptureStdout();
  sched().finish_progress(10);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r35.70% [###       ]");
  // Past the total the bar stays at 100 %.
  run(643, 10);
  ::testing::internal::CaptureStdout();
  sched().finish_progress(10);
  sched().finish_progress(10);  // an unchanged bar is not drawn again
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r100.00% [##########]");
}

TEST(ProgressBarText, CellsFillByWholeTens) {
  struct Case {
    double percent;
    bool utf8;
    const char* text;
  };
  const Case cases[] = {
      {0, false, "\r0.00% [          ]"},
      {9.999, false, "\r10.00% [          ]"},  // shown rounded, filled by the whole part
      {10, false, "\r10.00% [#         ]"},
      {99.99, false, "\r99.99% [######### ]"},
      {100, false, "\r100.00% [##########]"},
      {25, true, "\r25.00% [\u2588\u2588        ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_bar_text(c.percent, c.utf8), c.text) << c.percent;
}

TEST_F(Timing, ProgressDots) {
  start(kTone);
  note(0, "tone", 3);
  EXPECT_EQ(run(100), ".........*");
  EXPECT_EQ(run(), ".........*.........*");
}

}  // namespace

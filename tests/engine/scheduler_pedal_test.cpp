// Note-offs through the index of sounding notes, and the sustain (64) and
// sostenuto (66) pedals that hold released notes: which notes still sound
// after a sequence of MIDI events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scheduler_fixture.h"

namespace {

using Pedals = SchedulerFixture;

// Channel 1 and 2 notes; an instance ends in the period of its release.
const char* const kOrchestra =
    "global { srate 100; krate 100; outchannels 1; }\n"
    "instr one(note, vel) channel 1 { ksig x; x = 1; }\n"
    "instr two(note, vel) channel 2 { ksig x; x = 1; }\n";

struct Ev {
  double time;
  EventKind kind;
  std::vector<double> values;
};

Ev on(double t, double key, double channel = 1) { return {t, EV_NOTE_ON, {channel, key, 100}}; }
Ev off(double t, double key, double channel = 1) { return {t, EV_NOTE_OFF, {channel, key, 0}}; }
Ev cc(double t, double controller, double value, double channel = 1) {
  return {t, EV_CONTROL_CHANGE, {channel, controller, value}};
}

// The keys of the instances still active, sorted.
std::vector<int> sounding(const Scheduler& s) {
  std::vector<int> keys;
  for (const Instance* in : s.active()) keys.push_back(in->midi_note);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST_F(Pedals, WhatSoundsAfterTheEvents) {
  struct Case {
    const char* what;
    std::vector<Ev> events;
    std::vector<int> keys;  // sounding at 0.1 s
  } cases[] = {
      {"without a pedal a note-off ends its note", {on(0, 60), off(0.02, 60)}, {}},
      {"sustain holds a note released under it",
       {cc(0, 64, 127), on(0, 60), on(0, 62), off(0.02, 60), off(0.02, 62)}, {60, 62}},
      {"lifting sustain releases what it held", {cc(0, 64, 127), on(0, 60), off(0.02, 60), cc(0.05, 64, 0)}, {}},
      {"a value below 64 is up", {cc(0, 64, 63), on(0, 60), off(0.02, 60)}, {}},
      {"sustain pressed after the note-off holds nothing",
       {on(0, 60), off(0.02, 60), cc(0.03, 64, 127)}, {}},
      {"lifting sustain leaves a note whose note-off has not come",
       {cc(0, 64, 127), on(0, 60), cc(0.03, 64, 0)}, {60}},
      {"a key struck again ends the sound it left under the pedal",
       {cc(0, 64, 127), on(0, 60), off(0.02, 60), on(0.04, 60), on(0.04, 62), off(0.05, 62)},
       {60, 62}},
      {"pedals are per channel",
       {cc(0, 64, 127, 2), on(0, 60), off(0.02, 60), on(0, 61, 2), off(0.02, 61, 2)}, {61}},
      {"sostenuto catches only the notes held when it goes down",
       {on(0, 60), cc(0.01, 66, 127), on(0.02, 62), off(0.03, 60), off(0.03, 62)}, {60}},
      {"lifting sostenuto releases what it caught",
       {on(0, 60), cc(0.01, 66, 127), off(0.03, 60), cc(0.05, 66, 0)}, {}},
      {"sostenuto lifted under sustain leaves its notes to sustain",
       {on(0, 60), cc(0.01, 66, 127), cc(0.02, 64, 127), off(0.03, 60), cc(0.04, 66, 0)}, {60}},
      {"then lifting sustain releases them",
       {on(0, 60), cc(0.01, 66, 127), cc(0.02, 64, 127), off(0.03, 60), cc(0.04, 66, 0),
        cc(0.06, 64, 0)},
       {}},
      {"sustain lifted keeps what sostenuto caught",
       {on(0, 60), cc(0.01, 66, 127), cc(0.02, 64, 127), on(0.02, 62), off(0.03, 60),
        off(0.03, 62), cc(0.04, 64, 0)},
       {60}},
      {"a note caught by sostenuto and released after it lifted ends at its note-off",
       {on(0, 60), cc(0.01, 66, 127), cc(0.02, 66, 0), off(0.03, 60)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    reset_midi_channels(state_.midi_channels);
    start(kOrchestra);
    for (const Ev& e : c.events) event(e.kind, e.time, e.values);
    run(10);
    EXPECT_EQ(sounding(sched()), c.keys);
  }
}

TEST_F(Pedals, OneNoteOffReleasesEveryNoteOfItsKey) {
  // 1000 notes of one key and a note of another; the first note-off of the
  // key ends all of them, the second finds none.
  start(kOrchestra);
  for (int i = 0; i < 1000; ++i) event(EV_NOTE_ON, 0, {1, 60, 100});
  event(EV_NOTE_ON, 0, {1, 61, 100});
  event(EV_NOTE_OFF, 0.02, {1, 60, 0});
  event(EV_NOTE_OFF, 0.02, {1, 60, 0});
  run(2);
  EXPECT_EQ(sched().notes().held(1, 60), 1000u);
  run(1);
  EXPECT_EQ(sounding(sched()), std::vector<int>{61});
  EXPECT_EQ(sched().notes().held(1, 60), 0u);
  EXPECT_EQ(sched().notes().held(1, 61), 1u);
}

TEST_F(Pedals, AnExtendedNoteIsReleasedAgainByItsKeysNoteOff) {
  // The instrument extends itself by 0.05 s when first released: the second
  // note-off of its key releases it again, before that time is up.
  start("global { srate 100; krate 100; outchannels 1; }\n"
        "instr one(note, vel) channel 1 { ksig done;\n"
        "  if (released && !done) { extend(0.05); done = 1; } }\n");
  event(EV_NOTE_ON, 0, {1, 60, 100});
  event(EV_NOTE_OFF, 0.01, {1, 60, 0});
  event(EV_NOTE_OFF, 0.03, {1, 60, 0});
  run(3);
  EXPECT_EQ(sounding(sched()), std::vector<int>{60});
  run(1);  // the period at 0.03 releases it
  EXPECT_EQ(sounding(sched()), std::vector<int>{});
}

TEST_F(Pedals, KeysTheIndexDoesNotHoldStillMatch) {
  // A key outside 0..127 (only hand-made events carry one) is found by
  // looking through the active instances.
  start(kOrchestra);
  event(EV_NOTE_ON, 0, {1, 200, 100});
  event(EV_NOTE_OFF, 0.02, {1, 200, 0});
  run(2);
  EXPECT_EQ(sounding(sched()), std::vector<int>{200});
  run(1);
  EXPECT_EQ(sounding(sched()), std::vector<int>{});
}

}  // namespace

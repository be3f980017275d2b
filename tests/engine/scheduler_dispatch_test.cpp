// Dispatching events: instruments, controls, tables and the MIDI kinds
// (inserted directly, as the MIDI reader will insert them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler_fixture.h"
#include "support/run_error.h"
#include "tablegen/wavetable.h"

namespace {

using Dispatch = SchedulerFixture;

// Returns the first match in the order of the active list, or null if the instrument has no
// instance. When several instances share an instrument, callers get whichever runs first.
Instance* find(Scheduler& s, const char* instrument) {
  for (Instance* in : s.active())
    if (std::string(in->instrument->name) == instrument) return in;
  return nullptr;
}

TEST_F(Dispatch, ParametersLabelAndUnknownInstruments) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr tone(a, b, c) { output(a); }\n");
  // The duration of -1 keeps the instance active after the period, so its parameters and label can
  // still be inspected.
  note(0, "tone", -1, {0.5}, "lab");
  note(0, "nothing", 1, {1});
  std::string out = run(1);
  EXPECT_EQ(out, "Unknown instrument 'nothing', continuing...\n");
  Instance* in = find(sched(), "tone");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(var(in, "a"), 0.5);
  EXPECT_EQ(var(in, "b"), 0);  // missing p-fields stay 0
  EXPECT_TRUE(in->has_label);
  EXPECT_EQ(in->label, "lab");
  EXPECT_EQ(in->midi_channel, 0);
  EXPECT_EQ(mixed(0), 0.5);
}

// A control without a label sets a global variable, while one with a label sets the host variable
// of the instances carrying that label. `vol` has no global of its name, so it can only be reached
// the second way. Both events fall at 0.01, the start of the second period, so the first period is
// still silent; a value reaching both instances would mix to 0.5 instead of 0.25.
TEST_F(Dispatch, ControlsGlobalAndLabelled) {
  start("global { srate 1000; krate 100; outchannels 1; ksig level; }\n"
        "instr tone() { imports ksig vol; output(vol); }\n");
  note(0, "tone", -1, {}, "a");
  note(0, "tone", -1, {}, "b");
  event(EV_CONTROL, 0.01, {0.5}, "level");
  event(EV_CONTROL, 0.01, {0.25}, "vol", -1, "a");
  std::string out = run(2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(var(nullptr, "level"), 0.5);
  EXPECT_EQ(mixed(0), 0);
  EXPECT_EQ(mixed(1), 0.25);  // only the instance labelled a

  // An unknown name in a labelled control only warns and the run goes on, unlike an unknown global
  // name, which stops it.
  event(EV_CONTROL, 0.02, {1}, "nothing", -1, "b");
  EXPECT_EQ(run(1), "\nWarning: no such control 'nothing', or unused in instrument.\n");
}

TEST_F(Dispatch, ControlOfAnUnknownGlobalStopsTheRun) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr tone() { }\n");
  event(EV_CONTROL, 0, {1}, "nothing");
  EXPECT_STOPS_WITH({ sched().control_period(-1); }, "Runtime error: No such global variable 'nothing'.");
}

TEST_F(Dispatch, TableEventsReplaceGlobalTables) {
  start("global { srate 1000; krate 100; outchannels 1; table t(harm, 8, 1); }\n"
        "instr tone() { imports table t; imports table dyn; }\n");
  GlobalBlock* g = state_.orchestra->global;
  Symbol* t = g->symbols->find_table("t");
  Symbol* dyn = g->symbols->find_table("dyn");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(dyn, nullptr);
  // Looks the slot up afresh on every call. A table event replaces the table in the slot and
  // releases the old one, so a pointer kept from before the run must not be used afterwards; the
  // symbol and its offset stay valid.
  auto table_of = [&](Symbol* s) {
    return state_.global_context->frame[static_cast<std::size_t>(s->offset)].table;
  };
  ASSERT_NE(table_of(t), nullptr);
  EXPECT_EQ(table_of(t)->length, 8);
  EXPECT_EQ(table_of(dyn), nullptr);  // assumed dynamic: made by the score

  // The first value is the table size and the rest go to the generator, so `t` grows from 8 to 16
  // samples and keeps its name.
  ScoreEvent* e = event(EV_TABLE, 0, {16, 1}, "t", -1, "harm");
  e->dur = 0;
  event(EV_TABLE, 0, {4, 0, 1}, "dyn", -1, "harm");
  run(1);
  ASSERT_NE(table_of(t), nullptr);
  EXPECT_EQ(table_of(t)->length, 16);
  EXPECT_EQ(table_of(t)->name, "t");
  ASSERT_NE(table_of(dyn), nullptr);
  EXPECT_EQ(table_of(dyn)->length, 4);
}

// The messages are matched as patterns, hence the escaped parentheses around the argument count.
// All the cases share one scheduler, which works only because a failed event does not stay pending
// and meet the next case.
TEST_F(Dispatch, TableEventErrors) {
  struct Case {
    const char* table;
    const char* generator;
    int args;
    const char* message;
  } cases[] = {
      {"t", "harm", 1025, "Runtime error: Too many arguments for generator 'harm' \\(1025; at most 1024\\)"},
      {"t", "destroy", 1, "Runtime error: Unknown table generator 'destroy'"},
      {"nope", "harm", 2, "Runtime error: Score table event for 'nope': no global table of that name."},
  };
  start("global { srate 1000; krate 100; outchannels 1; table t(harm, 8, 1); }\n"
        "instr tone() { }\n");
  for (const Case& c : cases) {
    std::vector<double> args(static_cast<std::size_t>(c.args), 1.0);
    // The size counts as one of the generator's arguments: the first case has this 8 and 1024
    // ones, 1025 in all, just over the limit.
    args[0] = 8;
    event(EV_TABLE, 0, args, c.table, -1, c.generator);
    EXPECT_STOPS_WITH({ sched().control_period(-1); }, c.message)
        << c.table << " " << c.generator;
    // The event was taken from the pending list before it failed.
    EXPECT_EQ(sched().pending.first(), nullptr);
  }
}

// `a` and `b` share channel 3 so that one note starts two instances, adding 0.25 + 0.5 = 0.75 to
// the mix. The MIDI values are copied into ksig variables, so a test sees a change only after the
// next control pass.
const char* const kMidiOrchestra =
    "global { srate 1000; krate 100; outchannels 1; }\n"
    "instr a(note, vel) channel 3 { ksig c7, bend, touch;\n"
    "  c7 = MIDIctrl[7]; bend = MIDIbend; touch = MIDItouch; output(0.25); }\n"
    "instr b(note, vel) channel 3 { output(0.5); }\n"
    "instr c(note, vel) channel 1 { ksig c7; c7 = MIDIctrl[7]; output(1); }\n"
    "instr d(note, vel) channel 16 { ksig c7; c7 = MIDIctrl[7]; }\n";

// The note events carry channel, key and velocity. Two notes on two instruments make four
// instances and a mix of 2 * 0.75 = 1.5. The release does not silence its instances at once: the
// period of the note off still mixes to 1.5, and only after it are they gone from the active list.
TEST_F(Dispatch, NoteOnStartsEveryInstrumentOnTheChannelNoteOffReleasesThem) {
  start(kMidiOrchestra);
  event(EV_NOTE_ON, 0, {3, 60, 100});
  event(EV_NOTE_ON, 0, {3, 62, 90});
  event(EV_NOTE_OFF, 0.01, {3, 60});
  run(1);
  ASSERT_EQ(sched().active().size(), 4u);
  Instance* a = find(sched(), "a");
  EXPECT_EQ(a->midi_channel, 3);
  EXPECT_EQ(a->midi_note, 62);  // the newer instance runs first
  EXPECT_EQ(var(a, "note"), 62);
  EXPECT_EQ(var(a, "vel"), 90);
  EXPECT_EQ(mixed(0), 1.5);
  run(1);  // the note off: both instances of note 60 play their last period
  EXPECT_EQ(mixed(1), 1.5);
  ASSERT_EQ(sched().active().size(), 2u);
  for (Instance* in : sched().active()) EXPECT_EQ(in->midi_note, 62);
}

TEST_F(Dispatch, NoteOnWithoutInstrumentWarns) {
  start(kMidiOrchestra);
  event(EV_NOTE_ON, 0, {5, 60, 100});
  EXPECT_EQ(run(1), "Warning: No instrument on channel 5.\n");
}

// A control change has to reach the note already sounding and also be kept in the channel's
// record, so that the note started one period later on channel 1 begins with the same value. The
// record is kept even where nobody plays, as on channel 3.
TEST_F(Dispatch, ControlChangesReachInstancesAndLaterNotes) {
  start(kMidiOrchestra);
  event(EV_NOTE_ON, 0, {1, 60, 100});
  event(EV_CONTROL_CHANGE, 0, {1, 7, 100});
  event(EV_CONTROL_CHANGE, 0, {16, 7, 99});  // channel 16 has its record
  event(EV_NOTE_ON, 0.01, {1, 61, 100});
  event(EV_NOTE_ON, 0.01, {16, 61, 100});
  event(EV_CONTROL_CHANGE, 0.01, {3, 7, 5});  // nobody on channel 3
  run(2);
  ASSERT_EQ(sched().active().size(), 3u);
  for (Instance* in : sched().active()) {
    SCOPED_TRACE(in->instrument->name + std::to_string(in->midi_note));
    // Only `d` plays on channel 16; the other two instances are both `c`, one started before the
    // control change and one after it.
    EXPECT_EQ(var(in, "c7"), in->midi_channel == 16 ? 99 : 100);
  }
  EXPECT_EQ(state_.midi_channels[1].controllers[7], 100);
  EXPECT_EQ(state_.midi_channels[16].controllers[7], 99);
  EXPECT_EQ(state_.midi_channels[3].controllers[7], 5);
  EXPECT_EQ(state_.midi_channels[0].controllers[7], 0);  // the sbsynth default is apart
}

// A pitch bend also sets the channel record's bend (MSB x 128 + LSB), which
// sample-bank voices on that channel read.
TEST_F(Dispatch, PitchBendSetsTheChannelRecord) {
  start(kMidiOrchestra);
  // The low seven bits come before the high seven: 5 and 70 give 70 * 128 + 5 = 8965. The next
  // event, 127 * 128 + 127 = 16383, is the largest bend 14 bits can hold.
  event(EV_PITCH_BEND, 0, {3, 5, 70});
  event(EV_PITCH_BEND, 0, {16, 127, 127});
  // MIDI channels run from 1 to 16, so 17 has no record among them. The values set for 3 and 16,
  // and the centre value 8192 at index 0, must be unaffected by it.
  event(EV_PITCH_BEND, 0, {17, 1, 1});
  run(1);
  EXPECT_EQ(state_.midi_channels[3].pitch_bend, 70 * 128 + 5);
  EXPECT_EQ(state_.midi_channels[16].pitch_bend, 16383);
  EXPECT_EQ(state_.midi_channels[0].pitch_bend, 8192);
}

TEST_F(Dispatch, PitchBendAndAftertouch) {
  start(kMidiOrchestra);
  event(EV_NOTE_ON, 0, {3, 60, 100});
  event(EV_NOTE_ON, 0, {3, 64, 100});
  event(EV_PITCH_BEND, 0.01, {3, 0x10, 0x4E});  // 16 + 128 x 78
  // Key pressure names one note, so of the two instances of `a` only the one playing 64 reads 33.
  // The bend before it belongs to the channel and reaches both.
  event(EV_POLY_TOUCH, 0.01, {3, 64, 33});
  event(EV_PITCH_BEND, 0.01, {1, 1, 0});  // other channel
  run(1);
  for (Instance* in : sched().active()) {
    if (std::string(in->instrument->name) == "a") {
      EXPECT_EQ(var(in, "bend"), 8192);  // the channel's centre
    }
  }
  run(1);
  for (Instance* in : sched().active()) {
    // `b` also plays on channel 3 but declares neither `bend` nor `touch`, so there is nothing to
    // read from it.
    if (std::string(in->instrument->name) != "a") continue;
    EXPECT_EQ(var(in, "bend"), 10000);
    EXPECT_EQ(var(in, "touch"), in->midi_note == 64 ? 33 : 0);
  }
  EXPECT_EQ(state_.midi_channels[3].pitch_bend, 10000);
  EXPECT_EQ(state_.midi_channels[1].pitch_bend, 1);
  // Channel pressure names no note: it reaches both instances and replaces the 33 that was set for
  // note 64 alone.
  event(EV_CHANNEL_TOUCH, 0.02, {3, 44});
  run(1);
  for (Instance* in : sched().active()) {
    if (std::string(in->instrument->name) == "a") {
      EXPECT_EQ(var(in, "touch"), 44);
    }
  }
}

// The bend arrives a period before there is any instance on the channel, so the note can get 32 *
// 128 + 0 = 4096 only from the channel's record, not from the event itself.
TEST_F(Dispatch, NoteOnStartsWithItsChannelsBend) {
  start(kMidiOrchestra);
  event(EV_PITCH_BEND, 0, {3, 0, 32});
  event(EV_PITCH_BEND, 0, {16, 127, 127});  // channel 16 keeps its own
  event(EV_NOTE_ON, 0.01, {3, 60, 100});
  run(2);
  Instance* a = find(sched(), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(var(a, "bend"), 4096);
  EXPECT_EQ(state_.midi_channels[16].pitch_bend, 16383);
  EXPECT_EQ(state_.midi_channels[0].pitch_bend, 8192);  // the sbsynth default is apart
}

// A program change gives the channel to the instrument with that preset and takes it from the one
// that had it, whose channel becomes -1. `p` names no channel and begins on 1.
TEST_F(Dispatch, ProgramChangeMovesInstrumentsBetweenChannels) {
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr p(note, vel) preset 5 { output(0.5); }\n"
        "instr q(note, vel) preset 6 channel 2 { output(0.25); }\n"
        "instr z(note, vel) preset 0 channel 4 { output(0.125); }\n");
  EXPECT_EQ(instrument("p")->midi_channel, 1);
  event(EV_PROGRAM, 0, {2, 5});
  std::string out = run(1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(instrument("p")->midi_channel, 2);
  EXPECT_EQ(instrument("q")->midi_channel, -1);  // yields the channel
  event(EV_PROGRAM, 0.01, {3, 0});               // preset 0 given: selected
  event(EV_NOTE_ON, 0.01, {2, 60, 100});
  run(1);
  EXPECT_EQ(instrument("z")->midi_channel, 3);
  ASSERT_EQ(sched().active().size(), 1u);
  // Only `p` answers on channel 2. If `q` had kept the channel, the note would have started two
  // instances and mixed to 0.75.
  EXPECT_EQ(mixed(1), 0.5);
}

TEST_F(Dispatch, ProgramChangeWithoutThatPresetChangesNothing) {
  // An instrument declared without a preset is never selected (program 0
  // included), though it yields its channel to one that is.
  start("global { srate 1000; krate 100; outchannels 1; }\n"
        "instr plain(note, vel) { output(0.5); }\n"
        "instr q(note, vel) preset 6 channel 2 { output(0.25); }\n"
        "instr t(note, vel) preset 7 channel 5 { output(0.125); }\n");
  event(EV_PROGRAM, 0, {2, 9});
  // `plain` declares no preset, which is not the same as declaring preset 0, so this request finds
  // nobody and warns just like 9.
  event(EV_PROGRAM, 0, {2, 0});
  std::string out = run(1);
  EXPECT_EQ(out,
            "Warning: No program number 9 (requested for channel 2)\n\n"
            "Warning: No program number 0 (requested for channel 2)\n\n");
  EXPECT_EQ(instrument("plain")->midi_channel, 1);
  EXPECT_EQ(instrument("q")->midi_channel, 2);
  event(EV_NOTE_ON, 0.01, {2, 60, 100});
  event(EV_NOTE_ON, 0.01, {1, 60, 100});
  run(1);
  // Both instruments still answer on their first channels, 0.25 from `q` and 0.5 from `plain`, so
  // the failed requests moved nothing.
  EXPECT_EQ(mixed(1), 0.75);
  // Preset 7 does exist, on `t`: it moves from channel 5 to 1, and `plain` loses its channel
  // although it could never be selected itself.
  event(EV_PROGRAM, 0.02, {1, 7});
  run(1);
  EXPECT_EQ(instrument("plain")->midi_channel, -1);
  EXPECT_EQ(instrument("t")->midi_channel, 1);
}

TEST_F(Dispatch, NotesHandSbsynthTheirChannelItsProgramAndTheDrumBank) {
  // A program change with no instrument of that preset is still the
  // channel's program: `sbsynth` statements that name no preset play it
  // (no warning then), channel 10 plays bank 128, and an instance started
  // by the score keeps 0, 0, 0.
  start("global { srate 1000; krate 100; outchannels 2; send(mix; ; sb); }\n"
        "instr lead(note, vel) { sbsynth(0, note, vel; sb;); }\n"
        "instr drums(note, vel) channel 10 { sbsynth(0, note, vel; sb;); }\n"
        "instr bass(note, vel) channel 3 { sbsynth(0, note, vel; sb;); }\n"
        "instr fixed(note, vel) channel 4 { sbsynth(0, note, vel; sb; 7); }\n"
        "instr mix() { output(input); }\n");
  event(EV_PROGRAM, 0, {1, 24});
  event(EV_PROGRAM, 0, {4, 40});  // `fixed` names its preset: nobody plays 40
  event(EV_PROGRAM, 0, {5, 41});  // no instrument on channel 5
  event(EV_NOTE_ON, 0, {1, 60, 100});
  event(EV_NOTE_ON, 0, {10, 36, 100});
  event(EV_NOTE_ON, 0, {3, 40, 100});
  // This falls between the two drum notes although all the events have time 0, so the order of
  // insertion decides. Note 36 keeps preset 0 and note 38 starts with 25; a program change does
  // not alter an instance that already exists.
  event(EV_PROGRAM, 0, {10, 25});
  event(EV_NOTE_ON, 0, {10, 38, 100});
  note(0, "lead", 1, {60, 100});
  EXPECT_EQ(run(1),
            "Warning: No program number 40 (requested for channel 4)\n\n"
            "Warning: No program number 41 (requested for channel 5)\n\n");
  struct Want {
    const char* instrument;
    int channel, note, sbsynth_channel, preset, bank;
  };
  // The first three fields pick out an instance and the last three are the defaults its context
  // must hold. The final row is the score's `lead`, which has channel 0 and note 0 and so stays
  // distinct from the one started by MIDI.
  const Want wants[] = {{"lead", 1, 60, 1, 24, 0},     {"drums", 10, 36, 10, 0, 128},
                        {"bass", 3, 40, 3, 0, 0},      {"drums", 10, 38, 10, 25, 128},
                        {"lead", 0, 0, 0, 0, 0}};
  for (const Want& w : wants) {
    int found = 0;
    for (Instance* in : sched().active()) {
      if (in->instrument != instrument(w.instrument) || in->midi_channel != w.channel ||
          in->midi_note != w.note)
        continue;
      ++found;
      const Context& c = in->context;
      EXPECT_EQ(c.default_channel, w.sbsynth_channel) << w.channel << " " << w.note;
      EXPECT_EQ(c.default_preset, w.preset) << w.channel << " " << w.note;
      EXPECT_EQ(c.default_bank, w.bank) << w.channel << " " << w.note;
    }
    // Without this count a row that matched no instance would pass with nothing checked, and a
    // note started twice would go unnoticed.
    EXPECT_EQ(found, 1) << w.channel << " " << w.note;
  }
  // The effects instrument takes no channel, so the notes of channel 1
  // started no copies of it: its one instance is the send's.
  int mixes = 0;
  // Each comparison adds 0 or 1 to the count. The local name hides the fixture's `mixes`, the
  // recorded output, for the rest of this test.
  for (Instance* in : sched().active()) mixes += in->instrument == instrument("mix");
  EXPECT_EQ(mixes, 1);
}

}  // namespace

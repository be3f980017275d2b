// midicc in a running orchestra: what later MIDI notes find in MIDIctrl.
// MIDI events go straight into the scheduler's event list.
#include <string>
#include <vector>

#include "engine/scheduler_fixture.h"

namespace {

class MidiccRun : public SchedulerFixture {
 protected:
  // The channel records as the driver's setup leaves them.
  void SetUp() override {
    SchedulerFixture::SetUp();
    reset_midi_channels(state_.midi_channels);
  }

  // Plays `setup` (on channel 3, so notes on channel 1 do not start it) at
  // 0 when given, then a note on channel 1 at 0.02; returns the kdump line
  // of the note's instance.
  std::string note_sees(const std::string& setup) {
    start("global { srate 100; krate 100; outchannels 1; }\n"
          "instr setup() channel 3 { ivar r; " + setup + " }\n"
          "instr player() { kdump(MIDIctrl[7], MIDIctrl[10], MIDIctrl[11]); }\n");
    note(0, "setup", 0.01);
    event(EV_NOTE_ON, 0.02, {1, 60, 100});
    const std::string out = run(4);
    const size_t at = out.find("KDUMP");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  }
};

TEST_F(MidiccRun, WithoutACallTheDriverDefaultsHold) {
  EXPECT_EQ(note_sees(""), "KDUMP (0.0200): 100.0000 64.0000 127.0000 ");
}

TEST_F(MidiccRun, AnyCallRaisesTheVolumeDefaultOfEveryChannel) {
  // A call for another channel still sets channel 1's volume to 127.
  EXPECT_EQ(note_sees("r = midicc(2, 11, 90);"), "KDUMP (0.0200): 127.0000 64.0000 127.0000 ");
  EXPECT_EQ(state_.midi_channels[2].controllers[11], 90);
}

TEST_F(MidiccRun, NotesOnTheChannelStartWithTheValuesSet) {
  EXPECT_EQ(note_sees("r = midicc(1, 10, 20) + midicc(1, 7, 99.9);"),
            "KDUMP (0.0200): 99.0000 20.0000 127.0000 ");
}

}  // namespace

// The tracing opcodes `kdump`, `idump` and `adump`, which print their
// arguments with the time of the current control period, and `midicc`, which
// presets a value in the run's MIDI controller table.  None keeps state.
#include <cinttypes>
#include <cstdio>

#include "opcodes/signal_ops.h"
#include "tablegen/wavetable.h"

namespace {

// Start of the control period being run; 0 before the scheduler exists.
double current_time(const OpcodeEnv& env) { return env.run ? env.run->now() : 0.0; }

// "<head>" with the time, then every argument with four decimals and a
// blank, then the end of the line.
void dump(const OpcodeEnv& env, const char* head, const OpcodeArg* args, int count) {
  const Console console = env.run ? env.run->messages() : Console{};
  std::fprintf(console.out, head, current_time(env));
  for (int i = 0; i < count; ++i) console.print("%.4f ", args[i].value);
  console.put('\n');
}

}  // namespace

double op_kdump(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int count) {
  if (env.control_pass()) dump(env, "KDUMP (%.4f): ", args, count);
  return 0.0;
}

double op_idump(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int count) {
  if (env.init_pass()) dump(env, "IDUMP (%.4f): ", args, count);
  return 0.0;
}

// One line per audio sample; every line of a period shows the period's time.
double op_adump(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int count) {
  if (env.audio_pass()) dump(env, "ADUMP (%.5f): ", args, count);
  return 0.0;
}

void reset_midi_channels(MidiChannel (&records)[MIDI_CHANNEL_RECORDS]) {
  for (MidiChannel& ch : records) {
    ch = MidiChannel{};
    ch.controllers[7] = 100;   // volume
    ch.controllers[10] = 64;   // pan: centre
    ch.controllers[11] = 127;  // expression
    ch.controllers[91] = 40;   // reverb send
  }
}

// midicc(position, controller, value).  The first call of the run gives
// every channel record the defaults a MIDI-driven orchestra expects (pitch
// bend centred, volume and expression full, pan centred); in the
// initialisation pass the value is stored as the controller of the record at
// that position, controller 128 being the pitch bend.  The records sit at
// positions 0 (the `sbsynth` default) to 16, as MIDI channel c uses position
// c; a position, controller or value that names no slot stops the run.
double op_midicc(const OpcodeEnv& env, OpcodeState&, const OpcodeArg* args, int) {
  OpcodeRun& rs = *env.run;
  if (!rs.midi_channels[0].midicc_defaults_set) {
    for (MidiChannel& ch : rs.midi_channels) {
      ch.midicc_defaults_set = true;
      ch.pitch_bend = 8192;
      ch.controllers[7] = 127;
      ch.controllers[11] = 127;
      ch.controllers[10] = 64;
    }
  }
  if (env.init_pass()) {
    const int64_t position = trunc_index(args[0].value);
    const int64_t controller = trunc_index(args[1].value);
    const int64_t value = trunc_index(args[2].value);
    if (position < 0 || position >= MIDI_CHANNEL_RECORDS || controller < 0 || controller > 128 ||
        !index_in_range(value))
      opcode_error(env,
                   "'midicc' out of bounds (channel %" PRId64 ", controller %" PRId64
                   ", value %" PRId64 ").",
                   position, controller, value);
    MidiChannel& ch = rs.midi_channels[position];
    if (controller == 128)
      ch.pitch_bend = static_cast<int32_t>(value);
    else
      ch.controllers[controller] = static_cast<int32_t>(value);
  }
  return 1.0;
}

// sf_synth: the voices of `sbsynth` statements, and the statement glue.
#include "sbsynth/sf_synth.h"

#include <algorithm>
#include <cmath>

#include "ground/report.h"
#include "engine/instance.h"
#include "engine/run_state.h"
#include "frontend/tokens.h"
#include "semantics/global.h"

namespace {

// An argument truncated toward zero, when it lies in [low, high].
bool checked_int(double x, int low, int high, int& out) {
  if (!(x > low - 1.0 && x < high + 1.0)) return false;
  out = static_cast<int>(x);
  return true;
}

// An argument truncated toward zero and limited to [low, high] (NaN: low).
int limited_int(double x, int low, int high) {
  if (!(x > low)) return low;
  if (x >= high) return high;
  return static_cast<int>(x);
}

int controller(const MidiChannel& ch, int k) { return std::clamp(ch.controllers[k], 0, 127); }

// Release time of a voice ended by a newer note of its exclusive class, in
// timecents (about 0.9 s to fall by 100 dB).
constexpr int kExclusiveRelease = -200;

void unlist_exclusive(SbsynthVoices& s) {
  if (!s.exclusive_list) return;
  std::vector<SbsynthVoices*>& list = s.exclusive_list->exclusive;
  SbsynthVoices* last = list.back();
  list[s.exclusive_pos] = last;
  last->exclusive_pos = s.exclusive_pos;
  list.pop_back();
  s.exclusive_list = nullptr;
}

// A new note with exclusive classes ends, quickly, the sounding voices of
// the same classes in other notes of the same preset on the same channel
// (an open hi-hat stops when a closed one is struck), then joins the list.
void exclusive_classes(SampleBanks& banks, SbsynthVoices& s, double krate) {
  bool any = false;
  for (int i = 0; i < s.count; ++i) any = any || s.voice[i].exclusive_class != 0;
  if (!any) return;
  const double release = std::pow(10.0, -5 / (std::pow(2.0, kExclusiveRelease / 1200.0) * krate));
  for (SbsynthVoices* other : banks.exclusive) {
    if (other->slot != s.slot || other->bank != s.bank || other->preset != s.preset ||
        other->channel_number != s.channel_number)
      continue;
    for (int j = 0; j < other->count; ++j) {
      SynthParam& v = other->voice[j];
      if (v.vol.state == ENV_OFF || v.exclusive_class == 0) continue;
      bool same = false;
      for (int i = 0; i < s.count; ++i) same = same || s.voice[i].exclusive_class == v.exclusive_class;
      if (!same) continue;
      v.vol.release_factor = std::min(v.vol.release_factor, release);
      v.mod.release_factor = std::min(v.mod.release_factor, release);
      if (v.vol.state != ENV_RELEASE) v.message = MSG_RELEASE;
    }
  }
  s.exclusive_list = &banks;
  s.exclusive_pos = banks.exclusive.size();
  banks.exclusive.push_back(&s);
}

// Starts the note's voices (initialisation pass).
void start_voices(Context* c, SbsynthVoices& s, const SbsynthCall& call) {
  RunState* rs = c->rs;
  unlist_exclusive(s);
  s.count = 0;
  int channel = 0;
  if (!checked_int(call.channel, 0, MIDI_CHANNEL_RECORDS - 1, channel))
    runtime_errorf("sbsynth: channel %g is not a channel (0 to %d).", call.channel,
                   MIDI_CHANNEL_RECORDS - 1);
  s.channel = &rs->midi_channels[channel];
  s.table = point_taps();
  int slot = 0, bank = 0, preset = 0;
  if (!rs->sample_banks || !checked_int(call.bank_slot, 0, 1, slot)) return;
  const BankSlot& b = rs->sample_banks->slots[slot];
  if (b.id < 0 || !b.bank) return;
  if (!checked_int(call.bank, 0, 65535, bank) || !checked_int(call.preset, 0, 65535, preset)) return;
  if (call.channel_program && !has_preset(*b.bank, bank, preset)) {
    // A program the bank lacks: the same program of the melodic (0) or
    // drum (128) bank, else that bank's program 0.
    bank = bank >= 128 ? 128 : 0;
    if (!has_preset(*b.bank, bank, preset)) preset = 0;
  }
  const int key = limited_int(call.key, 0, 127);
  const int velocity = limited_int(call.velocity, 0, 127);
  VoiceRecord records[4];
  const int n = find_voices(*b.bank, bank, preset, key, velocity, records);
  s.points = b.bank->points.data();
  const auto point_count = static_cast<int64_t>(b.bank->point_count);
  for (int i = 0; i < n; ++i) {
    SynthParam& v = s.voice[i];
    v = SynthParam{};
    sf_param_trans(records[i], v, c->env.krate, c->env.srate, point_count);
    v.channel = channel;
    v.key = key;
    v.message = MSG_NOTE_ON;
    v.mod_lfo.value = 0.5;
    v.vib_lfo.value = 0.5;
    v.mod_lfo.delay_counter = v.mod_lfo.delay_count;
    v.vib_lfo.delay_counter = v.vib_lfo.delay_count;
    v.position = v.start;
    v.fraction = 0;
    v.exclusive_class = records[i].gen[GEN_EXCLUSIVE_CLASS];
  }
  s.count = n;
  // Pan and send gains computed at the first sample.
  s.pan_controller = s.reverb_controller = s.chorus_controller = -1;
  s.volume_controller = s.expression_controller = -1;
  s.slot = slot;
  s.bank = bank;
  s.preset = preset;
  s.channel_number = channel;
  exclusive_classes(*rs->sample_banks, s, c->env.krate);
}

// One control period of every voice.
void control_voices(Context* c, SbsynthVoices& s) {
  const double krate = c->env.krate;
  Instance* inst = c->instance;
  InstanceHost* host = c->rs->instance_host;
  // Released: the release is pending in this period (the first statement
  // to extend the instance clears the flag; the others of the instance
  // still see the period as released).  Voices still sounding keep the
  // instance two more periods; it is extended once a period.
  const double now = host ? host->now() : 0.0;
  bool released = inst && inst->release_pending;
  if (released) c->voices_released_at = now;
  else if (inst && host && c->voices_released_at == now) released = true;
  if (released) {
    bool sounding = false;
    for (int i = 0; i < s.count; ++i) {
      SynthParam& v = s.voice[i];
      if (v.vol.state == ENV_OFF) continue;
      if (v.vol.state != ENV_RELEASE) v.message = MSG_RELEASE;
      sounding = true;
    }
    if (sounding && host && c->voices_extended_at != now) {
      c->voices_extended_at = now;
      host->extend(inst, 2 / krate);
    }
  }
  if (s.count == 0) return;
  const MidiChannel& ch = *s.channel;
  const int c7 = controller(ch, 7);
  const int c11 = controller(ch, 11);
  const int bend = std::clamp(ch.pitch_bend, 0, 16383);
  const double n = c->env.ksmps;
  // The channel's volume and expression in centibels, the same for every
  // voice (only used when neither is 0).
  const bool audible = c7 != 0 && c11 != 0;
  if (c7 != s.volume_controller || c11 != s.expression_controller) {
    s.volume_controller = c7;
    s.expression_controller = c11;
    s.volume = audible ? 400 * std::log10(c7 / 127.0) : 0;
    s.expression = audible ? 400 * std::log10(c11 / 127.0) : 0;
  }
  const double volume = s.volume, expression = s.expression;
  for (int i = 0; i < s.count; ++i) {
    SynthParam& v = s.voice[i];
    env_val(v.vol, v.message);
    if (v.vol.state == ENV_OFF) {
      v.amplitude_slope = 0;
      continue;
    }
    env_val(v.mod, v.message);
    v.message = MSG_NONE;
    const double m = lfo_step(v.mod_lfo);
    const double vib = lfo_step(v.vib_lfo);

    double gain = 0;
    if (audible) {
      double a = v.attenuation - m * v.mod_lfo_to_volume - volume - expression;
      if (a < 0) a = 0;
      if (a != v.gain_attenuation) {
        v.gain_attenuation = a;
        v.attenuation_gain = std::pow(10.0, -a / 200);
      }
      gain = v.attenuation_gain;
    }
    gain *= v.vol.value;
    if (gain > 1) gain = 1;
    v.amplitude_slope = (gain - v.amplitude) / n;

    const double pitch = v.base_pitch + vib * v.vib_lfo_to_pitch + m * v.mod_lfo_to_pitch +
                         v.mod.value * v.mod_env_to_pitch + 200.0 * (bend - 8192) / 8192;
    v.increment = pitch_ratio(limited_int(pitch, -1000000, 1000000)) * v.rate_factor;

    v.cutoff_slope = (m * v.mod_lfo_to_cutoff + v.mod_env_to_cutoff * v.mod.value +
                      v.initial_cutoff - v.cutoff) /
                     n;
  }
}

// The voices' pan and send gains for the channel's pan (10), reverb (91)
// and chorus (93) controllers, recomputed when one of them changes.  As
// the SoundFont's default modulators have them: the pan controller adds
// (c10 - 64) / 64 x 500 tenths of a percent to every voice's own pan, so 64
// is the centre and 0 and 127 move a voice by half the stereo width, and
// the sum sets the gains; the send controllers add c / 128 x 200 to the
// voices' sends.
void mix_gains(SbsynthVoices& s) {
  const int c10 = controller(*s.channel, 10);
  const int c91 = controller(*s.channel, 91);
  const int c93 = controller(*s.channel, 93);
  if (c10 == s.pan_controller && c91 == s.reverb_controller && c93 == s.chorus_controller) return;
  s.pan_controller = c10;
  s.reverb_controller = c91;
  s.chorus_controller = c93;
  const double channel_pan = (c10 - 64) / 64.0 * 500;
  for (int i = 0; i < s.count; ++i) {
    SynthParam& v = s.voice[i];
    const PanGains pan = pan_gains(v.pan + channel_pan);
    v.pan_left = pan.left;
    v.pan_right = pan.right;
    v.reverb = send_gain(v.reverb_send + c91 / 128.0 * 200);
    v.chorus = send_gain(v.chorus_send + c93 / 128.0 * 200);
  }
}

// One sample of every voice into out (left, right, reverb, chorus).  Without
// Sends the reverb and chorus signals are not computed (no bus takes them).
template <bool Sends>
void sample_voices(SbsynthVoices& s, double out[4]) {
  double left = 0, right = 0, reverb = 0, chorus = 0;
  mix_gains(s);
  for (int i = 0; i < s.count; ++i) {
    SynthParam& v = s.voice[i];
    if (v.vol.state == ENV_OFF) continue;
    const double x = voice_filter(v, voice_sample(v, s.points, s.table));
    v.cutoff += v.cutoff_slope;
    v.amplitude += v.amplitude_slope;
    left += v.pan_left * x;
    right += v.pan_right * x;
    if constexpr (Sends) {
      reverb += v.reverb * x;
      chorus += v.chorus * x;
    }
  }
  out[0] = left * 0.25;
  out[1] = right * 0.25;
  out[2] = reverb * 0.25;
  out[3] = chorus * 0.25;
}

// A whole period of n samples, out[k][i] being what sample_voices gives as
// out[k] at sample i: each voice runs through the period in a tight loop,
// adding into the four signals in the same voice order, so every sum is
// made of the same terms in the same order.
// With `into`, the last voice adds the scaled signals into into[j].
template <bool Sends>
void period_voices(SbsynthVoices& s, int n, double* const out[4], double* const* into) {
  constexpr int signals = Sends ? 4 : 2;
  mix_gains(s);
  // The first voice sets the signals, the last scales them (as clearing
  // them before and multiplying them by 0.25 after would).
  int j = 0;
  for (; j + 1 < s.count; j += 2) {
    const VoiceMixing how{j == 0, j + 2 == s.count, 0.25, into};
    voice_pair_period(s.voice[j], s.voice[j + 1], n, s.points, s.table, out, signals, how);
  }
  if (j < s.count)
    voice_period(s.voice[j], n, s.points, s.table, out, signals,
                 VoiceMixing{j == 0, true, 0.25, into});
}

// The bus channels the statement's signals go into, when each goes into
// exactly one channel of its own (left and right into the first two of the
// dry bus, the reverb and chorus signals into one-channel buses of their
// own): then adding signal j into into[j] is all that writing the buses
// does.  False when a bus is missing, narrower or wider, or shared.
bool single_targets(const SbsynthCall& call, bool sends, double* into[4]) {
  Bus* dry = call.buses[0];
  if (!dry || dry->channels.size() < 2) return false;
  into[0] = dry->channels[0].data();
  into[1] = dry->channels[1].data();
  if (!sends) return true;
  Bus* reverb = call.buses[1];
  Bus* chorus = call.buses[2];
  if (!reverb || !chorus || reverb == chorus) return false;
  if (reverb->channels.size() != 1 || chorus->channels.size() != 1) return false;
  into[2] = reverb->channels[0].data();
  into[3] = chorus->channels[0].data();
  return true;
}

}  // namespace

SbsynthVoices::~SbsynthVoices() { unlist_exclusive(*this); }

void sf_synth(Context* context, SbsynthVoices& voices, int pass, const SbsynthCall& call,
              double out[4]) {
  switch (pass) {
    case IVAR:
      start_voices(context, voices, call);
      break;
    case KSIG:
      control_voices(context, voices);
      break;
    case ASIG:
      sample_voices<true>(voices, out);
      break;
    default:
      break;
  }
}

void sbsynth_statement(Context* context, int pass, const SbsynthCall& call) {
  const auto at = static_cast<std::size_t>(call.voice_slot);
  if (call.voice_slot < 0 || at >= context->voices.size()) return;
  OpcodeState& slot = context->voices[at];
  SbsynthVoices& voices = slot.first<SbsynthVoices>();
  double out[4] = {0, 0, 0, 0};
  if (pass != ASIG) {
    sf_synth(context, voices, pass, call, out);
    return;
  }
  if (voices.count == 0) return;
  if (call.buses[1] || call.buses[2])
    sample_voices<true>(voices, out);
  else
    sample_voices<false>(voices, out);
  if (call.buses[0]) bus_write(call.buses[0], context, out, 2);
  if (call.buses[1]) bus_write(call.buses[1], context, out + 2, 1);
  if (call.buses[2]) bus_write(call.buses[2], context, out + 3, 1);
}

void sbsynth_period(Context* context, const SbsynthCall& call, int n) {
  const auto at = static_cast<std::size_t>(call.voice_slot);
  if (call.voice_slot < 0 || at >= context->voices.size()) return;
  SbsynthVoices& voices = context->voices[at].first<SbsynthVoices>();
  if (voices.count == 0) return;
  SampleBanks& banks = *context->rs->sample_banks;  // voices come from a bank
  std::vector<double>& scratch = banks.scratch;
  if (scratch.size() < 4 * static_cast<std::size_t>(n)) scratch.resize(4 * static_cast<std::size_t>(n));
  double* const out[4] = {scratch.data(), scratch.data() + n, scratch.data() + 2 * n,
                          scratch.data() + 3 * n};
  const bool sends = call.buses[1] || call.buses[2];
  double* into[4] = {nullptr, nullptr, nullptr, nullptr};
  const bool direct = single_targets(call, sends, into);
  if (sends)
    period_voices<true>(voices, n, out, direct ? into : nullptr);
  else
    period_voices<false>(voices, n, out, direct ? into : nullptr);
  if (direct) return;
  const int steps[2] = {1, 1};
  if (call.buses[0]) bus_write_period(call.buses[0], out, steps, 2, n);
  if (call.buses[1]) bus_write_period(call.buses[1], out + 2, steps, 1, n);
  if (call.buses[2]) bus_write_period(call.buses[2], out + 3, steps, 1, n);
}

void install_sbsynth(RunState& rs) {
  rs.sbsynth_glue = &sbsynth_statement;
  rs.sbsynth_period_glue = &sbsynth_period;
}

#include "engine/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/program.h"
#include "engine/run_state.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"
#include "ground/list_items.h"
#include "ground/report.h"
#include "semantics/global.h"
#include "semantics/symbols.h"
#include "tablegen/generators.h"

namespace {

// The pending release event of an instance, kept in its scheduler_data.
ScoreEvent* release_event(Instance* in) { return static_cast<ScoreEvent*>(in->scheduler_data); }

int execution_position(RunState* rs, const Instance* in) {
  const int index = in->instrument->index;
  if (index < 0 || index >= static_cast<int>(rs->instrument_order.size())) return index;
  return rs->instrument_order[static_cast<std::size_t>(index)];
}

// The channel record of a MIDI event's channel (values[0], 1..16), or none.
MidiChannel* channel_record(RunState* rs, double channel) {
  if (!(channel >= 1 && channel <= MIDI_CHANNEL_RECORDS - 1) || channel != std::floor(channel))
    return nullptr;
  return &rs->midi_channels[static_cast<int>(channel)];
}

bool on_channel(const Instance* in, double channel) { return in->midi_channel == channel; }

// Pedal controllers, down from 64 on.
constexpr int kSustainPedal = 64;
constexpr int kSostenutoPedal = 66;
bool pedal_down(int32_t value) { return value >= 64; }

// General MIDI plays its drums on channel 10, from the bank that SoundFont 2
// numbers 128.
constexpr int kPercussionChannel = 10;
constexpr int kPercussionBank = 128;

// What the `sbsynth` statements of a note's instances play when they name
// no preset, channel or bank: the note's channel (its controllers and pitch
// bend), the channel's latest program in the bank selected with it, and on
// the percussion channel the drum bank.
SbsynthDefaults note_sbsynth_defaults(const MidiChannel* record, double channel) {
  SbsynthDefaults d;
  if (!record) return d;
  d.channel = static_cast<int>(channel);
  d.preset = record->program;
  d.bank = d.channel == kPercussionChannel ? kPercussionBank : record->bank;
  d.from_note = true;
  return d;
}

// A MIDI data byte (controller number, note) as an index 0..127, or -1.
int data_byte(double v) {
  if (!(v >= 0 && v < 128)) return -1;
  return static_cast<int>(v);
}

// Integer part of a value that may not fit an int (stores into the channel
// records): out-of-range values saturate, NaN gives 0.
int32_t saturating_int(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

Scheduler::Scheduler(RunState* state) : rs_(state) {
  const GlobalBlock* g = rs_->orchestra->global;
  krate_ = g->krate;
  period_ = 1.0 / krate_;
}

Scheduler::~Scheduler() {
  if (rs_->instance_host == this) rs_->instance_host = nullptr;
  if (rs_->clock == &time_) rs_->clock = nullptr;
  ActiveInstances left;
  left.swap(active_);
  for (Instance* in : left) {
    in->scheduler_data = nullptr;
    notes_.remove(in);
    teardown(in);
  }
}

double Scheduler::last_event_time() const {
  const ScoreEvent* e = pending.last();
  return e ? e->time : -1;
}

bool Scheduler::has_work() const {
  if (!pending.empty()) return true;
  for (const Instance* in : active_)
    if (in->status != STATUS_EFFECT && in->status != STATUS_STARTUP) return true;
  // So do input files that the orchestra reads and that have not ended.
  return rs_->input.has_work();
}

// ---- Instances -------------------------------------------------------------

void Scheduler::register_inst(Instance* in, double duration) {
  const int position = execution_position(rs_, in);
  // Before the first instance whose execution position is the same or
  // later: a new instance runs ahead of older ones of its instrument.
  auto at = std::find_if(active_.begin(), active_.end(), [&](const Instance* other) {
    return execution_position(rs_, other) >= position;
  });
  const std::ptrdiff_t index = at - active_.begin();
  active_.insert(at, in);
  if (walk_ >= 0 && index <= walk_) ++walk_;
  in->scheduler_data = nullptr;
  if (duration >= 0) set_release(in, time_ + duration - 0.0001 - period_, 0);
}

void Scheduler::set_release(Instance* in, double time, double extension) {
  drop_release(in);
  ScoreEvent e = new_event(EV_RELEASE, time);
  e.instance = in;
  e.extension = extension;
  in->scheduler_data = pending.insert(std::move(e));
}

void Scheduler::drop_release(Instance* in) {
  if (ScoreEvent* e = release_event(in)) pending.erase(e);
  in->scheduler_data = nullptr;
}

void Scheduler::release_now(Instance* in) {
  store_host_var(in, in->host_vars[SV_RELEASED], 0, 1.0);
  in->release_pending = true;
}

void Scheduler::extend(Instance* in, double seconds) {
  if (ScoreEvent* e = release_event(in))
    set_release(in, e->time + seconds, e->extension + seconds);
  else
    set_release(in, time_ + seconds, seconds);
  if (seconds > period_ && in->release_pending) in->release_pending = false;
  notes_.rearm(in);
}

void Scheduler::turnoff(Instance* in) {
  if (in->release_pending) return;
  set_release(in, time_ + period_, 0);
}

void Scheduler::end_released_instances() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < active_.size(); ++i) {
    Instance* in = active_[i];
    if (in->release_pending) {
      drop_release(in);
      notes_.remove(in);
      teardown(in);
    } else {
      active_[kept++] = in;
    }
  }
  active_.resize(kept);
}

// ---- Events ----------------------------------------------------------------

void Scheduler::change_tempo(const ScoreEvent& event) {
  const double requested = event.value(0);
  if (!(requested >= 1 && requested < 2147483648.0)) {
    console_warning(rs_->console,
                    "Tempo %g ignored: a tempo is a number of beats per minute from 1 up.",
                    requested);
    return;
  }
  previous_tempo_ = tempo_;
  tempo_ = event.kind == EV_MIDI_TEMPO ? requested : std::trunc(requested);
  tempo_change_time_ = time_;
  const double factor = previous_tempo_ / tempo_;

  // Every event after this one moves: its time relative to now (less what
  // `extend` added, which is in seconds already) scales by the factor, and
  // so does a positive duration.  Events that fall earlier than their
  // predecessors move to their sorted place; equal times keep their order.
  // A MIDI file's tempo leaves the file's own events where they are: their
  // times already follow its tempo map.
  std::vector<PendingEvents::Node> later =
      pending.extract_after(event.order, event.kind == EV_MIDI_TEMPO);
  for (PendingEvents::Node& node : later) {
    ScoreEvent& e = node.mapped();
    e.time = (e.time - e.extension - time_) * factor + time_ + e.extension;
    if (e.dur > 0) e.dur *= factor;
  }
  std::stable_sort(later.begin(), later.end(),
                   [](const PendingEvents::Node& a, const PendingEvents::Node& b) {
                     return a.mapped().time < b.mapped().time;
                   });
  for (PendingEvents::Node& node : later) pending.reinsert(std::move(node));
}

void Scheduler::dispatch(ScoreEvent& e) {
  switch (e.kind) {
    case EV_INSTR: {
      std::vector<double> params;
      params.reserve(e.values.size() + 1);
      params.push_back(e.dur);
      params.insert(params.end(), e.values.begin(), e.values.end());
      Instance* in = new_instance(rs_, e.name ? e.name->c_str() : "", params, 0);
      if (!in) break;
      if (e.label) {
        in->has_label = true;
        in->label = *e.label;
      }
      in->midi_channel = 0;
      in->midi_note = 0;
      break;
    }
    case EV_CONTROL: {
      const std::string& name = e.name ? *e.name : std::string();
      if (!e.label) {
        set_context_var(rs_->global_context, name, 0, e.value(0));
        break;
      }
      for (Instance* in : active_) {
        if (in->has_label && in->label == *e.label) set_host_var(in, name, 0, e.value(0));
      }
      break;
    }
    case EV_RELEASE: {
      Instance* in = e.instance;
      if (release_event(in) == &e) in->scheduler_data = nullptr;
      release_now(in);
      break;
    }
    case EV_TABLE: {
      const std::string name = e.name ? *e.name : std::string();
      const std::string generator = e.label ? *e.label : std::string();
      GlobalBlock* g = rs_->orchestra->global;
      Symbol* s = g->symbols ? g->symbols->find_table(name) : nullptr;
      if (!s || s->type != TABLE)
        runtime_errorf("Score table event for '%s': no global table of that name.",
                       name.c_str());
      std::vector<GenArg> args(e.values.size());
      for (std::size_t i = 0; i < e.values.size(); ++i) args[i].value = e.values[i];
      std::unique_ptr<Wavetable> table =
          generate(generator.c_str(), args.data(), static_cast<int>(args.size()), rs_->random,
                   name.c_str(), &rs_->sound_files, rs_->console);
      store_table(rs_->global_context, s->offset, std::move(table));
      for (Instance* in : active_) touch_host_var(in, name);
      break;
    }
    case EV_TEMPO:
    case EV_MIDI_TEMPO:
      change_tempo(e);
      break;
    case EV_END:
      running = false;
      break;
    case EV_NOTE_ON:
      note_on(e);
      break;
    case EV_NOTE_OFF:
      note_off(e);
      break;
    case EV_CONTROL_CHANGE:
      control_change(e);
      break;
    case EV_PROGRAM: {
      // The channel record keeps the program for the `sbsynth` statements
      // of the channel's later notes.  The instruments declared with that
      // preset take the channel and the others leave it.  A program that no
      // instrument has changes no instrument, so the channel keeps
      // sounding; an instrument declared without a preset is never
      // selected.  Such a program is worth a warning unless an instrument on
      // the channel plays it through `sbsynth`.
      const double channel = e.value(0);
      const double program = e.value(1);
      MidiChannel* record = channel_record(rs_, channel);
      if (record) {
        record->program = saturating_int(program);
        const int32_t msb = record->controllers[0], lsb = record->controllers[32];
        record->bank = msb != 0 ? msb : lsb;
      }
      auto selected = [&](const InstrDecl* decl) {
        return decl->midi_preset_given && decl->midi_preset == program;
      };
      bool found = false, played = false;
      for (InstrDecl* decl : items(rs_->orchestra->instruments)) {
        found = found || selected(decl);
        played = played || (record && decl->midi_channel == channel &&
                             program_for(rs_, decl).sbsynth_plays_program);
      }
      if (!found) {
        if (!played)
          console_warning(rs_->console, "No program number %d (requested for channel %d)\n",
                          saturating_int(program), saturating_int(channel));
        break;
      }
      for (InstrDecl* decl : items(rs_->orchestra->instruments)) {
        if (selected(decl))
          decl->midi_channel = saturating_int(channel);
        else if (decl->midi_channel == channel)
          decl->midi_channel = -1;
      }
      break;
    }
    case EV_PITCH_BEND: {
      // Least significant 7 bits, then the most significant: 8192 is the
      // centre.  The channel record keeps it for later notes and `sbsynth`.
      const double channel = e.value(0);
      const double bend = e.value(1) + 128 * e.value(2);
      for (Instance* in : active_)
        if (on_channel(in, channel)) store_host_var(in, in->host_vars[SV_MIDIBEND], 0, bend);
      if (MidiChannel* record = channel_record(rs_, channel)) record->pitch_bend = saturating_int(bend);
      break;
    }
    case EV_POLY_TOUCH:
      for (Instance* in : active_)
        if (on_channel(in, e.value(0)) && in->midi_note == e.value(1))
          store_host_var(in, in->host_vars[SV_MIDITOUCH], 0, e.value(2));
      break;
    case EV_CHANNEL_TOUCH:
      for (Instance* in : active_)
        if (on_channel(in, e.value(0)))
          store_host_var(in, in->host_vars[SV_MIDITOUCH], 0, e.value(1));
      break;
    default:
      break;
  }
}

void Scheduler::note_on(const ScoreEvent& e) {
  const double channel = e.value(0);
  const double key = e.value(1);
  MidiChannel* record = channel_record(rs_, channel);
  const bool indexed = NoteIndex::indexable(channel, key);
  auto release = [this](Instance* in) { release_now(in); };
  if (indexed) notes_.restrike(static_cast<int>(channel), static_cast<int>(key), release);
  const double params[] = {-1.0, key, e.value(2)};
  const SbsynthDefaults sbsynth = note_sbsynth_defaults(record, channel);
  bool any = false;
  for (InstrDecl* decl : items(rs_->orchestra->instruments)) {
    if (decl->midi_channel != channel) continue;
    any = true;
    Instance* in = new_instance(rs_, decl->name, params, 0, sbsynth);
    if (!in) continue;
    in->midi_channel = saturating_int(channel);
    in->midi_note = saturating_int(key);
    if (indexed) notes_.add(in);
    if (record) {
      HostVar& ctrl = in->host_vars[SV_MIDICTRL];
      for (int k = 0; k < 128; ++k) store_host_var(in, ctrl, k, record->controllers[k]);
      store_host_var(in, in->host_vars[SV_MIDIBEND], 0, record->pitch_bend);
    }
  }
  if (!any) console_warning(rs_->console, "No instrument on channel %d.", saturating_int(channel));
}

void Scheduler::note_off(const ScoreEvent& e) {
  const double channel = e.value(0);
  const double key = e.value(1);
  if (NoteIndex::indexable(channel, key)) {
    const MidiChannel* record = channel_record(rs_, channel);
    const bool sustain = record && pedal_down(record->controllers[kSustainPedal]);
    notes_.note_off(static_cast<int>(channel), static_cast<int>(key), sustain,
                    [this](Instance* in) { release_now(in); });
    return;
  }
  // A channel or key no note-on can index: the instances are found by
  // looking.
  for (Instance* in : active_)
    if (on_channel(in, channel) && in->midi_note == key) release_now(in);
}

void Scheduler::control_change(const ScoreEvent& e) {
  const double channel = e.value(0);
  const int controller = data_byte(e.value(1));
  if (controller < 0) return;
  for (Instance* in : active_)
    if (on_channel(in, channel))
      store_host_var(in, in->host_vars[SV_MIDICTRL], controller, e.value(2));
  MidiChannel* record = channel_record(rs_, channel);
  if (!record) return;
  int32_t& slot = record->controllers[controller];
  const bool was_down = pedal_down(slot);
  slot = saturating_int(e.value(2));
  const bool down = pedal_down(slot);
  if (was_down == down) return;
  const int ch = static_cast<int>(channel);
  auto release = [this](Instance* in) { release_now(in); };
  if (controller == kSustainPedal && !down) notes_.sustain_up(ch, release);
  if (controller == kSostenutoPedal) {
    if (down)
      notes_.sostenuto_down(ch);
    else
      notes_.sostenuto_up(ch, pedal_down(record->controllers[kSustainPedal]), release);
  }
}

// ---- The control period ----------------------------------------------------

// A MIDI file that leaves a note on (no note-off after its last note-on) or
// a pedal down would hold its instances for ever, and the run would never
// end.  Once the file's end has come and no event is left, the notes still
// held by their keys or by a pedal are released, as a sequencer does at the
// end of a song.  Runs that go on waiting for events are left alone.
void Scheduler::release_at_midi_end() {
  if (midi_end_done_ || rs_->hold_when_idle || !pending.empty()) return;
  const double end = pending.midi_end();
  if (end < 0 || time_ < end) return;
  midi_end_done_ = true;
  const int n = notes_.release_all([this](Instance* in) { release_now(in); });
  if (n > 0)
    console_warning(rs_->console,
                    "%d MIDI note%s still sounding at the end of the MIDI file (%.3f s); "
                    "released there.",
                    n, n == 1 ? " was" : "s were", end);
}

void Scheduler::control_period(double total_playing_time) {
  // 1. Work check (a held run goes on without any), after releasing what a
  // MIDI file left sounding at its end.
  release_at_midi_end();
  if (!has_work() && !rs_->hold_when_idle) {
    running = false;
    return;
  }
  // 2-3. Buses, then this period's input sound into the input bus.
  clear_buses(rs_);
  rs_->input.read_period(time_, input_bus.data());

  // 4. Due events.  The walk continues after the position of the event just
  // dispatched: events a dispatch links in ahead of it wait for the next
  // period, those linked in behind it are met in this walk.
  for (ScoreEvent* e = pending.first(); e && e->time <= time_;) {
    PendingEvents::Node node = pending.extract(e);
    const EventOrder at = node.mapped().order;
    dispatch(node.mapped());
    e = pending.first_after(at);
  }

  // 5. Every active_ instance, in execution order.  Instances linked in
  // ahead of the one running shift the walk's position with them.
  for (walk_ = 0; walk_ < static_cast<std::ptrdiff_t>(active_.size()); ++walk_) {
    Instance* in = active_[static_cast<std::size_t>(walk_)];
    run_pass(in, KSIG);
    run_pass(in, ASIG);
  }
  walk_ = -1;

  // 6. Output.
  output_period(rs_, output, active_, time_);

  // 7. Instances whose release fell in this period.
  end_released_instances();

  // 8. The clock, counted in periods_ so that it does not drift.
  const double previous = time_;
  ++periods_;
  time_ = static_cast<double>(periods_) / krate_;

  // 9. Progress.
  if (rs_->show_progress) show_progress(previous, total_playing_time);
}

void Scheduler::show_progress(double previous, double total) {
  const Console& console = rs_->console;
  if (total > 0) {
    progress_.set_utf8_blocks(rs_->progress_utf8_blocks);
    progress_.update(console, time_, total, false);
    return;
  }
  if (std::floor(time_) != std::floor(previous)) {
    console.put('*');
    console.flush();
  } else if (std::floor(time_ * 10) != std::floor(previous * 10)) {
    console.put('.');
    console.flush();
  }
}

void Scheduler::finish_progress(double total) {
  if (total > 0) progress_.update(rs_->console, time_, total, true);
}

// ---- Start of the run ------------------------------------------------------

void start_run(RunState* rs) {
  rs->scheduler = {new Scheduler(rs), [](Scheduler* s) { delete s; }};
  Scheduler& s = *rs->scheduler;
  rs->instance_host = &s;
  rs->clock = s.clock();

  output_open(rs, s.output);

  GlobalBlock* g = rs->orchestra->global;
  if (Symbol* startup = g->symbols ? g->symbols->find_instrument("startup") : nullptr) {
    const double params[] = {-1.0};
    if (Instance* in = new_instance(rs, startup->name.c_str(), params, 0))
      in->status = STATUS_STARTUP;
  }

  generate_global_tables(rs);
  setup_buses(rs);

  InputSettings input;
  input.srate = g->srate;
  input.ksmps = rs->ksmps;
  input.quality = rs->interpolation_quality;
  if (Bus* bus = rs->input_bus) {
    input.has_bus = true;
    input.bus_channels = static_cast<int>(bus->channels.size());
    for (std::vector<double>& channel : bus->channels) s.input_bus.push_back(channel.data());
  }
  rs->input.start(input);
}

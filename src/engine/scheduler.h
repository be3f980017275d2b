// The scheduler: the clock of the run, the pending score events and the
// active instances in execution order, and the control period that the
// driver calls until the run is over.
//
// Each control period: check that there is work left, clear the buses,
// dispatch the events that have come due, run every active instance once at
// control rate and once at audio rate, hand the mixed sound to the output,
// end the instances whose release fell in the period, advance the clock and
// update the progress display.
//
// Steady state costs nothing but the instances themselves: the active list
// is a deque walked by index (a new instance, which goes before the older
// ones of its instrument, is linked in without moving all of them), an instance's pending release event is kept
// in its scheduler_data, and the pending list is only touched when an event
// comes due.  A note-off finds its instances through the index of sounding
// notes (note_index.h), whatever the number of active instances.
//
// Pedals.  Controller 64 (sustain) and 66 (sostenuto) of a channel at 64 or
// more are down.  A note-off that a pedal holds leaves its instances
// sounding, unreleased, until the pedal lifts (note_index.h has the rules).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/instance.h"
#include "engine/note_index.h"
#include "engine/output.h"
#include "engine/progress.h"
#include "engine/score_event.h"

struct RunState;

class Scheduler final : public InstanceHost {
 public:
  explicit Scheduler(RunState* rs);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Ends every instance still active.
  ~Scheduler();

  // ---- InstanceHost --------------------------------------------------------
  double now() const override { return time_; }
  // The clock the opcodes read (OpcodeRun::clock).
  const double* clock() const { return &time_; }
  void register_inst(Instance* instance, double duration) override;
  void extend(Instance* instance, double seconds) override;
  void turnoff(Instance* instance) override;

  // ---- The run --------------------------------------------------------------
  // One control period; total_playing_time >= 0 selects the progress bar,
  // -1 the dots.
  void control_period(double total_playing_time);

  // Links an event into the pending list by time (after every event of the
  // same or an earlier time).
  ScoreEvent* insert(ScoreEvent event) { return pending.insert(std::move(event)); }

  // Draws the progress bar's last state once the run has ended (the driver
  // calls it after the last period with the same total).
  void finish_progress(double total_playing_time);

  // Time of the last pending event; -1 when none is pending.
  double last_event_time() const;

  // Dispatches one event as the control period does (tests insert MIDI
  // events directly and dispatch them through the period).
  void dispatch(ScoreEvent& event);

  // True when an active instance other than an effect or the startup
  // instance runs, an event is pending, or input remains.
  bool has_work() const;

  // Running instances in execution order; the scheduler owns them.
  const ActiveInstances& active() const { return active_; }
  // Beats per minute.  A score tempo is taken as its integer part; a MIDI
  // tempo (30,000,000 / microseconds per quarter note) keeps its fraction,
  // so that 90 bpm (666667 us) plays at 90 and not at 88.
  double tempo() const { return tempo_; }
  double previous_tempo() const { return previous_tempo_; }
  double tempo_change_time() const { return tempo_change_time_; }
  int64_t periods() const { return periods_; }  // control periods completed
  // The sounding MIDI notes by channel and key, with the pedals' holds.
  const NoteIndex& notes() const { return notes_; }

  // Written by the score readers (pending), the driver (output, at the end)
  // and tests (running, to go on after the run ended).
  PendingEvents pending;
  bool running = true;
  OutputStage output;
  // The channel buffers of the `input` bus, which the input stage fills.
  std::vector<double*> input_bus;

 private:
  void release_now(Instance* instance);
  void set_release(Instance* instance, double time, double extension);
  void drop_release(Instance* instance);
  void change_tempo(const ScoreEvent& event);
  void note_on(const ScoreEvent& event);
  void note_off(const ScoreEvent& event);
  void control_change(const ScoreEvent& event);
  void end_released_instances();
  void release_at_midi_end();
  void show_progress(double previous_time, double total_playing_time);

  RunState* rs_;
  ActiveInstances active_;
  NoteIndex notes_;
  double tempo_ = 60;
  double previous_tempo_ = 60;
  double tempo_change_time_ = 0;
  int64_t periods_ = 0;
  double time_ = 0;      // start of the current control period, in seconds
  double period_ = 0;    // 1 / krate
  double krate_ = 0;
  ProgressDisplay progress_;
  // Position of the instance being run in step 5, so that instances linked
  // ahead of it while it runs do not make the walk repeat it; -1 otherwise.
  std::ptrdiff_t walk_ = -1;
  bool midi_end_done_ = false;  // release_at_midi_end has released
};

// Start of the run, called by the driver after the run-time set-up: creates
// the scheduler, opens the output, starts the `startup` instrument, generates
// the global tables, sets up the buses and the effects instances of the sends.
void start_run(RunState* rs);

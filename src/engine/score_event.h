// Score events and the time-ordered list of events waiting to be dispatched.
//
// The score reader, the MIDI reader and the scheduler itself make events;
// the scheduler dispatches each one in the first control period whose start
// is at or after its time.  Events of equal time are dispatched in the order
// they were inserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Instance;

enum EventKind : int {
  EV_INSTR = 1,          // start an instrument
  EV_CONTROL = 2,        // set a variable
  EV_RELEASE = 3,        // release an instance (made by the scheduler)
  EV_TABLE = 4,          // (re)generate a global table
  EV_TEMPO = 5,          // tempo change from the score
  EV_END = 6,            // end of the run
  EV_NOTE_ON = 7,        // channel, note, velocity
  EV_NOTE_OFF = 8,       // channel, note
  EV_CONTROL_CHANGE = 9, // channel, controller, value
  EV_PROGRAM = 10,       // channel, program
  EV_MIDI_TEMPO = 11,    // tempo change from a MIDI file
  EV_PITCH_BEND = 12,    // channel, value
  EV_POLY_TOUCH = 13,    // channel, note, value
  EV_CHANNEL_TOUCH = 14, // channel, value
};

// Whether events of this kind come from a MIDI file: they keep the file's
// own times whatever tempo the file sets.
constexpr bool from_midi_file(EventKind kind) {
  return kind >= EV_NOTE_ON && kind <= EV_CHANNEL_TOUCH;
}

// Where an event sits in the pending list: by time, then by insertion.
struct EventOrder {
  double time = 0;
  uint64_t sequence = 0;
  friend bool operator<(const EventOrder& a, const EventOrder& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.sequence < b.sequence;
  }
};

struct ScoreEvent {
  // Instrument name (EV_INSTR), variable name (EV_CONTROL) or table name
  // (EV_TABLE).
  std::optional<std::string> name;
  // Score label (EV_INSTR, EV_CONTROL) or generator name (EV_TABLE).
  std::optional<std::string> label;
  double time = 0;  // when the event is due, in seconds
  double dur = -1;  // duration of an instrument event; -1 = none
  // P-fields, the control value, generator arguments, the tempo, or the MIDI
  // channel (1..16) followed by the data bytes.
  std::vector<double> values;
  Instance* instance = nullptr;  // EV_RELEASE: the instance it releases
  EventKind kind{};
  double extension = 0;  // EV_RELEASE: seconds added by `extend` so far

  // Element i of the values, 0 beyond the ones given.
  double value(std::size_t i) const { return i < values.size() ? values[i] : 0.0; }
  int value_count() const { return static_cast<int>(values.size()); }

  // Set by the pending list while the event is in it.
  EventOrder order;
};

// A new event of that kind and time: no name or label, no values, dur -1,
// no instance, extension 0.
ScoreEvent new_event(EventKind kind, double time);

// The pending events, sorted by time; equal times keep insertion order.
// Inserting costs O(log n); the events live in the list's own nodes, so a
// pointer to a pending event stays valid until the event leaves the list.
class PendingEvents {
 public:
  using Node = std::map<EventOrder, ScoreEvent>::node_type;

  // Links the event in after every pending event of the same or an earlier
  // time and returns it.  A time that is not a number sorts (and stays) last.
  ScoreEvent* insert(ScoreEvent event);
  // Removes and releases a pending event.
  void erase(ScoreEvent* event);

  bool empty() const { return events_.empty(); }
  // Where the MIDI files read into the list end (the end of their longest
  // track), in seconds; -1 when none was read.
  double midi_end() const { return midi_end_; }
  void note_midi_end(double seconds) {
    if (seconds > midi_end_) midi_end_ = seconds;
  }
  std::size_t size() const { return events_.size(); }
  // The pending events that do not come from a MIDI file.
  std::size_t score_events() const { return score_events_; }
  // The earliest event, or none.
  ScoreEvent* first();
  // The latest event, or none.
  const ScoreEvent* last() const;
  // The first event placed after `order`, or none.  The scheduler walks the
  // list with it while dispatching, so events inserted behind the walk's
  // position are still met and events inserted ahead of it are not.
  ScoreEvent* first_after(const EventOrder& order);
  // Takes a pending event out of the list; the node owns it from then on.
  Node extract(ScoreEvent* event);

  // Takes out every event placed after `order`, in list order; with
  // `score_only`, only those that do not come from a MIDI file.
  std::vector<Node> extract_after(const EventOrder& order, bool score_only = false);
  // Puts back a node taken out with extract or extract_after, placing it
  // by its (possibly changed) time after every event already there.
  ScoreEvent* reinsert(Node node);

  // Visits every pending event in list order.
  template <class F>
  void for_each(F f) {
    for (auto& entry : events_) f(entry.second);
  }

 private:
  EventOrder next_order(double time);
  void count(const ScoreEvent& event, int change) {
    if (!from_midi_file(event.kind)) score_events_ += static_cast<std::size_t>(change);
  }

  std::map<EventOrder, ScoreEvent> events_;
  uint64_t next_sequence_ = 0;
  std::size_t score_events_ = 0;
  double midi_end_ = -1;
};

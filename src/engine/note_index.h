// The sounding MIDI notes of the run, by channel and key, and the pedals
// that hold them.
//
// Every instance a note-on starts on channels 1..16 with a key 0..127 is
// kept in one of two lists of its channel and key:
//
// * held: its note-off has not come yet.  A note-off takes the whole list:
//   each instance is released, or moves to the sustained list when the
//   channel's sustain pedal (controller 64) is down or the sostenuto pedal
//   (controller 66) caught it.
// * sustained: its note-off came while a pedal held it.  Lifting the sustain
//   pedal releases those the sostenuto pedal does not hold, lifting the
//   sostenuto pedal those it held (unless the sustain pedal is down), and a
//   new note-on of the same channel and key releases them (a key struck
//   again ends the sound it left under the pedal).
//
// The sostenuto pedal, when it goes down, catches the notes held at that
// moment (their note-off has not come); notes started later are not caught.
//
// An instance released by a note-off leaves the index; `extend` brings it
// back into its held list, since a later note-off of its key releases it
// again, as the scheduler's rule wants every active instance of the channel
// and key released.  An instance leaves the index when it ends.  Each
// operation costs O(1) per instance it moves or releases, however many
// notes of the same key sound: an instance knows its list and its place in
// it, and removal swaps the last entry into the gap.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/instance.h"

class NoteIndex {
 public:
  // An indexable channel (1..16) and key (0..127) of an event, or false.
  static bool indexable(double channel, double key);

  // A note-on's instance (channel and key set, indexable) joins its held list.
  void add(Instance* in);
  // An ending instance leaves the index (nothing when it is not in it).
  void remove(Instance* in);
  // An instance that `extend` keeps: back into its held list if it left.
  void rearm(Instance* in);

  // The note-off of (channel, key); `release` is called for each instance
  // to release now.  `sustain`: the channel's sustain pedal is down.
  template <class F>
  void note_off(int channel, int key, bool sustain, F release);
  // A note-on of (channel, key): the sustained instances of that key end.
  template <class F>
  void restrike(int channel, int key, F release);
  // The sustain pedal lifts.
  template <class F>
  void sustain_up(int channel, F release);
  // Every instance in the index, held or sustained, leaves it and is
  // released; returns how many.
  template <class F>
  int release_all(F release);
  // The sostenuto pedal goes down / lifts (sustain: the sustain pedal).
  void sostenuto_down(int channel);
  template <class F>
  void sostenuto_up(int channel, bool sustain, F release);

  // Instances in the held list of (channel, key) (tests).
  std::size_t held(int channel, int key) const { return list(HELD, channel, key).size(); }
  std::size_t sustained(int channel, int key) const {
    return list(SUSTAINED, channel, key).size();
  }

 private:
  enum Which : int { NONE = 0, HELD = 1, SUSTAINED = 2 };
  static constexpr int kChannels = 17;  // 1..16 used
  static constexpr int kKeys = 128;
  using List = std::vector<Instance*>;

  List& list(int which, int channel, int key) {
    return lists_[which - 1][channel * kKeys + key];
  }
  const List& list(int which, int channel, int key) const {
    return lists_[which - 1][channel * kKeys + key];
  }
  void put(Instance* in, int which);
  void take(Instance* in);
  // Unlists and releases (through `release`) every instance of one list;
  // returns how many.
  template <class F>
  int release_list(List& l, F release);
  // Releases (through `release`) and unlists every sustained instance of the
  // channel for which keep(instance) is false.
  template <class Keep, class F>
  void release_sustained(int channel, Keep keep, F release);

  List lists_[2][kChannels * kKeys];
};

// ---- Template members ------------------------------------------------------

template <class F>
void NoteIndex::note_off(int channel, int key, bool sustain, F release) {
  List& held_list = list(HELD, channel, key);
  List taken;
  taken.swap(held_list);
  for (Instance* in : taken) {
    in->note_list = NONE;
    if (sustain || in->sostenuto)
      put(in, SUSTAINED);
    else
      release(in);
  }
  // Keep the capacity for the key's next notes.
  taken.clear();
  if (held_list.empty()) held_list.swap(taken);
}

template <class F>
void NoteIndex::restrike(int channel, int key, F release) {
  release_list(list(SUSTAINED, channel, key), release);
}

template <class F>
int NoteIndex::release_list(List& l, F release) {
  int released = 0;
  while (!l.empty()) {
    Instance* in = l.back();
    take(in);
    release(in);
    ++released;
  }
  return released;
}

template <class Keep, class F>
void NoteIndex::release_sustained(int channel, Keep keep, F release) {
  for (int key = 0; key < kKeys; ++key) {
    List& l = list(SUSTAINED, channel, key);
    for (std::size_t i = l.size(); i-- > 0;) {
      Instance* in = l[i];
      if (keep(in)) continue;
      take(in);
      release(in);
    }
  }
}

template <class F>
void NoteIndex::sustain_up(int channel, F release) {
  release_sustained(channel, [](const Instance* in) { return in->sostenuto; }, release);
}

template <class F>
void NoteIndex::sostenuto_up(int channel, bool sustain, F release) {
  for (int key = 0; key < kKeys; ++key)
    for (Instance* in : list(HELD, channel, key)) in->sostenuto = false;
  release_sustained(
      channel,
      [sustain](Instance* in) {
        const bool caught = in->sostenuto;
        in->sostenuto = false;
        return !caught || sustain;
      },
      release);
}

template <class F>
int NoteIndex::release_all(F release) {
  int released = 0;
  for (List& l : lists_[HELD - 1]) released += release_list(l, release);
  for (List& l : lists_[SUSTAINED - 1]) released += release_list(l, release);
  return released;
}


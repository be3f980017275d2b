/*
 * Files instances into one vector per state, channel and key, while each instance records its list
 * and position; put and take change the vector and those fields together.
 */
#include "engine/note_index.h"

#include <cmath>

bool NoteIndex::indexable(double channel, double key) {
  return channel >= 1 && channel <= 16 && channel == std::floor(channel) && key >= 0 &&
         key < kKeys && key == std::floor(key);
}

void NoteIndex::put(Instance* in, int which) {
  List& l = list(which, in->midi_channel, in->midi_note);
  in->note_list = which;
  in->note_pos = l.size();
  l.push_back(in);
}

// The instance must be listed, with its channel and key unchanged since put. From [A, B, C],
// taking A moves C to place 0; taking C just pops it.
void NoteIndex::take(Instance* in) {
  List& l = list(in->note_list, in->midi_channel, in->midi_note);
  Instance* last = l.back();
  l[in->note_pos] = last;
  last->note_pos = in->note_pos;
  l.pop_back();
  in->note_list = NONE;
}

void NoteIndex::add(Instance* in) {
  if (in->note_list != NONE) take(in);
  put(in, HELD);
}

void NoteIndex::remove(Instance* in) {
  if (in->note_list != NONE) take(in);
  in->sostenuto = false;
}

void NoteIndex::rearm(Instance* in) {
  if (in->note_list == NONE && indexable(in->midi_channel, in->midi_note)) put(in, HELD);
}

void NoteIndex::sostenuto_down(int channel) {
  for (int key = 0; key < kKeys; ++key)
    for (Instance* in : list(HELD, channel, key)) in->sostenuto = true;
}

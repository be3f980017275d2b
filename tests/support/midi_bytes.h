// Hand-written Standard MIDI file bytes for tests: chunks, headers and
// tracks put together from byte lists, so that a malformed file shows its
// fault in the test itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using MidiBytes = std::vector<uint8_t>;

inline MidiBytes operator+(MidiBytes a, const MidiBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A big-endian number of n bytes.
inline MidiBytes big_endian(uint32_t value, int n) {
  MidiBytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return b;
}

// A chunk: four id bytes, the body's length and the body.
inline MidiBytes midi_chunk(const std::string& id, const MidiBytes& body) {
  return MidiBytes(id.begin(), id.end()) + big_endian(static_cast<uint32_t>(body.size()), 4) +
         body;
}

inline MidiBytes midi_header(int format, int tracks, int division) {
  return midi_chunk("MThd", big_endian(static_cast<uint32_t>(format), 2) +
                                big_endian(static_cast<uint32_t>(tracks), 2) +
                                big_endian(static_cast<uint32_t>(division), 2));
}

// Delta 0 and the end-of-track meta event.
inline const MidiBytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A track chunk holding the events as given (add kEndOfTrack yourself).
inline MidiBytes midi_track(const MidiBytes& events) { return midi_chunk("MTrk", events); }

// A whole file: header and one track chunk per body.
inline MidiBytes midi_file(int format, int division, std::initializer_list<MidiBytes> tracks) {
  MidiBytes f = midi_header(format, static_cast<int>(tracks.size()), division);
  for (const MidiBytes& t : tracks) f = f + midi_track(t);
  return f;
}

inline std::string midi_text(const MidiBytes& b) { return std::string(b.begin(), b.end()); }

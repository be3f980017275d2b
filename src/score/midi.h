// The Standard MIDI file reader: formats 0 and 1, every channel message and
// every tempo change becoming one ScoreEvent in the scheduler's pending list.
//
// The whole file is read into memory and parsed from there, so that every
// length the file states can be checked against the bytes that are really
// left before anything is skipped: a malformed file stops the run with one
// run-time error and never makes the reader allocate more than the file's
// size, read past its data or loop without end.
//
// Times.  Each track counts its time in ticks from its start.  With q ticks
// per quarter note an event's time in seconds follows the file's tempo map:
// the set-tempo events of every track, each of u microseconds per quarter
// note, in force from its tick on (500000 us, 120 beats per minute, before
// the first).  A segment of the map starts at the time the segments before
// it add up to, and an event's time is its segment's start plus its ticks
// into the segment at the segment's tempo, so the times are the file's own
// exactly, however many tempo changes it makes.  Each tempo event also
// becomes an EV_MIDI_TEMPO event at its time, of 30,000,000 / u beats per
// minute (500000 us gives 60, no change), fraction kept: the scheduler moves
// a score's pending events by it and leaves the file's own alone.  With a
// frame-based division an event is ticks / frames per second / ticks per
// frame seconds from the start, and tempo events change nothing.  A tempo of
// 0 us or with fewer than 3 bytes is skipped with a warning.
//
// Tracks.  A track ends at its end-of-track event or at the end of its
// chunk, whichever comes first; the rest of the chunk is skipped.  Chunks
// that are neither MTrk nor MThd are skipped and not counted as tracks.
//
// Running status.  The status of the last channel message (its kind and
// channel) stays in force across tracks; a data byte where a status is due
// repeats it.  A note-off status repeats as note-off, a note-on as note-on
// (a note-on with velocity 0 is a note-off event either way).  A data byte
// before any channel message is "Bad data byte.", as is any data byte of a
// channel message that is not below 128.
//
// System common and real-time bytes (0xF1-0xF6, 0xF8-0xFE) are reported in
// verbose mode and skipped with their fixed data bytes (two after 0xF2, one
// after 0xF1 and 0xF3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/score_event.h"
#include "ground/console.h"

struct MidiHeader {
  int format = 0;
  int track_count = 0;
  int ticks_per_quarter = 0;  // 0 with frame-based timing
  int frames_per_second = 0;  // frame-based timing only
  int ticks_per_frame = 0;    // frame-based timing only
};

// Reads the MIDI file at `path` into `events`: prints "Reading MIDI .."
// (with a dot for every 500 events of a track) and the summary line; with
// `verbose`, the file's texts and what is skipped, all on `console`.  Every
// failure is a run-time error (runtime_error).  With `temporary` the file is
// one of the run's temporary files and is opened as such
// (soundfile/temp_files.h).  Returns the number of events read.
int read_midi_file(const char* path, PendingEvents& events, bool verbose,
                   const Console& console = Console{}, bool temporary = false);

// The same over the bytes of a file already in memory; `path` names it in
// messages.
int read_midi_data(const std::vector<uint8_t>& data, const char* path, PendingEvents& events,
                   bool verbose, const Console& console = Console{});

// The event of one MIDI channel message (a status byte from 0x80 to 0xEF and
// its data bytes) due at `time`, as a MIDI file's message makes it; none,
// with the reason in `problem`, for anything else.
std::optional<ScoreEvent> midi_message_event(const uint8_t* message, std::size_t size,
                                             double time, std::string& problem);

#include "score/midi.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "ground/report.h"
#include "soundfile/temp_files.h"

namespace {

// Data bytes of a channel message by its status nibble (0x8 to 0xE).
int data_bytes(int status) { return status == 0xC || status == 0xD ? 1 : 2; }

// The event a channel message makes; a note-on of velocity 0 is a note-off.
EventKind channel_event_kind(int status, double second_byte) {
  switch (status) {
    case 0x8: return EV_NOTE_OFF;
    case 0x9: return second_byte == 0 ? EV_NOTE_OFF : EV_NOTE_ON;
    case 0xA: return EV_POLY_TOUCH;
    case 0xB: return EV_CONTROL_CHANGE;
    case 0xC: return EV_PROGRAM;
    case 0xD: return EV_CHANNEL_TOUCH;
    default: return EV_PITCH_BEND;
  }
}

// Microseconds per quarter note until the file's first tempo event
// (120 beats per minute).
constexpr uint32_t kDefaultTempo = 500000;
// The scheduler's tempo for u microseconds per quarter note is 30,000,000 / u
// beats per minute: 60, no change, at the default.
constexpr double kTempoScale = 30000000.0;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class MidiReader {
 public:
  MidiReader(const std::vector<uint8_t>& data, const char* path, PendingEvents& events,
             bool verbose, const Console& console)
      : data_(data), path_(path), events_(events), verbose_(verbose), console_(console) {}

  int read();

 private:
  [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- Outside tracks: reads stop quietly at the end of the file. --------
  // Up to four bytes of a chunk id, as read; `count` is how many arrived.
  std::string read_id(int& count);
  // A big-endian number of `bytes` bytes; false when the file ended first
  // (value then holds the bytes that did arrive).
  bool read_number(int bytes, uint32_t& value, int& count);
  void read_header();

  // ---- Inside a track: every read is bounded by the track's end. ---------
  int read_track();
  bool read_event();
  void meta_event(uint8_t type, const uint8_t* bytes, uint32_t length);
  void channel_message(uint8_t first);
  void tempo_event(const uint8_t* bytes, uint32_t length);
  uint8_t byte();
  uint8_t data_byte();
  uint32_t quantity();
  // A length (variable-length quantity) that must fit in the track's bytes.
  uint32_t length();
  [[noreturn]] void cut_off();
  void emit(EventKind kind, std::vector<double> values);
  // Every event read, in file order, timed from the tempo map.
  void insert_events();

  // An event as read: its track time in ticks, not yet in seconds.
  struct Read {
    uint64_t ticks;
    EventKind kind;
    std::vector<double> values;
  };
  // A tempo change: from `ticks` on, a quarter note lasts `us` microseconds.
  struct Tempo {
    uint64_t ticks;
    uint32_t us;
  };

  const std::vector<uint8_t>& data_;
  const char* path_;
  PendingEvents& events_;
  const bool verbose_;
  const Console& console_;

  MidiHeader header_;
  std::size_t pos_ = 0;
  // The current track: its number (from 1), where its bytes end, and
  // whether its chunk goes on past the end of the file.
  int track_ = 0;
  std::size_t track_end_ = 0;
  bool track_cut_ = false;
  uint64_t ticks_ = 0;
  uint64_t end_ticks_ = 0;  // the end of the longest track
  // Running status: the high nibble of the last channel message's status
  // (0x8 .. 0xE) and its channel (1 .. 16); -1 before the first.
  int running_status_ = -1;
  int running_channel_ = -1;
  std::vector<Read> read_;
  std::vector<Tempo> tempo_map_;
};

void MidiReader::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  runtime_error(message.c_str());
}

std::string MidiReader::read_id(int& count) {
  const std::size_t n = std::min<std::size_t>(4, data_.size() - pos_);
  std::string id(reinterpret_cast<const char*>(data_.data() + pos_), n);
  pos_ += n;
  count = static_cast<int>(n);
  return id;
}

bool MidiReader::read_number(int bytes, uint32_t& value, int& count) {
  value = 0;
  count = 0;
  while (count < bytes && pos_ < data_.size()) {
    value = value << 8 | data_[pos_++];
    ++count;
  }
  return count == bytes;
}

void MidiReader::read_header() {
  int count = 0;
  const std::string id = read_id(count);
  if (count < 4 || id != "MThd")
    fail("'%s' is not a MIDI file (got header ID '%s', length %d)", path_, id.c_str(), count);

  uint32_t value = 0;
  if (!read_number(4, value, count) || value != 6)
    fail("Got bad header size in '%s' (%d) (%d)", path_, count, static_cast<int>(value));

  bool complete = read_number(2, value, count);
  header_.format = static_cast<int16_t>(value);
  if (!complete || header_.format < 0 || header_.format > 2)
    fail("Got bad format in '%s' (%d).", path_, header_.format);
  if (header_.format == 2) fail("Can't deal with SMF format 2.");

  complete = read_number(2, value, count);
  header_.track_count = static_cast<int16_t>(value);
  if (!complete || header_.track_count < 0)
    fail("Got bad ntracks in '%s' (%d).", path_, header_.track_count);

  if (!read_number(2, value, count)) fail("Got bad division in '%s'", path_);
  if (!(value & 0x8000)) {
    header_.ticks_per_quarter = static_cast<int>(value);
    if (header_.ticks_per_quarter == 0) fail("Got bad division in '%s'", path_);
  } else {
    header_.frames_per_second = -static_cast<int8_t>(value >> 8);
    header_.ticks_per_frame = static_cast<int>(value & 0xFF);
    if (header_.ticks_per_frame == 0) fail("Got bad division in '%s'", path_);
  }
}

int MidiReader::read() {
  read_header();
  console_.print("Reading MIDI ..");
  int total = 0;
  for (int tracks = 0; tracks < header_.track_count;) {
    int count = 0;
    const std::string id = read_id(count);
    if (count < 4 || id == "MThd")
      fail("Bad track chunk in '%s' (got header ID '%s', length %d)", path_, id.c_str(), count);
    uint32_t length = 0;
    if (!read_number(4, length, count)) fail("Got bad header size in '%s'", path_);
    const std::size_t left = data_.size() - pos_;
    const std::size_t end = pos_ + std::min<std::size_t>(length, left);
    if (id == "MTrk") {
      track_ = ++tracks;
      track_end_ = end;
      track_cut_ = length > left;
      total += read_track();
    }
    // Whatever the track left unread, and chunks of other kinds.
    pos_ = end;
  }
  insert_events();
  const int n = header_.track_count;
  console_.print("\nGot %d MIDI events in %d track%s.\n", total, n, n == 1 ? "" : "s");
  return total;
}

int MidiReader::read_track() {
  ticks_ = 0;
  int count = 0;
  while (pos_ < track_end_ || track_cut_) {
    if (read_event()) break;
    if (++count % 500 == 0) {
      console_.put('.');
      console_.flush();
    }
  }
  end_ticks_ = std::max(end_ticks_, ticks_);
  return count;
}

// One event; true when it was the end of the track.
bool MidiReader::read_event() {
  ticks_ += quantity();
  const uint8_t status = byte();
  if (status < 0x80) {
    // Running status: this is the first data byte of a message like the last.
    if (running_status_ < 0) fail("Bad data byte.");
    channel_message(status);
  } else if (status < 0xF0) {
    running_status_ = status >> 4;
    running_channel_ = (status & 0x0F) + 1;
    channel_message(data_byte());
  } else if (status == 0xF0 || status == 0xF7) {
    pos_ += length();  // system exclusive: not used
  } else if (status == 0xFF) {
    const uint8_t type = byte();
    const uint32_t n = length();
    const uint8_t* bytes = data_.data() + pos_;
    pos_ += n;
    if (type == 0x2F) return true;
    meta_event(type, bytes, n);
  } else {
    // System common and real-time messages do not belong in a file; skip
    // them with the data bytes they carry.
    if (verbose_) console_.print("Can't deal with MIDI event 0x%x.\n", status);
    const int data_bytes = status == 0xF2 ? 2 : status == 0xF1 || status == 0xF3 ? 1 : 0;
    for (int i = 0; i < data_bytes; ++i) byte();
  }
  return false;
}

void MidiReader::meta_event(uint8_t type, const uint8_t* bytes, uint32_t n) {
  if (type >= 0x01 && type <= 0x04) {
    if (verbose_) {
      const std::string text(reinterpret_cast<const char*>(bytes), n);
      console_.print("MIDI text: '%s'.\n", text.c_str());
    }
  } else if (type == 0x51) {
    tempo_event(bytes, n);
  } else if (verbose_) {
    console_.print("Can't deal with meta event type 0x%x; skipped %d bytes.\n", type,
                   static_cast<int>(n));
  }
}

void MidiReader::tempo_event(const uint8_t* bytes, uint32_t n) {
  if (n < 3) {
    console_warning(console_, "MIDI tempo event with %d data bytes in track %d skipped.",
                    static_cast<int>(n), track_);
    return;
  }
  const uint32_t us = static_cast<uint32_t>(bytes[0]) << 16 | bytes[1] << 8 | bytes[2];
  if (us == 0) {
    console_warning(console_,
                    "MIDI tempo of 0 microseconds per quarter note in track %d skipped.", track_);
    return;
  }
  // With frame-based timing the event times are absolute already.
  if (header_.ticks_per_quarter == 0) return;
  tempo_map_.push_back({ticks_, us});
  // The change also reaches the scheduler, which moves a score's pending
  // events by it; the file's own events keep their times.
  emit(EV_MIDI_TEMPO, {kTempoScale / us});
}

void MidiReader::channel_message(uint8_t first) {
  const int status = running_status_;
  const double channel = running_channel_;
  const double a = first;
  const double b = data_bytes(status) == 1 ? 0 : data_byte();
  emit(channel_event_kind(status, b), {channel, a, b});
}

void MidiReader::emit(EventKind kind, std::vector<double> values) {
  read_.push_back({ticks_, kind, std::move(values)});
}

void MidiReader::insert_events() {
  // The tempo map holds the changes of every track (format 1 files keep
  // them in the first), by tick; of changes at the same tick the last read
  // holds.  A segment's start time is the sum of whole segments before it,
  // and an event's time is its segment's start plus its ticks into the
  // segment at the segment's tempo: no error builds up from one event or
  // one change to the next.
  std::stable_sort(tempo_map_.begin(), tempo_map_.end(),
                   [](const Tempo& a, const Tempo& b) { return a.ticks < b.ticks; });
  struct Segment {
    uint64_t ticks;
    double seconds;
    double per_tick;
  };
  std::vector<Segment> segments;
  if (header_.ticks_per_quarter != 0) {
    const double q = header_.ticks_per_quarter;
    segments.push_back({0, 0.0, kDefaultTempo / 1e6 / q});
    for (const Tempo& t : tempo_map_) {
      Segment& last = segments.back();
      const double per_tick = t.us / 1e6 / q;
      if (t.ticks == last.ticks) {
        last.per_tick = per_tick;
        continue;
      }
      segments.push_back(
          {t.ticks, last.seconds + static_cast<double>(t.ticks - last.ticks) * last.per_tick,
           per_tick});
    }
  }
  auto seconds = [&](uint64_t ticks) {
    if (segments.empty())
      return static_cast<double>(ticks) / header_.frames_per_second / header_.ticks_per_frame;
    auto after = std::upper_bound(segments.begin(), segments.end(), ticks,
                                  [](uint64_t t, const Segment& s) { return t < s.ticks; });
    const Segment& s = *(after - 1);
    return s.seconds + static_cast<double>(ticks - s.ticks) * s.per_tick;
  };
  for (Read& r : read_) {
    ScoreEvent e = new_event(r.kind, seconds(r.ticks));
    e.values = std::move(r.values);
    events_.insert(std::move(e));
  }
  read_.clear();
  events_.note_midi_end(seconds(end_ticks_));
}

uint8_t MidiReader::byte() {
  if (pos_ >= track_end_) cut_off();
  return data_[pos_++];
}

uint8_t MidiReader::data_byte() {
  const uint8_t b = byte();
  if (b >= 0x80) fail("Bad data byte.");
  return b;
}

uint32_t MidiReader::quantity() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = byte();
    value = value << 7 | (b & 0x7F);
    if (!(b & 0x80)) return value;
  }
  fail("Variable-length quantity longer than 4 bytes in track %d of '%s'.", track_, path_);
}

uint32_t MidiReader::length() {
  const uint32_t n = quantity();
  if (n > track_end_ - pos_) cut_off();
  return n;
}

void MidiReader::cut_off() {
  if (track_cut_ || track_end_ == data_.size())
    fail("MIDI file '%s' ends inside track %d.", path_, track_);
  fail("An event runs past the end of track %d in '%s'.", track_, path_);
}

}  // namespace

int read_midi_data(const std::vector<uint8_t>& data, const char* path, PendingEvents& events,
                   bool verbose, const Console& console) {
  MidiReader reader(data, path, events, verbose, console);
  return reader.read();
}

int read_midi_file(const char* path, PendingEvents& events, bool verbose,
                   const Console& console, bool temporary) {
  std::unique_ptr<std::FILE, FileCloser> in(temporary ? fopen_temp(path, "rb")
                                                      : std::fopen(path, "rb"));
  if (!in) runtime_errorf("Couldn't open MIDI file '%s'.", path);
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
    data.insert(data.end(), buffer, buffer + n);
  in.reset();
  return read_midi_data(data, path, events, verbose, console);
}

std::optional<ScoreEvent> midi_message_event(const uint8_t* message, std::size_t size,
                                             double time, std::string& problem) {
  if (size == 0 || message[0] < 0x80 || message[0] >= 0xF0) {
    problem = "A MIDI channel message starts with a status byte from 0x80 to 0xEF.";
    return std::nullopt;
  }
  const int status = message[0] >> 4;
  if (size != static_cast<std::size_t>(1 + data_bytes(status))) {
    problem = "A MIDI channel message of status " + std::to_string(message[0]) + " has " +
              std::to_string(data_bytes(status)) + " data byte(s).";
    return std::nullopt;
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (message[i] >= 0x80) {
      problem = "A MIDI data byte is below 0x80.";
      return std::nullopt;
    }
  }
  const double a = message[1];
  const double b = size > 2 ? message[2] : 0;
  ScoreEvent event = new_event(channel_event_kind(status, b), time);
  event.values = {static_cast<double>((message[0] & 0x0F) + 1), a, b};
  return event;
}

// End-to-end: MIDI files that must stop the run.  Each gives exactly one
// run-time error and exit status 1 (under the sanitizers in the sanitizer
// tree), never a hang, a huge allocation or a read past the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_support.h"
#include "support/midi_bytes.h"

namespace {

// A valid orchestra, so an error in these runs comes from the MIDI file; the uncut file in
// TruncationsOfAValidFile plays with it and exits with 0.
const char* const kOrchestra =
    "global { srate 1000; krate 100; outchannels 1; }\n"
    "instr one(note, vel) { output(vel / 256); }\n";

// Runs inside the scratch directory with a relative name, so messages say 'bad.mid' and the
// expected texts need no path. Cases sharing a `name` overwrite each other's files, which is fine
// because each run ends before the next is written.
RunResult play_bytes(const std::string& name, const MidiBytes& file) {
  const std::string dir = scratch_dir("midi_bad_" + name);
  write_file(dir + "/orc.saol", kOrchestra);
  write_file(dir + "/bad.mid", midi_text(file));
  return run_brevio({"-orc", "orc.saol", "-midi", "bad.mid"}, dir);
}

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The run stopped with exactly this one run-time error.
void expect_error(const RunResult& r, const std::string& message, const std::string& what) {
  // These are EXPECT checks, so one bad case does not hide those after it, and `what` names the
  // case in each failure. The error is looked for on stdout, while stderr must stay empty. The
  // newline after the message makes sure that nothing follows it.
  EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
  EXPECT_EQ(count(r.out, "Runtime error: "), 1) << what << "\n" << r.out;
  EXPECT_NE(r.out.find("Runtime error: " + message + "\n"), std::string::npos)
      << what << "\n" << r.out;
  EXPECT_EQ(r.err, "") << what;
}

// Delta time 0, then note-on for channel 1 with key 60 and velocity 100. It has no end-of-track
// event, so a complete track needs kEndOfTrack after it.
const MidiBytes kNote = {0x00, 0x90, 60, 100};

// The numbers in the messages show how far reading got. In the ID errors the length counts the ID
// bytes found: 3 for "MTh". In the size errors the first number counts the length bytes read and
// the second is their value. Format and track count are signed 16-bit values, so 0xFFFF is
// reported as -1 and 0x8000 as -32768. Division 0xE700 is the frame-based form: high byte -25, low
// byte 0 ticks per frame.
TEST(MidiMalformed, HeaderErrors) {
  struct Case {
    const char* what;
    MidiBytes file;
    const char* message;
  } cases[] = {
      {"empty", {}, "'bad.mid' is not a MIDI file (got header ID '', length 0)"},
      {"three bytes", {'M', 'T', 'h'}, "'bad.mid' is not a MIDI file (got header ID 'MTh', length 3)"},
      {"another format", midi_chunk("RIFF", {1, 2, 3}) + midi_header(0, 1, 96),
       "'bad.mid' is not a MIDI file (got header ID 'RIFF', length 4)"},
      {"header length 8", midi_chunk("MThd", {0, 0, 0, 1, 0, 96, 0, 0}),
       "Got bad header size in 'bad.mid' (4) (8)"},
      {"header length cut short", {'M', 'T', 'h', 'd', 0, 0},
       "Got bad header size in 'bad.mid' (2) (0)"},
      {"format 2", midi_header(2, 1, 96), "Can't deal with SMF format 2."},
      {"format 3", midi_header(3, 1, 96), "Got bad format in 'bad.mid' (3)."},
      {"format -1", midi_header(0xFFFF, 1, 96), "Got bad format in 'bad.mid' (-1)."},
      {"format cut short", MidiBytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0},
       "Got bad format in 'bad.mid' (0)."},
      {"negative track count", midi_header(1, 0x8000, 96),
       "Got bad ntracks in 'bad.mid' (-32768)."},
      {"no division", MidiBytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1},
       "Got bad division in 'bad.mid'"},
      {"0 ticks per quarter note", midi_header(0, 1, 0) + midi_track(kEndOfTrack),
       "Got bad division in 'bad.mid'"},
      {"0 ticks per frame", midi_header(0, 1, 0xE700) + midi_track(kEndOfTrack),
       "Got bad division in 'bad.mid'"},
  };
  for (const Case& c : cases) {
    RunResult r = play_bytes("header", c.file);
    expect_error(r, c.message, c.what);
    // The header has to be checked before the program announces that it is reading the file.
    EXPECT_EQ(r.out.find("Reading MIDI"), std::string::npos) << c.what;
  }
}

// A chunk with an unknown ID is skipped where a track is due, but a second MThd is an error. JUNK
// claims 0x7FFFFFFF bytes and has 2, so the skip ends at the end of the file and the next ID comes
// back empty. In the last case the missing velocity would be read from the next chunk's 'M', 0x4D,
// a valid data byte, so only the chunk's own length can reveal the error.
TEST(MidiMalformed, ChunkAndTrackErrors) {
  struct Case {
    const char* what;
    MidiBytes file;
    const char* message;
  } cases[] = {
      {"a second header where a track is due", midi_header(0, 1, 96) + midi_header(0, 1, 96),
       "Bad track chunk in 'bad.mid' (got header ID 'MThd', length 4)"},
      {"fewer tracks than the header says",
       midi_header(1, 2, 96) + midi_track(kNote + kEndOfTrack),
       "Bad track chunk in 'bad.mid' (got header ID '', length 0)"},
      {"a track id cut short", midi_header(0, 1, 96) + MidiBytes{'M', 'T'},
       "Bad track chunk in 'bad.mid' (got header ID 'MT', length 2)"},
      {"a chunk length cut short", midi_header(0, 1, 96) + MidiBytes{'M', 'T', 'r', 'k', 0, 0},
       "Got bad header size in 'bad.mid'"},
      {"a track that runs into the end of the file",
       midi_header(0, 1, 96) + MidiBytes{'M', 'T', 'r', 'k', 0, 0, 1, 0} + kNote,
       "MIDI file 'bad.mid' ends inside track 1."},
      {"a skipped chunk that claims the rest of the file",
       midi_header(0, 1, 96) + MidiBytes{'J', 'U', 'N', 'K', 0x7F, 0xFF, 0xFF, 0xFF, 1, 2},
       "Bad track chunk in 'bad.mid' (got header ID '', length 0)"},
      {"a data byte before any status", midi_file(0, 96, {MidiBytes{0x00, 60, 100} + kEndOfTrack}),
       "Bad data byte."},
      {"an event that runs past its chunk into the next",
       midi_header(1, 2, 96) + midi_track({0x00, 0x90, 60}) + midi_track(kEndOfTrack),
       "An event runs past the end of track 1 in 'bad.mid'."},
  };
  for (const Case& c : cases) expect_error(play_bytes("chunk", c.file), c.message, c.what);
}

// A variable-length quantity carries 7 bits per byte, and a set top bit means another byte
// follows. Four bytes are the limit: FF FF FF 7F is 268435455, just under 256 MB. Such a length
// must fail against the few bytes really left, without that much memory being reserved first.
TEST(MidiMalformed, LengthsAndQuantities) {
  struct Case {
    const char* what;
    // The complete contents of the track chunk; no end-of-track event is added, so the faulty
    // length is the last thing in the file.
    MidiBytes events;
    const char* message;
  } cases[] = {
      {"a delta time of five bytes", {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100},
       "Variable-length quantity longer than 4 bytes in track 1 of 'bad.mid'."},
      {"a meta length of five bytes", {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       "Variable-length quantity longer than 4 bytes in track 1 of 'bad.mid'."},
      {"a text of 256 MB", {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},
       "MIDI file 'bad.mid' ends inside track 1."},
      {"an unknown meta event of 256 MB", {0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F},
       "MIDI file 'bad.mid' ends inside track 1."},
      {"system exclusive of 256 MB", {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7},
       "MIDI file 'bad.mid' ends inside track 1."},
      {"a tempo longer than its track", {0x00, 0xFF, 0x51, 0x40, 0x07, 0xA1, 0x20},
       "MIDI file 'bad.mid' ends inside track 1."},
      {"an end of track without its length", {0x00, 0xFF, 0x2F},
       "MIDI file 'bad.mid' ends inside track 1."},
  };
  for (const Case& c : cases) {
    // One chunk that holds exactly these bytes: the length is honest, the
    // contents are not.
    expect_error(play_bytes("length", midi_file(0, 96, {c.events})), c.message, c.what);
  }
}

// Data bytes must be below 0x80. The cases put a larger byte in the first or second data position
// of the seven channel messages, 0x80 to 0xE0. The last one uses running status: after B0 7 1
// comes delta 0 and controller 8 without a status byte, then 0x90 where the value is due.
TEST(MidiMalformed, DataBytesOfEveryChannelMessage) {
  const MidiBytes cases[] = {
      {0x00, 0x90, 60, 0x80}, {0x00, 0x90, 0xFF, 1}, {0x00, 0x80, 60, 0xC0},
      {0x00, 0xA0, 0x80, 1},  {0x00, 0xB0, 7, 0x80}, {0x00, 0xC0, 0x80},
      {0x00, 0xD0, 0xFE},     {0x00, 0xE0, 0, 0x80}, {0x00, 0xB0, 7, 1, 0x00, 8, 0x90},
  };
  for (const MidiBytes& events : cases) {
    std::string what;
    // Lists the bytes in decimal as the case's label; the first one reads "0 144 60 128".
    for (uint8_t b : events) what += std::to_string(b) + " ";
    expect_error(play_bytes("data", midi_file(0, 96, {events + kEndOfTrack})), "Bad data byte.",
                 what);
  }
}

TEST(MidiMalformed, TruncationsOfAValidFile) {
  // Cut a valid two-track file at every fifth byte and just before its
  // end: each prefix stops with one error (the chunk lengths always promise
  // more than is left).  Offsets 0, 5 and 10 fall in the header, 15 and 20
  // in the first track's chunk header, the others inside events.
  const MidiBytes file =
      midi_file(1, 96,
                {MidiBytes{0x00, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x03, 2, 'h', 'i'} +
                     kEndOfTrack,
                 MidiBytes{0x00, 0xF0, 2, 0x43, 0xF7, 0x00, 0x90, 60, 100, 0x81, 0x00, 60, 0,
                           0x00, 0xE0, 0, 64} +
                     kEndOfTrack});
  // The uncut file must play, otherwise the failures below would prove nothing about the cuts. It
  // also covers a tempo, a system exclusive message, a two-byte delta (81 00 = 128 ticks) and a
  // note ended by running status with velocity 0.
  ASSERT_EQ(play_bytes("whole", file).status, 0);
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < file.size(); n += 5) cuts.push_back(n);
  // Added separately because the steps of five need not reach the cut that loses only the last
  // byte.
  cuts.push_back(file.size() - 1);
  for (std::size_t n : cuts) {
    RunResult r = play_bytes("cut", MidiBytes(file.begin(), file.begin() + static_cast<long>(n)));
    EXPECT_EQ(r.status, 1) << n << " bytes\n" << r.out;
    // Only the number of errors is checked, since the message depends on where the cut falls.
    EXPECT_EQ(count(r.out, "Runtime error: "), 1) << n << " bytes\n" << r.out;
  }
}

TEST(MidiMalformed, MissingFile) {
  const std::string dir = scratch_dir("midi_missing");
  write_file(dir + "/orc.saol", kOrchestra);
  RunResult r = run_brevio({"-orc", "orc.saol", "-midi", "nothing.mid"}, dir);
  // The name is expected as given on the command line, and this message carries no system reason,
  // unlike the one for a missing -in file.
  expect_error(r, "Couldn't open MIDI file 'nothing.mid'.", "missing");
}

}  // namespace

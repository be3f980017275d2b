// The elements of a Structured Audio stream, one class per element of the
// stream syntax, named as the syntax names them.  Each reads itself from a
// Bitstream (`get`) and writes itself (`put`), field for field the mirror of
// `get`; brevio only reads streams, the tests write them.
//
// Field widths, in bits: a symbol is an index of 16 bits into the stream's
// symbol table, a float is a 32-bit IEEE single.  Counts are as wide as the
// syntax makes them, and storage is sized from them: 255 p-fields and string
// bytes, 65535 names, tokens and table arguments, 2^20 - 1 score lines and
// MIDI bytes, 2^24 - 1 samples and bank bytes.
//
// Reading a truncated stream: past the end of the file the reader gives zero
// bits.  An element throws StreamTruncated when a count asks for more bits
// than the file still holds (before storage is sized from it) or when it
// has read past the end; SA_streaminfo turns that into ChunkTruncated with
// the name of the chunk.  So nothing of a chunk that runs past the end of
// the file reaches its handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Bitstream;

// An element whose counts or fields run past the end of the file.
struct StreamTruncated {};
// The chunk named ends the file early.
struct ChunkTruncated {
  const char* chunk;
};
// A field that must hold a fixed value does not.
struct ConstMismatch {
  const char* field;
};

using sa_symbol = uint16_t;

struct sym_name {
  std::string name;  // at most 15 characters (4-bit length); any bytes
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const sym_name&) const = default;
};

struct sa_symtable {
  std::vector<sym_name> names;  // 16-bit count
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const sa_symtable&) const = default;
};

struct orch_token {
  int code = 0;             // 8 bits; TOKEN_* for the payload kinds
  sa_symbol symbol = 0;     // TOKEN_SYMBOL
  int32_t integer = 0;      // TOKEN_INTEGER
  float number = 0;         // TOKEN_NUMBER
  std::string string;       // TOKEN_STRING: 8-bit length, then the bytes
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const orch_token&) const = default;
};

struct orc_file {
  std::vector<orch_token> tokens;  // 16-bit count
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const orc_file&) const = default;
};

struct instr_event {
  bool has_label = false;
  sa_symbol label = 0;
  sa_symbol instr = 0;
  float dur = 0;
  std::vector<float> pfields;  // 8-bit count
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const instr_event&) const = default;
};

struct control_event {
  bool has_label = false;
  sa_symbol label = 0;
  sa_symbol varsym = 0;
  float value = 0;
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const control_event&) const = default;
};

struct table_event {
  sa_symbol tname = 0;
  int tgen = 0;  // 8 bits: a token code
  bool has_sample = false;
  sa_symbol sample_sym = 0;
  std::vector<float> args;  // 16-bit count
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const table_event&) const = default;
};

struct tempo_event {
  float tempo = 0;
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const tempo_event&) const = default;
};

struct end_event {
  uint32_t unused = 0;  // one bit
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const end_event&) const = default;
};

// Event types of a score line (3 bits); 5 to 7 carry nothing.
enum : int { SCORE_INSTR = 0, SCORE_CONTROL = 1, SCORE_TABLE = 2, SCORE_TEMPO = 3, SCORE_END = 4 };

struct score_line {
  float time = 0;
  int type = SCORE_INSTR;
  // The event of `type`; the others stay empty.
  instr_event inst;
  control_event control;
  table_event table;
  tempo_event tempo;
  end_event end;
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const score_line&) const = default;
};

struct score_file {
  std::vector<score_line> lines;  // 20-bit count
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const score_file&) const = default;
};

struct midi_file {
  std::vector<uint8_t> data;  // 20-bit length
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const midi_file&) const = default;
};

struct sample {
  sa_symbol sample_name = 0;
  bool has_srate = false;
  uint32_t srate = 0;  // 17 bits
  bool has_loop = false;
  uint32_t loopstart = 0, loopend = 0;  // 24 bits each
  bool has_base = false;
  float basecps = 0;
  bool float_sample = false;
  // 24-bit count; the data starts at a multiple of 8 bits from the start of
  // the stream.  One of the two holds the samples, by float_sample.
  std::vector<int16_t> int_data;
  std::vector<float> float_data;
  size_t count() const { return float_sample ? float_data.size() : int_data.size(); }
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const sample&) const = default;
};

struct soundfont {
  std::vector<uint8_t> data;  // 24-bit length
  void get(Bitstream& bs);
  void put(Bitstream& bs) const;
  bool operator==(const soundfont&) const = default;
};

// Chunk types (3 bits); 6 and 7 carry nothing.
enum : int {
  CHUNK_ORC = 0,
  CHUNK_SCORE = 1,
  CHUNK_MIDI = 2,
  CHUNK_SAMPLE = 3,
  CHUNK_SOUNDFONT = 4,
  CHUNK_SYMTABLE = 5,
};

// One chunk of the stream: its type and the element of that type.
struct stream_chunk {
  int type = 6;
  orc_file orc;
  score_file score;
  midi_file midi;
  sample samp;
  soundfont sbf;
  sa_symtable symtable;
  void get(Bitstream& bs);  // the body; the type is read before
  void put(Bitstream& bs) const;
  bool operator==(const stream_chunk&) const = default;
};

// The element name of a chunk type ("orc_file", "sample", ...;
// "chunk_type" for the types that carry nothing).
const char* chunk_name(int type);

// The whole stream: the magic number (10 bits, 0), then while a more_data
// bit is 1 a chunk type and the chunk.  The stream ends at a more_data bit
// of 0; one missing at the end of the file reads as 0.
struct SA_streaminfo {
  std::vector<stream_chunk> chunks;
  // Reads the stream.  Each chunk goes to on_chunk as soon as it is complete
  // when a handler is given, else into `chunks`.  Throws ConstMismatch for a
  // bad magic number or first more_data, ChunkTruncated for a chunk that
  // runs past the end of the file.
  void get(Bitstream& bs, const std::function<void(stream_chunk&&)>& on_chunk = {});
  // Without chunks, writes one empty chunk of type 6.
  void put(Bitstream& bs) const;
};

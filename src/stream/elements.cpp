/*
 * Moves the elements of a stream between a Bitstream and memory. Control enters at SA_streaminfo,
 * which checks the fixed header and then loops over chunks; stream_chunk picks the element by
 * type, and the list elements read a count and then that many items. The format has no markers to
 * resynchronise on, so each get must take its fields in the order and widths put writes them, or
 * everything after the slip is misread. The helpers at the top check counts before reserving
 * storage and detect reading past the end, and their StreamTruncated becomes a ChunkTruncated in
 * SA_streaminfo::get.
 */
#include "stream/elements.h"

#include <algorithm>

#include "stream/bitstream.h"
#include "stream/token_table.h"

namespace {

// Refuses `count` items of at least min_bits each when the file is known to
// hold fewer bits; otherwise storage for them may be reserved.
void check_room(Bitstream& bs, uint64_t count, uint64_t min_bits) {
  // A run that needs exactly the bits left is accepted: 100 floats need 3200 bits, so 3200 left
  // passes and 3199 throws. The 64-bit product cannot overflow, as counts here have at most 24
  // bits and min_bits is at most 35. When the length is unknown nothing is refused here, and the
  // past-end checks must catch the truncation.
  if (auto left = bs.bits_left(); left && count * min_bits > *left) throw StreamTruncated{};
}

template <typename T>
void reserve_for(Bitstream& bs, std::vector<T>& items, uint64_t count, uint64_t min_bits) {
  // This has to come before the reserve, so that a large count in a short file throws instead of
  // allocating.
  check_room(bs, count, min_bits);
  items.clear();
  // With no known length the vector grows item by item, so the count alone never decides how much
  // memory is taken.
  if (bs.bits_left()) items.reserve(count);
}

// After each item of a counted run: stop at once when the file has ended.
void check_not_past_end(Bitstream& bs) {
  if (bs.past_end()) throw StreamTruncated{};
}

// Writes the size of a run as a count field of `width` bits; the run is cut
// to what the field can count.
size_t put_count(Bitstream& bs, size_t size, int width) {
  // A 4-bit field counts to 15, so a 20-character name goes out as its first 15 characters.
  // Callers must loop to the returned n and not to the container's size, otherwise the count and
  // the items written would disagree.
  const size_t most = (size_t{1} << width) - 1;
  const size_t n = std::min(size, most);
  bs.put_bits(static_cast<uint32_t>(n), width);
  return n;
}

bool get_flag(Bitstream& bs) { return bs.get_bits(1) != 0; }

void get_bytes(Bitstream& bs, std::vector<uint8_t>& data, int count_width) {
  const uint32_t n = bs.get_bits(count_width);
  reserve_for(bs, data, n, 8);
  for (uint32_t i = 0; i < n; ++i) {
    data.push_back(static_cast<uint8_t>(bs.get_bits(8)));
    // Tests after items 1024, 2048 and so on, which keeps the check cheap yet stops a long run
    // soon after the file ends when its length is unknown. The check after the loop covers the
    // last partial block.
    if ((i & 1023) == 1023) check_not_past_end(bs);
  }
  check_not_past_end(bs);
}

void put_bytes(Bitstream& bs, const std::vector<uint8_t>& data, int count_width) {
  const size_t n = put_count(bs, data.size(), count_width);
  for (size_t i = 0; i < n; ++i) bs.put_bits(data[i], 8);
}

// Checks for the end once after the loop, which is enough because the count fields used with it
// are 8 or 16 bits wide, so at most 65535 floats are read in vain.
void get_floats(Bitstream& bs, std::vector<float>& values, int count_width) {
  const uint32_t n = bs.get_bits(count_width);
  reserve_for(bs, values, n, 32);
  for (uint32_t i = 0; i < n; ++i) values.push_back(bs.get_float());
  check_not_past_end(bs);
}

void put_floats(Bitstream& bs, const std::vector<float>& values, int count_width) {
  const size_t n = put_count(bs, values.size(), count_width);
  for (size_t i = 0; i < n; ++i) bs.put_float(values[i]);
}

}  // namespace

// Does not check for the end of the file itself; sa_symtable::get does so after each name, and a
// name reads at most 15 bytes before that.
void sym_name::get(Bitstream& bs) {
  const uint32_t n = bs.get_bits(4);
  name.clear();
  for (uint32_t i = 0; i < n; ++i) name.push_back(static_cast<char>(bs.get_bits(8)));
}

void sym_name::put(Bitstream& bs) const {
  const size_t n = put_count(bs, name.size(), 4);
  for (size_t i = 0; i < n; ++i) bs.put_bits(static_cast<unsigned char>(name[i]), 8);
}

void sa_symtable::get(Bitstream& bs) {
  const uint32_t n = bs.get_bits(16);
  // The smallest name is an empty one, which is just its 4-bit length.
  reserve_for(bs, names, n, 4);
  for (uint32_t i = 0; i < n; ++i) {
    names.emplace_back().get(bs);
    check_not_past_end(bs);
  }
}

void sa_symtable::put(Bitstream& bs) const {
  const size_t n = put_count(bs, names.size(), 16);
  for (size_t i = 0; i < n; ++i) names[i].put(bs);
}

// Only four codes carry a payload; any other code is complete after its 8 bits. Whether the code
// has a text is not checked here but when the orchestra text is made. The end of the file is
// checked by orc_file::get after each token.
void orch_token::get(Bitstream& bs) {
  code = static_cast<int>(bs.get_bits(8));
  switch (code) {
    case TOKEN_SYMBOL:
      symbol = static_cast<sa_symbol>(bs.get_bits(16));
      break;
    case TOKEN_INTEGER:
      // The 32 bits are taken as two's complement, so all ones read as -1.
      integer = static_cast<int32_t>(bs.get_bits(32));
      break;
    case TOKEN_NUMBER:
      number = bs.get_float();
      break;
    case TOKEN_STRING: {
      const uint32_t n = bs.get_bits(8);
      string.clear();
      for (uint32_t i = 0; i < n; ++i) string.push_back(static_cast<char>(bs.get_bits(8)));
      break;
    }
    default:
      break;
  }
}

void orch_token::put(Bitstream& bs) const {
  bs.put_bits(static_cast<uint32_t>(code), 8);
  switch (code) {
    case TOKEN_SYMBOL:
      bs.put_bits(symbol, 16);
      break;
    case TOKEN_INTEGER:
      bs.put_bits(static_cast<uint32_t>(integer), 32);
      break;
    case TOKEN_NUMBER:
      bs.put_float(number);
      break;
    case TOKEN_STRING: {
      const size_t n = put_count(bs, string.size(), 8);
      for (size_t i = 0; i < n; ++i) bs.put_bits(static_cast<unsigned char>(string[i]), 8);
      break;
    }
    default:
      break;
  }
}

void orc_file::get(Bitstream& bs) {
  const uint32_t n = bs.get_bits(16);
  reserve_for(bs, tokens, n, 8);
  for (uint32_t i = 0; i < n; ++i) {
    tokens.emplace_back().get(bs);
    check_not_past_end(bs);
  }
}

void orc_file::put(Bitstream& bs) const {
  const size_t n = put_count(bs, tokens.size(), 16);
  for (size_t i = 0; i < n; ++i) tokens[i].put(bs);
}

void instr_event::get(Bitstream& bs) {
  has_label = get_flag(bs);
  // With the flag at 0 no label bits exist in the stream and the member keeps its former value, so
  // readers must test has_label before using label.
  if (has_label) label = static_cast<sa_symbol>(bs.get_bits(16));
  instr = static_cast<sa_symbol>(bs.get_bits(16));
  dur = bs.get_float();
  get_floats(bs, pfields, 8);
}

void instr_event::put(Bitstream& bs) const {
  bs.put_bits(has_label, 1);
  if (has_label) bs.put_bits(label, 16);
  bs.put_bits(instr, 16);
  bs.put_float(dur);
  put_floats(bs, pfields, 8);
}

void control_event::get(Bitstream& bs) {
  has_label = get_flag(bs);
  if (has_label) label = static_cast<sa_symbol>(bs.get_bits(16));
  varsym = static_cast<sa_symbol>(bs.get_bits(16));
  value = bs.get_float();
}

void control_event::put(Bitstream& bs) const {
  bs.put_bits(has_label, 1);
  if (has_label) bs.put_bits(label, 16);
  bs.put_bits(varsym, 16);
  bs.put_float(value);
}

// The sample symbol takes up bits only when its flag is 1, and it stands before the argument
// count; reading the 16 bits unconditionally would swallow that count.
void table_event::get(Bitstream& bs) {
  tname = static_cast<sa_symbol>(bs.get_bits(16));
  tgen = static_cast<int>(bs.get_bits(8));
  has_sample = get_flag(bs);
  if (has_sample) sample_sym = static_cast<sa_symbol>(bs.get_bits(16));
  get_floats(bs, args, 16);
}

void table_event::put(Bitstream& bs) const {
  bs.put_bits(tname, 16);
  bs.put_bits(static_cast<uint32_t>(tgen), 8);
  bs.put_bits(has_sample, 1);
  if (has_sample) bs.put_bits(sample_sym, 16);
  put_floats(bs, args, 16);
}

void tempo_event::get(Bitstream& bs) { tempo = bs.get_float(); }
void tempo_event::put(Bitstream& bs) const { bs.put_float(tempo); }

// The bit has no effect on reading, but it must be consumed to stay in step, and it is kept so
// that put can write the same bit back.
void end_event::get(Bitstream& bs) { unused = bs.get_bits(1); }
void end_event::put(Bitstream& bs) const { bs.put_bits(unused, 1); }

void score_line::get(Bitstream& bs) {
  time = bs.get_float();
  type = static_cast<int>(bs.get_bits(3));
  switch (type) {
    case SCORE_INSTR: inst.get(bs); break;
    case SCORE_CONTROL: control.get(bs); break;
    case SCORE_TABLE: table.get(bs); break;
    case SCORE_TEMPO: tempo.get(bs); break;
    case SCORE_END: end.get(bs); break;
    default: break;
  }
}

void score_line::put(Bitstream& bs) const {
  bs.put_float(time);
  bs.put_bits(static_cast<uint32_t>(type), 3);
  switch (type) {
    case SCORE_INSTR: inst.put(bs); break;
    case SCORE_CONTROL: control.put(bs); break;
    case SCORE_TABLE: table.put(bs); break;
    case SCORE_TEMPO: tempo.put(bs); break;
    case SCORE_END: end.put(bs); break;
    default: break;
  }
}

void score_file::get(Bitstream& bs) {
  const uint32_t n = bs.get_bits(20);
  // The shortest line is a 32-bit time and a 3-bit type, hence 35: a count of 10 needs at least
  // 350 bits. An event's own bits come on top and are caught by the check after each line.
  reserve_for(bs, lines, n, 35);
  for (uint32_t i = 0; i < n; ++i) {
    lines.emplace_back().get(bs);
    check_not_past_end(bs);
  }
}

void score_file::put(Bitstream& bs) const {
  const size_t n = put_count(bs, lines.size(), 20);
  for (size_t i = 0; i < n; ++i) lines[i].put(bs);
}

void midi_file::get(Bitstream& bs) { get_bytes(bs, data, 20); }
void midi_file::put(Bitstream& bs) const { put_bytes(bs, data, 20); }

// The count comes before the optional fields, but storage is sized only once float_sample is
// known, since that decides between 32 and 16 bits per item.
void sample::get(Bitstream& bs) {
  sample_name = static_cast<sa_symbol>(bs.get_bits(16));
  const uint32_t n = bs.get_bits(24);
  has_srate = get_flag(bs);
  if (has_srate) srate = bs.get_bits(17);
  has_loop = get_flag(bs);
  if (has_loop) {
    loopstart = bs.get_bits(24);
    loopend = bs.get_bits(24);
  }
  has_base = get_flag(bs);
  if (has_base) basecps = bs.get_float();
  float_sample = get_flag(bs);
  // The header is 44 bits without optional fields and 141 with all of them, so the data seldom
  // follows on a byte boundary by itself. Without this step, or without its twin in put, every
  // sample value would be shifted.
  bs.align(8);
  // Both vectors are emptied, so that reading into a used object leaves no data of the other kind
  // behind to upset the comparison.
  int_data.clear();
  float_data.clear();
  if (float_sample) {
    reserve_for(bs, float_data, n, 32);
    for (uint32_t i = 0; i < n; ++i) {
      float_data.push_back(bs.get_float());
      if ((i & 1023) == 1023) check_not_past_end(bs);
    }
  } else {
    reserve_for(bs, int_data, n, 16);
    for (uint32_t i = 0; i < n; ++i) {
      int_data.push_back(static_cast<int16_t>(bs.get_bits(16)));
      if ((i & 1023) == 1023) check_not_past_end(bs);
    }
  }
  check_not_past_end(bs);
}

void sample::put(Bitstream& bs) const {
  bs.put_bits(sample_name, 16);
  // count() looks at the vector chosen by float_sample, the same one the loop below indexes, so n
  // never exceeds its size.
  const size_t n = put_count(bs, count(), 24);
  bs.put_bits(has_srate, 1);
  if (has_srate) bs.put_bits(srate, 17);
  bs.put_bits(has_loop, 1);
  if (has_loop) {
    bs.put_bits(loopstart, 24);
    bs.put_bits(loopend, 24);
  }
  bs.put_bits(has_base, 1);
  if (has_base) bs.put_float(basecps);
  bs.put_bits(float_sample, 1);
  bs.align(8);
  for (size_t i = 0; i < n; ++i) {
    if (float_sample)
      bs.put_float(float_data[i]);
    else
      bs.put_bits(static_cast<uint16_t>(int_data[i]), 16);
  }
}

void soundfont::get(Bitstream& bs) { get_bytes(bs, data, 24); }
void soundfont::put(Bitstream& bs) const { put_bytes(bs, data, 24); }

// The names are string literals, so the pointer put into ChunkTruncated stays valid after the
// chunk itself is destroyed by the throw.
const char* chunk_name(int type) {
  switch (type) {
    case CHUNK_ORC: return "orc_file";
    case CHUNK_SCORE: return "score_file";
    case CHUNK_MIDI: return "midi_file";
    case CHUNK_SAMPLE: return "sample";
    case CHUNK_SOUNDFONT: return "soundfont";
    case CHUNK_SYMTABLE: return "sa_symtable";
    default: return "chunk_type";
  }
}

// The caller must have set type first. Types without a body read nothing, and the caller goes
// straight on to the more_data bit.
void stream_chunk::get(Bitstream& bs) {
  switch (type) {
    case CHUNK_ORC: orc.get(bs); break;
    case CHUNK_SCORE: score.get(bs); break;
    case CHUNK_MIDI: midi.get(bs); break;
    case CHUNK_SAMPLE: samp.get(bs); break;
    case CHUNK_SOUNDFONT: sbf.get(bs); break;
    case CHUNK_SYMTABLE: symtable.get(bs); break;
    default: break;
  }
}

void stream_chunk::put(Bitstream& bs) const {
  switch (type) {
    case CHUNK_ORC: orc.put(bs); break;
    case CHUNK_SCORE: score.put(bs); break;
    case CHUNK_MIDI: midi.put(bs); break;
    case CHUNK_SAMPLE: samp.put(bs); break;
    case CHUNK_SOUNDFONT: sbf.put(bs); break;
    case CHUNK_SYMTABLE: symtable.put(bs); break;
    default: break;
  }
}

void SA_streaminfo::get(Bitstream& bs, const std::function<void(stream_chunk&&)>& on_chunk) {
  chunks.clear();
  if (bs.get_bits(10) != 0) throw ConstMismatch{"SA_magicnum"};
  // The first more_data bit must be 1, so a stream without any chunk is refused; the loop below
  // can therefore read a chunk before testing the bit again.
  if (bs.get_bits(1) != 1) throw ConstMismatch{"more_data"};
  do {
    // A new chunk for each pass, because the previous one has been moved from and may hold
    // anything.
    stream_chunk chunk;
    chunk.type = static_cast<int>(bs.get_bits(3));
    try {
      chunk.get(bs);
      // Needed even though the elements check themselves: if the file ends just before the type,
      // the zero bits read as an orc_file with no tokens, whose loop never runs its check.
      check_not_past_end(bs);
    } catch (const StreamTruncated&) {
      throw ChunkTruncated{chunk_name(chunk.type)};
    }
    // Chunks are handed over as they complete, so a handler may already have received several when
    // a later chunk throws. Only a normal return from get means the stream was whole.
    if (on_chunk)
      on_chunk(std::move(chunk));
    else
      chunks.push_back(std::move(chunk));
  } while (bs.get_bits(1) == 1);
}

void SA_streaminfo::put(Bitstream& bs) const {
  bs.put_bits(0, 10);
  bs.put_bits(1, 1);
  // A first more_data of 1 is always followed by a chunk.
  if (chunks.empty()) {
    // Type 6 has no body, so the whole stream is then 15 bits: 10 of magic number, a 1, the type
    // and a closing 0.
    bs.put_bits(6, 3);
    bs.put_bits(0, 1);
  }
  for (size_t i = 0; i < chunks.size(); ++i) {
    bs.put_bits(static_cast<uint32_t>(chunks[i].type), 3);
    chunks[i].put(bs);
    // The bit after a chunk tells whether another follows: three chunks are followed by 1, 1 and
    // 0.
    bs.put_bits(i + 1 < chunks.size() ? 1 : 0, 1);
  }
}

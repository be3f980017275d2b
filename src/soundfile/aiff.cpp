/*
 * Reads and writes AIFF and AIFF-C files through an AiffFile handle. Opening for reading walks the
 * chunks, keeps their contents in the handle and leaves the stream at the first sound byte;
 * opening for writing builds a header from the handle's fields and leaves the stream just behind
 * it. Frame reads and writes then move through the sound data, converting samples between file and
 * host order, while position follows the stream's offset. Parameters must be set before opening
 * for writing, because later header updates change just the size fields. Closing pads the sound to
 * an even length and writes the final sizes.
 */
#include "soundfile/aiff.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "ground/report.h"
#include "soundfile/byte_order.h"
#include "soundfile/temp_files.h"

// AIFF_COMPNAME and AIFF_STREAM carry pointers through the long values of the parameter list, so a
// platform with a narrower long must not build.
static_assert(sizeof(long) >= sizeof(void*), "pointer parameters travel in a long");

namespace {

// Largest chunk this reader accepts; anything bigger is taken as damage.
constexpr uint32_t kMaxChunkSize = 500000000;
// Largest file either size field of the header can describe.
constexpr int64_t kMaxFileLength = 0xFFFFFFFFll;

// Packs four characters with the first one highest, so the result equals get32 of the same bytes
// in a file: "NONE" gives 0x4E4F4E45. Going through unsigned char keeps a negative char from
// spreading its sign over the other bytes.
constexpr uint32_t fourcc(const char* s) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

// Also stored by read_comm for a plain AIFF file, which has no compression field, so comp_type is
// set for both file types.
constexpr uint32_t kNone = fourcc("NONE");
constexpr uint32_t kSowt = fourcc("sowt");
// Both spellings select the same 32-bit float layout in update_layout.
constexpr uint32_t kFl32 = fourcc("fl32");
constexpr uint32_t kFL32 = fourcc("FL32");

using Bytes = std::vector<unsigned char>;

// Big-endian and unsigned. Callers cast to int16_t for signed fields: the bytes FF FE give 65534
// here and -2 after the cast.
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Writes the low 16 bits, high byte first, and drops higher ones. A negative field must therefore
// be cast to uint16_t or left to this truncation, and both give the same two bytes.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
void put_id(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(id[i]));
}
// Keeps a length that does not fit a 32-bit header field from wrapping round to a small,
// believable value.
uint32_t clamp32(int64_t v) {
  return v < 0 ? 0u : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Appends "id, size, body" with a pad byte when the body is odd.
void put_chunk(Bytes& out, const char* id, const Bytes& body) {
  put_id(out, id);
  // The size field leaves out the pad byte. A 5-byte body is written with size 5 but takes 8 + 5 +
  // 1 = 14 bytes, which is how walk_chunks steps over it.
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

// Counted string: count byte, characters, a zero byte when the total is odd.
void put_pstring(Bytes& b, const std::string& s) {
  // The count is one byte, so longer strings are cut at 255 characters.
  std::size_t n = std::min<std::size_t>(s.size(), 255);
  b.push_back(static_cast<unsigned char>(n));
  b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
  // The count byte is part of the padded length: "abc" takes 4 bytes without a pad, "ab" takes 3
  // and gets one.
  if ((n + 1) & 1) b.push_back(0);
}

// The chunk kinds in the order they are written; stored text and binary
// chunks (no id of their own) come after SAXL, SSND last.
enum class Kind { fver, comm, inst, mark, comt, text, binary, ssnd };
// Ties a chunk id to its bit in AiffFile::chunks and to the way its body is handled.
struct KindRow {
  const char* id;
  uint32_t flag;
  Kind kind;
};
// Used in both directions: reading looks up an id here, writing goes through the rows in order.
// build_header leaves its loop at the SSND row, so a row placed after it would not be written.
constexpr KindRow kKinds[] = {
    {"FVER", AIFF_CHUNK_FVER, Kind::fver}, {"COMM", AIFF_CHUNK_COMM, Kind::comm},
    {"INST", AIFF_CHUNK_INST, Kind::inst}, {"MARK", AIFF_CHUNK_MARK, Kind::mark},
    {"COMT", AIFF_CHUNK_COMT, Kind::comt}, {"NAME", AIFF_CHUNK_NAME, Kind::text},
    {"AUTH", AIFF_CHUNK_AUTH, Kind::text}, {"(c) ", AIFF_CHUNK_COPY, Kind::text},
    {"ANNO", AIFF_CHUNK_ANNO, Kind::text}, {"APPL", AIFF_CHUNK_APPL, Kind::binary},
    {"AESD", AIFF_CHUNK_AESD, Kind::binary}, {"MIDI", AIFF_CHUNK_MIDI, Kind::binary},
    {"SAXL", AIFF_CHUNK_SAXL, Kind::binary}, {"SSND", AIFF_CHUNK_SSND, Kind::ssnd},
};

// Compares exactly four bytes, so id needs no terminating zero and can point straight into a chunk
// header. A null result makes walk_chunks keep the chunk as binary data.
const KindRow* find_kind(const char id[4]) {
  for (const KindRow& row : kKinds)
    if (std::memcmp(row.id, id, 4) == 0) return &row;
  return nullptr;
}

bool is_named_kind(const std::array<char, 4>& id) { return find_kind(id.data()) != nullptr; }

// The result points into the vector and is valid until the list grows or is cleared.
AiffChunk* find_stored(std::vector<AiffChunk>& list, const char id[4]) {
  for (AiffChunk& c : list)
    if (std::memcmp(c.id.data(), id, 4) == 0) return &c;
  return nullptr;
}

// Keeps one entry per id: a repeated chunk replaces the bytes of the earlier one and stays at its
// place in the list.
void store_chunk(std::vector<AiffChunk>& list, const char id[4], Bytes bytes) {
  AiffChunk* c = find_stored(list, id);
  if (!c) {
    list.emplace_back();
    c = &list.back();
    std::memcpy(c->id.data(), id, 4);
  }
  c->bytes = std::move(bytes);
}

// Derives format and bytes_per_frame from the file type, compression type, channels and sample
// size. It must run again after one of these changes. The format comes first because
// aiff_bytes_per_sample depends on it. Two channels of 24 bits give 2 * 3 = 6 bytes per frame; a
// raw format gives 0.
void update_layout(AiffFile* f) {
  if (!f->compressed_type || f->comp_type == kNone)
    f->format = AiffSampleFormat::big_endian_int;
  else if (f->comp_type == kSowt)
    f->format = AiffSampleFormat::little_endian_int;
  else if (f->comp_type == kFl32 || f->comp_type == kFL32)
    f->format = AiffSampleFormat::float32;
  else
    f->format = AiffSampleFormat::raw;
  f->bytes_per_frame = f->channels > 0 ? f->channels * aiff_bytes_per_sample(f) : 0;
}

// Never zero, so callers can divide by it. With an unknown frame size, one byte counts as one
// frame.
int unit_of(const AiffFile* f) { return f->bytes_per_frame > 0 ? f->bytes_per_frame : 1; }

// Converts whole samples between the file's byte order and the host's.
void convert_samples(const AiffFile* f, void* buffer, std::size_t bytes) {
  int width = aiff_bytes_per_sample(f);
  switch (f->format) {
    case AiffSampleFormat::big_endian_int:
    case AiffSampleFormat::float32:
      swap_samples(buffer, bytes, width, f->host_order);
      break;
    case AiffSampleFormat::little_endian_int:
      // Little-endian data differs from the host in exactly the rearrangements
      // a big-endian host would not need.
      swap_samples(buffer, bytes, width, f->host_order ^ 3);
      break;
    // The sample width of raw data is unknown, so its bytes pass unchanged.
    case AiffSampleFormat::raw:
      break;
  }
}

// position moves only after the seek has succeeded; on failure it keeps its old value.
bool seek_to(AiffFile* f, int64_t offset) {
  if (fseeko(f->stream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  f->position = offset;
  return true;
}

// ---- reading ----------------------------------------------------------

// Each reader gets the whole chunk body and returns false when the body is
// too short for what it declares.

bool read_fver(AiffFile* f, const Bytes& b) {
  if (b.size() < 4) return false;
  f->version = get32(b.data());
  return true;
}

bool read_comm(AiffFile* f, const Bytes& b) {
  // The common part is 2 + 4 + 2 + 10 = 18 bytes: channels, frames, bits and the 80-bit rate.
  // AIFF-C adds a 4-byte compression type. compressed_type must already be known from the file
  // header.
  std::size_t need = f->compressed_type ? 22 : 18;
  if (b.size() < need) return false;
  int16_t channels = static_cast<int16_t>(get16(&b[0]));
  uint32_t frames = get32(&b[2]);
  int16_t bits = static_cast<int16_t>(get16(&b[6]));
  double rate = ext80_to_double(&b[8]);
  // Checked before anything is stored. Later code relies on it: at least one channel and one bit
  // keep the frame size of a known format above zero, and 32 bits is the widest sample converted.
  if (channels < 1 || bits < 1 || bits > 32 || !std::isfinite(rate) || rate <= 0) return false;
  f->channels = channels;
  f->frames = frames;
  f->sample_size = bits;
  std::memcpy(f->rate, &b[8], 10);
  if (f->compressed_type) {
    f->comp_type = get32(&b[18]);
    f->has_comp_name = false;
    f->comp_name.clear();
    if (b.size() > 22) {
      std::size_t count = b[22];
      // The name starts at byte 23 and must end inside the body: with 27 bytes a count of 4 just
      // fits and 5 is refused. A body that ends right after the compression type has no name and
      // is accepted.
      if (23 + count > b.size()) return false;
      if (count > 0) {
        f->has_comp_name = true;
        f->comp_name.assign(reinterpret_cast<const char*>(&b[23]), count);
      }
    }
  } else {
    f->comp_type = kNone;
  }
  return true;
}

bool read_inst(AiffFile* f, const Bytes& b) {
  // Six single bytes, a 2-byte gain and two loops of 6 bytes each make 20.
  if (b.size() < 20) return false;
  AiffInstrument& in = f->instrument;
  in.base_note = static_cast<int8_t>(b[0]);
  in.detune = static_cast<int8_t>(b[1]);
  in.low_note = static_cast<int8_t>(b[2]);
  in.high_note = static_cast<int8_t>(b[3]);
  in.low_velocity = static_cast<int8_t>(b[4]);
  in.high_velocity = static_cast<int8_t>(b[5]);
  in.gain = static_cast<int16_t>(get16(&b[6]));
  AiffLoop* loops[2] = {&in.sustain_loop, &in.release_loop};
  for (int i = 0; i < 2; ++i) {
    // The sustain loop is at byte 8 and the release loop at byte 14, so the last field read ends
    // exactly at byte 20.
    const unsigned char* p = &b[8 + 6 * i];
    loops[i]->play_mode = static_cast<int16_t>(get16(p));
    loops[i]->begin_marker = static_cast<int16_t>(get16(p + 2));
    loops[i]->end_marker = static_cast<int16_t>(get16(p + 4));
  }
  return true;
}

bool read_mark(AiffFile* f, const Bytes& b) {
  if (b.size() < 2) return false;
  std::size_t count = get16(&b[0]);
  std::size_t at = 2;
  // Collected in a local list, so a damaged chunk leaves the handle's markers as they were.
  std::vector<AiffMarker> markers;
  for (std::size_t i = 0; i < count; ++i) {
    // A marker has 7 fixed bytes: id, position and the count byte of its name. The name's own
    // length is checked once the count is known.
    if (at + 7 > b.size()) return false;
    AiffMarker m;
    m.id = static_cast<int16_t>(get16(&b[at]));
    m.position = get32(&b[at + 2]);
    std::size_t n = b[at + 6];
    if (at + 7 + n > b.size()) return false;
    m.name.assign(reinterpret_cast<const char*>(&b[at + 7]), n);
    // Count byte and name together are padded to an even length: a 3-character name advances 10
    // bytes, a 4-character name 12. A missing pad after the last marker does no harm, as nothing
    // is read there.
    at += 7 + n + ((n + 1) & 1);
    markers.push_back(std::move(m));
  }
  // Puts the markers in order of id; the stable sort keeps file order among equal ids.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const AiffMarker& a, const AiffMarker& c) { return a.id < c.id; });
  f->markers = std::move(markers);
  return true;
}

bool read_comt(AiffFile* f, const Bytes& b) {
  if (b.size() < 2) return false;
  std::size_t count = get16(&b[0]);
  std::size_t at = 2;
  std::vector<AiffComment> comments;
  for (std::size_t i = 0; i < count; ++i) {
    // The fixed part is a 4-byte timestamp, a 2-byte marker id and a 2-byte text length.
    if (at + 8 > b.size()) return false;
    AiffComment c;
    c.timestamp = get32(&b[at]);
    c.marker_id = static_cast<int16_t>(get16(&b[at + 4]));
    std::size_t n = get16(&b[at + 6]);
    if (at + 8 + n > b.size()) return false;
    c.text.assign(reinterpret_cast<const char*>(&b[at + 8]), n);
    // The length field is two bytes here, so the text alone decides the padding: 5 characters
    // advance 8 + 5 + 1 = 14 bytes.
    at += 8 + n + (n & 1);
    comments.push_back(std::move(c));
  }
  f->comments = std::move(comments);
  return true;
}

// Reads the two SSND header words; the sound data itself stays on disk.
bool read_ssnd(AiffFile* f, int64_t chunk_at, uint32_t size) {
  unsigned char head[8];
  // The stream must stand just behind the chunk's id and size. Testing size first also keeps size
  // - 8 below from wrapping.
  if (size < 8 || std::fread(head, 1, 8, f->stream) != 8) return false;
  uint32_t offset = get32(head);
  if (offset > size - 8) return false;
  f->ssnd_offset = chunk_at;
  f->ssnd_data_offset = offset;
  f->block_size = get32(head + 4);
  // 16 covers the id, the size and the two header words. A chunk at 38 with size 1008 and offset 0
  // has its data at 54 and 1000 bytes of it.
  f->data_start = chunk_at + 16 + offset;
  f->data_length = static_cast<int64_t>(size) - 8 - offset;
  return true;
}

// Accepts printable ASCII including the space, as in "(c) ". Other bytes show that the walk is no
// longer at a chunk boundary.
bool valid_id(const unsigned char* id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] >= 0x7F) return false;
  return true;
}

// Goes from chunk to chunk, filling the handle and collecting the flags of known chunks in
// f->chunks. required names the flags that must be present before the walk may stop at the end
// given by the FORM size; without them it goes on to the end of the file.
int walk_chunks(AiffFile* f, uint32_t required) {
  // Bytes after the end the FORM size gives are not chunks once the
  // required ones are in: a file whose writer was killed outright keeps
  // what it wrote after its last header refresh there.
  const int64_t form_end = f->form_size == 0xFFFFFFFF ? f->file_length : 8 + int64_t{f->form_size};
  // The first chunk follows the 12 bytes of "FORM", its size and the file type.
  int64_t at = 12;
  while (at < f->file_length) {
    if (at >= form_end && (f->chunks & required) == required) break;
    unsigned char head[8];
    // Seeks for each chunk, because the previous one may have left the stream before its sound
    // data or its pad byte.
    if (f->file_length - at < 8 || !seek_to(f, at) || std::fread(head, 1, 8, f->stream) != 8)
      return AIFF_ERR_CHUNKS;
    if (!valid_id(head)) return AIFF_ERR_CHUNKS;
    uint32_t size = get32(head + 4);
    // Tested before a body buffer of this size is allocated.
    if (size > kMaxChunkSize) return AIFF_ERR_CHUNKS;
    // The chunk must lie inside the file before any of it is believed.
    if (at + 8 + static_cast<int64_t>(size) > f->file_length) return AIFF_ERR_CHUNKS;
    const char* id = reinterpret_cast<const char*>(head);
    const KindRow* row = find_kind(id);
    // Handled apart from the others so that the sound data is not loaded into memory.
    if (row && row->kind == Kind::ssnd) {
      if (!read_ssnd(f, at, size)) return AIFF_ERR_CHUNKS;
    } else {
      Bytes body(size);
      if (size > 0 && std::fread(body.data(), 1, size, f->stream) != size) return AIFF_ERR_CHUNKS;
      bool ok = true;
      // An unknown id is kept among the binary chunks rather than refused.
      switch (row ? row->kind : Kind::binary) {
        case Kind::fver: ok = read_fver(f, body); break;
        case Kind::comm:
          ok = read_comm(f, body);
          if (ok) f->comm_offset = at;
          break;
        case Kind::inst: ok = read_inst(f, body); break;
        case Kind::mark: ok = read_mark(f, body); break;
        case Kind::comt: ok = read_comt(f, body); break;
        case Kind::text:
          // The added zero lets the stored text be used as a C string; text_body takes it off
          // again for writing.
          body.push_back(0);
          store_chunk(f->text_chunks, id, std::move(body));
          break;
        case Kind::binary: store_chunk(f->binary_chunks, id, std::move(body)); break;
        case Kind::ssnd: break;
      }
      if (!ok) return AIFF_ERR_CHUNKS;
      if (row && row->kind == Kind::fver) f->fver_offset = at;
    }
    // An unknown id sets no flag; it is found just through binary_chunks.
    if (row) f->chunks |= row->flag;
    // Steps over the pad byte that size leaves out. If the last chunk lacks its pad, at passes the
    // file length and the loop ends normally.
    at += 8 + static_cast<int64_t>(size) + (size & 1);
  }
  return AIFF_OK;
}

// Reads the file header, walks the chunks, then derives the layout and the readable length. On an
// error the stream may still be open; start_reading closes it.
int open_read(AiffFile* f, std::FILE* in) {
  f->host_order = host_byte_order();
  f->stream = in;
  if (!f->stream) return AIFF_ERR_OPEN;
  unsigned char head[12];
  if (std::fread(head, 1, 12, f->stream) != 12 || std::memcmp(head, "FORM", 4) != 0)
    return AIFF_ERR_NOT_AIFF;
  if (std::memcmp(head + 8, "AIFC", 4) == 0)
    f->compressed_type = true;
  else if (std::memcmp(head + 8, "AIFF", 4) == 0)
    f->compressed_type = false;
  else
    return AIFF_ERR_NOT_AIFF;
  f->form_size = get32(head + 4);
  if (fseeko(f->stream, 0, SEEK_END) != 0) return AIFF_ERR_OPEN;
  // Must be known before the walk, which checks chunk sizes against it.
  f->file_length = ftello(f->stream);
  f->position = 12;
  f->chunks = 0;
  f->markers.clear();
  f->comments.clear();
  f->text_chunks.clear();
  f->binary_chunks.clear();
  // AIFF-C files must also carry a version chunk.
  const uint32_t need =
      AIFF_CHUNK_COMM | AIFF_CHUNK_SSND | (f->compressed_type ? AIFF_CHUNK_FVER : 0u);
  if (int err = walk_chunks(f, need)) return err;
  if ((f->chunks & need) != need) return AIFF_ERR_MISSING;
  update_layout(f);
  // Refusing raw data here, after read_comm has ensured positive channels and bits, makes
  // bytes_per_frame positive for the division below.
  if (f->format == AiffSampleFormat::raw) return AIFF_ERR_BAD_TYPE;
  if (f->format == AiffSampleFormat::float32) {
    // Float samples take four bytes whatever COMM says, so the sample size is brought into line.
    f->sample_size = 32;
    update_layout(f);
  }
  // Only whole frames that both COMM and SSND vouch for are readable.
  int64_t in_data = f->data_length / f->bytes_per_frame;
  // With 1000 frames in COMM but 3000 data bytes of 4 bytes per frame, 750 frames are readable and
  // data_length stays 3000.
  int64_t readable = std::min<int64_t>(f->frames, in_data);
  f->frames = static_cast<uint32_t>(readable);
  f->data_length = readable * f->bytes_per_frame;
  if (!seek_to(f, f->data_start)) return AIFF_ERR_CHUNKS;
  return AIFF_OK;
}

// ---- writing ----------------------------------------------------------

Bytes comm_chunk(const AiffFile* f) {
  Bytes body;
  put16(body, static_cast<uint16_t>(f->channels));
  // This field lies 10 bytes into the finished chunk, after id, size and channels.
  // write_size_fields overwrites it there, so nothing may be inserted before it.
  put32(body, f->frames);
  put16(body, static_cast<uint16_t>(f->sample_size));
  body.insert(body.end(), f->rate, f->rate + 10);
  if (f->compressed_type) {
    put32(body, f->comp_type);
    // The name is written even when empty, as a zero count and a pad byte.
    put_pstring(body, f->has_comp_name ? f->comp_name : std::string());
  }
  Bytes out;
  put_chunk(out, "COMM", body);
  return out;
}

// The fields must keep the order and widths that read_inst expects, 20 bytes in total.
Bytes inst_body(const AiffInstrument& in) {
  Bytes b;
  for (int8_t v : {in.base_note, in.detune, in.low_note, in.high_note, in.low_velocity,
                   in.high_velocity})
    b.push_back(static_cast<unsigned char>(v));
  put16(b, static_cast<uint16_t>(in.gain));
  for (const AiffLoop* l : {&in.sustain_loop, &in.release_loop}) {
    put16(b, static_cast<uint16_t>(l->play_mode));
    put16(b, static_cast<uint16_t>(l->begin_marker));
    put16(b, static_cast<uint16_t>(l->end_marker));
  }
  return b;
}

Bytes mark_body(const std::vector<AiffMarker>& markers) {
  Bytes b;
  put16(b, static_cast<uint32_t>(markers.size()));
  for (const AiffMarker& m : markers) {
    put16(b, static_cast<uint16_t>(m.id));
    put32(b, m.position);
    put_pstring(b, m.name);
  }
  return b;
}

Bytes comt_body(const std::vector<AiffComment>& comments) {
  Bytes b;
  put16(b, static_cast<uint32_t>(comments.size()));
  for (const AiffComment& c : comments) {
    // The length field has 16 bits, so the text is cut at 65535 bytes.
    std::size_t n = std::min<std::size_t>(c.text.size(), 0xFFFF);
    put32(b, c.timestamp);
    put16(b, static_cast<uint16_t>(c.marker_id));
    put16(b, static_cast<uint32_t>(n));
    b.insert(b.end(), c.text.begin(), c.text.begin() + static_cast<long>(n));
    if (n & 1) b.push_back(0);
  }
  return b;
}

// A stored text chunk is written without the NUL added when it was read.
Bytes text_body(const AiffChunk& c) {
  Bytes b = c.bytes;
  // Removes one zero at most, so a zero that was part of the file's own text is kept.
  if (!b.empty() && b.back() == 0) b.pop_back();
  return b;
}

// The whole header, from "FORM" to the SSND block size, with the size
// fields as given.
Bytes build_header(AiffFile* f, uint32_t form_size, uint32_t ssnd_size) {
  // Besides returning the bytes, this records the FVER, COMM and SSND offsets in the handle. The
  // header starts at byte 0 of the file, so out.size() is the file offset of the chunk about to be
  // added.
  Bytes out;
  put_id(out, "FORM");
  put32(out, form_size);
  put_id(out, f->compressed_type ? "AIFC" : "AIFF");
  for (const KindRow& row : kKinds) {
    // The stored chunks that have no flag of their own go before SSND.
    if (row.kind == Kind::ssnd) {
      // Chunks with ids outside the table need the general text or binary flag to be written.
      if (f->chunks & AIFF_CHUNK_TEXT)
        for (const AiffChunk& c : f->text_chunks)
          if (!is_named_kind(c.id)) put_chunk(out, c.id.data(), text_body(c));
      if (f->chunks & AIFF_CHUNK_BINARY)
        for (const AiffChunk& c : f->binary_chunks)
          if (!is_named_kind(c.id)) put_chunk(out, c.id.data(), c.bytes);
      break;
    }
    // A chunk is written only when its flag is set, even if the handle holds data for it.
    if (!(f->chunks & row.flag)) continue;
    switch (row.kind) {
      case Kind::fver:
        // Leaves the switch: a plain AIFF file gets no version chunk even when the flag is set.
        if (!f->compressed_type) break;
        f->fver_offset = static_cast<int64_t>(out.size());
        put_id(out, "FVER");
        put32(out, 4);
        put32(out, f->version);
        break;
      case Kind::comm: {
        f->comm_offset = static_cast<int64_t>(out.size());
        Bytes c = comm_chunk(f);
        out.insert(out.end(), c.begin(), c.end());
        break;
      }
      case Kind::inst: put_chunk(out, row.id, inst_body(f->instrument)); break;
      case Kind::mark: put_chunk(out, row.id, mark_body(f->markers)); break;
      case Kind::comt: put_chunk(out, row.id, comt_body(f->comments)); break;
      case Kind::text:
        // A flag without stored bytes writes nothing.
        if (const AiffChunk* c = find_stored(f->text_chunks, row.id))
          put_chunk(out, row.id, text_body(*c));
        break;
      case Kind::binary:
        if (const AiffChunk* c = find_stored(f->binary_chunks, row.id))
          put_chunk(out, row.id, c->bytes);
        break;
      case Kind::ssnd: break;  // written last, below
    }
  }
  // The two zero words are the data offset and block size, so sound starts 16 bytes after
  // ssnd_offset. The update, close and completion code all count from there.
  f->ssnd_offset = static_cast<int64_t>(out.size());
  put_id(out, "SSND");
  put32(out, ssnd_size);
  put32(out, 0);
  put32(out, 0);
  return out;
}

// Overwrites four bytes in place, high byte first, without allocating, which write_size_fields
// needs inside a signal handler.
void set32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// pwrite of all bytes, retried after interruptions; async-signal-safe.
bool pwrite_all(int fd, const unsigned char* p, std::size_t n, int64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, as retrying it could loop forever.
    if (r <= 0) return false;
    // pwrite may write less than asked, so the rest is sent from where it stopped.
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += r;
  }
  return true;
}

bool pwrite32(int fd, int64_t offset, uint32_t v) {
  unsigned char b[4];
  set32(b, v);
  return pwrite_all(fd, b, 4, offset);
}

// A header up to this long is rewritten in one write.
constexpr std::size_t kAtomicHeader = 512;

// Writes the three size fields of a file being written, for data_length
// bytes of sound in a file of `end` bytes: the FORM size, COMM's frame
// count and the SSND size.  Everything else in the header stays as it was
// written at open.  The header goes out in one write, so that the fields
// always agree, even in a file whose process was killed outright.  pwrite
// only, so a signal handler may call it.
bool write_size_fields(const AiffHeaderPlaces& at, int64_t data_length, int64_t end) {
  const int unit = at.bytes_per_frame > 0 ? at.bytes_per_frame : 1;
  // Example with a 54-byte header, 1000 data bytes and 4 bytes per frame: end is 1054, so the FORM
  // size is 1046, the frame count 250 and the SSND size 1008.
  const uint32_t form = clamp32(end - 8);
  const uint32_t frames = clamp32(data_length / unit);
  const uint32_t ssnd = clamp32(data_length + 8);
  // The saved header must fit the stack buffer and contain the fields to be changed: the SSND size
  // ends 8 bytes into its chunk, the frame count 14 bytes into COMM.
  if (at.header && at.header_size <= kAtomicHeader &&
      static_cast<std::size_t>(at.ssnd_offset) + 8 <= at.header_size &&
      static_cast<std::size_t>(at.comm_offset) + 14 <= at.header_size) {
    unsigned char h[kAtomicHeader];
    // Edits a copy on the stack, so the saved header stays unchanged and no memory is allocated.
    std::memcpy(h, at.header, at.header_size);
    set32(h + 4, form);
    set32(h + at.comm_offset + 10, frames);
    set32(h + at.ssnd_offset + 4, ssnd);
    return pwrite_all(at.fd, h, at.header_size, 0);
  }
  // Without a usable saved header the fields are written one by one. Each call stands before "&&
  // ok", so the later fields are still tried after a failure.
  bool ok = pwrite32(at.fd, at.ssnd_offset + 4, ssnd);
  ok = pwrite32(at.fd, at.comm_offset + 10, frames) && ok;
  return pwrite32(at.fd, 4, form) && ok;
}

// The bytes of sound that have reached the file: `claimed` when they all
// have, else the whole frames that have.
int64_t data_on_disk(const AiffHeaderPlaces& at, int64_t claimed) {
  struct stat st;
  if (::fstat(at.fd, &st) != 0) return 0;
  int64_t data = st.st_size - (at.ssnd_offset + 16);
  // Bytes past the claimed length, such as the pad byte, are not counted as sound.
  if (data >= claimed) return claimed;
  // The file ends before the place where the sound would begin.
  if (data < 0) return 0;
  // With 4-byte frames, 1003 bytes count as 1000.
  if (at.bytes_per_frame > 1) data -= data % at.bytes_per_frame;
  return data;
}

// Closing comes before the error, so the file gets size fields matching the sound already written.
[[noreturn]] void stop_at_size_limit(AiffFile* f) {
  std::string message = "AIFF file '" + f->path + "' would pass the 4 GiB size limit of its format.";
  aiff_close(f);  // whatever it reports, the run ends here
  runtime_error(message.c_str());
}

}  // namespace

// A failure while closing is lost here; a caller that needs to know calls aiff_close itself.
AiffFile::~AiffFile() {
  if (stream) aiff_close(this);
}

std::unique_ptr<AiffFile> aiff_new() { return std::make_unique<AiffFile>(); }

// params holds code and value pairs, and count is the number of longs, not of pairs. Unknown codes
// are skipped, as is a last code without a value. The layout is derived once at the end, so the
// order of the pairs does not affect it.
void aiff_set_params(AiffFile* f, const long* params, int count) {
  for (int i = 0; i + 1 < count; i += 2) {
    long v = params[i + 1];
    switch (params[i]) {
      case AIFF_FILETYPE: f->compressed_type = (v == AIFF_TYPE_AIFC); break;
      // The rate comes in as a whole number, whereas aiff_get_params returns it as float bits.
      case AIFF_RATE: double_to_ext80(static_cast<double>(v), f->rate); break;
      case AIFF_BITS: f->sample_size = static_cast<int16_t>(v); break;
      case AIFF_CHANNELS: f->channels = static_cast<int16_t>(v); break;
      case AIFF_FRAMES: f->frames = static_cast<uint32_t>(v); break;
      case AIFF_COMPTYPE: f->comp_type = static_cast<uint32_t>(v); break;
      case AIFF_COMPNAME:
        f->has_comp_name = v != 0;
        // Copies the characters, so the caller's string need not outlive the call. A zero value
        // clears the name.
        f->comp_name = v ? reinterpret_cast<const char*>(v) : "";
        break;
      case AIFF_VERSION: f->version = static_cast<uint32_t>(v); break;
      case AIFF_DATASTART: f->data_start = v; break;
      case AIFF_DATALEN: f->data_length = v; break;
      case AIFF_CHUNKS: f->chunks = static_cast<uint32_t>(v); break;
      default: break;
    }
  }
  update_layout(f);
}

// Takes the same pair layout and overwrites the value after each known code; values after unknown
// codes stay unchanged.
void aiff_get_params(const AiffFile* f, long* params, int count) {
  for (int i = 0; i + 1 < count; i += 2) {
    long& v = params[i + 1];
    switch (params[i]) {
      case AIFF_FILETYPE: v = f->compressed_type ? AIFF_TYPE_AIFC : AIFF_TYPE_AIFF; break;
      case AIFF_RATE: {
        // Passes the bit pattern of a float, so a fractional rate survives the long: 44100 becomes
        // 0x472C4400. aiff_param_float turns it back.
        float rate = static_cast<float>(aiff_sample_rate(f));
        uint32_t bits;
        std::memcpy(&bits, &rate, 4);
        v = static_cast<long>(bits);
        break;
      }
      case AIFF_BITS: v = f->sample_size; break;
      case AIFF_CHANNELS: v = f->channels; break;
      case AIFF_FRAMES: v = static_cast<long>(f->frames); break;
      case AIFF_COMPTYPE: v = static_cast<long>(f->comp_type); break;
      case AIFF_COMPNAME:
        // Points into the handle, so it is valid only while the handle lives and its name is
        // unchanged.
        v = f->has_comp_name ? reinterpret_cast<long>(f->comp_name.c_str()) : 0;
        break;
      case AIFF_VERSION: v = static_cast<long>(f->version); break;
      case AIFF_DATASTART: v = static_cast<long>(f->data_start); break;
      case AIFF_DATALEN: v = static_cast<long>(f->data_length); break;
      case AIFF_CHUNKS: v = static_cast<long>(f->chunks); break;
      // The handle still owns this stream and closes it in aiff_close.
      case AIFF_STREAM: v = reinterpret_cast<long>(f->stream); break;
      default: break;
    }
  }
}

// Uses the low 32 bits as a float's bit pattern; it does not convert the number.
float aiff_param_float(long value) {
  uint32_t bits = static_cast<uint32_t>(value);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

double aiff_sample_rate(const AiffFile* f) { return ext80_to_double(f->rate); }

namespace {

int start_reading(AiffFile* f, std::FILE* in) {
  f->reading = true;
  int err = open_read(f, in);
  // Closes the stream on failure so the handle is left closed and can be opened again. A null
  // stream from a failed open comes back as AIFF_ERR_OPEN with nothing to close.
  if (err != AIFF_OK && f->stream) {
    std::fclose(f->stream);
    f->stream = nullptr;
    f->position = -1;
  }
  return err;
}

}  // namespace

// A file still open in the handle is closed first, which for a written file also completes its
// header.
int aiff_open_read(AiffFile* f, const char* path) {
  if (f->stream) aiff_close(f);
  return start_reading(f, std::fopen(path, "rb"));
}

int aiff_open_read_temp(AiffFile* f, const char* path) {
  if (f->stream) aiff_close(f);
  return start_reading(f, fopen_temp(path, "rb"));
}

namespace {

// Writes the header of a file being written to the stream `out`, which the
// handle takes over.
int start_writing(AiffFile* f, std::FILE* out, const char* path, int64_t expected_length) {
  f->stream = out;
  if (!f->stream) return AIFF_ERR_OPEN;
  f->path = path;
  f->reading = false;
  f->position = 0;
  f->file_length = -1;
  // Must come before the frame count below, which divides by bytes_per_frame.
  update_layout(f);
  // Forces the required chunks on, because later size updates need the places of COMM and SSND.
  f->chunks |= AIFF_CHUNK_COMM | AIFF_CHUNK_SSND | (f->compressed_type ? AIFF_CHUNK_FVER : 0u);
  // Stands for an unknown length; walk_chunks then takes the file length as the end of the FORM.
  uint32_t form_size = 0xFFFFFFFF;
  uint32_t ssnd_size = 0xFFFFFFFF;
  if (expected_length >= 0) {
    // Fills in the frame count only when the caller gave none, and only with a known frame size.
    if ((f->frames == 0 || f->frames == 0xFFFFFFFF) && f->channels > 0 && f->sample_size > 0 &&
        f->bytes_per_frame > 0)
      f->frames = clamp32(expected_length / f->bytes_per_frame);
    // Sized from the chunks actually written: build once to learn the length.
    int64_t header = static_cast<int64_t>(build_header(f, 0, 0).size());
    // A 54-byte header and 1001 expected bytes make 1056 with the pad, so the FORM size is 1048
    // while the SSND size, without the pad, is 1009.
    int64_t total = header + expected_length + (expected_length & 1);
    // An expected length too big for the format is not an error here: the sizes stay unknown, and
    // aiff_write_frames stops when the limit is really reached.
    if (total <= kMaxFileLength) {
      form_size = static_cast<uint32_t>(total - 8);
      ssnd_size = static_cast<uint32_t>(expected_length + 8);
    }
  }
  Bytes head = build_header(f, form_size, ssnd_size);
  // The flush brings out a write error while opening and puts the header on disk before any sound.
  if (std::fwrite(head.data(), 1, head.size(), f->stream) != head.size() ||
      std::fflush(f->stream) != 0) {
    std::fclose(f->stream);
    f->stream = nullptr;
    f->reading = true;
    return AIFF_ERR_OPEN;
  }
  f->position = static_cast<int64_t>(head.size());
  f->data_start = f->position;
  f->data_length = 0;
  // Kept so that write_size_fields can send the whole header again in one write.
  f->header = std::move(head);
  return AIFF_OK;
}

}  // namespace

int aiff_open_write(AiffFile* f, const char* path, int64_t expected_length) {
  if (f->stream) aiff_close(f);
  f->host_order = host_byte_order();
  return start_writing(f, std::fopen(path, "wb+"), path, expected_length);
}

int aiff_open_write_temp(AiffFile* f, const char* path, int64_t expected_length) {
  if (f->stream) aiff_close(f);
  f->host_order = host_byte_order();
  return start_writing(f, fopen_temp(path, "wb+"), path, expected_length);
}

long aiff_read_frames(AiffFile* f, void* buffer, long frame_count) {
  // A position before the sound data, as a failed seek leaves it, reads nothing.
  if (!f->stream || frame_count <= 0 || f->position < f->data_start) return 0;
  const int unit = unit_of(f);
  // Ends reading at the last sound byte, so chunks behind the sound are not returned as samples.
  int64_t remaining = (f->data_start + f->data_length - f->position) / unit;
  int64_t n = std::min<int64_t>(frame_count, remaining);
  if (n <= 0) return 0;
  std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(unit);
  std::size_t got = std::fread(buffer, 1, bytes, f->stream);
  f->position += static_cast<int64_t>(got);
  // A short read returns 0 rather than a partial count, although position has moved on by the
  // bytes that were read.
  if (got != bytes) return 0;
  if (unit > 1) convert_samples(f, buffer, bytes);
  return static_cast<long>(n);
}

long aiff_write_frames(AiffFile* f, void* buffer, long frame_count) {
  if (!f->stream || f->reading || frame_count <= 0) return 0;
  const int unit = unit_of(f);
  std::size_t bytes = static_cast<std::size_t>(frame_count) * static_cast<std::size_t>(unit);
  // Counted to find out whether closing will need a pad byte, which must also fit below the limit.
  int64_t data_after = f->position - f->data_start + static_cast<int64_t>(bytes);
  if (f->position + static_cast<int64_t>(bytes) + (data_after & 1) > kMaxFileLength)
    stop_at_size_limit(f);
  // Converts the caller's buffer in place, so it must be writable. The second conversion after the
  // write undoes the first and gives the caller its samples back.
  if (unit > 1) convert_samples(f, buffer, bytes);
  std::size_t put = std::fwrite(buffer, 1, bytes, f->stream);
  if (unit > 1) convert_samples(f, buffer, bytes);
  // Advances by what was accepted, even after a short write, so position still matches the stream.
  f->position += static_cast<int64_t>(put);
  f->data_length = f->position - f->data_start;
  return put == bytes ? frame_count : 0;
}

long aiff_seek_frame(AiffFile* f, long frame) {
  if (!f->stream || frame < 0) return -1;
  const int unit = unit_of(f);
  int64_t last = f->data_length / unit;
  // A frame past the end goes to the end, and the return value tells which frame was reached.
  int64_t target = std::min<int64_t>(frame, last);
  if (!seek_to(f, f->data_start + target * unit)) {
    // Zero lies before the sound data, so aiff_read_frames returns nothing until a later seek
    // succeeds.
    f->position = 0;
    return -1;
  }
  return static_cast<long>(target);
}

// Brings the sizes on disk up to date while writing goes on. pwrite leaves the stream's offset
// alone, so the next frames follow the last ones. For a closed handle or one being read there is
// nothing to do, and that counts as success.
bool aiff_update_header(AiffFile* f) {
  if (!f->stream || f->reading) return true;
  // Buffered sound must leave the stream first, or the new sizes would claim bytes not yet in the
  // file.
  if (std::fflush(f->stream) != 0) return false;
  // The exact length, without the pad byte that only close writes, so the
  // SSND chunk never claims a byte that is not yet on disk.
  const int64_t end = f->position;
  const int64_t data_length = end - f->ssnd_offset - 16;
  f->frames = clamp32(data_length / unit_of(f));
  return write_size_fields(aiff_header_places(f), data_length, end);
}

bool aiff_close(AiffFile* f) {
  // Closing a closed handle is harmless and reports success.
  if (!f->stream) return true;
  bool ok = true;
  if (!f->reading) {
    int64_t end = f->position;
    int64_t data_length = end - f->ssnd_offset - 16;
    // The pad byte lengthens the file but not the sound: end grows by one and data_length stays
    // odd.
    if (data_length & 1) {
      if (seek_to(f, end) && std::fputc(0, f->stream) != EOF)
        end += 1;
      else
        ok = false;
    }
    // Taken while the stream is open, since the descriptor comes from it.
    const AiffHeaderPlaces at = aiff_header_places(f);
    ok = std::fflush(f->stream) == 0 && ok;
    // The sizes describe only what reached the file: after a failed write
    // the stream may have dropped what it held without saying so again.
    const int64_t on_disk = data_on_disk(at, data_length);
    if (on_disk < data_length) {
      ok = false;
      data_length = on_disk;
      // Less sound arrived than was written, so the end is worked out again from what is there,
      // without a pad.
      end = at.ssnd_offset + 16 + data_length;
    }
    f->frames = clamp32(data_length / unit_of(f));
    ok = write_size_fields(at, data_length, end) && ok;
  }
  // The stream is closed even after earlier failures, and those still make the result false.
  ok = std::fclose(f->stream) == 0 && ok;
  f->stream = nullptr;
  f->position = -1;
  f->reading = true;
  return ok;
}

// Gathers what is needed to complete the header without the handle or its stream. It borrows both:
// the descriptor is valid until the file is closed, the header pointer until the handle's header
// changes or the handle is destroyed.
AiffHeaderPlaces aiff_header_places(const AiffFile* f) {
  AiffHeaderPlaces at;
  at.fd = f->stream ? ::fileno(f->stream) : -1;
  at.comm_offset = f->comm_offset;
  at.ssnd_offset = f->ssnd_offset;
  at.bytes_per_frame = f->bytes_per_frame;
  at.header = f->header.data();
  at.header_size = f->header.size();
  return at;
}

bool aiff_complete_header_on_disk(const AiffHeaderPlaces& at) {
  if (at.fd < 0) return false;
  // INT64_MAX claims more than a file can hold, so the result is the whole frames on disk. Sound
  // still in the stream's buffer is not counted. With SSND at 38, 4-byte frames and a 1057-byte
  // file, data_length is 1000 and the file is cut to 1054.
  const int64_t data_length = data_on_disk(at, INT64_MAX);
  const int64_t end = at.ssnd_offset + 16 + data_length;
  // Part of a frame after the last whole one goes: the file ends where its
  // FORM says.
  const bool cut = ::ftruncate(at.fd, static_cast<off_t>(end)) == 0;
  // The sizes are written even when cutting the file failed; the result is true only if both
  // worked.
  return write_size_fields(at, data_length, end) && cut;
}

const char* aiff_error_text(int code) {
  switch (code) {
    case AIFF_OK: return "no error";
    case AIFF_ERR_OPEN: return "cannot open file";
    case AIFF_ERR_NOT_AIFF: return "file not AIFF/C";
    case AIFF_ERR_BAD_TYPE: return "BAD TYPE error";
    case AIFF_ERR_CHUNKS: return "error in AIFF-C chunk structure";
    case AIFF_ERR_MISSING: return "obligatory AIFF chunk is missing";
    default: return "unknown error!";
  }
}

// Rounds up to whole bytes: 12 bits take 2 and 20 bits take 3. Zero means the width is unknown,
// and callers test for it.
int aiff_bytes_per_sample(const AiffFile* f) {
  switch (f->format) {
    case AiffSampleFormat::float32: return 4;
    case AiffSampleFormat::raw: return 0;
    default: return f->sample_size > 0 ? (f->sample_size + 7) / 8 : 0;
  }
}

// Expects samples in host order, as aiff_read_frames leaves them, and room in out for frame_count
// times channels values, which stay interleaved.
void aiff_frames_to_doubles(const AiffFile* f, const void* buffer, long frame_count, double* out) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  const int width = aiff_bytes_per_sample(f);
  const long count = frame_count * (f->channels > 0 ? f->channels : 0);
  // Samples of unknown layout become silence rather than noise.
  if (f->format == AiffSampleFormat::raw || width == 0) {
    std::fill(out, out + count, 0.0);
    return;
  }
  if (f->format == AiffSampleFormat::float32) {
    for (long i = 0; i < count; ++i, p += 4) {
      float v;
      // Copied byte by byte because the buffer need not be aligned for a float.
      std::memcpy(&v, p, 4);
      out[i] = v;
    }
    return;
  }
  // Scales by the stored width, not by sample_size. Two bytes give 1/32768, so -32768 becomes -1.0
  // and 16384 becomes 0.5.
  const double scale = std::ldexp(1.0, -(8 * width - 1));
  // 24-bit samples are three bytes in host order: little-endian on
  // little-endian hosts, big-endian otherwise.
  const bool little = f->host_order == BYTE_ORDER_BOTH_REVERSED;
  for (long i = 0; i < count; ++i, p += width) {
    int32_t v = 0;
    switch (width) {
      case 1: v = static_cast<int8_t>(p[0]); break;
      case 2: {
        int16_t s;
        std::memcpy(&s, p, 2);
        v = s;
        break;
      }
      case 3: {
        uint32_t u = little ? (p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16))
                            : ((static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]);
        // Moves bit 23 into the sign bit and shifts back, which extends the sign: 0xFFFFFF becomes
        // -1.
        v = static_cast<int32_t>(u << 8) >> 8;
        break;
      }
      default: std::memcpy(&v, p, 4); break;
    }
    out[i] = v * scale;
  }
}

// AIFF and AIFF-C sound files: one handle per file, read or written, with
// its parameters set and read as integer key/value pairs.
//
// Sample data moves as raw integers in host byte order, one sample of
// (bits rounded up to bytes) per channel per frame.  Two AIFF-C forms other
// than uncompressed are read as well: "sowt" (little-endian integers) and
// "fl32"/"FL32" (32-bit floats, returned as host-order floats).
// aiff_frames_to_doubles() turns any of them into values in [-1, 1).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Parameter keys (the same numbers for setting and getting).
enum : long {
  AIFF_FILETYPE = 1,   // 2 = AIFF-C, anything else plain AIFF (get: 2 or 1)
  AIFF_RATE = 2,       // set: integer Hz; get: bit pattern of a 32-bit float
  AIFF_BITS = 3,       // bits per sample
  AIFF_CHANNELS = 4,   // channel count
  AIFF_FRAMES = 5,     // sample frames (get on a read handle: frames readable)
  AIFF_COMPTYPE = 6,   // four characters packed big-endian in one integer
  AIFF_COMPNAME = 7,   // const char* (set: copied; get: the handle's own
                       // string, valid while the handle lives, or nullptr)
  AIFF_VERSION = 8,    // FVER timestamp
  AIFF_DATASTART = 9,  // file offset of the first sound byte
  AIFF_DATALEN = 10,   // sound data length in bytes
  AIFF_CHUNKS = 11,    // chunk flag bits (AIFF_CHUNK_*)
  AIFF_STREAM = 12,    // get only: the std::FILE* of the open file
};

// Values of AIFF_FILETYPE.
enum : long { AIFF_TYPE_AIFF = 1, AIFF_TYPE_AIFC = 2 };

// Chunk flag bits, in the order chunks are written.
inline constexpr uint32_t AIFF_CHUNK_COMM = 0x1;
inline constexpr uint32_t AIFF_CHUNK_FVER = 0x2;
inline constexpr uint32_t AIFF_CHUNK_SSND = 0x4;
inline constexpr uint32_t AIFF_CHUNK_MARK = 0x8;
inline constexpr uint32_t AIFF_CHUNK_INST = 0x10;
inline constexpr uint32_t AIFF_CHUNK_COMT = 0x20;
inline constexpr uint32_t AIFF_CHUNK_NAME = 0x40;
inline constexpr uint32_t AIFF_CHUNK_AUTH = 0x80;
inline constexpr uint32_t AIFF_CHUNK_COPY = 0x100;
inline constexpr uint32_t AIFF_CHUNK_ANNO = 0x200;
inline constexpr uint32_t AIFF_CHUNK_APPL = 0x400;
inline constexpr uint32_t AIFF_CHUNK_AESD = 0x800;
inline constexpr uint32_t AIFF_CHUNK_MIDI = 0x1000;
inline constexpr uint32_t AIFF_CHUNK_SAXL = 0x2000;
inline constexpr uint32_t AIFF_CHUNK_TEXT = 0x10000;    // write every other stored text chunk
inline constexpr uint32_t AIFF_CHUNK_BINARY = 0x20000;  // write every other stored binary chunk

// Error codes of aiff_open_read / aiff_open_write.
enum : int {
  AIFF_OK = 0,
  AIFF_ERR_OPEN = 1,       // "cannot open file"
  AIFF_ERR_NOT_AIFF = 2,   // "file not AIFF/C"
  AIFF_ERR_BAD_TYPE = 3,   // "BAD TYPE error": compressed data we cannot decode
  AIFF_ERR_CHUNKS = 4,     // "error in AIFF-C chunk structure"
  AIFF_ERR_MISSING = 5,    // "obligatory AIFF chunk is missing"
};

// How the sample bytes of the file are laid out.
enum class AiffSampleFormat {
  big_endian_int,     // AIFF, AIFF-C "NONE"
  little_endian_int,  // AIFF-C "sowt"
  float32,            // AIFF-C "fl32" / "FL32"
  raw,                // any other compression: bytes, one per "frame"
};

struct AiffMarker {
  int16_t id = 0;
  uint32_t position = 0;
  std::string name;
};

struct AiffLoop {
  int16_t play_mode = 0;
  int16_t begin_marker = 1;
  int16_t end_marker = 1;
};

struct AiffInstrument {
  int8_t base_note = 60;
  int8_t detune = 0;
  int8_t low_note = 0;
  int8_t high_note = 127;
  int8_t low_velocity = 1;
  int8_t high_velocity = 127;
  int16_t gain = 0;
  AiffLoop sustain_loop;
  AiffLoop release_loop;
};

struct AiffComment {
  uint32_t timestamp = 0;
  int16_t marker_id = 0;
  std::string text;
};

// A text chunk (NAME, AUTH, "(c) ", ANNO) or any other stored chunk.
struct AiffChunk {
  std::array<char, 4> id{};
  std::vector<unsigned char> bytes;
};

struct AiffFile {
  std::FILE* stream = nullptr;
  std::string path;
  int64_t file_length = -1;  // physical length while reading
  int64_t position = -1;     // current file offset as this module knows it
  int64_t data_length = 0;   // bytes of sound data (readable part when reading)
  int64_t data_start = 0;    // offset of the first sound byte
  bool reading = true;       // cleared by aiff_open_write
  bool compressed_type = true;  // AIFF-C form
  uint32_t chunks = 0;
  int host_order = -1;
  int bytes_per_frame = 4;
  uint32_t form_size = 0xFFFFFFFF;
  int64_t comm_offset = 0;
  int16_t channels = 2;
  uint32_t frames = 0xFFFFFFFF;
  int16_t sample_size = 16;
  unsigned char rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100
  uint32_t comp_type = 0x4E4F4E45;  // "NONE"
  bool has_comp_name = true;
  std::string comp_name = "not compressed";
  int64_t fver_offset = 0;
  uint32_t version = 0xA2805140;
  int64_t ssnd_offset = 0;
  uint32_t ssnd_data_offset = 0;
  uint32_t block_size = 0;
  std::vector<AiffMarker> markers;  // sorted by id
  AiffInstrument instrument;
  std::vector<AiffComment> comments;
  std::vector<AiffChunk> text_chunks;
  std::vector<AiffChunk> binary_chunks;
  AiffSampleFormat format = AiffSampleFormat::big_endian_int;
  // A file being written: the header as written at open, FORM to the SSND
  // block size (its size fields are rewritten in place).
  std::vector<unsigned char> header;

  AiffFile() = default;
  AiffFile(const AiffFile&) = delete;
  AiffFile& operator=(const AiffFile&) = delete;
  // Closes the file; a file being written gets its final header first.
  ~AiffFile();
};

// A new handle with the defaults (AIFF-C, stereo, 16 bits, 44100 Hz), not open.
std::unique_ptr<AiffFile> aiff_new();

// params holds count integers: key, value, key, value, ...  Unknown keys are
// ignored.  Setting recomputes the bytes per frame.
void aiff_set_params(AiffFile* f, const long* params, int count);
void aiff_get_params(const AiffFile* f, long* params, int count);

// Decodes the AIFF_RATE value returned by aiff_get_params.
float aiff_param_float(long value);

// The sample rate as stored in the handle.
double aiff_sample_rate(const AiffFile* f);

// 0 on success, else an error code.  After a failure the handle is not open.
int aiff_open_read(AiffFile* f, const char* path);
// The same for a temporary file (soundfile/temp_files.h): a symbolic link is
// not followed and anything but a regular file cannot be opened.
int aiff_open_read_temp(AiffFile* f, const char* path);
// expected_length: bytes of sound data to come, or -1 when unknown.
int aiff_open_write(AiffFile* f, const char* path, int64_t expected_length);
// The same for a temporary file: created exclusively (an existing file or
// a symbolic link at path makes the open fail).
int aiff_open_write_temp(AiffFile* f, const char* path, int64_t expected_length);

// Reads up to frame_count frames (cut to what remains) into buffer, in host
// order; returns the frames read, 0 at the end or on a short read.
long aiff_read_frames(AiffFile* f, void* buffer, long frame_count);

// Writes frame_count frames of host-order samples.  The buffer is converted
// in place and back, so it holds the same values afterwards.  Returns the
// frames written, 0 on a short write.  A file that would pass the 4 GiB
// size limit is closed with a correct header and the run ends with a
// run-time error.
long aiff_write_frames(AiffFile* f, void* buffer, long frame_count);

// Moves to a frame of the sound data (positions past the end go to the
// end); returns the frame reached, or -1 for a negative index or a failed seek.
long aiff_seek_frame(AiffFile* f, long frame);

// Makes the header on disk describe the data written so far: writes out
// what is buffered, then the three size fields (FORM, COMM's frame count,
// SSND).  False when a write failed.
bool aiff_update_header(AiffFile* f);

// Finalises a file being written (pad byte, sizes), then closes the stream.
// False when a write, the flush or the close failed; the sizes then
// describe the whole frames that reached the file.
bool aiff_close(AiffFile* f);

// Where the size fields of a file being written lie, fixed once it is
// open: what completing its header needs without the handle, for a
// signal handler (platform/exit_list.h).
struct AiffHeaderPlaces {
  int fd = -1;
  int64_t comm_offset = 0;
  int64_t ssnd_offset = 0;
  int bytes_per_frame = 0;
  const unsigned char* header = nullptr;  // the handle's header bytes
  std::size_t header_size = 0;
};
AiffHeaderPlaces aiff_header_places(const AiffFile* f);

// Makes the size fields describe the whole frames in the file as it stands
// on disk (data still in the handle's buffer is not counted) and cuts off a
// partial frame after them.  Only fstat, ftruncate and pwrite:
// async-signal-safe.  False when a write failed.
bool aiff_complete_header_on_disk(const AiffHeaderPlaces& at);

const char* aiff_error_text(int code);

// Bytes of one sample in the handle's data layout (0 for raw data).
int aiff_bytes_per_sample(const AiffFile* f);

// Converts frame_count frames as returned by aiff_read_frames into
// frame_count * channels values: integers of n bytes become value / 2^(8n-1),
// floats are taken as they are.
void aiff_frames_to_doubles(const AiffFile* f, const void* buffer, long frame_count, double* out);

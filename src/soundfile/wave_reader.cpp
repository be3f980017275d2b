/*
 * Reads PCM and float samples from a RIFF WAVE file as doubles. open loads the start of the file
 * and parse_wave_header walks its chunks, filling the format from the fmt chunk and the frame
 * count and data offset from the data chunk. read and seek then work in whole frames inside that
 * data area and keep position_ in step with the stream. Later code divides by the frame size and
 * picks a decoder without further checks, relying on what parse_fmt has let through.
 */
#include "soundfile/wave_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The part of the sub-format GUID after its first two bytes, the same for
// PCM and float: xxxx0000-0000-0010-8000-00AA00389B71.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// How much of a file the header must lie within: headers with many chunks
// before the data (lists, cue points, pictures) are skipped in this window.
constexpr std::size_t kHeaderWindow = 1 << 20;

// Built by shifts, so the result does not depend on the host's byte order: the bytes 44 AC give
// 0xAC44, which is 44100.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The id comes from the file and goes into a message, so bytes outside printable ASCII become '?'.
std::string chunk_name(const unsigned char* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = id[i];
    name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return name;
}

// Returns false in every case, so a check can set the reason and leave in one statement.
bool fail(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

// Checks a "fmt " chunk of `size` bytes at p and fills the format fields.
bool parse_fmt(const unsigned char* p, uint32_t size, WaveInputFormat& f, std::string& why) {
  // The fields read below end at byte 15, so 16 bytes are the least that can be parsed.
  if (size < 16) return fail(why, "its fmt chunk is too short (" + std::to_string(size) + " bytes)");
  uint16_t tag = le16(p);
  const uint32_t channels = le16(p + 2);
  const uint32_t rate = le32(p + 4);
  const uint32_t block_align = le16(p + 12);
  const uint32_t bits = le16(p + 14);
  if (tag == kFormatExtensible) {
    // The extension's own size stands at byte 16 and must cover 22 bytes, which gives 16 + 2 + 22
    // = 40 for the whole chunk.
    if (size < 40 || le16(p + 16) < 22)
      return fail(why, "its WAVE_FORMAT_EXTENSIBLE fmt chunk is too short (" +
                           std::to_string(size) + " bytes)");
    if (std::memcmp(p + 26, kGuidTail, sizeof kGuidTail) != 0)
      return fail(why, "its WAVE_FORMAT_EXTENSIBLE sub-format is not PCM or IEEE float");
    // The first two bytes of the sub-format GUID hold the real tag; from here on the file is
    // treated like a plain PCM or float one.
    tag = le16(p + 24);
  }
  if (tag != kFormatPcm && tag != kFormatFloat)
    return fail(why, "its sample format " + std::to_string(tag) +
                         " is compressed (brevio reads PCM and IEEE float)");
  if (channels == 0) return fail(why, "its fmt chunk gives 0 channels");
  if (rate == 0) return fail(why, "its fmt chunk gives a sampling rate of 0");
  const bool is_float = tag == kFormatFloat;
  const bool bits_ok = is_float ? (bits == 32 || bits == 64)
                                : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (!bits_ok)
    return fail(why, std::string("it has ") + std::to_string(bits) + "-bit " +
                         (is_float ? "float" : "integer") +
                         " samples (brevio reads 8, 16, 24 and 32-bit PCM and 32 and 64-bit float)");
  // Frame sizes are later computed from channels and bits, so the stored size must agree: 2
  // channels of 24 bits need 2 * 3 = 6.
  if (block_align != channels * (bits / 8))
    return fail(why, "its block size " + std::to_string(block_align) + " does not match " +
                         std::to_string(channels) + " channels of " + std::to_string(bits) +
                         " bits");
  // The fields are filled only after every check has passed.
  f.channels = static_cast<int>(channels);
  f.bits = static_cast<int>(bits);
  f.is_float = is_float;
  f.rate = rate;
  return true;
}

// One sample of `bits` bits at p as a double (see the header's scale rule).
double sample_value(const unsigned char* p, int bits, bool is_float) {
  if (is_float) {
    if (bits == 32) {
      float v;
      const uint32_t u = le32(p);
      // Copies the bit pattern; a cast would convert the integer's value instead.
      std::memcpy(&v, &u, 4);
      return v;
    }
    const uint64_t u = le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  switch (bits) {
    // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives 127/128.
    case 8: return (static_cast<int>(p[0]) - 128) / 128.0;
    case 16: return static_cast<int16_t>(le16(p)) / 32768.0;
    case 24: {
      const uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
      // Moving the value up by 8 puts its sign bit at the top, and the shift back down copies that
      // sign: 0xFFFFFF becomes 0xFFFFFF00, then -1.
      return (static_cast<int32_t>(u << 8) >> 8) / 8388608.0;
    }
    // Only 32 bits remain, as parse_fmt admits no other integer width.
    default: return static_cast<int32_t>(le32(p)) / 2147483648.0;
  }
}

}  // namespace

bool looks_like_wave(const unsigned char* bytes, std::size_t size) {
  return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

bool parse_wave_header(const unsigned char* bytes, std::size_t size, uint64_t file_size,
                       WaveInputFormat& format, std::string& why) {
  if (!looks_like_wave(bytes, size)) return fail(why, "it is not a RIFF WAVE file");
  format = WaveInputFormat{};
  bool have_fmt = false;
  // The chunks start after "RIFF", its length and "WAVE". That length is not used; the real file
  // size is the bound.
  uint64_t at = 12;
  for (;;) {
    // The end of the file is tested before the end of the window, so a missing chunk is told apart
    // from one that lies too far in.
    if (at + 8 > file_size)
      return fail(why, have_fmt ? "it has no data chunk" : "it has no fmt chunk");
    if (at + 8 > size)
      return fail(why, "its data chunk does not start within the first " +
                           std::to_string(kHeaderWindow) + " bytes");
    const unsigned char* id = bytes + at;
    const uint32_t length = le32(id + 4);
    const uint64_t body = at + 8;
    // Cannot wrap, because the chunk's 8-byte head was just found to lie within the file.
    const uint64_t left = file_size - body;
    if (std::memcmp(id, "data", 4) == 0) {
      if (!have_fmt) return fail(why, "its data chunk comes before the fmt chunk");
      // A length beyond the file (0xFFFFFFFF from a stream writer, or a cut
      // file) means "to the end"; so does 0 with bytes after the header.
      const uint64_t bytes_of_data = (length == 0 || length > left) ? left : length;
      // Never 0: a fmt chunk has been accepted by now, with at least one channel and 8 bits.
      const uint64_t frame_bytes = static_cast<uint64_t>(format.channels) * (format.bits / 8);
      // An incomplete last frame is dropped: 1003 bytes of 4-byte frames make 250.
      format.frames = static_cast<int64_t>(bytes_of_data / frame_bytes);
      format.data_offset = body;
      return true;
    }
    // Unlike the data chunk, the others must fit, since the position of the next one depends on
    // their length.
    if (length > left)
      return fail(why, "its '" + chunk_name(id) + "' chunk says " + std::to_string(length) +
                           " bytes but only " + std::to_string(left) + " follow");
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (have_fmt) return fail(why, "it has two fmt chunks");
      if (body + length > size)
        return fail(why, "its fmt chunk does not lie within the first " +
                             std::to_string(kHeaderWindow) + " bytes");
      if (!parse_fmt(bytes + body, length, format, why)) return false;
      have_fmt = true;
    }
    // Chunks are padded to an even length: a 5-byte body at 20 puts the next chunk at 26. The
    // 64-bit sum cannot overflow from a 32-bit length.
    at = body + length + (length & 1);
  }
}

WaveReader::~WaveReader() {
  // Also closes the file after an open that failed part-way, as open leaves it in file_.
  if (file_) std::fclose(file_);
}

bool WaveReader::open(const std::string& path, std::string& why) {
  file_ = std::fopen(path.c_str(), "rb");
  struct stat st;
  if (!file_ || fstat(fileno(file_), &st) != 0) return fail(why, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(why, std::strerror(EISDIR));
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // A file smaller than the window is loaded whole, so anything short of head.size() is a read
  // error.
  std::vector<unsigned char> head(static_cast<std::size_t>(std::min<uint64_t>(file_size, kHeaderWindow)));
  if (std::fread(head.data(), 1, head.size(), file_) != head.size())
    return fail(why, "it could not be read");
  if (!parse_wave_header(head.data(), head.size(), file_size, format_, why)) return false;
  // The stream stands after the loaded header bytes, so it has to be moved to the first sample.
  return seek(0) == 0;
}

long WaveReader::read(double* out, long frame_count) {
  if (!file_ || frame_count <= 0) return 0;
  // Bounds the read to the data area, so chunks that follow the samples are not decoded as sound.
  const int64_t left = format_.frames - position_;
  const long n = static_cast<long>(std::min<int64_t>(frame_count, left));
  if (n <= 0) return 0;
  const std::size_t width = static_cast<std::size_t>(format_.bits / 8);
  const std::size_t frame_bytes = width * static_cast<std::size_t>(format_.channels);
  raw_.resize(static_cast<std::size_t>(n) * frame_bytes);
  // Counted in whole frames, so a partial frame at a cut end is left out of the values and of
  // position_.
  const std::size_t got = std::fread(raw_.data(), frame_bytes, static_cast<std::size_t>(n), file_);
  const std::size_t values = got * static_cast<std::size_t>(format_.channels);
  for (std::size_t i = 0; i < values; ++i)
    out[i] = sample_value(&raw_[i * width], format_.bits, format_.is_float);
  position_ += static_cast<int64_t>(got);
  return static_cast<long>(got);
}

long WaveReader::seek(long frame) {
  if (!file_ || frame < 0) return -1;
  // In a file of 1000 frames a seek to 1200 lands on 1000, and the next read returns 0.
  const int64_t to = std::min<int64_t>(frame, format_.frames);
  // With data at byte 44, frame 100 of 16-bit stereo is at 44 + 100 * 2 * 2 = 444.
  const uint64_t offset = format_.data_offset + static_cast<uint64_t>(to) *
                                                    static_cast<uint64_t>(format_.channels) *
                                                    static_cast<uint64_t>(format_.bits / 8);
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  // Changed only after the stream has moved, so a failed seek leaves the old position.
  position_ = to;
  return static_cast<long>(to);
}

// Bit fields over a file, read or written through one 1024-byte buffer.
//
// Fields are packed most significant bit first with no padding between
// them; a field of 0 to 32 bits may start at any bit and cross byte
// boundaries.  Writing mirrors reading bit for bit.
//
// Reading: the buffer holds a window on the file; `pos` is the next bit,
// counted from the first bit of the buffer, and a field is taken from the
// (at most five) bytes it covers with shifts and one mask.  A refill moves
// the bytes from the one holding `pos` to the front and reads until the
// buffer is full or the file ends (a short read from a pipe is read again).
// Past the end of the file every bit is zero: the position stops at the end
// of the data, `bits_done` keeps counting, and past_end() tells the caller
// that it has read bits the file does not hold.
//
// Writing: complete bytes go to the file when the buffer is full and at
// flush(), which pads the last byte with zero bits; a writing stream is
// flushed when destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Bitstream {
 public:
  enum class Mode { read, write };

  // Opens path: for reading an existing file, for writing a new file
  // created or truncated with mode 0644.  is_open() tells whether it worked.
  Bitstream(const std::string& path, Mode mode);
  // A stream on a descriptor that the caller owns and closes.
  Bitstream(int fd, Mode mode);
  ~Bitstream();
  Bitstream(const Bitstream&) = delete;
  Bitstream& operator=(const Bitstream&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  Mode mode() const { return mode_; }

  // The next n bits (0 to 32), first bit most significant.
  uint32_t get_bits(int n);
  // The next 32 bits as an IEEE 754 single (sign bit first).
  float get_float();
  // Writes the low n bits of value, most significant first.
  void put_bits(uint32_t value, int n);
  void put_float(float value);

  // Skips (reading) or writes zero bits (writing) until bits_done() is a
  // multiple of `multiple`, which must be a positive multiple of 8; any
  // other argument does nothing.
  void align(int multiple);

  // Writing: writes out every byte of the buffer, the last one padded with
  // zero bits (which count as done), and empties the buffer.
  void flush();

  // Bits read or written since construction.
  uint64_t bits_done() const { return done_; }
  // Reading: a refill found the end of the file.
  bool end_reached() const { return end_reached_; }
  // Reading: some bit delivered lay beyond the end of the file.
  bool past_end() const { return done_ > 8 * bytes_read_; }
  // Reading: the bits the file still holds after the position, when known
  // (the end has been met, or the file is a regular file of known size).
  std::optional<uint64_t> bits_left() const;
  // Writing: false after a failed write.
  bool write_ok() const { return write_ok_; }

 private:
  static constexpr int kBufferBytes = 1024;
  // Zero bytes behind the buffer, so the five-byte fetch of a field near its
  // end never reads outside the array.
  static constexpr int kSlack = 8;

  void start();
  void refill();
  uint32_t extract(int n) const;
  void write_bytes(int count);

  Mode mode_;
  int fd_ = -1;
  bool owns_fd_ = false;
  std::string path_;
  unsigned char buffer_[kBufferBytes + kSlack] = {};
  int size_ = kBufferBytes;  // valid bytes in the buffer
  int pos_ = 0;              // next bit, from the first bit of the buffer
  uint64_t done_ = 0;
  uint64_t bytes_read_ = 0;  // from the file, in all
  std::optional<uint64_t> file_bytes_;  // size of a regular file
  bool end_reached_ = false;
  bool write_ok_ = true;
};

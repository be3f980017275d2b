/*
 * Moves bit fields of up to 32 bits between callers and a file descriptor through one buffer and a
 * bit position in it. When a field does not fit behind the position, reading refills the buffer
 * and writing empties it, and both carry a partly used byte to the front. The position restarts
 * with each move, so alignment and the bits left are worked out from a separate running count.
 */
#include "stream/bitstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kMasks[33] = {
    0x0,        0x1,        0x3,        0x7,        0xF,        0x1F,       0x3F,
    0x7F,       0xFF,       0x1FF,      0x3FF,      0x7FF,      0xFFF,      0x1FFF,
    0x3FFF,     0x7FFF,     0xFFFF,     0x1FFFF,    0x3FFFF,    0x7FFFF,    0xFFFFF,
    0x1FFFFF,   0x3FFFFF,   0x7FFFFF,   0xFFFFFF,   0x1FFFFFF,  0x3FFFFFF,  0x7FFFFFF,
    0xFFFFFFF,  0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

}  // namespace

Bitstream::Bitstream(const std::string& path, Mode mode) : mode_(mode), path_(path) {
  if (mode == Mode::read)
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  else
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  owns_fd_ = fd_ >= 0;
  start();
}

Bitstream::Bitstream(int fd, Mode mode) : mode_(mode), fd_(fd) { start(); }

Bitstream::~Bitstream() {
  // Must come before the close, as fields may still be waiting in the buffer. A caller that needs
  // the outcome calls flush() and checks write_ok() before destruction.
  if (mode_ == Mode::write && fd_ >= 0) flush();
  if (owns_fd_) ::close(fd_);
}

void Bitstream::start() {
  if (fd_ < 0) return;
  if (mode_ == Mode::write) {
    size_ = kBufferBytes;
    pos_ = 0;
    return;
  }
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    file_bytes_ = static_cast<uint64_t>(st.st_size);
  // An empty buffer with the position at its end: the first field refills.
  size_ = kBufferBytes;
  pos_ = 8 * kBufferBytes;
  // Reading starts during construction, so a descriptor passed in is at once up to 1024 bytes
  // ahead of the bits delivered.
  refill();
}

void Bitstream::refill() {
  if (end_reached_) return;
  // With pos_ 8180 and size_ 1024, first is 1022: two bytes move to the front and pos_ becomes 4,
  // the same bit within its byte.
  const int first = pos_ >> 3;
  const int kept = size_ - first;
  std::memmove(buffer_, buffer_ + first, static_cast<size_t>(kept));
  std::memset(buffer_ + kept, 0, sizeof buffer_ - static_cast<size_t>(kept));
  pos_ &= 7;
  int filled = kept;
  while (filled < kBufferBytes) {
    ssize_t got = ::read(fd_, buffer_ + filled, static_cast<size_t>(kBufferBytes - filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      end_reached_ = true;
      break;
    }
    filled += static_cast<int>(got);
    bytes_read_ += static_cast<uint64_t>(got);
  }
  size_ = filled;
}

std::optional<uint64_t> Bitstream::bits_left() const {
  uint64_t total;
  if (end_reached_)
    total = 8 * bytes_read_;
  else if (file_bytes_)
    total = 8 * *file_bytes_;
  else
    return std::nullopt;
  return total > done_ ? total - done_ : 0;
}

// The n bits at pos_; they lie within the buffer's valid bytes or the zero
// slack behind them.
uint32_t Bitstream::extract(int n) const {
  const unsigned char* p = buffer_ + (pos_ >> 3);
  const uint64_t word = (uint64_t{p[0]} << 32) | (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) |
                        (uint64_t{p[3]} << 8) | uint64_t{p[4]};
  // A 6-bit field at bit 5 gives end = 11: shifting right by 29 puts its last bit lowest, and the
  // mask clears the 5 bits before it. The largest end is 7 + 32 = 39, so five bytes suffice.
  const int end = (pos_ & 7) + n;  // bits of the five bytes up to the field's last
  return static_cast<uint32_t>(word >> (40 - end)) & kMasks[n];
}

uint32_t Bitstream::get_bits(int n) {
  if (n <= 0 || fd_ < 0) return 0;
  if (n > 32) n = 32;
  done_ += static_cast<uint64_t>(n);
  if (pos_ + n > 8 * size_) refill();
  // Fewer than n bits here means the data has ended. With 3 bits left of an 8-bit field, those are
  // shifted up by 5; with none left the shift is skipped, as shifting by 32 would be undefined.
  const int available = 8 * size_ - pos_;
  if (n <= available) {
    uint32_t v = extract(n);
    pos_ += n;
    return v;
  }
  // The file ends inside the field: its bits, then zero bits.  The position
  // stays at the end of the data.
  uint32_t v = available > 0 ? extract(available) << (n - available) : 0;
  pos_ = 8 * size_;
  return v;
}

float Bitstream::get_float() {
  uint32_t bits = get_bits(32);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void Bitstream::write_bytes(int count) {
  int written = 0;
  while (written < count) {
    ssize_t n = ::write(fd_, buffer_ + written, static_cast<size_t>(count - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_ok_ = false;
      return;
    }
    written += static_cast<int>(n);
  }
}

void Bitstream::put_bits(uint32_t value, int n) {
  if (n <= 0 || fd_ < 0) return;
  if (n > 32) n = 32;
  if (pos_ + n > 8 * kBufferBytes) {
    // Out go the complete bytes; the partial one moves to the front.
    const int complete = pos_ >> 3;
    write_bytes(complete);
    buffer_[0] = buffer_[complete];
    std::memset(buffer_ + 1, 0, sizeof buffer_ - 1);
    pos_ &= 7;
  }
  // The mask keeps high bits of value out of earlier fields. The OR below needs every bit from
  // pos_ on to be zero, hence the clearing after each write.
  const uint64_t bits = uint64_t{value & kMasks[n]} << (40 - (pos_ & 7) - n);
  unsigned char* p = buffer_ + (pos_ >> 3);
  for (int i = 0; i < 5; ++i) p[i] |= static_cast<unsigned char>(bits >> (32 - 8 * i));
  pos_ += n;
  done_ += static_cast<uint64_t>(n);
}

void Bitstream::put_float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  put_bits(bits, 32);
}

void Bitstream::align(int multiple) {
  if (multiple <= 0 || multiple % 8 != 0) return;
  const uint64_t m = static_cast<uint64_t>(multiple);
  // With done_ 13 and multiple 32, 3 bits lead to 16 and two whole bytes to 32. Byte steps cannot
  // miss a multiple of 8.
  if (done_ % 8 != 0) {
    const int pad = static_cast<int>(8 - done_ % 8);
    mode_ == Mode::read ? static_cast<void>(get_bits(pad)) : put_bits(0, pad);
  }
  while (done_ % m != 0) mode_ == Mode::read ? static_cast<void>(get_bits(8)) : put_bits(0, 8);
}

void Bitstream::flush() {
  if (mode_ != Mode::write || fd_ < 0) return;
  if (pos_ & 7) {
    done_ += static_cast<uint64_t>(8 - (pos_ & 7));
    pos_ = (pos_ | 7) + 1;
  }
  write_bytes(pos_ >> 3);
  std::memset(buffer_, 0, sizeof buffer_);
  pos_ = 0;
}

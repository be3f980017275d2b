#include "soundfile/wave_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exit_list.h"

static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "used from signal handlers");

namespace {

// Largest data chunk whose RIFF size (data + 36) still fits in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

WavWriter the_writer;
int exit_list_handle = -1;
bool exit_routine_registered = false;
std::atomic<pid_t> owner_pid{0};  // the process that opened the file

void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_le16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// pwrite of n bytes, retried after interruptions, until done or a write
// fails; returns the bytes written.  Async-signal-safe.
std::size_t pwrite_some(int fd, const unsigned char* p, std::size_t n, uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

bool pwrite_all(int fd, const unsigned char* p, std::size_t n, uint64_t offset) {
  return pwrite_some(fd, p, n, offset) == n;
}

// Writes the pending bytes at their place in the file.  Writing at an
// explicit offset makes a repeat harmless, so a signal handler may do it
// again while the main code is in the middle of it.  When a write fails
// (a full disk), the whole frames that reached the file still count; the
// writer is not written again after that.
bool flush_pending(WavWriter& w, int fd) {
  uint64_t done = w.written.load();
  uint64_t total = w.data_bytes.load();
  if (total == done) return true;
  const std::size_t n = static_cast<std::size_t>(total - done);
  const std::size_t put = pwrite_some(fd, w.pending, n, WAVE_HEADER_BYTES + done);
  if (put == n) {
    w.written.store(total);
    return true;
  }
  const std::size_t frame = static_cast<std::size_t>(w.channels) * 2;
  w.written.store(done + put / frame * frame);
  return false;
}

// The 44 header bytes for `data` bytes of samples.
void header_bytes(const WavWriter& w, uint32_t data, unsigned char h[WAVE_HEADER_BYTES]) {
  const uint32_t bytes_per_sample = static_cast<uint32_t>(w.bits / 8);
  std::memcpy(h, "RIFF", 4);
  put_le32(h + 4, data + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);
  put_le16(h + 22, static_cast<uint32_t>(w.channels));
  put_le32(h + 24, static_cast<uint32_t>(w.sample_rate));
  put_le32(h + 28, static_cast<uint32_t>(w.channels) * static_cast<uint32_t>(w.sample_rate) *
                       bytes_per_sample);
  put_le16(h + 32, bytes_per_sample * static_cast<uint32_t>(w.channels));
  put_le16(h + 34, static_cast<uint32_t>(w.bits));
  std::memcpy(h + 36, "data", 4);
  put_le32(h + 40, data);
}

// Flushes, then rewrites the header for the bytes in the file, in one write
// so that the two size fields always agree (even for a process killed
// outright).  Async-signal-safe: pwrite only.  Returns false when a write
// failed.
bool complete_header(WavWriter& w, int fd) {
  const bool flushed = flush_pending(w, fd);
  unsigned char h[WAVE_HEADER_BYTES];
  header_bytes(w, static_cast<uint32_t>(w.written.load()), h);
  return pwrite_all(fd, h, sizeof h, 0) && flushed;
}

// Completes and closes the file if this process still has it open.
void finish_open_file() {
  if (owner_pid.load() != getpid()) return;
  int fd = the_writer.fd.exchange(-1);
  if (fd < 0) return;
  complete_header(the_writer, fd);
  close(fd);
}

void on_exit_routine() { finish_open_file(); }

void on_signal(int, void*) { finish_open_file(); }

// Ends the file after a failure: header completed for what is on disk,
// closed, writer marked failed.
void abandon_file(WavWriter& w) {
  int fd = w.fd.exchange(-1);
  if (fd >= 0) {
    // Whatever could not be written is dropped from the sizes.
    w.data_bytes.store(w.written.load());
    complete_header(w, fd);
    close(fd);
  }
  w.failed = true;
}

bool create_file(WavWriter& w) {
  int fd = open(w.file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    std::fprintf(w.messages, "Unable to open specified file '%s'\n", w.file_name.c_str());
    w.failed = true;
    return false;
  }
  unsigned char h[WAVE_HEADER_BYTES];
  header_bytes(w, 0, h);
  if (!pwrite_all(fd, h, sizeof h, 0)) {
    std::fprintf(w.messages, "Unable to write to file '%s'\n", w.file_name.c_str());
    close(fd);
    w.failed = true;
    return false;
  }
  w.data_bytes.store(0);
  w.written.store(0);
  owner_pid.store(getpid());
  w.fd.store(fd);
  return true;
}

}  // namespace

bool wave_open(const std::string& name, int sample_rate, int bits, int channels,
               std::FILE* messages) {
  if (the_writer.exists) wave_close();
  if (sample_rate <= 0 || bits != 16 || channels < 1 || channels > 0x7FFF) return false;
  WavWriter& w = the_writer;
  w.file_name = name;
  w.messages = messages;
  w.sample_rate = sample_rate;
  w.bits = static_cast<int16_t>(bits);
  w.channels = static_cast<int16_t>(channels);
  w.failed = false;
  w.fd.store(-1);
  w.data_bytes.store(0);
  w.written.store(0);
  w.exists = true;
  if (!exit_routine_registered) {
    std::atexit(on_exit_routine);
    exit_routine_registered = true;
  }
  if (exit_list_handle < 0) exit_list_handle = exit_list_add(on_signal, nullptr);
  return true;
}

bool wave_write(const int16_t* samples, std::size_t frame_count) {
  WavWriter& w = the_writer;
  if (!w.exists || w.failed) return false;
  if (w.fd.load() < 0 && !create_file(w)) return false;
  const int fd = w.fd.load();
  const std::size_t count = frame_count * static_cast<std::size_t>(w.channels);
  if (w.data_bytes.load() + 2 * static_cast<uint64_t>(count) > kMaxDataBytes) {
    std::fprintf(w.messages, "WAVE file '%s' would pass the 4 GiB size limit of its format\n",
                 w.file_name.c_str());
    abandon_file(w);
    return false;
  }
  for (std::size_t i = 0; i < count;) {
    std::size_t used = static_cast<std::size_t>(w.data_bytes.load() - w.written.load());
    if (used == WAVE_BUFFER_BYTES) {
      if (!flush_pending(w, fd)) {
        std::fprintf(w.messages, "Unable to write to file '%s'\n", w.file_name.c_str());
        abandon_file(w);
        return false;
      }
      used = 0;
    }
    std::size_t n = std::min(count - i, (WAVE_BUFFER_BYTES - used) / 2);
    unsigned char* p = w.pending + used;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, samples + i, 2 * n);
    } else {
      for (std::size_t k = 0; k < n; ++k) put_le16(p + 2 * k, static_cast<uint16_t>(samples[i + k]));
    }
    // The bytes are in place before the count that makes them visible to
    // a signal handler grows.
    w.data_bytes.fetch_add(2 * n);
    i += n;
  }
  return true;
}

bool wave_refresh_header() {
  WavWriter& w = the_writer;
  if (!w.exists || w.failed) return false;
  const int fd = w.fd.load();
  if (fd < 0) return true;
  if (complete_header(w, fd)) return true;
  std::fprintf(w.messages, "Unable to write to file '%s'\n", w.file_name.c_str());
  abandon_file(w);
  return false;
}

bool wave_close() {
  WavWriter& w = the_writer;
  if (!w.exists) return true;
  bool ok = !w.failed;
  int fd = w.fd.load();
  if (fd >= 0) {
    if (!complete_header(w, fd)) {
      std::fprintf(w.messages, "Unable to write to file '%s'\n", w.file_name.c_str());
      w.data_bytes.store(w.written.load());
      complete_header(w, fd);
      ok = false;
    }
    w.fd.store(-1);
    close(fd);
  }
  exit_list_remove(exit_list_handle);
  exit_list_handle = -1;
  w.exists = false;
  w.failed = false;
  w.file_name.clear();
  return ok;
}

WavWriter* wave_writer() { return the_writer.exists ? &the_writer : nullptr; }

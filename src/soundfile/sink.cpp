/*
 * Turns the mixed periods into a text dump, a RIFF WAVE file or an AIFF file. For the two sound
 * formats PcmSink does the shared work: open fixes the channel count and sizes one period buffer,
 * write converts and interleaves each period into that buffer, and the hooks of WaveSink or
 * AiffSink store it, refresh the header and finish the file. PcmSink's open_ flag guards the order
 * of calls, so write and close do nothing before a successful open. A failing hook leaves through
 * runtime_errorf, which does not return.
 */
#include "soundfile/sink.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ground/report.h"
#include "platform/exit_list.h"
#include "soundfile/aiff.h"
#include "soundfile/wave_writer.h"

// The tests run from the narrowest to the widest. "dart" must be the whole name, so "dart.wav"
// falls through to the suffix test and gives wave.
OutputKind select_output_kind(const char* output_name) {
  if (!output_name) return OutputKind::none;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto equal_ignoring_case = [&](const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
      if (lower(*a) != lower(*b)) return false;
    // The loop stops at the end of the shorter string, so this holds only when both ended
    // together: "dar" against "dart" gives false.
    return *a == *b;
  };
  if (equal_ignoring_case(output_name, "dart")) return OutputKind::live;
  size_t n = std::strlen(output_name);
  // The length test keeps the suffix pointer inside the name. No dot is asked for, so "mywav"
  // counts as WAVE too.
  if (n >= 3 && equal_ignoring_case(output_name + n - 3, "wav")) return OutputKind::wave;
  return OutputKind::aiff;
}

bool output_name_known(const char* output_name) {
  const OutputKind kind = select_output_kind(output_name);
  // AIFF is the fallback for every unmatched name, so only this kind needs its extension checked.
  if (kind != OutputKind::aiff) return true;
  const char* base = std::strrchr(output_name, '/');
  base = base ? base + 1 : output_name;
  // The search starts at the second character, so ".take" has no extension. An empty last
  // component, as in "out/", has no second character to start from.
  const char* dot = *base ? std::strrchr(base + 1, '.') : nullptr;
  if (!dot) return true;
  std::string extension;
  for (const char* p = dot + 1; *p; ++p)
    extension += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  // "take.AIF" arrives here as "aif" and passes; "take." gives an empty extension and is refused.
  return extension == "aif" || extension == "aiff" || extension == "aifc";
}

// ---- PcmSink ------------------------------------------------------------------

void PcmSink::open(const SinkFormat& format) {
  channels_ = std::min(format.channels, 2);
  // open_ stays false here, which turns the later write and close calls into no-ops.
  if (channels_ < 1) return;
  frames_.assign(static_cast<size_t>(channels_ * format.frames), 0);
  // At 44100 samples per second this is 4410 frames. The lower bound of 1 covers rates below 10,
  // where the division gives 0.
  refresh_frames_ = std::max(1, format.sample_rate / HEADER_REFRESHES_PER_SECOND);
  // The first period is refreshed at once: the file never shows sizes of 0
  // once it holds sound.
  frames_since_refresh_ = refresh_frames_;
  // The hook gets the reduced channel count, so the header it writes agrees with the interleaved
  // data: a mix of 6 channels is announced as 2.
  SinkFormat pcm = format;
  pcm.channels = channels_;
  open_pcm(pcm);
  open_ = true;
}

void PcmSink::write(const SinkPeriod& period) {
  if (!open_) return;
  const std::vector<std::vector<double>>& mix = *period.mix;
  // Recovers the frames per period from the buffer size: 128 values for 2 channels are 64 frames.
  // The mix must hold at least that many samples in each channel used.
  const size_t frames = frames_.size() / static_cast<size_t>(channels_);
  size_t fill = 0;
  // Frame s of channel k lands at s * channels_ + k, so with 2 channels frame 3 of channel 1 is
  // value 7.
  for (size_t s = 0; s < frames; ++s)
    for (size_t k = 0; k < static_cast<size_t>(channels_); ++k)
      frames_[fill++] = sample_to_16bit(mix[k][s]);
  // A sink whose write fails stops the run and is not written again.
  open_ = false;
  write_frames(frames_.data(), static_cast<long>(frames));
  frames_since_refresh_ += static_cast<long>(frames);
  // The samples go out before the header, so its sizes never run ahead of the data. With periods
  // of 64 frames and an interval of 4410, the next refresh comes after 69 periods (4416 frames);
  // the surplus of 6 is dropped, not carried over.
  if (frames_since_refresh_ >= refresh_frames_) {
    refresh_header();
    frames_since_refresh_ = 0;
  }
  open_ = true;
}

void PcmSink::close() {
  if (!open_) return;
  // Cleared first, so a close_pcm that fails is not entered a second time.
  open_ = false;
  close_pcm();
}

namespace {

[[noreturn]] void cannot_create(const std::string& path) {
  // Copied at once, before a later call can change it. Zero means the system gave no reason, and
  // the message then leaves it out.
  const int error = errno;
  if (error != 0)
    runtime_errorf("Couldn't open output file '%s' for write (%s).", path.c_str(),
                   std::strerror(error));
  runtime_errorf("Couldn't open output file '%s' for write.", path.c_str());
}

// ---- Text ---------------------------------------------------------------------

class TextSink final : public Sink {
 public:
  explicit TextSink(std::FILE* samples) : samples_(samples) {}
  void open(const SinkFormat& format) override { rate_ = format.sample_rate; }
  void write(const SinkPeriod& period) override {
    const std::vector<std::vector<double>>& mix = *period.mix;
    const size_t frames = mix.empty() ? 0 : mix[0].size();
    std::fputs("--------------\n", samples_);
    for (size_t s = 0; s < frames; ++s) {
      // period.time belongs to the first frame; at 44100 samples per second frame 441 is printed
      // 0.01 s later.
      std::fprintf(samples_, "Time %.4f: ", period.time + static_cast<double>(s) / rate_);
      for (const std::vector<double>& channel : mix) std::fprintf(samples_, "%.4f ", channel[s]);
      std::fputs("\n", samples_);
    }
  }
  void close() override {}

 private:
  // Borrowed: the sink does not close it, so it must stay open until the last write.
  std::FILE* samples_;
  double rate_ = 0;
};

// ---- RIFF WAVE ----------------------------------------------------------------

class WaveSink final : public PcmSink {
 public:
  WaveSink(std::string path, std::FILE* messages) : path_(std::move(path)), messages_(messages) {}

 private:
  void open_pcm(const SinkFormat& format) override {
    // The writer creates the file with the first samples (a run that renders
    // nothing leaves none); a name that cannot be created is reported now,
    // before anything renders.  The probe leaves an existing file as it is.
    struct stat st;
    const bool existed = ::stat(path_.c_str(), &st) == 0;
    // O_EXCL makes sure that a file the probe creates is its own, since the unlink below removes
    // it again. O_NONBLOCK keeps the open from waiting on a FIFO that has no reader.
    const int fd = ::open(path_.c_str(),
                          O_WRONLY | O_NONBLOCK | O_CLOEXEC | (existed ? 0 : O_CREAT | O_EXCL), 0664);
    if (fd < 0) cannot_create(path_);
    ::close(fd);
    if (!existed) ::unlink(path_.c_str());
    if (!wave_open(path_, format.sample_rate, 16, format.channels, messages_)) write_failed();
  }
  void write_frames(const int16_t* samples, long frames) override {
    // The writer has said why on standard error.
    if (!wave_write(samples, static_cast<size_t>(frames))) write_failed();
  }
  void refresh_header() override {
    if (!wave_refresh_header()) write_failed();
  }
  void close_pcm() override {
    if (!wave_close()) write_failed();
  }
  [[noreturn]] void write_failed() {
    runtime_errorf("Couldn't write output file '%s'.", path_.c_str());
  }

  std::string path_;
  std::FILE* messages_;
};

// ---- AIFF ---------------------------------------------------------------------

class AiffSink final : public PcmSink {
 public:
  explicit AiffSink(std::string path) : path_(std::move(path)) {}
  // The exit-list entry points at places_, so it has to go before the members are destroyed.
  ~AiffSink() override { exit_list_remove(exit_entry_); }

 private:
  void open_pcm(const SinkFormat& format) override {
    file_ = aiff_new();
    // Pairs of a key and its value; the count passed below is of array elements, 8, not of pairs.
    const long params[] = {AIFF_RATE,     format.sample_rate, AIFF_CHANNELS, format.channels,
                           AIFF_BITS,     16,                 AIFF_FILETYPE, AIFF_TYPE_AIFF};
    aiff_set_params(file_.get(), params, 8);
    // Keeps an older error from being reported as the reason when the open fails without setting
    // errno.
    errno = 0;
    if (aiff_open_write(file_.get(), path_.c_str(), -1) != AIFF_OK) {
      file_.reset();
      cannot_create(path_);
    }
    // Sizes for no sound yet instead of the open's "unknown" ones.
    if (!aiff_update_header(file_.get())) write_failed();
    // Filled before the entry is registered, because the exit routine gets nothing but the address
    // of places_.
    places_ = aiff_header_places(file_.get());
    exit_entry_ = exit_list_add(complete_on_signal, &places_);
  }
  void write_frames(const int16_t* samples, long frames) override {
    if (aiff_write_frames(file_.get(), const_cast<int16_t*>(samples), frames) != frames)
      write_failed();
  }
  void refresh_header() override {
    if (!aiff_update_header(file_.get())) write_failed();
  }
  void close_pcm() override {
    // The entry goes before the handle is closed, so the exit routine cannot work on a file that
    // is already being finished.
    exit_list_remove(exit_entry_);
    exit_entry_ = -1;
    // The result is kept so that the handle is released before a failure is raised.
    const bool ok = aiff_close(file_.get());
    file_.reset();
    if (!ok) write_failed();
  }
  [[noreturn]] void write_failed() {
    runtime_errorf("Couldn't write output file '%s'.", path_.c_str());
  }
  static void complete_on_signal(int, void* places) {
    aiff_complete_header_on_disk(*static_cast<const AiffHeaderPlaces*>(places));
  }

  std::string path_;
  std::unique_ptr<AiffFile> file_;
  AiffHeaderPlaces places_;
  int exit_entry_ = -1;
};

}  // namespace

std::unique_ptr<Sink> make_text_sink(std::FILE* samples) {
  return std::make_unique<TextSink>(samples);
}

std::unique_ptr<Sink> make_file_sink(const std::string& path, const Console& console) {
  // Only the WAVE kind is singled out, so a live name passed here would also get an AIFF sink.
  if (select_output_kind(path.c_str()) == OutputKind::wave)
    return std::make_unique<WaveSink>(path, console.err);
  return std::make_unique<AiffSink>(path);
}

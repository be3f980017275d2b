// The C API (include/brevio.h) over a Session.
//
// An engine keeps its options until it compiles; each compile makes a new
// Session with them, so that an orchestra with errors can be followed by
// another.  Every entry point runs its work inside `guarded`, which turns
// whatever the run throws into a status and a message: a RunError or an
// exhausted heap ends the run (the session and everything it holds are
// released at once), so no exception crosses into the caller.
#include "brevio.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "frontend/diagnostics.h"
#include "ground/report.h"
#include "session/gm_orchestra.h"
#include "session/session.h"

namespace {

// The run's mix, interleaved, as the control periods hand it over; the
// render calls take it out in the sizes they ask for.
class BufferSink final : public Sink {
 public:
  // Until this has run channels_ is 0, and available and take return 0 rather than divide by it.
  void open(const SinkFormat& format) override { channels_ = format.channels; }
  // Turns the mix, one vector for each channel, into interleaved frames appended behind what is
  // still waiting. With two channels, frame 3 of channel 1 lands at base + 3 * 2 + 1 = base + 7.
  // An empty mix adds nothing; otherwise the mix must hold at least channels_ vectors, none
  // shorter than the first.
  void write(const SinkPeriod& period) override {
    const std::vector<std::vector<double>>& mix = *period.mix;
    const std::size_t frames = mix.empty() ? 0 : mix[0].size();
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t base = frames_.size();
    frames_.resize(base + frames * channels);
    for (std::size_t c = 0; c < channels; ++c)
      for (std::size_t i = 0; i < frames; ++i) frames_[base + i * channels + c] = mix[c][i];
  }
  void close() override {}

  // Frames not yet taken.
  std::size_t available() const {
    return channels_ == 0 ? 0 : (frames_.size() - taken_) / static_cast<std::size_t>(channels_);
  }
  // Copies up to `frames` frames into `out` and returns how many it copied.
  template <class T>
  std::size_t take(T* out, std::size_t frames) {
    // n counts values, not frames: with 100 stereo frames waiting and 30 asked for, 60 values are
    // copied and taken_ moves on by 60.
    const std::size_t n = std::min(frames, available()) * static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<T>(frames_[taken_ + i]);
    taken_ += n;
    // The storage is reused from the start once everything is taken. Until then the taken values
    // stay in front; the buffer does not pile up because render empties it before running another
    // control period.
    if (taken_ == frames_.size()) {
      frames_.clear();
      taken_ = 0;
    }
    return channels_ == 0 ? 0 : n / static_cast<std::size_t>(channels_);
  }

 private:
  int channels_ = 0;
  std::vector<double> frames_;
  std::size_t taken_ = 0;
};

// Where the engine's messages go: a memory stream, read back as text.
struct MessageStream {
  // open_memstream stores the buffer's address and length through these pointers. text and size
  // must be declared before file, or their initialisers would run after it and wipe out what it
  // stored.
  MessageStream() : file(open_memstream(&text, &size)) {}
  ~MessageStream() {
    // Closing comes first, since fclose still writes to the buffer and may move it. The buffer
    // belongs to the caller of open_memstream and is released with free.
    if (file) std::fclose(file);
    std::free(text);
  }
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;
  const char* read() {
    if (!file) return "";
    std::fflush(file);
    return text ? text : "";
  }
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* file;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Appends to bytes without clearing them. An empty file succeeds with nothing added; a read error
// gives false, though bytes may then hold the part already read.
bool read_file(const char* path, std::vector<unsigned char>& bytes) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path, "rb"));
  if (!in) return false;
  unsigned char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  return !std::ferror(in.get());
}

}  // namespace

struct brevio_engine {
  // Options, kept until the next compile.
  int sample_rate = 0;
  int interpolation = 0;
  std::string temp_dir;
  bool seeded = false;
  uint32_t seed = 0;
  bool hold = false;
  std::vector<std::pair<int, std::string>> banks;

  MessageStream messages;
  // Declared after messages and so destroyed before them, while the stream its Console names is
  // still open.
  std::unique_ptr<Session> session;  // the compiled run, none before
  BufferSink* output = nullptr;      // owned by the session's run state
  std::vector<Diagnostics::Report> diagnostics;
  std::string error;
  bool failed = false;  // a run-time error ended the run
  bool ended = false;   // the run has ended and its sinks are closed

  Console console() const { return Console{messages.file, messages.file}; }

  // Records a refusal and leaves the run as it is; stop is for errors the run cannot outlive.
  brevio_status fail(brevio_status status, std::string message) {
    error = std::move(message);
    return status;
  }

  // Ends the run after an error: everything it held is released now.
  brevio_status stop(std::string message, brevio_status status = BREVIO_RUNTIME_ERROR) {
    // Nothing sets failed back to false, so from here on check_started, compile_with and
    // set_option refuse the engine.
    failed = true;
    output = nullptr;
    session.reset();
    return fail(status, std::move(message));
  }

  // A call that needs a running engine.
  brevio_status check_started() {
    if (failed) return fail(BREVIO_BAD_STATE, "The run ended with an error.");
    if (!session) return fail(BREVIO_BAD_STATE, "No orchestra has been compiled.");
    return BREVIO_OK;
  }
};

namespace {

// Work returns a status for an ordinary refusal and throws for an error that ends the run. The old
// message is cleared first, so brevio_error is empty after a success. Calls may nest, as when
// with_file runs brevio_load_score: the inner call catches its own exceptions and the outer one
// hands on the status.
template <class Work>
brevio_status guarded(brevio_engine* e, Work work) {
  if (!e) return BREVIO_BAD_ARGUMENT;
  e->error.clear();
  try {
    return work();
  } catch (const RunError& error) {
    std::string text = error.text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return e->stop(text);
  } catch (const std::bad_alloc&) {
    return e->stop("Out of memory.", BREVIO_OUT_OF_MEMORY);
  } catch (const std::exception& error) {
    return e->stop(error.what());
  } catch (...) {
    return e->stop("Unknown failure.");
  }
}

// Takes the orchestra from text when that is given, else from the open file. The session stays in
// a local variable until it has started, so a compile error drops it and leaves e->session empty
// for another attempt. An exception from any step goes to guarded instead, which marks the engine
// failed.
brevio_status compile_with(brevio_engine* e, std::FILE* orchestra, const std::string* text) {
  return guarded(e, [&] {
    if (e->failed) return e->fail(BREVIO_BAD_STATE, "The run ended with an error.");
    if (e->session) return e->fail(BREVIO_BAD_STATE, "An orchestra is compiled already.");
    e->diagnostics.clear();
    auto session = std::make_unique<Session>(e->console());
    RunState& rs = session->state();
    rs.show_progress = false;
    session->set_interpolation_quality(e->interpolation);
    session->set_sample_rate(e->sample_rate);
    session->set_hold(e->hold);
    if (!e->temp_dir.empty()) session->set_temp_dir(e->temp_dir);
    session->seed(e->seeded ? e->seed : static_cast<uint32_t>(std::time(nullptr)));
    for (const auto& [slot, path] : e->banks) session->load_bank(slot, path.c_str());
    const bool ok = text ? session->compile_text(*text) : session->compile(orchestra);
    // Copied because the originals belong to the session, which is destroyed on return after a
    // compile error.
    e->diagnostics = rs.diagnostics.reports();
    if (!ok) {
      const Diagnostics::Report* first = nullptr;
      for (const Diagnostics::Report& r : e->diagnostics)
        if (r.error && !first) first = &r;
      std::string message = "The orchestra has errors.";
      if (first)
        message = "line " + std::to_string(first->line) + ": " + first->message;
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return e->fail(BREVIO_COMPILE_ERROR, message);
    }
    session->set_up();
    auto sink = std::make_unique<BufferSink>();
    // Taken before ownership passes to the session. Moving a unique_ptr does not move the object
    // it owns, so the pointer stays valid as long as the session keeps the sink.
    BufferSink* output = sink.get();
    session->add_sink(std::move(sink));
    session->start();
    e->session = std::move(session);
    e->output = output;
    return BREVIO_OK;
  });
}

// Alternates between emptying the sink and running a control period. With periods of 100 frames
// and 250 asked for, three periods run and the 50 frames left over wait for the next call.
// Buffered frames are handed out before the end of the run is considered, so the last period is
// delivered too.
template <class T>
brevio_status render(brevio_engine* e, T* out, size_t frames, size_t* rendered) {
  if (rendered) *rendered = 0;
  return guarded(e, [&] {
    if (brevio_status s = e->check_started(); s != BREVIO_OK) return s;
    if (!out && frames > 0) return e->fail(BREVIO_BAD_ARGUMENT, "No buffer given.");
    // out moves on by the orchestra's channel count while take copies by the sink's, so the two
    // have to agree.
    const std::size_t channels = static_cast<std::size_t>(brevio_channels(e));
    std::size_t done = 0;
    while (done < frames) {
      if (e->output->available() > 0) {
        done += e->output->take(out + done * channels, frames - done);
      } else if (!e->ended && e->session->running()) {
        e->session->control_period();
      } else {
        // Reached when a frame is wanted beyond the last one. ended keeps later renders from
        // calling finish again; they return BREVIO_OK with 0 frames.
        if (!e->ended) e->session->finish();
        e->ended = true;
        break;
      }
      // Updated on each turn, so if a later control period throws, the caller still learns how
      // many frames out holds.
      if (rendered) *rendered = done;
    }
    return BREVIO_OK;
  });
}

// Hands the whole of a file to one of the loaders from memory, once the run
// has started; FILE_ERROR naming the file when it cannot be read.
template <class Load>
brevio_status with_file(brevio_engine* e, const char* path, const char* what, Load load) {
  return guarded(e, [&] {
    if (brevio_status s = e->check_started(); s != BREVIO_OK) return s;
    std::vector<unsigned char> bytes;
    if (!path || !read_file(path, bytes))
      return e->fail(BREVIO_FILE_ERROR, std::string("Couldn't open ") + what + " '" +
                                            (path ? path : "") + "' for read.");
    // An empty file gives a size of 0, perhaps with a null pointer, which both loaders accept.
    return load(bytes.data(), bytes.size());
  });
}

// Options are set before compiling.
brevio_status set_option(brevio_engine* e, bool valid, const char* why, auto apply) {
  return guarded(e, [&] {
    // A compile error leaves session empty, so options may still be changed between attempts. The
    // state is tested before the value: a bad value after compiling gives BREVIO_BAD_STATE.
    if (e->session || e->failed)
      return e->fail(BREVIO_BAD_STATE, "Options are set before compiling.");
    if (!valid) return e->fail(BREVIO_BAD_ARGUMENT, why);
    apply();
    return BREVIO_OK;
  });
}

}  // namespace

extern "C" {

brevio_status brevio_create(brevio_engine** engine) {
  if (!engine) return BREVIO_BAD_ARGUMENT;
  *engine = new (std::nothrow) brevio_engine;
  if (!*engine) return BREVIO_OUT_OF_MEMORY;
  if (!(*engine)->messages.file) {
    delete *engine;
    *engine = nullptr;
    return BREVIO_OUT_OF_MEMORY;
  }
  return BREVIO_OK;
}

void brevio_destroy(brevio_engine* engine) {
  if (!engine) return;
  try {
    engine->session.reset();
  } catch (...) {
    // A sink that fails while closing has nothing left to report to.
  }
  delete engine;
}

brevio_status brevio_set_sample_rate(brevio_engine* e, int srate) {
  return set_option(e, srate >= 0 && srate <= 1000000, "The sampling rate is 0 or up to 1000000.",
                    [&] { e->sample_rate = srate; });
}

brevio_status brevio_set_interpolation(brevio_engine* e, int quality) {
  return set_option(e, quality >= 0 && quality <= 3, "The interpolation quality is 0 to 3.",
                    [&] { e->interpolation = quality; });
}

brevio_status brevio_set_temp_dir(brevio_engine* e, const char* dir) {
  return set_option(e, dir != nullptr, "No directory given.", [&] { e->temp_dir = dir; });
}

brevio_status brevio_load_bank(brevio_engine* e, int slot, const char* path) {
  return set_option(e, (slot == 0 || slot == 1) && path, "A bank goes into slot 0 or 1.", [&] {
    // Keeps one entry per slot: loading slot 0 twice leaves the second path. Just the path is
    // recorded here; compile_with hands it to the session.
    std::erase_if(e->banks, [&](const auto& b) { return b.first == slot; });
    e->banks.emplace_back(slot, path);
  });
}

brevio_status brevio_set_seed(brevio_engine* e, uint32_t seed) {
  return set_option(e, true, "", [&] {
    // A flag of its own, so that a seed of 0 is used as given rather than replaced by the clock.
    e->seeded = true;
    e->seed = seed;
  });
}

brevio_status brevio_set_hold(brevio_engine* e, int hold) {
  return guarded(e, [&] {
    if (e->failed) return e->fail(BREVIO_BAD_STATE, "The run ended with an error.");
    // Accepted before and after compiling, unlike the options: the value is stored for
    // compile_with and passed on at once to a session that exists.
    e->hold = hold != 0;
    if (e->session) e->session->set_hold(e->hold);
    return BREVIO_OK;
  });
}

brevio_status brevio_compile(brevio_engine* e, const char* text, size_t size) {
  // Refused even when size is 0, unlike the score and MIDI loaders, which accept a null pointer
  // with no bytes.
  if (e && !text) return e->fail(BREVIO_BAD_ARGUMENT, "No orchestra text given.");
  if (!e) return BREVIO_BAD_ARGUMENT;
  const std::string orchestra(text, size);
  return compile_with(e, nullptr, &orchestra);
}

brevio_status brevio_compile_general_midi(brevio_engine* e) {
  if (!e) return BREVIO_BAD_ARGUMENT;
  const std::string orchestra(gm_orchestra_text, gm_orchestra_size);
  return compile_with(e, nullptr, &orchestra);
}

brevio_status brevio_compile_file(brevio_engine* e, const char* path) {
  if (!e) return BREVIO_BAD_ARGUMENT;
  if (!path) return e->fail(BREVIO_BAD_ARGUMENT, "No orchestra file given.");
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path, "r"));
  if (!in)
    return e->fail(BREVIO_FILE_ERROR,
                   std::string("Couldn't open orchestra file '") + path + "'.");
  return compile_with(e, in.get(), nullptr);
}

size_t brevio_diagnostic_count(const brevio_engine* e) { return e ? e->diagnostics.size() : 0; }

// Each output pointer may be null. Neither this function nor the queries below run inside guarded,
// so they leave the text of brevio_error unchanged.
brevio_status brevio_diagnostic(const brevio_engine* e, size_t n, int* line, int* column,
                                int* is_error, const char** message) {
  if (!e || n >= e->diagnostics.size()) return BREVIO_BAD_ARGUMENT;
  const Diagnostics::Report& r = e->diagnostics[n];
  if (line) *line = r.line;
  if (column) *column = r.column;
  if (is_error) *is_error = r.error ? 1 : 0;
  if (message) *message = r.message.c_str();
  return BREVIO_OK;
}

brevio_status brevio_load_score(brevio_engine* e, const char* text, size_t size) {
  return guarded(e, [&] {
    if (brevio_status s = e->check_started(); s != BREVIO_OK) return s;
    if (!text && size > 0) return e->fail(BREVIO_BAD_ARGUMENT, "No score text given.");
    e->session->read_score_text(std::string(text ? text : "", size));
    return BREVIO_OK;
  });
}

brevio_status brevio_load_score_file(brevio_engine* e, const char* path) {
  return with_file(e, path, "score file", [&](const unsigned char* bytes, std::size_t size) {
    return brevio_load_score(e, reinterpret_cast<const char*>(bytes), size);
  });
}

brevio_status brevio_load_midi(brevio_engine* e, const void* bytes, size_t size) {
  return guarded(e, [&] {
    if (brevio_status s = e->check_started(); s != BREVIO_OK) return s;
    if (!bytes && size > 0) return e->fail(BREVIO_BAD_ARGUMENT, "No MIDI data given.");
    const auto* first = static_cast<const uint8_t*>(bytes);
    e->session->read_midi_data(std::vector<uint8_t>(first, first + size));
    return BREVIO_OK;
  });
}

brevio_status brevio_load_midi_file(brevio_engine* e, const char* path) {
  return with_file(e, path, "MIDI file", [&](const unsigned char* bytes, std::size_t size) {
    return brevio_load_midi(e, bytes, size);
  });
}

brevio_status brevio_send_score_line(brevio_engine* e, const char* line) {
  return guarded(e, [&] {
    if (brevio_status s = e->check_started(); s != BREVIO_OK) return s;
    if (!line) return e->fail(BREVIO_BAD_ARGUMENT, "No score line given.");
    // An empty string means the line was accepted. A problem is a mere refusal and the run goes
    // on, whereas something thrown ends it through guarded.
    std::string problem = e->session->send_score_line(line);
    if (!problem.empty()) return e->fail(BREVIO_BAD_ARGUMENT, problem);
    return BREVIO_OK;
  });
}

brevio_status brevio_send_midi(brevio_engine* e, const unsigned char* message, size_t size) {
  return guarded(e, [&] {
    if (brevio_status s = e->check_started(); s != BREVIO_OK) return s;
    if (!message) return e->fail(BREVIO_BAD_ARGUMENT, "No MIDI message given.");
    std::string problem = e->session->send_midi(message, size);
    if (!problem.empty()) return e->fail(BREVIO_BAD_ARGUMENT, problem);
    return BREVIO_OK;
  });
}

brevio_status brevio_render_double(brevio_engine* e, double* out, size_t frames,
                                   size_t* rendered) {
  return render(e, out, frames, rendered);
}

brevio_status brevio_render_float(brevio_engine* e, float* out, size_t frames, size_t* rendered) {
  return render(e, out, frames, rendered);
}

int brevio_channels(const brevio_engine* e) {
  // After a run-time error the session is gone, so this is 0 again, as before compiling. The
  // queries below fall back likewise, brevio_time to 0 and brevio_score_end to -1.
  if (!e || !e->session) return 0;
  return e->session->state().orchestra->global->outchannels;
}

int brevio_sample_rate(const brevio_engine* e) {
  if (!e || !e->session) return 0;
  return e->session->state().orchestra->global->srate;
}

double brevio_score_end(const brevio_engine* e) {
  return e && e->session ? e->session->last_event_time() : -1.0;
}

double brevio_time(const brevio_engine* e) { return e && e->session ? e->session->now() : 0.0; }

int brevio_finished(const brevio_engine* e) {
  if (!e) return 1;
  return e->failed || e->ended ? 1 : 0;
}

const char* brevio_error(const brevio_engine* e) { return e ? e->error.c_str() : ""; }

const char* brevio_messages(const brevio_engine* e) {
  // read flushes the stream and so is not const; the cast lets a query call it.
  return e ? const_cast<brevio_engine*>(e)->messages.read() : "";
}

const char* brevio_version(void) { return BREVIO_VERSION; }

}  // extern "C"

// The C API (include/brevio.h): the same sound as the command line, the
// reports of a compile as data, calls out of order refused, a run-time
// error that ends the run, events sent while rendering, and memory that
// stays flat over many engines.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brevio.h"
#include "support/run_brevio.h"

namespace {

// Drives brevio engines through the C API and checks statuses, error text and rendered samples.
// The helpers wrap the raw calls: an engine is created, an orchestra string compiled, a score
// loaded, and frames are pulled until the run ends. That order matters, because the engine refuses
// calls made too early or too late, and one test checks just that. An owning pointer destroys the
// engine at the end of its scope, so an ASSERT that returns early does not leak it.
struct EngineDeleter {
  void operator()(brevio_engine* e) const { brevio_destroy(e); }
};
using Engine = std::unique_ptr<brevio_engine, EngineDeleter>;

// EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
Engine make_engine() {
  brevio_engine* e = nullptr;
  EXPECT_EQ(brevio_create(&e), BREVIO_OK);
  return Engine(e);
}

brevio_status compile(brevio_engine* e, const std::string& orchestra) {
  return brevio_compile(e, orchestra.data(), orchestra.size());
}

brevio_status load_score(brevio_engine* e, const std::string& score) {
  return brevio_load_score(e, score.data(), score.size());
}

// Every frame to the end of the run.
std::vector<double> render_all(brevio_engine* e) {
  // Needs a compiled engine: before a compile the channel count is 0 and the blocks would be
  // empty.
  const auto channels = static_cast<std::size_t>(brevio_channels(e));
  std::vector<double> sound;
  for (;;) {
    // 777 is not a multiple of kTone's 80-sample control period (8000 / 100), so calls stop in the
    // middle of a period and the engine has to carry on from there.
    std::vector<double> block(777 * channels);
    std::size_t rendered = 0;
    EXPECT_EQ(brevio_render_double(e, block.data(), 777, &rendered), BREVIO_OK)
        << brevio_error(e);
    sound.insert(sound.end(), block.begin(), block.begin() + rendered * channels);
    // A short block is the sign of the end. A run of 8000 frames takes ten full blocks (7770
    // frames) and an eleventh of 230; a length that is an exact multiple of 777 takes one more
    // call that yields 0.
    if (rendered < 777) return sound;
  }
}

// The two channels carry different signals, a sine and the bare phase, so swapped or mixed
// channels would show. The phase step has 8000 written into it, so at another sample rate the
// pitch changes but the length does not.
const char* const kTone =
    "global { srate 8000; krate 100; outchannels 2; }\n"
    "instr tone(freq) {\n"
    "  asig ph;\n"
    "  ph = ph + freq / 8000; if (ph > 1) { ph = ph - 1; }\n"
    "  output(0.5 * sin(6.283185307 * ph), 0.25 * ph);\n"
    "}\n";

// The samples of a 16-bit WAVE file's data chunk.
std::vector<int16_t> wave_samples(const std::string& bytes) {
  std::vector<int16_t> samples;
  // Eight bytes are skipped from here: the four-letter chunk name and its four-byte size. The size
  // is not read, so the samples must run to the end of the file.
  const std::size_t at = bytes.find("data");
  if (at == std::string::npos) return samples;
  // Low byte first. The casts to uint8_t stop a byte of 0x80 or more from spreading its sign:
  // bytes 01 80 give 0x8001, which is -32767.
  for (std::size_t i = at + 8; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                           static_cast<uint8_t>(bytes[i + 1]) << 8));
  return samples;
}

// As the sound files hold them (soundfile/sink.h).
int16_t to_16bit(double x) {
  // Only NaN differs from itself. It must be caught first, as it fails both range tests below and
  // converting it to an integer is undefined.
  if (x != x) return 0;
  if (x <= -1.0) return -32767;
  if (x >= 1.0) return 32767;
  // The cast drops the fraction toward zero, so 0.5 gives 16383 (from 16383.5) and -0.5 gives
  // -16383.
  return static_cast<int16_t>(x * 32767.0);
}

TEST(Api, RendersWhatTheCommandLineWrites) {
  const std::string dir = scratch_dir("api_same_sound");
  // The notes overlap from 0.2 on and both last until 0.7, so mixing is compared too.
  const std::string score = "0 tone 0.7 440\n0.2 tone 0.5 660\n";
  write_file(dir + "/t.saol", kTone);
  write_file(dir + "/t.sasl", score);
  RunResult r = run_brevio({"-orc", "t.saol", "-sco", "t.sasl", "-out", "t.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<int16_t> file = wave_samples(read_file(dir + "/t.wav"));

  Engine e = make_engine();
  ASSERT_EQ(compile(e.get(), kTone), BREVIO_OK) << brevio_error(e.get());
  ASSERT_EQ(load_score(e.get(), score), BREVIO_OK);
  EXPECT_EQ(brevio_channels(e.get()), 2);
  EXPECT_EQ(brevio_sample_rate(e.get()), 8000);
  // The score end is the start time of the last event, not the end of its sound, which comes at
  // 0.7.
  EXPECT_DOUBLE_EQ(brevio_score_end(e.get()), 0.2);
  const std::vector<double> sound = render_all(e.get());
  EXPECT_EQ(brevio_finished(e.get()), 1);
  // Equal sizes must be certain before the loop uses one index for both.
  ASSERT_EQ(sound.size(), file.size());
  for (std::size_t i = 0; i < sound.size(); ++i)
    ASSERT_EQ(to_16bit(sound[i]), file[i]) << "sample " << i;
  // The float form holds the same values, rounded.
  Engine f = make_engine();
  ASSERT_EQ(compile(f.get(), kTone), BREVIO_OK);
  ASSERT_EQ(load_score(f.get(), score), BREVIO_OK);
  // Room for about half the run: with 11200 doubles (5600 frames) this is 5610 floats, or 2805
  // frames, which matches 11200 / 4 + 5 below. One large block is thus compared with sound
  // rendered in blocks of 777.
  std::vector<float> floats(sound.size() / 2 + 10);
  std::size_t rendered = 0;
  ASSERT_EQ(brevio_render_float(f.get(), floats.data(), floats.size() / 2, &rendered), BREVIO_OK);
  ASSERT_EQ(rendered, sound.size() / 4 + 5);
  for (std::size_t i = 0; i < rendered * 2; ++i) EXPECT_EQ(floats[i], static_cast<float>(sound[i]));
  // What the program prints is kept, not printed.
  EXPECT_NE(std::string(brevio_messages(e.get())).find("Read 2 score events."), std::string::npos);
}

TEST(Api, SampleRateOverride) {
  Engine e = make_engine();
  // The rate has to be set before the compile; afterwards the call is refused.
  ASSERT_EQ(brevio_set_sample_rate(e.get(), 16000), BREVIO_OK);
  ASSERT_EQ(compile(e.get(), kTone), BREVIO_OK) << brevio_error(e.get());
  ASSERT_EQ(load_score(e.get(), "0 tone 0.5 440\n"), BREVIO_OK);
  EXPECT_EQ(brevio_sample_rate(e.get()), 16000);
  EXPECT_EQ(render_all(e.get()).size(), 2u * 8000);
  // A control rate that does not divide the rate given ends the run.
  Engine odd = make_engine();
  // 8050 / 100 would be 80.5 samples in a control period. The compile call reports this as a
  // run-time error, not as a compile error.
  ASSERT_EQ(brevio_set_sample_rate(odd.get(), 8050), BREVIO_OK);
  EXPECT_EQ(compile(odd.get(), kTone), BREVIO_RUNTIME_ERROR);
  EXPECT_NE(std::string(brevio_error(odd.get())).find("Control rate doesn't evenly divide"),
            std::string::npos)
      << brevio_error(odd.get());
}

struct Report {
  int line, column, is_error;
  std::string message;
};

std::vector<Report> reports(brevio_engine* e) {
  std::vector<Report> out;
  for (std::size_t i = 0; i < brevio_diagnostic_count(e); ++i) {
    Report r{};
    const char* message = nullptr;
    EXPECT_EQ(brevio_diagnostic(e, i, &r.line, &r.column, &r.is_error, &message), BREVIO_OK);
    // Copied into a string, so the report does not depend on the engine keeping its text.
    r.message = message;
    out.push_back(r);
  }
  return out;
}

TEST(Api, CompileErrorsComeBackAsReportsWithPositions) {
  struct Case {
    const char* name;
    const char* orchestra;
    int line, column;
    const char* message;
  };
  // Columns count from 1: in "  x = 1 2;" the stray 2 is the ninth character. The undeclared name
  // is reported with its line only, and its column is 0.
  const Case cases[] = {
      {"syntax", "instr a() {\n  asig x;\n  x = 1 2;\n}\n", 3, 9, "expected"},
      {"undeclared", "instr a() {\n  asig x;\n  x = y;\n}\n", 3, 0, "Unknown symbol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e = make_engine();
    ASSERT_EQ(compile(e.get(), c.orchestra), BREVIO_COMPILE_ERROR);
    std::vector<Report> r = reports(e.get());
    std::erase_if(r, [](const Report& report) { return !report.is_error; });  // warnings
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].line, c.line);
    EXPECT_EQ(r[0].column, c.column);
    EXPECT_NE(r[0].message.find(c.message), std::string::npos) << r[0].message;
    EXPECT_NE(std::string(brevio_error(e.get())).find(c.message), std::string::npos);
    // The engine compiles another orchestra afterwards.
    ASSERT_EQ(compile(e.get(), kTone), BREVIO_OK) << brevio_error(e.get());
    // A successful compile clears the reports of the failed one before it.
    EXPECT_EQ(brevio_diagnostic_count(e.get()), 0u);
  }
}

TEST(Api, CallsOutOfOrderAndBadArgumentsAreRefused) {
  Engine e = make_engine();
  double frame[2];
  EXPECT_EQ(brevio_render_double(e.get(), frame, 1, nullptr), BREVIO_BAD_STATE);
  EXPECT_EQ(load_score(e.get(), "0 tone 1 440\n"), BREVIO_BAD_STATE);
  EXPECT_EQ(brevio_send_score_line(e.get(), "0 tone 1 440"), BREVIO_BAD_STATE);
  EXPECT_EQ(brevio_set_interpolation(e.get(), 7), BREVIO_BAD_ARGUMENT);
  EXPECT_EQ(brevio_load_bank(e.get(), 2, "x.sf2"), BREVIO_BAD_ARGUMENT);
  // A compile that fails leaves the engine as new: it still has no channels, and the compile below
  // succeeds. Only a successful compile closes the door to another.
  EXPECT_EQ(brevio_compile_file(e.get(), "/nonexistent/o.saol"), BREVIO_FILE_ERROR);
  EXPECT_NE(std::string(brevio_error(e.get())).find("/nonexistent/o.saol"), std::string::npos);
  EXPECT_EQ(brevio_channels(e.get()), 0);
  ASSERT_EQ(compile(e.get(), kTone), BREVIO_OK);
  EXPECT_EQ(compile(e.get(), kTone), BREVIO_BAD_STATE);
  EXPECT_EQ(brevio_set_sample_rate(e.get(), 8000), BREVIO_BAD_STATE);
  EXPECT_EQ(brevio_load_score_file(e.get(), "/nonexistent/s.sasl"), BREVIO_FILE_ERROR);
  // The line has no duration, so it is refused when sent and not later while rendering.
  EXPECT_EQ(brevio_send_score_line(e.get(), "0 tone"), BREVIO_BAD_ARGUMENT);
  EXPECT_NE(brevio_error(e.get())[0], '\0');
  // A system exclusive message is refused even when complete; the note-on below is refused because
  // its velocity byte is missing.
  const unsigned char sysex[] = {0xF0, 0x7E, 0xF7};
  EXPECT_EQ(brevio_send_midi(e.get(), sysex, sizeof sysex), BREVIO_BAD_ARGUMENT);
  const unsigned char short_note[] = {0x90, 60};
  EXPECT_EQ(brevio_send_midi(e.get(), short_note, sizeof short_note), BREVIO_BAD_ARGUMENT);
  // None of that harmed the run.
  EXPECT_EQ(brevio_send_score_line(e.get(), "0 tone 0.1 440"), BREVIO_OK);
  // 0.1 s at 8000 Hz is 800 frames of two channels.
  EXPECT_EQ(render_all(e.get()).size(), 2u * 800);
  brevio_destroy(nullptr);
}

TEST(Api, ARunTimeErrorEndsTheRun) {
  // The index grows before each write, so the passes write v[1], v[2] and then v[3], one past the
  // end of a three-element array. The third control pass, well inside the 100 frames asked for,
  // raises the error.
  const char* orchestra =
      "global { srate 1000; krate 100; }\n"
      "instr a() {\n  ksig i, v[3];\n  i = i + 1;\n  v[i] = 1;\n}\n";
  Engine e = make_engine();
  ASSERT_EQ(compile(e.get(), orchestra), BREVIO_OK) << brevio_error(e.get());
  ASSERT_EQ(load_score(e.get(), "0 a 1\n"), BREVIO_OK);
  std::vector<double> sound(100);
  std::size_t rendered = 99;
  EXPECT_EQ(brevio_render_double(e.get(), sound.data(), 100, &rendered), BREVIO_RUNTIME_ERROR);
  EXPECT_LT(rendered, 100u);
  EXPECT_NE(std::string(brevio_error(e.get())).find("Array 'v' out of bounds"), std::string::npos)
      << brevio_error(e.get());
  EXPECT_EQ(brevio_finished(e.get()), 1);
  EXPECT_EQ(brevio_render_double(e.get(), sound.data(), 1, &rendered), BREVIO_BAD_STATE);
  // An engine whose run has ended cannot be used again, not even for a new compile.
  EXPECT_EQ(compile(e.get(), kTone), BREVIO_BAD_STATE);
  EXPECT_EQ(brevio_channels(e.get()), 0);
}

TEST(Api, EventsSentWhileRendering) {
  const char* orchestra =
      "global { srate 1000; krate 100; outchannels 1; }\n"
      "instr a(x) { output(x); }\n"
      "instr m(note, vel) preset 3 { output(vel / 1000 + 1); }\n";
  Engine e = make_engine();
  ASSERT_EQ(brevio_set_hold(e.get(), 1), BREVIO_OK);
  ASSERT_EQ(compile(e.get(), orchestra), BREVIO_OK) << brevio_error(e.get());
  // 20 frames are two control periods of 10 samples, in one channel.
  std::vector<double> block(20);
  std::size_t rendered = 0;
  // Held, an engine with nothing to play renders silence.
  ASSERT_EQ(brevio_render_double(e.get(), block.data(), 20, &rendered), BREVIO_OK);
  EXPECT_EQ(rendered, 20u);
  EXPECT_EQ(block, std::vector<double>(20, 0.0));
  // A line whose time is past plays from the next control period.
  ASSERT_EQ(brevio_send_score_line(e.get(), "0 a 0.01 0.5"), BREVIO_OK);
  ASSERT_EQ(brevio_render_double(e.get(), block.data(), 20, &rendered), BREVIO_OK);
  // The note lasts 0.01 s, exactly one control period: ten frames of 0.5, then silence.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], i < 10 ? 0.5 : 0.0) << i;
  // A MIDI note on the preset's channel starts the MIDI instrument.
  const unsigned char note_on[] = {0xC0, 3};
  ASSERT_EQ(brevio_send_midi(e.get(), note_on, 2), BREVIO_OK);
  const unsigned char on[] = {0x90, 60, 100};
  ASSERT_EQ(brevio_send_midi(e.get(), on, 3), BREVIO_OK);
  ASSERT_EQ(brevio_render_double(e.get(), block.data(), 20, &rendered), BREVIO_OK);
  // Velocity 100 gives 100 / 1000 + 1 = 1.1, a level instrument a was not asked to play.
  EXPECT_GT(block[19], 1.0);
  // The end line finishes the run although hold is on and the MIDI note was never released.
  ASSERT_EQ(brevio_send_score_line(e.get(), "0 end"), BREVIO_OK);
  ASSERT_EQ(brevio_render_double(e.get(), block.data(), 20, &rendered), BREVIO_OK);
  EXPECT_EQ(brevio_finished(e.get()), 1);
}

// Many engines one after another leave the heap where it was (with
// LeakSanitizer on in the sanitizer tree, nothing leaks either).
TEST(Api, AThousandEnginesLeaveMemoryFlat) {
  const std::string score = "0 tone 0.05 440\n";
  auto cycle = [&] {
    Engine e = make_engine();
    ASSERT_EQ(compile(e.get(), kTone), BREVIO_OK);
    ASSERT_EQ(load_score(e.get(), score), BREVIO_OK);
    ASSERT_EQ(render_all(e.get()).size(), 2u * 400);
  };
  // Warm-up, so that memory allocated once and kept is already counted in the first figure.
  for (int i = 0; i < 50; ++i) cycle();
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 1000; ++i) cycle();
  const std::size_t after = mallinfo2().uordblks;
  // 64 KiB over 1000 engines allows about 65 bytes each, so even a small block lost by every
  // engine would fail the test.
  EXPECT_LT(after, before + 64 * 1024) << "in use before " << before << ", after " << after;
}

}  // namespace

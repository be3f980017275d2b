// The block form of the audio pass against the per-sample walk: each
// orchestra of the table is rendered twice, once as the engine chooses and
// once with every audio pass walked sample by sample, and every mixed
// sample (and everything printed) must be the same.  Cases marked `block`
// must take the block form, `fused` the block form with a group of
// statements kept sample by sample (what would change their results in
// block operations), `walk` the per-sample walk throughout.  The pieces of
// the examples gallery are compared the same way, and orchestras that stop
// with a run-time error must stop with the walk's first message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/program.h"
#include "ground/random.h"
#include "engine/run_state.h"
#include "engine/scheduler.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "score/midi.h"
#include "score/sasl.h"
#include "semantics/global.h"
#include "semantics/semantics.h"
#include "semantics/symbols.h"
#include "support/case_name.h"
#include "support/orchestra_text.h"

namespace {

// Renders small orchestras, example pieces and failing orchestras twice, once with audio_walk_only
// set and once without, and compares the two runs. The walk gives the reference, and the other run
// must match it bit for bit in its samples, or word for word in its error. Each comparison uses
// two separate RunStates, a local one for the walk and the fixture's state_ for the engine's own
// choice, and one render is finished before the next starts. The table rows and the failing
// orchestras share one play method with fixed notes, while the gallery pieces have their own,
// driven by a score or MIDI file. After a table render that runs to its end, the compiled program
// is also inspected, so a row can state which form its instrument must take.
enum class Form { block, fused, walk, either };

// Rows are filled by position, so the order of the fields matters. kernels comes last because only
// rows that check it need to give a value.
struct Case {
  // More than a label: the test compares it with three fixed names to add bus routing or to expect
  // unshared tables, so renaming those rows changes how they are run. The names must also stay
  // distinct once plain_case_name has turned them into test names.
  const char* name;
  // Of instrument `t`: block operations only; block operations with a
  // group of statements run sample by sample; the per-sample walk.
  Form form;
  // Only the inspection uses this name. The notes go to instrument t in any case, so a row that
  // checks fx needs a t that feeds it through a bus.
  const char* checked;  // the instrument whose form is checked
  // Must define an instrument named t with one parameter, because play sends its notes there. Text
  // that begins with "global" is used as it stands; otherwise a global block is put in front of
  // it.
  const char* orchestra;
  int kernels = -1;  // block operations through opcode kernels the plan must have (-1: any)
};

// 1000 samples and 100 control periods a second make 10 samples per period, small enough to work
// out by hand at which sample and in which period something happens. The row with 8000 and 50 has
// 160 samples per period instead.
const char* const header = "global { srate 1000; krate 100; outchannels 2; }\n";

// What makes a row `fused` is mostly a value passed from one sample to the next. In the feedback
// row y needs the y of the sample before, so its statement can't be computed for 10 samples in one
// operation. The row whose aline lacks a final value still has to run cleanly: its last given
// value is reached after 0.05 + 0.4 = 0.45 s, and the longest note lasts 0.3 s.
const Case cases[] = {
    {"subtractive voice", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5, 0.33); ksig e; asig y;\n"
     "  e = kline(0, 0.05, 0.8, 0.1, 0.2, 0.2, 0);\n"
     "  y = lopass(oscil(w, f) * e, 120);\n"
     "  output(y, -y); }\n"},
    {"operators, audio-rate cutoff, reassignment", Form::block, "t",
     "instr t(f) { table w(harm, 50, 1, 0, 0.3); ksig kc; asig a, b, c;\n"
     "  kc = kc + 15;\n"
     "  a = oscil(w, f * 1.5);\n"
     "  b = hipass(a, 100 + kc);\n"
     "  c = (a > b) ? a - b : -(a * b);\n"
     "  c = c * 0.5 + (a <= 0 && b != 0) - (a == b || !a);\n"
     "  output(c, b); }\n"},
    {"loop count, negative frequency, two oscillators", Form::block, "t",
     "instr t(f) { table w(harm, 32, 1, 0.2); table v(harm, 3, 1); asig a, b;\n"
     "  a = oscil(w, f, 3);\n"
     "  b = oscil(v, -f * 3.3) * 0.5;\n"
     "  output(a + b); }\n"},
    {"two oscillators, tables of any length", Form::block, "t",
     "instr t(f) { table w(harm, 37, 1, 0.2); table v(harm, 3, 1); asig a, b;\n"
     "  a = oscil(w, f);\n"
     "  b = oscil(v, f * 3.3) * 0.5;\n"
     "  output(a + b); }\n"},
    {"envelopes in the audio pass", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.3); ksig k; asig a, b, e;\n"
     "  k = kline(0, 0.04, 1, 0.1, 0.3);\n"
     "  e = aline(0, 0.03, 1, 0.05, 0.5, 0.1, 0);\n"
     "  a = aexpon(0.01, 0.07, 1, 0.1, 0.2) * oscil(w, f);\n"
     "  b = kexpon(1, 0.1, 0.1) + k * e;\n"
     "  output(a * b, e - k); }\n"},
    {"envelope without its final value: may fail", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1); asig a;\n"
     "  a = oscil(w, f) * aline(0, 0.05, 1, 0.4, 0.5, 0.6);\n"
     "  output(a); }\n"},
    {"two-pole filters", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5, 0.3, 0.2); ksig bw; asig x, a, b, c;\n"
     "  bw = bw + 3;\n"
     "  x = oscil(w, f);\n"
     "  a = bandpass(x, f * 2, 30 + bw);\n"
     "  b = bandstop(x, 200, bw);\n"
     "  c = biquad(a + b, 0.2, 0.3, 0.2, -0.4, 0.1);\n"
     "  output(c, a - b); }\n"},
    {"effects through their kernels", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5, 0.3); ksig r; asig x, a, b, c;\n"
     "  r = port(f * 0.02, 0.05);\n"
     "  x = oscil(w, f) * port(1, 0.1);\n"
     "  a = reverb(x, 0.3);\n"
     "  b = chorus(x, r, 0.5) + flange(x * 0.5, 0.7, 100 * r);\n"
     "  c = reverb(x, 100, 0.5, 300, 0.1);\n"
     "  output(a + c, b); }\n",
     5},
    {"reverb with three pairs, beside a comb", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5); asig x, a;\n"
     "  x = oscil(w, f);\n"
     "  a = reverb(x, 100, 0.5, 300, 0.2, 400, 0.1) + comb(x, 0.007, 0.5);\n"
     "  output(a, x); }\n",
     3},
    {"delays, one of them able to fail", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5); asig x, a, b;\n"
     "  x = oscil(w, f);\n"
     "  a = delay1(x) + delay(x, 0.013);\n"
     "  b = comb(x, 0.007, 0.5);\n"
     "  output(a, b); }\n"},
    {"delay lines in series", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5); asig x, a, b;\n"
     "  x = oscil(w, f);\n"
     "  a = allpass(x, 0.005, 0.6) + delay(x, 0.002);\n"
     "  b = comb(a, 0.011, 0.4);\n"
     "  output(a, b); }\n"},
    {"one random call site", Form::block, "t",
     "instr t(f) { asig a;\n"
     "  a = lopass(arand(0.5), f * 4);\n"
     "  output(a, a * 0.5); }\n"},
    {"table reads and the other oscillators", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.2); table s(lineseg, 100, 0, 0, 50, 1, 99, -1);\n"
     "  ksig ko; asig ph, a, b, c;\n"
     "  ko = koscil(w, f * 0.1);\n"
     "  ph = aphasor(f);\n"
     "  a = tableread(w, ph * 63);\n"
     "  b = loscil(s, f, 20);\n"
     "  c = doscil(s);\n"
     "  output(a * ko + c, b); }\n"},
    {"math and pitch opcodes", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.4); asig x, y;\n"
     "  x = oscil(w, f);\n"
     "  y = sin(x * 3) + pow(abs(x), 1.5) - frac(x * 7) + min(x, 0.2, -x) + max(x, 0)\n"
     "      + exp(x) * 0.1 + floor(x * 4) * 0.2 + sqrt(abs(x)) + cpsmidi(60 + x) * 0.001;\n"
     "  output(y * 0.2, dbamp(ampdb(abs(x) + 1))); }\n"},
    {"oscil frequencies: a pure call per period, an audio-rate vibrato", Form::block, "t",
     "instr t(f) { table w(harm, 128, 1, 0.3, 0.1); table l(harm, 16, 1); asig v, a;\n"
     "  v = 1 + 0.05 * oscil(l, 7);\n"
     "  a = oscil(w, cpsmidi(40 + f * 0.1)) + oscil(w, f * v, 40) + oscil(w, -f * v);\n"
     "  output(a * 0.3, cpsoct(8 + v) / 1000); }\n"},
    {"FM: audio-rate frequencies of every size and sign", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.4); table l(harm, 16, 1); asig m, a, b, c;\n"
     "  m = oscil(l, 7) * f * 20;\n"
     "  a = oscil(w, f + m);\n"
     "  b = oscil(w, f * 0.5 + m * 0.01, 4);\n"
     "  c = oscil(w, m * 0.002) + aphasor(f + m * 0.1);\n"
     "  output(a + c, b); }\n"},
    {"sampling at audio-rate speeds and positions", Form::block, "t",
     "instr t(f) { table w(lineseg, 100, 0, 0, 50, 1, 99, -1); table l(harm, 16, 1);\n"
     "  asig v, a, b, c;\n"
     "  v = 1 + 0.5 * oscil(l, 3);\n"
     "  a = loscil(w, f * v, 20, 10, 90) + loscil(w, f, 40);\n"
     "  b = tableread(w, 49.5 + 49 * oscil(l, 11)) + tableread(w, 10.25);\n"
     "  c = koscil(l, f) * doscil(w);\n"
     "  output(a + c, b); }\n"},
    {"sampling and grains over periods of many batches", Form::block, "t",
     "global { srate 8000; krate 50; outchannels 2; }\n"
     "instr t(f) { table w(lineseg, 100, 0, 0, 50, 1, 99, -1); table h(window, 32, 2);\n"
     "  asig a, b;\n"
     "  a = loscil(w, f, 20, 10, 90) + loscil(w, f * 3.7, 40);\n"
     "  b = grain(w, h, 400, f, 0.5, 0.05, 0, 1);\n"
     "  output(a, b); }\n"},
    {"fracdelay through every method", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5); ksig m; asig x, y;\n"
     "  m = m < 1 ? 1 : (m > 4 ? 2 : m + 1);\n"
     "  x = oscil(w, f);\n"
     "  y = fracdelay(m, m == 1 ? 0.006 : 0.0025 + 0.001 * x, x);\n"
     "  output(y, delay(x, 0)); }\n"},
    {"plucked, buzzing and granular", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5, 0.3); table h(window, 32, 2);\n"
     "  table n(random, 50, 1, -1, 1); asig v, a, b, c;\n"
     "  v = 1 + 0.1 * oscil(w, 2);\n"
     "  a = pluck(f * v, 20, n, 0.98, f) + pluck(f, 7, n, 1, 3);\n"
     "  b = buzz(f * v, 0, 1, 0.7) + buzz(f, 3, 2, 0.5);\n"
     "  c = grain(w, h, 40, f, 0.5, 0.05, 0.01, 1);\n"
     "  output(a + b, c); }\n"},
    {"linear random", Form::block, "t",
     "instr t(f) { asig a; a = lopass(alinrand(-0.5, 0.5), f * 3); output(a); }\n"},
    {"exponential random", Form::block, "t",
     "instr t(f) { asig a; a = hipass(aexprand(0.2), f); output(a); }\n"},
    {"gaussian random", Form::block, "t",
     "instr t(f) { asig a; a = agaussrand(0, 0.1) * f * 0.01; output(a); }\n"},
    {"poisson random", Form::block, "t",
     "instr t(f) { asig a; a = lopass(apoissonrand(0.01), f); output(a); }\n"},
    {"divisions over values of the period", Form::block, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5); asig a;\n"
     "  a = oscil(w, f) / (f * 0.01) + floor(s_rate / f + 0.5);\n"
     "  output(a * (2 / f)); }\n"},
    {"feedback", Form::fused, "t",
     "instr t(f) { table w(harm, 64, 1); asig y;\n"
     "  y = y * 0.9 + oscil(w, f) * 0.1;\n"
     "  output(y); }\n"},
    {"audio-rate if", Form::fused, "t",
     "instr t(f) { asig ph;\n"
     "  ph = ph + f / s_rate;\n"
     "  if (ph >= 1) { ph = ph - 1; }\n"
     "  output(ph * 2 - 1); }\n"},
    {"two random call sites", Form::fused, "t",
     "instr t(f) { asig a, b;\n"
     "  a = arand(0.5);\n"
     "  b = lopass(arand(0.5), f);\n"
     "  output(a, b); }\n"},
    {"tablewrite then read", Form::fused, "t",
     "instr t(f) { table w(harm, 64, 1); asig a, i;\n"
     "  i = i + 1;\n"
     "  tablewrite(w, 5, i * 0.001);\n"
     "  a = oscil(w, f);\n"
     "  output(a); }\n"},
    {"adump", Form::fused, "t",
     "instr t(f) { table w(harm, 16, 1); asig a;\n"
     "  a = oscil(w, f);\n"
     "  adump(a);\n"
     "  output(a); }\n"},
    {"user opcode inlined", Form::block, "t",
     "aopcode tone(table w, ksig f) { asig y; y = lopass(oscil(w, f), 200); return(y); }\n"
     "instr t(f) { table w(harm, 64, 1, 0.5); asig a;\n"
     "  a = tone(w, f) + tone(w, f * 2);\n"
     "  output(a); }\n"},
    {"opcode array", Form::either, "t",
     "aopcode tone(table w, ksig f) { asig y; y = oscil(w, f); return(y); }\n"
     "instr t(f) { oparray tone[2]; table w(harm, 64, 1, 0.5); asig a;\n"
     "  a = tone[0](w, f) + tone[1](w, f * 1.5);\n"
     "  output(a); }\n"},
    {"buses written and read", Form::fused, "t",
     "instr t(f) { table w(harm, 64, 1); asig a;\n"
     "  a = oscil(w, f);\n"
     "  outbus(b1, a);\n"
     "  output(a * 0.5); }\n"
     "instr fx() { asig l; l = l * 0.5 + input[0]; outbus(b1, l * 0.1); output(l, input[0]); }\n"},
    {"feedback through a filter, blocks on both sides", Form::fused, "t",
     "instr t(f) { table w(harm, 64, 1, 0.5); asig x, y, z;\n"
     "  x = oscil(w, f) * 0.5;\n"
     "  y = lopass(x + z * 0.3, 150);\n"
     "  z = delay1(y) - x * 0.1;\n"
     "  output(lopass(y, 90), z); }\n"},
    {"audio-rate while and division", Form::fused, "t",
     "instr t(f) { table w(harm, 64, 1); asig a, n, s;\n"
     "  a = oscil(w, f);\n"
     "  n = 0; s = 0;\n"
     "  while (n < 3) { s = s + a / (n + 1); n = n + 1; }\n"
     "  output(hipass(s, 50), a); }\n"},
    {"random sites on either side of an if", Form::fused, "t",
     "instr t(f) { asig a, b, c;\n"
     "  a = arand(0.3);\n"
     "  if (a > 0) { b = a * 2; } else { b = alinrand(0, 1); }\n"
     "  c = lopass(b, f * 3) + arand(0.1);\n"
     "  output(c); }\n"},
    {"effect reading input", Form::block, "fx",
     "instr t(f) { table w(harm, 64, 1, 0.5); asig a;\n"
     "  a = oscil(w, f);\n"
     "  outbus(b1, a, -a);\n"
     "  output(a * 0.5); }\n"
     "instr fx() { asig l, r;\n"
     "  l = lopass(input[0], 200) + delay(input[1], 0.01) * 0.3;\n"
     "  r = input[1] * 0.5 + input[0];\n"
     "  output(l, r); }\n"},
    {"only sample-by-sample statements", Form::walk, "t",
     "instr t(f) { asig ph;\n"
     "  ph = ph + f / s_rate;\n"
     "  if (ph >= 1) { ph = ph - 1; output(ph); }\n"
     "}\n"},
    {"a return of an inlined opcode", Form::walk, "t",
     "aopcode clip(asig x) { if (x > 0.5) { return(0.5); } return(x); }\n"
     "instr t(f) { table w(harm, 64, 1); asig a;\n"
     "  a = clip(oscil(w, f));\n"
     "  output(a); }\n"},
};

// A whole render: every channel of every period's mix, and what was printed.
struct Render {
  // Grouped by period, then by channel, not interleaved. With two channels of 10 samples per
  // period, index 37 in a failure message is period 1, channel 1, sample 7, all counted from 0.
  std::vector<double> samples;
  std::string printed;
  // Read from the program of the instrument named by `checked`, which is fx in one row. It keeps
  // its default, like the fields below, when that instrument isn't found or the run ends before
  // the inspection.
  bool block = false;  // instrument t took the block form
  bool fused = false;  // with a group of statements run sample by sample
  int64_t walked = 0;  // periods the block form handed to the walk
  int kernels = 0;     // block operations through an opcode's block kernel
  size_t shared_tables = 0;  // its tables generated once for all instances
};

// Shared by the sample test and the error test. play lets a RunError pass through, so each caller
// decides what it means: render reports it as a failure, and play_to_error keeps it as the result.
class AudioBlockRender : public OrchestraTextTest {
 protected:
  // Renders the notes through instrument t, filling out (everything but
  // what was printed).
  void play(RunState& st, const std::string& text, const char* checked, bool walk_only,
            Render& out) {
    feed(st, text);
    st.orchestra = new_orchestra(st.tree);
    // Set before parsing and run-time set-up, so the whole build and run of this state sees the
    // same choice. It is the only difference between the two renders of a comparison.
    st.audio_walk_only = walk_only;
    // Both renders start from the same seed, so random orchestras match only if the numbers are
    // also drawn in the same order. With two call sites the walk alternates between them at each
    // sample, while whole-period operations would draw 10 for the first site and then 10 for the
    // second. That is why such rows are expected to be fused.
    st.random.seed(12345);
    parse_orchestra(st.tree, st.lexer, st.diagnostics, st.orchestra, semantic_parse_hooks(st));
    compile_checks(st);
    // Leaves out empty. The caller then checks the same flag and shows the captured text, which
    // holds the compiler's messages.
    if (st.diagnostics.compile_error_flag()) return;
    run_time_setup(&st);
    start_run(&st);
    Scheduler& s = *st.scheduler;
    // Each row is start, duration and the value of f. The notes last from 0 to 0.3 s, 0.05 to 0.25
    // s and 0.12 to 0.37 s, so from 0.12 to 0.25 s three instances of t sound together. Changing
    // an f changes more than pitch: some error orchestras depend on 47.5 being one of the values
    // and on 31 being below 40.
    const double notes[][3] = {{0, 0.3, 31}, {0.05, 0.2, 47.5}, {0.12, 0.25, 110}};
    for (const auto& n : notes) {
      ScoreEvent e = new_event(EV_INSTR, n[0]);
      e.name = "t";
      e.dur = n[1];
      e.values = {n[2]};
      s.insert(std::move(e));
    }
    // At krate 100 the limit is one second, well past the end of the last note at 0.37 s; at krate
    // 50 it is two. The loop ends sooner if the scheduler stops running, and the limit bounds a
    // run that would go on.
    for (int i = 0; i < 100 && s.running; ++i) {
      s.control_period(-1);
      for (const std::vector<double>& channel : s.output.mix)
        out.samples.insert(out.samples.end(), channel.begin(), channel.end());
    }
    // Inspected after the loop, so that periods_walked covers the whole run, and before the caller
    // ends the run time. A RunError thrown in the loop skips this part.
    Symbol* t = st.orchestra->global->symbols->find_instrument(checked);
    if (t) {
      const Program& p = program_for(&st, t->instr_decl());
      out.block = p.audio_block.usable;
      out.walked = p.audio_block.periods_walked;
      for (const BlockOp& op : p.audio_block.ops) {
        // One fused operation is enough to mark the whole plan, however many plain block
        // operations stand around it.
        out.fused = out.fused || op.kind == BlockKind::Fused;
        // Counts operations of kind Call that have a kernel set. Operations of other kinds add
        // nothing, so a row's expected number can't be read off by counting the opcodes in its
        // text.
        out.kernels += op.kind == BlockKind::Call && op.kernel;
      }
      out.shared_tables = p.shared_tables.size();
    }
  }

  Render render(RunState& st, const std::string& text, const char* checked, bool walk_only) {
    Render out;
    ::testing::internal::CaptureStdout();
    // Caught here, not in the test body, so that the capture is closed and the state torn down
    // after an error too. Google Test allows one stdout capture at a time, and a second render
    // follows. Since out is filled by reference, the samples made before the error are kept.
    try {
      play(st, text, checked, walk_only, out);
    } catch (const RunError& error) {
      ADD_FAILURE() << error.text();
    }
    // Text still in the stdio buffer belongs to this render, so it is flushed before the capture
    // is read.
    std::fflush(stdout);
    out.printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.diagnostics.compile_error_flag(), 0) << out.printed;
    // The scheduler is destroyed before the run time is ended. play_to_error and the gallery's
    // play keep the same order, also after an error or a failed compile.
    st.scheduler.reset();
    end_run_time(&st);
    return out;
  }
};

// Adds the parameter to the plain fixture. AudioBlockRender itself has none, which lets the error
// test use it with a different parameter type.
class AudioBlockTest : public AudioBlockRender, public ::testing::WithParamInterface<Case> {};

TEST_P(AudioBlockTest, SameSamplesAsThePerSampleWalk) {
  const Case& c = GetParam();
  // An orchestra with a global block of its own keeps its rates.
  std::string text = std::strncmp(c.orchestra, "global", 6) == 0 ? std::string(c.orchestra)
                                                                  : std::string(header) + c.orchestra;
  // Replaces the text built above: these two rows need a send that routes bus b1 to instrument fx,
  // which the common header doesn't have. Their orchestras carry no global block of their own, so
  // the text still has just one.
  if (std::string(c.name) == "buses written and read" ||
      std::string(c.name) == "effect reading input")
    text = "global { srate 1000; krate 100; outchannels 2; send(fx; ; b1); }\n" +
           std::string(c.orchestra);
  RunState walk_state;
  const Render walked = render(walk_state, text, c.checked, true);
  const Render blocked = render(state_, text, c.checked, false);
  // Shows that the flag took effect. If it were ignored, the block form would be compared with
  // itself and the samples would agree whatever it computed.
  EXPECT_FALSE(walked.block);
  // `block` needs a usable plan with no fused operation, `fused` a usable plan with at least one,
  // and `walk` neither. `either` leaves the choice to the engine and checks only the results.
  if (c.form != Form::either) {
    EXPECT_EQ(blocked.block, c.form != Form::walk);
    EXPECT_EQ(blocked.fused, c.form == Form::fused);
  }
  EXPECT_EQ(blocked.walked, 0) << "no period may fall back to the walk";
  if (c.kernels >= 0) {
    EXPECT_EQ(blocked.kernels, c.kernels);
  }
  // Stops the test on a mismatch, because the loop below indexes both vectors with one counter.
  // The check after it rejects two empty renders, which would otherwise count as equal.
  ASSERT_EQ(walked.samples.size(), blocked.samples.size());
  ASSERT_GT(walked.samples.size(), 0u);
  bool sound = false;
  for (size_t i = 0; i < walked.samples.size(); ++i) {
    // Guards against a row that proves nothing because both renders are silent. A NaN also counts
    // as sound, since it compares unequal to 0.
    sound = sound || walked.samples[i] != 0;
    // Bitwise equality (NaN included).
    ASSERT_EQ(0, std::memcmp(&walked.samples[i], &blocked.samples[i], sizeof(double)))
        << "sample " << i << ": walk " << walked.samples[i] << ", block " << blocked.samples[i];
  }
  EXPECT_TRUE(sound);
  // A table the instrument writes is each instance's own; the others here
  // have literal arguments and are shared.
  const bool writes = std::string(c.name) == "tablewrite then read";
  // The expectation is read from the text: a row must contain "table w" to be expected to share
  // tables. A new row whose tables all have other names would be expected to share none, so name
  // one of them w. The row that checks fx is skipped.
  if (std::string(c.checked) == "t") {
    EXPECT_EQ(blocked.shared_tables > 0,
              !writes && std::strstr(c.orchestra, "table w") != nullptr);
  }
  // Includes what was printed while compiling. For the adump row it also means that the dumped
  // values come out in the walk's order.
  EXPECT_EQ(walked.printed, blocked.printed);
}

INSTANTIATE_TEST_SUITE_P(Orchestras, AudioBlockTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Google Test accepts only letters, digits and underscores in these
                           // names, and the row names contain spaces and punctuation.
                           return plain_case_name(info.param.name);
                         });

// The pieces of the examples gallery, their first seconds played with their
// own score (or MIDI file) through the block form and through the walk.
// The sampler piece is left out: it reads a file another piece writes.
struct Piece {
  // The stem of the orchestra file: ".saol" is appended to it to find the text in the examples
  // directory.
  const char* name;
  // The ending picks the reader: ".mid" goes to the MIDI reader, anything else is read as a score.
  const char* events;  // <name>.sasl, or a MIDI file
};

const Piece pieces[] = {
    {"01-subtractive", "01-subtractive.sasl"}, {"02-fm", "02-fm.sasl"},
    {"03-pluck", "03-pluck.sasl"},             {"04-grain", "04-grain.sasl"},
    {"05-effects", "05-effects.sasl"},         {"06-voice-sample", "06-voice-sample.sasl"},
    {"07-spectral", "07-spectral.sasl"},       {"08-opcodes", "08-opcodes.sasl"},
    {"09-midi", "09-midi.mid"},           {"12-effects", "12-effects.sasl"},
};

// Has its own play because the pieces bring their own events and rates and run for more periods
// than the fixed notes need.
class AudioBlockExamplesTest : public OrchestraTextTest,
                               public ::testing::WithParamInterface<Piece> {
 protected:
  std::vector<double> play(RunState& st, bool walk_only) {
    // BREVIO_SOURCE_DIR must be defined by the build as a string naming the source tree, so the
    // pieces are found whatever the working directory is.
    const std::string dir = std::string(BREVIO_SOURCE_DIR) + "/examples/";
    const Piece& piece = GetParam();
    std::ifstream in(dir + piece.name + ".saol");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<double> samples;
    feed(st, text.str());
    st.orchestra = new_orchestra(st.tree);
    st.audio_walk_only = walk_only;
    st.random.seed(777);
    ::testing::internal::CaptureStdout();
    parse_orchestra(st.tree, st.lexer, st.diagnostics, st.orchestra, semantic_parse_hooks(st));
    compile_checks(st);
    // A failed compile skips the run but not the steps after it, so the capture is still closed
    // and its text shown with the failure.
    if (!st.diagnostics.compile_error_flag()) {
      run_time_setup(&st);
      start_run(&st);
      Scheduler& s = *st.scheduler;
      const std::string events = dir + piece.events;
      // Events are loaded after start_run because both ways need the run in place; the MIDI reader
      // is handed the scheduler's own pending list.
      if (events.ends_with(".mid"))
        read_midi_file(events.c_str(), s.pending, false);
      else
        read_score_file(&st, events.c_str());
      // The limit is in control periods, so the time covered depends on the piece: 8 seconds at a
      // krate of 100, less at a higher one.
      for (int i = 0; i < 800 && s.running; ++i) {
        s.control_period(-1);
        for (const std::vector<double>& channel : s.output.mix)
          samples.insert(samples.end(), channel.begin(), channel.end());
      }
    }
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.diagnostics.compile_error_flag(), 0) << printed;
    st.scheduler.reset();
    end_run_time(&st);
    return samples;
  }
};

// Compares samples only. Which form a piece takes and what it prints are not checked, so a piece
// may change form without failing here.
TEST_P(AudioBlockExamplesTest, SameSamplesAsThePerSampleWalk) {
  RunState walk_state;
  const std::vector<double> walked = play(walk_state, true);
  const std::vector<double> blocked = play(state_, false);
  ASSERT_EQ(walked.size(), blocked.size());
  ASSERT_GT(walked.size(), 0u);
  bool sound = false;
  for (size_t i = 0; i < walked.size(); ++i) {
    sound = sound || walked[i] != 0;
    // Stricter than == in one way and looser in another: 0.0 and -0.0 count as different, while
    // two NaNs with the same bits count as equal.
    ASSERT_EQ(0, std::memcmp(&walked[i], &blocked[i], sizeof(double)))
        << "sample " << i << ": walk " << walked[i] << ", block " << blocked[i];
  }
  EXPECT_TRUE(sound);
}

INSTANTIATE_TEST_SUITE_P(Gallery, AudioBlockExamplesTest, ::testing::ValuesIn(pieces),
                         [](const ::testing::TestParamInfo<Piece>& info) {
                           return plain_case_name(info.param.name);
                         });

// Orchestras whose run stops with a run-time error: the block form must
// stop with the error the per-sample walk meets first, after printing what
// the walk printed.  Each kernel's errors, and the orders of two errors: a
// later operation failing at an earlier sample of the period (directly, or
// with a fused group between), two failing at the same sample, a hoisted
// division, and a printing statement before or after the failing one.
struct ErrorCase {
  const char* name;
  // Always placed after the common header, so it must not bring a global block. Where a row tests
  // f > 40, the first note (31) plays normally and the error comes with the second (47.5) at 0.05
  // s. The comb row fails at once: 0.02 - 0.031 is -0.011 s, or -11 samples.
  const char* orchestra;
  // Matched right after "Runtime error: ", with nothing required at the end, so a row may give
  // only the start of a message. Parentheses and dots need a double backslash to be taken
  // literally.
  const char* message;  // a regular expression for the first error
};

// aline(0, 1, 1000) rises by 1 per sample, so i equals the sample number. In the first row the
// read of v (length 62) fails at sample 62 and the read of w (length 64) at 64. Both lie in the
// period of samples 60 to 69, where running the read of w over the whole period first would report
// the wrong error. In the second row both fail at sample 64, as 63 * 1.01 is still below 64, so
// statement order decides and v is reported with 64.64.
const ErrorCase error_cases[] = {
    {"two table reads, the later one failing first",
     "instr t(f) { table w(harm, 64, 1); table v(harm, 62, 1); asig i, a, b;\n"
     "  i = aline(0, 1, 1000);\n"
     "  a = tableread(w, i);\n"
     "  b = tableread(v, i);\n"
     "  output(a + b); }\n",
     "tableread out of bounds \\(index = 62\\.00, length = 62\\)"},
    {"two table reads failing at the same sample",
     "instr t(f) { table w(harm, 64, 1); table v(harm, 64, 1); asig i, a, b;\n"
     "  i = aline(0, 1, 1000);\n"
     "  b = tableread(v, i * 1.01);\n"
     "  a = tableread(w, i);\n"
     "  output(a + b); }\n",
     "tableread out of bounds \\(index = 64\\.64, length = 64\\)"},
    {"a table read, then a division",
     "instr t(f) { table w(harm, 64, 1); asig i, a, b;\n"
     "  i = aline(0, 1, 1000);\n"
     "  a = tableread(w, i);\n"
     "  b = 1 / (i > 61.5 ? 0 : 1);\n"
     "  output(a + b); }\n",
     "Divide by zero"},
    {"a table read, then a fused group",
     "instr t(f) { table w(harm, 64, 1); asig i, a, b;\n"
     "  i = aline(0, 1, 1000);\n"
     "  a = tableread(w, i);\n"
     "  b = b + 1;\n"
     "  if (i > 61.5) { b = tableread(w, i * 2); }\n"
     "  output(a + b); }\n",
     "tableread out of bounds \\(index = 124\\.00, length = 64\\)"},
    {"a fused group between two failing reads",
     "instr t(f) { table w(harm, 64, 1); table v(harm, 62, 1); asig i, a, b, c;\n"
     "  i = aline(0, 1, 1000);\n"
     "  a = tableread(w, i);\n"
     "  b = b * 0.5 + a;\n"
     "  c = tableread(v, i) + b;\n"
     "  output(c); }\n",
     "tableread out of bounds \\(index = 62\\.00, length = 62\\)"},
    {"a hoisted division by zero after a failing read",
     "instr t(f) { table w(harm, 64, 1); asig a, b;\n"
     "  b = tableread(w, f > 40 ? 70 : 1);\n"
     "  a = oscil(w, f) / (f - 47.5);\n"
     "  output(a + b); }\n",
     "tableread out of bounds \\(index = 70\\.00, length = 64\\)"},
    {"a dump, then a read that fails",
     "instr t(f) { table w(harm, 64, 1); asig i, a;\n"
     "  i = aline(0, 1, 1000);\n"
     "  adump(i);\n"
     "  a = tableread(w, i * 0.5);\n"
     "  output(a); }\n",
     "tableread out of bounds"},
    {"a read that fails, then a dump",
     "instr t(f) { table w(harm, 64, 1); asig i, a;\n"
     "  i = aline(0, 1, 1000);\n"
     "  a = tableread(w, i * 0.5);\n"
     "  adump(a, i);\n"
     "  output(a); }\n",
     "tableread out of bounds"},
    {"an oscillator whose frequency becomes infinite",
     "instr t(f) { table w(harm, 64, 1); table v(harm, 40, 1); asig i, a, b;\n"
     "  i = aline(0, 1, 1000);\n"
     "  a = oscil(w, f * (i > 30.5 ? exp(1000) : 1));\n"
     "  b = tableread(v, i * 0.9);\n"
     "  output(a + b); }\n",
     "Table index out of bounds: 'w', index -2147483649, max 64\\."},
    {"loscil without a base frequency",
     "instr t(f) { table w(harm, 64, 1); asig a;\n"
     "  a = loscil(w, f);\n"
     "  output(a); }\n",
     "Must provide base CPS for table in loscil\\."},
    {"aline without its final value",
     "instr t(f) { asig a;\n"
     "  a = aline(0, 0.05, 1, 0.1, 0.5, 0.02);\n"
     "  output(a); }\n",
     "Missing final value in call to 'aline'\\."},
    {"comb with a negative time",
     "instr t(f) { table w(harm, 64, 1); asig a;\n"
     "  a = comb(oscil(w, f), 0.02 - f * 0.001, 0.5);\n"
     "  output(a); }\n",
     "Length of 'comb' out of range \\(-11 samples\\)\\."},
    {"fracdelay before its line",
     "instr t(f) { table w(harm, 64, 1); asig a;\n"
     "  a = fracdelay(f > 40 ? 2 : 6, 0.001);\n"
     "  output(a); }\n",
     "Unknown method for 'fracdelay': 6"},
    {"pluck without a buffer",
     "instr t(f) { table n(random, 50, 1, -1, 1); asig a;\n"
     "  a = pluck(f, f > 40 ? 0 : 10, n, 0.9, 10);\n"
     "  output(a); }\n",
     "Buffer length must be positive for pluck\\(\\)\\."},
    {"grain with a frequency that is not a number",
     "instr t(f) { table w(harm, 64, 1); table h(window, 32, 2); asig a;\n"
     "  a = grain(w, h, 100, sqrt(f - 100), 0.5, 0.05, 0, 0);\n"
     "  output(a); }\n",
     "Table index out of bounds: 'w', index -2147483649, max 64\\."},
    {"a table read, then a reverb whose time is no time",
     "instr t(f) { table w(harm, 64, 1); asig i, a, b;\n"
     "  i = aline(0, 0.01, 100);\n"
     "  a = tableread(w, i);\n"
     "  b = reverb(a, 0);\n"
     "  output(a + b); }\n",
     "Reverberation time must be positive for reverb\\(\\) \\(0\\)"},
};

// What a render ending in an error shows: the text printed before it and
// the error's own.
struct Stop {
  std::string printed;
  // Stays empty when the run ends without a RunError.
  std::string error;
};

class AudioBlockErrorTest : public AudioBlockRender,
                            public ::testing::WithParamInterface<ErrorCase> {
 protected:
  // Takes the error as the expected result, the opposite of render. The samples and plan details
  // in out are dropped; the throw leaves play before the plan is read anyway.
  Stop play_to_error(RunState& st, const std::string& text, bool walk_only) {
    Stop stop;
    Render out;
    ::testing::internal::CaptureStdout();
    try {
      play(st, text, "t", walk_only, out);
    } catch (const RunError& error) {
      stop.error = error.text();
    }
    std::fflush(stdout);
    stop.printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.diagnostics.compile_error_flag(), 0) << stop.printed;
    st.scheduler.reset();
    end_run_time(&st);
    return stop;
  }
};

TEST_P(AudioBlockErrorTest, FirstErrorIsTheWalks) {
  const ErrorCase& c = GetParam();
  const std::string text = std::string(header) + c.orchestra;
  RunState walk_state;
  const Stop walked = play_to_error(walk_state, text, true);
  const Stop blocked = play_to_error(state_, text, false);
  // Tests the walk's message against the row, so the reference itself is known to be the intended
  // error. It also fails when neither run stops, a case in which the two comparisons below could
  // both succeed on empty errors.
  EXPECT_TRUE(std::regex_search(walked.error, std::regex(std::string("^Runtime error: ") + c.message)))
      << walked.error << walked.printed;
  // The full text must agree, including index values that a row's expression leaves out.
  EXPECT_EQ(walked.error, blocked.error);
  // Matters most for the rows with adump. There i * 0.5 reaches 64 at sample 128, so with the dump
  // first the first note still prints that sample, and with the read first its output ends at
  // sample 127. A block form that dumped the whole period would print too much.
  EXPECT_EQ(walked.printed, blocked.printed);
}

// Shares the prefix Orchestras with the sample test; the full test names still differ through the
// fixture class.
INSTANTIATE_TEST_SUITE_P(Orchestras, AudioBlockErrorTest, ::testing::ValuesIn(error_cases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           return plain_case_name(info.param.name);
                         });

}  // namespace

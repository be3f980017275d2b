// The block form of the audio pass against the per-sample walk: each
// orchestra of the table is rendered twice, once as the engine chooses and
// once with every audio pass walked sample by sample, and every mixed
// sample (and everything printed) must be the same.  Cases marked `block`
// must take the block form; those marked `walk` must be refused it (the
// form would change their results).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/program.h"
#include "engine/random.h"
#include "engine/run_state.h"
#include "engine/scheduler.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "semantics/global.h"
#include "semantics/semantics.h"
#include "semantics/symbols.h"
#include "support/orchestra_text.h"

namespace {

enum class Form { block, walk, either };

struct Case {
  const char* name;
  Form form;  // of instrument `t`
  const char* orchestra;
};

const char* const header = "global { srate 1000; krate 100; outchannels 2; }\n";

const Case cases[] = {
    {"subtractive voice", Form::block,
     "instr t(f) { table w(harm, 64, 1, 0.5, 0.33); ksig e; asig y;\n"
     "  e = kline(0, 0.05, 0.8, 0.1, 0.2, 0.2, 0);\n"
     "  y = lopass(oscil(w, f) * e, 120);\n"
     "  output(y, -y); }\n"},
    {"operators, audio-rate cutoff, reassignment", Form::block,
     "instr t(f) { table w(harm, 50, 1, 0, 0.3); ksig kc; asig a, b, c;\n"
     "  kc = kc + 15;\n"
     "  a = oscil(w, f * 1.5);\n"
     "  b = hipass(a, 100 + kc);\n"
     "  c = (a > b) ? a - b : -(a * b);\n"
     "  c = c * 0.5 + (a <= 0 && b != 0) - (a == b || !a);\n"
     "  output(c, b); }\n"},
    {"loop count, negative frequency, two oscillators", Form::block,
     "instr t(f) { table w(harm, 32, 1, 0.2); table v(harm, 3, 1); asig a, b;\n"
     "  a = oscil(w, f, 3);\n"
     "  b = oscil(v, -f * 3.3) * 0.5;\n"
     "  output(a + b); }\n"},
    {"two oscillators that could fail: periods walked", Form::block,
     "instr t(f) { table w(harm, 37, 1, 0.2); table v(harm, 3, 1); asig a, b;\n"
     "  a = oscil(w, f);\n"
     "  b = oscil(v, f * 3.3) * 0.5;\n"
     "  output(a + b); }\n"},
    {"feedback", Form::walk,
     "instr t(f) { table w(harm, 64, 1); asig y;\n"
     "  y = y * 0.9 + oscil(w, f) * 0.1;\n"
     "  output(y); }\n"},
    {"audio-rate if", Form::walk,
     "instr t(f) { asig ph;\n"
     "  ph = ph + f / s_rate;\n"
     "  if (ph >= 1) { ph = ph - 1; }\n"
     "  output(ph * 2 - 1); }\n"},
    {"two random call sites", Form::walk,
     "instr t(f) { asig a, b;\n"
     "  a = arand(0.5);\n"
     "  b = lopass(arand(0.5), f);\n"
     "  output(a, b); }\n"},
    {"tablewrite then read", Form::walk,
     "instr t(f) { table w(harm, 64, 1); asig a, i;\n"
     "  i = i + 1;\n"
     "  tablewrite(w, 5, i * 0.001);\n"
     "  a = oscil(w, f);\n"
     "  output(a); }\n"},
    {"adump", Form::walk,
     "instr t(f) { table w(harm, 16, 1); asig a;\n"
     "  a = oscil(w, f);\n"
     "  adump(a);\n"
     "  output(a); }\n"},
    {"user opcode inlined", Form::either,
     "aopcode tone(table w, ksig f) { asig y; y = lopass(oscil(w, f), 200); return(y); }\n"
     "instr t(f) { table w(harm, 64, 1, 0.5); asig a;\n"
     "  a = tone(w, f) + tone(w, f * 2);\n"
     "  output(a); }\n"},
    {"opcode array", Form::either,
     "aopcode tone(table w, ksig f) { asig y; y = oscil(w, f); return(y); }\n"
     "instr t(f) { oparray tone[2]; table w(harm, 64, 1, 0.5); asig a;\n"
     "  a = tone[0](w, f) + tone[1](w, f * 1.5);\n"
     "  output(a); }\n"},
    {"buses written and read", Form::walk,
     "instr t(f) { table w(harm, 64, 1); asig a;\n"
     "  a = oscil(w, f);\n"
     "  outbus(b1, a);\n"
     "  output(a * 0.5); }\n"
     "instr fx() { asig l; l = l * 0.5 + input[0]; output(l, input[0]); }\n"},
};

// A whole render: every channel of every period's mix, and what was printed.
struct Render {
  std::vector<double> samples;
  std::string printed;
  bool block = false;  // instrument t took the block form
  size_t shared_tables = 0;  // its tables generated once for all instances
};

class AudioBlockTest : public OrchestraTextTest, public ::testing::WithParamInterface<Case> {
 protected:
  Render render(RunState& st, const std::string& text, bool walk_only) {
    Render out;
    run_state = &st;
    lexer_reset();
    feed(text);
    st.orchestra = new_orchestra();
    st.audio_walk_only = walk_only;
    seed_random(12345);
    ::testing::internal::CaptureStdout();
    parse_orchestra();
    compile_checks();
    if (!st.error_flag) {
      run_time_setup(&st);
      start_run(&st);
      Scheduler& s = *st.scheduler;
      const double notes[][3] = {{0, 0.3, 31}, {0.05, 0.2, 47.5}, {0.12, 0.25, 110}};
      for (const auto& n : notes) {
        ScoreEvent e = new_event(EV_INSTR, n[0]);
        e.name = "t";
        e.dur = n[1];
        e.values = {n[2]};
        s.insert(std::move(e));
      }
      for (int i = 0; i < 100 && s.running; ++i) {
        s.control_period(-1);
        for (const std::vector<double>& channel : s.output.mix)
          out.samples.insert(out.samples.end(), channel.begin(), channel.end());
      }
      Symbol* t = st.orchestra->global->symbols->find_instrument("t");
      if (t) {
        const Program& p = program_for(&st, t->instr_decl());
        out.block = p.audio_block.usable;
        out.shared_tables = p.shared_tables.size();
      }
    }
    std::fflush(stdout);
    out.printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.error_flag, 0) << out.printed;
    st.scheduler.reset();
    end_run_time(&st);
    run_state = &state_;
    return out;
  }
};

TEST_P(AudioBlockTest, SameSamplesAsThePerSampleWalk) {
  const Case& c = GetParam();
  std::string text = std::string(header) + c.orchestra;
  if (std::string(c.name) == "buses written and read")
    text = "global { srate 1000; krate 100; outchannels 2; send(fx; ; b1); }\n" +
           std::string(c.orchestra);
  RunState walk_state;
  const Render walked = render(walk_state, text, true);
  const Render blocked = render(state_, text, false);
  EXPECT_FALSE(walked.block);
  if (c.form != Form::either) {
    EXPECT_EQ(blocked.block, c.form == Form::block);
  }
  ASSERT_EQ(walked.samples.size(), blocked.samples.size());
  ASSERT_GT(walked.samples.size(), 0u);
  bool sound = false;
  for (size_t i = 0; i < walked.samples.size(); ++i) {
    sound = sound || walked.samples[i] != 0;
    // Bitwise equality (NaN included).
    ASSERT_EQ(0, std::memcmp(&walked.samples[i], &blocked.samples[i], sizeof(double)))
        << "sample " << i << ": walk " << walked.samples[i] << ", block " << blocked.samples[i];
  }
  EXPECT_TRUE(sound);
  // A table the instrument writes is each instance's own; the others here
  // have literal arguments and are shared.
  const bool writes = std::string(c.name) == "tablewrite then read";
  EXPECT_EQ(blocked.shared_tables > 0, !writes && std::strstr(c.orchestra, "table w") != nullptr);
  EXPECT_EQ(walked.printed, blocked.printed);
}

INSTANTIATE_TEST_SUITE_P(Orchestras, AudioBlockTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace

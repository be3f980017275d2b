// Values of the math, pitch, table, oscillator, envelope, noise and
// synthesis opcodes as small orchestras print them through the dump
// opcodes, and their run-time errors, through the brevio binary.
#include <string>
#include <vector>

#include "opcodes_i_support.h"

namespace {

using namespace opcodes_i;

// The first rows a run dumped; how many periods a note of a given length
// lasts is the scheduler's business, so a run may print more.
std::vector<std::string> first_rows(std::vector<std::string> rows, size_t n) {
  // A list shorter than n is returned unpadded, so a run that printed too few rows still fails the
  // caller's comparison.
  if (rows.size() > n) rows.resize(n);
  return rows;
}

// One check: an expression and the exact text it must print. The comparison is between strings, so
// the number of decimals and a minus sign count too.
struct Printed {
  std::string expression;
  std::string printed;  // as "%.4f"
};

// One orchestra that prints every expression with idump at the start of
// one instance; `ramp` holds 0.5, -1, 2, 3.25.
std::vector<std::string> printed_at_init(const std::string& name,
                                         const std::vector<Printed>& cases,
                                         const std::vector<std::string>& extra = {}) {
  // All expressions run as consecutive statements of one instrument on the same table, so a case
  // that writes to `ramp` changes what later cases read.
  std::string orc =
      "global { srate 1000; krate 100; outchannels 1; table ramp(data, 4, 0.5, -1, 2, 3.25); }\n"
      "instr t() {\n  imports table ramp;\n";
  // Each expression gets an idump of its own, which ties row i of the output to case i.
  for (const Printed& c : cases) orc += "  idump(" + c.expression + ");\n";
  orc += "}\n";
  Rendered r = render_orchestra(name, orc, "0 t 0.01\n", false, extra);
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  return dumped(r.run.out, "IDUMP");
}

// Renders all cases in one run and compares row by row. A fatal failure in here leaves only this
// helper; the calling test goes on with its next statement.
void expect_printed(const std::string& name, const std::vector<Printed>& cases,
                    const std::vector<std::string>& extra = {}) {
  const std::vector<std::string> rows = printed_at_init(name, cases, extra);
  // Must be fatal: the loop below indexes `rows` by case number and would read past its end if the
  // run had printed fewer rows.
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i], cases[i].printed) << cases[i].expression;
  }
}

// The decibel cases put amplitude 1 at 90 dB with exactly 6 dB per doubling: ampdb(96) is 2^(6/6)
// = 2, where 20 log10 would print 1.9953. In octave.pitch-class notation 8.09 is nine semitones
// above 8.00, and a fraction of 12 or more counts as 0, so 8.12 converts like 8.00. Conversions
// from a frequency to a note drop the remainder: 430 Hz is about 68.6 and gives 68, 450 Hz is
// about 69.4 and gives 69.
TEST(OpcodesValues, MathAndPitch) {
  expect_printed("math_pitch", {
                                   {"int(-1.75)", "-1.0000"},
                                   {"frac(-1.25)", "-0.2500"},
                                   {"ampdb(96)", "2.0000"},
                                   {"dbamp(0.5)", "84.0000"},
                                   {"abs(-3.5)", "3.5000"},
                                   {"exp(1)", "2.7183"},
                                   {"log(10)", "2.3026"},
                                   {"sqrt(2)", "1.4142"},
                                   {"sin(1)", "0.8415"},
                                   {"cos(1)", "0.5403"},
                                   {"atan(1)", "0.7854"},
                                   {"pow(2, 0.5)", "1.4142"},
                                   {"log10(2)", "0.3010"},
                                   {"asin(0.5)", "0.5236"},
                                   {"acos(0.5)", "1.0472"},
                                   {"floor(-1.5)", "-2.0000"},
                                   {"ceil(-1.5)", "-1.0000"},
                                   {"min(4)", "4.0000"},
                                   {"min(3, -1, 7)", "-1.0000"},
                                   {"max(3, 3)", "3.0000"},
                                   {"max(1, 2, 9, 4)", "9.0000"},
                                   {"gettune()", "440.0000"},
                                   {"cpspch(8.09)", "440.0000"},
                                   {"cpspch(8.01)", "277.1826"},
                                   {"cpspch(8.12)", "261.6256"},
                                   {"octpch(8.5)", "8.0000"},
                                   {"octpch(8.06)", "8.5000"},
                                   {"pchoct(8.75)", "8.0900"},
                                   {"pchcps(450)", "8.0900"},
                                   {"cpsoct(9.75)", "880.0000"},
                                   {"octcps(880)", "9.7500"},
                                   {"pchmidi(61)", "8.0100"},
                                   {"midipch(8.01)", "61.0000"},
                                   {"octmidi(72)", "9.0000"},
                                   {"midioct(9)", "72.0000"},
                                   {"cpsmidi(60)", "261.6256"},
                                   {"midicps(440)", "69.0000"},
                                   {"midicps(450)", "69.0000"},
                                   {"midicps(430)", "68.0000"},
                               });
}

TEST(OpcodesValues, TableQueriesAndReads) {
  // The order matters. The fractional reads come before the write because they interpolate over
  // neighbouring samples; the write at 2.6 goes to the nearest index, 3, and the last read finds 7
  // there instead of 3.25. Reading at 1.5 gives 0.2319, not the linear midpoint 0.5 of -1 and 2.
  const std::vector<Printed> cases = {
      {"ftlen(ramp)", "4.0000"},
      {"ftsr(ramp)", "0.0000"},
      {"ftloop(ramp)", "0.0000"},
      {"ftloopend(ramp)", "0.0000"},
      {"ftbasecps(ramp)", "0.0000"},
      {"tableread(ramp, 2)", "2.0000"},
      {"tableread(ramp, 1.5)", "0.2319"},
      {"tableread(ramp, 0.25)", "-0.2778"},
      {"tablewrite(ramp, 2.6, 7)", "0.0000"},
      {"tableread(ramp, 3)", "7.0000"},
  };
  expect_printed("tables", cases);

  // -iq sets the interpolator's half-width; 0 means the default 3.
  std::vector<Printed> narrow = {{"tableread(ramp, 1.5)", "1.1222"},
                                 {"tableread(ramp, 0.25)", "-0.1636"}};
  // Every call renders a new orchestra, so `ramp` holds its original data again and the 7 written
  // above has no effect here.
  expect_printed("tables_iq1", narrow, {"-iq", "1"});
  std::vector<Printed> default_width = {{"tableread(ramp, 1.5)", "0.2319"}};
  expect_printed("tables_iq0", default_width, {"-iq", "0"});
}

TEST(OpcodesValues, TableSettersAtControlRate) {
  // Each setter stands just before its getter in one kdump, so the row also relies on arguments
  // being evaluated from left to right. The setter returns its argument unchanged, while the
  // stored loop start is rounded: 2.5 comes back as 3. A loop end equal to the table length, 4, is
  // accepted.
  const Rendered r = render_orchestra(
      "setters",
      "global { srate 1000; krate 100; outchannels 1; table t(data, 4, 1, 2, 3, 4); }\n"
      "instr s() {\n"
      "  imports table t;\n"
      "  kdump(ftsetloop(t, 2.5), ftloop(t), ftsetend(t, 4), ftloopend(t), ftsetbase(t, 261.5),"
      " ftbasecps(t));\n"
      "}\n",
      "0 s 0.01\n");
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(first_rows(dumped(r.run.out, "KDUMP"), 1),
            std::vector<std::string>{"2.5000 3.0000 4.0000 4.0000 261.5000 261.5000"});
}

TEST(OpcodesValues, SettuneIsGlobal) {
  // The first instrument retunes at its start; an instance of the second,
  // started later, converts with the new tuning.
  const Rendered r = render_orchestra("settune",
                                      "global { srate 1000; krate 100; outchannels 1; }\n"
                                      "instr a() { ivar x; x = settune(220); }\n"
                                      "instr b() { idump(gettune(), cpsmidi(69), cpspch(9.09)); }\n",
                                      "0 a 0.05\n0.02 b 0.01\n");
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  // With A at 220 Hz, MIDI note 69 is 220 Hz, and pitch 9.09, one octave above 8.09, is 440 Hz.
  EXPECT_EQ(dumped(r.run.out, "IDUMP"), std::vector<std::string>{"220.0000 220.0000 440.0000"});
}

// Envelopes give their first step, not their start value, on the first call: kline covers 0.05 s
// in 5 periods, so it starts at 0.2, and kexpon multiplies by 16^(1/4) = 2 in each of 4 periods.
// Phasor and oscillator do start at phase 0 and advance 25 / 100 of a cycle per period. A third
// argument of 1 stops koscil after one cycle. The noise opcodes get arguments that leave nothing
// to chance, so their sum is constant.
TEST(OpcodesValues, ControlRateSequences) {
  // krate 100; 8 control periods.
  struct Case {
    std::string expression;
    std::vector<std::string> rows;
  } cases[] = {
      // The call that finds the last segment over gives 0, then the final
      // value holds.
      {"kline(0, 0.05, 1)",
       {"0.2000", "0.4000", "0.6000", "0.8000", "1.0000", "0.0000", "1.0000", "1.0000"}},
      {"kexpon(1, 0.04, 16)",
       {"2.0000", "4.0000", "8.0000", "16.0000", "0.0000", "16.0000", "16.0000", "16.0000"}},
      {"kphasor(25)",
       {"0.0000", "0.2500", "0.5000", "0.7500", "0.0000", "0.2500", "0.5000", "0.7500"}},
      {"koscil(w, 25)",
       {"0.0000", "1.0000", "0.0000", "-1.0000", "0.0000", "1.0000", "0.0000", "-1.0000"}},
      {"koscil(w, 25, 1)",
       {"0.0000", "1.0000", "0.0000", "-1.0000", "0.0000", "0.0000", "0.0000", "0.0000"}},
      {"krand(0) + klinrand(1, 1) + kpoissonrand(0)", std::vector<std::string>(8, "2.0000")},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case its own scratch directory, since an expression would make a poor
    // directory name.
    const Rendered r = render_orchestra(
        "ksequence_" + std::to_string(n++),
        "global { srate 1000; krate 100; outchannels 1; table w(data, 4, 0, 1, 0, -1); }\n"
        "instr s() {\n  imports table w;\n  kdump(" +
            c.expression + ");\n}\n",
        "0 s 0.08\n");
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(first_rows(dumped(r.run.out, "KDUMP"), c.rows.size()), c.rows) << c.expression;
  }
}

// At 125 Hz oscil moves 125 * 4 / 1000 = 0.5 table positions per sample, so every second value is
// interpolated halfway between neighbours. aline rises by 1/4 over 4 samples, then falls by 1/2
// over 2. The buzz phase advances 1/8 cycle per sample; at 3/4 of a cycle the cosine is a tiny
// negative number, hence the text "-0.0000".
TEST(OpcodesValues, AudioRateSequences) {
  // srate 1000, krate 100: ten samples.
  struct Case {
    std::string expression;
    std::vector<std::string> rows;
  } cases[] = {
      {"oscil(w, 250)",
       {"0.0000", "1.0000", "0.0000", "-1.0000", "0.0000", "1.0000", "0.0000", "-1.0000", "0.0000",
        "1.0000"}},
      {"oscil(w, 250, 1)",
       {"0.0000", "1.0000", "0.0000", "-1.0000", "0.0000", "0.0000", "0.0000", "0.0000", "0.0000",
        "0.0000"}},
      {"oscil(w, 125)",
       {"0.0000", "0.5000", "1.0000", "0.5000", "0.0000", "-0.5000", "-1.0000", "-0.5000",
        "0.0000", "0.5000"}},
      {"aphasor(250)",
       {"0.0000", "0.2500", "0.5000", "0.7500", "0.0000", "0.2500", "0.5000", "0.7500", "0.0000",
        "0.2500"}},
      {"aline(0, 0.004, 1, 0.002, 0)",
       {"0.2500", "0.5000", "0.7500", "1.0000", "0.5000", "0.0000", "0.0000", "0.0000", "0.0000",
        "0.0000"}},
      // Buffer 1 2 3 4 read one sample further on each call.
      {"pluck(250, 4, p, 1, 0)",
       {"2.0000", "3.0000", "4.0000", "1.0000", "2.0000", "3.0000", "4.0000", "1.0000", "2.0000",
        "3.0000"}},
      // One harmonic at rolloff 0.5: cos(2 pi phase).
      {"buzz(125, 1, 0, 0.5)",
       {"1.0000", "0.7071", "0.0000", "-0.7071", "-1.0000", "-0.7071", "-0.0000", "0.7071",
        "1.0000", "0.7071"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Both tables are declared and imported for every case, so an expression can name either `w`
    // or `p`.
    const Rendered r = render_orchestra(
        "asequence_" + std::to_string(n++),
        "global { srate 1000; krate 100; outchannels 1;\n"
        "  table w(data, 4, 0, 1, 0, -1); table p(data, 4, 1, 2, 3, 4); }\n"
        "instr s() {\n  imports table w, p;\n  adump(" +
            c.expression + ");\n}\n",
        "0 s 0.01\n");
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(first_rows(dumped(r.run.out, "ADUMP"), c.rows.size()), c.rows) << c.expression;
  }
}

TEST(OpcodesValues, PortGlidesTowardsItsInput) {
  // krate 100, half-time 0.02 s: two control periods.  The input steps from
  // 0 to 1 in the sixth period; the output starts at the input and then closes the
  // distance by half every two periods.
  const Rendered r = render_orchestra("port",
                                      "global { srate 1000; krate 100; outchannels 1; }\n"
                                      "instr s() { ksig n, k; n = n + 1; k = port(n > 5, 0.02);\n"
                                      "  kdump(k); }\n",
                                      "0 s 0.1\n");
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  // `n` is incremented before the comparison, so n > 5 first holds in period 6. From there the
  // output is 1 - 0.5^(j/2) for j = 1, 2, 3, 4: 0.2929, 0.5, 0.6464, 0.75.
  EXPECT_EQ(first_rows(dumped(r.run.out, "KDUMP"), 9),
            (std::vector<std::string>{"0.0000", "0.0000", "0.0000", "0.0000", "0.0000", "0.2929",
                                      "0.5000", "0.6464", "0.7500"}));
}

// The bounds cases sit at the edges: index 4 is one past the last sample of `t`, and writing at
// 3.6 fails because it rounds to 4. The envelope cases end in a duration with no target value
// after it.
TEST(OpcodesValues, RunTimeErrors) {
  struct Case {
    // Pasted whole into the instrument body, so it declares its own variable, at the rate the
    // opcode is called at.
    std::string statement;
    std::string message;
  } cases[] = {
      {"ivar x; x = settune(0);", "Global pitch must be positive."},
      {"ivar x; x = tableread(t, -0.1);", "tableread out of bounds (index = -0.10, length = 4)"},
      {"ivar x; x = tableread(t, 4);", "tableread out of bounds (index = 4.00, length = 4)"},
      {"ivar x; x = tablewrite(t, 3.6, 1);", "tableread out of bounds (index = 3.60, length = 4)"},
      {"ivar x; x = tablewrite(t, -1.6, 1);", "Table index out of bounds: 't', index -1, max 4."},
      {"ksig x; x = ftsetloop(t, 5);", "Loop start out of bounds in ftsetloop()."},
      {"ksig x; x = ftsetend(t, -1);", "Loop end out of bounds in ftsetloop()."},
      {"ksig x; x = ftsetbase(t, 0);", "Base frequency must be positive in ftsetbase()."},
      {"asig x; x = loscil(h, 440);", "Must provide base CPS for table in loscil."},
      {"asig x; x = aline(0, 0.001, 1, 0.001);", "Missing final value in call to 'aline'."},
      {"ksig x; x = kexpon(1, 0.01, 2, 0.01);", "Missing final value in call to 'kexpon'."},
      {"asig x; x = pluck(100, 0, t, 1, 10);", "Buffer length must be positive for pluck()."},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The note lasts 0.1 s, well beyond the first envelope segments of one sample (0.001 s) and
    // one control period (0.01 s), so the run reaches the segment whose value is missing.
    const Rendered r = render_orchestra(
        "error_" + std::to_string(n++),
        "global { srate 1000; krate 100; outchannels 1;\n"
        "  table t(data, 4, 1, 2, 3, 4); table h(harm, 64, 1); }\n"
        "instr s() {\n  imports table t, h;\n  " +
            c.statement + "\n}\n",
        "0 s 0.1\n");
    EXPECT_EQ(r.run.status, 1) << c.statement;
    // The whole line must match, including the two decimals of a printed index. If no error was
    // printed, the helper returns an empty string and the comparison fails.
    EXPECT_EQ(runtime_error_line(r.run.out), "Runtime error: " + c.message) << c.statement;
  }
}

}  // namespace

// Templates: instruments made from one body with mapped terms.
#include <cstdio>
#include <string>
#include <vector>

#include "sem_fixture.h"

namespace {

// The instrument's statements as the tree printer writes them.
std::string code_of(InstrDecl* in) {
  ::testing::internal::CaptureStdout();
  // The printer writes to C stdout, so its text is captured from there. The flush pushes buffered
  // text out before the capture is read.
  dump_block(stdout, in->code);
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// The map lists the names and the with part lists one block per instrument: a takes f = 440 and g
// = "x", b takes f = 660 and g = k, the ksig declared in the body.
TEST_F(SemFixture, EachNameGetsItsMapBlock) {
  std::vector<std::string> m = messages(
      "template <a, b> (amp) map { f, g } with { <440, \"x\">, <660, k> } {\n"
      "  asig s; ksig k;\n"
      "  s = oscil(t, f) * amp;\n"
      "  output(s, g);\n"
      "}\n"
      "instr c() { }\n");
  // A null here ends the test before the pointers are dereferenced below.
  ASSERT_NE(instrument("a"), nullptr);
  ASSERT_NE(instrument("b"), nullptr);
  // Template instruments join the list where the template stands.
  EXPECT_EQ(instrument("a")->index, 0);
  EXPECT_EQ(instrument("b")->index, 1);
  EXPECT_EQ(instrument("c")->index, 2);
  EXPECT_EQ(code_of(instrument("a")),
            "s (1) := * oscil(t (1) , 440.00 ) amp (1) \noutput ( s (1) , x )\n");
  EXPECT_EQ(code_of(instrument("b")),
            "s (1) := * oscil(t (1) , 660.00 ) amp (1) \noutput ( s (1) , k (1) )\n");
  EXPECT_EQ(instrument("a")->params->item->name, std::string("amp"));
  EXPECT_NE(instrument("a")->params, instrument("b")->params);  // own copies
  EXPECT_NE(instrument("a")->decls, instrument("b")->decls);
  EXPECT_EQ(instrument("a")->midi_tag, 0);
  EXPECT_EQ(instrument("b")->midi_channel, 1);
}

TEST_F(SemFixture, MappedNamesWithIndexOrArgumentsBecomeTheTerm) {
  check("template <a> () map { f } with { <2> } {\n"
        "  ksig f, k;\n"
        "  f = f[3] + f(1);\n"
        "  k = f;\n"
        "  instr f(1);\n"
        "}\n");
  // The declaration still declares f, and the assignment's target is
  // replaced like every other expression node.
  EXPECT_EQ(code_of(instrument("a")),
            "2.00 := + 2.00 2.00 \nk (1) := 2.00 \nstart instr [f] (1.00 )\n");
}

// Blocks are handed out in order, so a and b are still made and only c, which has none left, is
// missing.
TEST_F(SemFixture, NotEnoughMapBlocks) {
  std::vector<std::string> m = messages(
      "template <a, b, c> () map { f } with { <1>, <2> } { ksig k; k = f; }\n");
  EXPECT_EQ(m, (std::vector<std::string>{"Line 1: Not enough mapwith blocks for template."}));
  EXPECT_NE(instrument("a"), nullptr);
  EXPECT_NE(instrument("b"), nullptr);
  EXPECT_EQ(instrument("c"), nullptr);
  EXPECT_EQ(compile_error_flag(), 1);
}

// The first block fills f and g; the second has one value for two names, so b is not made while a
// stays.
TEST_F(SemFixture, NotEnoughMapValues) {
  std::vector<std::string> m = messages(
      "template <a, b> () map { f, g } with { <1, 2>, <3> } { ksig k; k = f + g; }\n");
  EXPECT_EQ(m, (std::vector<std::string>{"Line 1: Not enough mapwidth values in block."}));
  EXPECT_NE(instrument("a"), nullptr);
  EXPECT_EQ(instrument("b"), nullptr);
}

// The 9 and the whole second block have no name to go to, and no message is given.
TEST_F(SemFixture, ExtraBlocksAndTermsAreIgnored) {
  std::vector<std::string> m = messages(
      "template <a> () map { f } with { <1, 9>, <2> } { ksig k; k = f; }\n");
  // The streamed m[0] is evaluated only when the check fails, when m has an element.
  EXPECT_TRUE(m.empty()) << m[0];
  EXPECT_EQ(code_of(instrument("a")), "k (1) := 1.00 \n");
}

// The flag must be set before check() runs, as the report is part of the output it returns. Here k
// prints as k (0), while code_of() after a finished check prints k (1).
TEST_F(SemFixture, TemplateVerboseReport) {
  state_.verbose = true;
  std::string out = check(
      "template <a, b> () map { f } with { <1>, <2> } {\n  ksig k;\n  k = f;\n}\n");
  EXPECT_NE(out.find("Made instrument 'a' from template:\nk (0) := 1.00 \n"
                     "Made instrument 'b' from template:\nk (0) := 2.00 \n"),
            std::string::npos)
      << out;
}

}  // namespace

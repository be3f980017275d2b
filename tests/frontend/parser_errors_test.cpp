// Syntax errors: each orchestra of the table gives exactly the listed output
// (per error the message line, the line read so far and the caret under the
// offending token, plus the progress lines of what survived), sets the error
// flag, and leaves the listed number of instruments.  Recovery drops a
// failed statement, declaration or list element from its list, so an
// instrument whose error sits in its body is still added; an error in its
// header loses it.
#include <ostream>

#include "parser_fixture.h"
#include "support/case_name.h"

namespace {

// Each row pairs one orchestra with what parsing it must print and leave behind. Rows are filled
// in by position, and the first two members have the same type, so swapping them still compiles
// and only shows up as a failing comparison. Both pointers refer to string literals, which live as
// long as the program, so copies of a row stay valid without owning anything.
struct SyntaxErrorCase {
  const char* orchestra;
  // Compared character by character, so the spaces before a caret and the final line end count.
  // The echo stops at the offending token and the caret stands under its first character: "instr a
  // x" puts it in column 8, counted from 0, under the x. The raw literal opens directly before the
  // text and closes at the start of a fresh line, which gives no leading line end and exactly one
  // trailing one. The "--" delimiter lets echoed brackets and quotes stand unescaped. Reindenting
  // these literals would change the expected text.
  const char* output;
  // Instruments left in the orchestra after the parse. Opcodes don't count: the row with the six
  // opcodes o to t prints six "Read opcode" lines and still expects 0. The count may also differ
  // from the number of "Read instr" lines, since an instrument that comes out of a template is
  // added without one.
  int instruments;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as the struct. Without it, a failing row would be shown as a dump of the struct's bytes, which
// are mostly pointer values and say nothing about the input. The orchestra is written as it is, so
// a text of several lines also takes several lines in the failure report.
void PrintTo(const SyntaxErrorCase& c, std::ostream* os) { *os << c.orchestra; }

// Many rows hold several faulty statements on one line to show that parsing resumes after each.
// The echo then grows, because it repeats the line from its start: "global { srate ; krate ; ..."
// gives four messages, each quoting more than the last. One statement can give two messages:
// "turnoff();" fails at "(" and again at ")". Not each error behind the opening brace keeps the
// instrument. A declaration after a statement ("x = 1; ksig y;"), a repeated "imports" and a
// string constant as an operand all expect 0.
const SyntaxErrorCase kSyntaxErrors[] = {
    // Top level and instrument headers
    {"foo\ninstr a () { }\n",
     R"--(Line 1: Expected 'global', 'opcode, 'template', or 'instr'.
foo
^
Read instr a.
)--",
     1},
    {"instr (x) { }\n",
     R"--(Line 1: Instrument name expected.
instr (
      ^
)--",
     0},
    {"instr a x { }\n",
     R"--(Line 1: '(' expected.
instr a x
        ^
)--",
     0},
    {"instr a (x y) { }\n",
     R"--(Line 1: ')' expected.
instr a (x y
           ^
)--",
     0},
    {"instr a (p,) { }\n",
     R"--(Line 1: Expected another identifier.
instr a (p,)
           ^
)--",
     0},
    {"instr a () {\n  xsig x;\n}\ninstr b () { }\n",
     R"--(Line 2: '{' expected.
  xsig
  ^
Read instr b.
)--",
     1},
    {"instr a () { imports imports ksig y; }\n",
     R"--(Line 1: '{' expected.
instr a () { imports imports
                     ^
)--",
     0},
    {"instr a () preset 3 preset 4 { }\n",
     R"--(Line 1: Bad MIDI tag.
instr a () preset 3 preset
                    ^
)--",
     0},
    {"instr a () channel x { }\n",
     R"--(Line 1: Bad MIDI tag.
instr a () channel x
                   ^
)--",
     0},
    // Opcode headers and parameters
    {"kopcode (x) { }\n",
     R"--(Line 1: Opcode name expected.
kopcode (
        ^
)--",
     0},
    {"opcode o x\n",
     R"--(Line 1: '(' expected.
opcode o x
         ^
)--",
     0},
    {"opcode o () x\n",
     R"--(Line 1: '{' expected.
opcode o () x
            ^
)--",
     0},
    {"opcode o (ksig a, b) { }\n",
     R"--(Line 1: Bad parameter in list.
opcode o (ksig a, b
                  ^
)--",
     0},
    {"opcode o (ksig a, ksig) { }\n",
     R"--(Line 1: Parameter name expected.
opcode o (ksig a, ksig)
                      ^
Read opcode o.
)--",
     0},
    // Global blocks
    {"global x\n",
     R"--(Line 1: '{' expected.
global x
       ^
)--",
     0},
    {"global { x = 1; }\n",
     R"--(Line 1: Bad global declaration
global { x
         ^
Read global block.
)--",
     0},
    {"global { srate ; krate ; inchannels x; outchannels ; }\n",
     R"--(Line 1: Sampling rate expected.
global { srate ;
               ^
Line 1: Control rate expected.
global { srate ; krate ;
                       ^
Line 1: # input channels expected.
global { srate ; krate ; inchannels x
                                    ^
Line 1: # output channels expected.
global { srate ; krate ; inchannels x; outchannels ;
                                                   ^
Read global block.
)--",
     0},
    {"global { srate 1 krate 1; }\n",
     R"--(Line 1: ';' expected.
global { srate 1 krate
                 ^
Read global block.
)--",
     0},
    {"global { route; route(b); route(b, a; route(b, a) x }\n",
     R"--(Line 1: '(' expected.
global { route;
              ^
Line 1: ',' expected (instrument required)
global { route; route(b)
                       ^
Line 1: ')' expected.
global { route; route(b); route(b, a;
                                    ^
Line 1: ';' expected.
global { route; route(b); route(b, a; route(b, a) x
                                                  ^
Read global block.
)--",
     0},
    {"global { send; send(; send(a, b); send(a; 1) send(a; 1; b x }\n",
     R"--(Line 1: '(' expected.
global { send;
             ^
Line 1: Instrument expected.
global { send; send(;
                    ^
Line 1: ';' expected.
global { send; send(; send(a,
                            ^
Line 1: ';' expected.
global { send; send(; send(a, b); send(a; 1)
                                           ^
Line 1: ')' expected.
global { send; send(; send(a, b); send(a; 1) send(a; 1; b x
                                                          ^
Read global block.
)--",
     0},
    {"global { sequence; sequence(; sequence(a) x sequence(a, ); }\n",
     R"--(Line 1: '(' expected.
global { sequence;
                 ^
Line 1: List of instruments expected.
global { sequence; sequence(;
                            ^
Line 1: ';' expected.
global { sequence; sequence(; sequence(a) x
                                          ^
Line 1: Expected another identifier.
global { sequence; sequence(; sequence(a) x sequence(a, )
                                                        ^
Read global block.
)--",
     0},
    // Templates
    {"template a\n",
     R"--(Line 1: '<' expected.
template a
         ^
)--",
     0},
    {"template <a b\n",
     R"--(Line 1: '>' expected.
template <a b
            ^
)--",
     0},
    {"template <a> x\n",
     R"--(Line 1: '(' expected.
template <a> x
             ^
)--",
     0},
    {"template <a> (p q\n",
     R"--(Line 1: ')' expected.
template <a> (p q
                ^
)--",
     0},
    {"template <a> (p) x\n",
     R"--(Line 1: 'map' expected.
template <a> (p) x
                 ^
)--",
     0},
    {"template <a> (p) map x\n",
     R"--(Line 1: '{' expected.
template <a> (p) map x
                     ^
)--",
     0},
    {"template <a> (p) map { v x\n",
     R"--(Line 1: '}' expected.
template <a> (p) map { v x
                         ^
)--",
     0},
    {"template <a> (p) map { v } x\n",
     R"--(Line 1: 'with' expected.
template <a> (p) map { v } x
                           ^
)--",
     0},
    {"template <a> (p) map { v } with x\n",
     R"--(Line 1: '{' expected.
template <a> (p) map { v } with x
                                ^
)--",
     0},
    {"template <a> (p) map { v } with { } { }\n",
     R"--(Line 1: Empty map block not allowed.
template <a> (p) map { v } with { }
                                  ^
)--",
     0},
    {"template <a> (p) map { v } with { <1> <2> } { }\n",
     R"--(Line 1: ',' expected.
template <a> (p) map { v } with { <1> <2> }
                                          ^
)--",
     0},
    {"template <a> (p) map { v } with { <1>, < } { }\n",
     R"--(Line 1: Bad list in mapblock.
template <a> (p) map { v } with { <1>, < }
                                         ^
)--",
     0},
    {"template <a> (p) map { v } with { <1>, <2, > } { }\n",
     R"--(Line 1: Expected another value.
template <a> (p) map { v } with { <1>, <2, >
                                           ^
)--",
     1},  // the failed row is dropped; the template is still expanded
    {"template <a> (p) map { v } with { <1> } x\n",
     R"--(Line 1: '{' expected.
template <a> (p) map { v } with { <1> } x
                                        ^
)--",
     0},
    // Declarations
    {"instr a () { ksig ; }\ninstr b () { ksig x[2] y; }\ninstr c () { ksig x, ; }\n",
     R"--(Line 1: Variable name(s) expected.
instr a () { ksig ;
                  ^
Read instr a.
Line 2: ';' expected.
instr b () { ksig x[2] y
                       ^
Read instr b.
Line 3: Variable name expected.
instr c () { ksig x, ;
                     ^
Read instr c.
)--",
     3},
    {"instr a () { imports exports x; }\ninstr b () { imports ksig ; }\ninstr c () { imports ksig x[2] y; }\n",
     R"--(Line 1: Type name expected.
instr a () { imports exports x
                             ^
Read instr a.
Line 2: Variable name(s) expected.
instr b () { imports ksig ;
                          ^
Read instr b.
Line 3: ';' expected.
instr c () { imports ksig x[2] y
                               ^
Read instr c.
)--",
     3},
    {"opcode o () { imports exports x; }\nopcode p () { xsig ; }\nopcode q () { xsig x[2] y; }\nopcode r () { imports xsig ; }\nopcode s () { imports xsig x[2] y; }\nopcode t () { table t (harm, 1) y; }\n",
     R"--(Line 1: Type name expected.
opcode o () { imports exports x
                              ^
Read opcode o.
Line 2: Variable name(s) expected.
opcode p () { xsig ;
                   ^
Read opcode p.
Line 3: ';' expected.
opcode q () { xsig x[2] y
                        ^
Read opcode q.
Line 4: Variable name(s) expected.
opcode r () { imports xsig ;
                           ^
Read opcode r.
Line 5: ';' expected.
opcode s () { imports xsig x[2] y
                                ^
Read opcode s.
Line 6: ';' expected.
opcode t () { table t (harm, 1) y
                                ^
Read opcode t.
)--",
     0},
    {"instr a () { ksig y[2+1]; }\n",
     R"--(Line 1: ']' expected.
instr a () { ksig y[2+1]
                       ^
Read instr a.
)--",
     1},
    {"instr a () { table t; }\n",
     R"--(Line 1: '(' expected.
instr a () { table t;
                    ^
Read instr a.
)--",
     1},
    {"instr a () { table t (; table u (harm; table v (harm, 1, ); table w (harm, \"a\"; }\n",
     R"--(Line 1: Table generator expected.
instr a () { table t (;
                      ^
Line 1: ',' expected.
instr a () { table t (; table u (harm;
                                     ^
Line 1: Expression or string constant expected.
instr a () { table t (; table u (harm; table v (harm, 1, )
                                                         ^
Line 1: ')' expected.
instr a () { table t (; table u (harm; table v (harm, 1, ); table w (harm, "a";
                                                                              ^
Read instr a.
)--",
     1},
    {"instr a () { table t (harm, 1) y; }\n",
     R"--(Line 1: ';' expected.
instr a () { table t (harm, 1) y
                               ^
Read instr a.
)--",
     1},
    {"instr a () { tablemap (t); }\ninstr b () { tablemap m t; }\ninstr c () { tablemap m (a b; }\ninstr d () { tablemap m (a) y; }\n",
     R"--(Line 1: Table map name expected.
instr a () { tablemap (
                      ^
Read instr a.
Line 2: '(' expected.
instr b () { tablemap m t
                        ^
Read instr b.
Line 3: ')' expected.
instr c () { tablemap m (a b
                           ^
Read instr c.
Line 4: ';' expected.
instr d () { tablemap m (a) y
                            ^
Read instr d.
)--",
     4},
    {"instr a () { x = 1; ksig y; }\n",
     R"--(Line 1: Bad lvalue in expression
instr a () { x = 1; ksig
                    ^
)--",
     0},
    // Statements
    {"instr a () {\n  x = y\n  z = w;\n}\n",
     R"--(Line 3: Bad lvalue in expression
  z
  ^
Read instr a.
)--",
     1},
    {"instr a () {\n  x = 1\n}\n",
     R"--(Line 3: ';' expected.
}
^
Read instr a.
)--",
     1},
    {"instr a () { x = y = z; }\n",
     R"--(Line 1: Bad lvalue in expression
instr a () { x = y =
                   ^
Read instr a.
)--",
     1},
    {"instr a () { f(x) = 1; }\n",
     R"--(Line 1: ';' expected.
instr a () { f(x) =
                  ^
Read instr a.
)--",
     1},
    {"instr a () { x[1 = 2; }\n",
     R"--(Line 1: ']' expected.
instr a () { x[1 =
                 ^
Read instr a.
)--",
     1},
    {"instr a () { if x; }\ninstr b () { if (1 { y = 1; }\ninstr c () { if (x) y = 1; }\n",
     R"--(Line 1: '(' expected.
instr a () { if x
                ^
Read instr a.
Line 2: ')' expected.
instr b () { if (1 {
                   ^
Read instr b.
Line 3: '{}' required for 'if'.
instr c () { if (x) y
                    ^
Read instr c.
)--",
     3},
    {"instr a () { if (x) { } else if (y) { } }\n",
     R"--(Line 1: '{}' required for 'else'.
instr a () { if (x) { } else if
                             ^
Read instr a.
)--",
     1},
    {"instr a () { while x; }\ninstr b () { while (1 { y = 1; }\ninstr c () { while (x) y = 1; }\n",
     R"--(Line 1: '(' expected.
instr a () { while x
                   ^
Read instr a.
Line 2: ')' expected.
instr b () { while (1 {
                      ^
Read instr b.
Line 3: '{}' required for 'while'.
instr c () { while (x) y
                       ^
Read instr c.
)--",
     3},
    {"instr a () { instr; instr b; instr b(1; instr b(1) y; }\n",
     R"--(Line 1: Instrument name expected.
instr a () { instr;
                  ^
Line 1: '(' expected.
instr a () { instr; instr b;
                           ^
Line 1: ')' expected.
instr a () { instr; instr b; instr b(1;
                                      ^
Line 1: ';' expected.
instr a () { instr; instr b; instr b(1; instr b(1) y
                                                   ^
Read instr a.
)--",
     1},
    {"instr a () { output; output(a; output(1) y; }\n",
     R"--(Line 1: '(' expected.
instr a () { output;
                   ^
Line 1: ')' expected.
instr a () { output; output(a;
                             ^
Line 1: ';' expected.
instr a () { output; output(a; output(1) y
                                         ^
Read instr a.
)--",
     1},
    {"instr a () { spatialize; spatialize(a; spatialize(1) y; }\n",
     R"--(Line 1: '(' expected.
instr a () { spatialize;
                       ^
Line 1: ')' expected.
instr a () { spatialize; spatialize(a;
                                     ^
Line 1: ';' expected.
instr a () { spatialize; spatialize(a; spatialize(1) y
                                                     ^
Read instr a.
)--",
     1},
    {"instr a () { outbus; outbus(; outbus(b); outbus(b, 1; outbus(b, 1) y; }\n",
     R"--(Line 1: '(' expected.
instr a () { outbus;
                   ^
Line 1: Bus name expected.
instr a () { outbus; outbus(;
                            ^
Line 1: ',' expected.
instr a () { outbus; outbus(; outbus(b)
                                      ^
Line 1: ')' expected.
instr a () { outbus; outbus(; outbus(b); outbus(b, 1;
                                                    ^
Line 1: ';' expected.
instr a () { outbus; outbus(; outbus(b); outbus(b, 1; outbus(b, 1) y
                                                                   ^
Read instr a.
)--",
     1},
    {"instr a () { sbsynth; sbsynth(1, 2); sbsynth(1; b); sbsynth(1; b; 2 y; sbsynth(1; b; 2) y; }\n",
     R"--(Line 1: '(' expected.
instr a () { sbsynth;
                    ^
Line 1: ';' expected.
instr a () { sbsynth; sbsynth(1, 2)
                                  ^
Line 1: ';' expected.
instr a () { sbsynth; sbsynth(1, 2); sbsynth(1; b)
                                                 ^
Line 1: ';' expected.
instr a () { sbsynth; sbsynth(1, 2); sbsynth(1; b); sbsynth(1; b; 2 y
                                                                    ^
Line 1: ';' expected.
instr a () { sbsynth; sbsynth(1, 2); sbsynth(1; b); sbsynth(1; b; 2 y; sbsynth(1; b; 2) y
                                                                                        ^
Read instr a.
)--",
     1},
    {"instr a () { extend; extend(1; extend(1) y; }\n",
     R"--(Line 1: '(' expected.
instr a () { extend;
                   ^
Line 1: ')' expected.
instr a () { extend; extend(1;
                             ^
Line 1: ';' expected.
instr a () { extend; extend(1; extend(1) y
                                         ^
Read instr a.
)--",
     1},
    {"instr a () { turnoff(); turnoff y; }\n",
     R"--(Line 1: ';' expected.
instr a () { turnoff(
                    ^
Line 1: Expression expected.
instr a () { turnoff()
                     ^
Line 1: ';' expected.
instr a () { turnoff(); turnoff y
                                ^
Read instr a.
)--",
     1},
    {"opcode o () { return; return(1; return(1) y; }\n",
     R"--(Line 1: '(' expected.
opcode o () { return;
                    ^
Line 1: ')' expected.
opcode o () { return; return(1;
                              ^
Line 1: ';' expected.
opcode o () { return; return(1; return(1) y
                                          ^
Read opcode o.
)--",
     0},
    {"instr a () { x = 1;\nkopcode b () { }\n",
     R"--(Line 2: No matching '}' for previous block
kopcode b
        ^
Line 2: ';' expected.
kopcode b () {
             ^
Read instr a.
)--",
     1},
    {"instr a () { x = 1;\nglobal { }\n",
     R"--(Line 2: No matching '}' for previous block
global {
       ^
Read instr a.
)--",
     1},
    // Expressions
    {"instr a () { x = a < b < c; x = a == b != c; }\n",
     R"--(Line 1: Expression expected.
instr a () { x = a < b <
                       ^
Line 1: Expression expected.
instr a () { x = a < b < c; x = a == b !=
                                       ^
Read instr a.
)--",
     1},
    {"instr a () { x = a[b][c]; x = t[1; x = a[; }\n",
     R"--(Line 1: ']' expected.
instr a () { x = a[b][
                     ^
Line 1: ']' expected.
instr a () { x = a[b][c]; x = t[1;
                                 ^
Line 1: Expression expected.
instr a () { x = a[b][c]; x = t[1; x = a[;
                                         ^
Read instr a.
)--",
     1},
    {"instr a () { x = f(; x = f(a,); x = t[1](; }\n",
     R"--(Line 1: Expression expected.
instr a () { x = f(;
                   ^
Line 1: Expression expected.
instr a () { x = f(; x = f(a,)
                             ^
Line 1: Expression expected.
instr a () { x = f(; x = f(a,); x = t[1](;
                                         ^
Read instr a.
)--",
     1},
    {"instr a () { x = a ? ; x = a ? b; x = a ? b : ; }\n",
     R"--(Line 1: Expression expected.
instr a () { x = a ? ;
                     ^
Line 1: ':' expected.
instr a () { x = a ? ; x = a ? b;
                                ^
Line 1: Expression expected.
instr a () { x = a ? ; x = a ? b; x = a ? b : ;
                                              ^
Read instr a.
)--",
     1},
    {"instr a () { x = a <= ; x = a >= ; x = a != ; x = a == ; x = a > ; x = a < ; }\n",
     R"--(Line 1: Expression expected.
instr a () { x = a <= ;
                      ^
Line 1: Expression expected.
instr a () { x = a <= ; x = a >= ;
                                 ^
Line 1: Expression expected.
instr a () { x = a <= ; x = a >= ; x = a != ;
                                            ^
Line 1: Expression expected.
instr a () { x = a <= ; x = a >= ; x = a != ; x = a == ;
                                                       ^
Line 1: Expression expected.
instr a () { x = a <= ; x = a >= ; x = a != ; x = a == ; x = a > ;
                                                                 ^
Line 1: Expression expected.
instr a () { x = a <= ; x = a >= ; x = a != ; x = a == ; x = a > ; x = a < ;
                                                                           ^
Read instr a.
)--",
     1},
    {"instr a () { x = a && ; x = a || ; x = a + ; x = a - ; x = a * ; x = a / ; }\n",
     R"--(Line 1: Expression expected.
instr a () { x = a && ;
                      ^
Line 1: Expression expected.
instr a () { x = a && ; x = a || ;
                                 ^
Line 1: Expression expected.
instr a () { x = a && ; x = a || ; x = a + ;
                                           ^
Line 1: Expression expected.
instr a () { x = a && ; x = a || ; x = a + ; x = a - ;
                                                     ^
Line 1: Expression expected.
instr a () { x = a && ; x = a || ; x = a + ; x = a - ; x = a * ;
                                                               ^
Line 1: Expression expected.
instr a () { x = a && ; x = a || ; x = a + ; x = a - ; x = a * ; x = a / ;
                                                                         ^
Read instr a.
)--",
     1},
    {"instr a () { x = -; x = !; x = (; x = (a; }\n",
     R"--(Line 1: Expression expected.
instr a () { x = -;
                  ^
Line 1: Expression expected.
instr a () { x = -; x = !;
                         ^
Line 1: Expression expected.
instr a () { x = -; x = !; x = (;
                                ^
Line 1: ')' expected.
instr a () { x = -; x = !; x = (; x = (a;
                                        ^
Read instr a.
)--",
     1},
    {"instr a () { x = \"s\"; }\n",
     R"--(Line 1: Bad lvalue in expression
instr a () { x = "s"
                 ^
)--",
     0},
};

// ParserFixture is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base. gtest builds a new fixture object for each row, and
// SetUp gives it a new orchestra, so what one row's recovery leaves behind can't reach the
// instrument count of the next.
class SyntaxErrors : public ParserFixture,
                     public ::testing::WithParamInterface<SyntaxErrorCase> {};

// The parse has to come first, because the error flag and the instrument list are read from the
// state it leaves. The checks are all EXPECT rather than ASSERT, so a row whose text differs still
// reports its flag and count, which helps to tell a reworded message from a change in recovery.
// The value the parser returned is kept in status_ but isn't compared here.
TEST_P(SyntaxErrors, ReportsEachErrorAndKeepsWhatSurvives) {
  // A reference is enough here, because gtest keeps the parameter alive for the whole run of the
  // test.
  const SyntaxErrorCase& c = GetParam();
  // parse() returns a std::string, so the comparison is by content and not by pointer. Comparing
  // the whole output at once also fixes what a search for single messages would miss: the order of
  // errors and progress lines, and the absence of follow-up errors. A recovery that skips too
  // little shows up as an extra message, and one that skips too much as a lost message or a lost
  // "Read ..." line.
  EXPECT_EQ(parse(c.orchestra), c.output);
  // The expected value is 1 however many errors a row holds, so this is a flag and not a counter:
  // the row with six unfinished comparisons expects 1 as well. It also has to outlast a successful
  // recovery. In "foo\ninstr a () { }" the instrument after the error is read without trouble, yet
  // the flag must still be set at the end.
  EXPECT_EQ(diagnostics().compile_error_flag(), 1);
  // The text alone doesn't settle this. The template row with "<2, >" prints an error and no
  // "Read" line, yet must leave one instrument. instrument_count() stops at the first node without
  // an item, so a null list and a list whose first node is empty both count as 0.
  EXPECT_EQ(instrument_count(), c.instruments);
}

// ValuesIn takes the length from the array itself, so a new row runs without any further
// registration. It copies the rows, which copies the pointers and leaves the literals shared.
// "Table" becomes the prefix of the full test name, in front of the suite, the test and the name
// made below, so renaming it breaks filters that select by it.
INSTANTIATE_TEST_SUITE_P(Table, SyntaxErrors, ::testing::ValuesIn(kSyntaxErrors),
                         [](const ::testing::TestParamInfo<SyntaxErrorCase>& info) {
                           // gtest needs names that are unique within the suite and made of
                           // letters, digits and underscores. An orchestra holds spaces, brackets
                           // and line ends, so it can't serve as a name unchanged. The row's index
                           // is handed over with the text; inserting a row in the middle therefore
                           // changes the index passed for all rows below it, and appending to the
                           // table doesn't.
                           return case_name(info.index, info.param.orchestra);
                         });

}  // namespace

// Global block filing and the orchestra setup: rates, channel counts, MIDI
// tags, buses, routes, sends and the -verbose report.
#include <string>
#include <vector>

#include "sem_fixture.h"
#include "semantics/checks.h"
#include "support/run_error.h"

namespace {

using Messages = std::vector<std::string>;

// ---- Rates ----

struct RateCase {
  const char* name;
  const char* orchestra;
  // When true the text goes through feed() and parse_fed() inside the stop check, because check()
  // is used where the run is expected to carry on to the end.
  bool stops;
};

class RateCheck : public SemFixture, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateCheck, ControlRateMustDivideSamplingRate) {
  const RateCase& c = GetParam();
  if (c.stops) {
    // The expected text is a pattern, so the closing full stop is escaped; a bare one would match
    // any character.
    EXPECT_STOPS_WITH({ feed(c.orchestra); parse_fed(); }, "Orchestra error: Control rate doesn't evenly divide sampling rate\\.");
  } else {
    std::string out = check(c.orchestra);
    // Other output is allowed here, since these orchestras leave settings such as outchannels open
    // and setup may warn about them. The whole output is attached so a failure shows what was
    // printed.
    EXPECT_EQ(out.find("Orchestra error"), std::string::npos) << out;
  }
}

// 32000 / 300 leaves a remainder of 200, so the first case stops, while 32000 / 100 is exactly
// 320. A krate with no srate has nothing to divide and must pass. In the last case the first block
// passes with 100, then the second overwrites krate with 300 and fails against the srate kept from
// the first.
INSTANTIATE_TEST_SUITE_P(
    Global, RateCheck,
    ::testing::Values(RateCase{"NotDividing", "global { srate 32000; krate 300; }\n", true},
                      RateCase{"Dividing", "global { srate 32000; krate 100; }\n", false},
                      RateCase{"KrateWithoutSrate", "global { krate 300; }\n", false},
                      // The check runs per block on the values filed so far.
                      RateCase{"SecondBlockBreaksIt",
                               "global { srate 32000; krate 100; }\nglobal { krate 300; }\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SemFixture, RepeatedSettingsWarnAndTheLastOneWins) {
  Messages m = messages(
      "global { srate 22050; srate 32000; krate 100;\n"
      "inchannels 1; inchannels 2; outchannels 1; outchannels 2; }\n"
      "global { krate 200; }\n");
  // The whole list is compared, so order counts: the second block is announced before its krate is
  // filed over the old one. The channel warning has no line number and comes last, as setup
  // compares the final inchannels of 2 with the 0 channels supplied.
  EXPECT_EQ(m, (Messages{"Warning: Line 1: Overwriting srate value.",
                         "Warning: Line 2: Overwriting inchannels value.",
                         "Warning: Line 2: Overwriting outchannels value.",
                         "Warning: Line 3: Using multiple global blocks.",
                         "Warning: Line 3: Overwriting krate value.",
                         "Warning: Orchestra wants 2 input channel(s); only 0 given.  Rest will be zero."}));
  EXPECT_EQ(global()->srate, 32000);
  EXPECT_EQ(global()->krate, 200);
  EXPECT_EQ(global()->inchannels, 2);
  EXPECT_EQ(global()->outchannels, 2);
  // Warnings must leave the error flag alone; overwriting a setting is still a valid orchestra.
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

TEST_F(SemFixture, GlobalDefinitionsAreFiledInSourceOrderAcrossBlocks) {
  // The kinds are interleaved and split over two blocks so that each list has to pick out its own
  // definitions. The instruments named here are declared after the blocks that use them. The two
  // sequences contradict each other, so any loop report in the output is left unexamined.
  check("global { ksig a; route(b, x); send(x; ; b); sequence(x, y); }\n"
        "global { ksig c; table t(harm, 8, 1); sequence(y, x); }\n"
        "instr x() { }\ninstr y() { }\n");
  std::vector<std::string> vars;
  // The walk ends at a null node or at a node without an item, so a list with no entries is
  // handled too. A table declaration carries its name in its table; any other declaration is
  // represented by the first of its names.
  for (auto* n = global()->vars; n && n->item; n = n->next)
    vars.push_back(n->item->table ? n->item->table->name : n->item->names->item->name);
  EXPECT_EQ(vars, (std::vector<std::string>{"a", "c", "t"}));
  int sequences = 0;
  for (auto* n = global()->sequences; n && n->item; n = n->next) ++sequences;
  EXPECT_EQ(sequences, 2);
  ASSERT_NE(global()->routes, nullptr);
  // One route statement was written, so a second node would mean it was filed twice or that
  // another kind of definition ended up in this list.
  EXPECT_EQ(global()->routes->next, nullptr);
  ASSERT_NE(global()->sends, nullptr);
  EXPECT_EQ(global()->input_mod, nullptr);
}

TEST_F(SemFixture, OrchestraWithoutGlobalBlockGetsAnEmptyOne) {
  Messages m = messages("instr a() { }\n");
  // A fatal check, because the lines below read through this pointer.
  ASSERT_NE(global(), nullptr);
  // Zero marks an srate that was never set. Unlike outchannels, which is completed to 1, it is
  // left as it is.
  EXPECT_EQ(global()->srate, 0);
  EXPECT_EQ(global()->outchannels, 1);
  EXPECT_TRUE(m.empty());
  // The orchestra declares no opcode, so finding oscil shows that the built-in names are in the
  // symbol table of the created block as well as the instruments.
  EXPECT_NE(global()->symbols->find_opcode("oscil"), nullptr);
  EXPECT_NE(global()->symbols->find_instrument("a"), nullptr);
}

// Definitions the grammar never makes: an input modifier, and a kind that
// is no global definition at all.
TEST_F(SemFixture, InputModifierAndUnknownDefinitions) {
  GlobalBlock* g = new_global_block(tree());
  GlobalDef* first = new_global_def(tree(), INPUTMOD);
  // The field is a plain char pointer, hence the cast. The literal must not be written through it.
  first->input_modifier = const_cast<char*>("one");
  GlobalDef* second = new_global_def(tree(), INPUTMOD);
  second->input_modifier = const_cast<char*>("two");
  List<GlobalDef>* defs = new_list(tree(), first);
  // Appending keeps "two" behind "one", which is what makes it the value that survives.
  add_list(tree(), defs, second);
  ::testing::internal::CaptureStdout();
  // Capturing has to start before this call, and fetching the text below ends it, so nothing but
  // the output of the sort is compared.
  sort_global_decls(&state_, g, defs);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Only one input modifier per orchestra; overwriting.\n\n");
  EXPECT_STREQ(g->input_mod, "two");

  // IDENT is a token kind that no global definition has, so the sort falls through its known kinds
  // and stops. The parentheses are escaped because the expected text is a pattern.
  EXPECT_STOPS_WITH({ sort_global_decls(&state_, g, new_list(tree(), new_global_def(tree(), IDENT))); }, "Internal compiler error: Unknown global type in sort_global_decls\\(\\)!");
}

// ---- Channel counts ----

struct ChannelCase {
  const char* name;
  const char* global;
  // Number of input channels the run supplies, as opposed to the number the orchestra asks for in
  // its global block.
  int supplied;
  int inchannels, outchannels;
  // The complete output, compared exactly: an empty string demands silence, and the newlines at
  // the end count.
  const char* output;
};

class Channels : public SemFixture, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(Channels, CompletedWithTheirWarnings) {
  const ChannelCase& c = GetParam();
  // Must be set before check(), because setup compares it with inchannels while the orchestra is
  // processed.
  state_.input_channels = c.supplied;
  EXPECT_EQ(check(c.global), c.output);
  EXPECT_EQ(global()->inchannels, c.inchannels);
  EXPECT_EQ(global()->outchannels, c.outchannels);
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

// A declared inchannels is kept whatever is supplied: 2 wanted with 1 given stays 2, and 1 wanted
// with 3 given stays 1. With none declared, the supplied count is taken, so 2 given makes
// inchannels 2. A missing outchannels follows inchannels, or becomes 1 when that is 0.
INSTANTIATE_TEST_SUITE_P(
    Global, Channels,
    ::testing::Values(
        ChannelCase{"NothingGiven", "", 0, 0, 1,
                    "Warning: No outchannels given; defaulting to 1.\n\n"},
        ChannelCase{"InputDecides", "", 2, 2, 2,
                    "Warning: No outchannels given; defaulting to 2 from input.\n"},
        ChannelCase{"InputGivenOutputDefaults", "global { inchannels 3; }", 3, 3, 3,
                    "Warning: No outchannels given; defaulting to 3 from input.\n"},
        ChannelCase{"WantsMoreThanGiven", "global { inchannels 2; outchannels 1; }", 1, 2, 1,
                    "Warning: Orchestra wants 2 input channel(s); only 1 given.  Rest will be "
                    "zero.\n"},
        ChannelCase{"WantsFewerThanGiven", "global { inchannels 1; outchannels 2; }", 3, 1, 2,
                    "Warning: 3 channels of input given; orchestra only wants 1.\n"
                    "         Ignoring extra channel(s).\n"},
        ChannelCase{"AllGiven", "global { inchannels 2; outchannels 4; }", 2, 2, 4, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- MIDI tags ----

TEST_F(SemFixture, MidiPresetAndChannelFromTheTag) {
  // Channels above 16 wrap round in groups of 16: 17 gives (17 - 1) % 16 + 1 = 1 and 32 gives 16.
  // A missing preset is 0 and a missing channel is 1, except for instruments fed by a send, which
  // get 0.
  const struct {
    const char* instr;
    int preset, channel;
  } rows[] = {
      {"none", 0, 1},        {"p3", 3, 1},   {"c5", 0, 5},        {"c16", 0, 16},
      {"c17", 0, 1},         {"c32", 0, 16}, {"p2c9", 2, 9},      {"c1", 0, 1},
      // An effects instrument takes notes only on a channel of its own.
      {"fx", 0, 0},          {"fx4", 0, 4},
  };
  state_.verbose = true;
  // The two sends are what make fx and fx4 effects instruments; their declarations look like the
  // others.
  std::string out = check(
      "global { send(fx; ; input); send(fx4; ; input); }\n"
      "instr fx() { }\n"
      "instr fx4() channel 4 { }\n"
      "instr none() { }\n"
      "instr p3() preset 3 { }\n"
      "instr c5() channel 5 { }\n"
      "instr c16() channel 16 { }\n"
      "instr c17() channel 17 { }\n"
      "instr c32() channel 32 { }\n"
      "instr p2c9() preset 2 channel 9 { }\n"
      "instr c1() channel 1 { }\n");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.instr);
    // Fatal, since the next two lines dereference the result.
    ASSERT_NE(instrument(r.instr), nullptr);
    EXPECT_EQ(instrument(r.instr)->midi_preset, r.preset);
    EXPECT_EQ(instrument(r.instr)->midi_channel, r.channel);
  }
  // Only instruments without a channel warn, and only under -verbose.
  EXPECT_NE(out.find("Warning: Instrument 'none' defaults to channel 1.\n"), std::string::npos);
  EXPECT_NE(out.find("Warning: Instrument 'p3' defaults to channel 1.\n"), std::string::npos);
  // c17 ends up on channel 1 just like a defaulted instrument. Its silence shows that the warning
  // depends on the missing tag and not on the resulting number.
  EXPECT_EQ(out.find("Instrument 'c17' defaults"), std::string::npos);
  EXPECT_EQ(out.find("Instrument 'c16' defaults"), std::string::npos);
  EXPECT_EQ(out.find("Instrument 'fx' defaults"), std::string::npos);
}

TEST_F(SemFixture, DefaultChannelWarningOnlyUnderVerbose) {
  // The same instrument warns in the test above; here verbose is left off.
  EXPECT_TRUE(messages("instr p3() preset 3 { }\n").empty());
}

// ---- Buses, routes and sends ----

TEST_F(SemFixture, BusListHoldsEachSendBusOnceInOrder) {
  state_.input_channels = 1;
  Messages m = messages(
      "global { inchannels 2; outchannels 2;\n"
      "send(fx; ; b1, input); send(fx2; ; output_bus, b1, b2); }\n"
      "instr fx() { }\ninstr fx2() { }\n");
  std::vector<std::string> names;
  std::vector<int> widths;
  for (Bus* b = global()->buses; b; b = b->next) {
    names.push_back(b->name);
    widths.push_back(b->width);
  }
  // The first send contributes b1 and input. The second adds output_bus, skips b1 because it is
  // already listed, and then adds b2.
  EXPECT_EQ(names, (std::vector<std::string>{"b1", "input", "output_bus", "b2"}));
  // input takes the orchestra's input channels (2, though only one is
  // supplied): the run fills that many; output_bus takes outchannels.
  EXPECT_EQ(widths, (std::vector<int>{0, 2, 2, 0}));
  // The state points at the list entry itself, not at a copy, and input is the second entry.
  EXPECT_EQ(state_.input_bus, global()->buses->next);
  EXPECT_TRUE(state_.output_bus_flag);
  // A bus remembers the send that named it first: b1 keeps the first send although the second
  // names it again, while output_bus belongs to the second.
  EXPECT_EQ(global()->buses->send, global()->sends->item);
  EXPECT_EQ(global()->buses->next->next->send, global()->sends->next->item);
}

TEST_F(SemFixture, OutputBusFlagFollowsTheSends) {
  // Start from the wrong value, so that the check below proves setup clears the flag when no send
  // reads output_bus.
  state_.output_bus_flag = true;
  check("global { send(fx; ; b1); }\ninstr fx() { }\n");
  EXPECT_FALSE(state_.output_bus_flag);
  EXPECT_EQ(state_.input_bus, nullptr);
}

TEST_F(SemFixture, RouteGivesEachInstrumentItsOwnChannels) {
  Messages m = messages(
      "global { outchannels 2; route(b, a, c); send(fx; ; b); }\n"
      "instr a() { }\ninstr c() { }\ninstr fx() { ksig x[4]; x = input; }\n");
  // The message is streamed only on failure, when the list has at least one element, so m[0] is
  // not evaluated on an empty list.
  EXPECT_TRUE(m.empty()) << m[0];
  Bus* b = find_bus(global()->buses, "b");
  ASSERT_NE(b, nullptr);
  // Each routed instrument brings outchannels channels: 2 instruments times 2 is 4. So a starts at
  // channel 0 and c at channel 2, and fx reads all 4 as its input.
  EXPECT_EQ(b->width, 4);
  EXPECT_EQ(instrument("a")->output_bus, b);
  EXPECT_EQ(instrument("a")->output_bus_channel, 0);
  EXPECT_EQ(instrument("c")->output_bus, b);
  EXPECT_EQ(instrument("c")->output_bus_channel, 2);
  EXPECT_EQ(instrument("fx")->input_width, 4);
  // fx is fed by a send but named in no route, so it has no bus of its own to write to.
  EXPECT_EQ(instrument("fx")->output_bus, nullptr);
}

struct ReportCase {
  const char* name;
  const char* orchestra;
  Messages messages;
};

class SetupReports : public SemFixture, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(SetupReports, ExactMessages) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(messages(c.orchestra), c.messages);
  bool has_error = false;
  for (const auto& m : c.messages) has_error = has_error || m.rfind("Line ", 0) == 0;
  EXPECT_EQ(diagnostics().compile_error_flag(), has_error ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Global, SetupReports,
    ::testing::Values(
        ReportCase{"Reroute",
                   "global { route(b1, a); route(b2, a); send(fx; ; b1, b2); }\n"
                   "instr a() { }\ninstr fx() { }\n",
                   {"Warning: Line 1: Rerouting instrument 'a' from bus 'b1' to bus 'b2'"}},
        ReportCase{"RouteCountMismatch",
                   "global { outchannels 2;\nroute(b, a);\nroute(b, a, c); send(fx; ; b); }\n"
                   "instr a() { }\ninstr c() { }\ninstr fx() { }\n",
                   {"Warning: Line 3: Rerouting instrument 'a' from bus 'b' to bus 'b'",
                    "Line 3: Number of channels routed to bus 'b' don't match"}},
        ReportCase{"UnknownBusAndInstruments",
                   "global { route(nowhere, a, ghost);\nsend(phantom; ; b);\nsequence(a, "
                   "spook); }\ninstr a() { }\n",
                   {"Line 3: 'spook': unknown instrument for route/sequence.",
                    "Line 5: 'phantom': unknown instrument.",
                    "Line 5: 'nowhere': unknown bus.",
                    "Line 1: 'ghost': unknown instrument for route/sequence.",
                    "Line 3: 'spook': unknown instrument for route/sequence."}},
        // A name that is in the global table but not an instrument is
        // reported like an unknown one.
        ReportCase{"NamesMustBeInstruments",
                   "global { ksig g; send(oscil; ; b); route(b, g); }\ninstr a() { }\n",
                   {"Line 3: 'oscil': unknown instrument.",
                    "Line 1: 'g': unknown instrument for route/sequence."}},
        ReportCase{"SendParametersCheckedGlobally",
                   "global { ivar v; send(fx; v, w; b); }\ninstr fx(p, q) { }\n",
                   {"Line 1: Unknown symbol 'w'."}},
        ReportCase{"RouteToInputMustMatchItsWidth",
                   "global { outchannels 2; send(fx; ; input); route(input, a); }\n"
                   "instr a() { }\ninstr fx() { }\n",
                   {"Line 1: Number of channels routed to bus 'input' don't match"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SemFixture, InputWidthIsTheWidthOfTheFirstSendNamingTheInstrument) {
  // fx reads both buses of its send: 2 channels of b1 and 4 of b2.
  Messages m = messages(
      "global { outchannels 2; route(b1, a); route(b2, a2, a3); send(fx; ; b1, b2); "
      "send(fx; ; b1); send(fx2; ; b2); }\n"
      "instr a() { }\ninstr a2() { }\ninstr a3() { }\n"
      "instr fx() { asig x[6]; x = input; }\ninstr fx2() { asig y[4]; y = input; }\n"
      "instr dry() { }\n");
  EXPECT_TRUE(m.empty()) << m[0];
  // b1 has one routed instrument, 1 * 2 = 2 channels, and b2 has two, 2 * 2 = 4, which gives 2 + 4
  // = 6. The later send of b1 alone would give 2 and must not replace it.
  EXPECT_EQ(instrument("fx")->input_width, 6);
  EXPECT_EQ(instrument("fx2")->input_width, 4);
  // Zero stands for an instrument that no send names, whether or not it is routed to a bus.
  EXPECT_EQ(instrument("dry")->input_width, 0);
  EXPECT_EQ(instrument("a")->input_width, 0);
}

TEST_F(SemFixture, InputWidthDoesNotDependOnDeclarationOrder) {
  // The effects instrument comes first; the instruments that size its bus
  // with outbus statements come later.  An effect of the effect is sized too.
  Messages m = messages(
      "global { outchannels 1; send(fx; ; b); send(fx2; ; c); }\n"
      "instr fx2() { asig w[3]; w = input; }\n"
      "instr fx() { asig v[3]; v = input; outbus(c, input); }\n"
      "instr src() { asig x, y, z; outbus(b, x, y, z); }\n"
      "instr src2() { asig x; outbus(b, x); }\n");
  EXPECT_TRUE(m.empty()) << m[0];
  // src sends three signals, which sets the width. The single signal of src2 is accepted beside it
  // without a report.
  EXPECT_EQ(find_bus(global()->buses, "b")->width, 3);
  // The width travels along the chain: b is 3 wide, so input inside fx is 3 wide, and its outbus
  // makes c 3 wide. fx2 is declared before fx, so one pass in source order could not know this.
  EXPECT_EQ(find_bus(global()->buses, "c")->width, 3);
  EXPECT_EQ(instrument("fx")->input_width, 3);
  EXPECT_EQ(instrument("fx2")->input_width, 3);
}

TEST_F(SemFixture, OutbusWidthsMustAgree) {
  Messages m = messages(
      "global { send(fx; ; b); }\ninstr fx() { }\n"
      "instr a() { asig x, y, z;\noutbus(b, x, y);\noutbus(b, x, y, z);\noutbus(b, x);\n"
      "outbus(nobus, x); }\n");
  EXPECT_EQ(m, (Messages{"Line 5: Number of channels in bus 'b' routings don't match.",
                         "Line 7: Unknown bus: 'nobus'."}));
  // The clashing statement is reported but does not change the width already set.
  EXPECT_EQ(find_bus(global()->buses, "b")->width, 2);
}

TEST_F(SemFixture, SbsynthWidensItsBusesWithoutShrinkingThem) {
  Messages m = messages(
      "global { outchannels 2; send(fx; ; b, rev, cho); route(b, a, a2); }\n"
      "instr fx() { }\ninstr a() { }\ninstr a2() { }\n"
      "instr s() { sbsynth(1, 60, 100; rev, b, cho; ); }\n");
  EXPECT_TRUE(m.empty()) << m[0];
  // The route gives b 2 * 2 = 4 channels before sbsynth names it in second place, and that larger
  // width stays. rev and cho have no route, so their widths come from sbsynth alone.
  EXPECT_EQ(find_bus(global()->buses, "b")->width, 4);
  EXPECT_EQ(find_bus(global()->buses, "rev")->width, 2);
  EXPECT_EQ(find_bus(global()->buses, "cho")->width, 1);
}

// ---- The -verbose reports against a golden file ----

TEST_F(SemFixture, VerboseReportMatchesGoldenFile) {
  std::string orc, golden;
  // The first entry spells out std::pair to fix the element type, which lets the second be a bare
  // braced list. Each pair holds a file name and the string that receives its contents.
  for (auto [name, text] : {std::pair{"sem_verbose.saol", &orc}, {"sem_verbose.golden", &golden}}) {
    // Binary mode keeps the bytes as they are on disk, so line endings are not translated before
    // the exact comparison.
    FILE* f = std::fopen((std::string(BREVIO_TEST_DATA) + "/" + name).c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    char buf[4096];
    // Only the n bytes just read are appended, so a short last chunk brings no leftovers from the
    // one before.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
  }
  state_.verbose = true;
  // Every byte of the output counts, so a change in the wording or order of any report also needs
  // a new golden file.
  EXPECT_EQ(check(orc), golden);
  EXPECT_EQ(diagnostics().compile_error_flag(), 0);
}

}  // namespace

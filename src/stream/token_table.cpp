/*
 * Maps the token codes of a stream to their SAOL spellings and back. One list of rows is the only
 * source: an array indexed by code is filled from it at compile time for token_text, while
 * token_code searches the rows themselves by spelling. is_saol_keyword goes through token_text
 * over the keyword range, so a changed row affects all three lookups.
 */
#include "stream/token_table.h"

#include <array>

namespace {

struct TokenRow {
  const char* text;
  int code;
};

// In code order.  The codes 20 (outchannels), 67 (maxBack) and 181 (the
// opcode buzz) fill the gaps of their runs, so every code has one text.
constexpr TokenRow kRows[] = {
    // Keywords.
    {"aopcode", 0}, {"asig", 1}, {"else", 2}, {"exports", 3}, {"extend", 4}, {"global", 5},
    {"if", 6}, {"imports", 7}, {"inchannels", 8}, {"inputmod", 9}, {"instr", 10},
    {"iopcode", 11}, {"ivar", 12}, {"kopcode", 13}, {"krate", 14}, {"ksig", 15}, {"map", 16},
    {"oparray", 17}, {"opcode", 18}, {"outbus", 19}, {"outchannels", 20}, {"output", 21},
    {"return", 22}, {"route", 23}, {"send", 24}, {"sequence", 25}, {"sbsynth", 26},
    {"spatialize", 27}, {"srate", 28}, {"table", 29}, {"tablemap", 30}, {"template", 31},
    {"turnoff", 32}, {"while", 33}, {"with", 34}, {"xsig", 35}, {"channel", 36},
    {"preset", 37},
    // Standard names.
    {"k_rate", 48}, {"s_rate", 49}, {"inchan", 50}, {"outchan", 51}, {"time", 52}, {"dur", 53},
    {"MIDIctrl", 54}, {"MIDItouch", 55}, {"MIDIbend", 56}, {"input", 57}, {"ingroup", 58},
    {"released", 59}, {"cpuload", 60}, {"position", 61}, {"direction", 62},
    {"listenerPosition", 63}, {"minFront", 64}, {"minBack", 65}, {"maxFront", 66},
    {"maxBack", 67},
    // Operators and punctuation.
    {"&&", 80}, {"||", 81}, {">=", 82}, {"<=", 83}, {"!=", 84}, {"==", 85}, {"-", 86}, {"*", 87},
    {"/", 88}, {"+", 89}, {">", 90}, {"<", 91}, {"?", 92}, {":", 93}, {"(", 94}, {")", 95},
    {"{", 96}, {"}", 97}, {"[", 98}, {"]", 99}, {";", 100}, {",", 101}, {"=", 102}, {"!", 103},
    // Core opcodes (two below the generators).
    {"gettune", 110}, {"settune", 111},
    // Table generators.
    {"soundfile", 112}, {"data", 113}, {"random", 114}, {"step", 115}, {"lineseg", 116},
    {"expseg", 117}, {"cubicseg", 118}, {"polynomial", 119}, {"window", 120}, {"harm", 121},
    {"harm_phase", 122}, {"periodic", 123}, {"buzz", 124}, {"concat", 125}, {"empty", 126},
    // Core opcodes.
    {"int", 128}, {"frac", 129}, {"dbamp", 130}, {"ampdb", 131}, {"abs", 132}, {"exp", 133},
    {"log", 134}, {"sqrt", 135}, {"sin", 136}, {"cos", 137}, {"atan", 138}, {"pow", 139},
    {"log10", 140}, {"asin", 141}, {"acos", 142}, {"floor", 143}, {"ceil", 144}, {"min", 145},
    {"max", 146}, {"pchoct", 147}, {"octpch", 148}, {"cpspch", 149}, {"pchcps", 150},
    {"cpsoct", 151}, {"octcps", 152}, {"pchmidi", 153}, {"midipch", 154}, {"octmidi", 155},
    {"midioct", 156}, {"cpsmidi", 157}, {"midicps", 158}, {"ftlen", 160}, {"ftloop", 161},
    {"ftloopend", 162}, {"ftsetloop", 163}, {"ftsetend", 164}, {"ftbasecps", 165},
    {"ftsetbase", 166}, {"tableread", 167}, {"tablewrite", 168}, {"oscil", 169},
    {"loscil", 170}, {"doscil", 171}, {"koscil", 172}, {"kline", 173}, {"aline", 174},
    {"kexpon", 176}, {"aexpon", 177}, {"kphasor", 178}, {"aphasor", 179}, {"pluck", 180},
    {"buzz", 181}, {"fof", 182}, {"irand", 183}, {"krand", 184}, {"arand", 185},
    {"ilinrand", 186}, {"klinrand", 187}, {"alinrand", 188}, {"iexprand", 189},
    {"kexprand", 190}, {"aexprand", 191}, {"kpoissonrand", 192}, {"apoissonrand", 193},
    {"igaussrand", 194}, {"kgaussrand", 195}, {"agaussrand", 196}, {"port", 197},
    {"hipass", 198}, {"lopass", 199}, {"bandpass", 200}, {"bandstop", 201}, {"fir", 202},
    {"iir", 203}, {"firt", 204}, {"iirt", 205}, {"biquad", 206}, {"fft", 207}, {"ifft", 208},
    {"rms", 209}, {"gain", 210}, {"balance", 211}, {"decimate", 212}, {"upsamp", 213},
    {"downsamp", 214}, {"samphold", 215}, {"delay", 216}, {"delay1", 217}, {"fracdelay", 218},
    {"comb", 219}, {"allpass", 220}, {"chorus", 221}, {"flange", 222}, {"reverb", 223},
};

// These bounds must enclose exactly the rows of the table generators, since token_code uses them
// to tell the two rows spelled "buzz" apart: 124 lies inside, 181 outside.
constexpr int kGeneratorFirst = 112;
constexpr int kGeneratorLast = 126;

// Text by code, built once from the rows.
struct TextByCode {
  // The braces set each entry to null, and codes without a row, such as 38 or 127, stay null;
  // token_text relies on that to recognise them.
  std::array<const char*, 256> text{};
  // Runs in constant evaluation, where a row code beyond 255 would be an out-of-range access and
  // stop the build. If two rows shared a code, the later one would win silently.
  constexpr TextByCode() {
    for (const TokenRow& row : kRows) text[static_cast<size_t>(row.code)] = row.text;
  }
};
constexpr TextByCode kTextByCode;

}  // namespace

// An empty view means that the code has no text, whether it is out of range or in a gap. Callers
// must test for it, as code_text does.
std::string_view token_text(int code) {
  if (code < 0 || code > 255) return {};
  const char* t = kTextByCode.text[static_cast<size_t>(code)];
  return t ? std::string_view(t) : std::string_view();
}

// Spelling alone can be ambiguous, so the caller says whether a generator is expected: "buzz"
// gives 124 with true and 181 with false. An unknown spelling gives an empty optional.
std::optional<int> token_code(std::string_view text, bool generator) {
  std::optional<int> first;
  for (const TokenRow& row : kRows) {
    // The row's text is compared by content and with case, so "Buzz" matches nothing.
    if (text != row.text) continue;
    const bool is_generator = row.code >= kGeneratorFirst && row.code <= kGeneratorLast;
    if (is_generator == generator) return row.code;
    // Remembers the first match of the other kind as a fallback: "harm" asked for as a
    // non-generator still gives 121, because no other row has that spelling.
    if (!first) first = row.code;
  }
  return first;
}

// Covers only the codes between the two bounds, so a word whose code lies outside them is not
// reserved here even though it has a text. writable_name uses the answer to refuse symbol names,
// so widening the range makes more streams fail to decode.
bool is_saol_keyword(std::string_view word) {
  for (int code = TOKEN_FIRST_KEYWORD; code <= TOKEN_LAST_KEYWORD; ++code)
    if (token_text(code) == word) return true;
  return false;
}

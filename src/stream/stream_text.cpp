/*
 * Turns decoded tokens and score lines into SAOL and SASL text. orchestra_text and score_text walk
 * their lists once and append to one string, taking names, numbers and fixed words from the small
 * helpers, which throw StreamFatal on anything that would not read back the same. Since the text
 * is returned only at the end, a failure yields no partial text. The state is only read here: its
 * symbol table and sample symbols must be complete before the orchestra is written, because they
 * decide how each symbol is spelled.
 */
#include "stream/stream_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "stream/token_table.h"

namespace {

constexpr int kIndentStep = 2;
// Reached at 32 nested braces; deeper levels stay at 64 spaces.
constexpr int kMaxIndent = 64;

[[noreturn]] void unknown_code(int code, const DecoderState& state) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", code);
  throw StreamFatal{"Fatal: unknown token code " + std::string(text) + " in stream file '" +
                    state.stream_file + "'."};
}

// The text of a symbol written as a name, checked to read back as itself.
// The "s<index>" form always does.
std::string name_text(const DecoderState& state, sa_symbol symbol, bool in_score) {
  std::string name = symbol_text(state, symbol);
  // Only names taken from the table need the check. With 5 names in the table, symbol 7 becomes
  // "s7" and passes.
  if (state.has_symtable && symbol < state.symtable.names.size() && !writable_name(name, in_score))
    throw StreamFatal{"Fatal: stream symbol " + std::to_string(symbol) +
                      " cannot be written as a name."};
  return name;
}

// The view points at the token table's own literals, so it stays valid after the call.
std::string_view code_text(int code, const DecoderState& state) {
  std::string_view text = token_text(code);
  if (text.empty()) unknown_code(code, state);
  return text;
}

void new_line(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<size_t>(indent), ' ');
}

bool is_sample_symbol(const DecoderState& state, sa_symbol symbol) {
  return state.sample_symbols.count(symbol) != 0;
}

void add_number(std::string& out, float value) {
  out += number_text(value);
  out += ' ';
}

}  // namespace

std::string symbol_text(const DecoderState& state, sa_symbol symbol) {
  if (state.has_symtable && symbol < state.symtable.names.size())
    return state.symtable.names[symbol].name;
  return "s" + std::to_string(symbol);
}

std::string number_text(float value) {
  // Room enough for "%f" of the largest float: a sign, 39 digits, the point, 6 decimals and the
  // final NUL make 48 characters.
  char text[64];
  if (!std::isfinite(value)) {
    // "nan" would read back as a name, "inf" as a name or as a number the
    // score reader refuses.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    throw StreamFatal{"Fatal: stream number " + std::string(text) + " cannot be written as a number."};
  }
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  // 0.5 gives "0.500000", which reads back equal and is kept. 1e-7 gives "0.000000", which reads
  // back as 0, so it falls through to to_chars and becomes "1e-07".
  if (static_cast<float>(std::strtod(text, nullptr)) == value) return text;
  auto result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating NUL, so the end has to come from result.ptr.
  return std::string(text, result.ptr);
}

bool writable_name(const std::string& name, bool in_score) {
  // Plain ASCII ranges, so the outcome does not depend on the locale and bytes above 127 are
  // refused.
  auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !digit(c)) return false;
  if (is_saol_keyword(name)) return false;
  if (in_score)
    for (const char* word : {"control", "tempo", "table", "end"})
      if (name == word) return false;
  return true;
}

bool writable_string(const std::string& text) {
  // The explicit length 4 keeps the NUL in the set; without it the literal would end there and NUL
  // bytes would pass.
  if (text.find_first_of(std::string("\"\n\r\0", 4)) != std::string::npos) return false;
  size_t backslashes = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '\\'; ++it) ++backslashes;
  // Backslashes pair up, so only the last unpaired one matters: a string ending in one or three is
  // refused, in two or four accepted.
  return backslashes % 2 == 0;
}

std::string orchestra_text(const orc_file& orc, const DecoderState& state) {
  std::string out;
  int indent = 0;
  for (const orch_token& t : orc.tokens) {
    switch (t.code) {
      case TOKEN_SYMBOL:
        // Symbols of samples become file names and skip the name check. The samples must therefore
        // be written first, as that is what fills sample_symbols.
        if (is_sample_symbol(state, t.symbol)) {
          // The sample's file, in the temporary directory beside the orchestra.
          out += "\"samp_" + std::to_string(t.symbol) + ".aif\"";
        } else {
          out += name_text(state, t.symbol, false);
          out += ' ';
        }
        break;
      case TOKEN_INTEGER:
        out += std::to_string(t.integer);
        out += ' ';
        break;
      case TOKEN_NUMBER:
        add_number(out, t.number);
        break;
      case TOKEN_STRING:
        if (!writable_string(t.string))
          throw StreamFatal{"Fatal: a stream string cannot be written as a SAOL string."};
        out += '"';
        out += t.string;
        out += "\" ";
        break;
      // Adds only a line end, without indentation, and does not stop the loop.
      case TOKEN_END:
        out += '\n';
        break;
      default:
        out += code_text(t.code, state);
        out += ' ';
        if (t.code == TOKEN_OPEN_BRACE) {
          indent = std::min(indent + kIndentStep, kMaxIndent);
          new_line(out, indent);
        } else if (t.code == TOKEN_CLOSE_BRACE) {
          // The floor of 0 keeps a surplus closing brace from giving a negative indent, which
          // new_line would convert to a huge size.
          indent = std::max(indent - kIndentStep, 0);
          new_line(out, indent);
          if (indent == 0) out += '\n';
        } else if (t.code == TOKEN_SEMICOLON) {
          new_line(out, indent);
        }
        break;
    }
  }
  return out;
}

std::string score_text(const score_file& score, const DecoderState& state) {
  std::string out;
  for (const score_line& line : score.lines) {
    switch (line.type) {
      case SCORE_INSTR: {
        const instr_event& e = line.inst;
        // An instrument label stands before the time with a colon, while a control label stands
        // after the time without one. Label a, time 0, instrument tone, duration 1 and one p-field
        // of 440 give "a: 0.000000 tone 1.000000 440.000000 ".
        if (e.has_label) out += name_text(state, e.label, true) + ": ";
        add_number(out, line.time);
        out += name_text(state, e.instr, true) + ' ';
        add_number(out, e.dur);
        for (float p : e.pfields) add_number(out, p);
        out += '\n';
        break;
      }
      case SCORE_CONTROL: {
        const control_event& e = line.control;
        add_number(out, line.time);
        if (e.has_label) out += name_text(state, e.label, true) + ' ';
        out += "control " + name_text(state, e.varsym, true) + ' ';
        out += number_text(e.value) + '\n';
        break;
      }
      case SCORE_TABLE: {
        const table_event& e = line.table;
        add_number(out, line.time);
        out += "table " + name_text(state, e.tname, true) + ' ';
        // The generator is stored as a token code, so 121 is written as "harm"; a code without a
        // text throws.
        out += code_text(e.tgen, state);
        out += ' ';
        for (float a : e.args) add_number(out, a);
        out += '\n';
        break;
      }
      case SCORE_TEMPO:
        out += number_text(line.time) + " tempo " + number_text(line.tempo.tempo) + '\n';
        break;
      case SCORE_END:
        out += number_text(line.time) + " end\n";
        break;
      // Types 5 to 7 have no event, so they leave no line in the score.
      default:
        break;
    }
  }
  return out;
}

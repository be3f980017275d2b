/*
 * Turns orchestra and score text into token and event records, wraps those in chunks and writes
 * the chunks out through SA_streaminfo. The symbol table is the state shared along this path: both
 * text readers add names to it and store indexes, so one table has to serve both texts and has to
 * be put in its chunk only after both are read. text_stream follows that order. The record and
 * chunk builders can also be called directly, and each sets the type code together with the
 * matching member.
 */
#include "support/stream_builder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "stream/bitstream.h"
#include "stream/token_table.h"

namespace streamtest {

namespace {

bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// After "table <name> (" a word of the generator rows is a generator.
bool at_generator(const std::vector<orch_token>& out) {
  // Looks only at tokens already emitted, so just the first word after the parenthesis qualifies.
  // In "table t(harm, buzz" the last token before buzz is the comma, and buzz gets the ordinary
  // lookup.
  const size_t n = out.size();
  return n >= 3 && out[n - 1].code == *token_code("(") && out[n - 2].code == TOKEN_SYMBOL &&
         out[n - 3].code == *token_code("table");
}

}  // namespace

// Names are only appended, so indexes handed out earlier stay valid. If a name occurs twice, the
// first entry wins.
sa_symbol symbol_of(sa_symtable& table, const std::string& name) {
  for (size_t i = 0; i < table.names.size(); ++i)
    if (table.names[i].name == name) return static_cast<sa_symbol>(i);
  table.names.push_back(sym_name{name});
  return static_cast<sa_symbol>(table.names.size() - 1);
}

// Duplicates are not merged, so each name's index equals its position in the list.
sa_symtable symtable_of(std::initializer_list<const char*> names) {
  sa_symtable t;
  for (const char* n : names) t.names.push_back(sym_name{n});
  return t;
}

orch_token tok_code(int code) {
  orch_token t;
  t.code = code;
  return t;
}
orch_token tok_symbol(sa_symbol s) {
  orch_token t = tok_code(TOKEN_SYMBOL);
  t.symbol = s;
  return t;
}
orch_token tok_integer(int32_t v) {
  orch_token t = tok_code(TOKEN_INTEGER);
  t.integer = v;
  return t;
}
orch_token tok_number(float v) {
  orch_token t = tok_code(TOKEN_NUMBER);
  t.number = v;
  return t;
}
orch_token tok_string(const std::string& s) {
  orch_token t = tok_code(TOKEN_STRING);
  t.string = s;
  return t;
}

// The order of the branches matters: comments are tested before operators, so "//" never reaches
// the token lookup, and words before numbers, so digits inside a name stay part of it. Characters
// that fit no branch and have no token code throw.
std::vector<orch_token> saol_tokens(const std::string& text, sa_symtable& table) {
  std::vector<orch_token> out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (text.compare(i, 2, "//") == 0) {
      // Stops on the newline itself, which the whitespace branch then consumes; a comment on the
      // last line ends the text.
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else if (c == '$') {
      size_t end = i + 1;
      while (end < text.size() && digit(text[end])) ++end;
      // The number is used as it stands and nothing is added to the table, so a test can name a
      // symbol the table lacks. At least one digit must follow, as std::stoi throws on an empty
      // string.
      out.push_back(tok_symbol(static_cast<sa_symbol>(std::stoi(text.substr(i + 1, end - i - 1)))));
      i = end;
    } else if (word_start(c)) {
      size_t end = i;
      while (end < text.size() && word_char(text[end])) ++end;
      const std::string word = text.substr(i, end - i);
      // The token table is asked first, so a reserved word never becomes a symbol.
      if (auto code = token_code(word, at_generator(out)))
        out.push_back(tok_code(*code));
      else
        out.push_back(tok_symbol(symbol_of(table, word)));
      i = end;
    } else if (digit(c) || (c == '.' && i + 1 < text.size() && digit(text[i + 1]))) {
      // No sign is taken here; a leading minus goes through the operator branch as its own token.
      size_t end = i;
      bool is_float = false;
      while (end < text.size() && (digit(text[end]) || text[end] == '.')) {
        // A point anywhere makes the token a float, and so does an exponent: "10" is an integer,
        // while "10." and "1e1" are floats.
        is_float |= text[end] == '.';
        ++end;
      }
      if (end < text.size() && text[end] == 'e') {
        is_float = true;
        ++end;
        if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
        while (end < text.size() && digit(text[end])) ++end;
      }
      const std::string number = text.substr(i, end - i);
      if (is_float)
        out.push_back(tok_number(std::strtof(number.c_str(), nullptr)));
      else
        out.push_back(tok_integer(static_cast<int32_t>(std::stol(number))));
      i = end;
    } else if (c == '"') {
      // There are no escapes: the string ends at the next quote, and a backslash is kept as an
      // ordinary character.
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) throw std::runtime_error("unterminated string");
      out.push_back(tok_string(text.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else {
      std::optional<int> code;
      // The longer match is tried first; otherwise an operator such as "<=" would split into two
      // tokens. The last character of the text has only the one-character lookup.
      if (i + 1 < text.size()) code = token_code(text.substr(i, 2));
      size_t length = 2;
      if (!code) {
        code = token_code(text.substr(i, 1));
        length = 1;
      }
      if (!code) throw std::runtime_error("no token for '" + text.substr(i, 1) + "'");
      out.push_back(tok_code(*code));
      i += length;
    }
  }
  return out;
}

orc_file orc_of(const std::string& text, sa_symtable& table) {
  orc_file orc;
  orc.tokens = saol_tokens(text, table);
  return orc;
}

score_line instr_line(float time, sa_symbol instr, float dur, std::vector<float> pfields) {
  score_line l;
  l.time = time;
  l.type = SCORE_INSTR;
  l.inst.instr = instr;
  l.inst.dur = dur;
  l.inst.pfields = std::move(pfields);
  return l;
}

score_line control_line(float time, sa_symbol var, float value) {
  score_line l;
  l.time = time;
  l.type = SCORE_CONTROL;
  l.control.varsym = var;
  l.control.value = value;
  return l;
}

score_line table_line(float time, sa_symbol name, int generator, std::vector<float> args) {
  score_line l;
  l.time = time;
  l.type = SCORE_TABLE;
  l.table.tname = name;
  l.table.tgen = generator;
  l.table.args = std::move(args);
  return l;
}

score_line tempo_line(float time, float tempo) {
  score_line l;
  l.time = time;
  l.type = SCORE_TEMPO;
  l.tempo.tempo = tempo;
  return l;
}

score_line end_line(float time) {
  score_line l;
  l.time = time;
  l.type = SCORE_END;
  return l;
}

score_file score_of(const std::string& text, sa_symtable& table) {
  score_file score;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Without a comment, find returns npos and substr keeps the whole line.
    std::istringstream in(line.substr(0, line.find("//")));
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.size() < 2) continue;
    auto num = [](const std::string& s) { return std::strtof(s.c_str(), nullptr); };
    auto rest = [&](size_t from) {
      std::vector<float> v;
      for (size_t k = from; k < w.size(); ++k) v.push_back(num(w[k]));
      return v;
    };
    if (w.size() > 2 && (w[1] == "control" || w[2] == "control")) {
      // A control label stands after the time, as in "1 lab control x 0.5", which moves the
      // variable from word 2 to word 3.
      const bool labelled = w[1] != "control";
      const size_t var = labelled ? 3 : 2;
      score_line l = control_line(num(w[0]), symbol_of(table, w[var]), num(w[var + 1]));
      if (labelled) {
        l.control.has_label = true;
        l.control.label = symbol_of(table, w[1]);
      }
      score.lines.push_back(l);
    } else if (w[1] == "tempo") {
      score.lines.push_back(tempo_line(num(w[0]), num(w[2])));
    } else if (w[1] == "table") {
      // Passing true asks for the generator reading of the word, as saol_tokens does inside a
      // table declaration.
      score.lines.push_back(
          table_line(num(w[0]), symbol_of(table, w[2]), *token_code(w[3], true), rest(4)));
    } else if (w[1] == "end") {
      score.lines.push_back(end_line(num(w[0])));
    } else {
      size_t first = 0;
      std::string label;
      // An instrument label comes before the time and ends in a colon, so "a: 0 tone 1" shifts the
      // other words by one.
      if (w[0].back() == ':') {
        label = w[0].substr(0, w[0].size() - 1);
        first = 1;
      }
      score_line l = instr_line(num(w[first]), symbol_of(table, w[first + 1]), num(w[first + 2]),
                                rest(first + 3));
      if (!label.empty()) {
        l.inst.has_label = true;
        l.inst.label = symbol_of(table, label);
      }
      score.lines.push_back(l);
    }
  }
  return score;
}

stream_chunk orc_chunk(orc_file orc) {
  stream_chunk c;
  c.type = CHUNK_ORC;
  c.orc = std::move(orc);
  return c;
}
stream_chunk score_chunk(score_file score) {
  stream_chunk c;
  c.type = CHUNK_SCORE;
  c.score = std::move(score);
  return c;
}
stream_chunk symtable_chunk(sa_symtable table) {
  stream_chunk c;
  c.type = CHUNK_SYMTABLE;
  c.symtable = std::move(table);
  return c;
}
stream_chunk midi_chunk(std::vector<uint8_t> bytes) {
  stream_chunk c;
  c.type = CHUNK_MIDI;
  c.midi.data = std::move(bytes);
  return c;
}
stream_chunk bank_chunk(std::vector<uint8_t> bytes) {
  stream_chunk c;
  c.type = CHUNK_SOUNDFONT;
  c.sbf.data = std::move(bytes);
  return c;
}
stream_chunk sample_chunk(sa_symbol symbol, std::vector<int16_t> samples, long rate) {
  stream_chunk c;
  c.type = CHUNK_SAMPLE;
  c.samp.sample_name = symbol;
  // A negative rate means that none is given; a rate of 0 still counts as present.
  c.samp.has_srate = rate >= 0;
  c.samp.srate = rate >= 0 ? static_cast<uint32_t>(rate) : 0;
  c.samp.int_data = std::move(samples);
  return c;
}
stream_chunk float_sample_chunk(sa_symbol symbol, std::vector<float> samples, long rate) {
  stream_chunk c = sample_chunk(symbol, {}, rate);
  c.samp.float_sample = true;
  c.samp.float_data = std::move(samples);
  return c;
}

std::vector<stream_chunk> text_stream(const std::string& orchestra, const std::string& score) {
  sa_symtable names;
  // The orchestra is read first, so its names take the lowest indexes and a score name it shares
  // resolves to the same symbol.
  orc_file orc = orc_of(orchestra, names);
  orc.tokens.push_back(tok_code(TOKEN_END));
  score_file lines = score_of(score, names);
  std::vector<stream_chunk> chunks = {symtable_chunk(names), orc_chunk(orc)};
  // The test is on the text, not the lines: a score of comments alone still gives a chunk, with no
  // lines in it.
  if (!score.empty()) chunks.push_back(score_chunk(lines));
  return chunks;
}

void write_stream(const std::string& path, const std::vector<stream_chunk>& chunks) {
  SA_streaminfo info;
  info.chunks = chunks;
  Bitstream bs(path, Bitstream::Mode::write);
  if (!bs.is_open()) throw std::runtime_error("cannot create " + path);
  info.put(bs);
}

std::string stream_bytes(const std::vector<stream_chunk>& chunks) {
  std::FILE* f = std::tmpfile();
  {
    SA_streaminfo info;
    info.chunks = chunks;
    // The enclosing block ends the writer's life before the file is read back, so nothing is read
    // while the Bitstream still exists.
    Bitstream bs(fileno(f), Bitstream::Mode::write);
    info.put(bs);
  }
  std::string out;
  std::rewind(f);
  // The int keeps a 0xFF byte distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

// The first digit becomes the highest bit. "0000000000 1 110 0" has 15 digits: eight zeros give
// 0x00, and the remaining 0011100 is shifted left by one to give 0x38.
std::string bits_to_bytes(const std::string& bits) {
  std::string out;
  int n = 0;
  unsigned char byte = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    byte = static_cast<unsigned char>(byte << 1 | (c == '1'));
    if (++n == 8) {
      out.push_back(static_cast<char>(byte));
      n = 0;
      byte = 0;
    }
  }
  if (n > 0) out.push_back(static_cast<char>(byte << (8 - n)));
  return out;
}

}  // namespace streamtest

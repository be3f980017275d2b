// Structured Audio streams for tests, built from a readable description:
// orchestra and score texts are tokenized with the stream's token table
// (other words go to the symbol table), events and samples are filled in
// as records, and the whole is written with the stream writer.  No stream
// is kept as a binary fixture.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "stream/elements.h"

namespace streamtest {

// Index of name in the table, added at the end when absent.
sa_symbol symbol_of(sa_symtable& table, const std::string& name);
sa_symtable symtable_of(std::initializer_list<const char*> names);

// Tokens of SAOL text.  Words of the token table become their codes (buzz
// after "table <name> (" as the generator); other words become symbols of
// `table`; "$N" is symbol N itself.  Numbers with a point or an exponent
// become 32-bit float tokens, others integers; "..." a string token.  No
// end-of-orchestra token is added.
std::vector<orch_token> saol_tokens(const std::string& text, sa_symtable& table);
orc_file orc_of(const std::string& text, sa_symtable& table);

// One token by kind.
orch_token tok_code(int code);
orch_token tok_symbol(sa_symbol s);
orch_token tok_integer(int32_t v);
orch_token tok_number(float v);
orch_token tok_string(const std::string& s);

// Score lines of SASL text, one event per line in the forms the score
// reader takes (`//` starts a comment, lines of fewer than two words are
// skipped); names go to `table`, table generators to their codes.
score_file score_of(const std::string& text, sa_symtable& table);

// Events as records.
score_line instr_line(float time, sa_symbol instr, float dur, std::vector<float> pfields = {});
score_line control_line(float time, sa_symbol var, float value);
score_line table_line(float time, sa_symbol name, int generator, std::vector<float> args);
score_line tempo_line(float time, float tempo);
score_line end_line(float time);

// Chunks.
stream_chunk orc_chunk(orc_file orc);
stream_chunk score_chunk(score_file score);
stream_chunk symtable_chunk(sa_symtable table);
stream_chunk midi_chunk(std::vector<uint8_t> bytes);
stream_chunk bank_chunk(std::vector<uint8_t> bytes);
stream_chunk sample_chunk(sa_symbol symbol, std::vector<int16_t> samples, long rate = -1);
stream_chunk float_sample_chunk(sa_symbol symbol, std::vector<float> samples, long rate = -1);

// The orchestra and score of a text as one stream: the symbol table of
// their names, the orchestra's tokens with the end token, and the score
// lines (no score chunk when the score text is empty).
std::vector<stream_chunk> text_stream(const std::string& orchestra, const std::string& score);

// Writes the stream to path with the stream writer.
void write_stream(const std::string& path, const std::vector<stream_chunk>& chunks);

// The bytes of a stream written by the writer.
std::string stream_bytes(const std::vector<stream_chunk>& chunks);

// A readable bit pattern ("0000000000 1 110 0": digits, blanks ignored) as
// bytes, the last one padded with zero bits.
std::string bits_to_bytes(const std::string& bits);

}  // namespace streamtest

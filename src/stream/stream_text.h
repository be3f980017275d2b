// The texts a stream unpacks into: the SAOL orchestra from its tokens and the
// SASL score from its lines.  Both are written so that the front end and the
// score reader read back exactly what the stream holds: names are checked to
// be names, strings to be strings, and numbers come out as the same 32-bit
// floats.  What cannot be written faithfully stops the decoding with a
// StreamFatal.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ground/console.h"
#include "stream/elements.h"

// A failure that ends the decoding: the message (without a line end) and
// whether it goes to standard error rather than standard output.
struct StreamFatal {
  std::string message;
  bool on_stderr = false;
};

// What the writers need to know about the stream as a whole.
struct DecoderState {
  std::string stream_file;             // for messages
  Console console;                     // where the writers report
  bool has_symtable = false;           // the stream carried an sa_symtable
  sa_symtable symtable;                // the last one read
  std::set<sa_symbol> sample_symbols;  // of the samples written
};

// The text of a symbol: its name in the symbol table, or "s<index>" when
// there is no table or the index lies beyond it.
std::string symbol_text(const DecoderState& state, sa_symbol symbol);

// A float in text that reads back as the same 32-bit float: "%f" when it
// does, else the shortest text that does.  NaN and infinities have no such
// text: they stop the decoding with a StreamFatal.
std::string number_text(float value);

// Whether a name reads back as itself: a SAOL identifier that is not a
// reserved word, and in a score not one of the words that start a score
// statement (control, tempo, table, end).
bool writable_name(const std::string& name, bool in_score);

// Whether a string can stand between double quotes in SAOL text as it is: no
// double quote, NUL or line break, and not ending in an odd run of
// backslashes (which would escape the closing quote).
bool writable_string(const std::string& text);

// The orchestra text of the tokens.  Each token is followed by a space (a
// sample's file name by nothing); after `{`, `}` and `;` a line starts,
// indented by 2 per open brace (0 to 64 spaces), and a `}` that closes the
// last open brace leaves an empty line.
std::string orchestra_text(const orc_file& orc, const DecoderState& state);

// The score text: one line per event, in the forms the score reader takes.
std::string score_text(const score_file& score, const DecoderState& state);

// The orchestra scanner: tokens, and the position bookkeeping that every
// compile-time message uses (line counter, column, line so far, line table).
#pragma once

#include <cstdio>
#include <string>

#include "ground/console.h"

// The orchestra stream to scan and the console of the run it belongs to;
// set by the driver before the first token.  The compile-time messages (the
// scanner's, the parser's and every diagnostic) go to that console.
void lexer_set_input(FILE* f, const Console& console = Console{});

// The console given with the input.
const Console& lexer_console();

// Returns the scanner to its state at program start (no input, line 1, empty
// line table); for tests that scan several texts in one process.
void lexer_reset();

// Scans the next token and returns its code (0 at end of input).  For IDENT,
// INTGR, NUMBER and STRCONST, *value receives the handle of a fresh copy of
// the text; other tokens leave *value unchanged.
int next_token(int* value);

// Position data.
int lexer_line();                 // current line counter, 1 at start
int lexer_column();               // characters of the current line consumed
const char* lexer_token_text();   // text of the token just scanned
const char* lexer_line_buffer();  // the current line so far
// Stored text of line n (1-based), leading blanks removed; the current line
// reads the live buffer; "" for lines not seen.
std::string lexer_line_text(int n);

// The orchestra scanner: tokens, and the position bookkeeping that every
// compile-time message uses (line counter, column, line so far, line table).
//
// One Lexer reads one orchestra.  It belongs to the compilation of that
// orchestra and outlives the parse: the semantic passes quote source lines
// from its line table, and the tree stamps new records with its line
// counter.  The text of each valued token is copied into the syntax tree's
// memory and travels to the parser as a handle of the lexer's registry.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/tree.h"
#include "ground/console.h"

class Lexer {
 public:
  // Token texts are copied into `tree`; messages go to `console`, which the
  // lexer reads through the reference (the driver settles the run's console
  // after making the compilation).
  Lexer(SyntaxTree& tree, const Console& console);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // The orchestra stream to scan, set before the first token; scanning
  // starts again from the start of the stream's state (the line counter and
  // line table go on).
  void set_input(FILE* f);

  // The console of the run the orchestra belongs to: the scanner's, the
  // parser's and every diagnostic's messages go there.
  const Console& console() const { return *console_; }

  // Scans the next token and returns its code (0 at end of input).  For
  // IDENT, INTGR, NUMBER and STRCONST, *value receives the handle of a fresh
  // copy of the text; other tokens leave *value unchanged.
  int next_token(int* value);

  // The pointer registered under a handle of next_token.
  void* lookup_ptr_index(int handle) const { return handles_.lookup_ptr_index(handle); }
  const HandleRegistry& handles() const { return handles_; }

  // Position data.
  int line() const { return line_; }            // current line counter, 1 at start
  int column() const { return column_; }        // characters of the current line consumed
  const char* token_text() const { return token_.c_str(); }          // the token just scanned
  const char* line_buffer() const { return line_buffer_.c_str(); }   // the current line so far
  // Stored text of line n (1-based), leading blanks removed; the current
  // line reads the live buffer; "" for lines not seen.
  std::string line_text(int n) const;

 private:
  int get(bool counted = true);
  void unget(int c);
  void unget_text(const std::string& text);
  void finish_line();
  void track(const std::string& text);
  void track_char(int c);
  int register_copy(const std::string& text);
  bool read_exponent(std::string& text, bool point_first);
  void read_point_number(std::string& text);
  int read_digits(std::string& text);
  bool read_string(std::string& text);
  void unknown_character(int c);
  int two_char_operator(int first, int second_char, int two_token, int one_token);
  int valued(int kind, const std::string& text, int* value);

  SyntaxTree& tree_;
  const Console* console_;
  HandleRegistry handles_;
  FILE* input_ = nullptr;
  std::vector<int> pushback_;  // look-ahead given back; the last pushed is read first
  bool at_end_ = false;        // the end of the input was reached
  size_t reads_ = 0;           // characters read for the token being scanned
  std::string token_;          // text of the token just scanned
  int line_ = 1;
  int column_ = 0;
  std::string line_buffer_;              // the current line so far (kept whole)
  std::vector<std::string> line_table_;  // finished lines, leading blanks removed
};

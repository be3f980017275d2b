// Hand-written orchestra scanner.  At each call it takes the longest prefix
// of the remaining input that forms a token (the first listed form wins a
// tie: comment, reserved word, operator, string, identifier, integer, number,
// white space, any other character) and keeps the position bookkeeping used
// by the compile-time messages: line counter, column, the current line so
// far and the text of every finished line.
#include "frontend/lexer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"

namespace {

// Characters one token may take, counting the look-ahead read to find its
// end; a longer token ends the program.
constexpr int kTokenLimit = 2048;

struct Scanner {
  FILE* input = nullptr;
  Console console;
  std::vector<int> pushback;  // look-ahead given back; the last pushed is read first
  bool at_end = false;        // the end of the input was reached
  size_t reads = 0;           // characters read for the token being scanned
  std::string token;          // text of the token just scanned
  int line = 1;
  int column = 0;
  std::string line_buffer;               // the current line so far (kept whole)
  std::vector<std::string> line_table;   // finished lines, leading blanks removed
};

Scanner scanner;

struct Keyword {
  const char* word;
  int token;
};

constexpr Keyword kKeywords[] = {
    {"aopcode", AOPCODE},       {"asig", ASIG},
    {"channel", CHANNEL},       {"else", ELSE},
    {"exports", EXPORTS},       {"extend", EXTEND},
    {"global", GLOBAL},         {"if", IF},
    {"imports", IMPORTS},       {"inchannels", INCHANNELS},
    {"inputmod", INPUTMOD},     {"instr", INSTR},
    {"iopcode", IOPCODE},       {"ivar", IVAR},
    {"kopcode", KOPCODE},       {"krate", KRATE},
    {"ksig", KSIG},             {"map", MAP},
    {"oparray", OPARRAY},       {"opcode", OPCODE},
    {"outbus", OUTBUS},         {"outchannels", OUTCHANNELS},
    {"output", OUTPUT},         {"preset", PRESET},
    {"return", RETURN},         {"route", ROUTE},
    {"send", SEND},             {"sequence", SEQUENCE},
    {"sbsynth", SFSYNTH},       {"spatialize", SPATIALIZE},
    {"srate", SRATE},           {"table", TABLE},
    {"tablemap", TABLEMAP},     {"template", TEMPLATE},
    {"turnoff", TURNOFF},       {"while", WHILE},
    {"with", WITH},             {"xsig", XSIG},
};

[[noreturn]] void token_too_long() {
  fatal_report(format_message("Input string too long, limit %d\n", kTokenLimit));
}

// Next input byte (EOF at the end).  Counted bytes belong to the token being
// scanned and are held against the token limit.
int get(bool counted = true) {
  if (counted && ++scanner.reads > static_cast<size_t>(kTokenLimit)) token_too_long();
  if (!scanner.pushback.empty()) {
    int c = scanner.pushback.back();
    scanner.pushback.pop_back();
    return c;
  }
  if (!scanner.input) return EOF;
  return std::fgetc(scanner.input);
}

void unget(int c) {
  if (c != EOF) scanner.pushback.push_back(c);
}

// Gives back the characters of text in reverse order, so they are read again
// in their original order.
void unget_text(const std::string& text) {
  for (auto it = text.rbegin(); it != text.rend(); ++it)
    scanner.pushback.push_back(static_cast<unsigned char>(*it));
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(int c) { return is_letter(c) || is_digit(c); }

// Stores the current line (leading blanks and tabs removed) in the line
// table and starts the next one.
void finish_line() {
  size_t start = scanner.line_buffer.find_first_not_of(" \t");
  std::string stored =
      start == std::string::npos ? std::string() : scanner.line_buffer.substr(start);
  size_t index = static_cast<size_t>(scanner.line - 1);
  if (scanner.line_table.size() <= index) scanner.line_table.resize(index + 1);
  scanner.line_table[index] = std::move(stored);
  ++scanner.line;
  scanner.line_buffer.clear();
  scanner.column = 0;
}

// Makes text the current token and accounts for it in the line bookkeeping.
void track(const std::string& text) {
  scanner.token = text;
  if (text == "\n") {
    finish_line();
    return;
  }
  scanner.column += static_cast<int>(text.size());
  scanner.line_buffer += text;
}

void track_char(int c) { track(std::string(1, static_cast<char>(c))); }

// A fresh copy of text for the parser, registered as a handle.
int register_copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) internal_error("malloc() failure in next_token()\n");
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return add_ptr_index(copy);
}

// Reads the digits following an exponent marker already in hand and appends
// the whole exponent to text.  The digits-first form allows one + or - after
// the e, the point-first form any number of minus signs.  When no digit follows, everything read is given back.
bool read_exponent(std::string& text, bool point_first) {
  std::string pending = "e";
  int c = get();
  if (point_first) {
    while (c == '-') {
      pending += '-';
      c = get();
    }
  } else if (c == '+' || c == '-') {
    pending += static_cast<char>(c);
    c = get();
  }
  if (!is_digit(c)) {
    unget(c);
    unget_text(pending);
    return false;
  }
  while (is_digit(c)) {
    pending += static_cast<char>(c);
    c = get();
  }
  unget(c);
  text += pending;
  return true;
}

// Point-first number: text holds the optional minus sign and the point.
void read_point_number(std::string& text) {
  int c = get();
  while (is_digit(c)) {
    text += static_cast<char>(c);
    c = get();
  }
  if (c == 'e') {
    read_exponent(text, true);
  } else {
    unget(c);
  }
}

// Digits-first: integer or number.  text holds the first digit.
int read_digits(std::string& text) {
  int c = get();
  while (is_digit(c)) {
    text += static_cast<char>(c);
    c = get();
  }
  if (c == '.') {
    text += '.';
    c = get();
    while (is_digit(c)) {
      text += static_cast<char>(c);
      c = get();
    }
    if (c == 'e')
      read_exponent(text, false);
    else
      unget(c);
    return NUMBER;
  }
  if (c == 'e') return read_exponent(text, false) ? NUMBER : INTGR;
  unget(c);
  return INTGR;
}

// String constant after its opening quote: items are any character but a
// quote or backslash, or a backslash with any character but a newline.
// Returns false (with everything read given back) when no closing quote
// completes it.
bool read_string(std::string& text) {
  std::string body;
  for (;;) {
    int c = get();
    if (c == '"') {
      text += body;
      text += '"';
      return true;
    }
    if (c == EOF || c == 0) {
      unget(c);
      unget_text(body);
      return false;
    }
    if (c == '\\') {
      int c2 = get();
      if (c2 == EOF || c2 == 0 || c2 == '\n') {
        unget(c2);
        body += '\\';
        unget_text(body);
        return false;
      }
      body += '\\';
      body += static_cast<char>(c2);
      continue;
    }
    body += static_cast<char>(c);
  }
}

// A NUL byte is reported like any other stray character, shown as \0 (and
// kept in the line's text as a blank, so the line still prints whole).
void unknown_character(int c) {
  track_char(c == 0 ? ' ' : c);
  scanner.console.print("Line %d: Unknown character: '%s'\n", scanner.line,
                        c == 0 ? "\\0" : scanner.token.c_str());
}

int two_char_operator(int first, int second_char, int two_token, int one_token) {
  int c = get();
  if (c == second_char) {
    std::string text;
    text += static_cast<char>(first);
    text += static_cast<char>(second_char);
    track(text);
    return two_token;
  }
  unget(c);
  track_char(first);
  return one_token;
}

int lookup_keyword(const std::string& word) {
  for (const Keyword& k : kKeywords)
    if (word == k.word) return k.token;
  return IDENT;
}

}  // namespace

void lexer_set_input(FILE* f, const Console& console) {
  scanner.input = f;
  scanner.console = console;
  scanner.pushback.clear();
  scanner.at_end = false;
}

const Console& lexer_console() { return scanner.console; }

void lexer_reset() {
  scanner = Scanner();
  reset_compile_errors();
  reset_handle_registry();
}

int next_token(int* value) {
  for (;;) {
    if (scanner.at_end) {
      scanner.token.clear();
      return END_OF_FILE;
    }
    scanner.reads = 0;
    int c = get();
    if (c == EOF) {
      scanner.at_end = true;
      continue;
    }

    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        track_char(c);
        continue;

      case '/': {
        int c2 = get();
        if (c2 != '/') {
          unget(c2);
          track_char(c);
          return SLASH;
        }
        // Comment: the rest of the line is dropped and the line is finished
        // with the text before the "//".
        int d;
        do {
          d = get(false);
        } while (d != '\n' && d != EOF);
        scanner.token = "//";
        finish_line();
        continue;
      }

      case '&': {
        int c2 = get();
        if (c2 == '&') {
          track("&&");
          return AND;
        }
        unget(c2);
        unknown_character(c);
        continue;
      }
      case '|': {
        int c2 = get();
        if (c2 == '|') {
          track("||");
          return OR;
        }
        unget(c2);
        unknown_character(c);
        continue;
      }
      case '>': return two_char_operator(c, '=', GEQ, GT);
      case '<': return two_char_operator(c, '=', LEQ, LT);
      case '!': return two_char_operator(c, '=', NEQ, NOT);
      case '=': return two_char_operator(c, '=', EQEQ, EQ);

      case '*': track_char(c); return STAR;
      case '+': track_char(c); return PLUS;
      case '?': track_char(c); return Q;
      case ':': track_char(c); return COL;
      case '(': track_char(c); return LP;
      case ')': track_char(c); return RP;
      case '{': track_char(c); return LC;
      case '}': track_char(c); return RC;
      case '[': track_char(c); return LB;
      case ']': track_char(c); return RB;
      case ';': track_char(c); return SEM;
      case ',': track_char(c); return COM;

      case '-': {
        int c2 = get();
        if (c2 != '.') {
          unget(c2);
          track_char(c);
          return MINUS;
        }
        std::string text = "-.";
        read_point_number(text);
        track(text);
        int handle = register_copy(text);
        if (value) *value = handle;
        return NUMBER;
      }
      case '.': {
        std::string text = ".";
        read_point_number(text);
        track(text);
        int handle = register_copy(text);
        if (value) *value = handle;
        return NUMBER;
      }

      case '"': {
        std::string text = "\"";
        if (!read_string(text)) {
          unknown_character(c);
          continue;
        }
        track(text);
        int handle = register_copy(text.substr(1, text.size() - 2));
        if (value) *value = handle;
        return STRCONST;
      }

      default:
        break;
    }

    if (is_digit(c)) {
      std::string text(1, static_cast<char>(c));
      int kind = read_digits(text);
      track(text);
      int handle = register_copy(text);
      if (value) *value = handle;
      return kind;
    }

    if (is_letter(c)) {
      std::string text(1, static_cast<char>(c));
      int d = get();
      while (is_ident_char(d)) {
        text += static_cast<char>(d);
        d = get();
      }
      unget(d);
      track(text);
      int kind = lookup_keyword(text);
      if (kind == IDENT) {
        int handle = register_copy(text);
        if (value) *value = handle;
      }
      return kind;
    }

    unknown_character(c);
  }
}

int lexer_line() { return scanner.line; }
int lexer_column() { return scanner.column; }
const char* lexer_token_text() { return scanner.token.c_str(); }
const char* lexer_line_buffer() { return scanner.line_buffer.c_str(); }

std::string lexer_line_text(int n) {
  if (n == scanner.line) return scanner.line_buffer;
  if (n < 1 || static_cast<size_t>(n) > scanner.line_table.size()) return std::string();
  return scanner.line_table[static_cast<size_t>(n - 1)];
}

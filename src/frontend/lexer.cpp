// Hand-written orchestra scanner.  At each call it takes the longest prefix
// of the remaining input that forms a token (the first listed form wins a
// tie: comment, reserved word, operator, string, identifier, integer, number,
// white space, any other character) and keeps the position bookkeeping used
// by the compile-time messages: line counter, column, the current line so
// far and the text of every finished line.
#include "frontend/lexer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/tokens.h"
#include "ground/report.h"

namespace {

// Characters one token may take, counting the look-ahead read to find its
// end; a longer token ends the program.
constexpr int kTokenLimit = 2048;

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

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(int c) { return is_letter(c) || is_digit(c); }

int lookup_keyword(const std::string& word) {
  for (const Keyword& k : kKeywords)
    if (word == k.word) return k.token;
  return IDENT;
}

}  // namespace

Lexer::Lexer(SyntaxTree& tree, const Console& console) : tree_(tree), console_(&console) {}

void Lexer::set_input(FILE* f) {
  input_ = f;
  pushback_.clear();
  at_end_ = false;
}

// Next input byte (EOF at the end).  Counted bytes belong to the token being
// scanned and are held against the token limit.
int Lexer::get(bool counted) {
  if (counted && ++reads_ > static_cast<size_t>(kTokenLimit)) token_too_long();
  if (!pushback_.empty()) {
    int c = pushback_.back();
    pushback_.pop_back();
    return c;
  }
  if (!input_) return EOF;
  return std::fgetc(input_);
}

void Lexer::unget(int c) {
  if (c != EOF) pushback_.push_back(c);
}

// Gives back the characters of text in reverse order, so they are read again
// in their original order.
void Lexer::unget_text(const std::string& text) {
  for (auto it = text.rbegin(); it != text.rend(); ++it)
    pushback_.push_back(static_cast<unsigned char>(*it));
}

// Stores the current line (leading blanks and tabs removed) in the line
// table and starts the next one.
void Lexer::finish_line() {
  size_t start = line_buffer_.find_first_not_of(" \t");
  std::string stored = start == std::string::npos ? std::string() : line_buffer_.substr(start);
  size_t index = static_cast<size_t>(line_ - 1);
  if (line_table_.size() <= index) line_table_.resize(index + 1);
  line_table_[index] = std::move(stored);
  ++line_;
  line_buffer_.clear();
  column_ = 0;
}

// Makes text the current token and accounts for it in the line bookkeeping.
void Lexer::track(const std::string& text) {
  token_ = text;
  if (text == "\n") {
    finish_line();
    return;
  }
  column_ += static_cast<int>(text.size());
  line_buffer_ += text;
}

void Lexer::track_char(int c) { track(std::string(1, static_cast<char>(c))); }

// A fresh copy of text for the parser, in the tree's memory, registered as
// a handle.
int Lexer::register_copy(const std::string& text) {
  char* copy = tree_.arena().copy_string(text);
  if (!copy) internal_error("malloc() failure in next_token()\n");
  return handles_.add_ptr_index(copy);
}

// Tracks a valued token, hands its copy's handle to *value and returns kind.
int Lexer::valued(int kind, const std::string& text, int* value) {
  int handle = register_copy(text);
  if (value) *value = handle;
  return kind;
}

// Reads the digits following an exponent marker already in hand and appends
// the whole exponent to text.  The digits-first form allows one + or - after
// the e, the point-first form any number of minus signs.  When no digit follows, everything read is given back.
bool Lexer::read_exponent(std::string& text, bool point_first) {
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
void Lexer::read_point_number(std::string& text) {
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
int Lexer::read_digits(std::string& text) {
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
bool Lexer::read_string(std::string& text) {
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
void Lexer::unknown_character(int c) {
  track_char(c == 0 ? ' ' : c);
  console().print("Line %d: Unknown character: '%s'\n", line_, c == 0 ? "\\0" : token_.c_str());
}

int Lexer::two_char_operator(int first, int second_char, int two_token, int one_token) {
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

int Lexer::next_token(int* value) {
  for (;;) {
    if (at_end_) {
      token_.clear();
      return END_OF_FILE;
    }
    reads_ = 0;
    int c = get();
    if (c == EOF) {
      at_end_ = true;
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
        token_ = "//";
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
        return valued(NUMBER, text, value);
      }
      case '.': {
        std::string text = ".";
        read_point_number(text);
        track(text);
        return valued(NUMBER, text, value);
      }

      case '"': {
        std::string text = "\"";
        if (!read_string(text)) {
          unknown_character(c);
          continue;
        }
        track(text);
        return valued(STRCONST, text.substr(1, text.size() - 2), value);
      }

      default:
        break;
    }

    if (is_digit(c)) {
      std::string text(1, static_cast<char>(c));
      int kind = read_digits(text);
      track(text);
      return valued(kind, text, value);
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
      if (kind == IDENT) return valued(IDENT, text, value);
      return kind;
    }

    unknown_character(c);
  }
}

std::string Lexer::line_text(int n) const {
  if (n == line_) return line_buffer_;
  if (n < 1 || static_cast<size_t>(n) > line_table_.size()) return std::string();
  return line_table_[static_cast<size_t>(n - 1)];
}

// The one-byte codes a stream uses for the fixed vocabulary of SAOL:
// keywords, standard names, operators and punctuation, table generators and
// core opcodes.  Every code has at most one text; the word buzz has two
// codes, one as a table generator and one as a core opcode.
#pragma once

#include <optional>
#include <string_view>

// Codes of the tokens that carry a payload, and the end of an orchestra.
enum : int {
  TOKEN_SYMBOL = 0xF0,   // 16-bit symbol
  TOKEN_INTEGER = 0xF1,  // 32-bit integer
  TOKEN_NUMBER = 0xF2,   // 32-bit float
  TOKEN_STRING = 0xF3,   // 8-bit length, then the characters
  TOKEN_END = 0xFF,      // end of the orchestra
};

// Codes the orchestra text lays out by.
enum : int { TOKEN_OPEN_BRACE = 96, TOKEN_CLOSE_BRACE = 97, TOKEN_SEMICOLON = 100 };

// The first and last code of the keywords.
enum : int { TOKEN_FIRST_KEYWORD = 0, TOKEN_LAST_KEYWORD = 37 };

// The text of a code; empty when the code has none (payload codes included).
std::string_view token_text(int code);

// The code of a text.  A text with two codes (buzz) gives the generator's
// when `generator` is set and the other one when it is not.  None for a
// text the table does not hold.
std::optional<int> token_code(std::string_view text, bool generator = false);

// A SAOL reserved word (the keyword rows of the table).
bool is_saol_keyword(std::string_view word);

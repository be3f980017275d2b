// Readable names for the cases of a parameterised test whose table has no
// name column: the case's index, then its own text (an expression, an
// orchestra) with operators spelled out and every other run of characters
// that is neither a letter nor a digit turned into one underscore.  Used as
// the name generator of INSTANTIATE_TEST_SUITE_P, so that CTest lists
// "Table/Precedence.Groups.../3_a_minus_minus_b" instead of ".../3".
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

inline std::string case_name(std::size_t index, std::string_view text) {
  static const struct {
    std::string_view op, word;
  } words[] = {{"||", "or"},   {"&&", "and"},  {"==", "eq"},   {"!=", "ne"},
               {"<=", "le"},   {">=", "ge"},   {"<", "lt"},    {">", "gt"},
               {"+", "plus"},  {"-", "minus"}, {"*", "times"}, {"/", "over"},
               {"!", "not"},   {"?", "then"},  {":", "else"},  {"=", "is"}};
  constexpr std::size_t max_length = 48;
  std::string name = std::to_string(index);
  auto add_word = [&](std::string_view w) {
    if (name.back() != '_') name += '_';
    name += w;
  };
  for (std::size_t i = 0; i < text.size() && name.size() < max_length;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c)) {
      if (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) add_word("");
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    bool spelled = false;
    for (const auto& w : words) {
      if (text.substr(i, w.op.size()) == w.op) {
        add_word(w.word);
        i += w.op.size();
        spelled = true;
        break;
      }
    }
    if (!spelled) ++i;
  }
  if (name.size() > max_length) name.resize(max_length);
  return name;
}

// A case's own name as a test name (and a directory name): every character
// that is neither a letter nor a digit becomes an underscore.
inline std::string plain_case_name(std::string_view text) {
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

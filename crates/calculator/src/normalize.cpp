// Notation normalisation of calculator expressions.

#include "limits.hpp"
#include "normalize.hpp"

#include <fmt/format.h>

#include "unicode.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::calculator {

namespace {

std::string nesting_error() { return fmt::format("expression nesting exceeds {} levels", kMaxNestingDepth); }

bool is_ascii_letter(char32_t c) { return (c | 32) >= U'a' && (c | 32) <= U'z'; }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_identifier_char(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_';
  return c >= 0xAA && (is_alphabetic(c) || is_numeric(c));
}

bool is_open(char32_t c) { return c == U'(' || c == U'[' || c == U'{'; }
bool is_close(char32_t c) { return c == U')' || c == U']' || c == U'}'; }

// The output so far ends in an identifier (a run of identifier characters that does not start with a
// digit), so a name written next would join it.
bool ends_in_identifier(const std::u32string& out) {
  std::size_t i = out.size();
  while (i > 0 && is_identifier_char(out[i - 1])) --i;
  return i < out.size() && !is_ascii_digit(out[i]);
}

// Superscript digit value, or -1.
int superscript_digit(char32_t c) {
  switch (c) {
    case U'\u2070': return 0;
    case U'\u00B9': return 1;
    case U'\u00B2': return 2;
    case U'\u00B3': return 3;
    default: break;
  }
  if (c >= U'\u2074' && c <= U'\u2079') return static_cast<int>(c - U'\u2070');
  return -1;
}

struct Fraction {
  char32_t c;
  const char32_t* text;
};
constexpr Fraction kFractions[] = {
    {U'\u00BC', U"1/4"},  {U'\u00BD', U"1/2"}, {U'\u00BE', U"3/4"}, {U'\u2150', U"1/7"}, {U'\u2151', U"1/9"},
    {U'\u2152', U"1/10"}, {U'\u2153', U"1/3"}, {U'\u2154', U"2/3"}, {U'\u2155', U"1/5"}, {U'\u2156', U"2/5"},
    {U'\u2157', U"3/5"},  {U'\u2158', U"4/5"}, {U'\u2159', U"1/6"}, {U'\u215A', U"5/6"}, {U'\u215B', U"1/8"},
    {U'\u215C', U"3/8"},  {U'\u215D', U"5/8"}, {U'\u215E', U"7/8"},
};

const char32_t* vulgar_fraction(char32_t c) {
  for (const auto& f : kFractions)
    if (f.c == c) return f.text;
  return nullptr;
}

// A vulgar fraction: a digit run just written makes a mixed number, unless the run is the tail of a name.
void write_fraction(std::u32string& out, const char32_t* fraction) {
  std::size_t start = out.size();
  while (start > 0 && (is_ascii_digit(out[start - 1]) || out[start - 1] == U'.')) --start;
  std::u32string run = out.substr(start);
  bool has_digit = run.find_first_of(U"0123456789") != std::u32string::npos;
  bool in_name = start > 0 && is_identifier_char(out[start - 1]);
  if (has_digit && !in_name) {
    out.resize(start);
    out += U"(" + run + U"+" + fraction + U")";
  } else {
    out += U"(";
    out += fraction;
    out += U")";
  }
}

// A constant's name, kept apart from identifier characters on either side.
void write_constant(std::u32string& out, std::u32string_view name, std::u32string_view rest) {
  if (ends_in_identifier(out)) out += U' ';
  out += name;
  if (!rest.empty() && is_identifier_char(rest.front()) && superscript_digit(rest.front()) < 0) out += U' ';
}

std::expected<std::size_t, std::string> root_operand(std::u32string_view s, std::size_t i, std::u32string& operand) {
  while (i < s.size() && is_white_space(s[i])) ++i;
  if (i >= s.size()) return std::unexpected("a root sign must be followed by a value, for example √(9)");
  char32_t c = s[i];
  if (is_open(c)) {
    std::size_t depth = 0;
    for (std::size_t j = i; j < s.size(); ++j) {
      if (is_open(s[j])) ++depth;
      if (is_close(s[j]) && --depth == 0) {
        operand = s.substr(i + 1, j - i - 1);
        return j + 1;
      }
    }
    return std::unexpected("unbalanced parentheses after a root sign");
  }
  std::size_t j = i;
  if (is_ascii_digit(c) || c == U'.') {
    while (j < s.size() && (is_ascii_digit(s[j]) || s[j] == U'.')) ++j;
  } else if (is_ascii_letter(c) || c == U'_' || (c >= 0xAA && is_alphabetic(c)) || c == U'π' || c == U'τ') {
    while (j < s.size() && is_identifier_char(s[j])) ++j;
  } else {
    return std::unexpected("a root sign must be followed by a number, name, or parenthesized group, found " +
                           char_literal(c));
  }
  operand = s.substr(i, j - i);
  return j;
}

}  // namespace

std::string fold_fullwidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : to_chars32(text)) {
    if (c == U'\u3000') c = U' ';
    else if (c >= U'\uFF01' && c <= U'\uFF5E') c -= 0xFEE0;
    append_char(out, c);
  }
  return out;
}

std::expected<std::u32string, std::string> rewrite_log_brackets(std::u32string_view s, std::size_t depth) {
  if (depth > kMaxNestingDepth) return std::unexpected(nesting_error());
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    bool start_ok = i == 0 ? s.size() >= 3 : (!is_identifier_char(s[i - 1]) && s.size() - i >= 3);
    bool group = false;
    std::size_t open = 0;
    if (start_ok && (s[i] | 32) == U'l' && (s[i + 1] | 32) == U'o' && (s[i + 2] | 32) == U'g' && i + 3 < s.size() &&
        !is_identifier_char(s[i + 3])) {
      open = i + 3;
      while (open < s.size() && is_white_space(s[open])) ++open;
      group = open < s.size() && s[open] == U'[';
    }
    if (!group) {
      out += s[i++];
      continue;
    }
    std::vector<std::u32string> parts(1);
    std::size_t level = 0;
    std::size_t j = open;
    bool closed = false;
    for (; j < s.size(); ++j) {
      char32_t c = s[j];
      if (is_open(c)) {
        if (level++ > 0) parts.back() += c;
      } else if (is_close(c)) {
        if (level == 1) {
          closed = true;
          break;
        }
        --level;
        parts.back() += c;
      } else if (c == U',' && level == 1) {
        parts.emplace_back();
      } else {
        parts.back() += c;
      }
    }
    if (!closed) return std::unexpected("unbalanced brackets in expression");
    if (parts.size() != 2) {
      out += s[i++];
      continue;
    }
    auto base = rewrite_log_brackets(parts[0], depth + 1);
    if (!base) return base;
    auto arg = rewrite_log_brackets(parts[1], depth + 1);
    if (!arg) return arg;
    out += U"log[" + *arg + U"," + *base + U"]";
    i = j + 1;
  }
  return out;
}

std::expected<std::u32string, std::string> normalize_notation(std::u32string_view s, std::size_t depth) {
  if (depth > kMaxNestingDepth) return std::unexpected(nesting_error());
  std::u32string out;
  out.reserve(s.size() + 8);
  bool bar_open = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = s[i];
    if (c == U'*' && i + 1 < s.size() && s[i + 1] == U'*') {
      out += U'^';
      i += 2;
      continue;
    }
    ++i;
    switch (c) {
      case U'[':
      case U'{': out += U'('; continue;
      case U']':
      case U'}': out += U')'; continue;
      case U'|':
        out += bar_open ? U")" : U"abs(";
        bar_open = !bar_open;
        continue;
      case U'\u00B0': out += U"*(pi/180)"; continue;
      case U'\u00B7':
      case U'\u00D7':
      case U'\u2217':
      case U'\u2219':
      case U'\u22C5': out += U'*'; continue;
      case U'\u00F7':
      case U'\u2044':
      case U'\u2215': out += U'/'; continue;
      case U'\u2010':
      case U'\u2013':
      case U'\u2014':
      case U'\u2212': out += U'-'; continue;
      case U'\u03C0':
      case U'\u03A0': write_constant(out, U"pi", s.substr(i)); continue;
      case U'\u03C4':
      case U'\u03A4': write_constant(out, U"tau", s.substr(i)); continue;
      case U'\u03A3':
      case U'\u2211':
        return std::unexpected(
            "summation notation is not part of expression; use operation \"summation\" with expression, variable, "
            "lower, and upper");
      case U'\u220F':
        return std::unexpected(
            "product notation is not part of expression; use operation \"expression_product\" with expression, "
            "variable, lower, and upper");
      case U'\u222B':
        return std::unexpected(
            "integral notation is not part of expression; use operation \"integral\" with expression, variable, "
            "lower, and upper");
      case U'\u221E': return std::unexpected("infinite bounds are not supported; use finite lower/upper values");
      default: break;
    }
    if (c == U'\u207B' || superscript_digit(c) >= 0) {
      out += U"^(";
      out += c == U'\u207B' ? U'-' : static_cast<char32_t>(U'0' + superscript_digit(c));
      while (i < s.size() && superscript_digit(s[i]) >= 0)
        out += static_cast<char32_t>(U'0' + superscript_digit(s[i++]));
      out += U')';
      continue;
    }
    if (const char32_t* fraction = vulgar_fraction(c)) {
      write_fraction(out, fraction);
      continue;
    }
    if (c == U'\u221A' || c == U'\u221B' || c == U'\u221C') {
      std::u32string operand;
      auto next = root_operand(s, i, operand);
      if (!next) return std::unexpected(next.error());
      auto inner = normalize_notation(operand, depth + 1);
      if (!inner) return inner;
      if (c == U'\u221A') out += U"sqrt(" + *inner + U")";
      else if (c == U'\u221B') out += U"cbrt(" + *inner + U")";
      else out += U"sqrt(sqrt(" + *inner + U"))";
      i = *next;
      continue;
    }
    out += lower_char(c);
  }
  if (bar_open)
    return std::unexpected("unbalanced | in expression; for nested absolute values write abs(...) explicitly");
  return out;
}

std::expected<std::string, std::string> normalize_expression(std::string_view text) {
  if (common::is_unicode_blank(text)) return std::unexpected("expression must not be empty");
  if (common::char_count(text) > MAX_EXPRESSION_CHARS)
    return std::unexpected(fmt::format("expression is too long (maximum {} characters)", MAX_EXPRESSION_CHARS));
  std::u32string folded = to_chars32(fold_fullwidth(text));
  auto logs = rewrite_log_brackets(folded, 0);
  if (!logs) return std::unexpected(logs.error());
  auto done = normalize_notation(*logs, 0);
  if (!done) return std::unexpected(done.error());
  return to_utf8(*done);
}

}  // namespace vantro::calculator

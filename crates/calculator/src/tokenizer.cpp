// The expression tokenizer and the debug texts of tokens.

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "unicode.hpp"
#include "vantro/calculator/expr.hpp"

namespace vantro::calculator {

namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A double's debug text: integral values keep ".0", very large or small ones use an exponent.
std::string number_debug(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  double mag = std::fabs(v);
  char buf[64];
  if (v == 0 || (mag >= 1e-5 && mag < 1e16)) {
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
    std::string s(buf, end);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string s(buf, end);
  auto e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  return s.substr(0, e) + "e" + std::to_string(exp);
}

Token simple(Token::Kind k) { return Token{k, 0.0, {}}; }

}  // namespace

std::string token_text(const Token& t) {
  using K = Token::Kind;
  switch (t.kind) {
    case K::Number: return "Number(" + number_debug(t.number) + ")";
    case K::Ident: return "Ident(" + quoted_literal(t.text) + ")";
    case K::Plus: return "Plus";
    case K::Minus: return "Minus";
    case K::Star: return "Star";
    case K::Slash: return "Slash";
    case K::Percent: return "Percent";
    case K::Caret: return "Caret";
    case K::Bang: return "Bang";
    case K::LeftParen: return "LeftParen";
    case K::RightParen: return "RightParen";
    case K::Comma: return "Comma";
    case K::End: return "End";
  }
  return "End";
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  using K = Token::Kind;
  const std::u32string s = to_chars32(text);
  std::vector<Token> out;
  std::size_t i = 0;
  auto push = [&](Token t) -> std::expected<void, std::string> {
    out.push_back(std::move(t));
    if (out.size() > MAX_TOKENS)
      return std::unexpected(fmt::format("expression has too many tokens (maximum {})", MAX_TOKENS));
    return {};
  };
  while (true) {
    while (i < s.size() && is_white_space(s[i])) ++i;
    if (i >= s.size()) break;
    char32_t c = s[i];
    K kind = K::End;
    switch (c) {
      case U'!': kind = K::Bang; break;
      case U'%': kind = K::Percent; break;
      case U'(': kind = K::LeftParen; break;
      case U')': kind = K::RightParen; break;
      case U'*': kind = K::Star; break;
      case U'+': kind = K::Plus; break;
      case U',': kind = K::Comma; break;
      case U'-': kind = K::Minus; break;
      case U'/': kind = K::Slash; break;
      case U'^': kind = K::Caret; break;
      default: break;
    }
    if (kind != K::End) {
      ++i;
      if (auto r = push(simple(kind)); !r) return std::unexpected(r.error());
      continue;
    }
    if (is_digit(c) || c == U'.') {
      std::size_t start = i;
      bool began_with_digit = is_digit(c);
      while (i < s.size() && is_digit(s[i])) ++i;
      if (i < s.size() && s[i] == U'.') {
        if (i + 1 < s.size() && is_digit(s[i + 1])) {
          i += 1;
          while (i < s.size() && is_digit(s[i])) ++i;
        } else if (began_with_digit) {
          ++i;  // "5." is five
        } else {
          return std::unexpected(fmt::format("invalid number at character {}", i + 1));
        }
      }
      if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == U'+' || s[j] == U'-')) ++j;
        if (j < s.size() && is_digit(s[j])) {
          while (j < s.size() && is_digit(s[j])) ++j;
          i = j;
        }
      }
      // A second point ("1.2.3") would otherwise start a number of its own and be multiplied in.
      if (i < s.size() && (s[i] == U'.' || is_digit(s[i]))) {
        while (i < s.size() && (s[i] == U'.' || is_digit(s[i]))) ++i;
        return std::unexpected("invalid number " + to_utf8(std::u32string_view(s).substr(start, i - start)));
      }
      std::string literal = to_utf8(std::u32string_view(s).substr(start, i - start));
      double v = 0;
      auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when out of range: overflow is infinity, underflow zero
        v = std::strtod(literal.c_str(), nullptr);
      } else if (ec != std::errc() || end != literal.data() + literal.size()) {
        return std::unexpected("invalid number " + literal);
      }
      if (auto r = push(Token{K::Number, v, {}}); !r) return std::unexpected(r.error());
      continue;
    }
    if ((c < 0x80 && (((c | 32) >= U'a' && (c | 32) <= U'z') || c == U'_')) || (c >= 0x80 && is_alphabetic(c))) {
      std::size_t start = i;
      ++i;
      while (i < s.size() && is_ident_continue(s[i])) ++i;
      std::string name = to_utf8(std::u32string_view(s).substr(start, i - start));
      Token t = name == "mod" ? simple(K::Percent) : Token{K::Ident, 0.0, std::move(name)};
      if (auto r = push(std::move(t)); !r) return std::unexpected(r.error());
      continue;
    }
    return std::unexpected("unsupported character " + char_literal(c) + " in expression");
  }
  out.push_back(simple(K::End));
  return out;
}

}  // namespace vantro::calculator

// Tokenizer and parser: the tree each text builds (shown canonically) and the exact error texts.

#include <gtest/gtest.h>

#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/expr.hpp"
#include "vantro/calculator/forms.hpp"

namespace vantro::calculator {
namespace {

std::string parsed(const std::string& text) {
  auto tree = parse_expression(text);
  if (!tree) return (tree.error().in_tokenizer ? "tokenize: " : "parse: ") + tree.error().message;
  return expr_to_canonical(**tree);
}

using testing::repeat;

constexpr const char* kNoOperator =
    "a number cannot follow a value without an operator: write * for a product, and a number without spaces or "
    "digit-group separators (1000, not 1 000)";

TEST(CalculatorParse, TreesAndErrors) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "parse: expected a value, found End"},
      {"  ", "parse: expected a value, found End"},
      {"2x", "(2*x)"},
      {"2(3+4)", "(2*(3+4))"},
      {"(1+2)(3)", "((1+2)*3)"},
      // Digit groups and a second point are refused, never read as a product of their pieces.
      {"2 3", std::string("parse: ") + kNoOperator},
      {"1 000", std::string("parse: ") + kNoOperator},
      {"(1+2) 3", std::string("parse: ") + kNoOperator},
      {"x 2", std::string("parse: ") + kNoOperator},
      {"2 * 3", "(2*3)"},
      {"x2", "x2"},
      {"sin x", "(sin*x)"},
      {"50%", "(50/100)"},
      {"50 % 8", "(50%8)"},
      {"50 mod 8", "(50%8)"},
      {"50 mod(8)", "(50%8)"},
      {"50% - 8", "((50/100)-8)"},
      {"7 mod", "(7/100)"},
      {"MOD", "MOD"},
      {"7mod3", "(7*mod3)"},
      {"-2^2", "(-(2^2))"},
      {"2^-1", "(2^(-1))"},
      {"2^3^2", "(2^(3^2))"},
      {"3!!", "fact(fact(3))"},
      {"+-+3", "(-3)"},
      {"f()", "f()"},
      {"max(1, 2, 3)", "max(max(1,2),3)"},
      {"f(1,)", "parse: expected a value, found RightParen"},
      {"(1, 2)", "parse: expected RightParen, found Comma"},
      {"(1+2", "parse: expected RightParen, found End"},
      {"1+2)", "parse: unexpected token RightParen"},
      {"2*", "parse: expected a value, found End"},
      {"*2", "parse: expected a value, found Star"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1e3", "1000"},
      {"1E+3", "1000"},
      {"2e", "(2*e)"},
      {"1e+x", "((1*e)+x)"},
      {"1.2.3", "tokenize: invalid number 1.2.3"},
      {"5..", "tokenize: invalid number 5.."},
      {"1e5.5", "tokenize: invalid number 1e5.5"},
      {"3 + .", "tokenize: invalid number at character 5"},
      {"1e999", "inf"},
      {"a # b", "tokenize: unsupported character '#' in expression"},
      {"a \u0301", "tokenize: unsupported character '\\u{301}' in expression"},
      {"π", "π"},
      {"x²", "x²"},
      {"2 + (", "parse: expected a value, found End"},
      {"sin(", "parse: expected a value, found End"},
      {"f(1 + 2", "parse: expected RightParen, found End"},
      {"x y)", "parse: unexpected token RightParen"},
      {"1 + 2 x,", "parse: unexpected token Comma"},
      {"(2", "parse: expected RightParen, found End"},
      {"f(x", "parse: expected RightParen, found End"},
      {"(2))", "parse: unexpected token RightParen"},
      {"2 + sin", "(2+sin)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.expected);
  }
}

TEST(CalculatorParse, TokenTextsInMessages) {
  EXPECT_EQ(parsed("(1 + 2.5"), "parse: expected RightParen, found End");
  EXPECT_EQ(parsed("(1) x)"), "parse: unexpected token RightParen");
  EXPECT_EQ(token_text(Token{Token::Kind::Number, 2.0, {}}), "Number(2.0)");
  EXPECT_EQ(token_text(Token{Token::Kind::Number, 1e20, {}}), "Number(1e20)");
  EXPECT_EQ(token_text(Token{Token::Kind::Ident, 0, "a\"b"}), "Ident(\"a\\\"b\")");
}

TEST(CalculatorParse, Limits) {
  // 511 tokens pass, 513 fail; the 512th is still taken
  EXPECT_EQ(parsed("1" + repeat("+1", 255) + "!").substr(0, 1), "(");
  EXPECT_EQ(parsed("1" + repeat("+1", 255)).substr(0, 1), "(");
  EXPECT_EQ(parsed("1" + repeat("+1", 256)), "tokenize: expression has too many tokens (maximum 512)");
  EXPECT_EQ(parsed(repeat("(", 64) + "1" + repeat(")", 64)), "1");
  EXPECT_EQ(parsed(repeat("(", 65) + "1" + repeat(")", 65)), "parse: expression nesting exceeds 64 levels");
  EXPECT_EQ(parsed(repeat("f(", 65) + "1" + repeat(")", 65)), "parse: expression nesting exceeds 64 levels");
  // a run of signs is bounded by the token limit, not refused by nesting
  EXPECT_EQ(parsed(repeat("-", 511) + "1").substr(0, 3), "(-(");
}

}  // namespace
}  // namespace vantro::calculator

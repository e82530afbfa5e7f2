// Notation normalisation: the text each notation becomes, and the refusals.

#include <gtest/gtest.h>

#include <string>

#include "calc_fixture.hpp"
#include "normalize.hpp"

namespace vantro::calculator {
namespace {

std::string normal_form(const std::string& text) {
  auto r = normalize_expression(text);
  return r ? *r : "error: " + r.error();
}

using testing::repeat;

TEST(CalculatorNormalize, Notation) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"２＋３", "2+3"},
      {"（ｘ）", "(x)"},
      {"Log[2, 8]", "log( 8,2)"},
      {"LOG [2,8]", "log(8,2)"},
      {"Log[2]", "log(2)"},
      {"Log[1,2,3]", "log(1,2,3)"},
      {"Log[2, 8", "error: unbalanced brackets in expression"},
      {"blog[2,8]", "blog(2,8)"},
      {"2**3", "2^3"},
      {"2***3", "2^*3"},
      {"|x-1| + |y|", "abs(x-1) + abs(y)"},
      {"||x||", "abs()xabs()"},
      {"|x", "error: unbalanced | in expression; for nested absolute values write abs(...) explicitly"},
      {"30°", "30*(pi/180)"},
      {"x⁻¹", "x^(-1)"},
      {"x²³", "x^(23)"},
      {"x²⁻¹", "x^(2)^(-1)"},
      {"3½", "(3+1/2)"},
      {"2.5¼", "(2.5+1/4)"},
      {"3 ½", "3 (1/2)"},
      {"α½", "α(1/2)"},
      {"x½", "x(1/2)"},
      {"√x²", "sqrt(x^(2))"},
      {"√2x", "sqrt(2)x"},
      {"√√16", "error: a root sign must be followed by a number, name, or parenthesized group, found '√'"},
      {"√9", "sqrt(9)"},
      {"√ (x+1)", "sqrt(x+1)"},
      {"∛8", "cbrt(8)"},
      {"∜16", "sqrt(sqrt(16))"},
      {"√π", "sqrt(pi)"},
      {"√sin(x)", "sqrt(sin)(x)"},
      {"√-4", "error: a root sign must be followed by a number, name, or parenthesized group, found '-'"},
      {"√", "error: a root sign must be followed by a value, for example √(9)"},
      {"√(x", "error: unbalanced parentheses after a root sign"},
      {"∑k",
       "error: summation notation is not part of expression; use operation \"summation\" with expression, "
       "variable, lower, and upper"},
      {"∏k",
       "error: product notation is not part of expression; use operation \"expression_product\" with "
       "expression, variable, lower, and upper"},
      {"∫x",
       "error: integral notation is not part of expression; use operation \"integral\" with expression, "
       "variable, lower, and upper"},
      {"1/∞", "error: infinite bounds are not supported; use finite lower/upper values"},
      {"ΔX", "δx"},
      {"SIN(X)", "sin(x)"},
      {"2·3×4÷5−1", "2*3*4/5-1"},
      {"   ", "error: expression must not be empty"},
      {"\u3000\u3000", "error: expression must not be empty"},
      // constants never join the names beside them
      {"πr²", "pi r^(2)"},
      {"Πr²", "pi r^(2)"},
      {"2π", "2pi"},
      {"xτ", "x tau"},
      // a digit run ending a name is no mixed number
      {"x2½", "x2(1/2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normal_form(c.text), c.expected);
  }
}

TEST(CalculatorNormalize, Limits) {
  EXPECT_EQ(normal_form(" " + repeat("1", 4094) + " ").size(), 4096u);
  EXPECT_EQ(normal_form(" " + repeat("1", 4095) + " "), "error: expression is too long (maximum 4096 characters)");
  EXPECT_EQ(normal_form(repeat("√(", 64) + "x" + repeat(")", 64)), repeat("sqrt(", 64) + "x" + repeat(")", 64));
  EXPECT_EQ(normal_form(repeat("√(", 65) + "x" + repeat(")", 65)), "error: expression nesting exceeds 64 levels");
  EXPECT_EQ(normal_form(repeat("Log[2,", 66) + "x" + repeat("]", 66)), "error: expression nesting exceeds 64 levels");
}

}  // namespace
}  // namespace vantro::calculator

// Number texts, LaTeX builders and the three written forms of expression trees.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vantro/codec/document.hpp"
#include "vantro/calculator/expr.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/forms.hpp"

namespace vantro::calculator {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CalculatorFormat, Numbers) {
  struct Case {
    double x;
    const char* plain;
    const char* latex;
  } cases[] = {
      {0.0, "0", "0"},
      {-0.0, "0", "0"},
      {1e-10, "0.0000000001", "0.0000000001"},
      {9.99e-11, "9.99e-11", "9.99 \\times 10^{-11}"},
      {9999999999999998.0, "9999999999999998", "9999999999999998"},
      {1e16, "1e16", "1 \\times 10^{16}"},
      // The shortest digits that read back as the same double: neither a hidden difference nor a binary tail.
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {0.3, "0.3", "0.3"},
      {-0.5, "-0.5", "-0.5"},
      {1e-11, "1e-11", "1 \\times 10^{-11}"},
      {std::nan(""), "NaN", "NaN"},
      {kInf, "inf", "inf"},
      {-kInf, "-inf", "-inf"},
      {123456.789, "123456.789", "123456.789"},
      {12345.6789, "12345.6789", "12345.6789"},
      {0.0001220703125, "0.0001220703125", "0.0001220703125"},
      {2.5e-12, "2.5e-12", "2.5 \\times 10^{-12}"},
      {42, "42", "42"},
      {-7, "-7", "-7"},
      {3.14159265358979, "3.14159265358979", "3.14159265358979"},
      {2.9999999999999, "2.9999999999999", "2.9999999999999"},
      {-2.5e20, "-2.5e20", "-2.5 \\times 10^{20}"},
      {12345678901234567890.0, "1.2345678901234567e19", "1.2345678901234567 \\times 10^{19}"},
      {5e-324, "5e-324", "5 \\times 10^{-324}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(format_number(c.x), c.plain);
    EXPECT_EQ(latex_number(c.x), c.latex);
  }
  EXPECT_EQ(number_parenthesized(-3), "(-3)");
  EXPECT_EQ(number_parenthesized(4), "4");
  EXPECT_EQ(number_parenthesized(-kInf), "(-inf)");
  EXPECT_EQ(latex_number_parenthesized(-3e20), "\\left(-3 \\times 10^{20}\\right)");
  EXPECT_EQ(derivative_marks(0), "^{(0)}");
  EXPECT_EQ(derivative_marks(2), "''");
  EXPECT_EQ(derivative_marks(4), "^{(4)}");
  EXPECT_EQ(latex_named_value("\\sigma", 2), "\\sigma = 2");
}

TEST(CalculatorFormat, Chains) {
  double three[] = {1, -2, 3};
  EXPECT_EQ(sum_latex(three, " + ", 2).value_or("none"), "1 + \\left(-2\\right) + 3 = 2");
  EXPECT_EQ(sum_text(three, " + ", 2).value_or("none"), "1 + (-2) + 3 = 2");
  double one[] = {1};
  EXPECT_FALSE(sum_latex(one, " + ", 1));
  double many[21] = {};
  EXPECT_FALSE(sum_text(many, " + ", 0));
  EXPECT_TRUE(sum_text(std::span<const double>(many, 20), " + ", 0));
}

TEST(CalculatorFormat, TestSummary) {
  auto chi = codec::JsonDocument::object({{"statistic", 3.2}, {"p_value", 0.0736}, {"degrees_of_freedom", 1u}});
  auto s = test_result_summary("chi_square_goodness_of_fit", chi);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "χ² = 3.2, df = 1, p = 0.0736");
  EXPECT_EQ(s->second, "\\chi^{2} = 3.2, \\quad \\mathrm{df} = 1, \\quad p = 0.0736");
  auto t = test_result_summary("chi_squar", codec::JsonDocument::object({{"statistic", 1.5}, {"p_value", 0u}}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->first, "t = 1.5, p = 0");
  EXPECT_FALSE(test_result_summary("t", codec::JsonDocument::object({{"statistic", 1.5}})));
}

TEST(CalculatorFormat, LetterEnds) {
  EXPECT_TRUE(ends_with_letter("2x", 2));
  EXPECT_TRUE(ends_with_letter("\\pi", 3));
  EXPECT_FALSE(ends_with_letter("x^{2}", 5));
  EXPECT_TRUE(ends_with_letter("π", 2));
  EXPECT_FALSE(ends_with_letter("x", 0));
}

TEST(CalculatorForms, PlainLatexCanonical) {
  struct Case {
    const char* text;
    const char* plain;
    const char* latex;
    const char* canonical;
  } cases[] = {
      {"2*x + 1", "2 * x + 1", "2x + 1", "((2*x)+1)"},
      {"(1+2)*3", "(1 + 2) * 3", "\\left(1 + 2\\right) \\cdot 3", "((1+2)*3)"},
      {"2*(x+1)", "2 * (x + 1)", "2\\left(x + 1\\right)", "(2*(x+1))"},
      {"x*y", "x * y", "x \\cdot y", "(x*y)"},
      {"2*pi", "2 * pi", "2\\pi", "(2*PI)"},
      {"pi*x", "pi * x", "\\pi \\cdot x", "(PI*x)"},
      {"2*3", "2 * 3", "2 \\cdot 3", "(2*3)"},
      {"x*2", "x * 2", "x \\cdot 2", "(x*2)"},
      {"a/b*c", "a / b * c", "\\frac{a}{b}c", "((a/b)*c)"},
      {"1/(x+1)", "1 / (x + 1)", "\\frac{1}{x + 1}", "(1/(x+1))"},
      {"a - (b - c)", "a - (b - c)", "a - \\left(b - c\\right)", "(a-(b-c))"},
      {"a - b - c", "a - b - c", "a - b - c", "((a-b)-c)"},
      {"x^2^3", "x^2^3", "x^{2^{3}}", "(x^(2^3))"},
      {"(x^2)^3", "(x^2)^3", "\\left(x^{2}\\right)^{3}", "((x^2)^3)"},
      {"-x^2", "-x^2", "-x^{2}", "(-(x^2))"},
      {"(-x)^2", "(-x)^2", "\\left(-x\\right)^{2}", "((-x)^2)"},
      {"2^-1", "2^(-1)", "2^{-1}", "(2^(-1))"},
      {"-(-3)", "-(-3)", "-\\left(-3\\right)", "(-(-3))"},
      {"(x+1)!", "(x + 1)!", "\\left(x + 1\\right)!", "fact((x+1))"},
      {"5%", "5%", "5\\%", "(5/100)"},
      {"x1", "x1", "\\mathit{x1}", "x1"},
      {"tau", "tau", "\\tau", "TAU"},
      {"θ", "θ", "θ", "θ"},
      {"max(1, 2, 3, 4)", "max(1, 2, 3, 4)", "\\max\\left(1, 2, 3, 4\\right)", "max(max(max(1,2),3),4)"},
      {"max(1, 2)", "max(1, 2)", "\\max\\left(1, 2\\right)", "max(1,2)"},
      {"sign(x)", "sign(x)", "\\operatorname{sign}\\left(x\\right)", "signum(x)"},
      {"pi", "pi", "\\pi", "PI"},
      {"0.1", "0.1", "0.1", "0.1"},
      {"1e20", "1e20", "1 \\times 10^{20}", "100000000000000000000"},
      {"7 mod 2", "7 % 2", "7 \\bmod 2", "(7%2)"},
      {"sqrt(16)", "sqrt(16)", "\\sqrt{16}", "sqrt(16)"},
      {"cbrt(x)", "cbrt(x)", "\\sqrt[3]{x}", "cbrt(x)"},
      {"root(8, 3)", "root(8, 3)", "\\sqrt[3]{8}", "root(8,3)"},
      {"abs(x)", "abs(x)", "\\left|x\\right|", "abs(x)"},
      {"pow(x + 1, 2)", "pow(x + 1, 2)", "\\left(x + 1\\right)^{2}", "pow((x+1),2)"},
      {"fact(n + 1)", "fact(n + 1)", "\\left(n + 1\\right)!", "fact((n+1))"},
      {"hypot(a, b)", "hypot(a, b)", "\\operatorname{hypot}\\left(a, b\\right)", "hypot(a,b)"},
      {"sqrt(a, b)", "sqrt(a, b)", "\\operatorname{sqrt}\\left(a, b\\right)", "sqrt(a,b)"},
      {"log(x)", "log(x)", "\\log\\left(x\\right)", "log(x)"},
      {"log(x, 2)", "log(x, 2)", "\\log_{2}\\left(x\\right)", "log(x,2)"},
      {"f()", "f()", "\\operatorname{f}\\left(\\right)", "f()"},
      {"exp(x)", "exp(x)", "e^{x}", "exp(x)"},
      {"lgamma(x)", "lgamma(x)", "\\ln\\Gamma\\left(x\\right)", "lgamma(x)"},
      // an underscore in a name is a letter, not a subscript; exponent forms are products, not atoms
      {"my_rate*2", "my_rate * 2", "\\mathit{my\\_rate} \\cdot 2", "(my_rate*2)"},
      {"_", "_", "\\mathit{\\_}", "_"},
      {"1e20^2", "1e20^2", "\\left(1 \\times 10^{20}\\right)^{2}", "(100000000000000000000^2)"},
      {"x*1e20", "x * 1e20", "x \\cdot \\left(1 \\times 10^{20}\\right)", "(x*100000000000000000000)"},
      {"2*(1/2)", "2 * (1 / 2)", "2 \\cdot \\frac{1}{2}", "(2*(1/2))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = parse_expression(c.text);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(expr_to_text(**tree), c.plain);
    EXPECT_EQ(expr_to_latex(**tree), c.latex);
    EXPECT_EQ(expr_to_canonical(**tree), c.canonical);
  }
}

}  // namespace
}  // namespace vantro::calculator

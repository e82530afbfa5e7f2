// Node semantics, the function table, explanations of non-finite values and the compiled program.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vantro/calculator/evaluate.hpp"
#include "vantro/calculator/expr.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/program.hpp"

namespace vantro::calculator {
namespace {

ExprPtr tree_of(const std::string& text) {
  auto tree = parse_expression(text);
  if (!tree) throw std::runtime_error(tree.error().message);
  return std::move(*tree);
}

// The tree's value as text (format_number), or the error text; the compiled program must agree.
std::string value_of(const std::string& text, const Bindings& b = {}) {
  auto tree = tree_of(text);
  auto v = evaluate_expr(*tree, b);
  if (!v) return "error: " + v.error();
  auto program = Program::compile(*tree);
  if (program) {
    std::vector<double> slots;
    for (const auto& name : program->variables()) slots.push_back(b.at(name));
    double p = program->run(slots);
    EXPECT_TRUE(p == *v || (std::isnan(p) && std::isnan(*v))) << text << ": compiled " << p << " tree " << *v;
  }
  return format_number(*v);
}

std::string explained(const std::string& text, const Bindings& b = {}) {
  return explain_non_finite(*tree_of(text), b).value_or("none");
}

TEST(CalculatorEvaluate, Values) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1/0", "inf"},
      {"root(-8, 3)", "-2"},
      {"root(8, 0)", "NaN"},
      {"root(16, 4)", "2"},
      {"root(-16, 4)", "NaN"},
      {"root(-27, 3)", "-3"},
      {"root(-8, 1.5)", "NaN"},
      {"170!", "7.257415615307994e306"},
      {"171!", "NaN"},
      {"2.5!", "NaN"},
      {"0!", "1"},
      {"(-1)!", "NaN"},
      {"log(100)", "4.605170185988092"},
      {"log(100, 10)", "2"},
      {"log10(100)", "2"},
      {"sign(0)", "0"},
      {"sign(-0)", "0"},
      {"sign(-2)", "-1"},
      {"min(3, 1, 2)", "1"},
      {"max(5)", "5"},
      {"max()", "error: unknown function max"},
      {"sin(1, 2)", "error: unknown function sin"},
      {"foo(1)", "error: unknown function foo"},
      {"pi", "3.141592653589793"},
      {"PI", "error: variable \"PI\" has no value"},
      {"-7 % 3", "-1"},
      {"50%", "0.5"},
      {"2^10", "1024"},
      {"erfc(0)", "1"},
      {"atanh(0.5)", "0.5493061443340548"},
      {"fract(-2.5)", "-0.5"},
      {"round(-2.5)", "-3"},
      {"digamma(1)", "-0.5772156649015349"},
      {"digamma(-0.5)", "0.03648997397857543"},
      {"lgamma(-0.5)", "NaN"},
      {"gamma(5)", "24"},
      {"atan2(1, 1) * 4", "3.141592653589793"},
      {"hypot(3, 4)", "5"},
      {"x^2 + y", "11"},
  };
  Bindings b{{"x", 3}, {"y", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_of(c.text, b), c.expected);
  }
  // a binding hides the constant in the tree walk (the pipeline never binds the constants)
  EXPECT_EQ(evaluate_expr(*tree_of("pi"), {{"pi", 3}}).value_or(0), 3);
}

TEST(CalculatorEvaluate, Explanations) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1/0", "1 / 0 is not a finite real number: division by zero"},
      {"5 % 0", "5 % 0 is not a finite real number: division by zero"},
      {"0^-1", "0^(-1) is not a finite real number: zero cannot be raised to a negative power"},
      {"(-8)^(1/3)",
       "(-8)^0.3333333333333333 is not a finite real number: a negative base with a non-integer exponent has no real "
       "value"},
      {"root(-8, 2)",
       "root(-8, 2) is not a finite real number: root requires a non-zero degree, and a negative value needs an odd "
       "integer degree"},
      {"171!", "171! is not a finite real number: factorial requires an integer between 0 and 170"},
      {"ln(0)", "ln(0) is not a finite real number: logarithms require a positive argument"},
      {"exp(1000) + 1", "exp(1000) is not a finite real number"},
      {"sqrt(-1) + 1/0", "sqrt(-1) is not a finite real number: sqrt requires a non-negative argument"},
      {"1e999", "inf is not a finite real number"},
      {"log(8, 0)", "log(8, 0) is not a finite real number: the base of a logarithm must be positive and not 1"},
      {"log(8, 1)", "log(8, 1) is not a finite real number: the base of a logarithm must be positive and not 1"},
      {"log(-8, 2)", "log(-8, 2) is not a finite real number: logarithms require a positive argument"},
      {"gamma(-2)",
       "gamma(-2) is not a finite real number: the gamma function has poles at zero and the negative "
       "integers"},
      {"gamma(172)", "gamma(172) is not a finite real number"},
      {"1 + 2", "none"},
      {"foo(1) + 1/0", "1 / 0 is not a finite real number: division by zero"},
      {"foo(1/1)", "none"},
      {"y/0", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(explained(c.text), c.expected);
  }
  EXPECT_EQ(explained("1/(x-2)", {{"x", 2}}), "1 / 0 is not a finite real number: division by zero");
}

TEST(CalculatorEvaluate, CompiledProgram) {
  auto program = Program::compile(*tree_of("y * x + x^2 - e"));
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->variables(), (std::vector<std::string>{"y", "x"}));
  double slots[] = {2, 3};
  EXPECT_DOUBLE_EQ(program->run(slots), 2 * 3 + 9 - M_E);
  Program copy = *program;
  EXPECT_DOUBLE_EQ(copy.run(slots), program->run(slots));
  EXPECT_EQ(Program::compile(*tree_of("1 + foo(x)")).error(), "unknown function foo");
  EXPECT_EQ(Program::compile(*tree_of("max()")).error(), "unknown function max");
}

}  // namespace
}  // namespace vantro::calculator

// Derivatives, definite integrals and series: the paths, the texts and the refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/calculus.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;
using testing::shown;

std::string field(const std::expected<codec::JsonDocument, std::string>& r, std::string_view key) {
  if (!r) return "error: " + r.error();
  const auto* f = r->find(key);
  return f ? codec::to_json(*f) : "absent";
}

TEST(CalculatorDerivative, SymbolicOrders) {
  auto r =
      derivative_operation(args_of(R"j({"operation":"derivative","expression":"x^3","at":2,"derivative_order":4})j"));
  EXPECT_EQ(field(r, "derivatives_by_order"), R"j(["3 * x^2","6 * x","6","0"])j");
  EXPECT_EQ(field(r, "value"), "0.0");
  EXPECT_EQ(field(r, "method"), "\"vexpr symbolic differentiation\"");
  EXPECT_EQ(
      shown(derivative_operation(args_of(R"j({"operation":"derivative","expression":"x^3","at":2})j"))),
      R"j({"value":12.0,"variable":"x","at":2.0,"order":1,"method":"vexpr symbolic differentiation",)j"
      R"j("symbolic_derivative":"3 * x^2","derivatives_by_order":["3 * x^2"],"normalized_expression":"x^3",)j"
      R"j("solution_steps":[{"step":1,"action":"Write the function in canonical form","equation":"f(x) = x^3",)j"
      R"j("latex":"f(x) = x^{3}","normalized_expression":"x^3"},{"step":2,"action":"Differentiate to order 1",)j"
      R"j("latex":"\\frac{d^{1}}{dx^{1}}\\left(x^{3}\\right)","rules":["power rule"]},{"step":3,)j"
      R"j("action":"Differentiate","equation":"f'(x) = 3 * x^2","latex":"f'(x) = 3x^{2}"},{"step":4,)j"
      R"j("action":"Substitute the requested point","substitution":"x = 2","latex":"f'(2) = 12","value":12.0}]})j");
  auto sym = derivative_operation(
      args_of(R"j({"operation":"derivative","expression":"sin(x)*exp(x)","at":0.5,"derivative_order":2})j"));
  EXPECT_NEAR(std::stod(field(sym, "value")), 2 * std::cos(0.5) * std::exp(0.5), 1e-12);
}

TEST(CalculatorDerivative, FallbackAndConstantPaths) {
  auto fd = derivative_operation(args_of(R"j({"operation":"derivative","expression":"x!","at":3})j"));
  // the samples beside an integer have no factorial: the fallback fails with the sample's explanation
  EXPECT_EQ(field(fd, "value"),
            "error: 2.9977797120607756! is not a finite real number: factorial requires an integer between 0 and 170");
  auto gamma = derivative_operation(args_of(R"j({"operation":"derivative","expression":"floor(x)+x^2","at":1.5})j"));
  EXPECT_EQ(field(gamma, "method"), "\"five-point central finite difference\"");
  EXPECT_NEAR(std::stod(field(gamma, "value")), 3.0, 1e-8);
  EXPECT_NEAR(std::stod(field(gamma, "step")), 0.000740096 * 1.5, 1e-9);  // scaled by |at|
  auto constant =
      derivative_operation(args_of(R"j({"operation":"derivative","expression":"3*y","at":1,"derivative_order":3})j"));
  EXPECT_EQ(field(constant, "method"), "\"constant with respect to variable\"");
  EXPECT_EQ(field(constant, "symbolic_derivative"), "\"0\"");
  EXPECT_EQ(field(constant, "derivatives_by_order"), "absent");
  // a constant without a finite value has no derivative to report
  EXPECT_EQ(
      field(derivative_operation(args_of(R"j({"operation":"derivative","expression":"sqrt(-1)","at":1})j")), "value"),
      "error: sqrt(-1) is not a finite real number: sqrt requires a non-negative argument");
  struct Case {
    const char* json;
    const char* expected;
  } errors[] = {
      {R"j({"operation":"derivative","expression":"x","at":1,"derivative_order":0})j",
       "error: derivative_order must be between 1 and 4"},
      {R"j({"operation":"derivative","expression":"x","at":1,"derivative_order":5})j",
       "error: derivative_order must be between 1 and 4"},
      {R"j({"operation":"derivative","expression":"x"})j", "error: at is required"},
      {R"j({"operation":"derivative","expression":"1/(x-2)^3","at":2,"derivative_order":1})j",
       "error: the derivative of 1 / (x - 2)^3 at x = 2 is undefined"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(field(derivative_operation(args_of(c.json)), "value"), c.expected);
  }
}

// The fallback is trusted only where its estimates at h, h/2 and h/4 settle: at a jump or a kink they grow
// as the step shrinks, and a value taken there would be an artefact of the step.
TEST(CalculatorDerivative, FallbackRefusesWhereTheEstimatesDoNotSettle) {
  struct Case {
    const char* json;
    const char* refusal;
  } refused[] = {
      {R"j({"operation":"derivative","expression":"floor(x)","at":2})j",
       "the derivative of floor(x) at x = 2 does not settle: the five-point estimates are 394.09302935083787, "},
      {R"j({"operation":"derivative","expression":"sign(x)","at":0})j", "the derivative of sign(x) at x = 0 "},
      {R"j({"operation":"derivative","expression":"round(t)","variable":"t","at":0.5})j",
       "the derivative of round(t) at t = 0.5 "},
      {R"j({"operation":"derivative","expression":"max(x,0)","at":0,"derivative_order":2})j",
       "the derivative of max(x, 0) at x = 0 "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    const std::string error = field(derivative_operation(args_of(c.json)), "value");
    EXPECT_TRUE(error.starts_with(std::string("error: ") + c.refusal)) << error;
    EXPECT_NE(error.find("(the function may jump or bend there)"), std::string::npos) << error;
  }
  struct Settled {
    const char* json;
    double value;
    double within;
  } settled[] = {
      {R"j({"operation":"derivative","expression":"floor(x)","at":2.5})j", 0, 0},
      // a jump one or two steps away is sampled by the estimate at h only; the finer ones see the flat side
      {R"j({"operation":"derivative","expression":"floor(x)","at":1.9989})j", 0, 0},
      {R"j({"operation":"derivative","expression":"floor(x)","at":1.9985})j", 0, 0},
      {R"j({"operation":"derivative","expression":"floor(x)+x^2","at":2.0037,"derivative_order":2})j", 2, 1e-3},
      {R"j({"operation":"derivative","expression":"floor(x)+x^2","at":1.5,"derivative_order":4})j", 0, 1e-6},
      {R"j({"operation":"derivative","expression":"floor(x)+sin(x)","at":0.5,"derivative_order":2})j", -std::sin(0.5),
       1e-6},
      // Γ''(2.5) = Γ(2.5) (ψ(2.5)² + ψ'(2.5))
      {R"j({"operation":"derivative","expression":"gamma(x)","at":2.5,"derivative_order":2})j", 1.3091171558, 1e-6},
  };
  for (const auto& c : settled) {
    SCOPED_TRACE(c.json);
    auto r = derivative_operation(args_of(c.json));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(field(r, "method"), "\"five-point central finite difference\"");
    EXPECT_NEAR(r->find("value")->as_double(), c.value, c.within);
  }
}

TEST(CalculatorDerivative, LabelsAndRules) {
  EXPECT_EQ(derivative_label(0, "x"), "f⁽0⁾(x)");
  EXPECT_EQ(derivative_label(5, "x"), "f⁽5⁾(x)");
  EXPECT_EQ(derivative_label(3, "t"), "f'''(t)");
  EXPECT_EQ(derivative_symbol_label(4, "x"), "f^{(4)}(x)");
  EXPECT_EQ(derivative_at_label(1, 0.5), "f'(0.5)");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"x^2 + 3*x", "sum/difference rule, power rule, product rule"},
      {"(x+1)*(x-1) + x", "sum/difference rule, product rule"},
      {"sin(x)/x", "quotient rule, function and chain rules"},
      {"-x", "constant multiple rule"},
      {"50%", "constant multiple rule"},
      {"x!", "numerical differentiation fallback for factorial"},
      {"x % 2", ""},
      {"7", ""},
  };
  for (const auto& c : cases) {
    auto tree = parse_expression(c.text);
    ASSERT_TRUE(tree);
    std::vector<std::string> labels;
    derivative_rules(**tree, labels);
    std::string joined;
    for (const auto& l : labels) joined += (joined.empty() ? "" : ", ") + l;
    EXPECT_EQ(joined, c.expected) << c.text;
  }
}

TEST(CalculatorIntegral, QuadratureAndChecks) {
  auto sine = integral_operation(
      args_of(R"j({"operation":"integral","expression":"sin(x)","lower":0,"upper":3.141592653589793})j"));
  ASSERT_TRUE(sine) << sine.error();
  EXPECT_NEAR(sine->find("value")->as_double(), 2.0, 1e-9);
  EXPECT_LE(sine->find("evaluations")->as_unsigned(), 385u);
  auto swapped = integral_operation(
      args_of(R"j({"operation":"integral","expression":"sin(x)","lower":3.141592653589793,"upper":0})j"));
  ASSERT_TRUE(swapped);
  EXPECT_NEAR(swapped->find("value")->as_double(), -2.0, 1e-9);
  EXPECT_EQ(codec::to_json(*swapped->find("lower")), "3.141592653589793");
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"integral","expression":"1/0","lower":1,"upper":1,"variables":{"1x":1}})j", "0.0"},
      {R"j({"operation":"integral","expression":"x","upper":1})j", "error: lower is required"},
      {R"j({"operation":"integral","expression":"x","lower":0})j", "error: upper is required"},
      {R"j({"operation":"integral","expression":"x","lower":0,"upper":1,"tolerance":0.01})j", "0.5"},
      {R"j({"operation":"integral","expression":"x","lower":0,"upper":1,"tolerance":0.02})j",
       "error: tolerance must be a finite number in (0, 0.01]"},
      {R"j({"operation":"integral","expression":"x","lower":0,"upper":1,"tolerance":0})j",
       "error: tolerance must be a finite number in (0, 0.01]"},
      {R"j({"operation":"integral","expression":"x*y","lower":0,"upper":1})j",
       "error: integrand evaluation failed: variable \"y\" has no value"},
      {R"j({"operation":"integral","expression":"x^2","lower":0,"upper":3})j", "9.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = integral_operation(args_of(c.json));
    std::string v = field(r, "value");
    if (r && v != "0.0") v = codec::to_json(codec::JsonDocument(std::round(r->find("value")->as_double() * 1e9) / 1e9));
    EXPECT_EQ(v, c.expected);
  }
  auto jump =
      integral_operation(args_of(R"j({"operation":"integral","expression":"sign(x - 0.3)","lower":0,"upper":1})j"));
  ASSERT_FALSE(jump);
  EXPECT_TRUE(jump.error().starts_with("integral did not reach tolerance 0.000000001; estimated error is 0."))
      << jump.error();
}

// The estimate must cover what the level sums cannot see of themselves: their rounding, and the nodes
// beyond the rule's last one.
TEST(CalculatorIntegral, EstimatedErrorCoversTheTrueError) {
  const double pi = 3.141592653589793;
  struct Case {
    const char* expression;
    double lower, upper, exact;
  } cases[] = {
      {"sin(x)", 0, pi, 2},
      {"x^2", 0, 3, 9},
      {"x^2", 0, 10, 1000.0 / 3},
      {"4/(1+x^2)", 0, 1, pi},
      {"exp(-x)", 0, 10, 1 - std::exp(-10.0)},
      {"cos(x)", 0, 100, std::sin(100.0)},
      {"1/x", 1, 1000, std::log(1000.0)},
      {"exp(x)", 0, 10, std::exp(10.0) - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string json =
        fmt::format(R"j({{"operation":"integral","expression":"{}","lower":{},"upper":{},"tolerance":0.00000001}})j",
                    c.expression, c.lower, c.upper);
    auto r = integral_operation(args_of(json));
    ASSERT_TRUE(r) << r.error();
    const double error = r->find("estimated_absolute_error")->as_double();
    EXPECT_GE(error, std::fabs(r->find("value")->as_double() - c.exact));
    EXPECT_LE(error, 1e-8);
  }
  // e^x over [0, 10] is off by some 4e-9 at the ends: the default 1e-9 is out of reach.
  auto steep = integral_operation(args_of(R"j({"operation":"integral","expression":"exp(x)","lower":0,"upper":10})j"));
  ASSERT_FALSE(steep);
  EXPECT_TRUE(steep.error().starts_with("integral did not reach tolerance 0.000000001")) << steep.error();
}

TEST(CalculatorSeries, EdgeCases) {
  struct Case {
    const char* json;
    const char* expected;  // value | term count | calculation of step 3
  } cases[] = {
      {R"j({"operation":"summation","expression":"n","lower":1,"upper":10})j",
       "55.0 | 10 | \"1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 = 55\""},
      {R"j({"operation":"summation","expression":"n","lower":1,"upper":11})j", "66.0 | 11 | null"},
      {R"j({"operation":"expression_product","expression":"n","lower":1,"upper":5})j",
       "120.0 | 5 | \"1 × 2 × 3 × 4 × 5 = 120\""},
      {R"j({"operation":"summation","expression":"n","lower":3,"upper":1})j", "0.0 | 0 | null"},
      // The sum is compensated: ten tenths make 1, and a 1 beside 1e16 survives its cancellation.
      {R"j({"operation":"summation","expression":"0.1","lower":1,"upper":10})j",
       "1.0 | 10 | \"0.1 + 0.1 + 0.1 + 0.1 + 0.1 + 0.1 + 0.1 + 0.1 + 0.1 + 0.1 = 1\""},
      {R"j({"operation":"summation","expression":"1e16*(1-n^2) - 1e16*n*(n+1)/2 + n*(n-1)/2","lower":-1,"upper":1})j",
       "1.0 | 3 | \"1 + 1e16 + (-1e16) = 1\""},
      {R"j({"operation":"expression_product","expression":"n","lower":3,"upper":1})j", "1.0 | 0 | null"},
      {R"j({"operation":"summation","expression":"2","lower":4,"upper":4})j", "2.0 | 1 | \"2 = 2\""},
      {R"j({"operation":"summation","expression":"1","lower":1,"upper":1000000})j", "1000000.0 | 1000000 | null"},
      {R"j({"operation":"summation","expression":"1","lower":1,"upper":1000001})j",
       "error: summation and expression_product support at most 1,000,000 terms"},
      {R"j({"operation":"summation","expression":"n","lower":-9223372036854775808,"upper":9223372036854774784})j",
       "error: series range is too large"},
      {R"j({"operation":"summation","expression":"n","lower":1.5,"upper":2})j",
       "error: lower must be an integer representable as i64"},
      {R"j({"operation":"summation","expression":"n","lower":1e300,"upper":2})j",
       "error: lower must be an integer representable as i64"},
      {R"j({"operation":"summation","expression":"n","lower":9223372036854775808,"upper":2})j",
       "error: lower must be an integer representable as i64"},
      {R"j({"operation":"summation","expression":"1/(n-2)","lower":1,"upper":3})j",
       "error: term at n = 2: 1 / 0 is not a finite real number: division by zero"},
      {R"j({"operation":"summation","expression":"n*y","lower":3,"upper":1})j", "error: variable \"y\" has no value"},
      {R"j({"operation":"summation","expression":"n","lower":1,"upper":3,"variables":{"n":50}})j",
       "6.0 | 3 | \"1 + 2 + 3 = 6\""},
      {R"j({"operation":"summation","expression":"1e308","lower":1,"upper":3})j",
       "error: the calculation produced a non-finite result"},
      {R"j({"operation":"summation","expression":"n","upper":3})j", "error: lower is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto args = args_of(c.json);
    auto r = series_operation(args, args.operation == "expression_product");
    std::string got = field(r, "value");
    if (r) {
      const auto& step3 = r->find("solution_steps")->as_array()[2];
      const auto* calc = step3.find("calculation");
      got += " | " + field(r, "terms") + " | " + (calc ? codec::to_json(*calc) : "absent");
    }
    EXPECT_EQ(got, c.expected);
  }
  auto eleven =
      series_operation(args_of(R"j({"operation":"summation","expression":"n","lower":1,"upper":11})j"), false);
  ASSERT_TRUE(eleven);
  const auto& steps = eleven->find("solution_steps")->as_array();
  std::string indices;
  for (const auto& t : steps[1].find("term_preview")->as_array()) indices += codec::to_json(*t.find("index")) + " ";
  EXPECT_EQ(indices, "1 2 3 4 5 7 8 9 10 11 ");
  EXPECT_EQ(codec::to_json(*steps[1].find("preview_truncated")), "true");
  EXPECT_EQ(steps[2].find("latex")->as_string(), "\\sum_{n=1}^{11} n = 66");
  EXPECT_EQ(steps[0].find("equation")->as_string(), "Σ(n = 1..11) n");
  auto kahan =
      series_operation(args_of(R"j({"operation":"summation","expression":"(n==1)","lower":1,"upper":1})j"), false);
  EXPECT_FALSE(kahan);  // "==" is no operator
}

// A variable such as "rate_1" must print as a name in every LaTeX text, never as "rate" with a subscript.
TEST(CalculatorCalculus, UnderscoreNamesAreEscapedInLatex) {
  const char* requests[] = {
      R"j({"operation":"derivative","expression":"rate_1^2","variable":"rate_1","at":1})j",
      R"j({"operation":"derivative","expression":"floor(rate_1)+rate_1^2","variable":"rate_1","at":1.5})j",
      R"j({"operation":"integral","expression":"rate_1^2","variable":"rate_1","lower":0,"upper":1})j",
      R"j({"operation":"summation","expression":"k_1","variable":"k_1","lower":1,"upper":3})j",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    auto args = args_of(request);
    auto r = args.operation == "derivative" ? derivative_operation(args)
             : args.operation == "integral" ? integral_operation(args)
                                            : series_operation(args, false);
    ASSERT_TRUE(r) << r.error();
    std::size_t latex_texts = 0;
    for (const auto& step : r->find("solution_steps")->as_array()) {
      const auto* latex = step.find("latex");
      if (latex == nullptr || !latex->is_string()) continue;
      ++latex_texts;
      std::string_view text = latex->as_string();
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') continue;
        EXPECT_TRUE((i > 0 && text[i - 1] == '\\') || text.substr(i, 2) == "_{") << text;
      }
    }
    EXPECT_GT(latex_texts, 1u);
  }
}

}  // namespace
}  // namespace vantro::calculator

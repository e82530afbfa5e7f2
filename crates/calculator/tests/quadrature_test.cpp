// The tanh-sinh quadrature as the integral operation shows it: where the stopping rule ends, the first
// failing sample point, and the tolerance message.

#include <gtest/gtest.h>

#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/dispatch.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;

std::string integral_of(std::string_view expression, double lower, double upper, std::string_view extra = "") {
  auto r = run_operation(args_of(R"j({"operation":"integral","expression":")j" + std::string(expression) +
                                 R"j(","lower":)j" + std::to_string(lower) + R"j(,"upper":)j" + std::to_string(upper) +
                                 std::string(extra) + "}"));
  if (!r) return "error: " + r.error();
  return "evaluations " + codec::to_json(*r->find("result")->find("evaluations"));
}

TEST(CalculatorQuadrature, LevelsTheStoppingRuleReaches) {
  struct Case {
    const char* expression;
    double lower, upper;
    const char* extra;
    const char* expected;
  } cases[] = {
      {"0*x", 0, 1, "", "evaluations 25"},
      {"x^2", 0, 1, "", "evaluations 49"},
      {"x^2", 0, 1, R"j(,"tolerance":0.01)j", "evaluations 25"},
      {"exp(x)", 0, 1, "", "evaluations 49"},
      {"sin(x)", 0, 3.141592653589793, "", "evaluations 97"},
      {"1/sqrt(x)", 0, 1, "", "error: integral did not reach tolerance 0.000000001; estimated error is 0.0000"},
      {"ln(x)", -1, 1, "", "error: integrand evaluation failed: the calculation produced a non-finite result"},
      {"x*y", 0, 1, "", "error: integrand evaluation failed: variable \"y\" has no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_TRUE(integral_of(c.expression, c.lower, c.upper, c.extra).starts_with(c.expected))
        << integral_of(c.expression, c.lower, c.upper, c.extra);
  }
}

}  // namespace
}  // namespace vantro::calculator

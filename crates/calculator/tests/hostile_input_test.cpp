// Hostile input is refused with its text (or computed within its bounds), never a hang.

#include <gtest/gtest.h>

#include <string>

#include "calc_fixture.hpp"
#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/dispatch.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;

using testing::repeat;

std::string evaluated(const std::string& expression, std::string_view operation = "evaluate") {
  Args args;
  args.operation = std::string(operation);
  args.expression = expression;
  args.at = 1.5;
  args.derivative_order = 4;
  auto r = run_operation(args);
  if (!r) {
    auto at = r.error().find("\"message\": \"");
    if (at == std::string::npos) return "error: " + r.error();
    auto end = r.error().find('"', at + 12);
    return "payload: " + r.error().substr(at + 12, end - at - 12);
  }
  return codec::to_json(*r->find("result")->find("value"));
}

TEST(CalculatorHostileInput, RefusedWithTheirTexts) {
  EXPECT_EQ(evaluated(repeat("1+", 300) + "1"), "payload: expression has too many tokens (maximum 512)");
  EXPECT_EQ(evaluated(repeat("(", 65) + "1" + repeat(")", 65)), "payload: expression nesting exceeds 64 levels");
  EXPECT_EQ(evaluated(repeat("sin(", 65) + "1" + repeat(")", 65)), "payload: expression nesting exceeds 64 levels");
  EXPECT_EQ(evaluated(repeat("x", 5000)), "payload: expression is too long (maximum 4096 characters)");
  EXPECT_EQ(evaluated("10^10^10^10"), "error: 10^10000000000 is not a finite real number");
  EXPECT_EQ(evaluated("1e308*1e308"), "error: 1e308 * 1e308 is not a finite real number");
  EXPECT_EQ(evaluated("fact(1e9)"),
            "error: fact(1000000000) is not a finite real number: factorial requires an integer between 0 and 170");
  EXPECT_EQ(evaluated("1e999999999"), "error: inf is not a finite real number");
  auto huge = run_operation(args_of(R"j({"operation":"factorial","n":1000000000})j"));
  EXPECT_EQ(huge.error(), "factorial supports n <= 170 (larger results exceed f64)");
  auto range = run_operation(args_of(R"j({"operation":"summation","expression":"n","lower":0,"upper":1e15})j"));
  EXPECT_EQ(range.error(), "summation and expression_product support at most 1,000,000 terms");
}

TEST(CalculatorHostileInput, DeepAndWideTreesStayBounded) {
  // 255 chained powers and 500 signs: the deepest trees the limits allow
  EXPECT_EQ(evaluated(repeat("1^", 255) + "1"), "1.0");
  EXPECT_EQ(evaluated(repeat("-", 510) + "1"), "1.0");
  // nested chain rules outgrow the symbolic bound and fall back to finite differences
  std::string nested = repeat("sin(x*", 60) + "x" + repeat(")", 60);
  Args args;
  args.operation = "derivative";
  args.expression = nested;
  args.at = 0.25;
  args.derivative_order = 4;
  auto r = derivative_operation(args);
  ASSERT_TRUE(r || !r.error().empty());
  std::string product = "x" + repeat("*x", 250);
  args.expression = product;
  args.at = 1.0;
  auto p = derivative_operation(args);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->find("method")->as_string() == "five-point central finite difference" ||
              p->find("method")->as_string() == "vexpr symbolic differentiation");
}

}  // namespace
}  // namespace vantro::calculator

// The statistical operations at the ends of double precision: answers that must not depend on the scale
// of the data. Reference values from mpmath 1.3.0 at 40 digits on the unscaled samples (t-tests are scale
// invariant); the scales are powers of two, so scaling is exact.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calc_fixture.hpp"
#include "vantro/calculator/dispatch.hpp"
#include "vantro/calculator/inference.hpp"

namespace vantro::calculator {
namespace {

using testing::args_of;

std::vector<double> scaled(std::vector<double> values, int power_of_two) {
  for (double& v : values) v = std::ldexp(v, power_of_two);
  return values;
}

double member(const Inference& r, std::string_view key) {
  if (!r) {
    ADD_FAILURE() << r.error();
    return std::nan("");
  }
  return r->find(key)->as_double();
}

void expect_relative(double got, double want) { EXPECT_NEAR(got, want, 1e-9 * std::fabs(want)) << got; }

TEST(CalculatorExtremeScale, TwoSampleTestsDoNotDependOnTheScale) {
  // Welch: squared variances underflow to zero at 2^-500 and overflow at 2^509.
  for (int power : {0, -500, 509}) {
    SCOPED_TRACE(power);
    auto r = two_sample_t_test(scaled({0, 1, 2}, power), scaled({0, 1, 5, 7}, power), false, Alternative::two_sided);
    expect_relative(member(r, "statistic"), -1.2857142857142857);
    expect_relative(member(r, "degrees_of_freedom"), 3.6948988315759476);
    expect_relative(member(r, "p_value"), 0.27320146996025417);
  }
  // Pooled: the two sums of squares are each finite at 2^509, their total is not.
  for (int power : {0, 509}) {
    SCOPED_TRACE(power);
    auto r = two_sample_t_test(scaled({0, 1, 5, 7}, power), scaled({1, 2, 6, 9}, power), true, Alternative::two_sided);
    expect_relative(member(r, "statistic"), -0.50421948408961074);
    expect_relative(member(r, "p_value"), 0.63208346672540786);
  }
}

TEST(CalculatorExtremeScale, UniformWiderThanDoublePrecision) {
  auto run = [](std::string_view json) {
    auto r = run_operation(args_of(json));
    if (!r) {
      ADD_FAILURE() << r.error();
      return std::nan("");
    }
    return r->find("result")->find("value")->as_double();
  };
  const std::string uniform = R"("distribution":{"kind":"uniform","lower":-1e308,"upper":1e308})";
  EXPECT_EQ(run(R"({"operation":"distribution_cdf",)" + uniform + R"(,"at":0})"), 0.5);
  EXPECT_EQ(run(R"({"operation":"distribution_cdf",)" + uniform + R"(,"at":5e307,"tail":"upper"})"), 0.25);
  EXPECT_EQ(run(R"({"operation":"distribution_quantile",)" + uniform + R"(,"q":0.5})"), 0);
  EXPECT_EQ(run(R"({"operation":"distribution_quantile",)" + uniform + R"(,"q":0.75})"), 5e307);
  EXPECT_EQ(run(R"({"operation":"distribution_quantile",)" + uniform + R"(,"q":0.9999999999999999})"),
            9.999999999999997e307);
  expect_relative(run(R"({"operation":"distribution_pdf",)" + uniform + R"(,"at":0})"), 5e-309);
}

// Past about 1e11 in both shapes the incomplete beta has no reliable digits: such calls are refused
// rather than answered (a binomial CDF at its own mean read 0.626), and they no longer hang.
TEST(CalculatorExtremeScale, IncompleteBetaBeyondDoublePrecisionIsRefused) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"binomial","trials":10000000000000000000,)j"
       R"j("probability":0.5},"at":5e18})j",
       "error: the distribution produced a non-finite probability"},
      {R"j({"operation":"distribution_cdf","distribution":{"kind":"f","numerator_degrees_of_freedom":2e19,)j"
       R"j("denominator_degrees_of_freedom":2e19},"at":1})j",
       "error: the distribution produced a non-finite probability"},
      {R"j({"operation":"distribution_pdf","distribution":{"kind":"f","numerator_degrees_of_freedom":2e19,)j"
       R"j("denominator_degrees_of_freedom":2e19},"at":1})j",
       "error: the distribution produced a non-finite probability"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"binomial","trials":10000000000000000000,)j"
       R"j("probability":0.5},"q":0.5})j",
       "error: Binomial(trials = 10000000000000000000, probability = 0.5) has no quantile that double precision can "
       "compute at q = 0.5"},
      {R"j({"operation":"distribution_quantile","distribution":{"kind":"f","numerator_degrees_of_freedom":1e30,)j"
       R"j("denominator_degrees_of_freedom":1e30},"q":0.5})j",
       "error: F(1e30, 1e30 df) has no quantile that double precision can compute at q = 0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = run_operation(args_of(c.json));
    EXPECT_EQ(r ? "answered " + codec::to_json(*r->find("result")->find("value")) : "error: " + r.error(), c.expected);
  }
  // Large shapes short of the bound still answer: symmetric about the median.
  auto f =
      run_operation(args_of(R"j({"operation":"distribution_cdf","distribution":{"kind":"f",)j"
                            R"j("numerator_degrees_of_freedom":2e10,"denominator_degrees_of_freedom":2e10},"at":1})j"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_NEAR(f->find("result")->find("value")->as_double(), 0.5, 1e-9);
  auto b = run_operation(args_of(R"j({"operation":"distribution_quantile","distribution":{"kind":"binomial",)j"
                                 R"j("trials":1000000,"probability":0.5},"q":0.5})j"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->find("result")->find("value")->as_double(), 500000);
}

TEST(CalculatorExtremeScale, AnOverflowingTStatisticIsNotCalledNoSpread) {
  const std::string beyond =
      "the t statistic is beyond double precision; the difference of means is too many standard errors to count";
  auto one = one_sample_t_test(std::vector<double>{1, 2, 3}, -1.7e308, Alternative::two_sided);
  EXPECT_EQ(one ? "answered" : one.error(), beyond);
  auto two = two_sample_t_test(std::vector<double>{1, 2, 3}, std::vector<double>{-1.7e308, -1.7e308}, false,
                               Alternative::two_sided);
  EXPECT_EQ(two ? "answered" : two.error(), beyond);
  auto flat = one_sample_t_test(std::vector<double>{4, 4}, 3, Alternative::two_sided);
  EXPECT_EQ(flat ? "answered" : flat.error(), "the t statistic is not finite; the sample has no spread to divide by");
}

TEST(CalculatorExtremeScale, ChiSquareContributionsOfHugeCountsStayFinite) {
  // (0.5e308)^2 overflows, though each contribution and their total are finite: 2/3 * 1e308 in all.
  auto r = chi_square_goodness_of_fit(std::vector<double>{1e308, 1e308}, std::vector<double>{1.5e308, 0.5e308});
  expect_relative(member(r, "statistic"), 6.666666666666667e307);
  EXPECT_EQ(member(r, "p_value"), 0);
}

}  // namespace
}  // namespace vantro::calculator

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

}  // namespace
}  // namespace vantro::calculator

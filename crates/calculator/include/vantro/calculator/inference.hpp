#pragma once
// The statistical tests and distribution queries of the calculator: t-tests, chi-square goodness of
// fit, and the density or mass, cumulative probability and quantile of eight named distributions.
// Each returns a result object that carries its own "solution_steps" (run_operation lifts them out),
// or one plain failure text; nothing partial. Non-finite numbers in a result are written as null.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vantro/calculator/dispatch.hpp"
#include "vantro/codec/document.hpp"

namespace vantro::calculator {

using Inference = std::expected<codec::JsonDocument, std::string>;

// {"step": number, "action": action, then every member of `detail` in order, nulls kept}.
codec::JsonDocument solution_step(uint64_t number, std::string_view action, const codec::JsonDocument& detail);

struct SampleSummary {
  uint64_t n = 0;
  double mean = 0;
  double variance = 0;  // divisor n - 1
};
// Fails with "<name> needs at least 2 values to have a variance to test with" (tested first) or
// "<name> must contain only finite numbers", or "<name> is too spread out for its variance to fit in double
// precision".
[[nodiscard]] std::expected<SampleSummary, std::string> sample_summary(std::span<const double> values,
                                                                       std::string_view name);

struct PValue {
  double p = 0;
  codec::JsonDocument detail;  // the p-value step's members
};
// Fails when t is not finite (no spread), df is not above 0, or the probability is not finite.
[[nodiscard]] std::expected<PValue, std::string> t_p_value(double t, double df, Alternative alternative);

[[nodiscard]] Inference one_sample_t_test(std::span<const double> values, double mu, Alternative alternative);
// Welch's test, or the pooled-variance test with `equal_variance`.
[[nodiscard]] Inference two_sample_t_test(std::span<const double> x, std::span<const double> y, bool equal_variance,
                                          Alternative alternative);
// Fails first when the lengths differ; then the one-sample test of x - y against 0.
[[nodiscard]] Inference paired_t_test(std::span<const double> x, std::span<const double> y, Alternative alternative);

// Refuses lists of unequal length or fewer than 2 categories, non-finite counts, negative observed
// counts, expected counts of 0 or less, and totals that differ (the p-value would mean nothing).
[[nodiscard]] Inference chi_square_goodness_of_fit(std::span<const double> observed, std::span<const double> expected);

// "<label> has invalid parameters: <reason>".
[[nodiscard]] std::expected<void, std::string> validate_distribution(const DistributionSpec& spec);
std::string distribution_label(const DistributionSpec& spec);
std::string distribution_latex(const DistributionSpec& spec);
// A whole x with 0 <= x < 2^64, or the text that the mass is only defined at non-negative integers.
[[nodiscard]] std::expected<uint64_t, std::string> discrete_point(double x);

[[nodiscard]] Inference distribution_pdf(const DistributionSpec& spec, double x);
[[nodiscard]] Inference distribution_quantile(const DistributionSpec& spec, double q);
// P(X <= at) or P(X > at); the upper tail comes from the survival function, never 1 - lower.
[[nodiscard]] Inference distribution_cdf(const DistributionSpec& spec, double at, Tail tail);

// The implementations above behind run_operation's interface; run_operation uses it by default.
const TestsAndDistributions& inference_tests();

}  // namespace vantro::calculator

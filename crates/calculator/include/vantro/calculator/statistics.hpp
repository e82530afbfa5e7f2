#pragma once
// Reductions, descriptive statistics, paired moments, special means, counting and the argument
// readers of the calculator's named operations. Failures are plain texts naming what to fix.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/args/compute.hpp"

namespace vantro::calculator {

using Args = tool_api::compute::calculator::Args;
template <class T>
using Result = std::expected<T, std::string>;

// Neumaier's compensated sum in list order (0 for none).
double compensated_sum(std::span<const double> values);
// Welford's sum of squared deviations.
double welford_m2(std::span<const double> values);
[[nodiscard]] Result<double> mean(std::span<const double> values);
// "sample variance requires at least 2 value(s)", "population variance requires at least 1 value(s)".
[[nodiscard]] Result<double> variance(std::span<const double> values, bool sample);
[[nodiscard]] Result<double> skewness(std::span<const double> values);
// Ascending in the total order of doubles (-0 before +0).
std::vector<double> sorted_values(std::span<const double> values);
// R-7 interpolation on a sorted list.
[[nodiscard]] Result<double> quantile(std::span<const double> sorted, double q);
[[nodiscard]] Result<double> quantile_of(std::span<const double> values, double q);
[[nodiscard]] Result<codec::JsonDocument> mode(std::span<const double> values);
[[nodiscard]] Result<codec::JsonDocument> summary_statistics(std::span<const double> values);
// Largest / smallest, skipping NaN entries.
[[nodiscard]] Result<double> max_of(std::span<const double> values);
[[nodiscard]] Result<double> min_of(std::span<const double> values);
std::vector<double> squared_deviations(std::span<const double> values, double centre);

// {"count", "values" (the list, or null above 20), "values_omitted" (how many are not listed)}.
codec::JsonDocument values_inputs(std::span<const double> values);

[[nodiscard]] Result<std::span<const double>> required_values(const Args& args);
[[nodiscard]] Result<std::span<const double>> required_x(const Args& args);
[[nodiscard]] Result<std::span<const double>> required_y(const Args& args);
[[nodiscard]] Result<double> positive_a(const Args& args, std::string_view operation);
[[nodiscard]] Result<std::vector<double>> values_or_pair(const Args& args);

struct PairedStats {
  uint64_t count = 0;
  double mean_x = 0, mean_y = 0, sxx = 0, syy = 0, sxy = 0;
};
[[nodiscard]] Result<PairedStats> check_xy_samples(const Args& args);
[[nodiscard]] Result<double> covariance_of(const PairedStats& s, bool sample);
[[nodiscard]] Result<codec::JsonDocument> linear_regression_of(const PairedStats& s);
[[nodiscard]] Result<double> geometric_mean_of(std::span<const double> values);
[[nodiscard]] Result<double> harmonic_mean_of(std::span<const double> values);
[[nodiscard]] Result<double> weighted_mean_of(std::span<const double> values, std::span<const double> weights);

// Absent or "radians" keep the angle; "degrees" converts; anything else: unknown angle_unit "grad".
[[nodiscard]] Result<double> angle_to_radians(double a, const std::optional<std::string>& unit);
[[nodiscard]] Result<double> radians_to_angle_unit(double r, const std::optional<std::string>& unit);
[[nodiscard]] Result<double> permutations_count(uint32_t n, uint32_t k);
[[nodiscard]] Result<double> combinations_count(uint32_t n, uint32_t k);
[[nodiscard]] Result<double> factorial_value(uint32_t n);
// "the calculation produced a non-finite result" for infinities and NaN.
[[nodiscard]] Result<double> ensure_finite(double x);

}  // namespace vantro::calculator

// Angle units, counting, regression and the finiteness check of scalar results.

#include <cmath>

#include "unicode.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

namespace {

Result<double> scaled_by_unit(double x, const std::optional<std::string>& unit, double degrees_factor) {
  if (!unit || *unit == "radians") return x;
  if (*unit == "degrees") return x * degrees_factor;
  return std::unexpected("unknown angle_unit " + quoted_literal(*unit));
}

}  // namespace

Result<double> angle_to_radians(double a, const std::optional<std::string>& unit) {
  return scaled_by_unit(a, unit, 0.017453292519943295);
}

Result<double> radians_to_angle_unit(double r, const std::optional<std::string>& unit) {
  return scaled_by_unit(r, unit, 57.29577951308232);
}

Result<double> permutations_count(uint32_t n, uint32_t k) {
  if (k > n) return std::unexpected("permutations requires k <= n");
  if (n > 170) return std::unexpected("permutations supports n <= 170");
  double acc = 1;
  for (uint32_t f = n - k + 1; f <= n && k > 0; ++f) acc *= static_cast<double>(f);
  return acc;
}

Result<double> combinations_count(uint32_t n, uint32_t k) {
  if (k > n) return std::unexpected("combinations requires k <= n");
  uint32_t m = std::min(k, n - k);
  double x = 1;
  for (uint32_t c = 1; c <= m; ++c) {
    x *= static_cast<double>(n - m + c) / static_cast<double>(c);
    if (!std::isfinite(x)) return std::unexpected("combination result exceeds f64");
  }
  return x;
}

Result<double> factorial_value(uint32_t n) {
  if (n >= 171) return std::unexpected("factorial supports n <= 170 (larger results exceed f64)");
  double acc = 1;
  for (uint32_t k = 2; k <= n; ++k) acc *= static_cast<double>(k);
  return acc;
}

Result<double> ensure_finite(double x) {
  if (!std::isfinite(x)) return std::unexpected("the calculation produced a non-finite result");
  return x;
}

Result<JsonDocument> linear_regression_of(const PairedStats& s) {
  if (s.count < 2 || s.sxx == 0)
    return std::unexpected("linear_regression requires at least 2 pairs and variation in x");
  double slope = s.sxy / s.sxx;
  double intercept = s.mean_y - s.mean_x * slope;
  double r = s.sxy / std::sqrt(s.sxx * s.syy);
  bool flat = s.syy == 0;
  std::string equation =
      "y = " + format_number(slope) + " * x " + (intercept < 0 ? "-" : "+") + " " + format_number(std::fabs(intercept));
  return JsonDocument::object({{"count", s.count},
                               {"slope", json_number(slope)},
                               {"intercept", json_number(intercept)},
                               {"r_squared", flat ? JsonDocument() : json_number(r * r)},
                               {"correlation", flat ? JsonDocument() : json_number(r)},
                               {"equation", JsonDocument(equation)}});
}

}  // namespace vantro::calculator

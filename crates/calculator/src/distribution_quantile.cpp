// The quantile of a distribution: continuous inverses, and a bounded search over the discrete CDFs.

#include <cmath>
#include <limits>

#include "distribution_common.hpp"
#include "special_functions.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

using codec::JsonDocument;
namespace dist = tool_api::compute::calculator;

namespace {

constexpr double kInfiniteQuantile = std::numeric_limits<double>::infinity();
constexpr uint64_t kLargestCount = std::numeric_limits<uint64_t>::max();
// The discrete answer lies past every 64-bit count (a huge rate or number of trials).
constexpr double kBeyondCounts = std::numeric_limits<double>::quiet_NaN();

double discrete_cdf(const DistributionSpec& spec, uint64_t k) {
  if (const auto* b = std::get_if<dist::Binomial>(&spec)) {
    if (k >= b->trials) return 1;
    // 1 - I_p(k+1, n-k), taken as the complement directly so small p keeps its digits.
    return special::ibetac(static_cast<double>(k) + 1, static_cast<double>(b->trials - k), b->probability);
  }
  return special::gamma_q(static_cast<double>(k) + 1, std::get<dist::Poisson>(spec).rate);
}

// The smallest k with CDF(k) >= q, for q < 1. Nothing when no 64-bit count reaches q. Bisection halves
// the bracket every round, so it ends even where rounding makes the computed CDF step back.
std::optional<uint64_t> discrete_search(const DistributionSpec& spec, double q) {
  if (q <= discrete_cdf(spec, 0)) return 0;
  uint64_t ub = 2;
  double at_ub = discrete_cdf(spec, ub);
  while (at_ub < q) {
    if (ub == kLargestCount) return std::nullopt;
    ub = ub >= (uint64_t{1} << 63) ? kLargestCount : ub * 2;
    at_ub = discrete_cdf(spec, ub);
  }
  // The bounds' values are kept as they move, so each round computes the CDF once.
  uint64_t lb = 0;
  double at_lb = discrete_cdf(spec, lb);
  while (true) {
    if (at_lb == q) return lb;
    if (at_ub == q) return ub;
    if (lb + 1 == ub) return ub;
    const uint64_t mid = lb + (ub - lb) / 2;
    const double at_mid = discrete_cdf(spec, mid);
    if (at_mid >= q) {
      ub = mid;
      at_ub = at_mid;
    } else {
      lb = mid;
      at_lb = at_mid;
    }
  }
}

// The quantile; an infinity or NaN where none is finite.
double quantile_value(const DistributionSpec& spec, double q) {
  if (const auto* b = std::get_if<dist::Binomial>(&spec)) {
    if (q == 1) return static_cast<double>(b->trials);
    auto k = discrete_search(spec, q);
    return k ? static_cast<double>(*k) : kBeyondCounts;
  }
  if (std::holds_alternative<dist::Poisson>(spec)) {
    // The support has no end: q = 1 has no finite answer.
    if (q == 1) return kInfiniteQuantile;
    auto k = discrete_search(spec, q);
    return k ? static_cast<double>(*k) : kBeyondCounts;
  }
  if (const auto* n = std::get_if<dist::Normal>(&spec)) {
    if (q == 0 || q == 1) return q == 0 ? -kInfiniteQuantile : kInfiniteQuantile;
    return special::normal_quantile(q, n->mean, n->stddev);
  }
  if (const auto* t = std::get_if<dist::StudentT>(&spec)) {
    if (q == 0 || q == 1) return q == 0 ? -kInfiniteQuantile : kInfiniteQuantile;
    return special::t_quantile(q, t->degrees_of_freedom);
  }
  if (const auto* u = std::get_if<dist::Uniform>(&spec)) {
    if (q == 0) return u->lower;
    if (q == 1) return u->upper;
    const double width = u->upper - u->lower;
    // A width past double precision is taken in halves; the quantile itself lies between the bounds.
    if (std::isinf(width)) {
      const double half_step = q * (u->upper / 2 - u->lower / 2);
      return u->lower + half_step + half_step;
    }
    return u->lower + q * width;
  }
  if (q == 0) return 0;
  if (q == 1) return kInfiniteQuantile;
  if (const auto* c = std::get_if<dist::ChiSquared>(&spec))
    return special::chi_squared_quantile(q, c->degrees_of_freedom);
  if (const auto* f = std::get_if<dist::FisherF>(&spec))
    return special::fisher_f_quantile(q, f->numerator_degrees_of_freedom, f->denominator_degrees_of_freedom);
  return -std::log1p(-q) / std::get<dist::Exponential>(spec).rate;
}

}  // namespace

Inference distribution_quantile(const DistributionSpec& spec, double q) {
  if (!(std::isfinite(q) && q >= 0 && q <= 1)) return std::unexpected("q must be a finite number in [0,1]");
  if (auto ok = validate_distribution(spec); !ok) return std::unexpected(ok.error());
  const double value = quantile_value(spec, q);
  if (std::isnan(value) && is_discrete(spec))
    return std::unexpected(distribution_label(spec) + " has its quantile at q = " + format_number(q) +
                           " beyond the largest 64-bit count");
  if (!std::isfinite(value))
    return std::unexpected(distribution_label(spec) + " has no finite quantile at q = " + format_number(q) +
                           "; the extremes of an unbounded distribution are infinite");
  const bool discrete = is_discrete(spec);
  const std::string latex = "Q\\left(" + latex_number(q) + "\\right)";
  auto steps = JsonDocument::array();
  steps.push_back(name_distribution_step(spec));
  steps.push_back(solution_step(
      2, "Invert the cumulative distribution",
      JsonDocument::object(
          {{"formula", "the smallest x with P(X ≤ x) ≥ q"},
           {"calculation", JsonDocument("Q(" + format_number(q) + ") = " + format_number(value))},
           {"latex", JsonDocument(latex_named_value(latex, value))},
           {"note",
            discrete
                ? JsonDocument("The distribution is discrete, so the quantile is the smallest integer that reaches q.")
                : JsonDocument()},
           {"value", JsonDocument(value)}})));
  return JsonDocument::object({{"value", JsonDocument(value)},
                               {"distribution", JsonDocument(distribution_label(spec))},
                               {"measure", "quantile"},
                               {"q", JsonDocument(q)},
                               {"latex_expression", JsonDocument(latex)},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::calculator

// The quantile of a distribution: continuous inverses, and a bounded search over the discrete CDFs.

#include <cmath>
#include <expected>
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

double discrete_cdf(const DistributionSpec& spec, uint64_t k) {
  if (const auto* b = std::get_if<dist::Binomial>(&spec)) {
    if (k >= b->trials) return 1;
    // 1 - I_p(k+1, n-k), taken as the complement directly so small p keeps its digits.
    return special::ibetac(static_cast<double>(k) + 1, static_cast<double>(b->trials - k), b->probability);
  }
  return special::gamma_q(static_cast<double>(k) + 1, std::get<dist::Poisson>(spec).rate);
}

// Why no quantile came out: the discrete answer lies past every 64-bit count (a huge rate or number of
// trials), or the distribution's functions cannot be computed at these parameters.
enum class SearchFailure { beyond_counts, not_computable };

// The smallest k with CDF(k) >= q, for q < 1. Bisection halves the bracket every round, so it ends even
// where rounding makes the computed CDF step back. A CDF that cannot be computed stops the search: a NaN
// compares false and would steer the bisection to an arbitrary count.
std::expected<uint64_t, SearchFailure> discrete_search(const DistributionSpec& spec, double q) {
  auto cdf = [&](uint64_t k) -> std::expected<double, SearchFailure> {
    const double p = discrete_cdf(spec, k);
    if (std::isnan(p)) return std::unexpected(SearchFailure::not_computable);
    return p;
  };
  auto at_zero = cdf(0);
  if (!at_zero) return std::unexpected(at_zero.error());
  if (q <= *at_zero) return 0;
  uint64_t ub = 2;
  auto at_ub = cdf(ub);
  if (!at_ub) return std::unexpected(at_ub.error());
  while (*at_ub < q) {
    if (ub == kLargestCount) return std::unexpected(SearchFailure::beyond_counts);
    ub = ub >= (uint64_t{1} << 63) ? kLargestCount : ub * 2;
    at_ub = cdf(ub);
    if (!at_ub) return std::unexpected(at_ub.error());
  }
  // The bounds' values are kept as they move, so each round computes the CDF once.
  uint64_t lb = 0;
  double at_lb = *at_zero;
  while (true) {
    if (at_lb == q) return lb;
    if (*at_ub == q) return ub;
    if (lb + 1 == ub) return ub;
    const uint64_t mid = lb + (ub - lb) / 2;
    const auto at_mid = cdf(mid);
    if (!at_mid) return std::unexpected(at_mid.error());
    if (*at_mid >= q) {
      ub = mid;
      at_ub = at_mid;
    } else {
      lb = mid;
      at_lb = *at_mid;
    }
  }
}

std::expected<double, SearchFailure> searched(const DistributionSpec& spec, double q) {
  auto k = discrete_search(spec, q);
  if (!k) return std::unexpected(k.error());
  return static_cast<double>(*k);
}

// The quantile; an infinity where none is finite, a NaN where a continuous inverse cannot be computed.
std::expected<double, SearchFailure> quantile_value(const DistributionSpec& spec, double q) {
  if (const auto* b = std::get_if<dist::Binomial>(&spec)) {
    if (q == 1) return static_cast<double>(b->trials);
    return searched(spec, q);
  }
  if (std::holds_alternative<dist::Poisson>(spec)) {
    // The support has no end: q = 1 has no finite answer.
    if (q == 1) return kInfiniteQuantile;
    return searched(spec, q);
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
  const auto found = quantile_value(spec, q);
  if (!found && found.error() == SearchFailure::beyond_counts)
    return std::unexpected(distribution_label(spec) + " has its quantile at q = " + format_number(q) +
                           " beyond the largest 64-bit count");
  if (!found || std::isnan(*found))
    return std::unexpected(distribution_label(spec) +
                           " has no quantile that double precision can compute at q = " + format_number(q));
  const double value = *found;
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

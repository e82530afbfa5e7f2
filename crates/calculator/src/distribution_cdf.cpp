// The cumulative probability of a distribution: the lower tail from the CDF, the upper tail from the
// survival function, so that small right tails keep their digits.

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

struct Tails {
  double lower = 0;
  double upper = 0;
};
constexpr Tails kBelowSupport{0, 1};
constexpr Tails kAboveSupport{1, 0};

Tails discrete_tails(const DistributionSpec& spec, double at) {
  const double k = std::floor(at);
  if (std::isnan(k)) return {k, k};
  if (k < 0) return kBelowSupport;
  // Points past 2^64 saturate: the mass above the largest count is all that is left.
  const uint64_t count = k >= kTwoTo64 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(k);
  if (const auto* b = std::get_if<dist::Binomial>(&spec)) {
    if (count >= b->trials) return kAboveSupport;
    const double a = static_cast<double>(count) + 1, rest = static_cast<double>(b->trials - count);
    return {special::ibetac(a, rest, b->probability), special::ibeta(a, rest, b->probability)};
  }
  const double rate = std::get<dist::Poisson>(spec).rate;
  return {special::gamma_q(static_cast<double>(count) + 1, rate),
          special::gamma_p(static_cast<double>(count) + 1, rate)};
}

Tails continuous_tails(const DistributionSpec& spec, double at) {
  if (std::isnan(at)) return {at, at};
  if (const auto* n = std::get_if<dist::Normal>(&spec)) {
    const double scale = n->stddev * std::sqrt(2.0);
    return {0.5 * special::erfc((n->mean - at) / scale), 0.5 * special::erfc((at - n->mean) / scale)};
  }
  if (const auto* t = std::get_if<dist::StudentT>(&spec)) {
    if (std::isinf(at)) return at < 0 ? kBelowSupport : kAboveSupport;
    return {special::t_cdf(at, t->degrees_of_freedom), special::t_sf(at, t->degrees_of_freedom)};
  }
  if (const auto* c = std::get_if<dist::ChiSquared>(&spec)) {
    if (at <= 0) return kBelowSupport;
    if (std::isinf(at)) return kAboveSupport;
    return {special::gamma_p(c->degrees_of_freedom / 2, at / 2), special::gamma_q(c->degrees_of_freedom / 2, at / 2)};
  }
  if (const auto* f = std::get_if<dist::FisherF>(&spec)) {
    if (at < 0) return kBelowSupport;
    const double d1 = f->numerator_degrees_of_freedom, d2 = f->denominator_degrees_of_freedom;
    const double scaled = d1 * at;
    if (std::isinf(scaled)) return kAboveSupport;
    // 1 - u is formed as its own quotient so the upper tail does not lose digits near u = 1.
    return {special::ibeta(d1 / 2, d2 / 2, scaled / (scaled + d2)), special::ibeta(d2 / 2, d1 / 2, d2 / (scaled + d2))};
  }
  if (const auto* e = std::get_if<dist::Exponential>(&spec)) {
    if (at < 0) return kBelowSupport;
    return {-std::expm1(-e->rate * at), std::exp(-e->rate * at)};
  }
  const auto& u = std::get<dist::Uniform>(spec);
  if (at <= u.lower) return kBelowSupport;
  if (at >= u.upper) return kAboveSupport;
  // Halves keep the width finite when the bounds lie near both ends of double precision.
  const double half_width = u.upper / 2 - u.lower / 2;
  return {(at / 2 - u.lower / 2) / half_width, (u.upper / 2 - at / 2) / half_width};
}

}  // namespace

Inference distribution_cdf(const DistributionSpec& spec, double at, Tail tail) {
  if (auto ok = validate_distribution(spec); !ok) return std::unexpected(ok.error());
  const bool discrete = is_discrete(spec);
  const Tails tails = discrete ? discrete_tails(spec, at) : continuous_tails(spec, at);
  const bool lower = tail == Tail::lower;
  const double p = lower ? tails.lower : tails.upper;
  if (!std::isfinite(p)) return std::unexpected(std::string(kNonFiniteProbability));
  const std::string plain = std::string("P(X ") + (lower ? "≤" : ">") + " " + format_number(at) + ")";
  const std::string latex = std::string("P\\left(X ") + (lower ? "\\le" : ">") + " " + latex_number(at) + "\\right)";
  auto steps = JsonDocument::array();
  steps.push_back(name_distribution_step(spec));
  steps.push_back(solution_step(
      2, "Accumulate the requested tail",
      JsonDocument::object(
          {{"calculation", JsonDocument(plain + " = " + format_number(p))},
           {"latex", JsonDocument(latex_named_value(latex, p))},
           {"note", discrete ? JsonDocument("The distribution is discrete, so the bound is taken at its floor.")
                             : JsonDocument()},
           {"value", JsonDocument(p)}})));
  return JsonDocument::object({{"value", JsonDocument(p)},
                               {"distribution", JsonDocument(distribution_label(spec))},
                               {"measure", lower ? "cumulative_probability" : "survival_probability"},
                               {"at", json_number(at)},
                               {"tail", lower ? "lower" : "upper"},
                               {"latex_expression", JsonDocument(latex)},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::calculator

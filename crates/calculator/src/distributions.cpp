// The distribution record's checks and names, the discrete point rule and the density or mass.

#include <cmath>

#include "distribution_common.hpp"
#include "special_functions.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

using codec::JsonDocument;
namespace dist = tool_api::compute::calculator;

namespace {

template <class... F>
struct KindVisitor : F... {
  using F::operator()...;
};
// Spelt out for compilers without aggregate deduction (clang 16, which the lint runs).
template <class... F>
KindVisitor(F...) -> KindVisitor<F...>;

std::string fail_reason(const DistributionSpec& spec) {
  return std::visit(
      KindVisitor{
          [](const dist::Normal& d) -> std::string {
            if (std::isnan(d.mean)) return "Mean is NaN";
            return d.stddev > 0 ? "" : "Standard deviation is NaN, zero or less than zero";
          },
          [](const dist::StudentT& d) -> std::string {
            return d.degrees_of_freedom > 0 ? "" : "Degrees of freedom are NaN, zero or less than zero";
          },
          [](const dist::ChiSquared& d) -> std::string {
            return d.degrees_of_freedom > 0 ? "" : "Shape is NaN zero, or less than zero.";
          },
          [](const dist::FisherF& d) -> std::string {
            auto ok = [](double v) { return std::isfinite(v) && v > 0; };
            if (!ok(d.numerator_degrees_of_freedom)) return "freedom_1 is NaN, infinite, zero or less than zero.";
            return ok(d.denominator_degrees_of_freedom) ? "" : "freedom_2 is NaN, infinite, zero or less than zero.";
          },
          [](const dist::Binomial& d) -> std::string {
            return d.probability >= 0 && d.probability <= 1 ? "" : "Probability is NaN or not in [0, 1]";
          },
          [](const dist::Poisson& d) -> std::string {
            return d.rate > 0 ? "" : "Lambda is NaN, zero or less than zero";
          },
          [](const dist::Exponential& d) -> std::string {
            return d.rate > 0 ? "" : "Rate is NaN, zero or less than zero";
          },
          [](const dist::Uniform& d) -> std::string {
            if (!std::isfinite(d.lower)) return "Minimum is NaN or infinite";
            if (!std::isfinite(d.upper)) return "Maximum is NaN or infinite";
            return d.lower < d.upper ? "" : "Maximum is not greater than the minimum";
          },
      },
      static_cast<const DistributionSpec::variant&>(spec));
}

// A power of ten reads "1.5 \times 10^{-7}"; squaring it needs brackets or the exponent doubles up.
std::string squared_latex(double x) {
  std::string text = latex_number(x);
  if (text.find("\\times") != std::string::npos) return "\\left(" + text + "\\right)^{2}";
  return text + "^{2}";
}

double mass_at(const DistributionSpec& spec, uint64_t k) {
  if (const auto* b = std::get_if<dist::Binomial>(&spec)) {
    if (k > b->trials) return 0;
    if (b->probability == 0) return k == 0 ? 1 : 0;
    if (b->probability == 1) return k == b->trials ? 1 : 0;
    return special::binomial_pmf(k, b->trials, b->probability);
  }
  return special::poisson_pmf(k, std::get<dist::Poisson>(spec).rate);
}

double density_at(const DistributionSpec& spec, double x) {
  if (std::isinf(x)) return 0;
  return std::visit(
      KindVisitor{
          [&](const dist::Normal& d) { return special::normal_pdf(x, d.mean, d.stddev); },
          [&](const dist::StudentT& d) { return special::t_pdf(x, d.degrees_of_freedom); },
          [&](const dist::ChiSquared& d) { return x < 0 ? 0.0 : special::chi_squared_pdf(x, d.degrees_of_freedom); },
          [&](const dist::FisherF& d) {
            return x <= 0 ? 0.0
                          : special::fisher_f_pdf(x, d.numerator_degrees_of_freedom, d.denominator_degrees_of_freedom);
          },
          [&](const dist::Exponential& d) { return x < 0 ? 0.0 : d.rate * std::exp(-d.rate * x); },
          [&](const dist::Uniform& d) {
            return d.lower <= x && x <= d.upper ? 0.5 / (d.upper / 2 - d.lower / 2) : 0.0;
          },
          [&](const auto&) { return std::nan(""); },
      },
      static_cast<const DistributionSpec::variant&>(spec));
}

}  // namespace

bool is_discrete(const DistributionSpec& spec) {
  return std::holds_alternative<dist::Binomial>(spec) || std::holds_alternative<dist::Poisson>(spec);
}

std::expected<void, std::string> validate_distribution(const DistributionSpec& spec) {
  std::string reason = fail_reason(spec);
  if (reason.empty()) return {};
  return std::unexpected(distribution_label(spec) + " has invalid parameters: " + reason);
}

std::string distribution_label(const DistributionSpec& spec) {
  return std::visit(
      KindVisitor{
          [](const dist::Normal& d) {
            return "Normal(mean = " + format_number(d.mean) + ", stddev = " + format_number(d.stddev) + ")";
          },
          [](const dist::StudentT& d) { return "t(" + format_number(d.degrees_of_freedom) + " df)"; },
          [](const dist::ChiSquared& d) { return "ChiSquared(" + format_number(d.degrees_of_freedom) + " df)"; },
          [](const dist::FisherF& d) {
            return "F(" + format_number(d.numerator_degrees_of_freedom) + ", " +
                   format_number(d.denominator_degrees_of_freedom) + " df)";
          },
          [](const dist::Binomial& d) {
            return "Binomial(trials = " + std::to_string(d.trials) + ", probability = " + format_number(d.probability) +
                   ")";
          },
          [](const dist::Poisson& d) { return "Poisson(rate = " + format_number(d.rate) + ")"; },
          [](const dist::Exponential& d) { return "Exponential(rate = " + format_number(d.rate) + ")"; },
          [](const dist::Uniform& d) {
            return "Uniform(" + format_number(d.lower) + ", " + format_number(d.upper) + ")";
          },
      },
      static_cast<const DistributionSpec::variant&>(spec));
}

std::string distribution_latex(const DistributionSpec& spec) {
  return std::visit(
      KindVisitor{
          [](const dist::Normal& d) {
            return "\\mathcal{N}\\left(" + latex_number(d.mean) + ", " + squared_latex(d.stddev) + "\\right)";
          },
          [](const dist::StudentT& d) { return "t_{" + latex_number(d.degrees_of_freedom) + "}"; },
          [](const dist::ChiSquared& d) { return "\\chi^{2}_{" + latex_number(d.degrees_of_freedom) + "}"; },
          [](const dist::FisherF& d) {
            return "F_{" + latex_number(d.numerator_degrees_of_freedom) + ", " +
                   latex_number(d.denominator_degrees_of_freedom) + "}";
          },
          [](const dist::Binomial& d) {
            return "\\mathrm{Bin}\\left(" + std::to_string(d.trials) + ", " + latex_number(d.probability) + "\\right)";
          },
          [](const dist::Poisson& d) { return "\\mathrm{Pois}\\left(" + latex_number(d.rate) + "\\right)"; },
          [](const dist::Exponential& d) { return "\\mathrm{Exp}\\left(" + latex_number(d.rate) + "\\right)"; },
          [](const dist::Uniform& d) {
            return "\\mathcal{U}\\left(" + latex_number(d.lower) + ", " + latex_number(d.upper) + "\\right)";
          },
      },
      static_cast<const DistributionSpec::variant&>(spec));
}

JsonDocument name_distribution_step(const DistributionSpec& spec) {
  return solution_step(1, "Name the distribution",
                       JsonDocument::object({{"distribution", JsonDocument(distribution_label(spec))},
                                             {"latex", JsonDocument("X \\sim " + distribution_latex(spec))}}));
}

std::expected<uint64_t, std::string> discrete_point(double x) {
  // 2^64 itself is refused: no 64-bit count holds it, and a neighbour's mass would be a wrong answer.
  if (x >= 0 && std::trunc(x) == x && x < kTwoTo64) return static_cast<uint64_t>(x);
  return std::unexpected(
      "this distribution is discrete, so its probability mass is only defined at non-negative integers; " +
      format_number(x) + " is not one");
}

Inference distribution_pdf(const DistributionSpec& spec, double x) {
  if (auto ok = validate_distribution(spec); !ok) return std::unexpected(ok.error());
  const bool discrete = is_discrete(spec);
  double value = 0;
  if (discrete) {
    auto k = discrete_point(x);
    if (!k) return std::unexpected(k.error());
    value = mass_at(spec, *k);
  } else {
    value = density_at(spec, x);
  }
  if (!std::isfinite(value)) return std::unexpected(std::string(kNonFiniteProbability));
  const std::string point = discrete ? "P(X = " + format_number(x) + ")" : "f(" + format_number(x) + ")";
  const std::string latex = discrete ? "P(X = " + latex_number(x) + ")" : "f\\left(" + latex_number(x) + "\\right)";
  auto steps = JsonDocument::array();
  steps.push_back(name_distribution_step(spec));
  steps.push_back(solution_step(
      2, discrete ? "Read the probability mass at that point" : "Read the probability density at that point",
      JsonDocument::object(
          {{"calculation", JsonDocument(point + " = " + format_number(value))},
           {"latex", JsonDocument(latex_named_value(latex, value))},
           {"note", discrete ? JsonDocument()
                             : JsonDocument("A density is not a probability: only its integral over an interval is.")},
           {"value", json_number(value)}})));
  return JsonDocument::object({{"value", json_number(value)},
                               {"distribution", JsonDocument(distribution_label(spec))},
                               {"measure", discrete ? "probability_mass" : "probability_density"},
                               {"at", json_number(x)},
                               {"latex_expression", JsonDocument(latex)},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::calculator

// Dataset, paired-sample, test and distribution operations.

#include <cmath>

#include "operations.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

Outcome number(const Result<double>& r) {
  if (!r) return std::unexpected(r.error());
  return finite_number(*r);
}

Outcome object(Result<JsonDocument> r) {
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

std::optional<Outcome> one_dataset(std::string_view name, std::span<const double> v, const Args& args) {
  if (name == "mean") return number(mean(v));
  if (name == "median") return number(quantile_of(v, 0.5));
  if (name == "quantile") {
    if (!args.q) return Outcome(std::unexpected("q is required for quantile"));
    return number(quantile_of(v, *args.q));
  }
  if (name == "iqr") {
    auto q3 = quantile_of(v, 0.75);
    auto q1 = quantile_of(v, 0.25);
    if (!q3 || !q1) return Outcome(std::unexpected(q3 ? q1.error() : q3.error()));
    return number(*q3 - *q1);
  }
  if (name == "quartiles") {
    return JsonDocument::object({{"q1", json_number(*quantile_of(v, 0.25))},
                                 {"q2", json_number(*quantile_of(v, 0.5))},
                                 {"q3", json_number(*quantile_of(v, 0.75))}});
  }
  if (name == "min") return number(min_of(v));
  if (name == "max") return number(max_of(v));
  if (name == "range") {
    auto hi = max_of(v);
    auto lo = min_of(v);
    return number(*hi - *lo);
  }
  if (name == "mode") return object(mode(v));
  if (name == "describe") return object(summary_statistics(v));
  if (name == "skewness") return number(skewness(v));
  if (name == "variance_sample" || name == "variance_population") return number(variance(v, name == "variance_sample"));
  if (name == "stddev_sample" || name == "stddev_population") {
    auto var = variance(v, name == "stddev_sample");
    if (!var) return Outcome(std::unexpected(var.error()));
    return number(std::sqrt(*var));
  }
  if (name == "z_scores") {
    double m = *mean(v);
    double s2 = *variance(v, false);
    if (s2 == 0) return Outcome(std::unexpected("z_scores are undefined for a constant dataset"));
    double s = std::sqrt(s2);
    auto list = JsonDocument::array();
    for (double x : v) {
      // values near the limits of f64 overflow the mean or the deviation: refuse, never list nulls
      double z = (x - m) / s;
      if (!std::isfinite(z)) return Outcome(std::unexpected("the calculation produced a non-finite result"));
      list.push_back(json_number(z));
    }
    return list;
  }
  if (name == "geometric_mean") return number(geometric_mean_of(v));
  if (name == "harmonic_mean") return number(harmonic_mean_of(v));
  if (name == "weighted_mean") {
    if (!args.weights) return Outcome(std::unexpected("weights is required for weighted_mean"));
    return number(weighted_mean_of(v, *args.weights));
  }
  return std::nullopt;
}

constexpr std::string_view kOneDataset[] = {"mean",
                                            "median",
                                            "quantile",
                                            "iqr",
                                            "quartiles",
                                            "min",
                                            "max",
                                            "range",
                                            "mode",
                                            "describe",
                                            "skewness",
                                            "variance_sample",
                                            "variance_population",
                                            "stddev_sample",
                                            "stddev_population",
                                            "z_scores",
                                            "geometric_mean",
                                            "harmonic_mean",
                                            "weighted_mean"};
constexpr std::string_view kPaired[] = {"correlation", "covariance_sample", "covariance_population",
                                        "linear_regression"};

Outcome paired(std::string_view name, const Args& args) {
  auto s = check_xy_samples(args);
  if (!s) return std::unexpected(s.error());
  if (name == "correlation") {
    if (s->count < 2 || s->sxx == 0 || s->syy == 0)
      return std::unexpected("correlation requires at least 2 pairs and variation in both x and y");
    return finite_number(s->sxy / std::sqrt(s->sxx * s->syy));
  }
  if (name == "linear_regression") return object(linear_regression_of(*s));
  return number(covariance_of(*s, name == "covariance_sample"));
}

std::optional<Outcome> tests_and_distributions(std::string_view name, const Args& args,
                                               const TestsAndDistributions& tests) {
  const std::string distribution_required =
      "distribution is required; give it as {\"kind\":\"normal\",\"mean\":0,\"stddev\":1} or another named kind";
  if (name == "t_test_one_sample") {
    auto v = required_values(args);
    if (!v) return Outcome(std::unexpected(v.error()));
    if (!args.mu) return Outcome(std::unexpected("mu is required"));
    auto alt = parse_alternative(args.alternative);
    if (!alt) return Outcome(std::unexpected(alt.error()));
    return tests.one_sample_t_test(*v, *args.mu, *alt);
  }
  if (name == "t_test_two_sample" || name == "t_test_paired") {
    auto x = required_x(args);
    if (!x) return Outcome(std::unexpected(x.error()));
    auto y = required_y(args);
    if (!y) return Outcome(std::unexpected(y.error()));
    auto alt = parse_alternative(args.alternative);
    if (!alt) return Outcome(std::unexpected(alt.error()));
    if (name == "t_test_paired") return tests.paired_t_test(*x, *y, *alt);
    return tests.two_sample_t_test(*x, *y, args.equal_variance.value_or(false), *alt);
  }
  if (name == "chi_square_goodness_of_fit") {
    auto v = required_values(args);
    if (!v) return Outcome(std::unexpected(v.error()));
    if (!args.expected) return Outcome(std::unexpected("expected is required for chi_square_goodness_of_fit"));
    return tests.chi_square_test(*v, *args.expected);
  }
  if (name == "distribution_pdf" || name == "distribution_cdf" || name == "distribution_quantile") {
    if (!args.distribution) return Outcome(std::unexpected(distribution_required));
    if (name == "distribution_quantile") {
      if (!args.q) return Outcome(std::unexpected("q is required for distribution_quantile"));
      return tests.distribution_quantile_of(*args.distribution, *args.q);
    }
    if (!args.at) return Outcome(std::unexpected("at is required"));
    if (name == "distribution_pdf") return tests.distribution_pdf_of(*args.distribution, *args.at);
    auto tail = parse_tail(args.tail);
    if (!tail) return Outcome(std::unexpected(tail.error()));
    return tests.distribution_cdf_of(*args.distribution, *args.at, *tail);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Outcome> dataset_operation(std::string_view name, const Args& args, const TestsAndDistributions& tests) {
  if (common::in_table(kOneDataset, name)) {
    auto v = required_values(args);
    if (!v) return Outcome(std::unexpected(v.error()));
    return one_dataset(name, *v, args);
  }
  if (common::in_table(kPaired, name)) return paired(name, args);
  return tests_and_distributions(name, args, tests);
}

}  // namespace vantro::calculator

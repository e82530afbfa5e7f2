// Worked steps of averages, spread and shape: means, variances, standard deviations, z-scores, skewness.

#include <algorithm>
#include <cmath>

#include "operation_steps.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

std::string count(std::size_t n) { return std::to_string(n); }

JsonDocument mean_steps(std::span<const double> v, double r) {
  double s = compensated_sum(v);
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the dataset", v);
  auto joined = sum_text(v, " + ", s);
  push_step(steps, "Add the values",
            {{"calculation", joined ? text(*joined) : JsonDocument()}, {"sum", json_number(s)}});
  push_step(steps, "Divide by the count",
            {{"formula", text("mean = Σx / n")},
             {"calculation", text(plain(s) + " / " + count(v.size()) + " = " + plain(r))},
             {"latex",
              text(latex_named_value("\\bar{x} = \\frac{\\sum x}{n} = " + latex_fraction(tex(s), count(v.size())), r))},
             {"value", json_number(r)}});
  return steps;
}

JsonDocument weighted_steps(std::span<const double> v, std::span<const double> w, double r) {
  double swx = 0;
  for (std::size_t i = 0; i < std::min(v.size(), w.size()); ++i) swx += v[i] * w[i];
  double sw = compensated_sum(w);
  auto steps = JsonDocument::array();
  push_step(steps, "Write down the values and weights",
            {{"count", JsonDocument(static_cast<uint64_t>(v.size()))},
             {"values", list_or_null(v)},
             {"weights", list_or_null(w)}});
  push_step(steps, "Multiply each value by its weight and add",
            {{"formula", text("Σ(w × x) / Σw")},
             {"calculation", text("Σ(w × x) = " + plain(swx) + ", Σw = " + plain(sw))},
             {"latex", text("\\bar{x}_w = \\frac{\\sum w x}{\\sum w}")}});
  push_step(steps, "Divide by the total weight",
            {{"calculation", text(plain(swx) + " / " + plain(sw) + " = " + plain(r))},
             {"latex", text(latex_named_value(latex_fraction(tex(swx), tex(sw)), r))},
             {"value", json_number(r)}});
  return steps;
}

JsonDocument geometric_steps(std::span<const double> v, double r) {
  double logs = 0;
  for (double x : v) logs += std::log(x);
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the dataset", v);
  push_step(steps, "Average the natural logarithms",
            {{"formula", text("exp(Σ ln(x) / n)")},
             {"calculation", text("Σ ln(x) = " + plain(logs) + ", n = " + count(v.size()))},
             {"latex", text("G = \\exp\\left(\\frac{\\sum \\ln x}{n}\\right)")}});
  push_step(
      steps, "Exponentiate",
      {{"calculation", text("exp(" + plain(logs) + " / " + count(v.size()) + ") = " + plain(r))},
       {"latex", text(latex_named_value("\\exp\\left(" + latex_fraction(tex(logs), count(v.size())) + "\\right)", r))},
       {"value", json_number(r)}});
  return steps;
}

JsonDocument harmonic_steps(std::span<const double> v, double r) {
  double reciprocals = 0;
  for (double x : v) reciprocals += 1 / x;
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the dataset", v);
  push_step(steps, "Add the reciprocals",
            {{"formula", text("n / Σ(1/x)")},
             {"calculation", text("Σ(1/x) = " + plain(reciprocals))},
             {"latex", text("H = \\frac{n}{\\sum \\frac{1}{x}}")}});
  push_step(steps, "Divide the count by that sum",
            {{"calculation", text(count(v.size()) + " / " + plain(reciprocals) + " = " + plain(r))},
             {"latex", text(latex_named_value(latex_fraction(count(v.size()), tex(reciprocals)), r))},
             {"value", json_number(r)}});
  return steps;
}

StepsOrNothing variance_steps(std::string_view op, std::span<const double> v, std::optional<double> r) {
  bool sample = op.ends_with("_sample");
  bool stddev = op.starts_with("stddev");
  if (v.empty() || (sample && v.size() == 1)) return std::nullopt;
  if (stddev && !r) return std::nullopt;
  double n = static_cast<double>(v.size());
  double mean_value = compensated_sum(v) / n;
  double d = sample ? n - 1 : n;
  // The sum of squares shown is the one-pass sum the variance is divided from, so "SS / d = v" holds.
  double ss = welford_m2(v);
  double var = ss / d;
  std::string V = sample ? "s^{2}" : "\\sigma^{2}";
  std::string D = sample ? "n-1" : "n";
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the dataset", v);
  push_step(steps, "Find the mean",
            {{"calculation", text("x̄ = " + plain(mean_value))}, {"latex", text("\\bar{x} = " + tex(mean_value))}});
  push_step(steps, "Square each deviation from the mean and add them",
            {{"calculation", text("Σ(x - x̄)² = " + plain(ss))},
             {"latex", text("\\sum\\left(x - \\bar{x}\\right)^{2} = " + tex(ss))},
             {"deviations_squared", list_or_null(squared_deviations(v, mean_value))}});
  push_step(steps, sample ? "Divide by n - 1 (sample variance)" : "Divide by n (population variance)",
            {{"calculation", text(plain(ss) + " / " + plain(d) + " = " + plain(var))},
             {"latex", text(V + " = \\frac{\\sum\\left(x - \\bar{x}\\right)^{2}}{" + D +
                            "} = " + latex_fraction(tex(ss), tex(d)) + " = " + tex(var))},
             {"value", json_number(var)}});
  if (stddev) {
    std::string Q = sample ? "s" : "\\sigma";
    push_step(steps, "Take the square root",
              {{"calculation", text("√" + plain(var) + " = " + plain(*r))},
               {"latex", text(Q + " = \\sqrt{" + V + "} = \\sqrt{" + tex(var) + "} = " + tex(*r))},
               {"value", json_number(*r)}});
  }
  return steps;
}

StepsOrNothing z_score_steps(std::span<const double> v, const JsonDocument& result) {
  auto m = mean(v);
  auto var = variance(v, false);
  if (!m || !var) return std::nullopt;
  double sigma = std::sqrt(*var);
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the dataset", v);
  push_step(steps, "Find the mean and population standard deviation",
            {{"calculation", text("μ = " + plain(*m) + ", σ = " + plain(sigma))},
             {"latex", text("\\mu = " + tex(*m) + ", \\quad \\sigma = " + tex(sigma))}});
  push_step(
      steps, "Standardize each value",
      {{"formula", text("z = (x - μ) / σ")}, {"latex", text("z = \\frac{x - \\mu}{\\sigma}")}, {"result", result}});
  return steps;
}

StepsOrNothing skewness_steps(std::span<const double> v, double r) {
  auto m = mean(v);
  auto var = variance(v, true);
  if (!m || !var) return std::nullopt;
  double s = std::sqrt(*var);
  double c = 0;
  for (double x : v) {
    double z = (x - *m) / s;
    c += z * z * z;
  }
  std::string n = count(v.size());
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the dataset", v);
  push_step(steps, "Find the mean and sample standard deviation",
            {{"calculation", text("x̄ = " + plain(*m) + ", s = " + plain(s))}});
  push_step(steps, "Apply the bias-corrected skewness formula",
            {{"formula", text("g = n / ((n-1)(n-2)) × Σ((x - x̄)/s)³")},
             {"calculation", text("Σ((x - x̄)/s)³ = " + plain(c) + ", n = " + n + " → " + plain(r))},
             {"latex", text(latex_named_value(
                           "g = \\frac{n}{(n-1)(n-2)} \\sum\\left(\\frac{x - \\bar{x}}{s}\\right)^{3} = \\frac{" + n +
                               "}{(" + n + " - 1)(" + n + " - 2)} \\cdot " + tex(c),
                           r))},
             {"value", json_number(r)}});
  return steps;
}

}  // namespace

StepsOrNothing spread_steps(std::string_view op, const Args& args, std::optional<double> r,
                            const JsonDocument& result) {
  static constexpr std::string_view kNames[] = {
      "mean",          "weighted_mean",     "geometric_mean", "harmonic_mean", "variance_sample", "variance_population",
      "stddev_sample", "stddev_population", "z_scores",       "skewness"};
  if (std::find(std::begin(kNames), std::end(kNames), op) == std::end(kNames)) return std::nullopt;
  if (!args.values) return std::nullopt;
  std::span<const double> v = *args.values;
  if (op.starts_with("variance") || op.starts_with("stddev")) return variance_steps(op, v, r);
  if (op == "z_scores") return z_score_steps(v, result);
  if (op == "weighted_mean" && !args.weights) return std::nullopt;
  if (!r) return std::nullopt;
  if (op == "mean") return mean_steps(v, *r);
  if (op == "weighted_mean") return weighted_steps(v, *args.weights, *r);
  if (op == "geometric_mean") return geometric_steps(v, *r);
  if (op == "harmonic_mean") return harmonic_steps(v, *r);
  return skewness_steps(v, *r);
}

}  // namespace vantro::calculator

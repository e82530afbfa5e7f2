// One-sample, two-sample (Welch or pooled) and paired t-tests with their five worked steps.

#include <algorithm>
#include <cmath>
#include <vector>

#include "special_functions.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/inference.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

namespace {

constexpr std::string_view kInterpretation = "Compare p_value against the significance level chosen in advance.";
constexpr std::size_t kMaxListedDifferences = 20;
// A spread that is there but tiny beside the difference of means: "no spread" would misname it.
constexpr std::string_view kTBeyondDoubles =
    "the t statistic is beyond double precision; the difference of means is too many standard errors to count";

std::string alternative_text(Alternative a) {
  switch (a) {
    case Alternative::less: return "less";
    case Alternative::greater: return "greater";
    case Alternative::two_sided: break;
  }
  return "two_sided";
}

std::string hypothesis_relation(Alternative a, std::string_view left, std::string_view right) {
  std::string_view op = a == Alternative::less ? " < " : a == Alternative::greater ? " > " : " ≠ ";
  return std::string(left) + std::string(op) + std::string(right);
}

JsonDocument t_test_result(std::string_view test, double t, double df, double p, Alternative alternative,
                           JsonDocument steps, const JsonDocument& own) {
  auto out = JsonDocument::object({{"test", JsonDocument(test)},
                                   {"statistic", json_number(t)},
                                   {"degrees_of_freedom", json_number(df)},
                                   {"p_value", json_number(p)},
                                   {"alternative", JsonDocument(alternative_text(alternative))},
                                   {"interpretation", JsonDocument(kInterpretation)},
                                   {"solution_steps", std::move(steps)}});
  for (const auto& member : own.as_object()) out.insert_or_assign(member.first, member.second);
  return out;
}

JsonDocument numbered_steps(std::initializer_list<std::pair<std::string_view, JsonDocument>> steps) {
  auto list = JsonDocument::array();
  uint64_t number = 1;
  for (const auto& [action, detail] : steps) list.push_back(solution_step(number++, action, detail));
  return list;
}

}  // namespace

JsonDocument solution_step(uint64_t number, std::string_view action, const JsonDocument& detail) {
  auto step = JsonDocument::object({{"step", number}, {"action", JsonDocument(action)}});
  if (detail.is_object())
    for (const auto& member : detail.as_object()) step.insert_or_assign(member.first, member.second);
  return step;
}

std::expected<SampleSummary, std::string> sample_summary(std::span<const double> values, std::string_view name) {
  if (values.size() < 2)
    return std::unexpected(std::string(name) + " needs at least 2 values to have a variance to test with");
  for (double v : values)
    if (!std::isfinite(v)) return std::unexpected(std::string(name) + " must contain only finite numbers");
  const auto n = static_cast<double>(values.size());
  const double variance = welford_m2(values) / (n - 1);
  // An overflowed variance would make t = 0 and p = 1 look like an answer.
  if (!std::isfinite(variance))
    return std::unexpected(std::string(name) + " is too spread out for its variance to fit in double precision");
  double mean = compensated_sum(values) / n;
  // A total past double precision still has a mean: each value is divided before adding.
  if (!std::isfinite(mean)) {
    std::vector<double> shares(values.begin(), values.end());
    for (double& v : shares) v /= n;
    mean = compensated_sum(shares);
  }
  return SampleSummary{values.size(), mean, variance};
}

std::expected<PValue, std::string> t_p_value(double t, double df, Alternative alternative) {
  if (!std::isfinite(t)) return std::unexpected("the t statistic is not finite; the sample has no spread to divide by");
  if (!(df > 0))
    return std::unexpected("invalid degrees of freedom: Degrees of freedom are NaN, zero or less than zero");
  double p = 0;
  std::string formula, latex;
  const std::string dfl = latex_number(df);
  switch (alternative) {
    case Alternative::two_sided:
      p = std::min(2 * special::t_sf(std::fabs(t), df), 1.0);
      formula = "p = 2 · P(T > |t|)";
      latex = "2 P\\left(T_{" + dfl + "} > " + latex_number(std::fabs(t)) + "\\right)";
      break;
    case Alternative::less:
      p = special::t_cdf(t, df);
      formula = "p = P(T < t)";
      latex = "P\\left(T_{" + dfl + "} < " + latex_number(t) + "\\right)";
      break;
    case Alternative::greater:
      p = special::t_sf(t, df);
      formula = "p = P(T > t)";
      latex = "P\\left(T_{" + dfl + "} > " + latex_number(t) + "\\right)";
      break;
  }
  if (!std::isfinite(p)) return std::unexpected("the distribution produced a non-finite probability");
  auto detail =
      JsonDocument::object({{"formula", JsonDocument(formula)},
                            {"calculation", JsonDocument("t = " + format_number(t) + " with " + format_number(df) +
                                                         " df → p = " + format_number(p))},
                            {"latex", JsonDocument(latex_named_value("p = " + latex, p))},
                            {"value", json_number(p)}});
  return PValue{p, std::move(detail)};
}

Inference one_sample_t_test(std::span<const double> values, double mu, Alternative alternative) {
  auto sample = sample_summary(values, "values");
  if (!sample) return std::unexpected(sample.error());
  const double s = std::sqrt(sample->variance);
  const double se = s / std::sqrt(static_cast<double>(sample->n));
  const double t = (sample->mean - mu) / se;
  if (se > 0 && std::isinf(t)) return std::unexpected(std::string(kTBeyondDoubles));
  const double df = static_cast<double>(sample->n - 1);
  auto p = t_p_value(t, df, alternative);
  if (!p) return std::unexpected(p.error());
  const std::string n = std::to_string(sample->n);
  auto steps = numbered_steps({
      {"State the hypotheses",
       JsonDocument::object({{"note", JsonDocument("H0: mean = " + format_number(mu) + "; H1: " +
                                                   hypothesis_relation(alternative, "mean", format_number(mu)))},
                             {"latex", JsonDocument("H_0: \\mu = " + latex_number(mu))}})},
      {"Summarize the sample",
       JsonDocument::object({{"calculation", JsonDocument("n = " + n + ", x̄ = " + format_number(sample->mean) +
                                                          ", s = " + format_number(s))},
                             {"latex", JsonDocument("n = " + n + ", \\quad \\bar{x} = " + latex_number(sample->mean) +
                                                    ", \\quad s = " + latex_number(s))}})},
      {"Take the standard error of the mean",
       JsonDocument::object(
           {{"formula", "SE = s / √n"},
            {"calculation", JsonDocument(format_number(s) + " / √" + n + " = " + format_number(se))},
            {"latex", JsonDocument(latex_named_value(latex_fraction(latex_number(s), "\\sqrt{" + n + "}"), se))},
            {"value", json_number(se)}})},
      {"Form the t statistic",
       JsonDocument::object(
           {{"formula", "t = (x̄ - mu) / SE"},
            {"calculation", JsonDocument("(" + format_number(sample->mean) + " - " + format_number(mu) + ") / " +
                                         format_number(se) + " = " + format_number(t))},
            {"latex", JsonDocument(latex_named_value(
                          latex_fraction(latex_number(sample->mean) + " - " + latex_number(mu), latex_number(se)), t))},
            {"value", json_number(t)}})},
      {"Read the p-value off the t distribution", p->detail},
  });
  auto own = JsonDocument::object({{"count", sample->n},
                                   {"sample_mean", json_number(sample->mean)},
                                   {"sample_stddev", json_number(s)},
                                   {"standard_error", json_number(se)},
                                   {"mu", json_number(mu)}});
  return t_test_result("one-sample t-test", t, df, p->p, alternative, std::move(steps), own);
}

Inference two_sample_t_test(std::span<const double> x, std::span<const double> y, bool equal_variance,
                            Alternative alternative) {
  auto sx = sample_summary(x, "x");
  if (!sx) return std::unexpected(sx.error());
  auto sy = sample_summary(y, "y");
  if (!sy) return std::unexpected(sy.error());
  const double nx = static_cast<double>(sx->n), ny = static_cast<double>(sy->n);
  const double d = sx->mean - sy->mean;
  double df = 0, se = 0;
  // Both forms are weighted so that no intermediate overflows or underflows where the variances are near
  // the ends of double precision: the answer does not depend on the scale of the data.
  if (equal_variance) {
    df = nx + ny - 2;
    const double pooled = (ny - 1) / df * sy->variance + (nx - 1) / df * sx->variance;
    se = std::sqrt(pooled) * std::sqrt(1 / nx + 1 / ny);
  } else {
    const double a = sx->variance / nx, b = sy->variance / ny;
    const double scale = std::max(a, b);
    if (scale == 0) {
      df = nx + ny - 2;
    } else {
      const double ra = a / scale, rb = b / scale;
      se = std::sqrt(scale) * std::sqrt(ra + rb);
      df = (ra + rb) * (ra + rb) / (ra * ra / (nx - 1) + rb * rb / (ny - 1));
    }
  }
  const double t = d / se;
  if (se > 0 && std::isinf(t)) return std::unexpected(std::string(kTBeyondDoubles));
  auto p = t_p_value(t, df, alternative);
  if (!p) return std::unexpected(p.error());
  const std::string name = equal_variance ? "pooled-variance (Student) two-sample t-test" : "Welch two-sample t-test";
  auto steps = numbered_steps({
      {"State the hypotheses",
       JsonDocument::object({{"note", JsonDocument("H0: the two means are equal; H1: " +
                                                   hypothesis_relation(alternative, "mean(x) - mean(y)", "0"))},
                             {"latex", "H_0: \\mu_x = \\mu_y"}})},
      {"Summarize both samples",
       JsonDocument::object(
           {{"calculation",
             JsonDocument("n_x = " + std::to_string(sx->n) + ", x̄ = " + format_number(sx->mean) +
                          ", s_x = " + format_number(std::sqrt(sx->variance)) + "; n_y = " + std::to_string(sy->n) +
                          ", ȳ = " + format_number(sy->mean) + ", s_y = " + format_number(std::sqrt(sy->variance)))}})},
      {"Take the standard error of the difference",
       JsonDocument::object(
           {{"formula", equal_variance ? "SE = sqrt(s_p² (1/n_x + 1/n_y)), pooled variance"
                                       : "SE = sqrt(s_x²/n_x + s_y²/n_y), Welch"},
            {"calculation", JsonDocument("SE = " + format_number(se))},
            {"latex", JsonDocument(latex_named_value(
                          equal_variance ? "\\sqrt{s_p^{2}\\left(\\frac{1}{n_x} + \\frac{1}{n_y}\\right)}"
                                         : "\\sqrt{\\frac{s_x^{2}}{n_x} + \\frac{s_y^{2}}{n_y}}",
                          se))},
            {"value", json_number(se)}})},
      {"Form the t statistic",
       JsonDocument::object(
           {{"formula", "t = (x̄ - ȳ) / SE"},
            {"calculation", JsonDocument(format_number(d) + " / " + format_number(se) + " = " + format_number(t))},
            {"latex", JsonDocument(latex_named_value(latex_fraction(latex_number(d), latex_number(se)), t))},
            {"value", json_number(t)}})},
      {"Read the p-value off the t distribution", p->detail},
  });
  auto own = JsonDocument::object({{"count_x", sx->n},
                                   {"count_y", sy->n},
                                   {"mean_x", json_number(sx->mean)},
                                   {"mean_y", json_number(sy->mean)},
                                   {"mean_difference", json_number(d)},
                                   {"standard_error", json_number(se)},
                                   {"equal_variance_assumed", equal_variance}});
  return t_test_result(name, t, df, p->p, alternative, std::move(steps), own);
}

Inference paired_t_test(std::span<const double> x, std::span<const double> y, Alternative alternative) {
  if (x.size() != y.size()) return std::unexpected("a paired t-test needs x and y to have the same length");
  std::vector<double> differences(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) differences[i] = x[i] - y[i];
  auto r = one_sample_t_test(differences, 0, alternative);
  if (!r) return r;
  r->insert_or_assign("test", "paired t-test");
  r->insert_or_assign("pairs", static_cast<uint64_t>(differences.size()));
  r->insert_or_assign("mean_difference", *r->find("sample_mean"));
  if (differences.size() <= kMaxListedDifferences) {
    auto list = JsonDocument::array();
    for (double d : differences) list.push_back(json_number(d));
    r->insert_or_assign("differences", std::move(list));
  }
  return r;
}

}  // namespace vantro::calculator

// Pearson's chi-square goodness-of-fit test with its four worked steps.

#include <algorithm>
#include <cmath>
#include <vector>

#include "special_functions.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/inference.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

namespace {

constexpr std::size_t kMaxListedContributions = 20;
constexpr double kSmallExpectedCount = 5;
// Expected counts rounded to two decimals (33.33 three times for 100) pass and are rescaled to the
// observed total; proportions given for counts, or counts off by a whole unit in a hundred, do not.
constexpr long double kTotalTolerance = 1e-3L;

long double count_total(std::span<const double> counts) {
  long double total = 0;  // the wider exponent range keeps huge counts comparable
  for (double c : counts) total += c;
  return total;
}

std::expected<void, std::string> check_counts(std::span<const double> observed, std::span<const double> expected) {
  if (observed.size() < 2 || observed.size() != expected.size())
    return std::unexpected(
        "a goodness-of-fit test needs at least 2 categories and one expected count per observed count");
  auto finite = [](double c) { return std::isfinite(c); };
  if (!std::all_of(observed.begin(), observed.end(), finite) || !std::all_of(expected.begin(), expected.end(), finite))
    return std::unexpected("observed and expected counts must be finite");
  if (std::any_of(observed.begin(), observed.end(), [](double c) { return c < 0; }))
    return std::unexpected("observed counts cannot be negative");
  if (std::any_of(expected.begin(), expected.end(), [](double c) { return !(c > 0); }))
    return std::unexpected("every expected count must be greater than zero to divide by");
  const long double o = count_total(observed), e = count_total(expected);
  if (std::fabs(o - e) > kTotalTolerance * std::max(o, e))
    return std::unexpected("the expected counts must add up to the observed total " +
                           format_number(static_cast<double>(o)) + ", not " + format_number(static_cast<double>(e)) +
                           "; scale them to the observed total");
  return {};
}

// The expected counts scaled to add up to the observed total, so that rounding in them does not add to
// the statistic. Long doubles: a count near the largest double may grow past it when scaled.
std::vector<long double> rescaled(std::span<const double> expected, long double factor) {
  std::vector<long double> out;
  out.reserve(expected.size());
  for (double e : expected) out.push_back(e * factor);
  return out;
}

}  // namespace

Inference chi_square_goodness_of_fit(std::span<const double> observed, std::span<const double> expected) {
  if (auto ok = check_counts(observed, expected); !ok) return std::unexpected(ok.error());
  const std::size_t k = observed.size();
  const std::vector<long double> scaled = rescaled(expected, count_total(observed) / count_total(expected));
  double statistic = 0;
  auto contributions = JsonDocument::array();
  for (std::size_t i = 0; i < k; ++i) {
    // Dividing before squaring keeps huge counts from overflowing a finite contribution.
    const long double deviation = observed[i] - scaled[i];
    const auto c = static_cast<double>(deviation / scaled[i] * deviation);
    statistic += c;
    if (k <= kMaxListedContributions) contributions.push_back(json_number(c));
  }
  const double df = static_cast<double>(k - 1);
  double p = 1;
  if (std::isinf(statistic)) p = 0;
  else if (statistic > 0) p = special::gamma_q(df / 2, statistic / 2);
  if (!std::isfinite(p)) return std::unexpected("the distribution produced a non-finite probability");
  const auto smallest = static_cast<double>(*std::min_element(scaled.begin(), scaled.end()));

  auto steps = JsonDocument::array();
  steps.push_back(
      solution_step(1, "State the hypotheses",
                    JsonDocument::object({{"note", "H0: the observed counts came from the expected distribution"},
                                          {"latex", "H_0: O_i \\sim E_i"}})));
  steps.push_back(
      solution_step(2, "Score each category",
                    JsonDocument::object(
                        {{"formula", "(observed - expected)² / expected"},
                         {"contributions", k <= kMaxListedContributions ? contributions : JsonDocument()},
                         {"latex", JsonDocument("\\chi^{2} = \\sum " + latex_fraction("(O_i - E_i)^{2}", "E_i"))}})));
  steps.push_back(
      solution_step(3, "Add the contributions",
                    JsonDocument::object({{"calculation", JsonDocument("χ² = " + format_number(statistic))},
                                          {"latex", JsonDocument(latex_named_value("\\chi^{2}", statistic))},
                                          {"value", json_number(statistic)}})));
  steps.push_back(solution_step(
      4, "Read the upper tail of the chi-square distribution",
      JsonDocument::object(
          {{"formula", "p = P(χ²(df) > statistic)"},
           {"calculation", JsonDocument("χ² = " + format_number(statistic) + " with " + format_number(df) +
                                        " df → p = " + format_number(p))},
           {"latex", JsonDocument(latex_named_value(
                         "P\\left(\\chi^{2}_{" + latex_number(df) + "} > " + latex_number(statistic) + "\\right)", p))},
           {"note", smallest < kSmallExpectedCount
                        ? JsonDocument("An expected count below 5 makes the chi-square approximation unreliable; an "
                                       "exact test is the sounder choice.")
                        : JsonDocument()},
           {"value", json_number(p)}})));

  return JsonDocument::object({{"test", "chi-square goodness of fit"},
                               {"statistic", json_number(statistic)},
                               {"degrees_of_freedom", JsonDocument(df)},
                               {"p_value", json_number(p)},
                               {"categories", static_cast<uint64_t>(k)},
                               {"smallest_expected_count", json_number(smallest)},
                               {"interpretation", "Compare p_value against the significance level chosen in advance."},
                               {"solution_steps", std::move(steps)}});
}

}  // namespace vantro::calculator

// Worked steps of order statistics: median, quantile, quartiles, IQR, extremes, range and mode.

#include <algorithm>
#include <cmath>

#include "operation_steps.hpp"
#include "vantro/calculator/format.hpp"
#include "vantro/calculator/statistics.hpp"
#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

namespace {

using codec::JsonDocument;

void push_sorted_step(JsonDocument& steps, std::span<const double> sorted) {
  push_step(steps, "Sort the dataset",
            {{"count", JsonDocument(static_cast<uint64_t>(sorted.size()))}, {"sorted", list_or_null(sorted)}});
}

StepsOrNothing position_steps(std::span<const double> v, double q, double r) {
  auto s = sorted_values(v);
  double p = static_cast<double>(v.size() - 1) * q;
  auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(p)));
  auto hi = static_cast<std::size_t>(std::max(0.0, std::ceil(p)));
  if (hi >= s.size()) return std::nullopt;
  std::string n = std::to_string(v.size());
  auto steps = JsonDocument::array();
  push_sorted_step(steps, s);
  push_step(steps, "Locate the position",
            {{"formula", text("position = q × (n - 1), R-7 linear interpolation")},
             {"calculation", text(plain(q) + " × (" + n + " - 1) = " + plain(p))},
             {"latex", text("i = q(n-1) = " + tex(q) + " \\cdot (" + n + " - 1) = " + tex(p))}});
  if (lo == hi) {
    push_step(steps, "Read the value at that position",
              {{"calculation", text("sorted[" + std::to_string(lo) + "] = " + plain(s[lo]))},
               {"latex", text("x_{(" + std::to_string(lo) + ")} = " + tex(r))},
               {"value", json_number(r)}});
  } else {
    push_step(steps, "Interpolate between the neighbours",
              {{"calculation", text("sorted[" + std::to_string(lo) + "] = " + plain(s[lo]) + " and sorted[" +
                                    std::to_string(hi) + "] = " + plain(s[hi]) + " → " + plain(r))},
               {"latex", text(tex(s[lo]) + " + " + tex(p - static_cast<double>(lo)) + "\\left(" + tex(s[hi]) + " - " +
                              tex(s[lo]) + "\\right) = " + tex(r))},
               {"value", json_number(r)}});
  }
  return steps;
}

StepsOrNothing quartile_steps(std::span<const double> v, std::optional<double> iqr) {
  auto q1 = quantile_of(v, 0.25), q2 = quantile_of(v, 0.5), q3 = quantile_of(v, 0.75);
  if (!q1 || !q2 || !q3) return std::nullopt;
  auto steps = JsonDocument::array();
  push_sorted_step(steps, sorted_values(v));
  push_step(steps, "Read the quartiles (R-7 interpolation)",
            {{"calculation", text("Q1 = " + plain(*q1) + ", Q2 (median) = " + plain(*q2) + ", Q3 = " + plain(*q3))},
             {"latex", text("Q_1 = " + tex(*q1) + ", \\quad Q_2 = " + tex(*q2) + ", \\quad Q_3 = " + tex(*q3))}});
  if (iqr) {
    push_step(steps, "Take the interquartile range",
              {{"formula", text("IQR = Q3 - Q1")},
               {"calculation", text(plain(*q3) + " - " + number_parenthesized(*q1) + " = " + plain(*iqr))},
               {"latex", text("\\mathrm{IQR} = Q_3 - Q_1 = " + tex(*q3) + " - " + latex_number_parenthesized(*q1) +
                              " = " + tex(*iqr))},
               {"value", json_number(*iqr)}});
  }
  return steps;
}

StepsOrNothing extreme_steps(std::string_view op, std::span<const double> v, double r) {
  auto lo = min_of(v);
  auto hi = max_of(v);
  if (!lo || !hi) return std::nullopt;
  auto steps = JsonDocument::array();
  push_dataset_step(steps, "Write down the dataset", v);
  if (op == "max") {
    push_step(steps, "Take the largest value", {{"value", json_number(r)}});
  } else if (op == "min") {
    push_step(steps, "Take the smallest value", {{"value", json_number(r)}});
  } else {
    push_step(steps, "Take the spread between the extremes",
              {{"formula", text("range = max - min")},
               {"calculation", text(plain(*hi) + " - " + number_parenthesized(*lo) + " = " + plain(r))},
               {"latex",
                text("x_{\\max} - x_{\\min} = " + tex(*hi) + " - " + latex_number_parenthesized(*lo) + " = " + tex(r))},
               {"value", json_number(r)}});
  }
  return steps;
}

}  // namespace

StepsOrNothing order_steps(std::string_view op, const Args& args, std::optional<double> r, const JsonDocument& result) {
  static constexpr std::string_view kNames[] = {"median", "quantile", "quartiles", "iqr",
                                                "min",    "max",      "range",     "mode"};
  if (std::find(std::begin(kNames), std::end(kNames), op) == std::end(kNames)) return std::nullopt;
  if (!args.values) return std::nullopt;
  std::span<const double> v = *args.values;
  if (v.empty()) return std::nullopt;
  if (op == "quartiles") return quartile_steps(v, std::nullopt);
  if (op == "mode") {
    auto steps = JsonDocument::array();
    push_dataset_step(steps, "Write down the dataset", v);
    push_step(steps, "Count each distinct value and keep the most frequent", {{"result", result}});
    return steps;
  }
  if (op == "quantile" && !args.q) return std::nullopt;
  if (!r) return std::nullopt;
  if (op == "median") return position_steps(v, 0.5, *r);
  if (op == "quantile") return position_steps(v, *args.q, *r);
  if (op == "iqr") return quartile_steps(v, r);
  return extreme_steps(op, v, *r);
}

}  // namespace vantro::calculator

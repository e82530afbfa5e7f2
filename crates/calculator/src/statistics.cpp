// Descriptive statistics, reductions and the dataset readers.

#include "vantro/calculator/statistics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "vantro/calculator/steps.hpp"

namespace vantro::calculator {

using codec::JsonDocument;

double compensated_sum(std::span<const double> values) {
  double s = 0, c = 0;
  for (double x : values) {
    double t = s + x;
    c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  return s + c;
}

double welford_m2(std::span<const double> values) {
  double m = 0, m2 = 0, k = 0;
  for (double x : values) {
    k += 1;
    double next = m + (x - m) / k;
    m2 += (x - next) * (x - m);
    m = next;
  }
  return m2;
}

Result<double> mean(std::span<const double> values) {
  if (values.empty()) return std::unexpected("values must not be empty");
  return compensated_sum(values) / static_cast<double>(values.size());
}

Result<double> variance(std::span<const double> values, bool sample) {
  std::size_t need = sample ? 2 : 1;
  if (values.size() < need)
    return std::unexpected(std::string(sample ? "sample" : "population") + " variance requires at least " +
                           std::to_string(need) + " value(s)");
  double n = static_cast<double>(values.size());
  return welford_m2(values) / (sample ? n - 1 : n);
}

Result<double> skewness(std::span<const double> values) {
  if (values.size() < 3) return std::unexpected("skewness requires at least 3 values");
  double n = static_cast<double>(values.size());
  double s2 = welford_m2(values) / (n - 1);
  if (s2 == 0) return std::unexpected("skewness is undefined for a constant dataset");
  double m = compensated_sum(values) / n;
  double s = std::sqrt(s2);
  double g = 0;
  for (double x : values) {
    double z = (x - m) / s;
    g += z * z * z;
  }
  return n / ((n - 1) * (n - 2)) * g;
}

namespace {

// The IEEE total order as a signed integer key.
int64_t total_order_key(double x) {
  auto bits = std::bit_cast<int64_t>(x);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

std::vector<double> sorted_values(std::span<const double> values) {
  std::vector<double> out(values.begin(), values.end());
  std::stable_sort(out.begin(), out.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  return out;
}

Result<double> quantile(std::span<const double> v, double q) {
  if (v.empty()) return std::unexpected("values must not be empty");
  if (!std::isfinite(q) || q < 0 || q > 1) return std::unexpected("q must be a finite number in [0,1]");
  double h = q * static_cast<double>(v.size() - 1);
  auto lo = static_cast<std::size_t>(std::floor(h));
  auto hi = static_cast<std::size_t>(std::ceil(h));
  return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

Result<double> quantile_of(std::span<const double> values, double q) {
  auto sorted = sorted_values(values);
  return quantile(sorted, q);
}

Result<JsonDocument> mode(std::span<const double> values) {
  if (values.empty()) return std::unexpected("values must not be empty");
  std::unordered_map<uint64_t, uint64_t> counts;
  for (double x : values) ++counts[std::bit_cast<uint64_t>(x == 0 ? 0.0 : x)];
  uint64_t frequency = 0;
  for (const auto& [bits, count] : counts) frequency = std::max(frequency, count);
  std::vector<double> modes;
  if (frequency >= 2)
    for (const auto& [bits, count] : counts)
      if (count == frequency) modes.push_back(std::bit_cast<double>(bits));
  auto list = JsonDocument::array();
  for (double m : sorted_values(modes)) list.push_back(json_number(m));
  return JsonDocument::object({{"values", std::move(list)}, {"frequency", frequency}});
}

Result<JsonDocument> summary_statistics(std::span<const double> values) {
  if (values.empty()) return std::unexpected("values must not be empty");
  auto sorted = sorted_values(values);
  double n = static_cast<double>(values.size());
  double sum = compensated_sum(values);
  double m2 = welford_m2(values);
  double q1 = *quantile(sorted, 0.25), median = *quantile(sorted, 0.5), q3 = *quantile(sorted, 0.75);
  double vp = m2 / n;
  double vs = values.size() > 1 ? m2 / (n - 1) : std::nan("");
  auto modes = mode(values);
  return JsonDocument::object({{"count", static_cast<uint64_t>(values.size())},
                               {"sum", json_number(sum)},
                               {"mean", json_number(sum / n)},
                               {"min", json_number(sorted.front())},
                               {"q1", json_number(q1)},
                               {"median", json_number(median)},
                               {"q3", json_number(q3)},
                               {"max", json_number(sorted.back())},
                               {"range", json_number(sorted.back() - sorted.front())},
                               {"iqr", json_number(q3 - q1)},
                               {"variance_population", json_number(vp)},
                               {"stddev_population", json_number(std::sqrt(vp))},
                               {"variance_sample", json_number(vs)},
                               {"stddev_sample", json_number(std::sqrt(vs))},
                               {"mode", std::move(*modes)}});
}

Result<double> max_of(std::span<const double> values) {
  if (values.empty()) return std::unexpected("values must not be empty");
  double acc = values[0];
  for (double x : values.subspan(1)) acc = std::fmax(acc, x);
  return acc;
}

Result<double> min_of(std::span<const double> values) {
  if (values.empty()) return std::unexpected("values must not be empty");
  double acc = values[0];
  for (double x : values.subspan(1)) acc = std::fmin(acc, x);
  return acc;
}

std::vector<double> squared_deviations(std::span<const double> values, double centre) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double x : values) out.push_back((x - centre) * (x - centre));
  return out;
}

JsonDocument values_inputs(std::span<const double> values) {
  constexpr std::size_t kListed = 20;
  auto list = JsonDocument();
  if (values.size() <= kListed) {
    list = JsonDocument::array();
    for (double x : values) list.push_back(json_number(x));
  }
  // Above 20 the whole list is left out, so every value is omitted.
  uint64_t omitted = values.size() > kListed ? values.size() : 0;
  return JsonDocument::object(
      {{"count", static_cast<uint64_t>(values.size())}, {"values", std::move(list)}, {"values_omitted", omitted}});
}

namespace {

Result<std::span<const double>> finite_list(const std::optional<std::vector<double>>& list, std::string_view name) {
  if (!list) return std::unexpected(std::string(name) + " is required");
  for (double x : *list)
    if (!std::isfinite(x)) return std::unexpected(std::string(name) + " must contain only finite numbers");
  return std::span<const double>(*list);
}

}  // namespace

Result<std::span<const double>> required_values(const Args& args) {
  auto list = finite_list(args.values, "values");
  if (list && list->empty()) return std::unexpected("values must not be empty");
  return list;
}

Result<std::span<const double>> required_x(const Args& args) {
  if (!args.x) return std::unexpected("x is required");
  return std::span<const double>(*args.x);
}

Result<std::span<const double>> required_y(const Args& args) {
  if (!args.y) return std::unexpected("y is required");
  return std::span<const double>(*args.y);
}

Result<double> positive_a(const Args& args, std::string_view operation) {
  if (!args.a) return std::unexpected("a is required");
  if (!(*args.a > 0)) return std::unexpected(std::string(operation) + " requires a > 0");
  return *args.a;
}

Result<std::vector<double>> values_or_pair(const Args& args) {
  if (args.values) {
    auto v = required_values(args);
    if (!v) return std::unexpected(v.error());
    return std::vector<double>(v->begin(), v->end());
  }
  if (args.a && args.b) {
    if (!std::isfinite(*args.a)) return std::unexpected("a must contain only finite numbers");
    if (!std::isfinite(*args.b)) return std::unexpected("b must contain only finite numbers");
    return std::vector<double>{*args.a, *args.b};
  }
  return std::unexpected("values (or the scalar pair a and b) is required");
}

Result<PairedStats> check_xy_samples(const Args& args) {
  auto x = finite_list(args.x, "x");
  if (!args.x) return std::unexpected(x.error());
  if (!args.y) return std::unexpected("y is required");
  if (!x) return std::unexpected(x.error());
  auto y = finite_list(args.y, "y");
  if (!y) return std::unexpected(y.error());
  if (x->empty() || x->size() != y->size())
    return std::unexpected("x and y must be non-empty and have the same length");
  PairedStats s;
  double i = 0;
  for (std::size_t k = 0; k < x->size(); ++k) {
    double xv = (*x)[k], yv = (*y)[k];
    i += 1;
    double my = (yv - s.mean_y) / i + s.mean_y;
    s.sxy += (yv - my) * (xv - s.mean_x);
    s.syy += (yv - s.mean_y) * (yv - my);
    double mx = (xv - s.mean_x) / i + s.mean_x;
    s.sxx += (xv - mx) * (xv - s.mean_x);
    s.mean_x = mx;
    s.mean_y = my;
  }
  s.count = x->size();
  return s;
}

Result<double> covariance_of(const PairedStats& s, bool sample) {
  uint64_t need = sample ? 2 : 1;
  if (s.count < need)
    return std::unexpected(std::string(sample ? "sample" : "population") + " covariance requires at least " +
                           std::to_string(need) + " pair(s)");
  return s.sxy / static_cast<double>(sample ? s.count - 1 : s.count);
}

Result<double> geometric_mean_of(std::span<const double> values) {
  if (values.empty() || std::any_of(values.begin(), values.end(), [](double v) { return v <= 0; }))
    return std::unexpected("geometric_mean requires non-empty values all greater than zero");
  double logs = 0;
  for (double v : values) logs += std::log(v);
  return std::exp(logs / static_cast<double>(values.size()));
}

Result<double> harmonic_mean_of(std::span<const double> values) {
  if (values.empty() || std::any_of(values.begin(), values.end(), [](double v) { return v == 0; }))
    return std::unexpected("harmonic_mean requires non-empty values with no zero");
  std::vector<double> reciprocals;
  for (double v : values) reciprocals.push_back(1 / v);
  double sum = compensated_sum(reciprocals);
  if (sum == 0) return std::unexpected("harmonic_mean is undefined when the reciprocals sum to zero");
  return static_cast<double>(values.size()) / sum;
}

Result<double> weighted_mean_of(std::span<const double> values, std::span<const double> weights) {
  for (double w : weights)
    if (!std::isfinite(w)) return std::unexpected("weights must contain only finite numbers");
  if (values.empty() || values.size() != weights.size())
    return std::unexpected("values and weights must be non-empty and have the same length");
  double total = compensated_sum(weights);
  if (total == 0) return std::unexpected("weights must not sum to zero");
  double acc = 0;
  for (std::size_t i = 0; i < values.size(); ++i) acc += values[i] * weights[i];
  return acc / total;
}

}  // namespace vantro::calculator

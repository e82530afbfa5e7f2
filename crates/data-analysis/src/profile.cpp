// profile: per column counts by kind, distinct values (capped), and numeric statistics with a
// reservoir-sampled median, in one pass without keeping rows.
#include <algorithm>
#include <cmath>

#include "distinct_set.hpp"
#include "operations.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::size_t kMaxProfiledColumns = 100;
constexpr std::size_t kReservoir = 50000;
constexpr std::size_t kMaxDistinct = 10000;

struct ProfileAccumulator {
  std::size_t column = 0;
  bool has_min = false;
  double min = 0.0;
  bool has_max = false;
  double max = 0.0;
  std::vector<double> samples;
  std::uint64_t seen = 0;
  std::uint64_t rng_state = 0x2545F4914F6CDD1DULL;
  std::uint64_t nulls = 0;
  std::uint64_t booleans = 0;
  std::uint64_t texts = 0;
  std::uint64_t numbers = 0;
  double mean = 0.0;
  double m2 = 0.0;
  // Only membership matters, so a hash table of the bytes serves.
  DistinctTexts distinct{kMaxDistinct};
  // Numbers whose text is in `distinct`: a repeat needs no text form.
  KnownNumbers known_numbers;
  // Once a value has been turned away the set is full for good, and no later value can change the answer.
  bool distinct_is_lower_bound = false;

  DistinctTexts::Added add_distinct(std::string_view key) {
    const auto added = distinct.add(key);
    if (added == DistinctTexts::Added::Full) distinct_is_lower_bound = true;
    return added;
  }

  void add_distinct_number(double x, std::string& scratch) {
    if (distinct_is_lower_bound || known_numbers.contains(x)) return;
    scratch.clear();
    append_cell_text(scratch, Cell::of_number(x));
    if (add_distinct(scratch) != DistinctTexts::Added::Full) known_numbers.insert(x);
  }

  void add_number(double x) {
    ++numbers;
    const double delta = x - mean;
    mean += delta / static_cast<double>(numbers);
    m2 += (x - mean) * delta;
    // As fmin/fmax: a NaN never replaces a number, a number replaces a NaN.
    min = has_min ? std::fmin(min, x) : x;
    max = has_max ? std::fmax(max, x) : x;
    has_min = has_max = true;
    ++seen;
    if (samples.size() < kReservoir) {
      samples.push_back(x);
      return;
    }
    std::uint64_t s = rng_state;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    rng_state = s;
    const std::uint64_t j = s % seen;
    if (j < kReservoir) samples[j] = x;
  }

  void add(const Cell& c, std::string& scratch) {
    switch (c.kind) {
      case Cell::Kind::Empty: ++nulls; return;
      case Cell::Kind::Text:
        if (common::is_unicode_blank(c.text)) {
          ++nulls;
          return;
        }
        if (!distinct_is_lower_bound) add_distinct(c.text);
        ++texts;
        return;
      case Cell::Kind::Bool:
        if (!distinct_is_lower_bound) add_distinct(c.boolean ? "true" : "false");
        ++booleans;
        return;
      case Cell::Kind::Number:
        add_distinct_number(c.number, scratch);
        add_number(c.number);
        return;
    }
  }
};

codec::JsonDocument finite_or_null(double v) { return std::isfinite(v) ? codec::JsonDocument(v) : nullptr; }

double median_of(std::vector<double> samples) {
  std::stable_sort(samples.begin(), samples.end(), [](double a, double b) { return number_order(a, b) < 0; });
  const double pos = static_cast<double>(samples.size() - 1) * 0.5;
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = static_cast<std::size_t>(std::ceil(pos));
  return samples[lo] + (pos - static_cast<double>(lo)) * (samples[hi] - samples[lo]);
}

codec::JsonDocument profile_to_json(const ProfileAccumulator& a, const std::vector<std::string>& header,
                                    std::uint64_t rows_after_filters) {
  codec::JsonDocument numeric = nullptr;
  if (a.numbers > 0) {
    numeric = codec::JsonDocument::object(
        {{"count", a.numbers},
         {"min", a.has_min ? finite_or_null(a.min) : nullptr},
         {"max", a.has_max ? finite_or_null(a.max) : nullptr},
         {"mean", finite_or_null(a.mean)},
         {"median", finite_or_null(median_of(a.samples))},
         {"median_is_estimate", a.samples.size() < a.seen},
         {"stddev_population", finite_or_null(std::sqrt(a.m2 / static_cast<double>(a.numbers)))}});
  }
  return codec::JsonDocument::object(
      {{"column", codec::JsonDocument(header[a.column])},
       {"non_null", rows_after_filters - a.nulls},
       {"null", a.nulls},
       {"inferred_types",
        codec::JsonDocument::object({{"number", a.numbers}, {"boolean", a.booleans}, {"text", a.texts}})},
       {"distinct", static_cast<std::uint64_t>(a.distinct.size())},
       {"distinct_is_lower_bound", a.distinct_is_lower_bound},
       {"numeric", std::move(numeric)}});
}

}  // namespace

AnalysisOutcome run_profile(Dataset& dataset, const ScanContext& context, const std::vector<std::string>& columns) {
  auto selected = select_columns(dataset.columns, columns, kMaxProfiledColumns);
  if (!selected) return std::unexpected(std::move(selected.error()));
  // The distinct texts of all columns share one budget: past it the counts become lower bounds.
  MemoryBudget distinct_budget;
  std::vector<ProfileAccumulator> acc;
  for (std::size_t i : *selected) {
    acc.emplace_back().column = i;
    acc.back().distinct = DistinctTexts(kMaxDistinct, &distinct_budget);
  }
  std::string scratch;
  auto counts = scan_rows(dataset, context, [&](const Row& row) -> std::expected<void, std::string> {
    for (ProfileAccumulator& a : acc) a.add(row[a.column], scratch);
    return {};
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  codec::JsonDocument profiles = codec::JsonDocument::array();
  for (const ProfileAccumulator& a : acc)
    profiles.push_back(profile_to_json(a, dataset.columns, counts->rows_after_filters));
  return AnalysisResult{std::nullopt, codec::JsonDocument::object({{"operation", "profile"},
                                                                   {"rows_scanned", counts->rows_scanned},
                                                                   {"rows_after_filters", counts->rows_after_filters},
                                                                   {"streamed", dataset.streamed},
                                                                   {"profiles", std::move(profiles)}})};
}

}  // namespace vantro::data_analysis

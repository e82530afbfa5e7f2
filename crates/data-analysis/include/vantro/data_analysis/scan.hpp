#pragma once
// Row filters and the one row scan every operation runs: cancellation every 4,096 rows, a progress
// line every 250,000, filters combined with AND.

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/data_analysis/table.hpp"

namespace vantro::tool_api {
class OutputSink;
}

namespace vantro::data_analysis {

enum class FilterOp : unsigned char { Eq, Ne, Gt, Gte, Lt, Lte, Contains, StartsWith, EndsWith, IsNull, NotNull };

// The operator of a name, exact and case-sensitive; none for any other text.
std::optional<FilterOp> filter_op(std::string_view name);

struct ResolvedFilter {
  std::size_t column = 0;
  FilterOp op = FilterOp::Eq;
  std::string text;
  std::optional<double> number;

  bool matches(const Cell& cell) const;
};

// JSON null gives "", a string its characters, anything else its compact JSON text.
std::string filter_value_text(const codec::JsonDocument& value);

// Numeric when the cell's trimmed reading and the filter's number both exist (unordered for a NaN
// filter), byte-wise on texts otherwise.
std::partial_ordering compare_cell(const Cell& cell, const ResolvedFilter& filter);

[[nodiscard]] std::expected<ResolvedFilter, std::string> resolve_filter(const std::vector<std::string>& columns,
                                                                        std::string_view column, FilterOp op,
                                                                        const codec::JsonDocument& value);

struct ScanContext {
  std::vector<ResolvedFilter> filters;
  std::stop_token cancel;
  std::shared_ptr<const tool_api::OutputSink> progress;
};

struct ScanCounts {
  std::uint64_t rows_scanned = 0;
  std::uint64_t rows_after_filters = 0;
};

inline constexpr std::uint64_t kCancelCheckRows = 4096;
inline constexpr std::uint64_t kProgressRows = 250000;
inline constexpr std::string_view kCancelledMessage = "data analysis cancelled";

// "Scanned · {count} rows\n" on the progress stream; nothing without a sink.
void report_scanned(const std::shared_ptr<const tool_api::OutputSink>& sink, std::uint64_t count);
// A line on the progress stream; nothing without a sink or for an empty line.
void report_progress(const std::shared_ptr<const tool_api::OutputSink>& sink, std::string_view line);

using RowAction = std::function<std::expected<void, std::string>(const Row&)>;

// Reads every row, handing those that pass the filters to `action`; the first failure (read, cancel,
// or the action's own) ends the scan with its message.
[[nodiscard]] std::expected<ScanCounts, std::string> scan_rows(Dataset& dataset, const ScanContext& context,
                                                               const RowAction& action);

}  // namespace vantro::data_analysis

// Filters and the row scan.
#include "vantro/data_analysis/scan.hpp"

#include <array>
#include <cmath>

#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::array<std::string_view, 11> kOpNames = {
    "eq", "ne", "gt", "gte", "lt", "lte", "contains", "starts_with", "ends_with", "is_null", "not_null"};

// The text that comparisons and the text operators see: "" for empty, the stored text, else cell_text.
std::string_view match_text(const Cell& cell, std::string& scratch) {
  if (cell.is_text()) return cell.text;
  scratch.clear();
  append_cell_text(scratch, cell);
  return scratch;
}

bool is_null_cell(const Cell& cell) {
  return cell.is_empty() || (cell.is_text() && common::is_unicode_blank(cell.text));
}

}  // namespace

std::optional<FilterOp> filter_op(std::string_view name) {
  for (std::size_t i = 0; i < kOpNames.size(); ++i)
    if (kOpNames[i] == name) return static_cast<FilterOp>(i);
  return std::nullopt;
}

std::string filter_value_text(const codec::JsonDocument& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return std::string(value.as_string());
  return codec::to_json(value);
}

std::partial_ordering compare_cell(const Cell& cell, const ResolvedFilter& filter) {
  std::optional<double> x;
  if (cell.is_number()) x = cell.number;
  else if (cell.is_text()) x = parse_decimal(common::trim_unicode_white_space(cell.text));
  if (x && std::isfinite(*x) && filter.number) return *x <=> *filter.number;
  std::string scratch;
  const std::weak_ordering order = text_order(match_text(cell, scratch), filter.text);
  return order;
}

bool ResolvedFilter::matches(const Cell& cell) const {
  switch (op) {
    case FilterOp::Eq: return compare_cell(cell, *this) == 0;
    case FilterOp::Ne: return compare_cell(cell, *this) != 0;
    case FilterOp::Gt: return compare_cell(cell, *this) > 0;
    case FilterOp::Gte: return compare_cell(cell, *this) >= 0;
    case FilterOp::Lt: return compare_cell(cell, *this) < 0;
    case FilterOp::Lte: return compare_cell(cell, *this) <= 0;
    case FilterOp::IsNull: return is_null_cell(cell);
    case FilterOp::NotNull: return !is_null_cell(cell);
    default: break;
  }
  std::string scratch;
  const std::string_view t = match_text(cell, scratch);
  if (op == FilterOp::Contains) return t.find(text) != std::string_view::npos;
  if (op == FilterOp::StartsWith) return t.starts_with(text);
  return t.ends_with(text);
}

std::expected<ResolvedFilter, std::string> resolve_filter(const std::vector<std::string>& columns,
                                                          std::string_view column, FilterOp op,
                                                          const codec::JsonDocument& value) {
  auto index = find_column(columns, column);
  if (!index) return std::unexpected(std::move(index.error()));
  ResolvedFilter f;
  f.column = *index;
  f.op = op;
  f.text = filter_value_text(value);
  f.number = parse_decimal(f.text);
  return f;
}

void report_progress(const std::shared_ptr<const tool_api::OutputSink>& sink, std::string_view line) {
  if (sink && !line.empty()) sink->emit(tool_api::OutputStream::Progress, line);
}

void report_scanned(const std::shared_ptr<const tool_api::OutputSink>& sink, std::uint64_t count) {
  if (sink) report_progress(sink, "Scanned · " + std::to_string(count) + " rows\n");
}

std::expected<ScanCounts, std::string> scan_rows(Dataset& dataset, const ScanContext& context,
                                                 const RowAction& action) {
  ScanCounts counts;
  Row row;
  for (;;) {
    auto more = dataset.next_row(row);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return counts;
    if (counts.rows_scanned % kCancelCheckRows == 0 && context.cancel.stop_requested())
      return std::unexpected(std::string(kCancelledMessage));
    if (counts.rows_scanned != 0 && counts.rows_scanned % kProgressRows == 0)
      report_scanned(context.progress, counts.rows_scanned);
    ++counts.rows_scanned;
    bool pass = true;
    for (const ResolvedFilter& f : context.filters) {
      if (!f.matches(row[f.column])) {
        pass = false;
        break;
      }
    }
    if (!pass) continue;
    ++counts.rows_after_filters;
    if (auto done = action(row); !done) return std::unexpected(std::move(done.error()));
  }
}

}  // namespace vantro::data_analysis

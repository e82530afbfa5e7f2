// transform: the filtered rows (projected, optionally sorted and limited) or the grouped table,
// written to the export file as CSV or XLSX.
#include "operations.hpp"
#include "row_writer.hpp"

namespace vantro::data_analysis {
namespace {

struct Written {
  ScanCounts counts;
  std::uint64_t output_rows = 0;
  std::uint64_t available = 0;
  std::vector<std::string> header;
};

// A sheet has room for the header and kXlsxMaxRows - 1 data rows; more are left out and reported.
std::optional<std::uint64_t> effective_limit(const Args& args, std::string_view format) {
  if (format != "xlsx") return args.limit;
  return std::min(args.limit.value_or(kXlsxMaxRows - 1), kXlsxMaxRows - 1);
}

std::expected<Written, std::string> write_rows(Dataset& dataset, const ScanContext& context, const Args& args,
                                               std::string_view format, const std::filesystem::path& output) {
  auto chosen = select_columns(dataset.columns, args.columns, kMaxColumns);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const std::vector<std::size_t>& kept = *chosen;
  Written w;
  for (std::size_t i : kept) w.header.push_back(dataset.columns[i]);
  auto keys = resolve_sort_keys(args.sort, w.header);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto writer = open_row_writer(format, output, w.header);
  if (!writer) return std::unexpected(std::move(writer.error()));
  const std::optional<std::uint64_t> limit = effective_limit(args, format);
  const bool sorted = !keys->empty();
  RowBuffer buffer = make_row_buffer(args.limit, std::move(*keys));
  Row projected(kept.size());
  auto counts = scan_rows(dataset, context, [&](const Row& row) -> std::expected<void, std::string> {
    if (sorted) {
      Row picked;
      picked.reserve(kept.size());
      for (std::size_t i : kept) picked.push_back(row[i]);
      return buffer.push(std::move(picked));
    }
    // The scan reads on after the limit so that every accepted row is counted.
    if (limit && w.output_rows >= *limit) return {};
    for (std::size_t i = 0; i < kept.size(); ++i) projected[i] = row[kept[i]];
    ++w.output_rows;
    return (*writer)->write_row(projected);
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  if (sorted) {
    std::vector<Row> rows = std::move(buffer).finish();
    for (const Row& row : rows) {
      if (limit && w.output_rows >= *limit) break;
      if (auto ok = (*writer)->write_row(row); !ok) return std::unexpected(std::move(ok.error()));
      ++w.output_rows;
    }
  }
  if (auto ok = (*writer)->finish(); !ok) return std::unexpected(std::move(ok.error()));
  w.counts = *counts;
  w.available = counts->rows_after_filters;
  return w;
}

std::expected<Written, std::string> write_groups(Dataset& dataset, const ScanContext& context, const Args& args,
                                                 std::string_view format, const std::filesystem::path& output) {
  auto grouped = group_aggregate(dataset, context, args.group_by, args.aggregations);
  if (!grouped) return std::unexpected(std::move(grouped.error()));
  auto keys = resolve_sort_keys(args.sort, grouped->header);
  if (!keys) return std::unexpected(std::move(keys.error()));
  sort_rows(grouped->rows, *keys);
  Written w;
  w.counts = grouped->counts;
  w.available = grouped->rows.size();
  if (const auto limit = effective_limit(args, format); limit && *limit < grouped->rows.size())
    grouped->rows.resize(static_cast<std::size_t>(*limit));
  w.header = grouped->header;
  auto writer = open_row_writer(format, output, w.header);
  if (!writer) return std::unexpected(std::move(writer.error()));
  for (const Row& row : grouped->rows)
    if (auto ok = (*writer)->write_row(row); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = (*writer)->finish(); !ok) return std::unexpected(std::move(ok.error()));
  w.output_rows = grouped->rows.size();
  return w;
}

}  // namespace

AnalysisOutcome run_transform(Dataset& dataset, const ScanContext& context, const Args& args,
                              const std::filesystem::path& output) {
  const std::string format = args.output_format.value_or("csv") == "xlsx" ? "xlsx" : "csv";
  auto written = args.aggregations.empty() ? write_rows(dataset, context, args, format, output)
                                           : write_groups(dataset, context, args, format, output);
  if (!written) return std::unexpected(std::move(written.error()));
  codec::JsonDocument columns = codec::JsonDocument::array();
  for (const std::string& name : written->header) columns.push_back(codec::JsonDocument(name));
  codec::JsonDocument value =
      codec::JsonDocument::object({{"operation", "transform"},
                                   {"input_rows", written->counts.rows_after_filters},
                                   {"rows_scanned", written->counts.rows_scanned},
                                   {"output_rows", written->output_rows},
                                   {"available_rows", written->available},
                                   {"columns", std::move(columns)},
                                   {"output_format", codec::JsonDocument(format)},
                                   {"result_truncated", written->output_rows < written->available}});
  const std::string mime =
      format == "xlsx" ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" : "text/csv";
  return AnalysisResult{AnalysisFile{"data-analysis." + format, mime, output}, std::move(value)};
}

}  // namespace vantro::data_analysis

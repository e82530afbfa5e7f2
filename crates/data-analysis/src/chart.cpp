// chart: rows (top-k by sort) or groups turned into at most 500 points and drawn as SVG.
#include "operations.hpp"
#include "vantro/data_analysis/chart_svg.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::uint64_t kMaxPoints = 500;

struct ChartTable {
  std::vector<std::string> header;
  std::vector<Row> rows;
  std::uint64_t available = 0;
};

std::expected<ChartTable, std::string> grouped_table(Dataset& dataset, const ScanContext& context, const Args& args) {
  auto grouped = group_aggregate(dataset, context, args.group_by, args.aggregations);
  if (!grouped) return std::unexpected(std::move(grouped.error()));
  auto keys = resolve_sort_keys(args.sort, grouped->header);
  if (!keys) return std::unexpected(std::move(keys.error()));
  sort_rows(grouped->rows, *keys);
  const std::uint64_t available = grouped->rows.size();
  return ChartTable{std::move(grouped->header), std::move(grouped->rows), available};
}

std::expected<ChartTable, std::string> row_table(Dataset& dataset, const ScanContext& context, const Args& args,
                                                 std::uint64_t max_points) {
  auto chosen = select_columns(dataset.columns, args.columns, kMaxColumns);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const std::vector<std::size_t>& selected = *chosen;
  ChartTable table;
  for (std::size_t i : selected) table.header.push_back(dataset.columns[i]);
  auto keys = resolve_sort_keys(args.sort, table.header);
  if (!keys) return std::unexpected(std::move(keys.error()));
  RowBuffer buffer = make_row_buffer(max_points, std::move(*keys));
  auto counts = scan_rows(dataset, context, [&](const Row& row) -> std::expected<void, std::string> {
    Row picked;
    picked.reserve(selected.size());
    for (std::size_t i : selected) picked.push_back(row[i]);
    return buffer.push(std::move(picked));
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  table.rows = std::move(buffer).finish();
  table.available = counts->rows_after_filters;
  return table;
}

}  // namespace

AnalysisOutcome run_chart(Dataset& dataset, const ScanContext& context, const Args& args) {
  if (!args.chart) return std::unexpected(std::string("chart operation requires chart"));
  const auto& spec = *args.chart;
  const std::uint64_t max_points = args.limit && *args.limit < kMaxPoints ? *args.limit : kMaxPoints;
  auto table =
      args.group_by.empty() ? row_table(dataset, context, args, max_points) : grouped_table(dataset, context, args);
  if (!table) return std::unexpected(std::move(table.error()));
  auto x = find_column(table->header, spec.x);
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = find_column(table->header, spec.y);
  if (!y) return std::unexpected(std::move(y.error()));
  const std::uint64_t considered = std::min<std::uint64_t>(max_points, table->rows.size());
  std::vector<ChartPoint> points;
  for (std::uint64_t i = 0; i < considered; ++i) {
    const Row& row = table->rows[static_cast<std::size_t>(i)];
    if (auto v = numeric_value(row[*y])) points.push_back({cell_text(row[*x]), *v});
  }
  if (points.empty())
    return std::unexpected("chart y column " + spec.y + " has no numeric values after filtering/transformation");
  auto svg = render_chart_svg(spec.type, spec.x, spec.y, spec.title, points);
  if (!svg) return std::unexpected(std::move(svg.error()));
  codec::JsonDocument value = codec::JsonDocument::object({{"operation", "chart"},
                                                           {"chart_type", codec::JsonDocument(spec.type)},
                                                           {"x", codec::JsonDocument(spec.x)},
                                                           {"y", codec::JsonDocument(spec.y)},
                                                           {"points", static_cast<std::uint64_t>(points.size())},
                                                           {"available_rows", table->available},
                                                           {"chart_truncated", considered < table->available},
                                                           {"rows_without_numeric_y", considered - points.size()}});
  return AnalysisResult{AnalysisFile{"data-chart.svg", "image/svg+xml", std::move(*svg)}, std::move(value)};
}

}  // namespace vantro::data_analysis

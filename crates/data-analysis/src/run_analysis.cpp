// The worker: argument tests in their fixed order, opening the table by extension, filters, dispatch.
#include "operations.hpp"
#include "spreadsheet.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::uint64_t kMaxAnsweredRows = 2000;

std::optional<std::string> check_arguments(const Args& args) {
  if (args.header_row == 0) return "header_row is 1-based and must be at least 1";
  if (args.operation == "transform") {
    if (args.output_format && *args.output_format != "csv" && *args.output_format != "xlsx")
      return "unknown output_format " + *args.output_format + "; expected csv or xlsx";
  } else {
    if (args.limit && *args.limit > kMaxAnsweredRows)
      return "limit cannot exceed " + std::to_string(kMaxAnsweredRows) + " for " + args.operation +
             "; use transform to export more";
    if (args.output_format) return "output_format is only valid for transform";
  }
  if (!args.group_by.empty() && args.aggregations.empty()) return "group_by requires at least one aggregation";
  // A grouped row holds its keys and one value per aggregation: no wider than a dataset may be, or the
  // answer's rows alone take time and memory of the square of its width.
  if (const std::size_t width = args.group_by.size() + args.aggregations.size(); width > kMaxColumns)
    return "group_by and aggregations make " + std::to_string(width) + " columns; the per-call limit is " +
           std::to_string(kMaxColumns);
  // Every comparison of two rows may walk all the keys: more keys than a dataset has columns only repeat one.
  if (args.sort.size() > kMaxColumns)
    return "sort has " + std::to_string(args.sort.size()) + " keys; the per-call limit is " +
           std::to_string(kMaxColumns);
  for (const Aggregation& a : args.aggregations) {
    const std::string& f = a.function;
    if (f == "sum" || f == "min" || f == "max" || f == "mean") {
      if (!a.column) return "aggregation " + f + " requires column";
    } else if (f != "count") {
      return "unknown aggregation " + f + "; expected count, sum, mean, min, or max";
    }
  }
  for (const auto& filter : args.filters) {
    const auto op = filter_op(filter.op);
    if (!op)
      return "unknown filter operator " + filter.op +
             "; expected eq, ne, gt, gte, lt, lte, contains, starts_with, ends_with, is_null, or not_null";
    if (*op != FilterOp::IsNull && *op != FilterOp::NotNull && filter.value.is_null())
      return "filter " + filter.op + " on column " + filter.column + " requires value";
  }
  return std::nullopt;
}

std::expected<Dataset, std::string> open_dataset(const Args& args, const std::filesystem::path& source) {
  const std::string ext = lowercase_extension(source);
  if (ext == "csv") return open_delimited(source, ',', "csv", args.header_row);
  if (ext == "tsv" || ext == "tab") return open_delimited(source, '\t', "tsv", args.header_row);
  if (ext == "xlsx" || ext == "xlsb" || ext == "xls" || ext == "ods")
    return open_spreadsheet(source, args.sheet, args.header_row);
  return std::unexpected("unsupported data format ." + ext + "; expected csv, tsv, xlsx, xls, xlsb, or ods");
}

}  // namespace

AnalysisOutcome run_analysis(const Args& args, const std::filesystem::path& source, const std::filesystem::path& output,
                             std::stop_token cancel, std::shared_ptr<const tool_api::OutputSink> progress) {
  if (auto problem = check_arguments(args)) return std::unexpected(std::move(*problem));
  auto dataset = open_dataset(args, source);
  if (!dataset) return std::unexpected(std::move(dataset.error()));
  ScanContext context{{}, std::move(cancel), std::move(progress)};
  for (const auto& filter : args.filters) {
    auto resolved = resolve_filter(dataset->columns, filter.column, *filter_op(filter.op), filter.value);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    context.filters.push_back(std::move(*resolved));
  }
  const std::string& op = args.operation;
  if (op == "inspect") return run_inspect(*dataset, context);
  if (op == "profile") return run_profile(*dataset, context, args.columns);
  if (op == "aggregate") return run_aggregate(*dataset, context, args);
  if (op == "correlation") return run_correlation(*dataset, context, args.columns);
  if (op == "transform") return run_transform(*dataset, context, args, output);
  if (op == "chart") return run_chart(*dataset, context, args);
  return std::unexpected("unknown operation " + op +
                         "; expected inspect, profile, aggregate, correlation, transform, or chart");
}

}  // namespace vantro::data_analysis

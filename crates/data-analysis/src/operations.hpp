#pragma once
// The six operations, each reading the opened table once through scan_rows.

#include <filesystem>
#include <string>
#include <vector>

#include "vantro/data_analysis/analysis.hpp"
#include "vantro/data_analysis/ordering.hpp"
#include "vantro/data_analysis/scan.hpp"
#include "vantro/data_analysis/table.hpp"

namespace vantro::data_analysis {

using tool_api::compute::data_analyze::Aggregation;

// Long texts in rows shown to the model are cut to this many characters.
inline constexpr std::size_t kModelCellChars = 256;

// The JSON object of one row for the model: name i with cell i, a repeated name keeping its first
// position and the later value; texts longer than kModelCellChars cut with "…".
codec::JsonDocument row_object(const std::vector<std::string>& header, const Row& row);

std::string limit_message(std::size_t limit);

// The columns named, in request order (more than `limit` names are refused), or the first `limit` columns
// of the table when none is named; find_column's message for a name the header lacks.
[[nodiscard]] std::expected<std::vector<std::size_t>, std::string> select_columns(
    const std::vector<std::string>& header, const std::vector<std::string>& names, std::size_t limit);

// A grouped table: header, rows in key order and the scan counts.
struct GroupedTable {
  std::vector<std::string> header;
  std::vector<Row> rows;
  ScanCounts counts;
};

// The output name of an aggregation: `as`, or function "_" column ("rows" without one).
std::string aggregation_output_name(const Aggregation& aggregation);

[[nodiscard]] std::expected<GroupedTable, std::string> group_aggregate(Dataset& dataset, const ScanContext& context,
                                                                       const std::vector<std::string>& group_by,
                                                                       const std::vector<Aggregation>& aggregations);

AnalysisOutcome run_inspect(Dataset& dataset, const ScanContext& context);
AnalysisOutcome run_profile(Dataset& dataset, const ScanContext& context, const std::vector<std::string>& columns);
AnalysisOutcome run_aggregate(Dataset& dataset, const ScanContext& context, const Args& args);
AnalysisOutcome run_correlation(Dataset& dataset, const ScanContext& context, const std::vector<std::string>& columns);
AnalysisOutcome run_chart(Dataset& dataset, const ScanContext& context, const Args& args);
AnalysisOutcome run_transform(Dataset& dataset, const ScanContext& context, const Args& args,
                              const std::filesystem::path& output);

}  // namespace vantro::data_analysis

// inspect: format, sheets, columns, exact row counts and the first 20 matching rows.
#include <algorithm>
#include <cmath>

#include "operations.hpp"
#include "vantro/tool_api/text.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::size_t kPreviewRows = 20;

codec::JsonDocument cell_json(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Empty: return nullptr;
    case Cell::Kind::Bool: return cell.boolean;
    case Cell::Kind::Number: return std::isfinite(cell.number) ? codec::JsonDocument(cell.number) : nullptr;
    case Cell::Kind::Text: break;
  }
  const std::size_t cut = tool_api::char_prefix_bytes(cell.text, kModelCellChars);
  if (cut == cell.text.size()) return codec::JsonDocument(cell.text);
  return codec::JsonDocument(cell.text.substr(0, cut) + "…");
}

codec::JsonDocument strings(const std::vector<std::string>& list) {
  codec::JsonDocument out = codec::JsonDocument::array();
  for (const std::string& s : list) out.push_back(codec::JsonDocument(s));
  return out;
}

// What the answer shows of a row: each text cut one character past the cut that row_object makes, so
// that it is still seen as cut. The preview never holds its rows whole (20 records of 16 MiB each).
Row shown_part(const Row& row) {
  Row out;
  out.reserve(row.size());
  for (const Cell& cell : row) {
    if (!cell.is_text()) {
      out.push_back(cell);
      continue;
    }
    out.push_back(Cell::of_text(cell.text.substr(0, tool_api::char_prefix_bytes(cell.text, kModelCellChars + 1))));
  }
  return out;
}

}  // namespace

codec::JsonDocument row_object(const std::vector<std::string>& header, const Row& row) {
  codec::JsonDocument out = codec::JsonDocument::object();
  const std::size_t n = std::min(header.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) out.insert_or_assign(header[i], cell_json(row[i]));
  return out;
}

std::string limit_message(std::size_t limit) { return "at most " + std::to_string(limit) + " columns may be selected"; }

std::expected<std::vector<std::size_t>, std::string> select_columns(const std::vector<std::string>& header,
                                                                    const std::vector<std::string>& names,
                                                                    std::size_t limit) {
  std::vector<std::size_t> selected;
  if (names.empty()) {
    for (std::size_t i = 0; i < std::min(header.size(), limit); ++i) selected.push_back(i);
    return selected;
  }
  if (names.size() > limit) return std::unexpected(limit_message(limit));
  for (const std::string& name : names) {
    auto index = find_column(header, name);
    if (!index) return std::unexpected(std::move(index.error()));
    selected.push_back(*index);
  }
  return selected;
}

AnalysisOutcome run_inspect(Dataset& dataset, const ScanContext& context) {
  std::vector<Row> preview;
  auto counts = scan_rows(dataset, context, [&](const Row& row) -> std::expected<void, std::string> {
    if (preview.size() < kPreviewRows) preview.push_back(shown_part(row));
    return {};
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  codec::JsonDocument rows = codec::JsonDocument::array();
  for (const Row& row : preview) rows.push_back(row_object(dataset.columns, row));
  codec::JsonDocument value = codec::JsonDocument::object(
      {{"operation", "inspect"},
       {"format", codec::JsonDocument(dataset.format)},
       {"sheets", strings(dataset.sheets)},
       {"selected_sheet", dataset.selected_sheet ? codec::JsonDocument(*dataset.selected_sheet) : nullptr},
       {"rows_scanned", counts->rows_scanned},
       {"rows_after_filters", counts->rows_after_filters},
       {"columns", strings(dataset.columns)},
       {"streamed", dataset.streamed},
       {"preview", std::move(rows)}});
  return AnalysisResult{std::nullopt, std::move(value)};
}

}  // namespace vantro::data_analysis

// Choosing a workbook reader, and the helpers the readers share.
#include "workbook.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace vantro::data_analysis {

void SheetGrid::settle() {
  std::stable_sort(cells.begin(), cells.end(),
                   [](const GridCell& a, const GridCell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  if (cells.empty()) return;
  first_row = cells.front().row;
  last_row = cells.back().row;
  first_col = last_col = cells.front().col;
  for (const GridCell& c : cells) {
    first_col = std::min(first_col, c.col);
    last_col = std::max(last_col, c.col);
  }
}

std::string error_cell_text(std::string_view error) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kinds{
      {{"#DIV/0!", "Div0"},
       {"#N/A", "NA"},
       {"#NAME?", "Name"},
       {"#NULL!", "Null"},
       {"#NUM!", "Num"},
       {"#REF!", "Ref"},
       {"#VALUE!", "Value"},
       {"#GETTING_DATA", "GettingData"}}};
  for (const auto& [text, kind] : kinds)
    if (error == text) return "#ERROR:" + std::string(kind);
  return "#ERROR:Value";
}

std::string serial_text(double serial) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, serial, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::expected<std::unique_ptr<WorkbookReader>, std::string> open_workbook(const std::filesystem::path& path,
                                                                          WorkbookLimits limits) {
  const std::string ext = path.extension().string();
  if (ext == ".xls" || ext == ".xla") return open_xls(path, limits);
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return open_xlsx(path, limits);
  if (ext == ".ods") return open_ods(path, limits);
  if (ext == ".xlsb")
    return std::unexpected(std::string("xlsb workbooks are not supported; save the workbook as xlsx"));
  // The written extension names no kind (DATA.XLSX): each reader in turn.
  for (auto open : {open_xls, open_xlsx, open_ods}) {
    auto reader = open(path, limits);
    if (reader) return reader;
  }
  return std::unexpected(std::string("Cannot detect file format"));
}

}  // namespace vantro::data_analysis

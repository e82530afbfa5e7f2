// A workbook's sheet as a table: sheet choice, the used area, the header row and the data rows.
#include "spreadsheet.hpp"

#include <algorithm>

#include "workbook.hpp"

namespace vantro::data_analysis {
namespace {

// The used area's rows from the first data row on, each as wide as the area.
class SheetSource final : public RowSource {
 public:
  SheetSource(SheetGrid grid, std::uint32_t next_row) : grid_(std::move(grid)), next_row_(next_row) {
    while (at_ < grid_.cells.size() && grid_.cells[at_].row < grid_.first_row + next_row_) ++at_;
  }

  std::expected<bool, std::string> next(Row& row) override {
    if (grid_.empty() || next_row_ > grid_.last_row - grid_.first_row) return false;
    const std::size_t width = grid_.last_col - grid_.first_col + 1;
    row.resize(width);
    for (Cell& c : row) c.set_empty();
    const std::uint32_t absolute = grid_.first_row + next_row_;
    for (; at_ < grid_.cells.size() && grid_.cells[at_].row == absolute; ++at_)
      row[grid_.cells[at_].col - grid_.first_col] = std::move(grid_.cells[at_].value);
    ++next_row_;
    return true;
  }

 private:
  SheetGrid grid_;
  std::uint32_t next_row_;
  std::size_t at_ = 0;
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

std::expected<Dataset, std::string> open_spreadsheet(const std::filesystem::path& path,
                                                     const std::optional<std::string>& sheet,
                                                     std::uint64_t header_row) {
  auto workbook = open_workbook(path);
  if (!workbook) return std::unexpected("cannot open workbook " + path.string() + ": " + workbook.error());
  const std::vector<std::string>& names = (*workbook)->sheet_names();
  std::size_t index = 0;
  if (sheet) {
    auto it = std::find(names.begin(), names.end(), *sheet);
    if (it == names.end())
      return std::unexpected("worksheet " + *sheet + " not found; available sheets: " + joined(names));
    index = static_cast<std::size_t>(it - names.begin());
  } else if (names.empty()) {
    return std::unexpected(std::string("workbook contains no worksheets"));
  }
  auto grid = (*workbook)->read_sheet(index);
  if (!grid) return std::unexpected("cannot read worksheet " + names[index] + ": " + grid.error());
  const std::uint64_t height = grid->empty() ? 0 : grid->last_row - grid->first_row + 1;
  if (header_row - 1 >= height)
    return std::unexpected("header_row " + std::to_string(header_row) + " is past the end of the sheet");
  const auto header_at = static_cast<std::uint32_t>(grid->first_row + header_row - 1);
  std::vector<std::string> raw(grid->last_col - grid->first_col + 1);
  for (const GridCell& c : grid->cells)
    if (c.row == header_at) raw[c.col - grid->first_col] = cell_text(c.value);
  auto columns = normalize_headers(raw);
  if (!columns) return std::unexpected(std::move(columns.error()));
  Dataset dataset;
  dataset.columns = std::move(*columns);
  dataset.format = "excel";
  dataset.sheets = names;
  dataset.selected_sheet = names[index];
  dataset.streamed = false;
  dataset.source = std::make_unique<SheetSource>(std::move(*grid), static_cast<std::uint32_t>(header_row));
  return dataset;
}

}  // namespace vantro::data_analysis

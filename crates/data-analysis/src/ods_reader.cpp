// ODS: content.xml streamed; repeated rows and cells expanded only where they hold a value.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "workbook.hpp"
#include "xml_stream.hpp"
#include "zip_entries.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::uint64_t kMaxColumnsOfASheet = 16384;
constexpr std::uint64_t kMaxRowsOfASheet = 1048576;

// A repeat past the sheet's edge reaches no further than the edge: clamping keeps every later position
// arithmetic far from wrapping (an overflowing count would put later cells back at small positions).
std::uint64_t repeat_of(const char* text, std::uint64_t edge) {
  if (text == nullptr || *text == '-') return 1;
  const unsigned long long n = std::strtoull(text, nullptr, 10);
  return n == 0 ? 1 : std::min<std::uint64_t>(n, edge);
}

// The handlers of one pass over content.xml: the sheet names, and the cells of the chosen sheet.
class OdsContent {
 public:
  OdsContent(XmlStream& xml, std::optional<std::size_t> chosen, const WorkbookLimits& limits, MemoryBudget& budget)
      : xml_(xml), chosen_(chosen), max_cells_(limits.cells), budget_(budget) {
    xml.on_start = [this](std::string_view name, const XmlStream::Attributes& a) { start(name, a); };
    xml.on_end = [this](std::string_view name) { end(name); };
    xml.on_text = [this](std::string_view t) {
      if (in_chosen_ && in_p_ && annotation_depth_ == 0 && !append_charged(text_, t, budget_))
        xml_.fail(budget_.refusal("the sheet"));
    };
  }

  std::vector<std::string> names;
  SheetGrid grid;

 private:
  void start(std::string_view name, const XmlStream::Attributes& a) {
    // A table inside a cell (a sub-table) is no sheet, and its rows are not the sheet's rows.
    if (table_depth_ > 0 && (name == "table" || table_depth_ > 1)) {
      table_depth_ += name == "table" ? 1 : 0;
      return;
    }
    if (name == "table") {
      table_depth_ = 1;
      const char* n = a.get("name");
      names.emplace_back(n ? n : "");
      if (!budget_.charge(list_entry_bytes(names.back(), {}))) xml_.fail(budget_.refusal("the sheet list"));
      in_chosen_ = chosen_ && *chosen_ == table_;
      row_ = 0;
    } else if (!in_chosen_) {
      return;
    } else if (name == "table-row") {
      row_repeat_ = repeat_of(a.get("number-rows-repeated"), kMaxRowsOfASheet);
      col_ = 0;
      row_cells_.clear();
    } else if (name == "table-cell" || name == "covered-table-cell") {
      start_cell(a);
    } else if (name == "annotation") {
      // A comment on the cell, with paragraphs of its own: not part of the value.
      ++annotation_depth_;
    } else if (name == "p" && text_cell_ && annotation_depth_ == 0) {
      if (paragraphs_++ > 0) text_ += '\n';
      in_p_ = true;
    }
  }

  void start_cell(const XmlStream::Attributes& a) {
    cell_repeat_ = repeat_of(a.get("number-columns-repeated"), kMaxColumnsOfASheet);
    pending_ = Cell::empty();
    text_cell_ = false;
    text_.clear();
    paragraphs_ = 0;
    const char* type = a.get("value-type");
    const std::string_view t = type ? type : "";
    auto attr = [&](const char* key) { return a.get(key) ? a.get(key) : ""; };
    if (t == "float" || t == "percentage" || t == "currency")
      pending_ = Cell::of_number(std::strtod(attr("value"), nullptr));
    else if (t == "boolean") pending_ = Cell::of_bool(std::string_view(attr("boolean-value")) == "true");
    else if (t == "date") pending_ = cell_from_text(attr("date-value"));
    else if (t == "time") pending_ = cell_from_text(attr("time-value"));
    else if (!t.empty()) text_cell_ = true;
  }

  void end(std::string_view name) {
    if (table_depth_ > 1) {
      table_depth_ -= name == "table" ? 1 : 0;
      return;
    }
    if (name == "table") {
      table_depth_ = 0;
      ++table_;
      in_chosen_ = false;
    } else if (!in_chosen_) {
      return;
    } else if (name == "annotation") {
      annotation_depth_ = std::max(0, annotation_depth_ - 1);
    } else if (name == "p") {
      in_p_ = false;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      end_cell();
    } else if (name == "table-row") {
      end_row();
    }
  }

  void end_cell() {
    if (text_cell_) pending_ = cell_from_text(text_);
    if (!pending_.is_empty() && col_ < kMaxColumnsOfASheet) {
      const std::uint64_t copies = std::min(cell_repeat_, kMaxColumnsOfASheet - col_);
      if (!capped(copies, copies * grid_cell_bytes(pending_)))
        for (std::uint64_t i = 0; i < copies; ++i)
          row_cells_.push_back({0, static_cast<std::uint32_t>(col_ + i), pending_});
    }
    col_ = std::min(col_ + cell_repeat_, kMaxColumnsOfASheet);
  }

  // A repeated row holding values is written out once per repeat that lies on the sheet, within the cell
  // cap and the memory budget (the row's own cells are charged already).
  void end_row() {
    const std::uint64_t copies = row_ < kMaxRowsOfASheet ? std::min(row_repeat_, kMaxRowsOfASheet - row_) : 0;
    if (!row_cells_.empty() && copies > 0 && !capped(row_cells_.size() * (copies - 1), row_bytes_ * (copies - 1))) {
      for (std::uint64_t i = 0; i < copies; ++i) {
        for (GridCell c : row_cells_) {
          c.row = static_cast<std::uint32_t>(row_ + i);
          grid.cells.push_back(std::move(c));
        }
      }
    }
    row_cells_.clear();
    row_bytes_ = 0;
    row_ = std::min(row_ + row_repeat_, kMaxRowsOfASheet);
  }

  // Fails the parse when `more` cells of `bytes` would pass the cell cap or the memory budget.
  bool capped(std::uint64_t more, std::uint64_t bytes) {
    if (grid.cells.size() + row_cells_.size() + more > max_cells_) {
      xml_.fail("the sheet holds more than " + std::to_string(max_cells_) + " cells");
      return true;
    }
    if (!budget_.charge(bytes)) {
      xml_.fail(budget_.refusal("the sheet"));
      return true;
    }
    row_bytes_ += bytes;
    return false;
  }

  XmlStream& xml_;
  std::optional<std::size_t> chosen_;
  std::uint64_t max_cells_;
  MemoryBudget& budget_;
  std::uint64_t row_bytes_ = 0;
  int annotation_depth_ = 0;
  std::uint64_t table_depth_ = 0;
  std::size_t table_ = 0;
  bool in_chosen_ = false;
  std::uint64_t row_ = 0;
  std::uint64_t col_ = 0;
  std::uint64_t row_repeat_ = 1;
  std::uint64_t cell_repeat_ = 1;
  std::vector<GridCell> row_cells_;
  Cell pending_;
  bool text_cell_ = false;
  bool in_p_ = false;
  int paragraphs_ = 0;
  std::string text_;
};

class OdsReader final : public WorkbookReader {
 public:
  OdsReader(std::filesystem::path path, WorkbookLimits limits) : path_(std::move(path)), limits_(limits) {}

  std::expected<void, std::string> load() {
    auto grid = parse(std::nullopt);
    if (!grid) return std::unexpected(std::move(grid.error()));
    return {};
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetGrid, std::string> read_sheet(std::size_t index) override { return parse(index); }

 private:
  std::expected<SheetGrid, std::string> parse(std::optional<std::size_t> chosen) {
    MemoryBudget budget(limits_.memory);
    XmlStream xml(budget);
    OdsContent content(xml, chosen, limits_, budget);
    bool found = false;
    std::expected<void, std::string> status;
    auto read = read_zip_entries(
        path_,
        [&](std::string_view name) -> EntryChunk {
          if (name != "content.xml") return {};
          found = true;
          return [&](std::string_view bytes) -> std::expected<void, std::string> {
            if (status) status = xml.feed(bytes);
            if (!status) return std::unexpected(status.error());
            return {};
          };
        },
        limits_.bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!found) return std::unexpected(std::string("not an ODS workbook: content.xml is missing"));
    names_ = std::move(content.names);
    content.grid.settle();
    return std::move(content.grid);
  }

  std::filesystem::path path_;
  WorkbookLimits limits_;
  std::vector<std::string> names_;
};

}  // namespace

std::expected<std::unique_ptr<WorkbookReader>, std::string> open_ods(const std::filesystem::path& path,
                                                                     WorkbookLimits limits) {
  auto reader = std::make_unique<OdsReader>(path, limits);
  if (auto ok = reader->load(); !ok) return std::unexpected(std::move(ok.error()));
  return reader;
}

}  // namespace vantro::data_analysis

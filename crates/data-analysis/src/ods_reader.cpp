// ODS: content.xml streamed; repeated rows and cells expanded only where they hold a value.
#include <cstdlib>

#include "workbook.hpp"
#include "xml_stream.hpp"
#include "zip_entries.hpp"

namespace vantro::data_analysis {
namespace {

std::uint64_t repeat_of(const char* text) {
  if (text == nullptr) return 1;
  const unsigned long long n = std::strtoull(text, nullptr, 10);
  return n == 0 ? 1 : n;
}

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
  // One pass over content.xml: the sheet names, and the cells of the chosen sheet.
  std::expected<SheetGrid, std::string> parse(std::optional<std::size_t> chosen) {
    names_.clear();
    SheetGrid grid;
    XmlStream xml;
    std::size_t table = 0;
    bool in_chosen = false;
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    std::uint64_t row_repeat = 1;
    std::uint64_t cell_repeat = 1;
    std::vector<GridCell> row_cells;
    Cell pending;
    bool text_cell = false;
    bool in_p = false;
    int paragraphs = 0;
    std::string text;
    auto capped = [&](std::uint64_t more) {
      if (grid.cells.size() + row_cells.size() + more <= limits_.cells) return false;
      xml.fail("the sheet holds more than " + std::to_string(limits_.cells) + " cells");
      return true;
    };
    xml.on_start = [&](std::string_view name, const XmlStream::Attributes& a) {
      if (name == "table") {
        const char* n = a.get("name");
        names_.emplace_back(n ? n : "");
        in_chosen = chosen && *chosen == table;
        row = 0;
      } else if (!in_chosen) {
        return;
      } else if (name == "table-row") {
        row_repeat = repeat_of(a.get("number-rows-repeated"));
        col = 0;
        row_cells.clear();
      } else if (name == "table-cell" || name == "covered-table-cell") {
        cell_repeat = repeat_of(a.get("number-columns-repeated"));
        pending = Cell::empty();
        text_cell = false;
        text.clear();
        paragraphs = 0;
        const char* type = a.get("value-type");
        const std::string_view t = type ? type : "";
        if (t == "float" || t == "percentage" || t == "currency") {
          const char* v = a.get("value");
          pending = v ? Cell::of_number(std::strtod(v, nullptr)) : Cell::empty();
        } else if (t == "boolean") {
          const char* v = a.get("boolean-value");
          pending = Cell::of_bool(v && std::string_view(v) == "true");
        } else if (t == "date") {
          const char* v = a.get("date-value");
          pending = cell_from_text(v ? v : "");
        } else if (t == "time") {
          const char* v = a.get("time-value");
          pending = cell_from_text(v ? v : "");
        } else if (!t.empty()) {
          text_cell = true;
        }
      } else if (name == "p" && text_cell) {
        if (paragraphs++ > 0) text += '\n';
        in_p = true;
      }
    };
    xml.on_text = [&](std::string_view t) {
      if (in_chosen && in_p) text += t;
    };
    xml.on_end = [&](std::string_view name) {
      if (name == "table") {
        ++table;
        in_chosen = false;
      } else if (!in_chosen) {
        return;
      } else if (name == "p") {
        in_p = false;
      } else if (name == "table-cell" || name == "covered-table-cell") {
        if (text_cell) pending = cell_from_text(text);
        if (!pending.is_empty() && col < 16384) {
          if (capped(cell_repeat)) return;
          for (std::uint64_t i = 0; i < cell_repeat && col + i < 16384; ++i)
            row_cells.push_back({0, static_cast<std::uint32_t>(col + i), pending});
        }
        col += cell_repeat;
      } else if (name == "table-row") {
        if (!row_cells.empty()) {
          if (capped(row_cells.size() * (row_repeat - 1))) return;
          for (std::uint64_t i = 0; i < row_repeat && row + i < 1048576; ++i) {
            for (GridCell c : row_cells) {
              c.row = static_cast<std::uint32_t>(row + i);
              grid.cells.push_back(std::move(c));
            }
          }
        }
        row_cells.clear();
        row += row_repeat;
      }
    };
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
    grid.settle();
    return grid;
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

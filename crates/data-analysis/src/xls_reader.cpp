// XLS through FreeXL. FreeXL writes dates and times as ISO texts; they are turned back into serial day
// numbers so that an .xls and an .xlsx of the same sheet read alike.
#include <freexl.h>

#include <cstdio>

#include "workbook.hpp"

namespace vantro::data_analysis {
namespace {

// What FreeXL keeps for each declared cell.
constexpr std::uint64_t kFreexlCellBytes = 16;

// Days from 1899-12-30 (the spreadsheet epoch) to a civil date.
long days_from_epoch(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468 + 25569;
}

Cell date_cell(unsigned char type, const char* text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double serial = 0;
  if (type == FREEXL_CELL_TIME) {
    if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) return cell_from_text(text);
  } else {
    const int got = std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (got != 3 && got != 6) return cell_from_text(text);
    serial = static_cast<double>(days_from_epoch(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)));
  }
  serial += (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return Cell::of_text(serial_text(serial));
}

class XlsReader final : public WorkbookReader {
 public:
  explicit XlsReader(WorkbookLimits limits) : limits_(limits) {}
  ~XlsReader() override {
    if (handle_) freexl_close(handle_);
  }

  std::expected<void, std::string> load(const std::filesystem::path& path) {
    const int rc = freexl_open(path.c_str(), &handle_);
    if (rc != FREEXL_OK) return std::unexpected("not an XLS workbook (FreeXL error " + std::to_string(rc) + ")");
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
      return std::unexpected(std::string("cannot list the sheets"));
    for (unsigned i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) != FREEXL_OK)
        return std::unexpected(std::string("cannot read a sheet name"));
      names_.emplace_back(name ? name : "");
    }
    return {};
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetGrid, std::string> read_sheet(std::size_t index) override {
    if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)) != FREEXL_OK)
      return std::unexpected(std::string("cannot select the sheet"));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle_, &rows, &cols) != FREEXL_OK)
      return std::unexpected(std::string("cannot read the sheet's dimensions"));
    SheetGrid grid;
    // Each cell of the shared-string table gets its own copy of the text: the copies count.
    MemoryBudget budget(limits_.memory);
    for (unsigned r = 0; r <= rows; ++r) {
      for (unsigned c = 0; c <= cols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(handle_, r, static_cast<unsigned short>(c), &v) != FREEXL_OK) continue;
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT: cell = Cell::of_number(v.value.int_value); break;
          case FREEXL_CELL_DOUBLE: cell = Cell::of_number(v.value.double_value); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT: cell = cell_from_text(v.value.text_value ? v.value.text_value : ""); break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: cell = date_cell(v.type, v.value.text_value ? v.value.text_value : ""); break;
          default: continue;
        }
        if (cell.is_empty()) continue;
        if (grid.cells.size() >= limits_.cells)
          return std::unexpected("the sheet holds more than " + std::to_string(limits_.cells) + " cells");
        if (!budget.charge(grid_cell_bytes(cell))) return std::unexpected(budget.refusal("the sheet"));
        grid.cells.push_back({r, c, std::move(cell)});
      }
    }
    grid.settle();
    return grid;
  }

 private:
  WorkbookLimits limits_;
  const void* handle_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

std::expected<std::unique_ptr<WorkbookReader>, std::string> open_xls(const std::filesystem::path& path,
                                                                     WorkbookLimits limits) {
  // FreeXL keeps a record for every cell the sheets declare, whether it holds a value or not.
  auto declared = xls_declared_cells(path);
  if (!declared) return std::unexpected("not an XLS workbook (" + declared.error() + ")");
  if (*declared > limits.memory / kFreexlCellBytes)
    return std::unexpected("the sheets declare " + std::to_string(*declared) + " cells; " +
                           MemoryBudget(limits.memory).refusal("them"));
  auto reader = std::make_unique<XlsReader>(limits);
  if (auto ok = reader->load(path); !ok) return std::unexpected(std::move(ok.error()));
  return reader;
}

}  // namespace vantro::data_analysis

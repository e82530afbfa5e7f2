#pragma once
// Workbook readers: the sheet names, and the used area of one sheet as typed cells. Reading is capped,
// so a small file that expands to a huge sheet (a ZIP bomb) is refused instead of filling memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memory_budget.hpp"
#include "vantro/data_analysis/cell.hpp"

namespace vantro::data_analysis {

class XmlStream;

// Uncompressed bytes a workbook may expand to, the cells a sheet may hold, and the memory its cells and
// shared strings may take together.
struct WorkbookLimits {
  std::uint64_t bytes = 1ULL << 30;
  std::uint64_t cells = 2000000;
  std::uint64_t memory = kReadBudgetBytes;
};

struct GridCell {
  std::uint32_t row = 0;  // 0-based
  std::uint32_t col = 0;
  Cell value;
};

// The cells of a sheet that hold a value, in row-major order, and their bounding rectangle.
struct SheetGrid {
  std::vector<GridCell> cells;
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;

  bool empty() const { return cells.empty(); }
  // Sorts the cells and sets the rectangle.
  void settle();
};

// What one kept cell costs: its record twice (a growing array doubles) and its text.
inline std::uint64_t grid_cell_bytes(const Cell& value) { return 2 * sizeof(GridCell) + text_heap_bytes(value.text); }

// What one entry of a workbook's lists (a sheet's name and part, a relationship) keeps: its texts and
// their records, twice (the sheet names are copied once more for the table), and a node.
inline std::uint64_t list_entry_bytes(std::string_view a, std::string_view b) {
  return 2 * (4 * sizeof(std::string) + a.size() + b.size()) + 64;
}

// Appends to a text kept while reading and charges what its storage grew by; false past the budget.
[[nodiscard]] inline bool append_charged(std::string& text, std::string_view more, MemoryBudget& budget) {
  const std::uint64_t before = text_heap_bytes(text);
  text.append(more);
  return budget.charge(text_heap_bytes(text) - before);
}

class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  [[nodiscard]] virtual std::expected<SheetGrid, std::string> read_sheet(std::size_t index) = 0;
};

// By the extension as written (xls, xla; xlsx, xlsm, xlam; xlsb; ods), else each reader in turn;
// "Cannot detect file format" when none accepts the file.
[[nodiscard]] std::expected<std::unique_ptr<WorkbookReader>, std::string> open_workbook(
    const std::filesystem::path& path, WorkbookLimits limits = {});

[[nodiscard]] std::expected<std::unique_ptr<WorkbookReader>, std::string> open_xlsx(const std::filesystem::path& path,
                                                                                    WorkbookLimits limits);
[[nodiscard]] std::expected<std::unique_ptr<WorkbookReader>, std::string> open_xls(const std::filesystem::path& path,
                                                                                   WorkbookLimits limits);
[[nodiscard]] std::expected<std::unique_ptr<WorkbookReader>, std::string> open_xlsb(const std::filesystem::path& path,
                                                                                    WorkbookLimits limits);
[[nodiscard]] std::expected<std::unique_ptr<WorkbookReader>, std::string> open_ods(const std::filesystem::path& path,
                                                                                   WorkbookLimits limits);

// Whether a number format shows a date or time: the built-in ones by id, a custom one by its code (d, m,
// y, h or s outside quotes and brackets). A serial number in a cell of such a style is a date-time.
bool builtin_date_format(unsigned id);
bool date_format_code(std::string_view code);

// The cells the sheets of an .xls declare (rows times columns of each sheet's dimensions), read from its
// compound file; a message when the file is no compound file with a Workbook stream.
[[nodiscard]] std::expected<std::uint64_t, std::string> xls_declared_cells(const std::filesystem::path& path);

// "#ERROR:" and the kind of a spreadsheet error text ("#DIV/0!" gives "#ERROR:Div0").
std::string error_cell_text(std::string_view error);
// A serial day number as text: shortest decimal, no fraction when integral.
std::string serial_text(double serial);

// The package parts of an OOXML workbook's sheets, in the workbook's order, from their relationship ids and the
// relationships' targets: a target is relative to xl/ unless it starts at the package root; an unknown id is "".
std::vector<std::string> sheet_part_names(const std::vector<std::string>& rel_ids,
                                          const std::map<std::string, std::string>& targets);

// Has `rels` put each relationship it reads into `targets` (id to target), charged to `budget`.
void collect_relationships(XmlStream& rels, MemoryBudget& budget, std::map<std::string, std::string>& targets);

}  // namespace vantro::data_analysis

#pragma once
// The export writers of transform: CSV, and a minimal one-sheet XLSX workbook with inline strings.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/data_analysis/cell.hpp"

namespace vantro::data_analysis {

// A sheet holds at most this many rows, the header included.
inline constexpr std::uint64_t kXlsxMaxRows = 1048576;
// A sheet cell holds at most this many characters; longer texts are cut.
inline constexpr std::size_t kXlsxMaxCellChars = 32767;

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  [[nodiscard]] virtual std::expected<void, std::string> write_row(const Row& row) = 0;
  // Completes the file; the writer is spent afterwards.
  [[nodiscard]] virtual std::expected<void, std::string> finish() = 0;
};

// Creates (or empties) the file, writes the header and returns the writer; "csv" or "xlsx".
[[nodiscard]] std::expected<std::unique_ptr<RowWriter>, std::string> open_row_writer(
    std::string_view format, const std::filesystem::path& path, const std::vector<std::string>& header);

// Bijective base 26: 1 is A, 26 Z, 27 AA, 703 AAA.
std::string column_letters(std::uint64_t index);

// The fixed parts of the workbook, in the order they are written: entry name and text.
struct WorkbookPart {
  std::string_view name;
  std::string_view text;
};
const std::vector<WorkbookPart>& fixed_workbook_parts();
std::string_view sheet_opening_text();
std::string_view sheet_closing_text();

}  // namespace vantro::data_analysis

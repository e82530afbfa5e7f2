#pragma once
// The opened table of one call: header names, where the rows come from, and the column lookup.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/data_analysis/cell.hpp"

namespace vantro::data_analysis {

inline constexpr std::size_t kMaxColumns = 512;

// Where the data rows come from; each source only moves forward.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Fills `row` with the next record's fields (not yet typed or sized); false at the end, or a message.
  [[nodiscard]] virtual std::expected<bool, std::string> next(Row& row) = 0;
};

struct Dataset {
  std::vector<std::string> columns;
  std::string format;  // "csv", "tsv" or "excel"
  std::vector<std::string> sheets;
  std::optional<std::string> selected_sheet;
  bool streamed = true;
  std::unique_ptr<RowSource> source;

  // The next row with exactly one cell per column: short records padded with empty cells, long ones cut.
  // The row's previous cells are discarded. False at the end; "cannot read row: {error}" on failure.
  [[nodiscard]] std::expected<bool, std::string> next_row(Row& row);
};

// The extension of the path's file name, ASCII letters lower-cased; empty when there is none.
std::string lowercase_extension(const std::filesystem::path& path);

// `name` + "_" + k for the first k from `from` on whose name `is_free` accepts, and that k.
std::pair<std::string, std::size_t> first_free_suffix(std::string_view name, std::size_t from,
                                                      const std::function<bool(const std::string&)>& is_free);

// Trimmed header names, "column_{i}" for blank ones, repeats made unique with "_{k}" suffixes.
// More than 512 headers: "dataset has {count} columns; the per-call limit is 512".
[[nodiscard]] std::expected<std::vector<std::string>, std::string> normalize_headers(
    const std::vector<std::string>& raw);

// The first column named exactly `name`, or "column {name} not found; available columns: {names}".
[[nodiscard]] std::expected<std::size_t, std::string> find_column(const std::vector<std::string>& columns,
                                                                  std::string_view name);

// Opens a CSV or TSV file: skips header_row - 1 records, reads the header and stands before the data.
[[nodiscard]] std::expected<Dataset, std::string> open_delimited(const std::filesystem::path& path, char delimiter,
                                                                 std::string format, std::uint64_t header_row);

}  // namespace vantro::data_analysis

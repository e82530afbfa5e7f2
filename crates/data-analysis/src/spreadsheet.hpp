#pragma once
// Workbooks (xlsx, ods, xls) opened as a table.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vantro/data_analysis/table.hpp"

namespace vantro::data_analysis {

[[nodiscard]] std::expected<Dataset, std::string> open_spreadsheet(const std::filesystem::path& path,
                                                                   const std::optional<std::string>& sheet,
                                                                   std::uint64_t header_row);

}  // namespace vantro::data_analysis

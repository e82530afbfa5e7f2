// Workbook reading is not built yet: every workbook is refused with a clear message.
#include "spreadsheet.hpp"

namespace vantro::data_analysis {

std::expected<Dataset, std::string> open_spreadsheet(const std::filesystem::path& path,
                                                     const std::optional<std::string>&, std::uint64_t) {
  return std::unexpected("cannot open workbook " + path.string() +
                         ": reading workbooks is not supported yet; export the sheet as CSV");
}

}  // namespace vantro::data_analysis
